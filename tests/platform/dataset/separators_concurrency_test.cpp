// Pages and exports set the process-wide separators while other requests format numbers.
// Readers must see whole values (no data race; ThreadSanitizer runs this test).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dataset/displaymask.h"

namespace kalvora::dataset {
namespace {

TEST(Separators, SetAndFormatFromManyThreads) {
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

}  // namespace
}  // namespace kalvora::dataset
