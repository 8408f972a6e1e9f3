// Layout rules of the charts, checked on the laid-out scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/chart/chart.h"
#include "platform/chart/scene.h"

namespace kalvora::chart {
namespace {

// The pointers lead into scene.Texts and keep its order, so the scene must outlive the result and
// its texts must not be added to or removed meanwhile.
std::vector<const TSceneText*> TextsOf(const TChartScene& scene, TTextRole role) {
  std::vector<const TSceneText*> found;
  for (const TSceneText& t : scene.Texts) {
    if (t.Role == role) found.push_back(&t);
  }
  return found;
}

// The box starts inside out, so the first point sets all four sides. A shape without points keeps
// the inverted box, whose width is negative.
TBox BoundsOf(const TSceneShape& shape) {
  TBox bounds{1e9, 1e9, -1e9, -1e9};
  for (const TPoint2& p : shape.Points) {
    bounds = {std::min(bounds.Left, p.X), std::min(bounds.Top, p.Y), std::max(bounds.Right, p.X),
              std::max(bounds.Bottom, p.Y)};
  }
  return bounds;
}

// Every text lies inside the picture and no two texts overlap.
void ExpectTidyTexts(const TChartScene& scene) {
  const TBox picture{0, 0, static_cast<double>(scene.Width), static_cast<double>(scene.Height)};
  // Starting j at i + 1 compares each pair once. The checks are EXPECTs, so one run reports every
  // clash in the scene. Texts that the layout left out are no failure here; tests that need a text
  // must ask for it themselves.
  for (std::size_t i = 0; i < scene.Texts.size(); ++i) {
    const TSceneText& a = scene.Texts[i];
    EXPECT_TRUE(picture.Contains(a.Box)) << "outside the picture: " << a.Text;
    EXPECT_FALSE(a.Text.empty());
    for (std::size_t j = i + 1; j < scene.Texts.size(); ++j) {
      EXPECT_FALSE(a.Box.Overlaps(scene.Texts[j].Box))
          << '"' << a.Text << "\" overlaps \"" << scene.Texts[j].Text << '"';
    }
  }
}

// One series with a mix of signs: every fourth row is negative and the sizes repeat after 17 rows.
// Row 0 is 1000, row 3 is -4000, row 16 is 17000 and row 17 is 1000 again. With 0 rows the series
// is still there, empty, for a test to fill with its own points.
TChartDescription BarChart(std::size_t rows) {
  TChartDescription chart;
  chart.TitleLines = {"Utfall ack", "Företag: 001"};
  chart.FootLines = {"Resultaträkning"};
  chart.Legend = TLegendPlacement::Hidden;
  TChartSeries& series = chart.Series.emplace_back();
  for (std::size_t i = 0; i < rows; ++i) {
    const double value = (i % 4 == 3 ? -1.0 : 1.0) * 1000.0 * static_cast<double>(i % 17 + 1);
    series.Points.push_back({value, "Konto " + std::to_string(3000 + i), BarColourFor(value)});
  }
  return chart;
}

// The expected indices fall because the highest index is the top slot, which keeps its label
// whatever the stride. Five slots of 6 under a label of 12 need a stride of 12 / 6 = 2, giving 4,
// 2, 0.
TEST(LabelledCategoriesTest, KeepsTheTopSlotAndAStrideThatClearsEachLabel) {
  struct Case {
    std::size_t count;
    double slot;
    double label;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {0, 10, 12, {}},         {1, 400, 12, {0}},
      {3, 100, 12, {2, 1, 0}}, {5, 12, 12, {4, 3, 2, 1, 0}},  // exactly as high as a label: every slot
      {5, 6, 12, {4, 2, 0}},   {7, 5, 12, {6, 3, 0}},         // 12 / 5 rounds up to a stride of 3
      {4, 0, 12, {3}},                                        // no room: the top category only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LabelledCategories(c.count, c.slot, c.label), c.expected) << c.count << " slots of " << c.slot;
  }
}

TEST(LabelledCategoriesTest, LabelCentresAreAtLeastOneLabelApart) {
  // The slots are 140, 8.4, 0.84 and about 0.084 high. At 500 rows 14.2 / 0.84 is 16.9, so labels
  // must be 17 slots apart, which is 14.28; at 4999 rows 169 slots fall just short of 14.2 and 170
  // are needed.
  for (std::size_t count : {3u, 50u, 500u, 4999u}) {
    const double axis = 420;
    const double slot = axis / static_cast<double>(count);
    const std::vector<std::size_t> labelled = LabelledCategories(count, slot, 14.2);
    ASSERT_FALSE(labelled.empty());
    EXPECT_EQ(labelled.front(), count - 1);
    for (std::size_t k = 1; k < labelled.size(); ++k) {
      // The indices are unsigned: this must stop the test before the subtraction below could wrap
      // round to a huge distance that would pass.
      ASSERT_LT(labelled[k], labelled[k - 1]);
      EXPECT_GE(static_cast<double>(labelled[k - 1] - labelled[k]) * slot, 14.2);
    }
  }
}

class BarRowsTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BarRowsTest, DrawnLabelsAndMarksNeverOverlap) {
  const std::size_t rows = GetParam();
  const TChartScene scene = LayOutChart(BarChart(rows));
  ExpectTidyTexts(scene);

