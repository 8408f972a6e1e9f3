// The refresh timer on an injected clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/service/timer.h"

using namespace kalvora::service;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kRefreshInterval{3540000};  // 59 minutes

std::tm At(int hour, int minute) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 17;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return tm;
}

// Counts ticks, and lets the test wait until the timer thread has run a given number.
class TTickCounter {
 public:
  void Tick() {
    std::lock_guard lock(FMutex);
    ++FTicks;
    FChanged.notify_all();
  }
  // Fails rather than hangs when the tick never comes.
  bool WaitFor(int ticks) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, 20s, [&] { return FTicks >= ticks; });
  }
  int Ticks() {
    std::lock_guard lock(FMutex);
    return FTicks;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FTicks = 0;
};

}  // namespace

TEST(RefreshTimer, FiresDuringTheHour06Only) {
  struct Case {
    int hour, minute;
    int refreshes;  // in 24 ticks (23.6 hours)
  };
  // Ticks from 05:01 fall at 06:00 and 06:59: two refreshes. From 04:00 only 06:57; from
  // 07:00 the 24th tick, 06:36 next morning; from 06:02 none (the day ends at 05:38).
  const Case cases[] = {{5, 1, 2}, {4, 0, 1}, {5, 0, 1}, {7, 0, 1}, {6, 2, 0}};
  for (const Case& c : cases) {
    TManualClock clock(At(c.hour, c.minute));
    TTickCounter ticks;
    std::vector<std::string> refreshedAt;
    const auto refresh = OnlyDuringHour(
        6,
        [&] {
          const std::tm now = clock.LocalTime();
          refreshedAt.push_back(std::to_string(now.tm_hour) + ":" + std::to_string(now.tm_min));
        },
        clock);
    TTimer timer(
        kRefreshInterval,
        [&] {
          refresh();
          ticks.Tick();
        },
        clock);
    timer.SetEnabled(true);
    for (int i = 1; i <= 24; ++i) {
      clock.Advance(kRefreshInterval - 1ms);
      clock.Advance(1ms);
      ASSERT_TRUE(ticks.WaitFor(i)) << "tick " << i;
    }
    timer.SetEnabled(false);
    EXPECT_EQ(ticks.Ticks(), 24) << "one tick per interval, none early";
    EXPECT_EQ(static_cast<int>(refreshedAt.size()), c.refreshes) << c.hour << ":" << c.minute;
    for (const std::string& at : refreshedAt) EXPECT_TRUE(at.starts_with("6:")) << at;
  }
}

TEST(RefreshTimer, DisabledTimerDoesNotTickAndEnablingRestartsThePeriod) {
  TManualClock clock(At(6, 0));
  TTickCounter ticks;
  TTimer timer(
      kRefreshInterval, [&] { ticks.Tick(); }, clock);
  clock.Advance(10 * kRefreshInterval);  // never enabled
  timer.SetEnabled(true);
  clock.Advance(kRefreshInterval / 2);
  timer.SetEnabled(false);
  clock.Advance(kRefreshInterval);  // disabled
  timer.SetEnabled(true);           // a full interval from now
  clock.Advance(kRefreshInterval - 1ms);
  clock.Advance(1ms);
  ASSERT_TRUE(ticks.WaitFor(1));
  timer.SetEnabled(false);
  EXPECT_EQ(ticks.Ticks(), 1);
  EXPECT_FALSE(timer.Enabled());
}

TEST(RefreshTimer, ATickMayDisableItsTimerAndFailuresAreDropped) {
  TManualClock clock(At(6, 0));
  TTickCounter ticks;
  TTimer* self = nullptr;
  TTimer timer(
      1000ms,
      [&] {
        ticks.Tick();
        if (ticks.Ticks() == 2) self->SetEnabled(false);  // from the tick itself: no deadlock
        throw std::runtime_error("refresh failed");
      },
      clock);
  self = &timer;
  timer.SetEnabled(true);
  clock.Advance(1000ms);
  ASSERT_TRUE(ticks.WaitFor(1));
  clock.Advance(1000ms);
  ASSERT_TRUE(ticks.WaitFor(2));
  // Disabled by the tick: further time brings nothing. Enabling again proves the thread
  // survived the exceptions.
  timer.SetEnabled(false);
  clock.Advance(5000ms);
  timer.SetEnabled(true);
  clock.Advance(1000ms);
  ASSERT_TRUE(ticks.WaitFor(3));
  timer.SetEnabled(false);
  EXPECT_EQ(ticks.Ticks(), 3);
}

TEST(RefreshTimer, RunsOnTheSystemClock) {
  TTickCounter ticks;
  TTimer timer(5ms, [&] { ticks.Tick(); });
  timer.SetEnabled(true);
  EXPECT_TRUE(ticks.WaitFor(3));
  timer.SetEnabled(false);
  const int after = ticks.Ticks();
  timer.SetInterval(1ms);
  EXPECT_EQ(ticks.Ticks(), after) << "no tick after SetEnabled(false) returned";
}
