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

std::vector<const SceneText*> TextsOf(const ChartScene& scene, TextRole role) {
  std::vector<const SceneText*> found;
  for (const SceneText& t : scene.texts) {
    if (t.role == role) found.push_back(&t);
  }
  return found;
}

Box BoundsOf(const SceneShape& shape) {
  Box bounds{1e9, 1e9, -1e9, -1e9};
  for (const Point2& p : shape.points) {
    bounds = {std::min(bounds.left, p.x), std::min(bounds.top, p.y), std::max(bounds.right, p.x),
              std::max(bounds.bottom, p.y)};
  }
  return bounds;
}

// Every text lies inside the picture and no two texts overlap.
void ExpectTidyTexts(const ChartScene& scene) {
  const Box picture{0, 0, static_cast<double>(scene.width), static_cast<double>(scene.height)};
  for (std::size_t i = 0; i < scene.texts.size(); ++i) {
    const SceneText& a = scene.texts[i];
    EXPECT_TRUE(picture.Contains(a.box)) << "outside the picture: " << a.text;
    EXPECT_FALSE(a.text.empty());
    for (std::size_t j = i + 1; j < scene.texts.size(); ++j) {
      EXPECT_FALSE(a.box.Overlaps(scene.texts[j].box))
          << '"' << a.text << "\" overlaps \"" << scene.texts[j].text << '"';
    }
  }
}

ChartDescription BarChart(std::size_t rows) {
  ChartDescription chart;
  chart.titleLines = {"Utfall ack", "Företag: 001"};
  chart.footLines = {"Resultaträkning"};
  chart.legend = LegendPlacement::Hidden;
  ChartSeries& series = chart.series.emplace_back();
  for (std::size_t i = 0; i < rows; ++i) {
    const double value = (i % 4 == 3 ? -1.0 : 1.0) * 1000.0 * static_cast<double>(i % 17 + 1);
    series.points.push_back({value, "Konto " + std::to_string(3000 + i), BarColourFor(value)});
  }
  return chart;
}

TEST(LabelledCategoriesTest, KeepsTheTopSlotAndAStrideThatClearsEachLabel) {
  struct Case {
    std::size_t count;
    double slot;
    double label;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {0, 10, 12, {}},
      {1, 400, 12, {0}},
      {3, 100, 12, {2, 1, 0}},
      {5, 12, 12, {4, 3, 2, 1, 0}},      // exactly as high as a label: every slot
      {5, 6, 12, {4, 2, 0}},
      {7, 5, 12, {6, 3, 0}},              // 12 / 5 rounds up to a stride of 3
      {4, 0, 12, {3}},                    // no room: the top category only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LabelledCategories(c.count, c.slot, c.label), c.expected)
        << c.count << " slots of " << c.slot;
  }
}

TEST(LabelledCategoriesTest, LabelCentresAreAtLeastOneLabelApart) {
  for (std::size_t count : {3u, 50u, 500u, 4999u}) {
    const double axis = 420;
    const double slot = axis / static_cast<double>(count);
    const std::vector<std::size_t> labelled = LabelledCategories(count, slot, 14.2);
    ASSERT_FALSE(labelled.empty());
    EXPECT_EQ(labelled.front(), count - 1);
    for (std::size_t k = 1; k < labelled.size(); ++k) {
      ASSERT_LT(labelled[k], labelled[k - 1]);
      EXPECT_GE(static_cast<double>(labelled[k - 1] - labelled[k]) * slot, 14.2);
    }
  }
}

class BarRowsTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BarRowsTest, DrawnLabelsAndMarksNeverOverlap) {
  const std::size_t rows = GetParam();
  const ChartScene scene = LayOutChart(BarChart(rows));
  ExpectTidyTexts(scene);

  const auto labels = TextsOf(scene, TextRole::CategoryLabel);
  ASSERT_FALSE(labels.empty());
  EXPECT_LE(labels.size(), rows);
  if (rows <= 3) {
    EXPECT_EQ(labels.size(), rows);
  }
  if (rows >= 500) {
    EXPECT_LT(labels.size(), rows / 10);
  }
  // The first point is the lowest bar; the last point's label is at the top.
  const auto top = std::min_element(labels.begin(), labels.end(), [](auto* a, auto* b) {
    return a->box.top < b->box.top;
  });
  EXPECT_EQ((*top)->text, "Konto " + std::to_string(3000 + rows - 1));
  EXPECT_GE(TextsOf(scene, TextRole::ValueLabel).size(), 2u);

