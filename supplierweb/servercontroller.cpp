#include "supplierweb/servercontroller.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/service/eventlog.h"
#include "platform/service/process.h"
#include "platform/service/service.h"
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

// A host as compared: an address in its canonical text (IPv6 without brackets), a name
// in lower case; "" when the text is neither.
std::string CanonicalHost(std::string_view host) {
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string inner(bracketed ? host.substr(1, host.size() - 2) : host);
  char text[INET6_ADDRSTRLEN] = {};
  in6_addr v6{};
  if (inet_pton(AF_INET6, inner.c_str(), &v6) == 1) return inet_ntop(AF_INET6, &v6, text, sizeof text) ? text : "";
  if (bracketed) return {};
  in_addr v4{};
  if (inet_pton(AF_INET, inner.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, text, sizeof text) ? text : "";
  if (inner.empty()) return {};
  for (const char c : inner)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return {};
  return text::LowerCase(inner);
}

// The port of an authority's ":port" part (after the host); the scheme's default when it
// has none, 0 when it is no port.
int PortOf(std::string_view rest, int defaultPort) {
  if (rest.empty()) return defaultPort;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return 0;
  int port = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : 0;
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
        std::pair{"DownloadMegabytes", &limits.DownloadMegabytes},
        std::pair{"CacheMegabytes", &limits.CacheMegabytes}}) {
    const int read = ini.ReadInteger("LIMITS", key, -1);
    if (read >= 0) *value = std::min(read, 1000000);
  }
  for (auto [key, value] : {std::pair{"MaxRequestsPerAddress", &limits.MaxRequestsPerAddress},
                            std::pair{"MaxConnectionsPerAddress", &limits.MaxConnectionsPerAddress}}) {
    const int read = ini.ReadInteger("LIMITS", key, 0);  // 0: missing or no number
    if (read >= 1 && read <= 100000) *value = read;
  }
  return limits;
}

std::string BaseAddressFromReferer(std::string_view referer, const TRefererRule& rule) {
  const std::string lower = text::LowerCase(referer);
  std::string scheme;
  if (lower.rfind("http://", 0) == 0) scheme = "http";
  else if (lower.rfind("https://", 0) == 0) scheme = "https";
  else return {};
  const std::size_t hostStart = scheme.size() + 3;
  const std::size_t end = referer.find_first_of("/?#", hostStart);
  if (end == std::string_view::npos || referer[end] != '/') return {};
  const std::string_view authority = referer.substr(hostStart, end - hostStart);
  // The host ends where its port begins (after the brackets of an IPv6 address).
  const std::size_t hostEnd = authority.empty() || authority.front() != '['
                                  ? std::min(authority.find(':'), authority.size())
                                  : std::min(authority.find(']') + 1, authority.size());
  const std::string host = CanonicalHost(authority.substr(0, hostEnd));
  const int port = PortOf(authority.substr(hostEnd), scheme == "http" ? 80 : 443);
  if (host.empty() || port == 0) return {};  // user information, an odd character, no port
  // Only the report service's own port: a page elsewhere on this machine is not it.
  if (scheme != "http" || port != rule.ReportServicePort) return {};
  bool named = false;
  for (const std::string& name : rule.MachineNames) named = named || (!name.empty() && CanonicalHost(name) == host);
  if (!named) return {};
  for (const TRefererRule::TOrigin& own : rule.OwnOrigins)
    if (own.Scheme == scheme && own.Port == port) return {};
  return scheme + "://" + std::string(authority) + "/";
}

std::vector<std::string> MachineNamesAndAddresses(const std::string& name) {
  std::vector<std::string> names{name.empty() ? MachineName() : name, "localhost", "127.0.0.1", "::1"};
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return names;
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = i->ifa_addr;
    if (address->sa_family == AF_INET &&
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text))
      names.emplace_back(text);
    if (address->sa_family == AF_INET6 &&
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text))
      names.emplace_back(text);
  }
  freeifaddrs(interfaces);
  return names;
}

std::string TessaroURLFromSetting(std::string_view setting) {
  std::string url(setting);
  if (!url.empty() && url.back() != '/') url += '/';
  return url;
}

// ---- the controller ---------------------------------------------------------------------

