// The ODBC driver against the real unixODBC driver manager and the SQLite ODBC driver.
#include <gtest/gtest.h>

#include "TestDataset.h"
#include "TestSupport.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;

namespace {

class SQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = SQLiteDatabase("SQLITE", Dir.Path() / "test.db");
    Db->Execute(
        "create table konto (ftg integer not null, kto char(10), namn varchar(40), "
        "saldo double, data longvarbinary, anm text)");
    Db->Execute("insert into konto values (1, '1910', 'Kassa', 12.5, x'00ff10', null)");
    Db->Execute("insert into konto values (1, '2440', 'Leverantörsskulder', -3, null, 'a' || char(26) || 'b')");
    Db->Execute("insert into konto values (2, '3010', 'Försäljning', 0, null, null)");
  }
  // Members are destroyed in reverse order: the database goes first, then the directory that holds
  // its file.
  TTempDir Dir;
  std::unique_ptr<TcsODBCDatabase> Db;
};

}  // namespace

TEST_F(SQLiteTest, EachRegisteredDriverNameReachesTheFile) {
  // The IBM i form: the library setting carries the SQLite file as a further keyword.
  for (const char* driver : {"Client Access ODBC Driver (32-bit)", "iSeries Access ODBC Driver"}) {
    TcsODBCDatabase host;
    host.SetLoginPrompt(false);
    host.SetODBCDriverName(driver);
    // The first string carries two keywords, DBQ and Database. A count of 3 shows that Database
    // reached the driver, as a new, empty SQLite file would have no konto.
    host.SetParams(
        {"DBQ=QS36F;Database=" + (Dir.Path() / "test.db").string(), "UID=anna", "PWD=secret", "System=host1"});
    TTestDataset q(host);
    q.Open("select count(*) as n from konto");
    ASSERT_TRUE(q.Next()) << driver;
    EXPECT_EQ(q.As<int32_t>("n"), 3) << driver;
  }
}

TEST_F(SQLiteTest, RowsAreFetchedIntoTheRecordLayout) {
  TTestDataset q(*Db);
  q.Open("select ftg, kto, namn, saldo, data, anm from konto order by kto");
  ASSERT_EQ(q.Defs.size(), 6U);
  EXPECT_EQ(q.Defs[0].Type, ftInteger);
  EXPECT_EQ(q.Defs[1].Type, ftString);
  EXPECT_EQ(q.Defs[3].Type, ftFloat);
  EXPECT_EQ(q.Defs[4].Type, ftBlob);
  EXPECT_EQ(q.Defs[5].Type, ftMemo);
  EXPECT_EQ(q.Defs[2].Origin, "namn");
  // UTF-8 text needs room for several bytes per character.
  EXPECT_GE(q.Defs[2].Size, 40 * 2);

  // Next also moves onto the first row, so values are read only after it has returned true; the
  // fourth call finds no row.
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.As<int32_t>("ftg"), 1);
  EXPECT_EQ(q.AsString("kto"), "1910");
  EXPECT_EQ(q.As<double>("saldo"), 12.5);
  // The length is given because the data starts with a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(q.Blob("data"), std::string("\x00\xff\x10", 3));
  EXPECT_TRUE(q.IsNull("anm"));
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.AsString("namn"), "Leverantörsskulder");
  EXPECT_TRUE(q.IsNull("data"));
  EXPECT_EQ(q.Blob("anm"), "a\r\nb");  // Ctrl-Z in a memo becomes CR LF
  ASSERT_TRUE(q.Next());
  EXPECT_FALSE(q.Next());
}

TEST_F(SQLiteTest, TrailingBlanksAreCutAndTextIsNeverCutInsideACharacter) {
  Db->Execute("create table t (c char(10), s varchar(3))");
  // ÅÄÖ is three characters but six bytes in UTF-8. A buffer of three bytes would end in the
  // middle of Ä, so the declared 3 cannot serve as the size in bytes.
  Db->Execute("insert into t values ('AB        ', 'ÅÄÖ')");
  TTestDataset q(*Db);
  q.Open("select c, s from t");
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.AsString("c"), "AB");
  EXPECT_EQ(q.AsString("s"), "ÅÄÖ");
}

