#include "supplierweb/usersession.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/dataset/displaymask.h"
#include "platform/dataset/field.h"
#include "platform/text/encoding.h"
#include "platform/text/trim.h"
#include "platform/xls/workbook.h"

namespace kalvora::supplierweb {

using dataset::TDataSet;
using dataset::TField;

namespace {

constexpr const char* kDatabase = "QS36F";

// The supplier statements share everything but their further conditions.
constexpr const char* kSupplierSelect =
    "select LNAMN, LLEVNR, \"LUSÄTT\" from \"R.LEVREG\", \"R.LEVSKU\" "
    "where RFTG = LFTG and RLEVNR = LLEVNR and \"RUSÄTT\" = \"LUSÄTT\" and LFTG = :company ";
constexpr const char* kSupplierGroup = " group by LNAMN, LLEVNR, \"LUSÄTT\" order by LNAMN";

// BETDAT is the greatest BJFFD of the invoice's payments other than 'MA' corrections. It is
// read as the column of the one payment row no other such row exceeds (DISTINCT folds equal
// dates), so that every driver describes it with its column type, as an aggregate would not.
constexpr const char* kInvoiceSelect =
    "select distinct RFFDAG, RBEL, RVERNR, RFAKNR, ROCR, RSDAT, RHIST, B.BJFFD as BETDAT "
    "from \"R.LEVSKU\" left join \"R.LEVTRA\" B on B.BFTG = RFTG and B.BVERNR = RVERNR and B.BBS <> 'MA' "
    "and not exists (select 1 from \"R.LEVTRA\" C where C.BFTG = B.BFTG and C.BVERNR = B.BVERNR "
    "and C.BBS <> 'MA' and C.BJFFD > B.BJFFD) "
    "where RFTG = :company and RIFO = ' ' and RLEVNR = :levnr and \"RUSÄTT\" = :usatt "
    "order by RFFDAG desc";

// Every query of a session reads its whole result when it opens: the grids, exports and
// drill-downs read the rows from the cache, and the connection goes back to the pool as
// soon as the answer is fetched instead of staying with an idle session.
void Prepare(dataaccess::TcsQuery& query) {
  query.SetDataBaseName(kDatabase);
  dataaccess::TcsExecuteOptions options = query.ExecuteOptions();
  options.Include(dataaccess::eoCacheAll);
  query.SetExecuteOptions(options);
}

// Sets every parameter of that name (each occurrence in a statement is a parameter).
void SetParam(dataaccess::TcsQuery& query, std::string_view name, std::string_view value) {
  for (int i = 0; i < query.Params().Count(); ++i)
    if (text::SameText(query.Params()[i].Name(), name)) query.Params()[i].SetAsString(value);
}

TField& Define(TDataSet& data, const char* name, dataset::TFieldType type, int size, const char* label = "",
               const char* format = "", bool visible = true, dataset::TFieldKind kind = dataset::fkData) {
  TField& field = data.AddField(name, type, size, kind);
  if (*label != '\0') field.SetDisplayLabel(label);
  if (*format != '\0') field.SetDisplayFormat(format);
  field.SetVisible(visible);
  return field;
}

}  // namespace

TIWUserSession::TIWUserSession() {
  for (dataaccess::TcsQuery* query : Queries()) Prepare(*query);
  DefineFields();
  DefineStatementFields();
  dataset::SetDecimalSeparator(',');
  dataset::SetThousandSeparator(' ');
}

TIWUserSession::~TIWUserSession() = default;

std::vector<dataaccess::TcsQuery*> TIWUserSession::Queries() {
  return {&SuppNames,    &Invoices, &KontoVer, &KontoSearch, &AttestExterna,
          &REDPARattest, &LEVMOU,   &KontoTab, &KontoSaldon};
}

std::size_t TIWUserSession::CachedBytes() const {
  std::size_t bytes = 0;
  for (const dataaccess::TcsQuery* query : {&SuppNames, &Invoices, &KontoVer, &KontoSearch, &AttestExterna,
                                            &REDPARattest, &LEVMOU, &KontoTab, &KontoSaldon})
    bytes += query->CachedBytes();
  return bytes;
}

// The records that forms read of a query after its rows were dropped and read again: the
// inbox's invoice (the attest form reads it), and the row its grid marks as current in each
// list whose rows are clicked, so that the list comes back scrolled to the same record. The
// key of a record is the field its grid names for a row (RVERNR in the inbox and the invoice
// list), or the fields behind it: the supplier list's "Link" is LLEVNR, LUSÄTT and LNAMN, the
// group of its statement. A row of the account statement is its group; its grid's "Link"
// (Vernr;År) names a verification, which can have several rows.
// The other queries need only their statement run again, as their rows are all equal in
// worth: the lines of one verification (KontoVer) and the balances (KontoSaldon) are shown or
// summed in full; the approval levels (REDPARattest) are one row read by the company, and the
// recipients (LEVMOU) are looked up by their id, never read as a current row; the account
// suggestions (KontoTab) are closed again before their request ends and never dropped.
TIWUserSession::TRecordKey TIWUserSession::KeyOf(const dataaccess::TcsQuery& query) const {
  if (&query == &AttestExterna || &query == &Invoices) return {"RVERNR", "Fakturan finns inte längre i listan."};
  if (&query == &SuppNames) return {"LLEVNR;LUSÄTT;LNAMN", "Leverantören finns inte längre i listan."};
  if (&query == &KontoSearch)
    return {"År;Period;BOKFDAT;Vernr;Transtyp;Text;TKTOA;TKTOB;TKTOC;TKTOD;TKTOE;TKTOF;TKTOG;TKTOH;TKTOI;TKTOJ",
            "Transaktionen finns inte längre i kontoutdraget."};
  return {};
}

namespace {

std::vector<TField*> KeyFields(const dataaccess::TcsQuery& query, std::string_view names) {
  std::vector<TField*> fields;
  for (std::size_t start = 0; start <= names.size();) {
    const std::size_t end = std::min(names.find(';', start), names.size());
    fields.push_back(&query.FieldByName(names.substr(start, end - start)));
    start = end + 1;
  }
  return fields;
}

}  // namespace

std::optional<std::vector<dataset::TValue>> TIWUserSession::CurrentKey(dataaccess::TcsQuery& query) const {
  const TRecordKey key = KeyOf(query);
  if (key.Fields == nullptr) return std::nullopt;
  for (const TGone& gone : FGone)
    if (gone.Query == &query && gone.Changes == query.ChangeCount()) return gone.Key;
  if (query.IsEmpty()) return std::nullopt;
  std::vector<dataset::TValue> values;
  for (const TField* field : KeyFields(query, key.Fields)) values.push_back(field->Value());
  return values;
}

void TIWUserSession::ReleaseCache() {
  for (dataaccess::TcsQuery* query : Queries()) {
    if (!query->Active() || query->CachedBytes() == 0) continue;
    FReleased.push_back({query, CurrentKey(*query)});
    std::erase_if(FGone, [query](const TGone& gone) { return gone.Query == query; });
    query->Close();
  }
}

// A query that fails to open stays released with the ones after it: the next request
// tries them again.
void TIWUserSession::RestoreCache() {
  while (!FReleased.empty()) {
    const TReleased& item = FReleased.front();
    dataaccess::TcsQuery& query = *item.Query;
    if (!query.Active()) {
      query.OpenAndCount();
      DressFields(query);
      if (item.Key) Relocate(query, *item.Key);
    }
    FReleased.erase(FReleased.begin());
  }
}

// The rows are compared value by value (NULL equals NULL): a key identifies one row.
void TIWUserSession::Relocate(dataaccess::TcsQuery& query, const std::vector<dataset::TValue>& key) {
  const std::vector<TField*> fields = KeyFields(query, KeyOf(query).Fields);
  for (query.First(); !query.Eof(); query.Next()) {
    bool same = fields.size() == key.size();
    for (std::size_t i = 0; same && i < fields.size(); ++i) same = fields[i]->Value() == key[i];
    if (same) return;
  }
  query.First();
  FGone.push_back({&query, key, query.ChangeCount()});
}

bool TIWUserSession::RecordGone(const dataaccess::TcsQuery& query) const {
  return std::any_of(FGone.begin(), FGone.end(), [&query](const TGone& gone) {
    return gone.Query == &query && gone.Changes == query.ChangeCount();
  });
}

bool TIWUserSession::TellIfRecordGone(const dataaccess::TcsQuery& query) {
  if (!RecordGone(query)) return false;
  if (webforms::TSession* session = webforms::CurrentSession()) session->Alert(RecordGoneText(query));
  return true;
}

std::string TIWUserSession::RecordGoneText(const dataaccess::TcsQuery& query) const { return KeyOf(query).GoneText; }

// What OpenInvoices, OpenVerification and OpenAccountStatement set after opening.
void TIWUserSession::DressFields(dataaccess::TcsQuery& query) {
  if (&query == &Invoices) {
    Invoices.FieldByName("RBEL").SetDisplayFormat(FAmountFormatText);
  } else if (&query == &KontoVer) {
    KontoVer.FieldByName("Belopp").SetDisplayFormat(FAmountFormatText);
    LabelPartFields(KontoVer, 0);
    KontoVer.FieldByName("TTYP").SetVisible(false);
  } else if (&query == &KontoSearch) {
    LabelPartFields(KontoSearch, 7);
    KontoSearch.FieldByName("Belopp").SetDisplayFormat(FAmountFormatText);
  } else if (&query == &KontoSaldon) {
    for (const char* name : {"REDPER", "BUDPER", "IB", "BUDTOT"})
      if (TField* field = KontoSaldon.FindField(name)) field->SetDisplayFormat(FAmountFormatText);
  }
}

void TIWUserSession::DefineFields() {
  using namespace dataset;
  Define(SuppNames, "LNAMN", ftString, 30);
  Define(SuppNames, "LLEVNR", ftString, 10);
  Define(SuppNames, "LUSÄTT", ftString, 2);
  Define(SuppNames, "Link", ftString, 45, "", "", false, fkCalculated);
  SuppNames.OnCalcFields = SuppNamesCalcFields;

  Define(Invoices, "RFFDAG", ftInteger, 0, "Förfallodag", "0000-00-00");
  Define(Invoices, "RBEL", ftFloat, 0, "Fakturabelopp");
  Define(Invoices, "RVERNR", ftInteger, 0, "Vernr", "0000000");
  Define(Invoices, "RFAKNR", ftString, 12, "Fakturanummer", "", false);
  Define(Invoices, "RSDAT", ftInteger, 0, "Betald", "0000-00-00;;#");
  Define(Invoices, "ROCR", ftString, 27, "", "", false);
  Define(Invoices, "CalcNR", ftString, 27, "Fakturanr/OCR", "", true, fkCalculated);
  Define(Invoices, "RHIST", ftString, 1, "", "", false);
  Define(Invoices, "CalcAnm", ftString, 20, "Anmärkning", "", true, fkCalculated);
  Define(Invoices, "BETDAT", ftInteger, 0);
  Invoices.OnCalcFields = InvoicesCalcFields;
}

// ---- suppliers and invoices -------------------------------------------------------------

void TIWUserSession::OpenSuppliers(std::string_view conditions, const std::string& pattern) {
  SuppNames.Close();
  SuppNames.SetSQL(std::string(kSupplierSelect) + std::string(conditions) + kSupplierGroup);
  SetParam(SuppNames, "company", FCompany);
  SetParam(SuppNames, "pattern", pattern);
  SuppNames.OpenAndCount();
}

void TIWUserSession::OpenSupplierList() { OpenSuppliers("and LNAMN > 'A' and LSDAT = 0 and LDIV = ' '", {}); }

void TIWUserSession::FindSuppliersByLetter(std::string_view letter, bool activeOnly) {
  OpenSuppliers(
      std::string("and upper(LNAMN) like upper(:pattern)") + (activeOnly ? " and LSDAT = 0 and LDIV = ' '" : ""),
      std::string(letter) + "%");
}

void TIWUserSession::FindSuppliersByName(std::string_view text, bool activeOnly) {
  OpenSuppliers(
      std::string("and upper(LNAMN) like upper(:pattern) and LDIV = ' '") + (activeOnly ? " and LSDAT = 0" : ""),
      "%" + std::string(text) + "%");
}

void TIWUserSession::SuppNamesCalcFields(TDataSet& data) {
  data.FieldByName("Link").SetAsString(data.FieldByName("LLEVNR").AsString() + ";" +
                                       data.FieldByName("LUSÄTT").AsString() + ";" +
                                       data.FieldByName("LNAMN").AsString());
}

void TIWUserSession::OpenInvoices(std::string_view levNr, std::string_view usatt) {
  Invoices.Close();
  Invoices.SetSQL(kInvoiceSelect);
  Invoices.ParamByName("company").SetAsString(FCompany);
  Invoices.ParamByName("levnr").SetAsString(levNr);
  Invoices.ParamByName("usatt").SetAsString(usatt);
  Invoices.OpenAndCount();
  DressFields(Invoices);
}

void TIWUserSession::InvoicesCalcFields(TDataSet& data) {
  const std::string number = data.FieldByName("RFAKNR").AsString();
  data.FieldByName("CalcNR").SetAsString(text::IsBlank(number) ? data.FieldByName("ROCR").AsString() : number);
  TField& remark = data.FieldByName("CalcAnm");
  TField& paid = data.FieldByName("RSDAT");
  if (paid.AsInteger() <= 0) {
    remark.SetAsString("");
    return;
  }
  const std::string history = data.FieldByName("RHIST").AsString();
  if (history == "A" || history == "M") remark.SetAsString("Makulerad " + paid.DisplayText());
  else remark.SetAsString("Betald " + data.FieldByName("BETDAT").DisplayText());
}

// ---- verifications and account statements ---------------------------------------------------

namespace {

constexpr const char* kPartLetters = "ABCDEFGHIJ";

void BindAll(dataaccess::TcsQuery& query, const TStatement& statement) {
  for (const auto& [name, value] : statement.Params) {
    dataset::TParam& param = query.ParamByName(name);
    if (value.IsNull() || value.GetKind() == dataset::TValue::Kind::String)
      param.SetAsString(value.IsNull() ? std::string() : value.AsString());
    else param.SetAsLargeInt(value.AsLargeInt());
  }
}

}  // namespace

std::string TStatement::Bind(dataset::TValue value) {
  std::string name = "p" + std::to_string(Params.size() + 1);
  Params.emplace_back(name, std::move(value));
  return ":" + name;
}

void TIWUserSession::DefineStatementFields() {
  using namespace dataset;
  for (int i = 0; i < 10; ++i) Define(KontoVer, (std::string("TKTO") + kPartLetters[i]).c_str(), ftString, 10);
  Define(KontoVer, "BOKFDAT", ftInteger, 0, "Bokf.dat");
  Define(KontoVer, "Belopp", ftFloat, 0, "Belopp");
  Define(KontoVer, "TTYP", ftInteger, 0, "", "", false);
  Define(KontoVer, "Text", ftString, 37, "Text");

  // The booking date is named BOKFDAT and labelled "Bokf.dat": the SQLite driver reads a
  // dot in a result column's name as "table.column".
  Define(KontoSearch, "År", ftInteger, 0, "År");
  Define(KontoSearch, "Period", ftSmallint, 0, "Period", "00");
  Define(KontoSearch, "BOKFDAT", ftInteger, 0, "Bokf.dat", "0000-00-00");
  Define(KontoSearch, "Vernr", ftInteger, 0, "Vernr", "0000000");
  Define(KontoSearch, "Belopp", ftFloat, 0, "Belopp", "### ### ##0.00;;0");
  Define(KontoSearch, "Transtyp", ftInteger, 0, "Transtyp");
  Define(KontoSearch, "Text", ftString, 37, "Text");
  for (int i = 0; i < 10; ++i) Define(KontoSearch, (std::string("TKTO") + kPartLetters[i]).c_str(), ftString, 10);
  Define(KontoSearch, "Link", ftString, 50, "", "", true, fkCalculated);
  KontoSearch.OnCalcFields = KontoSearchCalcFields;

  Define(AttestExterna, "RVERNR", ftInteger, 0);
  Define(AttestExterna, "LNAMN", ftString, 30);
  // A credit note shows its minus: the negative section carries the sign.
  Define(AttestExterna, "RBEL", ftFloat, 0, "", "###,###,##0.00;-### ### ##0.00;0");
  Define(AttestExterna, "RSTAT", ftString, 14);
  Define(AttestExterna, "RFFDAG", ftLargeint, 0, "", "##00-00-00");
  Define(AttestExterna, "RANKDA", ftLargeint, 0, "", "##00-00-00");
  Define(AttestExterna, "STATUS", ftString, 14, "", "", true, fkCalculated);
  Define(AttestExterna, "REJATT", ftString, 1);
  Define(AttestExterna, "RKDAT", ftInteger, 0);
  Define(AttestExterna, "RFDAT", ftInteger, 0);
  Define(AttestExterna, "RUSÄTT", ftString, 2);
  Define(AttestExterna, "LINK", ftString, 50, "", "", true, fkCalculated);
  for (int i = 1; i <= 6; ++i) Define(AttestExterna, ("RATT" + std::to_string(i) + "A").c_str(), ftString, 10);
  Define(AttestExterna, "RAMED1", ftString, 25);
  Define(AttestExterna, "RAVSA", ftString, 10);
  Define(AttestExterna, "RAMED2", ftString, 25);
  Define(AttestExterna, "RAMED3", ftString, 25);
  Define(AttestExterna, "RLEVNR", ftString, 10);
  Define(AttestExterna, "RSORG", ftString, 10);
  AttestExterna.OnCalcFields = AttestExternaCalcFields;
}

// The part fields from `first` on (TKTOA first) are labelled with the names of the parts
// they hold; the parts without a name are hidden.
void TIWUserSession::LabelPartFields(dataaccess::TcsQuery& query, int first) {
  for (int part = 0; part < 10; ++part) query.Fields()[first + part].SetVisible(false);
  for (std::size_t i = 0; i < FPartNames.size() && i < FPartIndexes.size(); ++i) {
    const int part = FPartIndexes[i];
    if (part < 0 || part > 9) continue;
    TField& field = query.Fields()[first + part];
    field.SetDisplayLabel(FPartNames[i]);
    field.SetVisible(true);
  }
}

void TIWUserSession::OpenVerification(std::string_view verNr, std::string_view year) {
  KontoVer.Close();
  KontoVer.SetSQL(
      "select TKTOA, TKTOB, TKTOC, TKTOD, TKTOE, TKTOF, TKTOG, TKTOH, TKTOI, TKTOJ, TBOKDA as BOKFDAT, "
      "TBEL as \"Belopp\", TTYP, TTEXT as \"Text\" from \"R.TRANS\" "
      "where TFTG = :company and TVER = :vernr and \"TÅR\" = :year");
  KontoVer.ParamByName("company").SetAsString(FCompany);
  KontoVer.ParamByName("vernr").SetAsString(verNr);
  KontoVer.ParamByName("year").SetAsString(year);
  KontoVer.OpenAndCount();
  DressFields(KontoVer);
}

void TIWUserSession::OpenAccountStatement(const TStatement& balances, const TStatement& transactions) {
  KontoSearch.Close();
  KontoSaldon.Close();
  KontoSearch.SetSQL(transactions.SQL);
  BindAll(KontoSearch, transactions);
  KontoSearch.OpenAndCount();
  DressFields(KontoSearch);
  KontoSaldon.SetSQL(balances.SQL);
  BindAll(KontoSaldon, balances);
  KontoSaldon.OpenAndCount();
  DressFields(KontoSaldon);
}

void TIWUserSession::KontoSearchCalcFields(TDataSet& data) {
  data.FieldByName("Link").SetAsString(std::to_string(data.FieldByName("Vernr").AsInteger()) + ";" +
                                       std::to_string(data.FieldByName("År").AsInteger()));
}

// ---- the approval inbox ------------------------------------------------------------------

void TIWUserSession::OpenAttestInbox(std::string_view signature) {
  AttestExterna.Close();
  AttestExterna.SetSQL(
      "select RFFDAG - 20000000 as \"RFFDAG\", RVERNR, LNAMN, RBEL, RSTAT, RANKDA - 20000000 as \"RANKDA\", "
      "REJATT, RKDAT, RFDAT, \"RUSÄTT\", RLEVNR, RSORG, RATT1A, RATT2A, RATT3A, RATT4A, RATT5A, RATT6A, "
      "RAMED1, RAVSA, RAMED2, RAMED3 "
      "from \"R.LEVSKU\" join \"R.LEVREG\" on LFTG = RFTG and RLEVNR = LLEVNR and \"RUSÄTT\" = \"LUSÄTT\" "
      "where RFDAT = 0 and RSDAT = 0 and RFTG = :company and RSIGNA = :signature order by 1");
  AttestExterna.ParamByName("company").SetAsString(FCompany);
  // RSIGNA is a fixed-width column: the signature is compared padded to its width.
  std::string padded = text::UpperCase(signature);
  if (padded.size() < 10) padded.resize(10, ' ');
  AttestExterna.ParamByName("signature").SetAsString(padded);
  AttestExterna.OpenAndCount();
  if (!LEVMOU.Active()) {
    LEVMOU.SetSQL("select * from \"R.LEVMOU\" where MFTG = :MFTG order by MUSER");
    LEVMOU.ParamByName("MFTG").SetAsString(FCompany);
    LEVMOU.OpenAndCount();
  }
}

void TIWUserSession::OpenApprovalLevels() {
  if (REDPARattest.Active()) return;
  std::string sql = "select ";
  for (int i = 0; i < 6; ++i)
    sql +=
        "substr(Data1, " + std::to_string(95 + 25 * i) + ", 25) as STXT" + std::to_string(i + 1) + (i < 5 ? ", " : " ");
  REDPARattest.SetSQL(sql + "from \"R.REDPAR\" where PFTG = :PFTG and PTYP = 'STÄ'");
  REDPARattest.ParamByName("PFTG").SetAsString(FCompany);
  REDPARattest.OpenAndCount();
}

std::string TIWUserSession::AttestStatus(std::string_view ownStatus, std::int64_t due, std::int64_t today,
                                         std::int64_t accounted) {
  if (!text::IsBlank(ownStatus)) return std::string(ownStatus);
  if (due < today) return "Förfallen";
  if (accounted > 0) return "Ej attesterad";
  return "Ej konterad";
}

void TIWUserSession::AttestExternaCalcFields(TDataSet& data) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  const std::int64_t today = (local.tm_year + 1900) * 10000LL + (local.tm_mon + 1) * 100 + local.tm_mday - 20000000;
  data.FieldByName("STATUS").SetAsString(AttestStatus(data.FieldByName("RSTAT").AsString(),
                                                      data.FieldByName("RFFDAG").AsLargeInt(), today,
                                                      data.FieldByName("RKDAT").AsLargeInt()));
}

