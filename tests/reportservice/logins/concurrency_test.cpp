// Logins on several request threads at once: PIN checks (each with a query of its own),
// table logins that replace the same clear-text password, responsibility checks and
// directory binds, while a settings reload sets a new PIN rule.
#include <atomic>
#include <chrono>
#include <thread>

#include "TestLogins.h"

using namespace kalvora;
using namespace kalvora::core;
using namespace kalvora::core::test;

TEST_F(LoginsTest, ChecksOnManyThreadsAtOnce) {
  AddUser("LEGACY", "Klartext1");
  AddUser("ABCD", std::nullopt);
  AddRange("LEGACY", "12");
  AddRecipient("ABCD", "000001234");
  AddRecipient("EFGH", "000002000");
  auto table = Settings(kTableIni);
  auto directory = Settings(std::string(kTableIni) + "[Settings]\nLDAPServer=" + DirectoryServer() +
                            "\nDomain=" + kDomain + "\nAdministrator=uid=adm1\n");

  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  auto expect = [&](bool ok) {
    if (!ok) ++failures;
  };
  // A name has one check at a time: an attempt while another thread checks the same name
  // waits for it; one whose wait runs out (429) is tried again.
  auto checked = [](auto check) {
    for (int tries = 0;; ++tries) {
      try {
        return check();
      } catch (const ELoginBusy& busy) {
        if (busy.Status() != 429 || tries == 100000) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  };
  std::thread reloader([&] {
    // The rule changes only in its exception value, which no recipient here has.
    for (std::int32_t i = 1; !stop; ++i) Logins.SetPinRule({100000, 5000 + i % 100});
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          expect(Logins.CheckPIN(t % 2 ? "abcd" : "EFGH", t % 2 ? "101234" : "102000"));
          expect(ErrorText([&] { Logins.CheckPIN("ABCD", "101235"); }) == "PIN-koden felaktig");
          if (round < 2) expect(checked([&] { return Logins.CheckPALogin(*table, Login("legacy", "Klartext1")); }));
          expect(Logins.CheckPARanges(*table, Login("LEGACY", "x", "/person.dll?kA=123")));
          expect(!Logins.CheckPARanges(*table, Login("LEGACY", "x", "/person.dll?KOSYN=A&KOFR=0&KOTO=9")));
          expect(checked([&] { return Logins.CheckAdminLogin(*directory, Login("uid=adm1", kAdm1Password)); }));
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  stop = true;
  reloader.join();
  EXPECT_EQ(failures, 0);
  const auto stored = StoredPassword("LEGACY");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(StoredPasswordMatches(*stored, "Klartext1"));
  EXPECT_TRUE(IsPasswordHash(*stored));
}

// Requests of one name side by side before its first login: they wait for the name's one
// check and the right password passes each of them (a stored hash and an older clear text
// alike, the clear text replaced once); a wrong password sent beside them never passes on
// the check it waited for.
TEST_F(LoginsTest, RequestsOfANameSideBySideWaitForItsCheckAndOnlyTheRightPasswordPasses) {
  AddUser("HASHED", HashPassword("rätt lösen"));
  AddUser("LEGACY", "Klartext1");
  TLoginLimits limits;
  limits.TurnWait = std::chrono::milliseconds(600000);  // no wait runs out here
  TLogins logins(TPinRule{}, limits);
  auto table = Settings(kTableIni);
  const auto from = [](const std::string& user, const std::string& password, const char* address) {
    return http::THttpRequest::Build(
        "GET", "/person.dll", {{"Host", "localhost"}, {"Authorization", "Basic " + Base64(user + ":" + password)}}, "",
        address);
  };
  const struct { const char *user, *right; } names[] = {{"HASHED", "rätt lösen"}, {"LEGACY", "Klartext1"}};
  constexpr int kRight = 6, kWrong = 2;
  std::atomic<int> passed{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (const auto& name : names) {
    for (int i = 0; i < kRight + kWrong; ++i)
      threads.emplace_back([&, i] {
        // The wrong ones come from an address of their own: the user's is never held back.
        const bool right = i < kRight;
        try {
          const bool ok = logins.CheckPALogin(*table, right ? from(name.user, name.right, "10.0.0.1")
                                                            : from(name.user, "fel " + std::to_string(i), "10.0.0.66"));
          ++(ok == right ? (right ? passed : refused) : other);
        } catch (const std::exception& e) {
          ADD_FAILURE() << name.user << ": " << e.what();
          ++other;
        }
      });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(passed.load(), 2 * kRight);
  EXPECT_EQ(refused.load(), 2 * kWrong);
  EXPECT_EQ(other.load(), 0);
  const auto stored = StoredPassword("LEGACY");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(IsPasswordHash(*stored));
  EXPECT_TRUE(StoredPasswordMatches(*stored, "Klartext1"));
}
