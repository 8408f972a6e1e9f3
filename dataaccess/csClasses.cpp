/*
 * Keeps the fetched rows and blob values of a dataset in memory and offers the text and slot
 * helpers around them. The row cache owns one heap block of FRecordSize bytes per row, so
 * SetRecordSize has to come before the first row is added. A sort reads one key from each row,
 * orders small key entries and then moves the row pointers, so the blocks stay at their addresses.
 * The blob store hands out ids that are list positions plus one, and freed values leave a null
 * entry so later ids keep their meaning.
 */
#include "dataaccess/csClasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dataaccess/csErrors.h"
#include "platform/text/collate.h"
#include "platform/text/encoding.h"

namespace kalvora::dataaccess {

// memmove requires valid pointers even for zero bytes, so the count test is what lets a caller
// pass null with a count of 0.
void MoveBytes(const void* source, void* destination, std::size_t count) noexcept {
  if (count > 0) std::memmove(destination, source, count);
}

// One pass in which end marks the last character of the current quoted part, comment or plain
// character; the loop then steps past it. For a = '?' AND b = ? the quoted part is jumped over as
// a whole and the answer is 1.
int CountParameterMarkers(std::string_view sql) {
  int markers = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    std::size_t end = i;
    if (c == '\'' || c == '"' || c == '`') {
      end = sql.find(c, i + 1);  // a doubled quote inside reads as two quoted parts
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = sql.find("*/", i + 2);
      // find answers the position of the star; moving on to the slash keeps that slash from being
      // read as the start of another comment.
      if (end != std::string_view::npos) ++end;
    } else if (c == '?') {
      ++markers;
    }
    // A quote or comment that is not closed runs to the end of the statement, so nothing after it
    // can be a marker and the count so far stands.
    if (end == std::string_view::npos) break;
    i = end;
  }
  return markers;
}

// A CR or LF standing alone is copied unchanged. The result is never longer than the input, so the
// one reservation is enough.
std::string FlattenSQL(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += sql[i];
    }
  }
  return out;
}

// --- TcsBuffers ---

void TcsBuffers::SetRecordSize(int32_t size) {
  if (size < 0) throw std::invalid_argument("negative record size");
  // Cached blocks were allocated with the old size, while PutBuffer and GetBuffer copy FRecordSize
  // bytes; a larger size would make them run past the end of those blocks.
  if (size != FRecordSize && !FRows.empty()) throw std::logic_error("record size changed while rows are cached");
  FRecordSize = size;
}

// Reads exactly FRecordSize bytes from record, so the caller's buffer must be at least that long.
// The caller of this method becomes the owner of the copy.
std::unique_ptr<std::byte[]> TcsBuffers::AllocCopy(const std::byte* record) const {
  auto copy = std::make_unique<std::byte[]>(static_cast<std::size_t>(FRecordSize));
  MoveBytes(record, copy.get(), static_cast<std::size_t>(FRecordSize));
  return copy;
}

void TcsBuffers::CheckPosition(int position) const {
  if (position < 1 || position > Count())
    throw std::out_of_range("row position " + std::to_string(position) + " outside 1.." + std::to_string(Count()));
}

int TcsBuffers::Add(const std::byte* record) {
  if (FSingleBufferMode && !FRows.empty()) {
    // The existing block is overwritten in place, so a pointer obtained earlier from Row(1) stays
    // valid and now shows the new record.
    PutBuffer(record, 1);
    return 1;
  }
  FRows.push_back(AllocCopy(record));
  return Count();
}

void TcsBuffers::Insert(int position, const std::byte* record) {
  if (position < 1 || position > Count() + 1)
    throw std::out_of_range("insert position " + std::to_string(position) + " outside 1.." +
                            std::to_string(Count() + 1));
  // Position Count+1 gives the end iterator, which appends. Later rows move up by one position,
  // but their blocks stay put. A failed allocation leaves the list as it was.
  FRows.insert(FRows.begin() + (position - 1), AllocCopy(record));
}

