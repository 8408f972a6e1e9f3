// TLS over a connected socket for the HTTP server (OpenSSL's libssl): the server's
// context, loaded from its certificate and key files, and one stream per connection.
//
// A stream never waits to read: the handshake and reads say when more bytes must come
// (the caller watches the socket), so one thread can drive many of them. Writes wait
// like the plain socket's writes do (up to the socket's send timeout), or not at all.
// A stream is not shared: one thread at a time calls it (the server's ownership of a
// connection guarantees that). OpenSSL's error queue is cleared before every call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/http/server.h"

namespace kalvora::http {

class TTlsStream;

// The server side of TLS: TLS 1.2 at least, OpenSSL's default ciphers, no renegotiation.
class TTlsContext {
 public:
  // Loads the certificate chain and the private key (PEM) and checks that they belong
  // together; throws EHttpServerError naming the file and OpenSSL's reason. A key encrypted
  // with a pass phrase is refused so ("is encrypted with a pass phrase"), never asked for.
  explicit TTlsContext(const TTlsOptions& options);
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  // A stream on a connected socket (which it does not own); null when OpenSSL is out of memory.
  std::unique_ptr<TTlsStream> NewStream(int fd) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

class TTlsStream {
 public:
  enum class TStatus {
    Done,       // the handshake is complete; a read returned bytes
    WantRead,   // nothing more now: wait until the socket is readable
    WantWrite,  // (handshake) wait until the socket is writable
    Closed,     // the client ended the connection
    Failed,     // a protocol error (a plain HTTP client, for one) or a broken connection
  };

  ~TTlsStream();  // sends close_notify (without waiting) after a sound handshake
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  // Goes on with the handshake, without waiting.
  TStatus Handshake();
  bool Established() const { return FEstablished; }
  // Where the handshake stands: changes with each handshake message read whole or
  // written, never with a part of one.
  unsigned HandshakeStep() const;
  // Reads up to size decrypted bytes without waiting; got is set with Done.
  TStatus Read(char* buffer, std::size_t size, std::size_t& got);
  // Writes all of the bytes. With wait, a stall is given up after the socket's send
  // timeout; without, when the socket's buffer is full. False: the connection broke.
  bool Write(const char* data, std::size_t size, bool wait);
  // Writes what fits now, without waiting: Done with done bytes taken (some, maybe not
  // all), WantWrite when nothing fits (call again with the same bytes once the socket is
  // writable), Failed when the connection broke.
  TStatus WriteSome(const char* data, std::size_t size, std::size_t& done);
  // Sends close_notify now, without waiting (after a sound handshake); nothing is sent
  // afterwards, not even by the destructor.
  void Finish();
  // Whether bytes of the client wait inside the stream (decrypted, or a record read
  // ahead): they wake no readiness check of the socket.
  bool Pending() const;

  // The socket under the stream, and the flags of its next sends.
  struct TLink {
    int Fd = -1;
    int SendFlags = 0;
  };

 private:
  friend class TTlsContext;
  TTlsStream() = default;
  TStatus Failure(int result);

  void* FSsl = nullptr;  // SSL*
  TLink FLink;
  bool FEstablished = false;
  bool FBroken = false;  // no close_notify may be sent
};

}  // namespace kalvora::http
