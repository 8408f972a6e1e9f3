// The SQL dataset: one statement run on a database found by name, its result described as
// fields of the data-set base class, rows fetched one at a time into a row cache as the
// cursor needs them.
//
// Record buffer (FRecordSize bytes, used by the base class's buffers and scratch buffers;
// the row cache keeps each row's first FCalcOffset bytes, without the calculated fields,
// which every read of a row computes afresh):
//   data slots           at FFieldOffsets[FieldNo - 1], one per result column in column
//                        order: a not-null flag byte, then FieldDataSize bytes of value
//                        (blobs and memos: a 4-byte id into FBlobs)
//   record number        at FBookmarkOffset (FDataSize), signed 32 bits: the bookmark
//   spare byte, bookmark flag byte
//   calculated fields    at FCalcOffset, CalcFieldsSize() bytes (flag and value per field)
//
// Connections: the dataset takes one from its database's pool the first time it runs its
// statement and keeps it while it reads. Closing hands it back when the database pools
// (ConnectionPoolSize > 0), otherwise the dataset keeps it for its next open; a change of
// DataBaseName and destruction always hand it back. A connection goes back only after its
// cursor is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/csClasses.h"
#include "dataaccess/csDB.h"
#include "dataaccess/csDatalink.h"
#include "dataaccess/csDriver.h"
#include "dataaccess/csUpdate.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/param.h"

namespace kalvora::dataaccess {

using dataset::TBlobStreamMode;
using dataset::TField;
using dataset::TLocateOptions;
using dataset::TParam;
using dataset::TParams;
using dataset::TValue;

class TcsDataset;

// A stream over a blob or memo field of a TcsDataset's current record. Read mode holds the
// stored value; write mode starts empty and, when freed, writes its content into the field
// (an empty stream writes NULL). Bytes written in read-write mode are stored only after
// Truncate.
class TBlobStream : public TMemoryStream {
 public:
  TBlobStream(TField& field, TBlobStreamMode mode);
  ~TBlobStream() override;
  void Truncate();

 private:
  TField* FField;
  TcsDataset* FDataSet;
  bool FOpened = false;
  bool FModified = false;
};

class TcsDataset : public dataset::TDataSet, public TcsDriverDataset {
 public:
  TcsDataset();
  ~TcsDataset() override;

  // --- statement ---
  // The statement text as the caller wrote it, with colon-prefixed parameter names.
  const std::string& SQL() const noexcept { return FSQL; }
  // A text that differs from the current one closes the dataset (keeping its connection)
  // and, with ParamCheck, parses the parameters anew: every occurrence of a name becomes
  // its own positional parameter, and values carry over to parameters of the same name.
  void SetSQL(std::string_view text);
  // Lines joined with CR LF.
  void SetSQL(const std::vector<std::string>& lines);
  // The text handed to the driver ("?" in place of each parameter).
  const std::string& Statement() const noexcept { return FStatement; }
  TParams& Params() noexcept { return FParams; }
  const TParams& Params() const noexcept { return FParams; }
  void SetParams(const TParams& params) { FParams.Assign(params); }
  bool ParamCheck() const noexcept { return FParamCheck; }
  void SetParamCheck(bool value) noexcept { FParamCheck = value; }

  // --- database ---
  const std::string& DataBaseName() const noexcept { return FDataBaseName; }
  virtual void SetDataBaseName(const std::string& name);
  // The database resolved from DataBaseName; null until the first execution.
  TcsCustomDatabase* Database() const noexcept { return FDatabase; }
  // Finds the database by name ("Database '%s' not found").
  void ResolveDatabase();

  TcsExecuteOptions ExecuteOptions() const noexcept { return FExecuteOptions; }
  void SetExecuteOptions(TcsExecuteOptions options) noexcept { FExecuteOptions = options; }
  TcsQueryOptions QueryOptions() const noexcept { return FQueryOptions; }
  void SetQueryOptions(TcsQueryOptions options) noexcept { FQueryOptions = options; }

