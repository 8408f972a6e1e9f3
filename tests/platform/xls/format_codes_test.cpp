// Display masks and date/time formats of the data layer turned into Excel
// format codes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/xls/workbook.h"

namespace kalvora::xls {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(XlsFormatCodes, DisplayMasksBecomeNumberFormats) {
  const std::vector<Case> cases = {
      {"", "General"},
      {"### ### ### ### ###.00", "### ### ### ### ###.00"},  // blanks are shown as they stand
      {"### ### ### ### ###.00;;#", "### ### ### ### ###.00;-### ### ### ### ###.00;#"},  // empty negative section
      {"### ### ##0.00;;0", "### ### ##0.00;-### ### ##0.00;0"},
      {"###,###,##0.00;### ### ##0.00;0", "###,###,##0.00;### ### ##0.00;0"},
      {"0000-00-00", "0000-00-00"},
      {"0000-00-00;;#", "0000-00-00;-0000-00-00;#"},
      {"##00-00-00", "##00-00-00"},
      {"00", "00"},
      {"0.00;-0.00;", "0.00;-0.00;0.00"},  // empty zero section: the positive one
      {"0.0%", "0.0\"%\""},                // % is a literal, not a percentage
      {"0.00 kr", "0.00 \"kr\""},
      {"\"Summa: \"0", "\"Summa: \"0"},
      {"'a;b' 0", "\"a;b\" 0"},  // quoted ';' is text, not a section
      {"0.00E+00", "0.00E+00"},
      {"0;1;2;3", "0;\"1\";\"2\""},  // at most three sections
      {"#,##0 €", "#,##0 \"€\""},
      {"0 *@_?", "0 \"*@_?\""},
      {"0 'say \"hi\"'", "0 \"say \"\\\"\"hi\"\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExcelNumberFormat(c.input), c.expected) << c.input;
}

TEST(XlsFormatCodes, DateTimeFormatsBecomeExcelDateFormats) {
  const std::vector<Case> cases = {
      {"yyyy-mm-dd", "yyyy-mm-dd"},   {"YYYY-MM-DD", "yyyy-mm-dd"},
      {"yy/m/d", "yy/m/d"},           {"hh:nn", "hh:mm"},
      {"hh:nn:ss", "hh:mm:ss"},       {"yyyy-mm-dd hh:nn:ss.zzz", "yyyy-mm-dd hh:mm:ss.000"},
      {"h:nn am/pm", "h:mm AM/PM"},   {"h:nn ampm", "h:mm AM/PM"},
      {"d mmmm yyyy", "d mmmm yyyy"}, {"dddd 'den' d", "dddd \"den\" d"},
      {"\"vecka\" d", "\"vecka\" d"}, {"dd.mm.yyyy", "dd.mm.yyyy"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExcelDateTimeFormat(c.input), c.expected) << c.input;

  for (const std::string localeDependent : {"c", "ddddd", "dddddd", "t", "tt", "yyyy tt"}) {
    EXPECT_THROW(ExcelDateTimeFormat(localeDependent), std::invalid_argument) << localeDependent;
  }
}

}  // namespace
}  // namespace kalvora::xls
