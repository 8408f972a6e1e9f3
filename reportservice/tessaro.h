// The service module of the report service: the HTTP server, the daily refresh, the three
// named databases and the logins; start, stop, pause and continue; and the
// handling of every request (static files and script dispatch).
//
//   TTessaro module;                       // takes TGlobal, registers the databases
//   if (!module.ServiceExecute()) ...      // settings, logins, listening; false: it failed
//   module.ServiceStop();                  // stop or pause
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/csODBC.h"
#include "platform/chart/turns.h"
#include "platform/http/pathresolve.h"
#include "platform/http/server.h"
#include "platform/service/timer.h"
#include "platform/text/exception.h"
#include "platform/text/inifile.h"
#include "reportservice/core/global.h"
#include "reportservice/core/logins.h"
#include "reportservice/scripttable.h"

namespace kalvora::reportservice {

// A listening port outside 1..65535 in the settings.
class EInvalidPort : public Exception {
 public:
  using Exception::Exception;
};

// A program resource (picture) that is not there.
class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};

// Whether a file is web content by its extension (htm, html, css, js, gif, png, jpg, ico,
// xsl, pdf, txt; without regard to case). Without a root setting only such files of the
// program's folder are served.
bool IsWebContentFile(std::string_view fileName);

// The connection bounds of the three databases, from the settings file:
//   [Settings] ConnectionPoolSize         threads holding "QS36F" connections at once (5)
//   [Pervala]  ConnectionPoolSize         the same for "PADB" (2)
//   [Saldo]    FakturaConnectionPoolSize  the same for "FAKTDB" (2)
//   [Settings] ConnectionWait             seconds a request waits for a connection (30)
// A value that is not a number within its range (pool sizes 0-1000, 0 meaning no
// bound and no pool; waits 1-3600) keeps its default.
struct TConnectionSettings {
  int HostPoolSize = 5;
  int PersonnelPoolSize = 2;
  int InvoicePoolSize = 2;
  int WaitSeconds = 30;
  static TConnectionSettings FromIni(const text::TIniFile& ini);
};

// What one client and one request may take of the HTTP server, from the settings file:
//   [Settings] MaxConnectionsPerAddress  connections open at once from one address (64)
//   [Settings] MaxRequestsPerAddress     requests of one address answered at once (4);
//                                        more wait their turn while other addresses'
//                                        requests go first
//   [Settings] MaxRequestSize            bytes of a request's body (1048576); more: 413
//   [Settings] MaxRequestParams          parameters of a request, address and form
//                                        together (1000); more: 413
//   [Settings] AnswerSpoolSize           bytes above which an answer is sent from an
//                                        unnamed temporary file rather than from memory
//                                        (262144; 0 never)
//   [Settings] AnswerSpoolFolder         where those files are made ("": $TMPDIR or /tmp)
// Requests that wait for a database's connection (ScriptDatabase) take at most as many
// handlers at once as the host's pool has connections, and the personnel and invoice
// pages a handler per core beside their pools' (those pages build their PDF or report after
// the rows are read); a pool without a bound: half the handlers. The others wait in the
// server's queue, where the address with the fewest requests goes first, rather than in
// the pool's (twice the host's pool let a new user wait there behind the attackers'
// pages); requests of other databases and those that need none are never queued behind them.
// A value that is not a number within its range (connections and requests 1-100000, size 1 KiB-1 GiB,
// parameters 10-1000000, spool size 0-1 GiB) keeps its default. They take effect when the
// server starts listening (the start, or a continue after a pause).
struct TRequestLimits {
  int MaxConnectionsPerAddress = 64;
  int MaxRequestsPerAddress = 4;
  int MaxRequestSize = 1024 * 1024;
  int MaxRequestParams = 1000;
  int AnswerSpoolSize = 256 * 1024;
  std::string AnswerSpoolFolder;
  std::vector<int> DatabaseHandlers{5, 4, 4};  // host, personnel, invoice
  static TRequestLimits FromIni(const text::TIniFile& ini);
  static std::vector<int> DatabaseHandlersFor(const TConnectionSettings& bounds);
  void ApplyTo(http::THttpServerOptions& options) const;
};

