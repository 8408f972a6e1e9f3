// TDataSet: the base class of data sets (queries), with fields, states, navigation,
// bookmarks, locate and lookup, calculated fields and editing.
//
// The base class owns the states, the field objects, the events and one active record
// buffer (the current record), and it drives navigation. A derived class owns the rows
// and the record layout: it fills record buffers, moves its own cursor and reads and writes
// field values in its buffers. TDataSet never interprets a record buffer; it only hands
// buffers of GetRecordSize() bytes to the hooks below.
//
// Hooks a derived class implements (protected virtual):
//   InternalOpen()            run the statement; fill FieldDefs(); call CreateFields() when
//                             DefaultFields(), then BindFields(true) (this lays out the
//                             calculated-field area, CalcFieldsSize()); set the record size
//                             and SetBookmarkSize(); position before the first row.
//   InternalClose()           release the rows and the cursor. The base then unbinds the
//                             fields and frees default fields.
//   IsCursorOpen()            whether rows are open.
//   InternalInitFieldDefs()   fill FieldDefs() (also called by InitFieldDefs() on a closed set).
//   GetRecordSize()           bytes of a record buffer (data slots, calculated area, trailer).
//   GetRecord(buf, mode, check) fill buf with the current, next or prior row and move the
//                             cursor: grOK; grEOF when no next row (cursor after the last),
//                             grBOF when no prior row, grError when the cursor stands on no
//                             row for gmCurrent. On grOK it sets buf's bookmark flag to
//                             bfCurrent, calls GetCalcFields(buf) so calculated fields are
//                             computed, and skips rows that FilterRecord(buf) rejects.
//   InternalFirst()/InternalLast()  cursor before the first / after the last row.
//   GetFieldData(field, dest) read a value from GetActiveRecBuf(): answer whether it is
//                             present and copy field.DataSize() bytes when dest is given.
//                             Data fields are found by field.FieldNo(), calculated fields at
//                             field.Offset() within the calculated area.
//   SetFieldData(field, src)  store a value (nullptr: NULL) in GetActiveRecBuf(); for blob
//                             kinds src is a const std::string*. The base has already checked
//                             the state and read-only flag.
//   ClearCalcFields(buf)      zero the calculated-field area of buf.
//   GetBookmarkData / SetBookmarkData / GetBookmarkFlag / SetBookmarkFlag
//                             the bookmark (BookmarkSize() bytes) and flag kept in a buffer.
//   InternalGotoBookmark(bm)  put the cursor on that row (raise when it does not exist).
//   InternalSetToRecord(buf)  put the cursor on the row of buf (default: its bookmark).
//   BookmarkValid, CompareBookmarks (public virtual).
// Optional hooks: GetRecordCount, GetRecNo, InternalSetRecNo, InternalInitRecord,
// InternalRefresh, CreateBlobStream, GetCanModify, InternalEdit, InternalInsert,
// InternalPost, InternalCancel, InternalDelete, GetActiveRecBuf, Locate, LookupValues.
//
// The base allocates its own buffers (GetRecordSize() bytes, zero-filled); derived classes
// get scratch buffers of the same size from AllocRecordBuffer(). A derived class's
// destructor must call Close(): the base destructor cannot reach the hooks.
//
// Field access goes through GetActiveRecBuf(): the base switches the state (dsCalcFields
// while OnCalcFields runs, dsFilter while OnFilterRecord runs or a locate tests a record,
// dsOldValue for TField::OldValue) so that one GetFieldData serves every case.
//
// One active buffer: the data set keeps exactly one current record (no data-aware controls
// ask for more), so opening reads one row, and RecordCount of a lazily fetching data set is
// 1 right after opening a non-empty result. Eof is set by a Next that finds no further row
// (the current record stays the last one), Bof by a Prior that finds none and by First.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/datasource.h"
#include "platform/dataset/field.h"
#include "platform/dataset/stream.h"
#include "platform/dataset/value.h"

namespace kalvora::dataset {

using TRecordBuffer = std::byte*;
using TConstRecordBuffer = const std::byte*;
using TBookmark = std::vector<std::byte>;

enum TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : std::uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

// Locate options, combined with |.
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

// Whether a field declared as `declared` reads a column that the driver describes as
// `column` by converting the column's text: numbers, Booleans and dates from a text
// column (a database that describes an expression column by its values describes it as
// text when there is no row to describe it by).
bool ReadsTextAs(TFieldType column, TFieldType declared);

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  virtual ~TDataSet();

