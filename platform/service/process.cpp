#include "platform/service/process.h"

#include <chrono>
#include <system_error>

#include "platform/text/encoding.h"

namespace kalvora::service {

std::filesystem::path ProgramFile() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::filesystem::path ProgramFolder() { return ProgramFile().parent_path(); }

std::optional<std::filesystem::path> FindFileIgnoringCase(const std::filesystem::path& folder, std::string_view name) {
  std::error_code ec;
  if (std::filesystem::exists(folder / std::string(name), ec)) return folder / std::string(name);
  std::optional<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (text::SameText(entry, name) && (!found || entry < found->filename().string())) found = it->path();
  }
  return found;
}

std::uint64_t TickCount64() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::uint32_t TickCount() { return static_cast<std::uint32_t>(TickCount64()); }

}  // namespace kalvora::service
