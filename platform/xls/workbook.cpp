// Workbook and sheet model, and the BIFF8 "Workbook" stream written from it.
//
// Stream layout: the workbook globals (BOF ... BOUNDSHEET, SST, EXTSST, EOF)
// followed by one substream per sheet (BOF, settings, COLINFO, DIMENSIONS,
// cells, WINDOW2, EOF). BOUNDSHEET holds each sheet's stream offset, which is
// patched in once the sheet's position is known.
#include "platform/xls/workbook.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "byte_writer.h"
#include "compound_file.h"
#include "styles.h"
#include "text.h"

namespace kalvora::xls {

namespace detail {

namespace {

// Limit for a record's body, not counting the 4 bytes of type and size in front. Only the shared
// strings are split over several records.
constexpr std::size_t kMaxRecordData = 8224;

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kColInfo = 0x007D;

}  // namespace

// The workbook's shared string table: each distinct text once, in the order
// of first use. Texts are kept as UTF-8 in one buffer and found again through
// an open-addressing hash table of entry numbers.
class TSharedStrings {
 public:
  struct TEntry {
    std::size_t Offset;    // in the buffer
    std::uint32_t Size;    // UTF-8 bytes
    std::uint32_t Length;  // UTF-16 code units
    std::uint32_t Hash;
    bool Wide;
  };

  std::uint32_t Add(std::string_view utf8) {
    // Cut to 32 bits and stored with the entry, so Grow can place entries again without hashing
    // their texts.
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(utf8));
    std::size_t slot = hash & Mask();
    // Linear probing. It ends because Grow keeps at least half of the slots free. A text that is
    // already known returns here without being decoded again.
    while (FSlots[slot] != 0) {
      const TEntry& entry = FEntries[FSlots[slot] - 1];
      if (entry.Hash == hash && Text(entry) == utf8) return FSlots[slot] - 1;
      slot = (slot + 1) & Mask();
    }
    // Invalid or overlong text throws here, before the entries, buffer or slots change.
    const TTextShape shape = MeasureUtf8(utf8);
    if (shape.Length > kMaxTextLength)
      throw std::length_error("xls: a cell text is limited to " + std::to_string(kMaxTextLength) + " characters");
    const auto index = static_cast<std::uint32_t>(FEntries.size());
    FEntries.push_back({FBuffer.size(), static_cast<std::uint32_t>(utf8.size()), shape.Length, hash, shape.Wide});
    FBuffer += utf8;
    // The free slot found by the probe is still the right one, as nothing has moved since. The
    // number is stored plus 1 because 0 marks a free slot.
    FSlots[slot] = index + 1;
    // Keeps the table at most half full: the 513th entry turns 1024 slots into 2048.
    if (FEntries.size() * 2 > FSlots.size()) Grow();
    return index;
  }

  const std::vector<TEntry>& Entries() const { return FEntries; }
  // The view points into the buffer, so a later Add may leave it dangling.
  std::string_view Text(const TEntry& entry) const {
    return std::string_view(FBuffer).substr(entry.Offset, entry.Size);
  }

 private:
  // Works as a mask because the slot count starts at 1024 and only doubles, so it stays a power of
  // two.
  std::size_t Mask() const { return FSlots.size() - 1; }

  void Grow() {
    std::vector<std::uint32_t> slots(FSlots.size() * 2, 0);
    const std::size_t newMask = slots.size() - 1;
    // Entries keep their numbers, so the indices already stored in cells remain right. The texts
    // are known to differ, so a free slot is all that has to be found.
    for (std::uint32_t i = 0; i < FEntries.size(); ++i) {
      std::size_t slot = FEntries[i].Hash & newMask;
      while (slots[slot] != 0) slot = (slot + 1) & newMask;
      slots[slot] = i + 1;
    }
    FSlots = std::move(slots);
  }

  // Entries refer to it by offset, not by pointer, so it may reallocate as it grows.
  std::string FBuffer;
  std::vector<TEntry> FEntries;
  std::vector<std::uint32_t> FSlots = std::vector<std::uint32_t>(1024, 0);  // entry number + 1, 0 when free
};

enum class TCellKind : std::uint8_t { Blank, Text, Number, Boolean };

// One cell of a row. The payload is 64 bits for every kind and has to be read according to Kind. A
// default cell is blank and uses the first cell XF.
struct TCell {
  std::uint64_t Payload = 0;  // the number's bits, the shared string's index or the boolean
  std::uint16_t Column = 0;
  std::uint16_t Xf = kFirstCellXf;
  TCellKind Kind = TCellKind::Blank;
};

struct TColumnSetting {
  enum class TMode : std::uint8_t { Standard, Fixed, Fit };
  TMode Mode = TMode::Standard;
  std::uint16_t Width = 0;  // 1/256 of a character, for TMode::Fixed
};

struct TSheetData;

// What the sheets share. Sheets and SheetData run in parallel: the same position in both is the
// same sheet, and that order is also the order of the sheets in the file.
struct TWorkbookData {
  TSharedStrings Strings;
  TStyleTable Styles;
  std::vector<std::unique_ptr<TSheet>> Sheets;
  std::vector<TSheetData*> SheetData;  // each sheet's data, owned by the sheet
};

// A sheet's cells and settings. Rows is indexed by row number, with empty vectors for unused rows.
// Within a row the cells are sorted by column and no column occurs twice; Find, PutDimensions and
// the order of the cell records rely on this.
struct TSheetData {
  TWorkbookData* Book = nullptr;  // the workbook's data lives on the heap, so this survives moves of the TWorkbook
  std::string Name;
  TBiffText BiffName;
  std::u16string FoldedName;
  std::vector<std::vector<TCell>> Rows;
  std::array<TColumnSetting, kMaxColumns> Columns{};