  const auto labels = TextsOf(scene, TTextRole::CategoryLabel);
  // Stops here on an empty list, since min_element would return the end, which is dereferenced
  // below.
  ASSERT_FALSE(labels.empty());
  EXPECT_LE(labels.size(), rows);
  // Few rows leave room for every label, so thinning out is not accepted here; from 500 rows on,
  // fewer than one label in ten may remain.
  if (rows <= 3) {
    EXPECT_EQ(labels.size(), rows);
  }
  if (rows >= 500) {
    EXPECT_LT(labels.size(), rows / 10);
  }
  // The first point is the lowest bar; the last point's label is at the top.
  const auto top =
      std::min_element(labels.begin(), labels.end(), [](auto* a, auto* b) { return a->Box.Top < b->Box.Top; });
  // Y grows downwards, so the smallest Top is the highest label. With 500 rows it must read "Konto
  // 3499".
  EXPECT_EQ((*top)->Text, "Konto " + std::to_string(3000 + rows - 1));
  EXPECT_GE(TextsOf(scene, TTextRole::ValueLabel).size(), 2u);

  // Marks stand clear of every face of every bar, the neighbours' included.
  const auto marks = TextsOf(scene, TTextRole::Mark);
  // Without any marks the loop below would have nothing to compare and would pass.
  EXPECT_FALSE(marks.empty());
  for (const TSceneShape& shape : scene.Shapes) {
    // White and light grey fills are taken as the chart's walls, which marks may stand on. Fill is
    // optional, and an empty one compares unequal to both colours.
    const bool wall = shape.Fill == TColour{255, 255, 255} || shape.Fill == TColour{232, 232, 232};
    if (!shape.Closed || !shape.Fill || wall) continue;
    // The bounding box covers at least the shape itself, so a slanted face is held to a stricter
    // rule than its outline would give.
    const TBox bounds = BoundsOf(shape);
    for (const TSceneText* mark : marks) {
      ASSERT_FALSE(bounds.Overlaps(mark->Box)) << mark->Text << " covers a bar";
    }
  }
}

// 1 and 3 rows take the branch that wants every label, 500 the one that wants few; 50 lies between
// and meets only the general rules.
INSTANTIATE_TEST_SUITE_P(Rows, BarRowsTest, ::testing::Values(1u, 3u, 50u, 500u));

TEST(BarLayoutTest, FirstPointIsTheLowestBar) {
  const TChartScene scene = LayOutChart(BarChart(3));
  const auto labels = TextsOf(scene, TTextRole::CategoryLabel);
  ASSERT_EQ(labels.size(), 3u);
  std::vector<std::pair<double, std::string>> byHeight;
  for (const TSceneText* t : labels) byHeight.emplace_back(t->Box.Top, t->Text);
  // Pairs sort by Top first, so index 0 is the label highest in the picture and index 2 the
  // lowest.
  std::sort(byHeight.begin(), byHeight.end());
  EXPECT_EQ(byHeight[0].second, "Konto 3002");
  EXPECT_EQ(byHeight[2].second, "Konto 3000");
}

TEST(BarLayoutTest, MarksAreWrittenThroughTheFormatterAndAnEmptyTextDrawsNoMark) {
  TChartDescription chart = BarChart(0);
  chart.Series[0].Points = {{0, "Noll", {}}, {1234.5, "Plus", {}}, {-20, "Minus", {}}};
  // The angle brackets show that the text came through this formatter and not from a default one.
  // Zero gives an empty text, so only two of the three points may have a mark.
  chart.Series[0].ValueFormat = [](double v) { return v == 0 ? std::string() : "<" + FormatPlainNumber(v, 1) + ">"; };
  const TChartScene scene = LayOutChart(chart);
  std::vector<std::string> marks;
  for (const TSceneText* t : TextsOf(scene, TTextRole::Mark)) marks.push_back(t->Text);
  // Sorting makes the check independent of drawing order; '-' sorts before '1', hence the negative
  // mark first.
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<std::string>{"<-20,0>", "<1 234,5>"}));

  // Turning marks off must win even though the formatter is still set.
  chart.Series[0].MarksVisible = false;
  EXPECT_TRUE(TextsOf(LayOutChart(chart), TTextRole::Mark).empty());
}

