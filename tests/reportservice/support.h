// Helpers of the report-service tests: files, GET over loopback (tests/support/loopback.h)
// and the real tessaro program started from a folder of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/loopback.h"
#include "tests/support/tempfolder.h"

extern char** environ;

namespace kalvora::reportservice::test {

namespace fs = std::filesystem;

using TTempFolder = ::kalvora::testsupport::TTempFolder;

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using ::kalvora::testsupport::ConnectLoopback;
using ::kalvora::testsupport::Exchange;
using ::kalvora::testsupport::FreePort;
using ::kalvora::testsupport::RawRequest;
using ::kalvora::testsupport::ReceiveToEnd;
using ::kalvora::testsupport::SendAll;
using ::kalvora::testsupport::TRawResponse;
using ::kalvora::testsupport::TSilentListener;

// GET of a target as sent, on a connection of its own.
inline TRawResponse Get(int port, const std::string& target, const std::string& extraHeaders = {}) {
  return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extraHeaders + "\r\n");
}

// The real program, copied into a folder with its settings and started there.
class TTessaroProcess {
 public:
  // Copies the program into folder (which holds Tessaro.ini) and starts it.
  TTessaroProcess(const fs::path& program, const fs::path& folder, std::vector<std::string> environment = {})
      : FFolder(folder) {
    fs::copy_file(program, folder / "tessaro", fs::copy_options::overwrite_existing);
    FEventLog = folder / "eventlog.txt";
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
    variables.push_back("TESSARO_EVENTLOG_FILE=" + FEventLog.string());
    for (auto& v : environment) variables.push_back(v);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = (folder / "tessaro").string();
    char* argv[] = {path.data(), nullptr};
    // Its standard error is kept in the folder (the program writes its start errors there).
    FStderr = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, FStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned = ::posix_spawn(&FPid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start tessaro");
  }
  ~TTessaroProcess() { Stop(); }

  // Waits until the port answers; false when the program ended first.
  bool WaitListening(int port) {
    for (int i = 0; i < 1000; ++i) {
      if (Exited()) return false;
      const int fd = ConnectLoopback(port, 10, 10);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for the end of the program; its exit status.
  int Wait() {
    if (FPid > 0) {
      int status = 0;
      ::waitpid(FPid, &status, 0);
      FPid = -1;
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return FStatus;
  }
  int Stop() {
    if (FPid > 0) ::kill(FPid, SIGTERM);
    return Wait();
  }
  bool Exited() {
    if (FPid <= 0) return true;
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }
  std::string EventLog() const { return ReadFile(FEventLog); }
  std::string Stderr() const { return ReadFile(FStderr); }
  pid_t Pid() const { return FPid; }

 private:
  fs::path FFolder;
  fs::path FEventLog;
  fs::path FStderr;
  pid_t FPid = -1;
  int FStatus = -1;
};

}  // namespace kalvora::reportservice::test
