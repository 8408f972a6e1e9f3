// Excel 97 (BIFF8) workbook writer.
//
// A Workbook owns its sheets, its shared strings and its cell styles. Cells are
// set on a Sheet by zero-based row and column; each cell carries a Style, a
// handle that Workbook::addStyle returns for a CellFormat (font, fill, number
// format, alignment). Saving produces a complete .xls file: a compound file
// with one "Workbook" stream.
//
//   kalvora::xls::Workbook book;
//   auto& sheet = book.addSheet("Fakturor");
//   using kalvora::xls::CellFormat;
//   const auto heading = book.addStyle(CellFormat().withBold().withFill(kalvora::xls::colour::silver));
//   const auto amount = book.addStyle(CellFormat().withNumberFormat("### ### ##0.00"));
//   sheet.setText(0, 0, "Belopp", heading);
//   sheet.setNumber(1, 0, 1234.5, amount);
//   sheet.autoFitColumn(0);
//   std::string file = book.saveToString();
//
// Text is UTF-8 in this interface; the file holds it as UTF-16 (or in the
// 8-bit form when every character is below U+0100). Invalid UTF-8 is refused
// with std::invalid_argument, positions outside the sheet with
// std::out_of_range. A Workbook is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kalvora::xls {

// Rows and columns of one BIFF8 sheet.
inline constexpr std::uint32_t kMaxRows = 65536;
inline constexpr std::uint32_t kMaxColumns = 256;
// Longest text that a cell holds, in UTF-16 code units.
inline constexpr std::size_t kMaxTextLength = 32767;

// An index into the workbook's colour palette (the default Excel 97 palette:
// entries 8 to 63), or `colour::automatic` for a font's window-text colour.
using ColourIndex = std::uint16_t;

namespace colour {
inline constexpr ColourIndex black = 8;
inline constexpr ColourIndex white = 9;
inline constexpr ColourIndex red = 10;
inline constexpr ColourIndex brightGreen = 11;
inline constexpr ColourIndex blue = 12;
inline constexpr ColourIndex yellow = 13;
inline constexpr ColourIndex pink = 14;
inline constexpr ColourIndex turquoise = 15;
inline constexpr ColourIndex darkRed = 16;
inline constexpr ColourIndex green = 17;
inline constexpr ColourIndex darkBlue = 18;
inline constexpr ColourIndex darkYellow = 19;
inline constexpr ColourIndex violet = 20;
inline constexpr ColourIndex teal = 21;
inline constexpr ColourIndex silver = 22;  // RGB 192, 192, 192
inline constexpr ColourIndex grey = 23;    // RGB 128, 128, 128
inline constexpr ColourIndex automatic = 0x7FFF;
}  // namespace colour

// The palette entry (8 to 63) of the default palette nearest to an RGB colour.
ColourIndex nearestPaletteColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

enum class HorizontalAlignment : std::uint8_t { general = 0, left = 1, centre = 2, right = 3 };

struct Font {
  std::string name = "Arial";
  double size = 10.0;  // points, 1 to 409
  bool bold = false;
  bool italic = false;
  bool underline = false;
  ColourIndex colour = colour::automatic;

  bool operator==(const Font&) const = default;
};

// How a cell looks. The default-constructed format is the workbook's plain
// cell format (Arial 10, General). The with... functions return a changed
// copy, so a format reads as one expression:
//   CellFormat().withBold().withFill(colour::silver)
struct CellFormat {
  Font font;
  std::optional<ColourIndex> fill;  // solid fill in this palette entry
  std::string numberFormat;         // Excel format code; empty means "General"
  HorizontalAlignment alignment = HorizontalAlignment::general;

  CellFormat withBold(bool on = true) const { auto f = *this; f.font.bold = on; return f; }
  CellFormat withItalic(bool on = true) const { auto f = *this; f.font.italic = on; return f; }
  CellFormat withFontName(std::string name) const { auto f = *this; f.font.name = std::move(name); return f; }
  CellFormat withFontSize(double points) const { auto f = *this; f.font.size = points; return f; }
  CellFormat withFontColour(ColourIndex c) const { auto f = *this; f.font.colour = c; return f; }
  CellFormat withFill(ColourIndex c) const { auto f = *this; f.fill = c; return f; }
  CellFormat withNumberFormat(std::string code) const { auto f = *this; f.numberFormat = std::move(code); return f; }
  CellFormat withAlignment(HorizontalAlignment a) const { auto f = *this; f.alignment = a; return f; }

