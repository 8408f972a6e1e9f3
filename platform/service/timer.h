// A periodic timer on a thread of its own, and the clock it reads.
//
// The clock is injectable: the system clock in the programs, a TManualClock in tests,
// which moves only when told to, so a test runs hours of ticks in no time.
//
//   TTimer refresh(std::chrono::milliseconds(3540000),
//                  OnlyDuringHour(6, [&] { ReloadSettings(); }));
//   refresh.SetEnabled(true);    // first tick one interval from now
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvora::service {

class TClock {
 public:
  using TTimePoint = std::chrono::steady_clock::time_point;

  virtual ~TClock() = default;
  // Monotonic time, for intervals.
  virtual TTimePoint Now() const = 0;
  // The local wall-clock time, for decisions such as "during the hour 06".
  virtual std::tm LocalTime() const = 0;
  // Blocks on cv (whose mutex lock holds) until Now() reaches deadline or cv is
  // notified. May return early; callers check their condition again.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TTimePoint deadline) = 0;
};

// The real clocks: steady_clock and localtime_r.
TClock& SystemClock();

// A clock for tests that stands still until Advance moves it. Its local time starts at
// the given broken-down time (taken as is, without time zone or daylight saving).
// A timer using it must not be destroyed while Advance runs.
class TManualClock final : public TClock {
 public:
  explicit TManualClock(const std::tm& localStart);
  TTimePoint Now() const override;
  std::tm LocalTime() const override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TTimePoint deadline) override;
  // Moves the clock on and wakes the timers waiting on it.
  void Advance(std::chrono::milliseconds step);

 private:
  struct TWaiter {
    std::mutex* Mutex;
    std::condition_variable* Changed;
  };
  mutable std::mutex FMutex;
  std::chrono::milliseconds FElapsed{0};
  std::time_t FStart;
  std::vector<TWaiter> FWaiters;
};

class TTimer {
 public:
  using TCallback = std::function<void()>;

  TTimer(std::chrono::milliseconds interval, TCallback onTimer, TClock& clock = SystemClock());
  ~TTimer();  // disables the timer and ends its thread
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  // Enabling starts the period afresh: the first tick comes one interval later.
  // Disabling waits for a tick that is running on the timer's thread (unless called from
  // that tick itself); after it returns no tick runs until enabled again.
  void SetEnabled(bool enabled);
  bool Enabled() const;
  // A new interval; when enabled the period starts afresh.
  void SetInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds Interval() const;

 private:
  void Run();

  TClock& FClock;
  TCallback FOnTimer;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::chrono::milliseconds FInterval;
  bool FEnabled = false;
  bool FQuit = false;
  bool FTicking = false;
  TClock::TTimePoint FNext;
  std::thread FThread;
};

// A timer callback that runs action only when the clock's local hour is hour (0..23).
// Exceptions of action are dropped: the next tick tries again.
TTimer::TCallback OnlyDuringHour(int hour, std::function<void()> action, TClock& clock = SystemClock());

}  // namespace kalvora::service
