// The content type of a file sent as it lies, chosen by its extension.
#pragma once

#include <string_view>

namespace kalvora::http {

// By the extension of a file name, without regard to case: htm/html text/html, css
// text/css, js text/javascript, xml/xsl text/xml, txt text/plain, png image/png,
// gif image/gif, jpg/jpeg image/jpeg, ico image/x-icon, pdf application/pdf; anything
// else application/octet-stream (never guessed as a page). Both programs' static files
// are typed by this one table. Text files carry no charset:
// the server does not know how a file is encoded, and a page's meta tag or an XML
// declaration says so itself.
std::string_view FileContentType(std::string_view fileName);

}  // namespace kalvora::http
