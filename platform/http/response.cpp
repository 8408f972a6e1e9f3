/*
 * Fills in a response object that the server reads once the handler has returned. Setters check
 * text before they store it, so a refused value throws and leaves the earlier one in place.
 * Content, file and kind are changed together, because the server picks its way of sending by the
 * kind and then uses the matching member. Nothing is sent here: cookies, location and realm stay
 * as separate fields until the server turns them into header lines.
 */
#include "platform/http/response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/http/contenttype.h"
#include "platform/http/request.h"

namespace kalvora::http {
namespace {

bool IsTokenChar(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr also finds the string's terminating NUL, so without the second test '\0' would pass as
  // a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

void CheckToken(std::string_view what, std::string_view name) {
  if (name.empty()) throw EHttpHeaderError(std::string(what) + " must not be empty");
  for (const char c : name)
    if (!IsTokenChar(c)) throw EHttpHeaderError(std::string(what) + " holds a character not allowed in a header name");
}

void CheckCookieText(std::string_view what, std::string_view text) {
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
    // characters without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == ';' || c == ',')
      throw EHttpHeaderError(std::string(what) + " must not hold control characters, \";\" or \",\"");
  }
}

}  // namespace

void CheckHeaderText(std::string_view what, std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; built from the literal alone, the view
  // would end before it.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EHttpHeaderError(std::string(what) + " must not hold CR, LF or NUL");
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view StandardStatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string HttpDate(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  // The result has a fixed width of 29 characters in the C locale, well within the buffer; %a and
  // %b take their names from the process locale.
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buffer, n);
}

TFileContent::TFileContent(const std::filesystem::path& path) {
  FDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FDescriptor < 0) throw EHttpFileError("Cannot open file \"" + path.string() + "\": " + std::strerror(errno));
  struct stat st {};
  // A constructor that throws gets no destructor call, so the descriptor must be closed here by
  // hand.
  if (::fstat(FDescriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(FDescriptor);
    throw EHttpFileError("Not a regular file: \"" + path.string() + "\"");
  }
  // The size is taken once, at opening, and becomes the Content-Length; the server breaks off the
  // answer if the file turns out shorter.
  FSize = static_cast<std::uint64_t>(st.st_size);
}

TFileContent::~TFileContent() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

std::string THttpResponse::StatusText() const {
  return FStatusText.empty() ? std::string(StandardStatusText(FStatus)) : FStatusText;
}

// The empty text also drops a custom text set earlier, so StatusText falls back to the standard
// one.
void THttpResponse::SetStatus(int status) { SetStatus(status, std::string()); }

void THttpResponse::SetStatus(int status, std::string text) {
  if (status < 100 || status > 999) throw std::invalid_argument("HTTP status must have three digits");
  CheckHeaderText("Status text", text);
  FStatus = status;
  FStatusText = std::move(text);
}

void THttpResponse::SetContentText(std::string utf8) {
  FContent = std::move(utf8);
  FFile.reset();
  FContentKind = TContentKind::Text;
}

void THttpResponse::SetContentStream(std::string bytes) {
  FContent = std::move(bytes);
  FFile.reset();
  FContentKind = TContentKind::Bytes;
}

void THttpResponse::SetContentFile(const std::filesystem::path& path) {
  // Opening comes first: if it throws, the previous content and kind are still intact.
  FFile = std::make_shared<const TFileContent>(path);
  FContent.clear();
  FContentKind = TContentKind::File;
  if (FContentType.empty()) FContentType = FileContentType(path.filename().string());
}

void THttpResponse::ClearContent() {
  // clear() would keep the capacity; the server calls this after spooling a large answer to disk
  // to release that memory. The content type stays, as the header is built afterwards.
  std::string().swap(FContent);  // its memory too
  FFile.reset();
  FContentKind = TContentKind::None;
}

void THttpResponse::SetContentType(std::string contentType) {
  CheckHeaderText("Content type", contentType);
  FContentType = std::move(contentType);
}

void THttpResponse::AddHeader(std::string name, std::string value) {
  CheckToken("Header name", name);
  CheckHeaderText("Header value", value);
  if (HeaderNameEquals(name, "Content-Type")) {
    FContentType = std::move(value);
    return;
  }
  // The server derives length and connection handling itself, and a handler's own line could
  // contradict them.
  for (const std::string_view reserved : {"Content-Length", "Transfer-Encoding", "Connection"})
    if (HeaderNameEquals(name, reserved)) throw EHttpHeaderError("The header " + name + " is set by the server");
  // Repeated names are kept as separate lines, not merged or replaced.
  FHeaders.emplace_back(std::move(name), std::move(value));
}

void THttpResponse::AddCookie(THttpCookie cookie) {
  CheckToken("Cookie name", cookie.Name);
  CheckCookieText("Cookie value", cookie.Value);
  CheckCookieText("Cookie path", cookie.Path);
  FCookies.push_back(std::move(cookie));
}

void THttpResponse::SetAuthRealm(std::string realm) {
  CheckHeaderText("Realm", realm);
  FAuthRealm = std::move(realm);
  // A 401 that already has its own status text keeps it; any other status is replaced, along with
  // its text.
  if (FStatus != 401) SetStatus(401);
}

void THttpResponse::Redirect(std::string_view location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(location.size());
  for (const char ch : location) {
    const auto c = static_cast<unsigned char>(ch);
    // A space becomes "%20" and "ö" (bytes C3 B6) becomes "%C3%B6". CR and LF are encoded too, so
    // no CheckHeaderText is needed. "%" passes unchanged, so an already encoded location is not
    // encoded twice.
    if (c <= 0x20 || c >= 0x7F) {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 15]);
    } else {
      encoded.push_back(ch);
    }
  }
  FLocation = std::move(encoded);
  // A later SetStatus, to 303 for example, keeps the location, which the server writes whatever
  // the status.
  SetStatus(302);
}

}  // namespace kalvora::http
