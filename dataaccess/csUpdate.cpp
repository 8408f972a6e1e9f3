/*
 * Turns a dataset's edits into SQL, either generated from field settings or supplied as one
 * statement per kind of change. On the generated path BuildUpdateSQL quotes the table name,
 * chooses the fields and returns lines whose :Name and :OLD_Name parameters are still to be
 * filled. On the component path TSQLUpdate keeps each kind's text in FSQL and creates its query on
 * first use. SetParams must run before ExecSQL so that the statement sees the current row's
 * values. The texts outlive the queries, which Link discards when the served dataset changes.
 */
#include "dataaccess/csUpdate.h"

#include "dataaccess/csDataset.h"
#include "platform/dataset/dataset.h"
#include "platform/text/encoding.h"
#include "platform/text/trim.h"

namespace kalvora::dataaccess {

const char* const kUpdateFailed = "Update failed. No rows where affected by transaction.";
const char* const kUniDirectionalEdit = "Operation not allowed on a unidirectional dataset";

// ---- quoting -------------------------------------------------------------------------------

namespace {

// Whether part is exactly one quoted identifier: the quote, characters with every inner
// quote doubled, the quote.
bool IsQuotedIdentifier(std::string_view part, char q) {
  // The size test matters because a lone quote would otherwise serve as both opening and closing
  // quote.
  if (part.size() < 2 || part.front() != q || part.back() != q) return false;
  for (std::size_t i = 1; i + 1 < part.size(); ++i) {
    if (part[i] != q) continue;
    // An inner quote needs a partner that is not the closing quote: in "a"" the quote at index 2
    // could pair only with the last character, so the part is refused and QuotePart wraps it anew.
    if (i + 2 >= part.size() || part[i + 1] != q) return false;
    ++i;
  }
  return true;
}

std::string QuotePart(std::string_view part, char q, std::string_view name) {
  // Both a..b and a trailing dot arrive here as an empty part; the whole dotted name is passed
  // along only for this message.
  if (part.empty()) throw EDatabaseError("Invalid name '" + std::string(name) + "'");
  if (IsQuotedIdentifier(part, q)) return std::string(part);
  std::string out(1, q);
  for (char c : part) {
    out += c;
    if (c == q) out += q;
  }
  out += q;
  return out;
}

// Characters that end a parameter name or an identifier in the generated text.
bool IsPlainFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c == '"' || c == '\'' || c == '`' || c == ' ' || c == ',' || c == ';' || c == ')' || c == '(' || c == '\r' ||
        c == '\n' || c == '\t' || c == ':' || c == '\0')
      return false;
  return true;
}

}  // namespace

std::string QuoteName(std::string_view quote, std::string_view name) {
  if (quote.empty()) return std::string(name);
  const char q = quote.front();
  // Split at dots outside quoted parts.
  std::string out;
  std::size_t start = 0;
  bool inQuotes = false;
  // Runs one step past the end so that the last part is flushed like those before a dot. A doubled
  // quote toggles inQuotes twice and leaves it unchanged. With a double quote as q, dbo.My"T gives
  // "dbo"."My""T", and "a.b".c splits only at its second dot.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] == q) inQuotes = !inQuotes;
    if (i == name.size() || (name[i] == '.' && !inQuotes)) {
      if (!out.empty() || start > 0) out += '.';
      out += QuotePart(name.substr(start, i - start), q, name);
      start = i + 1;
    }
  }
  return out;
}

// ---- changed fields --------------------------------------------------------------------------

bool FieldChanged(const dataset::TField* field) {
  if (!field) return false;
  // Blobs return before either value is read, so the flag alone decides.
  if (field->IsBlob() || dataset::IsBlobType(field->StorageType())) return field->Modified();
  const dataset::TValue now = field->Value();
  const dataset::TValue old = field->OldValue();
  // Two NULLs are no change and one is, so going from NULL to an empty string counts as a change.
  if (now.IsNull() || old.IsNull()) return now.IsNull() != old.IsNull();
  if (dataset::IsStringType(field->DataType()))
    return text::TrimRightControls(now.AsString()) != text::TrimRightControls(old.AsString());
  if (field->DataType() == dataset::ftBytes || field->DataType() == dataset::ftVarBytes)
    return now.AsString() != old.AsString();
  return !(now == old);
}

