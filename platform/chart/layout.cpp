// Layout of the bar and pie charts: from a TChartDescription to a TChartScene.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

#include "platform/chart/scene.h"
#include "text.h"

namespace kalvora::chart {

using detail::SanitizeUtf8;
using detail::TFontMetrics;
using detail::TTextMeter;

// The comparisons are strict, so boxes that only share an edge do not overlap: one from 0 to 10
// and one from 10 to 20 may stand side by side.
bool TBox::Overlaps(const TBox& other) const {
  return Left < other.Right && other.Left < Right && Top < other.Bottom && other.Top < Bottom;
}

// Edges count as inside here, so a box contains itself and a text may touch the border of the area
// that it is tested against.
bool TBox::Contains(const TBox& other) const {
  return Left <= other.Left && other.Right <= Right && Top <= other.Top && other.Bottom <= Bottom;
}

TColour BarColourFor(double value) { return value < 0 ? kNegativeBarRed : kPositiveBarBlue; }

// The table holds 16 colours, so index 15 gives the dark grey and index 16 is red again, like
// index 0.
TColour AutomaticColour(std::size_t index) {
  static constexpr TColour kPalette[] = {
      {255, 0, 0},     {0, 128, 0},   {255, 255, 0}, {0, 0, 255},  {128, 128, 128}, {255, 0, 255},
      {0, 128, 128},   {0, 0, 128},   {128, 0, 0},   {0, 255, 0},  {128, 128, 0},   {128, 0, 128},
      {192, 192, 192}, {0, 255, 255}, {255, 128, 0}, {64, 64, 64},
  };
  return kPalette[index % std::size(kPalette)];
}

// The digits are printed without a sign, so that grouping sees digits alone, and the minus is put
// back at the end. For example, -1234567.891 with 2 decimals prints as 1234567.89 and becomes "-1
// 234 567,89".
std::string FormatPlainNumber(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  decimals = std::clamp(decimals, 0, 15);
  // The largest double has 309 digits before the point; with the point, 15 decimals and the
  // terminator that makes 326 characters, so the buffer cannot truncate the number.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.*f", decimals, std::fabs(value));
  const std::string text(digits);
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A blank goes in front of a digit when the digits still to come, itself included, are a
    // multiple of three. In 1234567 that is at i = 1 (6 left) and i = 4 (3 left).
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ' ';
    grouped += whole[i];
  }
  if (point != std::string::npos) grouped += ',' + text.substr(point + 1);
  // Tested on the rounded text, not on value: -0.001 with 2 decimals prints as 0.00 and must not
  // come out as "-0,00".
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  return (value < 0 && !zero ? "-" : "") + grouped;
}

// Picks the categories that get a text, as indexes from the top category down. Index 0 is the
// lowest category, so the walk starts at count - 1, and the top one is kept whenever there is one.
// With 10 categories, slots of 5 pixels and labels of 14, the stride is ceil(2.8) = 3 and the
// result is 9, 6, 3, 0.
std::vector<std::size_t> LabelledCategories(std::size_t count, double slotExtent, double labelExtent) {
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

// An inch is 72 points and is taken as 96 pixels, so the 10-point title font is 13.33 pixels and
// the 8-point fonts are 10.67.
constexpr double kPointToPixel = 96.0 / 72.0;
constexpr TFontSpec kTitleFont{10 * kPointToPixel, false};
constexpr TFontSpec kSmallFont{8 * kPointToPixel, false};
constexpr TFontSpec kFootFont{8 * kPointToPixel, true};
constexpr double kMargin = 10;
constexpr double kGap = 6;
constexpr double kSwatch = 10;

constexpr TColour kBlack{0, 0, 0};
constexpr TColour kWhite{255, 255, 255};
constexpr TColour kFrameGrey{128, 128, 128};
constexpr TColour kGridGrey{190, 190, 190};
constexpr TColour kWallGrey{232, 232, 232};
constexpr TColour kTextColour{0, 0, 0};
constexpr TColour kFootRed{255, 0, 0};
constexpr TColour kEmptyPie{240, 240, 240};

// Scales each channel by factor; below 1 the colour gets darker. The clamp keeps a factor above 1
// from wrapping round in the 8-bit channel: 200 at 1.5 gives 255, not 44.
TColour Shade(const TColour& c, double factor) {
  const auto scale = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v * factor), 0L, 255L));
  };
  return {scale(c.Red), scale(c.Green), scale(c.Blue)};
}

// Moves each channel towards white by the given share of the remaining distance: at 0.35 a 0
// becomes 89 and a 255 stays. There is no clamp, so amount must lie within 0 to 1.
TColour Tint(const TColour& c, double amount) {
  const auto tint = [&](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v + (255 - v) * amount)); };
  return {tint(c.Red), tint(c.Green), tint(c.Blue)};
}

// Geometry of a value: 0 for a value that is not finite, and never so large that
// differences between values overflow.
double Finite(double v) { return std::isfinite(v) ? std::clamp(v, -1e100, 1e100) : 0.0; }

TSceneShape Polygon(std::vector<TPoint2> points, std::optional<TColour> fill, std::optional<TColour> stroke,
                    double lineWidth = 1) {
  TSceneShape shape;
  shape.Points = std::move(points);
  shape.Fill = fill;
  shape.Stroke = stroke;
  shape.LineWidth = lineWidth;
  return shape;
}

TSceneShape Line(TPoint2 a, TPoint2 b, TColour colour, double lineWidth = 1, bool dashed = false) {
  TSceneShape shape;
  shape.Points = {a, b};
  shape.Closed = false;
  shape.Stroke = colour;
  shape.LineWidth = lineWidth;
  shape.Dashed = dashed;
  return shape;
}

