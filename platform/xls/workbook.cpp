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
class SharedStrings {
 public:
  struct Entry {
    std::size_t offset;  // in the buffer
    std::uint32_t size;  // UTF-8 bytes
    std::uint32_t length;  // UTF-16 code units
    std::uint32_t hash;
    bool wide;
  };

  std::uint32_t add(std::string_view utf8) {
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(utf8));
    std::size_t slot = hash & mask();
    while (slots_[slot] != 0) {
      const Entry& entry = entries_[slots_[slot] - 1];
      if (entry.hash == hash && text(entry) == utf8) return slots_[slot] - 1;
      slot = (slot + 1) & mask();
    }
    const TextShape shape = measureUtf8(utf8);
    if (shape.length > kMaxTextLength)
      throw std::length_error("xls: a cell text is limited to " + std::to_string(kMaxTextLength) + " characters");
    const auto index = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({buffer_.size(), static_cast<std::uint32_t>(utf8.size()), shape.length, hash, shape.wide});
    buffer_ += utf8;
    slots_[slot] = index + 1;
    if (entries_.size() * 2 > slots_.size()) grow();
    return index;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view text(const Entry& entry) const { return std::string_view(buffer_).substr(entry.offset, entry.size); }

 private:
  std::size_t mask() const { return slots_.size() - 1; }

  void grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
    const std::size_t newMask = slots.size() - 1;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      std::size_t slot = entries_[i].hash & newMask;
      while (slots[slot] != 0) slot = (slot + 1) & newMask;
      slots[slot] = i + 1;
    }
    slots_ = std::move(slots);
  }

  std::string buffer_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(1024, 0);  // entry number + 1, 0 when free
};

enum class CellKind : std::uint8_t { blank, text, number, boolean };

struct Cell {
  std::uint64_t payload = 0;  // the number's bits, the shared string's index or the boolean
  std::uint16_t column = 0;
  std::uint16_t xf = kFirstCellXf;
  CellKind kind = CellKind::blank;
};

struct ColumnSetting {
  enum class Mode : std::uint8_t { standard, fixed, fit };
  Mode mode = Mode::standard;
  std::uint16_t width = 0;  // 1/256 of a character, for Mode::fixed
};

struct SheetData;

struct WorkbookData {
  SharedStrings strings;
  StyleTable styles;
  std::vector<std::unique_ptr<Sheet>> sheets;
  std::vector<SheetData*> sheetData;  // each sheet's data, owned by the sheet
};

struct SheetData {
  WorkbookData* book = nullptr;  // the workbook's data lives on the heap, so this survives moves of the Workbook
  std::string name;
  BiffText biffName;
  std::u16string foldedName;
  std::vector<std::vector<Cell>> rows;
  std::array<ColumnSetting, kMaxColumns> columns{};

  void put(std::uint32_t row, Cell cell) {
    if (row >= rows.size()) rows.resize(row + 1);
    auto& cells = rows[row];
    if (cells.empty() || cells.back().column < cell.column) {
      cells.push_back(cell);
      return;
    }
    const auto at = std::lower_bound(cells.begin(), cells.end(), cell.column,
                                     [](const Cell& c, std::uint16_t column) { return c.column < column; });
    if (at != cells.end() && at->column == cell.column) {
      *at = cell;
    } else {
      cells.insert(at, cell);
    }
  }

  Cell* find(std::uint32_t row, std::uint16_t column) {
    if (row >= rows.size()) return nullptr;
    auto& cells = rows[row];
    const auto at = std::lower_bound(cells.begin(), cells.end(), column,
                                     [](const Cell& c, std::uint16_t col) { return c.column < col; });
    return at != cells.end() && at->column == column ? &*at : nullptr;
  }
};

