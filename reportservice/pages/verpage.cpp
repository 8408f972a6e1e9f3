/*
 * Shows the lines of a single voucher, found by company, voucher number and year. The constructor
 * converts the request values to bounded numbers first, then adds the links and the criteria line,
 * and opens the query last. The statement carries no request text, since all three values are
 * bound as integers.
 */
#include "reportservice/pages/verpage.h"

#include "platform/dataset/dataset.h"
#include "platform/text/characters.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/accountfilter.h"
#include "reportservice/pages/ledgerlinks.h"

namespace kalvora::pages {

namespace {

// Positions count from 0, and the result is a copy that owns its characters.
std::string Slice(const std::string& text, std::size_t start, std::size_t count) {
  return std::string(text::CharSlice(text, start, count));
}

}  // namespace

TVerPage::TVerPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)), FGlobal(core::TGlobal::Instance()) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  SetTitle("Morvalla");
  SetReportName("Bokföringsverifikat");

  // Only the booking date's year, its first four characters, chooses the rows: a shorter
  // or longer date is read so, and the criteria line shows what the date holds.
  const int company = CompanyNumber(*this);
  // The upper bound of nine digits keeps the number within a 32-bit int.
  const int voucher = ParseBoundedInteger(Param("vernr"), "vernr", 0, 999999999);
  const std::string bokdat = Param("bokdat");
  // The bounds are what four characters can hold: "-999" at the lowest and "9999" at the highest.
  // "20090415" gives 2009.
  const int year = ParseBoundedInteger(Slice(bokdat, 0, 4), "bokdat", -999, 9999);

  const std::string suffix = ParamSuffix();
  if (Param("ttyp") == "816" && !FGlobal.Settings()->FakturaServer.empty())
    TopLinks().Add("Visa faktura", PopupHref("popup", "/faktura.dll?" + suffix));
  TopLinks().Add("Excel", "/ver.dll?excel=yes" + suffix);
  TopLinks().Add("Skriv ut", "javascript:window.print()");

  Criteria().Add("Verifikationsnummer", Param("vernr"));
  // "20090415" is shown as 2009-04-15.
  Criteria().Add("Bokföringsdatum", Slice(bokdat, 0, 4) + "-" + Slice(bokdat, 4, 2) + "-" + Slice(bokdat, 6, 2));
  OpenVoucher(company, voucher, year);
}

void TVerPage::OpenVoucher(int company, int voucher, int year) {
  const std::string ftg = Param("ftg");
  const TPartColumns parts = NamedPartColumns(FGlobal, ftg, "TKTO");
  FQuery.SetSQL("select " + parts.Select +
                "TTEXT \"Text\", TBEL \"Belopp\" from \"R.TRANS\" where TFTG = :ftg and TVER = :vernr and TÅR = :ar");
  FQuery.ParamByName("ftg").SetAsInteger(company);
  FQuery.ParamByName("vernr").SetAsInteger(voucher);
  FQuery.ParamByName("ar").SetAsInteger(year);
  FQuery.Open();
  // The last argument is false only for exactly "yes", the same test by which the dispatcher
  // chooses the workbook; any other value keeps the form for HTML.
  LabelPartColumns(FQuery, FGlobal, ftg, parts, "TKTO", FParams.Value("excel") != "yes");
  FQuery.FieldByName("Belopp").SetDisplayFormat("### ### ### ### ###.00;;#");
  SumFields().Add("Belopp");
}

}  // namespace kalvora::pages
