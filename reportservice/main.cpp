// tessaro: the report service. Runs in the foreground (systemd starts it as a simple
// service); INSTALL and UNINSTALL write or remove its systemd unit, SILENT keeps quiet.
//
// With TESSARO_EVENTLOG_FILE set, the event-log entries are appended to that file when
// the program ends instead of going to syslog (the end-to-end tests read them there).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>

#include "platform/service/eventlog.h"
#include "platform/service/service.h"
#include "reportservice/core/global.h"
#include "reportservice/core/observer.h"
#include "reportservice/core/singleton.h"
#include "reportservice/tessaro.h"

namespace {

using namespace kalvora;

// Collects the entries while the program runs and writes them to a file at its end.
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
  service::SetEventLogIdent("Tessaro");
  // The observer list is the first singleton of the process, so it is finished before TGlobal.
  core::ObserverListInstance();
  // Errors of the start reach the terminal (or the journal) as well as the event log.
  reportservice::TTessaroOptions options;
  options.StartErrors = stderr;
  reportservice::TTessaro module(std::move(options));
  service::TServiceApplication application({"tessaro", "Tessaro"},
                                           {.Start = [&] { return module.ServiceExecute(); },
                                            .Stop = [&] { module.ServiceStop(); },
                                            .Continue = [&] { module.ServiceContinue(); }});
  return application.Run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // A report of many rows builds answers of several megabytes on request threads. Kept in the
  // heap after a request, rather than mapped and returned to the system each time, the
  // memory is reused without fresh page faults, which roughly halves the time of such pages.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  service::BlockControlSignals();
  core::TSingletonFinisher finisher;
  std::optional<TEventLogFile> eventLogFile;
  if (const char* file = std::getenv("TESSARO_EVENTLOG_FILE"); file != nullptr && *file != '\0') eventLogFile.emplace(file);
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    service::LogException(0, "Application error: ", error);
    std::fprintf(stderr, "Tessaro: Application error: %s: %s\n", service::ExceptionClassName(error).c_str(), error.what());
    return 1;
  }
}
