/*
 * Runs a program as a systemd service and installs or removes its unit. RunServiceProgram blocks
 * the control signals, sets up logging and calls the given function; TServiceApplication::Run then
 * either writes or removes the unit with systemctl, or stays in the foreground. There the main
 * thread starts the handlers and waits for signals: SIGTERM and SIGINT stop, SIGUSR1 pauses,
 * SIGUSR2 continues. A stop that exceeds its limit, or leaves work running, ends through
 * EndProcessNow, which bypasses normal destruction but still writes the event-log file.
 */
#include "platform/service/service.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/service/eventlog.h"
#include "platform/service/process.h"
#include "platform/text/encoding.h"

// POSIX leaves the declaration of environ to the program; RunSystemctl passes it on, so systemctl
// sees the same environment.
extern char** environ;

namespace kalvora::service {
namespace {

// The one set both for blocking and for sigwait: a signal waited for but not blocked could still
// take its default action and kill the process.
sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

// A line break in a value would end the setting and let the rest be read as a further unit line.
// The explicit length 3 keeps the NUL in the searched set; without it the view would stop before
// it.
void CheckUnitValue(std::string_view what, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EServiceError(std::string(what) + " must not hold line breaks");
}

// systemd expands "%" specifiers in most settings.
std::string EscapeSpecifiers(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// A command-line word of ExecStart: double-quoted, with C escapes, "%%" and "$$".
std::string QuoteExecArgument(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// Runs systemctl with the arguments and waits for it; anything but exit status 0 throws
// EServiceError with the command line in its message.
void RunSystemctl(const TInstallOptions& options, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), options.Systemctl);
  std::vector<char*> argv;
  // The pointers refer into the strings of arguments, so the vector must not change from here
  // until the spawn; the program name is inserted beforehand for that reason.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and need not set errno, so the message below uses
  // the returned value.
  const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  std::string command;
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) command += (i ? " " : "") + arguments[i];
  if (error != 0) throw EServiceError("Cannot run " + command + ": " + std::strerror(error));
  int status = 0;
  // A signal handler may interrupt the wait; only other errors end it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw EServiceError("Cannot wait for " + command + ": " + std::strerror(errno));
  }
  // A child killed by a signal is reported the way a shell does it: signal 9 gives 128 + 9 = 137.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw EServiceError(command + " failed (exit status " +
                        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
}

// Refusing separators and blanks keeps the name a single file directly in UnitDirectory and a
// single word for systemctl.
std::filesystem::path UnitPath(const TServiceDefinition& definition, const TInstallOptions& options) {
  if (definition.Name.empty() || definition.Name.find_first_of("/\\ ") != std::string::npos)
    throw EServiceError("Not a service name: \"" + definition.Name + "\"");
  return options.UnitDirectory / (definition.Name + ".service");
}

// A command-line word without its "/" or "-" prefix, upper-cased.
std::string Switch(std::string_view word) {
  while (!word.empty() && (word.front() == '/' || word.front() == '-')) word.remove_prefix(1);
  return text::UpperCase(word);
}

}  // namespace

