// The turns for drawing charts: never more at once than the limit, the waiting served in the
// order they came, a wait that runs out refused without a turn, on many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/chart/turns.h"
#include "tests/support/concurrency.h"

namespace kalvora::chart {
namespace {

using std::chrono::milliseconds;

TEST(DrawingTurns, NeverMoreDrawingsAtOnceThanTheLimit) {
  TDrawingTurns turns(3);
  const int most = testsupport::MostHeldAtOnce(24, 20, [&] { return turns.Take(milliseconds(600000)); });
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 1);
  EXPECT_EQ(turns.Running(), 0);
  EXPECT_EQ(turns.Waiting(), 0);
  EXPECT_EQ(TDrawingTurns(0).Limit(), 1);
  EXPECT_GE(DefaultDrawingLimit(), 1);
}

// With the one turn held, waiters queue up one after the other (each seen waiting before
// the next comes); released, they draw in the order they came.
TEST(DrawingTurns, TheWaitingDrawInTheOrderTheyCame) {
  TDrawingTurns turns(1);
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  {
    const TDrawingTurns::TTurn held = turns.Take(milliseconds(0));
    for (int i = 0; i < 6; ++i) {
      waiters.emplace_back([&, i] {
        const TDrawingTurns::TTurn turn = turns.Take(milliseconds(600000));
        std::lock_guard guard(lock);
        order.push_back(i);
      });
      while (turns.Waiting() != i + 1) std::this_thread::yield();
    }
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A wait that runs out draws nothing and leaves its place: the one behind it is served.
TEST(DrawingTurns, AWaitThatRunsOutIsRefusedAndLeavesTheQueue) {
  TDrawingTurns turns(1);
  std::optional<TDrawingTurns::TTurn> held(turns.Take(milliseconds(0)));
  EXPECT_THROW(turns.Take(milliseconds(0)), EDrawingBusy);
  EXPECT_EQ(turns.Waiting(), 0);
  std::atomic<bool> drew{false};
  std::thread patient([&] {
    const TDrawingTurns::TTurn turn = turns.Take(milliseconds(600000));
    drew = true;
  });
  while (turns.Waiting() != 1) std::this_thread::yield();
  EXPECT_THROW(turns.Take(milliseconds(1)), EDrawingBusy);  // behind the patient one
  EXPECT_EQ(turns.Waiting(), 1);
  held.reset();
  patient.join();
  EXPECT_TRUE(drew);
  EXPECT_EQ(turns.Running(), 0);

  // The wait the drawings are given: 20 s unless set.
  EXPECT_EQ(turns.Wait(), std::chrono::seconds(20));
  turns.SetWait(milliseconds(0));
  held.emplace(turns.Take(turns.Wait()));
  EXPECT_THROW(turns.Take(turns.Wait()), EDrawingBusy);
}

}  // namespace
}  // namespace kalvora::chart
