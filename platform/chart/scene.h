// The laid-out chart: every shape and text with its place in the picture.
//
// RenderChartJpeg() builds a ChartScene with LayOutChart() and paints it. The
// scene is public so that the layout rules (which labels are drawn, where texts
// go) can be checked without looking at pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/chart/chart.h"

namespace kalvora::chart {

struct Point2 {
  double x = 0;
  double y = 0;
};

// An axis-aligned rectangle in pixels; y grows downwards.
struct Box {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  // True when the interiors intersect; boxes that only touch do not overlap.
  bool Overlaps(const Box& other) const;
  bool Contains(const Box& other) const;
};

struct FontSpec {
  double pixelSize = 0;  // em size in pixels (points × 96 / 72)
  bool italic = false;
};

enum class TextRole { Title, Foot, CategoryLabel, ValueLabel, Mark, Legend };

struct SceneText {
  std::string text;       // valid UTF-8, already cut to fit
  double x = 0;           // start of the text
  double baseline = 0;
  FontSpec font;
  Colour colour;
  Box box;                // advance width × (ascent + descent) of the font
  TextRole role = TextRole::Title;
};

struct SceneShape {
  std::vector<Point2> points;
  bool closed = true;                 // a polygon; false: an open line
  std::optional<Colour> fill;         // only for closed shapes
  std::optional<Colour> stroke;
  double lineWidth = 1;
  bool dashed = false;
};

// Shapes are painted in order on a white picture, then the texts on top.
struct ChartScene {
  int width = 0;
  int height = 0;
  std::vector<SceneShape> shapes;
  std::vector<SceneText> texts;
};

// Lays out the chart. Throws std::invalid_argument for a size outside 16..8000.
ChartScene LayOutChart(const ChartDescription& chart);

// The categories of a bar chart that carry an axis label so that no two labels
// overlap: `count` slots of `slotExtent` pixels each stand on the axis from the
// bottom up (slot 0 lowest), and a label takes `labelExtent` pixels centred on
// its slot. Labels are kept from the top slot downwards at a fixed stride, the
// smallest whole number of slots that is at least `labelExtent`, so the top
// category (the first row of a report) is always labelled. The result lists the
// slot numbers from the top down.
std::vector<std::size_t> LabelledCategories(std::size_t count, double slotExtent,
                                            double labelExtent);

}  // namespace kalvora::chart
