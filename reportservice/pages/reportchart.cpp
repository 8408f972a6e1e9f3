/*
 * Turns a report's dataset and the request's graph and dtyp into a chart description, without
 * drawing it. Build first settles the column, then fills either one series for that column or one
 * series for each chosen field in a pass over the rows, and last adds the titles and the foot
 * line. Values and labels are copied into the description, so the caller can close the dataset
 * before the chart is drawn. The pass leaves the dataset at its end.
 */
#include "reportservice/pages/reportchart.h"

#include <algorithm>
#include <cstdint>

#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "platform/text/trim.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::pages {

namespace {

// The field's value as a number: numeric fields by value (NULL as 0), others by their text.
double ValueAsNumber(const dataset::TField& field) {
  if (field.IsNull()) return 0.0;
  if (field.IsNumeric()) return field.AsFloat();
  return dataset::TryStrToFloat(field.AsString()).value_or(0.0);
}

// The number that a display text shows, 0 when it does not read.
double DisplayNumber(const dataset::TField& field) {
  // Blanks and percent signs go before the text is read, so "12 %" is read as "12" and an empty
  // text as "0".
  return dataset::TryStrToFloat(TReportPage::StripNumberOrZero(field.DisplayText())).value_or(0.0);
}

// The returned function holds its own mask, so the format still works after the field or page it
// came from has changed.
chart::TValueFormat MaskFormat(std::string mask) {
  return [mask = std::move(mask)](double value) { return dataset::FormatFloat(mask, value); };
}

// The field index that the request's "graph" names: 0 for the combined chart.
int ChartFieldIndex(const std::string& graph, int fieldCount) {
  const std::optional<std::int64_t> index = dataset::TryStrToInt64(graph);
  if (!index) throw EParamError("Parametern graph är inget heltal: \"" + graph + "\"");
  // The range is tested on the 64-bit value, before the cast to int could cut it. A dataset
  // without fields refuses every index, 0 included.
  if (*index < 0 || *index >= fieldCount) throw EListError("Parametern graph anger ingen kolumn i rapporten: " + graph);
  return static_cast<int>(*index);
}

}  // namespace

chart::TChartDescription TReportChartModel::Build() {
  dataset::TDataSet& dataset = FPage.ReportDataset();
  const int index = ChartFieldIndex(FPage.Params().Value("graph"), dataset.FieldCount());
  const bool pie = FPage.Params().Value("dtyp") == "p";

  chart::TChartDescription chart;
  chart.Width = 760;
  chart.Height = 560;
  dataset::TField* const labelField = dataset.FieldCount() > 0 ? &dataset.Fields()[0] : nullptr;
  const auto label = [&] { return labelField != nullptr ? labelField->DisplayText() : std::string(); };

  if (index != 0) {
    dataset::TField& field = dataset.Fields()[index];
    chart::TChartSeries& series = chart.Series.emplace_back();
    series.ValueFormat = MaskFormat(FPage.NumberFormat());
    series.MarksVisible = true;
    dataset.First();
    if (pie) {
      chart.Kind = chart::TChartKind::Pie;
      chart.Legend = chart::TLegendPlacement::Bottom;
      chart.DepthPercent = 50;
      // A pie takes the stored values and keeps the row order; the bars below take each number as
      // it is displayed, rounded by the field's mask.
      for (; !dataset.Eof() && !dataset.IsEmpty(); dataset.Next())
        series.Points.push_back({ValueAsNumber(field), label(), std::nullopt});
    } else {
      chart.Kind = chart::TChartKind::HorizontalBar;
      chart.Legend = chart::TLegendPlacement::Hidden;
      // The first point is the lowest bar: the rows go in from the last to the first, so
      // the first row stands at the top.
      for (; !dataset.Eof() && !dataset.IsEmpty(); dataset.Next()) {
        const double value = DisplayNumber(field);
        series.Points.push_back({value, label(), chart::BarColourFor(value)});
      }
      std::reverse(series.Points.begin(), series.Points.end());
    }
    chart.TitleLines.push_back(ReplaceFirstBr(field.DisplayName(), " "));
  } else {
    chart.Kind = chart::TChartKind::HorizontalBar;
    chart.Legend = chart::TLegendPlacement::Right;
    std::vector<dataset::TField*> fields;
    // With 5 fields this looks at 1, 2 and 3; with fewer than 3 fields it adds no series.
    for (int i = 1; i <= dataset.FieldCount() - 2; ++i) {
      dataset::TField& field = dataset.Fields()[i];
      if (!FPage.PieChartFields().Contains(field.FieldName())) continue;
      fields.push_back(&field);
      chart::TChartSeries& series = chart.Series.emplace_back();
      series.Title = ReplaceFirstBr(field.DisplayName(), " ");
      series.MarksVisible = false;
      series.ValueFormat = MaskFormat(field.DisplayFormat());
    }
    dataset.First();
    for (; !dataset.Eof() && !dataset.IsEmpty(); dataset.Next()) {
      const std::string rowLabel = label();
      // fields and chart.Series were filled side by side, so s names the same column in both.
      for (std::size_t s = 0; s < fields.size(); ++s) {
        const dataset::TField& field = *fields[s];
        const double value =
            field.IsNumeric() && field.DisplayFormat().empty() ? DisplayNumber(field) : ValueAsNumber(field);
        chart.Series[s].Points.push_back({value, rowLabel, std::nullopt});
      }
    }
    // Each series is turned round alike, so that point n still belongs to the same row in all of
    // them.
    for (chart::TChartSeries& series : chart.Series) std::reverse(series.Points.begin(), series.Points.end());
  }

  for (const auto& [name, value] : FPage.Criteria())
    chart.TitleLines.push_back(std::string(text::TrimControls(name)) + ": " + value);
  chart.FootLines.push_back(FPage.ReportName());
  chart.TitleColour = chart::kTitleGreen;
  return chart;
}

}  // namespace kalvora::pages
