// Failure injection through a stand-in driver manager, and the exact connection strings
// that reach the driver manager.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "dataaccess/csQuery.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;

namespace {

// The stub's own controls, reached through the handle the driver loaded too.
struct Stub {
  Stub() : Module(dlopen(STUBODBC, RTLD_NOW)) {
    if (!Module) throw std::runtime_error(dlerror());
    SetMode = reinterpret_cast<void (*)(const char*)>(dlsym(Module, "stub_set_mode"));
    LastConnect = reinterpret_cast<const char* (*)()>(dlsym(Module, "stub_last_connect_string"));
    EnvVersion = reinterpret_cast<long (*)()>(dlsym(Module, "stub_env_version"));
    Live = reinterpret_cast<int (*)()>(dlsym(Module, "stub_live_connections"));
  }
  void* Module;
  void (*SetMode)(const char*);
  const char* (*LastConnect)();
  long (*EnvVersion)();
  int (*Live)();
};

std::unique_ptr<TcsODBCDatabase> StubDatabase(Stub& stub, const char* mode) {
  stub.SetMode(mode);
  auto db = std::make_unique<TcsODBCDatabase>();
  db->SetLoginPrompt(false);
  db->ODBCDriver().SetDriverManagerLibrary(STUBODBC);
  db->SetODBCDriverName("SQL Server");
  return db;
}

}  // namespace

TEST(DriverManagerLoading, MissingLibraryOrEntryPoint) {
  EXPECT_EQ(ErrorText<Exception>([] { LoadODBC(STUBODBC_MISSING); }),
            "GetProcAddress for odbc32.dll failed. Entrypoint: SQLProcedureColumns");
  const std::string text = ErrorText<Exception>([] { LoadODBC("/nonexistent/libodbc.so.2"); });
  EXPECT_NE(text.find("/nonexistent/libodbc.so.2"), std::string::npos) << text;
}

TEST(DriverManagerLoading, EnvironmentSetUp) {
  Stub stub;
  struct Case {
    const char* mode;
    const char* error;
    long version;
  };
  for (const Case& c : {Case{"", nullptr, 3}, Case{"env-info", nullptr, 3}, Case{"odbc2", nullptr, 2},
                        Case{"env-fail", "Unable to allocate environment handle", 0},
                        Case{"noversion", "Unable to set environment attribute", 0}}) {
    auto db = StubDatabase(stub, c.mode);
    if (c.error) {
      EXPECT_EQ(ErrorText<Exception>([&] { db->Open(); }), c.error) << c.mode;
      EXPECT_FALSE(db->Connected()) << c.mode;
    } else {
      EXPECT_NO_THROW(db->Open()) << c.mode;
      EXPECT_TRUE(db->Connected()) << c.mode;
      EXPECT_EQ(stub.EnvVersion(), c.version) << c.mode;
    }
  }
  EXPECT_EQ(stub.Live(), 0);
}

TEST(DriverManagerLoading, ConnectFailures) {
  Stub stub;
  auto db = StubDatabase(stub, "nodata");
  try {
    db->Open();
    FAIL();
  } catch (const EODBCDriverError& e) {
    EXPECT_STREQ(e.what(), "Unable to connect to database");
  }
  EXPECT_FALSE(db->Connected());

  db = StubDatabase(stub, "connect-error");
  try {
    db->Open();
    FAIL();
  } catch (const EcsSQLError& e) {
    ASSERT_EQ(e.ErrorCount(), 2U);
    EXPECT_STREQ(e.what(), "08001:first record");
    EXPECT_EQ(e.GetError(0).ErrorCode, 11);
    EXPECT_EQ(e.GetError(1).Message, "28000:second record" + std::string(700, '.'));
    EXPECT_EQ(e.GetError(1).ErrorCode, 22);
  }
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(stub.Live(), 0);
}

// Driver answers in the middle of a statement that used to pass unnoticed now raise the
// driver's own diagnostics: a refused column binding of the text-size probe (which left
// every text parameter bound one character wide), a refused unbinding (which left the
// statement pointing into a finished call, so the connection is not used again), a
// refused value sent at execution (whose records a later call out of sequence replaced)
// and a result column that cannot be described (which became a field of no type).
TEST(StatementFailures, RaiseTheDriversDiagnostics) {
  Stub stub;
  struct Case {
    const char* mode;
    bool query;
    const char* error;
    int liveAfter;
  };
  for (const Case& c : {Case{"bindcol-error", false, "HY003:column binding refused", 2},
                        Case{"unbind-error", false, "HY000:unbinding refused", 1},
                        Case{"putdata-error", false, "22001:value too long", 2},
                        Case{"describe-error", true, "HY000:describing refused", 2}}) {
    auto db = StubDatabase(stub, c.mode);
    db->SetName(std::string("STUB_") + c.mode);
    db->Open();
    TcsQuery q;
    q.SetDataBaseName(db->DataBaseName());
    if (c.query) {
      q.SetSQL("select a from t");
      EXPECT_EQ(ErrorText<EcsSQLError>([&] { q.Open(); }), c.error) << c.mode;
    } else {
      q.SetSQL("update t set a = :a");
      q.ParamByName("a").SetAsString("text");
      EXPECT_EQ(ErrorText<EcsSQLError>([&] { q.Execute(); }), c.error) << c.mode;
      // The pooled connection and, unless it was given up, the main one.
      EXPECT_EQ(stub.Live(), c.liveAfter) << c.mode;
    }
    q.Close();
    db->Close();
  }
  EXPECT_EQ(stub.Live(), 0);
}

