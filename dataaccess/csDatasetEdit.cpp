// TcsDataset: editing (posting, inserting and deleting rows and writing them to the
// database), the master/detail link and the provider-support operations.
#include <cstring>

#include "dataaccess/csDataset.h"

namespace kalvora::dataaccess {

using dataset::TRecordBuffer;

// ---- update settings ---------------------------------------------------------------------------

void TcsDataset::SetUpdateObject(TSQLUpdate* updateObject) {
  if (updateObject == FUpdateObject) return;
  if (FUpdateObject && FUpdateObject->FDataSet == this) FUpdateObject->Link(nullptr);
  FUpdateObject = updateObject;
  if (FUpdateObject) {
    if (TcsDataset* previous = FUpdateObject->FDataSet; previous && previous != this) previous->FUpdateObject = nullptr;
    FUpdateObject->Link(this);
    FUpdateParams.reset();  // the two exclude each other
  }
}

void TcsDataset::SetUpdateParams(const TUpdateParams* params) {
  if (!params) {
    FUpdateParams.reset();
    return;
  }
  SetUpdateObject(nullptr);
  FUpdateParams = std::make_unique<TUpdateParams>(*params);
}

bool TcsDataset::IsUniDirectional() const noexcept {
  return FRowCache ? FRowCache->SingleBufferMode() : FExecuteOptions.Contains(eoUniDirectional);
}

bool TcsDataset::GetCanModify() {
  if (IsUniDirectional()) return false;
  return FUpdateObject || FQueryOptions.Contains(LocalEdit) || (FUpdateParams && !FUpdateParams->TableName.empty());
}

void TcsDataset::CheckCanModify() {
  // The cache keeps only the row read last: a post or delete, which reads every row
  // first, would write or remove another row than the one shown.
  if (IsUniDirectional()) throw EDatabaseError(kUniDirectionalEdit);
  TDataSet::CheckCanModify();
}

// ---- writing a row ------------------------------------------------------------------------------

bool TcsDataset::HandleUpdateError(const EDatabaseError& error, TUpdateKind kind) {
  if (!OnUpdateError) return false;
  TUpdateAction action = uaFail;
  OnUpdateError(*this, error, kind, action);
  return action == uaAbort;
}

void TcsDataset::ApplyUpdateParams(TUpdateKind kind) {
  if (!FUpdateParams) throw EDatabaseError("No update settings for the generated statements");
  const std::vector<std::string> lines = BuildUpdateSQL(*this, *FUpdateParams, kind);
  if (lines.empty()) return;
  std::string sql;
  for (std::size_t i = 0; i < lines.size(); ++i) sql += (i ? "\r\n" : "") + lines[i];
  TcsDataset statement;
  statement.SetDataBaseName(FDataBaseName);
  statement.SetSQL(FlattenSQL(sql));
  SetParamsFromDataSet(*this, statement.Params());
  try {
    statement.ExecSQL();
    if (statement.RowsAffected() < 1) throw EDatabaseError(kUpdateFailed);
  } catch (const EDatabaseError& e) {
    if (HandleUpdateError(e, kind)) throw EAbort();
    throw;
  }
}

void TcsDataset::ApplyUpdateObjectOrParams(TUpdateKind kind) {
  if (FUpdateObject) FUpdateObject->Apply(kind);
  else if (FUpdateParams && (kind == ukDelete || !FUpdateParams->TableName.empty())) ApplyUpdateParams(kind);
}

// Writes the active row (post) or the current row (delete) in the first way that applies.
void TcsDataset::WriteRow(TUpdateKind kind) {
  const bool local = FQueryOptions.Contains(LocalEdit);
  if (OnUpdateRecord && (kind == ukDelete || !local)) {
    TUpdateAction action = uaFail;
    OnUpdateRecord(*this, kind, action);
    if (action == uaFail || action == uaAbort) throw EAbort();
    // A handler that wrote the row (or skips it) is the only writer.
    if (kind == ukDelete || action != uaRetry) return;
  }
  if (local) return;
  if (kind == ukDelete) {
    ApplyUpdateObjectOrParams(kind);
    return;
  }
  try {
    ApplyUpdateObjectOrParams(kind);
  } catch (const EcsSQLError& e) {
    if (!OnPostError) throw;
    TDataAction action = daFail;
    OnPostError(*this, e, action);
    if (action == daAbort) throw EAbort();
    throw;
  }
}

// Every row is fetched before a change, and the reading cursor is closed, so that the
// change does not wait on it nor shift the rows still to come.
void TcsDataset::FetchAllForUpdate() {
  if (!FAllFetched) FetchRows(0);
  if (FConnection && FDatabase && FDatabase->Driver()) FDatabase->Driver()->CloseCursor(FConnection.get());
}

void TcsDataset::TrimStringsForPost(TRecordBuffer buffer) {
  const bool blankToNull = FQueryOptions.Contains(ConvertBlankToNull);
  for (const auto& item : Fields()) {
    const TField& field = *item;
    if (field.Calculated() || field.ReadOnly() || !dataset::IsStringType(field.StorageType()) || field.FieldNo() < 1)
      continue;
    std::byte* slot = Slot(field, buffer);
    if (slot[0] == std::byte{0}) continue;
    auto* text = reinterpret_cast<char*>(slot + 1);
    std::size_t n = strnlen(text, static_cast<std::size_t>(field.DataSize()));
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') text[--n] = '\0';
    std::size_t lead = 0;
    while (lead < n && static_cast<unsigned char>(text[lead]) <= ' ') ++lead;
    if (blankToNull && lead == n) {
      slot[0] = std::byte{0};
      std::memset(slot + 1, 0, static_cast<std::size_t>(field.DataSize()));
    }
  }
}

void TcsDataset::InternalEdit() {
  // The row being edited gets blob values of its own, so that the cached row keeps the
  // values before the edit (old values, Cancel).
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer || !FBlobs) return;
  for (const auto& item : Fields()) {
    const TField& field = *item;
    if (field.Calculated() || !IsBlobType(field.StorageType()) || field.FieldNo() < 1) continue;
    std::byte* slot = Slot(field, buffer);
    int32_t id = 0;
    std::memcpy(&id, slot + 1, sizeof id);
    if (id == 0 || !FBlobs->IsStored(id)) continue;
    const int32_t copy = FBlobs->Add(FBlobs->GetBlob(id));
    std::memcpy(slot + 1, &copy, sizeof copy);
  }
}