bool TcsBuffers::Delete(int position) {
  if (position < 1 || position > Count()) return false;
  FRows.erase(FRows.begin() + (position - 1));
  return true;
}

void TcsBuffers::PutBuffer(const std::byte* record, int position) {
  CheckPosition(position);
  MoveBytes(record, FRows[position - 1].get(), static_cast<std::size_t>(FRecordSize));
}

void TcsBuffers::GetBuffer(std::byte* destination, int position) const {
  // In a zeroed record the flag byte of every slot is 0, so each field reads as NULL rather than
  // as leftovers of an earlier row.
  if (position < 1 || position > Count()) std::memset(destination, 0, static_cast<std::size_t>(FRecordSize));
  else MoveBytes(FRows[position - 1].get(), destination, static_cast<std::size_t>(FRecordSize));
}

// The pointer stays good while the row is cached: inserting, deleting other rows and sorting move
// the owning pointers, not the block. The position may change, however.
std::byte* TcsBuffers::Row(int position) {
  CheckPosition(position);
  return FRows[position - 1].get();
}

const std::byte* TcsBuffers::Row(int position) const {
  CheckPosition(position);
  return FRows[position - 1].get();
}

namespace {

// The value starts one byte after the flag and is therefore often unaligned for its type; memcpy
// reads it correctly where a cast pointer might not.
template <class T>
T SlotValue(const std::byte* slot) {
  T value;
  std::memcpy(&value, slot + 1, sizeof value);
  return value;
}

// The text ends at the first zero byte or after size bytes, so a text that fills its slot needs no
// terminator. The view points into the row and is good only as long as the row's bytes are.
std::string_view SlotString(const std::byte* slot, int size) {
  const auto* text = reinterpret_cast<const char*>(slot + 1);
  return {text, strnlen(text, static_cast<std::size_t>(std::max(size, 0)))};
}

// How a slot type is ordered.
enum class TSortKind { None, Text, Signed16, Unsigned16, Signed32, Signed64, Double };

// Decides both how many bytes of a slot are read and how they compare. CompareFieldSlots and
// SortRange both go through it, which keeps their orders in step.
TSortKind SortKindOf(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return TSortKind::Text;
    case ftSmallint: return TSortKind::Signed16;
    case ftBoolean:
    case ftWord: return TSortKind::Unsigned16;
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftAutoInc: return TSortKind::Signed32;
    case ftLargeint: return TSortKind::Signed64;
    case ftFloat:
    case ftCurrency:
    case ftDateTime: return TSortKind::Double;
    default: return TSortKind::None;
  }
}

// A value's place among the values of its slot type: NULL, a number or text, NaN.
enum TRank : std::uint8_t { rkNull = 0, rkValue = 1, rkNaN = 2 };

template <class K>
struct TSortEntry {
  // Left at its default for a NULL; the rank is compared first, so that default never takes part
  // in a comparison.
  K Key;
  // The absolute position in the row list before the sort, used to break ties and to find the row
  // again afterwards.
  std::uint32_t Index;
  std::uint8_t Rank;
};

