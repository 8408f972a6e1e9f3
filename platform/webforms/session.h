// Sessions of the web-form platform.
//
// A session is created by a request for the start address and lives until 10 minutes
// (the timeout) after its last request. Its id is 128 random bits (libsodium) written as
// 32 hex digits; it travels only in a hidden field of every page and in every event post,
// never in a cookie or an address. The requests of one session are handled one at a time
// (TSessionList::Acquire waits for the running one); requests of different sessions run in
// parallel. The reaper frees expired sessions; a session in use is never freed under its
// request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/service/timer.h"
#include "platform/text/namevalue.h"
#include "platform/webforms/form.h"

namespace kalvora::webforms {

class TWebApplication;

// The application's own data of a session (its queries and state); freed with the session,
// after its forms.
class TSessionData {
 public:
  virtual ~TSessionData() = default;
  // The memory the session's cached rows take now (read after each of its requests, under
  // its request's lock); the bound on all sessions' cached rows counts it.
  virtual std::size_t CachedBytes() const { return 0; }
  // Drops the cached rows, for the bound on all sessions' rows: called between the
  // session's requests, from another request's thread that holds the session's request
  // lock meanwhile. What is dropped must be read again by RestoreCache.
  virtual void ReleaseCache() {}
  // Reads again what ReleaseCache dropped (the same statements with the same values), so
  // that the forms find the records they stood on, by their keys, whatever the rows around
  // them did meanwhile (a record that has gone is the data's to tell, never another record in
  // its place); called as each request of the session begins, before its event runs.
  // Nothing to do when nothing was dropped.
  virtual void RestoreCache() {}
};

// What an event asks the browser to do besides showing the form.
struct TEffects {
  std::vector<std::string> Alerts;
  struct TWindow {
    std::string Url, Name, Features;
  };
  std::optional<TWindow> Window;
  struct TDownload {
    std::string Bytes, FileName, ContentType;
  };
  std::optional<TDownload> Download;
  // Where the page fetches the download (set when the answer is made).
  std::string DownloadAddress;
};

class TSession {
 public:
  TSession(TWebApplication& application, std::string id, text::TNameValueList runParams, std::string startQuery);
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  TWebApplication& Application() const { return *FApplication; }
  const std::string& Id() const { return FId; }
  // The address of the client that started the session (the bounds on sessions count by it).
  const std::string& ClientAddress() const { return FClientAddress; }
  void SetClientAddress(std::string address) { FClientAddress = std::move(address); }
  // The parameters of the start address (names looked up without regard to case) and
  // its query text as sent.
  std::string RunParam(std::string_view name) const { return FRunParams.Value(name); }
  const std::string& StartQuery() const { return FStartQuery; }

  void SetData(std::unique_ptr<TSessionData> data) { FData = std::move(data); }
  TSessionData* Data() const { return FData.get(); }

  // Forms: created and owned by the session; the stack's top is the form on show.
  template <class T, class... A>
  T& CreateForm(TForm* owner, A&&... args) {
    auto form = std::make_unique<T>(*this, owner, std::forward<A>(args)...);
    T& result = *form;
    FForms.push_back(std::move(form));
    return result;
  }
  TForm* ActiveForm() const { return FStack.empty() ? nullptr : FStack.back(); }

  // Effects of the running request.
  void Alert(std::string text) { FEffects.Alerts.push_back(std::move(text)); }
  // A new browser window: its address, name and features ("width=720,height=1000,...").
  void NewWindow(std::string url, std::string name, std::string features);
  // The browser downloads bytes as an attachment with the answer.
  void SendDownload(std::string bytes, std::string fileName, std::string contentType);
  TEffects TakeEffects();

  // Frees the forms released during the request.
  void FreeReleasedForms();

  // For the session list.
  std::mutex& RequestLock() { return FRequestLock; }
  service::TClock::TTimePoint LastAccess() const { return FLastAccess.load(); }
  void Touch(service::TClock::TTimePoint now) { FLastAccess.store(now); }

 private:
  friend class TForm;
  friend class TSessionList;
  void ShowForm(TForm& form);
  void ReleaseForm(TForm& form);
  int NextSerial() { return ++FSerials; }

