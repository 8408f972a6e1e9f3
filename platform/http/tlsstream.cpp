#include "platform/http/tlsstream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace kalvora::http {

namespace {

// The stream's own socket BIO: OpenSSL's would write() to the socket, which raises SIGPIPE
// on a connection the client dropped; this one sends with MSG_NOSIGNAL, reads without
// waiting and sends with the flags the stream sets (waiting up to the send timeout, or not).
int LinkWrite(BIO* bio, const char* data, int size) {
  const auto* link = static_cast<const TTlsStream::TLink*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::send(link->Fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | link->SendFlags);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int LinkRead(BIO* bio, char* data, int size) {
  const auto* link = static_cast<const TTlsStream::TLink*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::recv(link->Fd, data, static_cast<std::size_t>(size), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long LinkControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* LinkMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kalvora socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, LinkWrite);
      BIO_meth_set_read(m, LinkRead);
      BIO_meth_set_ctrl(m, LinkControl);
    }
    return m;
  }();
  return method;
}

// OpenSSL's reasons for the failure just reported (its error queue, oldest first), and
// the queue cleared.
std::string OpenSslReasons() {
  std::string reasons;
  while (const unsigned long code = ERR_get_error()) {
    if (ERR_GET_REASON(code) == ERR_R_SYS_LIB) continue;  // says only that the next is the system's
    const char* reason = ERR_SYSTEM_ERROR(code) ? std::strerror(ERR_GET_REASON(code)) : ERR_reason_error_string(code);
    const std::string text = reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(code));
    if (reasons.find(text) != std::string::npos) continue;
    if (!reasons.empty()) reasons += "; ";
    reasons += text;
  }
  return reasons.empty() ? "unknown reason" : reasons;
}

// The pass phrase callback of the key file: a service has nobody to ask, so an encrypted
// key is refused at once (OpenSSL's own callback would wait at "Enter PEM pass phrase:" on
// the terminal, where no signal ends the wait). Notes that it was asked.
int RefusePassPhrase(char*, int, int, void* asked) {
  if (asked != nullptr) *static_cast<bool*>(asked) = true;
  return -1;
}

[[noreturn]] void ThrowLoadError(const std::string& what, const std::string& file) {
  throw EHttpServerError("Could not load the TLS " + what + " file \"" + file + "\": " + OpenSslReasons());
}

}  // namespace

// ---- the context ------------------------------------------------------------------------

struct TTlsContext::TImpl {
  SSL_CTX* Context = nullptr;
  ~TImpl() { SSL_CTX_free(Context); }
};

TTlsContext::TTlsContext(const TTlsOptions& options) : FImpl(std::make_unique<TImpl>()) {
  ERR_clear_error();
  if (options.CertificateFile.empty()) throw EHttpServerError("TLS needs a certificate file");
  if (options.KeyFile.empty()) throw EHttpServerError("TLS needs a key file");
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || LinkMethod() == nullptr)
    throw EHttpServerError("Could not set up TLS: " + OpenSslReasons());
  FImpl->Context = context;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A client's end without close_notify is an ordinary end of the connection here: every
  // answer carries its length.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // An idle connection gives its record buffers back.
  // Answers are written by the event loop a piece at a time: a write may take part of the
  // bytes, and one that must wait is repeated later from where the bytes then lie.
  SSL_CTX_set_mode(context,
                   SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(context, options.CertificateFile.c_str()) != 1)
    ThrowLoadError("certificate", options.CertificateFile);
  bool encrypted = false;
  SSL_CTX_set_default_passwd_cb(context, RefusePassPhrase);
  SSL_CTX_set_default_passwd_cb_userdata(context, &encrypted);
  const bool loaded = SSL_CTX_use_PrivateKey_file(context, options.KeyFile.c_str(), SSL_FILETYPE_PEM) == 1;
  SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
  if (!loaded && encrypted) {
    ERR_clear_error();
    throw EHttpServerError("The TLS key file \"" + options.KeyFile +
                           "\" is encrypted with a pass phrase, which the service cannot be given: store the key "
                           "without one (openssl pkey -in FILE -out NEWFILE)");
  }
  if (!loaded) ThrowLoadError("key", options.KeyFile);
  if (SSL_CTX_check_private_key(context) != 1)
    throw EHttpServerError("The TLS key file \"" + options.KeyFile + "\" does not belong to the certificate \"" +
                           options.CertificateFile + "\": " + OpenSslReasons());
}

