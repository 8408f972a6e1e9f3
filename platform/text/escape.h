// Escaping of text for the places it is written to: HTML, URLs and JavaScript strings.
// Every value that a request, a cookie or the database brought is escaped for its place
// before it is written into a page.
#pragma once

#include <string>
#include <string_view>

namespace kalvora::text {

// & < > " ' as character references; everything else unchanged (the answer is encoded
// to windows-1252 later, at the edge).
std::string HtmlEscape(std::string_view utf8);

// Percent-encoding of a URL component in the pages' charset, windows-1252: letters,
// digits and "-_.~" stay, every other byte becomes %XX. Characters outside windows-1252
// are written as their UTF-8 bytes, percent-encoded.
std::string UrlEncode(std::string_view utf8);

// Decodes a percent-encoded URL component that a browser sent in windows-1252 (the
// charset of our pages) to UTF-8. With plusIsSpace (form and query data) "+" is a blank.
// A "%" not followed by two hex digits is kept as it stands.
std::string UrlDecode(std::string_view encoded, bool plusIsSpace = true);

// Escapes text for a JavaScript string literal in either quote style, safe inside an
// HTML attribute or a <script> element: quotes, backslash, control characters, "<", ">"
// and "&" become \uXXXX or \-escapes.
std::string JsEscape(std::string_view utf8);

// The bytes that a text of hexadecimal digit pairs (either case) spells, into `bytes`
// (its earlier content replaced); false, with `bytes` unspecified, when the text has an
// odd length or a character that is no hexadecimal digit.
bool HexDecode(std::string_view hex, std::string& bytes);

}  // namespace kalvora::text
