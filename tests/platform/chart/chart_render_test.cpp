// The rendered JPEG files, read back by independent decoders.
#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "jpeg_reader.h"
#include "platform/chart/chart.h"
#include "platform/chart/scene.h"
#include "tests/support/readback.h"
#include "tests/support/tempfolder.h"

namespace kalvora::chart {
namespace {

using testing::DecodeJpeg;
using testing::FrameMarkers;
using testing::TDecodedJpeg;

// Compares channel by channel with both ends included, since JPEG is lossy and a drawn colour
// rarely comes back exact. With tolerance 6, white accepts channel values from 249 to 255.
bool Near(const TDecodedJpeg::TPixel& p, const TColour& c, int tolerance) {
  return std::abs(p.Red - c.Red) <= tolerance && std::abs(p.Green - c.Green) <= tolerance &&
         std::abs(p.Blue - c.Blue) <= tolerance;
}

// Counts the matching pixels in the rows from top up to but not including bottom, over the full
// width. A negative bottom stands for the image height; a bottom beyond the height makes At throw
// std::out_of_range.
std::size_t CountNear(const TDecodedJpeg& image, const TColour& c, int tolerance, int top = 0, int bottom = -1) {
  if (bottom < 0) bottom = image.Height;
  std::size_t count = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      if (Near(image.At(x, y), c, tolerance)) ++count;
    }
  }
  return count;
}

// The middle of each filled polygon of the given colour in the scene.
std::vector<TPoint2> CentresOf(const TChartScene& scene, const TColour& colour) {
  std::vector<TPoint2> centres;
  for (const TSceneShape& shape : scene.Shapes) {
    if (shape.Fill != colour || shape.Points.empty()) continue;
    // The box starts inside out, so the first point sets all four sides. Shapes without points are
    // skipped above, otherwise this inverted box would reach the size test.
    TBox bounds{1e9, 1e9, -1e9, -1e9};
    for (const TPoint2& p : shape.Points) {
      bounds = {std::min(bounds.Left, p.X), std::min(bounds.Top, p.Y), std::max(bounds.Right, p.X),
                std::max(bounds.Bottom, p.Y)};
    }
    // Shapes under 8 units in either direction are dropped: in so thin a shape the middle pixel
    // could be mixed with its neighbours by the JPEG compression. The result is the middle of the
    // bounding box, not the centroid.
    if (bounds.Width() >= 8 && bounds.Height() >= 8) {
      centres.push_back({(bounds.Left + bounds.Right) / 2, (bounds.Top + bounds.Bottom) / 2});
    }
  }
  return centres;
}

// Six rows chosen to cover each sign: three positive values, two negative and one zero. The bar
// test relies on these numbers when it expects three blue and two red faces.
TChartDescription ReportBarChart() {
  TChartDescription chart;
  chart.TitleLines = {"Utfall ack", "Företag: 001 Kalvora AB", "Period: 202301 - 202312"};
  chart.FootLines = {"Resultaträkning"};
  chart.Legend = TLegendPlacement::Hidden;
  TChartSeries& s = chart.Series.emplace_back();
  // Zero gets an empty mark text, so the row without an amount shows no number beside it.
  s.ValueFormat = [](double v) { return v == 0 ? std::string() : FormatPlainNumber(v, 2); };
  const double values[] = {120000, -45000.5, 83000, 0, -150000, 240000};
  // Last row first, so that the first row stands at the top.
  for (int i = 5; i >= 0; --i) {
    // The label number follows the row and not the drawing order: i = 5 is added first as 3015 and
    // i = 0 last as 3010.
    s.Points.push_back({values[i], "30" + std::to_string(10 + i) + " Försäljning", BarColourFor(values[i])});
  }
  return chart;
}

