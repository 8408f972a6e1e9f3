/*
 * Builds a balance report for one company, report and account level in its constructor: the
 * request picks a specification record, and the record decides columns, formulas, periods, scale
 * and links. The statement is opened, read through once for totals and the largest amount, and
 * rewound for the page. The rest happens when texts are asked for: field handlers work out formula
 * columns, indicators and links from the current row. The first such text fixes the row constants,
 * so BuildReport must have finished by then. From there on SetParam and RemoveParam keep the
 * request list and its encoded copies alike, and the row links are written from the copies.
 */
#include "reportservice/pages/saldoreport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/dataset/displaymask.h"
#include "platform/dataset/errors.h"
#include "platform/text/characters.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"
#include "reportservice/core/global.h"

namespace kalvora::pages {

namespace {

using text::HtmlEscape;
using text::UrlEncode;

// This mask has no percent sign: the column handlers add it only to a text that is not blank, so a
// zero stays an empty cell. The field mask below quotes the sign as a literal, for texts formatted
// by the column's own DisplayFormat.
constexpr const char* kPercentMask = "### ### ### ### ###.;;#";
constexpr const char* kPercentFieldMask = "### ### ### ### ###.\"%\";;#\"%\"";

}  // namespace

// The lengths of the bounds are counted once here, since Holds is asked again and again while the
// rows are written.
TSaldoReport::TTextRange::TTextRange(std::string_view from, std::string_view to)
    : From(from), To(to), FromChars(text::CharCount(from)), ToChars(text::CharCount(to)) {}

// The value is cut to the length of each bound before it is compared. With the range 30 to 39,
// "3999" becomes "39" and is held, though as a whole text it sorts after "39"; "4000" becomes "40"
// and is not. An empty bound cuts the value to nothing and so sets no limit.
bool TSaldoReport::TTextRange::Holds(std::string_view value) const {
  return text::CharSlice(value, 0, FromChars) >= From && text::CharSlice(value, 0, ToChars) <= To;
}

namespace {

// The local date as eight digits, the form in which FPeriodEnd is sliced for its month.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y%m%d", &local);
  return buffer;
}

// A row's amount; 0 for a column the statement does not have.
double Amount(const dataset::TField* field) { return field != nullptr ? field->AsFloat() : 0; }

// substr throws when the start lies beyond the end, so a short or empty date gives an empty piece
// instead. Positions count bytes.
std::string Slice(std::string_view text, std::size_t start, std::size_t count) {
  return start < text.size() ? std::string(text.substr(start, count)) : std::string();
}

}  // namespace

TSaldoReport::TSaldoReport(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)), FGlobal(core::TGlobal::Instance()) {
  SetSeparators(',', '.');
  FSpecQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  SetReportName("???");
  // Must be set before BuildReport, which escapes headings by it. Any graph value that sorts after
  // a blank turns escaping off, "0" included, while excel has to be exactly "yes".
  FHtml = FParams.Value("excel") != "yes" && !(FParams.Value("graph") > " ");
  BuildReport();
}

TSaldoReport::~TSaldoReport() = default;

dataset::TDataSet* TSaldoReport::GetDataset() { return &FQuery; }

std::string TSaldoReport::EscapeIfHtml(std::string_view text) const {
  return FHtml ? HtmlEscape(text) : std::string(text);
}

// Takes levels 1 to 4 only. The reference is to the live copy, so a later SetParam on the same
// level changes what it shows.
const std::string& TSaldoReport::KParam(int level) {
  RowConstants();  // the copies of the parameters are taken with the constants
  return FLevelParams[static_cast<std::size_t>(level - 1)].Value;
}

// Slots 0 to 3 hold k1 to k4 and 4 to 7 hold x1 to x4, so "x2" is slot 5. Both cases of the letter
// are taken because LevelK is written with a capital K. Names such as "K5" have no copy and live
// only in the request list.
TSaldoReport::TLevelParam* TSaldoReport::LevelParam(std::string_view name) {
  if (name.size() != 2 || name[1] < '1' || name[1] > '4') return nullptr;
  const auto n = static_cast<std::size_t>(name[1] - '1');
  if (name[0] == 'k' || name[0] == 'K') return &FLevelParams[n];
  if (name[0] == 'x' || name[0] == 'X') return &FLevelParams[4 + n];
  return nullptr;
}

// The list and the copies of k1 to k4 and x1 to x4 change together; a value the list holds
// already is not set again.
void TSaldoReport::SetParam(const std::string& name, std::string value) {
  // Until the row constants exist there are no copies to keep in step; RowConstants takes them
  // from the list later.
  TLevelParam* copy = FRowConstants ? LevelParam(name) : nullptr;
  if (copy != nullptr) {
    if (copy->Present && copy->Value == value) return;
    copy->Present = true;
    copy->Encoded = UrlEncode(value);
    copy->Value = value;
  }
  // The value is moved away here, so the copies above have to be taken first.
  FParams.SetValue(name, std::move(value));
}

void TSaldoReport::RemoveParam(const std::string& name) {
  if (TLevelParam* copy = FRowConstants ? LevelParam(name) : nullptr) {
    if (!copy->Present) return;
    *copy = {};
  }
  if (!FParams.Has(name)) return;
  // The list is rebuilt without the name, the other entries keeping their order. A name that is
  // not there returns before this and leaves the list as it was.
  text::TNameValueList kept;
  for (const auto& [key, value] : FParams)
    if (!text::SameText(key, name)) kept.Add(key, value);
  FParams = std::move(kept);
}

