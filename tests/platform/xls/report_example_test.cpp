// A workbook laid out like a report export: title, criteria lines, a heading
// in two rows, data rows of text, integers and amounts, and a sum row. Shows
// that the interface carries such a layout and that xlrd reads it as built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xls/workbook.h"
#include "xls_reader.h"

namespace kalvora::xls {
namespace {

using readback::CellKey;

// Builds a report row by row with a running row counter, saves it through ReadBack and checks
// cells by sheet, row and column. The counter decides the layout: title in row 0, criteria in 1
// and 2, headings in 3 and 4, data in 5 to 7 and the sum in 8. The checks use these numbers
// literally, so a line added above shifts the keys below it. Row holds the source values of one
// data row.
struct Row {
  std::string account;
  int period;
  double amount;
};

TEST(XlsReportExample, ReportLayoutReadsBack) {
  TWorkbook book;
  TSheet& sheet = book.AddSheet("Sheet1");
  const TStyle title = book.AddStyle(TCellFormat().WithBold().WithFontColour(NearestPaletteColour(0, 0, 255)));
  const TStyle criteria = book.AddStyle(TCellFormat().WithFontSize(8));
  const TStyle heading = book.AddStyle(TCellFormat().WithBold().WithFill(colour::kSilver));
  const std::string amountFormat = ExcelNumberFormat("### ### ### ### ###.00");
  const TStyle amount = book.AddStyle(TCellFormat().WithNumberFormat(amountFormat));
  const TStyle sum = book.AddStyle(TCellFormat().WithBold().WithFill(colour::kSilver).WithNumberFormat(amountFormat));

  std::uint32_t row = 0;
  sheet.SetText(row++, 0, "Balansrapport", title);
  for (const char* line : {"Företag: 001", "Period: 201001 - 201012"}) sheet.SetText(row++, 0, line, criteria);

  const std::vector<std::string> names = {"Konto", "Per", "Utfall<br>kronor"};
  for (std::uint32_t column = 0; column < names.size(); ++column) {
    // For "Utfall<br>kronor" br is 6: the upper cell gets the first 6 characters, the lower one
    // those from 10 on. Without a break, substr(0, npos) yields the whole name.
    const auto br = names[column].find("<br>");
    sheet.SetText(row, column, names[column].substr(0, br), heading);
    // The npos test is needed: npos + 4 wraps round to 3, and "Konto" would put "to" in the lower
    // cell.
    sheet.SetText(row + 1, column, br == std::string::npos ? "" : names[column].substr(br + 4), heading);
  }
  row += 2;

  const std::vector<Row> rows = {{"3010 Försäljning", 1, 1234.5}, {"4010 Inköp €", 2, -987654.25}, {"5010 Hyra", 3, 0}};
  double total = 0;
  for (const auto& r : rows) {
    sheet.SetText(row, 0, r.account);
    sheet.SetNumber(row, 1, r.period);
    if (r.amount != 0) sheet.SetNumber(row, 2, r.amount, amount);  // an empty display text leaves the cell empty
    // The sum is 1234.5 - 987654.25 + 0 = -986419.75.
    total += r.amount;
    for (std::uint32_t column = 0; column < 3; ++column) sheet.AutoFitColumn(column);
    ++row;
  }
  sheet.SetText(row, 1, "", sum);
  sheet.SetNumber(row, 2, total, sum);
  sheet.SetText(row, 0, "Summa", heading);

  const auto r = readback::ReadBack(book);
  EXPECT_EQ(r.Text(CellKey(0, 0, 0, "value")), "Balansrapport");
  EXPECT_EQ(r.Integer(CellKey(0, 0, 0, "colour")), colour::kBlue);
  EXPECT_EQ(r.Integer(CellKey(0, 0, 0, "bold")), 1);
  EXPECT_EQ(r.Integer(CellKey(0, 2, 0, "height")), 160);
  EXPECT_EQ(r.Text(CellKey(0, 3, 2, "value")), "Utfall");
  EXPECT_EQ(r.Text(CellKey(0, 4, 2, "value")), "kronor");
  EXPECT_EQ(r.Text(CellKey(0, 4, 0, "value")), "");
  EXPECT_EQ(r.Integer(CellKey(0, 4, 0, "fillcolour")), colour::kSilver);
  EXPECT_EQ(r.Text(CellKey(0, 6, 0, "value")), "4010 Inköp €");
  EXPECT_EQ(r.Number(CellKey(0, 6, 1, "value")), 2.0);
  EXPECT_EQ(r.Number(CellKey(0, 6, 2, "value")), -987654.25);
  EXPECT_EQ(r.Text(CellKey(0, 6, 2, "format")), "### ### ### ### ###.00");
  // Row 7 is "5010 Hyra" with amount 0, for which SetNumber was skipped.
  EXPECT_FALSE(r.Has(CellKey(0, 7, 2, "type"))) << "no cell for an empty amount";
  EXPECT_EQ(r.Text(CellKey(0, 8, 0, "value")), "Summa");
  EXPECT_EQ(r.Integer(CellKey(0, 8, 0, "bold")), 1);
  EXPECT_EQ(r.Number(CellKey(0, 8, 2, "value")), total);
  EXPECT_EQ(r.Integer(CellKey(0, 8, 2, "fillcolour")), colour::kSilver);
  EXPECT_EQ(r.Integer("s0.rows"), 9);
  // "3010 Försäljning" has 16 characters, and widths are read in 1/256 of a character.
  EXPECT_GE(r.Integer("s0.width0"), 16 * 256);
}

}  // namespace
}  // namespace kalvora::xls
