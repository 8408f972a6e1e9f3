/*
 * Drives a data set through its states around one active record buffer, while hooks of the derived
 * class move a cursor and fill buffers. Navigation reads into the scratch buffer and swaps it with
 * the active one on success, so a failed read leaves the current record in place. The cursor can
 * therefore stand elsewhere than the active record, and UpdateCursorPos brings it back before
 * relative moves, edits and refreshes. Navigation goes through CheckBrowseMode first, which
 * settles pending edits, those of details before those of the master. Calculating, filtering and
 * locating borrow a state and a buffer for one scope, so the same field access reads the record
 * under work.
 */
#include "platform/dataset/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/dataset/errors.h"
#include "platform/text/encoding.h"
#include "platform/text/trim.h"

namespace kalvora::dataset {

// Restores the state and the calculation and filter buffers when a scope ends, also when
// a handler throws.
struct TDataSet::StateSaver {
  // Saves the buffer pointers, not their contents. Scopes nest: a field change in dsEdit runs
  // OnCalcFields in dsCalcFields and then returns to dsEdit.
  explicit StateSaver(TDataSet& dataSet)
      : FDataSet(dataSet), FState(dataSet.FState), FCalc(dataSet.FCalcBuffer), FFilter(dataSet.FFilterBuffer) {}
  ~StateSaver() {
    FDataSet.FState = FState;
    FDataSet.FCalcBuffer = FCalc;
    FDataSet.FFilterBuffer = FFilter;
  }
  StateSaver(const StateSaver&) = delete;
  StateSaver& operator=(const StateSaver&) = delete;

  TDataSet& FDataSet;
  TDataSetState FState;
  TRecordBuffer FCalc;
  TRecordBuffer FFilter;
};

namespace {

// Type families between which a declared field may bind to a column of another type.
int TypeFamily(TFieldType type) {
  // The order decides for a type that passes several tests: memo types are text here, even if
  // IsBlobType accepts them.
  if (IsStringType(type) || type == ftMemo || type == ftFmtMemo) return 1;
  if (IsNumericType(type)) return 2;
  if (type == ftBoolean) return 3;
  if (type == ftDate || type == ftTime || type == ftDateTime) return 4;
  if (IsBlobType(type)) return 5;
  if (type == ftBytes || type == ftVarBytes) return 6;
  // 0 means no family: BindFields accepts such a column only for a field of exactly the same type.
  return 0;
}

}  // namespace

bool ReadsTextAs(TFieldType column, TFieldType declared) {
  if (TypeFamily(column) != 1) return false;
  // BCD is left out, so a BCD field declared over a text column ends in the type mismatch error of
  // BindFields.
  return (IsNumericType(declared) && declared != ftBCD) || declared == ftBoolean || TypeFamily(declared) == 4;
}

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Sources may outlive the data set and must not keep a dangling pointer. The pointer is cleared
  // directly, without telling their links.
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) source->FDataSet = nullptr;
}

void TDataSet::NotifySources(int event, TField* field) {
  // Walks a copy, because a handler may attach or detach sources, which would invalidate iterators
  // into FDataSources.
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources)) {
    // A source detached by an earlier handler in this round may be destroyed already, so it is
    // looked up before it is called.
    if (std::find(FDataSources.begin(), FDataSources.end(), source) == FDataSources.end()) continue;
    switch (event) {
      case 1: source->ActiveChanged(); break;
      case 2: source->RecordChanged(field); break;
      default: source->CheckBrowseMode(); break;
    }
  }
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  // Up the chain of masters; bounded, so a chain broken elsewhere cannot loop forever.
  const TDataSet* dataSet = source ? source->DataSet() : nullptr;
  for (int depth = 0; dataSet && depth < 1000; ++depth) {
    if (dataSet == this) return true;
    const TDataSource* master = dataSet->MasterSource();
    dataSet = master ? master->DataSet() : nullptr;
  }
  return false;
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
}

// ---- fields ----------------------------------------------------------------------------

TField& TDataSet::AddField(std::string name, TFieldType type, int size, TFieldKind kind) {
  CheckInactive();
  if (FFields.FindField(name)) throw EDatabaseError("Duplicate field name '" + name + "'");
  auto field = std::unique_ptr<TField>(new TField(*this, std::move(name), type, size, kind));
  field->FIndex = FFields.Count();
  FFields.FItems.push_back(std::move(field));
  return *FFields.FItems.back();
}

