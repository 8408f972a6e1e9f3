// The chart of a report page: the model (which field, which rows, which order, which texts)
// as unit tests, and the drawn JPEG decoded with libjpeg.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dataset/displaymask.h"
#include "tests/platform/chart/jpeg_reader.h"
#include "tests/reportservice/pages/reporttestdb.h"
#include "tests/support/separators.h"

namespace kalvora::pages::testing {
namespace {

using chart::TChartDescription;

// Builds a page over the fixture rows, gives it labels, masks and chart lists, and then either
// compares the description made by TReportChartModel or decodes the JPEG from GetChartStream. The
// request value graph picks a field by its index from zero, with 0 standing for the combined
// chart, while dtyp chooses between bars and a pie. Page fields are set up before the chart is
// built, because its labels, values and mark texts are taken from them.
class ReportChartTest : public ::testing::Test {
 protected:
  const testsupport::TSeparators separators{','};

  // With the default statement the indexes are KONTO 0, BELOPP 1, PROC 2 and ANTAL 3, so graph=1
  // charts BELOPP. A test with its own statement has to count its fields anew.
  static std::unique_ptr<TTestReport> Page(
      std::initializer_list<std::pair<const char*, const char*>> params,
      const char* sql = "select KONTO, BELOPP, PROC, ANTAL from RAD order by KONTO") {
    auto page = std::make_unique<TTestReport>(Params(params), sql);
    page->SetReportName("Saldolista");
    // The blanks around the name are there to be trimmed: the title line reads "Period: 202401 -
    // 202412".
    page->Criteria().Add(" Period ", "202401 - 202412");
    page->Criteria().Add("Konto", "19*");
    return page;
  }
};

std::vector<std::string> Labels(const chart::TChartSeries& series) {
  std::vector<std::string> labels;
  for (const auto& point : series.Points) labels.push_back(point.Label);
  return labels;
}
std::vector<double> Values(const chart::TChartSeries& series) {
  std::vector<double> values;
  for (const auto& point : series.Points) values.push_back(point.Value);
  return values;
}

TEST_F(ReportChartTest, BarChartOfOneColumn) {
  auto page = Page({{"ftg", "001"}, {"graph", "1"}});  // no dtyp: bars
  // Two breaks in different case show that the first becomes a blank while the second stays in the
  // title as text.
  page->Field("BELOPP").SetDisplayLabel("Utfall<br>ack<BR>2024");
  page->Field("BELOPP").SetDisplayFormat("### ##0.00");
  const TChartDescription chart = TReportChartModel(*page).Build();

  EXPECT_EQ(chart.Kind, chart::TChartKind::HorizontalBar);
  EXPECT_EQ(chart.Width, 760);
  EXPECT_EQ(chart.Height, 560);
  EXPECT_EQ(chart.Legend, chart::TLegendPlacement::Hidden);
  // The charted field's label comes first, followed by one line per criterion in the order they
  // were added.
  EXPECT_EQ(chart.TitleLines,
            (std::vector<std::string>{"Utfall ack<BR>2024", "Period: 202401 - 202412", "Konto: 19*"}));
  EXPECT_EQ(chart.TitleColour, chart::kTitleGreen);
  EXPECT_EQ(chart.FootLines, std::vector<std::string>{"Saldolista"});
  ASSERT_EQ(chart.Series.size(), 1u);
  const chart::TChartSeries& series = chart.Series[0];
  // The first row stands at the top: the lowest bar is the last row.
  EXPECT_EQ(Labels(series), (std::vector<std::string>{"2440", "1930", "1910"}));
  EXPECT_EQ(Values(series), (std::vector<double>{0, -250.25, 1234.5}));
  // Account 2440 has the value 0, and zero takes the colour of the positive bars.
  EXPECT_EQ(series.Points[0].Colour, chart::kPositiveBarBlue);
  EXPECT_EQ(series.Points[1].Colour, chart::kNegativeBarRed);
  EXPECT_EQ(series.Points[2].Colour, chart::kPositiveBarBlue);
  EXPECT_TRUE(series.MarksVisible);
  // Marks through the page's number format.
  EXPECT_EQ(series.ValueFormat(1234.5), "1 234,50");
}

TEST_F(ReportChartTest, BarValuesComeFromDisplayTexts) {
  // The bar value is the number read back from the cell text, so 12.5 is drawn as 13 here, while
  // the pie of the same column below keeps 12.5.
  auto page = Page({{"graph", "2"}, {"dtyp", "b"}});
  page->Field("PROC").SetDisplayFormat("#0 %");  // 12.5 shows as "13 %"
  const TChartDescription chart = TReportChartModel(*page).Build();
  EXPECT_EQ(Values(chart.Series[0]), (std::vector<double>{0, 13, 95}));  // NULL shows empty: 0
  EXPECT_EQ(chart.TitleLines.front(), "PROC");
}

TEST_F(ReportChartTest, PieOfOneColumn) {
  auto page = Page({{"graph", "2"}, {"dtyp", "p"}});
  page->Field("PROC").SetDisplayFormat("#0 %");
  const TChartDescription chart = TReportChartModel(*page).Build();
  EXPECT_EQ(chart.Kind, chart::TChartKind::Pie);
  EXPECT_EQ(chart.Legend, chart::TLegendPlacement::Bottom);
  EXPECT_EQ(chart.DepthPercent, 50);
  const chart::TChartSeries& series = chart.Series.at(0);
  EXPECT_EQ(Labels(series), (std::vector<std::string>{"1910", "1930", "2440"}));  // row order
  EXPECT_EQ(Values(series), (std::vector<double>{95, 12.5, 0}));                  // field values
  // The model leaves the slice colours unset, unlike the bars, whose colour follows the sign.
  for (const auto& point : series.Points) EXPECT_FALSE(point.Colour.has_value());
  // The field's own mask "#0 %" is not used for the marks of a pie, whereas the combined chart
  // below writes the same value as "95 %".
  EXPECT_EQ(series.ValueFormat(95), "95,00");  // the page's number format
}

TEST_F(ReportChartTest, CombinedChartOfThePieFieldsBetweenFirstAndLast) {
  auto page = Page({{"graph", "0"}}, "select KONTO, PROC, BELOPP, ANTAL, TOM from RAD order by KONTO");
  page->Field("BELOPP").SetDisplayLabel("Utfall<br>ack");
  page->Field("PROC").SetDisplayFormat("#0 %");
  // The names are added in the reverse of the select order, so the series can come out right only
  // if the dataset decides their order. ANTAL is not in the list and gets no series.
  for (const char* name : {"TOM", "BELOPP", "PROC", "KONTO"}) page->PieChartFields().Add(name);
  const TChartDescription chart = TReportChartModel(*page).Build();
  EXPECT_EQ(chart.Kind, chart::TChartKind::HorizontalBar);
  EXPECT_NE(chart.Legend, chart::TLegendPlacement::Hidden);
  // With several fields charted no single label heads the chart; the names stand as series titles
  // instead.
  EXPECT_EQ(chart.TitleLines, (std::vector<std::string>{"Period: 202401 - 202412", "Konto: 19*"}));
  // Field order; KONTO (the label) and TOM (the last field) are never charted.
  ASSERT_EQ(chart.Series.size(), 2u);
  EXPECT_EQ(chart.Series[0].Title, "PROC");
  EXPECT_EQ(chart.Series[1].Title, "Utfall ack");
  for (const auto& series : chart.Series) {
    EXPECT_FALSE(series.MarksVisible);
    EXPECT_EQ(Labels(series), (std::vector<std::string>{"2440", "1930", "1910"}));
  }
  // PROC keeps 12.5 here, although its text is "13 %" and the chart of that single column draws
  // 13.
  EXPECT_EQ(Values(chart.Series[0]), (std::vector<double>{0, 12.5, 95}));         // a mask: the value
  EXPECT_EQ(Values(chart.Series[1]), (std::vector<double>{0, -250.25, 1234.5}));  // no mask: the text
  EXPECT_EQ(chart.Series[0].ValueFormat(95), "95 %");
}

TEST_F(ReportChartTest, EmptyDatasetStillHasItsTexts) {
  auto page = Page({{"graph", "1"}}, "select KONTO, BELOPP from TOMRAD");
  const TChartDescription chart = TReportChartModel(*page).Build();
  // The series exists even without rows, so code that reads the first series needs no special case
  // for an empty report.
  EXPECT_TRUE(chart.Series.at(0).Points.empty());
  // One line for the field label and two for the criteria.
  EXPECT_EQ(chart.TitleLines.size(), 3u);
  EXPECT_EQ(chart.FootLines, std::vector<std::string>{"Saldolista"});
  EXPECT_FALSE(page->GetChartStream()->empty());
}

// The field index is a request value: anything but a whole number of an existing field is
// refused with an exception, which the dispatcher answers with its error page.
TEST_F(ReportChartTest, FieldIndexFromTheRequestIsChecked) {
  // The page has four fields, so 4 is the first index past the end. -1 is a whole number and fails
  // on its range, while the twenty-digit value is too large to convert and fails earlier.
  const struct {
    const char* graph;
    bool convert;  // EConvertError, else EListError
  } cases[] = {{"abc", true}, {"1x", true}, {"", true},    {"1.5", true},
               {"99", false}, {"4", false}, {"-1", false}, {"99999999999999999999", true}};
  for (const auto& c : cases) {
    auto page = Page({{"graph", c.graph}});
    if (c.convert) {
      EXPECT_THROW(page->GetChartStream(), dataset::EConvertError) << c.graph;
    } else {
      EXPECT_THROW(page->GetChartStream(), EListError) << c.graph;
    }
  }
  // Index 3 is the last field and must still be accepted, which fixes the upper limit from the
  // other side.
  auto last = Page({{"graph", "3"}});
  EXPECT_NO_THROW(TReportChartModel(*last).Build());
}

// JPEG is lossy, so a drawn colour comes back slightly changed and is compared channel by channel
// within a tolerance.
bool Near(const chart::testing::TDecodedJpeg::TPixel& p, const chart::TColour& c, int tolerance) {
  return std::abs(p.Red - c.Red) <= tolerance && std::abs(p.Green - c.Green) <= tolerance &&
         std::abs(p.Blue - c.Blue) <= tolerance;
}

TEST_F(ReportChartTest, JpegOfABarChart) {
  auto page = Page({{"graph", "1"}, {"dtyp", "b"}});
  const std::string bytes = *page->GetChartStream();
  const std::vector<std::uint8_t> jpeg(bytes.begin(), bytes.end());
  // 0xC0 marks a baseline frame; a progressive file would carry 0xC2. The list also shows that
  // there is exactly one frame.
  EXPECT_EQ(chart::testing::FrameMarkers(jpeg), std::vector<int>{0xC0});  // baseline
  const auto image = chart::testing::DecodeJpeg(jpeg);
  ASSERT_EQ(image.Width, 760);
  ASSERT_EQ(image.Height, 560);
  EXPECT_EQ(image.Components, 3);

  // Blue and red bars; the blue bar of the first row stands above the red one of the second.
  long blue = 0, red = 0, green = 0;
  double blueY = 0, redY = 0;
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      const auto p = image.At(x, y);
      // The comma operator puts both the count and the sum of y under the one condition; the two
      // give the mean height of the bar.
      if (Near(p, chart::kPositiveBarBlue, 16)) ++blue, blueY += y;
      if (Near(p, chart::kNegativeBarRed, 16)) ++red, redY += y;
      // Thin letters blend into the background, so the title is found by loose limits, and just in
      // the top 80 pixel rows.
      if (y < 80 && p.Green > 90 && p.Red < 70 && p.Blue < 70) ++green;
    }
  }
  EXPECT_GT(blue, 1000);
  EXPECT_GT(red, 200);
  EXPECT_GT(green, 50);  // the green title lines
  // EXPECT_GT does not end the test, so a missing colour would otherwise lead to a division by
  // zero.
  if (blue > 0 && red > 0) {
    // y grows downwards in the image, so the smaller mean is the higher bar.
    EXPECT_LT(blueY / blue, redY / red);
  }
  EXPECT_TRUE(Near(image.At(2, 2), {255, 255, 255}, 8));  // white background
}

TEST_F(ReportChartTest, JpegOfAPie) {
  auto page = Page({{"graph", "1"}, {"dtyp", "p"}});
  const std::string bytes = *page->GetChartStream();
  const auto image = chart::testing::DecodeJpeg(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_EQ(image.Width, 760);
  EXPECT_EQ(image.Height, 560);
}

}  // namespace
}  // namespace kalvora::pages::testing
