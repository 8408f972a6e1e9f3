// Layout of the bar and pie charts: from a ChartDescription to a ChartScene.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

#include "platform/chart/scene.h"
#include "text.h"

namespace kalvora::chart {

using detail::FontMetrics;
using detail::SanitizeUtf8;
using detail::TextMeter;

bool Box::Overlaps(const Box& other) const {
  return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
}

bool Box::Contains(const Box& other) const {
  return left <= other.left && other.right <= right && top <= other.top && other.bottom <= bottom;
}

Colour BarColourFor(double value) { return value < 0 ? kNegativeBarRed : kPositiveBarBlue; }

Colour AutomaticColour(std::size_t index) {
  static constexpr Colour kPalette[] = {
      {255, 0, 0},     {0, 128, 0},   {255, 255, 0}, {0, 0, 255},    {128, 128, 128},
      {255, 0, 255},   {0, 128, 128}, {0, 0, 128},   {128, 0, 0},    {0, 255, 0},
      {128, 128, 0},   {128, 0, 128}, {192, 192, 192}, {0, 255, 255}, {255, 128, 0},
      {64, 64, 64},
  };
  return kPalette[index % std::size(kPalette)];
}

std::string FormatPlainNumber(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  decimals = std::clamp(decimals, 0, 15);
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.*f", decimals, std::fabs(value));
  const std::string text(digits);
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ' ';
    grouped += whole[i];
  }
  if (point != std::string::npos) grouped += ',' + text.substr(point + 1);
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  return (value < 0 && !zero ? "-" : "") + grouped;
}

std::vector<std::size_t> LabelledCategories(std::size_t count, double slotExtent,
                                            double labelExtent) {
  std::vector<std::size_t> labelled;
  if (count == 0) return labelled;
  std::size_t stride = 1;
  if (slotExtent > 0 && labelExtent > slotExtent) {
    stride = static_cast<std::size_t>(std::ceil(labelExtent / slotExtent));
    // Rounding of the division must never let two labels come closer than
    // `labelExtent`.
    while (static_cast<double>(stride) * slotExtent < labelExtent) ++stride;
  } else if (slotExtent <= 0) {
    stride = count;  // no room at all: only the top category
  }
  for (std::size_t fromTop = 0; fromTop < count; fromTop += stride) {
    labelled.push_back(count - 1 - fromTop);
  }
  return labelled;
}

namespace {

constexpr double kPointToPixel = 96.0 / 72.0;
constexpr FontSpec kTitleFont{10 * kPointToPixel, false};
constexpr FontSpec kSmallFont{8 * kPointToPixel, false};
constexpr FontSpec kFootFont{8 * kPointToPixel, true};
constexpr double kMargin = 10;
constexpr double kGap = 6;
constexpr double kSwatch = 10;

constexpr Colour kBlack{0, 0, 0};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kFrameGrey{128, 128, 128};
constexpr Colour kGridGrey{190, 190, 190};
constexpr Colour kWallGrey{232, 232, 232};
constexpr Colour kTextColour{0, 0, 0};
constexpr Colour kFootRed{255, 0, 0};
constexpr Colour kEmptyPie{240, 240, 240};

Colour Shade(const Colour& c, double factor) {
  const auto scale = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v * factor), 0L, 255L));
  };
  return {scale(c.red), scale(c.green), scale(c.blue)};
}

Colour Tint(const Colour& c, double amount) {
  const auto tint = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(v + (255 - v) * amount));
  };
  return {tint(c.red), tint(c.green), tint(c.blue)};
}

// Geometry of a value: 0 for a value that is not finite, and never so large that
// differences between values overflow.
double Finite(double v) { return std::isfinite(v) ? std::clamp(v, -1e100, 1e100) : 0.0; }

SceneShape Polygon(std::vector<Point2> points, std::optional<Colour> fill,
                   std::optional<Colour> stroke, double lineWidth = 1) {
  SceneShape shape;
  shape.points = std::move(points);
  shape.fill = fill;
  shape.stroke = stroke;
  shape.lineWidth = lineWidth;
  return shape;
}

