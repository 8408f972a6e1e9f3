/*
 * Answers the personnel requests from PAtrans and PApers. The constructors already do the main
 * work: TPersonPage picks an Open method by typ, which builds a statement, binds its values and
 * opens FQuery, and in most reports attaches handlers that later turn cells into links. Condition
 * text and values travel separately, the values gathered in FStatementValues, so both must be
 * changed together. Person cells take their captions from FCaptions, filled on first need. When
 * PersonInSelection says no, the constructor stops with FRefused set and FQuery unopened, and the
 * content methods must test that flag before anything else.
 */
#include "reportservice/pages/personpage.h"

#include <cstdio>

#include "platform/dataset/displaymask.h"
#include "platform/dataset/errors.h"
#include "platform/text/characters.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/adminpages.h"

namespace kalvora::pages {

namespace {

using text::HtmlEscape;
using text::UrlEncode;

constexpr const char* kDatabase = "PADB";
constexpr const char* kPrint = "javascript:window.print()";

// True for an empty text as well, so a caller that converts the digits must test for emptiness
// itself, as RecordPeriodPart does.
bool AllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The month is padded to two digits, so 2025 and 3 give "202503". OpenMonths relies on this when
// it cuts the last two characters off as the month. The buffer holds even the longest case: two
// numbers of 11 characters and the closing zero make 23.
std::string PeriodText(int year, int month) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%d%.2d", year, month);
  return buffer;
}

// The account selection of the personnel pages on the part columns KTOA .. KTOJ: an
// exclusion without either end keeps only blank parts.
TAccountFilterOptions PersonFilterOptions() {
  TAccountFilterOptions options;
  options.Column = "KTO";
  options.ValueTest = TPartValueTest::NotEmpty;
  options.BlankExclusion = TBlankExclusion::NeitherSent;
  return options;
}

// Whether the selection leaves the responsibility part open: no value and no interval on
// it. The dispatcher's responsibility check lets such a request pass only for a user whose
// values cover every unit.
bool ResponsibilityOpen(const TAccountSelection& selection) {
  const auto settings = core::TGlobal::Instance().Settings();
  // Without settings the responsibility part is unknown. The answer is then false, and
  // PersonInSelection goes on to look for transactions instead of admitting every employee.
  if (settings == nullptr || settings->PASettings == nullptr) return false;
  const std::string part = text::UpperCase(settings->PASettings->AnsvarKontodel);
  // Exactly one letter is required, because find would place an empty text at position 0 and so
  // take the first part for the responsibility part.
  const std::size_t index = part.size() == 1 ? kPartLetters.find(part) : std::string_view::npos;
  if (index == std::string_view::npos || !selection.K[index].empty()) return false;
  return !(selection.Inclusion.Part > " " && text::SameText(selection.Inclusion.Part, part));
}

// Characters start .. start + count - 1 of periodto as a number, as the record's statement
// binds them; -1, which no row holds, when they are no number.
int RecordPeriodPart(const std::string& periodto, std::size_t start, std::size_t count) {
  // For "202503" the slice 0, 4 gives 2025 and the slice 4, 2 gives 3. The empty slice needs its
  // own test, since AllDigits accepts it and std::stoi would throw on it.
  const std::string_view part = text::CharSlice(periodto, start, count);
  if (part.empty() || !AllDigits(part)) return -1;
  return std::stoi(std::string(part));
}

// The refusal page of a personnel user (the same as the dispatcher's).
std::string RefusalPage(const TBaseContentPage& page) {
  TPAMessage refusal(page.Command(), page.Params(), page.ScriptPath());
  return refusal.GetContent();
}

}  // namespace

// ---- rules ------------------------------------------------------------------------------------

std::vector<std::string> TPersonPage::ListPayTypePeriods(int fromYear, int fromMonth, int toYear, int toMonth,
                                                         int limit) {
  std::vector<std::string> periods;
  int year = fromYear;
  int month = fromMonth;
  // The end is tested only after a period is added, so a range that runs backwards still gives its
  // first period, and front() and back() are valid for the caller. With limit 98 the loop
  // continues while it holds 98 periods or fewer and so stops at 99, which is how the caller
  // notices that the range is too long.
  do {
    periods.push_back(PeriodText(year, month));
    // From 2024, 12 to 2025, 1 this gives 202412, 202413 and 202501: month 13 belongs to the old
    // year, and only after it does the year move on.
    if (++month > 13) {
      month = 1;
      ++year;
    }
  } while ((year < toYear || (year == toYear && month <= toMonth)) && static_cast<int>(periods.size()) <= limit);
  return periods;
}

