#include "reportservice/tessaro.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/service/eventlog.h"
#include "platform/service/process.h"
#include "platform/service/service.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/text/inifile.h"
#include "reportservice/pages/adminpages.h"
#include "reportservice/pages/paadmin.h"
#include "reportservice/pages/paramerror.h"
#include "resources/resources.h"

namespace kalvora::reportservice {

namespace fs = std::filesystem;
using http::THttpRequest;
using http::THttpResponse;

namespace {

constexpr const char* kNotFoundText = "Dokumentet hittades ej, kontrollera den angivna adressen.";
constexpr const char* kPANotInstalled = "Pervala är ej installerat.";
constexpr const char* kNoPAAdmin = "Du har ej behörighet att administrera Pervala. Kontakta systemansvarig.";

bool ContainsScriptSuffix(std::string_view lower) {
  return lower.find(".dll") != std::string_view::npos || lower.find(".exe") != std::string_view::npos ||
         lower.find(".cgi") != std::string_view::npos;
}

// Replaces the first ".cgi", found without regard to case, by ".exe".
std::string CgiAsExe(std::string document) {
  const std::string lower = text::LowerCase(document);
  const std::size_t cgi = lower.find(".cgi");
  if (cgi != std::string::npos && lower.size() == document.size()) document.replace(cgi, 4, ".exe");
  return document;
}

// The kinds of file that are web content, by extension (lower case, without the dot).
constexpr std::string_view kWebContent[] = {"htm", "html", "css", "js",  "gif", "png",
                                            "jpg", "ico",  "xsl", "pdf", "txt"};

fs::path Canonical(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  if (ec) result = path.lexically_normal();
  // A folder named with a final "/" is the same folder.
  return result.has_filename() || result == result.root_path() ? result : result.parent_path();
}

// At the stop: from a grace on, cancels the statements still running on the databases
// (their pages answer with the database error), again and again, on a thread of its own,
// so that neither the server's wait for its requests nor the close waits for a statement
// that hangs. A cancel may itself wait on the host (a driver whose cancel waits for the
// statement): its thread then ends on its own, after the stop.
class TStopCanceller {
 public:
  TStopCanceller(std::vector<dataaccess::TcsODBCDatabase*> databases, std::chrono::milliseconds grace)
      : FShared(std::make_shared<TShared>()) {
    FThread = std::thread([shared = FShared, databases = std::move(databases), grace] {
      std::unique_lock guard(shared->Lock);
      if (shared->Changed.wait_for(guard, grace, [&] { return shared->Done; })) return;
      do {
        guard.unlock();
        for (dataaccess::TcsODBCDatabase* database : databases) database->CancelStatements();
        guard.lock();
      } while (!shared->Changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return shared->Done; }));
    });
  }
  // Ends the cancelling. With wait, once the thread has ended; otherwise the thread, which
  // may wait on the host, ends on its own (the databases must outlive it).
  void Finish(bool wait) {
    {
      std::lock_guard guard(FShared->Lock);
      FShared->Done = true;
    }
    FShared->Changed.notify_all();
    if (wait) FThread.join();
    else FThread.detach();
  }

 private:
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
  };
  std::shared_ptr<TShared> FShared;
  std::thread FThread;
};

}  // namespace

struct TTessaro::TRoot {
  std::string Setting;  // the root as the settings name it
  std::string Path;     // the root folder used
  unsigned Generation;  // the settings load it was made after
  bool ProgramFolder;   // the program's own folder: only web content is served from it
  http::TWebRoot Web;
  TRoot(std::string setting, const fs::path& path, unsigned generation, bool programFolder)
      : Setting(std::move(setting)), Path(path.string()), Generation(generation), ProgramFolder(programFolder),
        Web(path) {}
};

