// tessaro: the report service. Runs in the foreground (systemd starts it as a simple
// service); INSTALL and UNINSTALL write or remove its systemd unit, SILENT keeps quiet.
//
// With TESSARO_EVENTLOG_FILE set, the event-log entries are appended to that file when
// the program ends instead of going to syslog (the end-to-end tests read them there).
#include <malloc.h>

#include <cstdio>
#include <utility>

#include "platform/service/service.h"
#include "reportservice/core/observer.h"
#include "reportservice/core/singleton.h"
#include "reportservice/tessaro.h"

using namespace kalvora;

int main(int argc, char** argv) {
  // A report of many rows builds answers of several megabytes on request threads. Kept in the
  // heap after a request, rather than mapped and returned to the system each time, the
  // memory is reused without fresh page faults, which roughly halves the time of such pages.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  // Each arena keeps what it was given that way, and every thread that builds a page would
  // otherwise take an arena of its own (up to eight per core): after a burst of large pages
  // dozens of them held a gigabyte. Eight arenas, shared by the handlers, bound what is kept;
  // two made the invoice and report pages wait for each other's allocations (a third of
  // the invoices per second, bench/load/run).
  mallopt(M_ARENA_MAX, 8);
  core::TSingletonFinisher finisher;
  return service::RunServiceProgram(
      {.Ident = "Tessaro", .EventLogFileVariable = "TESSARO_EVENTLOG_FILE", .ErrorsToTerminal = true}, [&] {
        // The observer list is the first singleton of the process, so it is finished before TGlobal.
        core::ObserverListInstance();
        // Errors of the start reach the terminal (or the journal) as well as the event log.
        reportservice::TTessaroOptions options;
        options.StartErrors = stderr;
        reportservice::TTessaro module(std::move(options));
        service::TServiceApplication application({"tessaro", "Tessaro"},
                                                 {.Start = [&] { return module.ServiceExecute(); },
                                                  .Stop = [&] { module.ServiceStop(); },
                                                  .Continue = [&] { module.ServiceContinue(); },
                                                  .StopLimit = module.StopLimit()});
        return application.Run(argc, argv);
      });
}
