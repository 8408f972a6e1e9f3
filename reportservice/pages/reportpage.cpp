/*
 * Builds a report's HTML table and hands the workbook and the chart to their own classes.
 * GetContent checks the dataset, clears the sums, writes the heading row, lets GetRowsHtml append
 * one table row per record while it adds up the numeric columns, and closes with the Summa row
 * from those sums. The sums and the fields' display masks are shared state: the heading row sets
 * missing masks that the later rows use, so the order of these steps matters. The free functions
 * prepare page addresses, split headings and cell text.
 */
#include "reportservice/pages/reportpage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/chart/turns.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"
#include "reportservice/pages/reportchart.h"
#include "reportservice/pages/reportworkbook.h"

namespace kalvora::pages {

namespace {

// Rows are written in many small pieces; the spare room means the buffer is enlarged about once
// per 64000 characters, not at each piece.
constexpr std::size_t kRowsGrowBy = 64000;

constexpr std::string_view kRowOddColour = "BGCOLOR=\"FFFFFF\"";
constexpr std::string_view kRowEvenColour = "BGCOLOR=\"F7F7F7\"";
// Its last character closes the tr tag that GetRowsHtml opens, so it must follow the colour.
constexpr std::string_view kRowHighlight =
    " onMouseOver=\"this.style.backgroundColor='#d9ecff';\" onMouseOut=\"this.style.backgroundColor='';\">";

constexpr std::string_view kPopupScripts =
    "<script language=\"javascript\">\n"
    "function popup(url) {\n"
    "  var w = window.open(url, \"popupWindow\", \"width=\" + Math.round(7*(screen.height-70)/10) + "
    "\",height=\" + (screen.height-50) + \",scrollbars=1\");\n"
    "  w.focus();\n"
    "}\n"
    "</script>\n"
    "<script language=\"javascript\">\n"
    "function popup2(url) {\n"
    "  var w = window.open(url, \"popupWindow\", \"resizable=1,toolbar=no,width=800,height=600\");\n"
    "  w.focus();\n"
    "}\n"
    "</script>\n";

// Finds the bare four-character tag in any case; "<br/>" or "<br >" does not count. Callers skip
// exactly 4 characters from the result.
std::size_t FindBr(std::string_view text) {
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] == '<' && (text[i + 1] == 'b' || text[i + 1] == 'B') && (text[i + 2] == 'r' || text[i + 2] == 'R') &&
        text[i + 3] == '>')
      return i;
  }
  return std::string_view::npos;
}

// The entity of a character that HTML text escapes (as text::HtmlEscape), or an empty view.
constexpr std::string_view HtmlEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return {};
  }
}

// Writes a field's cell text: a display handler's markup as it stands, a plain text escaped
// on its way into the stream (runs without special characters are written whole).
void WriteCellText(TFastStringStream& stream, const dataset::TField& field, std::string_view text) {
  if (field.OnGetText) {
    stream.WriteString(text);
    return;
  }
  // run is the start of the text not yet written: "a<b" goes out as "a", "&lt;" and "b", the last
  // by the call after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view entity = HtmlEntity(text[i]);
    if (entity.empty()) continue;
    stream.WriteString(text.substr(run, i - run));
    stream.WriteString(entity);
    run = i + 1;
  }
  stream.WriteString(text.substr(run));
}

}  // namespace

// ---- TFastStringStream ------------------------------------------------------------------

std::size_t TFastStringStream::Read(char* buffer, std::size_t count) {
  // The subtraction cannot wrap, because Write, Seek and SetSize keep FPosition within the buffer.
  // The spare room behind the written text counts as readable too.
  const std::size_t n = std::min(count, FText.size() - FPosition);
  if (n > 0) std::memcpy(buffer, FText.data() + FPosition, n);
  FPosition += n;
  return n;
}

std::size_t TFastStringStream::Write(const char* buffer, std::size_t count) {
  // With position and size 10, a write of 5 and a growth of 64000 the buffer becomes 64015 long. A
  // write that fits overwrites in place.
  if (FPosition + count > FText.size()) FText.resize(FPosition + count + FGrowBy);
  if (count > 0) std::memcpy(FText.data() + FPosition, buffer, count);
  FPosition += count;
  return count;
}