// Turns a month heading of the person report back into a period for a link: "25-03" becomes
// "202503". The length is tested before text[2] is read. A text such as "Totalt" has no hyphen
// there and is returned unchanged.
std::string TPersonPage::NormalizePeriod(std::string_view text) {
  if (text.size() >= 5 && text[2] == '-') return "20" + std::string(text.substr(0, 2)) + std::string(text.substr(3, 2));
  return std::string(text);
}

std::string TPersonPage::FormatPersonNumber(std::string_view number, std::string_view name) {
  const std::string_view s = text::TrimBlanks(number);
  if (AllDigits(s)) {
    // "1234567890" and "123456789000" both give "123456-7890" and the name, the second because
    // only zeros follow the tenth digit. "123456789012" fails the test and is shown as it stands.
    if (s.size() == 10 || (s.size() > 10 && s.substr(10).find_first_not_of('0') == std::string_view::npos))
      return std::string(s.substr(0, 6)) + "-" + std::string(s.substr(6, 4)) + " " + std::string(name);
  }
  // This uses the number as it was passed in, with any blanks around it; the trimmed copy serves
  // only the test and the ten-digit form.
  return std::string(number) + " " + std::string(name);
}

// The gate for both single-employee pages, typ 4 and typ 5. It must run before a caption or record
// is read, since those statements on PApers carry no account filter of their own.
bool PersonInSelection(const TDatasetPage& page, const std::string& number) {
  const TAccountSelection selection = ReadAccountSelection(page);
  // A user who may see every unit sees every employee, also one without transactions.
  if (ResponsibilityOpen(selection)) return true;
  const TStatementPart filter = BuildAccountFilter(selection, PersonFilterOptions());
  dataaccess::TcsQuery query;
  query.SetDataBaseName(kDatabase);
  // No period condition is added here, so one transaction within the selection is enough, whatever
  // month it belongs to. The filter's text and its values come from the same object and have to be
  // used as a pair.
  query.SetSQL("select count(*) \"N\" from PAtrans where ANSTNR=:anstnr" + filter.AndSql());
  query.ParamByName("anstnr").SetAsString(number);
  filter.Bind(query.Params());
  query.Open();
  return !query.Eof() && query.Fields()[0].AsInteger() > 0;
}

// ---- TPersonPage ------------------------------------------------------------------------------

TPersonPage::TPersonPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TReportPage(std::move(command), std::move(params), std::move(scriptPath)), FGlobal(core::TGlobal::Instance()) {
  FQuery.SetDataBaseName(kDatabase);
  FCaptionQuery.SetDataBaseName(kDatabase);
  SetTitle("Pervala");
  SetReportName("???");
  // Set before any Open method runs, because those already call EscapeIfHtml for names and
  // captions. The comparison with a blank treats a missing graph value and a single blank alike,
  // as no chart.
  FHtml = FParams.Value("excel") != "yes" && !(FParams.Value("graph") > " ");
  // The table and the workbook read their rows once, forward; a chart reads them backwards.
  if (!(FParams.Value("graph") > " ")) FQuery.SetExecuteOptions({dataaccess::eoUniDirectional});
  FCaptionQuery.SetExecuteOptions({dataaccess::eoUniDirectional});
  AddCriteria();
  const std::string typ = FParams.Value("typ");
  FTyp = ParseBoundedInteger(typ, "typ", -2147483647, 2147483647);
  // typ 5 has no case here and ends in the error below, since TPersonRecordPage answers it.
  switch (FTyp) {
    case 1: OpenByPayType(); break;
    case 2: OpenPersonsForPayType(); break;
    case 3: OpenByPerson(); break;
    case 4: OpenPersonTransactions(); break;
    case 6: OpenByPayTypeMonths(); break;
    case 7: OpenByPersonMonths(); break;
    default: throw EReportError("Rapporttypen " + typ + " finns inte.");
  }
}

TPersonPage::~TPersonPage() = default;

// After a refusal FQuery was never opened, so the inherited page must not be asked for its rows.
std::string TPersonPage::GetContent() { return FRefused ? RefusalPage(*this) : TReportPage::GetContent(); }

TPageStream TPersonPage::GetExcelStream() {
  if (FRefused) return std::nullopt;  // the dispatcher then answers the refusal page
  return TReportPage::GetExcelStream();
}

TPageStream TPersonPage::GetChartStream() {
  if (FRefused) return std::nullopt;
  return TReportPage::GetChartStream();
}

std::string TPersonPage::EscapeIfHtml(std::string_view text) const {
  return FHtml ? HtmlEscape(text) : std::string(text);
}

