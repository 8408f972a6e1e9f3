#include "platform/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/http/requestreader.h"
#include "platform/http/tlsstream.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"

namespace kalvora::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using TClock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// A descriptor, closed with its owner.
class TDescriptor {
 public:
  TDescriptor() = default;
  explicit TDescriptor(int fd) : FFd(fd) {}
  ~TDescriptor() { Reset(); }
  TDescriptor(TDescriptor&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TDescriptor& operator=(TDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
};

// After an answer, a handler thread watches its connection this long for the next
// request before it hands the connection back to the reader: a client that sends the
// next request at once (a browser fetching a page's pictures) stays on its thread.
constexpr std::chrono::milliseconds kLinger{20};
// While other requests wait for a handler, a handler answers the further requests of its
// connection for at most this long before the connection queues again behind the others.
constexpr std::chrono::milliseconds kSlice{10};
// Descriptors kept free beside the connections (listener, files being sent, databases).
constexpr int kDescriptorReserve = 128;
// Clients accepted per wake of the reader, so that waiting connections are read between.
constexpr int kAcceptBatch = 64;
// A connection is reclaimed for a newcomer only after waiting this long (for a request,
// for the rest of its header, or for its client to read), so that a client is not cut
// between its connect and its first request; a handshake only when its client has sent
// nothing for this long, so that a slow link's round trips are not taken for a stall.
constexpr std::chrono::milliseconds kReclaimAfter{500};
// How long the reader stops accepting when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptBackoff{50};
// A connection whose last answer is written lingers: what its client still sends is read
// and dropped until the client closes too, until it has sent nothing for kLingerQuiet, or
// for at most kLingerTime and twice a request's largest size (at least kLingerBytes): a
// body refused as too large is dropped whole.
constexpr std::chrono::milliseconds kLingerQuiet{2000};
constexpr std::chrono::milliseconds kLingerTime{10000};
constexpr std::size_t kLingerBytes = 1024 * 1024;
// A file answer up to this size goes out with its header in one write.
constexpr std::uint64_t kInlineFileBytes = 16 * 1024;
// File bytes read and encrypted at a time for a TLS connection.
constexpr std::size_t kTlsPiece = 64 * 1024;

// An answer on its way out: the header and a content from memory, then, if any, the
// content of a file (a spooled answer, or a file answer). It is written without waiting,
// as far as the socket takes it: by the handler that built it, then by the reader.
struct TOutgoing {
  std::string Bytes;  // the header and, from memory, the content
  std::size_t Sent = 0;
  TDescriptor Spool;                         // a spooled answer's file
  std::shared_ptr<const TFileContent> File;  // keeps a file answer open
  int FileFd = -1;
  off_t FileOffset = 0;
  off_t FileSize = 0;
  std::string Piece;  // TLS: file bytes read and not yet all written
  std::size_t PieceSent = 0;
  bool CloseAfter = false;
  TClock::time_point Stalled;  // since when no byte could be written
  // The server's count of answer bytes held in memory, which this answer's Bytes are part of.
  std::atomic<std::size_t>* Held = nullptr;
  std::size_t HeldBytes = 0;

  TOutgoing() = default;
  TOutgoing(const TOutgoing&) = delete;
  TOutgoing& operator=(const TOutgoing&) = delete;
  ~TOutgoing() {
    if (Held != nullptr) *Held -= HeldBytes;
  }
};

// What a handler does with its connection after an answer: close it (broken, or at the
// stop), linger (the answer that ends the connection is written), give it back to the
// reader to wait for the next request or to write the rest of the answer, or queue its
// next request again.
enum class TNext { Close, Linger, WaitAtReader, WriteAtReader, QueueAgain };

// One client connection. The reader thread owns it; while its request waits for a handler
// or is being answered it is lent out, and only that handler touches it.
struct TConnection {
  TDescriptor Socket;
  std::unique_ptr<TTlsStream> Tls;  // on a TLS server; closed before the socket
  std::string RemoteAddress;
  unsigned RemotePort = 0;
  beast::flat_buffer Buffer;  // received, not yet parsed
  std::optional<TRequestParser> Parser;
  bool Begun = false;                // a byte of the current request has arrived
  bool ContinueSent = false;         // the current request's "100 Continue" is decided
  bool HadRequest = false;           // a complete request has arrived (the first header's time is over)
  TClock::time_point Opened;         // when it was accepted
  TClock::time_point Heard;          // when the reader last took bytes of the client
  TClock::time_point Since;          // when it became idle, or when its current request began
  TNext Next = TNext::WaitAtReader;  // set by the handler that gives it back
  int Lane = 0;                      // of the complete request, while it waits for or has a handler
  std::unique_ptr<TOutgoing> Out;    // an answer still being written
  // The reader's own.
  bool Lent = false;
  bool Closed = false;
  bool WatchWrite = false;  // the handshake waits for room to write
  bool Lingering = false;   // its last answer is written; the client's bytes are dropped
  TClock::time_point LingerEnd;
  std::size_t Dropped = 0;  // bytes dropped while lingering

  TConnection(TDescriptor socket, std::size_t bufferLimit) : Socket(std::move(socket)), Buffer(bufferLimit) {}
};

}  // namespace

struct THttpServer::TState {
  THttpServerOptions Options;
  THandler Handler;
  int SlotLimit = 0;                 // MaxConnections, within the descriptors the process may open
  std::unique_ptr<TTlsContext> Tls;  // null: plain HTTP
  TDescriptor Listener;
  TDescriptor Poller;  // epoll: the listener, Wake, and the connections at the reader
  TDescriptor Wake;    // eventfd: connections given back, the stop
  std::thread Reader;
  std::vector<std::thread> Handlers;  // started by the reader, joined by Stop

  // Bytes of the answers held in memory until their clients take them (before the
  // connections, whose answers count themselves out when they go).
  std::atomic<std::size_t> HeldAnswerBytes{0};

  // The reader's own while it runs; Stop's after it ended.
  std::unordered_map<TConnection*, std::unique_ptr<TConnection>> Connections;
  std::unordered_map<std::string, int> PerAddress;
  std::vector<std::unique_ptr<TConnection>> Closing;  // closed during one round of events
  bool ListenerPaused = false;
  TClock::time_point ResumeListener = TClock::time_point::max();
  TClock::time_point NextCheck = TClock::time_point::max();
  bool ReaderDrained = false;  // at the stop, every answer was written in time

