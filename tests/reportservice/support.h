// Helpers of the report-service tests: files, GET over loopback (tests/support/loopback.h)
// and the real tessaro program started from a folder of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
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
  return RawRequest(port,
                    "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extraHeaders + "\r\n");
}

// Whether process pid holds a listening TCP socket (IPv4 or IPv6) on the port: the socket
// inodes of its descriptors looked up in the kernel's socket tables.
inline bool ListensOn(pid_t pid, int port) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (fs::directory_iterator i(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && i != end;
       i.increment(ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(i->path(), linkError).string();
    if (!linkError && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, ":%04X", static_cast<unsigned>(port));
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local remote st tx:rx tr:when retransmits uid timeout inode
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const bool onPort = local.size() > 5 && local.compare(local.size() - 5, 5, hexPort) == 0;
      if (state == "0A" && onPort && inodes.count(inode) != 0) return true;
    }
  }
  return false;
}

// The real program, copied into a folder with its settings and started there.
class TTessaroProcess {
 public:
  // Copies the program into folder (which holds Tessaro.ini) and starts it.
  TTessaroProcess(const fs::path& program, const fs::path& folder, std::vector<std::string> environment = {})
      : FFolder(folder) {
    // Copied beside and renamed over: an earlier program of the folder that has just ended
    // may still hold its file for a moment ("Text file busy" to a copy over it).
    fs::copy_file(program, folder / "tessaro.new", fs::copy_options::overwrite_existing);
    fs::rename(folder / "tessaro.new", folder / "tessaro");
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

  // Waits until the program itself listens on the port; false when it ended first (as it
  // does when another process took the port before it could bind it) or did not listen
  // within half a minute. Another process answering on the port does not count: requests
  // meant for this program would reach a stranger.
  bool WaitListening(int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return false;
      if (ListensOn(FPid, port)) return true;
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

// Starts the program in folder on a port that was free a moment ago: writeSettings(port)
// writes the folder's settings for it. Another process may take the port before the
// program binds it, which ends the program: then it starts again on another port, a few
// times. port receives the port it listens on; null when it never listened (its standard
// error in why).
inline std::unique_ptr<TTessaroProcess> StartOnFreePort(const fs::path& program, const fs::path& folder,
                                                        const std::function<void(int)>& writeSettings, int& port,
                                                        const std::vector<std::string>& environment = {},
                                                        std::string* why = nullptr) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = FreePort();
    writeSettings(port);
    auto process = std::make_unique<TTessaroProcess>(program, folder, environment);
    if (process->WaitListening(port)) return process;
    process->Stop();
    if (why != nullptr) *why = process->Stderr();
  }
  return nullptr;
}

}  // namespace kalvora::reportservice::test
