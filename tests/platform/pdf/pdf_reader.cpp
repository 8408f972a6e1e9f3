#include "pdf_reader.h"

#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text/encoding.h"
#include "tests/support/readback.h"

namespace kalvora::pdf::testing {

namespace {
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
}  // namespace

TempFile::TempFile(std::string_view contents, std::string_view suffix)
    : folder_("kalvora-pdf"), path_(folder_ / ("file" + std::string(suffix))) {
  std::ofstream out(path_, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path_.string());
}

std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

CommandResult Run(const std::string& commandLine) {
  CommandResult result;
  result.output = testsupport::RunCommand(commandLine + " 2>/dev/null", &result.exitCode);
  return result;
}

Picture::Pixel Picture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("pixel outside picture");
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Picture RenderPage(const std::string& pdf, int page, int dpi) {
  TempFile file(pdf, ".pdf");
  const std::filesystem::path prefix = file.Path().string() + "_page";
  const std::string p = std::to_string(page);
  CommandResult run = Run("pdftoppm -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " -singlefile " +
                          Quote(file.Path()) + " " + Quote(prefix));
  const std::filesystem::path ppm = prefix.string() + ".ppm";
  std::string data = ReadAll(ppm);  // goes with the file's folder
  if (run.exitCode != 0 || data.empty()) throw std::runtime_error("pdftoppm failed");

  // "P6" width height maxval, each followed by one white-space character.
  std::istringstream header(data);
  std::string magic;
  int maxValue = 0;
  Picture picture;
  header >> magic >> picture.width >> picture.height >> maxValue;
  if (magic != "P6" || maxValue != 255) throw std::runtime_error("unexpected PPM header");
  const auto offset = static_cast<std::size_t>(header.tellg()) + 1;
  const std::size_t size = static_cast<std::size_t>(picture.width) * picture.height * 3;
  if (data.size() < offset + size) throw std::runtime_error("short PPM data");
  picture.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                     data.begin() + static_cast<std::ptrdiff_t>(offset + size));
  return picture;
}

std::string ExtractText(const std::string& pdf) {
  TempFile file(pdf, ".pdf");
  CommandResult run = Run("pdftotext -enc UTF-8 " + Quote(file.Path()) + " -");
  if (run.exitCode != 0) throw std::runtime_error("pdftotext failed");
  return run.output;
}

std::vector<std::string> ListImages(const std::string& pdf) {
  TempFile file(pdf, ".pdf");
  CommandResult run = Run("pdfimages -list " + Quote(file.Path()));
  if (run.exitCode != 0) throw std::runtime_error("pdfimages failed");
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i)
    if (i >= 2 && !line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> ObjectsWith(const std::string& pdf, std::string_view marker) {
  std::vector<std::string> found;
  std::size_t pos = 0;
  while ((pos = pdf.find(" 0 obj", pos)) != std::string::npos) {
    const std::size_t end = pdf.find("endobj", pos);
    if (end == std::string::npos) break;
    std::string body = pdf.substr(pos, end - pos);
    if (body.find(marker) != std::string::npos) found.push_back(std::move(body));
    pos = end;
  }
  return found;
}

std::string DecodeHexTextString(std::string_view hex) {
  std::vector<unsigned> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  if (bytes.size() < 2 || bytes[0] != 0xFE || bytes[1] != 0xFF || bytes.size() % 2 != 0) return {};
  std::string out;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char32_t unit = (bytes[i] << 8) | bytes[i + 1];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = (bytes[i + 2] << 8) | bytes[i + 3];
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    text::AppendUtf8(out, unit);
  }
  return out;
}

}  // namespace kalvora::pdf::testing
