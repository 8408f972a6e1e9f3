#include "reportservice/pages/reportworkbook.h"

#include <cmath>
#include <vector>

#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "platform/xls/workbook.h"
#include "reportservice/pages/reportpage.h"

namespace kalvora::pages {

namespace {

// The system's short date and time formats.
constexpr const char* kShortDateFormat = "yyyy-mm-dd";
constexpr const char* kShortTimeFormat = "hh:mm";

bool IsBlank(std::string_view text) {
  for (char c : text)
    if (c != ' ') return false;
  return true;
}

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

std::string TReportWorkbook::Build() {
  dataset::TDataSet& dataset = FPage.ReportDataset();
  // The workbook's numbers are read back with a decimal comma, for this export only.
  const dataset::TFormatScope format({',', dataset::ThousandSeparator()});

  const std::string& mask = FPage.NumberFormat();
  const std::string numberFormat = xls::excelNumberFormat(FirstSection(mask));

  xls::Workbook book;
  const xls::CellFormat plain;
  const xls::Style titleStyle = book.addStyle(plain.withBold().withFontColour(xls::colour::blue));
  const xls::Style criteriaStyle = book.addStyle(plain.withFontSize(8));
  const xls::CellFormat headingFormat = plain.withBold().withFill(xls::colour::silver);
  const xls::Style headingStyle = book.addStyle(headingFormat);
  const xls::Style floatStyle = book.addStyle(plain.withNumberFormat(numberFormat));
  const xls::Style summaStyle = book.addStyle(headingFormat.withNumberFormat(numberFormat));
  const xls::Style dateStyle = book.addStyle(plain.withNumberFormat(xls::excelDateTimeFormat(kShortDateFormat)));
  const xls::Style timeStyle = book.addStyle(plain.withNumberFormat(xls::excelDateTimeFormat(kShortTimeFormat)));
  const xls::Style dateTimeStyle = book.addStyle(
      plain.withNumberFormat(xls::excelDateTimeFormat(std::string(kShortDateFormat) + " " + kShortTimeFormat)));

  // The exported fields: visible, with a display name that is not blank.
  std::vector<dataset::TField*> fields;
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    dataset::TField& field = dataset.Fields()[i];
    if (field.Visible() && !IsBlank(field.DisplayName())) fields.push_back(&field);
  }
  std::vector<std::pair<std::string, std::string>> headings;
  bool twoHeadingRows = false;
  for (const dataset::TField* field : fields) {
    headings.push_back(SplitAtBr(field->DisplayName()));
    if (headings.back().first.size() != field->DisplayName().size()) twoHeadingRows = true;
  }

  TSheetWriter out(book);
  const auto writeHeadings = [&] {
    for (std::uint32_t c = 0; c < headings.size(); ++c) {
      out.Sheet().setText(out.Row(), c, headings[c].first, headingStyle);
      out.Sheet().autoFitColumn(c);
    }
    if (twoHeadingRows) {
      out.NextRow();
      for (std::uint32_t c = 0; c < headings.size(); ++c) out.Sheet().setText(out.Row(), c, headings[c].second, headingStyle);
    }
  };

  out.Sheet().setText(0, 0, FPage.ReportName(), titleStyle);
  for (const auto& [name, value] : FPage.Criteria()) {
    out.NextRow();
    out.Sheet().setText(out.Row(), 0, name + ":" + value, criteriaStyle);
  }
  out.NextRow();
  writeHeadings();

  TReportPage::TSums& sums = FPage.Sums();
  while (!dataset.Eof() && !dataset.IsEmpty()) {
    out.NextRow(writeHeadings);
    xls::Sheet& sheet = out.Sheet();
    const std::uint32_t row = out.Row();
    for (std::uint32_t c = 0; c < fields.size(); ++c) {
      dataset::TField& field = *fields[c];
      const std::string display = field.DisplayText();
      if (!TReportPage::StripNumber(display).empty()) {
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
            sheet.setNumber(row, c, std::isfinite(value) ? value : 0.0, floatStyle);
            if (!field.IsNull() && sumIndex < sums.size()) sums[sumIndex] += field.AsFloat();
            break;
          }
          case dataset::ftDate:
          case dataset::ftTime:
          case dataset::ftDateTime: {
            const double value = field.AsDateTime().Value;
            const double day = std::trunc(value);
            const xls::Style style = day == 0 ? timeStyle : (value != day ? dateTimeStyle : dateStyle);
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
      sheet.autoFitColumn(c);
    }
    dataset.Next();
  }

  if (!FPage.SumFields().Empty()) {
    FPage.DoSums();
    out.NextRow(writeHeadings);
    xls::Sheet& sheet = out.Sheet();
    const std::uint32_t row = out.Row();
    for (std::uint32_t c = 0; c < fields.size(); ++c) {
      const dataset::TField& field = *fields[c];
      if (FPage.SumFields().Contains(field.FieldName())) {
        const double sum = sums[static_cast<std::size_t>(field.Index())];
        const double value = NumberFromText(dataset::FormatFloat(field.DisplayFormat(), sum));
        sheet.setNumber(row, c, std::isfinite(value) ? value : 0.0, summaStyle);
      } else {
        sheet.setBlank(row, c, summaStyle);
      }
      sheet.autoFitColumn(c);
    }
    sheet.setText(row, 0, "Summa", headingStyle);
  }
  return book.saveToString();
}

}  // namespace kalvora::pages