void TPersonPage::AddCriteria() { AddAccountCriteria(*this, FGlobal); }

// Uses the same selection and options as PersonInSelection, so that the rows a report shows and
// the check on a single employee follow the same rule.
TStatementPart TPersonPage::AccountFilter() const {
  return BuildAccountFilter(ReadAccountSelection(*this), PersonFilterOptions());
}

// The periods of typ 1 to 4: from periodfr to periodto, across a year end as well.
std::string TPersonPage::PeriodCondition() {
  TPeriodOptions options;
  options.YearColumn = "AR";
  options.PeriodColumn = "MAN";
  TStatementPart periods = RequestPeriodFilter(*this, options);
  const std::string sql = periods.Sql();
  // Besides returning the condition text, the method adds its values to FStatementValues. Call it
  // once per page and reuse the returned text, as the Open methods do; a second call would add the
  // same values again.
  FStatementValues.Append(periods);
  return sql;
}

// The print link comes after the given ones. OpenMonths adds its own links first and then calls
// this with an empty list, to get the print link and the period line. That line holds request
// text, so it is escaped for the HTML page.
void TPersonPage::AddTopLinks(std::initializer_list<std::pair<const char*, std::string>> links) {
  for (const auto& [caption, address] : links) FTopLinks.Add(caption, address);
  FTopLinks.Add("Skriv ut", kPrint);
  SetTextAbove(EscapeIfHtml("Period " + Param("periodfr") + " - " + Param("periodto")));
}

void TPersonPage::OpenByPayType() {
  SetReportName("Personalkostnader per löneart");
  AddTopLinks(
      {{"Excel", "/person.dll?excel=yes" + ParamSuffix()}, {"Visa anställda", "/person.dll?typ=3" + ParamSuffix()}});
  const std::string periods = PeriodCondition();
  const TStatementPart filter = AccountFilter();
  FStatementValues.Append(filter);
  FQuery.SetSQL("select distinct LART \"Löneart\", sum(BELOPP) \"Belopp\" from PAtrans where " + periods +
                filter.AndSql() + " group by LART order by LART");
  FStatementValues.Bind(FQuery.Params());
  FQuery.Open();
  FQuery.FieldByName("Löneart").OnGetText = [this](dataset::TField& f, std::string& t, bool) { PayTypeGetText(f, t); };
  SumFields().Add("BELOPP");
}

// Shared by typ 2 and typ 3, and called after Open because it looks up the fields of the result.
// ANSTNR is hidden but must stay in the select list: PersonGetText reads it from the row to find
// the caption and build the link.
void TPersonPage::SetPersonFields() {
  FQuery.FieldByName("ANSTNR").SetVisible(false);
  FQuery.FieldByName("Person").OnGetText = [this](dataset::TField& f, std::string& t, bool) { PersonGetText(f, t); };
  dataset::TField& rate = FQuery.FieldByName("SYSGRAD");
  rate.SetDisplayLabel("Sys.grad");
  rate.SetDisplayFormat("##0.00");
  dataset::TField& share = FQuery.FieldByName("FORDEL");
  share.SetDisplayLabel("Fördeln. %");
  share.SetDisplayFormat("### ###");
  SumFields().Add("BELOPP");
}

void TPersonPage::OpenPersonsForPayType() {
  SetReportName(EscapeIfHtml("Belopp fördelade på personer för löneart " + Param("lart")));
  AddTopLinks({{"Excel", "/person.dll?excel=yes" + ParamSuffix()}});
  const std::string periods = PeriodCondition();
  const TStatementPart filter = AccountFilter();
  FStatementValues.Texts.emplace_back("lart", Param("lart"));
  FStatementValues.Append(filter);
  // The same conditions as the main statement, kept as text for LoadCaptions, which places it
  // inside "in (...)". If one of the two changes, the other must follow, or listed employees would
  // lack their captions.
  FEmployees = "select ANSTNR from PAtrans where " + periods + " and LART = :lart" + filter.AndSql();
  // Copied only after the period, pay type and filter values are all in, because the statement
  // above names every one of them.
  FEmployeeValues = FStatementValues;
  // The grouping includes SYSGRAD and FORDEL, so an employee can take several rows: one whose
  // SYSGRAD went from 100 to 80 within the periods is listed twice, each row with its own sum.
  FQuery.SetSQL("select distinct NAMN \"Person\", ANSTNR, sum(BELOPP) \"Belopp\", SYSGRAD, FORDEL from PAtrans where " +
                periods + " and LART = :lart" + filter.AndSql() + " group by ANSTNR, NAMN, SYSGRAD, FORDEL");
  FStatementValues.Bind(FQuery.Params());
  FQuery.Open();
  SetPersonFields();
}

