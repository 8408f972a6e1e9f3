#include "reportservice/pages/reportworkbook.h"

#include <cmath>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "platform/text/trim.h"
#include "platform/xls/workbook.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::pages {

namespace {

// The system's short date and time formats.
constexpr const char* kShortDateFormat = "yyyy-mm-dd";
constexpr const char* kShortTimeFormat = "hh:mm";

// The display mask up to its first ";".
std::string FirstSection(std::string_view mask) { return std::string(mask.substr(0, mask.find(';'))); }

// The number that a display text shows, read with the process-wide decimal separator; 0 when
// it does not read.
double NumberFromText(std::string_view displayText) {
  return dataset::TryStrToFloat(TReportPage::StripNumber(displayText)).value_or(0.0);
}

// Writes rows into the workbook, going on over a further sheet at the row limit.
class TSheetWriter {
 public:
  explicit TSheetWriter(xls::Workbook& book) : FBook(book), FSheet(&book.addSheet()) {}

  xls::Sheet& Sheet() { return *FSheet; }
  std::uint32_t Row() const { return FRow; }
  // Moves to the next row; a full sheet is followed by a new one that starts with the
  // repeated heading rows.
  template <class THeadings>
  void NextRow(const THeadings& writeHeadings) {
    if (FRow + 1 < xls::kMaxRows) {
      ++FRow;
      return;
    }
    FSheet = &FBook.addSheet();
    FRow = 0;
    writeHeadings();
    ++FRow;
  }
  void NextRow() { ++FRow; }

 private:
  xls::Workbook& FBook;
  xls::Sheet* FSheet;
  std::uint32_t FRow = 0;
};

}  // namespace

namespace {

// The cell styles of the report's workbook.
struct TWorkbookStyles {
  xls::Style Title, Criteria, Heading, Float, Summa, Date, Time, DateTime;
};

TWorkbookStyles AddStyles(xls::Workbook& book, const std::string& numberFormat) {
  const xls::CellFormat plain;
  const xls::CellFormat headingFormat = plain.withBold().withFill(xls::colour::silver);
  TWorkbookStyles styles;
  styles.Title = book.addStyle(plain.withBold().withFontColour(xls::colour::blue));
  styles.Criteria = book.addStyle(plain.withFontSize(8));
  styles.Heading = book.addStyle(headingFormat);
  styles.Float = book.addStyle(plain.withNumberFormat(numberFormat));
  styles.Summa = book.addStyle(headingFormat.withNumberFormat(numberFormat));
  styles.Date = book.addStyle(plain.withNumberFormat(xls::excelDateTimeFormat(kShortDateFormat)));
  styles.Time = book.addStyle(plain.withNumberFormat(xls::excelDateTimeFormat(kShortTimeFormat)));
  styles.DateTime = book.addStyle(
      plain.withNumberFormat(xls::excelDateTimeFormat(std::string(kShortDateFormat) + " " + kShortTimeFormat)));
  return styles;
}

// The exported fields: visible, with a display name that is not blank.
std::vector<dataset::TField*> ExportedFields(dataset::TDataSet& dataset) {
  std::vector<dataset::TField*> fields;
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    dataset::TField& field = dataset.Fields()[i];
    if (field.Visible() && !text::IsBlank(field.DisplayName())) fields.push_back(&field);
  }
  return fields;
}

// One field's value of the current row in its cell, added to the page's sums where it counts.
void WriteValue(xls::Sheet& sheet, std::uint32_t row, std::uint32_t c, dataset::TField& field,
                const TWorkbookStyles& styles, TReportPage::TSums& sums) {
  const std::string display = field.DisplayText();
  if (TReportPage::StripNumber(display).empty()) return;
  const auto sumIndex = static_cast<std::size_t>(field.Index());
  switch (field.DataType()) {
    case dataset::ftSmallint:
    case dataset::ftInteger:
    case dataset::ftWord:
    case dataset::ftBoolean:
    case dataset::ftLargeint: {
      const double value =
          field.DataType() == dataset::ftBoolean ? (field.AsBoolean() ? 1.0 : 0.0) : double(field.AsLargeInt());
      sheet.setNumber(row, c, value);
      if (sumIndex < sums.size()) sums[sumIndex] += value;
      break;
    }
    case dataset::ftAutoInc:
      sheet.setNumber(row, c, double(field.AsLargeInt()));
      break;
    case dataset::ftFloat:
    case dataset::ftCurrency: {
      const double value = NumberFromText(display);
      sheet.setNumber(row, c, std::isfinite(value) ? value : 0.0, styles.Float);
      if (!field.IsNull() && sumIndex < sums.size()) sums[sumIndex] += field.AsFloat();
      break;
    }
    case dataset::ftDate:
    case dataset::ftTime:
    case dataset::ftDateTime: {
      const double value = field.AsDateTime().Value;
      const double day = std::trunc(value);
      const xls::Style style = day == 0 ? styles.Time : (value != day ? styles.DateTime : styles.Date);
      if (value >= 0) {
        sheet.setNumber(row, c, value, style);
      } else {
        sheet.setText(row, c, display);  // before 1899-12-30: no serial day in a workbook
      }
      break;
    }
    default:
      sheet.setText(row, c, display);
      break;
  }
}