// With plain < a NaN would seem equal to every number, which is no consistent order; here it is
// equal to another NaN and greater than any number.
int CompareDoubles(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The key of one slot as an integer, a double or a text.
template <class K>
K ExtractKey(const std::byte* slot, TSortKind kind, int textSize) {
  if constexpr (std::is_same_v<K, std::string_view>) {
    return SlotString(slot, textSize);
  } else if constexpr (std::is_same_v<K, double>) {
    return SlotValue<double>(slot);
  } else {
    // Narrower integers are widened to K, so one comparison serves all of them; the default branch
    // reads the 64-bit kind.
    switch (kind) {
      case TSortKind::Signed16: return SlotValue<int16_t>(slot);
      case TSortKind::Unsigned16: return SlotValue<uint16_t>(slot);
      case TSortKind::Signed32: return SlotValue<int32_t>(slot);
      default: return SlotValue<int64_t>(slot);
    }
  }
}

// Moves rows[first..] into the order of the given row indexes (absolute positions).
template <class Entries, class IndexOf>
void PermuteRows(std::vector<std::unique_ptr<std::byte[]>>& rows, int first, const Entries& entries, IndexOf indexOf) {
  // The pointers are gathered in a second list first, because writing them straight back would
  // overwrite rows not yet moved. The entries must name each row of the range exactly once, or a
  // row would be left null.
  std::vector<std::unique_ptr<std::byte[]>> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(std::move(rows[indexOf(e)]));
  std::move(sorted.begin(), sorted.end(), rows.begin() + first);
}

// Sorts rows[first..last] by their keys: the keys are read once into a vector with each
// row's position, which also breaks ties, so equal keys keep their order. The vector is
// sorted with std::sort (O(n log n) on any input; input already in order is recognised
// in one pass and left alone), and the row pointers follow.
template <class K, class Compare>
void SortRows(std::vector<std::unique_ptr<std::byte[]>>& rows, int first, int last, int32_t keyOffset, TSortKind kind,
              int textSize, bool ascending, Compare compare) {
  std::vector<TSortEntry<K>> entries;
  entries.reserve(static_cast<std::size_t>(last - first + 1));
  for (int i = first; i <= last; ++i) {
    const std::byte* slot = rows[static_cast<std::size_t>(i)].get() + keyOffset;
    TSortEntry<K> e{K{}, static_cast<std::uint32_t>(i), rkNull};
    if (slot[0] != std::byte{0}) {
      e.Key = ExtractKey<K>(slot, kind, textSize);
      e.Rank = rkValue;
      if constexpr (std::is_same_v<K, double>)
        if (std::isnan(e.Key)) e.Rank = rkNaN;
    }
    entries.push_back(e);
  }
  // Texts are copied side by side into one block, so that comparing them reads memory in
  // order rather than scattered over the cached rows.
  std::string arena;
  if constexpr (std::is_same_v<K, std::string_view>) {
    std::size_t total = 0;
    for (const auto& e : entries) total += e.Key.size();
    // The views made below point into this block. Reserving the full length first means no append
    // can move it and leave earlier views dangling.
    arena.reserve(total);
    for (auto& e : entries) {
      const std::size_t at = arena.size();
      arena.append(e.Key);
      e.Key = std::string_view(arena.data() + at, e.Key.size());
    }
  }
  // Ascending: NULL, values, NaN; descending the reverse. Equal keys by position.
  auto before = [&compare, ascending](const TSortEntry<K>& a, const TSortEntry<K>& b) {
    if (a.Rank != b.Rank) return ascending ? a.Rank < b.Rank : a.Rank > b.Rank;
    if (a.Rank == rkValue) {
      const int c = compare(a.Key, b.Key);
      if (c != 0) return ascending ? c < 0 : c > 0;
    }
    // Positions are compared upwards in descending order too, so equal keys keep their order
    // either way. It also makes any two entries distinct, which is why std::sort, not stable by
    // itself, gives a stable result here.
    return a.Index < b.Index;
  };
  if (std::is_sorted(entries.begin(), entries.end(), before)) return;
  std::sort(entries.begin(), entries.end(), before);
  PermuteRows(rows, first, entries, [](const TSortEntry<K>& e) { return e.Index; });
}

// Integers of up to 32 bits: key and position packed into one 64-bit number whose order
// is the wanted order (33 bits of key, NULL lowest ascending and highest descending, then
// 31 bits of position), sorted as plain numbers.
void SortSmallIntegerRows(std::vector<std::unique_ptr<std::byte[]>>& rows, int first, int last, int32_t keyOffset,
                          TSortKind kind, bool ascending) {
  // One more than the highest key of a value. Ascending, NULL is 0 and a value v becomes v + 2^31
  // + 1, so the values cover 1 to 2^32; subtracting from this number mirrors them onto the same
  // range and puts NULL at 2^32 + 1. The value 5 gives 2147483654 ascending and 2147483643
  // descending.
  constexpr std::uint64_t kTop = (std::uint64_t{1} << 32) + 1;
  std::vector<std::uint64_t> packed(static_cast<std::size_t>(last - first + 1));
  bool inOrder = true;
  std::uint64_t previous = 0;
  for (int i = first; i <= last; ++i) {
    const std::byte* slot = rows[static_cast<std::size_t>(i)].get() + keyOffset;
    std::uint64_t key = 0;
    if (slot[0] != std::byte{0})
      key = static_cast<std::uint64_t>(ExtractKey<int64_t>(slot, kind, 0) + (int64_t{1} << 31) + 1);
    if (!ascending) key = kTop - key;
    // The position is counted from first and must fit the low 31 bits, or it would spill into the
    // key. As no two entries are alike, rows with equal keys stay in order.
    const std::uint64_t entry = key << 31 | static_cast<std::uint64_t>(i - first);
    inOrder = inOrder && entry >= previous;
    previous = entry;
    packed[static_cast<std::size_t>(i - first)] = entry;
  }
  if (inOrder) return;
  std::sort(packed.begin(), packed.end());
  PermuteRows(rows, first, packed, [first](std::uint64_t e) {
    return static_cast<std::size_t>(first) + static_cast<std::size_t>(e & 0x7FFFFFFFU);
  });
}

}  // namespace

