// The chart of a report page, as a description that platform/chart draws.
//
// The request names the chart: "graph" is a field index, or "0" for the combined chart, and
// "dtyp" is "p" for a pie (anything else, or nothing, gives bars).
//   - One column ("graph" = index): a horizontal-bar chart (light blue bars for values of 0
//     and above, red below; no legend) or a pie (legend at the bottom, 3-D depth 50) of that
//     field over every row. Bars: the first row stands at the top.
//   - Combined ("graph=0"): one bar series per field of PieChartFields() between the first and
//     the last field (both excluded), titled with the field's heading; legend shown.
// Every point is labelled with the display text of field 0. Title lines (left, green): the
// column's heading with its first "<br>" read as a blank (one-column charts only), then one
// line per criteria line; the foot line is the report name. 760 x 560 pixels.
//
// A "graph" that is not a whole number raises EParamError, an index outside the dataset's
// fields EListError (an EParamError too), before any field is touched; the dispatcher
// answers both with its "FEL:" page.
#pragma once

#include "platform/chart/chart.h"

namespace kalvora::pages {

class TReportPage;

class TReportChartModel {
 public:
  explicit TReportChartModel(TReportPage& page) : FPage(page) {}
  // Reads the request's choice and the dataset (from its first row) into a description.
  chart::TChartDescription Build();

 private:
  TReportPage& FPage;
};

}  // namespace kalvora::pages