struct TTessaroOptions {
  // Where "Tessaro.ini" is read, the default document root, and what is never served.
  std::filesystem::path ProgramFolder;  // empty: the running program's folder
  std::filesystem::path ProgramFile;    // empty: the running program
  service::TClock* Clock = nullptr;     // the refresh timer's clock; null: the system clock
  std::string BindAddress;              // "" listens on all addresses
  // Where the errors of the start are written as well as to the event log (the program
  // running in the foreground gives its standard error); null: the event log only.
  std::FILE* StartErrors = nullptr;
  // How long a stop lets running statements go on before it cancels them.
  std::chrono::milliseconds StatementGrace{2000};
};

class TTessaro {
 public:
  static constexpr std::chrono::milliseconds RefreshInterval{3540000};
  static constexpr int RefreshHour = 6;

  explicit TTessaro(TTessaroOptions options = {});
  ~TTessaro();
  TTessaro(const TTessaro&) = delete;
  TTessaro& operator=(const TTessaro&) = delete;

  // Service start: loads the settings (a failure is logged and start goes on), binds and
  // activates the HTTP server and enables the refresh timer. false when activation failed
  // (logged); the service then ends.
  bool ServiceExecute();
  // Stop and pause: timer off, the HTTP server stops taking requests and finishes those it
  // has, then the databases close. Errors are dropped.
  void ServiceStop();
  // The longest a stop may take: the drain limit, the grace of the requests whose
  // statements it cancels, and a little for the databases to close (the unit's
  // TimeoutStopSec lies above it). A stop still running then ends the process.
  std::chrono::milliseconds StopLimit() const;
  // Continue after a pause: the HTTP server and the timer run again.
  void ServiceContinue();

  // Reads the settings file and sets the database logins; one load at a time. Raises the
  // first error after the steps that could still run.
  void LoadSettings();
  void ReloadSettings() { LoadSettings(); }
  // The refresh timer's tick: during the hour 06 closes "QS36F" and reloads the settings.
  void TimerTimer();
  // How often the timer ticked, and how many of its ticks ran the refresh.
  int TimerTicks() const { return FTimerTicks; }
  int RefreshCount() const { return FRefreshCount; }

  // The whole answer to one request of any method (GET, HEAD and POST alike): a folder is
  // redirected, a script address goes to DispatchScript, anything else is a static file.
  void HTTPCommandGet(const http::THttpRequest& request, http::THttpResponse& response);
  void DispatchScript(const http::THttpRequest& request, http::THttpResponse& response);
  static std::string InternalErrorPage(const std::exception& error);
  static std::string ErrorPage(std::string_view text);

  http::THttpServer& HTTP() { return *FHTTP; }
  dataaccess::TcsODBCDatabase& QS36F() { return FQS36F; }
  dataaccess::TcsODBCDatabase& PADB() { return FPADB; }
  dataaccess::TcsODBCDatabase& FAKTDB() { return FFAKTDB; }
  core::TLogins& Logins() { return FLogins; }
  const std::filesystem::path& ProgramFolder() const { return FProgramFolder; }