  TWebApplication* FApplication;
  std::string FId;
  std::string FClientAddress;
  text::TNameValueList FRunParams;
  std::string FStartQuery;
  std::mutex FRequestLock;
  std::atomic<service::TClock::TTimePoint> FLastAccess;
  std::vector<std::unique_ptr<TForm>> FForms;
  std::vector<TForm*> FStack;
  int FSerials = 0;
  TEffects FEffects;
  std::unique_ptr<TSessionData> FData;  // freed after the forms, which show its data
  std::size_t FCachedBytes = 0;         // as last measured; the list's lock guards it
};

// The session of the request running on this thread (null outside a session's request).
TSession* CurrentSession();

// 32 hex digits of 128 random bits.
std::string NewSessionId();

// How many sessions a list holds at once: of one client address, and in all (0: no bound).
struct TSessionBounds {
  std::size_t PerAddress = 0;
  std::size_t Total = 0;
};

// How a session stands when sessions must end to make room: its client address, its last
// request, whether a request holds it now (such a session never ends to make room) and the
// memory of its cached rows.
struct TSessionStanding {
  std::string_view Address;
  service::TClock::TTimePoint LastAccess{};
  bool Busy = false;
  std::size_t CachedBytes = 0;
};

// The session that ends so that a new session of address fits within bounds, among the
// sessions held now (those past the timeout have ended already): when address holds
// PerAddress sessions, its own session idle longest; otherwise, when the list holds Total,
// the session idle longest of the address that holds the most sessions (of two with as
// many, the one whose idle session waited longer; when every session of that address is
// busy, the address with the next most), so that a few addresses cannot keep a new one
// out. Answers its index, or npos when none may end (or none need end).
std::size_t SessionToEnd(const std::vector<TSessionStanding>& sessions, std::string_view address,
                         TSessionBounds bounds);

// The sessions whose cached rows are dropped so that the rows all sessions cache fit within
// budget bytes: the sessions idle longest that cache any rows, never a busy one (the rows
// of a user whose request runs stay whole), until the rest fit; indexes in the order they
// are dropped. None when the rows fit, or when budget is 0 (no bound). The sessions go on:
// each reads its rows again when its next request begins (TSessionData::RestoreCache).
std::vector<std::size_t> SessionsOverBudget(const std::vector<TSessionStanding>& sessions, std::size_t budget);

// Why a session id names no session (TSessionList::WhyEnded).
enum class TSessionEnd {
  // Idle for the timeout, or never known here (a mistyped id, a restarted program): the
  // list keeps no trace of such sessions.
  IdleOrUnknown,
  // It gave way to a new session of its own client address, which held its share.
  GaveWayToItsAddress,
  // It gave way to a new session while the list held its total.
  GaveWayToNewcomer,
};

// All sessions of an application, with their reaper.
class TSessionList {
 public:
  TSessionList(service::TClock& clock, std::chrono::milliseconds timeout);
  ~TSessionList();  // stops the reaper, frees every session

  // Adds a new session within the bounds and answers it. When its client address already
  // has PerAddress sessions, or the list holds Total, sessions past the timeout end first,
  // then one session chosen by SessionToEnd (no request running); when none can end, the
  // new session is not added and the answer is empty.
  std::shared_ptr<TSession> Add(std::unique_ptr<TSession> session, TSessionBounds bounds = {});
  // Takes the memory of a session's cached rows, measured by the request that holds it
  // (the caller's own session: its rows stay), and when all sessions' rows exceed budget
  // bytes (0: no bound), drops the cached rows of the sessions SessionsOverBudget chooses
  // (TSessionData::ReleaseCache). No session ends here. Each is released under its own
  // request lock, taken without waiting and outside the list's lock: a session whose
  // request began meanwhile keeps its rows. Answers how many sessions' rows were dropped.
  int Account(TSession& session, std::size_t bytes, std::size_t budget);
  // Why a session of that id is not in the list (IdleOrUnknown also for one that is). The
  // reasons of the latest sessions ended to make room are kept (kKeptEndings of them).
  TSessionEnd WhyEnded(std::string_view id) const;
  static constexpr std::size_t kKeptEndings = 4096;
  // The memory of the rows all sessions cache, as last measured.
  std::size_t CachedBytes() const;
  // The session of an id, locked for one request (waits for a running one) and touched;
  // an unknown or expired id gives an empty lease (an expired session is freed).
  class TLease {
   public:
    TLease() = default;
    TLease(std::shared_ptr<TSession> session, std::unique_lock<std::mutex> lock);
    TLease(TLease&&) noexcept = default;
    TLease& operator=(TLease&&) noexcept = default;
    ~TLease();
    explicit operator bool() const { return FSession != nullptr; }
    TSession* operator->() const { return FSession.get(); }
    TSession& operator*() const { return *FSession; }

   private:
    std::shared_ptr<TSession> FSession;
    std::unique_lock<std::mutex> FLock;
  };
  TLease Acquire(std::string_view id);
  // Frees the sessions idle for the timeout or longer that no request holds; answers how
  // many it freed.
  int ReapExpired();
  std::size_t Count() const;
  std::chrono::milliseconds Timeout() const { return FTimeout; }

  // A thread that reaps every interval until the list is destroyed.
  void StartReaper(std::chrono::milliseconds interval);
  void StopReaper();

 private:
  bool Expired(const TSession& session, service::TClock::TTimePoint now) const;
  using TMap = std::map<std::string, std::shared_ptr<TSession>, std::less<>>;
  // Under FMutex: room for one more session of the address; the sessions that end to make
  // it are moved to ended (freed by the caller outside the lock) and their reasons kept.
  // False: no room.
  bool MakeRoom(const std::string& address, TSessionBounds bounds, std::vector<std::shared_ptr<TSession>>& ended);
  // Under FMutex: removes a session and its counts.
  TMap::iterator Erase(TMap::iterator it);
  // Under FMutex: keeps why a session ended (the oldest reason goes beyond kKeptEndings).
  void KeepEnding(const std::string& id, TSessionEnd why);
  // Under FMutex: a session's rows measured anew (bytes) into the total.
  void Measured(TSession& session, std::size_t bytes);
  // Under FMutex: how every session stands (held: the session the caller's request holds,
  // busy without asking its lock), in the map's order.
  std::vector<TSessionStanding> Standings(const TSession* held) const;

  service::TClock& FClock;
  std::chrono::milliseconds FTimeout;
  mutable std::mutex FMutex;
  TMap FSessions;
  std::map<std::string, std::size_t, std::less<>> FPerAddress;  // sessions of each client address
  std::size_t FCachedTotal = 0;                                 // the sessions' FCachedBytes summed
  std::map<std::string, TSessionEnd, std::less<>> FEndings;     // why sessions ended to make room
  std::deque<std::string> FEndingOrder;                         // their ids, oldest first
  std::mutex FReaperMutex;
  std::condition_variable FReaperWake;
  bool FReaperStop = false;
  std::thread FReaper;
};

}  // namespace kalvora::webforms
