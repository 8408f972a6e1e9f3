#include "platform/http/requestreader.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <utility>
#include <vector>

namespace kalvora::http {

namespace bhttp = boost::beast::http;

void LimitParser(TRequestParser& parser, std::size_t maxHeaderBytes, std::uint64_t maxBodyBytes) {
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(maxHeaderBytes, UINT32_MAX)));
  parser.body_limit(maxBodyBytes);
  parser.eager(true);
}

bool FeedParser(TRequestParser& parser, boost::beast::flat_buffer& buffer, boost::system::error_code& ec) {
  ec = {};
  while (buffer.size() > 0) {
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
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

int RefusalStatus(const TRequestMessage& message) {
  if (message.version() >= 11 && message.count(bhttp::field::host) != 1) return 400;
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