  bool operator==(const CellFormat&) const = default;
};

// A cell style of one workbook (an XF record). The default Style is the plain
// cell format and is valid in every workbook.
class Style {
 public:
  constexpr Style() = default;
  constexpr std::uint16_t index() const { return xf_; }
  bool operator==(const Style&) const = default;

 private:
  friend class Workbook;
  constexpr explicit Style(std::uint16_t xf) : xf_(xf) {}
  std::uint16_t xf_ = 15;  // the first cell XF follows the 15 style XFs
};

namespace detail {
struct WorkbookData;
struct SheetData;
}  // namespace detail

class Sheet {
 public:
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;
  ~Sheet();

  const std::string& name() const;

  // Each setter replaces whatever the cell held before. Numbers must be finite;
  // a date or time is its serial day number (1899-12-30 is day 0, the time of
  // day the fraction) with a date format, see excelDateTimeFormat.
  void setText(std::uint32_t row, std::uint32_t column, std::string_view utf8, Style style = {});
  void setNumber(std::uint32_t row, std::uint32_t column, double value, Style style = {});
  void setBoolean(std::uint32_t row, std::uint32_t column, bool value, Style style = {});
  // An empty cell that still shows its style (a fill, for example).
  void setBlank(std::uint32_t row, std::uint32_t column, Style style);
  // Restyles a cell, keeping its value; an absent cell becomes a blank one.
  void setStyle(std::uint32_t row, std::uint32_t column, Style style);

  // Column width in characters of the default font's digit width (0 to 255).
  void setColumnWidth(std::uint32_t column, double characters);
  // The column's width follows its widest content (texts and formatted
  // numbers, with their fonts) when the workbook is saved. Cheap to call
  // after every cell. setColumnWidth turns it off again.
  void autoFitColumn(std::uint32_t column);

 private:
  friend class Workbook;
  explicit Sheet(std::unique_ptr<detail::SheetData> data);
  std::unique_ptr<detail::SheetData> data_;
};

class Workbook {
 public:
  Workbook();
  ~Workbook();
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;

  // Adds a sheet after the existing ones. A name has 1 to 31 characters, none
  // of [ ] : * ? / \, does not begin or end with an apostrophe and differs
  // from the other sheets' names without regard to case. The reference stays
  // valid as long as the workbook.
  Sheet& addSheet(std::string_view name);
  // Adds a sheet named "Sheet1", "Sheet2"... (the first such name not taken).
  Sheet& addSheet();
  Sheet& sheet(std::size_t index);
  const Sheet& sheet(std::size_t index) const;

  // The style for a format; equal formats give the same style.
  Style addStyle(const CellFormat& format);

  // The whole .xls file. A workbook needs at least one sheet to be saved.
  std::string saveToString() const;
  void save(std::ostream& out) const;
  void saveToFile(const std::filesystem::path& path) const;

 private:
  std::unique_ptr<detail::WorkbookData> data_;
};

// Turns a display mask of the data layer ("### ### ##0.00;;0", "0000-00-00")
// into an Excel number format code that shows numbers the same way: up to
// three sections (positive; negative; zero), an empty negative section shows
// negatives by the positive one with a minus sign, an empty zero section shows
// zero by the positive one, quoted texts stay texts and characters that Excel
// would read as codes (letters, %, @, ...) become quoted literals.
std::string excelNumberFormat(std::string_view displayMask);

// Turns a date/time format of the data layer (y, m, d, h, n or m for minutes,
// s, z for milliseconds, am/pm, quoted texts) into an Excel date format code.
// Locale-dependent specifiers (c, ddddd, dddddd, t, tt) must be expanded by
// the caller first; they are refused with std::invalid_argument.
std::string excelDateTimeFormat(std::string_view dateTimeFormat);

// Writes one stream into an OLE2 compound file (512-byte sectors, FAT and
// DIFAT, no mini stream: a stream shorter than 4096 bytes is padded with
// zeros to that size). Used for the "Workbook" stream of a .xls file.
std::string makeCompoundFile(std::string_view streamName, std::string_view stream);

}  // namespace kalvora::xls
