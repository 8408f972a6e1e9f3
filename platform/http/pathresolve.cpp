#include "platform/http/pathresolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace kalvora::http {

struct TWebRoot::TFolder {
  int Descriptor;
  explicit TFolder(int fd) : Descriptor(fd) {}
  ~TFolder() { ::close(Descriptor); }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
};

bool IsInsideRoot(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root adds an empty component
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

TWebRoot::TWebRoot(const std::filesystem::path& root) {
  if (root.empty()) return;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  if (ec) return;
  const int fd = ::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FRootFolder = std::make_shared<const TFolder>(fd);
  FRoot = std::move(canonical);
}

std::optional<std::filesystem::path> TWebRoot::Resolve(std::string_view document) const {
  if (!Valid() || document.find('\0') != std::string_view::npos) return std::nullopt;

  // Lexical resolution of the document's components against the root.
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= document.size()) {
    std::size_t end = document.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = document.size();
    const std::string_view part = document.substr(start, end - start);
    if (part == "..") {
      if (components.empty()) return std::nullopt;
      components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.push_back(part);
    }
    start = end + 1;
  }
  if (components.empty()) return FRoot;

  // Walk the components below the root folder. Without a symbolic link on the way the
  // path is final as it stands; a link sends the path through the full resolution.
  std::string relative;
  for (const std::string_view part : components) {
    if (!relative.empty()) relative.push_back('/');
    relative.append(part);
    struct stat st {};
    if (::fstatat(FRootFolder->Descriptor, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) break;  // missing from here on: nothing to follow
      return ResolveFollowingLinks(FRoot / relative);
    }
    if (S_ISLNK(st.st_mode)) {
      std::filesystem::path candidate = FRoot;
      for (const std::string_view p : components) candidate /= std::filesystem::path(std::string(p));
      return ResolveFollowingLinks(candidate);
    }
  }
  std::filesystem::path result = FRoot;
  for (const std::string_view part : components) result /= std::filesystem::path(std::string(part));
  return result;
}

std::optional<std::filesystem::path> TWebRoot::ResolveFollowingLinks(const std::filesystem::path& candidate) const {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(candidate, ec);
  if (ec || !IsInsideRoot(FRoot, resolved)) return std::nullopt;
  // The existing part has no links left. In a missing tail a dangling link may remain,
  // whose target could appear later anywhere: such a path counts as outside.
  if (!std::filesystem::exists(resolved, ec)) {
    for (std::filesystem::path p = resolved; p != FRoot && p.has_relative_path(); p = p.parent_path())
      if (std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return std::nullopt;
  }
  return resolved;
}

std::optional<std::filesystem::path> ResolveInsideRoot(const std::filesystem::path& root, std::string_view document) {
  return TWebRoot(root).Resolve(document);
}

}  // namespace kalvora::http
