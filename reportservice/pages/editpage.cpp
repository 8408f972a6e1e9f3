/*
 * Renders a dataset as an input form or a selectable list, or shows a message without touching a
 * dataset. GetContent picks the rendering from FMode. The form and the list first pass
 * EditDataset, which demands an open dataset, and then add the head, the criteria, the fields, the
 * hidden inputs and the foot to one string. The list moves the dataset's cursor to the end, while
 * the form reads the current row and leaves the cursor alone.
 */
#include "reportservice/pages/editpage.h"

#include "platform/dataset/dataset.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"

namespace kalvora::pages {

namespace {

using text::HtmlEscape;

// Ends with the bracket that closes the row's opening tag, so it has to be the last thing added to
// that tag.
constexpr const char* kRowEvents =
    " onMouseOver=\"this.style.backgroundColor='#d9ecff';\" onMouseOut=\"this.style.backgroundColor='';\">";

std::string FieldText(const dataset::TField& field) { return HtmlEscape(field.Text()); }

}  // namespace

std::string TEditPage::GetContent() {
  switch (FMode) {
    case ModeEdit: return GetEditHtml();
    case ModeList: return GetListHtml();
    default: return GetMessageHtml();
  }
}

// Rebuilds the list without the matching entries; the others keep their order. Param then answers
// for that name as if it had not been sent.
void TEditPage::RemoveParam(std::string_view name) {
  text::TNameValueList kept;
  for (const auto& [key, value] : FParams)
    if (!text::SameText(key, name)) kept.Add(key, value);
  FParams = std::move(kept);
}

dataset::TDataSet& TEditPage::EditDataset() {
  dataset::TDataSet* dataset = GetDataset();
  // Checked before any HTML is built, so a derived page must have opened its dataset by the time
  // the form or the list is asked for.
  if (dataset == nullptr || !dataset->Active()) throw EReportError("The edit page has no open dataset");
  return *dataset;
}

// Gives table rows only; both callers supply the table around them.
std::string TEditPage::CriteriaRows() const {
  std::string html;
  for (const auto& [name, value] : FCriteria)
    html += "<tr><td>" + HtmlEscape(text::TrimControls(name)) + ":</td><td>&nbsp</td><td>" + HtmlEscape(value) +
            "</td></tr>";
  return html;
}

std::string TEditPage::ActionBar() const {
  // Without top links the whole bar is left out, the print button included.
  if (FTopLinks.Empty()) return {};
  std::string html =
      "<div class=\"action\"><table border=\"0\" cellpadding=\"3\" cellspacing=\"0\" class=\"action\"><tr>"
      "<td class=\"action\">&nbsp</td>";
  // The event is the button's name and the caption its value. A browser sends only the button that
  // was pressed, so the link Ny = new arrives as new=Ny.
  for (const auto& [caption, event] : FTopLinks)
    html += "<td class=\"action\"><input class=\"btnAction\" type=\"submit\" value=\"" + HtmlEscape(caption) +
            "\" name=\"" + HtmlEscape(event) + "\"></td>";
  html +=
      "<td class=\"action\" width=\"100%\">&nbsp</td><td><input class=\"btnAction\" type=\"button\" value=\"Skriv "
      "ut\" name=\"print\" onClick=\"javascript:window.print();\"></td></tr></table></div>";
  return html;
}

std::string TEditPage::GetListHtml() {
  dataset::TDataSet& dataset = EditDataset();
  std::string html = GetHead();
  html += "<table border=\"0\" cellpadding=\"1\" cellspacing=\"0\"><tr><td colspan=\"3\"><b>" +
          HtmlEscape(FReportName) + "</b></td><td>&nbsp</td><td></td></tr>" + CriteriaRows() +
          "</table><form method=\"POST\" action=\"" + HtmlEscape(FScriptPath) + "/select?\">";
  html += FTextAbove;
  html += ActionBar();
  html +=
      "<div class=\"table\"><table border=\"0\" cellpadding=\"1\" cellspacing=\"0\" width=\"100%\"><tr><th>&nbsp</th>";
  for (const auto& field : dataset.Fields()) {
    // GetListRowsHtml skips the same field by the same test. The two must agree, or the headings
    // shift against the cells; the first and last headings stand over the radio button and the
    // filler cell.
    if (field->FieldName() == "id") continue;
    html +=
        field->IsNumeric() ? "<th valign=\"top\" align=\"Right\" nowrap>" : "<th valign=\"top\" align=\"Left\" nowrap>";
    html += HtmlEscape(field->DisplayName()) + "&nbsp</th>";
  }
  html += "<th>&nbsp</th></tr>";
  html += GetListRowsHtml(dataset);
  html +=
      "</table></div><input type=\"hidden\" name=\"ownerid\" value=\"" + HtmlEscape(Param("ownerid")) + "\"></td></tr>";
  html += FTextBelow + "</form>" + GetFoot();
  return html;
}

std::string TEditPage::GetListRowsHtml(dataset::TDataSet& dataset) {
  // Looked up once, because the field object gives the value of whatever row the cursor is on.
  // Without such a field the radio buttons get an empty value.
  const dataset::TField* id = dataset.FindField("id");
  std::string html;
  // Starts at the current row and does not rewind, so a second call on the same dataset gives no
  // rows. Row 1 is FFFFFF, row 2 F7F7F7, row 3 FFFFFF again.
  for (int row = 1; !dataset.Eof(); ++row, dataset.Next()) {
    html += std::string("<tr ") + (row % 2 == 1 ? "BGCOLOR=\"FFFFFF\"" : "BGCOLOR=\"F7F7F7\"") + kRowEvents;
    html += "<td width=\"10\"><input type=\"radio\" value=\"" + (id != nullptr ? FieldText(*id) : std::string()) +
            "\" name=\"id\"></td>";
    for (const auto& field : dataset.Fields()) {
      if (field->FieldName() == "id") continue;
      html += field->IsNumeric() ? "<td align=\"right\" nowrap>" : "<td align=\"left\" nowrap>";
      html += HtmlEscape(field->DisplayText()) + "</td>";
    }
    html += "<td width=\"100%\">&nbsp</td></tr>";
  }
  return html;
}

// One input row of the form. withRow: the dataset holds the row being edited.
std::string TEditPage::FormRow(const dataset::TField& field, bool withRow) {
  const std::string name = HtmlEscape(field.DisplayName());
  const std::string size = std::to_string(field.DisplayWidth());
  // A password field may be listed by its field name or by its display label.
  const bool password = FPasswordFields.Contains(field.FieldName()) || FPasswordFields.Contains(field.DisplayName());
  std::string html = "<tr class=\"edit\"><td class=\"edit\"></td>";
  html += withRow ? "<td nowrap class=\"edit\">" : "<td  class=\"edit\" nowrap>";
  html += name + ":</td>";
  html += withRow ? "<td nowrap class=\"edit\">" : "<td class=\"edit\">";
  // Tested before visibility, so that a hidden password field also gets an empty input and not its
  // stored value in bold.
  if (password) {
    html += "<input type=\"password\" name=\"" + name + "\" size=\"" + size + "\" Value=\"\" class=\"edit\">";
  } else if (withRow && !field.Visible()) {
    // Plain text without an input: the user sees the value, but the form does not post it.
    html += "<b>" + FieldText(field) + "</b>";
  } else {
    html += "<input type=\"text\" name=\"" + name + "\" size=\"" + size + "\" Value=\"" +
            (withRow ? FieldText(field) : std::string()) + "\" class=\"edit\">";
  }
  html += "</td><td class=\"edit\"></td></tr>";
  return html;
}

std::string TEditPage::GetEditHtml() {
  dataset::TDataSet& dataset = EditDataset();
  std::string html = GetHead();
  if (!FCriteria.Empty())
    html += "<table border=\"0\" cellpadding=\"1\" cellspacing=\"0\">" + CriteriaRows() + "</table>";
  html += "<form class=\"edit\" method=\"POST\" action=\"" + HtmlEscape(FScriptPath + "/" + Param("next")) + "\">";
  html +=
      "<table class=\"edit\" border=\"0\" cellpadding=\"3\" cellspacing=\"0\"><tr class=\"edit\"><th class=\"edit\" "
      "width=\"50%\"></th><th class=\"edit\" colspan=\"2\" nowrap>" +
      HtmlEscape(FReportName) +
      "</th><th class=\"edit\" width=\"50%\"></th></tr><tr><td class=\"edit\">&nbsp</td><td class=\"edit\"></td>"
      "<td class=\"edit\"></td><td class=\"edit\"></td></tr>";
  // An empty dataset means a form for a new row: the text inputs start empty, and invisible fields
  // get an input too.
  const bool withRow = !dataset.IsEmpty();
  for (const auto& field : dataset.Fields()) {
    // With a row the id is not offered for editing; it travels in the hidden input below the
    // table.
    if (withRow && text::SameText(field->FieldName(), "id")) continue;
    html += FormRow(*field, withRow);
  }
  html +=
      "<tr class=\"edit\"><td class=\"edit\"></td><td class=\"edit\"></td><td align=\"right\" class=\"edit\">"
      "<input type=\"submit\" value=\"Spara\" name=\"Button\"></td><td class=\"edit\"></td></tr></table>";
  const dataset::TField* id = dataset.FindField("id");
  html += "<input type=\"hidden\" name=\"id\" value=\"" + (withRow && id != nullptr ? FieldText(*id) : std::string()) +
          "\">";
  html += "<input type=\"hidden\" name=\"event\" value=\"" + HtmlEscape(Param("event")) + "\">";
  html += "<input type=\"hidden\" name=\"ownerid\" value=\"" + HtmlEscape(Param("ownerid")) + "\">";
  html += FTextBelow + "</form>" + GetFoot();
  return html;
}

// Needs no dataset, so a page can show its message even when it has none open.
std::string TEditPage::GetMessageHtml() {
  return GetHead() + "<p><b>Hoppsan! Ett litet fel:</b></p><p>" + HtmlEscape(FMessage) +
         "</p><p>Klicka på Bakåt-knappen och försök igen." + GetFoot();
}

}  // namespace kalvora::pages
