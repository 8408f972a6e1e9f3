// The web-form application: the HTTP server, the sessions, and the answer to every request.
//
//   TWebApplication app(options, {
//       .NewSession = [](TSession& s) { return std::make_unique<TMySession>(s); },
//       .CreateMainForm = [](TSession& s) -> TForm& { return s.CreateForm<TStartForm>(nullptr); },
//   });
//   app.Start();
//
// Addresses (the names compared without regard to case):
//   /<StartCommand>    (GET) a new session with the address's parameters as its run
//                      parameters; the answer is the page of its main form (503 and a
//                      page that says so when the bounds on sessions leave no room);
//   /<ExecCommand>     (POST, form fields in windows-1252) a full event: the posted control
//                      values are taken, the event runs, the answer is the page of the
//                      session's current form (which fetches a download the event produced);
//   /<ExecCommand>/download?t=<token> (GET) a download an event produced: the event's
//                      page fetches it once by a random token of its own (never the session
//                      id); it is kept for a minute;
//   /<ExecCommand>/async (POST, JSON in UTF-8) an asynchronous event, answered with JSON:
//                      the changed controls' HTML, alerts, a window to open, or a reload;
//   /webforms.js       the script of the pages;
//   /<files folder>/.. static files of the files folder.
// An unknown or expired session id answers a page that says the session has ended and why
// (idle for the timeout or unknown, or it gave way to a new session), with a link to a new
// start. Every page carries the number of the form's page (TForm::Page): a
// post from a stale page (the form has changed since, or another form is on show) runs no
// event and takes none of its values; it is answered with the current form (an
// asynchronous one asks the page to reload), and a user's action there is told so. An
// event that names no control of the session's current form (or an event the control does
// not send) is refused (status 400). In the browser's history a page stands for a new start
// of the session's start address, so that Back and Reload never post a page again. An
// exception that leaves an event handler becomes an alert with its message. Pages leave as
// windows-1252 and say so; answers are gzip-compressed (level 6) when the browser accepts it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http/server.h"
#include "platform/service/timer.h"
#include "platform/webforms/session.h"

namespace kalvora::webforms {

struct TAsyncAnswer;

struct TWebApplicationOptions {
  std::string BindAddress;
  std::uint16_t Port = 7777;
  std::string ServerName = "Kalvora";
  std::string StartCommand = "start";
  std::string ExecCommand = "exec";
  // Static files: served below "/<name of the folder>/".
  std::filesystem::path FilesDir;
  std::chrono::milliseconds SessionTimeout{10 * 60 * 1000};
  std::chrono::milliseconds ReaperInterval{30 * 1000};
  bool Compression = true;
  int CompressionLevel = 6;
  service::TClock* Clock = nullptr;  // null: the system clock
  // What clients may take of the HTTP server, as tessaro's: connections open at once, and
  // of them from one address; requests answered at once from one address (more wait
  // their turn while other addresses' go first). See THttpServerOptions.
  int MaxConnections = 1000;
  int MaxConnectionsPerAddress = 64;
  int MaxRequestsPerAddress = 4;
  // Sessions held at once, from one client address and in all: a new session beyond them
  // takes the place of that address's session idle longest, or when all are full, of the
  // session idle longest of the address that holds the most (see SessionToEnd); when none
  // can give way, the start is answered 503 with a page that says so. 0: no bound.
  std::size_t MaxSessionsPerAddress = 1000;
  std::size_t MaxSessions = 4000;
  // The memory that all sessions' cached rows may take (TSessionData::CachedBytes): beyond
  // it, the sessions idle longest drop their rows (never one whose request runs) and read
  // them again as their next request begins; no session ends for it. 0: no bound.
  std::size_t MaxCachedBytes = 256u * 1024 * 1024;
  // Downloads kept for their pages to fetch: per session (a new one replaces the session's
  // oldest) and their bytes in all (the oldest go first). 0: no bound.
  std::size_t MaxDownloadsPerSession = 3;
  std::size_t MaxDownloadBytes = 256u * 1024 * 1024;
  // A second listener speaking TLS with the certificate and key of Tls, serving the same
  // application (the same sessions); 0: none. Started by StartSecure.
  std::uint16_t SecurePort = 0;
  http::TTlsOptions Tls;
};

struct TWebApplicationHooks {
  // The session's data, made when the session starts (before the main form).
  std::function<std::unique_ptr<TSessionData>(TSession&)> NewSession;
  // The main form of a new session (created, then shown).
  std::function<TForm&(TSession&)> CreateMainForm;
  // Runs before every request is handled.
  std::function<void(const http::THttpRequest&)> BeforeDispatch;
  // Whether a browser may start a session (by its User-Agent); empty: DefaultSupportedBrowser.
  std::function<bool(std::string_view userAgent)> SupportedBrowser;
  // At the stop, when the drain limit passes with requests still running (their
  // connections cut): makes them return, by cancelling their statements. May run twice
  // (once for each listener) and on another thread than Stop's.
  std::function<void()> OnDrainLimit;
};

// Internet Explorer, Gecko (Firefox and the engines that name it), Opera and Safari
// (WebKit and Chromium browsers name Safari).
bool DefaultSupportedBrowser(std::string_view userAgent);

class TWebApplication {
 public:
  TWebApplication(TWebApplicationOptions options, TWebApplicationHooks hooks);
  ~TWebApplication();  // stops the server and the reaper
  TWebApplication(const TWebApplication&) = delete;
  TWebApplication& operator=(const TWebApplication&) = delete;