void TDataSet::InitFieldDefs() {
  if (!Active()) InternalInitFieldDefs();
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    // Fields that exist already win over the definition. When two columns share a name, the first
    // gets the field and the second is skipped.
    if (def.DataType == ftUnknown || IsObjectType(def.DataType) || FFields.FindField(def.Name)) continue;
    auto field = std::unique_ptr<TField>(new TField(*this, def.Name, def.DataType, def.Size, fkData));
    field->FReadOnly = def.ReadOnly;
    field->FRequired = def.Required;
    field->FPrecision = def.Precision;
    if (def.DisplayWidth > 0) field->FDisplayWidth = def.DisplayWidth;
    field->FIndex = FFields.Count();
    FFields.FItems.push_back(std::move(field));
  }
}

void TDataSet::BindFields(bool binding) {
  // The calculated area is laid out anew on every call, in field order, also when unbinding.
  FCalcFieldsSize = 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    TField& field = FFields[i];
    field.FIndex = i;
    if (field.FFieldKind == fkCalculated) {
      // Each field takes one byte more than its data. With data sizes 4 and 8, the offsets are 0
      // and 5 and the area is 14 bytes.
      field.FOffset = FCalcFieldsSize;
      FCalcFieldsSize += 1 + field.DataSize();
      continue;
    }
    if (!binding) {
      // Back to the declaration, so that the next open does not start from the storage type of the
      // previous column.
      field.FFieldNo = 0;
      field.FStorageType = field.FDataType;
      field.FStorageSize = field.FSize;
      continue;
    }
    const TFieldDef* def = FFieldDefs.Find(field.FFieldName);
    if (!def) throw EDatabaseError("Field '" + field.FFieldName + "' not found");
    field.FFieldNo = def->FieldNo;
    if (ReadsTextAs(def->DataType, field.FDataType)) {
      // The record holds the declared type; the data set converts the column's text.
      field.FStorageType = field.FDataType;
      field.FStorageSize = field.FSize;
      continue;
    }
    // Equal types pass even without a family. Different types pass within one family, such as a
    // ftDate field over a ftDateTime column.
    if (def->DataType != field.FDataType &&
        (TypeFamily(def->DataType) == 0 || TypeFamily(def->DataType) != TypeFamily(field.FDataType)))
      throw EDatabaseError("Type mismatch for field '" + field.FFieldName + "', expecting: " +
                           FieldTypeName(field.FDataType) + " actual: " + FieldTypeName(def->DataType));
    // The record layout follows the column, not the declaration, so the storage type can differ
    // from the field's data type.
    field.FStorageType = def->DataType;
    field.FStorageSize = def->Size;
  }
}

// ---- open and close --------------------------------------------------------------------

std::unique_ptr<std::byte[]> TDataSet::AllocRecordBuffer() const {
  // The lower bound also keeps a negative size from becoming a huge length in the cast to size_t.
  return std::make_unique<std::byte[]>(static_cast<std::size_t>(std::max(GetRecordSize(), 1)));
}

void TDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(std::max(GetRecordSize(), 0)));
}

void TDataSet::DoAfterOpen() { Fire(AfterOpen, *this); }

void TDataSet::DoBeforeScroll() { Fire(BeforeScroll, *this); }

void TDataSet::DoAfterScroll() {
  // The links first, so that an AfterScroll handler sees the details of the new record.
  NotifySources(2, nullptr);
  Fire(AfterScroll, *this);
}

void TDataSet::Open() {
  if (Active()) return;
  // Counted before the attempt, so an open that fails changes the count as well.
  ++FChangeCount;
  Fire(BeforeOpen, *this);
  // dsOpening already counts as active: a nested Open returns at once, and AddField is refused
  // while the fields are being bound.
  FState = dsOpening;
  // Must be settled before InternalOpen, which asks DefaultFields() and may create fields itself.
  // CloseCursor uses it to decide whether to free them.
  FDefaultFields = FFields.Count() == 0;
  try {
    InternalOpen();
    // Allocated after InternalOpen, since the record size is not known until the hook has laid out
    // the fields.
    FActiveBuffer = AllocRecordBuffer();
    FScratchBuffer = AllocRecordBuffer();
    FState = dsBrowse;
    FModified = false;
    InternalFirst();
    FHasRecord = ReadRecord(gmNext);
    FBof = true;
    FEof = !FHasRecord;
  } catch (...) {
    // Inactive before the clean-up, so that the data set counts as closed even if releasing the
    // cursor fails too.
    FState = dsInactive;
    try {
      CloseCursor();
    } catch (...) {
      // The open failure is the error to report.
    }
    throw;
  }
  // The links first, so that AfterOpen and AfterScroll handlers see the details of the
  // first record.
  NotifySources(1, nullptr);
  DoAfterOpen();
  // Fired directly: DoAfterScroll would notify the links a second time. An empty result raises no
  // AfterScroll.
  if (FHasRecord) Fire(AfterScroll, *this);
}

