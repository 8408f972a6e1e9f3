// Writing a dataset's edits to its database: the settings of generated statements
// (TUpdateParams), the update component with one statement per kind of change
// (TSQLUpdate), and the helpers that build the generated statements.
//
// A TcsDataset writes a posted or deleted row in one of three ways, tried in this order:
// its OnUpdateRecord handler, its UpdateObject (a TSQLUpdate), or statements generated
// from its UpdateParams. See TcsDataset::InternalPost for the details.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/csErrors.h"
#include "platform/dataset/field.h"

namespace kalvora::dataaccess {

class TcsDataset;

enum TUpdateKind { ukModify = 0, ukInsert = 1, ukDelete = 2 };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
// The answer of a post-error handler.
enum TDataAction { daFail, daAbort, daRetry };
// Which fields form the where clause of generated update and delete statements: the key
// fields with upWhereKeyOnly; also every other update field (not blobs) with upWhereAll;
// also the changed ones with upWhereChanged. A field whose old value is NULL is compared
// with "is null".
enum TUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };

// "Update failed. No rows where affected by transaction.": a generated or update-component
// statement that changed no row.
extern const char* const kUpdateFailed;
// "Operation not allowed on a unidirectional dataset": Edit, Insert, Append or Delete on a
// dataset opened with eoUniDirectional.
extern const char* const kUniDirectionalEdit;

// The failure of one change as the provider interface reports it: the message, the error
// code of the first diagnostic (0 when the failure had none) and that of the previous
// failure of the same change (0 when none).
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& message, int32_t errorCode, int32_t previousError)
      : EDatabaseError(message), FErrorCode(errorCode), FPreviousError(previousError) {}
  const char* ClassName() const noexcept override { return "EUpdateError"; }
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  int32_t PreviousError() const noexcept { return FPreviousError; }

 private:
  int32_t FErrorCode;
  int32_t FPreviousError;
};

// Settings of the statements a dataset generates for its edits.
struct TUpdateParams {
  std::vector<std::string> KeyFields;     // the where clause's key conditions
  std::vector<std::string> UpdateFields;  // the fields inserts and updates write
  std::string TableName;                  // empty: no generated statements for posts
  TUpdateMode UpdateMode = upWhereChanged;
};

// The name quoted for SQL with the quote character. Parts separated by dots outside quotes
// (schema.table, database.schema.table) are quoted one by one; a part that is already a
// well-formed quoted identifier stays as it is, any other part is wrapped in the quote with
// every quote character inside doubled, so no name can end the identifier early. An empty
// quote leaves the name unchanged. Raises EDatabaseError for an empty name or part.
std::string QuoteName(std::string_view quote, std::string_view name);

// Whether the field's value in the pending edit differs from its value before the edit:
// blobs when marked modified; texts compared without trailing blanks unless one side is
// NULL; byte kinds byte by byte; other types by value.
bool FieldChanged(const dataset::TField* field);

// The lines of the statement generated for kind from the dataset's UpdateParams (empty:
// nothing to execute). Field names are written as identifiers and parameters; a name that
// cannot be either (quotes, blanks, commas, semicolons, parentheses, line breaks) raises
// EDatabaseError. With SuppressNullsOnInsert an insert whose fields are all NULL raises
// "No field value to insert into '<table>'"; an update or delete whose where clause would
// have no condition (no key fields, nothing else to compare) raises "No key fields or old
// values for the where clause of '<table>'" rather than change every row.
std::vector<std::string> BuildUpdateSQL(TcsDataset& dataset, const TUpdateParams& params, TUpdateKind kind);

// An update component: a modify, an insert and a delete statement, each run on a
// dataset of its own (created on first use) on the served dataset's database, with its
// parameters filled from the served dataset's fields of the same names ("OLD_" names take
// the field's old value). One thread uses it, with its dataset.
class TSQLUpdate {
 public:
  TSQLUpdate();
  ~TSQLUpdate();
  TSQLUpdate(const TSQLUpdate&) = delete;
  TSQLUpdate& operator=(const TSQLUpdate&) = delete;

  // The dataset it serves; set through TcsDataset::SetUpdateObject.
  TcsDataset* DataSet() const noexcept { return FDataSet; }

  const std::vector<std::string>& ModifySQL() const { return FSQL[ukModify]; }
  const std::vector<std::string>& InsertSQL() const { return FSQL[ukInsert]; }
  const std::vector<std::string>& DeleteSQL() const { return FSQL[ukDelete]; }
  void SetModifySQL(std::vector<std::string> lines) { SetSQL(ukModify, std::move(lines)); }
  void SetInsertSQL(std::vector<std::string> lines) { SetSQL(ukInsert, std::move(lines)); }
  void SetDeleteSQL(std::vector<std::string> lines) { SetSQL(ukDelete, std::move(lines)); }
  const std::vector<std::string>& SQL(TUpdateKind kind) const { return FSQL[kind]; }
  // A new text closes the kind's dataset, clears its parameters and gives it the lines;
  // the same text again only closes it (its parameters stay).
  void SetSQL(TUpdateKind kind, std::vector<std::string> lines);

  // The kind's dataset (null while no dataset is served).
  TcsDataset* GetQuery(TUpdateKind kind);
  // Fills the kind's parameters from the served dataset (else its master's fields).
  void SetParams(TUpdateKind kind);
  // Runs the kind's statement; no changed row is the update-failed error, given to the
  // served dataset's OnUpdateError first (abort makes it a silent EAbort).
  void ExecSQL(TUpdateKind kind);
  void Apply(TUpdateKind kind) {
    SetParams(kind);
    ExecSQL(kind);
  }

 private:
  friend class TcsDataset;
  void Link(TcsDataset* dataSet);  // called by the dataset on both sides of the link

  TcsDataset* FDataSet = nullptr;
  std::array<std::unique_ptr<TcsDataset>, 3> FQueries;
  std::array<std::vector<std::string>, 3> FSQL;
};

}  // namespace kalvora::dataaccess