void TPersonPage::OpenByPerson() {
  SetReportName("Personalkostnader");
  AddTopLinks(
      {{"Excel", "/person.dll?excel=yes" + ParamSuffix()}, {"Visa lönearter", "/person.dll?typ=1" + ParamSuffix()}});
  const std::string periods = PeriodCondition();
  const TStatementPart filter = AccountFilter();
  FStatementValues.Append(filter);
  FEmployees = "select ANSTNR from PAtrans where " + periods + filter.AndSql();
  FEmployeeValues = FStatementValues;
  FQuery.SetSQL("select distinct NAMN \"Person\", ANSTNR, sum(BELOPP) \"Belopp\", SYSGRAD, FORDEL from PAtrans where " +
                periods + filter.AndSql() + " group by ANSTNR, NAMN, SYSGRAD, FORDEL order by ANSTNR, NAMN");
  FStatementValues.Bind(FQuery.Params());
  FQuery.Open();
  SetPersonFields();
}

void TPersonPage::OpenPersonTransactions() {
  const std::string number = Param("anstnr");
  const std::string payType = Param("lart");
  const std::string periods = PeriodCondition();
  // The employee's caption and transactions only for an employee of the checked selection.
  if (!PersonInSelection(*this, number)) {
    // Leaves before the caption is read and before FQuery is opened, so nothing about the employee
    // reaches the page.
    FRefused = true;
    return;
  }
  std::string caption = GetPersonCaption(number);
  // Without a record in PApers the name comes from the request; the person links add it as namn
  // for this case.
  if (text::SameText(caption, kNoPersonCaption)) caption = Param("namn");
  SetReportName(EscapeIfHtml("Lönetransaktioner för " + caption));
  AddTopLinks({{"Excel", "/person.dll?excel=yes" + ParamSuffix()},
               {"Visa personuppgifter", "/person.dll?typ=5" + ParamSuffix()}});
  const TStatementPart filter = AccountFilter();
  FStatementValues.Texts.emplace_back("anstnr", number);
  // The pay type is optional. Its value is added only when the statement below contains :lart, and
  // both places test the same payType.
  if (!payType.empty()) FStatementValues.Texts.emplace_back("lart", payType);
  FStatementValues.Append(filter);
  // Year and month are shown as text but sorted by the columns themselves, so month 2 comes before
  // month 10; sorted as text, "10" would come first.
  FQuery.SetSQL(
      "select cast(AR as char(4)) \"År\", cast(MAN as char(2)) \"Mån\", LART \"Löneart\", BELOPP \"Belopp\" "
      "from PAtrans where " +
      periods + " and ANSTNR = :anstnr" + (payType.empty() ? "" : " and LART = :lart") + filter.AndSql() +
      " order by AR, MAN, LART");
  FStatementValues.Bind(FQuery.Params());
  FQuery.Open();
  SumFields().Add("BELOPP");
}

void TPersonPage::OpenByPayTypeMonths() { OpenMonths(6); }
void TPersonPage::OpenByPersonMonths() { OpenMonths(7); }

// The employees of the listed periods (consecutive from periodfr), for the person links.
// (The year range lets the database use its index on the year.)
void TPersonPage::SelectEmployeesOfPeriods(const std::vector<std::string>& periods, const TStatementPart& filter) {
  FEmployees = "select ANSTNR from PAtrans where AR between :c1 and :c2 and AR * 100 + MAN between :c3 and :c4" +
               filter.AndSql();
  // Starts from the filter alone, not from FStatementValues, whose year and month values for each
  // period have no place in this statement.
  FEmployeeValues = filter;
  // For periods 202411 to 202502 the values are c1 = 2024, c2 = 2025, c3 = 202411 and c4 = 202502.
  // The combined number makes the comparison work across a year end, where comparing months alone
  // would not.
  const int first = std::stoi(periods.front());
  const int last = std::stoi(periods.back());
  FEmployeeValues.Integers.insert(FEmployeeValues.Integers.end(),
                                  {{"c1", first / 100}, {"c2", last / 100}, {"c3", first}, {"c4", last}});
}