void TDataSet::FreeBuffers() {
  FActiveBuffer.reset();
  FScratchBuffer.reset();
  FCalcBuffer = nullptr;
  FFilterBuffer = nullptr;
  FHasRecord = false;
  // Both ends at once, so a loop that runs until Eof stops immediately on a closed data set.
  FEof = FBof = true;
  FModified = false;
}

void TDataSet::CloseCursor() {
  // Shared by the normal and the failing path: fields are unbound and buffers freed even when
  // InternalClose throws, and the error still reaches the caller.
  auto release = [this] {
    BindFields(false);
    if (FDefaultFields) {
      FFields.FItems.clear();
      FDefaultFields = false;
    }
    FreeBuffers();
  };
  try {
    // Open also comes here after a failure, when the cursor may not have been opened yet.
    if (IsCursorOpen()) InternalClose();
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TDataSet::Close() {
  if (!Active()) return;
  ++FChangeCount;
  Fire(BeforeClose, *this);
  // Set after BeforeClose, whose handlers can still read the record, and before CloseCursor, so
  // that an error there leaves the data set closed.
  FState = dsInactive;
  CloseCursor();
  Fire(AfterClose, *this);
  NotifySources(1, nullptr);
}

// ---- record buffers --------------------------------------------------------------------

bool TDataSet::ReadRecord(TGetMode mode) {
  if (GetRecord(FScratchBuffer.get(), mode, false) != grOK) return false;
  // Swaps the owners, not the bytes. A raw pointer from ActiveBuffer() taken before a read points
  // at the scratch buffer afterwards, so it must not be kept across one.
  std::swap(FActiveBuffer, FScratchBuffer);
  return true;
}

TRecordBuffer TDataSet::GetActiveRecBuf() {
  switch (FState) {
    case dsBrowse: return FHasRecord ? FActiveBuffer.get() : nullptr;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsBlockRead: return FActiveBuffer.get();
    case dsCalcFields: return FCalcBuffer;
    case dsFilter: return FFilterBuffer;
    default: return nullptr;
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize == 0) return;
  StateSaver saver(*this);
  FState = dsCalcFields;
  FCalcBuffer = buffer;
  // Buffers are reused, so without clearing, a field that the handler leaves unset would show the
  // value of an earlier record.
  ClearCalcFields(buffer);
  if (OnCalcFields) OnCalcFields(*this);
}

bool TDataSet::FilterRecord(TRecordBuffer buffer) {
  if (!Filtered || !OnFilterRecord) return true;
  StateSaver saver(*this);
  FState = dsFilter;
  FFilterBuffer = buffer;
  // A handler that does not touch accept keeps the record.
  bool accept = true;
  OnFilterRecord(*this, accept);
  return accept;
}

void TDataSet::FieldChanged(TField& field) {
  // Values set by OnCalcFields arrive in dsCalcFields and stop here. They neither mark the record
  // modified nor start another calculation.
  if (FState != dsEdit && FState != dsInsert) return;
  FModified = true;
  // Before the links are told, so that they read calculated values that match the changed field.
  if (AutoCalcFields && field.FieldKind() == fkData) GetCalcFields(FActiveBuffer.get());
  NotifySources(2, &field);
}

TValue TDataSet::ReadOldValue(const TField& field) {
  if (!Active()) return {};
  StateSaver saver(*this);
  FState = dsOldValue;
  return field.Value();
}

void TDataSet::ClearFieldModified() {
  for (const auto& field : FFields) field->SetModified(false);
}

void TDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  TBookmark bookmark(static_cast<std::size_t>(FBookmarkSize));
  GetBookmarkData(buffer, bookmark.data());
  InternalGotoBookmark(bookmark.data());
}

void TDataSet::UpdateCursorPos() {
  // A record being inserted carries bfInserted or bfEOF and has no row to go to, so the cursor
  // then stays where it is.
  if (FHasRecord && GetBookmarkFlag(FActiveBuffer.get()) == bfCurrent) InternalSetToRecord(FActiveBuffer.get());
}

void TDataSet::Resync() {
  ++FChangeCount;
  // Tries the neighbours when the row is gone. If all three reads fail, no record is left and both
  // ends are set.
  if (ReadRecord(gmCurrent) || ReadRecord(gmNext) || ReadRecord(gmPrior)) {
    FHasRecord = true;
    // Cleared even when the record is the first or last one: the next Prior or Next that finds no
    // row sets the flag.
    FBof = FEof = false;
  } else {
    FHasRecord = false;
    FBof = FEof = true;
  }
}

// ---- navigation ------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // The cursor stands before the first row, so gmNext finds the first record that the filter
  // accepts, not simply row one.
  InternalFirst();
  FHasRecord = ReadRecord(gmNext);
  FBof = true;
  FEof = !FHasRecord;
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  InternalLast();
  // Reads backwards from after the last row. When nothing is found, Bof joins Eof and the data set
  // is empty.
  FHasRecord = ReadRecord(gmPrior);
  FEof = true;
  FBof = !FHasRecord;
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  // Already at the end in that direction: answers 0 without scroll events, though pending edits
  // have been settled.
  if ((distance > 0 && !FEof) || (distance < 0 && !FBof)) {
    FBof = FEof = false;
    DoBeforeScroll();
    // After a Next that failed, the cursor is past the last row while that row is still current.
    // Without this step, Prior would read the same row again.
    UpdateCursorPos();
    // From row 3 of 5, MoveBy(5) reads rows 4 and 5, fails on the third read, sets Eof and answers
    // 2 with row 5 current.
    for (; distance > 0; --distance, ++moved) {
      if (!ReadRecord(gmNext)) {
        FEof = true;
        break;
      }
    }
    for (; distance < 0; ++distance, --moved) {
      if (!ReadRecord(gmPrior)) {
        FBof = true;
        break;
      }
    }
    DoAfterScroll();
  }
  return moved;
}

