#include "styles.h"

#include <cmath>
#include <functional>
#include <stdexcept>

#include "byte_writer.h"
#include "text.h"

namespace kalvora::xls::detail {

namespace {

constexpr std::uint16_t kFirstCustomNumberFormat = 164;
constexpr std::size_t kDefaultFonts = 4;  // FONT indices 0 to 3; index 4 does not exist
constexpr std::size_t kMaxFonts = 510;    // Excel 97's limit is 512 font records
constexpr std::uint16_t kMaxNumberFormatLength = 255;
constexpr std::uint16_t kSystemBackground = 64;
constexpr std::uint16_t kSystemForeground = 65;

void checkPaletteIndex(ColourIndex colourIndex, const char* what) {
  if (colourIndex > 63) throw std::invalid_argument(std::string("xls: ") + what + " colour index must be 0 to 63");
}

void putRecordHeader(std::string& out, std::uint16_t type, std::size_t length) {
  putU16(out, type);
  putU16(out, static_cast<std::uint16_t>(length));
}

void putFont(std::string& out, const Font& font) {
  const BiffText name = toBiffText(font.name);
  putRecordHeader(out, 0x0031, 16 + name.bytes.size());
  putU16(out, static_cast<std::uint16_t>(std::lround(font.size * 20)));  // twips
  // Bit 0 is the old bold flag; readers of BIFF8 take the weight below, older
  // ones the flag, so both are set.
  putU16(out, static_cast<std::uint16_t>((font.bold ? 0x01 : 0) | (font.italic ? 0x02 : 0)));
  putU16(out, font.colour);
  putU16(out, font.bold ? 700 : 400);
  putU16(out, 0);  // no super- or subscript
  putU8(out, font.underline ? 1 : 0);
  putU8(out, 2);  // family: swiss
  putU8(out, 0);  // character set: ANSI
  putU8(out, 0);
  putShortText(out, name);
}

// One XF record. `typeAndParent`: bit 0 locked, bit 2 style XF, bits 4-15 the parent.
void putXf(std::string& out, std::uint16_t font, std::uint16_t numberFormat, std::uint16_t typeAndParent,
           HorizontalAlignment alignment, std::uint8_t usedAttributes, const std::optional<ColourIndex>& fill) {
  putRecordHeader(out, 0x00E0, 20);
  putU16(out, font);
  putU16(out, numberFormat);
  putU16(out, typeAndParent);
  putU8(out, static_cast<std::uint8_t>(static_cast<std::uint8_t>(alignment) | 0x20));  // bottom-aligned
  putU8(out, 0);  // rotation
  putU8(out, 0);  // indent, shrink, reading order
  putU8(out, usedAttributes);
  putU32(out, 0);  // no borders
  putU32(out, fill ? (1u << 26) : 0);  // fill pattern: solid
  const std::uint16_t fore = fill ? *fill : kSystemBackground;
  const std::uint16_t back = fill ? kSystemBackground : kSystemForeground;
  putU16(out, static_cast<std::uint16_t>(fore | (back << 7)));
}

}  // namespace

std::size_t StyleTable::FormatHash::operator()(const CellFormat& format) const {
  std::size_t h = std::hash<std::string>{}(format.font.name);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<double>{}(format.font.size));
  mix(format.font.bold | (format.font.italic << 1) | (format.font.underline << 2));
  mix(format.font.colour);
  mix(format.fill ? *format.fill + 1 : 0);
  mix(std::hash<std::string>{}(format.numberFormat));
  mix(static_cast<std::size_t>(format.alignment));
  return h;
}

StyleTable::StyleTable() : fonts_(kDefaultFonts) {
  // The plain cell format is XF 15 in every workbook.
  cellFormats_.emplace_back();
  cellXfs_.push_back({0, 0});
  index_.emplace(CellFormat{}, kFirstCellXf);
}

