// The workbook of a report page, read back with xlrd (Debian's /usr/bin/python3).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "platform/dataset/displaymask.h"
#include "tests/platform/xls/xls_reader.h"
#include "tests/reportservice/pages/reporttestdb.h"
#include "tests/support/separators.h"

namespace kalvora::pages::testing {
namespace {

using xls::readback::CellKey;
using xls::readback::TReadBack;

// xlrd cell types.
constexpr int kText = 1, kNumber = 2, kDate = 3, kBlank = 6;

TReadBack ReadWorkbook(const std::string& bytes) {
  static testsupport::TTempFolder dir;
  static int counter = 0;
  const auto file = dir.Path() / ("report" + std::to_string(++counter) + ".xls");
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string script = std::string(KALVORA_SOURCE_DIR) + "/tests/platform/xls/read_xls.py";
  return TReadBack(xls::readback::RunOrFail("/usr/bin/python3 '" + script + "' '" + file.string() + "'"));
}

std::string Key(int row, int column, const char* fact) { return CellKey(0, row, column, fact); }

TEST(ReportWorkbookTest, RowsCellsAndStyles) {
  const testsupport::TSeparators separators('.');  // the export uses the comma for itself only
  TTestReport page(Params({{"ftg", "001"}}),
                   "select KONTO, NAMN, BELOPP, PROC, ANTAL, ANTAL as DOLD, TOM, DATUM, KONTO as LANK "
                   "from RAD order by KONTO");
  page.SetReportName("Saldolista å€");
  page.Criteria().Add("Period", "202401 - 202412");
  page.Criteria().Add("Konto", "19*");
  page.Field("NAMN").OnGetText = [](dataset::TField& field, std::string& text, bool) {
    text = field.AsString();  // a handler's text is the cell text
  };
  page.Field("BELOPP").SetDisplayLabel("Utfall<BR>ack");
  page.Field("BELOPP").SetDisplayFormat(kDefaultNumberFormat);
  page.Field("PROC").SetDisplayFormat("#0 %");
  page.Field("DOLD").SetVisible(false);
  page.Field("LANK").SetDisplayLabel("  ");  // blank heading: not exported, no gap
  for (const char* name : {"BELOPP", "ANTAL", "TOM"}) page.SumFields().Add(name);

  const TReadBack book = ReadWorkbook(*page.GetExcelStream());
  EXPECT_EQ(dataset::DecimalSeparator(), '.');  // the caller's separator is left alone
  EXPECT_EQ(book.Integer("sheets"), 1);
  EXPECT_EQ(book.Integer("s0.rows"), 9);
  EXPECT_EQ(book.Integer("s0.cols"), 7);

  // Title: bold, blue (palette entry 12). Criteria: one text each, 8 points.
  EXPECT_EQ(book.Text(Key(0, 0, "value")), "Saldolista å€");
  EXPECT_EQ(book.Integer(Key(0, 0, "bold")), 1);
  EXPECT_EQ(book.Integer(Key(0, 0, "colour")), 12);
  EXPECT_EQ(book.Text(Key(1, 0, "value")), "Period:202401 - 202412");
  EXPECT_EQ(book.Text(Key(2, 0, "value")), "Konto:19*");
  EXPECT_EQ(book.Integer(Key(2, 0, "height")), 160);

  // Two heading rows: the parts before and after "<br>", bold on silver (entry 22).
  const char* first[] = {"KONTO", "NAMN", "Utfall", "PROC", "ANTAL", "TOM", "DATUM"};
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(book.Text(Key(3, c, "value")), first[c]);
    EXPECT_EQ(book.Text(Key(4, c, "value")), c == 2 ? "ack" : "");
    for (int r : {3, 4}) {
      EXPECT_EQ(book.Integer(Key(r, c, "bold")), 1);
      EXPECT_EQ(book.Integer(Key(r, c, "fill")), 1);
      EXPECT_EQ(book.Integer(Key(r, c, "fillcolour")), 22);
    }
  }

