/*
 * Builds three report pages wholly in their constructors: each checks the ledger prefix and the
 * request's numbers, puts the prefix into the statement as text and the numbers in as parameters,
 * and opens its query. Display formats, handlers and hidden columns come after the opening,
 * because they need the fields. The list page turns each invoice number into a link to the head
 * page, and the head page frames the line page for the same company and invoice.
 */
#include "reportservice/pages/reskontra.h"

#include <cstdio>

#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"
#include "platform/text/zeropad.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/accountfilter.h"
#include "reportservice/pages/ledgerlinks.h"

namespace kalvora::pages {

namespace {

// Nine digits, the same width the list pads an invoice number to; the limit also fits the int that
// is bound as :faknr.
constexpr int kMaxInvoiceNumber = 999999999;

// "%.<digits>d" of a whole number in text; the text as it stands when it is none.
std::string ZeroPadded(const std::string& number, int digits) {
  const auto value = dataset::TryStrToInt64(number);
  if (!value) return number;
  return text::ZeroPadded(*value, digits);
}

}  // namespace

// The prefix becomes part of quoted table names, which cannot be bound as parameters, so it goes
// through SettingsStatementName before any statement is built. "D." stands in only when the
// settings have no KundSettings; a Prefix found there is used as it is, even when empty.
std::string CustomerLedgerPrefix() {
  const auto settings = core::TGlobal::Instance().Settings();
  const std::string prefix = settings->KundSettings != nullptr ? settings->KundSettings->Prefix : "D.";
  return SettingsStatementName(prefix, "[Kund] Prefix");
}

// ---- the invoice list ---------------------------------------------------------------------

TReskontraList::TReskontraList(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)), FGlobal(core::TGlobal::Instance()) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  SetTitle("Delvik");
  SetReportName("Förteckning  kundfakturor");
  TopLinks().Add("Excel", "/reslist.dll?excel=yes" + ParamSuffix());
  TopLinks().Add("Skriv ut", "javascript:window.print()");
  OpenInvoiceList();
}

// The period and account conditions are gathered in one part that holds both SQL text and values.
// The text goes into the statement first; the values are bound after SetSQL, together with :ftg.
void TReskontraList::OpenInvoiceList() {
  const std::string prefix = CustomerLedgerPrefix();
  const int company = CompanyNumber(*this);
  TPeriodOptions periodOptions;
  periodOptions.YearColumn = "Q.RÅR";
  periodOptions.PeriodColumn = "Q.RPER";
  TStatementPart conditions = RequestPeriodFilter(*this, periodOptions);

  TAccountFilterOptions options;
  options.Column = "Q.RKTO";
  options.ValueTest = TPartValueTest::AboveZero;
  options.BlankExclusion = TBlankExclusion::NeitherSent;
  const auto settings = FGlobal.Settings();
  // The text comparison means that an empty EjFrom, or one of a single blank, adds no exclusion.
  if (const core::TKundSettings* kund = settings->KundSettings; kund != nullptr && kund->EjFrom > " ") {
    const char letter = SettingsPartLetter(kund->SlagKontodel, "[Kund] SlagKontodel");
    options.AlsoExclude.push_back({std::string(1, letter), kund->EjFrom, kund->EjTom});
  }
  conditions.Append(BuildAccountFilter(ReadAccountSelection(*this), options));
  FPlain = !FParams.Value("excel").empty();

  AddAccountCriteria(*this, FGlobal);

  // An invoice with several matching postings would come once per posting, so distinct folds them
  // together. The request's company is compared with the posting's RFTGR, while RFTG, the
  // invoice's own company, is fetched for the link; the two may differ. "order by 1" is the
  // invoice number as char text.
  FStatement =
      "select distinct CAST(F.RFAKNR as char(12)) \"Fakturanr\", F.RNAMN \"Fakturamottagare\", "
      "0-F.RDEB \"Fakturabelopp\", F.RSALDO \"Saldo\", F.RFTG from \"" +
      prefix + "FAKRES\" F join \"" + prefix +
      "QRYKON\" Q on Q.RFTGD = F.RFTG and Q.RFAKNR = F.RFAKNR where Q.RFTGR = :ftg and " + conditions.Sql() +
      " order by F.RNAMN, 1";
  FQuery.SetSQL(FStatement);
  FQuery.ParamByName("ftg").SetAsInteger(company);
  conditions.Bind(FQuery.Params());
  FQuery.Open();

  // Hidden but still fetched: InvoiceNoGetText reads the company of the current row through this
  // pointer.
  FCompany = &FQuery.FieldByName("RFTG");
  FCompany->SetVisible(false);
  FQuery.FieldByName("Fakturanr").OnGetText = [this](dataset::TField& sender, std::string& text, bool) {
    InvoiceNoGetText(sender, text);
  };
  // The names summed are the column aliases of the statement; renaming an alias means renaming it
  // here too.
  SumFields().Add("Fakturabelopp");
  SumFields().Add("Saldo");
}