void TcsDataset::InternalPost() {
  const dataset::TDataSetState state = State();
  if (state != dataset::dsEdit && state != dataset::dsInsert) return;
  FetchAllForUpdate();
  TRecordBuffer buffer = ActiveBuffer();
  TrimStringsForPost(buffer);
  WriteRow(state == dataset::dsEdit ? ukModify : ukInsert);
  if (state == dataset::dsInsert) InternalAddRecord(buffer, GetBookmarkFlag(buffer) == dataset::bfEOF);
  else FRowCache->PutBuffer(buffer, FCurrent);
  if (OnPost) {
    OnPost(*this);
    FRowCache->PutBuffer(buffer, FCurrent);
  }
}

void TcsDataset::InternalAddRecord(TRecordBuffer buffer, bool append) {
  if (append) FetchRows(0);
  ++FLastRecordNo;
  SetBookmarkFlag(buffer, dataset::bfCurrent);
  std::memcpy(buffer + FBookmarkOffset, &FLastRecordNo, sizeof FLastRecordNo);
  if (append || FCurrent < 1 || FCurrent > FRowCache->Count()) {
    FRowCache->Add(buffer);
    FCurrent = FRowCache->Count();
  } else {
    FRowCache->Insert(FCurrent, buffer);
  }
  ++FRowCount;
}