// The report is worked out in the order of its steps: the request, the specification record,
// the levels, the fields taken from the record, the base period, the accounts chosen above,
// the scale and target, the links, the statement, its amounts and its columns.
void TSaldoReport::BuildReport() {
  const std::array<std::string, 3> chosen = ReadRequest();
  FSpec = ReadSpecRecord();
  SetLevels();
  const std::array<std::string, 4> headings = ColumnHeadings();
  TakeSpecFields();
  // Needs TakeSpecFields first, since period codes are resolved against FUpdateDate. The period
  // end in turn is used for the account texts and for the month count of the target.
  const TBasePeriod period = BasePeriod();
  FPeriodEnd = period.End;
  FPeriodFrom = period.From;
  FPeriodTo = period.To;
  AddChosenAccounts(chosen);
  // A text comparison: a blank SRPMA, or "000", gives template 0 and a target worked out from the
  // months, while "012" gives template 12.
  const std::string template_(text::TrimBlanks(FSpec.SRPMA));
  FTargetTemplate = template_ > "000" ? saldo::ParseInteger(template_) : 0;
  const std::string accountHeading = FGlobal.GetAccountPartName(FCompany, FLevelLetter);
  SetTextAbove(ScaleAndTarget());
  AddTopLinks();
  // Opening sets the column 3 formula and creates the fields, so the summing and the column set-up
  // can only follow it.
  OpenReport(chosen, headings[2]);
  SumAmounts();
  ShowColumns(headings, accountHeading);
  SetOnSums([this](TSums& sums) { CalcSums(sums); });
  SetTextBelow(TextBelow());
}

// The request's company, report and level; the accounts chosen on the levels above.
std::array<std::string, 3> TSaldoReport::ReadRequest() {
  FCompany = Param("ftg");
  FReportId = Param("id");
  const std::string del = Param("del");
  // Only three parameters are read: a level filters on at most the first three levels above it,
  // also when it is deeper than the fourth.
  std::array<std::string, 3> chosen = {Param("k1"), Param("k2"), Param("k3")};
  FColumn3Formula.clear();
  FColumn4Formula.clear();
  FLevel = saldo::ParseLevel(del);  // an index into the level letters: 1 to 8 or the error page
  FCompanyNumber = saldo::ParseInteger(FCompany);
  return chosen;
}

saldo::TReportSpec TSaldoReport::ReadSpecRecord() {
  FSpecQuery.SetSQL(saldo::SpecStatement());
  FSpecQuery.ParamByName("ftg").SetAsInteger(FCompanyNumber);
  FSpecQuery.ParamByName("id").SetAsString(FReportId);
  FSpecQuery.Open();
  saldo::TReportSpec spec = saldo::ReadSpec(FSpecQuery);
  FSpecQuery.Close();
  return spec;
}

void TSaldoReport::SetLevels() {
  FLevelLetters = FSpec.KDELAR + "    ";
  // A trimmed KDELAR still gives a letter (a blank) for every level 1 to 8.
  if (FLevelLetters.size() < 8) FLevelLetters.resize(8, ' ');
  // Copied out before any row is written, because ApplyDuplicateLetterRule may later blank letters
  // in FLevelLetters; the account texts go on using this one.
  FLevelLetter = FLevelLetters.substr(static_cast<std::size_t>(FLevel - 1), 1);
  const std::string* masks[4] = {&FSpec.FR1, &FSpec.FR2, &FSpec.FR3, &FSpec.FR4};
  for (int n = 0; n < 4; ++n) FLevelWidths[static_cast<std::size_t>(n)] = saldo::ReadLevelWidth(*masks[n]);
  // Counted without the padding. With KDELAR "AB" the count is 2, so level 1 drills down and level
  // 2, the last, gets the transaction links.
  FLevelCount = static_cast<int>(text::TrimBlanks(FSpec.KDELAR).size());
}

// The four amount columns' headings, with the period captions above or below them.
// Headings and captions are host text; "<br>" joins them as markup.
std::array<std::string, 4> TSaldoReport::ColumnHeadings() const {
  std::array<std::string, 4> headings = {EscapeIfHtml(FSpec.BRUB1), EscapeIfHtml(FSpec.BRUB2),
                                         EscapeIfHtml(FSpec.BRUB3), EscapeIfHtml(FSpec.BRUB4)};
  const std::string captions[3] = {EscapeIfHtml(FSpec.P1), EscapeIfHtml(FSpec.P2), EscapeIfHtml(FSpec.P3)};
  const bool withCaption[3] = {true, true, !text::IsBlank(FSpec.P3)};
  // "F" puts the caption first and "E" puts it last; other values leave the headings alone. With
  // P1 "2024" and BRUB1 "Utfall", "F" gives 2024 above Utfall. A joined heading is not blank even
  // when its BRUB text is, so the column then counts as having a heading in OpenReport and
  // ShowColumns.
  if (FSpec.RUBPER == "F" || FSpec.RUBPER == "E") {
    for (std::size_t c = 0; c < 3; ++c) {
      if (!withCaption[c]) continue;
      headings[c] = FSpec.RUBPER == "F" ? captions[c] + "<br>" + headings[c] : headings[c] + "<br>" + captions[c];
    }
  }
  return headings;
}