// The values add up to 1000, so the slices take 30, 25, 20, 15 and 10 percent. Even the smallest
// is large enough to be found by counting pixels.
TChartDescription ReportPieChart() {
  TChartDescription chart;
  chart.Kind = TChartKind::Pie;
  chart.Legend = TLegendPlacement::Bottom;
  chart.DepthPercent = 50;
  chart.TitleLines = {"Utfall ack", "Företag: 001 Kalvora AB"};
  chart.FootLines = {"Resultaträkning"};
  TChartSeries& s = chart.Series.emplace_back();
  s.ValueFormat = [](double v) { return FormatPlainNumber(v, 2); };
  const double values[] = {300, 250, 200, 150, 100};
  // The colour is left unset, so each slice takes the automatic colour of its index, which the pie
  // test looks up again with AutomaticColour.
  for (int i = 0; i < 5; ++i) s.Points.push_back({values[i], "Konto " + std::to_string(i), {}});
  return chart;
}

// Takes the raw bytes as well as the decoded picture because the decoder does not report the frame
// type; FrameMarkers reads that from the bytes. The size is the one a chart gets when its
// description sets none.
void ExpectBaselineJpeg(const std::vector<std::uint8_t>& jpeg, const TDecodedJpeg& image) {
  EXPECT_EQ(image.Width, 760);
  EXPECT_EQ(image.Height, 560);
  EXPECT_EQ(image.Components, 3);
  EXPECT_FALSE(image.Progressive);
  EXPECT_EQ(FrameMarkers(jpeg), std::vector<int>{0xC0});  // SOF0: baseline DCT
}

// Samples one pixel in from each edge; in a 760 by 560 picture the last corner is at 758, 558. A
// background that was not painted, or a drawing running to the edge, fails here.
void ExpectWhiteCorners(const TDecodedJpeg& image) {
  for (auto [x, y] :
       {std::pair{1, 1}, {image.Width - 2, 1}, {1, image.Height - 2}, {image.Width - 2, image.Height - 2}}) {
    EXPECT_TRUE(Near(image.At(x, y), {255, 255, 255}, 6)) << "corner " << x << "," << y;
  }
}

TEST(RenderTest, BarChartIsABaselineJpegWithBlueAndRedBarsAndAGreenTitle) {
  const TChartDescription chart = ReportBarChart();
  const std::vector<std::uint8_t> jpeg = RenderChartJpeg(chart);
  const TDecodedJpeg image = DecodeJpeg(jpeg);
  ExpectBaselineJpeg(jpeg, image);
  ExpectWhiteCorners(image);

  // The front face of every bar shows its colour in the middle.
  const TChartScene scene = LayOutChart(chart);
  // The layout is computed a second time from the same description, and its coordinates are used
  // directly as pixel positions. This holds only while the renderer draws the scene unscaled and
  // the layout gives the same result for the same chart.
  const auto blue = CentresOf(scene, kPositiveBarBlue);
  const auto red = CentresOf(scene, kNegativeBarRed);
  // The row with value 0 adds to neither count, as it yields no blue or red shape of 8 by 8 or
  // more.
  EXPECT_EQ(blue.size(), 3u);
  EXPECT_EQ(red.size(), 2u);
  for (const TPoint2& p : blue) {
    EXPECT_TRUE(Near(image.At(static_cast<int>(p.X), static_cast<int>(p.Y)), kPositiveBarBlue, 24));
  }
  for (const TPoint2& p : red) {
    EXPECT_TRUE(Near(image.At(static_cast<int>(p.X), static_cast<int>(p.Y)), kNegativeBarRed, 24));
  }
  // The middle pixels alone would also match a tiny spot of colour; these totals require real
  // areas of it.
  EXPECT_GT(CountNear(image, kPositiveBarBlue, 20), 1500u);
  EXPECT_GT(CountNear(image, kNegativeBarRed, 30), 1000u);

  // Green title pixels stand in the title area and nowhere else.
  double titleBottom = 0;
  // The title has three lines, so the lowest bottom edge among them closes the title area.
  for (const TSceneText& t : scene.Texts) {
    if (t.Role == TTextRole::Title) titleBottom = std::max(titleBottom, t.Box.Bottom);
  }
  EXPECT_GT(CountNear(image, kTitleGreen, 60, 0, static_cast<int>(titleBottom)), 100u);
  // Starts two rows below the title and accepts up to nine stray pixels, which leaves room for
  // compression noise along the edge of the letters.
  EXPECT_LT(CountNear(image, kTitleGreen, 60, static_cast<int>(titleBottom) + 2), 10u);
}

