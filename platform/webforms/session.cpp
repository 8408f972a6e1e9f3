/*
 * Keeps the sessions of a web application: each one's forms, pending effects and data, and the
 * list that finds, bounds and ends them. A request takes its session through Acquire, whose lease
 * holds the session's request lock; Add, Account and ReapExpired only try that lock, so they pass
 * over a session with a request running. The map, the counts per address and the cached total
 * change together under FMutex. A session taken out of the map stays alive through a shared
 * pointer until that mutex is free, because closing its queries can take time.
 */
#include "platform/webforms/session.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kalvora::webforms {

namespace {
// Set and cleared by TLease, so a lease has to be made and destroyed on the thread that runs the
// request.
thread_local TSession* GCurrentSession = nullptr;
}  // namespace

TSession* CurrentSession() { return GCurrentSession; }

std::string NewSessionId() {
  // Runs once, even with several threads arriving together; sodium_init answers 1 when the library
  // was initialised before, which also counts as ready.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("The random number source is not available");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // 16 bytes give 32 digits, and sodium_bin2hex adds a closing zero: 33 characters, of which the
  // string takes 32.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

// ---- TSession -------------------------------------------------------------------------

TSession::TSession(TWebApplication& application, std::string id, text::TNameValueList runParams, std::string startQuery)
    : FApplication(&application), FId(std::move(id)), FRunParams(std::move(runParams)),
      FStartQuery(std::move(startQuery)) {}

// FStack points into FForms without owning, so it empties first; the forms then go newest first,
// an owned form before the older form it points to.
TSession::~TSession() {
  // The forms show the session data: they go first.
  FStack.clear();
  while (!FForms.empty()) FForms.pop_back();
  FData.reset();
}

void TSession::NewWindow(std::string url, std::string name, std::string features) {
  // One window per answer: a second call in the same request replaces the first, while alerts add
  // up.
  FEffects.Window = TEffects::TWindow{std::move(url), std::move(name), std::move(features)};
}

void TSession::SendDownload(std::string bytes, std::string fileName, std::string contentType) {
  FEffects.Download = TEffects::TDownload{std::move(bytes), std::move(fileName), std::move(contentType)};
}

TEffects TSession::TakeEffects() {
  TEffects effects = std::move(FEffects);
  // A moved-from optional still counts as filled, so without this reset the next request would
  // open a window or send a download again.
  FEffects = TEffects();
  return effects;
}

void TSession::ShowForm(TForm& form) {
  if (form.FReleased) return;
  // A form stands in the stack at most once: with A, B, C stacked, showing A again gives B, C, A.
  FStack.erase(std::remove(FStack.begin(), FStack.end(), &form), FStack.end());
  FStack.push_back(&form);
}

void TSession::ReleaseForm(TForm& form) {
  if (form.FReleased) return;
  // Only marks the form, which stays allocated until FreeReleasedForms, so an event handler may
  // release its own form. The mark also ends the recursion at forms already released, and FForms
  // keeps its size while the loop below walks it.
  form.FReleased = true;
  FStack.erase(std::remove(FStack.begin(), FStack.end(), &form), FStack.end());
  // The forms it owns go with it.
  for (const auto& other : FForms)
    if (other->FOwner == &form) ReleaseForm(*other);
}

void TSession::FreeReleasedForms() {
  std::vector<std::unique_ptr<TForm>> released;
  // Moving a form out leaves a null in FForms, which the erase below removes before any form's
  // destructor runs.
  for (auto& form : FForms)
    if (form->FReleased) released.push_back(std::move(form));
  FForms.erase(std::remove(FForms.begin(), FForms.end(), nullptr), FForms.end());
  // Owned forms were released with their owner; free the newest first.
  while (!released.empty()) released.pop_back();
}

// ---- choosing the sessions that end --------------------------------------------------

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

}  // namespace

