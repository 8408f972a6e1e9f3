/*
 * Turns a request's account parts, periods and numbers into SQL conditions plus the values to
 * bind. The raw strings are gathered into a selection, a short-lived builder writes a condition
 * and its parameters together, and the resulting statement part gives the SQL text first and fills
 * the query's parameters afterwards. Request text enters the statement only as bound values; a
 * request's part letter, which becomes part of a column name, must pass the A to J check first.
 * The strict parsers throw on malformed input rather than repairing it.
 */
#include "reportservice/pages/accountfilter.h"

#include "platform/dataset/param.h"
#include "platform/text/encoding.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/basepage.h"

namespace kalvora::pages {

namespace {

std::string LowerLetter(std::size_t index) { return std::string(1, static_cast<char>('a' + index)); }

// Whether a part-letter parameter (EJDEL1, KOSYN ...) is active: greater than one blank.
bool Active(std::string_view part) { return part > " "; }

// Collects the conditions of one filter. It keeps a reference to the options, so it must not
// outlive them; BuildAccountFilter uses it as a local.
class TBuilder {
 public:
  TBuilder(const TAccountFilterOptions& options) : FOptions(options) {}

  // The result goes into the statement text unbound, so the letter must come from kPartLetters or
  // from PartLetter.
  std::string Column(char letter) const { return FOptions.Column + letter; }

  // Binds a text and answers its placeholder.
  std::string Text(const std::string& name, std::string value) {
    // Prefix "af" and name "ka" give afka. Names must differ within a part, because Bind goes by
    // name and a later entry would overwrite an earlier one.
    const std::string full = FOptions.ParamPrefix + name;
    FPart.Texts.emplace_back(full, std::move(value));
    return ":" + full;
  }
  void Add(std::string condition) { FPart.Conditions.push_back(std::move(condition)); }

  void PartValue(std::size_t index, const std::string& k, const std::string& x) {
    // A blank value with x names the blank part itself under either test: the "(blank)" row
    // of the balance report hands on its own selection so, and taking it for every part
    // would list the rows of the other values too.
    const bool blankPart = k == " " && !x.empty();
    // The comparison with "0" is textual: "1" and "00" pass, while "", " " and "0" do not.
    const bool given = blankPart || (FOptions.ValueTest == TPartValueTest::NotEmpty ? !k.empty() : k > "0");
    if (!given) return;
    const std::string column = Column(kPartLetters[index]);
    const std::string name = "k" + LowerLetter(index);
    // For part A with value "12", x gives TKTOA = :afka bound to "12"; without x it is a like
    // bound to "12%", which also finds "1234".
    if (!x.empty()) Add(column + " = " + Text(name, k));
    else Add(column + " like " + Text(name, k + "%"));
  }

  void Exclusion(const TPartRange& range, const std::string& name, std::string_view parameter) {
    if (!Active(range.Part)) return;
    const std::string column = Column(PartLetter(range.Part, parameter));
    // The two tests differ on absent ends: "" and "" are blank-only under NeitherSent, but under
    // BothSentBlank they fall through to the range condition.
    const bool onlyBlank = FOptions.BlankExclusion == TBlankExclusion::BothSentBlank
                               ? range.From == " " && range.To == " "
                               : range.From.empty() && range.To.empty();
    if (onlyBlank) Add(column + " = '  '");
    else Add(column + " not between " + Text(name + "fr", range.From) + " and " + Text(name + "to", range.To));
  }

  void Inclusion(const TPartRange& range) {
    if (!Active(range.Part)) return;
    const std::string column = Column(PartLetter(range.Part, "KOSYN"));
    // Equal ends mean a prefix: 12 to 12 binds "12%" and so keeps "125", whereas 12 to 15 compares
    // whole part values. Two unsent ends are equal too and bind "%".
    if (range.From != range.To) Add(column + " between " + Text("kofr", range.From) + " and " + Text("koto", range.To));
    else Add(column + " like " + Text("kolike", range.From + "%"));
  }

  void SettingsExclusion(const TPartRange& range, std::size_t index) {
    // Tested before the letter is checked, so an unused settings row raises nothing even if its
    // letter is invalid.
    if (!(range.From > " ")) return;
    const std::string column = Column(PartLetter(range.Part, "SlagKontodel"));
    const std::string name = "s" + std::to_string(index);
    Add(column + " not between " + Text(name + "fr", range.From) + " and " + Text(name + "to", range.To));
  }