  // --- execution ---
  // Runs the statement on the driver's main connection (statements without rows).
  virtual void ExecSQL();
  // Rows changed by the last execution; never negative.
  int RowsAffected() const noexcept { return FRowsAffected; }
  void SetPrepared(bool value);
  // Fills params from the source's fields of the same names; a name starting with
  // "OLD_" takes the field's old value.
  static void SetParamsFromDataSet(dataset::TDataSet& source, TParams& params);

  // --- cursor ---
  bool Locate(std::string_view keyFields, const std::vector<TValue>& keyValues, TLocateOptions options = 0) override;
  using dataset::TDataSet::Locate;
  std::vector<TValue> LookupValues(std::string_view keyFields, const std::vector<TValue>& keyValues,
                                   std::string_view resultFields) override;
  bool BookmarkValid(const dataset::TBookmark& bookmark) override;
  int CompareBookmarks(const dataset::TBookmark& a, const dataset::TBookmark& b) override;
  std::unique_ptr<TMemoryStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  // Whether every row of the result has been fetched.
  bool AllFetched() const noexcept { return FAllFetched; }
  // The memory the cached rows and their blob and memo values take now (0 when closed).
  std::size_t CachedBytes() const noexcept;
  // Sorts the cached rows in memory by the field of that name (compared without regard to
  // case and surrounding blanks), ascending or descending, and keeps the current record
  // (RecNo then reports its new position; bookmarks stay valid). NULLs come first
  // ascending and last descending; rows with equal keys keep their order. A calculated
  // field sorts by its computed value. A pending edit is posted or cancelled first (as
  // by navigation). Raises "Only fully cached record sets can be sorted" while rows are
  // still to be fetched; a closed dataset, fewer than two rows or an unknown name do
  // nothing.
  void SortByField(std::string_view fieldName, bool descending);

  // The stored blob or memo value of field in buffer ("" when none).
  std::string GetBlobData(const TField& field, dataset::TConstRecordBuffer buffer) const;
  void SetBlobData(const TField& field, dataset::TRecordBuffer buffer, std::string_view value);

  // --- editing ---
  // A dataset can be modified when it has an UpdateObject, LocalEdit in QueryOptions, or
  // UpdateParams with a TableName; otherwise Edit, Insert and Delete raise "Cannot modify
  // a read-only dataset". A uni-directional dataset (eoUniDirectional: the cache keeps
  // only the row read last) is never modified: they raise kUniDirectionalEdit. A post or
  // delete first fetches every row, then writes the row (unless LocalEdit) in the first of
  // these ways that applies:
  //   1. OnUpdateRecord: the handler writes it. Its action starts as uaFail; uaFail and
  //      uaAbort abort silently (EAbort; a post stays pending, a delete removes nothing);
  //      uaApplied and uaSkip mean nothing else writes the row; uaRetry on a post hands
  //      it on to way 2 or 3. For a delete the handler is called even with LocalEdit.
  //   2. UpdateObject: its statement for the kind, with parameters from the row.
  //   3. UpdateParams: a generated statement (see BuildUpdateSQL); for a delete even
  //      without a TableName, which then fails.
  // A statement that changes no row fails with kUpdateFailed; that failure or any error
  // while executing goes to OnUpdateError first (action uaAbort: silent abort). A post's
  // EcsSQLError then goes to OnPostError (daAbort: silent abort); otherwise it
  // propagates and the edit stays pending. Posting trims trailing blanks and control
  // characters of string fields and, with ConvertBlankToNull, makes blank ones NULL.
  using TUpdateRecordEvent = std::function<void(TcsDataset&, TUpdateKind, TUpdateAction&)>;
  using TUpdateErrorEvent = std::function<void(TcsDataset&, const EDatabaseError&, TUpdateKind, TUpdateAction&)>;
  using TPostErrorEvent = std::function<void(TcsDataset&, const EDatabaseError&, TDataAction&)>;
  TUpdateRecordEvent OnUpdateRecord;
  TUpdateErrorEvent OnUpdateError;
  TPostErrorEvent OnPostError;
  // Called after a posted row is stored in the cache; the row is stored again afterwards.
  TDataSetNotifyEvent OnPost;

