// TMemDataSet: a small in-memory data set for the tests of the base class.
//
// It keeps the record layout that the SQL data set uses: one slot per column (a not-null
// flag byte followed by the native value; blobs and memos as a 4-byte id into a blob list),
// the calculated-field area, and a trailer holding the 4-byte record number (the bookmark),
// a spare byte and the bookmark flag. Rows come from a source table and are "fetched" one at
// a time only when the cursor needs them, so tests can see how far a movement read.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/errors.h"

namespace kalvora::dataset::testing {

// For string types Size is also the length at which FetchNext cuts a value.
struct Column {
  std::string Name;
  TFieldType Type;
  int Size = 0;
  bool ReadOnly = false;
};
using Row = std::vector<TValue>;

// Rows travel from FSource through FetchNext into FCache, and GetRecord copies them from there
// into the base class's buffers. Posts and deletes change FCache alone, so closing and opening
// again brings back the source rows. Positions are 1-based: FCurrent is 0 before the first row and
// Count() + 1 after the last.
class TMemDataSet : public TDataSet {
 public:
  TMemDataSet(std::vector<Column> columns, std::vector<Row> rows)
      : FColumns(std::move(columns)), FSource(std::move(rows)) {}
  ~TMemDataSet() override {
    // Closing here lets virtual calls still reach this class's overrides, which they no longer do
    // in the base destructor. An exception leaving a destructor would end the program, so it is
    // swallowed.
    try {
      Close();
    } catch (...) {}
  }

  int Fetched() const { return FFetched; }
  bool AllowEdit = false;
  // This is the live table, but rows already fetched were copied, so a change to them shows only
  // after the data set is opened again.
  std::vector<Row>& Source() { return FSource; }

  // The blob stream: reads the stored value; in write mode its content is written into the
  // field when the stream is destroyed (empty content writes NULL).
  class TBlobStream : public TMemoryStream {
   public:
    // A bmWrite stream starts empty, so what is written replaces the old content as a whole.
    TBlobStream(TField& field, TBlobStreamMode mode, std::string content) : FField(field), FMode(mode) {
      if (mode == bmRead) FData = std::move(content);
    }
    ~TBlobStream() override {
      if (FMode != bmWrite) return;
      try {
        if (FData.empty()) {
          FField.SetData(nullptr);
        } else {
          // Passes the string object, not its characters, because SetFieldData reads the source of
          // a blob field as a std::string. The field must outlive the stream.
          FField.SetData(&FData);
        }
        FField.SetModified(true);
      } catch (...) {}
    }

   private:
    TField& FField;
    TBlobStreamMode FMode;
  };

  std::unique_ptr<TMemoryStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override {
    if (!field.IsBlob()) throw EDatabaseError("Field '" + field.FieldName() + "' is not a blob field");
    if (mode != bmRead && State() != dsEdit && State() != dsInsert) throw EDatabaseError("Dataset not in edit mode.");
    std::string content;
    if (TRecordBuffer buffer = GetActiveRecBuf()) {
      const std::byte* slot = buffer + FOffsets.at(field.FieldNo() - 1);
      std::int32_t id = 0;
      std::memcpy(&id, slot + 1, 4);
      // Ids are 1-based, so 0 means that no blob is stored. A null field or a missing buffer gives
      // empty content.
      if (slot[0] != std::byte{0} && id > 0) content = FBlobs.at(id - 1);
    }
    return std::make_unique<TBlobStream>(field, mode, std::move(content));
  }

