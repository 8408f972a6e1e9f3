/*
 * Runs a statement through the database's driver and keeps the fetched rows in a memory cache that
 * the cursor moves over. Opening runs the statement, describes the columns, binds the fields and
 * then fixes the row layout; after that each row is built in one shared fetch buffer and added to
 * the cache. A record holds the column slots, a six-byte trailer, then the calculated fields,
 * which the cache leaves out. FCurrent is the one-based cache position: 0 is before the first row,
 * count + 1 after the last, -1 closed.
 */
#include "dataaccess/csDataset.h"

#include <algorithm>
#include <cstring>

#include "platform/dataset/datetime.h"
#include "platform/text/encoding.h"
#include "platform/text/trim.h"

namespace kalvora::dataaccess {

using dataset::TBookmark;
using dataset::TBookmarkFlag;
using dataset::TConstRecordBuffer;
using dataset::TDataSetState;
using dataset::TGetMode;
using dataset::TGetResult;
using dataset::TRecordBuffer;

namespace {

// A bookmark is the 32-bit record number from the start of the trailer, so it names a row and not
// a position.
constexpr int kBookmarkSize = 4;
constexpr int kTrailerSize = 6;  // record number, spare byte, bookmark flag

// Text up to its terminating zero (at most size bytes).
std::string_view SlotText(const std::byte* value, int size) {
  // A slot without a terminating zero yields size bytes, and a negative size counts as zero.
  const auto* text = reinterpret_cast<const char*>(value);
  return {text, strnlen(text, static_cast<std::size_t>(std::max(size, 0)))};
}

// The driver's parameters for the dataset's parameter list.
TcsParams DriverParams(const TParams& params) {
  // Keeps the order and the number of the dataset's parameters, because ReturnOutputs pairs the
  // two lists by position.
  TcsParams out;
  out.reserve(static_cast<std::size_t>(params.Count()));
  for (const auto& item : params) {
    const TParam& p = *item;
    TcsParam& d = out.emplace_back(p.Name(), p.DataType(),
                                   p.ParamType() == dataset::ptUnknown ? dataset::ptInput : p.ParamType());
    const TValue& v = p.Value();
    switch (v.GetKind()) {
      // A null adds no value; the driver's parameter keeps just its name, type and direction.
      case TValue::Kind::Null: break;
      case TValue::Kind::Boolean: d.SetValue(v.AsBoolean()); break;
      case TValue::Kind::Integer: d.SetValue(v.AsLargeInt()); break;
      case TValue::Kind::Float: d.SetValue(v.AsFloat()); break;
      case TValue::Kind::String: d.SetValue(v.AsString()); break;
      case TValue::Kind::DateTime: d.SetValue(v.AsDateTime().Value); break;
    }
    // A value whose type is still unknown is passed as a string, while a null keeps the unknown
    // type.
    if (d.DataType == ftUnknown && !d.IsNull()) d.DataType = ftString;
  }
  return out;
}

// Output values of the driver's parameters back into the dataset's list.
void ReturnOutputs(const TcsParams& driverParams, TParams& params) {
  // Stops at the end of the shorter list, so a driver list of another length is never read past
  // its end.
  for (int i = 0; i < params.Count() && i < static_cast<int>(driverParams.size()); ++i) {
    TParam& p = params[i];
    if (p.ParamType() != dataset::ptOutput && p.ParamType() != dataset::ptInputOutput) continue;
    const TcsParam& d = driverParams[static_cast<std::size_t>(i)];
    const TFieldType type = p.DataType();
    if (d.IsNull()) {
      p.Clear();
    } else if (dataset::IsNumericType(type) && type != ftFloat && type != ftCurrency) {
      p.SetValue(TValue(d.AsLargeInt()));
    } else if (type == ftFloat || type == ftCurrency) {
      p.SetValue(TValue(d.AsFloat()));
    } else if (type == ftBoolean) {
      p.SetValue(TValue(d.AsBoolean()));
    } else {
      p.SetValue(TValue(d.AsString()));
    }
    // Puts the declared type back, whatever assigning the value did to it, so that the next run
    // passes the same type to the driver.
    p.SetDataType(type);
  }
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

TcsDataset::TcsDataset() : FDatalink(std::make_unique<TcsDatalink>(*this)) {}

TcsDataset::~TcsDataset() {
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; the connection is handed back below regardless.
  }
  // ReleaseConnection does nothing while this flag is set, so it is cleared before the connection
  // is handed back.
  FReplacingSQL = false;
  try {
    if (FConnection) ReleaseConnection(false);
  } catch (...) {}
  // Without this the database would keep a pointer to a destroyed dataset. FDatabase is null here
  // when the database went first, see DatabaseRemoved.
  if (FDatabase) FDatabase->RemoveFreeNotification(this);
  // The update object may serve another dataset by now; it is unlinked just when it still points
  // to this one.
  if (FUpdateObject && FUpdateObject->FDataSet == this) FUpdateObject->Link(nullptr);
}

// ---- statement ---------------------------------------------------------------------------

void TcsDataset::SetSQL(std::string_view text) {
  // The same text again changes nothing: an open dataset stays open and a prepared one stays
  // prepared.
  if (text == FSQL) return;
  FSQL.assign(text);
  QueryChanged();
}

void TcsDataset::SetSQL(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes between lines and not after the last: "a" and "b" become "a\r\nb".
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  SetSQL(std::string_view(text));
}

void TcsDataset::QueryChanged() {
  SetPrepared(false);
  // While the flag is set, the Close below keeps the connection for the new statement and closes
  // just its cursor. It has to be cleared on the failure path too, or the connection could not be
  // given back later.
  FReplacingSQL = true;
  try {
    Close();
  } catch (...) {
    FReplacingSQL = false;
    throw;
  }
  FReplacingSQL = false;
  if (FParamCheck) {
    // The new text is parsed into a separate list, which takes over the values of the old one
    // before it replaces it, so that values set earlier survive a change of the statement.
    TParams fresh;
    FStatement = fresh.ParseSQL(FlattenSQL(FSQL), true);
    fresh.AssignValues(FParams);
    FParams.Assign(fresh);
  } else {
    // With the parameter check off, the text goes to the driver as written and FParams stays as
    // the caller filled it.
    FStatement = FSQL;
  }
}

void TcsDataset::CheckStatement() const {
  // An empty statement, or one of just tabs and line breaks, is refused here, before Run looks for
  // a database.
  if (text::TrimBlanks(FStatement).find_first_not_of("\t\r\n") == std::string_view::npos)
    throw EDatabaseError("No statement in query");
}

// ---- database ----------------------------------------------------------------------------

void TcsDataset::SetDataBaseName(const std::string& name) {
  if (name == FDataBaseName) return;
  // The order matters: the connection has to go back through the old database, so FDatabase is
  // dropped after that. Close alone may keep the connection, as it does when the pool size is 0 or
  // less. The new name is looked up at the next run or prepare.
  Close();
  if (FConnection) ReleaseConnection(false);
  if (FDatabase) FDatabase->RemoveFreeNotification(this);
  FDatabase = nullptr;
  FDataBaseName = name;
}

void TcsDataset::ResolveDatabase() {
  // The lookup by name happens once; the pointer then serves until the name changes or the
  // database is destroyed.
  if (FConnection || FDatabase) return;
  TcsCustomDatabase* database = GlobalDatabaseList().FindDatabase(FDataBaseName);
  if (!database) throw EDatabaseError("Database '" + FDataBaseName + "' not found");
  FDatabase = database;
  // Asks to be told of the database's destruction, so that FDatabase does not dangle.
  FDatabase->FreeNotification(this);
}

TcsCustomSQLDriver& TcsDataset::Driver() const {
  if (!FDatabase || !FDatabase->Driver()) throw EDatabaseError("Database has no driver defined");
  return *FDatabase->Driver();
}

void TcsDataset::DatabaseRemoved(TcsCustomDatabase& database) {
  if (&database != FDatabase) return;
  // Cleared before Close, which then finds no database and makes no call into one that is being
  // destroyed. The dataset's own reference to the connection is dropped for the same reason,
  // without handing it back.
  FDatabase = nullptr;
  FConnection.reset();
  try {
    Close();
  } catch (...) {}
}

void TcsDataset::AcquireConnection() {
  if (!FDatabase) throw EDatabaseError("Unable to acquire connection from driver");
  FConnection = FDatabase->AcquireConnection();
  if (!FConnection) throw EDatabaseError("Unable to acquire connection from driver");
  // Registered after the connection is in hand, so a failed attempt leaves no entry in the
  // database's list.
  FDatabase->AddDataset(this);
}

void TcsDataset::ReleaseConnection(bool force) {
  // Replacing the statement keeps the connection, so the request is ignored then, as it is without
  // a database.
  if (FReplacingSQL || !FDatabase) return;
  FDatabase->ReleaseConnection(FConnection, force);
  // A handle that is still set means the dataset still holds its connection, so it stays in the
  // database's list.
  if (!FConnection) FDatabase->RemoveDataset(this);
}

// ---- execution ---------------------------------------------------------------------------

int TcsDataset::Run(TcsDriverDataset* dataset) {
  CheckStatement();
  ResolveDatabase();
  // The master's values are read anew at each run, which is how a detail follows its master.
  // Parameters without a field of that name keep their values.
  if (dataset::TDataSet* master = MasterDataSet()) SetParamsFromDataSet(*master, FParams);
  TcsParams params = DriverParams(FParams);
  // The driver works on a copy of the parameters; output values come back through ReturnOutputs,
  // which is not reached when the execution raises an error.
  const int changed = FDatabase->Execute(FStatement, &params, dataset);
  ReturnOutputs(params, FParams);
  // A negative count from the driver is stored as 0.
  FRowsAffected = std::max(changed, 0);
  return FRowsAffected;
}

void TcsDataset::OpenQuery() { Run(this); }

// Passes no dataset, so the driver has nothing to attach a result to.
void TcsDataset::ExecSQL() { Run(nullptr); }

void TcsDataset::SetPrepared(bool value) {
  if (value == FPrepared) return;
  if (value) {
    // Both checks and the driver's Prepare come before FPrepared is set, so a failure leaves the
    // dataset unprepared.
    CheckStatement();
    ResolveDatabase();
    if (FDatabase->Driver()) FDatabase->Driver()->Prepare(FStatement, *this);
    FPrepared = true;
  } else {
    if (FDatabase && FDatabase->Driver()) FDatabase->Driver()->UnPrepare(*this);
    FPrepared = false;
  }
}

void TcsDataset::SetParamsFromDataSet(dataset::TDataSet& source, TParams& params) {
  for (int i = 0; i < params.Count(); ++i) {
    TParam& p = params[i];
    std::string_view name = p.Name();
    // The prefix is matched without regard to case and cut off before the lookup: old_ID takes the
    // old value of field ID, while ID takes its current value.
    const bool old = name.size() >= 4 && text::SameText(name.substr(0, 4), "OLD_");
    if (old) name.remove_prefix(4);
    TField* field = source.FindField(name);
    // A parameter that matches no field is left alone, so it can be set by hand beside those the
    // source fills.
    if (!field) continue;
    if (old) p.AssignFieldValue(*field, field->OldValue());
    else p.AssignField(*field);
  }
}

// ---- opening and describing ---------------------------------------------------------------

std::size_t TcsDataset::CachedBytes() const noexcept {
  // Both lists are absent while the dataset is closed, which gives 0.
  return (FRowCache ? FRowCache->Bytes() : 0) + (FBlobs ? FBlobs->Bytes() : 0);
}

void TcsDataset::DropCache() noexcept {
  FRowCache.reset();
  FBlobs.reset();
  FFetchBuffer.reset();
  FOldValueBuffer.reset();
}

void TcsDataset::InternalOpen() {
  if (FCursorOpen) InternalClose();
  FAllFetched = false;
  FCursorOpen = false;
  // A new cache and blob list for each open, so rows and blob ids of an earlier run cannot mix
  // with this one.
  FRowCache = std::make_unique<TcsBuffers>(FExecuteOptions.Contains(eoUniDirectional));
  FBlobs = std::make_unique<TcsBlobList>();
  try {
    OpenQuery();
    // The columns can be described once the statement has run; default fields are made from these
    // definitions, so they come after.
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Entry n - 1 is the field bound to column n. A column without a field keeps null, and
    // calculated fields are left out.
    FFieldByNo.assign(FSlotSizes.size(), nullptr);
    for (const auto& field : Fields()) {
      const int no = field->FieldNo();
      if (!field->Calculated() && no >= 1 && no <= static_cast<int>(FFieldByNo.size()))
        FFieldByNo[static_cast<std::size_t>(no - 1)] = field.get();
    }
    // Needs FFieldByNo, and every offset below depends on the data size it computes.
    LayOutSlots();
    FLastRecordNo = 0;
    FRowCount = 0;
    // With 20 data bytes and 8 bytes of calculated fields, the trailer starts at 20, the
    // calculated fields at 26, and a full record is 34 bytes. The cache stores the first 26.
    FBookmarkOffset = FDataSize;
    FCalcOffset = FBookmarkOffset + kTrailerSize;
    FRecordSize = FCalcOffset + CalcFieldsSize();
    FRowCache->SetRecordSize(FCalcOffset);
    SetBookmarkSize(kBookmarkSize);
    FFetchBuffer = std::make_unique<std::byte[]>(static_cast<std::size_t>(FRecordSize));
    FCurrent = 0;
    Driver().SetFieldOrigins(*this);
    // With the whole result in memory, the connection can go back at once when pooling is on, and
    // other threads can use it while this dataset is still being read.
    if (FExecuteOptions.Contains(eoCacheAll)) {
      FetchRows(0);
      if (FAllFetched && FConnection && FDatabase->ConnectionPoolSize() > 0) ReleaseConnection(false);
    }
  } catch (...) {
    // Marks the cursor closed first, so that a later InternalClose returns at once, then drops all
    // that the open has built.
    FCursorOpen = false;
    DropCache();
    FFieldByNo.clear();
    GiveBackAfterFailedOpen();
    throw;
  }
}

// A failed open holds no connection afterwards, whatever failed (the statement, the field
// description, binding the fields, the first fetch): the close that follows finds no open
// cursor and would keep it, so a caller that keeps the dataset would keep the connection
// from every other request. Its cursor is closed as it goes back. The open's failure is
// the error that reaches the caller; a failure to give the connection back is not.
void TcsDataset::GiveBackAfterFailedOpen() noexcept {
  if (!FConnection) return;
  try {
    ReleaseConnection(false);
  } catch (...) {}
}

void TcsDataset::InternalInitFieldDefs() {
  FieldDefs().Clear();
  FFieldOffsets.Clear();
  FSlotSizes.clear();
  // Without a connection there is no result to describe, so the statement is run first; within
  // InternalOpen it has normally run already.
  if (!FConnection) OpenQuery();
  // AddFieldDef adds each column's bytes to this total, so it starts from zero.
  FDataSize = 0;
  Driver().DescribeFields(*this);
  // A statement that returns no columns leaves no open cursor.
  FCursorOpen = FieldDefs().Count() > 0;
}

void TcsDataset::AddFieldDef(const std::string& name, TFieldType fieldType, int size, bool required, int fieldNo,
                             bool readOnly, int precision, int displayWidth) {
  std::string fieldName = name;
  // A repeated column name gets its column number appended: a second ID in column 3 becomes ID3.
  if (FieldDefs().IndexOf(fieldName) >= 0) fieldName += std::to_string(fieldNo);
  dataset::TFieldDef& def = FieldDefs().Add(fieldName, fieldType, std::max(size, 0), required);
  def.FieldNo = fieldNo;
  def.ReadOnly = readOnly || fieldType == ftAutoInc;
  if (fieldType == ftFloat || fieldType == ftCurrency || fieldType == ftBCD) def.Precision = precision;
  def.DisplayWidth = std::max(displayWidth, 0);
  // A first size from the column's own type; LayOutSlots computes it again once the fields are
  // bound.
  const int valueBytes = FieldDataSize(fieldType, def.Size);
  FFieldOffsets.Add(FDataSize);
  FSlotSizes.push_back(valueBytes);
  // Each slot starts with one byte that tells whether a value is present, followed by the value
  // bytes.
  FDataSize += 1 + valueBytes;
}

// Slots sized by what each column's record slot holds: the bound field's storage type
// (a declared number read from a text column holds the number), else the column's own.
void TcsDataset::LayOutSlots() {
  FFieldOffsets.Clear();
  FDataSize = 0;
  for (std::size_t i = 0; i < FSlotSizes.size(); ++i) {
    const TField* field = FFieldByNo[i];
    const dataset::TFieldDef& def = FieldDefs()[static_cast<int>(i)];
    // With value sizes 4 and 21, the slots start at 0 and 5 and the data size is 27.
    FSlotSizes[i] = field ? field->DataSize() : FieldDataSize(def.DataType, def.Size);
    FFieldOffsets.Add(FDataSize);
    FDataSize += 1 + FSlotSizes[i];
  }
}

TcsFieldDesc TcsDataset::FieldDesc(int index) const {
  // The index is the place in the field list, calculated fields included, unlike FindDataField,
  // which takes a column number from 1.
  const TField& field = Fields()[index];
  return {field.FieldNo(), field.StorageType(), field.StorageSize(), !field.Calculated()};
}

bool TcsDataset::FindDataField(int fieldNo, TcsFieldDesc& desc) const {
  if (fieldNo < 1 || fieldNo > static_cast<int>(FFieldByNo.size())) return false;
  const TField* field = FFieldByNo[static_cast<std::size_t>(fieldNo - 1)];
  // A column that no field is bound to answers false, so the caller can leave it out.
  if (!field) return false;
  desc = {fieldNo, field->StorageType(), field->StorageSize(), true};
  // Tells that a text column feeds a field of another storage type, so the value must be converted
  // before it is stored.
  desc.FromText = dataset::ReadsTextAs(FieldDefs()[fieldNo - 1].DataType, field->StorageType());
  return true;
}

void TcsDataset::SetFieldOrigin(int index, const std::string& origin) { Fields()[index].SetOrigin(origin); }

// ---- closing and refresh ------------------------------------------------------------------

void TcsDataset::InternalClose() {
  // Closing twice, or closing after a failed open, does nothing.
  if (!FCursorOpen) return;
  FCursorOpen = false;
  FLastRecordNo = 0;
  FCurrent = -1;
  DropCache();
  FFieldByNo.clear();
  // With pooling on, the connection goes back here. It stays when the pool size is 0 or less or
  // while the statement is being replaced, and then just its cursor is closed below.
  if (FConnection && FDatabase && FDatabase->ConnectionPoolSize() > 0) ReleaseConnection(false);
  FAllFetched = false;
  // A connection the dataset keeps has its cursor closed now, so that the server frees
  // the rest of the result.
  if (FConnection && FDatabase && FDatabase->Driver()) FDatabase->Driver()->CloseCursor(FConnection.get());
}

void TcsDataset::InternalRefresh() {
  // The place is remembered as a number, not as a row: if the new result has one more row ahead of
  // it, the cursor lands on a different row.
  const int position = GetRecNo();
  FCursorOpen = false;
  FRowCache = std::make_unique<TcsBuffers>(FExecuteOptions.Contains(eoUniDirectional));
  FBlobs = std::make_unique<TcsBlobList>();
  FAllFetched = false;
  // The cursor of the previous run is closed before the statement runs again.
  if (FConnection) Driver().CloseCursor(FConnection.get());
  // The columns are not described again. The field bindings and slot offsets of the open are used
  // as they are, so the statement must give the same columns.
  OpenQuery();
  FLastRecordNo = 0;
  FRowCount = 0;
  // The new cache does not know the record size yet and needs it before the first row is added.
  FRowCache->SetRecordSize(FCalcOffset);
  FCurrent = 0;
  FCursorOpen = true;
  if (FExecuteOptions.Contains(eoCacheAll)) FetchRows(0);
  // Back on the row of the remembered position, fetching up to it.
  if (position > 0) InternalSetRecNo(position);
}

// ---- fetching ------------------------------------------------------------------------------

bool TcsDataset::FetchNext() {
  if (FieldCount() == 0 || !FRowCache) return false;
  std::byte* buffer = FFetchBuffer.get();
  // One buffer serves all the rows in turn, so it is initialised again before the driver fills it.
  InternalInitRecord(buffer);
  if (!Driver().FetchRecord(*this, buffer)) {
    // This method does not test the flag itself; its callers do, so that the driver is not asked
    // again after the end.
    FAllFetched = true;
    return false;
  }
  ++FLastRecordNo;
  ++FRowCount;
  // The number is stamped into the row and travels with it, so a bookmark still finds its row
  // after a sort. A refresh starts the numbers again at 1.
  std::memcpy(buffer + FBookmarkOffset, &FLastRecordNo, sizeof FLastRecordNo);
  FRowCache->Add(buffer);
  return true;
}

int TcsDataset::FetchRows(int count) {
  // A count of 0 or less fetches all the remaining rows. The result is the number of rows added by
  // this call.
  int fetched = 0;
  while ((count <= 0 || fetched < count) && !FAllFetched && FetchNext()) ++fetched;
  return fetched;
}

// ---- record buffers ---------------------------------------------------------------------------

std::byte* TcsDataset::Slot(const TField& field, std::byte* buffer) const {
  // Calculated fields lie beyond what the cache stores, so for them the buffer must be a full
  // record and never a cached row.
  if (field.Calculated()) return buffer + FCalcOffset + field.Offset();
  return buffer + FFieldOffsets.GetOffset(field.FieldNo() - 1);
}

int32_t TcsDataset::RecordNoOf(const std::byte* buffer) const {
  int32_t recordNo = 0;
  // Copied bytewise because the trailer follows slots of odd sizes and may not be aligned for an
  // integer.
  std::memcpy(&recordNo, buffer + FBookmarkOffset, sizeof recordNo);
  return recordNo;
}

void TcsDataset::StoreFieldData(int fieldNo, const void* data, std::size_t length, std::byte* buffer) {
  // A column number outside the layout is ignored, so nothing is written outside the record.
  if (fieldNo < 1 || fieldNo > FFieldOffsets.Count()) return;
  const std::size_t index = static_cast<std::size_t>(fieldNo - 1);
  std::byte* slot = buffer + FFieldOffsets.GetOffset(fieldNo - 1);
  const auto capacity = static_cast<std::size_t>(FSlotSizes[index]);
  // Marks a value as present even when its length is 0, which keeps an empty text apart from NULL.
  slot[0] = std::byte{1};
  // Never past the slot, whatever length a driver reports.
  const std::size_t n = std::min(length, capacity);
  if (n > 0) std::memcpy(slot + 1, data, n);
  const TField* field = FFieldByNo.empty() ? nullptr : FFieldByNo[index];
  // The bound field's type decides how the slot is read, so it wins over the column's own type.
  const TFieldType stored = field ? field->StorageType() : FieldDefs()[fieldNo - 1].DataType;
  // A text that fills the slot gives up its last byte to the terminating zero: five bytes "ABCDE"
  // in a slot of five are kept as "ABCD".
  if (dataset::IsStringType(stored) && capacity > 0 && n == capacity) slot[capacity] = std::byte{0};
}

void TcsDataset::StoreNull(int fieldNo, std::byte* buffer) {
  if (fieldNo < 1 || fieldNo > FFieldOffsets.Count()) return;
  // Clears just the presence byte; the value bytes stay as they were.
  buffer[FFieldOffsets.GetOffset(fieldNo - 1)] = std::byte{0};
}

void TcsDataset::StoreBlob(int fieldNo, std::string_view value, std::byte* buffer) {
  if (fieldNo < 1 || fieldNo > static_cast<int>(FFieldByNo.size())) return;
  const TField* field = FFieldByNo[static_cast<std::size_t>(fieldNo - 1)];
  // Without a bound blob field the slot does not hold a blob id, so the value is dropped.
  if (!field || !IsBlobType(field->StorageType())) return;
  std::byte* slot = Slot(*field, buffer);
  slot[0] = std::byte{1};
  SetBlobData(*field, buffer, value);
}

std::string TcsDataset::GetBlobData(const TField& field, TConstRecordBuffer buffer) const {
  if (!FBlobs) return {};
  // The cast lets the read share Slot with the writers; nothing is changed through it.
  const std::byte* slot = Slot(field, const_cast<std::byte*>(buffer));
  int32_t id = 0;
  std::memcpy(&id, slot + 1, sizeof id);
  // The slot holds an id into FBlobs, not the data, and id 0 stands for no blob.
  return id == 0 ? std::string() : FBlobs->GetBlob(id);
}

void TcsDataset::SetBlobData(const TField& field, TRecordBuffer buffer, std::string_view value) {
  if (!FBlobs) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  std::byte* slot = Slot(field, buffer);
  int32_t id = 0;
  std::memcpy(&id, slot + 1, sizeof id);
  // A blob already stored is replaced under its id. Otherwise a new one is added and its id
  // written into the slot, which ties it to this record.
  if (id != 0 && FBlobs->IsStored(id)) {
    FBlobs->ReplaceBlob(id, value.data(), value.size());
  } else {
    id = FBlobs->Add(value);
    std::memcpy(slot + 1, &id, sizeof id);
  }
}

TRecordBuffer TcsDataset::GetActiveRecBuf() {
  if (State() != dataset::dsOldValue) return TDataSet::GetActiveRecBuf();
  if (!FRowCache || FRecordSize <= 0) return nullptr;
  // A row being inserted has no value before the edit.
  if (ActiveBuffer() && GetBookmarkFlag(ActiveBuffer()) != dataset::bfCurrent) return nullptr;
  if (!FOldValueBuffer) FOldValueBuffer = std::make_unique<std::byte[]>(static_cast<std::size_t>(FRecordSize));
  // Edits are made in the active buffer, so the cached row still has the values from before the
  // edit. It is copied to a buffer of its own so that the pending edit is not overwritten.
  FRowCache->GetBuffer(FOldValueBuffer.get(), FCurrent);
  return FOldValueBuffer.get();
}

bool TcsDataset::GetFieldData(const TField& field, void* destination) {
  std::byte* buffer = GetActiveRecBuf();
  if (!buffer) return false;
  if (field.Calculated()) {
    const TDataSetState state = State();
    // In other states, such as the reading of old values, a calculated field reads as NULL.
    if (state != dataset::dsBrowse && state != dataset::dsEdit && state != dataset::dsInsert &&
        state != dataset::dsCalcFields)
      return false;
  } else if (field.FieldNo() < 1 || field.FieldNo() > FFieldOffsets.Count()) {
    return false;
  }
  const std::byte* slot = Slot(field, buffer);
  const bool present = slot[0] != std::byte{0};
  // A null destination just asks whether there is a value, as TBlobStream does. Otherwise the
  // destination must have room for the field's full data size.
  if (present && destination) std::memcpy(destination, slot + 1, static_cast<std::size_t>(field.DataSize()));
  return present;
}

void TcsDataset::SetFieldData(const TField& field, const void* source) {
  std::byte* buffer = GetActiveRecBuf();
  if (!buffer) throw EDatabaseError("Dataset not in edit mode.");
  if (!field.Calculated() && (field.FieldNo() < 1 || field.FieldNo() > FFieldOffsets.Count()))
    throw EDatabaseError("Field '" + field.FieldName() + "' not found");
  std::byte* slot = Slot(field, buffer);
  const auto size = static_cast<std::size_t>(field.DataSize());
  slot[0] = source ? std::byte{1} : std::byte{0};
  if (!source) {
    // A blob column keeps its id under the NULL mark, so a later value can go to the same entry;
    // other fields have their bytes cleared.
    if (!field.IsBlob() || field.Calculated()) std::memset(slot + 1, 0, size);
    return;
  }
  if (!field.Calculated() && IsBlobType(field.StorageType())) {
    // For blob columns source must point to a std::string, not to raw bytes; TBlobStream passes
    // its data this way.
    SetBlobData(field, buffer, *static_cast<const std::string*>(source));
    return;
  }
  if (!field.Calculated() && dataset::IsStringType(field.StorageType()) && FQueryOptions.Contains(TrimAllStrings)) {
    // Trailing blanks and control characters go; bytes of 0x80 and above are text.
    std::string_view text = SlotText(static_cast<const std::byte*>(source), static_cast<int>(size));
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    // Zeroes the slot first so that no tail of a longer earlier text remains, and the copy leaves
    // the last byte free for the terminator. "Rome \r\n" is stored as "Rome".
    std::memset(slot + 1, 0, size);
    std::memcpy(slot + 1, text.data(), std::min(text.size(), size > 0 ? size - 1 : 0));
    return;
  }
  // Copies the full size whatever the value's real length, so source must provide that many bytes.
  std::memcpy(slot + 1, source, size);
}

void TcsDataset::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0) std::memset(buffer + FCalcOffset, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

// ---- bookmarks ------------------------------------------------------------------------------

void TcsDataset::GetBookmarkData(TConstRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + FBookmarkOffset, kBookmarkSize);
}

void TcsDataset::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + FBookmarkOffset, data, kBookmarkSize);
}

