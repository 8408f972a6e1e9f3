// Excel 97 (BIFF8) workbook writer.
//
// A TWorkbook owns its sheets, its shared strings and its cell styles. Cells are
// set on a TSheet by zero-based row and column; each cell carries a TStyle, a
// handle that TWorkbook::AddStyle returns for a TCellFormat (font, fill, number
// format, alignment). Saving produces a complete .xls file: a compound file
// with one "Workbook" stream.
//
//   kalvora::xls::TWorkbook book;
//   auto& sheet = book.AddSheet("Fakturor");
//   using kalvora::xls::TCellFormat;
//   const auto heading = book.AddStyle(TCellFormat().WithBold().WithFill(kalvora::xls::colour::kSilver));
//   const auto amount = book.AddStyle(TCellFormat().WithNumberFormat("### ### ##0.00"));
//   sheet.SetText(0, 0, "Belopp", heading);
//   sheet.SetNumber(1, 0, 1234.5, amount);
//   sheet.AutoFitColumn(0);
//   std::string file = book.SaveToString();
//
// Text is UTF-8 in this interface; the file holds it as UTF-16 (or in the
// 8-bit form when every character is below U+0100). Invalid UTF-8 is refused
// with std::invalid_argument, positions outside the sheet with
// std::out_of_range. A TWorkbook is used by one thread at a time.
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
// entries 8 to 63), or `colour::kAutomatic` for a font's window-text colour.
using TColourIndex = std::uint16_t;

namespace colour {
inline constexpr TColourIndex kBlack = 8;
inline constexpr TColourIndex kWhite = 9;
inline constexpr TColourIndex kRed = 10;
inline constexpr TColourIndex kBrightGreen = 11;
inline constexpr TColourIndex kBlue = 12;
inline constexpr TColourIndex kYellow = 13;
inline constexpr TColourIndex kPink = 14;
inline constexpr TColourIndex kTurquoise = 15;
inline constexpr TColourIndex kDarkRed = 16;
inline constexpr TColourIndex kGreen = 17;
inline constexpr TColourIndex kDarkBlue = 18;
inline constexpr TColourIndex kDarkYellow = 19;
inline constexpr TColourIndex kViolet = 20;
inline constexpr TColourIndex kTeal = 21;
inline constexpr TColourIndex kSilver = 22;  // RGB 192, 192, 192
inline constexpr TColourIndex kGrey = 23;    // RGB 128, 128, 128
inline constexpr TColourIndex kAutomatic = 0x7FFF;
}  // namespace colour

// The palette entry (8 to 63) of the default palette nearest to an RGB colour.
TColourIndex NearestPaletteColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

enum class THorizontalAlignment : std::uint8_t { General = 0, Left = 1, Centre = 2, Right = 3 };

struct TFont {
  std::string Name = "Arial";
  double Size = 10.0;  // points, 1 to 409
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  TColourIndex Colour = colour::kAutomatic;

  bool operator==(const TFont&) const = default;
};

// How a cell looks. The default-constructed format is the workbook's plain
// cell format (Arial 10, General). The with... functions return a changed
// copy, so a format reads as one expression:
//   TCellFormat().WithBold().WithFill(colour::kSilver)
struct TCellFormat {
  TFont Font;
  std::optional<TColourIndex> Fill;  // solid fill in this palette entry
  std::string NumberFormat;          // Excel format code; empty means "General"
  THorizontalAlignment Alignment = THorizontalAlignment::General;

  TCellFormat WithBold(bool on = true) const {
    auto f = *this;
    f.Font.Bold = on;
    return f;
  }
  TCellFormat WithItalic(bool on = true) const {
    auto f = *this;
    f.Font.Italic = on;
    return f;
  }
  TCellFormat WithFontName(std::string name) const {
    auto f = *this;
    f.Font.Name = std::move(name);
    return f;
  }
  TCellFormat WithFontSize(double points) const {
    auto f = *this;
    f.Font.Size = points;
    return f;
  }
  TCellFormat WithFontColour(TColourIndex c) const {
    auto f = *this;
    f.Font.Colour = c;
    return f;
  }
  TCellFormat WithFill(TColourIndex c) const {
    auto f = *this;
    f.Fill = c;
    return f;
  }
  TCellFormat WithNumberFormat(std::string code) const {
    auto f = *this;
    f.NumberFormat = std::move(code);
    return f;
  }
  TCellFormat WithAlignment(THorizontalAlignment a) const {
    auto f = *this;
    f.Alignment = a;
    return f;
  }

