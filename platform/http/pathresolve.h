// Maps a request's document to a file inside a web root, and nowhere else.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kalvora::http {

// The local path of a document (decoded, UTF-8, as THttpRequest::Document gives it)
// inside root, or nothing when it would lie outside.
//
//  - "/" and "\" both separate components; "." is dropped and ".." steps back, and a ".."
//    above the root leaves it;
//  - the result is compared with the root by whole components ("/web2" is not inside
//    "/web");
//  - symbolic links are followed as far as the path exists: one that leads outside the
//    root makes the path outside;
//  - a document holding a NUL byte, an empty root and a root that does not exist never
//    resolve.
// The path returned has its symbolic links resolved; it need not exist (a missing file
// inside the root resolves, and the caller answers 404). The root itself resolves for
// "/" or "".
std::optional<std::filesystem::path> ResolveInsideRoot(const std::filesystem::path& root, std::string_view document);

// Whether path lies inside root (or is root), by whole components. Both must be
// absolute and normal (no "." or ".." components, no trailing separator).
bool IsInsideRoot(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace kalvora::http
