// TReportPage: the base of every tabular report, and the helpers its pages share.
//
// A report page derives from TReportPage and, in its constructor:
//   1. creates and opens its query (left on its first row) and returns it from GetDataset();
//   2. sets the fields' display labels (column headings; "<br>" splits a heading), visibility,
//      display masks and OnGetText handlers (a handler's text is markup and goes into the page
//      unchanged, so the handler escapes what it embeds);
//   3. names the summed columns in SumFields(), and the summed columns with chart links in
//      BarChartFields() or PieChartFields();
//   4. optionally changes NumberFormat(), sets OnSums, and fills the report name, criteria,
//      top links and the texts above and below the table.
//
//   class TTransPage : public TReportPage {
//    public:
//     TTransPage(std::string command, text::TNameValueList params, std::string scriptPath)
//         : TReportPage(std::move(command), std::move(params), std::move(scriptPath)) {
//       FQuery.SetDataBaseName("QS36F");
//       ...
//       FQuery.Open();
//       FQuery.FieldByName("BELOPP").SetDisplayLabel("Belopp");
//       SumFields().Add("BELOPP");
//       Criteria().Add("Konto", Param("konto"));         // plain text; escaped when written
//       TopLinks().Add("Excel", ScriptPath() + "?excel=yes" + ParamSuffix());
//     }
//     dataset::TDataSet* GetDataset() override { return &FQuery; }
//    private:
//     dataaccess::TcsQuery FQuery;
//   };
//
// The dispatcher then asks for exactly one answer: GetContent (the HTML table),
// GetExcelStream (the workbook, reportworkbook.h) or GetChartStream (the JPEG chart,
// reportchart.h). Each reads the dataset from its current row and does not rewind it.
//
// Criteria lines are plain text: their names and values are escaped where they are written.
// Top links are addresses that the page builds; request values go into them only through
// UrlParam/ParamSuffix (percent-encoded), and a "javascript:" address through PopupHref.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/errors.h"
#include "reportservice/pages/basepage.h"
#include "reportservice/pages/paramerror.h"

namespace kalvora::dataset {
class TField;
}

namespace kalvora::pages {

// A report's dataset has at most this many fields (the sums are indexed by field index).
inline constexpr int kMaxReportFields = 100;

// The display mask of numeric fields that have none of their own.
inline constexpr const char* kDefaultNumberFormat = "### ### ### ### ###.00;;#";

// An index that a request names and that lies outside its list ("graph=99").
class EListError : public EParamError {
 public:
  using EParamError::EParamError;
};

// A report that its page cannot give (more fields than the sums hold).
class EReportError : public dataset::Exception {
 public:
  using Exception::Exception;
};

// A growable in-memory text buffer in which the rows of a report are assembled. The buffer
// grows by at least GrowBy characters beyond a write that runs past its end, so the written
// text is the first Position() characters, not the whole buffer.
class TFastStringStream {
 public:
  explicit TFastStringStream(std::string initial = {}) : FText(std::move(initial)) {}

  // Copies up to count characters from the position; answers how many.
  std::size_t Read(char* buffer, std::size_t count);
  std::size_t Write(const char* buffer, std::size_t count);
  void WriteString(std::string_view text) { Write(text.data(), text.size()); }
  // origin 0: from the start; 1: from the position; 2: back from the end. The result is
  // clamped to 0 .. Size() and returned.
  std::int64_t Seek(std::int64_t offset, int origin);
  void SetSize(std::size_t size);
  void SetGrowBy(std::size_t growBy) { FGrowBy = growBy; }

  std::size_t Size() const { return FText.size(); }
  std::size_t Position() const { return FPosition; }
  // The written text: the buffer up to the position.
  std::string_view Text() const { return std::string_view(FText).substr(0, FPosition); }
  // Hands the written text over without copying it; the stream is empty afterwards.
  std::string TakeText();

