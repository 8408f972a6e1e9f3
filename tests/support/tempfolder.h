// A folder of its own for a test: made fresh under the system's temporary folder with a
// name no other test or process shares, and removed with everything in it when the
// object goes.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kalvora::testsupport {

class TTempFolder {
 public:
  // The folder's name begins with prefix (for instance "kalvora-xml").
  explicit TTempFolder(std::string_view prefix = "kalvora") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

}  // namespace kalvora::testsupport