// Threads inherit the mask of the thread that creates them, so this must run before other threads
// start; otherwise one of them could receive a signal meant for sigwait.
void BlockControlSignals() {
  const sigset_t set = ControlSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string SystemdUnitText(const TServiceDefinition& definition, const std::filesystem::path& programFile) {
  CheckUnitValue("The description", definition.Description);
  CheckUnitValue("The program path", programFile.string());
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + EscapeSpecifiers(definition.Description) + "\n";
  unit += "After=network-online.target\n";
  unit += "Wants=network-online.target\n";
  unit += "\n[Service]\n";
  unit += "Type=simple\n";
  unit += "ExecStart=" + QuoteExecArgument(programFile.string()) + "\n";
  unit += "WorkingDirectory=" + EscapeSpecifiers(programFile.parent_path().string()) + "\n";
  // Stop: SIGTERM; the server waits up to 25 s for running requests.
  unit += "KillSignal=SIGTERM\n";
  // Must stay above the server's 25 s wait, since systemd kills the process when this time is
  // over.
  unit += "TimeoutStopSec=40\n";
  unit += "\n[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  return unit;
}

void InstallService(const TServiceDefinition& definition, const TInstallOptions& options) {
  const std::filesystem::path unitPath = UnitPath(definition, options);
  const std::filesystem::path program = options.ProgramFile.empty() ? ProgramFile() : options.ProgramFile;
  const std::string unit = SystemdUnitText(definition, program);
  // Written aside and renamed, so systemd never reads half a unit.
  const std::filesystem::path temporary = unitPath.string() + ".tmp";
  {
    // Closing before the check makes errors of the final flush count as well, such as a full disk.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << unit;
    out.close();
    if (!out) throw EServiceError("Cannot write " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::permissions(temporary, std::filesystem::perms(0644), ec);
  // Sets ec anew, so a failure to change the mode does not by itself stop the installation.
  std::filesystem::rename(temporary, unitPath, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw EServiceError("Cannot write " + unitPath.string() + ": " + ec.message());
  }
  // systemd has to reread its unit files before it is told to enable the new one.
  RunSystemctl(options, {"daemon-reload"});
  RunSystemctl(options, {"enable", definition.Name + ".service"});
}

void UninstallService(const TServiceDefinition& definition, const TInstallOptions& options) {
  const std::filesystem::path unitPath = UnitPath(definition, options);
  std::error_code ec;
  if (!std::filesystem::exists(unitPath, ec))
    throw EServiceError("The service is not installed: " + unitPath.string() + " is missing");
  // Disabled while the unit file still exists, and reloaded only after its removal, so that
  // systemd forgets the unit. If disabling fails, the exception leaves the file in place.
  RunSystemctl(options, {"disable", definition.Name + ".service"});
  if (!std::filesystem::remove(unitPath, ec) || ec)
    throw EServiceError("Cannot remove " + unitPath.string() + (ec ? ": " + ec.message() : std::string()));
  RunSystemctl(options, {"daemon-reload"});
}

TServiceApplication::TServiceApplication(TServiceDefinition definition, TServiceHandlers handlers)
    : FDefinition(std::move(definition)), FHandlers(std::move(handlers)) {}

// Words match in any case, with or without a prefix: "/install", "--Install" and "INSTALL" are the
// same. Unknown words are ignored, uninstall wins when both are given, and silent suppresses only
// the success message, not errors.
int TServiceApplication::Run(int argc, const char* const* argv) {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = Switch(argv[i]);
    if (word == "INSTALL") install = true;
    else if (word == "UNINSTALL") uninstall = true;
    else if (word == "SILENT") silent = true;
  }
  if (!install && !uninstall) return RunForeground();

  std::ostream& out = FInstallOptions.Output ? *FInstallOptions.Output : std::cout;
  std::ostream& err = FInstallOptions.Errors ? *FInstallOptions.Errors : std::cerr;
  const std::string unit = FDefinition.Name + ".service";
  try {
    if (uninstall) {
      UninstallService(FDefinition, FInstallOptions);
      if (!silent) out << "Service " << unit << " uninstalled successfully.\n";
    } else {
      InstallService(FDefinition, FInstallOptions);
      if (!silent) out << "Service " << unit << " installed successfully.\n";
    }
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    err << (uninstall ? "Uninstalling " : "Installing ") << unit << " failed: " << e.what() << "\n";
    err.flush();
    return 1;
  }
}

namespace {

// Runs a handler; an exception that leaves it is written to the event log as the
// application's unhandled error (event ID 0). Returns false when it raised.
template <class F>
bool Guarded(F&& handler) {
  // Keeps the signal loop alive when a handler throws: only a failed start is acted on by the
  // caller, while stop and continue go on after the entry is logged.
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    LogException(0, "Application error: ", e);
  } catch (...) {
    LogError(0, ExceptionEntryText("Application error: ", "unknown", "unknown exception"));
  }
  return false;
}

// Once set it stays set for the life of the process, so work left behind by a pause also makes a
// later stop end through EndProcessNow.
std::atomic<bool> GWorkLeftRunning{false};

// "25 s", or "300 ms" for a time that is no whole number of seconds.
std::string DurationText(std::chrono::milliseconds time) {
  // 25000 ms gives "25 s", while 1500 ms stays "1500 ms" rather than being rounded.
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// Watches a stop at SIGTERM: when it has not ended within the limit, the event log says so
// and the process ends at once.
class TStopWatch {
 public:
  explicit TStopWatch(std::chrono::milliseconds limit) {
    // A limit of zero or less means no limit: no thread is started and the destructor has nothing
    // to join.
    if (limit.count() <= 0) return;
    try {
      FThread = std::thread([this, limit] { Watch(limit); });
    } catch (const std::system_error&) {
      // no watch: the stop runs as it always did
    }
  }
  ~TStopWatch() {
    {
      // The flag is set under the mutex so that the watcher cannot miss the change between testing
      // it and going to sleep. If the limit has already passed, the watcher holds the mutex and
      // the process ends while this waits.
      std::lock_guard lock(FMutex);
      FEnded = true;
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
  }
  TStopWatch(const TStopWatch&) = delete;
  TStopWatch& operator=(const TStopWatch&) = delete;

 private:
  void Watch(std::chrono::milliseconds limit) {
    std::unique_lock lock(FMutex);
    // Returns true as soon as the stop has ended, also when that happened before this thread first
    // ran; false means the limit passed first.
    if (FChanged.wait_for(lock, limit, [this] { return FEnded; })) return;
    LogError(0, "Service stop: the stop did not end within " + DurationText(limit) +
                    " (work still waits on the host); the process ends without waiting for it");
    EndProcessNow(0);
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FEnded = false;
  // Joined in the destructor before any member goes away, as Watch uses the mutex, the condition
  // and the flag.
  std::thread FThread;
};

}  // namespace

void NoteWorkLeftRunning() { GWorkLeftRunning = true; }
bool WorkLeftRunning() { return GWorkLeftRunning.load(); }

// The two reports are independent: requests may be cut at the limit and all return, which logs the
// first entry only. With leftRunning 2 the second entry says "2 requests" and "them", and the work
// is noted so that RunForeground does not return normally.
void ReportStopCuts(bool cutAtDrainLimit, std::chrono::milliseconds drainLimit, std::size_t leftRunning) {
  if (cutAtDrainLimit)
    LogError(0, "Service stop: requests still running at the drain limit (" + DurationText(drainLimit) +
                    ") were cut and their statements cancelled");
  if (leftRunning == 0) return;
  const bool one = leftRunning == 1;
  LogError(0, "Service stop: " + std::to_string(leftRunning) + (one ? " request" : " requests") +
                  " still waiting on the host did not return after the cancel; the stop does not wait for " +
                  (one ? "it" : "them"));
  NoteWorkLeftRunning();
}

int TServiceApplication::RunForeground() {
  const sigset_t set = ControlSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);

  bool started = true;
  // A missing start handler counts as started; one that returns false or throws makes the program
  // exit with 1 before it waits for any signal.
  if (FHandlers.Start && !Guarded([&] { started = FHandlers.Start(); })) started = false;
  if (!started) return 1;
  bool paused = false;
  for (;;) {
    int signal = 0;
    if (::sigwait(&set, &signal) != 0) continue;
    if (signal == SIGTERM || signal == SIGINT) {
      // A paused service has already run the stop handler; running it again is harmless
      // and keeps the stop complete whatever happened in between.
      {
        // The inner block ends the watch before WorkLeftRunning is read, so the time limit covers
        // the stop handler alone.
        const TStopWatch watch(FHandlers.StopLimit);
        if (FHandlers.Stop) Guarded(FHandlers.Stop);
      }
      // Returning would run destructors in the callers and at exit while the left work may still
      // use those objects.
      if (WorkLeftRunning()) EndProcessNow(0);
      return 0;
    }
    // A second pause, or a continue without a pause, matches neither branch and is ignored. The
    // state changes even if the handler threw.
    if (signal == SIGUSR1 && !paused) {
      if (FHandlers.Stop) Guarded(FHandlers.Stop);
      paused = true;
    } else if (signal == SIGUSR2 && paused) {
      if (FHandlers.Continue) Guarded(FHandlers.Continue);
      paused = false;
    }
  }
}

namespace {

// Collects the event-log entries while the program runs and appends them to a file at its end.
class TEventLogFile {
 public:
  // GOpen is set once the members exist, and the destructor clears it before they go, so
  // EndProcessNow finds only a complete object.
  explicit TEventLogFile(std::string fileName) : FFileName(std::move(fileName)) { GOpen = this; }
  ~TEventLogFile() {
    GOpen = nullptr;
    Write();
  }
  // Appends the entries to the file once.
  void Write() {
    // The exchange lets only the first caller write, whether that is the destructor or
    // EndProcessNow on the watching thread, so no entry appears twice. Entries logged afterwards
    // do not reach the file.
    if (FWritten.exchange(true)) return;
    std::ofstream out(FFileName, std::ios::app | std::ios::binary);
    for (const TEventLogEntry& entry : FCapture.Entries()) out << entry.Message << '\n';
  }
  // The file of the running program, if any (EndProcessNow writes it).
  static inline std::atomic<TEventLogFile*> GOpen{nullptr};

 private:
  std::string FFileName;
  TEventLogCapture FCapture;
  std::atomic<bool> FWritten{false};
};

}  // namespace

// _Exit runs no destructors or exit handlers, so the event-log file and the C output buffers are
// written here first.
void EndProcessNow(int status) {
  if (TEventLogFile* file = TEventLogFile::GOpen.load()) file->Write();
  std::fflush(nullptr);
  std::_Exit(status);
}

int RunServiceProgram(const TProgramOptions& options, const std::function<int()>& run) {
  BlockControlSignals();
  // Declared outside the try block so that the capture still exists in the catch branch and the
  // entry logged there reaches the file. An unset or empty variable leaves entries going to
  // syslog.
  std::optional<TEventLogFile> eventLogFile;
  if (const char* file = std::getenv(options.EventLogFileVariable.c_str()); file != nullptr && *file != '\0')
    eventLogFile.emplace(file);
  try {
    SetEventLogIdent(options.Ident);
    return run();
  } catch (const std::exception& error) {
    LogException(0, "Application error: ", error);
    if (options.ErrorsToTerminal)
      std::fprintf(stderr, "%s: Application error: %s: %s\n", options.Ident.c_str(), ExceptionClassName(error).c_str(),
                   error.what());
    return 1;
  }
}

}  // namespace kalvora::service