  // Opening and closing.
  void Open();
  void Close();
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  // Counts the openings, the closings and the re-reads of the active record (after a post,
  // cancel, delete, refresh, locate or sort): whoever drew the rows may keep the drawing
  // while the count stays the same.
  std::uint64_t ChangeCount() const { return FChangeCount; }
  TDataSetState State() const { return FState; }

  // Field definitions and fields.
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  const TFieldDefs& FieldDefs() const { return FFieldDefs; }
  // Fills FieldDefs() from the derived class without opening (InternalInitFieldDefs).
  void InitFieldDefs();
  const TFields& Fields() const { return FFields; }
  int FieldCount() const { return FFields.Count(); }
  TField* FindField(std::string_view name) const { return FFields.FindField(name); }
  TField& FieldByName(std::string_view name) const { return FFields.FieldByName(name); }
  TValue FieldValues(std::string_view name) const { return FFields.FieldByName(name).Value(); }
  // Declares a persistent field (only while closed): a data field binds to the field
  // definition of its name when the data set opens; a calculated field gets its value from
  // OnCalcFields. Raises EDatabaseError for a duplicate name.
  TField& AddField(std::string name, TFieldType type, int size = 0, TFieldKind kind = fkData);

  // Navigation. Each movement raises BeforeScroll and AfterScroll; the data sets that
  // follow this one have followed the new record before AfterScroll runs.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to distance records; answers how many it moved (negative backwards).
  int MoveBy(int distance);
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool IsEmpty() const { return !FHasRecord && FState != dsInsert; }
  // Position of the current record (from 1), as the derived class counts it; -1 unknown.
  int RecNo();
  // Moves to record n (as InternalSetRecNo positions it); no scroll events, but the
  // data sets that follow this one follow the new record.
  void SetRecNo(int recNo);
  int RecordCount();

  // Bookmarks: an empty bookmark when there is no current record.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; an empty bookmark sorts first.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // Finds the first record whose key fields (names separated by ";") equal the key values
  // (one value per key field) and makes it current; answers whether found. Strings compare
  // with loCaseInsensitive without regard to case (Latin-1 folding) and with loPartialKey as
  // a prefix; other types compare as values. A NULL key value, or a NULL field, never matches.
  virtual bool Locate(std::string_view keyFields, const std::vector<TValue>& keyValues, TLocateOptions options = 0);
  bool Locate(std::string_view keyFields, const TValue& keyValue, TLocateOptions options = 0) {
    return Locate(keyFields, std::vector<TValue>{keyValue}, options);
  }
  // Values of the result fields (names separated by ";") of the first record matching the
  // keys (as Locate without options), all NULL when none matches. The current record stays
  // the same; no scroll events.
  virtual std::vector<TValue> LookupValues(std::string_view keyFields, const std::vector<TValue>& keyValues,
                                           std::string_view resultFields);
  TValue Lookup(std::string_view keyFields, const std::vector<TValue>& keyValues, std::string_view resultField);
  TValue Lookup(std::string_view keyFields, const TValue& keyValue, std::string_view resultField) {
    return Lookup(keyFields, std::vector<TValue>{keyValue}, resultField);
  }

  // Editing.
  bool CanModify() { return GetCanModify(); }
  bool Modified() const { return FModified; }
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Posts a modified edit, cancels an unmodified one. The data sets that follow this one
  // (details) do the same with theirs first; Post and Cancel also let them do so first.
  void CheckBrowseMode();
  // Runs the statement again and re-reads the current position.
  void Refresh();

  // The source of the data set's master when it follows another data set (a detail), else
  // nullptr; a chain of masters must not lead back to the data set.
  virtual TDataSource* MasterSource() const { return nullptr; }
  // Whether source's data set is this data set or one of its masters, up the chain.
  bool IsLinkedTo(const TDataSource* source) const;

  // A new stream over a blob field's value of the current record (the caller owns it).
  virtual std::unique_ptr<TMemoryStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // Calculated fields: OnCalcFields is called for every record read, and, when
  // AutoCalcFields is set, again after a data field changes in edit or insert mode.
  bool AutoCalcFields = true;
  TDataSetNotifyEvent OnCalcFields;
  // With Filtered set, records for which OnFilterRecord answers false are skipped.
  bool Filtered = false;
  TFilterRecordEvent OnFilterRecord;

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete;

