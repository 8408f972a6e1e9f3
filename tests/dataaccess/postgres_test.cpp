// The ODBC driver against PostgreSQL 15 through psqlODBC, on the cluster that the
// "postgres" test fixture starts. Pool counts are checked against the server's own view.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LongValues.h"
#include "TestDataset.h"
#include "TestSupport.h"
#include "dataaccess/csQuery.h"
#include "tests/support/postgres.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;
using kalvora::testsupport::PostgresFixtureValue;
using kalvora::testsupport::PostgresParams;

namespace {

std::unique_ptr<TcsODBCDatabase> PgDatabase(const std::string& user, const std::string& password) {
  auto db = std::make_unique<TcsODBCDatabase>();
  db->SetLoginPrompt(false);
  db->SetODBCDriverName("PostgreSQL Unicode");
  std::vector<std::string> params = PostgresParams(user, password);
  params.push_back("BoolsAsChar=0");
  db->SetParams(params);
  return db;
}

// A database of the fixture's user under a name, with one more connection line.
std::unique_ptr<TcsODBCDatabase> NamedPgDatabase(const std::string& name, const std::string& extraLine) {
  auto db = PgDatabase(PostgresFixtureValue("user"), PostgresFixtureValue("password"));
  db->SetName(name);
  auto params = db->Params();
  params.push_back(extraLine);
  db->SetParams(params);
  return db;
}

class PostgresTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Admin = PgDatabase(PostgresFixtureValue("user"), PostgresFixtureValue("password")).release();
    // Roles of the tests' own, so that the server can count their sessions.
    // Test processes run side by side: a role another one created first is fine.
    for (const char* role :
         {"create role pooluser login password 'pool'", "create role braces login password 'a;Port=1;b}c{d'"})
      Admin->Execute(std::string("do $$ begin execute '") + Quoted(role) +
                     "'; exception when others then null; end $$");
  }
  static std::string Quoted(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
  }
  static void TearDownTestSuite() {
    delete Admin;
    Admin = nullptr;
  }

  // Sessions of a role as the server sees them, once they have settled.
  static int ServerSessions(const std::string& role, int expected) {
    int n = -1;
    for (int attempt = 0; attempt < 2400; ++attempt) {  // a minute of polls on a busy server
      TTestDataset q(*Admin);
      TcsParams p{TcsParam("ROLE", ftString)};
      p[0].SetAsString(role);
      q.Open("select count(*) as n from pg_stat_activity where usename = ?", &p);
      if (!q.Next()) return -1;
      n = static_cast<int>(q.As<int64_t>("n"));
      q.Close();
      if (n == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return n;
  }

  static TcsODBCDatabase* Admin;
};
TcsODBCDatabase* PostgresTest::Admin = nullptr;

}  // namespace

TEST_F(PostgresTest, PoolCountsMatchTheServer) {
  auto db = PgDatabase("pooluser", "pool");
  db->SetConnectionPoolSize(2);
  db->Open();
  EXPECT_EQ(ServerSessions("pooluser", 1), 1);  // the test connection, kept idle
  {
    TTestDataset a(*db), b(*db), c(*db);
    for (TTestDataset* q : {&a, &b, &c}) q->Open("select 1 as x");
    EXPECT_EQ(ServerSessions("pooluser", 3), 3);
    for (TTestDataset* q : {&a, &b, &c}) q->Close();
    EXPECT_EQ(db->ODBCDriver().IdleCount(), 2U);
    EXPECT_EQ(ServerSessions("pooluser", 2), 2);

    // Closing the database leaves a reading dataset its session, and only that.
    a.Open("select generate_series(1, 10) as i");
    ASSERT_TRUE(a.Next());
    db->Close();
    EXPECT_EQ(ServerSessions("pooluser", 1), 1);
    int rows = 1;
    while (a.Next()) ++rows;
    EXPECT_EQ(rows, 10);
    a.Close();  // a connection of the closed generation: closed, not pooled
    EXPECT_EQ(ServerSessions("pooluser", 0), 0);
  }
  db->Open();
  {
    TTestDataset a(*db), b(*db);
    a.Open("select 1 as x");
    b.Open("select 1 as x");
    a.Close();
    b.Close();
  }
  EXPECT_EQ(ServerSessions("pooluser", 2), 2);
  db->SetConnectionPoolSize(0);
  EXPECT_EQ(ServerSessions("pooluser", 0), 0);
}

TEST_F(PostgresTest, QueryTimeoutCancelsALongStatement) {
  auto db = PgDatabase(PostgresFixtureValue("user"), PostgresFixtureValue("password"));
  db->ODBCDriver().SetQueryTimeout(1);
  TTestDataset q(*db);
  try {
    q.Open("select pg_sleep(30)");
    FAIL() << "the statement was not cancelled";
  } catch (const EcsSQLError& e) {
    const std::string text = e.what();
    EXPECT_TRUE(text.rfind("57014:", 0) == 0 || text.rfind("HYT00:", 0) == 0) << text;
  }
  EXPECT_EQ(q.GetConnection(), nullptr);  // closed after the failure
}

