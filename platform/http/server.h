// A small HTTP/1.1 server: one thread (the reader, an event loop) watches every
// connection that is waiting for a request or for its client to take an answer; complete
// requests are handled on a pool of handler threads.
//
//   THttpServer server(options, [](const THttpRequest& request, THttpResponse& response) {
//     response.SetContentText("<html>...</html>");
//   });
//   server.Start();   // binds and listens; throws EHttpServerError (a port that is taken)
//   ...
//   server.Stop();    // stops accepting at once, waits until no handler runs (bounded)
//                     // (StopAccepting begins it without waiting, for servers that stop together)
//
// Behaviour:
//  - binds all addresses (IPv6 dual-stack, falling back to IPv4 0.0.0.0) or the one given;
//    listen queue 30 by default;
//  - a request is read (header and body) without holding a thread: slow or idle clients
//    cost a descriptor and a buffer, never a handler. Once complete, it waits for one of
//    at most MaxHandlers handler threads. A connection has one request at a time in the
//    handler; pipelined requests are answered in order. A handler goes on with the next
//    request of its connection when it comes at once (within a few milliseconds), for up
//    to a short time slice while other complete requests wait for a free handler;
//  - a handler never waits on a client: it builds the answer and writes what the socket
//    takes at once; the rest (from memory, or from the spool file) is written by the
//    reader as the client reads, and the handler is free for the next request. An answer
//    whose client takes no byte for WriteTimeout is cut;
//  - handlers are shared fairly: of the waiting requests, one of the client address that
//    has the fewest in a handler goes first, so a request from a new address is answered
//    next whoever holds the others. With lanes (LaneOf), requests of a bounded lane (those
//    that wait for a database's pool, say) take at most LaneHandlers of it at once, so
//    that requests of other lanes never queue behind them;
//  - connection slots: at most MaxConnections connections are open at once (fewer when
//    the process may not open that many descriptors). When full, one gives way to a
//    newcomer: of the address that holds the most connections, one lingering after its
//    last answer, else its longest-idle one (no byte of a request for at least half a
//    second: between requests, or silent since the connect, as a browser's preconnected
//    socket), else an answer its client has not taken for that long, else its oldest
//    incomplete header (answered 408), else its oldest handshake; with none of those,
//    further clients wait in the listen queue. One client address holds at most
//    MaxConnectionsPerAddress: at its cap, one of its own gives way (one lingering, else
//    its longest-idle one, else its oldest that keeps the server waiting for a header, as
//    below), so that one slow or broken client does not lock out the other users behind
//    its address; with none of those (its answers being taken, its handshakes stepping
//    on), the new connection is answered 503 and closed. Of its connections at most
//    MaxIncompletePerAddress keep the server waiting for a header: begun over half a
//    second ago and still incomplete, or a TLS handshake that has made no step for half a
//    second (a step is a handshake message read whole or written, not a byte of one: a
//    slow link's round trips are no stall, a handshake sent a byte at a time is). A
//    newcomer beyond makes its own oldest such one give way (408). Only time the client
//    took counts: bytes of a client that a slow server has not read yet are read before
//    anyone is judged, so a burst of clients while the server is busy loses none;
//  - GET, POST and HEAD reach the handler (HEAD answers carry the headers of the GET
//    answer and no body); other methods get 501; an HTTP/1.1 request without exactly one
//    Host header gets 400; keep-alive as HTTP/1.1 and 1.0 define it;
//  - every answer carries Server: <ServerName>, Date and Content-Length; an answer with
//    content and no content type of its own gets DefaultContentType (a file answer gets
//    the type of its extension, see THttpResponse::SetContentFile); an error status
//    (400 and above) without content gets a short HTML page naming status and text;
//  - an exception that leaves the handler is answered 500 with its message (escaped);
//  - a request whose transfer coding is anything but exactly one "chunked" ("chunked,
//    identity", "xchunked", two Transfer-Encoding lines) gets 400 and the connection is
//    closed, so that no byte of its body is ever read as a request of its own;
//  - a request with more than MaxParams parameters gets 413 and the connection is closed;
//  - large answers leave from a temporary file (SpoolThreshold), their memory freed before
//    the first byte is written; so does any answer above 16 KB while the answers held in
//    memory for their clients come to MaxAnswerMemory. The allocator's policy is the
//    program's to set (tessaro bounds its arenas, brimvall maps large blocks on their own).
//    The first Start ignores SIGPIPE, so that a client that leaves during an answer ends
//    only its own connection;
//  - malformed requests get 400, a header above MaxHeaderBytes 431, a body above
//    MaxBodyBytes 413, a header not complete within HeaderTimeout or a request not
//    complete within RequestTimeout (both counted from its first byte; the first
//    request's header from the connect) 408; then the connection is closed. A new
//    connection that sends nothing is closed after HeaderTimeout, an idle keep-alive
//    connection after KeepAliveTimeout;
//  - an answer that ends its connection (Connection: close, HTTP/1.0, an error that
//    closes, the stop) arrives whole even when the client has sent more: after its last
//    byte the sending side is shut (after close_notify on TLS) and what the client still
//    sends is read and dropped, until the client closes, has sent nothing for 2 s, or for
//    at most 10 s and twice MaxHeaderBytes + MaxBodyBytes (at least 1 MB); only then is
//    the connection closed (closing with the client's bytes unread would reset it, and
//    the client lose the end of the answer);
//  - Stop: no handler runs once Stop has returned (unless LeftRunning says otherwise),
//    so whatever the handler refers to may be destroyed then; answers being written (and
//    connections lingering after their last answer) go on for up to DrainLimit from the
//    stop's beginning; after DrainLimit the connections still being answered are cut and
//    OnDrainLimit is called to make their handlers return; a handler that has still not
//    returned StopGrace later does not hold the stop: it is left running (LeftRunning);
//  - TLS (Options().Tls names a certificate and a key): every connection speaks TLS 1.2 or
//    later (OpenSSL's default ciphers). The handshake runs on the reader thread without
//    waiting; one not complete within HeaderTimeout (or RequestTimeout, when shorter) of
//    the connect is closed, and so is a connection whose first bytes are no TLS (plain
//    HTTP to this port), without an answer. A client at its address cap is closed
//    without the 503. A closing connection sends close_notify. A bad certificate or key
//    makes Start throw EHttpServerError naming the file and OpenSSL's reason.
//
// Who touches a connection: exactly one thread at a time, and never two at once. The
// reader owns it while it waits for a request (the handshake, reads, the "100 Continue",
// error answers); a complete request lends it, through the queue under the server's
// mutex, to one handler thread, which alone reads and writes it (its answers, the next
// requests of the connection) until it gives it back through the same mutex, with the
// rest of an answer to write, if any: the reader then owns it again and writes it. The TLS
// state of a connection (OpenSSL's SSL object) is part of the connection and follows the
// same hand-over, so it needs no lock of its own: no SSL_read runs beside an SSL_write
// of the same connection. Stop only shuts the sockets of connections in a handler down
// (a socket call, not a TLS one); they are freed once no thread uses them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/text/exception.h"

