#include "reportservice/core/loginguard.h"

#include <algorithm>
#include <thread>

#include "platform/text/encoding.h"

namespace kalvora::core {

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

std::string UserKey(std::string_view user) { return "u:" + text::UpperCase(user); }
std::string AddressKey(std::string_view address) { return "a:" + std::string(address); }

}  // namespace

int TLoginLimits::DefaultChecks() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1, 4);
}

TLoginLimits TLoginLimits::FromIni(const text::TIniFile& ini) {
  TLoginLimits limits;
  const int checks = ini.ReadInteger("Settings", "LoginChecks", limits.Checks);
  if (checks >= 1 && checks <= 64) limits.Checks = checks;
  const int wait = ini.ReadInteger("Settings", "LoginCheckWait", static_cast<int>(limits.TurnWait.count()));
  if (wait >= 0 && wait <= 60000) limits.TurnWait = milliseconds(wait);
  const int delay = ini.ReadInteger("Settings", "LoginDelayMax", static_cast<int>(limits.MaxDelay.count()));
  if (delay >= 0 && delay <= 60000) {
    limits.MaxDelay = milliseconds(delay);
    limits.FirstDelay = std::min(limits.FirstDelay, limits.MaxDelay);
  }
  return limits;
}

TLoginGuard::TLoginGuard(TLoginLimits limits, Clock clock, Sleeper sleep)
    : FClock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      FSleep(sleep ? std::move(sleep) : Sleeper([](milliseconds d) { std::this_thread::sleep_for(d); })),
      FLimits(limits) {}

void TLoginGuard::SetLimits(const TLoginLimits& limits) {
  {
    std::lock_guard lock(FLock);
    FLimits = limits;
  }
  FTurnFree.notify_all();  // a larger pool lets waiting checks in
}

// ---- slowing down repeated failures ----

milliseconds TLoginGuard::DelayOf(const TFailures& failures, int free, TimePoint now) const {
  if (now - failures.Last >= FLimits.Forget) return milliseconds(0);
  const int beyond = failures.Count - free;
  if (beyond <= 0) return milliseconds(0);
  milliseconds delay = FLimits.FirstDelay;
  for (int i = 1; i < beyond && delay < FLimits.MaxDelay; ++i) delay *= 2;
  delay = std::min(delay, FLimits.MaxDelay);
  // Counted from the last failure: time already waited counts.
  const auto since = std::chrono::duration_cast<milliseconds>(now - failures.Last);
  return since >= delay ? milliseconds(0) : delay - since;
}

milliseconds TLoginGuard::DelayOfKey(const std::string& key, int free, TimePoint now) const {
  const auto found = FFailures.find(key);
  return found == FFailures.end() ? milliseconds(0) : DelayOf(found->second, free, now);
}

milliseconds TLoginGuard::DelayFor(std::string_view user, std::string_view address) const {
  const TimePoint now = FClock();
  std::lock_guard lock(FLock);
  milliseconds delay = DelayOfKey(UserKey(user), FLimits.FreeFailures, now);
  if (!address.empty())
    delay = std::max(delay, DelayOfKey(AddressKey(address), FLimits.FreeAddressFailures, now));
  return delay;
}

void TLoginGuard::Wait(std::string_view user, std::string_view address) const {
  const milliseconds delay = DelayFor(user, address);
  if (delay.count() > 0) FSleep(delay);
}

// Forgotten failures go first; when the table is still full, the entry whose last failure
// is oldest makes room (an attacker's many names cannot grow memory without bound).
void TLoginGuard::MakeRoom(TimePoint now) {
  if (FFailures.size() < FLimits.MaxTracked) return;
  std::erase_if(FFailures, [&](const auto& entry) { return now - entry.second.Last >= FLimits.Forget; });
  while (!FFailures.empty() && FFailures.size() >= FLimits.MaxTracked) {
    const auto oldest = std::min_element(FFailures.begin(), FFailures.end(), [](const auto& a, const auto& b) {
      return a.second.Last < b.second.Last;
    });
    FFailures.erase(oldest);
  }
}

void TLoginGuard::CountFailure(const std::string& key, TimePoint now) {
  auto found = FFailures.find(key);
  if (found == FFailures.end()) {
    MakeRoom(now);
    found = FFailures.emplace(key, TFailures{}).first;
  }
  TFailures& failures = found->second;
  if (now - failures.Last >= FLimits.Forget) failures.Count = 0;
  if (failures.Count < 1000) ++failures.Count;
  failures.Last = now;
}

void TLoginGuard::Failed(std::string_view user, std::string_view address) {
  const TimePoint now = FClock();
  std::lock_guard lock(FLock);
  CountFailure(UserKey(user), now);
  if (!address.empty()) CountFailure(AddressKey(address), now);
}

void TLoginGuard::Succeeded(std::string_view user, std::string_view) {
  std::lock_guard lock(FLock);
  FFailures.erase(UserKey(user));
}

// ---- turns for password checks ----

TLoginGuard::TTurn TLoginGuard::Turn() const {
  std::unique_lock lock(FLock);
  const bool got = FTurnFree.wait_for(lock, FLimits.TurnWait, [this] { return FRunning < FLimits.Checks; });
  if (!got) throw ELoginBusy("Too many password checks at once");
  ++FRunning;
  return TTurn(this);
}

TLoginGuard::TTurn::~TTurn() {
  if (FGuard == nullptr) return;
  {
    std::lock_guard lock(FGuard->FLock);
    --FGuard->FRunning;
  }
  FGuard->FTurnFree.notify_one();
}

int TLoginGuard::Running() const {
  std::lock_guard lock(FLock);
  return FRunning;
}

std::size_t TLoginGuard::Tracked() const {
  std::lock_guard lock(FLock);
  return FFailures.size();
}

}  // namespace kalvora::core