TEST(RenderTest, PieChartShowsEachSliceColourAndALegend) {
  const TChartDescription chart = ReportPieChart();
  const std::vector<std::uint8_t> jpeg = RenderChartJpeg(chart);
  const TDecodedJpeg image = DecodeJpeg(jpeg);
  ExpectBaselineJpeg(jpeg, image);
  ExpectWhiteCorners(image);
  for (std::size_t i = 0; i < 5; ++i) {
    // In a pie the colour goes by the index of the point, as there is only one series.
    const TColour colour = AutomaticColour(i);
    EXPECT_GT(CountNear(image, colour, 30), 400u) << "slice " << i;
  }
}

// The combined chart of three series: three colours of bars and a legend.
TEST(RenderTest, CombinedChartDrawsEverySeries) {
  TChartDescription chart;
  chart.TitleLines = {"Företag: 001"};
  chart.FootLines = {"Resultaträkning"};
  for (const char* title : {"Utfall ack", "Budget ack", "Föreg år"}) {
    TChartSeries& s = chart.Series.emplace_back();
    s.Title = title;
    // Marks are turned off so that 24 bars do not also carry 24 number texts over the colours
    // being counted.
    s.MarksVisible = false;
    for (int i = 0; i < 8; ++i) s.Points.push_back({(i + 1) * 1000.0, "K" + std::to_string(i), {}});
  }
  const TDecodedJpeg image = DecodeJpeg(RenderChartJpeg(chart));
  for (std::size_t s = 0; s < 3; ++s) {
    // With several series the colour goes by the index of the series, not of the point, so all
    // eight bars of a series add to one count.
    EXPECT_GT(CountNear(image, AutomaticColour(s), 30), 500u) << "series " << s;
  }
}

TEST(RenderTest, SwedishLettersDrawAsTheirOwnGlyphs) {
  // The same title with and without diacritics must differ in the title area.
  TChartDescription with = ReportBarChart();
  TChartDescription without = ReportBarChart();
  with.TitleLines = {"åäö ÅÄÖ"};
  without.TitleLines = {"aao AAO"};
  const TDecodedJpeg a = DecodeJpeg(RenderChartJpeg(with));
  const TDecodedJpeg b = DecodeJpeg(RenderChartJpeg(without));
  int differing = 0;
  // Only the title differs between the two charts, so comparing the 120 by 30 pixels at the top
  // left is enough to see whether the letters were drawn differently.
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 120; ++x) {
      // The pixel of the second picture is passed as the colour to compare with. The casts are
      // needed because braces refuse to narrow int to a byte; decoded channels lie in 0 to 255, so
      // nothing is lost.
      if (!Near(a.At(x, y),
                {static_cast<std::uint8_t>(b.At(x, y).Red), static_cast<std::uint8_t>(b.At(x, y).Green),
                 static_cast<std::uint8_t>(b.At(x, y).Blue)},
                40)) {
        ++differing;
      }
    }
  }
  EXPECT_GT(differing, 20);
  // And the letters are green text, not blank.
  EXPECT_GT(CountNear(a, kTitleGreen, 60, 0, 30), 40u);
}

// Runs five awkward sets of values through both chart kinds, ten renderings in all. A scale or a
// sum built from such values can be zero, negative or not a number, and the picture must still
// have its size, white corners and title.
TEST(RenderTest, DegenerateSeriesStillGiveAPicture) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"no points", {}},
      {"one row", {1234.5}},
      {"all zero", {0, 0, 0}},
      {"all negative", {-1, -20, -300}},
      {"not finite", {nan, std::numeric_limits<double>::infinity()}},
  };
  for (TChartKind kind : {TChartKind::HorizontalBar, TChartKind::Pie}) {
    for (const Case& c : cases) {
      TChartDescription chart;
      chart.Kind = kind;
      chart.Legend = kind == TChartKind::Pie ? TLegendPlacement::Bottom : TLegendPlacement::Hidden;
      // The bytes FF and FE never occur in valid UTF-8, so the second title line checks that
      // broken text does not stop the drawing. The row labels do the same with a control
      // character.
      chart.TitleLines = {"Titel", "Kriterium: \xFF\xFE trasig"};
      chart.FootLines = {"Fot"};
      TChartSeries& s = chart.Series.emplace_back();
      for (double v : c.values) s.Points.push_back({v, "Rad \x01", BarColourFor(v)});
      std::vector<std::uint8_t> jpeg;
      // Stops the whole test on a throw, as the vector would then be empty and DecodeJpeg would
      // only report an unreadable file.
      ASSERT_NO_THROW(jpeg = RenderChartJpeg(chart)) << c.name;
      const TDecodedJpeg image = DecodeJpeg(jpeg);
      ExpectBaselineJpeg(jpeg, image);
      ExpectWhiteCorners(image);
      EXPECT_GT(CountNear(image, kTitleGreen, 60, 0, 40), 40u) << c.name;
    }
  }
  // No series at all (a report without charted columns).
  TChartDescription empty;
  // Without a series there is nothing to scale or colour; the chart must still come out as a
  // picture of normal width.
  empty.TitleLines = {"Titel"};
  const TDecodedJpeg image = DecodeJpeg(RenderChartJpeg(empty));
  EXPECT_EQ(image.Width, 760);
}

