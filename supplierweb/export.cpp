// The export of a dataset as an Excel workbook (TIWUserSession::DatasetToExcel).
#include <cmath>

#include "platform/dataset/dataset.h"
#include "platform/dataset/displaymask.h"
#include "platform/dataset/field.h"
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

void WriteCell(xls::TSheet& sheet, std::uint32_t row, std::uint32_t column, const TField& field,
               const std::string& shown, const std::string& stripped, xls::TStyle amount, xls::TStyle date) {
  using namespace dataset;
  const TFieldType type = field.DataType();
  if (IsStringType(type)) {
    sheet.SetText(row, column, shown);
  } else if (IsIntegerType(type)) {
    sheet.SetNumber(row, column, static_cast<double>(field.AsLargeInt()));
  } else if (type == ftFloat || type == ftCurrency) {
    const std::optional<double> number = TryStrToFloat(stripped);
    sheet.SetNumber(row, column, number && std::isfinite(*number) ? *number : 0.0, amount);
  } else if (type == ftDate || type == ftTime || type == ftDateTime) {
    sheet.SetNumber(row, column, SerialDay(field), date);
  } else {
    sheet.SetText(row, column, shown);
  }
}

}  // namespace

// Sheet one holds a bold, filled header row (two when a label holds "<br>") and one row
// per record; sheet two stays empty. Amounts are numbers with the amount format; a cell
// whose text is empty without its blanks and "%" is not written. The dataset is left after
// its last record.
std::string TIWUserSession::DatasetToExcel(dataset::TDataSet& data) {
  dataset::SetDecimalSeparator(',');
  xls::TWorkbook book;
  xls::TSheet& sheet = book.AddSheet();
  book.AddSheet();
  const xls::TStyle header = book.AddStyle(xls::TCellFormat().WithBold().WithFill(xls::colour::kSilver));
  const xls::TStyle amount =
      book.AddStyle(xls::TCellFormat().WithNumberFormat(xls::ExcelNumberFormat(FirstSectionOf(FAmountFormatText))));
  const xls::TStyle date = book.AddStyle(xls::TCellFormat().WithNumberFormat("yyyy-mm-dd"));
  data.First();
  bool twoRows = false;
  const std::vector<THeader> headers = ExportedFields(data, twoRows);
  std::uint32_t row = 0;
  for (std::uint32_t c = 0; c < headers.size(); ++c) sheet.SetText(row, c, headers[c].First, header);
  if (twoRows) {
    ++row;
    for (std::uint32_t c = 0; c < headers.size(); ++c) sheet.SetText(row, c, headers[c].Second, header);
  }
  ++row;
  for (; !data.Eof(); data.Next(), ++row) {
    for (std::uint32_t c = 0; c < headers.size(); ++c) {
      const TField& field = *headers[c].Field;
      const std::string shown = field.DisplayText();
      const std::string stripped = StripNumber(shown);
      if (stripped.find_first_not_of(' ') != std::string::npos)
        WriteCell(sheet, row, c, field, shown, stripped, amount, date);
      sheet.AutoFitColumn(c);
    }
  }
  for (std::uint32_t c = 0; c < headers.size(); ++c) sheet.AutoFitColumn(c);
  return book.SaveToString();
}

std::string TIWUserSession::FirstSectionOf(std::string_view format) {
  return std::string(format.substr(0, format.find(';')));
}

}  // namespace kalvora::supplierweb