namespace {

// ---- Column width estimates -------------------------------------------------

// What a number format shows, as far as its width goes (first section only;
// a negative number adds its minus sign).
struct NumberShape {
  bool general = true;
  bool date = false;
  bool scientific = false;
  bool percent = false;
  bool grouping = false;
  int integerZeros = 0;  // required integer digits
  int decimals = 0;
  double decimalScale = 1;  // 10 to the power of decimals
  int literals = 0;      // characters shown as they stand
  int dateWidth = 0;     // a date or time: the length of its code, about what it shows
};

NumberShape analyseNumberFormat(std::string_view code) {
  NumberShape shape;
  if (code.empty() || code == "General") return shape;
  shape.general = false;
  shape.dateWidth = static_cast<int>(std::min<std::size_t>(code.substr(0, code.find(';')).size(), 40));
  bool afterPoint = false;
  bool seenPlaceholder = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case ';':
        shape.decimalScale = std::pow(10.0, shape.decimals);
        return shape;
      case '"': {
        const std::size_t end = code.find('"', i + 1);
        const std::size_t stop = end == std::string_view::npos ? code.size() : end;
        shape.literals += static_cast<int>(stop - i - 1);
        i = stop;
        break;
      }
      case '\\':
      case '_':
        ++shape.literals;
        ++i;
        break;
      case '*':
        ++i;
        break;
      case '[': {
        const std::size_t end = code.find(']', i + 1);
        const std::string_view inside = code.substr(i + 1, end == std::string_view::npos ? code.npos : end - i - 1);
        if (!inside.empty() && std::string_view("hHmMsS").find(inside[0]) != std::string_view::npos) shape.date = true;
        i = end == std::string_view::npos ? code.size() : end;
        break;
      }
      case '0':
      case '#':
      case '?':
        seenPlaceholder = true;
        if (afterPoint) {
          ++shape.decimals;
        } else if (c != '#') {
          ++shape.integerZeros;
        }
        break;
      case '.':
        afterPoint = true;
        break;
      case ',':
        if (seenPlaceholder && !afterPoint) shape.grouping = true;
        break;
      case '%':
        shape.percent = true;
        ++shape.literals;
        break;
      case 'E':
      case 'e':
        if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
          shape.scientific = true;
          ++i;
        } else {
          shape.date = shape.date || c == 'e';
          ++shape.literals;
        }
        break;
      case 'y': case 'Y': case 'm': case 'M': case 'd': case 'D':
      case 'h': case 'H': case 's': case 'S':
        shape.date = true;
        break;
      default:
        ++shape.literals;
        break;
    }
  }
  shape.decimalScale = std::pow(10.0, shape.decimals);
  return shape;
}

double numberWidth(double value, const NumberShape& shape) {
  if (shape.date) return shape.dateWidth;
  if (shape.general || shape.scientific) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto length = result.ec == std::errc{} ? result.ptr - buffer : 11;
    return static_cast<double>(std::min<std::ptrdiff_t>(length, 11));
  }
  double magnitude = std::fabs(value) * (shape.percent ? 100.0 : 1.0);
  magnitude = std::round(magnitude * shape.decimalScale) / shape.decimalScale;
  int digits = magnitude >= 1.0 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 0;
  digits = std::clamp(digits, shape.integerZeros, 16);
  double width = digits + shape.literals + (shape.decimals > 0 ? shape.decimals + 1 : 0);
  if (shape.grouping && digits > 3) width += (digits - 1) / 3;
  if (value < 0) width += 1;
  return width;
}

