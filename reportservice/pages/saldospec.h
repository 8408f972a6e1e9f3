// The balance report's specification record and the rules computed from it.
//
// Every balance report is defined on the host by one fixed-position record in "R.RAPSPE"
// (DATA). The report reads 40 fields of it by position (SpecFields, SpecStatement) into a
// TReportSpec. The pure rules live here so that they can be tested without a host:
//
//   ReadLevelWidth("4444X")            -> 4      width of a full account value of a level
//   ResolvePeriodCode("A 03", "20090415") -> "200903"
//   EvalFormula("2%1", 80, 100, 0)     -> 80     column 1 in percent of column 2
//   TargetIndicator(true, 50, 39, 1)   -> the "Mer än 20% sämre" image
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kalvora::dataaccess {
class TcsQuery;
}

namespace kalvora::pages::saldo {

// One field of the specification record: its alias, 1-based position and length in DATA.
struct TSpecField {
  std::string_view Alias;
  int Position;
  int Length;
};

// The 40 fields that the balance report reads, in the order of the record.
std::span<const TSpecField> SpecFields();

// The statement that reads the record: DATA from "R.RAPSPE" where SFTG = :ftg and SID = :id
// (both bound). The fields are cut from it here rather than by 40 substrings in the statement,
// which the database would parse and describe on every request.
std::string SpecStatement();

// One field of a record: the characters at its position, without trailing blanks (as the
// data access library returns character columns).
std::string SpecFieldValue(std::string_view data, const TSpecField& field);

// The fields of one specification record as read (texts; empty when no record was found).
struct TReportSpec {
  std::string SBEN, KDELAR, FR1, FR2, FR3, FR4, BRUB1, BRUB2, BRUB3;
  std::string SRK1F, SRK1T, SRK2F, SRK2T, SRK3F, SRK3T, BER, STKNV1, SDAT, STID, TKR;
  std::string EJDEL1, EJDEL2, STRKOL, STRFR, STRTO, EJFR1, EJTO1, EJFR2, EJTO2;
  std::string RUBPER, P1, P2, P3, FORMEL4, BRUB4, RP, KOSYN, KOFR, KOTO, SRPMA;

  // The member that holds a field, by alias; nullptr for an unknown alias.
  std::string* FieldByAlias(std::string_view alias);
};

// Cuts the fields from the current row of a query opened with SpecStatement; every field
// stays empty when the query has no row.
TReportSpec ReadSpec(dataaccess::TcsQuery& query);

// Width of a level from its mask: the position of the first "X" minus one; when there is
// no "X", or it stands first, the length of the mask without surrounding blanks.
int ReadLevelWidth(std::string_view mask);

// A four-character period code resolved against the reference date (YYYYMMDD) to year and
// month. The first character gives the year (two digits, or A this year, B last year, C two
// years ago, D next year); the third either starts a two-digit month or is a month letter
// (A the reference month, B one before, C two before, neither going below January).
// Raises EConvertError when the reference year or month is not a number.
std::string ResolvePeriodCode(std::string_view code, std::string_view referenceDate);

// The end of the base period: the end code with "28" appended, resolved, and "28" appended
// again; period 13 counts as December.
std::string PeriodEndFromCode(std::string_view endCode, std::string_view referenceDate);

// A formula of operand digits "1", "2", "3" (V1, V2, V3) and the operators + - * / %,
// read left to right; other characters are ignored. "/" and "%" never divide by zero.
double EvalFormula(std::string_view formula, double v1, double v2, double v3);
bool IsPercentFormula(std::string_view formula);

// Column 3's formula chosen by BER: "%" and "1" give "2%1", "2" gives "1%2", "+" "1+2",
// "-" "1-2"; anything else, a blank included, none (column 3 is summed by the host).
std::string Column3Formula(char ber);

// The traffic light comparing a percentage with the target: an image, or "" between
// 0.9 and 1.1 times the target and for rows whose size ratio is 0.05 or less.
std::string TargetIndicator(bool higherIsBetter, double target, double value, double sizeRatio);

// The requested level ("del"): an integer from 1 to 8, else EParamError.
int ParseLevel(std::string_view del);

// A text that must be a whole number (the company): its value, else EConvertError.
int ParseInteger(std::string_view text);

// Amount scale by TKR: the divisor written into the statement, the number mask and the
// text above the table.
struct TAmountScale {
  std::string Divisor;
  std::string NumberFormat;
  std::string Text;
};
TAmountScale AmountScale(std::string_view tkr);

// What the report statement selects.
struct TStatementShape {
  int Level = 1;  // the level shown: RKTO<Level> is the account column
  std::string Divisor = "100";
  bool HostColumn3 = false;     // sum(RBEL3) from the host
  bool Column3Formula = false;  // placeholder RBEL3 and GRAF3, filled by formulas
  bool Column4 = false;         // placeholder RBEL4 and GRAF4
};

// The report statement on "R.RAPREG": bound parameters :id, :ftg and :k1 .. :k<Level-1>;
// the level and the divisor are written as numbers.
std::string ReportStatement(const TStatementShape& shape);

}  // namespace kalvora::pages::saldo
