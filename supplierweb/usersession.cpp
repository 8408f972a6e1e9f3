#include "supplierweb/usersession.h"

#include "platform/dataset/displaymask.h"
#include "platform/dataset/field.h"
#include "platform/text/encoding.h"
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

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

void Prepare(dataaccess::TcsQuery& query) { query.SetDataBaseName(kDatabase); }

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
  for (dataaccess::TcsQuery* query :
       {&SuppNames, &Invoices, &KontoVer, &KontoSearch, &AttestExterna, &REDPARattest, &LEVMOU, &KontoTab, &KontoSaldon})
    Prepare(*query);
  DefineFields();
  dataset::SetDecimalSeparator(',');
  dataset::SetThousandSeparator(' ');
}

TIWUserSession::~TIWUserSession() = default;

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

void TIWUserSession::OpenSupplierList() {
  OpenSuppliers("and LNAMN > 'A' and LSDAT = 0 and LDIV = ' '", {});
}

void TIWUserSession::FindSuppliersByLetter(std::string_view letter, bool activeOnly) {
  OpenSuppliers(std::string("and upper(LNAMN) like upper(:pattern)") + (activeOnly ? " and LSDAT = 0 and LDIV = ' '" : ""),
                std::string(letter) + "%");
}

void TIWUserSession::FindSuppliersByName(std::string_view text, bool activeOnly) {
  OpenSuppliers(std::string("and upper(LNAMN) like upper(:pattern) and LDIV = ' '") + (activeOnly ? " and LSDAT = 0" : ""),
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
  Invoices.FieldByName("RBEL").SetDisplayFormat(FAmountFormatText);
}

void TIWUserSession::InvoicesCalcFields(TDataSet& data) {
  const std::string number = data.FieldByName("RFAKNR").AsString();
  data.FieldByName("CalcNR").SetAsString(Trim(number).empty() ? data.FieldByName("ROCR").AsString() : number);
  TField& remark = data.FieldByName("CalcAnm");
  TField& paid = data.FieldByName("RSDAT");
  if (paid.AsInteger() <= 0) {
    remark.SetAsString("");
    return;
  }
  const std::string history = data.FieldByName("RHIST").AsString();
  if (history == "A" || history == "M")
    remark.SetAsString("Makulerad " + paid.DisplayText());
  else
    remark.SetAsString("Betald " + data.FieldByName("BETDAT").DisplayText());
}

// ---- account suggestions and recipients ----------------------------------------------------

void TIWUserSession::FillAccountList(int partIndex, std::string_view prefix, std::string_view date,
                                     std::vector<std::string>& list) {
  list.clear();
  if (partIndex < 0 || partIndex > 9) return;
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
      else if (name == "date") param.SetAsString(date);
    }
    if (KontoTab.OpenAndCount() > 0) break;
  }
  for (KontoTab.First(); !KontoTab.Eof(); KontoTab.Next()) list.push_back(KontoTab.Fields()[0].AsString());
  KontoTab.Close();
}

std::string TIWUserSession::LookupUserName(std::string_view userId) {
  if (Trim(userId).empty()) return {};
  if (!LEVMOU.Active()) {
    LEVMOU.SetSQL("select * from \"R.LEVMOU\" where MFTG = :MFTG order by MUSER");
    LEVMOU.ParamByName("MFTG").SetAsString(FCompany);
    LEVMOU.OpenAndCount();
  }
  const dataset::TValue name = LEVMOU.Lookup("MUSER", dataset::TValue(text::UpperCase(userId)), "MMOT");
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