  TSQLUpdate* UpdateObject() const noexcept { return FUpdateObject; }
  // Links both sides (the component's previous dataset loses it) and drops UpdateParams;
  // nullptr unlinks.
  void SetUpdateObject(TSQLUpdate* updateObject);
  const TUpdateParams* UpdateParams() const noexcept { return FUpdateParams.get(); }
  // Copies the settings and drops UpdateObject; nullptr drops the settings.
  void SetUpdateParams(const TUpdateParams* params);
  // Runs the statement generated for kind for the current row.
  void ApplyUpdateParams(TUpdateKind kind);

  // --- master/detail ---
  // The data source whose data set is this dataset's master (see csDatalink.h).
  dataset::TDataSource* DataSource() const noexcept { return FDatalink->DataSource(); }
  // Raises "Recursive datalinks not allowed" when source's data set is this dataset or
  // one of its masters; nullptr unlinks.
  void SetDataSource(dataset::TDataSource* source);
  dataset::TDataSource* MasterSource() const override { return DataSource(); }
  // The master, or nullptr.
  dataset::TDataSet* MasterDataSet() const noexcept { return FDatalink->DataSet(); }
  // Runs the statement again with the master's current values, when the master is open
  // and not being edited, and stands on the first row. A pending edit of this dataset is
  // posted (cancelled when unmodified) first; when that fails, nothing is run again.
  void RefreshFromMaster();

  // --- provider support ---
  // Runs sql with a copy of params on this dataset's database: with wantResult the opened
  // dataset is handed over in *result; answers the rows changed.
  int PSExecuteStatement(const std::string& sql, const TParams& params, std::unique_ptr<TcsDataset>* result = nullptr);
  void PSExecute() { ExecSQL(); }
  TParams& PSGetParams() { return Params(); }
  void PSSetParams(const TParams& params) { SetParams(params); }
  void PSSetCommandText(std::string_view text) { SetSQL(text); }
  static std::string PSGetQuoteChar() { return "\""; }
  static bool PSIsSQLBased() { return true; }
  static bool PSIsSQLSupported() { return true; }
  void PSReset();
  void PSStartTransaction();
  void PSEndTransaction(bool commit);
  bool PSInTransaction();
  // The update error for a failure e of one change: the message and, for an EcsSQLError,
  // its first diagnostic's code; previous is the change's earlier failure or nullptr.
  static EUpdateError PSGetUpdateException(const std::exception& e, const EUpdateError* previous);
  // Writes one change of delta (a dataset whose fields hold the new values and whose old
  // values are the row before the change) with the UpdateObject's statement for kind;
  // false when there is none (the caller writes the row itself).
  bool PSUpdateRecord(TUpdateKind kind, dataset::TDataSet& delta);

  // --- TcsDriverDataset: the driver's view ---
  TcsConnection* GetConnection() const override { return FConnection.get(); }
  void AcquireConnection() override;
  void ReleaseConnection(bool force) override;
  bool Prepared() const override { return FPrepared; }
  void AddFieldDef(const std::string& name, TFieldType fieldType, int size, bool required, int fieldNo, bool readOnly,
                   int precision, int displayWidth) override;
  int FieldCount() const override { return dataset::TDataSet::FieldCount(); }
  TcsFieldDesc FieldDesc(int index) const override;
  bool FindDataField(int fieldNo, TcsFieldDesc& field) const override;
  void SetFieldOrigin(int index, const std::string& origin) override;
  void StoreFieldData(int fieldNo, const void* data, std::size_t length, std::byte* buffer) override;
  void StoreNull(int fieldNo, std::byte* buffer) override;
  void StoreBlob(int fieldNo, std::string_view value, std::byte* buffer) override;
  void DatabaseRemoved(TcsCustomDatabase& database) override;

 protected:
  // Runs the statement on the dataset's own connection; the result stays open on it.
  virtual void OpenQuery();