int TDataSet::RecNo() {
  if (!Active()) return -1;
  // During a calculation the cursor belongs to the record being read, while the active buffer may
  // hold another, so moving it would disturb that read.
  if (FState != dsCalcFields) UpdateCursorPos();
  return GetRecNo();
}

void TDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  InternalSetRecNo(recNo);
  Resync();
  // No scroll events, but the links learn of the new record as after every move.
  NotifySources(2, nullptr);
}

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

// ---- bookmarks -------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  // A record being inserted has no stored row yet and so no bookmark, although FHasRecord is true.
  if (!Active() || !FHasRecord || FState == dsInsert || FBookmarkSize <= 0) return {};
  TBookmark bookmark(static_cast<std::size_t>(FBookmarkSize));
  GetBookmarkData(FActiveBuffer.get(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckActive();
  // An empty bookmark does nothing at all: pending edits stay open and no scroll events run.
  if (bookmark.empty()) return;
  if (bookmark.size() != static_cast<std::size_t>(FBookmarkSize)) throw EDatabaseError("Bookmark not found.");
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync();
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& /*bookmark*/) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Handles empty bookmarks first, so memcmp does not get a null pointer.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  // Orders by bytes, which need not be the order of the rows. When one bookmark begins with the
  // other, the shorter sorts first: {1, 2} before {1, 2, 0}.
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---- locate and lookup -----------------------------------------------------------------

std::vector<TField*> TDataSet::ResolveFields(std::string_view names) const {
  std::vector<TField*> fields;
  while (!names.empty()) {
    const auto semi = names.find(';');
    // Without a semicolon, substr takes the whole rest. Blank parts are skipped, so "A; B;" names
    // two fields.
    const std::string_view name = text::TrimBlanks(names.substr(0, semi));
    if (!name.empty()) fields.push_back(&FFields.FieldByName(name));
    if (semi == std::string_view::npos) break;
    names.remove_prefix(semi + 1);
  }
  return fields;
}

namespace {

// Whether the field's value in the record under test equals the key.
bool KeyMatches(const TField& field, const TValue& key, TLocateOptions options) {
  const TValue value = field.Value();
  if (value.IsNull()) return false;
  const TFieldType type = field.DataType();
  if (IsStringType(type) || type == ftMemo || type == ftFmtMemo) {
    std::string a = value.AsString();
    std::string b = key.AsString();
    if (options & loCaseInsensitive) {
      a = text::UpperCase(a);
      b = text::UpperCase(b);
    }
    // With loPartialKey the field must start with the key: "Stock" finds "Stockholm", but not the
    // other way round.
    return (options & loPartialKey) ? std::string_view(a).starts_with(b) : a == b;
  }
  switch (type) {
    case ftBoolean: return value.AsBoolean() == key.AsBoolean();
    case ftFloat:
    case ftCurrency:
    case ftBCD: return value.AsFloat() == key.AsFloat();
    // Dates ignore the time of day and times ignore the day, so a key of a day at 14:30 still
    // matches a ftDate field of that day.
    case ftDate: return DateTimeToDayNumber(value.AsDateTime()) == DateTimeToDayNumber(key.AsDateTime());
    case ftTime: return DateTimeToMSecOfDay(value.AsDateTime()) == DateTimeToMSecOfDay(key.AsDateTime());
    case ftDateTime: return DateTimeToMSecs(value.AsDateTime()) == DateTimeToMSecs(key.AsDateTime());
    default:
      if (IsNumericType(type)) return value.AsLargeInt() == key.AsLargeInt();
      return value.AsString() == key.AsString();
  }
}

}  // namespace

// Searches from the first row and leaves the cursor on the match, or after the last row, while the
// active buffer still holds the old record. The caller must follow with Resync to move there or
// UpdateCursorPos to go back.
bool TDataSet::LocateRecord(const std::vector<TField*>& keys, const std::vector<TValue>& keyValues,
                            TLocateOptions options) {
  if (keys.size() != keyValues.size()) throw EDatabaseError("Locate needs one key value for each key field");
  // Answers before CheckBrowseMode, so a search that cannot match leaves a pending edit open.
  if (keys.empty() || std::any_of(keyValues.begin(), keyValues.end(), [](const TValue& v) { return v.IsNull(); }))
    return false;
  CheckBrowseMode();
  bool found = false;
  try {
    InternalFirst();
    while (!found && GetRecord(FScratchBuffer.get(), gmNext, false) == grOK) {
      // One scope for each record: GetRecord must run in the ordinary state, and only the
      // comparison reads the scratch buffer through dsFilter.
      StateSaver saver(*this);
      FState = dsFilter;
      FFilterBuffer = FScratchBuffer.get();
      found = true;
      for (std::size_t k = 0; k < keys.size() && found; ++k) found = KeyMatches(*keys[k], keyValues[k], options);
    }
  } catch (...) {
    // A failing read or comparison must not leave the cursor away from the record that is still
    // current.
    UpdateCursorPos();
    throw;
  }
  return found;
}

bool TDataSet::Locate(std::string_view keyFields, const std::vector<TValue>& keyValues, TLocateOptions options) {
  CheckActive();
  const std::vector<TField*> keys = ResolveFields(keyFields);
  // Runs before the outcome is known: a search without a match raises BeforeScroll but no
  // AfterScroll.
  DoBeforeScroll();
  if (!LocateRecord(keys, keyValues, options)) {
    UpdateCursorPos();
    return false;
  }
  // Reads the found row again through the cursor, which makes it the active record and raises the
  // change count.
  Resync();
  DoAfterScroll();
  return true;
}

std::vector<TValue> TDataSet::LookupValues(std::string_view keyFields, const std::vector<TValue>& keyValues,
                                           std::string_view resultFields) {
  CheckActive();
  const std::vector<TField*> keys = ResolveFields(keyFields);
  const std::vector<TField*> results = ResolveFields(resultFields);
  std::vector<TValue> values(results.size());
  // Goes through CheckBrowseMode like any search, so a pending edit is posted or cancelled even
  // though the record does not change.
  const bool found = LocateRecord(keys, keyValues, 0);
  if (found) {
    // The record stands in the scratch buffer with its calculated fields computed.
    StateSaver saver(*this);
    // In dsCalcFields field access reads FCalcBuffer, so the results come from the found row and
    // not from the active record.
    FState = dsCalcFields;
    FCalcBuffer = FScratchBuffer.get();
    for (std::size_t i = 0; i < results.size(); ++i) values[i] = results[i]->Value();
  }
  // The active buffer was not touched, so moving the cursor back is enough and no Resync is
  // needed.
  UpdateCursorPos();
  return values;
}

TValue TDataSet::Lookup(std::string_view keyFields, const std::vector<TValue>& keyValues,
                        std::string_view resultField) {
  std::vector<TValue> values = LookupValues(keyFields, keyValues, resultField);
  // Counts the named fields, not the matches: a search without a match still gives one value,
  // which is NULL.
  if (values.size() != 1) throw EDatabaseError("Lookup needs exactly one result field");
  return std::move(values.front());
}

// ---- editing ---------------------------------------------------------------------------

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
}