TTessaro::TTessaro(TTessaroOptions options)
    : FGlobal(core::TGlobal::Instance()),
      FProgramFolder(options.ProgramFolder.empty() ? service::ProgramFolder() : options.ProgramFolder),
      FProgramFile(options.ProgramFile.empty() ? service::ProgramFile() : options.ProgramFile),
      FClock(options.Clock != nullptr ? *options.Clock : service::SystemClock()),
      FBindAddress(std::move(options.BindAddress)), FStartErrors(options.StartErrors),
      FStatementGrace(options.StatementGrace), FQS36F("QS36F"), FPADB("PADB"), FFAKTDB("FAKTDB"),
      FCanonicalFolder(Canonical(FProgramFolder)), FCanonicalProgram(Canonical(FProgramFile)),
      FCanonicalSettings(Canonical(text::FindFileIgnoringCase(FProgramFolder, core::TSettings::FileName))) {
  FQS36F.SetODBCDriverName("Client Access ODBC Driver (32-bit)");
  FQS36F.SetLoginPrompt(false);
  FQS36F.SetConnectionPoolSize(5);
  FPADB.SetODBCDriverName("SQL Server");
  FPADB.SetLoginPrompt(false);
  FPADB.SetConnectionPoolSize(2);
  FFAKTDB.SetODBCDriverName("SQL Server");
  FFAKTDB.SetLoginPrompt(false);
  FFAKTDB.SetConnectionPoolSize(2);

  http::THttpServerOptions serverOptions;
  serverOptions.ServerName = "Tessaro 5.0";
  // Connections the kernel holds until they are accepted. When a burst of connections
  // (a hundred clients at once) overflows the queue, the kernel drops the connection
  // attempts beyond it, and each such client, an ordinary user's browser too, tries again
  // only after a second; a queue of 1024 (bounded by the kernel's somaxconn) takes them.
  serverOptions.ListenQueue = 1024;
  serverOptions.DrainLimit = std::chrono::milliseconds(25000);
  serverOptions.BindAddress = FBindAddress;
  // Requests still answering when the drain limit passes are stuck in the host: their
  // statements are cancelled so that their handlers return and the stop can end.
  serverOptions.OnDrainLimit = [this] {
    FCutAtDrainLimit = true;
    for (dataaccess::TcsODBCDatabase* database : {&FQS36F, &FFAKTDB, &FPADB}) database->CancelStatements();
  };
  FHTTP = std::make_unique<http::THttpServer>(
      serverOptions,
      [this](const THttpRequest& request, THttpResponse& response) { HTTPCommandGet(request, response); });
  FTimer = std::make_unique<service::TTimer>(
      RefreshInterval, [this] { TimerTimer(); }, FClock);
}

TTessaro::~TTessaro() {
  FTimer.reset();
  FHTTP.reset();
}

// ---- service life ---------------------------------------------------------------------

bool TTessaro::ServiceExecute() {
  try {
    LoadSettings();
  } catch (const std::exception& error) {
    LogStartError("Application initialization: ", error);
  }
  try {
    StartListening();
    FTimer->SetEnabled(true);
  } catch (const std::exception& error) {
    LogStartError("Application error: ", error);
  }
  if (FHTTP->Active()) CheckPasswordColumn();
  return FHTTP->Active();
}

void TTessaro::CheckPasswordColumn() {
  if (FPasswordColumnChecked || !FGlobal.PAInstalled()) return;
  FPasswordColumnChecked = true;
  std::string warning;
  try {
    warning = core::PasswordColumnWarning(core::StoredPasswordColumnWidth());
  } catch (const std::exception&) {
    return;
  }
  if (warning.empty()) return;
  service::LogError(0, warning);
  service::TellTerminal(FStartErrors, warning);
}

void TTessaro::LogStartError(std::string_view prefix, const std::exception& error) {
  service::LogException(101, prefix, error);
  service::TellTerminal(FStartErrors, std::string(prefix) + service::ExceptionClassName(error) + ": " + error.what());
}

void TTessaro::StartListening() {
  if (FHTTP->Active()) return;
  const int port = FGlobal.Settings()->WebSettings->Port;
  if (port < 1 || port > 65535) throw EInvalidPort("The port " + std::to_string(port) + " lies outside 1-65535");
  FHTTP->Options().Port = static_cast<std::uint16_t>(port);
  FHTTP->Options().BindAddress = FBindAddress;
  {
    std::lock_guard lock(FLoadLock);
    FRequestLimits.ApplyTo(FHTTP->Options());
  }
  FHTTP->Start();
}