TBookmarkFlag TcsDataset::GetBookmarkFlag(TConstRecordBuffer buffer) {
  // Trailer bytes 0 to 3 hold the record number, byte 4 is spare and byte 5 holds the flag.
  return static_cast<TBookmarkFlag>(buffer[FBookmarkOffset + 5]);
}

void TcsDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[FBookmarkOffset + 5] = static_cast<std::byte>(flag);
}

bool TcsDataset::FindBookmark(int32_t recordNo) {
  if (!FRowCache) return false;
  auto scan = [&]() -> int {
    // A scan is needed because after a sort the record number no longer equals the position.
    for (int i = 1; i <= FRowCache->Count(); ++i)
      if (RecordNoOf(FRowCache->Row(i)) == recordNo) return i;
    return 0;
  };
  // Skips the scan when the cursor is already on the wanted row.
  if (FCurrent > 0 && FCurrent <= FRowCache->Count() && RecordNoOf(FRowCache->Row(FCurrent)) == recordNo) return true;
  int position = scan();
  if (position == 0 && !FAllFetched) {
    // The row may not have been fetched yet, so the rest of the result is read before giving up.
    // This can be slow on a large result.
    FetchRows(0);
    position = scan();
  }
  if (position == 0) return false;
  // Moves the cursor to the row; when nothing is found FCurrent stays where it was.
  FCurrent = position;
  return true;
}