void TDataSet::InternalPost() { throw EDatabaseError("Cannot modify a read-only dataset"); }
void TDataSet::InternalDelete() { throw EDatabaseError("Cannot modify a read-only dataset"); }

std::unique_ptr<TMemoryStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode /*mode*/) {
  throw EDatabaseError("Field '" + field.FieldName() + "' has no blob stream in this dataset");
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // The data sets that follow this one post or cancel their own pending edits first,
  // while this one still stands on the record they belong to.
  NotifySources(3, nullptr);
  if (FState == dsEdit || FState == dsInsert) {
    // An insert in which no field was set is cancelled here, so moving away leaves no blank row
    // behind.
    if (FModified) {
      Post();
    } else {
      Cancel();
    }
  }
}

void TDataSet::Edit() {
  CheckActive();
  if (FState == dsEdit || FState == dsInsert) return;
  // There is nothing to edit in an empty data set, so a new record is started instead.
  if (!FHasRecord) {
    Insert();
    return;
  }
  CheckCanModify();
  Fire(BeforeEdit, *this);
  UpdateCursorPos();
  InternalEdit();
  // Set last, so that an exception from BeforeEdit or InternalEdit leaves the data set browsing.
  FState = dsEdit;
  FModified = false;
  Fire(AfterEdit, *this);
}

