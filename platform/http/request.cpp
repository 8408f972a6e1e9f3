/*
 * Turns the raw parts of an HTTP request into the decoded THttpRequest. Build splits the target
 * into document and query, reads cookies and credentials from the headers, recodes the header
 * values and then gathers the parameters; its steps depend on that order. The parsing helpers keep
 * no state and report malformed input through their results, while Build throws for a target it
 * cannot use.
 */
#include "platform/http/request.h"

#include <stdexcept>

#include "platform/text/encoding.h"

namespace kalvora::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Without the cast, bytes from 0x80 up would be negative where char is signed and would pass as
// ASCII.
bool IsAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && HeaderNameEquals(s.substr(0, prefix.size()), prefix);
}

// The media type of a Content-Type value, without parameters, lower-cased.
std::string MediaType(std::string_view contentType) {
  const std::size_t semi = contentType.find(';');
  std::string out(Trim(contentType.substr(0, semi)));
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace

bool HeaderNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string PercentDecodeBytes(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied as it stands.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const int hi = HexValue(encoded[i + 1]);
      const int lo = HexValue(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own step passes the third character. Decoded bytes are not looked at again:
        // "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(encoded[i]);
  }
  return out;
}

void ParseCookieHeader(std::string_view header, text::TNameValueList& cookies) {
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view part = Trim(header.substr(start, end - start));
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      // Only the first "=" separates, so "a=b=c" has the value "b=c". Without any, eq is npos and
      // the whole part becomes a name with an empty value.
      std::string_view name = Trim(part.substr(0, eq));
      std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(part.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!name.empty()) cookies.Add(text::Cp1252ToUtf8(name), text::Cp1252ToUtf8(value));
    }
    start = end + 1;
  }
}

std::optional<std::string> Base64Decode(std::string_view encoded) {
  while (!encoded.empty() && encoded.back() == '=') encoded.remove_suffix(1);
  // One character left over after groups of four carries 6 bits, too few for a byte.
  if (encoded.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(encoded.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : encoded) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // For "TQ", the values 19 and 16 give 19 * 64 + 16 = 1232 in 12 bits; shifting right by 4
    // yields 77, "M", and the last 4 bits produce no output. Older bits stay in buffer, hence the
    // mask.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<TBasicCredentials> ParseBasicAuthorization(std::string_view header) {
  header = Trim(header);
  if (!StartsWithNoCase(header, "Basic ")) return std::nullopt;
  const std::optional<std::string> decoded = Base64Decode(Trim(header.substr(6)));
  if (!decoded) return std::nullopt;
  // The first colon separates, so a password may hold colons itself: "a:b:c" is user "a" with
  // password "b:c".
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  TBasicCredentials credentials;
  credentials.UserName = text::DecodeUtf8OrCp1252(std::string_view(*decoded).substr(0, colon));
  credentials.Password = text::DecodeUtf8OrCp1252(std::string_view(*decoded).substr(colon + 1));
  return credentials;
}

std::optional<std::string> THttpRequest::FindHeader(std::string_view name) const {
  for (const auto& [n, v] : FHeaders)
    if (HeaderNameEquals(n, name)) return v;
  return std::nullopt;
}

// A missing header and an empty one look the same here; FindHeader tells them apart.
std::string THttpRequest::Header(std::string_view name) const { return FindHeader(name).value_or(std::string()); }

THttpRequest THttpRequest::Build(std::string method, std::string target, std::vector<THeader> headers, std::string body,
                                 std::string remoteAddress, unsigned remotePort) {
  THttpRequest r;
  r.FMethod = std::move(method);
  r.FTarget = std::move(target);

  // A view into r.FTarget, which must stay unchanged while t is in use.
  std::string_view t = r.FTarget;
  // The fragment goes before the query is sought, so "/a#b?c" has the document "/a" and no query.
  const std::size_t hash = t.find('#');
  if (hash != std::string_view::npos) t = t.substr(0, hash);
  // Absolute form ("GET http://host/path HTTP/1.1", which proxies send): drop scheme and
  // authority.
  if (StartsWithNoCase(t, "http://") || StartsWithNoCase(t, "https://")) {
    const std::size_t authority = t.find("//") + 2;
    const std::size_t path = t.find_first_of("/?", authority);
    t = path == std::string_view::npos ? std::string_view("/") : t.substr(path);
    if (!t.empty() && t.front() == '?') throw std::invalid_argument("Request target without a path");
  }
  if (t.empty() || t.front() != '/') throw std::invalid_argument("Request target must begin with \"/\"");
  const std::size_t question = t.find('?');
  r.FRawDocument = std::string(t.substr(0, question));
  if (question != std::string_view::npos) r.FQueryString = std::string(t.substr(question + 1));
  // Decoding comes after the split at "?", so a "%3F" in the path stays part of the document.
  r.FDocument = text::DecodeUtf8OrCp1252(PercentDecodeBytes(r.FRawDocument));

  // Cookies and credentials are read from the raw header bytes; then the header values,
  // Latin-1 text in HTTP, become UTF-8 like everything inside the programs.
  for (const auto& [name, value] : headers) {
    // Several Cookie headers add to one list. For Authorization, the first value that parses is
    // kept, since a failed one leaves FCredentials empty.
    if (HeaderNameEquals(name, "Cookie")) ParseCookieHeader(value, r.FCookies);
    else if (HeaderNameEquals(name, "Authorization") && !r.FCredentials)
      r.FCredentials = ParseBasicAuthorization(value);
  }
  // ParseCookieHeader converts from windows-1252 itself, so recoding the values before it ran
  // would encode cookies twice.
  for (auto& [name, value] : headers)
    if (!IsAscii(value)) value = text::Cp1252ToUtf8(value);
  // Must come before the parameters are read, because ContentType() searches FHeaders.
  r.FHeaders = std::move(headers);
  r.FBody = std::move(body);

  // The query goes in first, so its value wins over a posted field of the same name.
  text::ParseUrlEncoded(r.FQueryString, r.FParams);
  if (r.FMethod == "POST" && MediaType(r.ContentType()) == "application/x-www-form-urlencoded")
    text::ParseUrlEncoded(r.FBody, r.FParams);

  r.FRemoteAddress = std::move(remoteAddress);
  r.FRemotePort = remotePort;
  return r;
}

}  // namespace kalvora::http