void TcsDataset::InternalGotoBookmark(const void* bookmark) {
  int32_t recordNo = 0;
  std::memcpy(&recordNo, bookmark, sizeof recordNo);
  if (!FindBookmark(recordNo)) throw EDatabaseError("Bookmark not found.");
}

bool TcsDataset::BookmarkValid(const TBookmark& bookmark) {
  if (!Active() || !FRowCache || bookmark.size() != static_cast<std::size_t>(kBookmarkSize)) return false;
  int32_t recordNo = 0;
  std::memcpy(&recordNo, bookmark.data(), sizeof recordNo);
  return FindBookmark(recordNo);
}

int TcsDataset::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark comes before any other, and two empty ones are equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  int32_t x = 0, y = 0;
  std::memcpy(&x, a.data(), std::min<std::size_t>(a.size(), sizeof x));
  std::memcpy(&y, b.data(), std::min<std::size_t>(b.size(), sizeof y));
  // Compares record numbers, which is the order of fetching: row 3 comes before row 7 even when a
  // sort has put 7 first.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ---- moving -----------------------------------------------------------------------------------

TGetResult TcsDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) {
  if (!FRowCache) return dataset::grEOF;
  // Goes round again when the filter rejects a row, so next and prior skip to the nearest row that
  // passes.
  for (;;) {
    TGetResult result = dataset::grOK;
    switch (mode) {
      case dataset::gmCurrent:
        if (FCurrent < 1 || FCurrent > FRowCache->Count()) result = dataset::grError;
        break;
      case dataset::gmNext:
        ++FCurrent;
        if (FCurrent > FRowCache->Count()) {
          if (FAllFetched) {
            result = dataset::grEOF;
          } else if (!FetchNext()) {
            result = dataset::grEOF;
          }
          // Stops FCurrent one past the last row however often next is asked. With 10 cached rows
          // it goes from 10 to 11: a fetched row makes 11 the last, and at the end 11 means after
          // the last.
          FCurrent = result == dataset::grEOF ? FRowCache->Count() + 1 : FRowCache->Count();
        }
        break;
      case dataset::gmPrior:
        if (FCurrent <= 1) {
          // Stays before the first row, so that the following next gives row 1.
          FCurrent = 0;
          result = dataset::grBOF;
        } else {
          // From after the last row, 11 with 10 rows cached, this leads to row 10.
          FCurrent = std::min(FCurrent - 1, FRowCache->Count());
        }
        break;
    }
    if (result != dataset::grOK) return result;
    FRowCache->GetBuffer(buffer, FCurrent);
    SetBookmarkFlag(buffer, dataset::bfCurrent);
    // Calculated before the filter runs, so that a filter can use calculated fields.
    GetCalcFields(buffer);
    if (FilterRecord(buffer)) return dataset::grOK;
    // The current row cannot be skipped, and another round would test the same row for ever.
    if (mode == dataset::gmCurrent) return dataset::grError;
  }
}

