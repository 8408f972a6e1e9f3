// The export of a dataset as an Excel workbook (TIWUserSession::DatasetToExcel).
#include <cmath>

#include "platform/dataset/displaymask.h"
#include "platform/dataset/field.h"
#include "platform/dataset/dataset.h"
#include "platform/text/encoding.h"
#include "platform/xls/workbook.h"
#include "supplierweb/usersession.h"

namespace kalvora::supplierweb {

namespace {

using dataset::TField;

struct THeader {
  TField* Field;
  std::string First, Second;
};

// The fields that are exported: visible, with a label that is not blank. A label holding
// "<br>" (in any case) is split over two header rows.
std::vector<THeader> ExportedFields(dataset::TDataSet& data, bool& twoRows) {
  std::vector<THeader> headers;
  twoRows = false;
  for (int i = 0; i < data.FieldCount(); ++i) {
    TField& field = data.Fields()[i];
    const std::string& label = field.DisplayLabel();
    if (!field.Visible() || label.find_first_not_of(' ') == std::string::npos) continue;
    const std::size_t br = text::LowerCase(label).find("<br>");
    if (br == std::string::npos) {
      headers.push_back({&field, label, {}});
    } else {
      twoRows = true;
      headers.push_back({&field, label.substr(0, br), label.substr(br + 4)});
    }
  }
  return headers;
}

bool IsIntegerType(dataset::TFieldType type) {
  using namespace dataset;
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftBoolean || type == ftLargeint ||
         type == ftAutoInc;
}

// Days since 1899-12-30: the workbook's day numbers are the data layer's date values.
double SerialDay(const TField& field) { return field.AsDateTime().Value; }

void WriteCell(xls::Sheet& sheet, std::uint32_t row, std::uint32_t column, const TField& field, const std::string& shown,
               const std::string& stripped, xls::Style amount, xls::Style date) {
  using namespace dataset;
  const TFieldType type = field.DataType();
  if (IsStringType(type)) {
    sheet.setText(row, column, shown);
  } else if (IsIntegerType(type)) {
    sheet.setNumber(row, column, static_cast<double>(field.AsLargeInt()));
  } else if (type == ftFloat || type == ftCurrency) {
    const std::optional<double> number = TryStrToFloat(stripped);
    sheet.setNumber(row, column, number && std::isfinite(*number) ? *number : 0.0, amount);
  } else if (type == ftDate || type == ftTime || type == ftDateTime) {
    sheet.setNumber(row, column, SerialDay(field), date);
  } else {
    sheet.setText(row, column, shown);
  }
}

}  // namespace

// Sheet one holds a bold, filled header row (two when a label holds "<br>") and one row
// per record; sheet two stays empty. Amounts are numbers with the amount format; a cell
// whose text is empty without its blanks and "%" is not written. The dataset is left after
// its last record.
std::string TIWUserSession::DatasetToExcel(dataset::TDataSet& data) {
  dataset::SetDecimalSeparator(',');
  xls::Workbook book;
  xls::Sheet& sheet = book.addSheet();
  book.addSheet();
  const xls::Style header = book.addStyle(xls::CellFormat().withBold().withFill(xls::colour::silver));
  const xls::Style amount =
      book.addStyle(xls::CellFormat().withNumberFormat(xls::excelNumberFormat(FirstSectionOf(FAmountFormatText))));
  const xls::Style date = book.addStyle(xls::CellFormat().withNumberFormat("yyyy-mm-dd"));
  data.First();
  bool twoRows = false;
  const std::vector<THeader> headers = ExportedFields(data, twoRows);
  std::uint32_t row = 0;
  for (std::uint32_t c = 0; c < headers.size(); ++c) sheet.setText(row, c, headers[c].First, header);
  if (twoRows) {
    ++row;
    for (std::uint32_t c = 0; c < headers.size(); ++c) sheet.setText(row, c, headers[c].Second, header);
  }
  ++row;
  for (; !data.Eof(); data.Next(), ++row) {
    for (std::uint32_t c = 0; c < headers.size(); ++c) {
      const TField& field = *headers[c].Field;
      const std::string shown = field.DisplayText();
      const std::string stripped = StripNumber(shown);
      if (stripped.find_first_not_of(' ') != std::string::npos)
        WriteCell(sheet, row, c, field, shown, stripped, amount, date);
      sheet.autoFitColumn(c);
    }
  }
  for (std::uint32_t c = 0; c < headers.size(); ++c) sheet.autoFitColumn(c);
  return book.saveToString();
}

std::string TIWUserSession::FirstSectionOf(std::string_view format) { return std::string(format.substr(0, format.find(';'))); }

}  // namespace kalvora::supplierweb
