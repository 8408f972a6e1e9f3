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

void CheckPaletteIndex(TColourIndex colourIndex, const char* what) {
  if (colourIndex > 63) throw std::invalid_argument(std::string("xls: ") + what + " colour index must be 0 to 63");
}

void PutRecordHeader(std::string& out, std::uint16_t type, std::size_t length) {
  PutU16(out, type);
  PutU16(out, static_cast<std::uint16_t>(length));
}

void PutFont(std::string& out, const TFont& font) {
  const TBiffText name = ToBiffText(font.Name);
  PutRecordHeader(out, 0x0031, 16 + name.Bytes.size());
  PutU16(out, static_cast<std::uint16_t>(std::lround(font.Size * 20)));  // twips
  // Bit 0 is the old bold flag; readers of BIFF8 take the weight below, older
  // ones the flag, so both are set.
  PutU16(out, static_cast<std::uint16_t>((font.Bold ? 0x01 : 0) | (font.Italic ? 0x02 : 0)));
  PutU16(out, font.Colour);
  PutU16(out, font.Bold ? 700 : 400);
  PutU16(out, 0);  // no super- or subscript
  PutU8(out, font.Underline ? 1 : 0);
  PutU8(out, 2);  // family: swiss
  PutU8(out, 0);  // character set: ANSI
  PutU8(out, 0);
  PutShortText(out, name);
}

// One XF record. `typeAndParent`: bit 0 locked, bit 2 style XF, bits 4-15 the parent.
void PutXf(std::string& out, std::uint16_t font, std::uint16_t numberFormat, std::uint16_t typeAndParent,
           THorizontalAlignment alignment, std::uint8_t usedAttributes, const std::optional<TColourIndex>& fill) {
  PutRecordHeader(out, 0x00E0, 20);
  PutU16(out, font);
  PutU16(out, numberFormat);
  PutU16(out, typeAndParent);
  PutU8(out, static_cast<std::uint8_t>(static_cast<std::uint8_t>(alignment) | 0x20));  // bottom-aligned
  PutU8(out, 0);                                                                       // rotation
  PutU8(out, 0);                                                                       // indent, shrink, reading order
  PutU8(out, usedAttributes);
  PutU32(out, 0);                      // no borders
  PutU32(out, fill ? (1u << 26) : 0);  // fill pattern: solid
  const std::uint16_t fore = fill ? *fill : kSystemBackground;
  const std::uint16_t back = fill ? kSystemBackground : kSystemForeground;
  PutU16(out, static_cast<std::uint16_t>(fore | (back << 7)));
}

}  // namespace

std::size_t TStyleTable::TFormatHash::operator()(const TCellFormat& format) const {
  std::size_t h = std::hash<std::string>{}(format.Font.Name);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<double>{}(format.Font.Size));
  mix(format.Font.Bold | (format.Font.Italic << 1) | (format.Font.Underline << 2));
  mix(format.Font.Colour);
  mix(format.Fill ? *format.Fill + 1 : 0);
  mix(std::hash<std::string>{}(format.NumberFormat));
  mix(static_cast<std::size_t>(format.Alignment));
  return h;
}

TStyleTable::TStyleTable() : FFonts(kDefaultFonts) {
  // The plain cell format is XF 15 in every workbook.
  FCellFormats.emplace_back();
  FCellXfs.push_back({0, 0});
  FIndex.emplace(TCellFormat{}, kFirstCellXf);
}

std::uint16_t TStyleTable::FontIndex(const TFont& font) {
  if (font == FFonts[0]) return 0;
  if (!(font.Size >= 1.0 && font.Size <= 409.0)) throw std::invalid_argument("xls: font size must be 1 to 409 points");
  if (font.Colour != colour::kAutomatic) CheckPaletteIndex(font.Colour, "font");
  const TBiffText name = ToBiffText(font.Name);
  if (name.Length == 0 || name.Length > 31) throw std::invalid_argument("xls: font name must have 1 to 31 characters");
  for (std::size_t i = kDefaultFonts; i < FFonts.size(); ++i) {
    if (FFonts[i] == font) return static_cast<std::uint16_t>(i + 1);
  }
  if (FFonts.size() >= kMaxFonts) throw std::length_error("xls: too many different fonts in one workbook");
  FFonts.push_back(font);
  return static_cast<std::uint16_t>(FFonts.size());  // the skipped index 4 shifts every added font by one
}

