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
  explicit TSheetWriter(xls::TWorkbook& book) : FBook(book), FSheet(&book.AddSheet()) {}

  xls::TSheet& Sheet() { return *FSheet; }
  std::uint32_t Row() const { return FRow; }
  // Moves to the next row; a full sheet is followed by a new one that starts with the
  // repeated heading rows.
  template <class THeadings>
  void NextRow(const THeadings& writeHeadings) {
    if (FRow + 1 < xls::kMaxRows) {
      ++FRow;
      return;
    }
    FSheet = &FBook.AddSheet();
    FRow = 0;
    writeHeadings();
    ++FRow;
  }
  void NextRow() { ++FRow; }

 private:
  xls::TWorkbook& FBook;
  xls::TSheet* FSheet;
  std::uint32_t FRow = 0;
};

}  // namespace

namespace {

// The cell styles of the report's workbook.
struct TWorkbookStyles {
  xls::TStyle Title, Criteria, Heading, Float, Summa, Date, Time, DateTime;
};

TWorkbookStyles AddStyles(xls::TWorkbook& book, const std::string& numberFormat) {
  const xls::TCellFormat plain;
  const xls::TCellFormat headingFormat = plain.WithBold().WithFill(xls::colour::kSilver);
  TWorkbookStyles styles;
  styles.Title = book.AddStyle(plain.WithBold().WithFontColour(xls::colour::kBlue));
  styles.Criteria = book.AddStyle(plain.WithFontSize(8));
  styles.Heading = book.AddStyle(headingFormat);
  styles.Float = book.AddStyle(plain.WithNumberFormat(numberFormat));
  styles.Summa = book.AddStyle(headingFormat.WithNumberFormat(numberFormat));
  styles.Date = book.AddStyle(plain.WithNumberFormat(xls::ExcelDateTimeFormat(kShortDateFormat)));
  styles.Time = book.AddStyle(plain.WithNumberFormat(xls::ExcelDateTimeFormat(kShortTimeFormat)));
  styles.DateTime = book.AddStyle(
      plain.WithNumberFormat(xls::ExcelDateTimeFormat(std::string(kShortDateFormat) + " " + kShortTimeFormat)));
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

// One field's value of the current row added to the page's sums: integer fields by their
// integer values, float and currency fields by their values. Every exported row counts, also
// one whose cell stays empty because its value rounds to nothing under the display mask (or a
// handler shows no text), so that the Summa row holds the sums the page's own Summa shows.
void AddToSums(dataset::TField& field, TReportPage::TSums& sums) {
  const auto sumIndex = static_cast<std::size_t>(field.Index());
  if (sumIndex >= sums.size() || field.IsNull()) return;
  switch (field.DataType()) {
    case dataset::ftSmallint:
    case dataset::ftInteger:
    case dataset::ftWord:
    case dataset::ftLargeint: sums[sumIndex] += double(field.AsLargeInt()); break;
    case dataset::ftBoolean: sums[sumIndex] += field.AsBoolean() ? 1.0 : 0.0; break;
    case dataset::ftFloat:
    case dataset::ftCurrency: sums[sumIndex] += field.AsFloat(); break;
    default: break;
  }
}

// One field's value of the current row in its cell; a display text that is empty without its
// blanks and percent signs leaves the cell empty.
void WriteValue(xls::TSheet& sheet, std::uint32_t row, std::uint32_t c, dataset::TField& field,
                const TWorkbookStyles& styles) {
  const std::string display = field.DisplayText();
  if (TReportPage::StripNumber(display).empty()) return;
  switch (field.DataType()) {
    case dataset::ftSmallint:
    case dataset::ftInteger:
    case dataset::ftWord:
    case dataset::ftBoolean:
    case dataset::ftLargeint:
      sheet.SetNumber(
          row, c,
          field.DataType() == dataset::ftBoolean ? (field.AsBoolean() ? 1.0 : 0.0) : double(field.AsLargeInt()));
      break;
    case dataset::ftAutoInc: sheet.SetNumber(row, c, double(field.AsLargeInt())); break;
    case dataset::ftFloat:
    case dataset::ftCurrency: {
      const double value = NumberFromText(display);
      sheet.SetNumber(row, c, std::isfinite(value) ? value : 0.0, styles.Float);
      break;
    }
    case dataset::ftDate:
    case dataset::ftTime:
    case dataset::ftDateTime: {
      const double value = field.AsDateTime().Value;
      const double day = std::trunc(value);
      const xls::TStyle style = day == 0 ? styles.Time : (value != day ? styles.DateTime : styles.Date);
      if (value >= 0) {
        sheet.SetNumber(row, c, value, style);
      } else {
        sheet.SetText(row, c, display);  // before 1899-12-30: no serial day in a workbook
      }
      break;
    }
    default: sheet.SetText(row, c, display); break;
  }
}

// The Summa row: the page's sums of the summed columns, formatted as the page shows them.
void WriteSumRow(TReportPage& page, xls::TSheet& sheet, std::uint32_t row, const std::vector<dataset::TField*>& fields,
                 const TWorkbookStyles& styles) {
  const TReportPage::TSums& sums = page.Sums();
  for (std::uint32_t c = 0; c < fields.size(); ++c) {
    const dataset::TField& field = *fields[c];
    if (page.SumFields().Contains(field.FieldName())) {
      const double sum = sums[static_cast<std::size_t>(field.Index())];
      const double value = NumberFromText(dataset::FormatFloat(field.DisplayFormat(), sum));
      sheet.SetNumber(row, c, std::isfinite(value) ? value : 0.0, styles.Summa);
    } else {
      sheet.SetBlank(row, c, styles.Summa);
    }
    sheet.AutoFitColumn(c);
  }
  sheet.SetText(row, 0, "Summa", styles.Heading);
}

}  // namespace

std::string TReportWorkbook::Build() {
  dataset::TDataSet& dataset = FPage.ReportDataset();
  // The workbook's numbers are read back with a decimal comma, for this export only.
  const dataset::TFormatScope format({',', dataset::ThousandSeparator()});

  const std::string& mask = FPage.NumberFormat();
  xls::TWorkbook book;
  const TWorkbookStyles styles = AddStyles(book, xls::ExcelNumberFormat(FirstSection(mask)));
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
      out.Sheet().SetText(out.Row(), c, headings[c].first, styles.Heading);
      out.Sheet().AutoFitColumn(c);
    }
    if (twoHeadingRows) {
      out.NextRow();
      for (std::uint32_t c = 0; c < headings.size(); ++c)
        out.Sheet().SetText(out.Row(), c, headings[c].second, styles.Heading);
    }
  };

  out.Sheet().SetText(0, 0, FPage.ReportName(), styles.Title);
  for (const auto& [name, value] : FPage.Criteria()) {
    out.NextRow();
    out.Sheet().SetText(out.Row(), 0, name + ":" + value, styles.Criteria);
  }
  out.NextRow();
  writeHeadings();

  TReportPage::TSums& sums = FPage.Sums();
  while (!dataset.Eof() && !dataset.IsEmpty()) {
    out.NextRow(writeHeadings);
    for (std::uint32_t c = 0; c < fields.size(); ++c) {
      AddToSums(*fields[c], sums);
      WriteValue(out.Sheet(), out.Row(), c, *fields[c], styles);
      out.Sheet().AutoFitColumn(c);
    }
    dataset.Next();
  }
  if (!FPage.SumFields().Empty()) {
    FPage.DoSums();
    out.NextRow(writeHeadings);
    WriteSumRow(FPage, out.Sheet(), out.Row(), fields, styles);
  }
  return book.SaveToString();
}

}  // namespace kalvora::pages
