#include "platform/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "platform/text/encoding.h"
#include "platform/text/escape.h"

namespace kalvora::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using TClock = std::chrono::steady_clock;
using boost::system::error_code;

struct THttpServer::TState {
  THttpServerOptions Options;
  THandler Handler;
  int StopEvent = -1;  // an eventfd that becomes readable when the server stops
  std::atomic<bool> Stopping{false};
  std::mutex Mutex;
  std::condition_variable Changed;
  int Active = 0;                  // connections being served
  std::unordered_set<int> Sockets;  // their sockets, for the forced close after the drain limit

  ~TState() {
    if (StopEvent >= 0) ::close(StopEvent);
  }
};

namespace {

// The connection's socket as Beast's SyncReadStream. The socket blocks, with a receive
// timeout (SO_RCVTIMEO): until the first byte of a request arrives the keep-alive timeout
// applies; from then on the whole request must arrive within the request timeout, checked
// whenever a read returns. The server's stop shuts the reading side down, which ends a
// waiting read at once.
class TSocketStream {
 public:
  TSocketStream(int fd, const THttpServerOptions& options) : FSocket(fd), FOptions(options) {}

  void BeginRequest(bool bytesWaiting) {
    FIdle = !bytesWaiting;
    FDeadline = TClock::now() + (FIdle ? FOptions.KeepAliveTimeout : FOptions.RequestTimeout);
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    for (const boost::asio::mutable_buffer b : beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      for (;;) {
        const ssize_t n = ::recv(FSocket, b.data(), b.size(), 0);
        if (n > 0) {
          if (FIdle) {
            FIdle = false;
            FDeadline = TClock::now() + FOptions.RequestTimeout;
          }
          if (TClock::now() > FDeadline) break;
          return static_cast<std::size_t>(n);
        }
        if (n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          ec = error_code(errno, boost::system::system_category());
          return 0;
        }
        if (FIdle || TClock::now() >= FDeadline) break;
      }
      ec = boost::asio::error::timed_out;
      return 0;
    }
    return 0;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int FSocket;
  const THttpServerOptions& FOptions;
  bool FIdle = true;
  TClock::time_point FDeadline;
};

timeval ToTimeval(std::chrono::milliseconds ms) {
  if (ms.count() < 1) ms = std::chrono::milliseconds(1);
  return timeval{static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

// Writes all of the buffers; a stall longer than the write timeout gives up.
bool WriteAll(int fd, iovec* parts, int count, bool more) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // broken, or stalled beyond the send timeout (EAGAIN)
    }
    auto written = static_cast<std::size_t>(n);
    while (count > 0 && written >= parts->iov_len) {
      written -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + written;
      parts->iov_len -= written;
    }
  }
  return true;
}

bool WriteText(int fd, std::string_view text) {
  iovec part{const_cast<char*>(text.data()), text.size()};
  return WriteAll(fd, &part, 1, false);
}

bool SendFile(int fd, const TFileContent& file) {
  off_t offset = 0;
  const auto size = static_cast<off_t>(file.Size());
  while (offset < size) {
    const ssize_t n = ::sendfile(fd, file.Descriptor(), &offset, static_cast<std::size_t>(size - offset));
    if (n > 0) continue;
    if (n == 0) return false;  // the file shrank under us: the promised length cannot be kept
    if (errno == EINTR) continue;
    return false;  // broken, or stalled beyond the send timeout (EAGAIN)
  }
  return true;
}

constexpr std::uint64_t kInlineFileBytes = 16 * 1024;

// The Date header changes once a second: each thread formats it once a second.
const std::string& CurrentHttpDate() {
  thread_local std::time_t formatted = 0;
  thread_local std::string text;
  const auto now = std::chrono::system_clock::now();
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != formatted) {
    text = HttpDate(now);
    formatted = second;
  }
  return text;
}

std::string HeaderText(std::string_view utf8) {
  for (const char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) return text::Utf8ToCp1252(utf8, text::Unmappable::Question);
  return std::string(utf8);
}

std::string DefaultPage(int status, const std::string& statusText, std::string_view detail = {}) {
  const std::string title = std::to_string(status) + " " + text::HtmlEscape(statusText);
  std::string page = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>";
  if (!detail.empty()) page += "<p>" + text::HtmlEscape(detail) + "</p>";
  return page + "</body></html>";
}

