#include "platform/webforms/session.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kalvora::webforms {

namespace {
thread_local TSession* GCurrentSession = nullptr;
}  // namespace

TSession* CurrentSession() { return GCurrentSession; }

std::string NewSessionId() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("The random number source is not available");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

// ---- TSession -------------------------------------------------------------------------

TSession::TSession(TWebApplication& application, std::string id, text::TNameValueList runParams, std::string startQuery)
    : FApplication(&application), FId(std::move(id)), FRunParams(std::move(runParams)),
      FStartQuery(std::move(startQuery)) {}

TSession::~TSession() {
  // The forms show the session data: they go first.
  FStack.clear();
  while (!FForms.empty()) FForms.pop_back();
  FData.reset();
}

void TSession::NewWindow(std::string url, std::string name, std::string features) {
  FEffects.Window = TEffects::TWindow{std::move(url), std::move(name), std::move(features)};
}

void TSession::SendDownload(std::string bytes, std::string fileName, std::string contentType) {
  FEffects.Download = TEffects::TDownload{std::move(bytes), std::move(fileName), std::move(contentType)};
}

TEffects TSession::TakeEffects() {
  TEffects effects = std::move(FEffects);
  FEffects = TEffects();
  return effects;
}

void TSession::ShowForm(TForm& form) {
  if (form.FReleased) return;
  FStack.erase(std::remove(FStack.begin(), FStack.end(), &form), FStack.end());
  FStack.push_back(&form);
}

void TSession::ReleaseForm(TForm& form) {
  if (form.FReleased) return;
  form.FReleased = true;
  FStack.erase(std::remove(FStack.begin(), FStack.end(), &form), FStack.end());
  // The forms it owns go with it.
  for (const auto& other : FForms)
    if (other->FOwner == &form) ReleaseForm(*other);
}

void TSession::FreeReleasedForms() {
  std::vector<std::unique_ptr<TForm>> released;
  for (auto& form : FForms)
    if (form->FReleased) released.push_back(std::move(form));
  FForms.erase(std::remove(FForms.begin(), FForms.end(), nullptr), FForms.end());
  // Owned forms were released with their owner; free the newest first.
  while (!released.empty()) released.pop_back();
}

// ---- TSessionList ---------------------------------------------------------------------

TSessionList::TSessionList(service::TClock& clock, std::chrono::milliseconds timeout)
    : FClock(clock), FTimeout(timeout) {}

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

TSessionList::TLease::~TLease() {
  if (FSession && GCurrentSession == FSession.get()) GCurrentSession = nullptr;
}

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

TSessionList::TMap::iterator TSessionList::Erase(TMap::iterator it) {
  const auto count = FPerAddress.find(it->second->ClientAddress());
  if (count != FPerAddress.end() && --count->second == 0) FPerAddress.erase(count);
  return FSessions.erase(it);
}

bool TSessionList::MakeRoom(const std::string& address, TSessionBounds bounds,
                            std::vector<std::shared_ptr<TSession>>& ended) {
  const auto full = [&] {
    const auto own = FPerAddress.find(address);
    const std::size_t mine = own == FPerAddress.end() ? 0 : own->second;
    return (bounds.PerAddress > 0 && mine >= bounds.PerAddress) ||
           (bounds.Total > 0 && FSessions.size() >= bounds.Total);
  };
  if (!full()) return true;
  // Sessions past the timeout that no request holds end first, then the address's own
  // session idle longest.
  const auto now = FClock.Now();
  auto oldest = FSessions.end();
  for (auto it = FSessions.begin(); it != FSessions.end();) {
    TSession& candidate = *it->second;
    std::unique_lock requestLock(candidate.RequestLock(), std::try_to_lock);
    if (!requestLock.owns_lock()) {
      ++it;
      continue;
    }
    requestLock.unlock();
    if (Expired(candidate, now)) {
      ended.push_back(it->second);
      it = Erase(it);
      continue;
    }
    if (candidate.ClientAddress() == address &&
        (oldest == FSessions.end() || candidate.LastAccess() < oldest->second->LastAccess()))
      oldest = it;
    ++it;
  }
  if (!full()) return true;
  if (oldest == FSessions.end()) return false;
  ended.push_back(oldest->second);
  Erase(oldest);
  return !full();
}

bool TSessionList::Expired(const TSession& session, service::TClock::TTimePoint now) const {
  return now - session.LastAccess() >= FTimeout;
}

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
    reaper = std::move(FReaper);
  }
  FReaperWake.notify_all();
  if (reaper.joinable()) reaper.join();
}

}  // namespace kalvora::webforms
