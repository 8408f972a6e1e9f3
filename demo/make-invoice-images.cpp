// kalvora_invoice_images: draws the demo host's synthetic supplier-invoice pages
// and writes each one as an image blob, exactly as the invoice database stores
// them: "BM" (a plain BMP file image) or "SP" (the compact form, compressed with
// one of the stream's methods by our own coder).
//
//   kalvora_invoice_images --out DIR < pages.tsv
//
// Each input line describes one page; fields are separated by tabs:
//
//   FILE  KIND  WIDTH  HEIGHT  FORM  METHOD  KEEP  [KEY=VALUE ...]
//
//   FILE    name of the blob file written into DIR (letters, digits, ".", "_", "-")
//   KIND    "mono" (1 bit per pixel, a scan) or "colour" (24 bits per pixel)
//   FORM    "BM" or "SP"
//   METHOD  "none" (with BM), "lzrw1kh", "zlibfast", "zlibmax" or "mix" (with SP)
//   KEEP    0 keeps the whole blob; n > 0 keeps only its first n bytes (a
//           damaged page, cut off in the middle of its compressed blocks)
//
// Texts on the page (UTF-8; a value may repeat, and "|" separates the columns
// of a table row or the lines of an address):
//
//   supplier=NAME              letterhead
//   from=LINE|LINE...          the supplier's address under the letterhead
//   to=LINE|LINE...            the recipient's address block
//   title=TEXT                 large title at the top right ("FAKTURA", "BILAGA")
//   meta=LABEL|VALUE           invoice facts under the title
//   head=COLUMN|COLUMN...      headings of the item table
//   item=TEXT|...|AMOUNT       one row of the item table; the last column is
//                              right-aligned
//   total=LABEL|VALUE          sum lines under the table (the last one bold)
//   note=TEXT                  a line of text below the totals
//   footer=TEXT                a line at the bottom of the page
//   page=TEXT                  page marker at the bottom right ("Sida 1 av 2")
//
// Every page carries a black square in its top-left corner; colour pages also
// carry a red square in the bottom-right corner (both one sixteenth of the page
// width, one fortieth of it from the edges), so that a reader of the blobs can
// check where the pixels landed. The drawing depends on nothing but the input:
// the same lines give the same bytes on every run.

#include "documents/bitmap.h"
#include "documents/compressor_stream.h"
#include "documents/stream.h"

#include <cairo.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalvora::TMemoryStream;
using kalvora::documents::TCompressionLevel;
using kalvora::documents::TcsBitmap;
using kalvora::documents::TPixelFormat;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind { Mono, Colour };

struct PageSpec {
  std::string file;
  Kind kind = Kind::Mono;
  int width = 0;
  int height = 0;
  bool plain = false;  // "BM"
  TCompressionLevel method = TCompressionLevel::cmNone;
  std::size_t keep = 0;
  std::vector<std::pair<std::string, std::string>> texts;  // key, value in input order

  std::vector<std::string> all(std::string_view key) const {
    std::vector<std::string> values;
    for (const auto& [k, v] : texts)
      if (k == key) values.push_back(v);
    return values;
  }
  std::string first(std::string_view key) const {
    for (const auto& [k, v] : texts)
      if (k == key) return v;
    return {};
  }
};

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

int toInt(const std::string& text, const char* what, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    throw UsageError(std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + text + "\"");
  return value;
}

bool validFileName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

PageSpec parseLine(const std::string& line) {
  const auto fields = split(line, '\t');
  if (fields.size() < 7) throw UsageError("a page needs at least 7 tab-separated fields");
  PageSpec page;
  page.file = fields[0];
  if (!validFileName(page.file)) throw UsageError("file name \"" + page.file + "\" is not allowed");
  if (fields[1] == "mono") page.kind = Kind::Mono;
  else if (fields[1] == "colour") page.kind = Kind::Colour;
  else throw UsageError("kind must be mono or colour, not \"" + fields[1] + "\"");
  page.width = toInt(fields[2], "width", 64, 10000);
  page.height = toInt(fields[3], "height", 64, 10000);
  if (fields[4] != "BM" && fields[4] != "SP") throw UsageError("form must be BM or SP, not \"" + fields[4] + "\"");
  page.plain = fields[4] == "BM";
  static const std::pair<std::string_view, TCompressionLevel> methods[] = {
      {"none", TCompressionLevel::cmNone},         {"lzrw1kh", TCompressionLevel::cmLZRW1KH},
      {"zlibfast", TCompressionLevel::cmZLIBfast}, {"zlibmax", TCompressionLevel::cmZLIBmax},
      {"mix", TCompressionLevel::cmMix},
  };
  const auto method =
      std::find_if(std::begin(methods), std::end(methods), [&](const auto& m) { return m.first == fields[5]; });
  if (method == std::end(methods)) throw UsageError("unknown method \"" + fields[5] + "\"");
  page.method = method->second;
  if (page.plain != (page.method == TCompressionLevel::cmNone))
    throw UsageError("BM goes with the method none, SP with a compression method");
  page.keep = static_cast<std::size_t>(toInt(fields[6], "keep", 0, 1 << 30));
  for (std::size_t i = 7; i < fields.size(); ++i) {
    const auto eq = fields[i].find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("text \"" + fields[i] + "\" is no KEY=VALUE");
    page.texts.emplace_back(fields[i].substr(0, eq), fields[i].substr(eq + 1));
  }
  return page;
}