void TcsDataset::InternalLast() {
  // The last row is known only once everything is fetched. The cursor then stands after it, so
  // that a step back reaches it.
  FetchRows(0);
  FCurrent = (FRowCache ? FRowCache->Count() : 0) + 1;
}

// Counts the rows fetched so far, including those the filter hides, so it can grow while the
// dataset is read.
int TcsDataset::GetRecordCount() { return FRowCache ? FRowCache->Count() : 0; }

int TcsDataset::GetRecNo() {
  // Before the first row of a filled cache the answer is 1, not 0.
  if (FCurrent == 0 && FRowCache && FRowCache->Count() > 0) return 1;
  return FCurrent;
}

void TcsDataset::InternalSetRecNo(int recNo) {
  if (!FRowCache || recNo < 1) return;
  while (FRowCache->Count() < recNo && !FAllFetched && FetchNext()) {}
  const int count = FRowCache->Count();
  // A number past the end goes to the last row: 7 with 5 rows gives 5. An empty result leaves the
  // cursor alone.
  if (count > 0) FCurrent = std::min(recNo, count);
}

// ---- locate and lookup ------------------------------------------------------------------------

std::vector<TField*> TcsDataset::FieldList(std::string_view names) const {
  std::vector<TField*> fields;
  // Splits at semicolons, trims blanks and skips empty parts: "ID; NAME;" gives ID and NAME.
  while (!names.empty()) {
    const auto semi = names.find(';');
    const std::string_view name = text::TrimBlanks(names.substr(0, semi));
    if (!name.empty()) fields.push_back(&FieldByName(name));
    if (semi == std::string_view::npos) break;
    names.remove_prefix(semi + 1);
  }
  return fields;
}