  void Put(std::uint32_t row, TCell cell) {
    // Every row up to this one comes to exist, if only as an empty vector.
    if (row >= Rows.size()) Rows.resize(row + 1);
    auto& cells = Rows[row];
    // Filling a row from left to right takes this path and needs no search.
    if (cells.empty() || cells.back().Column < cell.Column) {
      cells.push_back(cell);
      return;
    }
    const auto at = std::lower_bound(cells.begin(), cells.end(), cell.Column,
                                     [](const TCell& c, std::uint16_t column) { return c.Column < column; });
    // A cell written again is replaced as a whole, style included. Otherwise it goes in before the
    // next higher column: 2 lands between 1 and 5.
    if (at != cells.end() && at->Column == cell.Column) {
      *at = cell;
    } else {
      cells.insert(at, cell);
    }
  }

  // The cell, or null when there is none. The pointer holds only until the row's cells change.
  TCell* Find(std::uint32_t row, std::uint16_t column) {
    if (row >= Rows.size()) return nullptr;
    auto& cells = Rows[row];
    const auto at = std::lower_bound(cells.begin(), cells.end(), column,
                                     [](const TCell& c, std::uint16_t col) { return c.Column < col; });
    return at != cells.end() && at->Column == column ? &*at : nullptr;
  }
};

namespace {

// ---- Column width estimates -------------------------------------------------

// What a number format shows, as far as its width goes (first section only;
// a negative number adds its minus sign).
struct TNumberShape {
  bool General = true;
  bool Date = false;
  bool Scientific = false;
  bool Percent = false;
  bool Grouping = false;
  int IntegerZeros = 0;  // required integer digits
  int Decimals = 0;
  double DecimalScale = 1;  // 10 to the power of decimals
  int Literals = 0;         // characters shown as they stand
  int DateWidth = 0;        // a date or time: the length of its code, about what it shows
};

// Reads a format code once, so that NumberWidth needs no parsing per cell. For "#,##0.00" it finds
// grouping, one required integer digit, two decimals and a scale of 100.
TNumberShape AnalyseNumberFormat(std::string_view code) {
  TNumberShape shape;
  if (code.empty() || code == "General") return shape;
  shape.General = false;
  // Counted for every format but used only when Date ends up set: "yyyy-mm-dd" counts as 10
  // characters.
  shape.DateWidth = static_cast<int>(std::min<std::size_t>(code.substr(0, code.find(';')).size(), 40));
  bool afterPoint = false;
  bool seenPlaceholder = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      // Only the first section is measured. A semicolon inside quotes does not get here, as the
      // quote case jumps over its content.
      case ';': shape.DecimalScale = std::pow(10.0, shape.Decimals); return shape;
      case '"': {
        const std::size_t end = code.find('"', i + 1);
        const std::size_t stop = end == std::string_view::npos ? code.size() : end;
        shape.Literals += static_cast<int>(stop - i - 1);
        // Leaves `i` on the closing quote, which the loop's increment then passes. An unclosed
        // quote takes the rest of the code as literal text.
        i = stop;
        break;
      }
      case '\\':
      // Backslash shows the next character and underscore leaves a gap as wide as it. Either way
      // one character is counted and the next one is skipped.
      case '_':
        ++shape.Literals;
        ++i;
        break;
      // Repeats the next character to fill the cell, so it asks for no width of its own.
      case '*': ++i; break;
      case '[': {
        const std::size_t end = code.find(']', i + 1);
        const std::string_view inside = code.substr(i + 1, end == std::string_view::npos ? code.npos : end - i - 1);
        // A bracketed part adds no literals. Its first character tells an elapsed time such as [h]
        // from a part such as [Red].
        if (!inside.empty() && std::string_view("hHmMsS").find(inside[0]) != std::string_view::npos) shape.Date = true;
        i = end == std::string_view::npos ? code.size() : end;
        break;
      }
      case '0':
      case '#':
      case '?':
        seenPlaceholder = true;
        // After the point every placeholder counts, so "0.##" is measured with both decimals.
        // Before it, '#' requires no digit and adds nothing; the value's own digits are counted in
        // NumberWidth.
        if (afterPoint) {
          ++shape.Decimals;
        } else if (c != '#') {
          ++shape.IntegerZeros;
        }
        break;
      case '.': afterPoint = true; break;
      case ',':
        if (seenPlaceholder && !afterPoint) shape.Grouping = true;
        break;
      case '%':
        shape.Percent = true;
        ++shape.Literals;
        break;
      case 'E':
      case 'e':
        // E+ or E- means scientific notation, and the sign is skipped so that it is not counted as
        // a literal.
        if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
          shape.Scientific = true;
          ++i;
        } else {
          shape.Date = shape.Date || c == 'e';
          ++shape.Literals;
        }
        break;
      case 'y':
      case 'Y':
      case 'm':
      case 'M':
      case 'd':
      case 'D':
      case 'h':
      case 'H':
      case 's':
      case 'S': shape.Date = true; break;
      default: ++shape.Literals; break;
    }
  }
  // Reached when the code has a single section; the semicolon case sets the same value before it
  // returns.
  shape.DecimalScale = std::pow(10.0, shape.Decimals);
  return shape;
}

// Estimated characters of a number. For -1234.5 in "#,##0.00": 4 digits, 3 for the point and
// decimals, 1 separator and 1 minus sign make 9, the length of -1,234.50.
double NumberWidth(double value, const TNumberShape& shape) {
  if (shape.Date) return shape.DateWidth;
  if (shape.General || shape.Scientific) {
    char buffer[32];
    // The shortest text that reads back as the same value, capped at 11 characters: 0.1 counts 3,
    // while a third has far more digits and counts 11.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto length = result.ec == std::errc{} ? result.ptr - buffer : 11;
    return static_cast<double>(std::min<std::ptrdiff_t>(length, 11));
  }
  double magnitude = std::fabs(value) * (shape.Percent ? 100.0 : 1.0);
  // Rounded before the digits are counted, because rounding can add one: 9.996 with two decimals
  // becomes 10 and needs two integer digits.
  magnitude = std::round(magnitude * shape.DecimalScale) / shape.DecimalScale;
  // Below 1 the logarithm is negative, and at 0 it is infinite, so such values start from no
  // digits. The required zeros then raise the count: 0.5 in "0.0" gets one.
  int digits = magnitude >= 1.0 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 0;
  digits = std::clamp(digits, shape.IntegerZeros, 16);
  double width = digits + shape.Literals + (shape.Decimals > 0 ? shape.Decimals + 1 : 0);
  // One separator for each full group of three behind the leading digits: 4 to 6 digits give 1, 7
  // give 2.
  if (shape.Grouping && digits > 3) width += (digits - 1) / 3;
  if (value < 0) width += 1;
  return width;
}

