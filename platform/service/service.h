// The life of a service process on Linux: foreground run, signals, systemd unit, event log.
//
// The program runs in the foreground (systemd starts it as a simple service):
//   SIGTERM, SIGINT  run the stop handler and end the process;
//   SIGUSR1          pauses: runs the stop handler, the process stays;
//   SIGUSR2          continues after a pause: runs the continue handler.
// The command-line words INSTALL and UNINSTALL write and enable, or disable and remove,
// a systemd unit; SILENT suppresses the confirmation message. Words are taken without
// regard to case, with or without a leading "/" or "-".
//
//   int main(int argc, char** argv) {
//     kalvora::service::BlockControlSignals();      // first, before any thread starts
//     TServiceApplication app({"tessaro", "Tessaro"}, {
//         .Start = [&] { return module.ServiceExecute(); },   // false: end at once
//         .Stop = [&] { module.ServiceStop(); },
//         .Continue = [&] { module.ServiceContinue(); }});
//     return app.Run(argc, argv);
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/exception.h"

namespace kalvora::service {

class EServiceError : public Exception {
 public:
  using Exception::Exception;
};

struct TServiceDefinition {
  std::string Name = "tessaro";         // the unit is <Name>.service
  std::string Description = "Tessaro";  // the unit's description
};

struct TServiceHandlers {
  // Runs at start on the main thread. true: the service runs and waits for signals;
  // false: it ends at once with exit status 1 (the reason is already in the event log).
  std::function<bool()> Start;
  // Stop and pause.
  std::function<void()> Stop;
  // Continue after a pause; may be empty.
  std::function<void()> Continue;
  // How long the stop at SIGTERM or SIGINT may take (0: no bound). A stop handler that
  // has not returned by then (it waits on a host that does not let go) does not hold the
  // exit: the event log says so and the process ends at once (EndProcessNow).
  std::chrono::milliseconds StopLimit{0};
};

// Said by a stop handler that returns while work of the program still runs on other
// threads (a request waiting on the host that the stop could not end): after a stop at
// SIGTERM or SIGINT the process then ends at once, without destroying what that work
// refers to (EndProcessNow). A pause goes on as usual: the work ends on its own.
void NoteWorkLeftRunning();
bool WorkLeftRunning();

// What a program's stop says in the event log about the requests it could not finish:
// when the drain limit passed with requests running (their connections cut, their
// statements cancelled), and how many of them were still running after the grace and are
// left to end on their own (then NoteWorkLeftRunning). Nothing when neither happened.
void ReportStopCuts(bool cutAtDrainLimit, std::chrono::milliseconds drainLimit, std::size_t leftRunning);

// Ends the process at once with the status, running no destructor and no exit handler:
// what other threads still use stays as it is until the process is gone. The event-log
// file of RunServiceProgram, if any, and the standard streams are written out first.
[[noreturn]] void EndProcessNow(int status);

// Where INSTALL and UNINSTALL write and whom they call; tests point these elsewhere.
struct TInstallOptions {
  std::filesystem::path UnitDirectory = "/etc/systemd/system";
  std::string Systemctl = "systemctl";  // a command name (searched in PATH) or a path
  std::filesystem::path ProgramFile;    // empty: the running program
  std::ostream* Output = nullptr;       // confirmations; null: standard output
  std::ostream* Errors = nullptr;       // failures; null: standard error
};

// Blocks SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 in the calling thread; threads created
// afterwards inherit the mask, so the signals reach only the service's wait. Call it at
// the start of main.
void BlockControlSignals();

// The text of the systemd unit for a program file.
std::string SystemdUnitText(const TServiceDefinition& definition, const std::filesystem::path& programFile);

// Writes <UnitDirectory>/<Name>.service, then "systemctl daemon-reload" and
// "systemctl enable <Name>.service". Throws EServiceError.
void InstallService(const TServiceDefinition& definition, const TInstallOptions& options);
// "systemctl disable <Name>.service", removes the unit file, "systemctl daemon-reload".
// Throws EServiceError.
void UninstallService(const TServiceDefinition& definition, const TInstallOptions& options);

class TServiceApplication {
 public:
  TServiceApplication(TServiceDefinition definition, TServiceHandlers handlers);

  TInstallOptions& InstallOptions() { return FInstallOptions; }

  // Runs what the command line asks: INSTALL, UNINSTALL, or (without either) the
  // service in the foreground. Returns the process's exit status.
  int Run(int argc, const char* const* argv);
  // Start, then the signal loop until a stop. Returns the exit status.
  int RunForeground();

 private:
  TServiceDefinition FDefinition;
  TServiceHandlers FHandlers;
  TInstallOptions FInstallOptions;
};

// The frame of a program's main() around its service:
//   1. the control signals are blocked (BlockControlSignals);
//   2. the event log takes the program's ident;
//   3. when the environment variable EventLogFileVariable names a file, the entries are kept
//      and appended to that file when the program ends instead of going to syslog (the
//      end-to-end tests read them there);
//   4. run() builds the program's module and runs its TServiceApplication.
// An exception that leaves run() is written to the event log as "Application error: " with
// event ID 0 and, with ErrorsToTerminal, to standard error as
// "<Ident>: Application error: <class name>: <message>"; the exit status is then 1.
// Otherwise the exit status is what run() answers.
struct TProgramOptions {
  std::string Ident;
  std::string EventLogFileVariable;
  bool ErrorsToTerminal = false;
};

int RunServiceProgram(const TProgramOptions& options, const std::function<int()>& run);

}  // namespace kalvora::service