namespace {

// A key value in the slot format of its field: the text of string kinds, the value bytes
// of the others. Never larger than the field's slot.
struct TKey {
  // Tells LocateRecord whether to compare Text or Bytes.
  bool IsText = false;
  std::string Text;
  std::vector<std::byte> Bytes;
};

template <class T>
void PutValue(std::vector<std::byte>& bytes, T value) {
  // Copies no more than the slot has; bytes beyond the value keep the zeros they were given
  // before.
  std::memcpy(bytes.data(), &value, std::min(sizeof value, bytes.size()));
}

// Converts a key value for field; false for a NULL key.
bool KeyValueToBuffer(const TValue& value, const TField& field, TKey& key) {
  if (value.IsNull()) return false;
  const TFieldType type = field.StorageType();
  // The comparison covers the whole slot, so the bytes a value does not reach must be zero and not
  // left undefined.
  key.Bytes.assign(static_cast<std::size_t>(std::max(field.DataSize(), 0)), std::byte{0});
  key.IsText = false;
  switch (type) {
    case ftUnknown: throw EDatabaseError("Field '" + field.FieldName() + "' is of undefined type.");
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
      key.IsText = true;
      key.Text = value.AsString();
      return true;
    case ftSmallint:
    // Both kinds share the same 16 bits: a word of 40000 becomes -25536 here, with the same bytes
    // as the unsigned number.
    case ftWord: PutValue(key.Bytes, static_cast<int16_t>(value.AsLargeInt())); return true;
    case ftBoolean: PutValue(key.Bytes, static_cast<int16_t>(value.AsBoolean() ? 1 : 0)); return true;
    case ftInteger:
    case ftAutoInc: PutValue(key.Bytes, static_cast<int32_t>(value.AsLargeInt())); return true;
    case ftFloat:
    case ftCurrency: PutValue(key.Bytes, value.AsFloat()); return true;
    // The date and time kinds are turned into whole units, days or milliseconds, as the comparison
    // is made on bytes.
    case ftDate: PutValue(key.Bytes, dataset::DateTimeToDayNumber(value.AsDateTime())); return true;
    case ftTime: PutValue(key.Bytes, dataset::DateTimeToMSecOfDay(value.AsDateTime())); return true;
    case ftDateTime: PutValue(key.Bytes, dataset::DateTimeToMSecs(value.AsDateTime())); return true;
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      key.IsText = true;
      key.Text = value.AsString();
      return true;
    // Leaves no bytes to compare, which LocateRecord takes as a match for this key.
    case ftCursor: key.Bytes.clear(); return true;
    case ftLargeint: PutValue(key.Bytes, value.AsLargeInt()); return true;
    default: throw EDatabaseError("Field '" + field.FieldName() + "' has an unsupported type.");
  }
}

bool TextMatches(std::string_view value, std::string_view key, TLocateOptions options) {
  std::string a, b;
  // Both sides are converted to upper case, so neither the key nor the row has to be in a given
  // case.
  if (options & dataset::loCaseInsensitive) {
    a = text::UpperCase(value);
    b = text::UpperCase(key);
    value = a;
    key = b;
  }
  // The key has to be the start of the value: "ber" finds "Berlin" when case is ignored too, and
  // an empty key matches everything.
  if (options & dataset::loPartialKey) return value.starts_with(key);
  return value == key;
}

}  // namespace

