// TDatasetRecordPage: one record of a dataset as a table of label and value pairs, Columns()
// pairs side by side per row (1 unless a page sets it; the record pages set 2).
//
// A page derives from it, opens its dataset on the record in its constructor, returns it
// from GetDataset() and sets its texts; GetContent then writes the current row. Field k (from
// 0) stands in row k / Columns(), pair k % Columns(); a hidden field keeps its place but
// writes no cells. Labels and display handlers' texts are markup and written unchanged; a
// plain value is escaped. The page shows no criteria and has no back link at its end.
#pragma once

#include "reportservice/pages/basepage.h"

namespace kalvora::pages {

class TDatasetRecordPage : public TDatasetPage {
 public:
  using TDatasetPage::TDatasetPage;

  std::string GetContent() override;

  int Columns() const { return FColumns; }
  // The pairs per row; a count below 1 counts as 1.
  void SetColumns(int columns) { FColumns = columns < 1 ? 1 : columns; }

 private:
  int FColumns = 1;
};

}  // namespace kalvora::pages