void TTessaro::ServiceStop() {
  FTimer->SetEnabled(false);
  const auto deadline = std::chrono::steady_clock::now() + FHTTP->Options().DrainLimit;
  TStopCanceller canceller({&FQS36F, &FFAKTDB, &FPADB}, FStatementGrace);
  // No new request may start on a database that is closing: the server first stops
  // taking requests and lets running ones finish.
  FCutAtDrainLimit = false;
  try {
    FHTTP->Stop();
  } catch (...) {}
  const std::size_t left = FHTTP->LeftRunning();
  service::ReportStopCuts(FCutAtDrainLimit.load(), FHTTP->Options().DrainLimit, left);
  if (left > 0) {
    // A request left running may hold a database's main connection, whose close would
    // wait for it: the databases stay as they are (the process ends, or pauses, without them).
    canceller.Finish(false);
    return;
  }
  CloseDatabases();
  // Connections that requests still read from are closed as they come back.
  const auto held = [&] {
    return FQS36F.ConnectionHolders() + FFAKTDB.ConnectionHolders() + FPADB.ConnectionHolders() > 0;
  };
  while (held() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  canceller.Finish(true);
}

std::chrono::milliseconds TTessaro::StopLimit() const {
  return FHTTP->Options().DrainLimit + FHTTP->Options().StopGrace + std::chrono::milliseconds(1000);
}

void TTessaro::CloseDatabases() {
  for (dataaccess::TcsODBCDatabase* database : {&FQS36F, &FFAKTDB, &FPADB}) {
    try {
      database->Close();
    } catch (...) {}
  }
}

void TTessaro::ServiceContinue() {
  try {
    StartListening();
    FTimer->SetEnabled(true);
  } catch (const std::exception& error) {
    service::LogException(101, "Application error: ", error);
  }
}

void TTessaro::SetLogin(dataaccess::TcsODBCDatabase& database, const core::TServerSetting& setting,
                        std::string& driverLine) {
  // One step for the whole login: a connection opened meanwhile is built from the old
  // lines or from the new ones, never from a mixture.
  database.EditParams([&](std::vector<std::string>& lines) {
    dataaccess::TcsCustomDatabase::SetParamValue(lines, "UID", setting.Username);
    dataaccess::TcsCustomDatabase::SetParamValue(lines, "PWD", setting.Password);
    // The connection line of the previous load is replaced, not repeated.
    if (!driverLine.empty()) {
      const auto previous = std::find(lines.begin(), lines.end(), driverLine);
      if (previous != lines.end()) lines.erase(previous);
    }
    lines.push_back(setting.DriverParams);
  });
  driverLine = setting.DriverParams;
}

TConnectionSettings TConnectionSettings::FromIni(const text::TIniFile& ini) {
  TConnectionSettings bounds;
  const auto read = [&](std::string_view section, std::string_view key, int def, int low, int high) {
    const int value = ini.ReadInteger(section, key, low - 1);  // low - 1: missing or no number
    return value >= low && value <= high ? value : def;
  };
  bounds.HostPoolSize = read("Settings", "ConnectionPoolSize", bounds.HostPoolSize, 0, 1000);
  bounds.PersonnelPoolSize = read("Pervala", "ConnectionPoolSize", bounds.PersonnelPoolSize, 0, 1000);
  bounds.InvoicePoolSize = read("Saldo", "FakturaConnectionPoolSize", bounds.InvoicePoolSize, 0, 1000);
  bounds.WaitSeconds = read("Settings", "ConnectionWait", bounds.WaitSeconds, 1, 3600);
  return bounds;
}

TRequestLimits TRequestLimits::FromIni(const text::TIniFile& ini) {
  TRequestLimits limits;
  const auto read = [&](std::string_view key, int def, int low, int high) {
    const int value = ini.ReadInteger("Settings", key, low - 1);  // low - 1: missing or no number
    return value >= low && value <= high ? value : def;
  };
  constexpr int kGiB = 1024 * 1024 * 1024;
  limits.MaxConnectionsPerAddress = read("MaxConnectionsPerAddress", limits.MaxConnectionsPerAddress, 1, 100000);
  limits.MaxRequestsPerAddress = read("MaxRequestsPerAddress", limits.MaxRequestsPerAddress, 1, 100000);
  limits.MaxRequestSize = read("MaxRequestSize", limits.MaxRequestSize, 1024, kGiB);
  limits.MaxRequestParams = read("MaxRequestParams", limits.MaxRequestParams, 10, 1000000);
  limits.AnswerSpoolSize = read("AnswerSpoolSize", limits.AnswerSpoolSize, 0, kGiB);
  limits.AnswerSpoolFolder = ini.ReadString("Settings", "AnswerSpoolFolder", "");
  return limits;
}

std::vector<int> TRequestLimits::DatabaseHandlersFor(const TConnectionSettings& bounds) {
  // An invoice or a personnel page does much of its work (the PDF, the report) after its
  // rows are read: a handler per core beside the pool's keeps the cores busy meanwhile.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const auto lane = [](int pool, int beside) {
    return pool > 0 ? pool + beside : http::THttpServerOptions().MaxHandlers / 2;
  };
  return {lane(bounds.HostPoolSize, 0), lane(bounds.PersonnelPoolSize, cores), lane(bounds.InvoicePoolSize, cores)};
}

