/*
 * Finds a content type by cutting the name down to its last path component and looking up what
 * follows the last dot there in a fixed table. The file itself is never opened.
 */
#include "platform/http/contenttype.h"

#include <array>
#include <utility>

#include "platform/http/request.h"

namespace kalvora::http {

std::string_view FileContentType(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {"htm", "text/html"},
      {"html", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"xml", "text/xml"},
      {"xsl", "text/xml"},
      {"txt", "text/plain"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"pdf", "application/pdf"},
  }};
  // Folders go first, so a dot in a folder name does not count: "v1.js/readme" has no extension.
  const std::size_t slash = fileName.find_last_of("/\\");
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  const std::size_t dot = fileName.rfind('.');
  // A dot at position 0 starts no extension, so ".css" falls through to the default.
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = fileName.substr(dot + 1);
    for (const auto& [known, type] : kTypes)
      if (HeaderNameEquals(extension, known)) return type;
  }
  return "application/octet-stream";
}

}  // namespace kalvora::http