TTlsContext::~TTlsContext() = default;

std::unique_ptr<TTlsStream> TTlsContext::NewStream(int fd) const {
  SSL* ssl = SSL_new(FImpl->Context);
  BIO* bio = ssl != nullptr ? BIO_new(LinkMethod()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  std::unique_ptr<TTlsStream> stream(new TTlsStream());
  stream->FSsl = ssl;
  stream->FLink.Fd = fd;
  BIO_set_data(bio, &stream->FLink);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);  // the SSL owns the BIO
  SSL_set_accept_state(ssl);
  return stream;
}

// ---- a stream ---------------------------------------------------------------------------

TTlsStream::~TTlsStream() {
  Finish();
  SSL_free(static_cast<SSL*>(FSsl));
}

void TTlsStream::Finish() {
  if (FEstablished && !FBroken) {
    FLink.SendFlags = MSG_DONTWAIT;
    ERR_clear_error();
    SSL_shutdown(static_cast<SSL*>(FSsl));  // close_notify; the client's is not awaited
    ERR_clear_error();
  }
  FBroken = true;  // nothing more is sent
}

TTlsStream::TStatus TTlsStream::Failure(int result) {
  const int error = SSL_get_error(static_cast<SSL*>(FSsl), result);
  ERR_clear_error();
  switch (error) {
    case SSL_ERROR_WANT_READ: return TStatus::WantRead;
    case SSL_ERROR_WANT_WRITE: return TStatus::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return TStatus::Closed;
    default:
      FBroken = true;  // after a fatal error no close_notify may follow
      return TStatus::Failed;
  }
}

TTlsStream::TStatus TTlsStream::Handshake() {
  if (FEstablished) return TStatus::Done;
  FLink.SendFlags = MSG_DONTWAIT;  // the server's flight goes out without waiting
  ERR_clear_error();
  const int result = SSL_do_handshake(static_cast<SSL*>(FSsl));
  FLink.SendFlags = 0;
  if (result == 1) {
    FEstablished = true;
    return TStatus::Done;
  }
  return Failure(result);
}

unsigned TTlsStream::HandshakeStep() const {
  return static_cast<unsigned>(SSL_get_state(static_cast<const SSL*>(FSsl)));
}

TTlsStream::TStatus TTlsStream::Read(char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  // A read may answer a key update of the client: that write must not wait either.
  FLink.SendFlags = MSG_DONTWAIT;
  ERR_clear_error();
  const int result = SSL_read_ex(static_cast<SSL*>(FSsl), buffer, size, &got);
  FLink.SendFlags = 0;
  if (result == 1) return TStatus::Done;
  const TStatus status = Failure(result);
  return status == TStatus::WantWrite ? TStatus::WantRead : status;
}

bool TTlsStream::Write(const char* data, std::size_t size, bool wait) {
  if (FBroken) return false;
  FLink.SendFlags = wait ? 0 : MSG_DONTWAIT;
  bool written = true;
  while (size > 0) {
    std::size_t done = 0;
    ERR_clear_error();
    if (SSL_write_ex(static_cast<SSL*>(FSsl), data, size, &done) != 1) {
      // broken, or stalled beyond the send timeout: a record may be cut, so no close_notify
      ERR_clear_error();
      FBroken = true;
      written = false;
      break;
    }
    data += done;
    size -= done;
  }
  FLink.SendFlags = 0;
  return written;
}

TTlsStream::TStatus TTlsStream::WriteSome(const char* data, std::size_t size, std::size_t& done) {
  done = 0;
  if (FBroken) return TStatus::Failed;
  FLink.SendFlags = MSG_DONTWAIT;
  ERR_clear_error();
  const int result = SSL_write_ex(static_cast<SSL*>(FSsl), data, size, &done);
  FLink.SendFlags = 0;
  if (result == 1) return TStatus::Done;
  const TStatus status = Failure(result);
  if (status == TStatus::WantRead || status == TStatus::WantWrite) return TStatus::WantWrite;
  FBroken = true;  // a record may be cut: no close_notify
  return TStatus::Failed;
}

bool TTlsStream::Pending() const { return SSL_has_pending(static_cast<const SSL*>(FSsl)) == 1; }

}  // namespace kalvora::http
