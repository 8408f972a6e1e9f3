/*
 * Serves three linked fixed-asset pages, each of which runs its query in its constructor, so a
 * finished page object already has its result open for rendering. The company number, and on the
 * two single-asset pages the asset number, are read first; an overlong asset number throws before
 * any statement is sent. Both are bound as parameters, while the transaction table's name is put
 * into the SQL text. A row of the list links to the asset's page, which in turn loads the yearly
 * figures in a frame.
 */
#include "reportservice/pages/objektpages.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/errors.h"
#include "platform/text/characters.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/accountfilter.h"
#include "reportservice/pages/ledgerlinks.h"

namespace kalvora::pages {

namespace {

// The asset number of the request: at most the ten characters of the host's asset number.
std::string AssetNumber(const TDatasetPage& page) {
  const std::string value = page.Param("objnr");
  // A value of up to ten characters comes back whole from the slice, while an eleventh character
  // makes the slice shorter than the value and the request fails. An empty value passes this test.
  if (text::CharSlice(value, 0, 10).size() != value.size())
    throw dataset::EConvertError("'" + value + "' is not a valid asset number for objnr");
  return value;
}

}  // namespace

// Parameter names decide here, not their values, and a later match replaces an earlier one: ka
// followed by KC leaves C, and ten places on gives R.TRANSM. The result becomes a table name in
// the SQL text, which cannot be a bound parameter, so the letter must not come from outside
// kPartLetters.
std::string AssetTransactionFile(const text::TNameValueList& params) {
  char letter = 'A';
  for (const auto& [name, value] : params) {
    if (name.size() != 2 || (name[0] != 'k' && name[0] != 'K')) continue;
    const char part = static_cast<char>(name[1] >= 'a' && name[1] <= 'z' ? name[1] - 'a' + 'A' : name[1]);
    if (kPartLetters.find(part) != std::string_view::npos) letter = part;
  }
  return std::string("R.TRANS") + static_cast<char>(letter + 10);
}

// ---- the capital-cost specification ---------------------------------------------------------

TObjektList::TObjektList(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)), FGlobal(core::TGlobal::Instance()) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  SetTitle("Tornas");
  SetReportName("Specifikation av kapitalkostnader");
  TopLinks().Add("Excel", "/objlist.dll?excel=yes" + ParamSuffix());
  TopLinks().Add("Skriv ut", "javascript:window.print()");
  // Opens the query, so the database name must be set before this call.
  OpenObjectList();
}

// Collects the period and account conditions in one statement part that supplies both the SQL text
// and the values bound to it. Anything appended after Sql() has been read would leave the text and
// the values out of step.
void TObjektList::OpenObjectList() {
  const int company = CompanyNumber(*this);
  TStatementPart conditions = RequestPeriodFilter(*this, TPeriodOptions{});
  TAccountFilterOptions options;
  options.ValueTest = TPartValueTest::AboveZero;
  options.BlankExclusion = TBlankExclusion::NeitherSent;
  conditions.Append(BuildAccountFilter(ReadAccountSelection(*this), options));
  FPlain = !FParams.Value("excel").empty();

  AddAccountCriteria(*this, FGlobal);

  // The asset number is taken from characters 11 to 20 of the transaction text and matched within
  // the same company. The join is an inner one, so a transaction whose text names no asset of its
  // company gives no row.
  FStatement =
      "select OBOBJ \"Objektnr\", OBNAMN \"Benämning\", TPER \"Period\", TBEL \"Belopp\" from \"A.OBJEKT\" "
      "join \"" +
      AssetTransactionFile(FParams) +
      "\" on Substr(TTEXT,11,10) = OBOBJ and OBFTG = TFTG "
      "where TFTG = :ftg and " +
      conditions.Sql();
  FQuery.SetSQL(FStatement);
  FQuery.ParamByName("ftg").SetAsInteger(company);
  conditions.Bind(FQuery.Params());
  FQuery.Open();

  // The handler captures this, which stays valid because the query and its fields belong to this
  // same page object.
  FQuery.FieldByName("Objektnr").OnGetText = [this](dataset::TField& sender, std::string& text, bool) {
    ObjectNoGetText(sender, text);
  };
  FQuery.FieldByName("Period").SetDisplayFormat("0#;;#");
  SumFields().Add("BELOPP");
}