// Width in 1/256 of a character for a fitted column, or 0 when the column has
// nothing to measure.
std::array<std::uint16_t, kMaxColumns> FittedWidths(const TSheetData& sheet, const TStyleTable& styles,
                                                    const TSharedStrings& strings) {
  std::array<std::uint16_t, kMaxColumns> widths{};
  bool anyFit = false;
  for (const auto& column : sheet.Columns) anyFit = anyFit || column.Mode == TColumnSetting::TMode::Fit;
  // Without a fitted column the formats and cells need not be walked at all.
  if (!anyFit) return widths;

  struct TXfMetrics {
    double Scale;
    TNumberShape Shape;
  };
  std::vector<TXfMetrics> metrics;
  metrics.reserve(styles.XfCount());
  // Each format is analysed once here rather than once per cell. The position in `metrics` is the
  // XF index less kFirstCellXf, which is how the cells look it up below.
  for (std::size_t xf = kFirstCellXf; xf < styles.XfCount(); ++xf) {
    const TCellFormat& format = styles.CellFormat(static_cast<std::uint16_t>(xf));
    // A regular 10 point font has scale 1; 20 point bold has 2.2.
    metrics.push_back(
        {format.Font.Size / 10.0 * (format.Font.Bold ? 1.1 : 1.0), AnalyseNumberFormat(format.NumberFormat)});
  }

  std::array<double, kMaxColumns> widest{};
  for (const auto& cells : sheet.Rows) {
    for (const TCell& cell : cells) {
      if (sheet.Columns[cell.Column].Mode != TColumnSetting::TMode::Fit) continue;
      // In range because a cell's XF is either the default or one that CheckedStyle has accepted.
      const TXfMetrics& m = metrics[cell.Xf - kFirstCellXf];
      double width = 0;
      switch (cell.Kind) {
        // The payload is the shared string's index, and the length in UTF-16 units was stored when
        // the text was added.
        case TCellKind::Text: width = strings.Entries()[cell.Payload].Length; break;
        case TCellKind::Number: width = NumberWidth(std::bit_cast<double>(cell.Payload), m.Shape); break;
        // The length of FALSE, the longer of the two words.
        case TCellKind::Boolean: width = 5; break;
        case TCellKind::Blank: break;
      }
      widest[cell.Column] = std::max(widest[cell.Column], width * m.Scale);
    }
  }
  for (std::size_t column = 0; column < kMaxColumns; ++column) {
    // Blank cells and empty texts measure 0, so a column holding only those keeps the width 0 that
    // means nothing to measure.
    if (widest[column] <= 0) continue;
    // One character of margin, then the cap: 255 * 256 is 65280, which still fits 16 bits. A
    // widest text of 10 characters gives 11 * 256 = 2816.
    const double characters = std::min(widest[column] + 1.0, 255.0);
    widths[column] = static_cast<std::uint16_t>(std::lround(characters * 256));
  }
  return widths;
}

// ---- Records ----------------------------------------------------------------

void PutRecord(std::string& out, std::uint16_t type, std::string_view body) {
  // Data that may grow past the limit has to be split by its writer, as PutSharedStrings does; it
  // does not pass through here.
  if (body.size() > kMaxRecordData) throw std::logic_error("xls: record too long");
  PutU16(out, type);
  PutU16(out, static_cast<std::uint16_t>(body.size()));
  out += body;
}

void PutRecordU16(std::string& out, std::uint16_t type, std::uint16_t value) {
  PutU16(out, type);
  PutU16(out, 2);
  PutU16(out, value);
}

// Opens a substream. The type is 0x0005 for the globals and 0x0010 for a worksheet.
void PutBof(std::string& out, std::uint16_t substreamType) {
  PutU16(out, kBof);
  PutU16(out, 16);
  PutU16(out, 0x0600);  // BIFF8
  PutU16(out, substreamType);
  PutU16(out, 0x0DBB);  // build
  PutU16(out, 0x07CC);  // year
  PutU32(out, 0);       // file history
  PutU32(out, 0x06);    // lowest BIFF version
}