void TRequestLimits::ApplyTo(http::THttpServerOptions& options) const {
  // The lanes are numbered as TScriptDatabase: 1 the host, 2 personnel, 3 invoices.
  options.LaneOf = [](std::string_view target) { return static_cast<int>(ScriptDatabase(target)); };
  options.LaneHandlers = DatabaseHandlers;
  options.MaxConnectionsPerAddress = MaxConnectionsPerAddress;
  options.MaxHandlersPerAddress = MaxRequestsPerAddress;
  options.MaxBodyBytes = static_cast<std::size_t>(MaxRequestSize);
  options.MaxParams = static_cast<std::size_t>(MaxRequestParams);
  options.SpoolThreshold = static_cast<std::size_t>(AnswerSpoolSize);
  options.SpoolFolder = AnswerSpoolFolder;
}

void TTessaro::SetConnectionBounds(const TConnectionSettings& bounds) {
  const std::chrono::milliseconds wait = std::chrono::seconds(bounds.WaitSeconds);
  for (auto [database, size] : {std::pair{&FQS36F, bounds.HostPoolSize}, std::pair{&FPADB, bounds.PersonnelPoolSize},
                                std::pair{&FFAKTDB, bounds.InvoicePoolSize}}) {
    database->SetConnectionWait(wait);
    if (database->ConnectionPoolSize() != size) database->SetConnectionPoolSize(size);
  }
}

void TTessaro::LoadSettings() {
  std::lock_guard lock(FLoadLock);
  // Found in the program's folder in any letter case, as brimvall finds it.
  FIniFileName = text::FindFileIgnoringCase(FProgramFolder, core::TSettings::FileName);
  const std::shared_ptr<const core::TSettings> settings = FGlobal.SettingsHolder().Reload(FIniFileName, FProgramFolder);
  {
    const text::TIniFile ini(FIniFileName);
    FLogins.SetPinRule(core::TPinRule::FromIni(ini));
    FLogins.SetLimits(core::TLoginLimits::FromIni(ini));
    const TConnectionSettings bounds = TConnectionSettings::FromIni(ini);
    SetConnectionBounds(bounds);
    FRequestLimits = TRequestLimits::FromIni(ini);
    FRequestLimits.DatabaseHandlers = TRequestLimits::DatabaseHandlersFor(bounds);
  }
  ++FLoadGeneration;

  const core::TServerSetting* host = settings->FindServerSetting("QS36F");
  if (host != nullptr) SetLogin(FQS36F, *host, FQS36FDriverLine);
  if (const core::TServerSetting* personnel = settings->FindServerSetting("PADB"))
    SetLogin(FPADB, *personnel, FPADBDriverLine);

  if (host != nullptr && !host->Username.empty()) {
    // The invoice database gets its login even when the lookups cannot be read; the
    // lookups' error is raised afterwards.
    std::exception_ptr lookupError;
    try {
      FGlobal.Reload();
    } catch (...) {
      lookupError = std::current_exception();
    }
    FFAKTDB.EditParams([&](std::vector<std::string>& lines) {
      using dataaccess::TcsCustomDatabase;
      TcsCustomDatabase::SetParamValue(lines, "UID", settings->FakturaUser);
      TcsCustomDatabase::SetParamValue(lines, "PWD", settings->FakturaPassword);
      TcsCustomDatabase::SetParamValue(lines, "Server", settings->FakturaServer);
      TcsCustomDatabase::SetParamValue(lines, "Database", settings->FakturaDB);
    });
    if (lookupError) std::rethrow_exception(lookupError);
  }
}