// Writes both charts to disk and has Python's Pillow library read them, so the result does not
// rest on this program's own decoding code.
TEST(RenderTest, PillowReadsTheChartsAsBaselineRgbJpegs) {
  const kalvora::testsupport::TTempFolder folder("kalvora-chart");
  const std::filesystem::path& dir = folder.Path();
  const std::pair<const char*, TChartDescription> charts[] = {{"bar.jpeg", ReportBarChart()},
                                                              {"pie.jpeg", ReportPieChart()}};
  std::string files;
  for (const auto& [name, chart] : charts) {
    const std::vector<std::uint8_t> jpeg = RenderChartJpeg(chart);
    // The stream is a temporary that is closed at the end of the statement, so the whole file is
    // on disk before Python opens it.
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    files += " '" + (dir / name).string() + "'";
  }
  // Prints one line for each path: format, width, height, mode, two progressive flags, whether
  // pixel 2, 2 is nearly white, and whether more than 40 greenish pixels stand in the top left 300
  // by 40.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "for path in sys.argv[1:]:\n"
      "    im = Image.open(path)\n"
      "    px = im.convert('RGB').load()\n"
      "    green = sum(1 for x in range(0, 300) for y in range(0, 40)\n"
      "                if abs(px[x, y][0]) < 60 and abs(px[x, y][1] - 128) < 60 and px[x, y][2] < 60)\n"
      "    print(im.format, im.size[0], im.size[1], im.mode, int('progressive' in im.info),\n"
      "          int('progression' in im.info), min(px[2, 2]) >= 250, green > 40)\n";
  const std::filesystem::path scriptPath = dir / "read.py";
  std::ofstream(scriptPath) << script;
  const std::string command = "/usr/bin/python3 '" + scriptPath.string() + "'" + files;
  const std::string output = kalvora::testsupport::RunCommand(command);
  // The lines follow the order of the paths on the command line, first the bars and then the pie.
  // Extra output, such as a Python error, would fail the comparison too.
  EXPECT_EQ(output,
            "JPEG 760 560 RGB 0 0 True True\n"
            "JPEG 760 560 RGB 0 0 True True\n");
}

// Renders two different charts at the same time and compares byte for byte with pictures made on
// one thread beforehand. State shared between drawings would show as a difference, or as a race
// under ThreadSanitizer.
TEST(RenderTest, ThreadsRenderTheSameBytes) {
  const TChartDescription bars = ReportBarChart();
  const TChartDescription pie = ReportPieChart();
  const std::vector<std::uint8_t> expectedBars = RenderChartJpeg(bars);
  const std::vector<std::uint8_t> expectedPie = RenderChartJpeg(pie);
  // Sized before the threads start, so each thread writes its own element and the vector is never
  // reallocated under them; no lock is needed.
  std::vector<std::vector<std::uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop variable moves on while the thread runs.
    // Even threads draw the bars and odd ones the pie, and only the last of the three rounds is
    // kept.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) results[t] = RenderChartJpeg(t % 2 ? pie : bars);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], t % 2 ? expectedPie : expectedBars) << "thread " << t;
  }
}

}  // namespace
}  // namespace kalvora::chart