  // Data rows: texts, floats read back from display texts, integers, dates; an empty
  // display text leaves the cell empty.
  EXPECT_EQ(book.Integer(Key(5, 0, "type")), kText);
  EXPECT_EQ(book.Text(Key(5, 0, "value")), "1910");
  EXPECT_EQ(book.Integer(Key(5, 2, "type")), kNumber);
  EXPECT_DOUBLE_EQ(book.Number(Key(5, 2, "value")), 1234.5);  // "1 234,50"
  EXPECT_EQ(book[Key(5, 2, "format")], "\"### ### ### ### ###.00\"");
  EXPECT_EQ(book.Integer(Key(5, 2, "bold")), 0);
  EXPECT_DOUBLE_EQ(book.Number(Key(5, 3, "value")), 95);  // "95 %"
  EXPECT_DOUBLE_EQ(book.Number(Key(6, 3, "value")), 13);  // "13 %": the display text's number
  EXPECT_EQ(book.Integer(Key(5, 4, "type")), kNumber);
  EXPECT_DOUBLE_EQ(book.Number(Key(5, 4, "value")), 3);
  EXPECT_FALSE(book.Has(Key(5, 5, "type")));  // TOM is NULL
  EXPECT_EQ(book.Integer(Key(5, 6, "type")), kDate);
  EXPECT_DOUBLE_EQ(book.Number(Key(5, 6, "value")), 45322);  // 2024-01-31
  EXPECT_EQ(book[Key(5, 6, "format")], "\"yyyy-mm-dd\"");
  EXPECT_EQ(book.Text(Key(6, 1, "value")), "Bank & <Co>");
  EXPECT_DOUBLE_EQ(book.Number(Key(6, 2, "value")), -250.25);
  EXPECT_FALSE(book.Has(Key(6, 4, "type")));  // ANTAL is NULL
  EXPECT_EQ(book.Text(Key(7, 1, "value")), "Skatt å€");
  EXPECT_FALSE(book.Has(Key(7, 2, "type")));  // 0 with ";;#" reads as an empty text
  EXPECT_DOUBLE_EQ(book.Number(Key(7, 4, "value")), 7);
  EXPECT_FALSE(book.Has(Key(5, 7, "type")));  // LANK is not exported

  // The Summa row: "Summa" over column 0, sums as numbers, empty cells styled alike.
  EXPECT_EQ(book.Text(Key(8, 0, "value")), "Summa");
  EXPECT_EQ(book.Integer(Key(8, 0, "fillcolour")), 22);
  EXPECT_EQ(book.Integer(Key(8, 1, "type")), kBlank);
  EXPECT_EQ(book.Integer(Key(8, 1, "bold")), 1);
  EXPECT_EQ(book.Integer(Key(8, 1, "fillcolour")), 22);
  EXPECT_DOUBLE_EQ(book.Number(Key(8, 2, "value")), 984.25);
  EXPECT_EQ(book[Key(8, 2, "format")], "\"### ### ### ### ###.00\"");
  EXPECT_EQ(book.Integer(Key(8, 2, "bold")), 1);
  EXPECT_EQ(book.Integer(Key(8, 3, "type")), kBlank);
  EXPECT_DOUBLE_EQ(book.Number(Key(8, 4, "value")), 10);  // integers of the exported rows
  EXPECT_DOUBLE_EQ(book.Number(Key(8, 5, "value")), 0);   // NULL throughout
}

TEST(ReportWorkbookTest, SummaOverSummedFirstColumnNoCriteriaOneHeadingRow) {
  TTestReport page({}, "select BELOPP, KONTO from RAD order by KONTO");
  page.SumFields().Add("BELOPP");
  const TReadBack book = ReadWorkbook(*page.GetExcelStream());
  EXPECT_EQ(book.Text(Key(1, 0, "value")), "BELOPP");  // heading row right after the title
  EXPECT_DOUBLE_EQ(book.Number(Key(2, 0, "value")), 1234.5);
  EXPECT_EQ(book.Integer("s0.rows"), 6);
  EXPECT_EQ(book.Text(Key(5, 0, "value")), "Summa");
}

// OnSums may replace a sum; the Summa cell holds it rounded as the field's mask shows it.
TEST(ReportWorkbookTest, OnSumsReplacesASumRoundedByTheMask) {
  TTestReport page({}, "select KONTO, BELOPP from RAD");
  page.Field("BELOPP").SetDisplayFormat("### ##0.00");
  page.SumFields().Add("BELOPP");
  page.SetOnSums([](TReportPage::TSums& sums) {
    EXPECT_DOUBLE_EQ(sums[1], 984.25);
    sums[1] = 1000.004;
  });
  const TReadBack book = ReadWorkbook(*page.GetExcelStream());
  EXPECT_DOUBLE_EQ(book.Number(Key(5, 1, "value")), 1000.0);
}

TEST(ReportWorkbookTest, NoSumFieldsEndsWithTheLastRow) {
  TTestReport page({}, "select KONTO, ANTAL from RAD order by KONTO");
  const TReadBack book = ReadWorkbook(*page.GetExcelStream());
  EXPECT_EQ(book.Integer("s0.rows"), 5);
  EXPECT_EQ(book.Text(Key(4, 0, "value")), "2440");
}

// The numbers of the page's Summa cells, in column order, read back with the decimal comma.
std::vector<double> PageSums(const std::string& html) {
  std::vector<double> sums;
  const std::string cell = "class=\"Summa\" nowrap><b>";
  for (std::size_t at = html.find(cell); at != std::string::npos; at = html.find(cell, at + 1)) {
    const std::size_t from = at + cell.size();
    const std::string shown = html.substr(from, html.find("</b>", from) - from);
    sums.push_back(dataset::TryStrToFloat(TReportPage::StripNumber(shown)).value_or(0.0));
  }
  return sums;
}

// Rows whose cells show empty (a value below the mask's last digit, a handler that shows
// nothing) still count in the Summa row, which holds what the page's Summa shows: the sums of
// all the rows, rounded by the field's mask.
TEST(ReportWorkbookTest, SummaCountsRowsShownEmptyAsThePageDoes) {
  const testsupport::TSeparators separators(',');
  struct Case {
    const char* name;
    const char* amountMask;
    std::vector<double> amounts;
    std::vector<int> counts;  // counts under 10 show no text
    double amountSum, countSum;
  };
  const Case cases[] = {
      {"whole thousands", "### ### ### ### ###.;;#", {1919, 0.45, 0.45, 0.45}, {100, 3, 4, 1}, 1920, 108},
      {"one decimal", "### ### ### ### ###.0;;#", {0.15, -0.15, 0.35, -0.04999, 0.01}, {5, 5, 5, 5, 5}, 0.3, 25},
      {"amounts of cents", kDefaultNumberFormat, {0.004, 0.004, 0.004, 10}, {20, 2, 2, 2}, 10.01, 26},
  };
  dataaccess::TcsQuery make;
  make.SetDataBaseName("REPTEST");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make.SetSQL("drop table if exists SMA");
    make.Execute();
    make.SetSQL("create table SMA (NR integer, BELOPP double, ANTAL integer)");
    make.Execute();
    for (std::size_t i = 0; i < c.amounts.size(); ++i) {
      make.SetSQL("insert into SMA values (" + std::to_string(i) + ", " + std::to_string(c.amounts[i]) + ", " +
                  std::to_string(c.counts[i]) + ")");
      make.Execute();
    }
    const auto report = [&] {
      auto page =
          std::make_unique<TTestReport>(text::TNameValueList{}, "select NR, BELOPP, ANTAL from SMA order by NR");
      page->Field("BELOPP").SetDisplayFormat(c.amountMask);
      page->Field("ANTAL").SetDisplayFormat("### ###");
      page->Field("ANTAL").OnGetText = [](dataset::TField& field, std::string& text, bool) {
        text = field.AsInteger() < 10 ? "" : std::to_string(field.AsInteger());
      };
      page->SumFields().Add("BELOPP");
      page->SumFields().Add("ANTAL");
      return page;
    };
    const std::vector<double> shown = PageSums(report()->GetContent());
    const TReadBack book = ReadWorkbook(*report()->GetExcelStream());
    const int summa = 2 + static_cast<int>(c.amounts.size());
    ASSERT_EQ(book.Text(Key(summa, 0, "value")), "Summa");
    int empty = 0;
    for (int row = 2; row < summa; ++row) empty += book.Has(Key(row, 1, "type")) ? 0 : 1;
    EXPECT_GT(empty, 0);  // amounts that show empty
    EXPECT_EQ(shown, (std::vector<double>{c.amountSum, c.countSum}));
    EXPECT_DOUBLE_EQ(book.Number(Key(summa, 1, "value")), c.amountSum);
    EXPECT_DOUBLE_EQ(book.Number(Key(summa, 2, "value")), c.countSum);
  }
}

