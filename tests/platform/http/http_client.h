// A raw HTTP client for the tests: exact bytes out, exact bytes in.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvora::http::test {

// Speaks HTTP over a blocking loopback socket and cuts the received bytes into answers, so that
// tests can compare status lines, headers and bodies exactly. Bytes go out unchanged; what comes
// in is appended to one pending buffer, from which a read takes the header up to the blank line
// and then as many body bytes as Content-Length states. What is left stays in the buffer for the
// next read, so pipelined answers can be read one after the other. A failed connect, send or read
// is thrown as std::runtime_error.
struct TRawResponse {
  std::string StatusLine;
  std::vector<std::string> HeaderLines;  // without CR LF
  std::string Body;

  // The value of the first header of a name (case-insensitive), or nothing.
  std::optional<std::string> Header(const std::string& name) const {
    for (const std::string& line : HeaderLines) {
      const std::size_t colon = line.find(':');
      // The colon must stand exactly at the name's length, so a longer header that begins with the
      // same letters does not match.
      if (colon == std::string::npos || colon != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) same = false;
      // Skips the colon and the one space after it: in "Server: x" the colon is at 6 and the value
      // begins at 8.
      if (same) return line.substr(colon + 2);
    }
    return std::nullopt;
  }
  // Collects the values in order of arrival, for headers that may repeat. Unlike Header, it
  // compares the name with regard to case.
  std::vector<std::string> Headers(const std::string& name) const {
    std::vector<std::string> values;
    for (const std::string& line : HeaderLines)
      if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
        values.push_back(line.substr(name.size() + 2));
    return values;
  }
};

class TRawClient {
 public:
  // Connects to 127.0.0.1, from another loopback address (127.0.0.2) when one is given.
  explicit TRawClient(std::uint16_t port, int receiveTimeoutSeconds = 20, const char* sourceAddress = nullptr) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0) throw std::runtime_error("socket");
    // Turns a server that never answers into a failed recv, so the test fails instead of hanging.
    timeval tv{receiveTimeoutSeconds, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Binding before the connect decides which address the server sees; the port stays 0, so the
    // system picks one.
    if (sourceAddress != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
      // The destructor does not run when the constructor throws, so the socket is closed before
      // each throw.
      if (::bind(FSocket, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        ::close(FSocket);
        throw std::runtime_error("cannot bind the client's address");
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(FSocket);
      throw std::runtime_error("connect refused");
    }
  }
  ~TRawClient() {
    if (FSocket >= 0) ::close(FSocket);
  }
  // The client owns the descriptor; a copy would close it a second time.
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  void Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // send may accept only a part, so the loop goes on after what was taken. MSG_NOSIGNAL makes
      // a closed peer an error return instead of a SIGPIPE that would end the process.
      const ssize_t n = ::send(FSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // Reads one answer; for a HEAD request the body is not read. Throws when the
  // connection closes before a complete answer.
  TRawResponse Read(bool head = false) {
    TRawResponse r;
    std::size_t end;
    while ((end = FPending.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) throw std::runtime_error("connection closed before the header ended: " + FPending);
    const std::string header = FPending.substr(0, end);
    FPending.erase(0, end + 4);
    std::size_t start = 0;
    bool first = true;
    // The last header line has no CR LF of its own here, so it ends at the header's size; start
    // then passes the size and the loop ends.
    while (start <= header.size()) {
      std::size_t eol = header.find("\r\n", start);
      if (eol == std::string::npos) eol = header.size();
      std::string line = header.substr(start, eol - start);
      if (first) r.StatusLine = line;
      else r.HeaderLines.push_back(line);
      first = false;
      start = eol + 2;
    }
    std::size_t length = 0;
    // Without this header the body counts as empty, as for an interim 100 answer.
    if (const auto cl = r.Header("Content-Length")) length = std::stoul(*cl);
    // A HEAD answer may state the length of a body that is not sent; waiting for it would end in a
    // timeout.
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
    // A byte that did arrive belongs to the next answer, so it is kept for Read.
    if (n == 1) FPending.push_back(c);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Everything until the server closes.
  std::string ReadToEnd() {
    while (Fill()) {
    }
    std::string all = std::move(FPending);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    FPending.clear();
    return all;
  }

  int Socket() const { return FSocket; }

 private:
  bool Fill() {
    char buffer[65536];
    const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
    // A close, an error and a timeout all give false; callers cannot tell them apart.
    if (n <= 0) return false;
    FPending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int FSocket = -1;
  std::string FPending;
};

// extra must hold whole header lines, each with its CR LF, since the blank line follows it
// directly.
inline std::string Get(const std::string& target, const std::string& extra = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

}  // namespace kalvora::http::test
