/*
 * Turns a report specification, stored as one fixed-position text record, into named strings, and
 * holds the rules that give those strings meaning. ReadSpec walks the field table, cuts each field
 * out by character position and stores it through FieldByAlias. The remaining functions work on
 * plain values and keep no state between calls: they resolve period codes against a reference
 * date, evaluate column formulas, choose divisor and number mask, pick the target image, check
 * request numbers and compose the SQL text. Bad numbers end in exceptions, while unknown formula
 * characters and unlisted letters fall back to a default.
 */
#include "reportservice/pages/saldospec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dataaccess/csQuery.h"
#include "platform/dataset/displaymask.h"
#include "platform/dataset/errors.h"
#include "platform/text/encoding.h"
#include "platform/text/trim.h"
#include "reportservice/pages/paramerror.h"

namespace kalvora::pages::saldo {

namespace {

// Alias, first character counted from 1, and length: EJFR1 covers characters 440 to 449 and EJTO1
// starts at 450. The order must be the same as in the member list of FieldByAlias, which pairs the
// two by index.
constexpr std::array<TSpecField, 40> kSpecFields{{
    {"SBEN", 1, 25},    {"KDELAR", 60, 4},  {"FR1", 74, 10},    {"FR2", 115, 10},    {"FR3", 156, 10},
    {"FR4", 198, 10},   {"BRUB1", 232, 14}, {"BRUB2", 246, 14}, {"BRUB3", 260, 14},  {"SRK1F", 277, 4},
    {"SRK1T", 281, 4},  {"SRK2F", 286, 4},  {"SRK2T", 290, 4},  {"SRK3F", 295, 4},   {"SRK3T", 299, 4},
    {"BER", 304, 1},    {"STKNV1", 386, 1}, {"SDAT", 390, 8},   {"STID", 398, 4},    {"TKR", 405, 1},
    {"EJDEL1", 415, 1}, {"EJDEL2", 416, 1}, {"STRKOL", 431, 1}, {"STRFR", 432, 4},   {"STRTO", 436, 4},
    {"EJFR1", 440, 10}, {"EJTO1", 450, 10}, {"EJFR2", 460, 10}, {"EJTO2", 470, 10},  {"RUBPER", 480, 1},
    {"P1", 481, 9},     {"P2", 490, 9},     {"P3", 499, 9},     {"FORMEL4", 521, 5}, {"BRUB4", 526, 14},
    {"RP", 540, 1},     {"KOSYN", 551, 1},  {"KOFR", 552, 10},  {"KOTO", 562, 10},   {"SRPMA", 572, 3},
}};

std::string TwoDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.2d", value);
  return buffer;
}

std::string FourDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.4d", value);
  return buffer;
}

// Cuts the part out first, so a date shorter than start gives an empty part instead of an
// out-of-range exception from substr.
int ReadReference(std::string_view referenceDate, std::size_t start, std::size_t count) {
  const std::string_view part = start < referenceDate.size() ? referenceDate.substr(start, count) : std::string_view();
  const auto value = dataset::TryStrToInt64(part);
  if (!value || *value < -99999 || *value > 99999)
    throw dataset::EConvertError("'" + std::string(part) + "' is not a valid integer value");
  return static_cast<int>(*value);
}

int Sign(double value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

}  // namespace

std::span<const TSpecField> SpecFields() { return kSpecFields; }

std::string SpecStatement() { return "select DATA from \"R.RAPSPE\" where SFTG=:ftg and SID=:id"; }

