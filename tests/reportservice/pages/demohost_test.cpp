// A report page over the demo host's own data: the settings file of the demo host gives the
// QS36F connection, as the service sets it up, and the page sums the transactions per account.
#include <gtest/gtest.h>

#include <fstream>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"
#include "platform/dataset/displaymask.h"
#include "reportservice/core/settings.h"
#include "tests/platform/xls/xls_reader.h"
#include "tests/reportservice/pages/reporttestdb.h"
#include "tests/support/separators.h"

namespace kalvora::pages::testing {
namespace {

// Runs one report page over the demo host's transactions and compares its HTML, workbook and chart
// with figures that separate queries fetch from the same table. Suite setup builds the database
// object QS36F from the host's settings; the page and Total both refer to it by that name, so it
// has to exist before either opens a query. The expected row counts come from the data, so the
// tests do not depend on a fixed number of accounts.
const std::filesystem::path kDemoHost = KALVORA_BINARY_DIR "/demo-host";
// Grouping gives one row per account, which is why the tests can compare rows with count(distinct
// TKTOA). The two agree as long as no TKTOA is null: the distinct count skips nulls, while group
// by makes a row of them.
constexpr const char* kAmounts =
    "select TKTOA, sum(TBEL) as BELOPP, count(*) as ANTAL from \"R.TRANS\" where TFTG = :ftg group by TKTOA "
    "order by TKTOA";

class TAccountReport : public TReportPage {
 public:
  explicit TAccountReport(text::TNameValueList params) : TReportPage("show", std::move(params), "/saldo.dll") {
    FQuery.SetDataBaseName("QS36F");
    FQuery.SetSQL(kAmounts);
    // The request's "001" is bound as the integer 1, the company that Total binds too, while the
    // criteria below keep the text and show 001.
    FQuery.ParamByName("ftg").SetAsInteger(static_cast<std::int32_t>(dataset::StrToInt64(Param("ftg"))));
    FQuery.Open();
    SetReportName("Belopp per konto");
    Criteria().Add("Företag", Param("ftg"));
    FQuery.FieldByName("TKTOA").SetDisplayLabel("Konto");
    // The break in the label splits the heading over two rows in the workbook, with "kr" in the
    // second, and turns into a blank in the chart title.
    FQuery.FieldByName("BELOPP").SetDisplayLabel("Belopp<br>kr");
    SumFields().Add("BELOPP");
    SumFields().Add("ANTAL");
    BarChartFields().Add("BELOPP");
  }
  dataset::TDataSet* GetDataset() override { return &FQuery; }

 private:
  dataaccess::TcsQuery FQuery;
};

class DemoHostReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core::TSettingsHolder holder(kDemoHost);
    const auto settings = holder.Reload(kDemoHost / "Tessaro.ini", kDemoHost);
    const core::TServerSetting* host = settings->FindServerSetting("QS36F");
    // A fatal assertion returns from the setup, so the pointer is not followed when the setting is
    // missing.
    ASSERT_NE(host, nullptr);
    FDatabase = std::make_unique<dataaccess::TcsODBCDatabase>("QS36F");
    FDatabase->SetODBCDriverName("Client Access ODBC Driver (32-bit)");
    FDatabase->SetLoginPrompt(false);
    FDatabase->SetParamValue("UID", host->Username);
    FDatabase->SetParamValue("PWD", host->Password);
    // SetParams takes a whole list, so the present entries are copied and the host's driver
    // parameters added at the end.
    std::vector<std::string> lines = FDatabase->Params();
    lines.push_back(host->DriverParams);
    FDatabase->SetParams(std::move(lines));
  }
  static void TearDownTestSuite() { FDatabase.reset(); }
  const testsupport::TSeparators separators{','};

