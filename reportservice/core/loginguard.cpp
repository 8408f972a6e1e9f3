/*
 * Decides whether a login attempt may go ahead now and rations the password checks that follow. An
 * attempt enters through Begin, takes a Turn for the costly check, and reports to Failed or
 * Succeeded while the attempt object still lives, so that attempts waiting for the same name see
 * the outcome. One table holds the failure records of names, of names from an address and of
 * addresses, told apart by key prefix, and LoginWait turns three such records into a wait. One
 * mutex guards that table, the running names, the turn count and the limits; the condition
 * variables let waiters sleep without holding it.
 */
#include "reportservice/core/loginguard.h"

#include <algorithm>
#include <thread>

#include "platform/text/encoding.h"

namespace kalvora::core {

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

std::string UserKey(std::string_view user) { return "u:" + text::UpperCase(user); }
// The line feed ends the name, so PairKey(user, "") is a prefix of that name's pairs alone:
// without it "p:ANN" would also match the pairs of "ANNA". Failed relies on this.
std::string PairKey(std::string_view user, std::string_view address) {
  return "p:" + text::UpperCase(user) + "\n" + std::string(address);
}
std::string AddressKey(std::string_view address) { return "a:" + std::string(address); }

// The pages' texts of an attempt that must wait.
constexpr const char* kMustWait = "För många misslyckade inloggningar. Försök igen om en stund.";
constexpr const char* kChecking = "En inloggning med samma användarnamn pågår. Försök igen om en stund.";

// Rounds up, so that a client is not told to return while its delay still runs: 500 ms gives 1
// second, 1001 ms gives 2.
int WholeSeconds(milliseconds delay) { return static_cast<int>((delay.count() + 999) / 1000); }

}  // namespace

int TLoginLimits::DefaultChecks() {
  // hardware_concurrency may answer 0 when the count is unknown; the clamp then still gives one
  // check. Six cores give 3, sixteen give 4.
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
    // Keeps the first delay within the bound: a maximum of 200 lowers it from 500 to 200. A
    // maximum of 0 turns the delays off and leaves only the locks.
    limits.FirstDelay = std::min(limits.FirstDelay, limits.MaxDelay);
  }
  const int lockFailures = ini.ReadInteger("Settings", "LoginLockFailures", limits.LockFailures);
  if (lockFailures >= 1 && lockFailures <= 1000) limits.LockFailures = lockFailures;
  const int lockMinutes = ini.ReadInteger("Settings", "LoginLockMinutes", static_cast<int>(limits.LockFor.count()));
  if (lockMinutes >= 0 && lockMinutes <= 1440) limits.LockFor = std::chrono::minutes(lockMinutes);
  return limits;
}

TLoginGuard::TLoginGuard(TLoginLimits limits, Clock clock)
    : FClock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })), FLimits(limits) {}

void TLoginGuard::SetLimits(const TLoginLimits& limits) {
  {
    std::lock_guard lock(FLock);
    // Records and locks already set stay as they are. When the pool shrinks below FRunning, new
    // turns wait until enough running checks have ended.
    FLimits = limits;
  }
  FTurnFree.notify_all();  // a larger pool lets waiting checks in
}

TLoginLimits TLoginGuard::Limits() const {
  std::lock_guard lock(FLock);
  return FLimits;
}

// ---- slowing down repeated failures ----

namespace {

// The doubling delay of failures beyond the free ones, counted from the last failure.
milliseconds DelayOf(const TLoginLimits& limits, const TFailureRecord& failures, int free, TimePoint now) {
  if (now - failures.Last >= limits.Forget) return milliseconds(0);
  const int beyond = failures.Count - free;
  if (beyond <= 0) return milliseconds(0);
  milliseconds delay = limits.FirstDelay;
  // With the defaults the 4th failure of a name earns 500 ms, the 5th 1000, the 6th 2000, and from
  // the 8th on 8000. Stopping at the bound also keeps a high count from overflowing the delay.
  for (int i = 1; i < beyond && delay < limits.MaxDelay; ++i) delay *= 2;
  delay = std::min(delay, limits.MaxDelay);
  // Time already waited counts.
  const auto since = std::chrono::duration_cast<milliseconds>(now - failures.Last);
  return since >= delay ? milliseconds(0) : delay - since;
}

}  // namespace