  bool operator==(const TCellFormat&) const = default;
};

// A cell style of one workbook (an XF record). The default TStyle is the plain
// cell format and is valid in every workbook.
class TStyle {
 public:
  constexpr TStyle() = default;
  constexpr std::uint16_t Index() const { return FXf; }
  bool operator==(const TStyle&) const = default;

 private:
  friend class TWorkbook;
  constexpr explicit TStyle(std::uint16_t xf) : FXf(xf) {}
  std::uint16_t FXf = 15;  // the first cell XF follows the 15 style XFs
};

namespace detail {
struct TWorkbookData;
struct TSheetData;
}  // namespace detail

class TSheet {
 public:
  TSheet(const TSheet&) = delete;
  TSheet& operator=(const TSheet&) = delete;
  ~TSheet();

  const std::string& Name() const;

  // Each setter replaces whatever the cell held before. Numbers must be finite;
  // a date or time is its serial day number (1899-12-30 is day 0, the time of
  // day the fraction) with a date format, see ExcelDateTimeFormat.
  void SetText(std::uint32_t row, std::uint32_t column, std::string_view utf8, TStyle style = {});
  void SetNumber(std::uint32_t row, std::uint32_t column, double value, TStyle style = {});
  void SetBoolean(std::uint32_t row, std::uint32_t column, bool value, TStyle style = {});
  // An empty cell that still shows its style (a fill, for example).
  void SetBlank(std::uint32_t row, std::uint32_t column, TStyle style);
  // Restyles a cell, keeping its value; an absent cell becomes a blank one.
  void SetStyle(std::uint32_t row, std::uint32_t column, TStyle style);

  // Column width in characters of the default font's digit width (0 to 255).
  void SetColumnWidth(std::uint32_t column, double characters);
  // The column's width follows its widest content (texts and formatted
  // numbers, with their fonts) when the workbook is saved. Cheap to call
  // after every cell. SetColumnWidth turns it off again.
  void AutoFitColumn(std::uint32_t column);

 private:
  friend class TWorkbook;
  explicit TSheet(std::unique_ptr<detail::TSheetData> data);
  std::unique_ptr<detail::TSheetData> FData;
};

class TWorkbook {
 public:
  TWorkbook();
  ~TWorkbook();
  TWorkbook(TWorkbook&&) noexcept;
  TWorkbook& operator=(TWorkbook&&) noexcept;

  // Adds a sheet after the existing ones. A name has 1 to 31 characters, none
  // of [ ] : * ? / \, does not begin or end with an apostrophe and differs
  // from the other sheets' names without regard to case. The reference stays
  // valid as long as the workbook.
  TSheet& AddSheet(std::string_view name);
  // Adds a sheet named "Sheet1", "Sheet2"... (the first such name not taken).
  TSheet& AddSheet();
  TSheet& Sheet(std::size_t index);
  const TSheet& Sheet(std::size_t index) const;

  // The style for a format; equal formats give the same style.
  TStyle AddStyle(const TCellFormat& format);

  // The whole .xls file. A workbook needs at least one sheet to be saved.
  std::string SaveToString() const;
  void Save(std::ostream& out) const;
  void SaveToFile(const std::filesystem::path& path) const;

 private:
  std::unique_ptr<detail::TWorkbookData> FData;
};

// Turns a display mask of the data layer ("### ### ##0.00;;0", "0000-00-00")
// into an Excel number format code that shows numbers the same way: up to
// three sections (positive; negative; zero), an empty negative section shows
// negatives by the positive one with a minus sign, an empty zero section shows
// zero by the positive one, quoted texts stay texts and characters that Excel
// would read as codes (letters, %, @, ...) become quoted literals.
std::string ExcelNumberFormat(std::string_view displayMask);

// Turns a date/time format of the data layer (y, m, d, h, n or m for minutes,
// s, z for milliseconds, am/pm, quoted texts) into an Excel date format code.
// Locale-dependent specifiers (c, ddddd, dddddd, t, tt) must be expanded by
// the caller first; they are refused with std::invalid_argument.
std::string ExcelDateTimeFormat(std::string_view dateTimeFormat);

// Writes one stream into an OLE2 compound file (512-byte sectors, FAT and
// DIFAT, no mini stream: a stream shorter than 4096 bytes is padded with
// zeros to that size). Used for the "Workbook" stream of a .xls file.
std::string MakeCompoundFile(std::string_view streamName, std::string_view stream);

}  // namespace kalvora::xls