  // Marks stand clear of every face of every bar, the neighbours' included.
  const auto marks = TextsOf(scene, TextRole::Mark);
  EXPECT_FALSE(marks.empty());
  for (const SceneShape& shape : scene.shapes) {
    const bool wall = shape.fill == Colour{255, 255, 255} || shape.fill == Colour{232, 232, 232};
    if (!shape.closed || !shape.fill || wall) continue;
    const Box bounds = BoundsOf(shape);
    for (const SceneText* mark : marks) {
      ASSERT_FALSE(bounds.Overlaps(mark->box)) << mark->text << " covers a bar";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BarRowsTest, ::testing::Values(1u, 3u, 50u, 500u));

TEST(BarLayoutTest, FirstPointIsTheLowestBar) {
  const ChartScene scene = LayOutChart(BarChart(3));
  const auto labels = TextsOf(scene, TextRole::CategoryLabel);
  ASSERT_EQ(labels.size(), 3u);
  std::vector<std::pair<double, std::string>> byHeight;
  for (const SceneText* t : labels) byHeight.emplace_back(t->box.top, t->text);
  std::sort(byHeight.begin(), byHeight.end());
  EXPECT_EQ(byHeight[0].second, "Konto 3002");
  EXPECT_EQ(byHeight[2].second, "Konto 3000");
}

TEST(BarLayoutTest, MarksAreWrittenThroughTheFormatterAndAnEmptyTextDrawsNoMark) {
  ChartDescription chart = BarChart(0);
  chart.series[0].points = {{0, "Noll", {}}, {1234.5, "Plus", {}}, {-20, "Minus", {}}};
  chart.series[0].valueFormat = [](double v) {
    return v == 0 ? std::string() : "<" + FormatPlainNumber(v, 1) + ">";
  };
  const ChartScene scene = LayOutChart(chart);
  std::vector<std::string> marks;
  for (const SceneText* t : TextsOf(scene, TextRole::Mark)) marks.push_back(t->text);
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<std::string>{"<-20,0>", "<1 234,5>"}));

  chart.series[0].marksVisible = false;
  EXPECT_TRUE(TextsOf(LayOutChart(chart), TextRole::Mark).empty());
}

TEST(BarLayoutTest, NegativeMarksStandLeftOfTheirBarsAndPositiveRight) {
  ChartDescription chart = BarChart(0);
  chart.series[0].points = {{-500, "A", kNegativeBarRed}, {800, "B", kPositiveBarBlue}};
  const ChartScene scene = LayOutChart(chart);
  const auto marks = TextsOf(scene, TextRole::Mark);
  ASSERT_EQ(marks.size(), 2u);
  // Both bars meet at zero; the negative mark lies wholly left of the positive one.
  const SceneText* negative = marks[0]->text.front() == '-' ? marks[0] : marks[1];
  const SceneText* positive = negative == marks[0] ? marks[1] : marks[0];
  EXPECT_LT(negative->box.right, positive->box.left);
  // The marks do not cover any bar's front face.
  for (const SceneShape& shape : scene.shapes) {
    if (!shape.fill || (*shape.fill != kNegativeBarRed && *shape.fill != kPositiveBarBlue)) continue;
    const Box face = BoundsOf(shape);
    EXPECT_FALSE(face.Overlaps(negative->box));
    EXPECT_FALSE(face.Overlaps(positive->box));
  }
}

TEST(BarLayoutTest, CombinedChartListsTheSeriesTitlesInTheLegendInOrder) {
  ChartDescription chart;
  chart.titleLines = {"Företag: 001"};
  for (const char* title : {"Utfall ack", "Budget ack", "Föreg år"}) {
    ChartSeries& s = chart.series.emplace_back();
    s.title = title;
    s.marksVisible = false;
    for (int i = 0; i < 20; ++i) s.points.push_back({i * 100.0 - 300, "K" + std::to_string(i), {}});
  }
  const ChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);
  std::vector<std::string> legend;
  for (const SceneText* t : TextsOf(scene, TextRole::Legend)) legend.push_back(t->text);
  EXPECT_EQ(legend, (std::vector<std::string>{"Utfall ack", "Budget ack", "Föreg år"}));
  EXPECT_TRUE(TextsOf(scene, TextRole::Mark).empty());
  // Each series has its own automatic colour on its bars.
  for (std::size_t s = 0; s < 3; ++s) {
    const Colour colour = AutomaticColour(s);
    EXPECT_TRUE(std::any_of(scene.shapes.begin(), scene.shapes.end(),
                            [&](const SceneShape& shape) { return shape.fill == colour; }));
  }
}