std::uint16_t StyleTable::fontIndex(const Font& font) {
  if (font == fonts_[0]) return 0;
  if (!(font.size >= 1.0 && font.size <= 409.0)) throw std::invalid_argument("xls: font size must be 1 to 409 points");
  if (font.colour != colour::automatic) checkPaletteIndex(font.colour, "font");
  const BiffText name = toBiffText(font.name);
  if (name.length == 0 || name.length > 31) throw std::invalid_argument("xls: font name must have 1 to 31 characters");
  for (std::size_t i = kDefaultFonts; i < fonts_.size(); ++i) {
    if (fonts_[i] == font) return static_cast<std::uint16_t>(i + 1);
  }
  if (fonts_.size() >= kMaxFonts) throw std::length_error("xls: too many different fonts in one workbook");
  fonts_.push_back(font);
  return static_cast<std::uint16_t>(fonts_.size());  // the skipped index 4 shifts every added font by one
}

std::uint16_t StyleTable::numberFormatIndex(const std::string& code) {
  if (code.empty() || code == "General") return 0;
  if (toBiffText(code).length > kMaxNumberFormatLength)
    throw std::invalid_argument("xls: number format longer than 255 characters");
  for (std::size_t i = 0; i < numberFormats_.size(); ++i) {
    if (numberFormats_[i] == code) return static_cast<std::uint16_t>(kFirstCustomNumberFormat + i);
  }
  numberFormats_.push_back(code);
  return static_cast<std::uint16_t>(kFirstCustomNumberFormat + numberFormats_.size() - 1);
}

std::uint16_t StyleTable::add(const CellFormat& format) {
  if (const auto found = index_.find(format); found != index_.end()) return found->second;
  if (format.fill) checkPaletteIndex(*format.fill, "fill");
  if (static_cast<std::uint8_t>(format.alignment) > 3) throw std::invalid_argument("xls: unknown alignment");
  if (xfCount() >= kMaxXfs) throw std::length_error("xls: too many different cell formats in one workbook");
  // Validate everything before changing the tables, so a refused format leaves no trace.
  const std::size_t fontsBefore = fonts_.size();
  const std::size_t formatsBefore = numberFormats_.size();
  std::uint16_t font = 0;
  std::uint16_t numberFormat = 0;
  try {
    font = fontIndex(format.font);
    numberFormat = numberFormatIndex(format.numberFormat);
  } catch (...) {
    fonts_.resize(fontsBefore);
    numberFormats_.resize(formatsBefore);
    throw;
  }
  const auto xf = static_cast<std::uint16_t>(xfCount());
  cellFormats_.push_back(format);
  cellXfs_.push_back({font, numberFormat});
  index_.emplace(format, xf);
  return xf;
}

void StyleTable::writeRecords(std::string& out) const {
  for (const Font& font : fonts_) putFont(out, font);

  for (std::size_t i = 0; i < numberFormats_.size(); ++i) {
    const BiffText code = toBiffText(numberFormats_[i]);
    putRecordHeader(out, 0x041E, 2 + 3 + code.bytes.size());
    putU16(out, static_cast<std::uint16_t>(kFirstCustomNumberFormat + i));
    putLongText(out, code);
  }

  // The built-in style XFs: Normal, then the outline-level styles (fonts 1
  // and 2 for the first two pairs, as Excel writes them).
  constexpr std::uint16_t kStyleXf = 0xFFF5;  // locked, style XF, no parent
  putXf(out, 0, 0, kStyleXf, HorizontalAlignment::general, 0x00, std::nullopt);
  for (std::uint16_t i = 1; i < kFirstCellXf; ++i) {
    const std::uint16_t font = i <= 2 ? 1 : i <= 4 ? 2 : 0;
    putXf(out, font, 0, kStyleXf, HorizontalAlignment::general, 0xF4, std::nullopt);
  }
  // Cell XFs: locked, parent Normal; every attribute group is the XF's own.
  for (std::size_t i = 0; i < cellXfs_.size(); ++i) {
    putXf(out, cellXfs_[i].font, cellXfs_[i].numberFormat, 0x0001, cellFormats_[i].alignment, 0xFC,
          cellFormats_[i].fill);
  }

  // STYLE: XF 0 is the built-in Normal style.
  putRecordHeader(out, 0x0293, 4);
  putU16(out, 0x8000);
  putU8(out, 0);
  putU8(out, 0xFF);
}

}  // namespace kalvora::xls::detail
