// Process life: signals, the systemd unit, the event log, the program folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/service/eventlog.h"
#include "platform/service/process.h"
#include "platform/service/service.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;
using namespace kalvora::service;

// Checks a service's life from two sides. The signal tests mostly start SERVICE_CHILD through
// TChild and follow it by the lines it writes to a pipe, so a blocking read marks the point where
// a handler has run and the next signal may be sent. The install and event-log tests run in this
// process instead: a temporary folder and a scripted systemctl take the place of the system's own,
// and TEventLogCapture collects the entries to compare. The last tests cover the program's own
// path and tick arithmetic that wraps at 32 bits.
extern char** environ;

namespace {

// The child service process with its standard output on a pipe.
class TChild {
 public:
  // Starts the child with the pipe's write end as its standard output. The parent then closes its
  // own copy of that end; while it stayed open, ReadLine would block for ever instead of seeing
  // the end of the output.
  explicit TChild(const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {SERVICE_CHILD};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings held in args, so args must be complete before this loop: a
    // later insertion could move them. The list must end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Passing environ hands the child the environment as it is now, so a variable meant for the
    // child must be set before the constructor runs. posix_spawn returns the error number itself,
    // zero for success.
    if (::posix_spawn(&FPid, SERVICE_CHILD, &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    FOutput = fds[0];
  }
  // Ends a child that Wait has not collected, as when a test leaves early. SIGKILL cannot be
  // handled, so the wait ends even if the child hangs in its stop handler.
  ~TChild() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    ::close(FOutput);
  }
  // The next line the child wrote, or "<eof>".
  std::string ReadLine() {
    std::string line;
    char c;
    for (;;) {
      // Reading single bytes takes nothing beyond the line break, so no buffer has to be kept
      // between calls. The read blocks until the child writes or the last write end of the pipe
      // closes.
      const ssize_t n = ::read(FOutput, &c, 1);
      // Text without a final line break is returned as a line first; the call after it then gives
      // "<eof>".
      if (n <= 0) return line.empty() ? "<eof>" : line;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }
  // Call this only before Wait: afterwards FPid is -1, which kill takes to mean every process the
  // caller may signal.
  void Signal(int signal) { ::kill(FPid, signal); }
  // Collects the child and returns its exit code, or 128 plus the signal number if a signal ended
  // it: SIGKILL, number 9, gives 137. A killed child is thus not mistaken for one that exited with
  // 0 or 1.
  int Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    // The number may be given to another process once the child is collected, so the destructor
    // must no longer use it.
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t FPid = -1;
  int FOutput = -1;
};

using kalvora::testsupport::TTempFolder;

// Gives the bytes unchanged, and an empty string when the file cannot be opened, so a missing file
// shows up as a failed comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A stand-in for systemctl that records its arguments and answers with a set status.
fs::path FakeSystemctl(const fs::path& folder, int status) {
  // The status is part of the name, so scripts with different answers can stand side by side in
  // one folder. They append to the same systemctl.log, one line per call.
  const fs::path script = folder / ("systemctl-" + std::to_string(status));
  // The unnamed stream closes at the end of this statement. The script must be complete and no
  // longer open for writing before it is run.
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << (folder / "systemctl.log").string() << "'\nexit " << status
                        << "\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

}  // namespace

TEST(ServiceSignals, PauseContinueAndStopRunTheRightHandlers) {
  TChild child({});
  EXPECT_EQ(child.ReadLine(), "start");
  child.Signal(SIGUSR1);
  EXPECT_EQ(child.ReadLine(), "stop");  // pause runs the stop handler
  child.Signal(SIGUSR1);                // already paused: nothing
  child.Signal(SIGUSR2);
  // Reading "continue" here also proves that the second SIGUSR1 ran no handler, since another
  // "stop" would have come first. The "stop" read after SIGTERM does the same for the second
  // SIGUSR2.
  EXPECT_EQ(child.ReadLine(), "continue");
  child.Signal(SIGUSR2);  // already running: nothing
  child.Signal(SIGTERM);
  EXPECT_EQ(child.ReadLine(), "stop");
  EXPECT_EQ(child.ReadLine(), "destroyed");
  EXPECT_EQ(child.ReadLine(), "<eof>");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ServiceSignals, InterruptStopsAndAFailedStartEndsAtOnce) {
  {
    TChild child({});
    EXPECT_EQ(child.ReadLine(), "start");
    child.Signal(SIGINT);
    EXPECT_EQ(child.ReadLine(), "stop");
    EXPECT_EQ(child.Wait(), 0);
  }
  TChild failing({"fail-start"});
  // The start handler writes its line before it returns false, so "start" appears although the
  // start fails.
  EXPECT_EQ(failing.ReadLine(), "start");
  EXPECT_EQ(failing.ReadLine(), "destroyed");  // no stop handler, no wait for signals
  EXPECT_EQ(failing.ReadLine(), "<eof>");
  EXPECT_EQ(failing.Wait(), 1);
}

// A stop that waits on a host that does not let go ends the process all the same: when
// its handler outlasts the stop limit, or when it says it left work running. The process
// then ends at once, destroying nothing that the work may still use, and its event log is
// written out.
TEST(ServiceSignals, AStopThatHangsOrLeavesWorkRunningEndsTheProcessWithoutDestroyingIt) {
  // The numbers in the entries come from the child: 300 ms is its stop limit in hang-stop, and 1
  // is the request count it passes to ReportStopCuts in leave-work.
  const struct {
    const char* Mode;
    const char* Entry;
  } cases[] = {
      {"hang-stop",
       "[0] Service stop: the stop did not end within 300 ms (work still waits on the host); the process "
       "ends without waiting for it"},
      {"leave-work",
       "[0] Service stop: 1 request still waiting on the host did not return after the cancel; the stop "
       "does not wait for it"},
  };
  for (const auto& c : cases) {
    const TTempFolder folder("kalvora-service");
    const fs::path log = folder.Path() / "events.txt";
    ::setenv("SERVICE_CHILD_EVENTLOG", log.c_str(), 1);
    // The child takes its copy of the environment during construction, so the variable is needed
    // just around this line and is removed again for whatever starts later.
    TChild child({c.Mode});
    ::unsetenv("SERVICE_CHILD_EVENTLOG");
    EXPECT_EQ(child.ReadLine(), "start") << c.Mode;
    child.Signal(SIGTERM);
    EXPECT_EQ(child.ReadLine(), "stop") << c.Mode;
    EXPECT_EQ(child.ReadLine(), "<eof>") << c.Mode << ": nothing destroyed";
    EXPECT_EQ(child.Wait(), 0) << c.Mode;
    // The log is read after Wait, when the child can write no more. The entry only has to occur
    // somewhere in the file.
    EXPECT_NE(ReadFile(log).find(c.Entry), std::string::npos) << c.Mode << ":\n" << ReadFile(log);
  }
}

TEST(ServiceSignals, AStartHandlerThatThrowsIsLoggedAndEndsTheService) {
  TEventLogCapture capture;
  TServiceApplication app({"tessaro", "Tessaro"},
                          {.Start = []() -> bool { throw std::runtime_error("kaputt"); }, .Stop = {}, .Continue = {}});
  // The exception does not leave RunForeground: it becomes one entry with event id 0, and the
  // result is 1 as for a start that returns false.
  EXPECT_EQ(app.RunForeground(), 1);
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Message, "[0] Application error: runtime_error:\r\nkaputt");
}

TEST(ServiceInstall, UnitTexts) {
  EXPECT_EQ(SystemdUnitText({"tessaro", "Tessaro"}, "/opt/kalvora/tessaro"),
            "[Unit]\n"
            "Description=Tessaro\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/kalvora/tessaro\"\n"
            "WorkingDirectory=/opt/kalvora\n"
            "KillSignal=SIGTERM\n"
            "TimeoutStopSec=40\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  // The two lines need different escapes. systemd expands % in both, so it is doubled in both, but
  // $ and quotes have a meaning only in the command line: $x becomes $$x in ExecStart and stays $x
  // in WorkingDirectory.
  const std::string brimvall =
      SystemdUnitText({"kalvora", "Kalvora leverantörsfakturor"}, "/opt/my \"apps\"/100%/$x/brimvall");
  EXPECT_NE(brimvall.find("Description=Kalvora leverantörsfakturor\n"), std::string::npos);
  EXPECT_NE(brimvall.find("ExecStart=\"/opt/my \\\"apps\\\"/100%%/$$x/brimvall\"\n"), std::string::npos) << brimvall;
  EXPECT_NE(brimvall.find("WorkingDirectory=/opt/my \"apps\"/100%%/$x\n"), std::string::npos) << brimvall;
  // A line break in the description would begin a further directive in the unit, so the text is
  // refused.
  EXPECT_THROW(SystemdUnitText({"x", "a\nExecStartPre=/bin/evil"}, "/opt/x"), EServiceError);
}

// The runs share out, err and systemctl.log, which keep growing; each expected text therefore
// includes what earlier runs left. The commands are given with a slash, a dash or neither, and in
// either case.
TEST(ServiceInstall, InstallAndUninstallWriteTheUnitAndCallSystemctl) {
  TTempFolder folder;
  const TServiceDefinition definition{"kalvora", "Kalvora leverantörsfakturor"};
  TServiceApplication app(definition, {});
  std::ostringstream out, err;
  app.InstallOptions().UnitDirectory = folder.Path();
  app.InstallOptions().Systemctl = FakeSystemctl(folder.Path(), 0).string();
  app.InstallOptions().ProgramFile = "/opt/kalvora/brimvall";
  app.InstallOptions().Output = &out;
  app.InstallOptions().Errors = &err;

  const char* install[] = {"brimvall", "/INSTALL"};
  EXPECT_EQ(app.Run(2, install), 0);
  EXPECT_EQ(ReadFile(folder.Path() / "kalvora.service"), SystemdUnitText(definition, "/opt/kalvora/brimvall"));
  EXPECT_EQ(ReadFile(folder.Path() / "systemctl.log"), "daemon-reload\nenable kalvora.service\n");
  EXPECT_EQ(out.str(), "Service kalvora.service installed successfully.\n");

  const char* uninstall[] = {"brimvall", "uninstall", "-silent"};
  EXPECT_EQ(app.Run(3, uninstall), 0);
  EXPECT_FALSE(fs::exists(folder.Path() / "kalvora.service"));
  EXPECT_EQ(ReadFile(folder.Path() / "systemctl.log"),
            "daemon-reload\nenable kalvora.service\ndisable kalvora.service\ndaemon-reload\n");
  EXPECT_EQ(out.str(), "Service kalvora.service installed successfully.\n") << "SILENT prints no confirmation";
  EXPECT_EQ(err.str(), "");

  // Uninstalling what is not there, and a failing systemctl, are reported.
  const char* uninstallAgain[] = {"brimvall", "UNINSTALL"};
  EXPECT_EQ(app.Run(2, uninstallAgain), 1);
  EXPECT_NE(err.str().find("is missing"), std::string::npos) << err.str();
  app.InstallOptions().Systemctl = FakeSystemctl(folder.Path(), 3).string();
  const char* installSilent[] = {"brimvall", "INSTALL", "SILENT"};
  // SILENT holds back the confirmation but not errors. The script answers 3 to the first call,
  // daemon-reload, and that status reaches the message.
  EXPECT_EQ(app.Run(3, installSilent), 1);
  EXPECT_NE(err.str().find("daemon-reload failed (exit status 3)"), std::string::npos) << err.str();
  app.InstallOptions().Systemctl = (folder.Path() / "no-such-systemctl").string();
  EXPECT_EQ(app.Run(2, install), 1);
}

TEST(EventLog, EntriesCarryIdentPriorityAndEventId) {
  // The type is local to the test, yet the entry must name it as plain EcsSQLError, without the
  // scope around it.
  struct EcsSQLError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  TEventLogCapture capture;
  LogException(101, "Application initialization: ", EcsSQLError("[S1000] Tabellen B.KPLAN saknas"));
  LogError(0, ExceptionEntryText("Application error: ", "EIdSocketError", "Socket Error # 98"));
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Ident, "Tessaro");
  EXPECT_EQ(entries[0].Priority, LOG_ERR);
  EXPECT_EQ(entries[0].EventId, 101);
  EXPECT_EQ(entries[0].Message, "[101] Application initialization: EcsSQLError:\r\n[S1000] Tabellen B.KPLAN saknas");
  EXPECT_EQ(entries[1].Message, "[0] Application error: EIdSocketError:\r\nSocket Error # 98");
}

// A start inside a terminal echo: its entries are told on the terminal as one line each, and
// nothing is told once the echo has gone.
TEST(EventLog, ATerminalEchoTellsEachEntryAsOneLineWhileItLasts) {
  TEventLogCapture capture;
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  {
    const TTerminalEcho echo(terminal);
    LogError(101, ExceptionEntryText("Application error: ", "EHttpServerError", "Could not listen on port 7777"));
    // Each lone CR or LF becomes a blank, while the CR LF after the class name in the entry before
    // becomes a single one. The event id is left out on the terminal.
    LogError(0, "a\rb\nc");
  }
  LogError(0, "after the start");
  // A stream open for both needs repositioning between writing and reading, and the reading must
  // begin at the start.
  std::rewind(terminal);
  std::string told(4096, '\0');
  told.resize(std::fread(told.data(), 1, told.size(), terminal));
  std::fclose(terminal);
  EXPECT_EQ(told,
            "Tessaro: Application error: EHttpServerError: Could not listen on port 7777\n"
            "Tessaro: a b c\n");
  EXPECT_EQ(capture.Entries().size(), 3u);  // the event log has every entry
}

TEST(EventLog, ClassNamesWithoutNamespaces) {
  EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "runtime_error");
  EXPECT_EQ(ExceptionClassName(EServiceError("x")), "EServiceError");
}

TEST(Process, ProgramFolder) {
  // The expected path is made canonical, so ProgramFolder has to return one with symbolic links
  // resolved.
  EXPECT_EQ(ProgramFolder(), fs::canonical(fs::path(KALVORA_BINARY_DIR) / "tests/platform/service"));
  EXPECT_EQ(ProgramFile().filename(), "service_tests");
}

TEST(Process, TickCounterElapsedAcrossAWrap) {
  const std::uint32_t a = TickCount();
  const std::uint32_t b = TickCount();
  EXPECT_LT(TicksElapsed(a, b), 1000u * 60u);
  // From 0xFFFFFFF0 it is 16 ticks to the wrap and 16 more to 0x10, so 32, or 0x20, as unsigned
  // subtraction gives.
  EXPECT_EQ(TicksElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_GE(TickCount64() / 1000, 0u);
}