 protected:
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      TFieldDef& def = FieldDefs().Add(FColumns[i].Name, FColumns[i].Type, FColumns[i].Size);
      // Field numbers start at 1, so column k has FieldNo k + 1 and its slot at FOffsets[k]. Slot
      // and FetchNext depend on this match.
      def.FieldNo = static_cast<int>(i) + 1;
      def.ReadOnly = FColumns[i].ReadOnly;
    }
  }

  void InternalOpen() override {
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    FOffsets.clear();
    FDataSize = 0;
    for (const Column& c : FColumns) {
      FOffsets.push_back(FDataSize);
      // One byte for the not-null flag plus the data: an ftInteger with 4 data bytes takes 5, so a
      // column after it at the start of the record has offset 5.
      FDataSize += 1 + FieldDataSize(c.Type, c.Size);
    }
    FBookmarkOffset = FDataSize + CalcFieldsSize();
    // The 6 bytes are the record number at 0 to 3, the spare byte at 4 and the bookmark flag at 5.
    FRecordSize = FBookmarkOffset + 6;
    SetBookmarkSize(4);
    FCache.clear();
    FBlobs.clear();
    FFetched = 0;
    FLastRecNo = 0;
    FAllFetched = false;
    FCurrent = 0;
    FOpen = true;
  }

  void InternalClose() override {
    FCache.clear();
    FBlobs.clear();
    FCurrent = -1;
    FOpen = false;
  }

  bool IsCursorOpen() const override { return FOpen; }
  int GetRecordSize() const override { return FRecordSize; }

  // Moves FCurrent in the asked direction until a row passes the filter. With three rows of which
  // only the third passes, gmNext from 0 fetches all three and returns grOK at 3. With gmCurrent
  // there is no other row to try, so a refused row is grError.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    for (;;) {
      if (mode == gmCurrent) {
        if (FCurrent < 1 || FCurrent > Count()) return grError;
      } else if (mode == gmNext) {
        ++FCurrent;
        if (FCurrent > Count()) {
          if (!FAllFetched) FetchNext();
          const bool got = FCurrent <= Count();
          if (!got) {
            // Pinned just past the last row, so repeated calls at the end do not drift and a step
            // back lands on the last row.
            FCurrent = Count() + 1;
            return grEOF;
          }
        }
      } else {
        if (FCurrent <= 1) {
          FCurrent = 0;
          return grBOF;
        }
        --FCurrent;
      }
      std::memcpy(buffer, FCache[FCurrent - 1].data(), FRecordSize);
      SetBookmarkFlag(buffer, bfCurrent);
      // Runs before the filter, so that the filter sees the calculated fields of this row and not
      // those of the last one.
      GetCalcFields(buffer);
      if (FilterRecord(buffer)) return grOK;
      if (mode == gmCurrent) return grError;
    }
  }

  void InternalFirst() override { FCurrent = 0; }
  // The end is known only once the source is exhausted, so this reads all the remaining rows. It
  // stops past the last row, from where a backward GetRecord returns that row.
  void InternalLast() override {
    while (FetchNext()) {}
    FCurrent = Count() + 1;
  }

  bool GetFieldData(const TField& field, void* dest) override {
    const std::byte* slot = Slot(field);
    if (!slot || slot[0] == std::byte{0}) return false;
    // With a null dest the call only tells whether the field has a value.
    if (dest) std::memcpy(dest, slot + 1, field.DataSize());
    return true;
  }

  void SetFieldData(const TField& field, const void* src) override {
    std::byte* slot = const_cast<std::byte*>(Slot(field));
    if (!slot) throw EDatabaseError("Dataset not in edit mode.");
    if (!src) {
      slot[0] = std::byte{0};
      // Zeroing the data also drops a blob's id, so the next write to the field starts a new entry
      // in FBlobs.
      std::memset(slot + 1, 0, field.DataSize());
      return;
    }
    slot[0] = std::byte{1};
    if (field.IsBlob()) {
      std::int32_t id = 0;
      std::memcpy(&id, slot + 1, 4);
      const auto& value = *static_cast<const std::string*>(src);
      if (id > 0) {
        FBlobs.at(id - 1) = value;
      } else {
        FBlobs.push_back(value);
        id = static_cast<std::int32_t>(FBlobs.size());
        std::memcpy(slot + 1, &id, 4);
      }
      return;
    }
    std::memcpy(slot + 1, src, field.DataSize());
  }

  void ClearCalcFields(TRecordBuffer buffer) override { std::memset(buffer + FDataSize, 0, CalcFieldsSize()); }

  void GetBookmarkData(TConstRecordBuffer buffer, void* data) override {
    // Copied bytewise because the trailer follows slots of odd sizes and may be unaligned for a
    // 4-byte integer.
    std::memcpy(data, buffer + FBookmarkOffset, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    std::memcpy(buffer + FBookmarkOffset, data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TConstRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[FBookmarkOffset + 5]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[FBookmarkOffset + 5] = static_cast<std::byte>(flag);
  }

  void InternalGotoBookmark(const void* bookmark) override {
    std::int32_t recNo = 0;
    std::memcpy(&recNo, bookmark, 4);
    if (!FindRecNo(recNo)) throw EDatabaseError("Bookmark not found.");
  }

 public:
  bool BookmarkValid(const TBookmark& bookmark) override {
    if (!Active() || bookmark.size() != 4) return false;
    std::int32_t recNo = 0;
    std::memcpy(&recNo, bookmark.data(), 4);
    return FindRecNo(recNo);
  }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    std::int32_t x = 0, y = 0;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    return x < y ? -1 : (x > y ? 1 : 0);
  }

 protected:
  // Counts the rows in the cache, so the number grows as rows are fetched.
  int GetRecordCount() override { return Count(); }
  int GetRecNo() override { return FCurrent == 0 && Count() > 0 ? 1 : FCurrent; }
  void InternalSetRecNo(int recNo) override {
    while (Count() < recNo && FetchNext()) {}
    // The upper bound is at least 1 because std::clamp is undefined when it lies below the lower
    // one, as it would with no rows. With four rows, 10 becomes 4 and 0 becomes 1.
    FCurrent = std::clamp(recNo, 1, std::max(Count(), 1));
  }

  bool GetCanModify() override { return AllowEdit; }

  // The old value of a field is read from the cached copy of the current row.
  TRecordBuffer GetActiveRecBuf() override {
    if (State() != dsOldValue) return TDataSet::GetActiveRecBuf();
    if (FCurrent < 1 || FCurrent > Count()) return nullptr;
    FOldRow = FCache[FCurrent - 1];
    return FOldRow.data();
  }

  void InternalPost() override {
    TRecordBuffer active = ActiveBuffer();
    if (State() == dsInsert) {
      // Read before the flag is overwritten below, since bfEOF is what marks an append.
      const bool append = GetBookmarkFlag(active) == bfEOF;
      const std::int32_t recNo = ++FLastRecNo;
      // The number and flag must be in the buffer before it is copied into the row, or the cached
      // row would lack its bookmark.
      SetBookmarkData(active, &recNo);
      SetBookmarkFlag(active, bfCurrent);
      std::vector<std::byte> row(active, active + FRecordSize);
      if (append || FCurrent < 1 || FCurrent > Count()) {
        // Fetches the rest of the source first, so the appended row comes after every source row.
        InternalLast();
        FCache.push_back(std::move(row));
        FCurrent = Count();
      } else {
        // The new row takes the current place: with FCurrent at 2, the old second row becomes the
        // third and FCurrent stays on the new one.
        FCache.insert(FCache.begin() + (FCurrent - 1), std::move(row));
      }
    } else {
      FCache.at(FCurrent - 1).assign(active, active + FRecordSize);
    }
  }

  void InternalDelete() override {
    FCache.erase(FCache.begin() + (FCurrent - 1));
    // After a delete FCurrent is on the following row, or on the new last row if the last was
    // deleted; an empty cache leaves it at 0.
    if (FCurrent > Count()) FCurrent = Count();
  }

 private:
  int Count() const { return static_cast<int>(FCache.size()); }

  // Finds a field's slot in the active buffer, or returns null when there is none. Fields numbered
  // below 1 have no column and live in the calculated area, which is reachable only in the four
  // states listed.
  const std::byte* Slot(const TField& field) {
    TRecordBuffer buffer = GetActiveRecBuf();
    if (!buffer) return nullptr;
    if (field.FieldNo() < 1) {
      const auto s = State();
      if (s != dsBrowse && s != dsEdit && s != dsInsert && s != dsCalcFields) return nullptr;
      return buffer + FDataSize + field.Offset();
    }
    return buffer + FOffsets.at(field.FieldNo() - 1);
  }

  // Looks for a record number and, when it is found, puts FCurrent on that row. Rows already
  // cached are tried first, so a known bookmark fetches nothing. On failure the whole source has
  // been read and FCurrent is past the end.
  bool FindRecNo(std::int32_t recNo) {
    auto scan = [&] {
      for (int i = 1; i <= Count(); ++i) {
        std::int32_t r = 0;
        std::memcpy(&r, FCache[i - 1].data() + FBookmarkOffset, 4);
        if (r == recNo) {
          FCurrent = i;
          return true;
        }
      }
      return false;
    };
    if (scan()) return true;
    InternalLast();
    return scan();
  }

  // Reads the next source row into the cache, writing each value in its native form.
  bool FetchNext() {
    if (FFetched >= static_cast<int>(FSource.size())) {
      FAllFetched = true;
      return false;
    }
    const Row& row = FSource[FFetched++];
    // The buffer starts zeroed, so a skipped column stays null and a short string is followed by
    // zero bytes.
    std::vector<std::byte> buffer(FRecordSize);
    for (std::size_t k = 0; k < FColumns.size(); ++k) {
      std::byte* slot = buffer.data() + FOffsets[k];
      // A row with fewer values than columns gives null for the rest. The reference keeps the
      // temporary alive through the loop body.
      const TValue& v = k < row.size() ? row[k] : TValue();
      if (v.IsNull()) continue;
      slot[0] = std::byte{1};
      std::byte* data = slot + 1;
      switch (FColumns[k].Type) {
        case ftString:
        case ftFixedChar:
        case ftWideString: {
          // The cut keeps the copy inside the slot: with Size 3, "abcd" is stored as "abc".
          const std::string s = v.AsString().substr(0, FColumns[k].Size);
          std::memcpy(data, s.data(), s.size());
          break;
        }
        case ftSmallint:
        case ftBoolean: {
          const auto x = static_cast<std::int16_t>(v.AsLargeInt());
          std::memcpy(data, &x, 2);
          break;
        }
        case ftInteger: {
          const auto x = static_cast<std::int32_t>(v.AsLargeInt());
          std::memcpy(data, &x, 4);
          break;
        }
        case ftLargeint: {
          const std::int64_t x = v.AsLargeInt();
          std::memcpy(data, &x, 8);
          break;
        }
        case ftFloat:
        case ftCurrency: {
          const double x = v.AsFloat();
          std::memcpy(data, &x, 8);
          break;
        }
        case ftDate: {
          // The slot holds a day number, not a TDateTime: 2009-04-15 is stored as 733512, and a
          // time of day is lost.
          const std::int32_t day = DateTimeToDayNumber(v.AsDateTime());
          std::memcpy(data, &day, 4);
          break;
        }
        case ftMemo:
        case ftBlob: {
          FBlobs.push_back(v.AsString());
          // The size after the push is the 1-based id of the new entry.
          const auto id = static_cast<std::int32_t>(FBlobs.size());
          std::memcpy(data, &id, 4);
          break;
        }
        default: break;
      }
    }
    // InternalPost draws on the same counter, so fetched and inserted rows never share a number
    // while the data set is open.
    const std::int32_t recNo = ++FLastRecNo;
    std::memcpy(buffer.data() + FBookmarkOffset, &recNo, 4);
    FCache.push_back(std::move(buffer));
    return true;
  }

  std::vector<Column> FColumns;
  std::vector<Row> FSource;
  std::vector<std::vector<std::byte>> FCache;
  // Entries are not removed before the data set closes or opens again, so the ids held in rows
  // stay valid.
  std::vector<std::string> FBlobs;
  std::vector<std::byte> FOldRow;
  std::vector<int> FOffsets;
  int FDataSize = 0;
  int FBookmarkOffset = 0;
  int FRecordSize = 0;
  // Counts source rows read, which differs from Count() once rows are inserted or deleted.
  int FFetched = 0;
  std::int32_t FLastRecNo = 0;
  bool FAllFetched = false;
  int FCurrent = -1;
  bool FOpen = false;
};

}  // namespace kalvora::dataset::testing