TEST(BarLayoutTest, NegativeMarksStandLeftOfTheirBarsAndPositiveRight) {
  TChartDescription chart = BarChart(0);
  chart.Series[0].Points = {{-500, "A", kNegativeBarRed}, {800, "B", kPositiveBarBlue}};
  const TChartScene scene = LayOutChart(chart);
  const auto marks = TextsOf(scene, TTextRole::Mark);
  // Both marks must be present before they are indexed; the leading minus sign then tells which is
  // which, whatever order the scene holds them in.
  ASSERT_EQ(marks.size(), 2u);
  // Both bars meet at zero; the negative mark lies wholly left of the positive one.
  const TSceneText* negative = marks[0]->Text.front() == '-' ? marks[0] : marks[1];
  const TSceneText* positive = negative == marks[0] ? marks[1] : marks[0];
  EXPECT_LT(negative->Box.Right, positive->Box.Left);
  // The marks do not cover any bar's front face.
  for (const TSceneShape& shape : scene.Shapes) {
    // The empty test comes first because Fill is dereferenced after it. Only shapes in exactly one
    // of the two bar colours are compared with the marks.
    if (!shape.Fill || (*shape.Fill != kNegativeBarRed && *shape.Fill != kPositiveBarBlue)) continue;
    const TBox face = BoundsOf(shape);
    EXPECT_FALSE(face.Overlaps(negative->Box));
    EXPECT_FALSE(face.Overlaps(positive->Box));
  }
}

TEST(BarLayoutTest, CombinedChartListsTheSeriesTitlesInTheLegendInOrder) {
  TChartDescription chart;
  chart.TitleLines = {"Företag: 001"};
  for (const char* title : {"Utfall ack", "Budget ack", "Föreg år"}) {
    TChartSeries& s = chart.Series.emplace_back();
    s.Title = title;
    s.MarksVisible = false;
    // The values run from -300 at K0 through 0 at K3 to 1600 at K19, so the series have bars on
    // both sides of zero.
    for (int i = 0; i < 20; ++i) s.Points.push_back({i * 100.0 - 300, "K" + std::to_string(i), {}});
  }
  const TChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);
  std::vector<std::string> legend;
  for (const TSceneText* t : TextsOf(scene, TTextRole::Legend)) legend.push_back(t->Text);
  EXPECT_EQ(legend, (std::vector<std::string>{"Utfall ack", "Budget ack", "Föreg år"}));
  EXPECT_TRUE(TextsOf(scene, TTextRole::Mark).empty());
  // Each series has its own automatic colour on its bars.
  for (std::size_t s = 0; s < 3; ++s) {
    const TColour colour = AutomaticColour(s);
    EXPECT_TRUE(std::any_of(scene.Shapes.begin(), scene.Shapes.end(),
                            [&](const TSceneShape& shape) { return shape.Fill == colour; }));
  }
}