  // Moves the collected part out, so it has to be the last call on the builder.
  TStatementPart Take() { return std::move(FPart); }

 private:
  const TAccountFilterOptions& FOptions;
  TStatementPart FPart;
};

// Empty text answers false, which keeps std::stoi and std::stoll from being handed an empty
// string.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Never returns, and the parsers rely on it: they go on to convert or return the value right after
// the call without a branch of their own.
[[noreturn]] void NotANumber(std::string_view value, std::string_view parameterName, std::string_view what) {
  throw dataset::EConvertError("'" + std::string(value) + "' is not a valid " + std::string(what) + " for " +
                               std::string(parameterName));
}

}  // namespace

TAccountSelection ReadAccountSelection(const TDatasetPage& page) {
  TAccountSelection selection;
  // Index 0 is A and 9 is J. K and X have ten slots, so a longer kPartLetters would need larger
  // arrays.
  for (std::size_t i = 0; i < kPartLetters.size(); ++i) {
    selection.K[i] = page.Param("k" + LowerLetter(i));
    selection.X[i] = page.Param("x" + LowerLetter(i));
  }
  selection.Exclusion1 = {page.Param("EJDEL1"), page.Param("ejfr1"), page.Param("ejto1")};
  selection.Exclusion2 = {page.Param("EJDEL2"), page.Param("ejfr2"), page.Param("ejto2")};
  selection.Inclusion = {page.Param("KOSYN"), page.Param("KOFR"), page.Param("KOTO")};
  return selection;
}

char PartLetter(std::string_view value, std::string_view parameterName) {
  const std::string upper = text::UpperCase(value);
  // The length test comes first and guards upper[0]: "b" gives 'B', while "" and "AB" raise.
  if (upper.size() != 1 || kPartLetters.find(upper[0]) == std::string_view::npos)
    throw EAccountFilterError("'" + std::string(value) + "' is no account part (A-J) for " +
                              std::string(parameterName));
  return upper[0];
}

TStatementPart BuildAccountFilter(const TAccountSelection& selection, const TAccountFilterOptions& options) {
  TBuilder builder(options);
  // Letters first, so that a bad letter fails before anything else is looked at.
  for (const auto& [range, name] :
       {std::pair{&selection.Exclusion1, "EJDEL1"}, std::pair{&selection.Exclusion2, "EJDEL2"},
        std::pair{&selection.Inclusion, "KOSYN"}})
    if (Active(range->Part)) PartLetter(range->Part, name);
  for (std::size_t i = 0; i < kPartLetters.size(); ++i) builder.PartValue(i, selection.K[i], selection.X[i]);
  builder.Exclusion(selection.Exclusion1, "e1", "EJDEL1");
  builder.Exclusion(selection.Exclusion2, "e2", "EJDEL2");
  builder.Inclusion(selection.Inclusion);
  // Counting from 1 gives the names s1fr, s1to, s2fr and so on, which keeps several settings
  // ranges apart in one statement.
  for (std::size_t i = 0; i < options.AlsoExclude.size(); ++i) builder.SettingsExclusion(options.AlsoExclude[i], i + 1);
  return builder.Take();
}

std::string TStatementPart::Sql() const {
  std::string sql;
  for (const std::string& condition : Conditions) {
    if (!sql.empty()) sql += " and ";
    sql += condition;
  }
  return sql;
}

std::string TStatementPart::AndSql() const { return Conditions.empty() ? std::string() : " and " + Sql(); }

// Walks the parameters the statement already has, so its SQL must be set before this call. A name
// of this part that the statement lacks is passed over without an error.
void TStatementPart::Bind(dataset::TParams& params) const {
  for (int i = 0; i < params.Count(); ++i) {
    dataset::TParam& param = params[i];
    for (const auto& [name, value] : Texts)
      if (text::SameText(param.Name(), name)) param.SetAsString(value);
    for (const auto& [name, value] : Integers)
      if (text::SameText(param.Name(), name)) param.SetAsInteger(value);
  }
}

// Names are copied unchanged, so parts that are joined need different ParamPrefix values;
// otherwise Bind would give both conditions the value appended last.
void TStatementPart::Append(const TStatementPart& other) {
  Conditions.insert(Conditions.end(), other.Conditions.begin(), other.Conditions.end());
  Texts.insert(Texts.end(), other.Texts.begin(), other.Texts.end());
  Integers.insert(Integers.end(), other.Integers.begin(), other.Integers.end());
}

TPeriod ParsePeriod(std::string_view value, std::string_view parameterName) {
  if (value.size() != 6 || !AllDigits(value)) NotANumber(value, parameterName, "period (YYYYMM)");
  // "202413" becomes year 2024, month 13. The six-digit check above keeps both conversions within
  // int.
  TPeriod period{std::stoi(std::string(value.substr(0, 4))), std::stoi(std::string(value.substr(4, 2)))};
  if (period.Month < 1 || period.Month > 13) NotANumber(value, parameterName, "period (YYYYMM)");
  return period;
}

TStatementPart BuildPeriodFilter(const TPeriod& from, const TPeriod& to, const TPeriodOptions& options) {
  TStatementPart part;
  const std::string& p = options.ParamPrefix;
  const std::string& year = options.YearColumn;
  part.Conditions.push_back(year + " between :" + p + "y1 and :" + p + "y2");
  part.Integers = {{p + "y1", from.Year}, {p + "y2", to.Year}};
  // 202301 to 202413 needs just the year condition. Rows whose period lies outside 1 to 13 are
  // then selected as well.
  if (options.WholeYearsFrom01To13 && from.Month == 1 && to.Month == 13) return part;
  if (from.Year == to.Year) {
    part.Conditions.push_back(options.PeriodColumn + " between :" + p + "m1 and :" + p + "m2");
    part.Integers.emplace_back(p + "m1", from.Month);
    part.Integers.emplace_back(p + "m2", to.Month);
  } else {
    // Year and period together, as one number YYYYPP.
    part.Conditions.push_back(year + " * 100 + " + options.PeriodColumn + " between :" + p + "p1 and :" + p + "p2");
    // From 2023-11 to 2024-02 the bounds are 202311 and 202402. Comparing months alone would ask
    // for 11 to 2, which is empty.
    part.Integers.emplace_back(p + "p1", from.Year * 100 + from.Month);
    part.Integers.emplace_back(p + "p2", to.Year * 100 + to.Month);
  }
  return part;
}

TStatementPart RequestPeriodFilter(const TDatasetPage& page, const TPeriodOptions& options) {
  // Parsed first, so when both periods are malformed the error names periodfr.
  const TPeriod from = ParsePeriod(page.Param("periodfr"), "periodfr");
  const TPeriod to = ParsePeriod(page.Param("periodto"), "periodto");
  return BuildPeriodFilter(from, to, options);
}

int ParseBoundedInteger(std::string_view value, std::string_view parameterName, int min, int max) {
  // With min 0 the "-" stays in the digits, and "-5" is refused as not a number.
  const bool negative = min < 0 && !value.empty() && value.front() == '-';
  const std::string_view digits = negative ? value.substr(1) : value;
  // Ten digits at most keep std::stoll from overflowing; the bounds check afterwards makes the
  // cast to int exact. Leading zeros count towards the ten.
  if (!AllDigits(digits) || digits.size() > 10) NotANumber(value, parameterName, "number");
  const long long number = (negative ? -1 : 1) * std::stoll(std::string(digits));
  if (number < min || number > max) NotANumber(value, parameterName, "number");
  return static_cast<int>(number);
}

int ParseDate8(std::string_view value, std::string_view parameterName) {
  if (value.size() != 8 || !AllDigits(value)) NotANumber(value, parameterName, "date (YYYYMMDD)");
  const int date = std::stoi(std::string(value));
  // 20240315 / 100 is 202403, and its remainder by 100 is month 3. The day is checked against 31
  // whatever the month, so 20240231 passes.
  const int month = date / 100 % 100;
  const int day = date % 100;
  if (month < 1 || month > 12 || day < 1 || day > 31) NotANumber(value, parameterName, "date (YYYYMMDD)");
  return date;
}

// The character ranges are ASCII, so blanks, quotes and letters such as Å are refused.
bool IsStatementName(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
    if (!ok) return false;
  }
  return true;
}

void AddAccountCriteria(TDatasetPage& page, core::TGlobal& global) {
  const std::string company = page.Param("ftg");
  // "202403" becomes "20240399", which sorts after any real day of that month.
  const std::string date = page.Param("periodto") + "99";
  for (char letter : kPartLetters) {
    const std::string value = page.Param(std::string("K") + letter);
    // Skips parts that were not sent; a value of one blank is not empty and still gets its line.
    if (value.empty()) continue;
    const std::string part(1, letter);
    page.Criteria().Add(global.GetAccountPartName(company, part),
                        value + " " + global.GetAccountText(company, part, value, date));
  }
}

}  // namespace kalvora::pages