 private:
  std::string FText;
  std::size_t FPosition = 0;
  std::size_t FGrowBy = 0;
};

// A list of field names, looked up without regard to case.
class TFieldNameList {
 public:
  void Add(std::string name) { FNames.push_back(std::move(name)); }
  bool Contains(std::string_view name) const;
  bool Empty() const { return FNames.empty(); }
  void Clear() { FNames.clear(); }
  const std::vector<std::string>& Names() const { return FNames; }

 private:
  std::vector<std::string> FNames;
};

// "&name=value" with name and value percent-encoded: a request value for a page address.
std::string UrlParam(std::string_view name, std::string_view value);

// "javascript:function('url')" for an href attribute. The address is written into a
// JavaScript string, and the whole script is protected against the percent-decoding that a
// browser applies to javascript: addresses, so a request value in the address stays a value.
// Build url from UrlParam parts.
std::string PopupHref(std::string_view function, std::string_view url);

// The text with its first "<br>" (found without regard to case) replaced by repl; the part
// before and after it with SplitAtBr.
std::string ReplaceFirstBr(std::string_view text, std::string_view repl);
std::pair<std::string, std::string> SplitAtBr(std::string_view text);

// The text a report writes for a field of the current row: the display handler's text as it
// stands (markup), or the formatted value escaped for HTML.
std::string HtmlCellText(const dataset::TField& field);

class TReportPage : public TDatasetPage {
 public:
  using TSums = std::array<double, kMaxReportFields>;
  using TSumsEvent = std::function<void(TSums& sums)>;

  TReportPage(std::string command, text::TNameValueList params, std::string scriptPath);

  std::string GetContent() override;
  TPageStream GetExcelStream() override;
  TPageStream GetChartStream() override;

  // The text without blanks and percent signs ("1 234,50 %" -> "1234,50").
  static std::string StripNumber(std::string_view text);
  // As StripNumber, but "0" for an empty result.
  static std::string StripNumberOrZero(std::string_view text);

  TFieldNameList& SumFields() { return FSumFields; }
  TFieldNameList& BarChartFields() { return FBarChartFields; }
  TFieldNameList& PieChartFields() { return FPieChartFields; }
  const TFieldNameList& SumFields() const { return FSumFields; }
  const TFieldNameList& BarChartFields() const { return FBarChartFields; }
  const TFieldNameList& PieChartFields() const { return FPieChartFields; }
  const std::string& NumberFormat() const { return FNumberFormat; }
  void SetNumberFormat(std::string mask) { FNumberFormat = std::move(mask); }
  // Called with the sums just before a Summa row is written; may replace sums.
  void SetOnSums(TSumsEvent handler) { FOnSums = std::move(handler); }
  TSums& Sums() { return FSums; }
  // Runs OnSums when it is set.
  void DoSums() {
    if (FOnSums) FOnSums(FSums);
  }

  // "&name=value" for every request parameter in order, percent-encoded: the page's own
  // parameters for its links (empty when there are none).
  std::string ParamSuffix() const;

  // The page's dataset, checked: present, open, and with at most kMaxReportFields fields.
  dataset::TDataSet& ReportDataset();

 protected:
  // Appends to html the table rows of the dataset from its current row to its end, adding
  // every visible numeric field's values to the sums.
  void GetRowsHtml(dataset::TDataSet& dataset, std::string& html);

 private:
  std::string HeadingRow(dataset::TDataSet& dataset, const std::string& suffix);
  std::string SummaRow(dataset::TDataSet& dataset);

  TSums FSums{};
  TFieldNameList FSumFields;
  TSumsEvent FOnSums;
  std::string FNumberFormat = kDefaultNumberFormat;
  TFieldNameList FBarChartFields;
  TFieldNameList FPieChartFields;
};

// The top-link division shared by the report and record pages (nothing without links).
std::string TopLinksHtml(const text::TNameValueList& links);

}  // namespace kalvora::pages
