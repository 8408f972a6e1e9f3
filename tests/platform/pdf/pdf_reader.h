// Reading written PDF files back with independent tools (poppler-utils) and a
// look at the file's own objects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/tempfolder.h"

namespace kalvora::pdf::testing {

// A file in a temporary folder of its own, removed when the object goes.
class TempFile {
 public:
  TempFile(std::string_view contents, std::string_view suffix);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  testsupport::TTempFolder folder_;
  std::filesystem::path path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output
};

// Runs a command line through the shell; arguments are quoted by the caller.
CommandResult Run(const std::string& commandLine);
std::string Quote(const std::filesystem::path& path);

// An RGB picture as pdftoppm writes it (binary PPM).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  struct Pixel {
    int red, green, blue;
  };
  Pixel At(int x, int y) const;
};

// Renders one page (1-based) with pdftoppm at `dpi`.
Picture RenderPage(const std::string& pdf, int page, int dpi);

// The text of the document as pdftotext reads it (UTF-8).
std::string ExtractText(const std::string& pdf);

// The lines of `pdfimages -list` after its two heading lines.
std::vector<std::string> ListImages(const std::string& pdf);

// The bodies of the file's indirect objects ("n 0 obj ... endobj") that contain
// `marker`, in file order.
std::vector<std::string> ObjectsWith(const std::string& pdf, std::string_view marker);

// The text of a PDF string written as hexadecimal UTF-16BE with byte order mark
// ("<FEFF...>"), as UTF-8; empty when the value has another form.
std::string DecodeHexTextString(std::string_view hex);

}  // namespace kalvora::pdf::testing