// The formula of column 4, the sign, the report's name and date, the period of the
// transaction links and the filters passed on to the linked pages.
void TSaldoReport::TakeSpecFields() {
  FColumn4Formula = std::string(text::TrimBlanks(FSpec.FORMEL4));
  FSignReversed = FSpec.STKNV1 == "X";
  SetReportName(EscapeIfHtml(FSpec.SBEN));
  FUpdateDate = FSpec.SDAT;
  saldo::ParseInteger(Slice(FUpdateDate, 0, 4));  // the reference year and month must be numbers
  saldo::ParseInteger(Slice(FUpdateDate, 4, 2));
  FUpdateTime = FSpec.STID;

  FTransFrom = FSpec.STRFR;
  FTransTo = FSpec.STRTO;
  // The codes are resolved only when both ends are given. A blank start stays blank, and
  // MakeRowConstants then writes no transaction links.
  if (!text::IsBlank(FTransFrom) && !text::IsBlank(FTransTo)) {
    FTransFrom = saldo::ResolvePeriodCode(FTransFrom, FUpdateDate);
    FTransTo = saldo::ResolvePeriodCode(FTransTo, FUpdateDate);
  }
  FEjDel1 = text::TrimBlanks(FSpec.EJDEL1);
  FEjFr1 = text::TrimBlanks(FSpec.EJFR1);
  FEjTo1 = text::TrimBlanks(FSpec.EJTO1);
  FEjDel2 = text::TrimBlanks(FSpec.EJDEL2);
  FEjFr2 = text::TrimBlanks(FSpec.EJFR2);
  FEjTo2 = text::TrimBlanks(FSpec.EJTO2);
  FKoSyn = text::TrimBlanks(FSpec.KOSYN);
  FKoFr = FSpec.KOFR;
  FKoTo = FSpec.KOTO;
}

// The base column (STRKOL, else the first column with a period), its period and the
// period end; today when STRKOL names no column.
TSaldoReport::TBasePeriod TSaldoReport::BasePeriod() const {
  // With STRKOL blank the first column that has a start code wins: SRK1F blank and SRK2F filled
  // gives 2, and none filled leaves 1. A STRKOL other than 1, 2 or 3 gives 0, which ends in
  // today's date and empty period limits.
  int base = 1;
  if (!text::IsBlank(FSpec.STRKOL)) {
    const std::string column(text::TrimBlanks(FSpec.STRKOL));
    base = column == "1" ? 1 : column == "2" ? 2 : column == "3" ? 3 : 0;
  } else if (!text::IsBlank(FSpec.SRK1F)) {
    base = 1;
  } else if (!text::IsBlank(FSpec.SRK2F)) {
    base = 2;
  } else if (!text::IsBlank(FSpec.SRK3F)) {
    base = 3;
  }
  if (base == 0) return {Today(), "", ""};
  const std::string* starts[3] = {&FSpec.SRK1F, &FSpec.SRK2F, &FSpec.SRK3F};
  const std::string* ends[3] = {&FSpec.SRK1T, &FSpec.SRK2T, &FSpec.SRK3T};
  TBasePeriod period;
  period.End = saldo::PeriodEndFromCode(*ends[base - 1], FUpdateDate);
  period.From = saldo::ResolvePeriodCode(*starts[base - 1], FUpdateDate);
  period.To = saldo::ResolvePeriodCode(*ends[base - 1], FUpdateDate);
  return period;
}

// The accounts chosen on the levels above, named in the criteria.
void TSaldoReport::AddChosenAccounts(const std::array<std::string, 3>& chosen) {
  // Level 1 names no accounts and level 3 names those of k1 and k2. The level shown is left out,
  // as its accounts are the rows.
  for (int n = 1; n < FLevel && n <= 3; ++n) {
    const std::string letter = FLevelLetters.substr(static_cast<std::size_t>(n - 1), 1);
    const std::string& value = chosen[static_cast<std::size_t>(n - 1)];
    Criteria().Add(FGlobal.GetAccountPartName(FCompany, letter),
                   value + " " + FGlobal.GetAccountText(FCompany, letter, value, FPeriodEnd));
  }
}

// The amount scale and the target value; answers the text above the table.
std::string TSaldoReport::ScaleAndTarget() {
  const std::string tkr = FSpec.TKR.empty() ? std::string() : FSpec.TKR.substr(0, 1);
  const saldo::TAmountScale scale = saldo::AmountScale(tkr);
  FDivisor = scale.Divisor;
  SetNumberFormat(scale.NumberFormat);
  const bool withTarget = !text::TrimBlanks(FSpec.RP).empty();
  // Characters 4 and 5 of the period end are the month, and a higher period number counts as 12.
  // An end of 20240630 gives 6.
  const int months = std::min(saldo::ParseInteger(Slice(FPeriodEnd, 4, 2)), 12);
  double target = 0;
  // Without a template the target is the share of the year gone: 6 months give 50. FTarget, which
  // the indicators use, takes that only when RP is filled and is otherwise 100.
  if (FTargetTemplate == 0) {
    target = months * 100.0 / 12;
    FTarget = withTarget ? static_cast<float>(target) : 100.0f;
  } else {
    // A template sets the indicators' target whether or not RP is filled; RP decides only if the
    // text above the table names it.
    FTarget = GetTarget(FCompanyNumber, FTargetTemplate, months);
    target = FTarget;
  }
  std::string above = scale.Text;
  if (withTarget) above += ", Riktvärde " + dataset::FormatFloat(NumberFormat(), target) + "%";
  return above;
}

void TSaldoReport::AddTopLinks() {
  // Taken before any row is written, because the row handlers change the k and x parameters in the
  // request list.
  const std::string suffix = ParamSuffix();
  TopLinks().Add("Excel", "/saldo.dll/show?excel=yes" + suffix);
  TopLinks().Add("Skriv ut", "javascript:window.print()");
  TopLinks().Add("Visa graf", PopupHref("popup2", "/saldo.dll/show?graph=0" + suffix));
}

// A blank stands for no code. ShowColumns reads it as well: column 3 is then charted as a pie,
// otherwise as bars.
char TSaldoReport::Column3Code() const { return FSpec.BER.empty() ? ' ' : FSpec.BER.front(); }