// SST with its CONTINUE records, then EXTSST. A string's header (length and
// option flags) is never split; its characters may continue in the next
// record, which then starts with the option flags again. A surrogate pair is
// kept in one record.
void PutSharedStrings(std::string& out, std::size_t base, const TSharedStrings& strings, std::uint32_t references) {
  const auto& entries = strings.Entries();
  // Strings per EXTSST bucket, at least 8 and enough to keep the buckets to 128 or fewer: 2000
  // strings give 16 per bucket and 125 buckets. This also keeps EXTSST within one record.
  const std::size_t perBucket = std::max<std::size_t>(8, (entries.size() + 127) / 128);
  struct Bucket {
    std::uint32_t streamPosition;
    std::uint16_t recordOffset;
  };
  std::vector<Bucket> buckets;

  // Where the open record's header begins. Its size is written as 0 and patched when the record is
  // closed.
  std::size_t recordStart = out.size();
  PutU16(out, kSst);
  PutU16(out, 0);
  PutU32(out, references);
  PutU32(out, static_cast<std::uint32_t>(entries.size()));
  auto used = [&] { return out.size() - recordStart - 4; };
  // Closes the open record and starts a CONTINUE. The size has to be patched before recordStart
  // moves, since both used() and the patch position depend on it.
  auto nextRecord = [&] {
    PatchU16(out, recordStart + 2, static_cast<std::uint16_t>(used()));
    recordStart = out.size();
    PutU16(out, kContinue);
    PutU16(out, 0);
  };

  TBiffText text;  // the current string's characters, reused
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TSharedStrings::TEntry& entry = entries[i];
    text.Bytes.clear();
    AppendBiffChars(text.Bytes, strings.Text(entry), entry.Wide);
    text.Length = entry.Length;
    text.Wide = entry.Wide;
    const std::size_t unit = text.UnitSize();
    // The 3 header bytes and the first character must fit together: a wide text needs 5 free
    // bytes, an empty one only 3.
    if (kMaxRecordData - used() < 3 + (text.Length ? unit : 0)) nextRecord();
    // Done after a possible record change, so that the bucket points at the record that really
    // holds the string. One position counts from the start of the stream, the other from the
    // record's own header.
    if (i % perBucket == 0) {
      buckets.push_back(
          {static_cast<std::uint32_t>(out.size() - base), static_cast<std::uint16_t>(out.size() - recordStart)});
    }
    PutU16(out, static_cast<std::uint16_t>(text.Length));
    PutU8(out, text.Wide ? 1 : 0);
    std::size_t written = 0;
    for (;;) {
      // As many whole characters as fit. A fresh CONTINUE has 8223 bytes left after its option
      // byte, room for 8223 narrow or 4111 wide characters.
      std::size_t count = std::min<std::size_t>((kMaxRecordData - used()) / unit, text.Length - written);
      // Only a text that goes on in the next record can have a pair split.
      if (text.Wide && count > 0 && written + count < text.Length) {
        const auto* units = reinterpret_cast<const unsigned char*>(text.Bytes.data());
        const std::size_t last = (written + count - 1) * 2;
        // Units are little-endian, so the second byte tells a high surrogate. It is then left for
        // the next record, where its partner follows. The count may drop to 0 here; the loop still
        // advances, as the next record has room.
        const unsigned high = units[last + 1];
        if (high >= 0xD8 && high <= 0xDB) --count;
      }
      out.append(text.Bytes, written * unit, count * unit);
      written += count;
      // Tested before a new record is opened, so a text that ends exactly at the limit leaves no
      // needless CONTINUE. An empty text also leaves here.
      if (written == text.Length) break;
      nextRecord();
      PutU8(out, text.Wide ? 1 : 0);
    }
  }
  // nextRecord patches only the records it closes, so the last one is still open.
  PatchU16(out, recordStart + 2, static_cast<std::uint16_t>(used()));

  PutU16(out, kExtSst);
  PutU16(out, static_cast<std::uint16_t>(2 + 8 * buckets.size()));
  PutU16(out, static_cast<std::uint16_t>(perBucket));
  for (const Bucket& bucket : buckets) {
    PutU32(out, bucket.streamPosition);
    PutU16(out, bucket.recordOffset);
    PutU16(out, 0);
  }
}

// Writes the globals substream; returns the positions (in `out`) of each
// BOUNDSHEET's stream offset, to be patched.
std::vector<std::size_t> PutGlobals(std::string& out, std::size_t base, const TWorkbookData& book,
                                    std::uint32_t textCells) {
  // The format prescribes the order of these records, so a new one has to go in at its proper
  // place.
  PutBof(out, 0x0005);
  PutRecordU16(out, 0x00E1, 0x04B0);  // INTERFACEHDR: UTF-16
  PutRecordU16(out, 0x00C1, 0);       // MMS
  PutRecord(out, 0x00E2, {});         // INTERFACEEND
  {
    std::string access;
    PutLongText(access, ToBiffText("Kalvora"));
    // Space-padded to a fixed length: 3 bytes of length and options, 7 characters and 102 spaces.
    access.resize(112, ' ');
    PutRecord(out, 0x005C, access);  // WRITEACCESS
  }
  PutRecordU16(out, 0x0042, 1200);  // CODEPAGE: UTF-16
  PutRecordU16(out, 0x0161, 0);     // DSF
  {
    std::string tabs;
    for (std::size_t i = 0; i < book.SheetData.size(); ++i) PutU16(tabs, static_cast<std::uint16_t>(i + 1));
    PutRecord(out, 0x013D, tabs);  // TABID
  }
  PutRecordU16(out, 0x009C, 0x000E);  // FNGROUPCOUNT
  PutRecordU16(out, 0x0019, 0);       // WINDOWPROTECT
  PutRecordU16(out, 0x0012, 0);       // PROTECT
  PutRecordU16(out, 0x0013, 0);       // PASSWORD
  PutRecordU16(out, 0x01AF, 0);       // PROT4REV
  PutRecordU16(out, 0x01BC, 0);       // PROT4REVPASS
  PutRecordU16(out, 0x0040, 0);       // BACKUP
  PutRecordU16(out, 0x008D, 0);       // HIDEOBJ
  {
    std::string window;
    PutU16(window, 0x01E0);  // position and size in twips
    PutU16(window, 0x005A);
    PutU16(window, 0x3FCF);
    PutU16(window, 0x2A4E);
    PutU16(window, 0x0038);          // horizontal and vertical scroll bars, sheet tabs
    PutU16(window, 0);               // active sheet
    PutU16(window, 0);               // first visible tab
    PutU16(window, 1);               // selected sheets
    PutU16(window, 0x0258);          // tab bar width ratio
    PutRecord(out, 0x003D, window);  // WINDOW1
  }
  PutRecordU16(out, 0x0022, 0);  // DATEMODE: 1900 system
  PutRecordU16(out, 0x000E, 1);  // PRECISION: full precision, not as shown
  PutRecordU16(out, 0x01B7, 0);  // REFRESHALL
  PutRecordU16(out, 0x00DA, 0);  // BOOKBOOL
  // Cells and COLINFO refer to the XF records by index, so the styles must be complete before
  // saving starts.
  book.Styles.WriteRecords(out);
  PutRecordU16(out, 0x0160, 1);  // USESELFS

  std::vector<std::size_t> offsetFields;
  for (const TSheetData* data : book.SheetData) {
    std::string body;
    // Taken before the record is appended: the 4 bytes skip its type and size, so the position is
    // that of the body's first field.
    offsetFields.push_back(out.size() + 4);
    PutU32(body, 0);  // stream offset of the sheet's BOF, patched later
    PutU16(body, 0);  // visible worksheet
    // The 1-byte length is enough because AddSheet allows at most 31 characters.
    PutShortText(body, data->BiffName);
    PutRecord(out, kBoundSheet, body);
  }

  // The count passed is of text cells, not of distinct texts: three cells with the same text count
  // 3 here and add one string.
  PutSharedStrings(out, base, book.Strings, textCells);
  PutRecord(out, kEof, {});
  return offsetFields;
}

