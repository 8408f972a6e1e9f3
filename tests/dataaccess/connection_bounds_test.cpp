// The bound on connections of one database: threads beyond ConnectionPoolSize wait in turn
// for a holder to hand its connection back, and give up with a clear error after
// ConnectionWait; a thread's further connections never wait. And the parameter list that
// a reload replaces while connections are built from it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "TestDataset.h"
#include "TestSupport.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;
using namespace std::chrono_literals;

namespace {

// Waits (without asserting a time) until cond holds; false after a generous bound.
template <class F>
bool Eventually(F&& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

class BoundsTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  std::unique_ptr<TcsODBCDatabase> Db = SQLiteDatabase("BOUNDS", Dir.Path() / "b.db");
};

}  // namespace

TEST_F(BoundsTest, WaitersGetReleasedConnectionsInTheirOrderOfArrival) {
  Db->SetConnectionPoolSize(1);
  TcsConnectionPtr held = Db->AcquireConnection();
  ASSERT_TRUE(held);
  // A further connection of the same thread does not wait for the first.
  TcsConnectionPtr nested = Db->AcquireConnection();
  ASSERT_TRUE(nested);
  EXPECT_EQ(Db->ConnectionHolders(), 1);

  std::mutex orderLock;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int w = 0; w < 3; ++w) {
    waiters.emplace_back([&, w] {
      TcsConnectionPtr mine = Db->AcquireConnection();
      {
        std::lock_guard lock(orderLock);
        order.push_back(mine ? w : -1);
      }
      Db->ReleaseConnection(mine, false);
    });
    // The next waiter arrives only once this one waits.
    ASSERT_TRUE(Eventually([&] { return Db->ConnectionWaiters() == w + 1; }));
  }
  Db->ReleaseConnection(nested, false);
  EXPECT_EQ(Db->ConnectionWaiters(), 3);  // the thread still holds its first connection
  Db->ReleaseConnection(held, false);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Db->ConnectionHolders(), 0);
  EXPECT_LE(Db->ODBCDriver().IdleCount(), 1U);
}

TEST_F(BoundsTest, AWaitThatRunsOutRaisesADatabaseErrorAndLeavesTheLineClear) {
  Db->SetConnectionPoolSize(1);
  Db->SetConnectionWait(150ms);
  TcsConnectionPtr held = Db->AcquireConnection();
  std::string error;
  std::thread late([&] { error = ErrorText<EDatabaseError>([&] { Db->AcquireConnection(); }); });
  late.join();
  EXPECT_EQ(error, "Timed out after 0.15 s waiting for a connection to database 'BOUNDS'");
  EXPECT_EQ(Db->ConnectionWaiters(), 0);

  // A dataset's page sees the same error; once the holder is done the next one gets in.
  std::thread reader([&] {
    TTestDataset q(*Db);
    error = ErrorText<EDatabaseError>([&] { q.Open("select 1 as x"); });
  });
  reader.join();
  EXPECT_EQ(error, "Timed out after 0.15 s waiting for a connection to database 'BOUNDS'");
  Db->ReleaseConnection(held, false);
  std::thread next([&] {
    TTestDataset q(*Db);
    q.Open("select 7 as x");
    error = q.Next() ? std::to_string(q.As<int32_t>("x")) : "no row";
  });
  next.join();
  EXPECT_EQ(error, "7");
}

TEST_F(BoundsTest, ALargerPoolSizeLetsWaitersIn) {
  Db->SetConnectionPoolSize(1);
  TcsConnectionPtr held = Db->AcquireConnection();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    TcsConnectionPtr mine = Db->AcquireConnection();
    got = mine != nullptr;
    Db->ReleaseConnection(mine, false);
  });
  ASSERT_TRUE(Eventually([&] { return Db->ConnectionWaiters() == 1; }));
  Db->SetConnectionPoolSize(2);
  waiter.join();
  EXPECT_TRUE(got);
  Db->ReleaseConnection(held, false);
}

// A reload replaces the login lines while request threads open connections: every
// connection string is built wholly from one load or wholly from the other.
TEST_F(BoundsTest, ConnectionStringsNeverMixTwoLoads) {
  const auto login = [](const std::string& n) {
    return [n](TcsCustomDatabase::TParamLines& lines) {
      TcsCustomDatabase::SetParamValue(lines, "UID", "user" + n);
      TcsCustomDatabase::SetParamValue(lines, "PWD", "secret" + n);
      TcsCustomDatabase::SetParamValue(lines, "System", "S" + n);
      TcsCustomDatabase::SetParamValue(lines, "Database", "db" + n);
    };
  };
  Db->EditParams(login("1"));
  constexpr int kReaders = 6;
  std::atomic<bool> stop{false};
  std::atomic<int> started{0}, built{0}, mixed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t)
    readers.emplace_back([&] {
      bool first = true;
      while (!stop) {
        const std::string s = Db->ODBCDriver().BuildConnectString();
        int one = 0, two = 0;
        for (const char* part : {"UID=user", "PWD=secret", "System=S", "Database=db"}) {
          one += s.find(std::string(part) + "1;") != std::string::npos;
          two += s.find(std::string(part) + "2;") != std::string::npos;
        }
        if (!((one == 4 && two == 0) || (one == 0 && two == 4))) ++mixed;
        ++built;
        if (std::exchange(first, false)) ++started;
      }
    });
  // Every reader builds strings before the reloads begin, and the reloads go on until the
  // readers have built many strings among them: on a busy machine a reader thread may be
  // scheduled late, and reloads alone prove nothing. The count bound ends a run whose
  // readers never get a turn, as a failure.
  const bool allStarted = Eventually([&] { return started == kReaders; });
  const int before = built.load();
  int load = 0;
  for (; allStarted && load < 10'000'000 && (load < 4000 || built - before < 4000); ++load)
    Db->EditParams(login(load % 2 ? "1" : "2"));
  stop = true;
  for (auto& t : readers) t.join();
  ASSERT_TRUE(allStarted) << started.load() << " of " << kReaders << " readers ran";
  EXPECT_GE(built - before, 4000) << "after " << load << " reloads";
  EXPECT_EQ(mixed.load(), 0) << "of " << built.load();
}