// Writes one answer. Returns false when the connection broke.
bool WriteResponse(int fd, THttpResponse& response, const THttpServerOptions& options, bool headRequest,
                   bool keepAlive, bool http10) {
  const int status = response.Status();
  const std::string statusText = response.StatusText();
  if (!response.HasContent() && status >= 400) response.SetContentText(DefaultPage(status, statusText));
  const bool bodyAllowed = !(status < 200 || status == 204 || status == 304);

  std::string body;
  const TFileContent* file = nullptr;
  std::uint64_t length = 0;
  switch (response.ContentKind()) {
    case THttpResponse::TContentKind::None: break;
    case THttpResponse::TContentKind::Text: body = text::Utf8ToCp1252(response.Content()); break;
    case THttpResponse::TContentKind::Bytes: body = response.Content(); break;
    case THttpResponse::TContentKind::File: file = response.File().get(); break;
  }
  length = file ? file->Size() : body.size();

  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += HeaderText(statusText);
  head += "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  else if (http10) head += "Connection: keep-alive\r\n";
  if (bodyAllowed) {
    if (!response.ContentType().empty()) head += "Content-Type: " + HeaderText(response.ContentType()) + "\r\n";
    else if (response.HasContent()) head += "Content-Type: " + options.DefaultContentType + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "Date: " + CurrentHttpDate() + "\r\n";
  if (!options.ServerName.empty()) head += "Server: " + HeaderText(options.ServerName) + "\r\n";
  if (!response.Location().empty()) head += "Location: " + response.Location() + "\r\n";
  if (!response.AuthRealm().empty()) {
    std::string realm;
    for (const char c : HeaderText(response.AuthRealm())) {
      if (c == '"' || c == '\\') realm.push_back('\\');
      realm.push_back(c);
    }
    head += "WWW-Authenticate: Basic realm=\"" + realm + "\"\r\n";
  }
  for (const THttpCookie& cookie : response.Cookies()) {
    head += "Set-Cookie: " + HeaderText(cookie.Name) + "=" + HeaderText(cookie.Value);
    if (!cookie.Path.empty()) head += "; path=" + HeaderText(cookie.Path);
    if (cookie.Expires) head += "; expires=" + HttpDate(*cookie.Expires);
    head += "\r\n";
  }
  for (const auto& [name, value] : response.Headers()) head += name + ": " + HeaderText(value) + "\r\n";
  head += "\r\n";

  const bool sendBody = bodyAllowed && !headRequest;
  // A small file goes out with the header in one write; a large one through sendfile.
  if (sendBody && file && file->Size() <= kInlineFileBytes) {
    body.resize(file->Size());
    std::size_t done = 0;
    while (done < body.size()) {
      const ssize_t n = ::pread(file->Descriptor(), body.data() + done, body.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // unreadable, or shrank under us: the promised length cannot be kept
      done += static_cast<std::size_t>(n);
    }
    file = nullptr;
  }
  if (sendBody && file) {
    iovec part{head.data(), head.size()};
    return WriteAll(fd, &part, 1, true) && SendFile(fd, *file);
  }
  iovec parts[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
  return WriteAll(fd, parts, sendBody && !body.empty() ? 2 : 1, false);
}

bool WriteErrorResponse(int fd, int status, const THttpServerOptions& options) {
  THttpResponse response;
  response.SetStatus(status);
  return WriteResponse(fd, response, options, false, false, false);
}

std::string FormatAddress(const sockaddr_storage& address, unsigned& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(a.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
    else ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
  }
  return text;
}

bool ExpectsContinue(const bhttp::request_parser<bhttp::string_body>& parser) {
  const auto& header = parser.get();
  const auto it = header.find(bhttp::field::expect);
  return it != header.end() && HeaderNameEquals(std::string_view(it->value().data(), it->value().size()), "100-continue");
}

// Answers a request that could not be read, where an answer makes sense; the connection
// is closed afterwards either way.
void AnswerReadError(int fd, const error_code& ec, bool begun, const THttpServerOptions& options) {
  if (ec == boost::asio::error::timed_out) {
    if (begun) WriteErrorResponse(fd, 408, options);  // an idle connection just closes
  } else if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    WriteErrorResponse(fd, 431, options);
  } else if (ec == bhttp::error::body_limit) {
    WriteErrorResponse(fd, 413, options);
  } else if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) {
    // the client closed, between requests or in the middle of one
  } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
    WriteErrorResponse(fd, 400, options);  // malformed request
  }
  // anything else is a broken connection: nothing can be sent
}