// RK form of a number, when it has one: a 30-bit integer, an integer divided
// by 100, or a double whose low 34 bits are zero.
std::optional<std::uint32_t> RkValue(double value) {
  // The range of a signed 30-bit integer, -2^29 to 2^29 - 1. The two lowest bits of the result
  // tell the forms apart: 2 marks an integer, 1 a value divided by 100.
  constexpr double kLowest = -536870912.0;
  constexpr double kHighest = 536870911.0;
  if (value >= kLowest && value <= kHighest && std::trunc(value) == value) {
    // 5 becomes (5 << 2) | 2 = 22. The shift is done unsigned so that negative numbers keep their
    // bit pattern.
    return (static_cast<std::uint32_t>(static_cast<std::int32_t>(value)) << 2) | 2u;
  }
  const double hundredfold = value * 100.0;
  // 1.25 becomes 125 and is stored as (125 << 2) | 3 = 503. Dividing back guards against a product
  // that was merely rounded to an integer, which would change the number on reading.
  if (hundredfold >= kLowest && hundredfold <= kHighest && std::trunc(hundredfold) == hundredfold &&
      static_cast<double>(static_cast<std::int32_t>(hundredfold)) / 100.0 == value) {
    return (static_cast<std::uint32_t>(static_cast<std::int32_t>(hundredfold)) << 2) | 3u;
  }
  // The upper half of the double is stored with both flag bits 0, which is why 34 bits and not 32
  // must be zero. 0.125 takes this form as 0x3FC00000.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits & 0x3FFFFFFFFULL) == 0) return static_cast<std::uint32_t>(bits >> 32);
  return std::nullopt;
}