TEST_F(PostgresTest, ErrorRecordsOfAFailingStatement) {
  TTestDataset q(*Admin);
  try {
    q.Open("select * from no_such_table");
    FAIL();
  } catch (const EcsSQLError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("42P01:", 0), 0U) << text;
    EXPECT_NE(text.find("no_such_table"), std::string::npos) << text;
    EXPECT_EQ(e.ErrorCode(), e.GetError(0).ErrorCode);
    for (std::size_t i = 0; i < e.ErrorCount(); ++i)
      std::cout << "record " << i << ": " << e.GetError(i).ErrorCode << " " << e.GetError(i).Message << "\n";
  }
  // A statement without a dataset fails the same way and leaves the main connection usable.
  EXPECT_EQ(ErrorText<EcsSQLError>([&] {
              Admin->Execute("do $$ begin raise exception 'kaputt' using errcode = '22012'; end $$");
            }).substr(0, 6),
            "22012:");
  EXPECT_EQ(Admin->Execute("select 1"), 0);
}

TEST_F(PostgresTest, CredentialsWithSeparatorsAndBracesLogIn) {
  // The password holds ";Port=1;" and braces: it must log in, not move the port.
  auto db = PgDatabase("braces", "a;Port=1;b}c{d");
  TTestDataset q(*db);
  q.Open("select current_user as who");
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.AsString("who"), "braces");
}

TEST_F(PostgresTest, TransactionsAndTypes) {
  Admin->Execute("drop table if exists da_t");
  Admin->Execute(
      "create table da_t (id integer, d date, ts timestamp, flag boolean, "
      "amount numeric(15,2), big bigint, txt varchar(20), data bytea, memo text)");
  TcsParams p{TcsParam("ID", ftInteger),   TcsParam("D", ftDate),       TcsParam("TS", ftDateTime),
              TcsParam("FLAG", ftBoolean), TcsParam("AMOUNT", ftFloat), TcsParam("BIG", ftLargeint),
              TcsParam("TXT", ftString),   TcsParam("DATA", ftBlob),    TcsParam("MEMO", ftMemo)};
  p[0].SetAsInteger(1);
  p[1].SetAsDate(TDateTime{45000});        // 2023-03-15
  p[2].SetAsDateTime(TDateTime{45000.5});  // 2023-03-15 12:00:00
  p[3].SetAsBoolean(true);
  p[4].SetAsFloat(1234.5);
  p[5].SetAsLargeInt(int64_t{1} << 40);
  p[6].SetAsString("Årsbokslut");
  p[7].SetAsBlob(std::string("\x00\x01\xff", 3));
  p[8].SetAsMemo("rad 1\r\nrad 2");  // sent without a terminating zero byte
  Admin->StartTransaction();
  EXPECT_TRUE(Admin->InTransaction());
  EXPECT_EQ(Admin->Execute("insert into da_t values (?, ?, ?, ?, ?, ?, ?, ?, ?)", &p), 1);
  Admin->Commit();
  Admin->StartTransaction();
  Admin->Execute("delete from da_t");
  Admin->Rollback();
  EXPECT_FALSE(Admin->InTransaction());

  TTestDataset q(*Admin);
  q.Open("select id, d, ts, flag, amount, big, txt, data, memo, null::integer as nothing from da_t");
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.As<int32_t>("id"), 1);
  EXPECT_EQ(q.As<int32_t>("d"), 738594);  // days from 0001-01-01 (day 1) to 2023-03-15
  EXPECT_EQ(q.As<double>("ts"), 738594.0 * 86400000.0 + 12 * 3600000.0);
  EXPECT_EQ(q.As<int16_t>("flag"), 1);
  EXPECT_EQ(q.Defs[q.Index("amount")].Type, ftFloat);
  EXPECT_EQ(q.As<double>("amount"), 1234.5);
  EXPECT_EQ(q.As<int64_t>("big"), int64_t{1} << 40);
  EXPECT_EQ(q.AsString("txt"), "Årsbokslut");
  EXPECT_EQ(q.Blob("data"), std::string("\x00\x01\xff", 3));
  // psqlODBC describes text as a long varchar of 8190 characters: a string field.
  EXPECT_EQ(q.Defs[q.Index("memo")].Type, ftString);
  EXPECT_EQ(q.AsString("memo"), "rad 1\r\nrad 2");
  EXPECT_TRUE(q.IsNull("nothing"));
  EXPECT_FALSE(q.Next());
}