TEST(TitleLayoutTest, TitleLinesAreGreenLeftAlignedAndInOrderAboveTheFoot) {
  TChartDescription chart = BarChart(4);
  chart.TitleLines = {"Utfall ack", "Period: 202301 - 202312", "Kontodel: 3000"};
  const TChartScene scene = LayOutChart(chart);
  const auto titles = TextsOf(scene, TTextRole::Title);
  ASSERT_EQ(titles.size(), 3u);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(titles[i]->Text, chart.TitleLines[i]);
    EXPECT_EQ(titles[i]->Colour, kTitleGreen);
    EXPECT_EQ(titles[i]->X, titles[0]->X);
    // The title font is 10 points, turned into pixels at 96 to the inch: 10 * 96 / 72 = 13.33. The
    // tolerance only allows for rounding in the division.
    EXPECT_NEAR(titles[i]->Font.PixelSize, 10 * 96.0 / 72.0, 1e-9);
    if (i > 0) {
      // Equality is allowed: lines may touch but not overlap.
      EXPECT_GE(titles[i]->Box.Top, titles[i - 1]->Box.Bottom);
    }
  }
  const auto foot = TextsOf(scene, TTextRole::Foot);
  ASSERT_EQ(foot.size(), 1u);
  EXPECT_EQ(foot[0]->Text, "Resultaträkning");
  for (const TSceneText& t : scene.Texts) {
    if (t.Role != TTextRole::Foot) {
      // This covers the titles, labels, marks and scale values alike: none may reach down into the
      // foot line.
      EXPECT_LE(t.Box.Bottom, foot[0]->Box.Top);
    }
  }
}

TEST(TitleLayoutTest, LongAndMalformedTextsAreCutAndRepaired) {
  TChartDescription chart = BarChart(2);
  // Three faults in one chart: a line too wide for the picture, bytes that are not UTF-8, and a
  // control character. C3 opens a two-byte sequence but "(" cannot continue it, so only C3 is bad
  // and the bracket stays; FF never occurs in UTF-8.
  chart.TitleLines = {std::string(400, 'W'), "Trasig \xC3( text \xFF slut", "Tab\there"};
  // The label ends in two-byte letters after 300 plain ones, so it too is far too long to be drawn
  // whole.
  chart.Series[0].Points[0].Label = std::string(300, 'x') + " åäö";
  const TChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);
  const auto titles = TextsOf(scene, TTextRole::Title);
  ASSERT_EQ(titles.size(), 3u);
  // These three bytes are the UTF-8 form of the ellipsis character, the sign that the line was
  // cut.
  EXPECT_EQ(titles[0]->Text.substr(titles[0]->Text.size() - 3), "\xE2\x80\xA6");
  // EF BF BD is U+FFFD, the replacement character, once for each bad byte.
  EXPECT_EQ(titles[1]->Text, "Trasig \xEF\xBF\xBD( text \xEF\xBF\xBD slut");
  EXPECT_EQ(titles[2]->Text, "Tab here");
}

TEST(TitleLayoutTest, ManyTitleLinesLeaveRoomForTheChart) {
  TChartDescription chart = BarChart(10);
  chart.TitleLines.assign(60, "Kriterium: värde");
  const TChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);
  // Title lines are dropped when there are too many, so that the plot keeps enough height for at
  // least one category label.
  EXPECT_LT(TextsOf(scene, TTextRole::Title).size(), 60u);
  EXPECT_FALSE(TextsOf(scene, TTextRole::CategoryLabel).empty());
}