// typ 6 (per pay type) and 7 (per person): one column per period and "Totalt".
void TPersonPage::OpenMonths(int typ) {
  const bool byPayType = typ == 6;
  SetReportName(byPayType ? "Personalkostnader per löneart" : "Personalkostnader");
  FTopLinks.Add("Excel", "/person.dll?excel=yes" + ParamSuffix());
  // The order matters: the Excel link is built while typ still names this report, and the link to
  // the other report after the change. The cell links are not affected, since Entries leaves typ
  // out, and the rest of this method goes by its own argument.
  FParams.SetValue("typ", byPayType ? "7" : "6");
  FTopLinks.Add(byPayType ? "Visa personer" : "Visa lönearter", "/person.dll?" + ParamSuffix());
  AddTopLinks({});

  const TPeriod from = ParsePeriod(Param("periodfr"), "periodfr");
  const TPeriod to = ParsePeriod(Param("periodto"), "periodto");
  Sums().fill(0);
  const int limit = MaxPeriods(typ);
  const std::vector<std::string> periods = ListPayTypePeriods(from.Year, from.Month, to.Year, to.Month, limit);
  // The list ends one period past the limit, so this comparison is enough however long the range
  // is. For typ 6, 98 periods pass and 99 are refused, before any statement is built.
  if (static_cast<int>(periods.size()) > limit)
    throw EReportError("En rapport per månad kan visa högst " + std::to_string(limit) +
                       " perioder; välj ett kortare intervall än " + Param("periodfr") + " - " + Param("periodto") +
                       ".");

  const std::string keys = byPayType ? "LART" : "ANSTNR, NAMN";
  const TStatementPart filter = AccountFilter();
  std::string columns = keys;
  for (const std::string& period : periods) columns += ", F" + period;
  std::string body;
  // One select per period, each with its sum in its own column, 0.0 in the other period columns
  // and the sum once more for Totalt. With three periods the second branch gives 0.0, 200, 0.0,
  // 200. The outer select adds the branches per key, so monthly sums of 100, 200 and 50 become one
  // row with 100, 200, 50 and 350.
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const std::string n = std::to_string(i);
    // A union drops equal rows, which does no harm here: rows of two branches can be equal only
    // when both sums are zero, because each branch keeps its sum in a different column.
    body += i == 0 ? "" : " union ";
    body += "select distinct " + keys;
    // The other periods' 0 is a decimal (0.0) like the amounts, so that no database types a
    // period column by a whole-number first row and cuts the amounts after it.
    for (std::size_t j = 0; j < periods.size(); ++j) body += j == i ? ", sum(BELOPP)" : ", 0.0";
    body += ", sum(BELOPP) from PADMIN.PAtrans where AR = :y" + n + " and MAN = :m" + n + filter.AndSql() +
            " group by " + keys;
    // The values carry the branch number, so the second branch compares with :y1 and :m1. "202513"
    // splits into 2025 and 13.
    FStatementValues.Integers.emplace_back("y" + n, std::stoi(periods[i].substr(0, periods[i].size() - 2)));
    FStatementValues.Integers.emplace_back("m" + n, std::stoi(periods[i].substr(periods[i].size() - 2)));
  }
  std::string outer = byPayType ? "LART" : "ANSTNR, NAMN \"Person\"";
  for (const std::string& period : periods) outer += ", sum(F" + period + ") \"F" + period + "\"";
  outer += ", sum(Totalt) \"Totalt\"";
  // The filter's text stands in every branch, but under the same parameter names, so its values
  // are added only once.
  FStatementValues.Append(filter);
  // Only the person report shows captions. For typ 6 FEmployees stays empty.
  if (!byPayType) SelectEmployeesOfPeriods(periods, filter);
  FQuery.SetSQL("with temp (" + columns + ", Totalt) as (" + body + ") select " + outer + " from temp group by " +
                keys + " order by " + (byPayType ? "LART" : "NAMN"));
  FStatementValues.Bind(FQuery.Params());
  FQuery.Open();

  // The handler runs after this method has returned, when the cells are read, so byPayType is
  // captured by value.
  const auto handler = [this, byPayType](dataset::TField& f, std::string& t, bool) {
    byPayType ? MonthGetText(f, t) : PersonMonthGetText(f, t);
  };
  // The period columns follow the keys: LART alone for typ 6, ANSTNR and Person for typ 7.
  const int first = byPayType ? 1 : 2;
  for (std::size_t i = 0; i < periods.size(); ++i) {
    dataset::TField& field = FQuery.Fields()[first + static_cast<int>(i)];
    const std::string& p = periods[i];
    const std::string yymm = p.substr(p.size() - 4, 2) + "-" + p.substr(p.size() - 2);
    // The label is more than a heading, as the cell handlers read the period for their links from
    // it. MonthGetText uses "202503" directly, and PersonMonthGetText converts "25-03" with
    // NormalizePeriod. A new label format needs a matching change there.
    field.SetDisplayLabel(byPayType ? p : yymm);
    field.OnGetText = handler;
    field.SetDisplayFormat(kPersonMonthMask);
    SumFields().Add(field.FieldName());
  }
  if (byPayType) {
    dataset::TField& payType = FQuery.FieldByName("LART");
    payType.SetDisplayLabel("Löneart");
    payType.OnGetText = [this](dataset::TField& f, std::string& t, bool) { PayTypeGetText(f, t); };
  } else {
    // Here the number column carries the caption, so the name column is hidden, yet it stays in
    // the row because both person handlers read it.
    FQuery.FieldByName("Person").SetVisible(false);
    FQuery.FieldByName("ANSTNR").OnGetText = [this](dataset::TField& f, std::string& t, bool) { PersonGetText(f, t); };
  }
  dataset::TField& total = FQuery.FieldByName("Totalt");
  total.OnGetText = handler;
  total.SetDisplayFormat(kPersonMonthMask);
  SumFields().Add("Totalt");
}