milliseconds LoginWait(const TLoginLimits& limits, const TFailureRecord& name, const TFailureRecord& nameFromAddress,
                       const TFailureRecord& address, TimePoint now) {
  milliseconds wait = DelayOf(limits, address, limits.FreeAddressFailures, now);
  // The lock is tested beside the age because it can outlast Forget: with a lock of 60 minutes, a
  // failure 20 minutes old still ties this address to the name.
  const bool failedWithName =
      nameFromAddress.LockedUntil > now || (nameFromAddress.Count > 0 && now - nameFromAddress.Last < limits.Forget);
  if (!failedWithName) return wait;
  wait = std::max(wait, DelayOf(limits, name, limits.FreeFailures, now));
  // Rounded up, since a remainder under one millisecond would otherwise become 0 and end the lock
  // early.
  if (name.LockedUntil > now) wait = std::max(wait, std::chrono::ceil<milliseconds>(name.LockedUntil - now));
  return wait;
}

const TLoginGuard::TFailures& TLoginGuard::Record(const std::string& key) const {
  // A key without a record answers this shared empty one, so that asking never adds to the table.
  // The reference to a found record holds only while FLock is held.
  static const TFailures none;
  const auto found = FFailures.find(key);
  return found == FFailures.end() ? none : found->second;
}

milliseconds TLoginGuard::WaitOf(std::string_view user, std::string_view address, TimePoint now) const {
  static const TFailures none;
  return LoginWait(FLimits, Record(UserKey(user)), Record(PairKey(user, address)),
                   address.empty() ? none : Record(AddressKey(address)), now);
}

milliseconds TLoginGuard::DelayFor(std::string_view user, std::string_view address) const {
  const TimePoint now = FClock();
  std::lock_guard lock(FLock);
  return WaitOf(user, address, now);
}

bool TLoginGuard::HoldsBack(std::string_view user, std::string_view address) const {
  static const TFailures none;
  const TimePoint now = FClock();
  std::lock_guard lock(FLock);
  // The empty record in the address's place leaves out its failures with other names.
  return LoginWait(FLimits, Record(UserKey(user)), Record(PairKey(user, address)), none, now).count() > 0;
}

// The delay is asked before the wait and again after it: the check waited for may have
// failed and earned one, so that a burst of wrong passwords meets the delays as one after
// the other would.
TLoginGuard::TAttempt TLoginGuard::Begin(std::string_view user, std::string_view address) {
  std::string key = UserKey(user);
  std::unique_lock lock(FLock);
  // Needs FLock held. The clock is read at each call, because time passes while the attempt waits.
  const auto refuseWhenDelayed = [&] {
    const milliseconds delay = WaitOf(user, address, FClock());
    if (delay.count() > 0) throw ELoginBusy(kMustWait, 429, WholeSeconds(delay));
  };
  refuseWhenDelayed();
  if (FChecking.contains(key)) {
    // The wait releases FLock. Several attempts may wake together; the first to get the lock
    // inserts the key again, and the others find it taken and go on waiting.
    const bool ended = FCheckEnded.wait_for(lock, FLimits.TurnWait, [&] { return !FChecking.contains(key); });
    if (!ended) throw ELoginBusy(kChecking, 429, 1);
    refuseWhenDelayed();
    FChecking.insert(key);
    return TAttempt(this, std::move(key), true);
  }
  FChecking.insert(key);
  return TAttempt(this, std::move(key), false);
}

TLoginGuard::TAttempt::~TAttempt() {
  // A moved-from attempt has no guard, so the name is freed once only.
  if (FGuard == nullptr) return;
  {
    std::lock_guard lock(FGuard->FLock);
    FGuard->FChecking.erase(FKey);
  }
  FGuard->FCheckEnded.notify_all();  // the attempts of the name that wait for it
}