TEST(TitleLayoutTest, TitleLinesAreGreenLeftAlignedAndInOrderAboveTheFoot) {
  ChartDescription chart = BarChart(4);
  chart.titleLines = {"Utfall ack", "Period: 202301 - 202312", "Kontodel: 3000"};
  const ChartScene scene = LayOutChart(chart);
  const auto titles = TextsOf(scene, TextRole::Title);
  ASSERT_EQ(titles.size(), 3u);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(titles[i]->text, chart.titleLines[i]);
    EXPECT_EQ(titles[i]->colour, kTitleGreen);
    EXPECT_EQ(titles[i]->x, titles[0]->x);
    EXPECT_NEAR(titles[i]->font.pixelSize, 10 * 96.0 / 72.0, 1e-9);
    if (i > 0) {
      EXPECT_GE(titles[i]->box.top, titles[i - 1]->box.bottom);
    }
  }
  const auto foot = TextsOf(scene, TextRole::Foot);
  ASSERT_EQ(foot.size(), 1u);
  EXPECT_EQ(foot[0]->text, "Resultaträkning");
  for (const SceneText& t : scene.texts) {
    if (t.role != TextRole::Foot) {
      EXPECT_LE(t.box.bottom, foot[0]->box.top);
    }
  }
}

TEST(TitleLayoutTest, LongAndMalformedTextsAreCutAndRepaired) {
  ChartDescription chart = BarChart(2);
  chart.titleLines = {std::string(400, 'W'), "Trasig \xC3( text \xFF slut", "Tab\there"};
  chart.series[0].points[0].label = std::string(300, 'x') + " åäö";
  const ChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);
  const auto titles = TextsOf(scene, TextRole::Title);
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_EQ(titles[0]->text.substr(titles[0]->text.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(titles[1]->text, "Trasig \xEF\xBF\xBD( text \xEF\xBF\xBD slut");
  EXPECT_EQ(titles[2]->text, "Tab here");
}

TEST(TitleLayoutTest, ManyTitleLinesLeaveRoomForTheChart) {
  ChartDescription chart = BarChart(10);
  chart.titleLines.assign(60, "Kriterium: värde");
  const ChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);
  EXPECT_LT(TextsOf(scene, TextRole::Title).size(), 60u);
  EXPECT_FALSE(TextsOf(scene, TextRole::CategoryLabel).empty());
}

TEST(PieLayoutTest, LegendAtTheBottomListsTheSliceLabelsBelowThePie) {
  ChartDescription chart;
  chart.kind = ChartKind::Pie;
  chart.legend = LegendPlacement::Bottom;
  chart.depthPercent = 50;
  chart.titleLines = {"Utfall ack"};
  chart.footLines = {"Resultaträkning"};
  ChartSeries& s = chart.series.emplace_back();
  for (int i = 0; i < 6; ++i) s.points.push_back({100.0 * (i + 1), "Konto " + std::to_string(i), {}});
  const ChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);

  const auto legend = TextsOf(scene, TextRole::Legend);
  ASSERT_EQ(legend.size(), 6u);
  EXPECT_EQ(legend[0]->text, "Konto 0");
  EXPECT_EQ(legend[5]->text, "Konto 5");
  double pieBottom = 0;
  for (const SceneShape& shape : scene.shapes) {
    if (shape.fill == AutomaticColour(0) && shape.points.size() > 4) {  // a slice, not a swatch
      for (const Point2& p : shape.points) pieBottom = std::max(pieBottom, p.y);
    }
  }
  for (const SceneText* t : legend) EXPECT_GT(t->box.top, pieBottom);
  EXPECT_EQ(TextsOf(scene, TextRole::Mark).size(), 6u);
}

