// A demo host of a test's own: the settings of a demo host folder (written by
// demo/write-settings) in a folder of the test's, whose QS36F is a copy of the host's
// QS36F.sqlite, so that a test may change the host's data while other tests read the demo
// host. The other databases stay the host's.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/tempfolder.h"

namespace kalvora::testsupport {

class TDemoHostCopy {
 public:
  explicit TDemoHostCopy(const std::filesystem::path& host) : FFolder("kalvora-host") {
    namespace fs = std::filesystem;
    const fs::path library = host / "data" / "QS36F.sqlite";
    fs::create_directory(FFolder / "data");
    fs::copy_file(library, QS36F());
    // The settings file is windows-1252: read and written byte for byte, the library's
    // path replaced by the copy's.
    std::ifstream in(host / "Tessaro.ini", std::ios::binary);
    std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string from = library.string(), to = QS36F().string();
    for (std::size_t at = ini.find(from); at != std::string::npos; at = ini.find(from, at + to.size()))
      ini.replace(at, from.size(), to);
    std::ofstream(FFolder / "Tessaro.ini", std::ios::binary) << ini;
  }

  // The folder that holds the settings file (a program folder) and data/QS36F.sqlite.
  const std::filesystem::path& Folder() const { return FFolder.Path(); }
  std::filesystem::path QS36F() const { return FFolder / "data" / "QS36F.sqlite"; }

 private:
  TTempFolder FFolder;
};

}  // namespace kalvora::testsupport
