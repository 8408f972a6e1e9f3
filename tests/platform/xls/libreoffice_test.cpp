// LibreOffice opens a workbook written here and shows texts and formatted
// numbers as expected. Skipped where LibreOffice is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/xls/workbook.h"
#include "xls_reader.h"

namespace kalvora::xls {
namespace {

// Writes one workbook, lets headless LibreOffice convert it to CSV and compares the whole CSV as
// one string. Style handles come from the book before the sheet uses them, and the file must be
// saved before the shell command runs. The temporary folder holds the workbook, the CSV and the
// LibreOffice profile.
TEST(XlsLibreOffice, ConvertsToCsvWithTextsAndFormats) {
  if (!std::filesystem::exists("/usr/bin/soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";

  TWorkbook book;
  TSheet& sheet = book.AddSheet("Fakturor");
  book.AddSheet("Blad2");
  const TStyle heading = book.AddStyle(TCellFormat().WithBold().WithFill(colour::kSilver));
  const TStyle amount = book.AddStyle(TCellFormat().WithNumberFormat("0.00"));
  const TStyle date = book.AddStyle(TCellFormat().WithNumberFormat("0000-00-00"));
  sheet.SetText(0, 0, "Förfallodag", heading);
  sheet.SetText(0, 1, "Belopp €", heading);
  // A plain number, not a date serial: the digit pattern 0000-00-00 splits 20100315 into
  // 2010-03-15.
  sheet.SetNumber(1, 0, 20100315, date);
  sheet.SetNumber(1, 1, 1234.5, amount);
  std::string longText;  // long enough for the SST to continue
  for (int i = 0; i < 6000; ++i) longText += i % 2 ? "å" : "€";
  sheet.SetText(2, 0, longText);

  testsupport::TTempFolder dir;
  const auto file = dir.Path() / "lo.xls";
  book.SaveToFile(file);
  // HOME and the profile lie in the temporary folder, so a user's own settings play no part.
  readback::RunOrFail("cd '" + dir.Path().string() + "' && HOME='" + dir.Path().string() +
                      "' timeout 120 /usr/bin/soffice -env:UserInstallation=file://" + dir.Path().string() +
                      "/profile --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 --outdir '" +
                      dir.Path().string() + "' '" + file.string() + "' >/dev/null 2>&1");
  std::ifstream in(dir.Path() / "lo.csv", std::ios::binary);
  ASSERT_TRUE(in) << "LibreOffice wrote no CSV";
  std::stringstream csv;
  csv << in.rdbuf();
  // The last row ends in a comma because column 1 is empty there.
  EXPECT_EQ(csv.str(), "Förfallodag,Belopp €\n2010-03-15,1234.50\n" + longText + ",\n");
}

}  // namespace
}  // namespace kalvora::xls
