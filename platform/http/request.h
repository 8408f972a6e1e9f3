// One HTTP request as the handlers see it.
//
// Everything here is UTF-8 text decoded at the edge:
//  - the document (path part of the address) is percent-decoded; the decoded bytes are read
//    as UTF-8 when they form valid UTF-8 (what browsers send for paths), otherwise as
//    windows-1252. The raw form is kept as sent;
//  - parameters (query string, then an application/x-www-form-urlencoded POST body) are
//    percent-decoded as windows-1252, the charset our pages declare;
//  - header and cookie values are read as windows-1252 (ISO-8859-1 in HTTP terms);
//  - Basic credentials are UTF-8 when valid, otherwise windows-1252.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/namevalue.h"

namespace kalvora::http {

struct TBasicCredentials {
  std::string UserName;
  std::string Password;
};

class THttpRequest {
 public:
  using THeader = std::pair<std::string, std::string>;

  // "GET", "POST" or "HEAD".
  const std::string& Method() const { return FMethod; }
  bool IsHead() const { return FMethod == "HEAD"; }

  // The request target as sent ("/saldo.dll/show?ftg=001").
  const std::string& Target() const { return FTarget; }
  // The path part, percent-decoded, beginning with "/". May hold NUL bytes when the
  // address carried "%00": check HasNulInDocument() and refuse such requests.
  const std::string& Document() const { return FDocument; }
  // The path part exactly as sent, not decoded.
  const std::string& RawDocument() const { return FRawDocument; }
  bool HasNulInDocument() const { return FDocument.find('\0') != std::string::npos; }
  // The query string as sent, without "?".
  const std::string& QueryString() const { return FQueryString; }

  // Query parameters followed by posted form fields, in the order they arrived; names
  // are looked up without regard to case, the first pair of a name wins.
  const text::TNameValueList& Params() const { return FParams; }
  const text::TNameValueList& Cookies() const { return FCookies; }

  // The value of the first header of that name (ASCII case-insensitive), or "".
  std::string Header(std::string_view name) const;
  std::optional<std::string> FindHeader(std::string_view name) const;
  const std::vector<THeader>& Headers() const { return FHeaders; }
  std::string Host() const { return Header("Host"); }
  std::string Referer() const { return Header("Referer"); }
  std::string ContentType() const { return Header("Content-Type"); }

  // The body as received (bytes, not decoded).
  const std::string& Body() const { return FBody; }

  // HTTP Basic credentials, when an Authorization header of that scheme was sent and
  // could be decoded.
  bool HasCredentials() const { return FCredentials.has_value(); }
  std::string UserName() const { return FCredentials ? FCredentials->UserName : std::string(); }
  std::string Password() const { return FCredentials ? FCredentials->Password : std::string(); }

  // The client's address ("127.0.0.1", "2001:db8::1"; IPv4 clients of a dual-stack
  // listener appear in IPv4 form) and port.
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  unsigned RemotePort() const { return FRemotePort; }

  // Builds a request from its parts (the server does this; tests may too). The target
  // must be in origin form ("/path?query") or absolute form ("http://host/path").
  // Throws std::invalid_argument for a target that is neither.
  static THttpRequest Build(std::string method, std::string target, std::vector<THeader> headers, std::string body,
                            std::string remoteAddress = {}, unsigned remotePort = 0);

 private:
  std::string FMethod;
  std::string FTarget;
  std::string FDocument;
  std::string FRawDocument;
  std::string FQueryString;
  text::TNameValueList FParams;
  text::TNameValueList FCookies;
  std::vector<THeader> FHeaders;
  std::string FBody;
  std::optional<TBasicCredentials> FCredentials;
  std::string FRemoteAddress;
  unsigned FRemotePort = 0;
};

// Helpers used by the request and useful elsewhere.

// Percent-decodes to bytes, without any charset conversion. "+" stays "+". A "%" not
// followed by two hex digits is kept as it stands.
std::string PercentDecodeBytes(std::string_view encoded);

// Parses a Cookie header value ("a=1; b=2") and appends the pairs (windows-1252 read
// as UTF-8; surrounding blanks and double quotes around a value removed).
void ParseCookieHeader(std::string_view header, text::TNameValueList& cookies);

// Decodes the credentials of an "Authorization: Basic ..." value; nothing when the
// scheme is not Basic or the value is not valid base64 with a ":".
std::optional<TBasicCredentials> ParseBasicAuthorization(std::string_view header);

// Strict base64 (RFC 4648, with padding optional); nothing when malformed.
std::optional<std::string> Base64Decode(std::string_view encoded);

bool HeaderNameEquals(std::string_view a, std::string_view b);

}  // namespace kalvora::http
