// The answer a handler builds for one request.
//
// Content comes in one of three kinds, and the kind alone decides how it leaves:
//  - text (SetContentText): UTF-8 inside, always written as windows-1252 bytes; a
//    character outside windows-1252 becomes a numeric character reference ("&#8594;");
//  - bytes (SetContentStream): written unchanged (workbooks, JPEG, PDF, any file);
//  - a file (SetContentFile): opened when set, written unchanged straight from the file;
//    it brings the content type of its extension (FileContentType) unless one was set.
// The content type never changes the bytes. An answer with content and no content type
// of its own carries the server's default ("text/html; charset=windows-1252").
//
// Header values (status text, extra headers, cookies, realm, location) are UTF-8 inside
// and leave as windows-1252, "?" standing for what does not fit. None may carry CR, LF or
// NUL: the setters refuse them with EHttpHeaderError, so a value taken from a request can
// never split the answer's header.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/exception.h"

namespace kalvora::http {

class EHttpHeaderError : public Exception {
 public:
  using Exception::Exception;
};

class EHttpFileError : public Exception {
 public:
  using Exception::Exception;
};

struct THttpCookie {
  std::string Name;
  std::string Value;
  std::string Path;  // empty: no Path attribute
  std::optional<std::chrono::system_clock::time_point> Expires;
};

// The standard reason text of a status number ("OK", "Not Found"); "Unknown" for others.
std::string_view StandardStatusText(int status);

// An open file, closed when the last response that holds it is gone.
class TFileContent {
 public:
  explicit TFileContent(const std::filesystem::path& path);  // throws EHttpFileError
  ~TFileContent();
  TFileContent(const TFileContent&) = delete;
  TFileContent& operator=(const TFileContent&) = delete;
  int Descriptor() const { return FDescriptor; }
  std::uint64_t Size() const { return FSize; }

 private:
  int FDescriptor = -1;
  std::uint64_t FSize = 0;
};

class THttpResponse {
 public:
  using THeader = std::pair<std::string, std::string>;
  enum class TContentKind { None, Text, Bytes, File };

  int Status() const { return FStatus; }
  // The status text: the one set, or the standard text of the status.
  std::string StatusText() const;
  // Sets the status with its standard text.
  void SetStatus(int status);
  // Sets the status with a text of its own (for example 404 with a Swedish text).
  void SetStatus(int status, std::string text);

  TContentKind ContentKind() const { return FContentKind; }
  bool HasContent() const { return FContentKind != TContentKind::None; }
  void SetContentText(std::string utf8);
  void SetContentStream(std::string bytes);
  // Throws EHttpFileError. Sets the file's content type when none is set yet.
  void SetContentFile(const std::filesystem::path& path);
  void ClearContent();
  // The text or bytes set (empty for a file or no content).
  const std::string& Content() const { return FContent; }
  const std::shared_ptr<const TFileContent>& File() const { return FFile; }

  // The content type set, or "" when the server default applies.
  const std::string& ContentType() const { return FContentType; }
  void SetContentType(std::string contentType);

  // Extra header lines, written in the order added. "Content-Type" is routed to
  // SetContentType; "Content-Length", "Transfer-Encoding" and "Connection" belong to the
  // server and are refused.
  void AddHeader(std::string name, std::string value);
  const std::vector<THeader>& Headers() const { return FHeaders; }

  // Adds a Set-Cookie line. The name must be a token; value and path must not hold
  // control characters, ";" or ",".
  void AddCookie(THttpCookie cookie);
  const std::vector<THttpCookie>& Cookies() const { return FCookies; }

  // Asks for Basic authentication: status 401 and WWW-Authenticate: Basic realm="...".
  void SetAuthRealm(std::string realm);
  const std::string& AuthRealm() const { return FAuthRealm; }

  // Redirects (status 302) to a location. Characters that a header may not carry
  // (controls, blanks, non-ASCII) are percent-encoded, non-ASCII as UTF-8 bytes, which
  // is how the server reads a document back.
  void Redirect(std::string_view location);
  const std::string& Location() const { return FLocation; }

 private:
  int FStatus = 200;
  std::string FStatusText;
  TContentKind FContentKind = TContentKind::None;
  std::string FContent;
  std::shared_ptr<const TFileContent> FFile;
  std::string FContentType;
  std::vector<THeader> FHeaders;
  std::vector<THttpCookie> FCookies;
  std::string FAuthRealm;
  std::string FLocation;
};

// Throws EHttpHeaderError when text holds CR, LF or NUL.
void CheckHeaderText(std::string_view what, std::string_view text);

// Formats a time as an HTTP date ("Thu, 17 Dec 2026 03:27:09 GMT").
std::string HttpDate(std::chrono::system_clock::time_point time);

}  // namespace kalvora::http