bool TcsDataset::LocateRecord(const std::vector<TField*>& keys, const std::vector<TValue>& keyValues,
                              TLocateOptions options) {
  // A single NULL key finds nothing, whatever the number of key fields. With several keys, one
  // NULL among them ends the search below.
  if (keyValues.size() == 1 && keyValues.front().IsNull()) return false;
  if (keys.size() != keyValues.size()) throw EDatabaseError("Locate needs one key value for each key field");
  // Settles a pending edit first, so that the search does not run against a row that is still
  // being changed.
  CheckBrowseMode();
  if (!FRowCache || keys.empty()) return false;
  // The keys are converted once, before the scan, and not again for each row.
  std::vector<TKey> converted(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k)
    if (!KeyValueToBuffer(keyValues[k], *keys[k], converted[k])) return false;
  for (int i = 1;; ++i) {
    // The search starts at the first row whatever the cursor's position and fetches as it goes, so
    // a match near the start leaves the rest unread.
    if (i > FRowCache->Count() && (FAllFetched || !FetchNext())) return false;
    const std::byte* row = FRowCache->Row(i);
    bool match = true;
    for (std::size_t k = 0; k < keys.size() && match; ++k) {
      const TField& field = *keys[k];
      const TKey& key = converted[k];
      if (field.Calculated()) {
        match = false;  // calculated fields are not part of the cached rows
        break;
      }
      const std::byte* slot = row + FFieldOffsets.GetOffset(field.FieldNo() - 1);
      if (key.IsText) {
        const std::string value = IsBlobType(field.StorageType()) ? GetBlobData(field, row)
                                                                  : std::string(SlotText(slot + 1, field.DataSize()));
        match = TextMatches(value, key.Text, options);
      } else {
        match = key.Bytes.empty() || std::memcmp(slot + 1, key.Bytes.data(), key.Bytes.size()) == 0;
      }
    }
    if (match) {
      // FCurrent changes just on a match, so a failed search leaves the cursor in place although
      // more rows may now be cached.
      FCurrent = i;
      return true;
    }
  }
}