int CompareFieldSlots(const std::byte* a, const std::byte* b, TFieldType type, int textSize) {
  const bool va = a[0] != std::byte{0}, vb = b[0] != std::byte{0};
  // Settled before any value is read, since the value bytes behind a zero flag carry no meaning.
  if (!va || !vb) return va == vb ? 0 : (va ? 1 : -1);
  auto sign = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  const TSortKind kind = SortKindOf(type);
  switch (kind) {
    case TSortKind::Text: return text::CompareCollated(SlotString(a, textSize), SlotString(b, textSize));
    case TSortKind::Double: return CompareDoubles(SlotValue<double>(a), SlotValue<double>(b));
    case TSortKind::None: return 0;
    default: return sign(ExtractKey<int64_t>(a, kind, 0), ExtractKey<int64_t>(b, kind, 0));
  }
}

void TcsBuffers::Sort(const dataset::TField* field, int32_t keyOffset, bool ascending) {
  if (field) SortRange(0, Count() - 1, field->StorageType(), field->DataSize(), keyOffset, ascending);
}

void TcsBuffers::SortRange(int first, int last, TFieldType type, int valueSize, int32_t keyOffset, bool ascending) {
  // A range that is out of bounds or holds fewer than two rows is left alone without an error, and
  // this comes before the key is checked. An empty cache arrives here with last = -1.
  if (first < 0 || last >= Count() || last - first < 1) return;
  // A slot takes one flag byte plus its value. With records of 20 bytes a 4-byte value fits at
  // offset 15 (15 + 1 + 4 = 20), while offset 16 raises the error.
  if (keyOffset < 0 || valueSize < 0 || keyOffset + 1 + valueSize > FRecordSize)
    throw std::out_of_range("sort key outside the record");
  const TSortKind kind = SortKindOf(type);
  const int textSize = valueSize;
  switch (kind) {
    case TSortKind::None: return;  // every key compares equal: the order stays
    case TSortKind::Text:
      SortRows<std::string_view>(FRows, first, last, keyOffset, kind, textSize, ascending,
                                 [](std::string_view x, std::string_view y) { return text::CompareCollated(x, y); });
      return;
    case TSortKind::Double:
      // Plain comparisons are enough here because SortRows gives NaN a rank of its own and calls
      // this only for two real numbers.
      SortRows<double>(FRows, first, last, keyOffset, kind, textSize, ascending,
                       [](double x, double y) { return x < y ? -1 : (y < x ? 1 : 0); });
      return;
    case TSortKind::Signed64:
      SortRows<int64_t>(FRows, first, last, keyOffset, kind, textSize, ascending,
                        [](int64_t x, int64_t y) { return x < y ? -1 : (y < x ? 1 : 0); });
      return;
    default:
      // The packed form has 31 bits for a row's place in the range; a wider span takes the general
      // route below.
      if (last - first < 0x7FFFFFFF) {
        SortSmallIntegerRows(FRows, first, last, keyOffset, kind, ascending);
        return;
      }
      SortRows<int64_t>(FRows, first, last, keyOffset, kind, textSize, ascending,
                        [](int64_t x, int64_t y) { return x < y ? -1 : (y < x ? 1 : 0); });
  }
}