// The report statement for the level, with column 3 when it has a heading; opened with the
// display handlers installed once the fields exist.
void TSaldoReport::OpenReport(const std::array<std::string, 3>& chosen, const std::string& heading3) {
  saldo::TStatementShape shape;
  shape.Level = FLevel;
  shape.Divisor = FDivisor;
  // Without a heading there is no column 3 at all. With one, exactly one of the two flags is set:
  // either a formula is evaluated for each row, or the amount comes from the statement.
  if (heading3 > " ") {
    FColumn3Formula = saldo::Column3Formula(Column3Code());
    shape.Column3Formula = !FColumn3Formula.empty();
    shape.HostColumn3 = FColumn3Formula.empty();  // a blank BER, or one that names no formula
  }
  shape.Column4 = !FColumn4Formula.empty();
  FStatement = saldo::ReportStatement(shape);
  FQuery.SetSQL(FStatement);
  FQuery.ParamByName("id").SetAsString(FReportId);
  FQuery.ParamByName("ftg").SetAsInteger(FCompanyNumber);
  // The same bounds as in AddChosenAccounts: one parameter for each level above the shown one,
  // three at most.
  for (int n = 1; n < FLevel && n <= 3; ++n)
    FQuery.ParamByName("k" + std::to_string(n)).SetAsString(chosen[static_cast<std::size_t>(n - 1)]);
  // Has to be installed before Open, which is when ReportAfterOpen finds the fields and hangs the
  // text handlers on them.
  FQuery.AfterOpen = [this](dataset::TDataSet&) { ReportAfterOpen(); };
  FQuery.Open();
}

// The largest amount of column 1, and the totals of the formulas' Summa operands.
void TSaldoReport::SumAmounts() {
  FMaxAmount1 = 0;
  for (; !FQuery.Eof(); FQuery.Next()) {
    const double v1 = Amount(FRbel1);
    FMaxAmount1 = std::max(FMaxAmount1, std::fabs(v1));
    FTotal1 += v1;
    FTotal2 += Amount(FRbel2);
    // A formula column is not added up, since the sum of percentages is no percentage of the
    // totals: rows of 50 and 100 would give 150. CalcSums applies the formula to FTotal1 and
    // FTotal2 instead.
    if (FColumn3Formula.empty()) FTotal3 += Amount(FRbel3);
  }
  // The rows are written from the current one to the end, so without the rewind the page and the
  // workbook would have none.
  FQuery.First();
}

// Labels, visibility, masks and the summed and charted columns.
void TSaldoReport::ShowColumns(const std::array<std::string, 4>& headings, const std::string& accountHeading) {
  FQuery.Fields()[0].SetDisplayLabel(EscapeIfHtml(accountHeading));
  if (dataset::TField* trans = FQuery.FindField("TRANS")) trans->SetDisplayLabel(" ");
  // Serves columns 1 and 2, where a blank heading hides the column. It stays in the dataset, so
  // the formulas and links still read its amounts.
  const auto amountColumn = [&](const char* name, const std::string& heading) {
    dataset::TField* field = FQuery.FindField(name);
    if (field == nullptr) return;
    if (!text::IsBlank(heading)) {
      field->SetDisplayLabel(heading);
      field->SetVisible(true);
      field->SetDisplayFormat(NumberFormat());
      SumFields().Add(name);
      PieChartFields().Add(name);
    } else {
      field->SetVisible(false);
    }
  };
  amountColumn("RBEL1", headings[0]);
  amountColumn("RBEL2", headings[1]);
  if (dataset::TField* field = FQuery.FindField("RBEL3")) {
    field->SetDisplayLabel(headings[2]);
    SumFields().Add("RBEL3");
    if (Column3Code() == ' ') PieChartFields().Add("RBEL3");
    else BarChartFields().Add("RBEL3");
    // The rows of a formula column get their text from Column3GetText, which uses this mask only
    // when the formula is no percentage.
    field->SetDisplayFormat(saldo::IsPercentFormula(FColumn3Formula) ? kPercentFieldMask : NumberFormat());
  }
  // The workbook leaves out fields with a blank display name, so the blank label keeps the
  // indicator out of it.
  if (dataset::TField* field = FQuery.FindField("GRAF3")) field->SetDisplayLabel("   ");
  if (dataset::TField* field = FQuery.FindField("RBEL4")) {
    field->SetDisplayLabel(headings[3]);
    SumFields().Add("RBEL4");
    BarChartFields().Add("RBEL4");
    field->SetDisplayFormat(saldo::IsPercentFormula(FColumn4Formula) ? kPercentFieldMask : NumberFormat());
  }
  if (dataset::TField* field = FQuery.FindField("GRAF4")) field->SetDisplayLabel("   ");
}

// Escapes in every mode, unlike EscapeIfHtml, because the text holds markup of its own. Date
// 20240131 and time 1405 show as 2024-01-31 kl. 14:05.
std::string TSaldoReport::TextBelow() const {
  return "Organisation: " + HtmlEscape(FGlobal.GetCompanyName(FCompany)) +
         "&nbsp;&nbsp;&nbsp;<font size=\"1\">Rapporten uppdaterad " + HtmlEscape(Slice(FUpdateDate, 0, 4)) + "-" +
         HtmlEscape(Slice(FUpdateDate, 4, 2)) + "-" + HtmlEscape(Slice(FUpdateDate, 6, 2)) + " kl. " +
         HtmlEscape(Slice(FUpdateTime, 0, 2)) + ":" + HtmlEscape(Slice(FUpdateTime, 2, 2));
}