bool TcsDataset::Locate(std::string_view keyFields, const std::vector<TValue>& keyValues, TLocateOptions options) {
  CheckActive();
  const std::vector<TField*> keys = FieldList(keyFields);
  // The before-scroll handler runs even when nothing is found; the after-scroll handler runs after
  // a hit.
  DoBeforeScroll();
  if (!LocateRecord(keys, keyValues, options)) return false;
  // LocateRecord moves just FCurrent; the record buffers are brought in line with it here.
  Resync();
  DoAfterScroll();
  return true;
}

std::vector<TValue> TcsDataset::LookupValues(std::string_view keyFields, const std::vector<TValue>& keyValues,
                                             std::string_view resultFields) {
  CheckActive();
  const std::vector<TField*> keys = FieldList(keyFields);
  const std::vector<TField*> results = FieldList(resultFields);
  // One entry for each result field, returned unfilled when no row matches.
  std::vector<TValue> values(results.size());
  const int32_t current = FCurrent;
  struct RestoreCurrent {
    TcsDataset& DataSet;
    int32_t Current;
    // LocateRecord moves the cursor; this puts it back on every way out, an exception included, so
    // a lookup does not scroll the dataset.
    ~RestoreCurrent() { DataSet.FCurrent = Current; }
  } restore{*this, current};
  if (!LocateRecord(keys, keyValues, 0)) return values;
  // The found row with its calculated fields, read in the calculating state.
  auto row = AllocRecordBuffer();
  FRowCache->GetBuffer(row.get(), FCurrent);
  GetCalcFields(row.get());
  const TDataSetState state = State();
  const TRecordBuffer calc = CalcBuffer();
  struct RestoreState {
    TcsDataset& DataSet;
    TDataSetState State;
    TRecordBuffer Calc;
    ~RestoreState() {
      // Declared after row, this guard is destroyed before it, so the calculation buffer no longer
      // points to the row when that is freed.
      DataSet.SetState(State);
      DataSet.SetCalcBuffer(Calc);
    }
  } restoreState{*this, state, calc};
  SetState(dataset::dsCalcFields);
  SetCalcBuffer(row.get());
  for (std::size_t i = 0; i < results.size(); ++i) values[i] = results[i]->Value();
  return values;
}