// Width in 1/256 of a character for a fitted column, or 0 when the column has
// nothing to measure.
std::array<std::uint16_t, kMaxColumns> fittedWidths(const SheetData& sheet, const StyleTable& styles,
                                                    const SharedStrings& strings) {
  std::array<std::uint16_t, kMaxColumns> widths{};
  bool anyFit = false;
  for (const auto& column : sheet.columns) anyFit = anyFit || column.mode == ColumnSetting::Mode::fit;
  if (!anyFit) return widths;

  struct XfMetrics {
    double scale;
    NumberShape shape;
  };
  std::vector<XfMetrics> metrics;
  metrics.reserve(styles.xfCount());
  for (std::size_t xf = kFirstCellXf; xf < styles.xfCount(); ++xf) {
    const CellFormat& format = styles.cellFormat(static_cast<std::uint16_t>(xf));
    metrics.push_back({format.font.size / 10.0 * (format.font.bold ? 1.1 : 1.0),
                       analyseNumberFormat(format.numberFormat)});
  }

  std::array<double, kMaxColumns> widest{};
  for (const auto& cells : sheet.rows) {
    for (const Cell& cell : cells) {
      if (sheet.columns[cell.column].mode != ColumnSetting::Mode::fit) continue;
      const XfMetrics& m = metrics[cell.xf - kFirstCellXf];
      double width = 0;
      switch (cell.kind) {
        case CellKind::text:
          width = strings.entries()[cell.payload].length;
          break;
        case CellKind::number:
          width = numberWidth(std::bit_cast<double>(cell.payload), m.shape);
          break;
        case CellKind::boolean:
          width = 5;
          break;
        case CellKind::blank:
          break;
      }
      widest[cell.column] = std::max(widest[cell.column], width * m.scale);
    }
  }
  for (std::size_t column = 0; column < kMaxColumns; ++column) {
    if (widest[column] <= 0) continue;
    const double characters = std::min(widest[column] + 1.0, 255.0);
    widths[column] = static_cast<std::uint16_t>(std::lround(characters * 256));
  }
  return widths;
}

// ---- Records ----------------------------------------------------------------

void putRecord(std::string& out, std::uint16_t type, std::string_view body) {
  if (body.size() > kMaxRecordData) throw std::logic_error("xls: record too long");
  putU16(out, type);
  putU16(out, static_cast<std::uint16_t>(body.size()));
  out += body;
}

void putRecordU16(std::string& out, std::uint16_t type, std::uint16_t value) {
  putU16(out, type);
  putU16(out, 2);
  putU16(out, value);
}

void putBof(std::string& out, std::uint16_t substreamType) {
  putU16(out, kBof);
  putU16(out, 16);
  putU16(out, 0x0600);  // BIFF8
  putU16(out, substreamType);
  putU16(out, 0x0DBB);  // build
  putU16(out, 0x07CC);  // year
  putU32(out, 0);       // file history
  putU32(out, 0x06);    // lowest BIFF version
}

// SST with its CONTINUE records, then EXTSST. A string's header (length and
// option flags) is never split; its characters may continue in the next
// record, which then starts with the option flags again. A surrogate pair is
// kept in one record.
void putSharedStrings(std::string& out, std::size_t base, const SharedStrings& strings, std::uint32_t references) {
  const auto& entries = strings.entries();
  const std::size_t perBucket = std::max<std::size_t>(8, (entries.size() + 127) / 128);
  struct Bucket {
    std::uint32_t streamPosition;
    std::uint16_t recordOffset;
  };
  std::vector<Bucket> buckets;

  std::size_t recordStart = out.size();
  putU16(out, kSst);
  putU16(out, 0);
  putU32(out, references);
  putU32(out, static_cast<std::uint32_t>(entries.size()));
  auto used = [&] { return out.size() - recordStart - 4; };
  auto nextRecord = [&] {
    patchU16(out, recordStart + 2, static_cast<std::uint16_t>(used()));
    recordStart = out.size();
    putU16(out, kContinue);
    putU16(out, 0);
  };

  BiffText text;  // the current string's characters, reused
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SharedStrings::Entry& entry = entries[i];
    text.bytes.clear();
    appendBiffChars(text.bytes, strings.text(entry), entry.wide);
    text.length = entry.length;
    text.wide = entry.wide;
    const std::size_t unit = text.unitSize();
    if (kMaxRecordData - used() < 3 + (text.length ? unit : 0)) nextRecord();
    if (i % perBucket == 0) {
      buckets.push_back({static_cast<std::uint32_t>(out.size() - base), static_cast<std::uint16_t>(out.size() - recordStart)});
    }
    putU16(out, static_cast<std::uint16_t>(text.length));
    putU8(out, text.wide ? 1 : 0);
    std::size_t written = 0;
    for (;;) {
      std::size_t count = std::min<std::size_t>((kMaxRecordData - used()) / unit, text.length - written);
      if (text.wide && count > 0 && written + count < text.length) {
        const auto* units = reinterpret_cast<const unsigned char*>(text.bytes.data());
        const std::size_t last = (written + count - 1) * 2;
        const unsigned high = units[last + 1];
        if (high >= 0xD8 && high <= 0xDB) --count;
      }
      out.append(text.bytes, written * unit, count * unit);
      written += count;
      if (written == text.length) break;
      nextRecord();
      putU8(out, text.wide ? 1 : 0);
    }
  }
  patchU16(out, recordStart + 2, static_cast<std::uint16_t>(used()));

  putU16(out, kExtSst);
  putU16(out, static_cast<std::uint16_t>(2 + 8 * buckets.size()));
  putU16(out, static_cast<std::uint16_t>(perBucket));
  for (const Bucket& bucket : buckets) {
    putU32(out, bucket.streamPosition);
    putU16(out, bucket.recordOffset);
    putU16(out, 0);
  }
}

