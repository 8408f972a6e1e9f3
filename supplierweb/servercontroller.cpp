#include "supplierweb/servercontroller.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/service/eventlog.h"
#include "platform/service/process.h"
#include "platform/text/encoding.h"
#include "platform/text/inifile.h"
#include "supplierweb/forms.h"
#include "supplierweb/usersession.h"

namespace kalvora::supplierweb {

namespace {

TIWServerController* GController = nullptr;

// Connections of the host database held at once (requests in flight that read it), and
// kept idle between requests. More than one, so that one long statement (a large account
// statement) does not hold every other session's queries behind it.
constexpr int kHostConnections = 8;

std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The host of an authority ("host:port", "[::1]:8080"), without its port.
std::string HostOf(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string() : std::string(authority.substr(0, close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

bool AuthorityCharacters(std::string_view authority) {
  for (const char c : authority) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return !authority.empty();
}

}  // namespace

TPortSettings TPortSettings::Read(const std::filesystem::path& folder) {
  const text::TIniFile ini(text::FindFileIgnoringCase(folder, "port.ini"));
  TPortSettings ports;
  ports.Port = ini.ReadInteger("PORTS", "Port", 7777);
  ports.SSLPort = ini.ReadInteger("PORTS", "SSLPort", 0);
  ports.CertFile = ini.ReadString("PORTS", "CertFile", "");
  ports.KeyFile = ini.ReadString("PORTS", "KeyFile", "");
  return ports;
}

TLimitSettings TLimitSettings::Read(const std::filesystem::path& folder) {
  const text::TIniFile ini(text::FindFileIgnoringCase(folder, "port.ini"));
  TLimitSettings limits;
  for (auto [key, value] :
       {std::pair{"SessionsPerAddress", &limits.SessionsPerAddress}, std::pair{"Sessions", &limits.Sessions},
        std::pair{"DownloadsPerSession", &limits.DownloadsPerSession},
        std::pair{"DownloadMegabytes", &limits.DownloadMegabytes}}) {
    const int read = ini.ReadInteger("LIMITS", key, -1);
    if (read >= 0) *value = std::min(read, 1000000);
  }
  return limits;
}

std::string BaseAddressFromReferer(std::string_view referer, const std::vector<std::string>& trustedHosts) {
  const std::string lower = text::LowerCase(referer);
  std::size_t schemeEnd;
  if (lower.rfind("http://", 0) == 0) schemeEnd = 7;
  else if (lower.rfind("https://", 0) == 0) schemeEnd = 8;
  else return {};
  const std::size_t slash = referer.find('/', schemeEnd);
  if (slash == std::string_view::npos) return {};
  const std::string_view authority = referer.substr(schemeEnd, slash - schemeEnd);
  if (!AuthorityCharacters(authority)) return {};
  const std::string host = HostOf(authority);
  bool trusted = false;
  for (const std::string& candidate : trustedHosts)
    trusted = trusted || (!candidate.empty() && text::SameText(HostOf(candidate), host));
  if (!trusted) return {};
  return lower.substr(0, schemeEnd) + std::string(authority) + "/";
}

// ---- the controller ---------------------------------------------------------------------

TIWServerController::TIWServerController(TServerControllerOptions options)
    : FProgramFolder(options.ProgramFolder.empty() ? service::ProgramFolder() : options.ProgramFolder),
      FMachineName(options.MachineName.empty() ? MachineName() : options.MachineName),
      FQS36F("QS36F") {
  GController = this;
  FQS36F.SetODBCDriverName("iSeries Access ODBC Driver");
  FQS36F.SetLoginPrompt(false);
  // The sessions' queries fetch their whole result when they open and hand the connection
  // back at once, so connections are held only by requests in flight: a small bound with
  // an idle pool of the same size keeps connecting off the request path.
  FQS36F.SetConnectionPoolSize(kHostConnections);
  FcsQuery1.SetDataBaseName("QS36F");
  FPorts = TPortSettings::Read(FProgramFolder);
  webforms::TWebApplicationOptions app;
  app.BindAddress = options.BindAddress;
  app.Port = static_cast<std::uint16_t>(FPorts.Port > 0 && FPorts.Port < 65536 ? FPorts.Port : 0);
  app.ServerName = AppName;
  app.FilesDir = FProgramFolder / "saldo";
  app.Clock = options.Clock;
  const TLimitSettings limits = TLimitSettings::Read(FProgramFolder);
  app.MaxSessionsPerAddress = static_cast<std::size_t>(limits.SessionsPerAddress);
  app.MaxSessions = static_cast<std::size_t>(limits.Sessions);
  app.MaxDownloadsPerSession = static_cast<std::size_t>(limits.DownloadsPerSession);
  app.MaxDownloadBytes = static_cast<std::size_t>(limits.DownloadMegabytes) * 1024 * 1024;
  if (FPorts.SSLPort > 0 && FPorts.SSLPort < 65536) app.SecurePort = static_cast<std::uint16_t>(FPorts.SSLPort);
  // Relative names are taken beside the program.
  if (!FPorts.CertFile.empty()) app.Tls.CertificateFile = (FProgramFolder / FPorts.CertFile).string();
  if (!FPorts.KeyFile.empty()) app.Tls.KeyFile = (FProgramFolder / FPorts.KeyFile).string();
  FApplication = std::make_unique<webforms::TWebApplication>(
      app, webforms::TWebApplicationHooks{
               .NewSession = [this](webforms::TSession& s) { return IWServerControllerBaseNewSession(s); },
               .CreateMainForm = [](webforms::TSession& s) -> webforms::TForm& {
                 return s.CreateForm<TOstrikForm>(nullptr);
               },
               .BeforeDispatch = [this](const http::THttpRequest& r) { IWServerControllerBaseBeforeDispatch(r); },
               .SupportedBrowser = {},
           });
  IWServerControllerBaseCreate();
}

TIWServerController::~TIWServerController() {
  FApplication.reset();
  if (GController == this) GController = nullptr;
}

void TIWServerController::IWServerControllerBaseCreate() {
  const text::TIniFile ini(text::FindFileIgnoringCase(FProgramFolder, "tessaro.ini"));
  FQS36F.SetParamValue("UID", ini.ReadString("Settings", "User", ""));
  FQS36F.SetParamValue("PWD", ini.ReadString("Settings", "Password", ""));
  FQS36F.SetParamValue("DBQ", ini.ReadString("Settings", "DatabaseName", "QS36F"));
  FQS36F.SetParamValue("System", ini.ReadString("Settings", "System", ""));
  std::lock_guard lock(FAddressLock);
  FTessaroURL = ini.ReadString("Settings", "TessaroURL", "");
  FAttestSignature = ini.ReadString("Settings", "AttestSignatur", "");
  FStyleSheetURL = FTessaroURL + "saldo/entrum.css";
}

void TIWServerController::IWServerControllerBaseBeforeDispatch(const http::THttpRequest& request) {
  std::lock_guard lock(FAddressLock);
  if (FTessaroURL.empty() && text::SameText(request.Document(), "/start"))
    FTessaroURL = BaseAddressFromReferer(request.Referer(), {FMachineName, request.Host()});
  FStyleSheetURL = FTessaroURL + "saldo/entrum.css";
}

std::unique_ptr<webforms::TSessionData> TIWServerController::IWServerControllerBaseNewSession(webforms::TSession&) {
  return std::make_unique<TIWUserSession>();
}

std::string TIWServerController::GetTessaroURL() const {
  std::lock_guard lock(FAddressLock);
  return FTessaroURL;
}

std::string TIWServerController::StyleSheetURL() const {
  std::lock_guard lock(FAddressLock);
  return FStyleSheetURL;
}

void TIWServerController::LoadAccountPartNames(int company, std::vector<std::string>& list, std::vector<int>* parts) {
  std::lock_guard lock(FPartNamesLock);
  std::string sql = "select ";
  for (int i = 0; i < 10; ++i) sql += "substr(Data, " + std::to_string(97 + 10 * i) + ", 10) as N" + std::to_string(i) + ", ";
  for (int i = 0; i < 10; ++i) sql += "substr(Data, " + std::to_string(1 + 2 * i) + ", 2) as L" + std::to_string(i) + (i < 9 ? ", " : " ");
  sql += "from \"B.KPLAN\" where KFTG = :company";
  FcsQuery1.Close();
  FcsQuery1.SetSQL(sql);
  FcsQuery1.ParamByName("company").SetAsInteger(company);
  try {
    if (FcsQuery1.OpenAndCount() > 0)
      for (int i = 0; i < 10; ++i) {
        const std::string name = FcsQuery1.Fields()[i].AsString();
        if (name.empty()) continue;
        list.push_back(name);
        if (parts != nullptr) parts->push_back(i);
      }
  } catch (...) {
    FcsQuery1.Close();
    throw;
  }
  FcsQuery1.Close();
}

// ---- service life -----------------------------------------------------------------------

bool TIWServerController::ServiceExecute() {
  try {
    if (FPorts.Port < 1 || FPorts.Port > 65535)
      throw std::runtime_error("The port " + std::to_string(FPorts.Port) + " lies outside 1-65535");
    FApplication->Start();
  } catch (const std::exception& error) {
    service::LogException(101, "Application error: ", error);
  }
  if (FApplication->Active()) StartSecureListener();
  return FApplication->Active();
}

// The TLS listener of port.ini's SSLPort, beside the plain one. When it cannot start (a
// bad port, a certificate or key file missing or unreadable), the event says why and the
// plain port goes on serving alone.
void TIWServerController::StartSecureListener() {
  if (FPorts.SSLPort == 0 || FApplication->SecurePort() != 0) return;
  std::string cause;
  if (FPorts.SSLPort < 1 || FPorts.SSLPort > 65535) cause = "the port lies outside 1-65535";
  else if (FPorts.CertFile.empty()) cause = "port.ini names no CertFile";
  else if (FPorts.KeyFile.empty()) cause = "port.ini names no KeyFile";
  else {
    try {
      FApplication->StartSecure();
      return;
    } catch (const std::exception& error) {
      cause = error.what();
    }
  }
  service::LogError(101, "Application error: the secure listener on port " + std::to_string(FPorts.SSLPort) +
                             " did not start: " + cause + "; serving port " + std::to_string(FPorts.Port) + " only");
}

void TIWServerController::ServiceStop() {
  try {
    FApplication->Stop();
  } catch (...) {
  }
  try {
    FQS36F.Close();
  } catch (...) {
  }
}

void TIWServerController::ServiceContinue() { ServiceExecute(); }

TIWServerController& IWServerController() {
  if (GController == nullptr) throw std::logic_error("No server controller");
  return *GController;
}

TIWUserSession& UserSession() {
  webforms::TSession* session = webforms::CurrentSession();
  auto* data = session != nullptr ? dynamic_cast<TIWUserSession*>(session->Data()) : nullptr;
  if (data == nullptr) throw std::logic_error("No user session");
  return *data;
}

}  // namespace kalvora::supplierweb