// ---- generated statements ----------------------------------------------------------------------

namespace {

std::string Ident(const std::string& name) {
  // The same name also follows a colon as a parameter, where quoting cannot protect it, so it is
  // refused rather than escaped.
  if (!IsPlainFieldName(name))
    throw EDatabaseError("Field name '" + name + "' cannot be used in a generated statement");
  return "\"" + name + "\"";
}

bool IsKeyField(const TUpdateParams& params, const std::string& name) {
  for (const auto& key : params.KeyFields)
    if (text::SameText(key, name)) return true;
  return false;
}

// Example: with key ID, update fields ID, Name and City, and only City changed from NULL,
// upWhereChanged gives "ID"=:OLD_ID and "City" is null. upWhereAll adds a condition for Name, and
// upWhereKeyOnly stops after ID.
void AppendWhere(TcsDataset& dataset, const TUpdateParams& params, std::vector<std::string>& lines) {
  lines.emplace_back("where ");
  bool first = true;
  auto add = [&](const std::string& condition) {
    lines.push_back(first ? condition : "and " + condition);
    first = false;
  };
  // Keys are matched by their old values, so an edit that changes ID from 5 to 6 still looks for
  // the row with 5.
  for (const auto& key : params.KeyFields) add(Ident(key) + "=:OLD_" + key);
  for (const auto& name : params.UpdateFields) {
    if (params.UpdateMode == upWhereKeyOnly) break;
    if (IsKeyField(params, name)) continue;
    dataset::TField* field = dataset.FindField(name);
    if (!field || field->IsBlob() || dataset::IsBlobType(field->StorageType())) continue;
    // A NULL old value is compared with "is null": "=" would never find the row.
    if (params.UpdateMode == upWhereAll || FieldChanged(field))
      add(field->OldValue().IsNull() ? Ident(name) + " is null" : Ident(name) + "=:OLD_" + name);
  }
  // Without a condition the statement would change every row of the table.
  if (first) throw EDatabaseError("No key fields or old values for the where clause of '" + params.TableName + "'");
}

std::vector<std::string> BuildModify(TcsDataset& dataset, const TUpdateParams& params, const std::string& table) {
  std::vector<std::string> lines;
  for (const auto& name : params.UpdateFields) {
    dataset::TField* field = dataset.FindField(name);
    if (!field || !FieldChanged(field)) continue;
    const std::string assignment = Ident(name) + "=:" + name;
    lines.push_back(lines.empty() ? "update " + table + " set " + assignment : ", " + assignment);
  }
  // With no changed field the result stays empty, meaning nothing to run, and AppendWhere gets no
  // chance to raise for a missing condition.
  if (!lines.empty()) AppendWhere(dataset, params, lines);
  return lines;
}

std::vector<std::string> BuildInsert(TcsDataset& dataset, const TUpdateParams& params, const std::string& table) {
  const bool suppressNulls = dataset.QueryOptions().Contains(SuppressNullsOnInsert);
  std::vector<std::string> names;
  for (const auto& name : params.UpdateFields) {
    dataset::TField* field = dataset.FindField(name);
    // With the option on, a name without a field is dropped like a NULL one; with it off, every
    // update field is listed.
    if (suppressNulls && (!field || field->IsNull())) continue;
    names.push_back(name);
  }
  // Past this check names has at least one entry, which both uses of lines.back() below rely on.
  if (names.empty()) {
    if (params.UpdateFields.empty()) return {};
    throw EDatabaseError("No field value to insert into '" + params.TableName + "'");
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < names.size(); ++i)
    lines.push_back(i == 0 ? "insert into " + table + " (" + Ident(names[i]) : ", " + Ident(names[i]));
  lines.back() += ")";
  // Follows the order of the column list, since values match columns by position: A and B give
  // "Values(:A" and ", :B)".
  for (std::size_t i = 0; i < names.size(); ++i) lines.push_back((i == 0 ? "Values(:" : ", :") + names[i]);
  lines.back() += ")";
  return lines;
}

}  // namespace