// With Total 6 and addresses A holding 3, B 2 and C 1, a newcomer from D ends A's longest idle
// session; if all of A's are busy, B's goes instead.
std::size_t SessionToEnd(const std::vector<TSessionStanding>& sessions, std::string_view address,
                         TSessionBounds bounds) {
  // Each address's sessions and its session idle longest that is not busy (kNone: none).
  struct THolder {
    std::size_t Count = 0, Idlest = kNone;
  };
  // The keys are views of the addresses in sessions, which must outlive this call.
  std::map<std::string_view, THolder> holders;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    THolder& holder = holders[sessions[i].Address];
    ++holder.Count;
    if (!sessions[i].Busy && (holder.Idlest == kNone || sessions[i].LastAccess < sessions[holder.Idlest].LastAccess))
      holder.Idlest = i;
  }
  const auto own = holders.find(address);
  // An address at its own bound can only displace itself: when all its sessions are busy the
  // answer is kNone, even if others stand idle.
  if (bounds.PerAddress > 0 && own != holders.end() && own->second.Count >= bounds.PerAddress)
    return own->second.Idlest;
  if (bounds.Total == 0 || sessions.size() < bounds.Total) return kNone;
  // The address with the most sessions that has one that may end; of two with as many, the
  // one whose idle session waited longer.
  const THolder* chosen = nullptr;
  for (const auto& [_, holder] : holders) {
    if (holder.Idlest == kNone) continue;
    if (chosen == nullptr || holder.Count > chosen->Count ||
        (holder.Count == chosen->Count && sessions[holder.Idlest].LastAccess < sessions[chosen->Idlest].LastAccess))
      chosen = &holder;
  }
  return chosen == nullptr ? kNone : chosen->Idlest;
}

// With budget 100 and idle sessions caching 60, 50 and 40 bytes, oldest first, the total of 150
// falls to 90 after the first, so only that one is chosen. When busy sessions hold most of the
// bytes, every candidate may be chosen and the total still exceed the budget.
std::vector<std::size_t> SessionsOverBudget(const std::vector<TSessionStanding>& sessions, std::size_t budget) {
  std::size_t total = 0;
  for (const TSessionStanding& session : sessions) total += session.CachedBytes;
  std::vector<std::size_t> order;
  if (budget == 0 || total <= budget) return order;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    if (!sessions[i].Busy && sessions[i].CachedBytes > 0) order.push_back(i);
  // Sessions with the same last access keep their index order, so the choice is repeatable.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sessions[a].LastAccess < sessions[b].LastAccess; });
  std::size_t ending = 0;
  for (; ending < order.size() && total > budget; ++ending) total -= sessions[order[ending]].CachedBytes;
  order.resize(ending);
  return order;
}

// ---- TSessionList ---------------------------------------------------------------------

TSessionList::TSessionList(service::TClock& clock, std::chrono::milliseconds timeout)
    : FClock(clock), FTimeout(timeout) {}

// The reaper works on this list, so it is joined before anything is taken apart. The local map
// outlives the inner block, so the sessions are freed after FMutex is released.
TSessionList::~TSessionList() {
  StopReaper();
  TMap sessions;
  {
    std::lock_guard lock(FMutex);
    sessions.swap(FSessions);
    FPerAddress.clear();
  }
}

TSessionList::TLease::TLease(std::shared_ptr<TSession> session, std::unique_lock<std::mutex> lock)
    : FSession(std::move(session)), FLock(std::move(lock)) {
  GCurrentSession = FSession.get();
}

// A moved-from lease has no session and leaves the pointer alone. FLock is declared after FSession
// and so is destroyed first: the mutex is unlocked before the session that contains it can be
// freed.
TSessionList::TLease::~TLease() {
  if (FSession && GCurrentSession == FSession.get()) GCurrentSession = nullptr;
}

// The client address must be set before this call and stay unchanged while the session is listed,
// since Erase finds the count to lower by it.
std::shared_ptr<TSession> TSessionList::Add(std::unique_ptr<TSession> session, TSessionBounds bounds) {
  std::shared_ptr<TSession> shared(std::move(session));
  shared->Touch(FClock.Now());
  std::vector<std::shared_ptr<TSession>> ended;  // freed after the lock (their queries close)
  std::lock_guard lock(FMutex);
  if (!MakeRoom(shared->ClientAddress(), bounds, ended)) return nullptr;
  FSessions.emplace(shared->Id(), shared);
  ++FPerAddress[shared->ClientAddress()];
  return shared;
}

// Callers keep their own shared pointer to the session, or its destructor would run here under
// FMutex.
TSessionList::TMap::iterator TSessionList::Erase(TMap::iterator it) {
  const auto count = FPerAddress.find(it->second->ClientAddress());
  if (count != FPerAddress.end() && --count->second == 0) FPerAddress.erase(count);
  FCachedTotal -= it->second->FCachedBytes;
  return FSessions.erase(it);
}

