// brimvall: the supplier-invoice web application. Runs in the foreground (systemd starts
// it as a simple service); INSTALL and UNINSTALL write or remove its systemd unit
// (kalvora.service), SILENT keeps quiet.
//
// With BRIMVALL_EVENTLOG_FILE set, the event-log entries are appended to that file when
// the program ends instead of going to syslog (the end-to-end tests read them there).
#include <malloc.h>

#include <cstdio>

#include "platform/service/eventlog.h"
#include "platform/service/service.h"
#include "supplierweb/servercontroller.h"

using namespace kalvora;

int main(int argc, char** argv) {
  // Blocks of 1 MiB and more (a large posted body and its copies, an export) are mapped
  // on their own and given back to the system when freed: otherwise the allocator raises
  // that bound after the first such block and keeps freed ones in every thread's arena, so
  // a hundred 7 MB posts left the process near 1 GB after they were done with.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  using supplierweb::TIWServerController;
  const service::TProgramOptions program{.Ident = TIWServerController::AppName,
                                         .EventLogFileVariable = "BRIMVALL_EVENTLOG_FILE",
                                         .ErrorsToTerminal = true};
  return service::RunServiceProgram(program, [&] {
    TIWServerController controller;
    // Errors of the start (and of a continue) reach the terminal, or the journal, as well as
    // the event log.
    const auto told = [](const auto& start) {
      const service::TTerminalEcho echo(stderr);
      return start();
    };
    service::TServiceApplication application(
        {"kalvora", TIWServerController::Description},
        {.Start = [&] { return told([&] { return controller.ServiceExecute(); }); },
         .Stop = [&] { controller.ServiceStop(); },
         .Continue = [&] { told([&] { controller.ServiceContinue(); }); },
         .StopLimit = controller.StopLimit()});
    return application.Run(argc, argv);
  });
}