  // Returns the first column of the first row, so the statement must have the parameter :ftg and
  // put its figure first.
  static double Total(const char* sql) {
    dataaccess::TcsQuery query;
    query.SetDataBaseName("QS36F");
    query.SetSQL(sql);
    query.ParamByName("ftg").SetAsInteger(1);
    query.Open();
    return query.Fields()[0].AsFloat();
  }

  static inline std::unique_ptr<dataaccess::TcsODBCDatabase> FDatabase;
};

TEST_F(DemoHostReportTest, HtmlSumsEqualTheHostsSums) {
  const double total = Total("select sum(TBEL) from \"R.TRANS\" where TFTG = :ftg");
  const double count = Total("select count(*) from \"R.TRANS\" where TFTG = :ftg");
  const double accounts = Total("select count(distinct TKTOA) from \"R.TRANS\" where TFTG = :ftg");
  // With a single account the sum row would repeat the figures of the only data row and prove
  // little.
  ASSERT_GT(accounts, 1);

  TAccountReport page(Params({{"ftg", "001"}}));
  const std::string html = page.GetContent();
  std::size_t rows = 0;
  for (std::size_t at = html.find("<tr BGCOLOR="); at != std::string::npos; at = html.find("<tr BGCOLOR=", at + 1))
    ++rows;
  EXPECT_EQ(rows, static_cast<std::size_t>(accounts));
  EXPECT_NE(
      html.find("<td align=\"right\" class=\"Summa\" nowrap><b>" + dataset::FormatFloat(kDefaultNumberFormat, total) +
                "</b></td><td align=\"right\" class=\"Summa\" nowrap><b>" +
                dataset::FormatFloat(kDefaultNumberFormat, count) + "</b></td></tr>"),
      std::string::npos);
  EXPECT_NE(html.find("<tr><td>Företag:</td><td>&nbsp</td><td>001</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("javascript:popup2('/saldo.dll/show?graph=1&dtyp=b&ftg=001')"), std::string::npos);
}

TEST_F(DemoHostReportTest, WorkbookAndChartOfTheHostsRows) {
  const double total = Total("select sum(TBEL) from \"R.TRANS\" where TFTG = :ftg");
  const double accounts = Total("select count(distinct TKTOA) from \"R.TRANS\" where TFTG = :ftg");

  TAccountReport book(Params({{"ftg", "001"}}));
  const std::string bytes = *book.GetExcelStream();
  testsupport::TTempFolder dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the Python reader opens it.
  std::ofstream(dir.Path() / "konto.xls", std::ios::binary) << bytes;
  const xls::readback::TReadBack read(xls::readback::RunOrFail("/usr/bin/python3 '" KALVORA_SOURCE_DIR
                                                               "/tests/platform/xls/read_xls.py' '" +
                                                               (dir.Path() / "konto.xls").string() + "'"));
  // Rows count from zero. With 3 accounts: title 0, criteria 1, headings 2 and 3, accounts 4 to 6,
  // so the sum row is 7 and the sheet has 8 rows.
  const int summa = 1 + 1 + 2 + static_cast<int>(accounts);  // title, criteria, two heading rows, rows
  EXPECT_EQ(read.Integer("s0.rows"), summa + 1);
  EXPECT_EQ(read.Text(xls::readback::CellKey(0, 3, 1, "value")), "kr");
  EXPECT_EQ(read.Text(xls::readback::CellKey(0, summa, 0, "value")), "Summa");
  EXPECT_NEAR(read.Number(xls::readback::CellKey(0, summa, 1, "value")), total, 0.005);

  TAccountReport chart(Params({{"ftg", "001"}, {"graph", "1"}}));
  const chart::TChartDescription description = TReportChartModel(chart).Build();
  EXPECT_EQ(description.Series.at(0).Points.size(), static_cast<std::size_t>(accounts));
  EXPECT_EQ(description.TitleLines, (std::vector<std::string>{"Belopp kr", "Företag: 001"}));
}

}  // namespace
}  // namespace kalvora::pages::testing
