// The process defaults set while other threads format numbers (readers see whole values, no
// data race; ThreadSanitizer runs this test), and the separators of format scopes, which
// stay with the thread that opened them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dataset/displaymask.h"
#include "tests/support/separators.h"

namespace kalvora::dataset {
namespace {

TEST(Separators, SetAndFormatFromManyThreads) {
  const testsupport::TSeparators before(DecimalSeparator(), ThousandSeparator());  // back after the test
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          SetDecimalSeparator(',');
          SetThousandSeparator(i % 2 ? '.' : ' ');
        }
        const std::string text = FormatFloat("#,##0.00", 1234.5);
        if (text != "1 234,50" && text != "1.234,50") bad = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(bad);
}

// Two kinds of work with separators of their own, formatting at once on two threads: each
// sees only its own, and the thread's separators come back when the scope ends.
TEST(Separators, ScopesKeepEachThreadsOwn) {
  std::atomic<int> wrong{0};
  const TFormatSettings before = CurrentFormatSettings();
  const auto work = [&](TFormatSettings settings, const char* expected, const char* nested) {
    for (int i = 0; i < 2000; ++i) {
      const TFormatScope scope(settings);
      if (FormatFloat("#,##0.00", 1234567.891) != expected) ++wrong;
      {
        const TFormatScope inner({'.', ','});
        if (FormatFloat("#,##0.00", 1234567.891) != nested) ++wrong;
      }
      if (FloatToStr(2.5) != std::string("2") + settings.DecimalSeparator + "5") ++wrong;
      if (TryStrToFloat(std::string("2") + settings.DecimalSeparator + "5") != 2.5) ++wrong;
    }
    if (!(CurrentFormatSettings() == before)) ++wrong;
  };
  std::thread a(work, TFormatSettings{',', '.'}, "1.234.567,89", "1,234,567.89");
  std::thread b(work, TFormatSettings{',', ' '}, "1 234 567,89", "1,234,567.89");
  std::thread c(work, TFormatSettings{'.', '\''}, "1'234'567.89", "1,234,567.89");
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kalvora::dataset