std::string* TReportSpec::FieldByAlias(std::string_view alias) {
  std::string* const members[] = {&SBEN,   &KDELAR, &FR1,    &FR2,     &FR3,   &FR4,   &BRUB1,  &BRUB2, &BRUB3, &SRK1F,
                                  &SRK1T,  &SRK2F,  &SRK2T,  &SRK3F,   &SRK3T, &BER,   &STKNV1, &SDAT,  &STID,  &TKR,
                                  &EJDEL1, &EJDEL2, &STRKOL, &STRFR,   &STRTO, &EJFR1, &EJTO1,  &EJFR2, &EJTO2, &RUBPER,
                                  &P1,     &P2,     &P3,     &FORMEL4, &BRUB4, &RP,    &KOSYN,  &KOFR,  &KOTO,  &SRPMA};
  // Catches a field added to one list only. Two entries swapped in one list still compile and
  // would put values in the wrong members.
  static_assert(std::size(members) == kSpecFields.size());
  for (std::size_t i = 0; i < kSpecFields.size(); ++i)
    if (kSpecFields[i].Alias == alias) return members[i];
  return nullptr;
}

namespace {

// The byte offset of every character of a UTF-8 record, and the record's size after the
// last one, so that a field at a character position is found without decoding the record
// again for each field. A record of ASCII only (the usual case) needs no table.
class TCharOffsets {
 public:
  explicit TCharOffsets(std::string_view data) : FData(data) {
    const bool ascii =
        std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return;
    for (std::size_t pos = 0; pos < data.size();) {
      FStarts.push_back(pos);
      text::NextCodePoint(data, pos);
    }
    // The closing offset lets the end of the last character be looked up like any other: "åb"
    // gives 0, 2, 3, so character 1 is the bytes from 2 up to 3.
    FStarts.push_back(data.size());
  }

  // The bytes of `count` characters from character `first` (from 0), cut at the record's end.
  std::string_view Characters(std::size_t first, std::size_t count) const {
    // No table means one byte per character, so character positions serve directly as byte
    // positions.
    if (FStarts.empty()) {
      const std::size_t begin = std::min(first, FData.size());
      return FData.substr(begin, std::min(count, FData.size() - begin));
    }
    const std::size_t chars = FStarts.size() - 1;
    const std::size_t begin = std::min(first, chars);
    const std::size_t end = std::min(begin + count, chars);
    return FData.substr(FStarts[begin], FStarts[end] - FStarts[begin]);
  }

 private:
  std::string_view FData;
  std::vector<std::size_t> FStarts;
};

// Positions count characters (a name may hold å, ä, ö); a record read without its
// trailing blanks gives short or empty fields at its end, as a substring would.
std::string FieldValue(const TCharOffsets& record, const TSpecField& field) {
  // Table positions start at 1 and Characters counts from 0. The max calls keep a negative number
  // from turning into a huge size_t.
  std::string_view value = record.Characters(static_cast<std::size_t>(std::max(field.Position - 1, 0)),
                                             static_cast<std::size_t>(std::max(field.Length, 0)));
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return std::string(value);
}

}  // namespace

// Reads the current row and does not move the query. Without a row the specification comes back as
// constructed.
TReportSpec ReadSpec(dataaccess::TcsQuery& query) {
  TReportSpec spec;
  if (query.Eof()) return spec;
  // The string must stay alive in this scope, because record holds a view into it.
  const std::string data = query.FieldByName("DATA").AsString();
  const TCharOffsets record(data);
  for (const TSpecField& field : kSpecFields) *spec.FieldByAlias(field.Alias) = FieldValue(record, field);
  return spec;
}

std::string SpecFieldValue(std::string_view data, const TSpecField& field) {
  return FieldValue(TCharOffsets(data), field);
}

// The width is the number of bytes before the first X: "###X##" gives 3. A mask with no X, or
// starting with one, counts its whole trimmed length, so "XX" gives 2.
int ReadLevelWidth(std::string_view mask) {
  const std::size_t x = mask.find('X');
  if (x == std::string_view::npos || x == 0) return static_cast<int>(text::TrimBlanks(mask).size());
  return static_cast<int>(x);
}