namespace kalvora::http {

// Failure to start the server (the message names the address, the port and the cause).
class EHttpServerError : public Exception {
 public:
  using Exception::Exception;
};

// TLS on every connection: PEM files of the certificate (with its chain, if any) and of
// its private key, which has no pass phrase (an encrypted key is refused). Both empty:
// plain HTTP.
struct TTlsOptions {
  std::string CertificateFile;
  std::string KeyFile;
  bool Enabled() const { return !CertificateFile.empty() || !KeyFile.empty(); }
};

struct THttpServerOptions {
  // "" listens on all local addresses; otherwise a numeric IPv4 or IPv6 address.
  std::string BindAddress;
  std::uint16_t Port = 80;  // 0 picks a free port (see THttpServer::Port)
  int ListenQueue = 30;
  // Connections open at once (the slots), and of them from one client address: low
  // enough that a few addresses cannot take every slot.
  int MaxConnections = 1000;
  int MaxConnectionsPerAddress = 64;
  // Requests handled at once, each on a handler thread of its own, and of them from one
  // client address (0: no bound of its own). Further complete requests of an address at
  // its bound wait, in order, until one of its own is answered; those of other
  // addresses go first meanwhile.
  int MaxHandlers = 200;
  int MaxHandlersPerAddress = 0;
  // Lanes of handlers: LaneOf puts a complete request, by its target (path and query as
  // sent), in lane 1..LaneHandlers.size(), which takes at most LaneHandlers[lane - 1]
  // handlers at once; any other value (and no LaneOf) is lane 0, bounded by MaxHandlers
  // alone. Called on the server's threads, at once: it must be quick, safe to call from
  // several threads, and may not throw.
  std::function<int(std::string_view target)> LaneOf;
  std::vector<int> LaneHandlers;
  // Connections of one client address whose request header has been incomplete for
  // over half a second (a new one that has sent nothing yet counts) (0: no bound of its own).
  int MaxIncompletePerAddress = 8;
  std::string ServerName = "Tessaro 5.0";
  // The text answers' bytes are windows-1252, as the pages' own meta tags say.
  std::string DefaultContentType = "text/html; charset=windows-1252";
  // How long Stop waits for handlers before it cuts their connections.
  std::chrono::milliseconds DrainLimit{25000};
  // Called at the stop (on a thread of its own) when DrainLimit passes with handlers still
  // running, after their connections were cut; it should make them return (for example
  // by cancelling their statements). Stop then waits for them, and for this call, for up
  // to StopGrace.
  std::function<void()> OnDrainLimit;
  // How long Stop still waits for handlers after OnDrainLimit. Those still running then
  // (a statement that the host holds whatever the cancel) are left running: see Stop.
  std::chrono::milliseconds StopGrace{2000};
  // An idle keep-alive connection (and a new one that sends nothing) is closed after
  // this, or after RequestTimeout when that is shorter.
  std::chrono::milliseconds KeepAliveTimeout{15000};
  // From the first byte of a request, its header must be complete within
  // HeaderTimeout and the whole request (header and body) within RequestTimeout.
  std::chrono::milliseconds HeaderTimeout{10000};
  std::chrono::milliseconds RequestTimeout{30000};
  // Writing an answer may not stall longer than this at any one point (the client taking
  // no byte of it).
  std::chrono::milliseconds WriteTimeout{60000};
  std::size_t MaxHeaderBytes = 16 * 1024;
  std::size_t MaxBodyBytes = 8 * 1024 * 1024;
  // Parameters of one request, query and form fields together; more are refused with 413.
  std::size_t MaxParams = 1000;
  // An answer whose text or bytes are larger than this is written to an unnamed temporary
  // file in SpoolFolder ("": $TMPDIR, else /tmp) and sent from there, its memory freed
  // first, so that a client that reads slowly or not at all holds no copy of it in
  // memory. 0 sends every answer from memory.
  std::size_t SpoolThreshold = 256 * 1024;
  std::string SpoolFolder;
  // Bytes of answers held in memory until their clients take them, all connections
  // together; beyond it answers above 16 KB are spooled too (0: no bound).
  std::size_t MaxAnswerMemory = 64 * 1024 * 1024;
  TTlsOptions Tls;
};

class THttpServer {
 public:
  using THandler = std::function<void(const THttpRequest&, THttpResponse&)>;