// FindField gives null for a column the statement lacks, and Amount reads a null field as 0, so
// the handlers need no tests of their own.
void TSaldoReport::ReportAfterOpen() {
  FRbel1 = FQuery.FindField("RBEL1");
  FRbel2 = FQuery.FindField("RBEL2");
  FRbel3 = FQuery.FindField("RBEL3");
  // Wraps a method in the signature OnGetText expects; the bool it passes is dropped.
  const auto handler = [this](void (TSaldoReport::*method)(dataset::TField&, std::string&)) {
    return [this, method](dataset::TField& sender, std::string& text, bool) { (this->*method)(sender, text); };
  };
  FQuery.Fields()[0].OnGetText = handler(&TSaldoReport::AccountGetText);
  // Without a formula the amount comes from the statement, and the field's own mask makes the
  // text.
  if (!FColumn3Formula.empty()) {
    if (auto* field = FQuery.FindField("RBEL3")) field->OnGetText = handler(&TSaldoReport::Column3GetText);
    if (auto* field = FQuery.FindField("GRAF3")) field->OnGetText = handler(&TSaldoReport::Indicator3GetText);
  }
  if (!FColumn4Formula.empty()) {
    if (auto* field = FQuery.FindField("RBEL4")) field->OnGetText = handler(&TSaldoReport::Column4GetText);
    if (auto* field = FQuery.FindField("GRAF4")) field->OnGetText = handler(&TSaldoReport::Indicator4GetText);
  }
  if (auto* trans = FQuery.FindField("TRANS")) {
    if (FParams.Value("excel") == "yes") trans->SetVisible(false);
    else trans->OnGetText = handler(&TSaldoReport::TransGetText);
  }
}

float TSaldoReport::GetTarget(int company, int templateNumber, int months) {
  // With no months the sum would be empty and the statement invalid.
  if (months < 1) return 0;
  std::string sum;
  for (int m = 1; m <= months; ++m) {
    if (m > 1) sum += "+";
    // MDATA holds one five-character figure per month, end to end: month 1 starts at position 1,
    // month 2 at 6 and month 6 at 26. Two months give the sum of the figures at 1 and 6.
    sum += "int(substr(MDATA," + std::to_string(5 * m - 4) + ",5))";
  }
  dataaccess::TcsQuery query;
  query.SetDataBaseName(core::TGlobal::LookupDatabase);
  query.SetSQL("select " + sum +
               " \"MALL\" from \"R.MALL\" where MFTG=:ftg and MMALL=" + std::to_string(templateNumber));
  query.ParamByName("ftg").SetAsInteger(company);
  query.Open();
  // A missing template row, or a null sum, gives the target 0.
  if (query.Eof() || query.Fields()[0].IsNull()) return 0;
  return static_cast<float>(query.Fields()[0].AsFloat() / 1000000);
}

// ---- per row ------------------------------------------------------------------------------

void TSaldoReport::AccountGetText(dataset::TField& sender, std::string& text) {
  // Fetched before the first SetParam, so that the links built from the constants start from the
  // request as it came.
  const TRowConstants& page = RowConstants();
  const std::string value = sender.AsString();
  const bool blank = text::IsBlank(value);
  text = blank ? "(blank)" : value + " " + FGlobal.GetAccountText(FCompany, FLevelLetter, value, FPeriodEnd);
  text = EscapeIfHtml(text);
  if (!page.DrillDown) return;

  SetParam(page.LevelK, blank ? "*" : value);
  // Widths are known for levels 1 to 4; a deeper level ("del=5" on a report of six
  // levels) has none, so its values are never partial.
  const std::size_t level = static_cast<std::size_t>(FLevel - 1);
  // A value shorter than its level's width is only part of an account and gets the x mark: "30" on
  // a level four wide. A full value must remove the mark, or one left by an earlier row would stay
  // in the link.
  if (level < FLevelWidths.size() && text::CharCount(value) < static_cast<std::size_t>(FLevelWidths[level]))
    SetParam(page.LevelX, "j");
  else RemoveParam(page.LevelX);

  // The constant part already names the next level; the k values follow and then the x marks,
  // empty ones left out. On level 2 with k1 10, the row 3010 adds k1=10 and k2=3010.
  std::string href = page.DrillDownHref;
  for (const char prefix : {'k', 'x'})
    for (std::size_t n = 0; n < 4; ++n) {
      const TLevelParam& parameter = FLevelParams[(prefix == 'k' ? 0 : 4) + n];
      if (parameter.Value.empty()) continue;
      href += '&';
      href += prefix;
      href += static_cast<char>('1' + n);
      href += '=';
      href += parameter.Encoded;
    }
  // The text was escaped above and the tag is added afterwards, so the markup itself stays intact.
  // Drill-down is off for excel and graph requests, so no link reaches them.
  text = "<a class=\"meny\" href=\"" + href + "\">" + text + "</a>";
}

// The number behind column 3, for use as an operand in column 4. It gives 0 in the cases where the
// column is missing or shows nothing.
double TSaldoReport::RowColumn3() const {
  if (FRbel3 == nullptr) return 0;
  if (FColumn3Formula.empty()) return FRbel3->AsFloat();
  const double v1 = Amount(FRbel1);
  const double v2 = Amount(FRbel2);
  if (v1 == 0 && v2 == 0) return 0;  // the row shows no column 3
  return saldo::EvalFormula(FColumn3Formula, v1, v2, 0);
}

// A row with both amounts zero shows an empty cell, and the formula is not evaluated for it.
void TSaldoReport::Column3GetText(dataset::TField& sender, std::string& text) {
  const double v1 = Amount(FRbel1);
  const double v2 = Amount(FRbel2);
  text.clear();
  if (v1 == 0 && v2 == 0) return;
  const double v = saldo::EvalFormula(FColumn3Formula, v1, v2, 0);
  if (saldo::IsPercentFormula(FColumn3Formula)) {
    text = dataset::FormatFloat(kPercentMask, v);
    if (!text::IsBlank(text)) text += "%";
  } else {
    text = dataset::FormatFloat(sender.DisplayFormat(), v);
  }
}

