// brimvall: the supplier-invoice web application. Runs in the foreground (systemd starts
// it as a simple service); INSTALL and UNINSTALL write or remove its systemd unit
// (kalvora.service), SILENT keeps quiet.
//
// With BRIMVALL_EVENTLOG_FILE set, the event-log entries are appended to that file when
// the program ends instead of going to syslog (the end-to-end tests read them there).
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>

#include "platform/service/eventlog.h"
#include "platform/service/service.h"
#include "supplierweb/servercontroller.h"

namespace {

using namespace kalvora;

class TEventLogFile {
 public:
  explicit TEventLogFile(const char* fileName) : FFileName(fileName) {}
  ~TEventLogFile() {
    std::ofstream out(FFileName, std::ios::app | std::ios::binary);
    for (const service::TEventLogEntry& entry : FCapture.Entries()) out << entry.Message << '\n';
  }

 private:
  std::string FFileName;
  service::TEventLogCapture FCapture;
};

int Run(int argc, char** argv) {
  service::SetEventLogIdent(supplierweb::TIWServerController::AppName);
  supplierweb::TIWServerController controller;
  service::TServiceApplication application(
      {"kalvora", supplierweb::TIWServerController::Description},
      {.Start = [&] { return controller.ServiceExecute(); },
       .Stop = [&] { controller.ServiceStop(); },
       .Continue = [&] { controller.ServiceContinue(); }});
  return application.Run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  service::BlockControlSignals();
  std::optional<TEventLogFile> eventLogFile;
  if (const char* file = std::getenv("BRIMVALL_EVENTLOG_FILE"); file != nullptr && *file != '\0') eventLogFile.emplace(file);
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    service::LogException(0, "Application error: ", error);
    return 1;
  }
}
