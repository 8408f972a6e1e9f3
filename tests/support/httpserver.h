// The platform's HTTP server for tests: on 127.0.0.1 at a port the system picks, with the
// test's handler, started at once and stopped when the object goes. Ask it with the raw
// client of tests/support/loopback.h.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/http/server.h"

namespace kalvora::testsupport {

// The server's options for 127.0.0.1 and a free port; a test changes what it needs.
inline http::THttpServerOptions LoopbackOptions() {
  http::THttpServerOptions options;
  options.BindAddress = "127.0.0.1";
  options.Port = 0;
  // Every test client comes from the loopback address: tests of the caps set their own.
  options.MaxConnectionsPerAddress = options.MaxConnections;
  options.MaxIncompletePerAddress = options.MaxConnections;
  return options;
}

class TLoopbackServer {
 public:
  explicit TLoopbackServer(http::THttpServer::THandler handler, http::THttpServerOptions options = LoopbackOptions())
      : FServer(std::move(options), std::move(handler)) {
    FServer.Start();
  }
  std::uint16_t Port() const { return FServer.Port(); }
  http::THttpServer& Server() { return FServer; }

 private:
  http::THttpServer FServer;
};

}  // namespace kalvora::testsupport