// Forgotten failures go first; when the table is still full, the entry whose last failure
// is oldest makes room (an attacker's many names cannot grow memory without bound), a
// refused name last (other names' failures cannot free it).
void TLoginGuard::MakeRoom(TimePoint now) {
  if (FFailures.size() < FLimits.MaxTracked) return;
  std::erase_if(FFailures, [&](const auto& entry) {
    return now - entry.second.Last >= FLimits.Forget && entry.second.LockedUntil <= now;
  });
  // True when a should go before b: an unlocked record before a locked one, otherwise the one with
  // the older last failure.
  const auto later = [now](const TFailures& a, const TFailures& b) {
    const bool aLocked = a.LockedUntil > now, bLocked = b.LockedUntil > now;
    return aLocked != bLocked ? bLocked : a.Last < b.Last;
  };
  while (!FFailures.empty() && FFailures.size() >= FLimits.MaxTracked) {
    const auto oldest = std::min_element(FFailures.begin(), FFailures.end(),
                                         [&](const auto& a, const auto& b) { return later(a.second, b.second); });
    FFailures.erase(oldest);
  }
}

bool TLoginGuard::CountFailure(const std::string& key, TimePoint now, int lockAfter) {
  auto found = FFailures.find(key);
  if (found == FFailures.end()) {
    // Room is made before the insertion, so the new record cannot be the one removed.
    MakeRoom(now);
    found = FFailures.emplace(key, TFailures{}).first;
  }
  TFailures& failures = found->second;
  // An expired record starts over at this failure, but a running lock keeps its count, so the next
  // failure extends the lock.
  if (now - failures.Last >= FLimits.Forget && failures.LockedUntil <= now) failures.Count = 0;
  // The cap equals the highest LockFailures that FromIni accepts; a lower one would keep that lock
  // from ever being reached.
  if (failures.Count < 1000) ++failures.Count;
  failures.Last = now;
  // Each failure from the lock's count on refuses the name again.
  if (lockAfter <= 0 || failures.Count < lockAfter || FLimits.LockFor.count() == 0) return false;
  failures.LockedUntil = now + FLimits.LockFor;
  return true;
}

bool TLoginGuard::Failed(std::string_view user, std::string_view address) {
  const TimePoint now = FClock();
  std::lock_guard lock(FLock);
  const std::string name = UserKey(user);
  const bool locked = CountFailure(name, now, FLimits.LockFailures);
  CountFailure(PairKey(user, address), now, 0);
  if (!address.empty()) CountFailure(AddressKey(address), now, 0);
  // The addresses that failed with a refused name are held for its whole lock, and kept in
  // the table as long (other names' failures cannot free them).
  const auto refused = FFailures.find(name);
  // The name is looked up afresh because counting the pair and the address may have removed its
  // record to make room.
  if (refused != FFailures.end() && refused->second.LockedUntil > now) {
    const std::string prefix = PairKey(user, "");
    // Runs after the pair was counted, so the address that failed just now is held too. It walks
    // the whole table under FLock.
    for (auto& [key, failures] : FFailures)
      if (key.compare(0, prefix.size(), prefix) == 0) failures.LockedUntil = refused->second.LockedUntil;
  }
  return locked;
}

void TLoginGuard::Succeeded(std::string_view user, std::string_view address) {
  const TimePoint now = FClock();
  std::lock_guard lock(FLock);
  // Forgotten even while the name is locked: this address then waits for none of the name's
  // failures.
  FFailures.erase(PairKey(user, address));
  const auto name = FFailures.find(UserKey(user));
  if (name != FFailures.end() && name->second.LockedUntil <= now) FFailures.erase(name);
}

// ---- turns for password checks ----

TLoginGuard::TTurn TLoginGuard::Turn() const {
  std::unique_lock lock(FLock);
  // The count is tested and raised under the same lock, so two waiters cannot take the last turn.
  // A TurnWait of 0 tests once and refuses at once.
  const bool got = FTurnFree.wait_for(lock, FLimits.TurnWait, [this] { return FRunning < FLimits.Checks; });
  if (!got) throw ELoginBusy("Servern är upptagen med andra inloggningar. Försök igen om en stund.", 503, 1);
  ++FRunning;
  return TTurn(this);
}

TLoginGuard::TTurn::~TTurn() {
  if (FGuard == nullptr) return;
  {
    std::lock_guard lock(FGuard->FLock);
    --FGuard->FRunning;
  }
  // One turn came free, so waking one waiter is enough.
  FGuard->FTurnFree.notify_one();
}

int TLoginGuard::Running() const {
  std::lock_guard lock(FLock);
  return FRunning;
}

std::size_t TLoginGuard::Tracked() const {
  std::lock_guard lock(FLock);
  // Counts records of all three kinds: a first failure from a known address can add three.
  return FFailures.size();
}

}  // namespace kalvora::core