std::int64_t TFastStringStream::Seek(std::int64_t offset, int origin) {
  const auto length = static_cast<std::int64_t>(FText.size());
  std::int64_t position = static_cast<std::int64_t>(FPosition);
  switch (origin) {
    case 0: position = offset; break;
    case 1: position += offset; break;
    // The end is that of the buffer, spare room included, so after a growing write it lies behind
    // the text.
    case 2: position = length - offset; break;
    default: throw std::invalid_argument("Seek origin must be 0, 1 or 2");
  }
  position = std::clamp<std::int64_t>(position, 0, length);
  FPosition = static_cast<std::size_t>(position);
  return position;
}

std::string TFastStringStream::TakeText() {
  // Everything after the position is dropped, the spare room as well as any text left behind by a
  // Seek backwards.
  FText.resize(FPosition);
  FPosition = 0;
  return std::exchange(FText, std::string());
}

void TFastStringStream::SetSize(std::size_t size) {
  FText.resize(size);
  FPosition = std::min(FPosition, size);
}

// ---- helpers ------------------------------------------------------------------------------

bool TFieldNameList::Contains(std::string_view name) const {
  return std::any_of(FNames.begin(), FNames.end(), [&](const std::string& n) { return text::SameText(n, name); });
}

std::string UrlParam(std::string_view name, std::string_view value) {
  return "&" + text::UrlEncode(name) + "=" + text::UrlEncode(value);
}

std::string PopupHref(std::string_view function, std::string_view url) {
  // The script as JavaScript source: the address in a single-quoted string.
  std::string script(function);
  script += "('";
  for (char c : url) {
    switch (c) {
      case '\\': script += "\\\\"; break;
      case '\'': script += "\\'"; break;
      case '\n': script += "\\n"; break;
      case '\r': script += "\\r"; break;
      default: script += c;
    }
  }
  script += "')";
  // A browser percent-decodes a javascript: address before it runs it, and the href is an
  // attribute in double quotes: "%" and the characters that would end or break the
  // attribute are percent-encoded, so the decoded script is exactly the one above.
  std::string href = "javascript:";
  for (char c : script) {
    switch (c) {
      // A "%27" in the address leaves as "%2527" and is decoded back to "%27". Left alone it would
      // turn into a quote and end the JavaScript string.
      case '%': href += "%25"; break;
      case '"': href += "%22"; break;
      case '<': href += "%3C"; break;
      case '>': href += "%3E"; break;
      default: href += c;
    }
  }
  return href;
}

std::string ReplaceFirstBr(std::string_view text, std::string_view repl) {
  const std::size_t br = FindBr(text);
  if (br == std::string_view::npos) return std::string(text);
  std::string result(text.substr(0, br));
  result += repl;
  result += text.substr(br + 4);
  return result;
}

std::pair<std::string, std::string> SplitAtBr(std::string_view text) {
  const std::size_t br = FindBr(text);
  // Without a tag the second part is empty and the first is the whole text; the workbook compares
  // lengths to tell whether it needs a second heading row.
  if (br == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, br)), std::string(text.substr(br + 4))};
}

// Same rule as WriteCellText, giving a string instead of writing to a stream. A change to one
// belongs in the other, or record and report pages would show a field differently.
std::string HtmlCellText(const dataset::TField& field) {
  if (field.OnGetText) return field.DisplayText();  // markup built by the page's handler
  return text::HtmlEscape(field.DisplayText());
}

std::string TopLinksHtml(const text::TNameValueList& links) {
  if (links.Empty()) return {};
  std::string html = "<div align=\"right\">";
  for (int i = 0; i < links.Count(); ++i) {
    if (i > 0)
      html +=
          "<FONT size = \"2\" face= \"Helvetica, Arial\" color = \"#999999\"><b>&nbsp;&nbsp;|&nbsp;&nbsp;</b></FONT>";
    html += "<a href=\"" + links.ValueFromIndex(i) + "\" class=\"toplink\">" + links.Name(i) + "</a>";
  }
  html += "</div>";
  return html;
}

