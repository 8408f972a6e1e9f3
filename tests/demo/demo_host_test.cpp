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

namespace fs = std::filesystem;

namespace {

const fs::path kHost = KALVORA_DEMO_HOST;
const fs::path kSource = KALVORA_SOURCE_DIR;

// ---- a minimal ODBC client --------------------------------------------------

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message,
                                     sizeof message, &length)))
      break;
    text += reinterpret_cast<char *>(state);
    text += ':';
    text += reinterpret_cast<char *>(message);
    text += '\n';
  }
  return text;
}

struct OdbcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char *what) {
  if (!SQL_SUCCEEDED(rc))
    throw OdbcError(std::string(what) + ": " + diagnostics(type, handle));
}

struct Column {
  std::string name;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
};

class Connection {
public:
  explicit Connection(const std::string &connect) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string text = connect;
    check(SQLDriverConnect(dbc_, nullptr,
                           reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS,
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc_, "connect");
    connected_ = true;
  }
  ~Connection() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  SQLHDBC handle() const { return dbc_; }

private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

class Statement {
public:
  explicit Statement(const Connection &c) {
    SQLAllocHandle(SQL_HANDLE_STMT, c.handle(), &stmt_);
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  SQLHSTMT handle() const { return stmt_; }

  void execute(const std::string &sql) {
    std::string text = sql;
    check(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS),
          SQL_HANDLE_STMT, stmt_, sql.c_str());
  }

  std::vector<Column> describe() {
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(stmt_, &count), SQL_HANDLE_STMT, stmt_, "columns");
    std::vector<Column> columns;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
      SQLCHAR name[256] = {};
      SQLSMALLINT length = 0, digits = 0, nullable = 0;
      Column c;
      check(SQLDescribeCol(stmt_, i, name, sizeof name, &length, &c.type,
                           &c.size, &digits, &nullable),
            SQL_HANDLE_STMT, stmt_, "describe");
      c.name = reinterpret_cast<char *>(name);
      columns.push_back(c);
    }
    return columns;
  }

  bool fetch() {
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return false;
    check(rc, SQL_HANDLE_STMT, stmt_, "fetch");
    return true;
  }

  // The column's value as text (UTF-8), read in pieces; nullopt for NULL.
  std::optional<std::string> text(SQLUSMALLINT column) {
    return read(column, SQL_C_CHAR);
  }

  std::optional<std::string> bytes(SQLUSMALLINT column) {
    return read(column, SQL_C_BINARY);
  }

private:
  std::optional<std::string> read(SQLUSMALLINT column, SQLSMALLINT ctype) {
    std::string value;
    std::array<char, 4096> buffer{};
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(stmt_, column, ctype, buffer.data(),
                                static_cast<SQLLEN>(buffer.size()), &indicator);
      if (rc == SQL_NO_DATA) break;
      check(rc, SQL_HANDLE_STMT, stmt_, "get data");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      const std::size_t room =
          ctype == SQL_C_CHAR ? buffer.size() - 1 : buffer.size();
      const std::size_t got =
          indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room
              ? room
              : static_cast<std::size_t>(indicator);
      value.append(buffer.data(), got);
      if (rc == SQL_SUCCESS) break;
    }
    return value;
  }

  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// ---- the demo's settings, read as the programs read them ----------------------