TEST_F(SQLiteTest, ParametersAreBoundAndRowCountsSummed) {
  // Values go to the question marks by position, so this order must follow the column list of the
  // insert. The quotes and the semicolon in the text come back unchanged because it is bound, not
  // pasted into the SQL.
  TcsParams params{TcsParam("FTG", ftInteger), TcsParam("NAMN", ftString), TcsParam("SALDO", ftFloat),
                   TcsParam("DATA", ftBlob), TcsParam("KTO", ftString)};
  params[0].SetAsInteger(7);
  params[1].SetAsString("Bank; 'quoted' ÅÄÖ");
  params[2].SetAsFloat(-1.25);
  params[3].SetAsBlob(std::string("\x01\x00\x02", 3));
  // params[4] stays NULL
  EXPECT_EQ(Db->Execute("insert into konto (ftg, namn, saldo, data, kto) values (?, ?, ?, ?, ?)", &params), 1);
  TTestDataset q(*Db);
  TcsParams key{TcsParam("FTG", ftInteger)};
  key[0].SetAsInteger(7);
  q.Open("select namn, saldo, data, kto from konto where ftg = ?", &key);
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.AsString("namn"), "Bank; 'quoted' ÅÄÖ");
  EXPECT_EQ(q.As<double>("saldo"), -1.25);
  EXPECT_EQ(q.Blob("data"), std::string("\x01\x00\x02", 3));
  EXPECT_TRUE(q.IsNull("kto"));

  EXPECT_EQ(Db->Execute("update konto set saldo = 0 where ftg = 99"), 0);
  EXPECT_EQ(Db->Execute("update konto set saldo = 1 where ftg = 1"), 2);
}

TEST_F(SQLiteTest, AFailedStatementRaisesItsDiagnosticsAndClosesTheConnection) {
  TTestDataset q(*Db);
  // A successful open and close leaves a connection in the pool for the failing open to take. It
  // also keeps idle at 1 or more; idle - 1 is unsigned and would wrap at 0.
  q.Open("select 1 as one");
  q.Close();
  const std::size_t idle = Db->ODBCDriver().IdleCount();
  try {
    q.Open("select * from no_such_table");
    FAIL() << "no error";
  } catch (const EcsSQLError& e) {
    ASSERT_GE(e.ErrorCount(), 1U);
    // The text starts with the five-character SQLSTATE. HY000 is the general error, so the
    // driver's own words are needed to tell what failed.
    EXPECT_EQ(std::string(e.what()).substr(0, 6), "HY000:");
    EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos) << e.what();
  }
  // The failed connection was closed, not handed back to the pool.
  EXPECT_EQ(q.GetConnection(), nullptr);
  EXPECT_EQ(Db->ODBCDriver().IdleCount(), idle - 1);
  EXPECT_EQ(Db->DatasetCount(), 0U);
}

TEST_F(SQLiteTest, PoolKeepsAtMostItsSize) {
  Db->SetConnectionPoolSize(2);
  {
    // An open dataset holds a connection of its own, so three are in use, more than the pool may
    // keep. On closing, two go back and the third is closed.
    TTestDataset a(*Db), b(*Db), c(*Db);
    for (TTestDataset* q : {&a, &b, &c}) q->Open("select ftg from konto");
    EXPECT_EQ(Db->ODBCDriver().IdleCount(), 0U);
    EXPECT_EQ(Db->DatasetCount(), 3U);
    for (TTestDataset* q : {&a, &b, &c}) q->Close();
    EXPECT_EQ(Db->ODBCDriver().IdleCount(), 2U);
    EXPECT_EQ(Db->DatasetCount(), 0U);
  }
  // The size is a limit and not a target: with two idle connections, four opens add two more, and
  // four come back although five may stay. Lowering the size to 1 closes the surplus at once,
  // without waiting for a release.
  Db->SetConnectionPoolSize(5);
  {
    std::vector<std::unique_ptr<TTestDataset>> qs;
    for (int i = 0; i < 4; ++i) {
      qs.push_back(std::make_unique<TTestDataset>(*Db));
      qs.back()->Open("select 1 as x");
    }
    for (auto& q : qs) q->Close();
  }
  EXPECT_EQ(Db->ODBCDriver().IdleCount(), 4U);
  Db->SetConnectionPoolSize(1);
  EXPECT_EQ(Db->ODBCDriver().IdleCount(), 1U);
}