// ---- TReportPage --------------------------------------------------------------------------

TReportPage::TReportPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TDatasetPage(std::move(command), std::move(params), std::move(scriptPath)) {}

std::string TReportPage::StripNumber(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '%') result += c;
  return result;
}

std::string TReportPage::StripNumberOrZero(std::string_view text) {
  std::string result = StripNumber(text);
  return result.empty() ? "0" : result;
}

std::string TReportPage::ParamSuffix() const {
  std::string suffix;
  for (const auto& [name, value] : FParams) suffix += UrlParam(name, value);
  return suffix;
}

dataset::TDataSet& TReportPage::ReportDataset() {
  dataset::TDataSet* dataset = GetDataset();
  // The null test comes first because the later tests use the dataset. 100 fields pass and 101 are
  // refused, which keeps each field index inside FSums.
  if (dataset == nullptr) throw EReportError("The report page has no dataset");
  if (!dataset->Active()) throw dataset::EDatabaseError("Cannot perform this operation on a closed dataset");
  if (dataset->FieldCount() > kMaxReportFields)
    throw EReportError("A report has at most " + std::to_string(kMaxReportFields) + " fields; this one has " +
                       std::to_string(dataset->FieldCount()));
  return *dataset;
}

std::string TReportPage::GetContent() {
  dataset::TDataSet& dataset = ReportDataset();
  std::string html = GetHead();
  html += "<body class=\"rapport\"><base target=\"_self\">";
  html += kPopupScripts;
  html += "<div class=\"reportname\">" + FReportName + "</div>";

  html += "<table border=\"0\" cellpadding=\"1\" cellspacing=\"0\">";
  for (const auto& [name, value] : FCriteria)
    html += "<tr><td>" + text::HtmlEscape(text::TrimControls(name)) + ":</td><td>&nbsp</td><td>" +
            text::HtmlEscape(value) + "</td></tr>";
  html += "</table>";
  html += TopLinksHtml(FTopLinks);
  html += FTextAbove;

  // Starts from zero, so that rows are not added to sums from an earlier call; it has to come
  // before GetRowsHtml.
  FSums.fill(0.0);
  const std::string suffix = ParamSuffix();
  html += "<br><div class=\"table\"><table border=\"0\" cellpadding=\"2\" cellspacing=\"0\" width=\"95%\">";
  // Must run before the rows: it gives visible numeric fields their missing masks, which the cells
  // and the Summa row are formatted with.
  html += HeadingRow(dataset, suffix);

  GetRowsHtml(dataset, html);

  if (!FSumFields.Empty()) html += SummaRow(dataset);
  html += "</table></div><br>";
  html += FTextBelow;
  html += GetFoot();
  return html;
}

std::string TReportPage::HeadingRow(dataset::TDataSet& dataset, const std::string& suffix) {
  std::string html = "<tr>";
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    dataset::TField& field = dataset.Fields()[i];
    if (!field.Visible()) continue;
    const std::string& name = field.DisplayName();
    if (!field.IsNumeric()) {
      html += "<th valign=\"top\" align=\"Left\">" + name + "</th>";
      continue;
    }
    html += "<th valign=\"top\" align=\"Right\">";
    if (FSumFields.Contains(field.FieldName())) {
      const bool bar = FBarChartFields.Contains(field.FieldName());
      // A summed column gets a link when it is also named as bar or pie, and bar wins if it is in
      // both. Field 3 as bar with the request konto=12 links to
      // "/saldo.dll/show?graph=3&dtyp=b&konto=12"; the index counts hidden fields, as
      // ChartFieldIndex does.
      if (bar || FPieChartFields.Contains(field.FieldName())) {
        const std::string url = "/saldo.dll/show?graph=" + std::to_string(i) + (bar ? "&dtyp=b" : "&dtyp=p") + suffix;
        html += "<a href=\"" + PopupHref("popup2", url) +
                "\"><img border=\"0\" src=\"/saldo.dll/image?src=" + (bar ? "bar" : "pie") + "\"> </a>";
      }
    }
    html += name + "</th>";
    if (field.DisplayFormat().empty()) field.SetDisplayFormat(FNumberFormat);
  }
  html += "</tr>";
  return html;
}