// Tessaro.ini: sections and keys without regard to case, windows-1252 text
// (the demo writes only ASCII), blanks around values dropped.
std::map<std::string, std::string> readSettings(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::map<std::string, std::string> values;
  std::string line, section;
  auto lower = [](std::string s) {
    for (auto &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto trim = [](std::string s) {
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = lower(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[section + "/" + lower(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
  }
  return values;
}

std::string setting(const std::map<std::string, std::string> &s,
                    const std::string &key, const std::string &fallback = {}) {
  const auto it = s.find(key);
  return it == s.end() ? fallback : it->second;
}

// The connection strings the programs build from the settings: parameter
// lines in order, each followed by ";", then the driver (the data access
// library's rule).
struct HostStrings {
  std::string reportQs36f;   // report service, "Client Access ODBC Driver (32-bit)"
  std::string reloadedQs36f; // the same after a second settings load
  std::string webQs36f;      // supplier-invoice application, "iSeries Access ODBC Driver"
  std::string padb;          // personnel database, "SQL Server"
  std::string faktdb;        // invoice-image database, "SQL Server"
};

HostStrings hostStrings() {
  const auto s = readSettings(kHost / "Tessaro.ini");
  auto line = [](const std::string &key, const std::string &value) {
    return value.empty() ? std::string() : key + "=" + value + ";";
  };
  const std::string user = setting(s, "settings/user");
  const std::string password = setting(s, "settings/password");
  const std::string system = setting(s, "settings/system");
  HostStrings h;
  const std::string driverLine =
      "System=" + system + ";DBQ=" +
      setting(s, "settings/databasename", "QS36F;SORTTYPE=2;LANGUAGEID=SVE") + ";";
  const std::string login = line("UID", user) + line("PWD", password);
  h.reportQs36f = login + driverLine + "Driver={Client Access ODBC Driver (32-bit)}";
  // Each load adds the driver line once more; its keywords then repeat.
  h.reloadedQs36f =
      login + driverLine + driverLine + "Driver={Client Access ODBC Driver (32-bit)}";
  h.webQs36f = line("UID", user) + line("PWD", password) +
               line("DBQ", setting(s, "settings/databasename", "QS36F")) +
               line("System", system) + "Driver={iSeries Access ODBC Driver}";
  h.padb = line("UID", setting(s, "pervala/username")) +
           line("PWD", setting(s, "pervala/password")) + "Server=" +
           setting(s, "pervala/server") + ";Database=" +
           setting(s, "pervala/databasename", "PADB") + ";Driver={SQL Server}";
  h.faktdb = line("UID", setting(s, "saldo/fakturauser")) +
             line("PWD", setting(s, "saldo/fakturapassword")) +
             line("Server", setting(s, "saldo/fakturaserver")) +
             line("Database", setting(s, "saldo/fakturadb", "kelbo")) +
             "Driver={SQL Server}";
  return h;
}

std::string scalar(const Connection &c, const std::string &sql) {
  Statement st(c);
  st.execute(sql);
  if (!st.fetch()) throw std::runtime_error("no row: " + sql);
  return st.text(1).value_or("<NULL>");
}

std::string runCommand(const std::string &command) {
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  std::array<char, 65536> buffer{};
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    out.append(buffer.data(), n);
  return out;
}

class DemoHost : public ::testing::Test {
protected:
  static void SetUpTestSuite() { strings_ = new HostStrings(hostStrings()); }
  static void TearDownTestSuite() {
    delete strings_;
    strings_ = nullptr;
  }
  static const HostStrings &host() { return *strings_; }

private:
  static HostStrings *strings_;
};
HostStrings *DemoHost::strings_ = nullptr;

// ---- connecting -------------------------------------------------------------

TEST_F(DemoHost, EveryProgramConnectionReachesItsFile) {
  struct Case {
    const char *what;
    std::string connect;
    const char *probe;
  };
  const Case cases[] = {
      {"report service on QS36F", host().reportQs36f, R"(select count(*) from "R.REDPAR")"},
      {"web application on QS36F", host().webQs36f, R"(select count(*) from "B.KPLAN")"},
      {"personnel database", host().padb, "select count(*) from PAusers"},
      {"invoice database", host().faktdb, "select count(*) from LEVFBILD"},
      // A settings reload adds the driver line again: the keywords repeat.
      {"repeated driver line", host().reloadedQs36f, R"(select count(*) from "R.TRANS")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Connection con(c.connect);
    EXPECT_NO_THROW(scalar(con, c.probe)) << c.connect;
    // The extension came with the connection.
    EXPECT_EQ(scalar(con, "select int('007')"), "7");
  }
}

TEST_F(DemoHost, WithoutDatabaseKeywordTheHostFilesAreNotFound) {
  // The production value of DatabaseName leads nowhere on SQLite: the driver
  // opens an empty database, and the first statement fails loudly.
  Connection con("UID=DEMO;System=DEMO;DBQ=QS36F;SORTTYPE=2;LANGUAGEID=SVE;"
                 "Driver={Client Access ODBC Driver (32-bit)}");
  EXPECT_THROW(scalar(con, R"(select count(*) from "R.REDPAR")"), OdbcError);
}

// ---- the host's functions -----------------------------------------------------

TEST_F(DemoHost, FunctionsAnswerAsTheHost) {
  Connection con(host().reportQs36f);
  struct Case {
    const char *expression;
    const char *expected;
  };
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
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(scalar(con, std::string("select ") + c.expression), c.expected);
  }
}

TEST_F(DemoHost, ValuesThatDoNotConvertFailAsOnTheHost) {
  Connection con(host().reportQs36f);
  struct Case {
    const char *expression;
    const char *sqlstate;
  };
  const Case cases[] = {
      {"int('abc')", "22018"},    {"int('')", "22018"},
      {"int('   ')", "22018"},    {"int('12a')", "22018"},
      {"int('1.2.3')", "22018"},  {"int(2147483648)", "22003"},
      {"int(-3e10)", "22003"},    {"decimal(123.4, 3, 1)", "22003"},
      {"int(x'01')", "42884"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expression);
    try {
      scalar(con, std::string("select ") + c.expression);
      ADD_FAILURE() << "no error";
    } catch (const OdbcError &e) {
      EXPECT_NE(std::string(e.what()).find(c.sqlstate), std::string::npos) << e.what();
    }
  }
}

TEST_F(DemoHost, IntComparesCharacterCompanyNumbersWithNumbers) {
  // The menu's statement shape: int(PFTG) against a numeric column.
  Connection con(host().reportQs36f);
  EXPECT_EQ(scalar(con, R"(select count(*) from "R.REDPAR" where PTYP='FTG' and )"
                        R"(int(PFTG) in (select distinct TFTG from "R.TRANS"))"),
            "4");
}

// ---- names -----------------------------------------------------------------------

TEST_F(DemoHost, PadminSchemaNamesThePersonnelTables) {
  Connection con(host().padb);
  EXPECT_EQ(scalar(con, "select count(*) from PADMIN.PAtrans"),
            scalar(con, "select count(*) from PAtrans"));
  EXPECT_NO_THROW(scalar(con, "select count(*) from PADMIN.PAusers"));
  // The other databases know no such schema.
  Connection qs36f(host().reportQs36f);
  EXPECT_THROW(scalar(qs36f, "select count(*) from PADMIN.PAtrans"), OdbcError);
}

TEST_F(DemoHost, MisspeltDoubleQuotedColumnFails) {
  Connection con(host().reportQs36f);
  EXPECT_NO_THROW(scalar(con, R"(select "KTEX" from "R.KONTO")"));
  try {
    scalar(con, R"(select "KTEXX" from "R.KONTO")");
    ADD_FAILURE() << "a misspelt column was read as a string";
  } catch (const OdbcError &e) {
    EXPECT_NE(std::string(e.what()).find("no such column"), std::string::npos) << e.what();
  }
  // Also where a string literal would fit (a comparison).
  EXPECT_THROW(scalar(con, R"(select count(*) from "R.KONTO" where KKDEL = "A")"),
               OdbcError);
}

// ---- types and values ------------------------------------------------------------

TEST_F(DemoHost, ColumnsAreDescribedAsTheProgramsNeed) {
  auto isCharacter = [](SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR; };
  {
    Connection con(host().reportQs36f);
    Statement st(con);
    st.execute(R"(select TBEL, TTEXT, TKTOA, TVER, TPER, "TÅR", TBOKDA from "R.TRANS")");
    const auto c = st.describe();
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].type, SQL_DOUBLE);
    EXPECT_TRUE(isCharacter(c[1].type));
    EXPECT_EQ(c[1].size, 37u);
    EXPECT_TRUE(isCharacter(c[2].type));
    EXPECT_EQ(c[2].size, 10u);
    EXPECT_EQ(c[3].type, SQL_INTEGER);
    EXPECT_EQ(c[4].type, SQL_SMALLINT);
    EXPECT_EQ(c[5].type, SQL_INTEGER);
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
    EXPECT_FALSE(st.fetch());
  }
  // Fixed positions count characters, not bytes.
  Statement st(con);
  st.execute(R"(select PFTG, Substr(DATA1,1,30) "PNAMN", SUBSTR(Data1,46,3) "PLAN"  )"
             R"(from "R.REDPAR" where PTYP='FTG' and PFTG<'999' )");
  std::map<std::string, std::pair<std::string, std::string>> companies;
  while (st.fetch())
    companies[st.text(1).value()] = {st.text(2).value(), st.text(3).value()};
  ASSERT_EQ(companies.size(), 4u);  // the template company 999 is left out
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
    bool seen = false;
    while (st.fetch()) {
      if (st.text(1) == "003") {
        // 27 characters, 28 bytes: the slices count characters.
        EXPECT_EQ(st.text(2).value().substr(0, 28), "Konto     Enhet     Område ");
        seen = true;
      }
    }
    EXPECT_TRUE(seen);
  }
  {
    Statement st(con);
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
  const fs::path dir = fs::path(::testing::TempDir()) / "demo-images";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(kHost / "data" / "FAKTDB.sqlite", dir / "FAKTDB.sqlite");
  Connection con("Server=DEMO;Database=" + (dir / "FAKTDB.sqlite").string() +
                 ";LoadExt=" KALVORA_DEMO_EXTENSION ";Driver={SQL Server}");

  std::string image = "BM";
  for (int i = 0; i < 100000; ++i) image.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  {
    Statement st(con);
    SQLLEN length = static_cast<SQLLEN>(image.size());
    check(SQLBindParameter(st.handle(), 1, SQL_PARAM_INPUT, SQL_C_BINARY,
                           SQL_LONGVARBINARY, image.size(), 0, image.data(),
                           length, &length),
          SQL_HANDLE_STMT, st.handle(), "bind");
    st.execute("insert into LEVFBILD (COMPANY, ACCOUNT, PAGENR, TYPE, PICTURE) "
               "values (1, 4711, 1, 0, ?)");
  }
  Statement st(con);
  st.execute("select PICTURE from LEVFBILD where COMPANY=1 and ACCOUNT=4711");
  ASSERT_TRUE(st.fetch());
  const auto read = st.bytes(1);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), image.size());
  EXPECT_TRUE(*read == image);
}

// ---- the generator -----------------------------------------------------------------

std::string generate(const fs::path &dir, int transactions) {
  fs::remove_all(dir);
  const std::string command = "/usr/bin/python3 '" + (kSource / "demo" / "generate").string() +
                              "' --dir '" + dir.string() + "' --transactions " +
                              std::to_string(transactions) + " 2>&1";
  return runCommand(command + "; echo rc=$?");
}

std::string dump(const fs::path &file) {
  return runCommand("sqlite3 '" + file.string() + "' .dump");
}

TEST(DemoGenerator, TwoRunsWriteTheSameData) {
  const fs::path base = fs::path(::testing::TempDir()) / "demo-generate";
  ASSERT_EQ(generate(base / "one", 1500), "rc=0\n");
  ASSERT_EQ(generate(base / "two", 1500), "rc=0\n");
  for (const char *file : {"QS36F.sqlite", "PADB.sqlite", "FAKTDB.sqlite"}) {
    SCOPED_TRACE(file);
    const std::string first = dump(base / "one" / file);
    EXPECT_GT(first.size(), 100u);
    EXPECT_TRUE(first == dump(base / "two" / file));
  }
  fs::remove_all(base);
}

TEST(DemoGenerator, WritesExactlyTheRowsAskedForInBalancedVouchers) {
  const fs::path dir = fs::path(::testing::TempDir()) / "demo-size";
  for (int rows : {0, 2, 3, 999}) {
    SCOPED_TRACE(rows);
    ASSERT_EQ(generate(dir, rows), "rc=0\n");
    Connection con("Database=" + (dir / "QS36F.sqlite").string() +
                   ";LoadExt=" KALVORA_DEMO_EXTENSION
                   ";Driver={Client Access ODBC Driver (32-bit)}");
    EXPECT_EQ(scalar(con, R"(select count(*) from "R.TRANS")"), std::to_string(rows));
    EXPECT_EQ(scalar(con, R"(select count(*) from (select TFTG, "TÅR", TVER from "R.TRANS" )"
                          R"(group by 1, 2, 3 having abs(sum(TBEL)) > 0.004 or count(*) < 2))"),
              "0");
  }
  fs::remove_all(dir);
}

TEST(DemoSettings, PathsThatAConnectionStringCannotCarryAreRefused) {
  const fs::path dir = fs::path(::testing::TempDir()) / "demo-settings";
  const std::string script = (kSource / "demo" / "write-settings").string();
  auto run = [&](const std::string &data) {
    return runCommand("/usr/bin/python3 '" + script + "' --dir '" + dir.string() +
                      "' --data '" + data + "' --extension /x/kalvorahost.so "
                      "--driver /x/libsqlite3odbc.so 2>&1; echo rc=$?");
  };
  EXPECT_EQ(run("/tmp/plain"), "rc=0\n");
  const auto ini = readSettings(dir / "Tessaro.ini");
  EXPECT_EQ(setting(ini, "settings/databasename"),
            "QS36F;Database=/tmp/plain/QS36F.sqlite;LoadExt=/x/kalvorahost.so");
  EXPECT_EQ(setting(ini, "saldo/fakturadb"),
            "/tmp/plain/FAKTDB.sqlite;LoadExt=/x/kalvorahost.so");
  EXPECT_EQ(setting(ini, "pervala/databasename"),
            "/tmp/plain/PADB.sqlite;LoadExt=/x/kalvorahost.so");
  EXPECT_NE(run("/tmp/semi;colon").find("cannot carry"), std::string::npos);
  EXPECT_NE(run("/tmp/\xc5\x81\xc3\xb3" "d\xc5\xba").find("windows-1252"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
