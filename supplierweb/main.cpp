// brimvall: the supplier-invoice web application. Runs in the foreground (systemd starts
// it as a simple service); INSTALL and UNINSTALL write or remove its systemd unit
// (kalvora.service), SILENT keeps quiet.
//
// With BRIMVALL_EVENTLOG_FILE set, the event-log entries are appended to that file when
// the program ends instead of going to syslog (the end-to-end tests read them there).
#include "platform/service/service.h"
#include "supplierweb/servercontroller.h"

using namespace kalvora;

int main(int argc, char** argv) {
  using supplierweb::TIWServerController;
  return service::RunServiceProgram(
      {.Ident = TIWServerController::AppName, .EventLogFileVariable = "BRIMVALL_EVENTLOG_FILE"}, [&] {
        TIWServerController controller;
        service::TServiceApplication application({"kalvora", TIWServerController::Description},
                                                 {.Start = [&] { return controller.ServiceExecute(); },
                                                  .Stop = [&] { controller.ServiceStop(); },
                                                  .Continue = [&] { controller.ServiceContinue(); }});
        return application.Run(argc, argv);
      });
}
