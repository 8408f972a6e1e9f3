// Small containers and shared types of the data access library: the row cache of a
// dataset, the blob store, field slot offsets, the locked list, field types and options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/field.h"

namespace kalvora::dataaccess {

// Field types and slot sizes are the data-set layer's.
using dataset::TFieldType;
using enum dataset::TFieldType;
using dataset::FieldDataSize;
using dataset::IsBlobType;

// A small set of enumeration values (the option sets of datasets).
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  constexpr bool Contains(E v) const { return (FBits >> static_cast<unsigned>(v)) & 1U; }
  constexpr void Include(E v) { FBits |= 1U << static_cast<unsigned>(v); }
  constexpr void Exclude(E v) { FBits &= ~(1U << static_cast<unsigned>(v)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TSet&) const = default;

 private:
  std::uint32_t FBits = 0;
};

enum TcsExecuteOption { eoCacheAll, eoUniDirectional };
using TcsExecuteOptions = TSet<TcsExecuteOption>;

enum TcsQueryOption { ConvertBlankToNull, LocalEdit, TrimAllStrings, SuppressNullsOnInsert };
using TcsQueryOptions = TSet<TcsQueryOption>;

// Transaction isolation of a database; the ODBC driver maps them to 1, 2 and 4.
enum TTransIsolation { tiDirtyRead, tiReadCommitted, tiRepeatableRead };

// What a driver's Transaction does: start one (autocommit off), commit it or roll it back
// (either turning autocommit on again). The numbers are those the drivers are called with.
enum class TTransactionOperation : int { toStart = 0, toCommit = 1, toRollback = 2 };

// Copies count bytes; the areas may overlap.
void MoveBytes(const void* source, void* destination, std::size_t count) noexcept;

// The text with every CR LF pair replaced by one blank.
std::string FlattenSQL(std::string_view sql);

// The parameter markers ("?") of a statement as a driver sees them: those outside quoted
// texts and names ('...', "...", `...`) and comments (-- to the end of the line, /* */).
int CountParameterMarkers(std::string_view sql);

// Orders two slots of one field's storage type (a not-null flag byte, then the value in the
// slot format of platform/dataset/field.h): a NULL before a value, two NULLs equal; texts
// collated (kalvora::text::CompareCollated); small integers, integers, dates, times,
// auto-increments, Booleans, words and large integers as integers; floats, currencies and
// date-times as doubles (NaN after every number). BCD, byte and blob kinds compare equal.
// textSize bounds the text of string kinds (the slot's value bytes). Answers -1, 0 or 1.
int CompareFieldSlots(const std::byte* a, const std::byte* b, TFieldType type, int textSize);

// The cached rows of one dataset: separately allocated copies of record buffers of
// RecordSize bytes, addressed by 1-based position. In single-buffer mode at most one
// row is kept.
class TcsBuffers {
 public:
  explicit TcsBuffers(bool singleBufferMode = false) : FSingleBufferMode(singleBufferMode) {}

  int32_t RecordSize() const noexcept { return FRecordSize; }
  // Fixed while rows are cached: changing it with rows present raises std::logic_error.
  void SetRecordSize(int32_t size);
  bool SingleBufferMode() const noexcept { return FSingleBufferMode; }
  int Count() const noexcept { return static_cast<int>(FRows.size()); }

  // Appends a copy (single-buffer mode: overwrites row 1); answers its position.
  int Add(const std::byte* record);
  // Inserts a copy so that it becomes row position (Count+1 appends).
  void Insert(int position, const std::byte* record);
  // Frees row position; false, with nothing changed, outside 1..Count.
  bool Delete(int position);
  // Copies the record over row position (std::out_of_range outside 1..Count).
  void PutBuffer(const std::byte* record, int position);
  // Copies row position into destination; outside 1..Count the destination is zero-filled.
  void GetBuffer(std::byte* destination, int position) const;
  // Direct access to a cached row (std::out_of_range outside 1..Count).
  std::byte* Row(int position);
  const std::byte* Row(int position) const;
  // Reorders the rows by the field's slot at keyOffset in each row (CompareFieldSlots on
  // the field's storage type): ascending puts NULLs first, descending last. Rows with
  // equal keys keep their order. Only the list entries move, never record data. Without a
  // field nothing happens.
  void Sort(const dataset::TField* field, int32_t keyOffset, bool ascending);
  // The same over the rows at 0-based positions first..last, for a slot of that storage
  // type with valueSize value bytes (the field's DataSize).
  void SortRange(int first, int last, TFieldType type, int valueSize, int32_t keyOffset, bool ascending);
  void FreeAll() noexcept;
  // The memory the cached rows take: each row's buffer with the allocator's overhead of a
  // block, and the list of rows.
  std::size_t Bytes() const noexcept;