// A report longer than a sheet goes on over the next sheet, with its headings again.
TEST(ReportWorkbookTest, LongReportGoesOnOverAFurtherSheet) {
  const testsupport::TSeparators separators(',');

  dataaccess::TcsQuery make;
  make.SetDataBaseName("REPTEST");
  make.SetSQL("create table if not exists LANG (NR integer, BELOPP double)");
  make.Execute();
  make.SetSQL("delete from LANG");
  make.Execute();
  make.SetSQL(
      "insert into LANG with recursive n(i) as (select 1 union all select i + 1 from n where i < 70000) "
      "select i, i * 0.5 from n");
  make.Execute();

  TTestReport page({}, "select NR, BELOPP from LANG order by NR");
  page.SumFields().Add("BELOPP");
  const TReadBack book = ReadWorkbook(*page.GetExcelStream());
  EXPECT_EQ(book.Integer("sheets"), 2);
  // Sheet 1: title, heading, rows 1 .. 65534.
  EXPECT_EQ(book.Integer("s0.rows"), 65536);
  EXPECT_DOUBLE_EQ(book.Number(CellKey(0, 65535, 0, "value")), 65534);
  // Sheet 2: heading, rows 65535 .. 70000, Summa.
  EXPECT_EQ(book.Text(CellKey(1, 0, 0, "value")), "NR");
  EXPECT_DOUBLE_EQ(book.Number(CellKey(1, 1, 0, "value")), 65535);
  const int last = 70000 - 65534 + 1;
  EXPECT_EQ(book.Integer("s1.rows"), last + 1);
  EXPECT_EQ(book.Text(CellKey(1, last, 0, "value")), "Summa");
  EXPECT_DOUBLE_EQ(book.Number(CellKey(1, last, 1, "value")), 0.5 * 70000.0 * 70001.0 / 2.0);
}

}  // namespace
}  // namespace kalvora::pages::testing