 private:
  struct TRoot;
  std::shared_ptr<const TRoot> WebRoot(const core::TSettings& settings);
  bool IsProtected(const std::filesystem::path& resolved) const;
  // A login not checked now: its status (503 busy, 429 the name or address must wait),
  // Retry-After with the seconds to wait, and a short page with its text.
  static void AnswerBusy(http::THttpResponse& response, const core::ELoginBusy& busy);
  // A chart that got no turn to be drawn within its wait (the server draws many): 503,
  // Retry-After with kDrawingRetrySeconds and the "FEL:" page with the busy text.
  static constexpr int kDrawingRetrySeconds = 10;
  static void AnswerDrawingBusy(http::THttpResponse& response, const chart::EDrawingBusy& busy);
  // The 404 answer; it names the path as asked for (never a folder of this machine).
  void AnswerMissing(const http::THttpRequest& request, http::THttpResponse& response, const std::string& path);
  void AnswerExecutable(const std::string& document, const core::TSettings& settings, http::THttpResponse& response);
  void AnswerImage(const http::THttpRequest& request, http::THttpResponse& response);
  void AnswerReport(const TScriptRow& row, pages::TBaseContentPage& page, const http::THttpRequest& request,
                    http::THttpResponse& response, std::string_view dispositionName);
  // One script request on its way through DispatchScript: the row found, the address, the
  // request and its answer, the settings it was read under, and the tick it began at.
  struct TScriptCall {
    const TScriptRow& Row;
    const TScriptAddress& Address;
    const http::THttpRequest& Request;
    http::THttpResponse& Response;
    const core::TSettings& Settings;
    std::uint32_t Start;
    // The row's page for this request; nullptr when the row has none.
    std::unique_ptr<pages::TBaseContentPage> MakePage() const;
  };
  // One function per kind of answer (TAnswer); each counts the request as its kind asks.
  void AnswerReportScript(const TScriptCall& call);
  void AnswerMenu(const TScriptCall& call);
  void AnswerDocument(const TScriptCall& call);
  void AnswerPerson(const TScriptCall& call);
  void AnswerPAdmin(const TScriptCall& call);
  void AnswerAdmin(const TScriptCall& call);
  // Enters the time since the call began into the request statistics.
  void CountRequest(const TScriptCall& call);
  void SetLogin(dataaccess::TcsODBCDatabase& database, const core::TServerSetting& setting, std::string& driverLine);
  void SetConnectionBounds(const TConnectionSettings& bounds);
  void CloseDatabases();
  void StartListening();
  // An error of the start: to the event log, and to StartErrors when set.
  void LogStartError(std::string_view prefix, const std::exception& error);
  // Once a process, when the personnel module is set up: the warning of a PAusers.PASSWORD
  // column too narrow for the password hashes, to the event log and StartErrors. A column
  // that cannot be read (no connection, a site without passwords) is left to the logins.
  void CheckPasswordColumn();

  core::TGlobal& FGlobal;
  std::filesystem::path FProgramFolder;
  std::filesystem::path FProgramFile;
  std::filesystem::path FIniFileName;
  service::TClock& FClock;
  std::string FBindAddress;
  std::FILE* FStartErrors;
  std::chrono::milliseconds FStatementGrace;
  std::atomic<bool> FCutAtDrainLimit{false};  // the stop's drain limit passed with requests running

  dataaccess::TcsODBCDatabase FQS36F;
  dataaccess::TcsODBCDatabase FPADB;
  dataaccess::TcsODBCDatabase FFAKTDB;
  // What is never served, with links resolved.
  std::filesystem::path FCanonicalFolder;
  std::filesystem::path FCanonicalProgram;
  std::filesystem::path FCanonicalSettings;

  core::TLogins FLogins;  // the personnel and administrator logins (each check with queries of its own)

  std::mutex FLoadLock;           // one settings load at a time
  TRequestLimits FRequestLimits;  // under FLoadLock
  std::string FQS36FDriverLine;   // the connection line that the last load added
  std::string FPADBDriverLine;
  std::atomic<int> FTimerTicks{0};
  std::atomic<int> FRefreshCount{0};

  std::atomic<unsigned> FLoadGeneration{0};
  bool FPasswordColumnChecked = false;
  std::mutex FRootLock;
  std::shared_ptr<const TRoot> FRoot;

  std::unique_ptr<http::THttpServer> FHTTP;
  std::unique_ptr<service::TTimer> FTimer;  // made last, stopped first
};

}  // namespace kalvora::reportservice
