// Helpers of the report-service tests: temporary folders, free ports, a raw HTTP client
// and the real tessaro program started from a folder of its own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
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

// A port that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct TRawResponse {
  std::string StatusLine;
  std::vector<std::string> HeaderLines;
  std::string Body;

  std::optional<std::string> Header(const std::string& name) const {
    for (const std::string& line : HeaderLines) {
      if (line.size() <= name.size() + 1 || line[name.size()] != ':') continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
          same = false;
      if (same) return line.substr(name.size() + 2);
    }
    return std::nullopt;
  }
};

// Sends the bytes of a request and reads the answer until the server closes.
inline TRawResponse RawRequest(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) throw std::runtime_error("cannot connect");
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  TRawResponse response;
  const std::size_t end = answer.find("\r\n\r\n");
  const std::string head = answer.substr(0, end);
  response.Body = end == std::string::npos ? std::string() : answer.substr(end + 4);
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    std::size_t eol = head.find("\r\n", start);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(start, eol - start);
    if (first) response.StatusLine = line;
    else if (!line.empty()) response.HeaderLines.push_back(line);
    first = false;
    start = eol + 2;
  }
  return response;
}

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
      const int fd = Connect(port);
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