// ---- captions ---------------------------------------------------------------------------------

std::string TPersonPage::CaptionOf(dataaccess::TcsQuery& query) const {
  // The ten zeros guarantee that both substr calls stay within the text, even for an empty PNR;
  // "12345" gives "123450-0000".
  const std::string pnr = query.FieldByName("PNR").AsString() + "0000000000";
  return pnr.substr(0, 6) + "-" + pnr.substr(6, 4) + " " + query.FieldByName("NAMN").AsString();
}

// The captions of every employee of a list page with one statement: per employee the record
// of the month of periodto, else the latest month of that year.
void TPersonPage::LoadCaptions() {
  const TPeriod period = ParsePeriod(Param("periodto"), "periodto");
  // A copy, because ar and man belong to the caption statement only.
  TStatementPart values = FEmployeeValues;
  values.Integers.emplace_back("ar", period.Year);
  values.Integers.emplace_back("man", period.Month);
  // With periodto 202503 and records for months 2, 3 and 5, the order is 3, 5, 2, so the first row
  // is the wanted month. Without month 3 it is 5, the latest.
  FCaptionQuery.SetSQL("select ANSTNR, PNR, NAMN, MAN from PApers where AR=:ar and ANSTNR in (" + FEmployees +
                       ") order by ANSTNR, case when MAN=:man then 0 else 1 end, MAN desc");
  values.Bind(FCaptionQuery.Params());
  FCaptionQuery.Open();
  for (; !FCaptionQuery.Eof(); FCaptionQuery.Next()) {
    // Trimmed in the same way as in GetPersonCaption; otherwise a number padded with blanks would
    // not be found again.
    const std::string key(text::TrimBlanks(FCaptionQuery.FieldByName("ANSTNR").AsString()));
    FCaptions.emplace(key, CaptionOf(FCaptionQuery));  // the first row of an employee counts
  }
  FCaptionQuery.Close();
  // Set even when no row came back, so that the statement is not repeated for each cell.
  FCaptionsLoaded = true;
}

std::string TPersonPage::GetPersonCaption(const std::string& number) {
  const std::string key(text::TrimBlanks(number));
  // FEmployees is filled only by the list pages, typ 2, 3 and 7. They read all captions at the
  // first person cell, while typ 4 leaves it empty and takes the single lookup below.
  if (!FEmployees.empty() && !FCaptionsLoaded) LoadCaptions();
  if (const auto found = FCaptions.find(key); found != FCaptions.end()) return found->second;
  // A list page read every caption of its employees: one without a record has none.
  if (FCaptionsLoaded) return kNoPersonCaption;
  const TPeriod period = ParsePeriod(Param("periodto"), "periodto");
  // The month of periodto first, otherwise the latest month of that year: one statement.
  FCaptionQuery.SetSQL(
      "select PNR, NAMN, MAN from PApers where ANSTNR=:anstnr and AR=:ar "
      "order by case when MAN=:man then 0 else 1 end, MAN desc");
  FCaptionQuery.ParamByName("anstnr").SetAsString(key);
  FCaptionQuery.ParamByName("ar").SetAsInteger(period.Year);
  FCaptionQuery.ParamByName("man").SetAsInteger(period.Month);
  FCaptionQuery.Open();
  // The missing caption is stored like a found one, so a repeated call for the same employee does
  // not ask the database again.
  const std::string caption = FCaptionQuery.Eof() ? std::string(kNoPersonCaption) : CaptionOf(FCaptionQuery);
  FCaptionQuery.Close();
  FCaptions.emplace(key, caption);
  return caption;
}

// ---- text handlers ----------------------------------------------------------------------------