void TcsDataset::InternalDelete() {
  FetchAllForUpdate();
  WriteRow(ukDelete);
  if (!FRowCache->Delete(FCurrent)) return;
  --FRowCount;
  if (FCurrent > FRowCache->Count()) FCurrent = FRowCache->Count();
}

// ---- master/detail -------------------------------------------------------------------------------

void TcsDataset::SetDataSource(dataset::TDataSource* source) {
  if (source && IsLinkedTo(source)) throw EDatabaseError("Recursive datalinks not allowed");
  FDatalink->SetDataSource(source);
  if (Active()) RefreshFromMaster();
}

void TcsDataset::RefreshFromMaster() {
  dataset::TDataSet* master = MasterDataSet();
  if (!master || !master->Active()) return;
  const dataset::TDataSetState state = master->State();
  if (state == dataset::dsEdit || state == dataset::dsInsert || state == dataset::dsSetKey) return;
  if (!Active()) return;
  // A pending edit belongs to a row of the rows about to be replaced: it is posted (or,
  // unmodified, cancelled) first, so that it never reaches another row.
  CheckBrowseMode();
  InternalRefresh();
  FCurrent = 0;
  Resync();
  // Its own details follow first, so that an AfterOpen handler sees theirs too.
  NotifyRecordChanged();
  DoAfterOpen();
}

// ---- provider support -------------------------------------------------------------------------------

int TcsDataset::PSExecuteStatement(const std::string& sql, const TParams& params, std::unique_ptr<TcsDataset>* result) {
  auto statement = std::make_unique<TcsDataset>();
  statement->SetDataBaseName(FDataBaseName);
  statement->SetSQL(sql);
  statement->Params().AssignValues(params);
  if (result) {
    statement->Open();
    const int changed = statement->RowsAffected();
    *result = std::move(statement);
    return changed;
  }
  statement->ExecSQL();
  return statement->RowsAffected();
}

void TcsDataset::PSReset() {
  if (!Active()) return;
  Close();
  Open();
}

void TcsDataset::PSStartTransaction() {
  ResolveDatabase();
  FDatabase->StartTransaction();
}

void TcsDataset::PSEndTransaction(bool commit) {
  if (!FDatabase) return;
  if (commit) FDatabase->Commit();
  else FDatabase->Rollback();
}

bool TcsDataset::PSInTransaction() { return FDatabase && FDatabase->InTransaction(); }

EUpdateError TcsDataset::PSGetUpdateException(const std::exception& e, const EUpdateError* previous) {
  const auto* sqlError = dynamic_cast<const EcsSQLError*>(&e);
  return EUpdateError(e.what(), sqlError ? sqlError->ErrorCode() : 0, previous ? previous->ErrorCode() : 0);
}

bool TcsDataset::PSUpdateRecord(TUpdateKind kind, dataset::TDataSet& delta) {
  if (!FUpdateObject || FUpdateObject->SQL(kind).empty()) return false;
  std::string sql;
  for (const auto& line : FUpdateObject->SQL(kind)) sql += (sql.empty() ? "" : "\r\n") + line;
  TcsDataset statement;
  statement.SetDataBaseName(FDataBaseName);
  statement.SetSQL(FlattenSQL(sql));
  TParams& params = statement.Params();
  for (int i = 0; i < params.Count(); ++i) {
    TParam& p = params[i];
    std::string_view name = p.Name();
    const bool old = name.size() >= 4 && SameText(name.substr(0, 4), "OLD_");
    if (old) name.remove_prefix(4);
    TField* field = delta.FindField(name);
    if (!field) continue;
    p.AssignFieldValue(*field, old ? field->OldValue() : field->Value());
  }
  statement.ExecSQL();
  if (statement.RowsAffected() < 1) throw EDatabaseError(kUpdateFailed);
  return true;
}

}  // namespace kalvora::dataaccess