std::vector<std::string> BuildUpdateSQL(TcsDataset& dataset, const TUpdateParams& params, TUpdateKind kind) {
  // Leaves before QuoteName, which raises for an empty table name. A delete continues without
  // update fields because key fields alone can form its condition.
  if (kind != ukDelete && params.UpdateFields.empty()) return {};
  const std::string table = QuoteName("\"", params.TableName);
  switch (kind) {
    case ukModify: return BuildModify(dataset, params, table);
    case ukInsert: return BuildInsert(dataset, params, table);
    case ukDelete: {
      std::vector<std::string> lines{"delete from " + table};
      AppendWhere(dataset, params, lines);
      return lines;
    }
  }
  return {};
}

// ---- the update component ----------------------------------------------------------------------

TSQLUpdate::TSQLUpdate() = default;

TSQLUpdate::~TSQLUpdate() {
  if (FDataSet && FDataSet->FUpdateObject == this) FDataSet->FUpdateObject = nullptr;
}

void TSQLUpdate::Link(TcsDataset* dataSet) {
  // Linking the same dataset again must keep the queries, along with their parameter values.
  if (dataSet == FDataSet) return;
  for (auto& query : FQueries) query.reset();  // they run on the previous dataset's database
  FDataSet = dataSet;
}

void TSQLUpdate::SetSQL(TUpdateKind kind, std::vector<std::string> lines) {
  FSQL[kind] = std::move(lines);
  TcsDataset* query = FQueries[kind].get();
  // Before the first use storing the lines is enough, as GetQuery passes them on when it creates
  // the query.
  if (!query) return;
  query->Close();
  std::string text;
  for (std::size_t i = 0; i < FSQL[kind].size(); ++i) text += (i ? "\r\n" : "") + FSQL[kind][i];
  // The same statement keeps the parameters parsed from it: cleared, they would not come
  // back, since the dataset parses only a text that differs.
  if (text == query->SQL()) return;
  // Must precede SetSQL, which parses the new parameters; clearing afterwards would lose them.
  query->Params().Clear();
  query->SetSQL(std::string_view(text));
}

TcsDataset* TSQLUpdate::GetQuery(TUpdateKind kind) {
  if (!FQueries[kind] && FDataSet) {
    auto query = std::make_unique<TcsDataset>();
    query->SetDataBaseName(FDataSet->DataBaseName());
    query->SetSQL(FSQL[kind]);
    FQueries[kind] = std::move(query);
  }
  return FQueries[kind].get();
}

void TSQLUpdate::SetParams(TUpdateKind kind) {
  TcsDataset* query = GetQuery(kind);
  if (!FDataSet || !query) return;
  TParams& params = query->Params();
  for (int i = 0; i < params.Count(); ++i) {
    TParam& p = params[i];
    std::string_view name = p.Name();
    // The prefix matches in either case: OLD_Price takes the old value of Price, while Price takes
    // its current one.
    const bool old = name.size() >= 4 && text::SameText(name.substr(0, 4), "OLD_");
    if (old) name.remove_prefix(4);
    TField* field = FDataSet->FindField(name);
    if (!field && FDataSet->MasterDataSet()) field = FDataSet->MasterDataSet()->FindField(name);
    // A parameter that matches no field in the dataset or its master keeps the value it already
    // had.
    if (!field) continue;
    p.AssignFieldValue(*field, old ? field->OldValue() : field->Value());
  }
}

void TSQLUpdate::ExecSQL(TUpdateKind kind) {
  TcsDataset* query = GetQuery(kind);
  if (!query) throw EDatabaseError("The update component serves no dataset");
  query->ExecSQL();
  // Several changed rows also count as success. An exception from the query itself leaves before
  // this point and does not reach HandleUpdateError here.
  if (query->RowsAffected() >= 1) return;
  const EDatabaseError failure(kUpdateFailed);
  if (FDataSet && FDataSet->HandleUpdateError(failure, kind)) throw EAbort();
  throw failure;
}

}  // namespace kalvora::dataaccess
