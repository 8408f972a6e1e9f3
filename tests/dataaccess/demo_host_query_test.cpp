// The query on the demo host: the QS36F file through the driver name and connection keywords
// the report service uses, with the host's blank-padded CHAR columns.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"

using namespace kalvora::dataaccess;

namespace {

class DemoHostQuery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Host = new TcsODBCDatabase("QS36F");
    Host->SetLoginPrompt(false);
    Host->SetODBCDriverName("Client Access ODBC Driver (32-bit)");
    Host->SetParams({std::string("DBQ=QS36F;Database=") + KALVORA_DEMO_HOST +
                         "/data/QS36F.sqlite;LoadExt=" + KALVORA_DEMO_EXTENSION,
                     "UID=DEMO", "System=DEMO"});
  }
  static void TearDownTestSuite() {
    delete Host;
    Host = nullptr;
  }
  static TcsODBCDatabase* Host;
};
TcsODBCDatabase* DemoHostQuery::Host = nullptr;

}  // namespace

TEST_F(DemoHostQuery, TransactionsAreFetchedAsTheCursorMoves) {
  TcsQuery q;
  q.SetDataBaseName("QS36F");
  // The fixture's 3000 transactions; the vouchers behind the balance-report links (numbers
  // 800001-899999) come on top of them.
  q.SetSQL(
      "select TFTG, \"TÅR\", TPER, TVER, TKTOA, TBEL, TTEXT from \"R.TRANS\" "
      "where TVER not between 800001 and 899999");
  EXPECT_EQ(q.OpenAndCount(), 1);
  q.Last();
  EXPECT_EQ(q.RecordCount(), 3000);
  EXPECT_GT(q.FieldByName("TÅR").AsInteger(), 1900);
}

TEST_F(DemoHostQuery, AccountTextsByCompanyAndLocatedByThreeKeys) {
  TcsQuery q;
  q.SetDataBaseName("QS36F");
  q.SetSQL("select KFTG, KKDEL, KKTO, KTEX from \"R.KONTO\" where KFTG = :ftg order by KKDEL, KKTO");
  q.ParamByName("ftg").SetAsString("001");
  ASSERT_GT(q.OpenAndCount(), 0);
  // Blank-padded host text arrives without its padding; å, ä, ö stay.
  ASSERT_TRUE(q.Locate("KFTG;KKDEL;KKTO", std::vector<TValue>{TValue("001"), TValue("A"), TValue("7210")}));
  EXPECT_EQ(q.FieldByName("KTEX").AsString(), "Löner kollektivanställda");
  EXPECT_EQ(q.FieldByName("KKTO").AsString(), "7210");
}

// The demo host's SQLite keeps no memory statistics (each allocation would otherwise take
// one lock of the whole process): the library the driver uses has counted nothing after
// a query. With the statistics on, the bytes in use would be well above zero here.
TEST_F(DemoHostQuery, SQLiteRunsWithoutMemoryStatistics) {
  TcsQuery q;
  q.SetDataBaseName("QS36F");
  q.SetSQL("select count(*) as N from \"R.TRANS\" where TVER not between 800001 and 899999");
  q.Open();
  EXPECT_EQ(q.FieldByName("N").AsInteger(), 3000);
  void* sqlite = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(sqlite, nullptr) << "the driver's SQLite library is not loaded";
  using TStatus = int (*)(int, long long*, long long*, int);
  auto status = reinterpret_cast<TStatus>(dlsym(sqlite, "sqlite3_status64"));
  ASSERT_NE(status, nullptr);
  long long current = -1, highwater = -1;
  ASSERT_EQ(status(0 /* SQLITE_STATUS_MEMORY_USED */, &current, &highwater, 0), 0);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(highwater, 0);
  dlclose(sqlite);
}
