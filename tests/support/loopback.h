// Loopback networking for the tests: a port for a program to start on, a port held taken, a
// port on which nothing listens, a listening socket that never answers, and a
// raw HTTP client that sends exact bytes to 127.0.0.1 and hands back the exact answer, either
// read to the end of the connection or one answer at a time on a kept-open connection.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kalvora::testsupport {

namespace loopbackdetail {

// The ports for programs that tests start: below the kernel's ephemeral range (or above it,
// where too few lie below), which every outgoing connection on the machine draws its local
// port from, so that no client can take one between our look and the program's bind.
inline std::pair<int, int> ProgramPortRange() {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
    std::fclose(f);
  }
  if (low - 1 - 10000 >= 1000) return {10000, low - 1};
  if (65535 - high >= 1000) return {high + 1, 65535};
  return {1024, 65535};
}

// Whether any socket holds the port on 0.0.0.0 or [::] (a connection in TIME_WAIT counts too).
inline bool PortTaken(int port) {
  for (const int family : {AF_INET, AF_INET6}) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;  // the machine has no IPv6
    int bound;
    if (family == AF_INET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      const int only = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(static_cast<std::uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const int error = errno;
    ::close(fd);
    if (bound != 0 && error != EADDRNOTAVAIL) return true;
  }
  return false;
}

}  // namespace loopbackdetail

// A port for a program that a test starts (or for a server that must be found on a known
// port): outside the kernel's ephemeral range and free on every address of both IP
// versions. Ports are handed out in turn from a counter that every test process shares (a
// file under the temporary folder, taken under an exclusive lock; tests/support/free-port
// reads and moves the same counter for the scripts), so tests starting side by side never
// get the same one. A process outside the tests may still take it before the program binds
// it: a start that finds its port taken tries again on another (StartOnFreePort).
inline int FreePort() {
  const auto [first, last] = loopbackdetail::ProgramPortRange();
  const std::string counter = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                              "/kalvora-test-ports-" + std::to_string(::getuid());
  const int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot take the port counter " + counter);
  }
  char text[16] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  const int size = last - first + 1;
  const int held = n > 0 ? std::atoi(text) : 0;
  const int offset = held >= first && held <= last ? held - first : static_cast<int>(std::random_device{}() % size);
  for (int step = 1; step <= size; ++step) {
    const int port = first + (offset + step) % size;
    if (loopbackdetail::PortTaken(port)) continue;
    const std::string value = std::to_string(port);
    const bool written = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, value.data(), value.size(), 0) > 0;
    ::close(fd);  // lets the lock go
    if (!written) throw std::runtime_error("cannot move the port counter " + counter);
    return port;
  }
  ::close(fd);
  throw std::runtime_error("no free port for a program");
}

// A port on 127.0.0.1 on which nothing listens while the process lives: a socket bound there
// that never listens holds it, so a connection to it is refused and no program can take it.
inline int DeadPort() {
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot hold a dead port");
    return static_cast<int>(ntohs(address.sin_port));  // the socket stays open on purpose
  }();
  return port;
}

// A socket that listens on a port of its own and never accepts: connections are made (up to
// the backlog) and get no answer; the port stays taken while the object lives. The kernel
// picks the port, so nothing can race for it: a test that needs a port taken takes it so.
class TSilentListener {
 public:
  // On 127.0.0.1, or on every address of both IP versions (as a program listens).
  explicit TSilentListener(bool everyAddress = false) {
    if (everyAddress) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_any;
      FSocket = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int both = 0;
      if (FSocket >= 0) ::setsockopt(FSocket, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
      Listen(reinterpret_cast<sockaddr*>(&address), sizeof address);
      FPort = ntohs(address.sin6_port);
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      Listen(reinterpret_cast<sockaddr*>(&address), sizeof address);
      FPort = ntohs(address.sin_port);
    }
  }
  ~TSilentListener() { ::close(FSocket); }
  TSilentListener(const TSilentListener&) = delete;
  TSilentListener& operator=(const TSilentListener&) = delete;

  int Port() const { return FPort; }

 private:
  // Binds port 0 of the address, listens and reads the port back into address.
  void Listen(sockaddr* address, socklen_t size) {
    socklen_t length = size;
    if (FSocket < 0 || ::bind(FSocket, address, size) != 0 || ::listen(FSocket, 4) != 0 ||
        ::getsockname(FSocket, address, &length) != 0) {
      if (FSocket >= 0) ::close(FSocket);
      throw std::runtime_error("cannot listen on a port of its own");
    }
  }

  int FSocket = -1;
  int FPort = 0;
};