// ---- drawing ---------------------------------------------------------------------

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};

class Painter {
 public:
  explicit Painter(const PageSpec& page)
      : FPage(page), FSurface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width, page.height)),
        FUnit(page.width / 1654.0) {
    if (cairo_surface_status(FSurface.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("cannot create a drawing surface");
    FCr.reset(cairo_create(FSurface.get()));
    cairo_t* cr = FCr.get();
    cairo_font_options_t* options = cairo_font_options_create();
    // A scan is black and white: glyphs without grey edges.
    cairo_font_options_set_antialias(options, page.kind == Kind::Mono ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_antialias(cr, page.kind == Kind::Mono ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }

  cairo_surface_t* Draw() {
    cairo_t* cr = FCr.get();
    const double w = FPage.width, h = FPage.height;
    const double mark = w / 16, edge = w / 40;
    Ink(0, 0, 0);
    cairo_rectangle(cr, edge, edge, mark, mark);
    cairo_fill(cr);
    if (FPage.kind == Kind::Colour) {
      Ink(0.85, 0, 0);
      cairo_rectangle(cr, w - edge - mark, h - edge - mark, mark, mark);
      cairo_fill(cr);
    }

    // Letterhead and the supplier's address.
    const double left = edge * 2 + mark;
    if (FPage.kind == Kind::Colour) {
      Ink(0.1, 0.3, 0.6);
      cairo_rectangle(cr, left, U(60), U(900), U(12));
      cairo_fill(cr);
    }
    Ink(0, 0, 0);
    Text(left, U(140), FPage.first("supplier"), 52, true);
    double y = U(190);
    for (const auto& line : split(FPage.first("from"), '|')) {
      Text(left, y, line, 26, false);
      y += U(34);
    }

    // Title and the invoice facts at the top right.
    const double right = w - U(120);
    TextRight(right, U(140), FPage.first("title"), 64, true);
    y = U(220);
    for (const auto& meta : FPage.all("meta")) {
      const auto parts = split(meta, '|');
      Text(right - U(560), y, parts[0], 26, false);
      TextRight(right, y, parts.size() > 1 ? parts[1] : std::string(), 26, true);
      y += U(38);
    }

    // The recipient's address in the window of the envelope.
    y = std::max(y, U(480)) + U(40);
    for (const auto& line : split(FPage.first("to"), '|')) {
      Text(U(200), y, line, 32, false);
      y += U(44);
    }

    // The item table: headings, a rule, the rows, a rule.
    y += U(80);
    const double tableLeft = U(150), tableRight = w - U(150);
    const auto heads = split(FPage.first("head"), '|');
    Columns(tableLeft, tableRight, y, heads, 28, true);
    y += U(20);
    Rule(tableLeft, tableRight, y, 4);
    y += U(50);
    for (const auto& item : FPage.all("item")) {
      Columns(tableLeft, tableRight, y, split(item, '|'), 28, false);
      y += U(42);
    }
    Rule(tableLeft, tableRight, y - U(20), 2);

    // Sums.
    y += U(40);
    const auto totals = FPage.all("total");
    for (std::size_t i = 0; i < totals.size(); ++i) {
      const auto parts = split(totals[i], '|');
      const bool last = i + 1 == totals.size();
      if (last) {
        Rule(tableRight - U(620), tableRight, y - U(32), 3);
        y += U(10);
      }
      Text(tableRight - U(620), y, parts[0], last ? 34 : 28, last);
      TextRight(tableRight, y, parts.size() > 1 ? parts[1] : std::string(), last ? 34 : 28, last);
      y += U(48);
    }
    y += U(40);
    for (const auto& note : FPage.all("note")) {
      Text(tableLeft, y, note, 26, false);
      y += U(36);
    }

    // Footer and page marker, clear of the corner square.
    Rule(tableLeft, tableRight, h - U(240), 2);
    Text(tableLeft, h - U(190), FPage.first("footer"), 22, false);
    TextRight(tableRight, h - U(262), FPage.first("page"), 24, false);
    cairo_surface_flush(FSurface.get());
    return FSurface.get();
  }

 private:
  double U(double v) const { return v * FUnit; }
  void Ink(double r, double g, double b) { cairo_set_source_rgb(FCr.get(), r, g, b); }
  void Font(double size, bool bold) {
    cairo_select_font_face(FCr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(FCr.get(), U(size));
  }
  void Text(double x, double y, const std::string& text, double size, bool bold) {
    if (text.empty()) return;
    Font(size, bold);
    cairo_move_to(FCr.get(), x, y);
    cairo_show_text(FCr.get(), text.c_str());
  }
  void TextRight(double x, double y, const std::string& text, double size, bool bold) {
    if (text.empty()) return;
    Font(size, bold);
    cairo_text_extents_t extents;
    cairo_text_extents(FCr.get(), text.c_str(), &extents);
    cairo_move_to(FCr.get(), x - extents.x_advance, y);
    cairo_show_text(FCr.get(), text.c_str());
  }
  // A table row: the first column from the left, the last right-aligned at
  // the right edge, the others spread between.
  void Columns(double left, double right, double y, const std::vector<std::string>& cells, double size, bool bold) {
    if (cells.empty()) return;
    Text(left, y, cells.front(), size, bold);
    if (cells.size() == 1) return;
    const double middle = left + (right - left) * 0.5;
    const double step = cells.size() > 2 ? (right - U(260) - middle) / static_cast<double>(cells.size() - 2) : 0;
    for (std::size_t i = 1; i + 1 < cells.size(); ++i)
      Text(middle + step * static_cast<double>(i - 1), y, cells[i], size, bold);
    TextRight(right, y, cells.back(), size, bold);
  }
  void Rule(double x1, double x2, double y, double thickness) {
    cairo_rectangle(FCr.get(), x1, y, x2 - x1, U(thickness));
    cairo_fill(FCr.get());
  }

  const PageSpec& FPage;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> FSurface;
  std::unique_ptr<cairo_t, ContextDeleter> FCr;
  double FUnit;
};

// The drawn page as a device-independent image: 1 bit (black where the drawing
// is darker than middle grey) or 24 bits, bottom-up as scanners deliver them.
TcsBitmap ToBitmap(const PageSpec& page, cairo_surface_t* surface) {
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  TcsBitmap bitmap = TcsBitmap::CreateNew(page.height, page.width,
                                          page.kind == Kind::Mono ? TPixelFormat::pf1bit : TPixelFormat::pf24bit);
  for (int y = 0; y < page.height; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    std::uint8_t* out = bitmap.ScanLine(page.height - 1 - y);
    for (int x = 0; x < page.width; ++x) {
      const std::uint32_t px = in[x];
      const unsigned r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
      if (page.kind == Kind::Mono) {
        // Colour 0 is black, colour 1 white; the image starts all white.
        if (r * 299 + g * 587 + b * 114 < 128 * 1000)
          out[x / 8] = static_cast<std::uint8_t>(out[x / 8] & ~(0x80u >> (x % 8)));
      } else {
        out[x * 3] = static_cast<std::uint8_t>(b);
        out[x * 3 + 1] = static_cast<std::uint8_t>(g);
        out[x * 3 + 2] = static_cast<std::uint8_t>(r);
      }
    }
  }
  return bitmap;
}

std::vector<std::uint8_t> MakeBlob(const PageSpec& page) {
  Painter painter(page);
  TcsBitmap bitmap = ToBitmap(page, painter.Draw());
  bitmap.Compression = page.method;
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  std::vector<std::uint8_t> blob = stream.TakeBytes();
  if (page.keep > 0 && page.keep < blob.size()) blob.resize(page.keep);
  return blob;
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const fs::path tmp = fs::path(path).concat(".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

constexpr std::string_view kUsage =
    "usage: kalvora_invoice_images --out DIR < pages.tsv\n"
    "Draws synthetic invoice pages and writes each as an image blob (\"BM\" or \"SP\")\n"
    "into DIR; one page per input line (see the head of make-invoice-images.cpp).\n";

}  // namespace

int main(int argc, char** argv) {
  fs::path out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (out.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::string line;
  std::size_t number = 0;
  try {
    fs::create_directories(out);
    while (std::getline(std::cin, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.front() == '#') continue;
      const PageSpec page = parseLine(line);
      WriteFile(out / page.file, MakeBlob(page));
    }
  } catch (const UsageError& e) {
    std::cerr << "kalvora_invoice_images: line " << number << ": " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kalvora_invoice_images: " << (number ? "line " + std::to_string(number) + ": " : "") << e.what()
              << '\n';
    return 1;
  }
  return 0;
}
