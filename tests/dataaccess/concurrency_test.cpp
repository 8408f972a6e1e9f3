// Request threads sharing one database: closing it while others read, and the pool's
// bound under releases that happen at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "TestDataset.h"
#include "TestSupport.h"
#include "dataaccess/csQuery.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;

namespace {

// The tests share one SQLite-backed database object among several threads, join them and only then
// check the outcome. Query threads do not assert: each puts an exception's text into a slot of its
// own, and the main thread expects the slots to be empty. The pool size is set before the threads
// start, as it bounds the idle connections and decides which threads wait. The rows need no table
// and are numbered 1 to 3000, so a reader can check every row against its own counter.
constexpr const char* kRows =
    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
    "select i, 'row ' || i as txt from n";

}  // namespace

TEST(Concurrency, CloseWhileOtherThreadsFetch) {
  // Declared before the database and so destroyed after it: the folder must outlive the object
  // that uses its file.
  TTempDir dir;
  auto db = SQLiteDatabase("CONCURRENT_CLOSE", dir.Path() / "c.db");
  db->SetConnectionPoolSize(2);
  std::atomic<bool> stop{false};
  std::atomic<int> closes{0};
  std::vector<std::thread> readers;
  std::vector<int> counts(4, 0);
  std::vector<std::string> failures(4);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      try {
        for (int round = 0; round < 3; ++round) {
          TTestDataset q(*db);
          q.Open(kRows);
          int n = 0;
          while (q.Next()) {
            ++n;
            // The running count is also the expected value, so a row lost or repeated by a close
            // in mid-fetch shows at once.
            if (q.As<int32_t>("i") != n) throw std::runtime_error("row out of order");
          }
          counts[t] += n;
          q.Close();
        }
      } catch (const std::exception& e) {
        // An exception that left the thread's function would end the whole test program.
        failures[t] = e.what();
      }
    });
  }
  std::thread closer([&] {
    while (!stop) {
      db->Close();
      ++closes;
      std::this_thread::yield();
    }
  });
  for (auto& r : readers) r.join();
  // Set only after the readers are joined, so that closes go on during all their reading; joining
  // the closer before this would never return.
  stop = true;
  closer.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(failures[t], "") << t;
    EXPECT_EQ(counts[t], 3 * 3000) << t;
  }
  EXPECT_GT(closes.load(), 0);
  EXPECT_LE(db->ODBCDriver().IdleCount(), 2U);
  EXPECT_EQ(db->DatasetCount(), 0U);
  // Statements on the main connection and closes from several threads.
  db->Execute("create table if not exists t (a integer)");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        db->Execute("insert into t values (1)");
        if (i % 5 == 0) db->Close();
      }
    });
  for (auto& w : writers) w.join();
  TTestDataset q(*db);
  q.Open("select count(*) as n from t");
  ASSERT_TRUE(q.Next());
  // 4 threads times 20 inserts; each thread also closes the database at i = 0, 5, 10 and 15, and
  // no insert may be lost or run twice.
  EXPECT_EQ(q.As<int32_t>("n"), 80);
}

TEST(Concurrency, ReleasesAtOnceNeverOverfillThePool) {
  TTempDir dir;
  auto db = SQLiteDatabase("CONCURRENT_POOL", dir.Path() / "p.db");
  db->SetConnectionPoolSize(3);
  db->Open();
  constexpr int kThreads = 8;
  for (int round = 0; round < 5; ++round) {
    std::vector<TcsConnectionPtr> held(kThreads);
    // One thread takes all eight, since its further connections never wait; eight separate threads
    // would block at the pool size of 3.
    for (auto& h : held) h = db->AcquireConnection();
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        db->ReleaseConnection(held[t], false);
      });
    for (auto& th : threads) th.join();
    // Of the eight handed back together three stay and five are dropped; an exact count also
    // catches a pool that keeps too few.
    EXPECT_EQ(db->ODBCDriver().IdleCount(), 3U) << round;
  }
  // Taking connections at once never hands one out twice (with room for every thread:
  // a thread beyond the pool size would wait for one of these to come back).
  db->SetConnectionPoolSize(kThreads);
  std::vector<TcsConnection*> taken(kThreads);
  std::vector<TcsConnectionPtr> owned(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      owned[t] = db->AcquireConnection();
      taken[t] = owned[t].get();
    });
  for (auto& th : threads) th.join();
  std::sort(taken.begin(), taken.end());
  // The owners keep all connections alive, so no address can be reused, and equal neighbours after
  // sorting mean one connection was given out twice.
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
  for (auto& h : owned) db->ReleaseConnection(h, false);
}

// Queries of several request threads on one database meet only in its pool and its list
// of datasets; each reads its own rows.
TEST(Concurrency, QueriesOnSeveralThreads) {
  TTempDir dir;
  auto db = SQLiteDatabase("CONCURRENT_QUERIES", dir.Path() / "q.db");
  db->SetConnectionPoolSize(2);
  constexpr int kThreads = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int round = 0; round < 5; ++round) {
          TcsQuery q;
          // The query finds the database by its registered name, whatever the case of the letters.
          q.SetDataBaseName("concurrent_queries");
          q.SetSQL(std::string(kRows) + " where i <= :last");
          q.ParamByName("last").SetAsInteger(100 * (t + 1));
          if (q.OpenAndCount() != 1) throw std::runtime_error("not fetched lazily");
          if (!q.Locate("i", TValue(50 * (t + 1)))) throw std::runtime_error("not found");
          q.Last();
          // The count is complete only after Last has fetched the remaining rows: thread 2 opens
          // with 1, locates row 150 and ends with 300.
          if (q.RecordCount() != 100 * (t + 1)) throw std::runtime_error("wrong count");
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(db->DatasetCount(), 0U);
  EXPECT_LE(db->ODBCDriver().IdleCount(), 2U);
}