  const TWebApplicationOptions& Options() const { return FOptions; }
  // Binds and listens on Port (throws http::EHttpServerError); the reaper starts with it.
  void Start();
  // Binds and listens with TLS on SecurePort, when one is given; throws
  // http::EHttpServerError when the port is taken or the certificate or key cannot be
  // loaded. The plain listener is not affected either way.
  void StartSecure();
  // Stops both listeners side by side (within one drain limit and its grace; see
  // http::THttpServer::Stop) and the reaper.
  void Stop();
  // The requests the last Stop left running past its grace (0: none); what they refer to
  // must outlive them.
  std::size_t LeftRunning() const;
  // The drain limit of the stop, and the longest a stop takes (the drain limit and the
  // grace of requests cut at it).
  std::chrono::milliseconds DrainLimit() const;
  std::chrono::milliseconds StopTime() const;
  bool Active() const;
  std::uint16_t Port() const;
  std::uint16_t SecurePort() const;  // 0 while the secure listener is not active

  // The whole answer to one request (the server calls it; tests may too).
  void Handle(const http::THttpRequest& request, http::THttpResponse& response);
  TSessionList& Sessions() { return *FSessions; }

  // The page of a form as the browser gets it.
  std::string RenderPage(TForm& form, const TEffects& effects) const;

 private:
  void StartSession(const http::THttpRequest& request, http::THttpResponse& response);
  void FullEvent(const http::THttpRequest& request, http::THttpResponse& response);
  void AsyncEvent(const http::THttpRequest& request, http::THttpResponse& response);
  void ChangedControls(TForm& form, TAsyncAnswer& answer) const;
  void StaticFile(const http::THttpRequest& request, http::THttpResponse& response, std::string_view rest);
  void Download(const http::THttpRequest& request, http::THttpResponse& response);
  // Keeps a download of a session for its page to fetch; answers its address.
  std::string KeepDownload(TEffects::TDownload download, const std::string& session);
  void SessionEnded(const http::THttpRequest& request, http::THttpResponse& response, bool async);
  void Answer(const http::THttpRequest& request, http::THttpResponse& response, std::string bytes,
              std::string contentType);

  TWebApplicationOptions FOptions;
  TWebApplicationHooks FHooks;
  service::TClock& FClock;
  std::unique_ptr<TSessionList> FSessions;
  struct TKeptDownload {
    TEffects::TDownload Download;
    service::TClock::TTimePoint Kept;
    std::string Session;
  };
  std::mutex FDownloadsLock;
  std::map<std::string, TKeptDownload, std::less<>> FDownloads;
  std::size_t FDownloadBytes = 0;  // of every download kept
  std::unique_ptr<http::THttpServer> FServer;
  std::unique_ptr<http::THttpServer> FSecureServer;
};

// Parts of the answer, exposed for tests.
namespace detail {
// gzip of bytes at a level (1 to 9).
std::string Gzip(std::string_view bytes, int level);
// Whether an Accept-Encoding value accepts gzip (a q of 0 refuses it).
bool AcceptsGzip(std::string_view acceptEncoding);
}  // namespace detail

}  // namespace kalvora::webforms
