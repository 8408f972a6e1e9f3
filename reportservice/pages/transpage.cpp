/*
 * Turns one request for bookkeeping transactions into an open query that the report table or the
 * workbook is then made from. The constructor does the whole job: it checks the request values,
 * gathers the period, date and account conditions with their values, opens the statement and
 * attaches text handlers to two of its columns. The handlers run later, when a cell's text is
 * asked for, and read the neighbouring columns of the same row through field pointers kept in the
 * page.
 */
#include "reportservice/pages/transpage.h"

#include "platform/dataset/dataset.h"
#include "platform/text/characters.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/accountfilter.h"
#include "reportservice/pages/ledgerlinks.h"

namespace kalvora::pages {

// The query is already open when the constructor returns, so an exception from a check or from the
// statement means that no page object comes into being.
TTransPage::TTransPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)), FGlobal(core::TGlobal::Instance()) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  SetTitle("Morvalla");
  SetReportName("Bokföringstransaktioner");
  TopLinks().Add("Excel", "/trans.dll?excel=yes" + ParamSuffix());
  TopLinks().Add("Skriv ut", "javascript:window.print()");
  OpenTransactions();
}

void TTransPage::OpenTransactions() {
  // Every request value is checked before the first statement (the lookups' included).
  const int company = CompanyNumber(*this);
  TPeriodOptions periodOptions;
  periodOptions.WholeYearsFrom01To13 = true;
  TStatementPart conditions = RequestPeriodFilter(*this, periodOptions);
  const std::string maxdat = Param("maxdat");
  const int lastDate = maxdat.empty() ? 0 : ParseDate8(maxdat, "maxdat");
  // The condition and its value are added together or not at all, so the 0 that stands for a
  // missing date is never bound.
  if (!maxdat.empty()) {
    conditions.Conditions.push_back("TBOKDA <= :maxdat");
    conditions.Integers.emplace_back("maxdat", lastDate);
  }
  conditions.Append(BuildAccountFilter(ReadAccountSelection(*this), TAccountFilterOptions{}));

  // Any non-empty value counts here, not just "yes".
  FPlain = !FParams.Value("excel").empty();
  const auto settings = FGlobal.Settings();
  FInvoiceLinks = !settings->FakturaServer.empty();
  FAssetLinks = settings->AnlSettings != nullptr && !settings->AnlSettings->SlagKontodel.empty();
  FCompanyParam = "ftg=" + text::UrlEncode(FParams.Value("ftg"));

  AddAccountCriteria(*this, FGlobal);

  const std::string ftg = Param("ftg");
  const TPartColumns parts = NamedPartColumns(FGlobal, ftg, "TKTO");
  // parts.Select stands directly before TBOKDA and must bring its own trailing comma. The quoted
  // aliases are the names that FieldByName asks for below, so both must change together.
  FStatement = "select " + parts.Select +
               "TBOKDA, TVER \"Vernr\", TTEXT \"Text\", TBEL \"Belopp\", TTYP from \"R.TRANS\" where TFTG = :ftg and " +
               conditions.Sql();
  FQuery.SetSQL(FStatement);
  FQuery.ParamByName("ftg").SetAsInteger(company);
  conditions.Bind(FQuery.Params());
  FQuery.Open();

  LabelPartColumns(FQuery, FGlobal, ftg, parts, "TKTO", !FPlain);
  // FQuery owns these fields; the page only borrows them, so that a handler for one column can
  // read another.
  FVoucher = &FQuery.FieldByName("Vernr");
  FDate = &FQuery.FieldByName("TBOKDA");
  FType = &FQuery.FieldByName("TTYP");
  FText = &FQuery.FieldByName("Text");
  FType->SetDisplayLabel(" ");
  FType->OnGetText = [this](dataset::TField& sender, std::string& text, bool) { TypeGetText(sender, text); };
  FDate->SetDisplayLabel("Datum");
  FDate->SetDisplayFormat("####-##-##");
  FVoucher->SetDisplayFormat("#######");
  FVoucher->OnGetText = [this](dataset::TField& sender, std::string& text, bool) { VoucherGetText(sender, text); };
  FQuery.FieldByName("Belopp").SetDisplayFormat("### ### ###.00;;0");
  SumFields().Add("BELOPP");
}

void TTransPage::VoucherGetText(dataset::TField& sender, std::string& text) {
  const std::string voucher = sender.AsString();
  if (FPlain) {
    text = voucher;
    return;
  }
  // The voucher page needs more than the number: it selects rows by number and year, and offers
  // the invoice by type. A date of 20090415 makes it search in 2009.
  text = CellLink("/ver.dll?" + FCompanyParam + UrlParam("vernr", voucher) + UrlParam("bokdat", FDate->AsString()) +
                      UrlParam("ttyp", FType->AsString()),
                  text::HtmlEscape(voucher));
}

// The type code itself is never shown. The cell starts as a blank, and only an icon replaces it,
// so a row whose server or module is not configured keeps the blank.
void TTransPage::TypeGetText(dataset::TField& sender, std::string& text) {
  text = " ";
  if (FPlain) return;
  const std::string type(text::TrimControls(sender.AsString()));
  if ((type == "816" || type == "922") && FInvoiceLinks) {
    text =
        IconLink(PopupHref("popup", "/faktura.dll?" + FCompanyParam + UrlParam("vernr", FVoucher->AsString())), "fakt");
  } else if (type == "850" && FAssetLinks) {
    text = IconLink("/objekt.dll?" + FCompanyParam + UrlParam("objnr", text::CharSlice(FText->AsString(), 10, 10)),
                    "info");
  }
}

}  // namespace kalvora::pages