TSceneShape Rectangle(const TBox& box, std::optional<TColour> fill, std::optional<TColour> stroke) {
  return Polygon({{box.Left, box.Top}, {box.Right, box.Top}, {box.Right, box.Bottom}, {box.Left, box.Bottom}}, fill,
                 stroke);
}

// Builds the scene for one description; texts are measured as they are placed.
class TLayout {
 public:
  // Keeps a reference to the description, which must therefore outlive this object. The small
  // font's metrics are fetched once because the legend, axes and marks all use them.
  explicit TLayout(const TChartDescription& chart) : FChart(chart) {
    FScene.Width = chart.Width;
    FScene.Height = chart.Height;
    FSmall = FMeter.Metrics(kSmallFont);
  }

  // Each step places its part and shrinks area for the next, so the order decides who gets the
  // room: title and foot take the full width first, then the chart's own step places the legend
  // and draws in what is left. The scene is moved out at the end, so an object can build only
  // once.
  TChartScene Build() {
    TBox area{kMargin, kMargin, FScene.Width - kMargin, FScene.Height - kMargin};
    PlaceTitle(area);
    PlaceFoot(area);
    if (FChart.Kind == TChartKind::Pie) {
      PlacePie(area);
    } else {
      PlaceBars(area);
    }
    return std::move(FScene);
  }

 private:
  // A text whose box starts at `left` and whose line starts at `top`.
  TSceneText MakeText(std::string text, double left, double top, const TFontSpec& font, TColour colour,
                      TTextRole role) {
    // The baseline lies one ascent below the top of the line. The width has to be measured before
    // text is moved into the result, or the box would be that of an empty string.
    const TFontMetrics metrics = FMeter.Metrics(font);
    TSceneText placed;
    placed.X = left;
    placed.Baseline = top + metrics.Ascent;
    placed.Box = {left, top, left + FMeter.Width(text, font), top + metrics.Height()};
    placed.Text = std::move(text);
    placed.Font = font;
    placed.Colour = colour;
    placed.Role = role;
    return placed;
  }

  // Looks only at texts already in the scene. Whatever is placed first wins, which is why titles,
  // legends and labels go in before the marks that give way to them.
  bool FreeOfTexts(const TBox& box) const {
    return std::none_of(FScene.Texts.begin(), FScene.Texts.end(),
                        [&](const TSceneText& t) { return t.Box.Overlaps(box); });
  }

  // Title lines, left-aligned from the top; at most 40 % of the height.
  void PlaceTitle(TBox& area) {
    const TFontMetrics metrics = FMeter.Metrics(kTitleFont);
    // The limit counts from the top of the area: for a picture 560 pixels high it is 10 + 224 =
    // 234. The first line that would end below it stops the loop, and the lines after it are
    // dropped too.
    const double limit = area.Top + FScene.Height * 0.4;
    double y = area.Top;
    for (const std::string& line : FChart.TitleLines) {
      if (y + metrics.Height() > limit) break;
      std::string text = FMeter.Elide(SanitizeUtf8(line), area.Width(), kTitleFont);
      if (!text.empty()) {
        FScene.Texts.push_back(
            MakeText(std::move(text), area.Left, y, kTitleFont, FChart.TitleColour, TTextRole::Title));
      }
      // The height is added for an empty line as well, so a blank title line works as vertical
      // spacing.
      y += metrics.Height();
    }
    // Without any title line the area stays as it was and no gap is lost.
    if (y > area.Top) area.Top = y + kGap;
  }

  // Foot lines, centred from the bottom; at most 20 % of the height.
  void PlaceFoot(TBox& area) {
    const TFontMetrics metrics = FMeter.Metrics(kFootFont);
    // At 560 pixels the lines share 112 pixels. When there are more lines than fit, the first ones
    // are kept. The floor at zero keeps the conversion to an unsigned type within its range.
    const std::size_t fitting =
        static_cast<std::size_t>(std::max(0.0, std::floor(FScene.Height * 0.2 / metrics.Height())));
    const std::size_t count = std::min(FChart.FootLines.size(), fitting);
    // The block is placed so that its last line ends at the bottom of the area, while the lines
    // themselves are written from the top down.
    double y = area.Bottom - metrics.Height() * static_cast<double>(count);
    if (count > 0) area.Bottom = y - kGap;
    for (std::size_t i = 0; i < count; ++i) {
      std::string text = FMeter.Elide(SanitizeUtf8(FChart.FootLines[i]), area.Width(), kFootFont);
      if (!text.empty()) {
        const double left = area.Left + (area.Width() - FMeter.Width(text, kFootFont)) / 2;
        FScene.Texts.push_back(MakeText(std::move(text), left, y, kFootFont, kFootRed, TTextRole::Foot));
      }
      y += metrics.Height();
    }
  }

  struct TLegendItem {
    std::string Text;
    TColour Colour;
  };

