// Maps a request's document to a file inside a web root, and nowhere else.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace kalvora::http {

// A web root, resolved once; Resolve maps documents into it.
//
//  - "/" and "\" both separate components; "." is dropped and ".." steps back, and a ".."
//    above the root leaves it (even when later components would lead back in);
//  - the result is compared with the root by whole components ("/web2" is not inside
//    "/web");
//  - symbolic links are followed as far as the path exists: one that leads outside the
//    root makes the path outside, and so does a dangling link (its target could appear
//    anywhere later);
//  - a document holding a NUL byte, an empty root, a root that does not exist or is no
//    folder never resolve.
// The path returned has its symbolic links resolved; it need not exist (a missing file
// inside the root resolves, and the caller answers 404). The root itself resolves for
// "/" or "". Thread-safe: Resolve may run on many threads at once.
class TWebRoot {
 public:
  explicit TWebRoot(const std::filesystem::path& root);

  bool Valid() const { return FRootFolder != nullptr; }
  // The root with its links resolved (empty when not valid).
  const std::filesystem::path& Root() const { return FRoot; }
  std::optional<std::filesystem::path> Resolve(std::string_view document) const;

 private:
  struct TFolder;
  std::optional<std::filesystem::path> ResolveFollowingLinks(const std::filesystem::path& candidate) const;

  std::filesystem::path FRoot;
  std::shared_ptr<const TFolder> FRootFolder;  // the root held open: lookups relative to it
};

// The same for a single document: TWebRoot(root).Resolve(document).
std::optional<std::filesystem::path> ResolveInsideRoot(const std::filesystem::path& root, std::string_view document);

// Whether path lies inside root (or is root), by whole components. Both must be
// absolute and normal (no "." or ".." components).
bool IsInsideRoot(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace kalvora::http
