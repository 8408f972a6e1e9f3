// The server controller of brimvall: one per process. It reads the settings it shares with
// the report service, owns the host database "QS36F" and the web-form application, keeps
// the report service's base address and the style-sheet address, makes the session data
// of every new session, and loads a company's account part names under its own lock.
//
//   TIWServerController controller;            // reads the settings (IWServerControllerBaseCreate)
//   if (!controller.ServiceExecute()) ...      // listens; false: it failed (logged)
//   controller.ServiceStop();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"
#include "platform/http/request.h"
#include "platform/service/timer.h"
#include "platform/webforms/application.h"

namespace kalvora::supplierweb {

class TIWUserSession;

struct TServerControllerOptions {
  std::filesystem::path ProgramFolder;  // where tessaro.ini and port.ini are read; empty: the program's
  std::string BindAddress;              // "" listens on all addresses
  service::TClock* Clock = nullptr;     // the sessions' clock; null: the system clock
  // The machine's name, compared with a Referer's host (beside its addresses); empty:
  // gethostname().
  std::string MachineName;
};

// The listening ports of "port.ini" ([PORTS] Port, SSLPort) and the PEM files of the secure
// listener's certificate and private key ([PORTS] CertFile, KeyFile; relative names are
// taken beside the program).
struct TPortSettings {
  int Port = 7777;
  int SSLPort = 0;
  std::string CertFile, KeyFile;
  static TPortSettings Read(const std::filesystem::path& folder);
};

// The bounds on what sessions hold, from "port.ini" [LIMITS]: SessionsPerAddress (sessions
// of one client address, default 1000), Sessions (in all, 4000), DownloadsPerSession (3),
// DownloadMegabytes (downloads kept in all, 256) and CacheMegabytes (the rows that all
// sessions' queries cache, 256; beyond it the sessions idle longest end). 0 lifts a bound;
// a value that is negative or no number keeps the default.
// What one client address may take of the HTTP server, as tessaro's [Settings] keys:
// MaxRequestsPerAddress (requests answered at once, 4; more wait their turn while other
// addresses' go first) and MaxConnectionsPerAddress (connections open at once, 64). Both
// 1-100000; a value outside that or no number keeps the default.
struct TLimitSettings {
  int SessionsPerAddress = 1000;
  int Sessions = 4000;
  int DownloadsPerSession = 3;
  int DownloadMegabytes = 256;
  int CacheMegabytes = 256;
  int MaxRequestsPerAddress = 4;
  int MaxConnectionsPerAddress = 64;
  static TLimitSettings Read(const std::filesystem::path& folder);
};

// Who may name the report service's base address through a Referer: the report
// service's own port on the names and addresses of this machine (never what a request
// says its host is), and never brimvall's own listeners.
struct TRefererRule {
  // Host names (compared without regard to case) and IPv4 or IPv6 addresses (compared in
  // their canonical form; IPv6 without brackets), no ports.
  std::vector<std::string> MachineNames;
  struct TOrigin {
    std::string Scheme;  // "http" or "https"
    int Port = 0;
  };
  std::vector<TOrigin> OwnOrigins;
  // The port the report service listens on (tessaro.ini [Settings] Port, plain HTTP); 0:
  // none, no Referer is taken.
  int ReportServicePort = 0;
};

// The base address of the report service taken from a Referer: scheme, host and port
// followed by "/", when the Referer is an http address without user information whose
// host is one of rule.MachineNames, whose port is rule.ReportServicePort and none of
// rule.OwnOrigins (a missing port is 80), and where a path follows the host; otherwise "".
std::string BaseAddressFromReferer(std::string_view referer, const TRefererRule& rule);

// This machine's names and addresses: the given name (empty: the host name), "localhost",
// the loopback addresses and the address of every network interface.
std::vector<std::string> MachineNamesAndAddresses(const std::string& name);

// The report service's base address as the TessaroURL setting gives it, ending with "/" so
// that a page name can follow it ("http://host:8080" gives "http://host:8080/"); "" stays
// "" (no setting).
std::string TessaroURLFromSetting(std::string_view setting);

class TIWServerController {
 public:
  static constexpr const char* AppName = "Kalvora";
  static constexpr const char* Description = "Kalvora leverantörsfakturor";

  explicit TIWServerController(TServerControllerOptions options = {});
  ~TIWServerController();
  TIWServerController(const TIWServerController&) = delete;
  TIWServerController& operator=(const TIWServerController&) = delete;

  // Reads the settings into the database parameters and the two addresses.
  void IWServerControllerBaseCreate();
  // Before every request: the base address (from a "/start" request's Referer while it is
  // unknown and no setting gives it; see BaseAddressFromReferer) and the style-sheet address.
  void IWServerControllerBaseBeforeDispatch(const http::THttpRequest& request);
  std::unique_ptr<webforms::TSessionData> IWServerControllerBaseNewSession(webforms::TSession& session);

  std::string GetTessaroURL() const;
  std::string StyleSheetURL() const;
  const std::string& AttestSignature() const { return FAttestSignature; }
  // Appends the named account parts (A to J) of a company to list, and, when parts is
  // given, the part index (0 for A) of each name to parts.
  void LoadAccountPartNames(int company, std::vector<std::string>& list, std::vector<int>* parts = nullptr);

  // Listens on the port, and with TLS on the SSLPort when port.ini gives one; false when
  // the plain port could not be opened (logged). A secure listener that cannot start is
  // logged and leaves the plain port serving.
  bool ServiceExecute();
  void ServiceStop();
  // The longest a stop may take: the drain limit, the grace of the requests whose
  // statements it cancels, and a little for the database to close (the unit's
  // TimeoutStopSec lies above it). A stop still running then ends the process.
  std::chrono::milliseconds StopLimit() const;
  void ServiceContinue();

  webforms::TWebApplication& Application() { return *FApplication; }
  dataaccess::TcsODBCDatabase& QS36F() { return FQS36F; }

 private:
  void StartSecureListener();
  // The rule for a Referer now: this machine's names and addresses, brimvall's ports.
  TRefererRule RefererRule() const;

  std::filesystem::path FProgramFolder;
  std::string FMachineName;
  dataaccess::TcsODBCDatabase FQS36F;
  std::atomic<bool> FCutAtDrainLimit{false};  // the stop's drain limit passed with requests running
  dataaccess::TcsQuery FcsQuery1;
  std::mutex FPartNamesLock;  // csQuery1 holds one result at a time
  mutable std::mutex FAddressLock;
  std::string FTessaroURL;
  std::string FStyleSheetURL = "saldo/entrum.css";
  std::string FAttestSignature;
  TPortSettings FPorts;
  int FReportServicePort = 0;  // tessaro.ini [Settings] Port, read with the ports
  std::unique_ptr<webforms::TWebApplication> FApplication;
};

// The process's controller, and the session of the running request.
TIWServerController& IWServerController();
TIWUserSession& UserSession();

}  // namespace kalvora::supplierweb