// One cell record, assembled in a small buffer and appended at once (the
// writer's innermost loop).
void PutCell(std::string& out, std::uint16_t row, const TCell& cell) {
  // Sized for the longest case, NUMBER: 4 bytes of header, 6 of position and XF and 8 of value.
  unsigned char record[18];
  auto set16 = [&record](std::size_t at, std::uint16_t v) {
    record[at] = static_cast<unsigned char>(v & 0xFF);
    record[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  auto set32 = [&set16](std::size_t at, std::uint32_t v) {
    set16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    set16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  // Header, row, column and XF. A blank cell is complete with these; the other kinds set their own
  // size.
  std::size_t size = 10;
  set16(4, row);
  set16(6, cell.Column);
  set16(8, cell.Xf);
  switch (cell.Kind) {
    case TCellKind::Text:
      set16(0, kLabelSst);
      set32(10, static_cast<std::uint32_t>(cell.Payload));
      size = 14;
      break;
    case TCellKind::Number:
      // RK takes 4 bytes of value where NUMBER takes 8, so it is tried first.
      if (const auto rk = RkValue(std::bit_cast<double>(cell.Payload))) {
        set16(0, kRk);
        set32(10, *rk);
        size = 14;
      } else {
        set16(0, kNumber);
        // Low half first, as the file stores doubles little-endian.
        set32(10, static_cast<std::uint32_t>(cell.Payload));
        set32(14, static_cast<std::uint32_t>(cell.Payload >> 32));
        size = 18;
      }
      break;
    case TCellKind::Boolean:
      set16(0, kBoolErr);
      record[10] = static_cast<unsigned char>(cell.Payload);
      record[11] = 0;  // a boolean, not an error
      size = 12;
      break;
    case TCellKind::Blank: set16(0, kBlank); break;
  }
  // The size field leaves out the record's own 4-byte header.
  set16(2, static_cast<std::uint16_t>(size - 4));
  out.append(reinterpret_cast<const char*>(record), size);
}

// The calculation, print and view settings that open a worksheet.
void PutSheetSettings(std::string& out) {
  PutRecordU16(out, 0x000D, 1);    // CALCMODE: automatic
  PutRecordU16(out, 0x000C, 100);  // CALCCOUNT
  PutRecordU16(out, 0x000F, 1);    // REFMODE: A1
  PutRecordU16(out, 0x0011, 0);    // ITERATION
  {
    std::string delta;
    PutF64(delta, 0.001);
    PutRecord(out, 0x0010, delta);  // DELTA
  }
  PutRecordU16(out, 0x005F, 1);  // SAVERECALC
  PutRecordU16(out, 0x002A, 0);  // PRINTHEADERS
  PutRecordU16(out, 0x002B, 0);  // PRINTGRIDLINES
  PutRecordU16(out, 0x0082, 1);  // GRIDSET
  {
    std::string guts;
    PutZeros(guts, 8);
    PutRecord(out, 0x0080, guts);  // GUTS
  }
  {
    std::string height;
    PutU16(height, 0);
    PutU16(height, 0x00FF);
    PutRecord(out, 0x0225, height);  // DEFAULTROWHEIGHT
  }
  PutRecordU16(out, 0x0081, 0x04C1);  // WSBOOL
  PutRecordU16(out, 0x0055, 8);       // DEFCOLWIDTH
}

// COLINFO for every column with a fixed width or one fitted to its cells.
void PutColumnWidths(std::string& out, const TSheetData& sheet, const TStyleTable& styles,
                     const TSharedStrings& strings) {
  // Worked out while saving, so cells and styles added after AutoFitColumn still count.
  const auto fitted = FittedWidths(sheet, styles, strings);
  for (std::size_t column = 0; column < kMaxColumns; ++column) {
    const TColumnSetting& setting = sheet.Columns[column];
    std::uint16_t width = 0;
    if (setting.Mode == TColumnSetting::TMode::Fixed) {
      width = setting.Width;
    } else if (setting.Mode == TColumnSetting::TMode::Fit && fitted[column] != 0) {
      width = fitted[column];
    } else {
      continue;
    }
    PutU16(out, kColInfo);
    PutU16(out, 12);
    // First and last column of the range. Each column has its own record, even when neighbours are
    // equally wide.
    PutU16(out, static_cast<std::uint16_t>(column));
    PutU16(out, static_cast<std::uint16_t>(column));
    PutU16(out, width);
    PutU16(out, kFirstCellXf);
    PutU16(out, 0);  // visible
    PutU16(out, 0);
  }
}

// DIMENSIONS: first used row and column, and one past the last ones.
void PutDimensions(std::string& out, const TSheetData& sheet) {
  // A sheet without cells keeps these zeros, which describe an empty range. Cells at row 2, column
  // 1 and row 4, column 3 give rows 2 to 5 and columns 1 to 4.
  std::uint32_t firstRow = 0, endRow = 0;
  std::uint16_t firstColumn = 0, endColumn = 0;
  bool any = false;
  for (std::uint32_t row = 0; row < sheet.Rows.size(); ++row) {
    const auto& cells = sheet.Rows[row];
    if (cells.empty()) continue;
    // The first used row has to set the starting column; a minimum taken against the initial 0
    // would stay 0.
    if (!any) {
      firstRow = row;
      firstColumn = cells.front().Column;
      any = true;
    }
    endRow = row + 1;
    // Rows are sorted by column, so the first and last cells are enough.
    firstColumn = std::min(firstColumn, cells.front().Column);
    endColumn = std::max<std::uint16_t>(endColumn, static_cast<std::uint16_t>(cells.back().Column + 1));
  }
  PutU16(out, 0x0200);
  PutU16(out, 14);
  PutU32(out, firstRow);
  PutU32(out, endRow);
  PutU16(out, firstColumn);
  PutU16(out, endColumn);
  PutU16(out, 0);
}

// WINDOW2, the view of the sheet.
void PutWindow(std::string& out, bool first) {
  std::string window;
  // Gridlines, headers, zeros, default grid colour, outline symbols; the
  // first sheet is the selected and shown one.
  PutU16(window, first ? 0x06B6 : 0x00B6);
  PutU16(window, 0);     // top row
  PutU16(window, 0);     // left column
  PutU16(window, 0x40);  // grid colour: automatic
  PutU16(window, 0);
  PutU16(window, 0);  // zoom in page break preview: default
  PutU16(window, 0);  // zoom in normal view: default
  PutU32(window, 0);
  PutRecord(out, 0x023E, window);  // WINDOW2
}

// Writes one sheet's substream. Settings, widths and dimensions come before the cells, the view
// after them. The cells need no sorting, since rows and columns are stored in ascending order.
void PutSheet(std::string& out, const TSheetData& sheet, bool first, const TStyleTable& styles,
              const TSharedStrings& strings) {
  PutBof(out, 0x0010);
  PutSheetSettings(out);
  PutColumnWidths(out, sheet, styles, strings);
  PutDimensions(out, sheet);
  for (std::uint32_t row = 0; row < sheet.Rows.size(); ++row) {
    for (const TCell& cell : sheet.Rows[row]) PutCell(out, static_cast<std::uint16_t>(row), cell);
  }
  PutWindow(out, first);
  PutRecord(out, kEof, {});
}

// A guess for reserving memory, not a limit. It takes 14 bytes per cell, the size of a text or RK
// record; a blank needs 10 and a full NUMBER 18. If it falls short, the buffer just grows.
std::size_t EstimateStreamSize(const TWorkbookData& book) {
  std::size_t size = 4096;
  for (const auto& entry : book.Strings.Entries()) size += entry.Length * (entry.Wide ? 2 : 1) + 4;
  for (const TSheetData* sheet : book.SheetData) {
    for (const auto& cells : sheet->Rows) size += cells.size() * 14;
  }
  return size + size / 64;
}

void WriteWorkbookStream(std::string& out, std::size_t base, const TWorkbookData& book) {
  // The SST is written before any cell, so its reference count needs a pass of its own. Counting
  // the cells as they now stand leaves out texts that were overwritten, though their strings stay
  // in the table.
  std::uint32_t textCells = 0;
  for (const TSheetData* sheet : book.SheetData) {
    for (const auto& cells : sheet->Rows) {
      for (const TCell& cell : cells) textCells += cell.Kind == TCellKind::Text;
    }
  }
  const auto offsetFields = PutGlobals(out, base, book, textCells);
  for (std::size_t i = 0; i < book.SheetData.size(); ++i) {
    // The sheet's BOF is the next thing written, so the present end of the stream is its offset.
    // The base is subtracted because the buffer starts with the compound file header, which is not
    // part of the stream.
    PatchU32(out, offsetFields[i], static_cast<std::uint32_t>(out.size() - base));
    PutSheet(out, *book.SheetData[i], i == 0, book.Styles, book.Strings);
  }
}

// The key for comparing names: "Budget" and "BUDGET" give the same one. Throws for invalid UTF-8.
std::u16string FoldedSheetName(std::string_view name) {
  std::u16string folded = Utf8ToUtf16(name);
  for (char16_t& c : folded) c = FoldCase(c);
  return folded;
}

}  // namespace
}  // namespace detail

// ---- Palette ------------------------------------------------------------------

TColourIndex NearestPaletteColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // The default palette, entries 8 to 63.
  static constexpr std::array<std::array<std::uint8_t, 3>, 56> kPalette{{
      {0, 0, 0},       {255, 255, 255}, {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
      {255, 0, 255},   {0, 255, 255},   {128, 0, 0},     {0, 128, 0},     {0, 0, 128},     {128, 128, 0},
      {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {153, 153, 255}, {153, 51, 102},
      {255, 255, 204}, {204, 255, 255}, {102, 0, 102},   {255, 128, 128}, {0, 102, 204},   {204, 204, 255},
      {0, 0, 128},     {255, 0, 255},   {255, 255, 0},   {0, 255, 255},   {128, 0, 128},   {128, 0, 0},
      {0, 128, 128},   {0, 0, 255},     {0, 204, 255},   {204, 255, 255}, {204, 255, 204}, {255, 255, 153},
      {153, 204, 255}, {255, 153, 204}, {204, 153, 255}, {255, 204, 153}, {51, 102, 255},  {51, 204, 204},
      {153, 204, 0},   {255, 204, 0},   {255, 153, 0},   {255, 102, 0},   {102, 102, 153}, {150, 150, 150},
      {0, 51, 102},    {51, 153, 102},  {0, 51, 0},      {51, 51, 0},     {153, 51, 0},    {153, 51, 102},
      {51, 51, 153},   {51, 51, 51},
  }};
  TColourIndex best = 8;
  int bestDistance = std::numeric_limits<int>::max();
  // Least squared distance in RGB. The palette repeats some colours, and the strict comparison
  // keeps the first: pure blue gives 12, not its later twin 39. The colour (250, 10, 10) is 225
  // away from red and gives 10.
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const int dr = kPalette[i][0] - red, dg = kPalette[i][1] - green, db = kPalette[i][2] - blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<TColourIndex>(8 + i);
    }
  }
  return best;
}