std::string ResolvePeriodCode(std::string_view code, std::string_view referenceDate) {
  if (code.empty()) return std::string();
  // Read before the kind of code is known, so an unreadable reference date throws even for a code
  // that is all digits. An empty code has already returned.
  const int year = ReadReference(referenceDate, 0, 4);
  const int month = ReadReference(referenceDate, 4, 2);
  // The month part starts at the third character; after a year letter the second character is
  // ignored.
  const auto tail = [&] { return code.size() > 2 ? std::string(code.substr(2, 2)) : std::string(); };

  std::string result;
  const char first = code.front();
  if (first >= '0' && first <= '9') {
    // Two-digit years above 50 belong to the 1900s: "9912" becomes "199912" and "2403" becomes
    // "202403".
    result = (code.substr(0, 2) > "50" ? "19" : "20") + std::string(code);
  } else if (first == 'A') {
    result = FourDigits(year) + tail();
  } else if (first == 'B') {
    result = FourDigits(year - 1) + tail();
  } else if (first == 'C') {
    result = FourDigits(year - 2) + tail();
  } else if (first == 'D') {
    result = FourDigits(year + 1) + tail();
  } else {
    result = std::string(code);
  }

  // A letter in the fifth place is a month relative to the reference date. With reference
  // 20240315, "AABB" first becomes "2024BB" and then "202402"; whatever followed the letter is
  // dropped.
  if (result.size() >= 5) {
    const char monthLetter = result[4];
    if (monthLetter == 'A') result = result.substr(0, 4) + TwoDigits(month);
    else if (monthLetter == 'B') result = result.substr(0, 4) + TwoDigits(month > 1 ? month - 1 : month);
    else if (monthLetter == 'C') result = result.substr(0, 4) + TwoDigits(month > 2 ? month - 2 : month);
  }
  return result;
}

std::string PeriodEndFromCode(std::string_view endCode, std::string_view referenceDate) {
  std::string end = ResolvePeriodCode(std::string(endCode) + "28", referenceDate) + "28";
  // Month 13 is brought back to December by changing its second digit: with a reference date in
  // 2024, "AA13" gives "20241328" and then "20241228".
  if (end.size() >= 6 && end.compare(4, 2, "13") == 0) end[5] = '2';
  return end;
}

// Works strictly from left to right without precedence: "1+2*3" with 1, 2 and 3 gives 9. The
// digits name columns, not numbers. An operator stays in force until the next one, and other
// characters are skipped. Dividing by zero gives 0.
double EvalFormula(std::string_view formula, double v1, double v2, double v3) {
  double result = 0;
  char op = '+';
  for (const char c : formula) {
    double x = 0;
    switch (c) {
      case '+':
      case '-':
      case '*':
      case '/':
      case '%': op = c; continue;
      case '1': x = v1; break;
      case '2': x = v2; break;
      case '3': x = v3; break;
      default: continue;
    }
    switch (op) {
      case '+': result += x; break;
      case '-': result -= x; break;
      case '*': result *= x; break;
      case '/': result = x == 0 ? 0 : result / x; break;
      case '%':
        // The value so far is the base and x the part: "2%1" with column 1 at 50 and column 2 at
        // 200 gives 25. With opposite signs the distance between the two is measured and x gives
        // the sign: base -50 and x 100 give 300. A zero base gives 0.
        if (result == 0) result = 0;
        else if (Sign(x) == Sign(result)) result = 100 * x / result;
        else result = Sign(x) * 100 * (std::fabs(x) + std::fabs(result)) / std::fabs(result);
        break;
    }
  }
  return result;
}

bool IsPercentFormula(std::string_view formula) { return formula.find('%') != std::string_view::npos; }

// The result is written for EvalFormula, where the base of a percentage comes first. An empty
// result means that the letter stands for no formula.
std::string Column3Formula(char ber) {
  switch (ber) {
    case '%':
    case '1': return "2%1";
    case '2': return "1%2";
    case '+': return "1+2";
    case '-': return "1-2";
    default: return std::string();
  }
}

