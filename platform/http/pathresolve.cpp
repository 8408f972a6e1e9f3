#include "platform/http/pathresolve.h"

#include <string>
#include <system_error>
#include <vector>

namespace kalvora::http {

bool IsInsideRoot(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root adds an empty component
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<std::filesystem::path> ResolveInsideRoot(const std::filesystem::path& root, std::string_view document) {
  if (root.empty() || document.find('\0') != std::string_view::npos) return std::nullopt;

  std::error_code ec;
  const std::filesystem::path canonicalRoot = std::filesystem::canonical(root, ec);
  if (ec || !std::filesystem::is_directory(canonicalRoot, ec)) return std::nullopt;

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

  std::filesystem::path candidate = canonicalRoot;
  for (const std::string_view part : components) candidate /= std::filesystem::path(std::string(part));

  // Follow symbolic links of the part that exists; the rest stays as it is.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(candidate, ec);
  if (ec) return std::nullopt;
  if (!IsInsideRoot(canonicalRoot, resolved)) return std::nullopt;
  // The existing part has no links left. In a missing tail a dangling link may remain,
  // whose target could appear later anywhere: such a path counts as outside.
  if (!std::filesystem::exists(resolved, ec)) {
    for (std::filesystem::path p = resolved; p != canonicalRoot && p.has_relative_path(); p = p.parent_path())
      if (std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return std::nullopt;
  }
  return resolved;
}

}  // namespace kalvora::http
