#include "platform/service/timer.h"

#include <algorithm>

namespace kalvora::service {
namespace {

class TSystemClock final : public TClock {
 public:
  TTimePoint Now() const override { return std::chrono::steady_clock::now(); }
  std::tm LocalTime() const override {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TTimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

TClock& SystemClock() {
  static TSystemClock clock;
  return clock;
}

TManualClock::TManualClock(const std::tm& localStart) {
  std::tm copy = localStart;
  FStart = timegm(&copy);
}

TClock::TTimePoint TManualClock::Now() const {
  std::lock_guard lock(FMutex);
  return TTimePoint(FElapsed);
}

std::tm TManualClock::LocalTime() const {
  std::lock_guard lock(FMutex);
  const std::time_t now = FStart + static_cast<std::time_t>(FElapsed.count() / 1000);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm;
}

void TManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TTimePoint deadline) {
  {
    std::lock_guard guard(FMutex);
    if (TTimePoint(FElapsed) >= deadline) return;
    FWaiters.push_back({lock.mutex(), &cv});
  }
  // Advance takes the waiter's mutex before it notifies, and the caller holds that mutex
  // from the check above until wait releases it: no wake-up is lost.
  cv.wait(lock);
  std::lock_guard guard(FMutex);
  const auto it = std::find_if(FWaiters.begin(), FWaiters.end(), [&](const TWaiter& w) { return w.Changed == &cv; });
  if (it != FWaiters.end()) FWaiters.erase(it);
}

void TManualClock::Advance(std::chrono::milliseconds step) {
  std::vector<TWaiter> waiters;
  {
    std::lock_guard guard(FMutex);
    FElapsed += step;
    waiters = FWaiters;
  }
  for (const TWaiter& waiter : waiters) {
    std::lock_guard lock(*waiter.Mutex);
    waiter.Changed->notify_all();
  }
}

TTimer::TTimer(std::chrono::milliseconds interval, TCallback onTimer, TClock& clock)
    : FClock(clock), FOnTimer(std::move(onTimer)), FInterval(interval) {
  FThread = std::thread([this] { Run(); });
}

TTimer::~TTimer() {
  {
    std::lock_guard lock(FMutex);
    FQuit = true;
    FEnabled = false;
  }
  FChanged.notify_all();
  FThread.join();
}

void TTimer::SetEnabled(bool enabled) {
  std::unique_lock lock(FMutex);
  if (enabled && !FEnabled) FNext = FClock.Now() + FInterval;
  FEnabled = enabled;
  FChanged.notify_all();
  if (!enabled && std::this_thread::get_id() != FThread.get_id()) FChanged.wait(lock, [&] { return !FTicking; });
}

bool TTimer::Enabled() const {
  std::lock_guard lock(FMutex);
  return FEnabled;
}

void TTimer::SetInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(FMutex);
  FInterval = interval;
  FNext = FClock.Now() + FInterval;
  FChanged.notify_all();
}

std::chrono::milliseconds TTimer::Interval() const {
  std::lock_guard lock(FMutex);
  return FInterval;
}

void TTimer::Run() {
  std::unique_lock lock(FMutex);
  while (!FQuit) {
    if (!FEnabled) {
      FChanged.wait(lock);
      continue;
    }
    const TClock::TTimePoint now = FClock.Now();
    if (now < FNext) {
      FClock.WaitUntil(lock, FChanged, FNext);
      continue;
    }
    // The next tick one interval after this one was due; after a long stall, one
    // interval from now (missed ticks are not made up).
    FNext += FInterval;
    if (FNext <= now) FNext = now + FInterval;
    FTicking = true;
    lock.unlock();
    try {
      FOnTimer();
    } catch (...) {
      // A failing tick is dropped; the next one runs as usual.
    }
    lock.lock();
    FTicking = false;
    FChanged.notify_all();
  }
}

TTimer::TCallback OnlyDuringHour(int hour, std::function<void()> action, TClock& clock) {
  return [hour, action = std::move(action), &clock] {
    if (clock.LocalTime().tm_hour != hour) return;
    try {
      action();
    } catch (...) {
      // dropped: the next tick in the hour, or the next day, tries again
    }
  };
}

}  // namespace kalvora::service