// Writes the globals substream; returns the positions (in `out`) of each
// BOUNDSHEET's stream offset, to be patched.
std::vector<std::size_t> putGlobals(std::string& out, std::size_t base, const WorkbookData& book,
                                    std::uint32_t textCells) {
  putBof(out, 0x0005);
  putRecordU16(out, 0x00E1, 0x04B0);  // INTERFACEHDR: UTF-16
  putRecordU16(out, 0x00C1, 0);       // MMS
  putRecord(out, 0x00E2, {});         // INTERFACEEND
  {
    std::string access;
    putLongText(access, toBiffText("Kalvora"));
    access.resize(112, ' ');
    putRecord(out, 0x005C, access);   // WRITEACCESS
  }
  putRecordU16(out, 0x0042, 1200);    // CODEPAGE: UTF-16
  putRecordU16(out, 0x0161, 0);       // DSF
  {
    std::string tabs;
    for (std::size_t i = 0; i < book.sheetData.size(); ++i) putU16(tabs, static_cast<std::uint16_t>(i + 1));
    putRecord(out, 0x013D, tabs);     // TABID
  }
  putRecordU16(out, 0x009C, 0x000E);  // FNGROUPCOUNT
  putRecordU16(out, 0x0019, 0);       // WINDOWPROTECT
  putRecordU16(out, 0x0012, 0);       // PROTECT
  putRecordU16(out, 0x0013, 0);       // PASSWORD
  putRecordU16(out, 0x01AF, 0);       // PROT4REV
  putRecordU16(out, 0x01BC, 0);       // PROT4REVPASS
  putRecordU16(out, 0x0040, 0);       // BACKUP
  putRecordU16(out, 0x008D, 0);       // HIDEOBJ
  {
    std::string window;
    putU16(window, 0x01E0);  // position and size in twips
    putU16(window, 0x005A);
    putU16(window, 0x3FCF);
    putU16(window, 0x2A4E);
    putU16(window, 0x0038);  // horizontal and vertical scroll bars, sheet tabs
    putU16(window, 0);       // active sheet
    putU16(window, 0);       // first visible tab
    putU16(window, 1);       // selected sheets
    putU16(window, 0x0258);  // tab bar width ratio
    putRecord(out, 0x003D, window);  // WINDOW1
  }
  putRecordU16(out, 0x0022, 0);       // DATEMODE: 1900 system
  putRecordU16(out, 0x000E, 1);       // PRECISION: full precision, not as shown
  putRecordU16(out, 0x01B7, 0);       // REFRESHALL
  putRecordU16(out, 0x00DA, 0);       // BOOKBOOL
  book.styles.writeRecords(out);
  putRecordU16(out, 0x0160, 1);       // USESELFS

  std::vector<std::size_t> offsetFields;
  for (const SheetData* data : book.sheetData) {
    std::string body;
    offsetFields.push_back(out.size() + 4);
    putU32(body, 0);  // stream offset of the sheet's BOF, patched later
    putU16(body, 0);  // visible worksheet
    putShortText(body, data->biffName);
    putRecord(out, kBoundSheet, body);
  }

  putSharedStrings(out, base, book.strings, textCells);
  putRecord(out, kEof, {});
  return offsetFields;
}

