/*
 * Turns one request into two SQL statements, one summing transactions per verification and one
 * summing balances per period. Both builders follow the same path: company, period, shown part,
 * then the filter rows, each step binding its values and returning a piece of text that begins
 * with " and ". A step without a condition returns empty text, so the pieces can be joined without
 * further tests. The two differ in the column table they pass on and in whether a transaction type
 * can be filtered.
 */
#include "supplierweb/kontostatement.h"

#include "platform/text/encoding.h"

namespace kalvora::supplierweb {

namespace {

// Text of only blanks becomes empty, which FilterClause takes as an open upper end.
std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// YYMM as its year (2000 + YY) and its period (MM); the form has checked the digits.
int YearOf(std::string_view period) { return 2000 + std::stoi(std::string(period.substr(0, 2))); }
// "2503" gives 3, and "08" gives 8 because stoi reads base ten. It throws on text without digits,
// so the period must be checked beforehand.
int MonthOf(std::string_view period) { return std::stoi(std::string(period.substr(2, 2))); }

// The part columns are fixed-width texts of ten characters: a value is compared padded to
// that width, as the host compares fixed-width texts.
std::string Padded(std::string value) {
  // "5010" gets six blanks after it; a value of ten characters or more is left as it is.
  if (value.size() < 10) value.resize(10, ' ');
  return value;
}

std::string ShownPartClause(TStatement& statement, const std::array<const char*, 10>& columns,
                            const TAccountRequest& request) {
  if (request.ShownPart < 0 || request.ShownPart > 9) return {};
  const std::string column = columns[static_cast<std::size_t>(request.ShownPart)];
  // As a summing level the value is a prefix: "50" is bound as "50%" and also matches 5010. It
  // must not be padded, or the blanks would become part of the pattern.
  if (request.Summera) return " and " + column + " like " + statement.Bind(dataset::TValue(request.Value + "%"));
  return " and " + column + " = " + statement.Bind(dataset::TValue(Padded(request.Value)));
}

}  // namespace

std::string FilterClause(TStatement& statement, const std::array<const char*, 10>& columns, std::string_view typeColumn,
                         const TFilterRow& row) {
  std::string column;
  if (row.Part >= 0 && row.Part <= 9) column = columns[static_cast<std::size_t>(row.Part)];
  else if (row.Part == TranstypPart) column = std::string(typeColumn);
  // Covers both a row without a chosen part and a transaction-type row on a table without such a
  // column. It returns before anything is bound, so the statement gets no parameter that its text
  // does not use.
  if (column.empty()) return {};
  std::string upper = Trim(row.Upper);
  // A blank upper end leaves the range open: ten nines is the highest text of digits that fits the
  // ten-character columns.
  if (upper.empty()) upper = "9999999999";
  const std::string lower = statement.Bind(dataset::TValue(Trim(row.Lower)));
  const std::string high = statement.Bind(dataset::TValue(upper));
  // The comparison is as text: the type number is turned into text as well.
  const std::string value =
      row.Part == TranstypPart ? "trim(cast(" + column + " as char(10)))" : "trim(" + column + ")";
  // "not" stands before the bracket, so an excluding row drops the whole range, both ends
  // included.
  return std::string(" and ") + (row.Exclude ? "not " : "") + "(" + value + " between " + lower + " and " + high + ")";
}

std::string TransFilterClause(TStatement& statement, const TFilterRow& row) {
  return FilterClause(statement, TransPartColumns, "TTYP", row);
}

// The balances carry no transaction type: a transaction-type row sets no condition on them.
std::string SaldonFilterClause(TStatement& statement, const TFilterRow& row) {
  return FilterClause(statement, SaldonPartColumns, "", row);
}

std::string PeriodClause(TStatement& statement, std::string_view yearColumn, std::string_view periodColumn,
                         std::string_view from, std::string_view tom) {
  const std::string year(yearColumn), period(periodColumn);
  if (from.substr(0, 2) != tom.substr(0, 2)) {
    // Periods 2411 to 2502 become 202411 to 202502, so 202412 lies inside. Comparing months alone
    // would fail here, as 11 is greater than 2.
    const std::string low = statement.Bind(dataset::TValue(std::int64_t{YearOf(from)} * 100 + MonthOf(from)));
    const std::string high = statement.Bind(dataset::TValue(std::int64_t{YearOf(tom)} * 100 + MonthOf(tom)));
    return " and " + year + " * 100 + " + period + " between " + low + " and " + high;
  }
  // Periods 2501 to 2512 become year 2025 and months 1 to 12, with the year bound only once.
  const std::string y = statement.Bind(dataset::TValue(std::int64_t{YearOf(from)}));
  const std::string low = statement.Bind(dataset::TValue(std::int64_t{MonthOf(from)}));
  const std::string high = statement.Bind(dataset::TValue(std::int64_t{MonthOf(tom)}));
  return " and " + year + " = " + y + " and " + period + " between " + low + " and " + high;
}

TStatement BuildTransSQL(const TAccountRequest& request) {
  // One text serves the select, group and order lists, which keeps them alike: a selected column
  // that is not summed has to be grouped as well.
  static const std::string parts = "TKTOA, TKTOB, TKTOC, TKTOD, TKTOE, TKTOF, TKTOG, TKTOH, TKTOI, TKTOJ";
  TStatement s;
  s.SQL =
      "select \"TÅR\" as \"År\", TPER as \"Period\", TBOKDA as BOKFDAT, TVER as \"Vernr\", sum(TBEL) as "
      "\"Belopp\", TTYP as \"Transtyp\", TTEXT as \"Text\", " +
      parts + " from \"R.TRANS\" where TFTG = ";
  s.SQL += s.Bind(dataset::TValue(request.Company));
  s.SQL += PeriodClause(s, "\"TÅR\"", "TPER", request.From, request.Tom);
  s.SQL += ShownPartClause(s, TransPartColumns, request);
  for (const TFilterRow& row : request.Rows) s.SQL += TransFilterClause(s, row);
  s.SQL += " group by \"TÅR\", TPER, TBOKDA, TVER, TTYP, TTEXT, " + parts + " order by \"TÅR\", TPER, TBOKDA, TVER, " +
           parts;
  return s;
}

TStatement BuildSaldonSQL(const TAccountRequest& request) {
  TStatement s;
  s.SQL =
      "select SAR, SPER, sum(REDPER) as \"REDPER\", sum(BUDPER) as \"BUDPER\", sum(IB) as \"IB\", "
      "sum(REDACK - REDPER) as \"PERIB\", sum(BUDTOT) as \"BUDTOT\" from \"R.SALDON\" where SFTG = ";
  s.SQL += s.Bind(dataset::TValue(request.Company));
  s.SQL += PeriodClause(s, "SAR", "SPER", request.From, request.Tom);
  s.SQL += ShownPartClause(s, SaldonPartColumns, request);
  for (const TFilterRow& row : request.Rows) s.SQL += SaldonFilterClause(s, row);
  // 1 and 2 are the positions of SAR and SPER in the select list, so these must stay first.
  // LoadStatement takes the opening balance from the first row and depends on this order.
  s.SQL += " group by SAR, SPER order by 1, 2";
  return s;
}

}  // namespace kalvora::supplierweb
