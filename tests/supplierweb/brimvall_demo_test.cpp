// The user session's statements and calculated fields, the part names and the export, on the
// demo host through the real unixODBC and SQLite ODBC driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "supplierweb/kontostatement.h"
#include "supplierweb/servercontroller.h"
#include "supplierweb/usersession.h"
#include "tests/support/readback.h"
#include "tests/support/tempfolder.h"

namespace kalvora::supplierweb {
namespace {

class BrimvallDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FController = std::make_unique<TIWServerController>(TServerControllerOptions{
        .ProgramFolder = KALVORA_HOST_DIR, .BindAddress = {}, .Clock = nullptr, .MachineName = {}});
  }
  static void TearDownTestSuite() { FController.reset(); }
  void SetUp() override { FSession.SetCompany("001"); }

  std::vector<std::string> Names(dataaccess::TcsQuery& query, const char* field) {
    std::vector<std::string> names;
    for (query.First(); !query.Eof(); query.Next()) names.push_back(query.FieldByName(field).AsString());
    return names;
  }
  static bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  static inline std::unique_ptr<TIWServerController> FController;
  TIWUserSession FSession;
};

TEST_F(BrimvallDemo, SupplierSearchesKeepTheirRulesForClosedAndDiverseSuppliers) {
  struct TCase {
    const char* what;
    std::function<void(TIWUserSession&)> search;
    bool closed, diverse;
  } cases[] = {
      {"first list", [](TIWUserSession& s) { s.OpenSupplierList(); }, false, false},
      {"letter, active only", [](TIWUserSession& s) { s.FindSuppliersByLetter("c", true); }, false, false},
      {"letter, all", [](TIWUserSession& s) { s.FindSuppliersByLetter("C", false); }, true, false},
      {"letter N, all", [](TIWUserSession& s) { s.FindSuppliersByLetter("n", false); }, false, true},
      {"name, all", [](TIWUserSession& s) { s.FindSuppliersByName("", false); }, true, false},
      {"name, active only", [](TIWUserSession& s) { s.FindSuppliersByName("", true); }, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.search(FSession);
    const auto names = Names(FSession.SuppNames, "LNAMN");
    EXPECT_EQ(Has(names, "Café Ängsblomman"), c.closed);
    EXPECT_EQ(Has(names, "Nordisk Resebyrå AB"), c.diverse);
  }
  FSession.FindSuppliersByName("BERGSTRÖM", true);  // upper-cased on both sides
  ASSERT_EQ(Names(FSession.SuppNames, "LNAMN"), std::vector<std::string>{"Bergström & Söner El AB"});
  EXPECT_EQ(FSession.SuppNames.FieldByName("Link").AsString(), "1002;01;Bergström & Söner El AB");
  EXPECT_FALSE(FSession.SuppNames.FieldByName("Link").Visible());
  FSession.FindSuppliersByName("  ström", true);  // as typed, blanks included
  EXPECT_TRUE(FSession.SuppNames.IsEmpty());
}

TEST_F(BrimvallDemo, InvoiceRemarksAndNumbersFollowPaymentAndHistory) {
  FSession.SetCompany("1");
  FSession.OpenInvoices("1007", "01");
  dataaccess::TcsQuery& q = FSession.Invoices;
  int checked = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    const std::string number = q.FieldByName("RFAKNR").AsString();
    EXPECT_EQ(q.FieldByName("CalcNR").AsString(), number.empty() ? q.FieldByName("ROCR").AsString() : number);
    const std::string remark = q.FieldByName("CalcAnm").AsString();
    if (q.FieldByName("RSDAT").AsInteger() <= 0) {
      EXPECT_EQ(remark, "");
    } else if (q.FieldByName("RHIST").AsString() == "M") {
      EXPECT_EQ(remark, "Makulerad " + q.FieldByName("RSDAT").DisplayText());
      EXPECT_EQ(remark.size(), std::string("Makulerad 2024-12-25").size());
      ++checked;
    } else {
      EXPECT_EQ(remark, "Betald " + std::to_string(q.FieldByName("BETDAT").AsInteger()));
    }
  }
  EXPECT_EQ(checked, 1);  // the cancelled invoice 145 of supplier 1007
  EXPECT_EQ(q.FieldByName("RFFDAG").DisplayText().size(), 10u);
}