// ---- TSheet --------------------------------------------------------------------

namespace {

std::uint16_t CheckedColumn(std::uint32_t column) {
  if (column >= kMaxColumns)
    throw std::out_of_range("xls: column " + std::to_string(column) + " is past the last column " +
                            std::to_string(kMaxColumns - 1));
  return static_cast<std::uint16_t>(column);
}

void CheckRow(std::uint32_t row) {
  if (row >= kMaxRows)
    throw std::out_of_range("xls: row " + std::to_string(row) + " is past the last row " +
                            std::to_string(kMaxRows - 1));
}

}  // namespace

TSheet::TSheet(std::unique_ptr<detail::TSheetData> data) : FData(std::move(data)) {}
// Defined here because destroying the data needs the full type, which only this source file
// defines.
TSheet::~TSheet() = default;

const std::string& TSheet::Name() const { return FData->Name; }

namespace {

// Accepts only indices the style table holds, so that each cell refers to an XF record that will
// be written and FittedWidths stays within its metrics.
std::uint16_t CheckedStyle(const detail::TWorkbookData& book, TStyle style) {
  if (style.Index() < detail::kFirstCellXf || style.Index() >= book.Styles.XfCount())
    throw std::invalid_argument("xls: the style does not belong to this workbook");
  return style.Index();
}

// A cell at row and column in the style, each checked in that order; the caller gives it its
// kind and value.
detail::TCell CheckedCell(std::uint32_t row, std::uint32_t column, const detail::TWorkbookData& book, TStyle style) {
  // All three checks come before the caller touches the string table or the rows, so a refused
  // position or style changes nothing.
  CheckRow(row);
  detail::TCell cell;
  cell.Column = CheckedColumn(column);
  cell.Xf = CheckedStyle(book, style);
  return cell;
}

}  // namespace

void TSheet::SetText(std::uint32_t row, std::uint32_t column, std::string_view utf8, TStyle style) {
  detail::TCell cell = CheckedCell(row, column, *FData->Book, style);
  cell.Kind = detail::TCellKind::Text;
  // Throws for invalid or too long text before Put runs, so the cell keeps what it had.
  cell.Payload = FData->Book->Strings.Add(utf8);
  FData->Put(row, cell);
}

void TSheet::SetNumber(std::uint32_t row, std::uint32_t column, double value, TStyle style) {
  detail::TCell cell = CheckedCell(row, column, *FData->Book, style);
  // The file has no number form for infinities and NaN, and the width estimate and RkValue count
  // on finite values.
  if (!std::isfinite(value)) throw std::invalid_argument("xls: a cell number must be finite");
  cell.Kind = detail::TCellKind::Number;
  cell.Payload = std::bit_cast<std::uint64_t>(value);
  FData->Put(row, cell);
}

void TSheet::SetBoolean(std::uint32_t row, std::uint32_t column, bool value, TStyle style) {
  detail::TCell cell = CheckedCell(row, column, *FData->Book, style);
  cell.Kind = detail::TCellKind::Boolean;
  cell.Payload = value ? 1 : 0;
  FData->Put(row, cell);
}

void TSheet::SetBlank(std::uint32_t row, std::uint32_t column, TStyle style) {
  // The checked cell is already of the blank kind and needs no value. A value that was there
  // before is replaced.
  FData->Put(row, CheckedCell(row, column, *FData->Book, style));
}

void TSheet::SetStyle(std::uint32_t row, std::uint32_t column, TStyle style) {
  CheckRow(row);
  const std::uint16_t col = CheckedColumn(column);
  const std::uint16_t xf = CheckedStyle(*FData->Book, style);
  // An existing cell keeps its value and only changes its format. An empty position gets a blank
  // cell, as a style needs a cell to hold it.
  if (detail::TCell* cell = FData->Find(row, col)) {
    cell->Xf = xf;
  } else {
    SetBlank(row, column, style);
  }
}