// Runs the handler for one parsed request. The answer of a request the handler cannot
// see (an unsupported method, a target that is no path) is built here.
THttpResponse Answer(THttpServer::TState& state, bhttp::request<bhttp::string_body>& message,
                     const std::string& remoteAddress, unsigned remotePort, bool& keepAlive) {
  THttpResponse response;
  const std::string method(message.method_string());
  if (method != "GET" && method != "POST" && method != "HEAD") {
    response.SetStatus(501);
    response.AddHeader("Allow", "GET, HEAD, POST");
    return response;
  }
  std::vector<THttpRequest::THeader> headers;
  for (const auto& field : message) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  std::string target(message.target());
  std::optional<THttpRequest> request;
  try {
    request = THttpRequest::Build(method, std::move(target), std::move(headers), std::move(message.body()), remoteAddress,
                                  remotePort);
  } catch (const std::invalid_argument&) {
    response.SetStatus(400);
    keepAlive = false;
    return response;
  }
  try {
    state.Handler(*request, response);
  } catch (const std::exception& e) {
    response = THttpResponse();
    response.SetStatus(500);
    response.SetContentText(DefaultPage(500, response.StatusText(), e.what()));
  } catch (...) {
    response = THttpResponse();
    response.SetStatus(500);
    response.SetContentText(DefaultPage(500, response.StatusText(), "Unknown exception"));
  }
  return response;
}

// Answers the requests of one connection until it closes, fails or the server stops.
void ServeConnection(THttpServer::TState& state, int fd, const std::string& remoteAddress, unsigned remotePort) {
  const THttpServerOptions& options = state.Options;
  TSocketStream stream(fd, options);
  // Bounded: a header always fits, and the body moves on into the parser as it arrives.
  beast::flat_buffer buffer(options.MaxHeaderBytes + 64 * 1024);
  buffer.reserve(4096);  // a browser's request in one read

  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.MaxHeaderBytes));
    parser.body_limit(options.MaxBodyBytes);
    stream.BeginRequest(buffer.size() > 0);

    error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    if (!ec && !parser.is_done()) {
      if (ExpectsContinue(parser) && !WriteText(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
      bhttp::read(stream, buffer, parser, ec);
    }
    if (ec) {
      if (!state.Stopping.load()) AnswerReadError(fd, ec, parser.got_some() || buffer.size() > 0, options);
      return;
    }
    if (state.Stopping.load()) return;

    bhttp::request<bhttp::string_body>& message = parser.get();
    const bool http10 = message.version() < 11;
    const bool headRequest = message.method_string() == "HEAD";
    bool keepAlive = message.keep_alive();
    THttpResponse response = Answer(state, message, remoteAddress, remotePort, keepAlive);
    if (state.Stopping.load()) keepAlive = false;
    if (!WriteResponse(fd, response, options, headRequest, keepAlive, http10) || !keepAlive) return;
  }
}

void RunConnection(std::shared_ptr<THttpServer::TState> state, int fd, sockaddr_storage address) {
  try {
    unsigned port = 0;
    const std::string remote = FormatAddress(address, port);
    ServeConnection(*state, fd, remote, port);
  } catch (...) {
    // A connection ends quietly; the server goes on serving others.
  }
  std::lock_guard lock(state->Mutex);
  state->Sockets.erase(fd);
  ::close(fd);
  --state->Active;
  state->Changed.notify_all();
}