// ---- account suggestions and recipients ----------------------------------------------------

void TIWUserSession::FillAccountList(int partIndex, std::string_view prefix, std::string_view date,
                                     std::vector<std::string>& list) {
  list.clear();
  if (partIndex < 0 || partIndex > 9) return;
  // The date is eight digits yyyymmdd, compared with the integer dates of the file; any
  // other text gives no suggestions.
  if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string_view::npos) return;
  const int dateNumber = std::stoi(std::string(date));
  const std::string selection =
      "select trim(KKTO) || ' ' || trim(%TEXT%) as KTEXT from \"R.KONTO\" where KFTG = :company and KKDEL = :part "
      "and KKTO like :prefix and length(trim(KKTO)) = :length and (KKTOTO = 0 or KKTOTO >= :date) and ";
  auto part = [&](const char* text, const char* condition) {
    std::string s = selection;
    s.replace(s.find("%TEXT%"), 6, text);
    return s + condition;
  };
  const std::string sql = part("KTEX", "KTEXTO = 0") + " union " + part("KNYTEX", "KTEXTO between 1 and :date") +
                          " union " + part("KTEX", "KTEXTO > :date") + " order by 1";
  for (const int extra : {1, 2}) {
    KontoTab.Close();
    KontoTab.SetSQL(sql);
    for (int i = 0; i < KontoTab.Params().Count(); ++i) {
      dataset::TParam& param = KontoTab.Params()[i];
      const std::string name = text::LowerCase(param.Name());
      if (name == "company") param.SetAsString(FCompany);
      else if (name == "part") param.SetAsString(std::string(1, static_cast<char>('A' + partIndex)));
      else if (name == "prefix") param.SetAsString(std::string(prefix) + "%");
      else if (name == "length") param.SetAsInteger(static_cast<int>(prefix.size()) + extra);
      else if (name == "date") param.SetAsInteger(dateNumber);
    }
    if (KontoTab.OpenAndCount() > 0) break;
  }
  for (KontoTab.First(); !KontoTab.Eof(); KontoTab.Next()) list.push_back(KontoTab.Fields()[0].AsString());
  KontoTab.Close();
}

std::string TIWUserSession::LookupUserName(std::string_view userId) {
  if (text::IsBlank(userId)) return {};
  if (!LEVMOU.Active()) {
    LEVMOU.SetSQL("select * from \"R.LEVMOU\" where MFTG = :MFTG order by MUSER");
    LEVMOU.ParamByName("MFTG").SetAsString(FCompany);
    LEVMOU.OpenAndCount();
  }
  const std::string id = text::UpperCase(userId);
  const dataset::TValue name = LEVMOU.Lookup("MUSER", dataset::TValue(id), "MMOT");
  return name.IsNull() ? std::string() : name.AsString();
}

// ---- export -----------------------------------------------------------------------------

std::string TIWUserSession::StripNumber(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' && c != '%') out += c;
  return out;
}

}  // namespace kalvora::supplierweb