  // Hooks of the data-set base class.
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FCursorOpen; }
  void InternalInitFieldDefs() override;
  int GetRecordSize() const override { return FRecordSize; }
  dataset::TGetResult GetRecord(dataset::TRecordBuffer buffer, dataset::TGetMode mode, bool doCheck) override;
  void InternalFirst() override { FCurrent = 0; }
  void InternalLast() override;
  bool GetFieldData(const TField& field, void* buffer) override;
  void SetFieldData(const TField& field, const void* buffer) override;
  void ClearCalcFields(dataset::TRecordBuffer buffer) override;
  void GetBookmarkData(dataset::TConstRecordBuffer buffer, void* data) override;
  void SetBookmarkData(dataset::TRecordBuffer buffer, const void* data) override;
  dataset::TBookmarkFlag GetBookmarkFlag(dataset::TConstRecordBuffer buffer) override;
  void SetBookmarkFlag(dataset::TRecordBuffer buffer, dataset::TBookmarkFlag flag) override;
  void InternalGotoBookmark(const void* bookmark) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void InternalSetRecNo(int recNo) override;
  void InternalRefresh() override;
  dataset::TRecordBuffer GetActiveRecBuf() override;
  bool GetCanModify() override;
  void CheckCanModify() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override {}
  void InternalDelete() override;
  // Stores a new row in the cache: appended (after fetching every row) or inserted at
  // the current position; it becomes current and gets the next record number.
  void InternalAddRecord(dataset::TRecordBuffer buffer, bool append);

  // Fetches one row into the cache; false (and AllFetched) when the result has no more.
  bool FetchNext();
  // Fetches up to count rows (all with count <= 0); answers how many came.
  int FetchRows(int count);
  // Positions FCurrent on the row of that record number; fetches all rows when it is not
  // cached yet. Answers whether it exists.
  bool FindBookmark(int32_t recordNo);

 private:
  friend class TBlobStream;
  friend class TSQLUpdate;

  void FetchAllForUpdate();
  // Whether the row cache keeps only the row read last (eoUniDirectional when it opened).
  bool IsUniDirectional() const noexcept;
  void TrimStringsForPost(dataset::TRecordBuffer buffer);
  void WriteRow(TUpdateKind kind);
  void ApplyUpdateObjectOrParams(TUpdateKind kind);
  bool HandleUpdateError(const EDatabaseError& error, TUpdateKind kind);

  void QueryChanged();
  void CheckStatement() const;
  int Run(TcsDriverDataset* dataset);
  TcsCustomSQLDriver& Driver() const;
  std::byte* Slot(const TField& field, std::byte* buffer) const;
  // Sorts the cached rows by a calculated field (see SortByField).
  void SortByCalcField(const TField& field, bool ascending);
  int32_t RecordNoOf(const std::byte* buffer) const;
  bool LocateRecord(const std::vector<TField*>& keys, const std::vector<TValue>& keyValues, TLocateOptions options);
  std::vector<TField*> FieldList(std::string_view names) const;
  void DropCache() noexcept;
  void GiveBackAfterFailedOpen() noexcept;
  void LayOutSlots();

  TcsCustomDatabase* FDatabase = nullptr;
  std::string FDataBaseName;
  TcsConnectionPtr FConnection;
  std::string FSQL;
  std::string FStatement;
  TParams FParams;
  bool FParamCheck = true;
  std::unique_ptr<TcsBuffers> FRowCache;
  std::unique_ptr<TcsBlobList> FBlobs;
  TcsFieldOffsets FFieldOffsets;
  std::vector<int> FSlotSizes;            // value bytes of each slot, by FieldNo - 1
  std::vector<const TField*> FFieldByNo;  // bound data field of each column, or null
  std::unique_ptr<std::byte[]> FFetchBuffer;
  std::unique_ptr<std::byte[]> FOldValueBuffer;
  int32_t FDataSize = 0;
  int32_t FRecordSize = 0;
  int32_t FBookmarkOffset = 0;
  int32_t FCalcOffset = 0;  // also the bytes of a cached row
  int32_t FCurrent = -1;
  int32_t FRowCount = 0;
  int32_t FLastRecordNo = 0;
  bool FAllFetched = false;
  bool FCursorOpen = false;
  bool FPrepared = false;
  bool FReplacingSQL = false;
  int FRowsAffected = 0;
  TcsExecuteOptions FExecuteOptions;
  TcsQueryOptions FQueryOptions;
  std::unique_ptr<TcsDatalink> FDatalink;
  TSQLUpdate* FUpdateObject = nullptr;
  std::unique_ptr<TUpdateParams> FUpdateParams;
};

}  // namespace kalvora::dataaccess