// Unlike column 3 there is no shortcut for a row with zero amounts: the formula is evaluated, with
// 0 as its third operand when column 3 shows nothing.
void TSaldoReport::Column4GetText(dataset::TField& sender, std::string& text) {
  const double v = saldo::EvalFormula(FColumn4Formula, Amount(FRbel1), Amount(FRbel2), RowColumn3());
  if (saldo::IsPercentFormula(FColumn4Formula)) {
    text = dataset::FormatFloat(kPercentMask, v);
    if (!text::IsBlank(text)) text += "%";
  } else {
    text = dataset::FormatFloat(sender.DisplayFormat(), v);
  }
}

void TSaldoReport::Indicator3GetText(dataset::TField&, std::string& text) {
  text.clear();
  const double v1 = Amount(FRbel1);
  const double v2 = Amount(FRbel2);
  if ((v1 == 0 && v2 == 0) || !saldo::IsPercentFormula(FColumn3Formula)) return;
  // The row's weight against the largest column 1 amount of the report: 500 in column 2 with a
  // largest amount of 2000 gives 0.25. When every column 1 amount is zero, 1 is used instead of
  // dividing by zero.
  const double size = FMaxAmount1 > 0 ? std::fabs(v2) / FMaxAmount1 : 1;
  const double v = saldo::EvalFormula(FColumn3Formula, v1, v2, 0);
  if (v == 0) return;
  // A negative amount counts as better when higher, and a reversed sign turns that round: -100
  // gives true without FSignReversed and false with it. A zero in column 1 gives false either way.
  const bool higherIsBetter = (v1 < 0 && !FSignReversed) || (v1 > 0 && FSignReversed);
  text = saldo::TargetIndicator(higherIsBetter, FTarget, v, size);
}

void TSaldoReport::Indicator4GetText(dataset::TField&, std::string& text) {
  text.clear();
  if (!saldo::IsPercentFormula(FColumn4Formula)) return;
  const double v1 = Amount(FRbel1);
  const double v2 = Amount(FRbel2);
  const double v3 = RowColumn3();
  double size = 1;
  // Column 3 gives the weight when it is above zero, else column 2 does. With a largest amount of
  // 2000, a column 3 of 400 gives 0.2; a column 3 of -400 with 500 in column 2 gives 0.25.
  if (FMaxAmount1 != 0) size = v3 > 0 ? std::fabs(v3) / FMaxAmount1 : std::fabs(v2) / FMaxAmount1;
  const double v = saldo::EvalFormula(FColumn4Formula, v1, v2, v3);
  if (v == 0) return;
  const bool higherIsBetter = (v1 < 0 && !FSignReversed) || (v1 > 0 && FSignReversed);
  text = saldo::TargetIndicator(higherIsBetter, FTarget, v, size);
}

// Replaces the sums of the formula columns with the formulas applied to the totals; the sums are
// addressed by field index. A column 3 without a formula keeps its plain sum, but its total is
// still needed as the third operand of column 4.
void TSaldoReport::CalcSums(TSums& sums) {
  const dataset::TField* rbel3 = FRbel3;
  const dataset::TField* rbel4 = FQuery.FindField("RBEL4");
  double s3 = 0;
  if (rbel3 != nullptr) {
    s3 = FColumn3Formula.empty() ? FTotal3 : saldo::EvalFormula(FColumn3Formula, FTotal1, FTotal2, 0);
    if (!FColumn3Formula.empty()) sums[static_cast<std::size_t>(rbel3->Index())] = s3;
  }
  if (rbel4 != nullptr && !FColumn4Formula.empty())
    sums[static_cast<std::size_t>(rbel4->Index())] = saldo::EvalFormula(FColumn4Formula, FTotal1, FTotal2, s3);
}

// ---- the links of the last column -----------------------------------------------------------

const TSaldoReport::TRowConstants& TSaldoReport::RowConstants() {
  // Done once, at first use. The copies are taken from the list before the constants are stored;
  // as soon as those exist, SetParam and RemoveParam take over keeping the copies right.
  if (!FRowConstants) {
    for (std::size_t n = 0; n < 4; ++n)
      for (const std::size_t at : {n, 4 + n}) {
        const std::optional<std::string> value = FParams.Find((at < 4 ? "k" : "x") + std::to_string(n + 1));
        FLevelParams[at] = {
            .Present = value.has_value(), .Value = value.value_or(""), .Encoded = UrlEncode(value.value_or(""))};
      }
    FRowConstants = MakeRowConstants();
  }
  return *FRowConstants;
}