  // Shared, under Mutex.
  std::mutex Mutex;
  std::condition_variable WorkArrived;  // wakes handler threads
  std::condition_variable HandlerDone;  // wakes Stop
  std::atomic<bool> Stopping{false};
  TClock::time_point DrainEnd;     // set before Stopping: when answers still on their way are cut
  std::deque<TConnection*> Ready;  // complete requests waiting for a handler
  // Also read without the lock, to see whether a request waits for a handler in vain.
  std::atomic<std::size_t> ReadyCount{0};
  std::atomic<std::size_t> IdleHandlers{0};
  std::atomic<std::size_t> HandlerCount{0};
  std::size_t Threads = 0;                // handler threads (and the drain call) that have not ended yet
  bool LeftToHandlers = false;            // a stop left threads running: the last of them to end frees the state
  std::thread DrainCall;                  // runs OnDrainLimit at the stop
  bool DrainCallRunning = false;          // it has not returned yet
  std::vector<TConnection*> Returned;     // given back by handlers
  std::unordered_set<TConnection*> Busy;  // in a handler
  std::unordered_map<std::string, int> InHandler;  // of Busy, per client address
  std::unordered_map<std::string, int> Waiting;    // of Ready, per client address
  std::vector<int> InLane;                         // of Busy, per lane
};

namespace {

using TState = THttpServer::TState;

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

// The header of an answer, up to and including its empty line.
std::string AnswerHead(const THttpResponse& response, const THttpServerOptions& options, bool hasContent,
                       std::uint64_t length, bool keepAlive, bool http10) {
  const int status = response.Status();
  const bool bodyAllowed = !(status < 200 || status == 204 || status == 304);
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += HeaderText(response.StatusText());
  head += "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  else if (http10) head += "Connection: keep-alive\r\n";
  if (bodyAllowed) {
    if (!response.ContentType().empty()) head += "Content-Type: " + HeaderText(response.ContentType()) + "\r\n";
    else if (hasContent) head += "Content-Type: " + options.DefaultContentType + "\r\n";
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
  return head;
}

// An unnamed temporary file (gone with its descriptor) in the spool folder: the content of a
// large answer waits there, not in memory, while a slow client reads it.
class TSpoolFile {
 public:
  explicit TSpoolFile(const std::string& folder) {
    std::string where = folder;
    if (where.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      where = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    FFile = TDescriptor(::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (FFile.Valid()) return;
    std::string name = where + "/kalvora-answer-XXXXXX";
    FFile = TDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (FFile.Valid()) ::unlink(name.c_str());
  }
  bool Valid() const { return FFile.Valid() && !FFailed; }
  TDescriptor Take() { return std::move(FFile); }
  int Descriptor() const { return FFile.Get(); }
  std::uint64_t Size() const { return FSize; }
  void Append(std::string_view bytes) {
    while (Valid() && !bytes.empty()) {
      const ssize_t n = ::write(FFile.Get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        FFailed = true;  // a full disk, say: the answer then leaves from memory
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      FSize += static_cast<std::uint64_t>(n);
    }
  }

 private:
  TDescriptor FFile;
  std::uint64_t FSize = 0;
  bool FFailed = false;
};

// Spools a large text or byte content (or, with force, any above a few KB) into a
// temporary file, text converted to windows-1252 piece by piece, and frees the content.
// Nothing (the content left as it was) when the content is small or the file cannot be written.
std::optional<TSpoolFile> Spool(THttpResponse& response, const THttpServerOptions& options, bool force) {
  const std::string& content = response.Content();
  const bool text = response.ContentKind() == THttpResponse::TContentKind::Text;
  const bool large = options.SpoolThreshold != 0 && content.size() > options.SpoolThreshold;
  if (!(large || force) || (!text && response.ContentKind() != THttpResponse::TContentKind::Bytes)) return std::nullopt;
  std::optional<TSpoolFile> spool(std::in_place, options.SpoolFolder);
  constexpr std::size_t kPiece = 256 * 1024;
  std::string_view rest = content;
  while (spool->Valid() && !rest.empty()) {
    std::size_t take = std::min(kPiece, rest.size());
    // Text is cut between characters, never inside one.
    while (text && take < rest.size() && take > 0 && (static_cast<unsigned char>(rest[take]) & 0xC0) == 0x80) --take;
    if (take == 0) take = std::min(kPiece, rest.size());
    spool->Append(text ? std::string_view(text::Utf8ToCp1252(rest.substr(0, take))) : rest.substr(0, take));
    rest.remove_prefix(take);
  }
  if (!spool->Valid()) return std::nullopt;
  return spool;
}

// Prepares one answer for writing. A content above SpoolThreshold, or one that would
// take the answers held in memory beyond MaxAnswerMemory, leaves from a temporary file,
// its memory freed at once.
std::unique_ptr<TOutgoing> Prepare(TState& state, THttpResponse& response, bool headRequest, bool keepAlive,
                                   bool http10) {
  const THttpServerOptions& options = state.Options;
  const int status = response.Status();
  if (!response.HasContent() && status >= 400) response.SetContentText(DefaultPage(status, response.StatusText()));
  const bool bodyAllowed = !(status < 200 || status == 204 || status == 304);
  const bool hasContent = response.HasContent();
  auto out = std::make_unique<TOutgoing>();
  out->CloseAfter = !keepAlive;
  out->Stalled = TClock::now();

  std::string body;
  std::uint64_t fileSize = 0;
  const bool overBudget = options.MaxAnswerMemory > 0 && response.Content().size() > kInlineFileBytes &&
                          state.HeldAnswerBytes.load() + response.Content().size() > options.MaxAnswerMemory;
  std::optional<TSpoolFile> spool = Spool(response, options, overBudget);
  if (spool) {
    response.ClearContent();
    fileSize = spool->Size();
    out->Spool = spool->Take();
    out->FileFd = out->Spool.Get();
  } else {
    switch (response.ContentKind()) {
      case THttpResponse::TContentKind::None: break;
      case THttpResponse::TContentKind::Text: body = text::Utf8ToCp1252(response.Content()); break;
      case THttpResponse::TContentKind::Bytes: body = response.Content(); break;
      case THttpResponse::TContentKind::File:
        out->File = response.File();
        out->FileFd = out->File->Descriptor();
        fileSize = out->File->Size();
        break;
    }
  }
  const std::uint64_t length = out->FileFd >= 0 ? fileSize : body.size();
  out->Bytes = AnswerHead(response, options, hasContent, length, keepAlive, http10);
  const bool sendBody = bodyAllowed && !headRequest;
  if (!sendBody) {
    out->FileFd = -1;
  } else if (out->FileFd >= 0 && fileSize <= kInlineFileBytes) {
    // A small file goes out with the header in one write.
    body.resize(fileSize);
    std::size_t done = 0;
    while (done < body.size()) {
      const ssize_t n = ::pread(out->FileFd, body.data() + done, body.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return nullptr;  // unreadable, or shrank under us: the promised length cannot be kept
      done += static_cast<std::size_t>(n);
    }
    out->FileFd = -1;
  }
  if (sendBody) out->Bytes += body;
  out->FileSize = out->FileFd >= 0 ? static_cast<off_t>(fileSize) : 0;
  out->Held = &state.HeldAnswerBytes;
  out->HeldBytes = out->Bytes.size();
  state.HeldAnswerBytes += out->HeldBytes;
  return out;
}

enum class TWrite { Done, Blocked, Broken };

// Writes bytes without waiting: through TLS, or to the socket (with more to follow).
ssize_t SendSome(TConnection& c, std::string_view bytes, bool more) {
  if (!c.Tls)
    return ::send(c.Socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
  std::size_t done = 0;
  switch (c.Tls->WriteSome(bytes.data(), bytes.size(), done)) {
    case TTlsStream::TStatus::Done: return static_cast<ssize_t>(done);
    case TTlsStream::TStatus::WantWrite: errno = EAGAIN; return -1;
    default: errno = EPIPE; return -1;
  }
}

// Moves the next file bytes of the answer: sendfile on a plain connection, a piece read
// for TLS. >0: progress; 0: the file shrank; -1 with errno.
ssize_t SendFilePart(TConnection& c, TOutgoing& o) {
  if (!c.Tls)
    return ::sendfile(c.Socket.Get(), o.FileFd, &o.FileOffset, static_cast<std::size_t>(o.FileSize - o.FileOffset));
  o.Piece.resize(static_cast<std::size_t>(std::min<off_t>(o.FileSize - o.FileOffset, kTlsPiece)));
  const ssize_t n = ::pread(o.FileFd, o.Piece.data(), o.Piece.size(), o.FileOffset);
  o.Piece.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  o.PieceSent = 0;
  if (n > 0) o.FileOffset += n;
  return n;
}

// Writes what the connection's answer has left, as far as the socket takes it now.
TWrite TryWrite(TConnection& c) {
  TOutgoing& o = *c.Out;
  for (;;) {
    ssize_t n;
    if (o.Sent < o.Bytes.size()) {
      n = SendSome(c, std::string_view(o.Bytes).substr(o.Sent), o.FileFd >= 0);
      if (n > 0) o.Sent += static_cast<std::size_t>(n);
      if (o.Sent == o.Bytes.size()) {  // its memory goes at once, not when the file is sent too
        std::string().swap(o.Bytes);
        o.Sent = 0;
        if (o.Held != nullptr) *o.Held -= std::exchange(o.HeldBytes, 0);
      }
    } else if (o.PieceSent < o.Piece.size()) {
      n = SendSome(c, std::string_view(o.Piece).substr(o.PieceSent), false);
      if (n > 0) o.PieceSent += static_cast<std::size_t>(n);
    } else if (o.FileFd >= 0 && o.FileOffset < o.FileSize) {
      n = SendFilePart(c, o);
      if (n == 0) return TWrite::Broken;  // the promised length cannot be kept
    } else {
      return TWrite::Done;
    }
    if (n > 0) {
      o.Stalled = TClock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TWrite::Blocked;
    return TWrite::Broken;
  }
}

// The status that answers a request that could not be read, where an answer makes sense
// (0: none; the connection is closed afterwards either way).
int ReadErrorStatus(const error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  // the client closed, between requests or in the middle of one
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return 0;
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return 400;  // malformed
  return 0;  // anything else is a broken connection: nothing can be sent
}

// A short error answer that closes its connection.
std::unique_ptr<TOutgoing> ErrorAnswer(TState& state, int status) {
  THttpResponse response;
  response.SetStatus(status);
  return Prepare(state, response, false, false, false);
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

bool ExpectsContinue(const TRequestParser& parser) {
  const auto& header = parser.get();
  const auto it = header.find(bhttp::field::expect);
  return it != header.end() &&
         HeaderNameEquals(std::string_view(it->value().data(), it->value().size()), "100-continue");
}

// ---- reading requests ---------------------------------------------------------------

void StartRequest(TConnection& c, const THttpServerOptions& options) {
  c.Parser.emplace();
  LimitParser(*c.Parser, options.MaxHeaderBytes, options.MaxBodyBytes);
  c.Begun = c.Buffer.size() > 0;
  c.ContinueSent = false;
  c.Since = TClock::now();
}

// When the connection's wait ends: the write timeout from the last byte an answer could
// write; the header time of the first request from the connect; the keep-alive timeout
// while idle, then the header and request timeouts from the request's first byte.
TClock::time_point Deadline(const TConnection& c, const THttpServerOptions& options) {
  const std::chrono::milliseconds header = std::min(options.HeaderTimeout, options.RequestTimeout);
  if (c.Lingering) return std::min(c.Heard + kLingerQuiet, c.LingerEnd);
  if (c.Out) return c.Out->Stalled + options.WriteTimeout;
  if (c.Tls && !c.Tls->Established()) return c.Opened + header;
  const bool headerDone = c.Begun && c.Parser->is_header_done();
  if (!c.HadRequest && !headerDone) return c.Opened + header;
  if (!c.Begun) return c.Since + std::min(options.KeepAliveTimeout, options.RequestTimeout);
  if (!headerDone) return c.Since + header;
  return c.Since + options.RequestTimeout;
}

enum class TProgress { NeedMore, Complete, Failed };

// Reads what the connection holds, without waiting, as recv does: 0 at its end, -1 with
// errno EAGAIN when nothing waits.
ssize_t Receive(TConnection& c, char* buffer, std::size_t size) {
  if (!c.Tls) return ::recv(c.Socket.Get(), buffer, size, MSG_DONTWAIT);
  std::size_t got = 0;
  switch (c.Tls->Read(buffer, size, got)) {
    case TTlsStream::TStatus::Done: return static_cast<ssize_t>(got);
    case TTlsStream::TStatus::Closed: return 0;
    case TTlsStream::TStatus::Failed: errno = ECONNRESET; return -1;
    default: errno = EAGAIN; return -1;
  }
}

// Sends a short message without waiting; false unless all of it went.
bool SendNow(TConnection& c, std::string_view bytes) {
  if (c.Tls) return c.Tls->Write(bytes.data(), bytes.size(), false);
  return ::send(c.Socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(bytes.size());
}

// Whether bytes of the client wait to be read (a look, nothing is consumed).
bool HasUnread(TConnection& c) {
  if (c.Tls && c.Tls->Pending()) return true;
  char byte;
  return ::recv(c.Socket.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Reads what the socket holds, without waiting, into the parser of the current request.
TProgress Advance(TConnection& c, error_code& ec) {
  ec = {};
  char chunk[16 * 1024];
  for (;;) {
    if (c.Buffer.size() > 0) {
      if (!c.Begun) {
        c.Begun = true;
        c.Since = TClock::now();
      }
      if (FeedParser(*c.Parser, c.Buffer, ec)) return TProgress::Complete;
      if (ec) return TProgress::Failed;
      if (c.Parser->is_header_done() && !c.ContinueSent) {
        c.ContinueSent = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (ExpectsContinue(*c.Parser) && !SendNow(c, kContinue)) {
          ec = error_code(ECONNRESET, boost::system::system_category());
          return TProgress::Failed;
        }
      }
    }
    const std::size_t room = std::min(sizeof chunk, c.Buffer.max_size() - c.Buffer.size());
    if (room == 0) {
      ec = bhttp::error::buffer_overflow;
      return TProgress::Failed;
    }
    const ssize_t n = Receive(c, chunk, room);
    if (n > 0) {
      c.Heard = TClock::now();
      const auto space = c.Buffer.prepare(static_cast<std::size_t>(n));
      std::memcpy(space.data(), chunk, static_cast<std::size_t>(n));
      c.Buffer.commit(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      ec = c.Begun ? bhttp::error::partial_message : bhttp::error::end_of_stream;
      return TProgress::Failed;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TProgress::NeedMore;
    ec = error_code(errno, boost::system::system_category());
    return TProgress::Failed;
  }
}

void Signal(const TDescriptor& event) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(event.Get(), &one, sizeof one);
}

// ---- handler threads ----------------------------------------------------------------

// Runs the handler for one parsed request. The answer of a request the handler cannot
// see (an unsupported method, a missing Host, a target that is no path) is built here.
THttpResponse Answer(TState& state, TRequestMessage& message, const std::string& remoteAddress, unsigned remotePort,
                     bool& keepAlive) {
  THttpResponse response;
  if (const int refusal = RefusalStatus(message, state.Options.MaxParams)) {
    response.SetStatus(refusal);
    if (refusal == 501) response.AddHeader("Allow", "GET, HEAD, POST");
    else keepAlive = false;
    if (refusal == 413)
      response.SetContentText(DefaultPage(413, response.StatusText(),
                                          "More than " + std::to_string(state.Options.MaxParams) + " parameters"));
    return response;
  }
  std::optional<THttpRequest> request;
  try {
    request = BuildRequest(message, remoteAddress, remotePort);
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

// Whether requests wait that no handler can take: every handler is busy and the pool is
// at its size.
bool OthersWait(const TState& state) {
  return state.ReadyCount.load() > state.IdleHandlers.load() &&
         state.HandlerCount.load() >= static_cast<std::size_t>(state.Options.MaxHandlers);
}

// Watches the connection for its next request for up to kLinger, in short steps so that
// the wait ends when other requests come to wait for a handler. True when bytes arrived.
bool AwaitNext(const TState& state, const TConnection& c) {
  if (c.Tls && c.Tls->Pending()) return true;
  const int fd = c.Socket.Get();
  constexpr int kStep = 2;
  for (int waited = 0; waited < kLinger.count(); waited += kStep) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, kStep) != 0) return true;  // bytes, the end, or an error: Advance tells
    if (OthersWait(state) || state.Stopping.load()) return false;
  }
  return false;
}

// The lane of a complete request (0 when the server has no lanes or the lane is unknown).
int LaneOf(const TState& state, const TConnection& c) {
  if (!state.Options.LaneOf) return 0;
  const auto target = c.Parser->get().target();
  const int lane = state.Options.LaneOf(std::string_view(target.data(), target.size()));
  return lane > 0 && lane <= static_cast<int>(state.Options.LaneHandlers.size()) ? lane : 0;
}

// Writes the connection's answer as far as the socket takes it now; the rest is the
// reader's to write.
TNext SendAnswer(TConnection& c) {
  if (!c.Out) return TNext::Close;  // a file answer that could not be read
  switch (TryWrite(c)) {
    case TWrite::Broken: return TNext::Close;
    case TWrite::Blocked: return TNext::WriteAtReader;
    case TWrite::Done: break;
  }
  const bool close = c.Out->CloseAfter;
  c.Out.reset();
  return close ? TNext::Linger : TNext::WaitAtReader;
}

// Builds the answer of one parsed request into the connection's Out.
void AnswerOne(TState& state, TConnection& c, TRequestMessage& message) {
  const bool http10 = message.version() < 11;
  const bool headRequest = message.method_string() == "HEAD";
  bool keepAlive = message.keep_alive();
  THttpResponse response = Answer(state, message, c.RemoteAddress, c.RemotePort, keepAlive);
  // The request's body is no longer needed once the handler has run.
  std::string().swap(message.body());
  if (state.Stopping.load()) keepAlive = false;
  c.Out = Prepare(state, response, headRequest, keepAlive, http10);
}

// Answers the connection's complete request, and the requests that follow at once: the
// next one already there (pipelined, or sent right after the answer) is answered on this
// thread, for up to a time slice while other requests wait for a handler. An answer the
// client does not take at once goes to the reader to write: a handler never waits on a client.
TNext Serve(TState& state, TConnection& c) {
  const THttpServerOptions& options = state.Options;
  const TClock::time_point sliceEnd = TClock::now() + kSlice;
  const int lane = c.Lane;
  for (;;) {
    AnswerOne(state, c, c.Parser->get());
    if (const TNext sent = SendAnswer(c); sent != TNext::WaitAtReader) return sent;

    StartRequest(c, options);
    error_code ec;
    TProgress progress = Advance(c, ec);
    const bool othersWait = OthersWait(state);
    if (progress == TProgress::NeedMore && !c.Begun && !othersWait && AwaitNext(state, c)) progress = Advance(c, ec);
    if (state.Stopping.load()) return TNext::Close;
    switch (progress) {
      case TProgress::Complete:
        c.Lane = LaneOf(state, c);
        // A request of a bounded lane takes its turn there.
        if (c.Lane != lane || c.Lane != 0 || (othersWait && TClock::now() >= sliceEnd)) return TNext::QueueAgain;
        continue;
      case TProgress::Failed:
        if (const int status = ReadErrorStatus(ec)) {
          c.Out = ErrorAnswer(state, status);
          return SendAnswer(c);
        }
        return TNext::Close;
      case TProgress::NeedMore: return TNext::WaitAtReader;
    }
  }
}

// A complete request joins, or leaves, the requests waiting for a handler. Under the
// server's mutex.
void Enqueue(TState& state, TConnection& c) {
  state.Ready.push_back(&c);
  ++state.Waiting[c.RemoteAddress];
  state.ReadyCount = state.Ready.size();
}

void Dequeue(TState& state, std::deque<TConnection*>::iterator which) {
  if (const auto count = state.Waiting.find((*which)->RemoteAddress); --count->second == 0) state.Waiting.erase(count);
  state.Ready.erase(which);
  state.ReadyCount = state.Ready.size();
}

int CountOf(const std::unordered_map<std::string, int>& counts, const std::string& address) {
  const auto found = counts.find(address);
  return found == counts.end() ? 0 : found->second;
}

// Whether the request's address and lane may take a further handler now. Under the
// server's mutex.
bool Servable(const TState& state, const TConnection& c) {
  if (c.Lane > 0 && state.InLane[c.Lane] >= state.Options.LaneHandlers[c.Lane - 1]) return false;
  const int cap = state.Options.MaxHandlersPerAddress;
  return cap <= 0 || CountOf(state.InHandler, c.RemoteAddress) < cap;
}

// The waiting request to answer next, or Ready.end(): of the servable ones, the first of
// the address with the fewest requests in the server (in a handler or waiting), so that
// a newcomer goes before addresses that have many. Under the server's mutex.
std::deque<TConnection*>::iterator NextServable(TState& state) {
  auto best = state.Ready.end();
  int fewest = INT_MAX;
  for (auto it = state.Ready.begin(); it != state.Ready.end(); ++it) {
    if (!Servable(state, **it)) continue;
    const std::string& address = (*it)->RemoteAddress;
    const int load = CountOf(state.InHandler, address) + CountOf(state.Waiting, address);
    if (load >= fewest) continue;
    best = it;
    fewest = load;
    if (load == 1) break;  // none can have fewer
  }
  return best;
}

// Whether more requests could be answered now than handlers are idle: a further handler
// thread is then worth starting. Under the server's mutex.
bool NeedsHandler(const TState& state) {
  std::size_t servable = 0;
  for (const TConnection* c : state.Ready)
    if (Servable(state, *c) && ++servable > state.IdleHandlers) return true;
  return false;
}

// Gives a connection back from a handler thread. Under the server's mutex.
void GiveBack(TState& state, TConnection& c, TNext next) {
  if (next == TNext::QueueAgain && !state.Stopping.load()) {
    Enqueue(state, c);  // its next request waits its turn behind the others
    state.WorkArrived.notify_all();
    return;
  }
  if (state.Stopping.load() && next != TNext::WriteAtReader && next != TNext::Linger) {
    ::shutdown(c.Socket.Get(), SHUT_RDWR);  // the client sees the end now
    next = TNext::Close;
  }
  c.Next = next;
  if (state.Returned.empty()) Signal(state.Wake);  // one wake takes them all
  state.Returned.push_back(&c);
}

// Answers requests until the stop. Under the server's mutex (held by lock), which it lets
// go while a request is answered.
void ServeUntilStop(TState& state, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    ++state.IdleHandlers;
    std::deque<TConnection*>::iterator servable;
    state.WorkArrived.wait(
        lock, [&] { return state.Stopping.load() || (servable = NextServable(state)) != state.Ready.end(); });
    --state.IdleHandlers;
    if (state.Stopping.load()) return;
    TConnection& c = **servable;
    Dequeue(state, servable);
    state.Busy.insert(&c);
    ++state.InHandler[c.RemoteAddress];
    const int lane = c.Lane;
    ++state.InLane[lane];
    lock.unlock();

    TNext next = TNext::Close;
    try {
      next = Serve(state, c);
    } catch (...) {
      // A connection ends quietly; the server goes on serving others.
    }

    lock.lock();
    state.Busy.erase(&c);
    --state.InLane[lane];
    if (const auto count = state.InHandler.find(c.RemoteAddress); --count->second == 0) state.InHandler.erase(count);
    GiveBack(state, c, next);
    // A request that waited for this address's or this lane's room may go now.
    if (!state.Ready.empty()) state.WorkArrived.notify_all();
    if (state.Stopping.load()) state.HandlerDone.notify_all();
  }
}

// A thread of the server ends (under the server's mutex, held by lock). A stop that left
// threads running (stuck past its grace) gave the state up to them: the last of them to end
// frees it, once nobody else can reach it.
void ThreadEnds(TState& state, std::unique_lock<std::mutex>& lock) {
  const bool last = --state.Threads == 0 && state.LeftToHandlers;
  state.HandlerDone.notify_all();
  lock.unlock();
  if (last) delete &state;
}

void RunHandler(TState& state) {
  std::unique_lock lock(state.Mutex);
  ServeUntilStop(state, lock);
  ThreadEnds(state, lock);
}

// Runs OnDrainLimit on a thread of its own: a cancel may itself wait on the host (a driver
// whose cancel waits for the statement it cancels), and must not hold the stop either.
void RunDrainCall(TState& state) {
  try {
    state.Options.OnDrainLimit();
  } catch (...) {
    // the stop goes on
  }
  std::unique_lock lock(state.Mutex);
  state.DrainCallRunning = false;
  ThreadEnds(state, lock);
}

// ---- the reader ---------------------------------------------------------------------

bool Watch(TState& state, int fd, void* tag, int operation, std::uint32_t events = EPOLLIN) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  return ::epoll_ctl(state.Poller.Get(), operation, fd, &event) == 0;
}

void PauseListener(TState& state, TClock::time_point resumeAt) {
  if (!state.ListenerPaused) ::epoll_ctl(state.Poller.Get(), EPOLL_CTL_DEL, state.Listener.Get(), nullptr);
  state.ListenerPaused = true;
  state.ResumeListener = resumeAt;
  state.NextCheck = std::min(state.NextCheck, resumeAt);
}

void ResumeListener(TState& state) {
  if (state.ListenerPaused && state.Listener.Valid())
    Watch(state, state.Listener.Get(), &state.Listener, EPOLL_CTL_ADD);
  state.ListenerPaused = false;
  state.ResumeListener = TClock::time_point::max();
}

void Progress(TState& state, TConnection& c);

// Closes a connection at the reader, or one a handler gave back; its slot is free at once.
void Close(TState& state, TConnection& c) {
  if (c.Closed) return;
  c.Closed = true;
  if (!c.Lent) ::epoll_ctl(state.Poller.Get(), EPOLL_CTL_DEL, c.Socket.Get(), nullptr);
  const auto count = state.PerAddress.find(c.RemoteAddress);
  if (count != state.PerAddress.end() && --count->second <= 0) state.PerAddress.erase(count);
  auto node = state.Connections.extract(&c);
  if (!node.empty()) state.Closing.push_back(std::move(node.mapped()));  // freed after this round of events
  if (state.ListenerPaused && state.ResumeListener == TClock::time_point::max()) ResumeListener(state);
}

// Sends a short error answer without waiting (what does not fit at once is cut), then
// closes at once: for a connection that gives way, whose slot is wanted now.
void RefuseAndClose(TState& state, TConnection& c, int status) {
  c.Out = ErrorAnswer(state, status);
  if (c.Out) TryWrite(c);
  Close(state, c);
}

// Reads and drops what the client of a lingering connection sends. Closes the connection
// when the client has closed too, when it broke, or when the client sent more than may be
// dropped.
void DropIncoming(TState& state, TConnection& c) {
  const std::size_t most = std::max(kLingerBytes, 2 * (state.Options.MaxHeaderBytes + state.Options.MaxBodyBytes));
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(c.Socket.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      c.Heard = TClock::now();
      c.Dropped += static_cast<std::size_t>(n);
      if (c.Dropped <= most) continue;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      state.NextCheck = std::min(state.NextCheck, Deadline(c, state.Options));
      return;
    }
    Close(state, c);
    return;
  }
}

// Ends a connection whose last answer has been handed to the socket. Its sending side is
// shut (after close_notify on TLS), so that the client sees the answer end; then it
// lingers: what the client still sends (a pipelined request, the rest of a body) is read
// and dropped until the client closes too, or for a bounded time and amount. Closing with
// bytes of the client unread would make the kernel reset the connection, and the client
// would lose the end of the answer still on its way. operation: EPOLL_CTL_MOD when the
// connection is watched, EPOLL_CTL_ADD when a handler gives it back.
void Linger(TState& state, TConnection& c, int operation) {
  if (c.Tls) c.Tls->Finish();
  c.Out.reset();
  c.Parser.reset();
  c.Buffer.consume(c.Buffer.size());
  c.Buffer.shrink_to_fit();
  if (::shutdown(c.Socket.Get(), SHUT_WR) != 0 || !Watch(state, c.Socket.Get(), &c, operation)) {
    Close(state, c);
    return;
  }
  c.Lingering = true;
  c.Heard = TClock::now();
  c.LingerEnd = c.Heard + kLingerTime;
  c.Dropped = 0;
  DropIncoming(state, c);
}

bool ContinueWriting(TState& state, TConnection& c);

// Answers a request that cannot be read with an error page and ends its connection: the
// page is written as the client takes it, then the connection lingers.
void Refuse(TState& state, TConnection& c, int status) {
  c.Out = ErrorAnswer(state, status);
  if (!c.Out || !Watch(state, c.Socket.Get(), &c, EPOLL_CTL_MOD, EPOLLOUT)) {
    Close(state, c);
    return;
  }
  ContinueWriting(state, c);
}

// What may give way for a newcomer, in the order they do: a connection lingering after
// its last answer; an idle one (waiting for its next request, or connected and silent
// since, as a browser's preconnected socket); an answer its client has not taken for a
// while; a header its client keeps the server waiting for (begun over half a second ago
// and still incomplete, or a handshake that has made no step for half a second: a
// handshake message read or written, not a single byte); a handshake still going on after
// half a second, stepping on (a slow link). Only a time the client took counts: bytes the
// reader has not read yet are read first (CatchUp).
enum class TYield { No, Lingering, Idle, Stalled, Incomplete, Handshaking };

// A set of kinds that may give way.
using TYieldKinds = unsigned;
constexpr TYieldKinds Kind(TYield kind) { return 1u << static_cast<unsigned>(kind); }
// When every slot is taken: any connection that may give way at all.
constexpr TYieldKinds kAnyKind = Kind(TYield::Lingering) | Kind(TYield::Idle) | Kind(TYield::Stalled) |
                                 Kind(TYield::Incomplete) | Kind(TYield::Handshaking);
// At an address's cap: a connection that costs its address nothing (lingering, idle), or
// one whose client keeps the server waiting for its header or its handshake's next step by
// its own time, so that one slow or broken client cannot lock out the other users behind
// its address. An answer its client takes slowly (a download over a slow link) and a
// handshake that steps on stay.
constexpr TYieldKinds kAtAddressCap = Kind(TYield::Lingering) | Kind(TYield::Idle) | Kind(TYield::Incomplete);

TYield YieldKind(const TConnection& c, TClock::time_point before) {
  if (c.Lent || c.Closed) return TYield::No;
  if (c.Lingering) return TYield::Lingering;
  if (c.Out) return c.Out->Stalled <= before ? TYield::Stalled : TYield::No;
  if (c.Tls && !c.Tls->Established()) {
    if (c.Opened > before) return TYield::No;
    return c.Heard <= before ? TYield::Incomplete : TYield::Handshaking;
  }
  if (!c.Begun) return c.Since <= before && c.Heard <= before ? TYield::Idle : TYield::No;
  return !c.Parser->is_header_done() && c.Since <= before ? TYield::Incomplete : TYield::No;
}

// Reads what the client of a connection at the reader has sent and the reader has not
// read yet: the wait so far was the server's, not the client's. True when there was any.
bool CatchUp(TState& state, TConnection& c) {
  if (!HasUnread(c)) return false;
  Progress(state, c);
  return true;
}

// Closes the connection that gives way first (of one address, or of all; of the kinds
// given), or false when none may. Of all addresses, the one holding the most connections
// gives way first, and of its connections the lowest kind, then the oldest. A connection
// whose bytes wait unread is read instead, and then judged again.
bool Reclaim(TState& state, const std::string* address, TYieldKinds kinds) {
  const TClock::time_point before = TClock::now() - kReclaimAfter;
  std::unordered_set<const TConnection*> caughtUp;
  for (;;) {
    TConnection* pick = nullptr;
    TYield pickKind = TYield::No;
    int pickHeld = 0;
    for (const auto& [key, c] : state.Connections) {
      if (address != nullptr && c->RemoteAddress != *address) continue;
      const TYield kind = YieldKind(*c, before);
      if (kind == TYield::No || (kinds & Kind(kind)) == 0) continue;
      const int held = address != nullptr ? 0 : state.PerAddress[c->RemoteAddress];
      const bool better = pick == nullptr || held > pickHeld ||
                          (held == pickHeld && (kind < pickKind || (kind == pickKind && c->Since < pick->Since)));
      if (better) std::tie(pick, pickKind, pickHeld) = std::tuple(c.get(), kind, held);
    }
    if (pick == nullptr) return false;
    if (pickKind == TYield::Lingering) DropIncoming(state, *pick);  // nothing unread makes the close a reset
    else if (pickKind != TYield::Stalled && caughtUp.insert(pick).second && CatchUp(state, *pick)) continue;
    if (pick->Closed) return true;
    if (pickKind == TYield::Incomplete && pick->Begun) RefuseAndClose(state, *pick, 408);
    else Close(state, *pick);
    return true;
  }
}

void Lend(TState& state, TConnection& c) {
  ::epoll_ctl(state.Poller.Get(), EPOLL_CTL_DEL, c.Socket.Get(), nullptr);
  c.Lent = true;
  c.HadRequest = true;
  c.Lane = LaneOf(state, c);
  std::unique_lock lock(state.Mutex);
  Enqueue(state, c);
  // Requests that must wait for their address's or their lane's turn start no thread: a
  // thread of its own would only wait too.
  if (state.Handlers.size() < static_cast<std::size_t>(state.Options.MaxHandlers) && NeedsHandler(state)) {
    try {
      state.Handlers.emplace_back(RunHandler, std::ref(state));
      state.HandlerCount = state.Handlers.size();
      ++state.Threads;
    } catch (const std::system_error&) {
      if (state.Handlers.empty()) {  // nobody could ever answer it
        Dequeue(state, std::prev(state.Ready.end()));
        lock.unlock();
        Close(state, c);
        return;
      }
    }
  }
  state.WorkArrived.notify_one();
}

// Of an address's connections, those whose clients keep the server waiting for a header
// (a burst of new connections whose requests are on their way does not count, nor do
// clients whose bytes the reader has not read yet: those it reads first).
int StaleIncompleteOf(TState& state, const std::string& address) {
  const TClock::time_point before = TClock::now() - kReclaimAfter;
  std::vector<TConnection*> stale;
  for (const auto& [key, c] : state.Connections)
    if (c->RemoteAddress == address && YieldKind(*c, before) == TYield::Incomplete) stale.push_back(key);
  if (static_cast<int>(stale.size()) < state.Options.MaxIncompletePerAddress) return static_cast<int>(stale.size());
  int count = 0;
  for (TConnection* c : stale) {
    CatchUp(state, *c);
    if (YieldKind(*c, before) == TYield::Incomplete) ++count;
  }
  return count;
}

// Whether a new connection of the address may have a slot: at its cap of connections one
// of its own gives way (a lingering one, its longest-idle one, else its oldest that keeps
// the server waiting for a header), or the newcomer is refused. At its bound of incomplete
// headers its own oldest incomplete one gives way.
bool MakeRoomFor(TState& state, const std::string& address) {
  const THttpServerOptions& options = state.Options;
  const auto count = state.PerAddress.find(address);
  if (count == state.PerAddress.end()) return true;
  if (count->second >= options.MaxConnectionsPerAddress && !Reclaim(state, &address, kAtAddressCap)) return false;
  if (options.MaxIncompletePerAddress > 0 && StaleIncompleteOf(state, address) >= options.MaxIncompletePerAddress)
    Reclaim(state, &address, Kind(TYield::Incomplete));
  return true;
}

void Admit(TState& state, TDescriptor socket, const sockaddr_storage& address) {
  const THttpServerOptions& options = state.Options;
  unsigned port = 0;
  std::string remote = FormatAddress(address, port);
  auto c = std::make_unique<TConnection>(std::move(socket), options.MaxHeaderBytes + 64 * 1024);
  if (!MakeRoomFor(state, remote)) {
    if (state.Tls) return;  // closed without an answer
    c->Out = ErrorAnswer(state, 503);
    if (c->Out) TryWrite(*c);
    return;
  }
  const int one = 1;
  ::setsockopt(c->Socket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  c->RemoteAddress = std::move(remote);
  c->RemotePort = port;
  if (state.Tls) {
    c->Tls = state.Tls->NewStream(c->Socket.Get());
    if (!c->Tls) return;
  }
  StartRequest(*c, options);
  c->Opened = c->Since;
  c->Heard = c->Since;
  if (!Watch(state, c->Socket.Get(), c.get(), EPOLL_CTL_ADD)) return;
  ++state.PerAddress[c->RemoteAddress];
  state.NextCheck = std::min(state.NextCheck, Deadline(*c, options));
  TConnection* key = c.get();
  state.Connections.emplace(key, std::move(c));
}

void AcceptClients(TState& state) {
  for (int i = 0; i < kAcceptBatch; ++i) {
    if (static_cast<int>(state.Connections.size()) >= state.SlotLimit) {
      // Only for a client known to wait (the first); the listener wakes the reader again
      // while more wait.
      if (i > 0) return;
      if (!Reclaim(state, nullptr, kAnyKind)) {
        PauseListener(state, TClock::now() + kReclaimAfter);  // until a connection closes or may give way
        return;
      }
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    TDescriptor socket(
        ::accept4(state.Listener.Get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket.Valid()) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;  // the client's
      // Out of descriptors: back off briefly instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        PauseListener(state, TClock::now() + kAcceptBackoff);
      return;
    }
    Admit(state, std::move(socket), address);
  }
}

// Goes on with a connection's TLS handshake; true when it is complete. The connection is
// watched for room to write while the handshake waits for it.
bool Handshake(TState& state, TConnection& c) {
  const unsigned step = c.Tls->HandshakeStep();
  const TTlsStream::TStatus status = c.Tls->Handshake();
  // A handshake message of the client was read whole, or the server's was taken: the
  // client's time runs from here. Single bytes of a message are no step, so a handshake
  // sent a byte at a time is as slow as it is.
  if (c.Tls->HandshakeStep() != step) c.Heard = TClock::now();
  const bool watchWrite = status == TTlsStream::TStatus::WantWrite;
  if (watchWrite != c.WatchWrite) {
    c.WatchWrite = watchWrite;
    Watch(state, c.Socket.Get(), &c, EPOLL_CTL_MOD, watchWrite ? EPOLLIN | EPOLLOUT : EPOLLIN);
  }
  switch (status) {
    case TTlsStream::TStatus::Done:
      c.Since = TClock::now();  // the wait for the first request begins
      return true;
    case TTlsStream::TStatus::WantRead:
    case TTlsStream::TStatus::WantWrite:
      state.NextCheck = std::min(state.NextCheck, Deadline(c, state.Options));
      return false;
    default:
      Close(state, c);  // not TLS (plain HTTP, say), or the client left
      return false;
  }
}

// Goes on writing a connection's answer; true when it is written and the connection
// waits for its next request.
bool ContinueWriting(TState& state, TConnection& c) {
  switch (TryWrite(c)) {
    case TWrite::Broken: Close(state, c); return false;
    case TWrite::Blocked: state.NextCheck = std::min(state.NextCheck, Deadline(c, state.Options)); return false;
    case TWrite::Done: break;
  }
  if (c.Out->CloseAfter || state.Stopping.load()) {
    Linger(state, c, EPOLL_CTL_MOD);
    return false;
  }
  c.Out.reset();
  StartRequest(c, state.Options);
  if (!Watch(state, c.Socket.Get(), &c, EPOLL_CTL_MOD)) {
    Close(state, c);
    return false;
  }
  return true;
}

// A connection at the reader with something to read, or with room to write its answer.
void Progress(TState& state, TConnection& c) {
  if (c.Closed || c.Lent) return;
  if (c.Lingering) {
    DropIncoming(state, c);
    return;
  }
  if (c.Out && !ContinueWriting(state, c)) return;
  if (c.Tls && !c.Tls->Established() && !Handshake(state, c)) return;
  error_code ec;
  switch (Advance(c, ec)) {
    case TProgress::NeedMore: state.NextCheck = std::min(state.NextCheck, Deadline(c, state.Options)); return;
    case TProgress::Complete: Lend(state, c); return;
    case TProgress::Failed:
      if (const int status = ReadErrorStatus(ec)) Refuse(state, c, status);
      else Close(state, c);
      return;
  }
}

void TakeReturned(TState& state) {
  std::vector<TConnection*> returned;
  {
    std::lock_guard lock(state.Mutex);
    returned.swap(state.Returned);
  }
  const bool stopping = state.Stopping.load();
  for (TConnection* c : returned) {
    if (c->Next == TNext::Linger) {
      c->Lent = false;
      Linger(state, *c, EPOLL_CTL_ADD);
      continue;
    }
    if (c->Next == TNext::Close || (stopping && !c->Out)) {
      Close(state, *c);
      continue;
    }
    if (c->Buffer.size() == 0) c->Buffer.shrink_to_fit();  // an idle connection holds no buffer
    // An answer still being written waits for room to write; otherwise the next request.
    if (!Watch(state, c->Socket.Get(), c, EPOLL_CTL_ADD, c->Out ? EPOLLOUT : EPOLLIN)) {
      Close(state, *c);
      continue;
    }
    c->Lent = false;
    state.NextCheck = std::min(state.NextCheck, Deadline(*c, state.Options));
    if (!c->Out && c->Tls && c->Tls->Pending()) Progress(state, *c);  // bytes inside the stream wake no epoll
  }
}

// Ends the waits that ran out: idle connections close silently, begun requests get 408,
// answers their clients stopped taking are cut.
void CheckTimes(TState& state) {
  const TClock::time_point now = TClock::now();
  state.NextCheck = TClock::time_point::max();
  if (state.ListenerPaused && state.ResumeListener <= now) ResumeListener(state);
  if (state.ListenerPaused) state.NextCheck = state.ResumeListener;
  std::vector<TConnection*> expired;
  for (const auto& [key, c] : state.Connections) {
    if (c->Lent) continue;
    const TClock::time_point deadline = Deadline(*c, state.Options);
    if (deadline <= now) expired.push_back(c.get());
    else state.NextCheck = std::min(state.NextCheck, deadline);
  }
  for (TConnection* c : expired) {
    if (c->Begun && !c->Out && !c->Lingering) Refuse(state, *c, 408);
    else Close(state, *c);
  }
}

int WaitMilliseconds(const TState& state, TClock::time_point until) {
  const TClock::time_point next = std::min(state.NextCheck, until);
  if (next == TClock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - TClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// At the stop: the listener closes (the clients in its queue are refused), and so do the
// connections at the reader, but for answers still being written; the requests no handler
// took are dropped.
void BeginDrain(TState& state) {
  if (state.Listener.Valid()) ::epoll_ctl(state.Poller.Get(), EPOLL_CTL_DEL, state.Listener.Get(), nullptr);
  state.Listener.Reset();
  std::vector<TConnection*> idle;
  {
    std::lock_guard lock(state.Mutex);
    for (TConnection* c : state.Ready) idle.push_back(c);
    state.Ready.clear();
    state.Waiting.clear();
    state.ReadyCount = 0;
  }
  for (const auto& [key, c] : state.Connections)
    if (!c->Lent && !c->Out && !c->Lingering) idle.push_back(key);
  for (TConnection* c : idle) Close(state, *c);
}

// Whether nothing is left to answer or write at the stop.
bool Drained(TState& state) {
  {
    std::lock_guard lock(state.Mutex);
    if (!state.Busy.empty() || !state.Returned.empty()) return false;
  }
  return std::none_of(state.Connections.begin(), state.Connections.end(),
                      [](const auto& entry) { return entry.second->Out != nullptr || entry.second->Lingering; });
}

// Closes every connection that is not in a handler (those Stop waits for).
void CloseIdle(TState& state) {
  std::vector<TConnection*> idle;
  {
    std::lock_guard lock(state.Mutex);
    for (const auto& [key, c] : state.Connections)
      if (state.Busy.count(key) == 0) idle.push_back(key);
    state.Ready.clear();
    state.Waiting.clear();
    state.ReadyCount = 0;
    state.Returned.clear();
  }
  for (TConnection* c : idle) Close(state, *c);
  state.Closing.clear();
}

void HandleEvents(TState& state, const epoll_event* events, int n) {
  for (int i = 0; i < n; ++i) {
    void* const tag = events[i].data.ptr;
    if (tag == &state.Wake) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t r = ::read(state.Wake.Get(), &count, sizeof count);
    } else if (tag == &state.Listener) {
      if (state.Listener.Valid()) AcceptClients(state);
    } else {
      Progress(state, *static_cast<TConnection*>(tag));
    }
  }
}

// The event loop: accepts, reads requests, writes the answers their handlers could not
// write at once. At the stop it goes on until every answer is written, for up to DrainLimit.
void RunReader(TState& state) {
  epoll_event events[128];
  TClock::time_point drainEnd = TClock::time_point::max();
  for (;;) {
    if (state.Stopping.load() && drainEnd == TClock::time_point::max()) {
      drainEnd = state.DrainEnd;
      BeginDrain(state);
    }
    if (drainEnd != TClock::time_point::max()) {
      state.ReaderDrained = Drained(state);
      if (state.ReaderDrained || TClock::now() >= drainEnd) break;
    }
    const int n = ::epoll_wait(state.Poller.Get(), events, static_cast<int>(std::size(events)),
                               WaitMilliseconds(state, drainEnd));
    if (n < 0 && errno != EINTR) ::poll(nullptr, 0, 10);  // cannot happen with a valid epoll; do not spin
    HandleEvents(state, events, std::max(n, 0));
    TakeReturned(state);
    if (TClock::now() >= state.NextCheck) CheckTimes(state);
    state.Closing.clear();
  }
  CloseIdle(state);
}

// Begins the stop: no connection is accepted from now on (the reader closes the listener
// at once), and the drain limit runs from now. Nothing when the stop has begun already.
void BeginStop(TState& state) {
  {
    std::lock_guard lock(state.Mutex);
    if (state.Stopping.load()) return;
    state.DrainEnd = TClock::now() + state.Options.DrainLimit;
    state.Stopping = true;
  }
  state.WorkArrived.notify_all();
  Signal(state.Wake);  // the reader closes the listener and the idle connections
}

// When the handlers still running at the stop are given up: StopGrace after DrainLimit.
TClock::time_point GraceEnd(const TState& state) { return state.DrainEnd + state.Options.StopGrace; }

int SlotLimit(int maxConnections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return maxConnections;
  const auto available = static_cast<long long>(limit.rlim_cur) - kDescriptorReserve;
  return static_cast<int>(std::clamp<long long>(available, 1, maxConnections));
}

// ---- listening ----------------------------------------------------------------------

[[noreturn]] void ThrowBindError(const THttpServerOptions& options, int error) {
  const std::string where = options.BindAddress.empty() ? "all addresses" : options.BindAddress;
  throw EHttpServerError("Could not listen on port " + std::to_string(options.Port) + " (" + where +
                         "): " + std::strerror(error));
}

// Creates the listening socket. Returns -1 with errno set when the address family is
// not available.
int TryListen(int family, const sockaddr* address, socklen_t length, const THttpServerOptions& options) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  const int zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6 && options.BindAddress.empty())
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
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
  else throw EHttpServerError("Not a numeric IP address: \"" + options.BindAddress + "\"");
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
  if (FOptions.MaxConnections < 1 || FOptions.MaxConnectionsPerAddress < 1 || FOptions.MaxHandlers < 1 ||
      std::any_of(FOptions.LaneHandlers.begin(), FOptions.LaneHandlers.end(), [](int n) { return n < 1; }))
    throw EHttpServerError("MaxConnections, MaxConnectionsPerAddress, MaxHandlers and LaneHandlers must be at least 1");

  // A write to a connection its client has closed must fail with EPIPE, not end the
  // process: sendfile, unlike send, has no MSG_NOSIGNAL.
  ::signal(SIGPIPE, SIG_IGN);
  auto state = std::make_unique<TState>();
  state->Options = FOptions;
  state->Handler = FHandler;
  state->SlotLimit = SlotLimit(FOptions.MaxConnections);
  state->InLane.assign(FOptions.LaneHandlers.size() + 1, 0);
  if (FOptions.Tls.Enabled()) state->Tls = std::make_unique<TTlsContext>(FOptions.Tls);
  state->Wake = TDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  state->Poller = TDescriptor(::epoll_create1(EPOLL_CLOEXEC));
  if (!state->Wake.Valid() || !state->Poller.Valid())
    throw EHttpServerError(std::string("Cannot create an event: ") + std::strerror(errno));
  state->Listener = TDescriptor(Listen(FOptions));
  if (!Watch(*state, state->Listener.Get(), &state->Listener, EPOLL_CTL_ADD) ||
      !Watch(*state, state->Wake.Get(), &state->Wake, EPOLL_CTL_ADD))
    throw EHttpServerError(std::string("Cannot watch the listener: ") + std::strerror(errno));
  try {
    state->Reader = std::thread(RunReader, std::ref(*state));
  } catch (const std::system_error& e) {
    throw EHttpServerError(std::string("Cannot start the listener thread: ") + e.what());
  }
  FBoundPort = LocalPort(state->Listener.Get());
  FState = std::move(state);
}

namespace {

// Waits, at the stop, until no handler runs: for up to DrainLimit; then their connections
// are cut and OnDrainLimit runs to make them return, and they have StopGrace more. True
// when they all returned within DrainLimit.
bool AwaitHandlers(TState& state) {
  std::unique_lock lock(state.Mutex);
  if (state.HandlerDone.wait_until(lock, state.DrainEnd, [&] { return state.Busy.empty(); })) return true;
  for (TConnection* c : state.Busy) ::shutdown(c->Socket.Get(), SHUT_RDWR);
  if (state.Options.OnDrainLimit) {
    try {
      state.DrainCall = std::thread(RunDrainCall, std::ref(state));
      state.DrainCallRunning = true;
      ++state.Threads;
    } catch (const std::system_error&) {
      lock.unlock();  // no thread to spare: the call runs here
      try {
        state.Options.OnDrainLimit();
      } catch (...) {
        // the stop goes on
      }
      lock.lock();
    }
  }
  state.HandlerDone.wait_until(lock, GraceEnd(state), [&] { return state.Busy.empty() && !state.DrainCallRunning; });
  return false;
}

}  // namespace

bool THttpServer::Stop() {
  std::lock_guard lock(FMutex);
  if (!FState) return true;
  std::unique_ptr<TState> state = std::move(FState);
  FBoundPort = 0;
  FLeftRunning = 0;
  BeginStop(*state);  // a handler waiting for its connection's next request sees it at once
  const bool drained = AwaitHandlers(*state);
  Signal(state->Wake);
  // The reader writes the answers still on their way, within what is left of DrainLimit.
  state->Reader.join();
  {
    std::unique_lock stateLock(state->Mutex);
    // A handler still running after the grace (its statement waits on a host that does not
    // let go), or the drain call, is left to end on its own; threads that answer nothing
    // end at once.
    if (!state->Busy.empty() || state->DrainCallRunning) {
      FLeftRunning = state->Busy.size() + (state->DrainCallRunning ? 1 : 0);
      state->LeftToHandlers = true;
      for (std::thread& handler : state->Handlers) handler.detach();
      if (state->DrainCall.joinable()) state->DrainCall.detach();
      state.release();  // the last thread to end frees it
      return false;
    }
    state->HandlerDone.wait(stateLock, [&] { return state->Threads == 0; });
  }
  for (std::thread& handler : state->Handlers) handler.join();
  if (state->DrainCall.joinable()) state->DrainCall.join();
  return drained && state->ReaderDrained;  // the state goes, and with it every connection
}

void THttpServer::StopAccepting() {
  std::lock_guard lock(FMutex);
  if (FState) BeginStop(*FState);
}

bool THttpServer::Active() const {
  std::lock_guard lock(FMutex);
  return FState != nullptr;
}

std::size_t THttpServer::LeftRunning() const {
  std::lock_guard lock(FMutex);
  return FLeftRunning;
}

std::uint16_t THttpServer::Port() const {
  std::lock_guard lock(FMutex);
  return FBoundPort;
}

}  // namespace kalvora::http