SceneShape Line(Point2 a, Point2 b, Colour colour, double lineWidth = 1, bool dashed = false) {
  SceneShape shape;
  shape.points = {a, b};
  shape.closed = false;
  shape.stroke = colour;
  shape.lineWidth = lineWidth;
  shape.dashed = dashed;
  return shape;
}

SceneShape Rectangle(const Box& box, std::optional<Colour> fill, std::optional<Colour> stroke) {
  return Polygon({{box.left, box.top}, {box.right, box.top}, {box.right, box.bottom},
                  {box.left, box.bottom}},
                 fill, stroke);
}

// Builds the scene for one description; texts are measured as they are placed.
class Layout {
 public:
  explicit Layout(const ChartDescription& chart) : chart_(chart) {
    scene_.width = chart.width;
    scene_.height = chart.height;
    small_ = meter_.Metrics(kSmallFont);
  }

  ChartScene Build() {
    Box area{kMargin, kMargin, scene_.width - kMargin, scene_.height - kMargin};
    PlaceTitle(area);
    PlaceFoot(area);
    if (chart_.kind == ChartKind::Pie) {
      PlacePie(area);
    } else {
      PlaceBars(area);
    }
    return std::move(scene_);
  }

 private:
  // A text whose box starts at `left` and whose line starts at `top`.
  SceneText MakeText(std::string text, double left, double top, const FontSpec& font,
                     Colour colour, TextRole role) {
    const FontMetrics metrics = meter_.Metrics(font);
    SceneText placed;
    placed.x = left;
    placed.baseline = top + metrics.ascent;
    placed.box = {left, top, left + meter_.Width(text, font), top + metrics.Height()};
    placed.text = std::move(text);
    placed.font = font;
    placed.colour = colour;
    placed.role = role;
    return placed;
  }

  bool FreeOfTexts(const Box& box) const {
    return std::none_of(scene_.texts.begin(), scene_.texts.end(),
                        [&](const SceneText& t) { return t.box.Overlaps(box); });
  }

  // Title lines, left-aligned from the top; at most 40 % of the height.
  void PlaceTitle(Box& area) {
    const FontMetrics metrics = meter_.Metrics(kTitleFont);
    const double limit = area.top + scene_.height * 0.4;
    double y = area.top;
    for (const std::string& line : chart_.titleLines) {
      if (y + metrics.Height() > limit) break;
      std::string text = meter_.Elide(SanitizeUtf8(line), area.Width(), kTitleFont);
      if (!text.empty()) {
        scene_.texts.push_back(MakeText(std::move(text), area.left, y, kTitleFont,
                                        chart_.titleColour, TextRole::Title));
      }
      y += metrics.Height();
    }
    if (y > area.top) area.top = y + kGap;
  }

  // Foot lines, centred from the bottom; at most 20 % of the height.
  void PlaceFoot(Box& area) {
    const FontMetrics metrics = meter_.Metrics(kFootFont);
    const std::size_t fitting = static_cast<std::size_t>(
        std::max(0.0, std::floor(scene_.height * 0.2 / metrics.Height())));
    const std::size_t count = std::min(chart_.footLines.size(), fitting);
    double y = area.bottom - metrics.Height() * static_cast<double>(count);
    if (count > 0) area.bottom = y - kGap;
    for (std::size_t i = 0; i < count; ++i) {
      std::string text = meter_.Elide(SanitizeUtf8(chart_.footLines[i]), area.Width(), kFootFont);
      if (!text.empty()) {
        const double left = area.left + (area.Width() - meter_.Width(text, kFootFont)) / 2;
        scene_.texts.push_back(
            MakeText(std::move(text), left, y, kFootFont, kFootRed, TextRole::Foot));
      }
      y += metrics.Height();
    }
  }

  struct LegendItem {
    std::string text;
    Colour colour;
  };