std::string TPersonPage::Entries(const std::string* period) const {
  std::string entries;
  for (const auto& [name, value] : FParams) {
    // Callers put their own typ at the front of the address. All other entries are passed on,
    // which keeps the account selection in force on the linked page.
    if (name == "typ") continue;
    // In a report from 202501 to 202506, a cell for March passes 202503 as both periodfr and
    // periodto, so the linked page covers that month only.
    if (period != nullptr && (text::SameText(name, "periodfr") || text::SameText(name, "periodto")))
      entries += "&" + UrlEncode(name) + "=" + UrlEncode(*period);
    else entries += "&" + UrlEncode(name) + "=" + UrlEncode(value);
  }
  return entries;
}

// Expects an address whose values are already percent-encoded, and a text that is not yet escaped.
// Both are escaped here, so text escaped by the caller would show its escapes.
std::string TPersonPage::Link(const std::string& address, const std::string& text) const {
  return "<a class=\"meny\" href=\"" + HtmlEscape(address) + "\">" + HtmlEscape(text) + "</a>";
}

void TPersonPage::PayTypeGetText(dataset::TField& sender, std::string& text) {
  const std::string value = sender.AsString();
  if (PlainCells()) {
    // PlainCells is true for any excel value, but FHtml is false only for "yes" or a chart. With
    // another value the cell has no link and still goes into an HTML page, so it is escaped.
    text = EscapeIfHtml(value);
    return;
  }
  // Read by position because the column is named Löneart in typ 1 and LART in typ 6. It has to
  // remain the first column of both statements.
  const std::string payType = sender.DataSet().Fields()[0].AsString();
  text = Link("/person.dll?typ=2&lart=" + UrlEncode(payType) + Entries(), value);
}

void TPersonPage::MonthGetText(dataset::TField& sender, std::string& text) {
  if (PlainCells()) {
    text = EscapeIfHtml(sender.AsString());
    return;
  }
  const std::string payType = sender.DataSet().FieldByName("LART").AsString();
  const bool total = text::SameText(sender.FieldName(), "Totalt");
  // The period is taken from the column's label; the total column passes none, so its link keeps
  // the whole range of the report.
  const std::string period = sender.DisplayLabel();
  text = Link("/person.dll?typ=2&lart=" + UrlEncode(payType) + Entries(total ? nullptr : &period),
              dataset::FormatFloat(kPersonMonthMask, sender.AsFloat()));
}

void TPersonPage::PersonGetText(dataset::TField& sender, std::string& text) {
  // Both values are read from the row by name, because the handler sits on the Person column in
  // typ 2 and 3 but on ANSTNR in typ 7.
  dataset::TDataSet& row = sender.DataSet();
  const std::string number = row.FieldByName("ANSTNR").AsString();
  const std::string person = row.FieldByName("Person").AsString();
  const std::string caption = GetPersonCaption(number);
  const bool known = !text::SameText(caption, kNoPersonCaption);
  if (PlainCells()) {
    text = EscapeIfHtml(FormatPersonNumber(number, person));
  } else if (known) {
    text = Link("/person.dll?typ=4&anstnr=" + UrlEncode(number) + Entries(), caption);
  } else {
    // The name goes along in the link, since the transaction page will find no caption either and
    // then needs it for its heading.
    text = Link("/person.dll?typ=4&anstnr=" + UrlEncode(number) + Entries() + "&namn=" + UrlEncode(person),
                FormatPersonNumber(number, person));
  }
}

void TPersonPage::PersonMonthGetText(dataset::TField& sender, std::string& text) {
  if (PlainCells()) {
    text = EscapeIfHtml(sender.AsString());
    return;
  }
  dataset::TDataSet& row = sender.DataSet();
  const bool total = text::SameText(sender.FieldName(), "Totalt");
  const std::string period = NormalizePeriod(sender.DisplayLabel());
  // The name is sent whether or not a caption exists, because this handler does not look one up;
  // typ 4 uses it only when it finds none.
  text = Link("/person.dll?typ=4&anstnr=" + UrlEncode(row.FieldByName("ANSTNR").AsString()) +
                  Entries(total ? nullptr : &period) + "&namn=" + UrlEncode(row.FieldByName("Person").AsString()),
              dataset::FormatFloat(kPersonMonthMask, sender.AsFloat()));
}

// ---- TPersonRecordPage ------------------------------------------------------------------------

