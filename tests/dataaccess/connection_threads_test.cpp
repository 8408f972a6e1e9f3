// Connections opened and closed by many threads at once on the real SQLite and PostgreSQL
// drivers (the drivers keep their lists of connections without locks: the data access
// layer serialises connect and disconnect), a connection the server ended that is
// replaced instead of pooled, and statements cancelled from another thread, as a stop
// does. PostgreSQL runs on the cluster of the "postgres" test fixture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestDataset.h"
#include "TestSupport.h"
#include "tests/support/postgres.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<TcsODBCDatabase> PgDatabase(const std::string& name = {}) {
  auto db = std::make_unique<TcsODBCDatabase>(name);
  db->SetLoginPrompt(false);
  db->SetODBCDriverName("PostgreSQL Unicode");
  db->SetParams(kalvora::testsupport::PostgresParams());
  return db;
}

int64_t Single(TcsCustomDatabase& db, const std::string& sql) {
  TTestDataset q(db);
  q.Open(sql);
  if (!q.Next()) throw std::runtime_error("no row: " + sql);
  const bool wide = q.Defs[static_cast<std::size_t>(q.Index("v"))].Type == ftLargeint;
  const int64_t value = wide ? q.As<int64_t>("v") : q.As<int32_t>("v");
  q.Close();
  return value;
}

// Threads that each open and close databases of their own and share one whose pool keeps
// nothing (every connection handed back is closed), checking every answer.
void ConnectAndDisconnectFromManyThreads(const std::function<std::unique_ptr<TcsODBCDatabase>()>& make,
                                         const std::string& answer) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  auto shared = make();
  shared->SetConnectionPoolSize(0);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int round = 0; round < kRounds; ++round) {
          auto own = make();
          own->SetConnectionPoolSize(1);
          for (TcsCustomDatabase* db :
               {static_cast<TcsCustomDatabase*>(own.get()), static_cast<TcsCustomDatabase*>(shared.get())}) {
            const int64_t v = Single(*db, answer);
            if (v != 42) throw std::runtime_error("answer " + std::to_string(v));
          }
          own->Close();
          if (round % 4 == 0) shared->Close();
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(shared->ConnectionHolders(), 0);
}

}  // namespace

TEST(ConnectionThreads, SQLiteConnectsAndDisconnectsFromManyThreads) {
  TTempDir dir;
  std::atomic<int> n{0};
  ConnectAndDisconnectFromManyThreads(
      [&] { return SQLiteDatabase("", dir.Path() / ("t" + std::to_string(n++ % 3) + ".db")); }, "select 42 as v");
}

TEST(ConnectionThreads, PostgreSQLConnectsAndDisconnectsFromManyThreads) {
  ConnectAndDisconnectFromManyThreads([] { return PgDatabase(); }, "select cast(42 as bigint) as v");
}

// The server ends an idle pooled session: the next use does not fail on it, it runs on a
// fresh connection; a session ended while a dataset reads gives that reader the error and
// is not pooled again.
TEST(ConnectionThreads, AConnectionTheServerEndedIsReplacedNotPooled) {
  auto admin = PgDatabase();
  auto db = PgDatabase();
  db->SetConnectionPoolSize(2);
  const int64_t first = Single(*db, "select cast(pg_backend_pid() as bigint) as v");
  ASSERT_EQ(db->ODBCDriver().IdleCount(), 1U);
  EXPECT_EQ(Single(*admin, "select cast(count(*) as bigint) as v from (select pg_terminate_backend(" +
                               std::to_string(first) + ")) t"),
            1);
  const int64_t second = Single(*db, "select cast(pg_backend_pid() as bigint) as v");
  EXPECT_NE(second, first);
  EXPECT_EQ(db->ODBCDriver().IdleCount(), 1U);

  // Ended while a dataset holds it: that reader fails, and the connection is dropped.
  TTestDataset q(*db);
  q.Open("select cast(pg_backend_pid() as bigint) as v");
  ASSERT_TRUE(q.Next());
  const int64_t held = q.As<int64_t>("v");
  q.Close();  // back in the pool
  {
    TTestDataset reader(*db);
    reader.Open("select cast(pg_backend_pid() as bigint) as v");
    ASSERT_TRUE(reader.Next());
    const int64_t pid = reader.As<int64_t>("v");
    Single(*admin,
           "select cast(count(*) as bigint) as v from (select pg_terminate_backend(" + std::to_string(pid) + ")) t");
    EXPECT_ANY_THROW(reader.Open("select 1 as v"));
    EXPECT_EQ(reader.GetConnection(), nullptr);
  }
  for (int i = 0; i < 3; ++i) {
    const int64_t pid = Single(*db, "select cast(pg_backend_pid() as bigint) as v");
    EXPECT_NE(pid, first);
    (void)held;
  }
}

// A stop cancels statements that hang: the statement ends with the server's cancel error
// (it would run for a minute otherwise), and the database closes.
TEST(ConnectionThreads, CancelEndsAHangingStatementAndTheCloseFollows) {
  auto db = PgDatabase("PG_CANCEL");
  db->ODBCDriver().SetQueryTimeout(0);
  std::string error = "no error";
  std::atomic<bool> started{false};
  std::thread request([&] {
    TTestDataset q(*db);
    try {
      started = true;
      q.Open("select pg_sleep(60)");
      error = "the statement ran to its end";
    } catch (const EcsSQLError& e) {
      error = e.what();
    }
  });
  auto admin = PgDatabase();
  // Cancel once the server runs the statement (a minute of polls at most).
  for (int i = 0; i < 12000; ++i) {
    if (started && Single(*admin,
                          "select cast(count(*) as bigint) as v from pg_stat_activity "
                          "where query = 'select pg_sleep(60)' and state = 'active'") > 0)
      break;
    std::this_thread::sleep_for(5ms);
  }
  db->CancelStatements();
  request.join();
  EXPECT_EQ(error.rfind("57014:", 0), 0U) << error;
  db->Close();
  EXPECT_EQ(db->ConnectionHolders(), 0);
}
