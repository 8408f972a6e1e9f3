// A stop of the service while a request's statement hangs: the stop cancels it after its
// grace, the request gets the database's error, and the databases close. The host
// database runs on PostgreSQL here (the cluster of the "postgres" test fixture), where
// pg_sleep makes a statement that hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dataaccess/csQuery.h"
#include "reportservice/tessaro.h"
#include "tests/reportservice/support.h"
#include "tests/support/postgres.h"

namespace kalvora::reportservice::test {
namespace {

using namespace std::chrono_literals;

using testsupport::PostgresParams;

// Whether the server runs statement now.
bool Running(const std::string& statement) {
  static dataaccess::TcsODBCDatabase admin("PGADMIN");
  admin.SetLoginPrompt(false);
  admin.SetODBCDriverName("PostgreSQL Unicode");
  admin.SetParams(PostgresParams());
  dataaccess::TcsQuery q;
  q.SetDataBaseName("PGADMIN");
  q.SetSQL("select count(*) as n from pg_stat_activity where state = 'active' and query = :statement");
  q.ParamByName("statement").SetAsString(statement);
  q.Open();
  return q.FieldByName("n").AsInteger() > 0;
}

TEST(TessaroStop, AStopCancelsAHangingStatementAndClosesTheDatabases) {
  TTempFolder folder;
  TTessaroOptions options;
  options.ProgramFolder = folder.Path();
  options.ProgramFile = folder.Path() / "tessaro";
  options.BindAddress = "127.0.0.1";
  options.StatementGrace = 200ms;
  TTessaro module(options);
  dataaccess::TcsODBCDatabase& host = module.QS36F();
  host.SetODBCDriverName("PostgreSQL Unicode");
  host.SetParams(PostgresParams());
  host.ODBCDriver().SetQueryTimeout(0);

  // A request on the host database whose statement hangs.
  std::string error = "no error";
  std::thread request([&] {
    dataaccess::TcsQuery q;
    q.SetDataBaseName("QS36F");
    q.SetSQL("select pg_sleep(60) as slept");
    try {
      q.Open();
      error = "the statement ran to its end";
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // The stop comes once the server runs the statement (a minute of polls at most).
  for (int i = 0; i < 12000 && !Running("select pg_sleep(60) as slept"); ++i) std::this_thread::sleep_for(5ms);
  module.ServiceStop();
  request.join();
  EXPECT_EQ(error.rfind("57014:", 0), 0U) << error;
  EXPECT_FALSE(host.Connected());
  EXPECT_EQ(host.ConnectionHolders(), 0);
}

}  // namespace
}  // namespace kalvora::reportservice::test