void TReportPage::GetRowsHtml(dataset::TDataSet& dataset, std::string& html) {
  // The rows go on at the end of the page's text, which a large report would else copy.
  TFastStringStream stream(std::move(html));
  // Before the first write the buffer holds just the page so far, so its end is the right place to
  // go on.
  stream.Seek(0, 2);
  stream.SetGrowBy(kRowsGrowBy);
  // A derived page can call this with a dataset that did not pass ReportDataset, so the limit for
  // FSums is kept here too.
  const int fieldCount = std::min(dataset.FieldCount(), kMaxReportFields);
  std::vector<dataset::TField*> visible;
  for (int i = 0; i < fieldCount; ++i)
    if (dataset.Fields()[i].Visible()) visible.push_back(&dataset.Fields()[i]);

  long long counter = 0;
  while (!dataset.Eof() && !dataset.IsEmpty()) {
    ++counter;
    stream.WriteString("<tr ");
    stream.WriteString(counter % 2 == 1 ? kRowOddColour : kRowEvenColour);
    stream.WriteString(kRowHighlight);
    for (dataset::TField* field : visible) {
      if (field->IsNumeric()) {
        // The value is read once for its text and the column's sum.
        const dataset::TValue value = field->Value();
        stream.WriteString("<td align=\"right\" nowrap>");
        WriteCellText(stream, *field, field->DisplayText(value));
        // The full value is added, not the shown one: two values of 0.4 that a mask shows as 0 sum
        // to 0.8. Hidden fields shift the cells, so the sum is found by field index.
        if (!value.IsNull()) FSums[static_cast<std::size_t>(field->Index())] += value.AsFloat();
      } else {
        stream.WriteString("<td align=\"left\" nowrap>");
        WriteCellText(stream, *field, field->DisplayText());
      }
      stream.WriteString("</td>");
    }
    stream.WriteString("</tr>");
    dataset.Next();
  }
  html = stream.TakeText();
}

std::string TReportPage::SummaRow(dataset::TDataSet& dataset) {
  // The handler must run before the cells are formatted, as it may replace a plain total, for
  // example with a ratio of two others.
  DoSums();
  std::string html;
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    dataset::TField& field = dataset.Fields()[i];
    if (i == 0) {
      html += "<tr><td align=\"left\" class=\"Summa\"><b>Summa</b></td>";
    } else if (field.Visible()) {
      if (FSumFields.Contains(field.FieldName()))
        html += "<td align=\"right\" class=\"Summa\" nowrap><b>" +
                dataset::FormatFloat(field.DisplayFormat(), FSums[static_cast<std::size_t>(i)]) + "</b></td>";
      else html += "<td align=\"left\" class=\"Summa\">&nbsp</td>";
    }
  }
  html += "</tr>";
  return html;
}

// The workbook adds to FSums without clearing it and reads on from the current row, so it counts
// on a page that has given no other answer before.
TPageStream TReportPage::GetExcelStream() { return TReportWorkbook(*this).Build(); }

// Charts are drawn a few at a time (chart::DrawingTurns): many at once would slow every
// other page; a chart that gets no turn within the wait raises chart::EDrawingBusy, which
// the service answers as busy.
// The description holds every value the chart shows: the dataset closes before the wait,
// so that a chart waiting for its turn holds no connection of the database's pool.
TPageStream TReportPage::GetChartStream() {
  const chart::TChartDescription description = TReportChartModel(*this).Build();
  if (dataset::TDataSet* data = GetDataset()) data->Close();
  std::vector<std::uint8_t> jpeg;
  {
    // The inner block ends the turn's life as soon as the picture is drawn, before the bytes are
    // copied.
    const chart::TDrawingTurns::TTurn turn = chart::DrawingTurns().Take(chart::DrawingTurns().Wait());
    jpeg = chart::RenderChartJpeg(description);
  }
  return std::string(jpeg.begin(), jpeg.end());
}

}  // namespace kalvora::pages