 private:
  std::unique_ptr<std::byte[]> AllocCopy(const std::byte* record) const;
  void CheckPosition(int position) const;

  int32_t FRecordSize = 0;
  bool FSingleBufferMode;
  std::vector<std::unique_ptr<std::byte[]>> FRows;
};

// One stored blob or memo value.
struct TcsBlobItem {
  std::string Data;  // the bytes
  int32_t Size() const noexcept { return static_cast<int32_t>(Data.size()); }
};

// The blob and memo values of the cached rows of a dataset. A value is referred to by
// its blob id, its 1-based position; 0 means "no value". Ids are never reused: freeing a
// value leaves an empty entry. Every operation takes a blob id; an id that is 0, out of
// range or already freed raises EDatabaseError.
class TcsBlobList {
 public:
  int32_t Add(const void* bytes, std::size_t count);
  int32_t Add(std::string_view value) { return Add(value.data(), value.size()); }
  std::string GetBlob(int32_t id) const;
  void ReplaceBlob(int32_t id, const void* bytes, std::size_t newSize);
  // Frees the value of id; an id that is already free is left alone.
  void FreeBlob(int32_t id);
  bool IsStored(int32_t id) const noexcept;
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // The memory the stored values take (their bytes, their entries and the list).
  std::size_t Bytes() const noexcept;

 private:
  TcsBlobItem& Item(int32_t id) const;
  std::vector<std::unique_ptr<TcsBlobItem>> FItems;
};

// The byte offset of each data field's slot, indexed by FieldNo - 1.
class TcsFieldOffsets {
 public:
  void Add(int32_t offset) { FOffsets.push_back(offset); }
  // Entry index (0-based); std::out_of_range outside the list.
  int32_t GetOffset(int index) const { return FOffsets.at(static_cast<std::size_t>(index)); }
  int Count() const noexcept { return static_cast<int>(FOffsets.size()); }
  void Clear() noexcept { FOffsets.clear(); }

 private:
  std::vector<int32_t> FOffsets;
};

// A list shared by threads; every operation takes the list's lock. T is a pointer or a
// smart pointer; the pops answer an empty T when the list is empty.
template <class T>
class TcsThreadList {
 public:
  void Add(T item) {
    std::lock_guard lock(FLock);
    FItems.push_back(std::move(item));
  }
  // Removes the first item equal to item; answers whether one was there.
  template <class U>
  bool Remove(const U& item) {
    std::lock_guard lock(FLock);
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
      if (Same(*it, item)) {
        FItems.erase(it);
        return true;
      }
    }
    return false;
  }
  T PopFirst() {
    std::lock_guard lock(FLock);
    if (FItems.empty()) return T{};
    T item = std::move(FItems.front());
    FItems.pop_front();
    return item;
  }
  T PopLast() {
    std::lock_guard lock(FLock);
    if (FItems.empty()) return T{};
    T item = std::move(FItems.back());
    FItems.pop_back();
    return item;
  }
  std::size_t Count() const {
    std::lock_guard lock(FLock);
    return FItems.size();
  }
  // Runs f(items) under the lock, for steps that test and change the list together.
  template <class F>
  decltype(auto) Locked(F&& f) {
    std::lock_guard lock(FLock);
    return f(FItems);
  }

 private:
  template <class U>
  static bool Same(const T& a, const U& b) {
    if constexpr (requires { a.get(); }) {
      if constexpr (requires { b.get(); }) return a.get() == b.get();
      else return a.get() == b;
    } else {
      return a == b;
    }
  }

  mutable std::mutex FLock;
  std::deque<T> FItems;
};

}  // namespace kalvora::dataaccess

namespace kalvora::dataaccess {

// Compares two UTF-8 names without regard to case; folds ASCII and the Latin-1 letters
// (å, ä, ö, é ...), as kalvora::text::SameText does.
bool SameText(std::string_view a, std::string_view b);

}  // namespace kalvora::dataaccess