// RK form of a number, when it has one: a 30-bit integer, an integer divided
// by 100, or a double whose low 34 bits are zero.
std::optional<std::uint32_t> rkValue(double value) {
  constexpr double kLowest = -536870912.0;
  constexpr double kHighest = 536870911.0;
  if (value >= kLowest && value <= kHighest && std::trunc(value) == value) {
    return (static_cast<std::uint32_t>(static_cast<std::int32_t>(value)) << 2) | 2u;
  }
  const double hundredfold = value * 100.0;
  if (hundredfold >= kLowest && hundredfold <= kHighest && std::trunc(hundredfold) == hundredfold &&
      static_cast<double>(static_cast<std::int32_t>(hundredfold)) / 100.0 == value) {
    return (static_cast<std::uint32_t>(static_cast<std::int32_t>(hundredfold)) << 2) | 3u;
  }
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits & 0x3FFFFFFFFULL) == 0) return static_cast<std::uint32_t>(bits >> 32);
  return std::nullopt;
}

// One cell record, assembled in a small buffer and appended at once (the
// writer's innermost loop).
void putCell(std::string& out, std::uint16_t row, const Cell& cell) {
  unsigned char record[18];
  auto set16 = [&record](std::size_t at, std::uint16_t v) {
    record[at] = static_cast<unsigned char>(v & 0xFF);
    record[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  auto set32 = [&set16](std::size_t at, std::uint32_t v) {
    set16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    set16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  std::size_t size = 10;
  set16(4, row);
  set16(6, cell.column);
  set16(8, cell.xf);
  switch (cell.kind) {
    case CellKind::text:
      set16(0, kLabelSst);
      set32(10, static_cast<std::uint32_t>(cell.payload));
      size = 14;
      break;
    case CellKind::number:
      if (const auto rk = rkValue(std::bit_cast<double>(cell.payload))) {
        set16(0, kRk);
        set32(10, *rk);
        size = 14;
      } else {
        set16(0, kNumber);
        set32(10, static_cast<std::uint32_t>(cell.payload));
        set32(14, static_cast<std::uint32_t>(cell.payload >> 32));
        size = 18;
      }
      break;
    case CellKind::boolean:
      set16(0, kBoolErr);
      record[10] = static_cast<unsigned char>(cell.payload);
      record[11] = 0;  // a boolean, not an error
      size = 12;
      break;
    case CellKind::blank:
      set16(0, kBlank);
      break;
  }
  set16(2, static_cast<std::uint16_t>(size - 4));
  out.append(reinterpret_cast<const char*>(record), size);
}

// The calculation, print and view settings that open a worksheet.
void putSheetSettings(std::string& out) {
  putRecordU16(out, 0x000D, 1);       // CALCMODE: automatic
  putRecordU16(out, 0x000C, 100);     // CALCCOUNT
  putRecordU16(out, 0x000F, 1);       // REFMODE: A1
  putRecordU16(out, 0x0011, 0);       // ITERATION
  {
    std::string delta;
    putF64(delta, 0.001);
    putRecord(out, 0x0010, delta);    // DELTA
  }
  putRecordU16(out, 0x005F, 1);       // SAVERECALC
  putRecordU16(out, 0x002A, 0);       // PRINTHEADERS
  putRecordU16(out, 0x002B, 0);       // PRINTGRIDLINES
  putRecordU16(out, 0x0082, 1);       // GRIDSET
  {
    std::string guts;
    putZeros(guts, 8);
    putRecord(out, 0x0080, guts);     // GUTS
  }
  {
    std::string height;
    putU16(height, 0);
    putU16(height, 0x00FF);
    putRecord(out, 0x0225, height);   // DEFAULTROWHEIGHT
  }
  putRecordU16(out, 0x0081, 0x04C1);  // WSBOOL
  putRecordU16(out, 0x0055, 8);       // DEFCOLWIDTH
}

// COLINFO for every column with a fixed width or one fitted to its cells.
void putColumnWidths(std::string& out, const SheetData& sheet, const StyleTable& styles,
                     const SharedStrings& strings) {
  const auto fitted = fittedWidths(sheet, styles, strings);
  for (std::size_t column = 0; column < kMaxColumns; ++column) {
    const ColumnSetting& setting = sheet.columns[column];
    std::uint16_t width = 0;
    if (setting.mode == ColumnSetting::Mode::fixed) {
      width = setting.width;
    } else if (setting.mode == ColumnSetting::Mode::fit && fitted[column] != 0) {
      width = fitted[column];
    } else {
      continue;
    }
    putU16(out, kColInfo);
    putU16(out, 12);
    putU16(out, static_cast<std::uint16_t>(column));
    putU16(out, static_cast<std::uint16_t>(column));
    putU16(out, width);
    putU16(out, kFirstCellXf);
    putU16(out, 0);  // visible
    putU16(out, 0);
  }
}

// DIMENSIONS: first used row and column, and one past the last ones.
void putDimensions(std::string& out, const SheetData& sheet) {
  std::uint32_t firstRow = 0, endRow = 0;
  std::uint16_t firstColumn = 0, endColumn = 0;
  bool any = false;
  for (std::uint32_t row = 0; row < sheet.rows.size(); ++row) {
    const auto& cells = sheet.rows[row];
    if (cells.empty()) continue;
    if (!any) {
      firstRow = row;
      firstColumn = cells.front().column;
      any = true;
    }
    endRow = row + 1;
    firstColumn = std::min(firstColumn, cells.front().column);
    endColumn = std::max<std::uint16_t>(endColumn, static_cast<std::uint16_t>(cells.back().column + 1));
  }
  putU16(out, 0x0200);
  putU16(out, 14);
  putU32(out, firstRow);
  putU32(out, endRow);
  putU16(out, firstColumn);
  putU16(out, endColumn);
  putU16(out, 0);
}

// WINDOW2, the view of the sheet.
void putWindow(std::string& out, bool first) {
  std::string window;
  // Gridlines, headers, zeros, default grid colour, outline symbols; the
  // first sheet is the selected and shown one.
  putU16(window, first ? 0x06B6 : 0x00B6);
  putU16(window, 0);     // top row
  putU16(window, 0);     // left column
  putU16(window, 0x40);  // grid colour: automatic
  putU16(window, 0);
  putU16(window, 0);     // zoom in page break preview: default
  putU16(window, 0);     // zoom in normal view: default
  putU32(window, 0);
  putRecord(out, 0x023E, window);  // WINDOW2
}

void putSheet(std::string& out, const SheetData& sheet, bool first, const StyleTable& styles,
              const SharedStrings& strings) {
  putBof(out, 0x0010);
  putSheetSettings(out);
  putColumnWidths(out, sheet, styles, strings);
  putDimensions(out, sheet);
  for (std::uint32_t row = 0; row < sheet.rows.size(); ++row) {
    for (const Cell& cell : sheet.rows[row]) putCell(out, static_cast<std::uint16_t>(row), cell);
  }
  putWindow(out, first);
  putRecord(out, kEof, {});
}

std::size_t estimateStreamSize(const WorkbookData& book) {
  std::size_t size = 4096;
  for (const auto& entry : book.strings.entries()) size += entry.length * (entry.wide ? 2 : 1) + 4;
  for (const SheetData* sheet : book.sheetData) {
    for (const auto& cells : sheet->rows) size += cells.size() * 14;
  }
  return size + size / 64;
}

void writeWorkbookStream(std::string& out, std::size_t base, const WorkbookData& book) {
  std::uint32_t textCells = 0;
  for (const SheetData* sheet : book.sheetData) {
    for (const auto& cells : sheet->rows) {
      for (const Cell& cell : cells) textCells += cell.kind == CellKind::text;
    }
  }
  const auto offsetFields = putGlobals(out, base, book, textCells);
  for (std::size_t i = 0; i < book.sheetData.size(); ++i) {
    patchU32(out, offsetFields[i], static_cast<std::uint32_t>(out.size() - base));
    putSheet(out, *book.sheetData[i], i == 0, book.styles, book.strings);
  }
}

std::u16string foldedSheetName(std::string_view name) {
  std::u16string folded = utf8ToUtf16(name);
  for (char16_t& c : folded) c = foldCase(c);
  return folded;
}

}  // namespace
}  // namespace detail

// ---- Palette ------------------------------------------------------------------

ColourIndex nearestPaletteColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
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
  ColourIndex best = 8;
  int bestDistance = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const int dr = kPalette[i][0] - red, dg = kPalette[i][1] - green, db = kPalette[i][2] - blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<ColourIndex>(8 + i);
    }
  }
  return best;
}