void AcceptLoop(std::shared_ptr<THttpServer::TState> state, int listenSocket) {
  for (;;) {
    {
      std::unique_lock lock(state->Mutex);
      state->Changed.wait(lock, [&] { return state->Stopping.load() || state->Active < state->Options.MaxConnections; });
      if (state->Stopping.load()) return;
    }
    pollfd fds[2] = {{listenSocket, POLLIN, 0}, {state->StopEvent, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: back off briefly instead of spinning; other errors are the
      // client's (a reset before accept) and are skipped.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::poll(nullptr, 0, 50);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval receive = ToTimeval(std::min(state->Options.KeepAliveTimeout, state->Options.RequestTimeout));
    const timeval send = ToTimeval(state->Options.WriteTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    {
      std::lock_guard lock(state->Mutex);
      ++state->Active;
      state->Sockets.insert(fd);
    }
    try {
      std::thread(RunConnection, state, fd, address).detach();
    } catch (...) {
      std::lock_guard lock(state->Mutex);
      state->Sockets.erase(fd);
      ::close(fd);
      --state->Active;
    }
  }
}

[[noreturn]] void ThrowBindError(const THttpServerOptions& options, int error) {
  const std::string where = options.BindAddress.empty() ? "all addresses" : options.BindAddress;
  throw EHttpServerError("Could not listen on port " + std::to_string(options.Port) + " (" + where +
                         "): " + std::strerror(error));
}

// Creates the listening socket. Returns -1 with errno set when the address family is
// not available.
int TryListen(int family, const sockaddr* address, socklen_t length, const THttpServerOptions& options) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  const int zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6 && options.BindAddress.empty()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, address, length) != 0 || ::listen(fd, options.ListenQueue) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int Listen(const THttpServerOptions& options) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(options.Port);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(options.Port);

  if (options.BindAddress.empty()) {
    v6.sin6_addr = in6addr_any;
    int fd = TryListen(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6, options);
    if (fd >= 0) return fd;
    if (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL) ThrowBindError(options, errno);
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    fd = TryListen(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4, options);
    if (fd < 0) ThrowBindError(options, errno);
    return fd;
  }
  int fd;
  if (::inet_pton(AF_INET, options.BindAddress.c_str(), &v4.sin_addr) == 1)
    fd = TryListen(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4, options);
  else if (::inet_pton(AF_INET6, options.BindAddress.c_str(), &v6.sin6_addr) == 1)
    fd = TryListen(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6, options);
  else
    throw EHttpServerError("Not a numeric IP address: \"" + options.BindAddress + "\"");
  if (fd < 0) ThrowBindError(options, errno);
  return fd;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  unsigned port = 0;
  FormatAddress(address, port);
  return static_cast<std::uint16_t>(port);
}

}  // namespace

THttpServer::THttpServer(THttpServerOptions options, THandler handler)
    : FOptions(std::move(options)), FHandler(std::move(handler)) {}

THttpServer::~THttpServer() { Stop(); }

void THttpServer::Start() {
  std::lock_guard lock(FMutex);
  if (FState) return;
  if (!FHandler) throw EHttpServerError("The HTTP server has no handler");
  if (FOptions.MaxConnections < 1) throw EHttpServerError("MaxConnections must be at least 1");

  auto state = std::make_shared<TState>();
  state->Options = FOptions;
  state->Handler = FHandler;
  state->StopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->StopEvent < 0) throw EHttpServerError(std::string("Cannot create an event: ") + std::strerror(errno));

  const int listenSocket = Listen(FOptions);
  try {
    FAcceptor = std::thread(AcceptLoop, state, listenSocket);
  } catch (const std::system_error& e) {
    ::close(listenSocket);
    throw EHttpServerError(std::string("Cannot start the listener thread: ") + e.what());
  }
  FListenSocket = listenSocket;
  FBoundPort = LocalPort(listenSocket);
  FState = std::move(state);
}

bool THttpServer::Stop() {
  std::lock_guard lock(FMutex);
  if (!FState) return true;
  const std::shared_ptr<TState> state = std::move(FState);
  {
    std::lock_guard stateLock(state->Mutex);
    state->Stopping = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(state->StopEvent, &one, sizeof one);
  state->Changed.notify_all();
  FAcceptor.join();
  // Closing the listener refuses the clients still in its queue.
  ::close(FListenSocket);
  FListenSocket = -1;
  FBoundPort = 0;

  std::unique_lock stateLock(state->Mutex);
  // Waiting reads end at once; answers being written still go out.
  for (const int fd : state->Sockets) ::shutdown(fd, SHUT_RD);
  const bool drained = state->Changed.wait_for(stateLock, state->Options.DrainLimit, [&] { return state->Active == 0; });
  if (!drained) {
    // Handlers still running: cut their connections. Their threads end when the handler
    // returns; they keep the shared state alive until then.
    for (const int fd : state->Sockets) ::shutdown(fd, SHUT_RDWR);
  }
  return drained;
}

bool THttpServer::Active() const {
  std::lock_guard lock(FMutex);
  return FState != nullptr;
}

std::uint16_t THttpServer::Port() const {
  std::lock_guard lock(FMutex);
  return FBoundPort;
}

}  // namespace kalvora::http