  // A framed legend at the right or the bottom of `area`, which shrinks by the
  // legend's room. Items that do not fit are left out.
  void PlaceLegend(std::vector<LegendItem> items, LegendPlacement placement, Box& area) {
    if (placement == LegendPlacement::Hidden || items.empty()) return;
    constexpr double kPad = 5;
    const double line = small_.Height() + 3;
    const double swatchGap = kSwatch + 5;
    double widest = 0;
    for (LegendItem& item : items) {
      item.text = SanitizeUtf8(item.text);
      widest = std::max(widest, meter_.Width(item.text, kSmallFont));
    }
    if (placement == LegendPlacement::Right) {
      const double textRoom = std::min(scene_.width * 0.3, area.Width() / 2) - 2 * kPad - swatchGap;
      const double textWidth = std::min(widest, textRoom);
      const double width = 2 * kPad + swatchGap + textWidth;
      const auto rows = static_cast<std::size_t>(
          std::max(0.0, std::floor((area.Height() - 2 * kPad) / line)));
      const std::size_t shown = std::min(items.size(), rows);
      if (shown == 0 || textRoom < 10) return;
      const Box frame{area.right - width, area.top, area.right,
                      area.top + 2 * kPad + line * static_cast<double>(shown)};
      scene_.shapes.push_back(Rectangle(frame, kWhite, kFrameGrey));
      for (std::size_t i = 0; i < shown; ++i) {
        PlaceLegendItem(items[i], frame.left + kPad, frame.top + kPad + line * static_cast<double>(i),
                        textWidth);
      }
      area.right = frame.left - 2 * kGap;
      return;
    }
    // Bottom: as many columns of equal width as fit, filled row by row.
    const double available = area.Width() - 2 * kPad;
    const double spacing = 12;
    if (available - swatchGap < 10) return;
    const double textWidth = std::min(widest, available - swatchGap);
    const double column = swatchGap + textWidth + spacing;
    const auto columns = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::floor((available + spacing) / column)));
    const std::size_t neededRows = (items.size() + columns - 1) / columns;
    const double room = std::min(scene_.height * 0.3, area.Height());
    const auto maxRows =
        static_cast<std::size_t>(std::max(0.0, std::floor((room - 2 * kPad) / line)));
    const std::size_t rows = std::min(neededRows, maxRows);
    if (rows == 0) return;
    const std::size_t shown = std::min(items.size(), rows * columns);
    const std::size_t usedColumns = std::min(columns, shown);
    const double width = 2 * kPad + static_cast<double>(usedColumns) * column - spacing;
    const double height = 2 * kPad + static_cast<double>(rows) * line;
    const double left = area.left + (area.Width() - width) / 2;
    const Box frame{left, area.bottom - height, left + width, area.bottom};
    scene_.shapes.push_back(Rectangle(frame, kWhite, kFrameGrey));
    for (std::size_t i = 0; i < shown; ++i) {
      const std::size_t row = i / columns;
      const std::size_t col = i % columns;
      PlaceLegendItem(items[i], frame.left + kPad + static_cast<double>(col) * column,
                      frame.top + kPad + static_cast<double>(row) * line, textWidth);
    }
    area.bottom = frame.top - kGap;
  }

  void PlaceLegendItem(const LegendItem& item, double left, double top, double textWidth) {
    const double line = small_.Height() + 3;
    const double swatchTop = top + (line - kSwatch) / 2;
    scene_.shapes.push_back(Rectangle({left, swatchTop, left + kSwatch, swatchTop + kSwatch},
                                      item.colour, kBlack));
    std::string text = meter_.Elide(item.text, textWidth, kSmallFont);
    if (text.empty()) return;
    scene_.texts.push_back(MakeText(std::move(text), left + kSwatch + 5, top + 1.5, kSmallFont,
                                    kTextColour, TextRole::Legend));
  }

  int Depth() const {
    return static_cast<int>(std::lround(std::clamp(chart_.depthPercent, 0, 100) * 0.6));
  }

  // ---- bar chart -------------------------------------------------------------

  struct Axis {
    double low = 0;
    double high = 1;
    double step = 1;
    std::vector<double> ticks;
    std::vector<std::string> labels;
  };

  std::string AxisText(double value, double step) {
    if (chart_.axisFormat) return SanitizeUtf8(chart_.axisFormat(value));
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return FormatPlainNumber(value, decimals);
  }

  // The smallest step of 1, 2 or 5 times a power of ten that makes at most
  // kMaxIntervals intervals and whose tick labels, centred on their ticks, keep
  // a blank gap between them over `length` pixels.
  static constexpr double kMaxIntervals = 10;
  Axis ChooseAxis(double low, double high, double length) {
    if (!(high > low)) high = low + 1;
    const double range = high - low;
    double magnitude = std::pow(10.0, std::floor(std::log10(range / 50)));
    static constexpr double kMultipliers[] = {1, 2, 5};
    Axis axis;
    for (int attempt = 0; attempt < 60; ++attempt) {
      const double step = magnitude * kMultipliers[attempt % 3];
      if (attempt % 3 == 2) magnitude *= 10;
      const double first = std::floor(low / step);
      const double last = std::ceil(high / step);
      const double count = last - first;
      if (count > 200) continue;
      axis = {};
      axis.step = step;
      axis.low = first * step;
      axis.high = last * step;
      double widest = 0;
      for (double i = 0; i <= count; ++i) {
        double value = axis.low + i * step;
        if (std::fabs(value) < step * 1e-9) value = 0;
        axis.ticks.push_back(value);
        axis.labels.push_back(AxisText(value, step));
        widest = std::max(widest, meter_.Width(axis.labels.back(), kSmallFont));
      }
      const double pixelsPerStep = length / std::max(1.0, count);
      if ((widest + 8 <= pixelsPerStep && count <= kMaxIntervals) || count <= 1) return axis;
    }
    return axis;
  }

  // Where the bars go: the plot's front rectangle, the value axis and the
  // category slots.
  struct BarFrame {
    Box plot;
    double innerLeft = 0;   // the value axis runs from innerLeft to innerRight
    double innerRight = 0;
    Axis axis;
    double depth = 0;       // 3-D offset of walls and bars, right and up
    double slot = 0;        // height of one category
    double group = 0;       // height of a category's bars together
    double bar = 0;         // height of one series' bar

    double ToX(double value) const {
      return innerLeft + (value - axis.low) / (axis.high - axis.low) * (innerRight - innerLeft);
    }
    double GroupTop(std::size_t category) const {
      return plot.bottom - static_cast<double>(category + 1) * slot + (slot - group) / 2;
    }
  };

  struct Mark {
    std::string text;
    double width = 0;
  };

  // Value marks of every series, measured before the value axis so that they get room,
  // and the value range (always taking in zero).
  struct BarMarks {
    std::vector<std::vector<Mark>> marks;
    double widestPositive = 0;
    double widestNegative = 0;
    double low = 0;
    double high = 0;
  };

  BarMarks MeasureBarMarks(const Box& area) {
    const std::vector<ChartSeries>& series = chart_.series;
    BarMarks result;
    result.marks.resize(series.size());
    for (std::size_t s = 0; s < series.size(); ++s) {
      for (const ChartPoint& point : series[s].points) {
        const double value = Finite(point.value);
        result.low = std::min(result.low, value);
        result.high = std::max(result.high, value);
        Mark& mark = result.marks[s].emplace_back();
        if (!series[s].marksVisible) continue;
        mark.text = SanitizeUtf8(series[s].valueFormat ? series[s].valueFormat(value)
                                                       : FormatPlainNumber(value, 2));
        mark.text = meter_.Elide(mark.text, area.Width() * 0.25, kSmallFont);
        mark.width = meter_.Width(mark.text, kSmallFont);
        double& widest = value < 0 ? result.widestNegative : result.widestPositive;
        widest = std::max(widest, mark.width);
      }
    }
    return result;
  }

  // Category labels: the label of the first series that has the point.
  std::vector<std::string> CategoryLabels(std::size_t categories) const {
    std::vector<std::string> labels(categories);
    for (std::size_t i = 0; i < categories; ++i) {
      for (const ChartSeries& s : chart_.series) {
        if (i < s.points.size()) {
          labels[i] = SanitizeUtf8(s.points[i].label);
          break;
        }
      }
    }
    return labels;
  }

  void PlaceBars(Box area) {
    const std::vector<ChartSeries>& series = chart_.series;
    std::vector<LegendItem> legend;
    for (std::size_t s = 0; s < series.size(); ++s) {
      legend.push_back({series[s].title, AutomaticColour(s)});
    }
    PlaceLegend(std::move(legend), chart_.legend, area);

    std::size_t categories = 0;
    for (const ChartSeries& s : series) categories = std::max(categories, s.points.size());

    const std::vector<std::string> labels = CategoryLabels(categories);
    double widestLabel = 0;
    for (const std::string& label : labels) widestLabel = std::max(widestLabel, meter_.Width(label, kSmallFont));
    const double labelWidth = std::min(widestLabel, area.Width() * 0.3);

    const BarMarks marks = MeasureBarMarks(area);

    BarFrame frame;
    frame.depth = Depth();
    const double line = small_.Height();
    frame.plot.left = area.left + (labelWidth > 0 ? labelWidth + kGap : 0) + 1;
    frame.plot.right = area.right - frame.depth - 1;
    frame.plot.top = area.top + std::max(frame.depth, line / 2 + 1);
    const double tickLabelOffset = std::max(6.0, line / 2 + 2);
    frame.plot.bottom = area.bottom - tickLabelOffset - line;
    if (frame.plot.Width() < 20 || frame.plot.Height() < 20) return;  // no room for a plot

    // Room for the marks beside the longest bars on either side of zero.
    frame.innerLeft = frame.plot.left + (marks.widestNegative > 0 ? marks.widestNegative + kGap : 4);
    frame.innerRight =
        frame.plot.right - (marks.widestPositive > 0 ? marks.widestPositive + kGap + frame.depth : 4);
    if (frame.innerRight - frame.innerLeft < frame.plot.Width() / 3) {
      frame.innerLeft = frame.plot.left + 4;
      frame.innerRight = frame.plot.right - 4;
    }
    frame.axis = ChooseAxis(marks.low, marks.high, frame.innerRight - frame.innerLeft);
    PlaceWallsAndAxes(frame, tickLabelOffset);

    if (categories == 0 || series.empty()) return;
    frame.slot = frame.plot.Height() / static_cast<double>(categories);
    frame.group = frame.slot * 0.7;
    frame.bar = frame.group / static_cast<double>(series.size());
    const std::vector<Box> drawn = PlaceBarShapes(frame, categories);
    PlaceCategoryTexts(frame, labels, labelWidth, marks.marks, drawn);
  }

  // Category labels and marks on the categories that the thinning rule keeps.
  void PlaceCategoryTexts(const BarFrame& frame, const std::vector<std::string>& labels, double labelWidth,
                          const std::vector<std::vector<Mark>>& marks, const std::vector<Box>& drawn) {
    const double line = small_.Height();
    const double labelRight = frame.plot.left - kGap;
    for (std::size_t i : LabelledCategories(labels.size(), frame.slot, line + 2)) {
      const double centre = frame.plot.bottom - (static_cast<double>(i) + 0.5) * frame.slot;
      std::string text = meter_.Elide(labels[i], labelWidth, kSmallFont);
      if (!text.empty()) {
        const double width = meter_.Width(text, kSmallFont);
        scene_.texts.push_back(MakeText(std::move(text), labelRight - width, centre - line / 2,
                                        kSmallFont, kTextColour, TextRole::CategoryLabel));
      }
      for (std::size_t s = 0; s < chart_.series.size(); ++s) {
        if (i >= marks[s].size() || marks[s][i].text.empty()) continue;
        PlaceBarMark(frame, i, s, marks[s][i], drawn);
      }
    }
  }

  // The mark of series s in category i. A mark stands beside the outermost bar of its
  // line of text, so that it never covers the bars of neighbouring categories.
  void PlaceBarMark(const BarFrame& frame, std::size_t i, std::size_t s, const Mark& mark,
                    const std::vector<Box>& drawn) {
    const double line = small_.Height();
    const double zero = frame.ToX(std::clamp(0.0, frame.axis.low, frame.axis.high));
    const double value = Finite(chart_.series[s].points[i].value);
    const double end = frame.ToX(value);
    const double middle = frame.GroupTop(i) + (static_cast<double>(s) + 0.5) * frame.bar;
    double outerRight = std::max(end, zero) + frame.depth;
    double outerLeft = std::min(end, zero);
    for (const Box& b : drawn) {
      if (b.top < middle + line / 2 && middle - line / 2 < b.bottom) {
        outerRight = std::max(outerRight, b.right);
        outerLeft = std::min(outerLeft, b.left);
      }
    }
    const double left = value < 0 ? outerLeft - 3 - mark.width : outerRight + 3;
    SceneText text = MakeText(mark.text, left, middle - line / 2, kSmallFont, kTextColour, TextRole::Mark);
    const Box allowed{frame.plot.left, 0, static_cast<double>(scene_.width) - 1,
                      static_cast<double>(scene_.height)};
    if (allowed.Contains(text.box) && FreeOfTexts(text.box)) scene_.texts.push_back(std::move(text));
  }

  // The back wall with the grid, the left wall, the floor, both axes and the
  // value labels under the floor.
  void PlaceWallsAndAxes(const BarFrame& frame, double tickLabelOffset) {
    const Box& plot = frame.plot;
    const double depth = frame.depth;
    const Box back{plot.left + depth, plot.top - depth, plot.right + depth, plot.bottom - depth};
    scene_.shapes.push_back(Rectangle(back, kWhite, kFrameGrey));
    if (depth > 0) {
      scene_.shapes.push_back(Polygon({{plot.left, plot.top}, {back.left, back.top},
                                       {back.left, back.bottom}, {plot.left, plot.bottom}},
                                      kWallGrey, kFrameGrey));
      scene_.shapes.push_back(Polygon({{plot.left, plot.bottom}, {back.left, back.bottom},
                                       {back.right, back.bottom}, {plot.right, plot.bottom}},
                                      kWallGrey, kFrameGrey));
    }
    for (double tick : frame.axis.ticks) {
      const double x = frame.ToX(tick);
      scene_.shapes.push_back(
          Line({x + depth, back.top}, {x + depth, back.bottom}, kGridGrey, 1, true));
      if (depth > 0) {
        scene_.shapes.push_back(
            Line({x, plot.bottom}, {x + depth, back.bottom}, kGridGrey, 1, true));
      }
    }
    scene_.shapes.push_back(Line({plot.left, plot.top}, {plot.left, plot.bottom}, kBlack));
    scene_.shapes.push_back(Line({plot.left, plot.bottom}, {plot.right, plot.bottom}, kBlack));

    // Tick labels centred on their ticks and kept inside the picture; a label
    // that would come too close to its left neighbour is left out.
    double lastRight = -1e9;
    for (std::size_t i = 0; i < frame.axis.ticks.size(); ++i) {
      const double x = frame.ToX(frame.axis.ticks[i]);
      scene_.shapes.push_back(Line({x, plot.bottom}, {x, plot.bottom + 4}, kBlack));
      const std::string& label = frame.axis.labels[i];
      const double width = meter_.Width(label, kSmallFont);
      if (label.empty() || width > scene_.width - 2) continue;
      const double left = std::clamp(x - width / 2, 1.0, scene_.width - 1 - width);
      if (left < lastRight + 4) continue;
      scene_.texts.push_back(MakeText(label, left, plot.bottom + tickLabelOffset, kSmallFont,
                                      kTextColour, TextRole::ValueLabel));
      lastRight = left + width;
    }
  }

  // The bars, from the bottom category up and within a category the lower bars
  // first, so that each bar covers the top face of the one below it. Returns
  // each drawn bar's extent with its 3-D faces.
  std::vector<Box> PlaceBarShapes(const BarFrame& frame, std::size_t categories) {
    const std::vector<ChartSeries>& series = chart_.series;
    const double depth = frame.depth;
    const double zero = frame.ToX(std::clamp(0.0, frame.axis.low, frame.axis.high));
    const bool outlined = frame.bar >= 4;
    std::vector<Box> drawn;
    for (std::size_t i = 0; i < categories; ++i) {
      for (std::size_t s = series.size(); s-- > 0;) {
        if (i >= series[s].points.size()) continue;
        const ChartPoint& point = series[s].points[i];
        const double end = frame.ToX(Finite(point.value));
        const double left = std::min(zero, end);
        const double right = std::max(zero, end);
        if (right - left < 0.5) continue;
        const Colour colour = point.colour.value_or(AutomaticColour(s));
        const std::optional<Colour> edge =
            outlined ? std::optional<Colour>(Shade(colour, 0.55)) : std::nullopt;
        const double top = frame.GroupTop(i) + static_cast<double>(s) * frame.bar;
        const double bottom = top + frame.bar;
        if (depth > 0) {
          scene_.shapes.push_back(Polygon({{left, top}, {left + depth, top - depth},
                                           {right + depth, top - depth}, {right, top}},
                                          Tint(colour, 0.35), edge, 0.5));
          scene_.shapes.push_back(Polygon({{right, top}, {right + depth, top - depth},
                                           {right + depth, bottom - depth}, {right, bottom}},
                                          Shade(colour, 0.75), edge, 0.5));
        }
        scene_.shapes.push_back(Polygon({{left, top}, {right, top}, {right, bottom}, {left, bottom}},
                                        colour, edge, 0.5));
        drawn.push_back({left, top - depth, right + depth, bottom});
      }
    }
    return drawn;
  }

  // ---- pie chart -------------------------------------------------------------

  // The ellipse of a pie and its rim: points on it and arcs along it.
  struct PieFrame {
    double cx = 0;
    double cy = 0;
    double rx = 0;
    double ry = 0;
    double rim = 0;
    Point2 At(double angle, double dy = 0) const {
      return Point2{cx + rx * std::cos(angle), cy + ry * std::sin(angle) + dy};
    }
    void Arc(std::vector<Point2>& points, double from, double to, double dy) const {
      const auto steps = std::max(1, static_cast<int>(std::ceil(std::fabs(to - from) * 90 / std::numbers::pi)));
      for (int k = 0; k <= steps; ++k) points.push_back(At(from + (to - from) * k / steps, dy));
    }
  };
  static constexpr double kLeader = 14;

  // The marks of the pie's slices (the values themselves), elided to the area.
  std::vector<std::string> PieMarks(const ChartSeries* series, std::size_t count, const Box& area) {
    std::vector<std::string> marks(count);
    if (series == nullptr || !series->marksVisible) return marks;
    for (std::size_t i = 0; i < count; ++i) {
      const double value = Finite(series->points[i].value);
      marks[i] = SanitizeUtf8(series->valueFormat ? series->valueFormat(value) : FormatPlainNumber(value, 2));
      marks[i] = meter_.Elide(marks[i], area.Width() * 0.2, kSmallFont);
    }
    return marks;
  }

  // The rim of the front half, between two angles (screen angles, clockwise from three
  // o'clock; the front half runs from 0 to pi).
  void PlacePieSide(const PieFrame& pie, double from, double to, Colour colour) {
    const double a = std::max(from, 0.0);
    const double b = std::min(to, std::numbers::pi);
    if (b <= a || pie.rim <= 0) return;
    std::vector<Point2> points;
    pie.Arc(points, a, b, 0);
    pie.Arc(points, b, a, pie.rim);
    scene_.shapes.push_back(Polygon(std::move(points), Shade(colour, 0.7), Shade(colour, 0.5), 0.5));
  }

  void PlacePie(Box area) {
    const ChartSeries* series = chart_.series.empty() ? nullptr : &chart_.series.front();
    const std::size_t count = series ? series->points.size() : 0;

    std::vector<LegendItem> legend;
    for (std::size_t i = 0; i < count; ++i) {
      const ChartPoint& point = series->points[i];
      legend.push_back({point.label, point.colour.value_or(AutomaticColour(i))});
    }
    PlaceLegend(std::move(legend), chart_.legend, area);

    // Slice sizes are the absolute values; marks show the values themselves.
    double total = 0;
    for (std::size_t i = 0; i < count; ++i) total += std::fabs(Finite(series->points[i].value));
    const std::vector<std::string> marks = PieMarks(series, count, area);
    double widestMark = 0;
    for (const std::string& mark : marks) {
      if (!mark.empty()) widestMark = std::max(widestMark, meter_.Width(mark, kSmallFont));
    }

    const double percent = std::clamp(chart_.depthPercent, 0, 100) / 100.0;
    const double tilt = 1 - 0.9 * percent;     // vertical / horizontal radius
    const double rimFactor = 0.3 * percent;   // rim height / horizontal radius
    const double markRoomX = widestMark > 0 ? widestMark + kLeader + 4 : 0;
    const double markRoomY = widestMark > 0 ? small_.Height() + kLeader : 0;
    PieFrame pie;
    pie.rx = std::min((area.Width() - 2 * markRoomX) / 2,
                      (area.Height() - 2 * markRoomY) / (2 * tilt + rimFactor));
    if (pie.rx < 8) return;  // no room for a pie
    pie.ry = pie.rx * tilt;
    pie.rim = pie.rx * rimFactor;
    pie.cx = (area.left + area.right) / 2;
    pie.cy = (area.top + area.bottom) / 2 - pie.rim / 2;

    if (!(total > 0)) {
      PlacePieSide(pie, 0, std::numbers::pi, kEmptyPie);
      std::vector<Point2> points;
      pie.Arc(points, 0, 2 * std::numbers::pi, 0);
      scene_.shapes.push_back(Polygon(std::move(points), kEmptyPie, kFrameGrey));
      return;
    }

    // Slices clockwise from twelve o'clock: rims first, then the top faces.
    std::vector<std::pair<double, double>> angles(count);
    double start = -std::numbers::pi / 2;
    for (std::size_t i = 0; i < count; ++i) {
      const double sweep = 2 * std::numbers::pi * std::fabs(Finite(series->points[i].value)) / total;
      angles[i] = {start, start + sweep};
      start += sweep;
    }
    const auto colourOf = [&](std::size_t i) {
      return series->points[i].colour.value_or(AutomaticColour(i));
    };
    for (std::size_t i = 0; i < count; ++i) PlacePieSide(pie, angles[i].first, angles[i].second, colourOf(i));
    for (std::size_t i = 0; i < count; ++i) {
      const auto [from, to] = angles[i];
      if (to - from <= 0) continue;
      std::vector<Point2> points{{pie.cx, pie.cy}};
      pie.Arc(points, from, to, 0);
      scene_.shapes.push_back(Polygon(std::move(points), colourOf(i), Shade(colourOf(i), 0.5), 0.5));
    }
    PlacePieMarks(pie, angles, marks, area);
  }

  // Marks outside the rim on short leader lines; a mark that would cover another text
  // or leave the chart area is left out.
  void PlacePieMarks(const PieFrame& pie, const std::vector<std::pair<double, double>>& angles,
                     const std::vector<std::string>& marks, const Box& area) {
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].empty()) continue;
      const double middle = (angles[i].first + angles[i].second) / 2;
      const double c = std::cos(middle);
      const double s = std::sin(middle);
      const Point2 anchor = pie.At(middle, s > 0 ? pie.rim : 0);
      const Point2 end{anchor.x + kLeader * c, anchor.y + kLeader * s};
      const double width = meter_.Width(marks[i], kSmallFont);
      const double left = c >= 0 ? end.x + 3 : end.x - 3 - width;
      SceneText mark = MakeText(marks[i], left, end.y - small_.Height() / 2, kSmallFont,
                                kTextColour, TextRole::Mark);
      if (!area.Contains(mark.box) || !FreeOfTexts(mark.box)) continue;
      scene_.shapes.push_back(Line(anchor, end, kFrameGrey));
      scene_.texts.push_back(std::move(mark));
    }
  }

  const ChartDescription& chart_;
  TextMeter meter_;
  FontMetrics small_;
  ChartScene scene_;
};

}  // namespace

ChartScene LayOutChart(const ChartDescription& chart) {
  if (chart.width < 16 || chart.height < 16 || chart.width > 8000 || chart.height > 8000) {
    throw std::invalid_argument("chart: picture size " + std::to_string(chart.width) + " x " +
                                std::to_string(chart.height) + " is outside 16..8000 pixels");
  }
  return Layout(chart).Build();
}

}  // namespace kalvora::chart