// ---- Sheet --------------------------------------------------------------------

namespace {

std::uint16_t checkedColumn(std::uint32_t column) {
  if (column >= kMaxColumns)
    throw std::out_of_range("xls: column " + std::to_string(column) + " is past the last column " +
                            std::to_string(kMaxColumns - 1));
  return static_cast<std::uint16_t>(column);
}

void checkRow(std::uint32_t row) {
  if (row >= kMaxRows)
    throw std::out_of_range("xls: row " + std::to_string(row) + " is past the last row " + std::to_string(kMaxRows - 1));
}

}  // namespace

Sheet::Sheet(std::unique_ptr<detail::SheetData> data) : data_(std::move(data)) {}
Sheet::~Sheet() = default;

const std::string& Sheet::name() const { return data_->name; }

namespace {

std::uint16_t checkedStyle(const detail::WorkbookData& book, Style style) {
  if (style.index() < detail::kFirstCellXf || style.index() >= book.styles.xfCount())
    throw std::invalid_argument("xls: the style does not belong to this workbook");
  return style.index();
}

// A cell at row and column in the style, each checked in that order; the caller gives it its
// kind and value.
detail::Cell checkedCell(std::uint32_t row, std::uint32_t column, const detail::WorkbookData& book, Style style) {
  checkRow(row);
  detail::Cell cell;
  cell.column = checkedColumn(column);
  cell.xf = checkedStyle(book, style);
  return cell;
}

}  // namespace