// The workbook reads its cells back from display texts, so an excel request gets the bare number,
// without link markup, company or padding.
void TReskontraList::InvoiceNoGetText(dataset::TField& sender, std::string& text) {
  const std::string number(text::TrimControls(sender.AsString()));
  if (FPlain) {
    text = number;
    return;
  }
  // The link carries the numbers as stored and only the visible text is padded: company 7 and
  // invoice 1234 show as 007-000001234.
  const std::string company = FCompany->AsString();
  text = CellLink("/resfak.dll?ftg=" + text::UrlEncode(company) + UrlParam("faknr", number),
                  text::HtmlEscape(ZeroPadded(company, 3) + "-" + ZeroPadded(number, 9)));
}

// ---- the invoice head ---------------------------------------------------------------------

TKundFakturaPage::TKundFakturaPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TDatasetRecordPage(std::move(command), std::move(params), std::move(scriptPath)) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  TopLinks().Add("Skriv ut", "javascript:window.print()");
  SetTitle("Delvik");
  SetReportName("Kundfaktura");
  const std::string prefix = CustomerLedgerPrefix();
  const int company = CompanyNumber(*this);
  const int invoice = ParseBoundedInteger(Param("faknr"), "faknr", 0, kMaxInvoiceNumber);

  FQuery.SetSQL(
      "select RFTG \"Debiteringsföretag\",RFAKNR \"Fakturanr\", RTRD \"Fakturadatum\",  RNAMN \"Fakturamottagare\", "
      "RNAMN2 \"Mottagare2\", RCONAM \"c/o\", ' ' \"-\",\n"
      " RGADR \"Adress\", RHANDL \"Handläggare\", CAST(RPOSTN as char(5))|| ' ' || RORT \"Postadress\", 0-RDEB "
      "\"Fakturerat belopp\", \n"
      " RFFD \"Förfallodatum\", RSALDO \"Saldo\", RSLUTD \"Betaldatum\", RAVSER \"Fakturan avser\" \n"
      "  from \"" +
      prefix + "FAKRES\" where RFTG=:ftg and RFAKNR=:faknr ");
  FQuery.ParamByName("ftg").SetAsInteger(company);
  FQuery.ParamByName("faknr").SetAsInteger(invoice);
  FQuery.Open();

  // The indexes are positions in the select list above, counted from 0: 2, 11 and 13 are dates, 10
  // and 12 amounts. Adding or moving a column there shifts them.
  const std::pair<int, const char*> masks[] = {{0, "000"},
                                               {1, "000000000"},
                                               {2, "####-##-##"},
                                               {11, "####-##-##"},
                                               {13, "####-##-##"},
                                               {10, "### ### ### ### ##0.00;;0.00"},
                                               {12, "### ### ### ### ##0.00;;0.00"}};
  for (const auto& [index, mask] : masks)
    if (index < FQuery.FieldCount()) FQuery.Fields()[index].SetDisplayFormat(mask);
  SetColumns(2);
  // The frame gets the request's own texts, encoded; the line page parses and bounds them again
  // itself.
  SetTextBelow(DetailFrame("/resrad.dll/?ftg=" + text::UrlEncode(Param("ftg")) + UrlParam("faknr", Param("faknr"))));
}

// ---- the invoice lines --------------------------------------------------------------------

TKundFakturaRad::TKundFakturaRad(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  SetTitle("Delvik");
  SetReportName("Fakturarader");
  TopLinks().Add("Excel", "/resrad.dll?excel=yes" + ParamSuffix());
  const std::string prefix = CustomerLedgerPrefix();
  const int company = CompanyNumber(*this);
  const int invoice = ParseBoundedInteger(Param("faknr"), "faknr", 0, kMaxInvoiceNumber);

  FQuery.SetSQL("select RTEXT \"Text\", RANT \"Antal\", RAPRIS \"Apris\", RBEL \"Belopp\" from \"" + prefix +
                "FAKTEX\" where RFTG = :ftg and RFAKNR = :faknr and RRTYP = 'R'");
  FQuery.ParamByName("ftg").SetAsInteger(company);
  FQuery.ParamByName("faknr").SetAsInteger(invoice);
  FQuery.Open();
  // Positions follow the select list: 1 is RANT, 2 RAPRIS, 3 RBEL. The third section of a mask is
  // for zero, and "#" leaves such a cell empty, where the head page's "0.00" writes the zero out.
  FQuery.Fields()[1].SetDisplayFormat("### ### ### ### ###;;#");
  FQuery.Fields()[2].SetDisplayFormat("### ### ### ### ##0.00;;#");
  FQuery.Fields()[3].SetDisplayFormat("### ### ### ### ##0.00;;#");
  SumFields().Add("Belopp");
}

}  // namespace kalvora::pages