TEST(LegendLayoutTest, ShortAndEmptyTitlesStillGetTheirPlaces) {
  for (LegendPlacement placement : {LegendPlacement::Right, LegendPlacement::Bottom}) {
    ChartDescription chart;
    chart.legend = placement;
    for (const char* title : {"A", "", "B"}) {
      ChartSeries& s = chart.series.emplace_back();
      s.title = title;
      s.points = {{1, "x", {}}};
    }
    const ChartScene scene = LayOutChart(chart);
    ExpectTidyTexts(scene);
    std::vector<std::string> legend;
    for (const SceneText* t : TextsOf(scene, TextRole::Legend)) legend.push_back(t->text);
    EXPECT_EQ(legend, (std::vector<std::string>{"A", "B"}));
    // Three swatches, one per series, in the series' colours.
    for (std::size_t s = 0; s < 3; ++s) {
      EXPECT_EQ(std::count_if(scene.shapes.begin(), scene.shapes.end(),
                              [&](const SceneShape& shape) {
                                const Box b = BoundsOf(shape);
                                return shape.fill == AutomaticColour(s) && b.Width() == 10 &&
                                       b.Height() == 10;
                              }),
                1);
    }
  }
}

TEST(PieLayoutTest, ManySlicesKeepTextsApart) {
  ChartDescription chart;
  chart.kind = ChartKind::Pie;
  chart.legend = LegendPlacement::Bottom;
  chart.depthPercent = 50;
  ChartSeries& s = chart.series.emplace_back();
  for (int i = 0; i < 500; ++i) s.points.push_back({1.0 + i % 7, "Rad " + std::to_string(i), {}});
  const ChartScene scene = LayOutChart(chart);
  ExpectTidyTexts(scene);
  EXPECT_LT(TextsOf(scene, TextRole::Legend).size(), 500u);
  EXPECT_LT(TextsOf(scene, TextRole::Mark).size(), 500u);
}

TEST(LayoutTest, DegenerateInputsLayOutWithoutFault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> inputs = {
      {}, {0}, {0, 0, 0}, {-5, -10, -1}, {42}, {nan, inf, -inf, 1}, {1e300, -1e300}, {1e-12, 2e-12},
  };
  for (ChartKind kind : {ChartKind::HorizontalBar, ChartKind::Pie}) {
    for (const auto& values : inputs) {
      ChartDescription chart;
      chart.kind = kind;
      chart.titleLines = {"Titel"};
      ChartSeries& s = chart.series.emplace_back();
      for (double v : values) s.points.push_back({v, "Rad", {}});
      const ChartScene scene = LayOutChart(chart);
      ExpectTidyTexts(scene);
      for (const SceneShape& shape : scene.shapes) {
        for (const Point2& p : shape.points) {
          ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
      }
    }
  }
  for (auto [width, height] : {std::pair{16, 16}, {120, 40}, {40, 300}}) {
    for (ChartKind kind : {ChartKind::HorizontalBar, ChartKind::Pie}) {
      ChartDescription small = BarChart(30);
      small.kind = kind;
      small.width = width;
      small.height = height;
      small.legend = LegendPlacement::Bottom;
      ExpectTidyTexts(LayOutChart(small));
    }
  }
  ChartDescription none;
  none.series.clear();
  EXPECT_NO_THROW(LayOutChart(none));
  none.kind = ChartKind::Pie;
  EXPECT_NO_THROW(LayOutChart(none));
}

TEST(LayoutTest, SizeOutsideTheRangeIsRefused) {
  ChartDescription chart;
  chart.width = 0;
  EXPECT_THROW(LayOutChart(chart), std::invalid_argument);
  chart.width = 760;
  chart.height = 100000;
  EXPECT_THROW(LayOutChart(chart), std::invalid_argument);
}

TEST(FormatPlainNumberTest, GroupsThousandsWithABlankAndWritesADecimalComma) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "0"},           {0, 2, "0,00"},         {999, 0, "999"},
      {1000, 0, "1 000"},    {-1234567.891, 2, "-1 234 567,89"},
      {-0.001, 2, "0,00"},   {0.5, 1, "0,5"},        {std::numeric_limits<double>::quiet_NaN(), 0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPlainNumber(c.value, c.decimals), c.expected);
}

TEST(ColourTest, BarColoursFollowTheSign) {
  EXPECT_EQ(BarColourFor(0), (Colour{128, 128, 255}));
  EXPECT_EQ(BarColourFor(12.5), (Colour{128, 128, 255}));
  EXPECT_EQ(BarColourFor(-0.01), (Colour{255, 0, 0}));
  EXPECT_NE(AutomaticColour(0), AutomaticColour(1));
  EXPECT_EQ(AutomaticColour(3), AutomaticColour(3 + 16));
}

}  // namespace
}  // namespace kalvora::chart