void TTessaro::TimerTimer() {
  const bool refresh = FClock.LocalTime().tm_hour == RefreshHour;
  if (refresh) {
    try {
      FQS36F.Close();
      ReloadSettings();
    } catch (...) {
      // dropped: the next tick in the hour, or the next morning, tries again
    }
    ++FRefreshCount;
  }
  ++FTimerTicks;
}

// ---- web root --------------------------------------------------------------------------

bool IsWebContentFile(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = text::LowerCase(fileName.substr(dot + 1));
  return std::find(std::begin(kWebContent), std::end(kWebContent), extension) != std::end(kWebContent);
}

std::shared_ptr<const TTessaro::TRoot> TTessaro::WebRoot(const core::TSettings& settings) {
  const std::string& setting = settings.WebSettings->RootPath;
  std::lock_guard lock(FRootLock);
  // Made anew after each settings load (the folder may have been replaced) and while the
  // root cannot be opened.
  const unsigned generation = FLoadGeneration;
  if (!FRoot || FRoot->Setting != setting || FRoot->Generation != generation || !FRoot->Web.Valid()) {
    // An empty setting serves the program's folder, as a missing one does.
    const fs::path folder = setting.empty() ? FProgramFolder : fs::path(setting);
    FRoot = std::make_shared<const TRoot>(setting, folder, generation, Canonical(folder) == FCanonicalFolder);
  }
  return FRoot;
}

// The settings file and the program itself are never served, whatever the root: neither by
// their names, nor through a link, nor under another spelling of the settings file's name.
bool TTessaro::IsProtected(const fs::path& resolved) const {
  if (resolved == FCanonicalProgram || resolved == FCanonicalSettings) return true;
  return resolved.parent_path() == FCanonicalFolder &&
         text::SameText(resolved.filename().string(), core::TSettings::FileName);
}

// ---- requests ----------------------------------------------------------------------------

std::string TTessaro::InternalErrorPage(const std::exception& error) {
  return "<html><body><BR><H4>Internt programfel</H4><p>Felet kan ha orsakats av att servern är felkonfigurerad "
         "eller att någon databas inte är tillgänglig.<p>Skriv ut sidan på skrivare och meddela systemansvarig."
         "<p>Detaljerad felbeskrivning: " +
         text::HtmlEscape(service::ExceptionClassName(error)) + ": " + text::HtmlEscape(error.what()) +
         "</body></html>";
}

std::string TTessaro::ErrorPage(std::string_view message) {
  return "<html><body><BR><H4>FEL:</H4><p>" + text::HtmlEscape(message) + "</p></body></html>";
}

void TTessaro::AnswerBusy(THttpResponse& response, const core::ELoginBusy& busy) {
  response.ClearContent();
  if (busy.Status() == 429) response.SetStatus(429, "Too Many Requests");
  else response.SetStatus(busy.Status());
  response.AddHeader("Retry-After", std::to_string(busy.RetryAfter()));
  response.SetContentText(ErrorPage(busy.what()));
}

void TTessaro::AnswerDrawingBusy(THttpResponse& response, const chart::EDrawingBusy& busy) {
  response.ClearContent();
  response.SetStatus(503);
  response.AddHeader("Retry-After", std::to_string(kDrawingRetrySeconds));
  response.SetContentText(ErrorPage(busy.what()));
}

void TTessaro::AnswerMissing(const THttpRequest& request, THttpResponse& response, const std::string& path) {
  response.SetStatus(404, kNotFoundText);
  const std::string document = text::HtmlEscape(request.Document());
  const std::string status = std::string("404 - ") + kNotFoundText;
  response.SetContentText("<html><head><title>" + status + "</title></head><body><h4>HTTP " + status +
                          "</h4>Efterfrågat dokument: " + document + "<br>Hittade inte filen \"" +
                          text::HtmlEscape(path) + "\"</body></html>");
}