std::uint16_t TStyleTable::NumberFormatIndex(const std::string& code) {
  if (code.empty() || code == "General") return 0;
  if (ToBiffText(code).Length > kMaxNumberFormatLength)
    throw std::invalid_argument("xls: number format longer than 255 characters");
  for (std::size_t i = 0; i < FNumberFormats.size(); ++i) {
    if (FNumberFormats[i] == code) return static_cast<std::uint16_t>(kFirstCustomNumberFormat + i);
  }
  FNumberFormats.push_back(code);
  return static_cast<std::uint16_t>(kFirstCustomNumberFormat + FNumberFormats.size() - 1);
}

std::uint16_t TStyleTable::Add(const TCellFormat& format) {
  if (const auto found = FIndex.find(format); found != FIndex.end()) return found->second;
  if (format.Fill) CheckPaletteIndex(*format.Fill, "fill");
  if (static_cast<std::uint8_t>(format.Alignment) > 3) throw std::invalid_argument("xls: unknown alignment");
  if (XfCount() >= kMaxXfs) throw std::length_error("xls: too many different cell formats in one workbook");
  // Validate everything before changing the tables, so a refused format leaves no trace.
  const std::size_t fontsBefore = FFonts.size();
  const std::size_t formatsBefore = FNumberFormats.size();
  std::uint16_t font = 0;
  std::uint16_t numberFormat = 0;
  try {
    font = FontIndex(format.Font);
    numberFormat = NumberFormatIndex(format.NumberFormat);
  } catch (...) {
    FFonts.resize(fontsBefore);
    FNumberFormats.resize(formatsBefore);
    throw;
  }
  const auto xf = static_cast<std::uint16_t>(XfCount());
  FCellFormats.push_back(format);
  FCellXfs.push_back({font, numberFormat});
  FIndex.emplace(format, xf);
  return xf;
}

void TStyleTable::WriteRecords(std::string& out) const {
  for (const TFont& font : FFonts) PutFont(out, font);

  for (std::size_t i = 0; i < FNumberFormats.size(); ++i) {
    const TBiffText code = ToBiffText(FNumberFormats[i]);
    PutRecordHeader(out, 0x041E, 2 + 3 + code.Bytes.size());
    PutU16(out, static_cast<std::uint16_t>(kFirstCustomNumberFormat + i));
    PutLongText(out, code);
  }

  // The built-in style XFs: Normal, then the outline-level styles (fonts 1
  // and 2 for the first two pairs, as Excel writes them).
  constexpr std::uint16_t kStyleXf = 0xFFF5;  // locked, style XF, no parent
  PutXf(out, 0, 0, kStyleXf, THorizontalAlignment::General, 0x00, std::nullopt);
  for (std::uint16_t i = 1; i < kFirstCellXf; ++i) {
    const std::uint16_t font = i <= 2 ? 1 : i <= 4 ? 2 : 0;
    PutXf(out, font, 0, kStyleXf, THorizontalAlignment::General, 0xF4, std::nullopt);
  }
  // Cell XFs: locked, parent Normal; every attribute group is the XF's own.
  for (std::size_t i = 0; i < FCellXfs.size(); ++i) {
    PutXf(out, FCellXfs[i].Font, FCellXfs[i].NumberFormat, 0x0001, FCellFormats[i].Alignment, 0xFC,
          FCellFormats[i].Fill);
  }

  // STYLE: XF 0 is the built-in Normal style.
  PutRecordHeader(out, 0x0293, 4);
  PutU16(out, 0x8000);
  PutU8(out, 0);
  PutU8(out, 0xFF);
}

}  // namespace kalvora::xls::detail