TSaldoReport::TRowConstants TSaldoReport::MakeRowConstants() const {
  TRowConstants page;
  // Personnel, Assets and Invoices point into this settings object, so the page constants hold on
  // to it beside them.
  page.Settings = FGlobal.Settings();
  const core::TSettings& settings = *page.Settings;
  const std::string level = std::to_string(FLevel);
  page.LevelK = "K" + level;
  page.LevelX = "x" + level;
  // These tests are for empty values, so any excel or graph text at all turns drill-down off.
  page.DrillDown = FLevel < FLevelCount && FParams.Value("excel").empty() && FParams.Value("graph").empty();
  page.DrillDownHref = ScriptPath() + "/show?ftg=" + UrlEncode(FParams.Value("ftg")) +
                       "&id=" + UrlEncode(FParams.Value("id")) + "&del=" + std::to_string(FLevel + 1);
  for (std::size_t n = 0; n < 4; ++n) {
    // Encoded from the letters as they are now. The duplicate-letter rule only ever blanks a
    // letter, and AddFilterParams skips blank ones, so these never go out of date.
    page.EncodedLetters[n] = UrlEncode(std::string(1, FLevelLetters[n]));
    page.XNames[n] = "x" + std::to_string(n + 1);
  }
  if (!FEjDel1.empty())
    page.FilterTail += "&ejdel1=" + UrlEncode(FEjDel1) + "&ejfr1=" + UrlEncode(FEjFr1) + "&ejto1=" + UrlEncode(FEjTo1);
  if (!FEjDel2.empty())
    page.FilterTail += "&ejdel2=" + UrlEncode(FEjDel2) + "&ejfr2=" + UrlEncode(FEjFr2) + "&ejto2=" + UrlEncode(FEjTo2);
  if (!FKoSyn.empty())
    page.FilterTail += "&kosyn=" + UrlEncode(FKoSyn) + "&KOFR=" + UrlEncode(FKoFr) + "&KOTO=" + UrlEncode(FKoTo);

  const std::string ftg = UrlEncode(FParams.Value("ftg"));
  const std::string periods = "&periodfr=" + UrlEncode(FPeriodFrom) + "&periodto=" + UrlEncode(FPeriodTo);
  // Begins by closing the href attribute that each head leaves open. A link is therefore always
  // head, filter parameters and image, in that order.
  const auto image = [&](const char* alt, const char* source) {
    return "\"><img alt=\"" + std::string(alt) + "\" border=\"0\" src=\"" + ScriptPath() + "/image?src=" + source +
           "\"></a>";
  };
  // Personnel, Assets and Invoices keep their null unless the settings have them, and TransGetText
  // tests for that before it looks at a row.
  if (FGlobal.PAInstalled() && settings.PASettings != nullptr) {
    const core::TPASettings& pa = *settings.PASettings;
    page.Personnel = &pa;
    page.PersonnelCut = text::CharCount(pa.SlagFrom);
    page.PayTypes = TTextRange(pa.SlagFrom, pa.SlagTom);
    for (std::size_t n = 0; n < 4; ++n) {
      const std::string_view letter = std::string_view(FLevelLetters).substr(n, 1);
      page.PersonnelLetters[n] = {.Letter = FLevelLetters[n],
                                  .Responsibility = text::SameText(letter, pa.AnsvarKontodel),
                                  .PayType = text::SameText(letter, pa.SlagKontodel)};
    }
    // The KOSYN filter can stand in for a level. As a pay type it counts only when both its ends
    // lie in the pay type range.
    page.KoSynResponsibility = !FKoSyn.empty() && text::SameText(FKoSyn, pa.AnsvarKontodel);
    page.KoSynPayType = !FKoSyn.empty() && text::SameText(FKoSyn, pa.SlagKontodel) &&
                        page.PayTypes.Holds(text::CharSlice(FKoFr, 0, page.PersonnelCut)) &&
                        page.PayTypes.Holds(text::CharSlice(FKoTo, 0, page.PersonnelCut));
    // Type 3 is asked for when the transaction period starts and ends alike, type 7 otherwise. The
    // periods sent along are those of the base column, not the transaction period.
    page.PersonHead =
        "&nbsp<a href=\"/person.dll?typ=" + std::string(FTransFrom == FTransTo ? "3&ftg=" : "7&ftg=") + ftg + periods;
  }
  if (settings.AnlSettings != nullptr && !settings.AnlSettings->SlagKontodel.empty()) {
    page.Assets = settings.AnlSettings;
    page.AssetCut = text::CharCount(page.Assets->AvskrFrom);
    page.Depreciation = TTextRange(page.Assets->AvskrFrom, page.Assets->AvskrTom);
    page.CapitalCost = TTextRange(page.Assets->KKSTFrom, page.Assets->KKSTTom);
    page.AssetHead = "&nbsp<a href=\"/objlist.dll?&ftg=" + ftg + periods;
  }
  if (settings.KundSettings != nullptr && !settings.KundSettings->SlagKontodel.empty()) {
    page.Invoices = settings.KundSettings;
    page.InvoiceCut = text::CharCount(page.Invoices->SlagFrom);
    page.Sales = TTextRange(page.Invoices->SlagFrom, page.Invoices->SlagTom);
    page.InvoiceHead = "&nbsp<a href=\"/reslist.dll?&ftg=" + ftg + periods;
  }
  // Only the last level leads to transactions, and only when the specification gives a start
  // period. This link carries FTransFrom and FTransTo instead of the base column's period.
  page.TransactionLink = FLevel == FLevelCount && !text::IsBlank(FTransFrom);
  page.TransactionHead = "<a href=\"/trans.dll?timglas=yes&ftg=" + ftg + "&periodfr=" + UrlEncode(FTransFrom) +
                         "&periodto=" + UrlEncode(FTransTo);
  page.PersonImage = image("Till personaluppgifter", "pers");
  page.AssetImage = image("Till kapitalkostnadsspec", "info");
  page.InvoiceImage = image("Till kundfakturor", "info");
  page.TransactionImage = image("Till bokföringstransaktioner", "trans");
  return page;
}

// Two levels of the same letter would put the same parameter into a link twice. The level with the
// shorter value is blanked, and at equal length the earlier one: letters AABC with k1 "30" and k2
// "3010" become a blank followed by ABC. The change is made in FLevelLetters itself and so holds
// for later links and rows.
void TSaldoReport::ApplyDuplicateLetterRule() {
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i + 1; j < 4; ++j) {
      if (FLevelLetters[i] != FLevelLetters[j]) continue;
      const std::size_t lengthI = text::CharCount(KParam(static_cast<int>(i) + 1));
      const std::size_t lengthJ = text::CharCount(KParam(static_cast<int>(j) + 1));
      FLevelLetters[lengthJ < lengthI ? j : i] = ' ';
    }
}