  THttpServer(THttpServerOptions options, THandler handler);
  ~THttpServer();  // stops the server
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // The options; changes take effect at the next Start.
  THttpServerOptions& Options() { return FOptions; }
  const THttpServerOptions& Options() const { return FOptions; }
  // Replaces the handler; takes effect at the next Start.
  void SetHandler(THandler handler) { FHandler = std::move(handler); }

  // Binds, listens and starts accepting. Does nothing when already active. Throws
  // EHttpServerError when the address cannot be bound, or the TLS certificate or key
  // cannot be loaded (then nothing listens).
  void Start();
  // Stops accepting at once and closes every connection that is not being answered;
  // handlers finish their answer (then their connection closes) for up to DrainLimit,
  // after which their connections are cut and OnDrainLimit runs. Returns when no handler
  // runs and every thread of the server has ended, or at the latest StopGrace after
  // DrainLimit: true when all ended within DrainLimit. Handlers still running then are
  // left to end on their own (LeftRunning counts them; the server's own state stays
  // theirs until the last ends); what they refer to must outlive them: the program ends
  // without destroying it. A server can be started again after a stop.
  bool Stop();
  // The handlers (and a call of OnDrainLimit) that the last Stop left running past its
  // grace (0: none).
  std::size_t LeftRunning() const;
  // Begins the stop without waiting: no connection is accepted from now on, and DrainLimit
  // runs from now; Stop then completes it. So servers that stop together (a program's
  // plain and TLS ports) refuse newcomers at once and drain side by side, within one
  // DrainLimit. Nothing when the server is not active or its stop has begun.
  void StopAccepting();
  bool Active() const;
  // The port listened on (useful with Port 0); 0 when inactive.
  std::uint16_t Port() const;

  struct TState;

 private:
  THttpServerOptions FOptions;
  THandler FHandler;
  mutable std::mutex FMutex;
  std::unique_ptr<TState> FState;  // while active: the threads, the listener, the connections
  std::uint16_t FBoundPort = 0;
  std::size_t FLeftRunning = 0;
};

}  // namespace kalvora::http