TEST_F(BrimvallDemo, TheExportHoldsTypedCellsAndOnlyAHeaderForNoRows) {
  FSession.OpenInvoices("no such supplier", "01");
  const std::string empty = FSession.DatasetToExcel(FSession.Invoices);
  FSession.OpenInvoices("1002", "01");
  const std::string full = FSession.DatasetToExcel(FSession.Invoices);
  const int rows = FSession.Invoices.RecordCount();
  ASSERT_GT(rows, 1);
  EXPECT_TRUE(FSession.Invoices.Eof());
  const testsupport::TTempFolder folder("brimvall-export");
  const std::filesystem::path& dir = folder.Path();
  std::ofstream(dir / "empty.xls", std::ios::binary) << empty;
  std::ofstream(dir / "full.xls", std::ios::binary) << full;
  const std::string script =
      "import xlrd,sys\n"
      "for f in sys.argv[1:]:\n"
      " b=xlrd.open_workbook(f); s=b.sheet_by_index(0)\n"
      " print(b.nsheets, s.nrows, s.cell_type(1,1) if s.nrows>1 else '-', s.cell_type(1,0) if s.nrows>1 else '-')\n";
  std::ofstream(dir / "read.py") << script;
  const std::string command = "/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / "empty.xls").string() +
                              " " + (dir / "full.xls").string();
  const std::string out = testsupport::RunCommand(command);
  EXPECT_EQ(out, "2 1 - -\n2 " + std::to_string(rows + 1) + " 2 2\n");
}

TEST_F(BrimvallDemo, PartNamesAppendAndSuggestionsAreOneCharacterLonger) {
  std::vector<std::string> names;
  FController->LoadAccountPartNames(1, names);
  const std::vector<std::string> expected{"Konto", "Ansvar", "Verksamhet", "Aktivitet", "Projekt", "Anläggning"};
  EXPECT_EQ(names, expected);
  FController->LoadAccountPartNames(1, names);
  EXPECT_EQ(names.size(), 2 * expected.size());
  std::vector<std::string> none;
  FController->LoadAccountPartNames(4711, none);
  EXPECT_TRUE(none.empty());

  // No account of three characters begins with "19": those of four are offered.
  std::vector<std::string> list{"stale"};
  FSession.FillAccountList(0, "19", "20250101", list);
  EXPECT_EQ(list, (std::vector<std::string>{"1910 Kassa", "1930 Företagskonto"}));
  FSession.FillAccountList(0, "", "20250101", list);
  ASSERT_FALSE(list.empty());
  for (const std::string& item : list) EXPECT_EQ(item.find(' '), 1u) << item;
}

TEST_F(BrimvallDemo, UserNamesAreLookedUpByUpperCasedId) {
  EXPECT_EQ(FSession.LookupUserName("anna"), "Anna Lindqvist");
  EXPECT_EQ(FSession.LookupUserName("  "), "");
  EXPECT_EQ(FSession.LookupUserName("NOBODY"), "");
}

TEST_F(BrimvallDemo, AccountStatementFiltersByTypeAndLabelsEachNamedPartOnItsOwnColumn) {
  // A chart that names parts A and E only: the second name belongs to TKTOE.
  FSession.FAccountPartNames() = {"Konto", "Projekt"};
  FSession.FAccountPartIndexes() = {0, 4};
  TAccountRequest request{
      .Company = "001", .From = "2501", .Tom = "2512", .ShownPart = 0, .Value = "5", .Summera = true, .Rows = {}};
  request.Rows.push_back({.Part = TranstypPart, .Lower = "816", .Upper = "816"});
  FSession.OpenAccountStatement(BuildSaldonSQL(request), BuildTransSQL(request));
  dataaccess::TcsQuery& lines = FSession.KontoSearch;
  lines.First();
  ASSERT_FALSE(lines.Eof());
  for (lines.First(); !lines.Eof(); lines.Next()) {
    EXPECT_EQ(lines.FieldByName("Transtyp").AsInteger(), 816);
    EXPECT_EQ(lines.FieldByName("TKTOA").AsString().substr(0, 1), "5");
  }
  EXPECT_EQ(lines.FieldByName("TKTOE").DisplayLabel(), "Projekt");
  EXPECT_TRUE(lines.FieldByName("TKTOE").Visible());
  EXPECT_FALSE(lines.FieldByName("TKTOB").Visible());
  // The balances have no type: the transaction-type row sets no condition on them.
  int periods = 0;
  for (FSession.KontoSaldon.First(); !FSession.KontoSaldon.Eof(); FSession.KontoSaldon.Next()) ++periods;
  EXPECT_EQ(periods, 12);
}

TEST_F(BrimvallDemo, PartNamesComeWithTheirPartLetters) {
  std::vector<std::string> names;
  std::vector<int> parts;
  FController->LoadAccountPartNames(3, names, &parts);
  EXPECT_EQ(names, (std::vector<std::string>{"Konto", "Enhet", "Område", "Projekt", "Motpart"}));
  EXPECT_EQ(parts, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace kalvora::supplierweb
