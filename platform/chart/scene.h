// The laid-out chart: every shape and text with its place in the picture.
//
// RenderChartJpeg() builds a TChartScene with LayOutChart() and paints it. The
// scene is public so that the layout rules (which labels are drawn, where texts
// go) can be checked without looking at pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/chart/chart.h"

namespace kalvora::chart {

struct TPoint2 {
  double X = 0;
  double Y = 0;
};

// An axis-aligned rectangle in pixels; y grows downwards.
struct TBox {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;

  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
  // True when the interiors intersect; boxes that only touch do not overlap.
  bool Overlaps(const TBox& other) const;
  bool Contains(const TBox& other) const;
};

struct TFontSpec {
  double PixelSize = 0;  // em size in pixels (points × 96 / 72)
  bool Italic = false;
};

enum class TTextRole { Title, Foot, CategoryLabel, ValueLabel, Mark, Legend };

struct TSceneText {
  std::string Text;  // valid UTF-8, already cut to fit
  double X = 0;      // start of the text
  double Baseline = 0;
  TFontSpec Font;
  TColour Colour;
  TBox Box;  // advance width × (ascent + descent) of the font
  TTextRole Role = TTextRole::Title;
};

struct TSceneShape {
  std::vector<TPoint2> Points;
  bool Closed = true;           // a polygon; false: an open line
  std::optional<TColour> Fill;  // only for closed shapes
  std::optional<TColour> Stroke;
  double LineWidth = 1;
  bool Dashed = false;
};

// Shapes are painted in order on a white picture, then the texts on top.
struct TChartScene {
  int Width = 0;
  int Height = 0;
  std::vector<TSceneShape> Shapes;
  std::vector<TSceneText> Texts;
};

// Lays out the chart. Throws std::invalid_argument for a size outside 16..8000.
TChartScene LayOutChart(const TChartDescription& chart);

// The categories of a bar chart that carry an axis label so that no two labels
// overlap: `count` slots of `slotExtent` pixels each stand on the axis from the
// bottom up (slot 0 lowest), and a label takes `labelExtent` pixels centred on
// its slot. Labels are kept from the top slot downwards at a fixed stride, the
// smallest whole number of slots that is at least `labelExtent`, so the top
// category (the first row of a report) is always labelled. The result lists the
// slot numbers from the top down.
std::vector<std::size_t> LabelledCategories(std::size_t count, double slotExtent, double labelExtent);

}  // namespace kalvora::chart