// ---- sorting ------------------------------------------------------------------------------------

void TcsDataset::SortByField(std::string_view fieldName, bool descending) {
  if (!Active()) return;
  CheckBrowseMode();
  // Rows fetched later would be added at the end, out of order.
  if (!FAllFetched) throw EDatabaseError("Only fully cached record sets can be sorted");
  if (!FRowCache || FRowCache->Count() < 2) return;
  TField* field = FindField(text::TrimBlanks(fieldName));
  if (!field) return;
  // Holds the current row's record number, which stays with the row, so the cursor can follow it
  // to its new place.
  const TBookmark bookmark = GetBookmark();
  if (field->Calculated()) {
    SortByCalcField(*field, !descending);
  } else {
    std::byte* row = FRowCache->Row(1);
    // A column's slot has the same offset in every row, so the first row serves to measure it.
    FRowCache->Sort(field, static_cast<int32_t>(Slot(*field, row) - row), !descending);
  }
  if (bookmark.empty()) FCurrent = 0;
  else InternalGotoBookmark(bookmark.data());
  Resync();
  DoAfterScroll();
}

// The cached rows hold no calculated values: the rows are sorted as whole records, each
// with its calculated fields computed, in a copy that exists only for the sort, and are
// stored back in that order.
void TcsDataset::SortByCalcField(const TField& field, bool ascending) {
  TcsBuffers whole;
  // Full record size, so that the copy has room for the calculated part the cache leaves out.
  whole.SetRecordSize(FRecordSize);
  auto scratch = AllocRecordBuffer();
  for (int i = 1; i <= FRowCache->Count(); ++i) {
    FRowCache->GetBuffer(scratch.get(), i);
    GetCalcFields(scratch.get());
    whole.Add(scratch.get());
  }
  whole.Sort(&field, FCalcOffset + field.Offset(), ascending);
  // The trailer moves with its row, so bookmarks taken before the sort stay valid.
  for (int i = 1; i <= whole.Count(); ++i) FRowCache->PutBuffer(whole.Row(i), i);
}

// ---- blob streams -------------------------------------------------------------------------------

std::unique_ptr<TMemoryStream> TcsDataset::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob() && !IsBlobType(field.StorageType()))
    throw EDatabaseError("Field '" + field.FieldName() + "' is not a blob field");
  return std::make_unique<TBlobStream>(field, mode);
}

TBlobStream::TBlobStream(TField& field, TBlobStreamMode mode)
    : FField(&field), FDataSet(dynamic_cast<TcsDataset*>(&field.DataSet())) {
  if (!FDataSet) throw EDatabaseError("Field '" + field.FieldName() + "' is not of a SQL dataset");
  TRecordBuffer buffer = FDataSet->GetActiveRecBuf();
  // Without an active record the stream stays empty, and the destructor writes nothing back.
  FOpened = buffer != nullptr;
  if (!FOpened) return;
  if (mode == dataset::bmWrite || mode == dataset::bmReadWrite) {
    if (field.ReadOnly()) throw EDatabaseError("Field '" + field.DisplayName() + "' is read-only");
    const TDataSetState state = FDataSet->State();
    if (state != dataset::dsEdit && state != dataset::dsInsert) throw EDatabaseError("Dataset not in edit mode.");
  }
  if (mode == dataset::bmWrite) {
    Clear();
    // Set at once, so that a stream opened for writing clears the field even when nothing is
    // written to it.
    FModified = true;
  } else if (mode == dataset::bmRead || mode == dataset::bmReadWrite) {
    // Tests for a value first: a NULL field gives an empty stream, whatever id is left in its
    // slot.
    if (FDataSet->GetFieldData(field, nullptr)) FData = FDataSet->GetBlobData(field, buffer);
  }
  FPosition = 0;
}

void TBlobStream::Truncate() {
  Clear();
  // Needed for the emptied data to reach the field when the stream is destroyed.
  FModified = true;
}

TBlobStream::~TBlobStream() {
  // Changes reach the field here and not at each write, so the stream must be destroyed before the
  // record is posted and while the field still exists.
  if (!FModified || !FOpened) return;
  try {
    if (FData.empty()) {
      // An empty stream stores NULL, not an empty value.
      FField->SetData(nullptr);
    } else {
      FField->SetData(&FData);
    }
    FField->SetModified(true);
  } catch (...) {
    // A failure while writing back cannot leave a destructor; the field keeps its
    // previous value.
  }
}

}  // namespace kalvora::dataaccess