// The vector keeps its capacity, so Bytes still counts the list itself afterwards. Once it is
// empty, the record size may be changed again.
void TcsBuffers::FreeAll() noexcept {
  while (!FRows.empty()) FRows.pop_back();
}

// A heap block's overhead beside its bytes (glibc: a size word, 16-byte alignment).
constexpr std::size_t kBlockOverhead = 16;

// Blocks are counted per row, the list by its capacity. Ten rows of 100 bytes in a list with room
// for 16 pointers of 8 bytes give 10 * 116 + 16 * 8 = 1288.
std::size_t TcsBuffers::Bytes() const noexcept {
  const std::size_t row = static_cast<std::size_t>(std::max<int32_t>(FRecordSize, 0)) + kBlockOverhead;
  return FRows.size() * row + FRows.capacity() * sizeof(FRows[0]);
}

// --- TcsBlobList ---

std::size_t TcsBlobList::Bytes() const noexcept {
  std::size_t bytes = FItems.capacity() * sizeof(FItems[0]);
  for (const auto& item : FItems)
    if (item) bytes += sizeof(TcsBlobItem) + kBlockOverhead + item->Data.capacity();
  return bytes;
}

// The new length of the list is the id, so the first value gets 1 and 0 stays free for "no value".
// An empty value still gets an entry and an id, and bytes is not looked at then.
int32_t TcsBlobList::Add(const void* bytes, std::size_t count) {
  auto item = std::make_unique<TcsBlobItem>();
  if (count > 0) item->Data.assign(static_cast<const char*>(bytes), count);
  FItems.push_back(std::move(item));
  return static_cast<int32_t>(FItems.size());
}

bool TcsBlobList::IsStored(int32_t id) const noexcept {
  return id >= 1 && id <= Count() && FItems[static_cast<std::size_t>(id - 1)] != nullptr;
}

// Each item has its own heap block, so the reference survives later calls of Add that grow the
// list; it ends when FreeBlob is called for this id.
TcsBlobItem& TcsBlobList::Item(int32_t id) const {
  if (id < 1 || id > Count()) throw EDatabaseError("Invalid blob id " + std::to_string(id));
  TcsBlobItem* item = FItems[static_cast<std::size_t>(id - 1)].get();
  if (!item) throw EDatabaseError("Blob id " + std::to_string(id) + " has been freed");
  return *item;
}

std::string TcsBlobList::GetBlob(int32_t id) const { return Item(id).Data; }

// The id stays the same, so rows that hold it see the new bytes without being changed themselves.
void TcsBlobList::ReplaceBlob(int32_t id, const void* bytes, std::size_t newSize) {
  TcsBlobItem& item = Item(id);
  if (newSize == 0) item.Data.clear();
  else item.Data.assign(static_cast<const char*>(bytes), newSize);
}

// Checks the range itself instead of calling Item, which would raise an error for an id already
// freed. Resetting the entry rather than erasing it keeps all higher ids valid.
void TcsBlobList::FreeBlob(int32_t id) {
  if (id < 1 || id > Count()) throw EDatabaseError("Invalid blob id " + std::to_string(id));
  FItems[static_cast<std::size_t>(id - 1)].reset();
}

bool SameText(std::string_view a, std::string_view b) { return text::SameText(a, b); }

}  // namespace kalvora::dataaccess
