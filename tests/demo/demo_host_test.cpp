// The demo host read the way the programs read it: through unixODBC and the
// SQLite ODBC driver, registered under the programs' driver names, with
// connection strings built from the demo's Tessaro.ini. Also the generator's
// promises: exact size, balanced vouchers, the same data on every run.

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo_odbc.h"
#include "demo_suite.h"

namespace fs = std::filesystem;
using namespace demotest;

namespace {

// Both roots are fixed at build time: the databases are read from below kHost, while the demo's
// Python scripts are run from below kSource.
const fs::path kHost = KALVORA_DEMO_HOST;
const fs::path kSource = KALVORA_SOURCE_DIR;

// HostSuite supplies host(), whose ready-made connection strings the tests share. The generator
// and settings tests further down use plain TEST, since they make their own data in temporary
// folders.
class DemoHost : public HostSuite {};

// ---- connecting -------------------------------------------------------------

TEST_F(DemoHost, EveryProgramConnectionReachesItsFile) {
  struct Case {
    const char* what;
    std::string connect;
    const char* probe;
  };
  // Each probe names a table of the file its connection should reach, so a connection that lands
  // in another database fails on the missing table.
  const Case cases[] = {
      {"report service on QS36F", host().reportQs36f, R"(select count(*) from "R.REDPAR")"},
      {"web application on QS36F", host().webQs36f, R"(select count(*) from "B.KPLAN")"},
      {"personnel database", host().padb, "select count(*) from PAusers"},
      {"invoice database", host().faktdb, "select count(*) from LEVFBILD"},
      // A settings reload adds the driver line again: the keywords repeat.
      {"repeated driver line", host().reloadedQs36f, R"(select count(*) from "R.TRANS")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection con(c.connect);
    // Only the success of the count matters, so an empty table passes too. The connection is
    // opened outside this check, and a failure there throws out of the test and skips the
    // remaining cases.
    EXPECT_NO_THROW(scalar(con, c.probe)) << c.connect;
    // The extension came with the connection.
    EXPECT_EQ(scalar(con, "select int('007')"), "7");
  }
}

TEST_F(DemoHost, WithoutDatabaseKeywordTheHostFilesAreNotFound) {
  // The production value of DatabaseName leads nowhere on SQLite: the driver
  // opens an empty database, and the first statement fails loudly.
  Connection con(
      "UID=DEMO;System=DEMO;DBQ=QS36F;SORTTYPE=2;LANGUAGEID=SVE;"
      "Driver={Client Access ODBC Driver (32-bit)}");
  // Connecting has to succeed here: an error thrown by the constructor above would escape this
  // check and fail the test.
  EXPECT_THROW(scalar(con, R"(select count(*) from "R.REDPAR")"), OdbcError);
}

// ---- the host's functions -----------------------------------------------------

TEST_F(DemoHost, FunctionsAnswerAsTheHost) {
  Connection con(host().reportQs36f);
  struct Case {
    const char* expression;
    const char* expected;
  };
  // Conversions cut towards zero and do not round: -3.9 gives -3, and decimal(12.349, 15, 2) gives
  // 12.34. LIKE has to tell case apart, which SQLite's own LIKE does not do for ASCII letters.
  // NULL results are wrapped in IS NULL, so that every case has a plain text answer, "1" for true.
  const Case cases[] = {
      {"int('001')", "1"},
      {"int(' 42 ')", "42"},
      {"int('-17')", "-17"},
      {"int(12.99)", "12"},
      {"int(-3.9)", "-3"},
      {"int('12.7')", "12"},
      {"int('1E2')", "100"},
      {"int(2147483647)", "2147483647"},
      {"integer('+5')", "5"},
      {"int(NULL) IS NULL", "1"},
      {"upper('åäö éü ÿ abc')", "ÅÄÖ ÉÜ Ÿ ABC"},
      {"upper('straße')", "STRAßE"},
      {"lower('ÅÄÖ ÉÜ Ÿ ABC')", "åäö éü ÿ abc"},
      {"ucase('göran')", "GÖRAN"},
      {"upper('ÅÄÖ') = upper('åäö')", "1"},
      {"'abc' like 'A%'", "0"},
      {"upper('åbc') like upper('Å%')", "1"},
      {"decimal(12.349, 15, 2)", "12.34"},
      {"decimal('-7.999', 5, 2)", "-7.99"},
      {"dec(1234)", "1234"},
      {"value(NULL, NULL, 'x')", "x"},
      {"strip('  Ån  ')", "Ån"},
      {"concat('Sjö', 'vik')", "Sjövik"},
      {"concat('a', NULL) IS NULL", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(scalar(con, std::string("select ") + c.expression), c.expected);
  }
}

TEST_F(DemoHost, ValuesThatDoNotConvertFailAsOnTheHost) {
  Connection con(host().reportQs36f);
  struct Case {
    const char* expression;
    const char* sqlstate;
  };
  // These are the limits of the conversions above: 2147483647 still converts, one more is out of
  // range (22003). decimal(123.4, 3, 1) fails because three digits with one decimal leave room for
  // two before the point, and 123 needs three. Empty or blank text is an error (22018), unlike
  // NULL, which passes through as NULL.
  const Case cases[] = {
      {"int('abc')", "22018"},   {"int('')", "22018"},
      {"int('   ')", "22018"},   {"int('12a')", "22018"},
      {"int('1.2.3')", "22018"}, {"int(2147483648)", "22003"},
      {"int(-3e10)", "22003"},   {"decimal(123.4, 3, 1)", "22003"},
      {"int(x'01')", "42884"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    // A try block is used because the SQLSTATE has to be looked up in the message. ADD_FAILURE
    // does not end the test, so the remaining expressions are still tried after one that wrongly
    // succeeds.
    try {
      scalar(con, std::string("select ") + c.expression);
      ADD_FAILURE() << "no error";
    } catch (const OdbcError& e) {
      EXPECT_NE(std::string(e.what()).find(c.sqlstate), std::string::npos) << e.what();
    }
  }
}

TEST_F(DemoHost, IntComparesCharacterCompanyNumbersWithNumbers) {
  // The menu's statement shape: int(PFTG) against a numeric column.
  Connection con(host().reportQs36f);
  // PFTG is text with leading zeros, such as '001', and int() turns it into 1 before the
  // comparison. The count takes in the company rows whose number occurs in at least one
  // transaction.
  EXPECT_EQ(scalar(con, R"(select count(*) from "R.REDPAR" where PTYP='FTG' and )"
                        R"(int(PFTG) in (select distinct TFTG from "R.TRANS"))"),
            "4");
}

// ---- names -----------------------------------------------------------------------

TEST_F(DemoHost, PadminSchemaNamesThePersonnelTables) {
  Connection con(host().padb);
  // Equal counts with and without the schema show that both names lead to the same number of rows,
  // without fixing that number here.
  EXPECT_EQ(scalar(con, "select count(*) from PADMIN.PAtrans"), scalar(con, "select count(*) from PAtrans"));
  EXPECT_NO_THROW(scalar(con, "select count(*) from PADMIN.PAusers"));
  // The other databases know no such schema.
  Connection qs36f(host().reportQs36f);
  EXPECT_THROW(scalar(qs36f, "select count(*) from PADMIN.PAtrans"), OdbcError);
}

TEST_F(DemoHost, MisspeltDoubleQuotedColumnFails) {
  Connection con(host().reportQs36f);
  // SQLite can read an unknown double-quoted name as a string literal, which would return the text
  // KTEXX on every row instead of an error. The correctly spelt column is read first, so that the
  // failure below can only come from the misspelling.
  EXPECT_NO_THROW(scalar(con, R"(select "KTEX" from "R.KONTO")"));
  try {
    scalar(con, R"(select "KTEXX" from "R.KONTO")");
    ADD_FAILURE() << "a misspelt column was read as a string";
  } catch (const OdbcError& e) {
    EXPECT_NE(std::string(e.what()).find("no such column"), std::string::npos) << e.what();
  }
  // Also where a string literal would fit (a comparison).
  EXPECT_THROW(scalar(con, R"(select count(*) from "R.KONTO" where KKDEL = "A")"), OdbcError);
}

// ---- types and values ------------------------------------------------------------

TEST_F(DemoHost, ColumnsAreDescribedAsTheProgramsNeed) {
  // The driver may describe text as either type; what is pinned for text columns is mostly the
  // size.
  auto isCharacter = [](SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR; };
  {
    Connection con(host().reportQs36f);
    Statement st(con);
    st.execute(R"(select TBEL, TTEXT, TKTOA, TVER, TPER, "TÅR", TBOKDA from "R.TRANS")");
    const auto c = st.describe();
    // This has to be an ASSERT, as the indexes below would run past the end of a shorter result.
    // They follow the order of the select list, so a column added there shifts them.
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].type, SQL_DOUBLE);
    EXPECT_TRUE(isCharacter(c[1].type));
    EXPECT_EQ(c[1].size, 37u);
    EXPECT_TRUE(isCharacter(c[2].type));
    EXPECT_EQ(c[2].size, 10u);
    EXPECT_EQ(c[3].type, SQL_INTEGER);
    EXPECT_EQ(c[4].type, SQL_SMALLINT);
    EXPECT_EQ(c[5].type, SQL_INTEGER);
    // The name has to come back with its non-ASCII letter intact, as it is compared byte for byte.
    EXPECT_EQ(c[5].name, "TÅR");
    EXPECT_EQ(c[6].type, SQL_INTEGER);
  }
  {
    Connection con(host().reportQs36f);
    Statement st(con);
    st.execute(R"(select PFTG, DATA1 from "R.REDPAR")");
    const auto c = st.describe();
    EXPECT_TRUE(isCharacter(c[0].type));
    EXPECT_EQ(c[0].size, 3u);
    EXPECT_EQ(c[1].size, 128u);
  }
  {
    Connection con(host().faktdb);
    Statement st(con);
    st.execute("select PICTURE, PAGENR, TYPE, COMPANY, ACCOUNT from LEVFBILD");
    const auto c = st.describe();
    EXPECT_EQ(c[0].type, SQL_LONGVARBINARY);
    EXPECT_EQ(c[1].type, SQL_INTEGER);
  }
}

TEST_F(DemoHost, CharValuesComeBackBlankPaddedAndCompareAsOnTheHost) {
  Connection con(host().reportQs36f);
  {
    // Compared without the padding, returned with it.
    Statement st(con);
    st.execute(R"(select KKTO, KTEX from "R.KONTO" where KFTG='001' and KKDEL='A' and KKTO='1930')");
    ASSERT_TRUE(st.fetch());
    EXPECT_EQ(st.text(1), "1930      ");
    EXPECT_EQ(st.text(2), "Företagskonto                 ");
    // A second row would mean that the key of company, KKDEL and account is not unique, or that
    // the filter is ignored.
    EXPECT_FALSE(st.fetch());
  }
  // Fixed positions count characters, not bytes.
  Statement st(con);
  st.execute(R"(select PFTG, Substr(DATA1,1,30) "PNAMN", SUBSTR(Data1,46,3) "PLAN"  )"
             R"(from "R.REDPAR" where PTYP='FTG' and PFTG<'999' )");
  // Keyed by company number, so a repeated company would overwrite its entry and the size counts
  // distinct companies. A company that is missing reads as a pair of empty strings below and fails
  // the comparison.
  std::map<std::string, std::pair<std::string, std::string>> companies;
  while (st.fetch()) companies[st.text(1).value()] = {st.text(2).value(), st.text(3).value()};
  ASSERT_EQ(companies.size(), 4u);  // the template company 999 is left out
  // The name has 29 characters and one blank, but three of its letters take two bytes each in
  // UTF-8. A slice of 30 bytes would stop after 27 characters, and the slice at position 46 would
  // start too early.
  EXPECT_EQ(companies["010"].first, "Ålidens Samfällighetsförening ");
  EXPECT_EQ(companies["010"].second, "001");
  EXPECT_EQ(companies["001"].second, "000");
}

TEST_F(DemoHost, LookupStatementsRunUnchanged) {
  Connection con(host().reportQs36f);
  {
    Statement st(con);
    st.execute(R"( select KFTG, SUBSTR(Data,97,100) "KDELA" from "B.KPLAN")");
    const auto columns = st.describe();
    EXPECT_EQ(columns[1].name, "KDELA");
    // Without this flag the test would pass when no row for company 3 is returned.
    bool seen = false;
    while (st.fetch()) {
      if (st.text(1) == "3") {
        // 27 characters, 28 bytes: the slices count characters.
        EXPECT_EQ(st.text(2).value().substr(0, 28), "Konto     Enhet     Område ");
        seen = true;
      }
    }
    EXPECT_TRUE(seen);
  }
  {
    Statement st(con);
    // An account with KTEXTO set and KKTOTO zero comes out twice: the first branch gives the old
    // text with its last date, the fourth gives KNYTEX with 20990101 as an open end. The order by
    // on the fourth column puts the earlier date first, which the indexes below rely on.
    st.execute(
        R"(select KFTG,KKDEL,KKTO,KTEXTO,KTEX  from "R.KONTO" where KTEXTO>0 union  )"
        R"(select KFTG,KKDEL,KKTO,KKTOTO,KTEX  from "R.KONTO" where KKTOTO>0 and KTEXTO=0   union  )"
        R"(select KFTG,KKDEL,KKTO,KKTOTO "KTEXTO",KNYTEX "KTEX" from "R.KONTO" where KTEXTO>0 and KKTOTO>0  union  )"
        R"(select KFTG,KKDEL,KKTO,20990101 "KTEXTO",KNYTEX "KTEX" from "R.KONTO" where KTEXTO>0 and KKTOTO=0  union  )"
        R"(select KFTG,KKDEL,KKTO,20990101 "KTEXTO",KTEX  from "R.KONTO" where KTEXTO=0 and KKTOTO=0  order by 1,2,3,4 )");
    std::vector<std::pair<std::string, std::string>> electricity;  // 001/A/5020
    while (st.fetch())
      if (st.text(1) == "001" && st.text(2) == "A" && st.text(3) == "5020      ")
        electricity.emplace_back(st.text(4).value(), st.text(5).value());
    ASSERT_EQ(electricity.size(), 2u);
    EXPECT_EQ(electricity[0].first, "20240630");
    EXPECT_EQ(electricity[0].second, "El för lokaler                ");
    EXPECT_EQ(electricity[1].first, "20990101");
    EXPECT_EQ(electricity[1].second, "El och värme för lokaler      ");
  }
}

TEST_F(DemoHost, ImagesKeepEveryByte) {
  // A private copy of the invoice database: this test writes a page.
  const TTempFolder folder("kalvora-demo-images");
  // The folder is declared before the connection and so destroyed after it, which means the
  // database is closed by then.
  const fs::path& dir = folder.Path();
  fs::copy_file(kHost / "data" / "FAKTDB.sqlite", dir / "FAKTDB.sqlite");
  Connection con("Server=DEMO;Database=" + (dir / "FAKTDB.sqlite").string() +
                 ";LoadExt=" KALVORA_DEMO_EXTENSION ";Driver={SQL Server}");

  std::string image = "BM";
  // Within a block of 256 bytes the factor 7 runs through every byte value, zero and those above
  // 127 included. Adding i / 256 shifts each block by one, so neighbouring blocks differ: i = 0
  // gives 0 and i = 256 gives 1. A lost or swapped block therefore shows.
  for (int i = 0; i < 100000; ++i) image.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  {
    Statement st(con);
    // The binding keeps the addresses of the image and of this length, and both are read when the
    // statement executes, so they must live until then. The explicit length also keeps zero bytes
    // from ending the value.
    SQLLEN length = static_cast<SQLLEN>(image.size());
    check(SQLBindParameter(st.handle(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, image.size(), 0,
                           image.data(), length, &length),
          SQL_HANDLE_STMT, st.handle(), "bind");
    st.execute(
        "insert into LEVFBILD (COMPANY, ACCOUNT, PAGENR, TYPE, PICTURE) "
        "values (1, 4711, 1, 0, ?)");
  }
  Statement st(con);
  st.execute("select PICTURE from LEVFBILD where COMPANY=1 and ACCOUNT=4711");
  ASSERT_TRUE(st.fetch());
  const auto read = st.bytes(1);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), image.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print 100,002 bytes; the size check
  // above gives the readable hint.
  EXPECT_TRUE(*read == image);
}

// ---- the generator -----------------------------------------------------------------

std::string generate(const fs::path& dir, int transactions) {
  // Clears what an earlier run left; a folder that does not exist is not an error.
  fs::remove_all(dir);
  const std::string command = "/usr/bin/python3 '" + (kSource / "demo" / "generate").string() + "' --dir '" +
                              dir.string() + "' --transactions " + std::to_string(transactions) +
                              " --image-tool '" KALVORA_INVOICE_IMAGES "' 2>&1";
  // The exit status is appended to the output, so a silent success is exactly "rc=0\n" and any
  // message from the generator appears in the failed assertion.
  return runCommand(command + "; echo rc=$?");
}

// Compares contents as SQL text, so differences in the file's page layout do not count.
std::string dump(const fs::path& file) { return runCommand("sqlite3 '" + file.string() + "' .dump"); }

TEST(DemoGenerator, TwoRunsWriteTheSameData) {
  const TTempFolder folder("kalvora-demo-generate");
  const fs::path& base = folder.Path();
  ASSERT_EQ(generate(base / "one", 1500), "rc=0\n");
  ASSERT_EQ(generate(base / "two", 1500), "rc=0\n");
  for (const char* file : {"QS36F.sqlite", "PADB.sqlite", "FAKTDB.sqlite"}) {
    SCOPED_TRACE(file);
    const std::string first = dump(base / "one" / file);
    // Two empty dumps would also be equal, so each has to hold something first.
    EXPECT_GT(first.size(), 100u);
    EXPECT_TRUE(first == dump(base / "two" / file));
  }
}

TEST(DemoGenerator, WritesExactlyTheRowsAskedForInBalancedVouchers) {
  const TTempFolder folder("kalvora-demo-size");
  const fs::path dir = folder / "data";  // made again by each run
  // The sizes cover no rows, the smallest voucher, an odd number and one above the 200-row limit.
  // One row is not among them, since a voucher needs at least two to pass the last check.
  for (int rows : {0, 2, 3, 999}) {
    SCOPED_TRACE(rows);
    ASSERT_EQ(generate(dir, rows), "rc=0\n");
    // The connection ends with each pass, before the next run deletes the folder.
    Connection con("Database=" + (dir / "QS36F.sqlite").string() +
                   ";LoadExt=" KALVORA_DEMO_EXTENSION ";Driver={Client Access ODBC Driver (32-bit)}");
    // The vouchers behind the balance reports' links (numbers 800001-899999) come on top of the
    // rows asked for, from 200 rows on.
    EXPECT_EQ(scalar(con, R"(select count(*) from "R.TRANS" where TVER not between 800001 and 899999)"),
              std::to_string(rows));
    EXPECT_EQ(scalar(con, R"(select count(*) > 0 from "R.TRANS" where TVER between 800001 and 899999)"),
              rows >= 200 ? "1" : "0");
    // Counts the vouchers that break the rule, the extra ones included, so "0" is also right for
    // an empty table. Amounts are doubles, hence the tolerance: a difference of 0.01 is caught
    // while rounding noise passes.
    EXPECT_EQ(scalar(con, R"(select count(*) from (select TFTG, "TÅR", TVER from "R.TRANS" )"
                          R"(group by 1, 2, 3 having abs(sum(TBEL)) > 0.004 or count(*) < 2))"),
              "0");
  }
}

TEST(DemoSettings, PathsThatAConnectionStringCannotCarryAreRefused) {
  const TTempFolder folder("kalvora-demo-settings");
  const fs::path& dir = folder.Path();
  const std::string script = (kSource / "demo" / "write-settings").string();
  auto run = [&](const std::string& data) {
    // The test creates none of the data, extension or driver files named here; it looks at the
    // text of the settings and at the refusals.
    return runCommand("/usr/bin/python3 '" + script + "' --dir '" + dir.string() + "' --data '" + data +
                      "' --extension /x/kalvorahost.so "
                      "--driver /x/libsqlite3odbc.so 2>&1; echo rc=$?");
  };
  EXPECT_EQ(run("/tmp/plain"), "rc=0\n");
  const auto ini = readSettings(dir / "Tessaro.ini");
  // The value carries further keywords after the library name, separated by semicolons, so they
  // become entries of their own in the connection string.
  EXPECT_EQ(setting(ini, "settings/databasename"), "QS36F;Database=/tmp/plain/QS36F.sqlite;LoadExt=/x/kalvorahost.so");
  EXPECT_EQ(setting(ini, "saldo/fakturadb"), "/tmp/plain/FAKTDB.sqlite;LoadExt=/x/kalvorahost.so");
  EXPECT_EQ(setting(ini, "pervala/databasename"), "/tmp/plain/PADB.sqlite;LoadExt=/x/kalvorahost.so");
  // A semicolon would end the Database value early, leaving /tmp/semi as the path.
  EXPECT_NE(run("/tmp/semi;colon").find("cannot carry"), std::string::npos);
  // The path is UTF-8 with letters that windows-1252 lacks. The literal is split because the d
  // would otherwise be read as another digit of the hex escape before it.
  EXPECT_NE(run("/tmp/\xc5\x81\xc3\xb3"
                "d\xc5\xba")
                .find("windows-1252"),
            std::string::npos);
}

}  // namespace