TIWServerController::TIWServerController(TServerControllerOptions options)
    : FProgramFolder(options.ProgramFolder.empty() ? service::ProgramFolder() : options.ProgramFolder),
      FMachineName(options.MachineName.empty() ? MachineName() : options.MachineName), FQS36F("QS36F") {
  GController = this;
  FQS36F.SetODBCDriverName("iSeries Access ODBC Driver");
  FQS36F.SetLoginPrompt(false);
  // The sessions' queries fetch their whole result when they open and hand the connection
  // back at once, so connections are held only by requests in flight: a small bound with
  // an idle pool of the same size keeps connecting off the request path.
  FQS36F.SetConnectionPoolSize(kHostConnections);
  FcsQuery1.SetDataBaseName("QS36F");
  FPorts = TPortSettings::Read(FProgramFolder);
  // The report service's port, as it reads it (default 80): only a Referer on it is taken.
  FReportServicePort =
      text::TIniFile(text::FindFileIgnoringCase(FProgramFolder, "tessaro.ini")).ReadInteger("Settings", "Port", 80);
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
  app.MaxCachedBytes = static_cast<std::size_t>(limits.CacheMegabytes) * 1024 * 1024;
  app.MaxRequestsPerAddress = limits.MaxRequestsPerAddress;
  app.MaxConnectionsPerAddress = limits.MaxConnectionsPerAddress;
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
               // Requests still running at the stop's drain limit wait on the host: their
               // statements are cancelled so that they return.
               .OnDrainLimit =
                   [this] {
                     FCutAtDrainLimit = true;
                     FQS36F.CancelStatements();
                   },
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
  FTessaroURL = TessaroURLFromSetting(ini.ReadString("Settings", "TessaroURL", ""));
  FAttestSignature = ini.ReadString("Settings", "AttestSignatur", "");
  FStyleSheetURL = FTessaroURL + "saldo/entrum.css";
}

// The base address is taken once, from the Referer of a "/start" request that names this
// machine and the report service's port. The request's Host header plays no part: the
// client writes it.
void TIWServerController::IWServerControllerBaseBeforeDispatch(const http::THttpRequest& request) {
  const bool wanted =
      GetTessaroURL().empty() && text::SameText(request.Document(), "/start") && !request.Referer().empty();
  const std::string base = wanted ? BaseAddressFromReferer(request.Referer(), RefererRule()) : std::string();
  std::lock_guard lock(FAddressLock);
  if (FTessaroURL.empty()) FTessaroURL = base;
  FStyleSheetURL = FTessaroURL + "saldo/entrum.css";
}

TRefererRule TIWServerController::RefererRule() const {
  TRefererRule rule;
  rule.ReportServicePort = FReportServicePort >= 1 && FReportServicePort <= 65535 ? FReportServicePort : 0;
  rule.MachineNames = MachineNamesAndAddresses(FMachineName);
  for (const int port : {FPorts.Port, static_cast<int>(FApplication->Port())})
    rule.OwnOrigins.push_back({"http", port});
  for (const int port : {FPorts.SSLPort, static_cast<int>(FApplication->SecurePort())})
    if (port > 0) rule.OwnOrigins.push_back({"https", port});
  return rule;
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
  for (int i = 0; i < 10; ++i)
    sql += "substr(Data, " + std::to_string(97 + 10 * i) + ", 10) as N" + std::to_string(i) + ", ";
  for (int i = 0; i < 10; ++i)
    sql += "substr(Data, " + std::to_string(1 + 2 * i) + ", 2) as L" + std::to_string(i) + (i < 9 ? ", " : " ");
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
  FCutAtDrainLimit = false;
  try {
    FApplication->Stop();
  } catch (...) {}
  const std::size_t left = FApplication->LeftRunning();
  service::ReportStopCuts(FCutAtDrainLimit.load(), FApplication->DrainLimit(), left);
  // A request left running may hold the database's main connection, whose close would
  // wait for it: the database then stays as it is (the process ends, or pauses, without it).
  if (left > 0) return;
  try {
    FQS36F.Close();
  } catch (...) {}
}

std::chrono::milliseconds TIWServerController::StopLimit() const {
  return FApplication->StopTime() + std::chrono::milliseconds(1000);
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
