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
  return dataset::TryStrToFloat(TReportPage::StripNumberOrZero(field.DisplayText())).value_or(0.0);
}

chart::ValueFormat MaskFormat(std::string mask) {
  return [mask = std::move(mask)](double value) { return dataset::FormatFloat(mask, value); };
}

// The field index that the request's "graph" names: 0 for the combined chart.
int ChartFieldIndex(const std::string& graph, int fieldCount) {
  const std::optional<std::int64_t> index = dataset::TryStrToInt64(graph);
  if (!index) throw dataset::EConvertError("'" + graph + "' is not a valid integer value");
  if (*index < 0 || *index >= fieldCount) throw EListError("List index out of bounds (" + graph + ")");
  return static_cast<int>(*index);
}

}  // namespace

chart::ChartDescription TReportChartModel::Build() {
  dataset::TDataSet& dataset = FPage.ReportDataset();
  const int index = ChartFieldIndex(FPage.Params().Value("graph"), dataset.FieldCount());
  const bool pie = FPage.Params().Value("dtyp") == "p";

  chart::ChartDescription chart;
  chart.width = 760;
  chart.height = 560;
  dataset::TField* const labelField = dataset.FieldCount() > 0 ? &dataset.Fields()[0] : nullptr;
  const auto label = [&] { return labelField != nullptr ? labelField->DisplayText() : std::string(); };

  if (index != 0) {
    dataset::TField& field = dataset.Fields()[index];
    chart::ChartSeries& series = chart.series.emplace_back();
    series.valueFormat = MaskFormat(FPage.NumberFormat());
    series.marksVisible = true;
    dataset.First();
    if (pie) {
      chart.kind = chart::ChartKind::Pie;
      chart.legend = chart::LegendPlacement::Bottom;
      chart.depthPercent = 50;
      for (; !dataset.Eof() && !dataset.IsEmpty(); dataset.Next())
        series.points.push_back({ValueAsNumber(field), label(), std::nullopt});
    } else {
      chart.kind = chart::ChartKind::HorizontalBar;
      chart.legend = chart::LegendPlacement::Hidden;
      // The first point is the lowest bar: the rows go in from the last to the first, so
      // the first row stands at the top.
      for (; !dataset.Eof() && !dataset.IsEmpty(); dataset.Next()) {
        const double value = DisplayNumber(field);
        series.points.push_back({value, label(), chart::BarColourFor(value)});
      }
      std::reverse(series.points.begin(), series.points.end());
    }
    chart.titleLines.push_back(ReplaceFirstBr(field.DisplayName(), " "));
  } else {
    chart.kind = chart::ChartKind::HorizontalBar;
    chart.legend = chart::LegendPlacement::Right;
    std::vector<dataset::TField*> fields;
    for (int i = 1; i <= dataset.FieldCount() - 2; ++i) {
      dataset::TField& field = dataset.Fields()[i];
      if (!FPage.PieChartFields().Contains(field.FieldName())) continue;
      fields.push_back(&field);
      chart::ChartSeries& series = chart.series.emplace_back();
      series.title = ReplaceFirstBr(field.DisplayName(), " ");
      series.marksVisible = false;
      series.valueFormat = MaskFormat(field.DisplayFormat());
    }
    dataset.First();
    for (; !dataset.Eof() && !dataset.IsEmpty(); dataset.Next()) {
      const std::string rowLabel = label();
      for (std::size_t s = 0; s < fields.size(); ++s) {
        const dataset::TField& field = *fields[s];
        const double value =
            field.IsNumeric() && field.DisplayFormat().empty() ? DisplayNumber(field) : ValueAsNumber(field);
        chart.series[s].points.push_back({value, rowLabel, std::nullopt});
      }
    }
    for (chart::ChartSeries& series : chart.series) std::reverse(series.points.begin(), series.points.end());
  }

  for (const auto& [name, value] : FPage.Criteria())
    chart.titleLines.push_back(std::string(text::TrimControls(name)) + ": " + value);
  chart.footLines.push_back(FPage.ReportName());
  chart.titleColour = chart::kTitleGreen;
  return chart;
}

}  // namespace kalvora::pages