namespace {

// Whether a document ends as a folder does: with a separator, or with a "." component.
bool NamesAFolder(std::string_view document) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!document.empty() && separator(document.back())) return true;
  return document.size() >= 2 && document.back() == '.' && separator(document[document.size() - 2]);
}

}  // namespace

void TTessaro::HTTPCommandGet(const THttpRequest& request, THttpResponse& response) {
  const std::shared_ptr<const core::TSettings> settings = FGlobal.Settings();
  const core::TWebSettings& web = *settings->WebSettings;
  const std::shared_ptr<const TRoot> root = WebRoot(*settings);

  const std::string& document = request.Document();
  const bool bare = document == "/";
  const std::string wanted = bare ? "/" + web.DefaultDocument : document;
  std::optional<fs::path> resolved;
  if (!request.HasNulInDocument()) resolved = root->Web.Resolve(wanted);
  if (resolved && IsProtected(*resolved)) resolved.reset();

  std::error_code ec;
  if (resolved && fs::is_directory(*resolved, ec)) {
    if (bare) {
      resolved.reset();  // no default document: nothing to redirect to
    } else {
      // Always a path on this host, built from the folder as resolved.
      const fs::path relative = resolved->lexically_relative(root->Web.Root());
      std::string location;
      if (!relative.empty() && relative != ".") location += relative.generic_string() + "/";
      location += web.DefaultDocument;
      response.Redirect(pages::ServerPath(location));
      return;
    }
  }

  if (ContainsScriptSuffix(text::LowerCase(document))) {
    try {
      DispatchScript(request, response);
    } catch (const pages::EParamError& error) {
      // A request value the page cannot use: the page's refusal, not an internal error.
      response.ClearContent();
      response.SetContentText(ErrorPage(error.what()));
    } catch (const std::exception& error) {
      response.ClearContent();
      response.SetContentText(InternalErrorPage(error));
    }
    return;
  }

  // The program's folder (no root setting) also holds settings, databases and libraries:
  // from there only web content is served.
  if (resolved && root->ProgramFolder && !IsWebContentFile(resolved->filename().string())) resolved.reset();
  // A document that ends as a folder ("/", "\\", "/.") names no file, even where the path
  // without it does.
  if (resolved && NamesAFolder(wanted)) resolved.reset();
  if (resolved && fs::is_regular_file(*resolved, ec)) {
    try {
      response.SetContentFile(*resolved);
    } catch (const http::EHttpFileError&) {
      // A file that cannot be opened: 500, naming the path as asked for, not the local one.
      response.ClearContent();
      response.SetStatus(500);
      response.SetContentText(
          "<html><head><title>500 - Internal Server Error</title></head><body><h4>HTTP 500 - "
          "Internal Server Error</h4>Cannot open file \"" +
          text::HtmlEscape(wanted) + "\"</body></html>");
    }
    return;
  }
  AnswerMissing(request, response, wanted);
}

void TTessaro::AnswerExecutable(const std::string& document, const core::TSettings& settings, THttpResponse& response) {
  const std::shared_ptr<const TRoot> root = WebRoot(settings);
  const std::string program = document.substr(0, document.find(".exe") + 4);
  std::optional<fs::path> resolved;
  if (program.find('\0') == std::string::npos) resolved = root->Web.Resolve(program);
  if (resolved && IsProtected(*resolved)) resolved.reset();
  std::error_code ec;
  if (resolved && fs::is_regular_file(*resolved, ec)) return;  // found; nothing is ever run
  // The page names the address asked for, never a folder of this machine.
  response.SetStatus(404);
  response.SetContentText("<H1><center>Script " + text::HtmlEscape(program) + " not found</center></H1>");
}

void TTessaro::AnswerImage(const THttpRequest& request, THttpResponse& response) {
  std::string type = request.Params().Value("type");
  if (type.empty()) type = "gif";
  const std::string source = request.Params().Value("src");
  const resources::TResource* resource = resources::FindResource(source, type);
  if (resource == nullptr) throw EResNotFound("Resource " + source + " of type " + type + " not found");
  response.SetContentType("image/" + type);
  response.SetContentStream(std::string(resource->Bytes()));
}