// Appends the filter parameters to a link.
void TSaldoReport::AddFilterParams(std::string& link) {
  const TRowConstants& page = RowConstants();
  for (std::size_t n = 0; n < 4; ++n) {
    const TLevelParam& value = FLevelParams[n];
    // Skips blanked levels and levels without a value. The parameters are named by the account
    // part's letter, not by the level number.
    if (FLevelLetters[n] == ' ' || !(value.Value > " ")) continue;
    link += "&k";
    link += page.EncodedLetters[n];
    link += '=';
    link += value.Encoded;
    // For letter A with width 4, "30" gives kA=30 and xA=j, while "3010" gives kA=3010 alone. The
    // x parameter of the level is set or removed to match; it has its own slot, so the reference
    // to the k value stays good.
    if (text::CharCount(value.Value) < static_cast<std::size_t>(FLevelWidths[n])) {
      link += "&x";
      link += page.EncodedLetters[n];
      link += "=j";
      SetParam(page.XNames[n], "j");
    } else {
      RemoveParam(page.XNames[n]);
    }
  }
  link += page.FilterTail;
}

// Personnel figures: a responsibility part and a pay type in range among the levels.
bool TSaldoReport::PersonnelLinkApplies(const TRowConstants& page) {
  const core::TPASettings& pa = *page.Personnel;
  bool responsibility = page.KoSynResponsibility;
  bool payType = page.KoSynPayType;
  for (std::size_t n = 0; n < 4; ++n) {
    // The letters' parts as the page began, while the duplicate-letter rule left them.
    bool isResponsibility = page.PersonnelLetters[n].Responsibility;
    bool isPayType = page.PersonnelLetters[n].PayType;
    // The duplicate-letter rule has changed this level since the constants were made, so the
    // stored answers no longer fit and the letter is compared again.
    if (FLevelLetters[n] != page.PersonnelLetters[n].Letter) {
      const std::string_view letter = std::string_view(FLevelLetters).substr(n, 1);
      isResponsibility = text::SameText(letter, pa.AnsvarKontodel);
      isPayType = text::SameText(letter, pa.SlagKontodel);
    }
    if (isResponsibility) responsibility = true;
    // A pay type also needs its value in range, whereas a responsibility part counts by its letter
    // alone. The two may be found on different levels, or one of them in the KOSYN filter.
    if (isPayType && page.PayTypes.Holds(text::CharSlice(KParam(static_cast<int>(n) + 1), 0, page.PersonnelCut)))
      payType = true;
  }
  return responsibility && payType;
}

// Fixed assets: an asset or capital-cost account on some level.
bool TSaldoReport::AssetLinkApplies(const TRowConstants& page) {
  const core::TAnlSettings& anl = *page.Assets;
  bool inRange = false;
  for (int n = 1; n <= 4; ++n) {
    // An exact comparison, so upper and lower case differ here, unlike the personnel letters,
    // which go through SameText.
    if (std::string_view(FLevelLetters).substr(static_cast<std::size_t>(n - 1), 1) != anl.SlagKontodel) continue;
    // The value is cut to the length of AvskrFrom for both ranges, and lying in either is enough.
    const std::string_view value = text::CharSlice(KParam(n), 0, page.AssetCut);
    if (page.Depreciation.Holds(value) || page.CapitalCost.Holds(value)) inRange = true;
  }
  return inRange;
}

// Customer invoices: a sales account on some level.
bool TSaldoReport::InvoiceLinkApplies(const TRowConstants& page) {
  const core::TKundSettings& kund = *page.Invoices;
  bool inRange = false;
  for (int n = 1; n <= 4; ++n) {
    if (std::string_view(FLevelLetters).substr(static_cast<std::size_t>(n - 1), 1) != kund.SlagKontodel) continue;
    // One matching level is enough. The value, cut to the length of SlagFrom, is looked for in the
    // sales range only.
    if (page.Sales.Holds(text::CharSlice(KParam(n), 0, page.InvoiceCut))) inRange = true;
  }
  return inRange;
}

void TSaldoReport::TransGetText(dataset::TField& sender, std::string& text) {
  text.clear();
  const TRowConstants& page = RowConstants();
  const std::string account = sender.DataSet().Fields()[0].AsString();
  // A blank value goes on as "*", which every link carries with its x (the value is shorter
  // than the level): the blank part itself. Left blank, the level would drop out of the links
  // and they would list the rows of every value of the part.
  SetParam(page.LevelK, text::IsBlank(account) ? "*" : account);

  // Writes one whole link. The duplicate-letter rule runs first, so that AddFilterParams sees each
  // letter at most once.
  const auto link = [&](const std::string& head, const std::string& image) {
    ApplyDuplicateLetterRule();
    text += head;
    AddFilterParams(text);
    text += image;
  };
  // Each test reads the level values as this row has just set them. The links are appended in this
  // order, and a row to which none applies keeps an empty cell.
  if (page.Personnel != nullptr && PersonnelLinkApplies(page)) link(page.PersonHead, page.PersonImage);
  if (page.Assets != nullptr && AssetLinkApplies(page)) link(page.AssetHead, page.AssetImage);
  if (page.Invoices != nullptr && InvoiceLinkApplies(page)) link(page.InvoiceHead, page.InvoiceImage);
  // The transactions behind the row, on the last level.
  if (page.TransactionLink) link(page.TransactionHead, page.TransactionImage);
}

}  // namespace kalvora::pages
