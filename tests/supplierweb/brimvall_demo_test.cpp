// The user session's statements and calculated fields, the part names and the export, on the
// demo host through the real unixODBC and SQLite ODBC driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "supplierweb/kontostatement.h"
#include "supplierweb/servercontroller.h"
#include "supplierweb/usersession.h"
#include "tests/support/demohost.h"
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

// ---- rows read again ----------------------------------------------------------------------

// A session on a demo host of its own, whose data the test changes.
class TOwnHostSession {
 public:
  TOwnHostSession() { Session.SetCompany("001"); }
  // A statement on the host through the programs' own driver.
  void Run(const std::string& sql) {
    dataaccess::TcsQuery query;
    query.SetDataBaseName("QS36F");
    query.SetSQL(sql);
    query.ExecSQL();
  }

 private:
  testsupport::TDemoHostCopy FHost{KALVORA_HOST_DIR};
  TIWServerController FController{
      {.ProgramFolder = FHost.Folder(), .BindAddress = {}, .Clock = nullptr, .MachineName = {}}};

 public:
  TIWUserSession Session;
};

// The current record as it reads: every field of the result.
std::string RecordOf(dataaccess::TcsQuery& query) {
  std::string record;
  for (int i = 0; i < query.FieldCount(); ++i)
    if (!query.Fields()[i].Calculated()) record += query.Fields()[i].AsString() + "|";
  return record;
}

// Where a case stands: a list of the session as it opens, and the row of it the user stood
// on (from 1) with the value of a field of that row.
struct TStand {
  std::function<void(TIWUserSession&)> Open;
  dataaccess::TcsQuery TIWUserSession::*Query;
  int Row;
  const char* Field;
  const char* Value;
};

// What the host does before the list opens and while its rows are dropped, and whether the
// record stood on is gone then.
struct TRestoreCase {
  const char* What;
  TStand Stand;
  std::vector<std::string> Before, Change;
  bool Gone;
};

std::vector<TRestoreCase> RestoreCases() {
  const auto inbox = [](TIWUserSession& s) { s.OpenAttestInbox("anna"); };
  const TStand invoice179{inbox, &TIWUserSession::AttestExterna, 4, "RVERNR", "179"};
  const std::string paid = R"(update "R.LEVSKU" set RFDAT = 20251201 where RFTG = 1 and RVERNR = )";
  const auto statement = [](TIWUserSession& s) {
    const TAccountRequest request{
        .Company = "001", .From = "2406", .Tom = "2503", .ShownPart = 0, .Value = "5", .Summera = true, .Rows = {}};
    s.OpenAccountStatement(BuildSaldonSQL(request), BuildTransSQL(request));
  };
  return {
      {.What = "inbox, an earlier invoice paid",
       .Stand = invoice179,
       .Before = {},
       .Change = {paid + "147"},
       .Gone = false},
      {.What = "inbox, an earlier invoice forwarded to the signature",
       .Stand = invoice179,
       .Before = {},
       .Change = {R"(update "R.LEVSKU" set RSIGNA = 'ANNA' where RFTG = 1 and RVERNR = 174)"},
       .Gone = false},
      // Three invoices due the same day come in the order of their suppliers' rows: the row
      // of the first one's supplier written anew comes last.
      {.What = "inbox, ties on the due date in another order",
       .Stand = {inbox, &TIWUserSession::AttestExterna, 5, "RVERNR", "179"},
       .Before = {R"(update "R.LEVSKU" set RFFDAG = 20260119 where RFTG = 1 and RVERNR in (160, 179, 180))"},
       .Change = {R"(insert into "R.LEVREG" select * from "R.LEVREG" where LFTG = 1 and LLEVNR = '1001')",
                  R"(delete from "R.LEVREG" where rowid = (select min(rowid) from "R.LEVREG" where LFTG = 1 and )"
                  R"(LLEVNR = '1001'))"},
       .Gone = false},
      {.What = "inbox, the invoice itself paid",
       .Stand = invoice179,
       .Before = {},
       .Change = {paid + "179"},
       .Gone = true},
      {.What = "invoice list, a later invoice set aside",
       .Stand = {[](TIWUserSession& s) { s.OpenInvoices("1002", "01"); }, &TIWUserSession::Invoices, 3, "RVERNR",
                 "125"},
       .Before = {},
       .Change = {R"(update "R.LEVSKU" set RIFO = 'X' where RFTG = 1 and RVERNR = 137)"},
       .Gone = false},
      {.What = "supplier list, an earlier supplier removed",
       .Stand = {[](TIWUserSession& s) { s.FindSuppliersByName("", false); }, &TIWUserSession::SuppNames, 4, "LLEVNR",
                 "1004"},
       .Before = {},
       .Change = {R"(delete from "R.LEVREG" where LFTG = 1 and LLEVNR = '1008')"},
       .Gone = false},
      {.What = "account statement, an earlier voucher removed",
       .Stand = {statement, &TIWUserSession::KontoSearch, 3, "Vernr", "71"},
       .Before = {},
       .Change = {R"(delete from "R.TRANS" where TFTG = 1 and "TÅR" = 2024 and TVER = 69)"},
       .Gone = false},
  };
}

// The session drops a query's rows (for the bound on all sessions' rows) while the host
// changes, and reads them again: the query comes back on the record it stood on, found by its
// key, wherever rows before it went, arrived or changed places among equal due dates (its row
// number now names another record); a record that has gone is known as gone, and stays so
// until the query is located on another record.
TEST(BrimvallRestore, AQueryReadAgainComesBackOnItsRecordByItsKeyOrKnowsItGone) {
  for (const TRestoreCase& c : RestoreCases()) {
    SCOPED_TRACE(c.What);
    TOwnHostSession own;
    TIWUserSession& session = own.Session;
    dataaccess::TcsQuery& query = session.*c.Stand.Query;
    for (const std::string& sql : c.Before) own.Run(sql);
    c.Stand.Open(session);
    query.First();
    query.MoveBy(c.Stand.Row - 1);
    ASSERT_EQ(query.FieldByName(c.Stand.Field).AsString(), c.Stand.Value);
    const std::string record = RecordOf(query);
    session.ReleaseCache();
    ASSERT_FALSE(query.Active());
    EXPECT_EQ(session.CachedBytes(), 0u);
    for (const std::string& sql : c.Change) own.Run(sql);
    session.RestoreCache();
    ASSERT_TRUE(query.Active());
    if (!c.Gone) {
      EXPECT_FALSE(session.RecordGone(query));
      EXPECT_EQ(RecordOf(query), record);
      EXPECT_NE(query.RecNo(), c.Stand.Row) << "the case moves no row before the record";
      continue;
    }
    EXPECT_TRUE(session.RecordGone(query));
    EXPECT_EQ(session.RecordGoneText(query), "Fakturan finns inte längre i listan.");
    EXPECT_TRUE(query.Lookup(c.Stand.Field, dataset::TValue(c.Stand.Value), c.Stand.Field).IsNull());
    // Gone also after the next drop and read, until the user chooses another invoice.
    session.ReleaseCache();
    session.RestoreCache();
    EXPECT_TRUE(session.RecordGone(query));
    query.Locate(c.Stand.Field, query.FieldByName(c.Stand.Field).Value());
    EXPECT_FALSE(session.RecordGone(query));
  }
}

}  // namespace
}  // namespace kalvora::supplierweb