void TTessaro::AnswerReport(const TScriptRow& row, pages::TBaseContentPage& page, const THttpRequest& request,
                            THttpResponse& response, std::string_view dispositionName) {
  const text::TNameValueList& params = request.Params();
  if (!row.ExcelFile.empty() && params.Value("excel") == "yes") {
    if (pages::TPageStream stream = page.GetExcelStream()) {
      response.SetContentType("application/ms-excel");
      response.AddHeader(std::string(dispositionName), "attachment; filename=" + std::string(row.ExcelFile));
      response.SetContentStream(std::move(*stream));
      return;
    }
  } else if (row.Chart && params.Value("graph") > " ") {
    pages::TPageStream stream;
    try {
      stream = page.GetChartStream();
    } catch (const chart::EDrawingBusy& busy) {
      AnswerDrawingBusy(response, busy);
      return;
    }
    if (stream) {
      response.SetContentType("image/jpeg");
      response.AddHeader(std::string(dispositionName), "inline; filename=graf.jpeg");
      response.SetContentStream(std::move(*stream));
      return;
    }
  }
  response.SetContentText(page.GetContent());
}

void TTessaro::DispatchScript(const THttpRequest& request, THttpResponse& response) {
  const std::uint32_t start = service::TickCount();
  const std::string document = text::LowerCase(CgiAsExe(request.Document()));
  const std::shared_ptr<const core::TSettings> settings = FGlobal.Settings();

  if (document.find(".exe") != std::string::npos) {
    AnswerExecutable(document, *settings, response);
    return;
  }
  const std::optional<TScriptAddress> address = ParseScriptAddress(document);
  if (!address) return;
  const text::TNameValueList& params = request.Params();

  if (params.Value("timglas") == "yes") {
    pages::TTimglasPage page(address->Command, params, address->ScriptPath);
    response.SetContentText(page.GetContent());
    return;
  }

  const TScriptRow* row = FindScript(address->Word, address->Command);
  if (row == nullptr) return;  // an unlisted word or command: an empty page
  const TScriptCall call{*row, *address, request, response, *settings, start};
  switch (row->Answer) {
    case TAnswer::Image: AnswerImage(request, response); return;
    case TAnswer::Report: AnswerReportScript(call); return;
    case TAnswer::Menu: AnswerMenu(call); return;
    case TAnswer::Document: AnswerDocument(call); return;
    case TAnswer::Person: AnswerPerson(call); return;
    case TAnswer::PAdmin: AnswerPAdmin(call); return;
    case TAnswer::Admin: AnswerAdmin(call); return;
  }
}

std::unique_ptr<pages::TBaseContentPage> TTessaro::TScriptCall::MakePage() const {
  if (Row.Page == nullptr) return nullptr;
  return Row.Page(Address.Command, Request.Params(), Address.ScriptPath);
}

void TTessaro::CountRequest(const TScriptCall& call) {
  FGlobal.AddRequest(static_cast<std::int64_t>(service::TicksElapsed(call.Start, service::TickCount())));
}

void TTessaro::AnswerReportScript(const TScriptCall& call) {
  if (auto page = call.MakePage()) {
    AnswerReport(call.Row, *page, call.Request, call.Response, "Content-Disposition");
    page.reset();
    if (call.Row.Counted) CountRequest(call);
  }
}

void TTessaro::AnswerMenu(const TScriptCall& call) {
  auto page = call.MakePage();
  if (!page) return;
  const THttpRequest& request = call.Request;
  THttpResponse& response = call.Response;
  auto* menu = dynamic_cast<pages::IMenuCookies*>(page.get());
  if (menu != nullptr) {
    if (auto company = request.Cookies().Find("ftg")) menu->SetCompany(*company);
    if (auto department = request.Cookies().Find("avd")) menu->SetDepartment(*department);
    menu->SetHost(request.Host());
  }
  response.SetContentText(page->GetContent());
  if (menu == nullptr) return;
  const auto expires = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
  for (auto [name, value] : {std::pair{"ftg", menu->Company()}, std::pair{"avd", menu->Department()}}) {
    try {
      response.AddCookie({name, value, "/", expires});
    } catch (const http::EHttpHeaderError&) {
      // a value a cookie cannot carry is not stored
    }
  }
}

