// From bytes to the request a handler sees: Beast's parser with the server's limits, the
// checks a request must pass before any handler sees it, and the request built from a
// parsed message. The server reads with these; the fuzz target of the request path
// drives them directly.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/request.h"

namespace kalvora::http {

using TRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using TRequestMessage = TRequestParser::value_type;

// Sets the header and body limits (a header above them fails with header_limit, a body
// with body_limit) and lets the parser go on into the body in the same call.
void LimitParser(TRequestParser& parser, std::size_t maxHeaderBytes, std::uint64_t maxBodyBytes);

// Feeds the bytes the buffer holds to the parser and consumes what it used. Returns
// true when the request is complete; false with ec clear when it needs more bytes
// (the buffer then holds the ones it could not use yet); false with ec set when the
// request is malformed (Beast's http errors) or above a limit (header_limit, body_limit).
// A header whose transfer coding is anything but exactly one "chunked" (on HTTP/1.1), or
// that continues Transfer-Encoding or Content-Length on a folded line, fails with
// bad_transfer_encoding as soon as it is read.
bool FeedParser(TRequestParser& parser, boost::beast::flat_buffer& buffer, boost::system::error_code& ec);

// The status a parsed request is refused with before the handler (0: none): 400 for an
// HTTP/1.1 request without exactly one Host header, or with a transfer coding other than
// exactly one "chunked", or with any on HTTP/1.0 (a body whose end the server and a proxy before it could read
// differently); 413 for more than maxParams parameters (query and form fields together,
// counted as THttpRequest would parse them); 501 for a method other than GET, POST and
// HEAD. Every refusal but 501 closes the connection.
int RefusalStatus(const TRequestMessage& message, std::size_t maxParams = SIZE_MAX);

// The handler's request from a parsed message; its target and body are moved out.
// Throws std::invalid_argument for a target that is no path (THttpRequest::Build).
THttpRequest BuildRequest(TRequestMessage& message, std::string remoteAddress, unsigned remotePort);

}  // namespace kalvora::http