TEST(ConnectString, OrderAndNamedEntries) {
  Stub stub;
  struct Case {
    std::vector<std::string> params, driverParams;
    std::string driver, dsn, expected;
  };
  const std::vector<Case> cases{
      {{"UID=anna", "PWD=secret"}, {}, "SQL Server", "", "UID=anna;PWD=secret;Driver={SQL Server}"},
      {{"Server Name=h"}, {}, "SQL Server", "", "Server=h;System=h;Server Name=h;Driver={SQL Server}"},
      {{"Database Name=QS36F", "User Name=u", "Password=p"},
       {"SORTTYPE=2"},
       "",
       "HOST",
       "DBQ=QS36F;UID=u;PWD=p;Database Name=QS36F;User Name=u;Password=p;SORTTYPE=2;DSN=HOST"},
      // A library setting may carry further keywords; credentials are always one value.
      {{"DBQ=QS36F;SORTTYPE=2;LANGUAGEID=SVE", "UID=a;b", "PWD=p;DSN=x{y}z"},
       {},
       "iSeries Access ODBC Driver",
       "",
       "DBQ=QS36F;SORTTYPE=2;LANGUAGEID=SVE;UID={a;b};PWD={p;DSN=x{y}}z};"
       "Driver={iSeries Access ODBC Driver}"},
  };
  for (const Case& c : cases) {
    auto db = StubDatabase(stub, "");
    db->SetParams(c.params);
    db->ODBCDriver().SetDriverParams(c.driverParams);
    if (!c.dsn.empty()) db->SetDSN(c.dsn);
    else db->SetODBCDriverName(c.driver);
    EXPECT_EQ(db->ODBCDriver().BuildConnectString(), c.expected);
    db->Open();
    EXPECT_EQ(stub.LastConnect(), c.expected);  // what the driver manager received
  }
}

TEST(ConnectString, DsnAndDriverAreExclusive) {
  Stub stub;
  auto db = StubDatabase(stub, "");
  db->SetODBCDriverName("SQL Server");
  db->SetDSN("HOST");
  EXPECT_EQ(db->ODBCDriver().ODBCDriverName(), "");
  EXPECT_EQ(db->ODBCDriver().BuildConnectString(), "DSN=HOST");
  db->Open();
  db->SetODBCDriverName("SQL Server");  // closes the database first
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->DSN(), "");
}

TEST(ConnectString, ChangedParamsApplyToTheNextConnection) {
  Stub stub;
  auto db = StubDatabase(stub, "");
  db->SetParams({"UID=first"});
  db->Open();
  db->SetParams({"UID=second"});
  auto held = db->AcquireConnection();  // the idle one, opened with the old values
  EXPECT_EQ(stub.LastConnect(), std::string("UID=first;Driver={SQL Server}"));
  auto fresh = db->AcquireConnection();
  EXPECT_EQ(stub.LastConnect(), std::string("UID=second;Driver={SQL Server}"));
  db->ReleaseConnection(held, false);
  db->ReleaseConnection(fresh, true);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(db->ODBCDriver().IdleCount(), 1U);
}

TEST(ODBCNames, ResultNamesAndColumnTypes) {
  EXPECT_EQ(ODBCResultName(SQL_ERROR), "General SQL Error");
  EXPECT_EQ(ODBCResultName(SQL_INVALID_HANDLE), "SQL_INVALID_HANDLE");
  EXPECT_EQ(ODBCResultName(SQL_NO_DATA), "SQL_NO_DATA");
  EXPECT_EQ(ODBCResultName(5), "unknown SQL result: 5");
  struct Case {
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT decimals;
    TFieldType type;
  };
  for (const Case& c :
       {Case{SQL_DECIMAL, 2, 0, ftSmallint}, Case{SQL_DECIMAL, 9, 0, ftInteger}, Case{SQL_NUMERIC, 15, 0, ftLargeint},
        Case{SQL_DECIMAL, 15, 2, ftFloat}, Case{SQL_LONGVARCHAR, 8196, 0, ftString},
        Case{SQL_LONGVARCHAR, 8197, 0, ftMemo}, Case{SQL_WVARCHAR, 10, 0, ftWideString}, Case{SQL_BIT, 1, 0, ftBoolean},
        Case{SQL_LONGVARBINARY, 0, 0, ftBlob}, Case{SQL_GUID, 36, 0, ftUnknown}})
    EXPECT_EQ(SQLTypeToFieldType(c.sqlType, c.size, c.decimals), c.type) << c.sqlType;
}
