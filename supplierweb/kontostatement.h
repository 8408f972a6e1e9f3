// The two statements of an account statement: the transactions of "R.TRANS" and the period
// balances of "R.SALDON", built from what the account statement form holds. Every value
// from the form is a bound parameter; only column names from the column tables below enter
// the statement text.
//
//   TAccountRequest request{.Company = "001", .From = "2501", .Tom = "2512", .ShownPart = 0, .Value = "5010"};
//   request.Rows.push_back({.Part = 1, .Lower = "100", .Upper = "199"});
//   TStatement trans = BuildTransSQL(request), balances = BuildSaldonSQL(request);
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "supplierweb/usersession.h"

namespace kalvora::supplierweb {

inline constexpr std::array<const char*, 10> TransPartColumns = {"TKTOA", "TKTOB", "TKTOC", "TKTOD", "TKTOE",
                                                                 "TKTOF", "TKTOG", "TKTOH", "TKTOI", "TKTOJ"};
inline constexpr std::array<const char*, 10> SaldonPartColumns = {"SKTOA", "SKTOB", "SKTOC", "SKTOD", "SKTOE",
                                                                  "SKTOF", "SKTOG", "SKTOH", "SKTOI", "SKTOJ"};
// The filter part that stands for the transaction type (TTYP) rather than a part column.
inline constexpr int TranstypPart = 10;

struct TFilterRow {
  int Part = -1;  // 0 (A) to 9 (J), TranstypPart, or below 0: no condition
  std::string Lower, Upper;
  bool Exclude = false;
};

struct TAccountRequest {
  std::string Company;
  std::string From, Tom;  // YYMM, four digits each (checked by the form)
  int ShownPart = -1;     // 0 (A) to 9 (J); below 0: no condition on a shown part
  std::string Value;      // the shown part's value, as typed
  bool Summera = false;   // the value is a prefix
  std::vector<TFilterRow> Rows;
};

// One condition (" and ...") of a filter row on a part column, or nothing. columns names
// the part columns; typeColumn the column of TranstypPart, or "" when the file has none
// (the row then adds nothing).
std::string FilterClause(TStatement& statement, const std::array<const char*, 10>& columns, std::string_view typeColumn,
                         const TFilterRow& row);
std::string TransFilterClause(TStatement& statement, const TFilterRow& row);
std::string SaldonFilterClause(TStatement& statement, const TFilterRow& row);

// The period condition on a year and a period column: across years the combined number
// year * 100 + period lies in the range; within one year the year is fixed and the period
// lies between the two months.
std::string PeriodClause(TStatement& statement, std::string_view yearColumn, std::string_view periodColumn,
                         std::string_view from, std::string_view tom);

TStatement BuildTransSQL(const TAccountRequest& request);
TStatement BuildSaldonSQL(const TAccountRequest& request);

}  // namespace kalvora::supplierweb