void TSheet::SetColumnWidth(std::uint32_t column, double characters) {
  const std::uint16_t col = CheckedColumn(column);
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(characters >= 0.0 && characters <= 255.0))
    throw std::invalid_argument("xls: a column width must be 0 to 255 characters");
  // 8.5 characters are stored as 2176, and the maximum of 255 as 65280, within 16 bits. This
  // replaces an earlier AutoFitColumn.
  FData->Columns[col] = {detail::TColumnSetting::TMode::Fixed,
                         static_cast<std::uint16_t>(std::lround(characters * 256))};
}

void TSheet::AutoFitColumn(std::uint32_t column) {
  // Only marks the column; PutColumnWidths measures it on saving. The later of this call and
  // SetColumnWidth wins.
  FData->Columns[CheckedColumn(column)] = {detail::TColumnSetting::TMode::Fit, 0};
}

// ---- TWorkbook -----------------------------------------------------------------

TWorkbook::TWorkbook() : FData(std::make_unique<detail::TWorkbookData>()) {}
TWorkbook::~TWorkbook() = default;
// Only the pointer to the heap data changes hands, so references to sheets and their Book pointers
// stay good. The source is left without data and can only be destroyed or assigned to.
TWorkbook::TWorkbook(TWorkbook&&) noexcept = default;
TWorkbook& TWorkbook::operator=(TWorkbook&&) noexcept = default;

TSheet& TWorkbook::AddSheet(std::string_view name) {
  constexpr std::string_view kForbidden = "[]:*?/\\";
  auto refuse = [&](const std::string& why) {
    throw std::invalid_argument("xls: sheet name \"" + std::string(name) + "\" " + why);
  };
  // Also refuses invalid UTF-8. The length is in UTF-16 units, so a character past U+FFFF counts
  // as two of the 31.
  const detail::TBiffText text = detail::ToBiffText(name);
  // Has to come first: front() and back() below need a name that is not empty.
  if (text.Length == 0 || text.Length > 31) refuse("must have 1 to 31 characters");
  if (name.find_first_of(kForbidden) != std::string_view::npos) refuse("must not contain any of [ ] : * ? / \\");
  if (name.front() == '\'' || name.back() == '\'') refuse("must not begin or end with an apostrophe");
  std::u16string folded = detail::FoldedSheetName(name);
  for (const detail::TSheetData* sheet : FData->SheetData) {
    if (sheet->FoldedName == folded) refuse("is already taken");
  }
  // Keeps the sheet numbers in TABID, which start at 1, within 16 bits.
  if (FData->Sheets.size() >= 0xFFFF) throw std::length_error("xls: too many sheets");

  auto sheetData = std::make_unique<detail::TSheetData>();
  sheetData->Book = FData.get();
  sheetData->Name = std::string(name);
  sheetData->BiffName = text;
  sheetData->FoldedName = std::move(folded);
  // Taken before ownership moves into the TSheet; the data itself stays where it is.
  detail::TSheetData* raw = sheetData.get();
  // Room is made first so that the last push_back cannot fail. Otherwise a sheet could be in
  // Sheets without its entry in SheetData.
  FData->SheetData.reserve(FData->SheetData.size() + 1);
  FData->Sheets.push_back(std::unique_ptr<TSheet>(new TSheet(std::move(sheetData))));
  FData->SheetData.push_back(raw);
  // Stays valid as more sheets are added, because the vector holds pointers and the sheet itself
  // does not move.
  return *FData->Sheets.back();
}

TSheet& TWorkbook::AddSheet() {
  // Starts at the count plus 1 and goes up past taken names: with sheets "Data" and "sheet3" it
  // tries Sheet3, which folds to the same key, and settles on Sheet4.
  for (std::size_t n = FData->Sheets.size() + 1;; ++n) {
    const std::string name = "Sheet" + std::to_string(n);
    const std::u16string folded = detail::FoldedSheetName(name);
    const bool taken = std::any_of(FData->SheetData.begin(), FData->SheetData.end(),
                                   [&](const detail::TSheetData* sheet) { return sheet->FoldedName == folded; });
    if (!taken) return AddSheet(name);
  }
}

TSheet& TWorkbook::Sheet(std::size_t index) { return *FData->Sheets.at(index); }
const TSheet& TWorkbook::Sheet(std::size_t index) const { return *FData->Sheets.at(index); }

TStyle TWorkbook::AddStyle(const TCellFormat& format) { return TStyle(FData->Styles.Add(format)); }

std::string TWorkbook::SaveToString() const {
  if (FData->Sheets.empty()) throw std::logic_error("xls: a workbook needs at least one sheet to be saved");
  // Leaves room for the compound file header and writes the stream right behind it, so the large
  // stream need not be copied into a second buffer.
  std::string file(detail::kCompoundHeaderSize, '\0');
  file.reserve(detail::kCompoundHeaderSize + detail::EstimateStreamSize(*FData));
  detail::WriteWorkbookStream(file, detail::kCompoundHeaderSize, *FData);
  detail::FinishCompoundFile(file, "Workbook");
  return file;
}

void TWorkbook::Save(std::ostream& out) const {
  // The whole file is built first, so an error while building leaves the stream untouched.
  const std::string file = SaveToString();
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out) throw std::runtime_error("xls: writing the workbook failed");
}

void TWorkbook::SaveToFile(const std::filesystem::path& path) const {
  // Built before the path is opened: truncating first would destroy an existing file even when the
  // workbook cannot be saved.
  const std::string file = SaveToString();
  // Binary mode, or Windows would turn each 0x0A byte into two and shift every offset.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::system_error(errno, std::generic_category(), "xls: cannot create " + path.string());
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  // Closing writes out what is still buffered and sets the stream's fail state if that goes wrong,
  // so the check has to come after it.
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "xls: cannot write " + path.string());
}

}  // namespace kalvora::xls