void Sheet::setText(std::uint32_t row, std::uint32_t column, std::string_view utf8, Style style) {
  detail::Cell cell = checkedCell(row, column, *data_->book, style);
  cell.kind = detail::CellKind::text;
  cell.payload = data_->book->strings.add(utf8);
  data_->put(row, cell);
}

void Sheet::setNumber(std::uint32_t row, std::uint32_t column, double value, Style style) {
  detail::Cell cell = checkedCell(row, column, *data_->book, style);
  if (!std::isfinite(value)) throw std::invalid_argument("xls: a cell number must be finite");
  cell.kind = detail::CellKind::number;
  cell.payload = std::bit_cast<std::uint64_t>(value);
  data_->put(row, cell);
}

void Sheet::setBoolean(std::uint32_t row, std::uint32_t column, bool value, Style style) {
  detail::Cell cell = checkedCell(row, column, *data_->book, style);
  cell.kind = detail::CellKind::boolean;
  cell.payload = value ? 1 : 0;
  data_->put(row, cell);
}

void Sheet::setBlank(std::uint32_t row, std::uint32_t column, Style style) {
  data_->put(row, checkedCell(row, column, *data_->book, style));
}

void Sheet::setStyle(std::uint32_t row, std::uint32_t column, Style style) {
  checkRow(row);
  const std::uint16_t col = checkedColumn(column);
  const std::uint16_t xf = checkedStyle(*data_->book, style);
  if (detail::Cell* cell = data_->find(row, col)) {
    cell->xf = xf;
  } else {
    setBlank(row, column, style);
  }
}