 protected:
  // Hooks (see the top of this file).
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual int GetRecordSize() const = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  virtual void SetFieldData(const TField& field, const void* buffer) = 0;
  virtual void ClearCalcFields(TRecordBuffer buffer) = 0;
  virtual void GetBookmarkData(TConstRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TConstRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer);

  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void InternalSetRecNo(int /*recNo*/) {}
  // Prepares a fresh buffer for a new record (default: zero-fill).
  virtual void InternalInitRecord(TRecordBuffer buffer);
  virtual void InternalRefresh() {}
  virtual void DoAfterOpen();
  virtual bool GetCanModify() { return false; }
  // Raises the reason why Edit, Insert, Append or Delete cannot change the data set
  // (default: "Cannot modify a read-only dataset" when GetCanModify() is false).
  virtual void CheckCanModify();
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Stores the active buffer (state dsEdit or dsInsert) and leaves the cursor on that row.
  virtual void InternalPost();
  virtual void InternalCancel() {}
  // Removes the current row and leaves the cursor on the row that followed it, or on the
  // new last row.
  virtual void InternalDelete();
  // The buffer field access uses in the current state: the active record (browse: only when
  // there is one; edit, insert, new value), the calculation buffer (dsCalcFields), the filter
  // buffer (dsFilter); nullptr in other states. A data set that edits overrides it to give
  // the unmodified row in dsOldValue.
  virtual TRecordBuffer GetActiveRecBuf();

  // Helpers for derived classes.
  bool DefaultFields() const { return FDefaultFields; }
  // One field per field definition (not ftUnknown); they are freed when the set closes.
  void CreateFields();
  // Binds data fields to their definitions (Field '<name>' not found, type mismatch) and
  // lays out the calculated-field area; false unbinds. A field declared with a number,
  // Boolean or date type binds to a column described as text (ReadsTextAs) and keeps its
  // declared type as its storage type: the derived class converts the column's text.
  void BindFields(bool binding);
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  int BookmarkSize() const { return FBookmarkSize; }
  void SetBookmarkSize(int size) { FBookmarkSize = size; }
  // Computes the calculated fields of buffer (clears the area, runs OnCalcFields).
  void GetCalcFields(TRecordBuffer buffer);
  // Runs OnFilterRecord for buffer when Filtered; answers whether the record is accepted.
  bool FilterRecord(TRecordBuffer buffer);
  // Puts the derived class's cursor on the active record (before relative movement).
  void UpdateCursorPos();
  // Re-reads the active record at the cursor (else the next, else the prior one).
  void Resync();
  TRecordBuffer ActiveBuffer() const { return FActiveBuffer.get(); }
  // The buffer that GetActiveRecBuf gives in dsCalcFields, for derived classes that enter
  // that state themselves (a locate of their own, a lookup).
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  void SetCalcBuffer(TRecordBuffer buffer) { FCalcBuffer = buffer; }
  // A zero-filled buffer of GetRecordSize() bytes for the derived class's own use.
  std::unique_ptr<std::byte[]> AllocRecordBuffer() const;
  void SetState(TDataSetState state) { FState = state; }
  void CheckActive() const;
  void CheckInactive() const;
  void DoBeforeScroll();
  void DoAfterScroll();
  // Tells the data links of the data set's sources that its record changed as a whole.
  void NotifyRecordChanged() { NotifySources(2, nullptr); }

 private:
  friend class TField;
  friend class TDataSource;
  struct StateSaver;

  // 1 active changed, 2 record changed (field or nullptr), 3 check browse mode.
  void NotifySources(int event, TField* field);

  bool ReadRecord(TGetMode mode);
  void BeginInsertAppend(bool append);
  void FieldChanged(TField& field);
  TValue ReadOldValue(const TField& field);
  void ClearFieldModified();
  void FreeBuffers();
  void CloseCursor();
  std::vector<TField*> ResolveFields(std::string_view names) const;
  bool LocateRecord(const std::vector<TField*>& keys, const std::vector<TValue>& keyValues, TLocateOptions options);
  static void Fire(const TDataSetNotifyEvent& event, TDataSet& dataSet) {
    if (event) event(dataSet);
  }

  TDataSetState FState = dsInactive;
  std::uint64_t FChangeCount = 0;
  TFieldDefs FFieldDefs;
  TFields FFields;
  bool FDefaultFields = false;
  int FCalcFieldsSize = 0;
  int FBookmarkSize = 0;
  std::unique_ptr<std::byte[]> FActiveBuffer;
  std::unique_ptr<std::byte[]> FScratchBuffer;
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;
  bool FHasRecord = false;
  bool FEof = true;
  bool FBof = true;
  bool FModified = false;
  std::vector<TDataSource*> FDataSources;
};

}  // namespace kalvora::dataset
