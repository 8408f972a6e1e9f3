// LibreOffice Calc, a real spreadsheet program, opens every kind of workbook the programs
// write: the workbook library's own (texts, number formats shown as formatted, a shared
// string long enough to continue), tessaro's balance report, ledger pages, fixed assets and
// personnel workbooks asked over loopback HTTP on a copy of the demo, and brimvall's invoice
// and account statement exports made by its session on the demo host. Calc is started once
// for all the programs' workbooks; what it read is compared cell by cell with what xlrd reads
// from the same file (calc_agrees.py). Fails (never skips) where Calc is not installed:
// scripts/install-deps installs it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "personnel_support.h"
#include "platform/xls/workbook.h"
#include "supplierweb/kontostatement.h"
#include "supplierweb/servercontroller.h"
#include "supplierweb/usersession.h"
#include "tests/support/readback.h"

namespace {

namespace fs = std::filesystem;
using kalvora::reportservice::test::ReadFile;
using kalvora::reportservice::test::WriteFile;
using kalvora::testsupport::RunCommand;
using kalvora::testsupport::TTempFolder;

constexpr const char* kCalc = "/usr/bin/soffice";

// Runs Calc headless once over the files; each becomes <name>.csv in the folder, its first
// sheet in UTF-8 with comma and quote. shown: cells as shown (formatted) or their values.
// Empty when Calc ran; otherwise what went wrong.
std::string ConvertToCsv(const fs::path& folder, const std::vector<fs::path>& files, bool shown) {
  if (!fs::exists(kCalc)) return "LibreOffice Calc (soffice) is not installed: run scripts/install-deps";
  const std::string dir = folder.string();
  std::string command = "cd '" + dir + "' && HOME='" + dir + "' timeout 900 " + kCalc +
                        " -env:UserInstallation=file://" + dir + "/profile --headless --convert-to " +
                        "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true," + (shown ? "true" : "false") +
                        "' --outdir '" + dir + "'";
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  int status = -1;
  const std::string output = RunCommand(command + " 2>&1", &status);
  return status == 0 ? std::string() : "soffice exited with " + std::to_string(status) + ": " + output;
}

TEST(CalcReadsWorkbooks, TheLibrarysTextsAndFormatsAsShown) {
  using namespace kalvora::xls;
  TWorkbook book;
  TSheet& sheet = book.AddSheet("Fakturor");
  book.AddSheet("Blad2");
  const TStyle heading = book.AddStyle(TCellFormat().WithBold().WithFill(colour::kSilver));
  const TStyle amount = book.AddStyle(TCellFormat().WithNumberFormat("0.00"));
  const TStyle date = book.AddStyle(TCellFormat().WithNumberFormat("0000-00-00"));
  sheet.SetText(0, 0, "Förfallodag", heading);
  sheet.SetText(0, 1, "Belopp €", heading);
  sheet.SetNumber(1, 0, 20100315, date);
  sheet.SetNumber(1, 1, 1234.5, amount);
  std::string longText;  // long enough for the SST to continue
  for (int i = 0; i < 6000; ++i) longText += i % 2 ? "å" : "€";
  sheet.SetText(2, 0, longText);

  TTempFolder dir("kalvora-calc");
  const fs::path file = dir.Path() / "lo.xls";
  book.SaveToFile(file);
  ASSERT_EQ(ConvertToCsv(dir.Path(), {file}, true), "");
  ASSERT_TRUE(fs::exists(dir.Path() / "lo.csv")) << "LibreOffice wrote no CSV";
  EXPECT_EQ(ReadFile(dir.Path() / "lo.csv"), "Förfallodag,Belopp €\n2010-03-15,1234.50\n" + longText + ",\n");
}

// One workbook of the programs: the file it is saved as, and the text of its first text cell.
struct TBook {
  std::string File, FirstText;
};

class CalcReadsTheProgramsWorkbooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = new TTempFolder("kalvora-calc");
    Problems = new std::string;
    FetchTessaroWorkbooks();
    WriteBrimvallExports();
    std::vector<fs::path> files;
    for (const TBook& book : Books()) files.push_back(Folder->Path() / book.File);
    *Problems += ConvertToCsv(Folder->Path(), files, false);
    std::string command = "/usr/bin/python3 '" KALVORA_SOURCE_DIR "/tests/demo/calc_agrees.py'";
    for (const TBook& book : Books()) {
      const fs::path file = Folder->Path() / book.File;
      command += " '" + file.string() + "' '" + fs::path(file).replace_extension(".csv").string() + "'";
    }
    Readings = new std::string(RunCommand(command + " 2>&1"));
  }
  static void TearDownTestSuite() {
    delete Readings;
    delete Problems;
    delete Folder;
  }

  // Every workbook kind, with the text each begins with.
  static const std::vector<TBook>& Books() {
    static const std::vector<TBook> books{
        {"saldorapport.xls", "Resultat per ansvar"},
        {"transaktioner.xls", "Bokföringstransaktioner"},
        {"verifikation.xls", "Bokföringsverifikat"},
        {"kundfakturor.xls", "Förteckning  kundfakturor"},
        {"fakturarader.xls", "Fakturarader"},
        {"anlaggningar.xls", "Specifikation av kapitalkostnader"},
        {"anlaggningshistorik.xls", "Objekthistorik"},
        {"personal.xls", "Personalkostnader"},
        {"Fakturor.xls", "Förfallodag"},
        {"Kontoutdrag.xls", "År"},
    };
    return books;
  }

  // tessaro's workbooks, asked as a personnel user (the personnel report needs the login).
  static void FetchTessaroWorkbooks() {
    const std::map<std::string, std::string> targets{
        {"saldorapport.xls", "/saldo.dll/show?ftg=1&id=ANSV01&del=1&excel=yes"},
        {"transaktioner.xls", "/trans.dll?excel=yes&ftg=1&periodfr=202501&periodto=202501&ka=2440"},
        {"verifikation.xls", "/ver.dll?excel=yes&ftg=1&vernr=900001&bokdat=20250307&ttyp=816"},
        {"kundfakturor.xls", "/reslist.dll?excel=yes&ftg=1&periodfr=202501&periodto=202511&ka=3010&xa=j"},
        {"fakturarader.xls", "/resrad.dll?excel=yes&ftg=1&faknr=900002"},
        {"anlaggningar.xls", "/objlist.dll?excel=yes&ftg=1&periodfr=202501&periodto=202511&ka=7832"},
        {"anlaggningshistorik.xls", "/objhist.dll?excel=yes&ftg=1&objnr=0000001234"},
        {"personal.xls", "/person.dll?typ=7&excel=yes&periodfr=202412&periodto=202502"},
    };
    try {
      const personneltest::TDemo demo("ANNA", "101234", "pin");
      for (const auto& [file, target] : targets) {
        const personneltest::TAnswer answer = demo.Get(target);
        if (answer.ContentType.value_or("") != "application/ms-excel")
          *Problems += target + " answered " + answer.Status + " " + answer.ContentType.value_or("") + "\n";
        WriteFile(Folder->Path() / file, answer.Raw);
      }
    } catch (const std::exception& e) {
      *Problems += std::string("tessaro: ") + e.what() + "\n";
    }
  }

  // brimvall's two exports, made by its session as the export buttons make them.
  static void WriteBrimvallExports() {
    using namespace kalvora::supplierweb;
    TIWServerController controller(TServerControllerOptions{
        .ProgramFolder = KALVORA_DEMO_HOST, .BindAddress = {}, .Clock = nullptr, .MachineName = {}});
    TIWUserSession session;
    session.SetCompany("001");
    session.OpenInvoices("1002", "01");
    WriteFile(Folder->Path() / "Fakturor.xls", session.DatasetToExcel(session.Invoices));
    controller.LoadAccountPartNames(1, session.FAccountPartNames(), &session.FAccountPartIndexes());
    TAccountRequest request{
        .Company = "001", .From = "2501", .Tom = "2512", .ShownPart = 0, .Value = "5", .Summera = true, .Rows = {}};
    session.OpenAccountStatement(BuildSaldonSQL(request), BuildTransSQL(request));
    session.KontoSearch.FieldByName("Link").SetVisible(false);
    WriteFile(Folder->Path() / "Kontoutdrag.xls", session.DatasetToExcel(session.KontoSearch));
  }

  static inline TTempFolder* Folder = nullptr;
  static inline std::string* Problems = nullptr;
  static inline std::string* Readings = nullptr;
};

TEST_F(CalcReadsTheProgramsWorkbooks, CalcAndXlrdReadTheSameCells) {
  EXPECT_EQ(*Problems, "");
  for (const TBook& book : Books()) {
    SCOPED_TRACE(book.File);
    std::istringstream lines(*Readings);
    std::string summary, differences;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(book.File + " ", 0) != 0) continue;
      if (line.find(" rows=") == book.File.size()) summary = line;
      else differences += line + "\n";
    }
    EXPECT_EQ(differences, "");
    EXPECT_NE(summary.find(" first=\"" + book.FirstText + "\""), std::string::npos) << summary << "\n" << *Readings;
    const std::size_t cells = summary.find(" cells=");
    EXPECT_GT(cells == std::string::npos ? 0 : std::stoi(summary.substr(cells + 7)), 6) << summary;
  }
}

}  // namespace