void Sheet::setColumnWidth(std::uint32_t column, double characters) {
  const std::uint16_t col = checkedColumn(column);
  if (!(characters >= 0.0 && characters <= 255.0))
    throw std::invalid_argument("xls: a column width must be 0 to 255 characters");
  data_->columns[col] = {detail::ColumnSetting::Mode::fixed, static_cast<std::uint16_t>(std::lround(characters * 256))};
}

void Sheet::autoFitColumn(std::uint32_t column) {
  data_->columns[checkedColumn(column)] = {detail::ColumnSetting::Mode::fit, 0};
}

// ---- Workbook -----------------------------------------------------------------

Workbook::Workbook() : data_(std::make_unique<detail::WorkbookData>()) {}
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

Sheet& Workbook::addSheet(std::string_view name) {
  constexpr std::string_view kForbidden = "[]:*?/\\";
  auto refuse = [&](const std::string& why) {
    throw std::invalid_argument("xls: sheet name \"" + std::string(name) + "\" " + why);
  };
  const detail::BiffText text = detail::toBiffText(name);
  if (text.length == 0 || text.length > 31) refuse("must have 1 to 31 characters");
  if (name.find_first_of(kForbidden) != std::string_view::npos) refuse("must not contain any of [ ] : * ? / \\");
  if (name.front() == '\'' || name.back() == '\'') refuse("must not begin or end with an apostrophe");
  std::u16string folded = detail::foldedSheetName(name);
  for (const detail::SheetData* sheet : data_->sheetData) {
    if (sheet->foldedName == folded) refuse("is already taken");
  }
  if (data_->sheets.size() >= 0xFFFF) throw std::length_error("xls: too many sheets");

  auto sheetData = std::make_unique<detail::SheetData>();
  sheetData->book = data_.get();
  sheetData->name = std::string(name);
  sheetData->biffName = text;
  sheetData->foldedName = std::move(folded);
  detail::SheetData* raw = sheetData.get();
  data_->sheetData.reserve(data_->sheetData.size() + 1);
  data_->sheets.push_back(std::unique_ptr<Sheet>(new Sheet(std::move(sheetData))));
  data_->sheetData.push_back(raw);
  return *data_->sheets.back();
}

Sheet& Workbook::addSheet() {
  for (std::size_t n = data_->sheets.size() + 1;; ++n) {
    const std::string name = "Sheet" + std::to_string(n);
    const std::u16string folded = detail::foldedSheetName(name);
    const bool taken = std::any_of(data_->sheetData.begin(), data_->sheetData.end(),
                                   [&](const detail::SheetData* sheet) { return sheet->foldedName == folded; });
    if (!taken) return addSheet(name);
  }
}

Sheet& Workbook::sheet(std::size_t index) { return *data_->sheets.at(index); }
const Sheet& Workbook::sheet(std::size_t index) const { return *data_->sheets.at(index); }

Style Workbook::addStyle(const CellFormat& format) { return Style(data_->styles.add(format)); }

std::string Workbook::saveToString() const {
  if (data_->sheets.empty()) throw std::logic_error("xls: a workbook needs at least one sheet to be saved");
  std::string file(detail::kCompoundHeaderSize, '\0');
  file.reserve(detail::kCompoundHeaderSize + detail::estimateStreamSize(*data_));
  detail::writeWorkbookStream(file, detail::kCompoundHeaderSize, *data_);
  detail::finishCompoundFile(file, "Workbook");
  return file;
}

void Workbook::save(std::ostream& out) const {
  const std::string file = saveToString();
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out) throw std::runtime_error("xls: writing the workbook failed");
}

void Workbook::saveToFile(const std::filesystem::path& path) const {
  const std::string file = saveToString();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::system_error(errno, std::generic_category(), "xls: cannot create " + path.string());
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "xls: cannot write " + path.string());
}

}  // namespace kalvora::xls