// The tests run in sequence and the last match wins, so the stricter limit must follow the milder
// one: with target 100 and higher being better, 70 passes both 90 and 80 and keeps the second
// image. A sizeRatio of 0.05 or less gives no image.
std::string TargetIndicator(bool higherIsBetter, double target, double value, double sizeRatio) {
  if (sizeRatio <= 0.05) return std::string();
  std::string text;
  if (higherIsBetter) {
    if (value < 0.9 * target) text = R"(<img alt="10-20% sämre än riktvärde" src="/saldo/rdot.png"/>)";
    if (value < 0.8 * target) text = R"(<img alt="Mer än 20% sämre än riktvärde" src="/saldo/edot.png"/>)";
    if (value > 1.1 * target) text = R"(<img alt="0-10% bättre än riktvärde" src="/saldo/gdot.png"/>)";
  } else {
    if (value > 1.1 * target) text = R"(<img alt="10-20% sämre än riktvärde" src="/saldo/rdot.png" />)";
    if (value > 1.2 * target) text = R"(<img alt="Mer än 20% sämre än riktvärde" src="/saldo/edot.png" />)";
    if (value < 0.9 * target) text = R"(<img alt="Mer än 10% bättre än riktvärde"src="/saldo/error.png"/>)";
  }
  return text;
}

int ParseLevel(std::string_view del) {
  const auto value = dataset::TryStrToInt64(del);
  if (!value) throw EParamError("Parametern del är inget heltal: \"" + std::string(del) + "\"");
  if (*value < 1 || *value > 8) throw EParamError("Parametern del ligger utanför 1-8: " + std::to_string(*value));
  return static_cast<int>(*value);
}

int ParseInteger(std::string_view text) {
  // Parsed as 64 bits so that 2147483648 is seen as out of range and rejected rather than wrapped
  // by the cast.
  const auto value = dataset::TryStrToInt64(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX)
    throw dataset::EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int>(*value);
}

// The divisors imply sums in hundredths of a krona: 123456789 shows as 1234567.89 kronor or about
// 1234.6 thousand. Unlisted codes also get thousands, but with an empty caption.
TAmountScale AmountScale(std::string_view tkr) {
  if (tkr.empty() || tkr == " ") return {"100", "### ### ### ### ###.00;;#", "Belopp i kronor"};
  if (tkr == "0") return {"100000", "### ### ### ### ###.;;#", "Belopp i tkr"};
  if (tkr == "1") return {"100000", "### ### ### ### ###.0;;#", "Belopp i tkr"};
  return {"100000", "### ### ### ### ###.0;;#", std::string()};
}

// Level and Divisor become part of the SQL text, while id, ftg and the k values are parameters for
// the caller to bind. HostColumn3 and Column3Formula both produce a column named RBEL3, so at most
// one should be set.
std::string ReportStatement(const TStatementShape& shape) {
  const std::string level = std::to_string(shape.Level);
  std::string sql = "select distinct RKTO" + level + " \"RKTO\", sum(RBEL1)/" + shape.Divisor +
                    " \"RBEL1\", sum(RBEL2)/" + shape.Divisor + " \"RBEL2\"";
  if (shape.HostColumn3) sql += ", sum(RBEL3)/" + shape.Divisor + " \"RBEL3\"";
  // The constants reserve fields in the result set for values that the statement itself does not
  // compute.
  if (shape.Column3Formula) sql += ", 0.0 \"RBEL3\", ' ' \"GRAF3\" ";
  if (shape.Column4) sql += ", 0.0 \"RBEL4\", ' ' \"GRAF4\"  ";
  sql += ", Count(*) \"Trans\" from \"R.RAPREG\" where RID=:id and RFTG=:ftg";
  // Restricts the rows to the accounts chosen on the levels above: level 3 binds k1 and k2, level
  // 1 none, and from level 4 on it stays at k1 to k3.
  for (int n = 1; n < shape.Level && n <= 3; ++n) sql += " and RKTO" + std::to_string(n) + "=:k" + std::to_string(n);
  sql += " group by RKTO" + level + " order by RKTO";
  return sql;
}

}  // namespace kalvora::pages::saldo
