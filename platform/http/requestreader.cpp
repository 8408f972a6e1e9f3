#include "platform/http/requestreader.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/namevalue.h"

namespace kalvora::http {

namespace bhttp = boost::beast::http;

namespace {

// Whether the request's transfer codings are none, or exactly one "chunked" on HTTP/1.1
// (HTTP/1.0 has no transfer codings: a client or proxy of 1.0 reads such a body otherwise).
bool AcceptedTransferCoding(const TRequestMessage& message) {
  const std::size_t count = message.count(bhttp::field::transfer_encoding);
  if (count == 0) return true;
  if (count > 1 || message.version() < 11) return false;
  const auto value = message[bhttp::field::transfer_encoding];
  return HeaderNameEquals(std::string_view(value.data(), value.size()), "chunked");
}

// Whether a complete header section (bytes up to its empty line) continues a header that
// frames the body, Transfer-Encoding or Content-Length, on a folded line (one beginning with
// a blank or a tab). The parser joins such lines; a proxy before the server may not, and
// would then find the body's end elsewhere.
bool FoldsAFramingHeader(std::string_view header) {
  std::string_view name;
  for (std::size_t at = header.find('\n'); at != std::string_view::npos && at + 1 < header.size();) {
    const std::size_t start = at + 1;
    const std::size_t end = header.find('\n', start);
    const std::string_view line = header.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (HeaderNameEquals(name, "Transfer-Encoding") || HeaderNameEquals(name, "Content-Length")) return true;
    } else {
      name = line.substr(0, line.find(':'));
    }
    at = end;
  }
  return false;
}

std::size_t ParamCount(const TRequestMessage& message) {
  const std::string_view target(message.target().data(), message.target().size());
  const std::size_t question = target.find('?');
  std::size_t count = 0;
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    count += text::CountUrlEncoded(query);
  }
  const auto type = message[bhttp::field::content_type];
  std::string_view media(type.data(), type.size());
  media = media.substr(0, media.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  if (message.method_string() == "POST" && HeaderNameEquals(media, "application/x-www-form-urlencoded"))
    count += text::CountUrlEncoded(message.body());
  return count;
}

}  // namespace

void LimitParser(TRequestParser& parser, std::size_t maxHeaderBytes, std::uint64_t maxBodyBytes) {
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(maxHeaderBytes, UINT32_MAX)));
  parser.body_limit(maxBodyBytes);
  parser.eager(true);
}

bool FeedParser(TRequestParser& parser, boost::beast::flat_buffer& buffer, boost::system::error_code& ec) {
  ec = {};
  while (buffer.size() > 0) {
    if (!parser.is_header_done()) {
      // The parser takes the header only once it is whole: look at it as sent first.
      const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
      const std::size_t end = bytes.find("\r\n\r\n");
      if (end != std::string_view::npos && FoldsAFramingHeader(bytes.substr(0, end + 2))) {
        ec = bhttp::error::bad_transfer_encoding;
        return false;
      }
    }
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    // Refused as soon as the header is read: no byte of such a body is ever taken as
    // the body, nor as a request of its own.
    if (parser.is_header_done() && !AcceptedTransferCoding(parser.get())) {
      ec = bhttp::error::bad_transfer_encoding;
      return false;
    }
    if (ec == bhttp::error::need_more) {
      ec = {};
      return false;
    }
    if (ec) return false;
    if (parser.is_done()) return true;
    if (used == 0) return false;
  }
  return parser.is_done();
}

int RefusalStatus(const TRequestMessage& message, std::size_t maxParams) {
  if (message.version() >= 11 && message.count(bhttp::field::host) != 1) return 400;
  if (!AcceptedTransferCoding(message)) return 400;
  if (ParamCount(message) > maxParams) return 413;
  const auto method = message.method_string();
  if (method != "GET" && method != "POST" && method != "HEAD") return 501;
  return 0;
}

THttpRequest BuildRequest(TRequestMessage& message, std::string remoteAddress, unsigned remotePort) {
  std::vector<THttpRequest::THeader> headers;
  headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return THttpRequest::Build(std::string(message.method_string()), std::string(message.target()), std::move(headers),
                             std::move(message.body()), std::move(remoteAddress), remotePort);
}

}  // namespace kalvora::http