// A connection to 127.0.0.1:port; -1 when refused. Reads (and sends, when sendTimeoutSeconds
// is given) give up after their timeouts. From another loopback address (127.0.0.2) when
// sourceAddress is given; a source that cannot be bound throws.
inline int ConnectLoopback(int port, int receiveTimeoutSeconds = 10, int sendTimeoutSeconds = 0,
                           const char* sourceAddress = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const timeval receive{receiveTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  if (sendTimeoutSeconds > 0) {
    const timeval send{sendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
  }
  if (sourceAddress != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot bind the client's address");
    }
  }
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

// Sends all bytes; false when the connection would take no more.
inline bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything the other side sends until it closes (or a read times out).
inline std::string ReceiveToEnd(int fd) {
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

// One request on a connection of its own: the bytes go out as given and the whole answer
// comes back as sent, read until the server closes. Throws when the port refuses.
inline std::string Exchange(int port, const std::string& request) {
  const int fd = ConnectLoopback(port, 10, 10);
  if (fd < 0) throw std::runtime_error("cannot connect");
  SendAll(fd, request);
  std::string answer = ReceiveToEnd(fd);
  ::close(fd);
  return answer;
}

struct TRawResponse {
  std::string StatusLine;
  std::vector<std::string> HeaderLines;  // without CR LF
  std::string Body;

  // The value of the first header of a name (case-insensitive), or nothing.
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
  // The values of every header of a name (as written).
  std::vector<std::string> Headers(const std::string& name) const {
    std::vector<std::string> values;
    for (const std::string& line : HeaderLines)
      if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
        values.push_back(line.substr(name.size() + 2));
    return values;
  }
};

// The status line and header lines of an answer's head (without the blank line); empty
// lines are dropped.
inline void ParseHead(const std::string& head, TRawResponse& response) {
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    std::size_t eol = head.find("\r\n", start);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(start, eol - start);
    if (first) response.StatusLine = std::move(line);
    else if (!line.empty()) response.HeaderLines.push_back(std::move(line));
    first = false;
    start = eol + 2;
  }
}

// A whole answer as read to the end of the connection: the body is all after the head.
inline TRawResponse ParseResponse(const std::string& answer) {
  TRawResponse response;
  const std::size_t end = answer.find("\r\n\r\n");
  ParseHead(answer.substr(0, end), response);
  response.Body = end == std::string::npos ? std::string() : answer.substr(end + 4);
  return response;
}

// The bytes of a request on a connection of its own, the answer read until the server closes.
inline TRawResponse RawRequest(int port, const std::string& request) { return ParseResponse(Exchange(port, request)); }

// The bytes of a GET request with Host: localhost and further header lines (each ending in CR LF).
inline std::string GetRequest(const std::string& target, const std::string& extra = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// A kept-open connection for exact bytes out and one answer at a time in (its length from
// Content-Length), for keep-alive, pipelining and slow or idle clients.
class TRawClient {
 public:
  // Connects to 127.0.0.1, from another loopback address (127.0.0.2) when one is given.
  explicit TRawClient(std::uint16_t port, int receiveTimeoutSeconds = 20, const char* sourceAddress = nullptr)
      : FSocket(ConnectLoopback(port, receiveTimeoutSeconds, 0, sourceAddress)) {
    if (FSocket < 0) throw std::runtime_error("connect refused");
  }
  ~TRawClient() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  void Send(const std::string& bytes) {
    if (!SendAll(FSocket, bytes)) throw std::runtime_error("send failed");
  }

  // Reads one answer; for a HEAD request the body is not read. Throws when the
  // connection closes before a complete answer.
  TRawResponse Read(bool head = false) {
    TRawResponse r;
    std::size_t end;
    while ((end = FPending.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) throw std::runtime_error("connection closed before the header ended: " + FPending);
    ParseHead(FPending.substr(0, end), r);
    FPending.erase(0, end + 4);
    std::size_t length = 0;
    if (const auto cl = r.Header("Content-Length")) length = std::stoul(*cl);
    if (head) length = 0;
    while (FPending.size() < length)
      if (!Fill()) throw std::runtime_error("connection closed before the body ended");
    r.Body = FPending.substr(0, length);
    FPending.erase(0, length);
    return r;
  }

  TRawResponse Request(const std::string& bytes, bool head = false) {
    Send(bytes);
    return Read(head);
  }

  // True when the server closed the connection (reads to the end; false on a timeout
  // or when more data arrived).
  bool ClosedByServer() {
    char c;
    const ssize_t n = ::recv(FSocket, &c, 1, 0);
    if (n == 1) FPending.push_back(c);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Everything until the server closes.
  std::string ReadToEnd() {
    std::string all = std::move(FPending);
    FPending.clear();
    return all + ReceiveToEnd(FSocket);
  }

  int Socket() const { return FSocket; }

 private:
  bool Fill() {
    char buffer[65536];
    const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    FPending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int FSocket = -1;
  std::string FPending;
};

}  // namespace kalvora::testsupport
