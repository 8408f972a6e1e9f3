// The workbook's fonts, number formats and XF records.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/xls/workbook.h"

namespace kalvora::xls::detail {

// Index of the first cell XF: XFs 0 to 14 are the built-in style XFs.
inline constexpr std::uint16_t kFirstCellXf = 15;
// Excel 97 keeps at most about 4000 XF records.
inline constexpr std::size_t kMaxXfs = 4000;

class StyleTable {
 public:
  StyleTable();

  // The XF index of a cell format; validates it and adds font, number format
  // and XF as needed.
  std::uint16_t add(const CellFormat& format);
  std::size_t xfCount() const { return kFirstCellXf + cellFormats_.size(); }
  // The format of a cell XF (index from kFirstCellXf).
  const CellFormat& cellFormat(std::uint16_t xf) const { return cellFormats_.at(xf - kFirstCellXf); }

  // FONT, FORMAT, XF and STYLE records, in that order.
  void writeRecords(std::string& out) const;

 private:
  struct FormatHash {
    std::size_t operator()(const CellFormat& format) const;
  };
  struct Xf {
    std::uint16_t font;
    std::uint16_t numberFormat;
  };

  std::uint16_t fontIndex(const Font& font);
  std::uint16_t numberFormatIndex(const std::string& code);

  std::vector<Font> fonts_;                  // FONT records in order; record 4 and on have index + 1
  std::vector<std::string> numberFormats_;   // custom formats, indices from 164
  std::vector<CellFormat> cellFormats_;
  std::vector<Xf> cellXfs_;
  std::unordered_map<CellFormat, std::uint16_t, FormatHash> index_;
};

}  // namespace kalvora::xls::detail
