// The Excel 97 workbook of a report page: the report's rows as typed cells, with the title,
// the criteria, one or two heading rows and the Summa row.
//
// Layout of the sheet (rows from 0):
//   0          the report name, bold, font colour blue (palette entry 12)
//   1 .. c     one row per criteria line, "name:value", 8 points
//   next       the headings (the part before the first "<br>"), bold on silver (entry 22)
//   next       only when a heading holds "<br>": the parts after it, bold on silver
//   ...        one row per dataset row from its current row to its end
//   last       only with summed fields: the Summa row, bold on silver, "Summa" in column 0
// The exported fields are the visible fields whose display name is not blank; they take
// columns 0, 1, 2 ... in field order. Numbers are read back from display texts with the comma
// as decimal separator, which the export sets process-wide.
//
// One sheet holds 65536 rows; a longer report goes on over further sheets, each beginning
// with the heading rows, and the Summa row follows the last data row.
#pragma once

#include <string>

namespace kalvora::pages {

class TReportPage;

class TReportWorkbook {
 public:
  explicit TReportWorkbook(TReportPage& page) : FPage(page) {}
  // The whole .xls file.
  std::string Build();

 private:
  TReportPage& FPage;
};

}  // namespace kalvora::pages