TEST_F(PostgresTest, RowCountsOfBatchesAndValuesOfSuccessiveRows) {
  Admin->Execute("drop table if exists da_b");
  Admin->Execute("create table da_b (id integer, flag boolean)");
  Admin->Execute("insert into da_b values (1, true), (2, false), (3, null), (4, true)");
  EXPECT_EQ(Admin->Execute("update da_b set id = id where id > 100"), 0);
  // Two updates in one batch answer the sum of their row counts.
  EXPECT_EQ(Admin->Execute("update da_b set id = id where id <= 2; "
                           "update da_b set id = id where id >= 2"),
            2 + 3);
  TTestDataset q(*Admin);
  q.Open("select flag from da_b order by id");
  std::vector<std::string> seen;
  while (q.Next()) seen.push_back(q.IsNull("flag") ? "null" : q.As<int16_t>("flag") ? "true" : "false");
  EXPECT_EQ(seen, (std::vector<std::string>{"true", "false", "null", "true"}));
}

// A half-read result on a pooled connection: closing the query closes the server's cursor
// before the connection joins the pool, so the next statement on it runs cleanly. With
// UseDeclareFetch psqlODBC reads the result through a server cursor a few rows at a time.
TEST_F(PostgresTest, AHalfReadResultIsClosedBeforeItsConnectionIsPooled) {
  for (const char* fetchMode : {"UseDeclareFetch=0", "UseDeclareFetch=1;Fetch=10"}) {
    auto db = PgDatabase(PostgresFixtureValue("user"), PostgresFixtureValue("password"));
    db->SetName("PGHALF");
    db->SetConnectionPoolSize(1);
    db->SetParamValue("UseDeclareFetch", "");
    auto params = db->Params();
    params.push_back(fetchMode);
    db->SetParams(params);
    TcsQuery first;
    first.SetDataBaseName("PGHALF");
    first.SetSQL("select g from generate_series(1, 100000) g order by g");
    first.Open();
    first.Next();
    first.Next();
    EXPECT_EQ(first.FieldByName("g").AsInteger(), 3) << fetchMode;
    TcsConnection* connection = first.GetConnection();
    first.Close();
    ASSERT_EQ(db->ODBCDriver().IdleCount(), 1U) << fetchMode;

    TcsQuery second;
    second.SetDataBaseName("PGHALF");
    second.SetSQL("select count(*) as n from generate_series(1, :n) g");
    second.ParamByName("n").SetAsInteger(5);
    second.Open();
    EXPECT_EQ(second.GetConnection(), connection) << fetchMode;  // the pooled one
    EXPECT_EQ(second.FieldByName("n").AsInteger(), 5) << fetchMode;

    // A refresh in the middle of a result closes its cursor and runs again.
    first.Open();
    first.Next();
    first.Next();
    first.Refresh();
    EXPECT_EQ(first.FieldByName("g").AsInteger(), 3) << fetchMode;
    first.Next();
    EXPECT_EQ(first.FieldByName("g").AsInteger(), 4) << fetchMode;
    first.Close();
    second.Close();
  }
}

// Text without a declared width, national characters and long values arrive whole.
TEST_F(PostgresTest, UnboundedAndLongTextIsReadWhole) {
  // psqlODBC reports the width of unbounded text as unknown (0) with UnknownSizes=1.
  auto db = NamedPgDatabase("PGTEXT", "UnknownSizes=1");
  TcsQuery q;
  q.SetDataBaseName("PGTEXT");
  // "::" in a statement stands for one colon, so the casts are written out.
  q.SetSQL(
      "select cast(repeat('å', 20000) as text) as t, cast('Bågå' as varchar) as v, "
      "cast(repeat('x', 9000) as varchar) as w, cast('ÅÄÖ' as char(3)) as c");
  q.Open();
  EXPECT_EQ(q.FieldByName("t").AsString(), [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "å";
    return s;
  }());
  EXPECT_EQ(q.FieldByName("v").AsString(), "Bågå");
  EXPECT_EQ(q.FieldByName("w").AsString(), std::string(9000, 'x'));
  EXPECT_EQ(q.FieldByName("c").AsString(), "ÅÄÖ");
  for (const char* name : {"t", "v", "w"}) EXPECT_EQ(q.FieldByName(name).DataType(), ftMemo) << name;
  EXPECT_EQ(q.FieldByName("c").DataType(), ftString);
}

// Empty, one byte, around the 64 KiB of the first piece read, a megabyte and NULL; a text
// column as a memo (psqlODBC gives it the width its setting names, here wider than a
// string field holds).
TEST_F(PostgresTest, LongValuesOfEveryLengthReadBackWhole) {
  auto db = NamedPgDatabase("PGLONG", "MaxLongVarcharSize=1048576");
  CheckLongValuesRoundTrip(*db, "da_long", "bytea", "text");
}

// Only the SQLite ODBC driver's type information is fetched under the process-wide lock.
TEST_F(PostgresTest, TypeInformationOfOtherDriversIsNotSerialised) {
  TcsConnectionPtr connection = Admin->AcquireConnection();
  const auto* handle = dynamic_cast<const TConnectionHandle*>(connection.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->SharedTypeInfoTable);
  Admin->ReleaseConnection(connection, false);
}