TEST(PieLayoutTest, LegendAtTheBottomListsTheSliceLabelsBelowThePie) {
  TChartDescription chart;
  chart.Kind = TChartKind::Pie;
  chart.Legend = TLegendPlacement::Bottom;
  chart.DepthPercent = 50;
  chart.TitleLines = {"Utfall ack"};
  chart.FootLines = {"Resultaträkning"};
  TChartSeries& s = chart.Series.emplace_back();
  for (int i = 0; i < 6; ++i) s.Points.push_back({100.0 * (i + 1), "Konto " + std::to_string(i), {}});
  const TChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);

  const auto legend = TextsOf(scene, TTextRole::Legend);
  ASSERT_EQ(legend.size(), 6u);
  // A pie's legend lists the labels of its points, not the title of the series, and in the order
  // of the points.
  EXPECT_EQ(legend[0]->Text, "Konto 0");
  EXPECT_EQ(legend[5]->Text, "Konto 5");
  double pieBottom = 0;
  for (const TSceneShape& shape : scene.Shapes) {
    // Slice and swatch share the colour, so the number of points tells them apart: a rectangular
    // swatch has four corners.
    if (shape.Fill == AutomaticColour(0) && shape.Points.size() > 4) {  // a slice, not a swatch
      // Y grows downwards, so the greatest Y is the lowest point of these shapes.
      for (const TPoint2& p : shape.Points) pieBottom = std::max(pieBottom, p.Y);
    }
  }
  for (const TSceneText* t : legend) EXPECT_GT(t->Box.Top, pieBottom);
  // Even the smallest slice, 100 of 2100 or just under 5 percent, must have its mark.
  EXPECT_EQ(TextsOf(scene, TTextRole::Mark).size(), 6u);
}

TEST(LegendLayoutTest, ShortAndEmptyTitlesStillGetTheirPlaces) {
  for (TLegendPlacement placement : {TLegendPlacement::Right, TLegendPlacement::Bottom}) {
    TChartDescription chart;
    chart.Legend = placement;
    for (const char* title : {"A", "", "B"}) {
      TChartSeries& s = chart.Series.emplace_back();
      s.Title = title;
      s.Points = {{1, "x", {}}};
    }
    const TChartScene scene = LayOutChart(chart);
    ExpectTidyTexts(scene);
    std::vector<std::string> legend;
    for (const TSceneText* t : TextsOf(scene, TTextRole::Legend)) legend.push_back(t->Text);
    // The series without a title gets no legend text, since an empty text may not be in the scene,
    // but its swatch is still expected below. So "B" keeps the third colour and does not move up
    // to the second.
    EXPECT_EQ(legend, (std::vector<std::string>{"A", "B"}));
    // Three swatches, one per series, in the series' colours.
    for (std::size_t s = 0; s < 3; ++s) {
      EXPECT_EQ(std::count_if(scene.Shapes.begin(), scene.Shapes.end(),
                              [&](const TSceneShape& shape) {
                                const TBox b = BoundsOf(shape);
                                // A swatch is known by its size of exactly 10 by 10; bars in the
                                // same colour are expected to have other measures, so the count
                                // must be one.
                                return shape.Fill == AutomaticColour(s) && b.Width() == 10 && b.Height() == 10;
                              }),
                1);
    }
  }
}

TEST(PieLayoutTest, ManySlicesKeepTextsApart) {
  TChartDescription chart;
  chart.Kind = TChartKind::Pie;
  chart.Legend = TLegendPlacement::Bottom;
  chart.DepthPercent = 50;
  TChartSeries& s = chart.Series.emplace_back();
  // The values 1 to 7 add up to 1994, so even the largest slice is about 0.35 percent, little more
  // than one degree. There cannot be room for 500 texts, and the layout must leave some out rather
  // than let them overlap.
  for (int i = 0; i < 500; ++i) s.Points.push_back({1.0 + i % 7, "Rad " + std::to_string(i), {}});
  const TChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);
  EXPECT_LT(TextsOf(scene, TTextRole::Legend).size(), 500u);
  EXPECT_LT(TextsOf(scene, TTextRole::Mark).size(), 500u);
}