// A request with an excel value gets the bare number; otherwise the cell links to the asset's
// page. The company in the link comes from the request, since the statement does not select it.
void TObjektList::ObjectNoGetText(dataset::TField& sender, std::string& text) {
  if (sender.IsNull()) {
    text = " ";
    return;
  }
  const std::string number = sender.AsString();
  if (FPlain) {
    text = number;
    return;
  }
  text = CellLink("/objekt.dll?ftg=" + text::UrlEncode(FParams.Value("ftg")) + UrlParam("objnr", number),
                  text::HtmlEscape(number));
}

// ---- one asset ------------------------------------------------------------------------------

TObjektPage::TObjektPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TDatasetRecordPage(std::move(command), std::move(params), std::move(scriptPath)) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  TopLinks().Add("Skriv ut", "javascript:window.print()");
  SetTitle("Tornas");
  SetReportName("Objektuppgifter");
  const int company = CompanyNumber(*this);
  const std::string asset = AssetNumber(*this);

  // Both joins are inner and compare the company as well as the code, so an asset whose type or
  // department has no row in its own company yields no record at all.
  FQuery.SetSQL(
      "select OBOBJ \"Objektnummer\", OBNAMN \"Benämning\", TYNAMN \"Objekttyp\", OBAVST \"Avskrivningstid\", "
      "OBAKTD \"Aktiverad\", OBFAST \"Fastighetsbeteckning\", OBTAXV \"Taxeringsvärde\", OBADR \"Adress\", "
      "OBBOKF \"Bokf.värde ÅB\", AVNAMN \"Avdelning\" from \"A.OBJEKT\" join \"A.OTYP\" on OBOBJT = TYTYP and "
      "OBFTG = TYFTG join \"A.AVDEL\" on OBAVD = AVAVD and OBFTG = AVFTG where OBFTG = :ftg and OBOBJ = :objnr");
  FQuery.ParamByName("ftg").SetAsInteger(company);
  FQuery.ParamByName("objnr").SetAsString(asset);
  FQuery.Open();
  FQuery.FieldByName("Aktiverad").SetDisplayFormat("####-##-##");
  // Counted from zero, columns 6 and 8 are Taxeringsvärde and Bokf.värde ÅB. Moving a column in
  // the select list means changing these indexes too.
  FQuery.Fields()[6].SetDisplayFormat("### ### ### ### ###.00;;#");
  FQuery.Fields()[8].SetDisplayFormat("### ### ### ### ###.00;;#");
  // A driver may report a label with a dot as a qualified name and keep only its end.
  FQuery.Fields()[8].SetDisplayLabel("Bokf.värde ÅB");
  SetColumns(2);
  SetTextBelow(DetailFrame("/objhist.dll/?ftg=" + text::UrlEncode(Param("ftg")) + UrlParam("objnr", asset)));
}

// ---- the yearly figures ---------------------------------------------------------------------

TObjektHistorik::TObjektHistorik(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  SetTitle("Tornas");
  SetReportName("Objekthistorik");
  TopLinks().Add("Excel", "/objhist.dll?excel=yes" + ParamSuffix());
  const int company = CompanyNumber(*this);
  const std::string asset = AssetNumber(*this);

  // In SQL a null in either ÅRKKST or ÅRKRED makes their sum null.
  FQuery.SetSQL(
      "select ÅRÅR \"År\", ÅRUTG \"Utgift\", ÅRINK \"Inkomst\", ÅRJUST \"Justering\", ÅRAVSK \"Avskrivning\", "
      "ÅRKKST+ÅRKRED \"Kap.kostn\", ÅRUB \"UB\" from \"A.ÅRSF\" where ÅRFTG = :ftg and ÅROBJ = :objnr");
  FQuery.ParamByName("ftg").SetAsInteger(company);
  FQuery.ParamByName("objnr").SetAsString(asset);
  FQuery.Open();
  FQuery.FieldByName("År").SetDisplayFormat("0#;;#");
  // A driver may report a label with a dot as a qualified name and keep only its end.
  dataset::TField& capitalCost = FQuery.Fields()[5];
  capitalCost.SetDisplayLabel("Kap.kostn");
  for (const char* name : {"Utgift", "Inkomst", "Justering", "Avskrivning"}) SumFields().Add(name);
  // Adds the name that the driver reported, because the new label changes the heading and not the
  // field's name.
  SumFields().Add(capitalCost.FieldName());
}

}  // namespace kalvora::pages