void TDataSet::Insert() { BeginInsertAppend(false); }
void TDataSet::Append() { BeginInsertAppend(true); }

void TDataSet::BeginInsertAppend(bool append) {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert, *this);
  DoBeforeScroll();
  // Append places the cursor after the last row, Insert at the current record, before
  // InternalInsert runs.
  if (append) {
    InternalLast();
  } else {
    UpdateCursorPos();
  }
  InternalInsert();
  TRecordBuffer buffer = FActiveBuffer.get();
  // The new record takes over the active buffer. The previous record is not kept there, so Cancel
  // has to read it again.
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Neither flag is bfCurrent, which keeps UpdateCursorPos from looking for a row that is not
  // stored yet.
  SetBookmarkFlag(buffer, append ? bfEOF : bfInserted);
  FHasRecord = true;
  FBof = FEof = false;
  FState = dsInsert;
  FModified = false;
  Fire(AfterInsert, *this);
  DoAfterScroll();
}

void TDataSet::Post() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) return;
  NotifySources(3, nullptr);
  Fire(BeforePost, *this);
  // An edit must be stored on its own row, which a BeforePost handler or a detail may have moved
  // the cursor away from. An insert has no row yet.
  if (FState == dsEdit) UpdateCursorPos();
  InternalPost();
  // Reached only when InternalPost succeeded. If it throws, the edit stays open with its values
  // and can be corrected or cancelled.
  FState = dsBrowse;
  FModified = false;
  ClearFieldModified();
  // Replaces the edited buffer with the row as the derived class now reads it, including its
  // calculated fields.
  Resync();
  Fire(AfterPost, *this);
  NotifySources(2, nullptr);
}

void TDataSet::Cancel() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) return;
  NotifySources(3, nullptr);
  Fire(BeforeCancel, *this);
  InternalCancel();
  FState = dsBrowse;
  FModified = false;
  ClearFieldModified();
  // Discards the edited buffer by reading at the cursor again. After a cancelled insert into an
  // empty data set nothing is found, and FHasRecord becomes false.
  Resync();
  Fire(AfterCancel, *this);
  NotifySources(2, nullptr);
}

void TDataSet::Delete() {
  CheckActive();
  // The new record is not stored yet, so deleting it means dropping the insert, without the delete
  // events.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (!FHasRecord) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  CheckCanModify();
  NotifySources(3, nullptr);
  Fire(BeforeDelete, *this);
  DoBeforeScroll();
  // Ends a pending edit without posting it, since its row is about to go.
  FState = dsBrowse;
  UpdateCursorPos();
  InternalDelete();
  FModified = false;
  // InternalDelete leaves the cursor on the following row or the new last one, which becomes
  // current. After the only row is deleted, both ends are set.
  Resync();
  Fire(AfterDelete, *this);
  DoAfterScroll();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // InternalRefresh starts from the cursor, so it must stand on the current record for Resync to
  // find the place again.
  UpdateCursorPos();
  InternalRefresh();
  Resync();
  NotifySources(2, nullptr);
}

}  // namespace kalvora::dataset