TEST_F(SQLiteTest, PoolSizeZeroClosesEveryReleasedConnection) {
  auto db = SQLiteDatabase("ZEROPOOL", Dir.Path() / "test.db");
  db->SetConnectionPoolSize(0);
  db->Open();  // the test connection is closed again at once
  EXPECT_EQ(db->ODBCDriver().IdleCount(), 0U);
  TTestDataset q(*db);
  q.Open("select 1 as x");
  q.Close();  // without a pool the dataset keeps its connection
  EXPECT_NE(q.GetConnection(), nullptr);
  // Giving the connection up is a separate step here; it is then closed, since the pool may keep
  // none.
  q.ReleaseConnection(false);
  EXPECT_EQ(db->ODBCDriver().IdleCount(), 0U);
}

TEST_F(SQLiteTest, TransactionsRunOnTheMainConnection) {
  // Closing and reopening gives a state with no main connection, whatever SetUp left behind.
  Db->Close();
  Db->Open();
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_FALSE(Db->ODBCDriver().HasMainConnection());  // asking opened none
  Db->StartTransaction();
  EXPECT_TRUE(Db->InTransaction());
  // Execute is given no connection, so it must use the transaction's by itself. If the delete ran
  // elsewhere, the rollback would not undo it and the count below would be 0, not 3.
  Db->Execute("delete from konto");
  Db->Rollback();
  EXPECT_FALSE(Db->InTransaction());
  TTestDataset q(*Db);
  q.Open("select count(*) as n from konto");
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.As<int32_t>("n"), 3);
}

TEST_F(SQLiteTest, CloseLeavesARunningDatasetItsConnection) {
  // There is room for three, so the idle counts of 0 below come from the close and not from a full
  // pool.
  Db->SetConnectionPoolSize(3);
  TTestDataset q(*Db);
  q.Open("select kto from konto order by kto");
  ASSERT_TRUE(q.Next());
  Db->Close();
  EXPECT_EQ(Db->ODBCDriver().IdleCount(), 0U);
  // The dataset reads on.
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.AsString("kto"), "2440");
  ASSERT_TRUE(q.Next());
  EXPECT_FALSE(q.Next());
  // Handed back after the close, the connection of the old generation is closed.
  q.Close();
  EXPECT_EQ(q.GetConnection(), nullptr);
  EXPECT_EQ(Db->ODBCDriver().IdleCount(), 0U);
  // The next use connects again.
  q.Open("select kto from konto");
  EXPECT_TRUE(Db->Connected());
  q.Close();
  EXPECT_EQ(Db->ODBCDriver().IdleCount(), 1U);  // it took the new test connection
}

TEST(SQLiteCatalog, TableNames) {
  TTempDir dir;
  auto db = SQLiteDatabase("CATALOG", dir.Path() / "c.db");
  db->Execute("create table alpha (a integer primary key)");
  db->Execute("create view beta as select a from alpha");
  std::vector<std::string> names;
  db->Driver()->GetTableNames("", "%", false, names);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
  db->Execute("create table gamma (g1 integer, g2 text, primary key (g1))");
  db->Execute("create index gamma_ix on gamma (g2, g1 desc)");
  db->Driver()->GetIndexNames("gamma", names);
  EXPECT_NE(std::find(names.begin(), names.end(), "gamma_ix"), names.end());
  db->Driver()->GetIndexFieldNames("gamma", "gamma_ix", names);
  // The list is reused from call to call; a size of 2 shows that the index names in it were
  // replaced and not added to.
  ASSERT_EQ(names.size(), 2U);
  EXPECT_EQ(names[0], "g2");
  db->Driver()->GetKeyFieldNames("gamma", names);
  EXPECT_EQ(names, (std::vector<std::string>{"g1"}));
  // SQLite has no stored procedures. The list still holds g1 here, so finding it empty also shows
  // that the call clears it.
  db->Driver()->GetStoredProcNames(names);
  EXPECT_TRUE(names.empty());
}
