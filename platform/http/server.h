// A small HTTP/1.1 server: one listener thread and one thread per client connection.
//
//   THttpServer server(options, [](const THttpRequest& request, THttpResponse& response) {
//     response.SetContentText("<html>...</html>");
//   });
//   server.Start();   // binds and listens; throws EHttpServerError (a port that is taken)
//   ...
//   server.Stop();    // stops accepting at once, waits for running requests
//
// Behaviour:
//  - binds all addresses (IPv6 dual-stack, falling back to IPv4 0.0.0.0) or the one given;
//    listen queue 30 by default;
//  - at most MaxConnections connections are served at once, each on a thread of its own;
//    further clients wait in the listen queue until a connection ends;
//  - GET, POST and HEAD reach the handler (HEAD answers carry the headers of the GET
//    answer and no body); other methods get 501; keep-alive as HTTP/1.1 and 1.0 define it;
//  - every answer carries Server: <ServerName>, Date and Content-Length; an answer with
//    content and no content type of its own gets DefaultContentType; an error status
//    (400 and above) without content gets a short HTML page naming status and text;
//  - an exception that leaves the handler is answered 500 with its message (escaped);
//  - malformed requests get 400, a header above MaxHeaderBytes 431, a body above
//    MaxBodyBytes 413, a request not complete within RequestTimeout 408; then the
//    connection is closed. An idle keep-alive connection is closed after KeepAliveTimeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace kalvora::http {

// Failure to start the server (the message names the address, the port and the cause).
class EHttpServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct THttpServerOptions {
  // "" listens on all local addresses; otherwise a numeric IPv4 or IPv6 address.
  std::string BindAddress;
  std::uint16_t Port = 80;  // 0 picks a free port (see THttpServer::Port)
  int ListenQueue = 30;
  int MaxConnections = 200;
  std::string ServerName = "Tessaro 5.0";
  std::string DefaultContentType = "text/html; charset=ISO-8859-1";
  // How long Stop waits for connections whose request is still being handled.
  std::chrono::milliseconds DrainLimit{25000};
  // An idle keep-alive connection is closed after this (or after RequestTimeout when
  // that is shorter).
  std::chrono::milliseconds KeepAliveTimeout{15000};
  // A request must arrive completely (header and body) within this, once begun; the
  // check runs whenever a read returns, at the latest every min(KeepAliveTimeout,
  // RequestTimeout), so a client that trickles bytes is cut within twice this.
  std::chrono::milliseconds RequestTimeout{30000};
  // Writing an answer may not stall longer than this at any one point.
  std::chrono::milliseconds WriteTimeout{60000};
  std::size_t MaxHeaderBytes = 16 * 1024;
  std::size_t MaxBodyBytes = 8 * 1024 * 1024;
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
  // EHttpServerError when the address cannot be bound.
  void Start();
  // Stops accepting at once and closes idle connections; connections whose request is
  // being handled finish their answer (then close) for up to DrainLimit, after which
  // their sockets are shut down. Returns true when every connection ended in time.
  // A server can be started again after a stop.
  bool Stop();
  bool Active() const;
  // The port listened on (useful with Port 0); 0 when inactive.
  std::uint16_t Port() const;

  struct TState;

 private:
  THttpServerOptions FOptions;
  THandler FHandler;
  mutable std::mutex FMutex;
  std::shared_ptr<TState> FState;
  std::thread FAcceptor;
  int FListenSocket = -1;
  std::uint16_t FBoundPort = 0;
};

}  // namespace kalvora::http