TEST(LayoutTest, DegenerateInputsLayOutWithoutFault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Cases where a sum or a range is missing or useless as a divisor: no points, only zeros, only
  // negative values, a single value, values that are not finite, and extremely large or small
  // ones.
  const std::vector<std::vector<double>> inputs = {
      {}, {0}, {0, 0, 0}, {-5, -10, -1}, {42}, {nan, inf, -inf, 1}, {1e300, -1e300}, {1e-12, 2e-12},
  };
  for (TChartKind kind : {TChartKind::HorizontalBar, TChartKind::Pie}) {
    for (const auto& values : inputs) {
      TChartDescription chart;
      chart.Kind = kind;
      chart.TitleLines = {"Titel"};
      TChartSeries& s = chart.Series.emplace_back();
      for (double v : values) s.Points.push_back({v, "Rad", {}});
      const TChartScene scene = LayOutChart(chart);
      ExpectTidyTexts(scene);
      for (const TSceneShape& shape : scene.Shapes) {
        for (const TPoint2& p : shape.Points) {
          // A division by a zero total or range, or a NaN let through from the input, would show
          // here as a coordinate that is not finite.
          ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
        }
      }
    }
  }
  // The first element is written as a pair to give the list its type; the braces after it rely on
  // that.
  for (auto [width, height] : {std::pair{16, 16}, {120, 40}, {40, 300}}) {
    for (TChartKind kind : {TChartKind::HorizontalBar, TChartKind::Pie}) {
      TChartDescription small = BarChart(30);
      small.Kind = kind;
      small.Width = width;
      small.Height = height;
      small.Legend = TLegendPlacement::Bottom;
      // Thirty rows with titles, foot and legend cannot fit in 16 by 16. Leaving texts out is
      // accepted, but drawing them over each other or past the edge is not.
      ExpectTidyTexts(LayOutChart(small));
    }
  }
  TChartDescription none;
  none.Series.clear();
  // With no series at all there is no first series to read from, in either kind of chart.
  EXPECT_NO_THROW(LayOutChart(none));
  none.Kind = TChartKind::Pie;
  EXPECT_NO_THROW(LayOutChart(none));
}

TEST(LayoutTest, SizeOutsideTheRangeIsRefused) {
  TChartDescription chart;
  chart.Width = 0;
  EXPECT_THROW(LayOutChart(chart), std::invalid_argument);
  // The width is made valid again, so the second refusal can only come from the height.
  chart.Width = 760;
  chart.Height = 100000;
  EXPECT_THROW(LayOutChart(chart), std::invalid_argument);
}

TEST(FormatPlainNumberTest, GroupsThousandsWithABlankAndWritesADecimalComma) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  };
  // Groups are counted from the decimal comma leftwards, as in 1 234 567. A value that rounds to
  // zero loses its minus sign: -0.001 with two decimals is "0,00". NaN is written as zero.
  const Case cases[] = {
      {0, 0, "0"},
      {0, 2, "0,00"},
      {999, 0, "999"},
      {1000, 0, "1 000"},
      {-1234567.891, 2, "-1 234 567,89"},
      {-0.001, 2, "0,00"},
      {0.5, 1, "0,5"},
      {std::numeric_limits<double>::quiet_NaN(), 0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPlainNumber(c.value, c.decimals), c.expected);
}

TEST(ColourTest, BarColoursFollowTheSign) {
  // Zero counts as positive, and any value below it, however small, turns the bar red.
  EXPECT_EQ(BarColourFor(0), (TColour{128, 128, 255}));
  EXPECT_EQ(BarColourFor(12.5), (TColour{128, 128, 255}));
  EXPECT_EQ(BarColourFor(-0.01), (TColour{255, 0, 0}));
  EXPECT_NE(AutomaticColour(0), AutomaticColour(1));
  // The automatic colours repeat after 16, so index 19 gives the same colour as index 3.
  EXPECT_EQ(AutomaticColour(3), AutomaticColour(3 + 16));
}

}  // namespace
}  // namespace kalvora::chart