std::vector<TSessionStanding> TSessionList::Standings(const TSession* held) const {
  std::vector<TSessionStanding> standings;
  standings.reserve(FSessions.size());
  for (const auto& [id, session] : FSessions) {
    // The held session is recognised by its pointer because trying a std::mutex that this thread
    // already owns is undefined behaviour.
    bool busy = session.get() == held;
    if (!busy) {
      std::unique_lock requestLock(session->RequestLock(), std::try_to_lock);
      busy = !requestLock.owns_lock();
    }
    // The address is a view into the session, so the standings are good only while FMutex keeps
    // the sessions in the map.
    standings.push_back({session->ClientAddress(), session->LastAccess(), busy, session->FCachedBytes});
  }
  return standings;
}

bool TSessionList::MakeRoom(const std::string& address, TSessionBounds bounds,
                            std::vector<std::shared_ptr<TSession>>& ended) {
  // Evaluated afresh at each call, as the steps below lower the counts.
  const auto full = [&] {
    const auto own = FPerAddress.find(address);
    const std::size_t mine = own == FPerAddress.end() ? 0 : own->second;
    return (bounds.PerAddress > 0 && mine >= bounds.PerAddress) ||
           (bounds.Total > 0 && FSessions.size() >= bounds.Total);
  };
  if (!full()) return true;
  // Sessions past the timeout that no request holds end first.
  const auto now = FClock.Now();
  for (auto it = FSessions.begin(); it != FSessions.end();) {
    std::unique_lock requestLock(it->second->RequestLock(), std::try_to_lock);
    if (requestLock.owns_lock() && Expired(*it->second, now)) {
      requestLock.unlock();
      ended.push_back(it->second);
      it = Erase(it);
    } else {
      ++it;
    }
  }
  if (!full()) return true;
  const auto own = FPerAddress.find(address);
  const bool ownShareFull = bounds.PerAddress > 0 && own != FPerAddress.end() && own->second >= bounds.PerAddress;
  const std::size_t chosen = SessionToEnd(Standings(nullptr), address, bounds);
  if (chosen == kNone) return false;
  // The index fits the map because Standings walked it in the same order and FMutex has been held
  // since.
  const auto it = std::next(FSessions.begin(), static_cast<std::ptrdiff_t>(chosen));
  // The reason is kept before Erase, which invalidates the iterator and the id it refers to.
  KeepEnding(it->first, ownShareFull ? TSessionEnd::GaveWayToItsAddress : TSessionEnd::GaveWayToNewcomer);
  ended.push_back(it->second);
  Erase(it);
  // At most one session is chosen per call, so a list already above its bound can stay full: with
  // Total 3 and 5 held, 4 remain and the answer is false.
  return !full();
}

void TSessionList::KeepEnding(const std::string& id, TSessionEnd why) {
  // A known id only gets its new reason; a second entry in FEndingOrder would later drop that
  // reason too early.
  if (!FEndings.insert_or_assign(id, why).second) return;
  FEndingOrder.push_back(id);
  if (FEndingOrder.size() <= kKeptEndings) return;
  FEndings.erase(FEndingOrder.front());
  FEndingOrder.pop_front();
}

TSessionEnd TSessionList::WhyEnded(std::string_view id) const {
  std::lock_guard lock(FMutex);
  const auto found = FEndings.find(id);
  return found == FEndings.end() ? TSessionEnd::IdleOrUnknown : found->second;
}

void TSessionList::Measured(TSession& session, std::size_t bytes) {
  // The total already contains the session's old figure, so the unsigned subtraction cannot wrap:
  // 100 with a session going from 30 to 50 becomes 120.
  FCachedTotal = FCachedTotal - session.FCachedBytes + bytes;
  session.FCachedBytes = bytes;
}

int TSessionList::Account(TSession& session, std::size_t bytes, std::size_t budget) {
  std::vector<std::shared_ptr<TSession>> chosen;
  {
    std::lock_guard lock(FMutex);
    const auto found = FSessions.find(session.Id());
    // A session no longer listed must not be counted, since Erase has already run for it and
    // nothing would take the bytes off again.
    if (found == FSessions.end() || found->second.get() != &session) return 0;
    Measured(session, bytes);
    if (budget == 0 || FCachedTotal <= budget) return 0;
    // The standings are in the map's order.
    std::vector<std::shared_ptr<TSession>> all;
    // These shared pointers turn indexes into sessions that stay alive once FMutex is released.
    all.reserve(FSessions.size());
    for (const auto& [_, held] : FSessions) all.push_back(held);
    for (const std::size_t index : SessionsOverBudget(Standings(&session), budget)) chosen.push_back(all[index]);
  }
  // Each chosen session is released under its own request lock, outside the list's lock
  // (closing queries may take a while and must not hold up every other request); the lock
  // is only tried, so a session whose request began meanwhile keeps its rows.
  int released = 0;
  for (const std::shared_ptr<TSession>& other : chosen) {
    std::unique_lock requestLock(other->RequestLock(), std::try_to_lock);
    if (!requestLock.owns_lock() || other->Data() == nullptr) continue;
    std::size_t left = 0;
    try {
      other->Data()->ReleaseCache();
      left = other->Data()->CachedBytes();
    } catch (...) {
      left = other->Data()->CachedBytes();  // what could not be dropped stays counted
    }
    // The request lock is taken before FMutex, as in Acquire. Code that holds FMutex first only
    // tries request locks, so the two orders cannot deadlock.
    std::lock_guard lock(FMutex);
    const auto found = FSessions.find(other->Id());
    // If the session ended meanwhile, Erase has already taken its bytes off the total.
    if (found == FSessions.end() || found->second != other) continue;
    Measured(*other, left);
    ++released;
  }
  return released;
}