// The Summa row: the page's sums of the summed columns, formatted as the page shows them.
void WriteSumRow(TReportPage& page, xls::Sheet& sheet, std::uint32_t row, const std::vector<dataset::TField*>& fields,
                 const TWorkbookStyles& styles) {
  const TReportPage::TSums& sums = page.Sums();
  for (std::uint32_t c = 0; c < fields.size(); ++c) {
    const dataset::TField& field = *fields[c];
    if (page.SumFields().Contains(field.FieldName())) {
      const double sum = sums[static_cast<std::size_t>(field.Index())];
      const double value = NumberFromText(dataset::FormatFloat(field.DisplayFormat(), sum));
      sheet.setNumber(row, c, std::isfinite(value) ? value : 0.0, styles.Summa);
    } else {
      sheet.setBlank(row, c, styles.Summa);
    }
    sheet.autoFitColumn(c);
  }
  sheet.setText(row, 0, "Summa", styles.Heading);
}

}  // namespace

std::string TReportWorkbook::Build() {
  dataset::TDataSet& dataset = FPage.ReportDataset();
  // The workbook's numbers are read back with a decimal comma, for this export only.
  const dataset::TFormatScope format({',', dataset::ThousandSeparator()});

  const std::string& mask = FPage.NumberFormat();
  xls::Workbook book;
  const TWorkbookStyles styles = AddStyles(book, xls::excelNumberFormat(FirstSection(mask)));
  const std::vector<dataset::TField*> fields = ExportedFields(dataset);
  std::vector<std::pair<std::string, std::string>> headings;
  bool twoHeadingRows = false;
  for (const dataset::TField* field : fields) {
    headings.push_back(SplitAtBr(field->DisplayName()));
    if (headings.back().first.size() != field->DisplayName().size()) twoHeadingRows = true;
  }

  TSheetWriter out(book);
  const auto writeHeadings = [&] {
    for (std::uint32_t c = 0; c < headings.size(); ++c) {
      out.Sheet().setText(out.Row(), c, headings[c].first, styles.Heading);
      out.Sheet().autoFitColumn(c);
    }
    if (twoHeadingRows) {
      out.NextRow();
      for (std::uint32_t c = 0; c < headings.size(); ++c)
        out.Sheet().setText(out.Row(), c, headings[c].second, styles.Heading);
    }
  };

  out.Sheet().setText(0, 0, FPage.ReportName(), styles.Title);
  for (const auto& [name, value] : FPage.Criteria()) {
    out.NextRow();
    out.Sheet().setText(out.Row(), 0, name + ":" + value, styles.Criteria);
  }
  out.NextRow();
  writeHeadings();

  TReportPage::TSums& sums = FPage.Sums();
  while (!dataset.Eof() && !dataset.IsEmpty()) {
    out.NextRow(writeHeadings);
    for (std::uint32_t c = 0; c < fields.size(); ++c) {
      WriteValue(out.Sheet(), out.Row(), c, *fields[c], styles, sums);
      out.Sheet().autoFitColumn(c);
    }
    dataset.Next();
  }
  if (!FPage.SumFields().Empty()) {
    FPage.DoSums();
    out.NextRow(writeHeadings);
    WriteSumRow(FPage, out.Sheet(), out.Row(), fields, styles);
  }
  return book.saveToString();
}

}  // namespace kalvora::pages
