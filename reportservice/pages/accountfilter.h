// The account-part selection that the balance report hands on to the pages it links to
// (transactions, customer invoices, fixed assets, personnel), and the one builder that turns
// it into statement conditions.
//
// A request carries the selection as
//   ka .. kj      the value of account part A .. J (a prefix, or the whole part with x)
//   xa .. xj      present: the matching part equals its k value
//   EJDEL1 ejfr1 ejto1, EJDEL2 ejfr2 ejto2
//                 a part letter and a range of that part to leave out (or: only blank parts)
//   KOSYN KOFR KOTO
//                 a part letter and a range of that part to keep (a prefix when equal)
// read through TDatasetPage::Param ("" not sent, " " sent empty or as "*").
//
//   TAccountSelection selection = ReadAccountSelection(page);
//   TAccountFilterOptions options;                  // the transactions page's rules
//   options.Column = "TKTO";
//   TStatementPart filter = BuildAccountFilter(selection, options);
//   sql += filter.AndSql();                         // " and TKTOA like :afka and ..."
//   filter.Bind(query.Params());
//
// The pages differ in three rules, which are options here rather than copies of the builder:
// when a k value selects anything (ValueTest), when an exclusion keeps only blank parts
// (BlankExclusion), and the table alias of the part columns (Column). Part letters that name
// a column (EJDEL1, EJDEL2, KOSYN, a settings' part) are accepted only as one of A to J after
// upper-casing; anything else raises EAccountFilterError before any statement runs. Every
// value from the request reaches the statement as a bound parameter.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dataset/errors.h"

namespace kalvora::dataset {
class TParams;
}

namespace kalvora::core {
class TGlobal;
}

namespace kalvora::pages {

class TDatasetPage;

// A request or settings value that cannot choose a column or a file. (Numbers that do not
// convert raise dataset::EConvertError.)
class EAccountFilterError : public dataset::Exception {
 public:
  using Exception::Exception;
};

// The part letters, in order.
inline constexpr std::string_view kPartLetters = "ABCDEFGHIJ";

// One part range of the selection: a letter and the two ends as Param gives them.
struct TPartRange {
  std::string Part;  // as sent: upper-cased and checked by the builder
  std::string From;
  std::string To;
};

struct TAccountSelection {
  std::array<std::string, 10> K;  // Param("k" + letter), A .. J
  std::array<std::string, 10> X;  // Param("x" + letter)
  TPartRange Exclusion1;          // EJDEL1, ejfr1, ejto1
  TPartRange Exclusion2;          // EJDEL2, ejfr2, ejto2
  TPartRange Inclusion;           // KOSYN, KOFR, KOTO
};

// The selection of a page's request parameters.
TAccountSelection ReadAccountSelection(const TDatasetPage& page);

// When a k value selects anything.
enum class TPartValueTest {
  NotEmpty,   // sent at all: a blank (sent empty or "*") selects parts that begin with a blank
  AboveZero,  // greater than "0" as text: absent, blank, "*" and "0" select every part
};
// Under either test a blank value (sent empty or "*") together with its x selects the parts
// that are blank: the selection of a "(blank)" row that the balance report's links carry.

// When an active exclusion keeps only blank parts instead of leaving out its range.
enum class TBlankExclusion {
  BothSentBlank,  // both ends are exactly one blank (sent empty or "*"); an absent end is ""
  NeitherSent,    // neither end was sent; an end sent empty counts as sent
};

struct TAccountFilterOptions {
  // The part columns: Column followed by the letter ("TKTO" -> TKTOA, "Q.RKTO" -> Q.RKTOA).
  std::string Column = "TKTO";
  TPartValueTest ValueTest = TPartValueTest::NotEmpty;
  TBlankExclusion BlankExclusion = TBlankExclusion::BothSentBlank;
  // Names of the bound parameters begin with this, so that several filters (or a filter
  // and the page's own parameters) can share one statement.
  std::string ParamPrefix = "af";
  // Further ranges to leave out, each active when its From is greater than one blank (the
  // customer-invoice list's exclusion from the settings).
  std::vector<TPartRange> AlsoExclude;
};

// Conditions of a statement with the values they bind.
struct TStatementPart {
  std::vector<std::string> Conditions;                     // joined by " and "
  std::vector<std::pair<std::string, std::string>> Texts;  // parameter name, text value
  std::vector<std::pair<std::string, int>> Integers;       // parameter name, integer value

  // The conditions joined by " and " ("" without any).
  std::string Sql() const;
  // " and " followed by Sql(), or "" without conditions: to append to a where clause.
  std::string AndSql() const;
  // Sets every parameter of these names in params (each occurrence, so a statement may
  // repeat the conditions, as in a union).
  void Bind(dataset::TParams& params) const;
  void Append(const TStatementPart& other);
};

// The conditions of the selection, in order: the k/x values A to J, exclusion 1, exclusion 2,
// the inclusion, then AlsoExclude.
TStatementPart BuildAccountFilter(const TAccountSelection& selection, const TAccountFilterOptions& options);

// The upper-cased letter A to J of a part-letter value; EAccountFilterError naming the
// parameter otherwise.
char PartLetter(std::string_view value, std::string_view parameterName);

// ---- periods ------------------------------------------------------------------------------

// A period of the request: six digits, the year followed by the month 01 to 13.
struct TPeriod {
  int Year = 0;
  int Month = 0;
};

// The period of a parameter's value, converted strictly (the whole value, month 01 to 13);
// EConvertError naming the value and the parameter otherwise.
TPeriod ParsePeriod(std::string_view value, std::string_view parameterName);

struct TPeriodOptions {
  std::string YearColumn = "TÅR";
  std::string PeriodColumn = "TPER";
  // The transactions page's rule: from month 01 to month 13 is whole years, without a
  // condition on the period.
  bool WholeYearsFrom01To13 = false;
  std::string ParamPrefix = "pe";
};

// The periods from `from` to `to`, year and period together: within one year the months
// between the two; across a year end the rest of the first year, the years between and the
// start of the last. A range whose start lies after its end selects nothing.
TStatementPart BuildPeriodFilter(const TPeriod& from, const TPeriod& to, const TPeriodOptions& options);
// The filter of the request's periods, periodfr to periodto, each converted by ParsePeriod.
TStatementPart RequestPeriodFilter(const TDatasetPage& page, const TPeriodOptions& options);

// ---- strict numbers -----------------------------------------------------------------------

// A whole number from min to max (the whole text: digits, with a leading "-" only where
// min is negative); EConvertError naming the value and the parameter otherwise.
int ParseBoundedInteger(std::string_view value, std::string_view parameterName, int min, int max);

// A date of eight digits, year, month (01-12) and day (01-31); EConvertError otherwise.
int ParseDate8(std::string_view value, std::string_view parameterName);

// A library prefix or a part letter that a setting inserts into statement text: letters,
// digits and dots only, not empty.
bool IsStatementName(std::string_view value);

// ---- criteria -----------------------------------------------------------------------------

// The criteria lines of the selection: for each letter A to J whose "K" + letter parameter
// is not empty, the part's name = the value, a blank and the account's text valid at the end
// of periodto ("K" parameters of ftg's company).
void AddAccountCriteria(TDatasetPage& page, core::TGlobal& global);

}  // namespace kalvora::pages
