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

class TStyleTable {
 public:
  TStyleTable();

  // The XF index of a cell format; validates it and adds font, number format
  // and XF as needed.
  std::uint16_t Add(const TCellFormat& format);
  std::size_t XfCount() const { return kFirstCellXf + FCellFormats.size(); }
  // The format of a cell XF (index from kFirstCellXf).
  const TCellFormat& CellFormat(std::uint16_t xf) const { return FCellFormats.at(xf - kFirstCellXf); }

  // FONT, FORMAT, XF and STYLE records, in that order.
  void WriteRecords(std::string& out) const;

 private:
  struct TFormatHash {
    std::size_t operator()(const TCellFormat& format) const;
  };
  struct TXf {
    std::uint16_t Font;
    std::uint16_t NumberFormat;
  };

  std::uint16_t FontIndex(const TFont& font);
  std::uint16_t NumberFormatIndex(const std::string& code);

  std::vector<TFont> FFonts;                // FONT records in order; record 4 and on have index + 1
  std::vector<std::string> FNumberFormats;  // custom formats, indices from 164
  std::vector<TCellFormat> FCellFormats;
  std::vector<TXf> FCellXfs;
  std::unordered_map<TCellFormat, std::uint16_t, TFormatHash> FIndex;
};

}  // namespace kalvora::xls::detail