  // A framed legend at the right or the bottom of `area`, which shrinks by the
  // legend's room. Items that do not fit are left out.
  void PlaceLegend(std::vector<TLegendItem> items, TLegendPlacement placement, TBox& area) {
    // Each early return in this method leaves area untouched, so a legend that is hidden, empty or
    // without room costs the chart nothing.
    if (placement == TLegendPlacement::Hidden || items.empty()) return;
    constexpr double kPad = 5;
    const double line = FSmall.Height() + 3;
    const double swatchGap = kSwatch + 5;
    double widest = 0;
    // The texts are cleaned in place, so PlaceLegendItem can use them as they are. Every item
    // counts towards the widest one, including those that later turn out not to fit.
    for (TLegendItem& item : items) {
      item.Text = SanitizeUtf8(item.Text);
      widest = std::max(widest, FMeter.Width(item.Text, kSmallFont));
    }
    if (placement == TLegendPlacement::Right) {
      // The legend may take 30 % of the picture or half of the area, whichever is less. In a
      // picture 760 wide that is 228 pixels, of which 10 go to padding and 15 to the swatch and
      // its gap, leaving 203 for text.
      const double textRoom = std::min(FScene.Width * 0.3, area.Width() / 2) - 2 * kPad - swatchGap;
      const double textWidth = std::min(widest, textRoom);
      const double width = 2 * kPad + swatchGap + textWidth;
      // A very low area makes the quotient negative, and converting a negative double to an
      // unsigned type is undefined, hence the floor at zero.
      const auto rows = static_cast<std::size_t>(std::max(0.0, std::floor((area.Height() - 2 * kPad) / line)));
      const std::size_t shown = std::min(items.size(), rows);
      if (shown == 0 || textRoom < 10) return;
      const TBox frame{area.Right - width, area.Top, area.Right,
                       area.Top + 2 * kPad + line * static_cast<double>(shown)};
      FScene.Shapes.push_back(Rectangle(frame, kWhite, kFrameGrey));
      for (std::size_t i = 0; i < shown; ++i) {
        PlaceLegendItem(items[i], frame.Left + kPad, frame.Top + kPad + line * static_cast<double>(i), textWidth);
      }
      area.Right = frame.Left - 2 * kGap;
      return;
    }
    // Bottom: as many columns of equal width as fit, filled row by row.
    const double available = area.Width() - 2 * kPad;
    const double spacing = 12;
    if (available - swatchGap < 10) return;
    const double textWidth = std::min(widest, available - swatchGap);
    const double column = swatchGap + textWidth + spacing;
    // The last column needs no spacing after it, so one spacing is added to the room before
    // dividing. With 730 pixels available and text 60 wide, a column is 87 and 742 / 87 gives 8
    // columns, which take 684 pixels; nine would need 771.
    const auto columns = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((available + spacing) / column)));
    // Integer division rounded up: 10 items in 8 columns need (10 + 7) / 8 = 2 rows.
    const std::size_t neededRows = (items.size() + columns - 1) / columns;
    const double room = std::min(FScene.Height * 0.3, area.Height());
    const auto maxRows = static_cast<std::size_t>(std::max(0.0, std::floor((room - 2 * kPad) / line)));
    const std::size_t rows = std::min(neededRows, maxRows);
    if (rows == 0) return;
    const std::size_t shown = std::min(items.size(), rows * columns);
    // With fewer items than columns the frame shrinks to the columns in use, so the legend is
    // centred on what it really shows.
    const std::size_t usedColumns = std::min(columns, shown);
    const double width = 2 * kPad + static_cast<double>(usedColumns) * column - spacing;
    const double height = 2 * kPad + static_cast<double>(rows) * line;
    const double left = area.Left + (area.Width() - width) / 2;
    const TBox frame{left, area.Bottom - height, left + width, area.Bottom};
    FScene.Shapes.push_back(Rectangle(frame, kWhite, kFrameGrey));
    for (std::size_t i = 0; i < shown; ++i) {
      const std::size_t row = i / columns;
      const std::size_t col = i % columns;
      PlaceLegendItem(items[i], frame.Left + kPad + static_cast<double>(col) * column,
                      frame.Top + kPad + static_cast<double>(row) * line, textWidth);
    }
    area.Bottom = frame.Top - kGap;
  }

  // The line height and the swatch gap are worked out here as in PlaceLegend and must stay equal
  // to the values there, or the items would drift out of the frame. An empty text still gets its
  // swatch.
  void PlaceLegendItem(const TLegendItem& item, double left, double top, double textWidth) {
    const double line = FSmall.Height() + 3;
    const double swatchTop = top + (line - kSwatch) / 2;
    FScene.Shapes.push_back(Rectangle({left, swatchTop, left + kSwatch, swatchTop + kSwatch}, item.Colour, kBlack));
    std::string text = FMeter.Elide(item.Text, textWidth, kSmallFont);
    if (text.empty()) return;
    // A legend line is 3 pixels higher than the font, so an offset of 1.5 centres the text beside
    // the swatch.
    FScene.Texts.push_back(
        MakeText(std::move(text), left + kSwatch + 5, top + 1.5, kSmallFont, kTextColour, TTextRole::Legend));
  }

  // Turns the percentage into whole pixels, from 0 to 60. The default of 15 gives 9.
  int Depth() const { return static_cast<int>(std::lround(std::clamp(FChart.DepthPercent, 0, 100) * 0.6)); }

  // ---- bar chart -------------------------------------------------------------

  struct TAxis {
    double Low = 0;
    double High = 1;
    double Step = 1;
    std::vector<double> Ticks;
    std::vector<std::string> Labels;
  };

  std::string AxisText(double value, double step) {
    if (FChart.AxisFormat) return SanitizeUtf8(FChart.AxisFormat(value));
    // The decimals follow the magnitude of the step: 0.05 has a logarithm of -1.3, so two
    // decimals; 20 gives a negative count, raised to 0. The small addend keeps a logarithm that
    // comes out a hair below a whole number, as may happen for 0.1, from costing an extra decimal.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return FormatPlainNumber(value, decimals);
  }

  // The smallest step of 1, 2 or 5 times a power of ten that makes at most
  // kMaxIntervals intervals and whose tick labels, centred on their ticks, keep
  // a blank gap between them over `length` pixels.
  static constexpr double kMaxIntervals = 10;
  TAxis ChooseAxis(double low, double high, double length) {
    // Because the measured range takes in zero, low equals high only when there are no values or
    // all are zero; the axis then covers 0 to 1, which also keeps the logarithm below and the
    // division in ToX defined.
    if (!(high > low)) high = low + 1;
    const double range = high - low;
    // Starts at a step that is too fine and climbs through 1, 2, 5, 10 and so on until one is
    // accepted. A range of 100 starts at 1, and its steps give 100, 50, 20 and then 10 intervals;
    // 10 is the first to meet the limit.
    double magnitude = std::pow(10.0, std::floor(std::log10(range / 50)));
    static constexpr double kMultipliers[] = {1, 2, 5};
    TAxis axis;
    for (int attempt = 0; attempt < 60; ++attempt) {
      const double step = magnitude * kMultipliers[attempt % 3];
      // The power of ten moves on after the multiplier 5. This has to come before the continue
      // below, or a skipped step would stall the climb.
      if (attempt % 3 == 2) magnitude *= 10;
      // Both ends are widened to whole steps, so the axis starts and ends on a tick. Values from
      // -30 to 95 with a step of 20 give first = -2 and last = 5, an axis from -40 to 100 with 7
      // intervals.
      const double first = std::floor(low / step);
      const double last = std::ceil(high / step);
      const double count = last - first;
      // Steps this fine cannot be accepted anyway, so their labels are neither formatted nor
      // measured.
      if (count > 200) continue;
      axis = {};
      axis.Step = step;
      axis.Low = first * step;
      axis.High = last * step;
      double widest = 0;
      for (double i = 0; i <= count; ++i) {
        // Each tick is computed from its index, so rounding errors do not add up along the axis.
        // What is left of one at zero is snapped to exactly 0, so the label does not show a tiny
        // number.
        double value = axis.Low + i * step;
        if (std::fabs(value) < step * 1e-9) value = 0;
        axis.Ticks.push_back(value);
        axis.Labels.push_back(AxisText(value, step));
        widest = std::max(widest, FMeter.Width(axis.Labels.back(), kSmallFont));
      }
      const double pixelsPerStep = length / std::max(1.0, count);
      // Labels need 8 pixels between them: over 600 pixels, 10 intervals give 60 each, so texts of
      // up to 52 fit. With a single interval a coarser step would not help, so it is taken even
      // when the labels are too wide.
      if ((widest + 8 <= pixelsPerStep && count <= kMaxIntervals) || count <= 1) return axis;
    }
    return axis;
  }

  // Where the bars go: the plot's front rectangle, the value axis and the
  // category slots.
  struct TBarFrame {
    TBox Plot;
    double InnerLeft = 0;  // the value axis runs from InnerLeft to InnerRight
    double InnerRight = 0;
    TAxis Axis;
    double Depth = 0;  // 3-D offset of walls and bars, right and up
    double Slot = 0;   // height of one category
    double Group = 0;  // height of a category's bars together
    double Bar = 0;    // height of one series' bar

    // Maps a value linearly to a pixel column and relies on High being above Low. With an axis
    // from -40 to 100 between columns 100 and 800, zero lands at 100 + 40 / 140 * 700 = 300.
    double ToX(double value) const {
      return InnerLeft + (value - Axis.Low) / (Axis.High - Axis.Low) * (InnerRight - InnerLeft);
    }
    // The vertical coordinate grows downwards, so category 0 sits at the plot's bottom, and half
    // of the slot's unused height goes above the group. With Bottom 500, Slot 50 and Group 35,
    // category 0 starts at 500 - 50 + 7.5 = 457.5.
    double GroupTop(std::size_t category) const {
      return Plot.Bottom - static_cast<double>(category + 1) * Slot + (Slot - Group) / 2;
    }
  };

  struct TMark {
    std::string Text;
    double Width = 0;
  };

  // Value marks of every series, measured before the value axis so that they get room,
  // and the value range (always taking in zero).
  struct TBarMarks {
    std::vector<std::vector<TMark>> Marks;
    double WidestPositive = 0;
    double WidestNegative = 0;
    double Low = 0;
    double High = 0;
  };

  TBarMarks MeasureBarMarks(const TBox& area) {
    const std::vector<TChartSeries>& series = FChart.Series;
    TBarMarks result;
    result.Marks.resize(series.size());
    for (std::size_t s = 0; s < series.size(); ++s) {
      for (const TChartPoint& point : series[s].Points) {
        const double value = Finite(point.Value);
        result.Low = std::min(result.Low, value);
        result.High = std::max(result.High, value);
        // The mark is added before the visibility test, so Marks[s] keeps one entry per point and
        // the same index serves both; an empty text means that nothing is drawn.
        TMark& mark = result.Marks[s].emplace_back();
        if (!series[s].MarksVisible) continue;
        mark.Text = SanitizeUtf8(series[s].ValueFormat ? series[s].ValueFormat(value) : FormatPlainNumber(value, 2));
        mark.Text = FMeter.Elide(mark.Text, area.Width() * 0.25, kSmallFont);
        mark.Width = FMeter.Width(mark.Text, kSmallFont);
        // Zero counts as positive, because PlaceBarMark puts its mark at the right of the zero
        // line.
        double& widest = value < 0 ? result.WidestNegative : result.WidestPositive;
        widest = std::max(widest, mark.Width);
      }
    }
    return result;
  }

  // Category labels: the label of the first series that has the point.
  std::vector<std::string> CategoryLabels(std::size_t categories) const {
    std::vector<std::string> labels(categories);
    for (std::size_t i = 0; i < categories; ++i) {
      for (const TChartSeries& s : FChart.Series) {
        // The first series long enough decides, even if its label is empty. The number of
        // categories is the length of the longest series, so one is found for each index.
        if (i < s.Points.size()) {
          labels[i] = SanitizeUtf8(s.Points[i].Label);
          break;
        }
      }
    }
    return labels;
  }

  // The sizes depend on each other in this order: the legend narrows the area, labels and marks
  // are measured against what remains, the plot and its inner range follow, and only then can the
  // axis choose a step for the final pixel length.
  void PlaceBars(TBox area) {
    const std::vector<TChartSeries>& series = FChart.Series;
    std::vector<TLegendItem> legend;
    for (std::size_t s = 0; s < series.size(); ++s) {
      legend.push_back({series[s].Title, AutomaticColour(s)});
    }
    PlaceLegend(std::move(legend), FChart.Legend, area);

    std::size_t categories = 0;
    for (const TChartSeries& s : series) categories = std::max(categories, s.Points.size());

    const std::vector<std::string> labels = CategoryLabels(categories);
    double widestLabel = 0;
    for (const std::string& label : labels) widestLabel = std::max(widestLabel, FMeter.Width(label, kSmallFont));
    const double labelWidth = std::min(widestLabel, area.Width() * 0.3);

    const TBarMarks marks = MeasureBarMarks(area);

    TBarFrame frame;
    frame.Depth = Depth();
    const double line = FSmall.Height();
    frame.Plot.Left = area.Left + (labelWidth > 0 ? labelWidth + kGap : 0) + 1;
    frame.Plot.Right = area.Right - frame.Depth - 1;
    // The back wall rises Depth pixels above the plot. In a flat chart the room is for the top
    // category's label, which may reach up to half a line above a very thin slot.
    frame.Plot.Top = area.Top + std::max(frame.Depth, line / 2 + 1);
    // Value labels start lower than the half line by which the lowest category's label can hang
    // below the plot, and also clear of the 4-pixel tick strokes.
    const double tickLabelOffset = std::max(6.0, line / 2 + 2);
    frame.Plot.Bottom = area.Bottom - tickLabelOffset - line;
    if (frame.Plot.Width() < 20 || frame.Plot.Height() < 20) return;  // no room for a plot

    // Room for the marks beside the longest bars on either side of zero.
    frame.InnerLeft = frame.Plot.Left + (marks.WidestNegative > 0 ? marks.WidestNegative + kGap : 4);
    // Depth is added on this side only, because a bar's side face sticks out to the right and
    // pushes its mark along.
    frame.InnerRight = frame.Plot.Right - (marks.WidestPositive > 0 ? marks.WidestPositive + kGap + frame.Depth : 4);
    // When the marks would leave the bars less than a third of the plot, their reserved room is
    // given up. PlaceBarMark then drops the marks that no longer fit.
    if (frame.InnerRight - frame.InnerLeft < frame.Plot.Width() / 3) {
      frame.InnerLeft = frame.Plot.Left + 4;
      frame.InnerRight = frame.Plot.Right - 4;
    }
    frame.Axis = ChooseAxis(marks.Low, marks.High, frame.InnerRight - frame.InnerLeft);
    PlaceWallsAndAxes(frame, tickLabelOffset);

    // A chart without points still shows its walls and an axis from 0 to 1.
    if (categories == 0 || series.empty()) return;
    // Bars take 70 % of a slot and the rest separates the categories. A plot 400 high with 10
    // categories and 2 series has slots of 40, groups of 28 and bars of 14.
    frame.Slot = frame.Plot.Height() / static_cast<double>(categories);
    frame.Group = frame.Slot * 0.7;
    frame.Bar = frame.Group / static_cast<double>(series.size());
    // The bars come first because the marks need the extents of all of them.
    const std::vector<TBox> drawn = PlaceBarShapes(frame, categories);
    PlaceCategoryTexts(frame, labels, labelWidth, marks.Marks, drawn);
  }

  // Category labels and marks on the categories that the thinning rule keeps.
  void PlaceCategoryTexts(const TBarFrame& frame, const std::vector<std::string>& labels, double labelWidth,
                          const std::vector<std::vector<TMark>>& marks, const std::vector<TBox>& drawn) {
    const double line = FSmall.Height();
    const double labelRight = frame.Plot.Left - kGap;
    // A line of text plus 2 pixels is the least distance between labels. The marks follow the same
    // choice, so a category without room for its label shows no marks either.
    for (std::size_t i : LabelledCategories(labels.size(), frame.Slot, line + 2)) {
      const double centre = frame.Plot.Bottom - (static_cast<double>(i) + 0.5) * frame.Slot;
      std::string text = FMeter.Elide(labels[i], labelWidth, kSmallFont);
      if (!text.empty()) {
        const double width = FMeter.Width(text, kSmallFont);
        FScene.Texts.push_back(MakeText(std::move(text), labelRight - width, centre - line / 2, kSmallFont, kTextColour,
                                        TTextRole::CategoryLabel));
      }
      for (std::size_t s = 0; s < FChart.Series.size(); ++s) {
        // A series may have fewer points than there are categories, so the index is checked before
        // the mark is read.
        if (i >= marks[s].size() || marks[s][i].Text.empty()) continue;
        PlaceBarMark(frame, i, s, marks[s][i], drawn);
      }
    }
  }

  // The mark of series s in category i. A mark stands beside the outermost bar of its
  // line of text, so that it never covers the bars of neighbouring categories.
  void PlaceBarMark(const TBarFrame& frame, std::size_t i, std::size_t s, const TMark& mark,
                    const std::vector<TBox>& drawn) {
    const double line = FSmall.Height();
    const double zero = frame.ToX(std::clamp(0.0, frame.Axis.Low, frame.Axis.High));
    const double value = Finite(FChart.Series[s].Points[i].Value);
    const double end = frame.ToX(value);
    const double middle = frame.GroupTop(i) + (static_cast<double>(s) + 0.5) * frame.Bar;
    // Starts from the mark's own bar, then widens to each bar that the text's height touches. If a
    // bar ends at column 200 and a thin neighbour within the same line of text reaches 300, the
    // mark goes to the right of 300.
    double outerRight = std::max(end, zero) + frame.Depth;
    double outerLeft = std::min(end, zero);
    for (const TBox& b : drawn) {
      if (b.Top < middle + line / 2 && middle - line / 2 < b.Bottom) {
        outerRight = std::max(outerRight, b.Right);
        outerLeft = std::min(outerLeft, b.Left);
      }
    }
    const double left = value < 0 ? outerLeft - 3 - mark.Width : outerRight + 3;
    TSceneText text = MakeText(mark.Text, left, middle - line / 2, kSmallFont, kTextColour, TTextRole::Mark);
    // The left limit is the plot's edge, not the picture's, so marks of negative bars stay off the
    // category labels. Marks that leave this box or meet an earlier text are dropped, not moved.
    const TBox allowed{frame.Plot.Left, 0, static_cast<double>(FScene.Width) - 1, static_cast<double>(FScene.Height)};
    if (allowed.Contains(text.Box) && FreeOfTexts(text.Box)) FScene.Texts.push_back(std::move(text));
  }

  // The back wall with the grid, the left wall, the floor, both axes and the
  // value labels under the floor.
  void PlaceWallsAndAxes(const TBarFrame& frame, double tickLabelOffset) {
    const TBox& plot = frame.Plot;
    const double depth = frame.Depth;
    // The back wall is the plot's rectangle moved right and up by the depth. In a flat chart the
    // two coincide, and the side wall and floor below are skipped.
    const TBox back{plot.Left + depth, plot.Top - depth, plot.Right + depth, plot.Bottom - depth};
    FScene.Shapes.push_back(Rectangle(back, kWhite, kFrameGrey));
    if (depth > 0) {
      FScene.Shapes.push_back(
          Polygon({{plot.Left, plot.Top}, {back.Left, back.Top}, {back.Left, back.Bottom}, {plot.Left, plot.Bottom}},
                  kWallGrey, kFrameGrey));
      FScene.Shapes.push_back(Polygon(
          {{plot.Left, plot.Bottom}, {back.Left, back.Bottom}, {back.Right, back.Bottom}, {plot.Right, plot.Bottom}},
          kWallGrey, kFrameGrey));
    }
    // Each grid line runs down the back wall and then, in a 3-D chart, slants forward over the
    // floor to meet its tick on the front edge.
    for (double tick : frame.Axis.Ticks) {
      const double x = frame.ToX(tick);
      FScene.Shapes.push_back(Line({x + depth, back.Top}, {x + depth, back.Bottom}, kGridGrey, 1, true));
      if (depth > 0) {
        FScene.Shapes.push_back(Line({x, plot.Bottom}, {x + depth, back.Bottom}, kGridGrey, 1, true));
      }
    }
    FScene.Shapes.push_back(Line({plot.Left, plot.Top}, {plot.Left, plot.Bottom}, kBlack));
    FScene.Shapes.push_back(Line({plot.Left, plot.Bottom}, {plot.Right, plot.Bottom}, kBlack));

    // Tick labels centred on their ticks and kept inside the picture; a label
    // that would come too close to its left neighbour is left out.
    double lastRight = -1e9;
    for (std::size_t i = 0; i < frame.Axis.Ticks.size(); ++i) {
      const double x = frame.ToX(frame.Axis.Ticks[i]);
      FScene.Shapes.push_back(Line({x, plot.Bottom}, {x, plot.Bottom + 4}, kBlack));
      const std::string& label = frame.Axis.Labels[i];
      const double width = FMeter.Width(label, kSmallFont);
      // The width test also protects the clamp below: its upper limit, picture width - 1 - width,
      // must not fall below its lower limit of 1, or std::clamp is undefined.
      if (label.empty() || width > FScene.Width - 2) continue;
      const double left = std::clamp(x - width / 2, 1.0, FScene.Width - 1 - width);
      if (left < lastRight + 4) continue;
      FScene.Texts.push_back(
          MakeText(label, left, plot.Bottom + tickLabelOffset, kSmallFont, kTextColour, TTextRole::ValueLabel));
      lastRight = left + width;
    }
  }

  // The bars, from the bottom category up and within a category the lower bars
  // first, so that each bar covers the top face of the one below it. Returns
  // each drawn bar's extent with its 3-D faces.
  std::vector<TBox> PlaceBarShapes(const TBarFrame& frame, std::size_t categories) {
    const std::vector<TChartSeries>& series = FChart.Series;
    const double depth = frame.Depth;
    const double zero = frame.ToX(std::clamp(0.0, frame.Axis.Low, frame.Axis.High));
    // Below 4 pixels the outline would cover most of the bar's own colour, so thin bars are drawn
    // without one.
    const bool outlined = frame.Bar >= 4;
    std::vector<TBox> drawn;
    for (std::size_t i = 0; i < categories; ++i) {
      // Series 0 is the top bar of a group, so counting down draws from the bottom up. The test
      // comes before the decrement, so the unsigned counter reaches 0 without wrapping inside the
      // loop.
      for (std::size_t s = series.size(); s-- > 0;) {
        if (i >= series[s].Points.size()) continue;
        const TChartPoint& point = series[s].Points[i];
        const double end = frame.ToX(Finite(point.Value));
        const double left = std::min(zero, end);
        const double right = std::max(zero, end);
        // A bar shorter than half a pixel, such as that of a zero value, gets no shape and no
        // extent; its mark can still appear beside the zero line.
        if (right - left < 0.5) continue;
        const TColour colour = point.Colour.value_or(AutomaticColour(s));
        const std::optional<TColour> edge = outlined ? std::optional<TColour>(Shade(colour, 0.55)) : std::nullopt;
        const double top = frame.GroupTop(i) + static_cast<double>(s) * frame.Bar;
        const double bottom = top + frame.Bar;
        // The top face is lightened and the right face darkened. The front goes in after them, so
        // its outline stays whole along the shared edges.
        if (depth > 0) {
          FScene.Shapes.push_back(
              Polygon({{left, top}, {left + depth, top - depth}, {right + depth, top - depth}, {right, top}},
                      Tint(colour, 0.35), edge, 0.5));
          FScene.Shapes.push_back(
              Polygon({{right, top}, {right + depth, top - depth}, {right + depth, bottom - depth}, {right, bottom}},
                      Shade(colour, 0.75), edge, 0.5));
        }
        FScene.Shapes.push_back(
            Polygon({{left, top}, {right, top}, {right, bottom}, {left, bottom}}, colour, edge, 0.5));
        drawn.push_back({left, top - depth, right + depth, bottom});
      }
    }
    return drawn;
  }

  // ---- pie chart -------------------------------------------------------------

  // The ellipse of a pie and its rim: points on it and arcs along it.
  struct TPieFrame {
    double Cx = 0;
    double Cy = 0;
    double Rx = 0;
    double Ry = 0;
    double Rim = 0;
    // Since the vertical coordinate grows downwards, increasing angles run clockwise and a
    // positive sine means the lower, front half. The offset dy shifts a point down to the lower
    // edge of the rim.
    TPoint2 At(double angle, double dy = 0) const {
      return TPoint2{Cx + Rx * std::cos(angle), Cy + Ry * std::sin(angle) + dy};
    }
    void Arc(std::vector<TPoint2>& points, double from, double to, double dy) const {
      // One step covers at most 2 degrees: a quarter circle takes 45 and a full one 180. There is
      // at least one step, so both end points are added, and with from above to the arc runs
      // backwards, as PlacePieSide needs.
      const auto steps = std::max(1, static_cast<int>(std::ceil(std::fabs(to - from) * 90 / std::numbers::pi)));
      for (int k = 0; k <= steps; ++k) points.push_back(At(from + (to - from) * k / steps, dy));
    }
  };
  static constexpr double kLeader = 14;

  // The marks of the pie's slices (the values themselves), elided to the area.
  std::vector<std::string> PieMarks(const TChartSeries* series, std::size_t count, const TBox& area) {
    // The result has one entry per slice even when marks are hidden; PlacePieMarks skips the empty
    // ones.
    std::vector<std::string> marks(count);
    if (series == nullptr || !series->MarksVisible) return marks;
    for (std::size_t i = 0; i < count; ++i) {
      const double value = Finite(series->Points[i].Value);
      marks[i] = SanitizeUtf8(series->ValueFormat ? series->ValueFormat(value) : FormatPlainNumber(value, 2));
      marks[i] = FMeter.Elide(marks[i], area.Width() * 0.2, kSmallFont);
    }
    return marks;
  }

  // The rim of the front half, between two angles (screen angles, clockwise from three
  // o'clock; the front half runs from 0 to pi).
  void PlacePieSide(const TPieFrame& pie, double from, double to, TColour colour) {
    // Cuts the slice to the visible front. A slice from -pi/2 to pi/2 keeps 0 to pi/2, and one
    // that lies wholly at the back ends up with b <= a and draws nothing.
    const double a = std::max(from, 0.0);
    const double b = std::min(to, std::numbers::pi);
    if (b <= a || pie.Rim <= 0) return;
    std::vector<TPoint2> points;
    // The upper edge is followed forwards and the lower edge backwards, so the points go once
    // round the strip without crossing.
    pie.Arc(points, a, b, 0);
    pie.Arc(points, b, a, pie.Rim);
    FScene.Shapes.push_back(Polygon(std::move(points), Shade(colour, 0.7), Shade(colour, 0.5), 0.5));
  }

  void PlacePie(TBox area) {
    const TChartSeries* series = FChart.Series.empty() ? nullptr : &FChart.Series.front();
    const std::size_t count = series ? series->Points.size() : 0;

    std::vector<TLegendItem> legend;
    for (std::size_t i = 0; i < count; ++i) {
      const TChartPoint& point = series->Points[i];
      // Uses the same colour rule as the slices further down; the two must stay alike for the
      // legend to match the pie.
      legend.push_back({point.Label, point.Colour.value_or(AutomaticColour(i))});
    }
    PlaceLegend(std::move(legend), FChart.Legend, area);

    // Slice sizes are the absolute values; marks show the values themselves.
    double total = 0;
    // Values of -30 and 70 give a total of 100 and slices of 30 % and 70 %. Finite caps each
    // value, so the sum stays far from overflow.
    for (std::size_t i = 0; i < count; ++i) total += std::fabs(Finite(series->Points[i].Value));
    const std::vector<std::string> marks = PieMarks(series, count, area);
    double widestMark = 0;
    for (const std::string& mark : marks) {
      if (!mark.empty()) widestMark = std::max(widestMark, FMeter.Width(mark, kSmallFont));
    }

    const double percent = std::clamp(FChart.DepthPercent, 0, 100) / 100.0;
    // At the default depth of 15 % the vertical radius is 0.865 and the rim 0.045 of the
    // horizontal one. Even at 100 % a tenth of the height remains, so the pie does not collapse to
    // a line.
    const double tilt = 1 - 0.9 * percent;   // vertical / horizontal radius
    const double rimFactor = 0.3 * percent;  // rim height / horizontal radius
    const double markRoomX = widestMark > 0 ? widestMark + kLeader + 4 : 0;
    const double markRoomY = widestMark > 0 ? FSmall.Height() + kLeader : 0;
    TPieFrame pie;
    // Takes the largest radius that fits both ways; the height needed is two vertical radii plus
    // the rim. Without marks, an area of 400 by 355 at the default depth gives 400 / 2 = 200 and
    // 355 / 1.775 = 200.
    pie.Rx = std::min((area.Width() - 2 * markRoomX) / 2, (area.Height() - 2 * markRoomY) / (2 * tilt + rimFactor));
    if (pie.Rx < 8) return;  // no room for a pie
    pie.Ry = pie.Rx * tilt;
    pie.Rim = pie.Rx * rimFactor;
    pie.Cx = (area.Left + area.Right) / 2;
    // The ellipse is raised by half the rim, so that the pie with its rim is centred in the area.
    pie.Cy = (area.Top + area.Bottom) / 2 - pie.Rim / 2;

    // Without points or with only zeros there is nothing to share out, and the sweep below would
    // divide by zero. A plain grey pie without marks stands in.
    if (!(total > 0)) {
      PlacePieSide(pie, 0, std::numbers::pi, kEmptyPie);
      std::vector<TPoint2> points;
      pie.Arc(points, 0, 2 * std::numbers::pi, 0);
      FScene.Shapes.push_back(Polygon(std::move(points), kEmptyPie, kFrameGrey));
      return;
    }

    // Slices clockwise from twelve o'clock: rims first, then the top faces.
    std::vector<std::pair<double, double>> angles(count);
    double start = -std::numbers::pi / 2;
    for (std::size_t i = 0; i < count; ++i) {
      // A value of 25 in a total of 100 sweeps a quarter turn. Each slice starts where the one
      // before ended, so together they close the circle up to rounding.
      const double sweep = 2 * std::numbers::pi * std::fabs(Finite(series->Points[i].Value)) / total;
      angles[i] = {start, start + sweep};
      start += sweep;
    }
    const auto colourOf = [&](std::size_t i) { return series->Points[i].Colour.value_or(AutomaticColour(i)); };
    for (std::size_t i = 0; i < count; ++i) PlacePieSide(pie, angles[i].first, angles[i].second, colourOf(i));
    for (std::size_t i = 0; i < count; ++i) {
      const auto [from, to] = angles[i];
      if (to - from <= 0) continue;
      // Centre and arc together form the wedge. A zero value has no sweep and is skipped above,
      // although its mark may still be placed.
      std::vector<TPoint2> points{{pie.Cx, pie.Cy}};
      pie.Arc(points, from, to, 0);
      FScene.Shapes.push_back(Polygon(std::move(points), colourOf(i), Shade(colourOf(i), 0.5), 0.5));
    }
    PlacePieMarks(pie, angles, marks, area);
  }

  // Marks outside the rim on short leader lines; a mark that would cover another text
  // or leave the chart area is left out.
  void PlacePieMarks(const TPieFrame& pie, const std::vector<std::pair<double, double>>& angles,
                     const std::vector<std::string>& marks, const TBox& area) {
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].empty()) continue;
      const double middle = (angles[i].first + angles[i].second) / 2;
      const double c = std::cos(middle);
      const double s = std::sin(middle);
      // In the front half the visible outer edge is the bottom of the rim, so the leader starts
      // there and does not cross the rim.
      const TPoint2 anchor = pie.At(middle, s > 0 ? pie.Rim : 0);
      const TPoint2 end{anchor.X + kLeader * c, anchor.Y + kLeader * s};
      const double width = FMeter.Width(marks[i], kSmallFont);
      // Text runs away from the pie: it starts after the leader on the right half and ends before
      // it on the left.
      const double left = c >= 0 ? end.X + 3 : end.X - 3 - width;
      TSceneText mark = MakeText(marks[i], left, end.Y - FSmall.Height() / 2, kSmallFont, kTextColour, TTextRole::Mark);
      // Tested before the leader is added, so a dropped mark leaves no loose line. Of two marks
      // that collide, the earlier slice keeps its own.
      if (!area.Contains(mark.Box) || !FreeOfTexts(mark.Box)) continue;
      FScene.Shapes.push_back(Line(anchor, end, kFrameGrey));
      FScene.Texts.push_back(std::move(mark));
    }
  }

  const TChartDescription& FChart;
  TTextMeter FMeter;
  TFontMetrics FSmall;
  TChartScene FScene;
};

}  // namespace

// The size is checked before any layout starts. Near the lower limit the 10-pixel margins use up
// the whole picture; the bar and pie steps then find no room and return, which still gives a
// scene.
TChartScene LayOutChart(const TChartDescription& chart) {
  if (chart.Width < 16 || chart.Height < 16 || chart.Width > 8000 || chart.Height > 8000) {
    throw std::invalid_argument("chart: picture size " + std::to_string(chart.Width) + " x " +
                                std::to_string(chart.Height) + " is outside 16..8000 pixels");
  }
  return TLayout(chart).Build();
}

}  // namespace kalvora::chart
