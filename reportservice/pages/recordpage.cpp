/*
 * Writes the dataset's current row as one HTML page, its fields laid out as label and value pairs
 * between the page's two texts. The dataset is neither opened nor moved here, so the derived page
 * must already have it on the wanted record.
 */
#include "reportservice/pages/recordpage.h"

#include "platform/dataset/dataset.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::pages {

std::string TDatasetRecordPage::GetContent() {
  dataset::TDataSet* dataset = GetDataset();
  if (dataset == nullptr) throw EReportError("The record page has no dataset");

  std::string html = GetHead();
  html += "<body class=\"rapport\"><div class=\"reportname\">" + FReportName + "</div><br>";
  html += TopLinksHtml(FTopLinks);
  html += FTextAbove;
  html += "<br><div class=\"record\"><table class=\"record\" border=\"0\" width=\"100%\">";

  const int count = dataset->FieldCount();
  for (int first = 0; first < count; first += FColumns) {
    html += "<tr class=\"record\">";
    // With 5 fields and FColumns 2 the rows start at 0, 2 and 4, and the last holds field 4 alone.
    for (int k = first; k < count && k < first + FColumns; ++k) {
      const dataset::TField& field = dataset->Fields()[k];
      if (!field.Visible()) continue;
      html += "<td nowrap class=\"recordfieldlabel\">" + field.DisplayName() +
              ": </td><td nowrap class=\"recordfielddata\">" + HtmlCellText(field) + "</td>";
    }
    html += "</tr>";
  }
  html += "</table></div><p>" + FTextBelow + "</p></body></html>";
  return html;
}

}  // namespace kalvora::pages