std::size_t TSessionList::CachedBytes() const {
  std::lock_guard lock(FMutex);
  return FCachedTotal;
}

bool TSessionList::Expired(const TSession& session, service::TClock::TTimePoint now) const {
  // Idle for exactly the timeout counts as expired.
  return now - session.LastAccess() >= FTimeout;
}

// Looks the id up twice: waiting for the request lock under FMutex would block every other
// session, and during the wait the session may be ended.
TSessionList::TLease TSessionList::Acquire(std::string_view id) {
  std::shared_ptr<TSession> session;
  {
    std::lock_guard lock(FMutex);
    const auto found = FSessions.find(id);
    if (found == FSessions.end()) return {};
    session = found->second;
  }
  std::unique_lock requestLock(session->RequestLock());
  const auto now = FClock.Now();
  {
    std::lock_guard lock(FMutex);
    const auto found = FSessions.find(id);
    // Ended while this request waited, or idle past the timeout: ended for good.
    if (found == FSessions.end() || found->second != session) return {};
    if (Expired(*session, now)) {
      // The local pointer keeps the session alive past Erase; it is declared before the request
      // lock, so that lock is released before the session is freed.
      Erase(found);
      return {};
    }
    session->Touch(now);
  }
  return TLease(std::move(session), std::move(requestLock));
}

int TSessionList::ReapExpired() {
  std::vector<std::shared_ptr<TSession>> expired;
  {
    std::lock_guard lock(FMutex);
    const auto now = FClock.Now();
    for (auto it = FSessions.begin(); it != FSessions.end();) {
      TSession& session = *it->second;
      // Only tried, so a long request delays neither this pass nor the threads waiting for FMutex.
      std::unique_lock requestLock(session.RequestLock(), std::try_to_lock);
      if (requestLock.owns_lock() && Expired(session, now)) {
        requestLock.unlock();
        expired.push_back(it->second);
        it = Erase(it);
      } else {
        ++it;
      }
    }
  }
  // Freed outside the list's lock (their queries close).
  const int count = static_cast<int>(expired.size());
  expired.clear();
  return count;
}

std::size_t TSessionList::Count() const {
  std::lock_guard lock(FMutex);
  return FSessions.size();
}

void TSessionList::StartReaper(std::chrono::milliseconds interval) {
  std::lock_guard lock(FReaperMutex);
  // While a reaper runs, a further call changes nothing, its interval included.
  if (FReaper.joinable()) return;
  FReaperStop = false;
  // The first pass is due one interval after this call, however late the thread starts.
  FReaper = std::thread([this, interval, next = FClock.Now() + interval]() mutable {
    std::unique_lock lock(FReaperMutex);
    while (!FReaperStop) {
      FClock.WaitUntil(lock, FReaperWake, next);
      if (FReaperStop) break;
      const auto now = FClock.Now();
      if (now < next) continue;  // woken early
      // Released during the pass so that StopReaper can set its flag meanwhile; the loop sees it
      // after locking again.
      lock.unlock();
      ReapExpired();
      lock.lock();
      // From the time read before the pass: a clock that moved on during the pass makes
      // the next wait return at once, so no expiry waits for a wake-up that came meanwhile.
      next = now + interval;
    }
  });
}

void TSessionList::StopReaper() {
  std::thread reaper;
  {
    std::lock_guard lock(FReaperMutex);
    FReaperStop = true;
    // Taking the thread out under the lock lets one caller join it; later calls find nothing to
    // join. The join waits outside the lock, which the reaper needs to wake and leave its loop.
    reaper = std::move(FReaper);
  }
  FReaperWake.notify_all();
  if (reaper.joinable()) reaper.join();
}

}  // namespace kalvora::webforms
