// The personnel logins remembered after a check: which credentials pass again, until when,
// and how many names are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "reportservice/core/verifiedlogins.h"

namespace kalvora::core {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The time of the tests' lists: it moves only when a test moves it.
using TTime = std::chrono::steady_clock::time_point;
TVerifiedLogins At(const TTime& now, std::size_t capacity = 100) {
  return TVerifiedLogins(minutes(10), capacity, [&now] { return now; });
}

TEST(VerifiedLogins, OnlyTheSamePasswordAgainstTheSameStoredValuePasses) {
  TTime now{std::chrono::hours(1000)};
  TVerifiedLogins verified = At(now);
  verified.Remember("anna", "$argon2id$one", "rätt lösen");
  struct TCase {
    const char* what;
    const char* user;
    const char* stored;
    const char* password;
    bool passes;
  } const cases[] = {
      {"the same", "anna", "$argon2id$one", "rätt lösen", true},
      {"the name in other case", "ANNA", "$argon2id$one", "rätt lösen", true},
      {"another password", "anna", "$argon2id$one", "rätt lösen ", false},
      {"the stored value changed", "anna", "$argon2id$two", "rätt lösen", false},
      {"another name", "bertil", "$argon2id$one", "rätt lösen", false},
      {"parts shifted between stored value and password", "anna", "$argon2id$onerätt", " lösen", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(verified.Holds(c.user, c.stored, c.password), c.passes) << c.what;
  // A wrong password leaves what passed in place.
  EXPECT_TRUE(verified.Holds("anna", "$argon2id$one", "rätt lösen"));
}

TEST(VerifiedLogins, ACheckCountsForTenMinutesAndUseDoesNotRenewIt) {
  TTime now{std::chrono::hours(1000)};
  TVerifiedLogins verified = At(now);
  verified.Remember("anna", "h", "pw");
  now += minutes(9) + seconds(59);
  EXPECT_TRUE(verified.Holds("anna", "h", "pw"));
  now += seconds(1);
  EXPECT_FALSE(verified.Holds("anna", "h", "pw"));
  EXPECT_EQ(verified.Size(), 0u);
  verified.Remember("anna", "h", "pw");  // checked again
  EXPECT_TRUE(verified.Holds("anna", "h", "pw"));
}

TEST(VerifiedLogins, AFullListDropsWhatRanOutThenTheOldestCheck) {
  TTime now{std::chrono::hours(1000)};
  TVerifiedLogins verified = At(now, 3);
  verified.Remember("a", "h", "pw");
  now += minutes(1);
  verified.Remember("b", "h", "pw");
  verified.Remember("c", "h", "pw");
  verified.Remember("c", "h", "pw2");  // a name again takes no room
  verified.Remember("d", "h", "pw");   // "a" is the oldest
  EXPECT_EQ(verified.Size(), 3u);
  EXPECT_FALSE(verified.Holds("a", "h", "pw"));
  EXPECT_TRUE(verified.Holds("b", "h", "pw"));
  EXPECT_TRUE(verified.Holds("c", "h", "pw2"));
  now += minutes(10);  // "b", "c" and "d" ran out: all give way
  verified.Remember("e", "h", "pw");
  EXPECT_EQ(verified.Size(), 1u);
}

}  // namespace
}  // namespace kalvora::core