namespace {

// The record's columns under their labels, in the order of the page.
constexpr std::pair<const char*, const char*> kRecordColumns[] = {
    {"PNR", "Personnummer"},
    {"NAMN", "Namn"},
    // Year and month as SQL Server writes them ("2025-3"); concat() rather than "+",
    // which adds numbers on other databases.
    {"concat(concat(cast(AR as char(4)), '-'), cast(MAN as char(2)))", "Avser period"},
    {"ANSTYP", "Anställningstyp"},
    {"SYSGRD", "Sysselsättningsgrad"},
    {"FGRUPP", "Förmånsgrupp"},
    {"ATIDVILL", "Arbetstidsvillkor"},
    {"ANSTOM", "Anställd t.o.m"},
    {"TJLFAKT", "Tjänstledighetsfaktor"},
    {"SEMFAKT", "Semesterfaktor"},
    {"BILAVT", "Bilavtal"},
    {"LONMAN", "Lönemånader"},
    {"TOTSEM", "Totalt antal semesterdagar"},
    {"SPARSEM", "Sparade semesterdagar"},
    {"BETSEM", "Betalda semesterdagar"},
    {"UBETSEM", "Uttagna bet. sem.dagar"},
    {"OBETSEM", "Obetalda semesterdagar"},
    {"UOBESEM", "Uttagna obet. sem.dagar"},
    {"KBETSEM", "Kvarstående bet.sem.dagar"},
    {"KOBESEM", "Kvarstående obet. sem.dagar"},
    {"TIMSEM", "Semester timmar"},
    {"TIMKVAR", "Kvarstående sem. i timmar"},
    {"OKTID", "Okompenserad övertid"},
    {"BELOPP", "Lön, belopp"},
    {"BELFROM", "Belopp fr.o.m"},
    {"LONTILB", "Lönetillägg, belopp"},
    {"LTBTOM", "Tillägg t.o.m"},
    {"LONTILT", "Lönetillägg, timlön"},
    {"LTTTOM", "Timtillägg t.o.m"},
    {"HELBEL", "Heltidsbelopp"},
    {"HELTIM", "Heltid timlön"},
    {"KONSEM1", "Kontant ers. sem. dagar"},
    {"KONSEM2", "Kontant ers. sparade sem.dagar"},
};

}  // namespace

// Each label becomes the quoted column name. The order of the table also decides which label a
// field gets in the constructor, where the two are matched by position.
std::string TPersonRecordPage::SelectList() {
  std::string list = "select ";
  for (std::size_t i = 0; i < std::size(kRecordColumns); ++i)
    list += std::string(i == 0 ? "" : ", ") + kRecordColumns[i].first + " \"" + kRecordColumns[i].second + "\"";
  return list;
}

TPersonRecordPage::TPersonRecordPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TDatasetRecordPage(std::move(command), std::move(params), std::move(scriptPath)) {
  FQuery.SetDataBaseName(kDatabase);
  SetTitle("Pervala");
  SetReportName("Personuppgifter");
  const std::string number = Param("anstnr");
  // The record only of an employee of the checked selection.
  if (!PersonInSelection(*this, number)) {
    // The query has no statement yet at this point, so GetContent must answer the refusal page
    // without touching it.
    FRefused = true;
    return;
  }
  // The year and the month of periodto; a missing or short period finds no row, and the
  // page shows the labels with empty values.
  const std::string periodto = Param("periodto");
  TStatementPart values;
  values.Texts = {{"anstnr", number}};
  values.Integers = {{"ar", RecordPeriodPart(periodto, 0, 4)}, {"man", RecordPeriodPart(periodto, 4, 2)}};
  // Both attempts share this head, so their columns are the same and the labels fit whichever
  // statement gave the row.
  const std::string head = SelectList() + "\n from PApers where ANSTNR=:anstnr and AR=:ar and ";
  FQuery.SetSQL(head + "\n MAN=:man");
  values.Bind(FQuery.Params());
  if (FQuery.OpenAndCount() == 0) {
    // The latest month of that year; every occurrence of anstnr and ar is bound.
    FQuery.SetSQL(head + "\n MAN=(select max(MAN) from PApers where ANSTNR=:anstnr and AR=:ar) ");
    // Bound a second time because the statement text was replaced.
    values.Bind(FQuery.Params());
    FQuery.Open();
  }
  // Labels as listed: some drivers shorten a column name that holds a dot ("t.o.m").
  for (std::size_t i = 0; i < std::size(kRecordColumns) && i < static_cast<std::size_t>(FQuery.FieldCount()); ++i)
    FQuery.Fields()[static_cast<int>(i)].SetDisplayLabel(kRecordColumns[i].second);
  SetColumns(2);
}

TPersonRecordPage::~TPersonRecordPage() = default;

std::string TPersonRecordPage::GetContent() { return FRefused ? RefusalPage(*this) : TDatasetRecordPage::GetContent(); }

}  // namespace kalvora::pages
