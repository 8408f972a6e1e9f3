// Bar and pie charts rendered to JPEG pictures.
//
// A chart is described as plain values: title lines, a foot line, one or more
// series of labelled numbers and the kind of chart. RenderChartJpeg() lays the
// chart out, paints it with cairo and returns the bytes of a baseline JPEG file
// (quality 90, 24-bit colour). Nothing here knows about datasets or fields:
// callers turn their rows into TChartPoint values and pass a formatter for the
// value marks.
//
//   using namespace kalvora::chart;
//   TChartDescription chart;
//   chart.Kind = TChartKind::HorizontalBar;
//   chart.TitleLines = {"Utfall ack", "Period: 202301 - 202312"};
//   chart.FootLines = {"Resultaträkning"};
//   chart.Legend = TLegendPlacement::Hidden;
//   TChartSeries& s = chart.Series.emplace_back();
//   s.ValueFormat = [](double v) { return MyMask(v); };
//   // Bars stand on the category axis from the bottom up: add the last row
//   // first so that the first row ends up at the top.
//   for (auto row = rows.rbegin(); row != rows.rend(); ++row)
//     s.Points.push_back({row->amount, row->account, BarColourFor(row->amount)});
//   std::vector<std::uint8_t> jpeg = RenderChartJpeg(chart);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvora::chart {

struct TColour {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  friend bool operator==(const TColour&, const TColour&) = default;
};

// Colours with a fixed meaning in the report charts.
inline constexpr TColour kTitleGreen{0, 128, 0};
inline constexpr TColour kPositiveBarBlue{128, 128, 255};
inline constexpr TColour kNegativeBarRed{255, 0, 0};

// The colour of a one-column bar: light blue for zero and above, red below zero.
TColour BarColourFor(double value);

// The automatic colour number `index` (series of a bar chart, slices of a pie).
// The palette repeats after its last colour.
TColour AutomaticColour(std::size_t index);

// Writes a number as the text of a value mark or an axis label.
using TValueFormat = std::function<std::string(double)>;

// A plain formatter: thousands grouped with a blank, a decimal comma and as many
// decimals as `decimals`. Used where a chart is given no formatter.
std::string FormatPlainNumber(double value, int decimals);

struct TChartPoint {
  double Value = 0;               // a value that is not finite is charted as 0
  std::string Label;              // category (bars) or slice (pie) label, UTF-8
  std::optional<TColour> Colour;  // empty: the automatic colour
};

struct TChartSeries {
  std::string Title;         // legend text of a bar chart with a legend
  TValueFormat ValueFormat;  // text of the value marks; empty: two decimals
  bool MarksVisible = true;  // value marks beside the bars / around the pie
  // Bar charts: the points stand on the category axis from the bottom up, so the
  // first point is the lowest bar. A pie starts at twelve o'clock with the first
  // point and runs clockwise.
  std::vector<TChartPoint> Points;
};

enum class TChartKind {
  HorizontalBar,  // every series a set of horizontal bars, side by side per category
  Pie,            // the first series as a pie; further series are not drawn
};

enum class TLegendPlacement {
  Hidden,
  Right,   // a column at the right of the chart
  Bottom,  // rows below the chart
};

struct TChartDescription {
  TChartKind Kind = TChartKind::HorizontalBar;
  int Width = 760;
  int Height = 560;
  // Left-aligned lines above the chart, 10 point, green.
  std::vector<std::string> TitleLines;
  TColour TitleColour = kTitleGreen;
  // Centred lines below the chart, 8 point italic, red.
  std::vector<std::string> FootLines;
  std::vector<TChartSeries> Series;
  // A pie's legend lists its slice labels; a bar chart's legend lists the series
  // titles.
  TLegendPlacement Legend = TLegendPlacement::Right;
  // Depth of the 3-D view as a percentage: the walls and bar depth of a bar
  // chart, the tilt and rim of a pie. 0 draws a flat chart.
  int DepthPercent = 15;
  // Labels of the value axis of a bar chart; empty: FormatPlainNumber with as
  // many decimals as the tick step needs.
  TValueFormat AxisFormat;
};

// Lays out and paints the chart and encodes it as a baseline JPEG, quality 90.
// Every description gives a picture: no series, no points, all-zero and negative
// values included. Throws std::invalid_argument for a size outside 16..8000 pixels
// and std::runtime_error when the picture cannot be painted or encoded.
std::vector<std::uint8_t> RenderChartJpeg(const TChartDescription& chart);

}  // namespace kalvora::chart