void TTessaro::AnswerDocument(const TScriptCall& call) {
  THttpResponse& response = call.Response;
  try {
    if (auto page = call.MakePage()) {
      auto* document = dynamic_cast<pages::IDocumentPage*>(page.get());
      if (document == nullptr) throw std::logic_error("The invoice page offers no document");
      std::string stream = document->GetDocumentStream();
      if (document->IsPdf()) {
        response.SetContentType("application/pdf");
        response.AddHeader("Content-Disposition", "inline; filename=faktura.pdf");
      }
      response.SetContentStream(std::move(stream));
    }
  } catch (const std::exception& error) {
    response.ClearContent();
    response.SetContentText(InternalErrorPage(error));
  }
  CountRequest(call);
}

void TTessaro::AnswerPerson(const TScriptCall& call) {
  const THttpRequest& request = call.Request;
  THttpResponse& response = call.Response;
  if (!FGlobal.PAInstalled()) {
    response.SetContentText(ErrorPage(kPANotInstalled));
  } else {
    try {
      if (!request.HasCredentials() || !FLogins.CheckPALogin(call.Settings, request)) {
        core::TLogins::AskForPALogin(request, response);
        return;  // not counted
      }
      if (!FLogins.CheckPARanges(call.Settings, request)) {
        pages::TPAMessage page(call.Address.Command, request.Params(), call.Address.ScriptPath);
        response.SetContentText(page.GetContent());
      } else if (auto page = call.MakePage()) {
        AnswerReport(call.Row, *page, request, response, "content-disposition");
      }
    } catch (const core::ELoginBusy& busy) {
      AnswerBusy(response, busy);
      return;  // not counted, as a login that is asked for
    } catch (const std::exception& error) {
      response.ClearContent();
      response.SetContentText(ErrorPage(error.what()));
    }
  }
  CountRequest(call);
}

void TTessaro::AnswerPAdmin(const TScriptCall& call) {
  const THttpRequest& request = call.Request;
  THttpResponse& response = call.Response;
  const core::TSettings& settings = call.Settings;
  if (!FGlobal.PAInstalled()) {
    response.SetContentText(ErrorPage(kPANotInstalled));
    return;
  }
  try {
    if (!request.HasCredentials() || !FLogins.CheckPALogin(settings, request)) {
      core::TLogins::AskForPALogin(request, response);
    } else if (settings.PASettings == nullptr || !settings.PASettings->IsAdminUser(request.UserName())) {
      response.SetContentText(ErrorPage(kNoPAAdmin));
    } else if (call.Row.Page != nullptr) {
      // Only a form posted from this server may change the user table.
      const bool changesAllowed =
          pages::TPAAdmin::SameOrigin(request.Method(), request.Host(), request.Header("Origin"), request.Referer());
      pages::TPAAdmin page(call.Address.Command, request.Params(), call.Address.ScriptPath, changesAllowed);
      response.SetContentText(page.GetContent());
    }
  } catch (const core::ELoginBusy& busy) {
    AnswerBusy(response, busy);
  } catch (const std::exception& error) {
    response.ClearContent();
    response.SetContentText(ErrorPage(error.what()));
  }
}

void TTessaro::AnswerAdmin(const TScriptCall& call) {
  const THttpRequest& request = call.Request;
  THttpResponse& response = call.Response;
  if (call.Address.Command == "refresh") {
    // A directory that cannot be reached raises here: the internal error page.
    try {
      if (!request.HasCredentials() || !FLogins.CheckAdminLogin(call.Settings, request)) {
        core::TLogins::AskForAdminLogin(request, response);
        return;
      }
    } catch (const core::ELoginBusy& busy) {
      AnswerBusy(response, busy);
      return;
    }
    try {
      ReloadSettings();
    } catch (const std::exception& error) {
      response.SetContentText(InternalErrorPage(error));
      return;
    }
  }
  if (auto page = call.MakePage()) response.SetContentText(page->GetContent());
}

}  // namespace kalvora::reportservice
