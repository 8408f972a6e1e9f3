// Request threads binding parameters at the same moment, each on its own connection of one
// pooled database through the real driver manager and the SQLite ODBC driver: every answer
// must carry the thread's own value. Integer, float and text parameters (text is sent at
// execution time), direct and prepared statements, a computed value and a table lookup.
//
// KALVORA_PARAM_STRESS_ROUNDS sets the rounds per thread (default 500, seconds);
// a long local run: KALVORA_PARAM_STRESS_ROUNDS=100000.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "dataaccess/csQuery.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;

namespace {

int Rounds() {
  if (const char* text = std::getenv("KALVORA_PARAM_STRESS_ROUNDS")) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return 500;
}

// One query of a thread: its statement, kept (and prepared when asked) across rounds.
std::unique_ptr<TcsQuery> NewQuery(const std::string& database, const std::string& sql, bool prepared) {
  auto q = std::make_unique<TcsQuery>();
  q->SetDataBaseName(database);
  q->SetSQL(sql);
  if (prepared) q->Prepare();
  return q;
}

struct TThreadResult {
  long Answers = 0;
  long Wrong = 0;
  std::string FirstWrong;
};

}  // namespace

TEST(ParameterStress, EveryThreadGetsItsOwnValues) {
  constexpr int kThreads = 8;
  constexpr int kRows = 500;
  TTempDir dir;
  auto db = SQLiteDatabase("PARAM_STRESS", dir.Path() / "stress.db");
  db->SetConnectionPoolSize(kThreads);
  {
    // The driver is recognised, so its type-information calls are serialised.
    TcsConnectionPtr connection = db->AcquireConnection();
    const auto* handle = dynamic_cast<const TConnectionHandle*>(connection.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->SharedTypeInfoTable);
    db->ReleaseConnection(connection, false);
  }
  db->Execute("create table t (id integer primary key, txt varchar(40))");
  db->Execute(
      "insert into t with recursive n(i) as (select 1 union all select i + 1 from n "
      "where i < " +
      std::to_string(kRows) + ") select i, 'row ' || i from n");

  const int rounds = Rounds();
  std::vector<TThreadResult> results(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TThreadResult& r = results[t];
      auto check = [&r](bool same, const std::string& what) {
        ++r.Answers;
        if (same) return;
        if (r.Wrong++ == 0) r.FirstWrong = what;
      };
      try {
        auto sum = NewQuery("PARAM_STRESS", "select :a + 0 as v", false);
        auto row = NewQuery("PARAM_STRESS", "select id, txt from t where id = :id", true);
        auto real = NewQuery("PARAM_STRESS", "select :f * 1.0 as f", false);
        auto text = NewQuery("PARAM_STRESS", "select :s || '' as s, :n + 0 as n", true);
        start.arrive_and_wait();
        for (int i = 0; i < rounds; ++i) {
          const int value = t * 10'000'000 + i;
          sum->Close();
          sum->ParamByName("a").SetAsInteger(value);
          sum->Open();
          const int64_t gotSum = sum->FieldByName("v").AsLargeInt();
          check(gotSum == value, "sum " + std::to_string(value) + " -> " + std::to_string(gotSum));

          const int id = 1 + (t * 61 + i * 7) % kRows;
          row->Close();
          row->ParamByName("id").SetAsInteger(id);
          row->Open();
          const std::string gotRow = row->Eof() ? "(none)" : row->FieldByName("txt").AsString();
          check(gotRow == "row " + std::to_string(id), "row " + std::to_string(id) + " -> " + gotRow);

          const double f = t + i / 8.0;
          real->Close();
          real->ParamByName("f").SetAsFloat(f);
          real->Open();
          const double gotReal = real->FieldByName("f").AsFloat();
          check(gotReal == f, "float " + std::to_string(f) + " -> " + std::to_string(gotReal));

          const std::string s = "thread " + std::to_string(t) + " round " + std::to_string(i);
          text->Close();
          text->ParamByName("s").SetAsString(s);
          text->ParamByName("n").SetAsInteger(value);
          text->Open();
          const std::string gotText = text->FieldByName("s").AsString();
          const int64_t gotN = text->FieldByName("n").AsLargeInt();
          check(gotText == s && gotN == value, "text " + s + " -> " + gotText + " / " + std::to_string(gotN));
        }
      } catch (const std::exception& e) {
        ++r.Wrong;
        if (r.FirstWrong.empty()) r.FirstWrong = std::string("exception: ") + e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t].Wrong, 0) << "thread " << t << ", first: " << results[t].FirstWrong;
    EXPECT_EQ(results[t].Answers, 4L * rounds) << "thread " << t;
  }
  EXPECT_EQ(db->DatasetCount(), 0U);
}
