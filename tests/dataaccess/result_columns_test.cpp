// What a query's fields hold does not depend on what ran before: every execution is
// described by its own result (also when its statement is kept prepared on the
// connection), numbers that the driver delivers as text are read in the driver's form
// whatever separators are in force, fields declared as numbers accept a column that the
// driver describes as text, and an open that fails gives back the connection it took.
// Built twice: on the SQLite ODBC driver, and with KALVORA_PG_DIR on the PostgreSQL of
// the "postgres" fixture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "TestSupport.h"
#include "dataaccess/csQuery.h"
#include "tests/support/separators.h"
#ifdef KALVORA_PG_DIR
#include "tests/support/postgres.h"
#endif

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;
namespace ds = kalvora::dataset;

namespace {

class ResultColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef KALVORA_PG_DIR
    Schema = "kv_columns_" + std::to_string(getpid());
    Db = Open("COLUMNS");
    Db->Execute("drop schema if exists " + Schema + " cascade");
    Db->Execute("create schema " + Schema);
#else
    Db = Open("COLUMNS");
#endif
    Db->SetConnectionPoolSize(2);
    Db->Execute("create table t (k varchar(10), belopp double precision, dag integer)");
    Db->Execute("insert into t values ('a', 212.30158, null)");
    Db->Execute("insert into t values ('a', 1, 20250312)");
    Db->Execute("insert into t values ('b', -3.5, 20250101)");
    Db->Execute("insert into t values ('c', null, null)");
    // Texts as a driver hands them over; n orders them.
    Db->Execute("create table texts (n integer, v varchar(20))");
    Db->Execute("insert into texts values (1, '212.30158')");
    Db->Execute("insert into texts values (2, '-1.5e3')");
    Db->Execute("insert into texts values (3, '0')");
    Db->Execute("insert into texts values (4, '')");
    Db->Execute("insert into texts values (5, null)");
  }
  void TearDown() override {
#ifdef KALVORA_PG_DIR
    Db->Execute("drop schema if exists " + Schema + " cascade");
#endif
  }

  std::unique_ptr<TcsODBCDatabase> Open(const std::string& name) {
#ifdef KALVORA_PG_DIR
    auto db = std::make_unique<TcsODBCDatabase>(name);
    db->SetLoginPrompt(false);
    db->SetODBCDriverName("PostgreSQL Unicode");
    std::vector<std::string> params = kalvora::testsupport::PostgresParams();
    params.push_back("ConnSettings=set search_path to " + Schema);
    db->SetParams(params);
    return db;
#else
    return SQLiteDatabase(name, Dir.Path() / "columns.db");
#endif
  }

  static std::unique_ptr<TcsQuery> Query(const std::string& sql) {
    auto q = std::make_unique<TcsQuery>();
    q->SetDataBaseName("COLUMNS");
    q->SetSQL(sql);
    return q;
  }

  TTempDir Dir;
  std::string Schema;
  std::unique_ptr<TcsODBCDatabase> Db;
};

constexpr const char* kSums =
    "select k, sum(belopp) as summa, max(dag) - 20000000 as dag from t where k = :k group by k";

// One run of kSums for key k on q: "k summa dag" with the summa's type, or "empty".
std::string RunSums(TcsQuery& q, const std::string& k) {
  q.Close();
  q.ParamByName("k").SetAsString(k);
  q.Open();
  if (q.IsEmpty()) return "empty";
  const ds::TField& summa = q.FieldByName("summa");
  return q.FieldByName("k").AsString() + " " + (summa.IsNumeric() ? "number " : "text ") +
         ds::FormatFloat("0.00000", summa.AsFloat()) + " " + q.FieldByName("dag").AsString();
}

// The same statement, kept prepared on the one pooled connection, asked for keys with no
// rows several times and then for keys with rows: each run is described by its own
// result, exactly as a run on a fresh database is.
TEST_F(ResultColumnsTest, EveryRunIsDescribedByItsOwnResult) {
  Db->SetConnectionPoolSize(1);
  auto q = Query(kSums);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RunSums(*q, "x"), "empty");
  EXPECT_EQ(RunSums(*q, "a"), "a number 213,30158 250312");
  EXPECT_EQ(RunSums(*q, "x"), "empty");
  EXPECT_EQ(RunSums(*q, "b"), "b number -3,50000 250101");
  EXPECT_EQ(RunSums(*q, "a"), "a number 213,30158 250312");

  Db->Close();
  auto fresh = Query(kSums);
  EXPECT_EQ(RunSums(*fresh, "a"), "a number 213,30158 250312");
}

// Fields declared as numbers open on an empty result (where a driver that describes an
// expression by its values has none to go by) and on a result whose first value is NULL;
// NULL stays NULL and the numbers that follow are read whole.
TEST_F(ResultColumnsTest, DeclaredNumbersAcceptTextDescribedColumns) {
  auto q = Query(
      "select k, sum(belopp) as summa, max(dag) - 20000000 as dag from t where k >= :k group by k order by k desc");
  q->AddField("k", ds::ftString, 10);
  q->AddField("summa", ds::ftFloat);
  q->AddField("dag", ds::ftLargeint);
  q->ParamByName("k").SetAsString("x");
  q->Open();
  EXPECT_TRUE(q->IsEmpty());
  q->Close();
  q->ParamByName("k").SetAsString("a");
  std::vector<std::string> rows;
  for (q->Open(); !q->Eof(); q->Next()) {
    const ds::TField& summa = q->FieldByName("summa");
    const ds::TField& dag = q->FieldByName("dag");
    rows.push_back(q->FieldByName("k").AsString() + " " +
                   (summa.IsNull() ? "-" : ds::FormatFloat("0.00000", summa.AsFloat())) + " " +
                   (dag.IsNull() ? "-" : std::to_string(dag.AsLargeInt())));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"c - -", "b -3,50000 250101", "a 213,30158 250312"}));
}

// A column whose first row holds a whole number and a later row a fraction (a union of a
// literal 0 and amounts): the fraction is never cut. A driver that describes such a column
// by its first row as whole numbers (SQLite) fails the fetch clearly instead.
TEST_F(ResultColumnsTest, AFractionAfterAWholeFirstRowIsNeverCut) {
  auto q = Query(
      "select k, sum(v) as s from (select k, 0 as v from t union all select k, belopp from t where k = 'b') w "
      "group by k order by k");
#ifdef KALVORA_PG_DIR
  std::vector<std::string> rows;
  for (q->Open(); !q->Eof(); q->Next())
    rows.push_back(q->FieldByName("k").AsString() + " " + ds::FormatFloat("0.00", q->FieldByName("s").AsFloat()));
  EXPECT_EQ(rows, (std::vector<std::string>{"a 0,00", "b -3,50", "c 0,00"}));
#else
  EXPECT_EQ(ErrorText<ds::EConvertError>([&] {
              for (q->Open(); !q->Eof(); q->Next()) {}
            }),
            "'-3.5' in column 2 is not a valid Integer value");
#endif
}

struct TDriverText {
  int N;
  std::optional<double> Number;  // nullopt: no number (NULL or a blank text)
};

// Driver texts read as numbers, by a field that holds the text and by one declared as a
// number, with either decimal separator in force: always in the driver's form.
TEST_F(ResultColumnsTest, DriverTextsReadInTheDriversForm) {
  const TDriverText cases[] = {{1, 212.30158}, {2, -1500.0}, {3, 0.0}, {4, std::nullopt}, {5, std::nullopt}};
  for (const char separator : {',', '.'}) {
    kalvora::testsupport::TSeparators separators(separator);
    auto text = Query("select n, v from texts order by n");
    auto declared = Query("select n, v from texts order by n");
    declared->AddField("n", ds::ftInteger);
    declared->AddField("v", ds::ftFloat);
    text->Open();
    declared->Open();
    for (const TDriverText& c : cases) {
      SCOPED_TRACE(std::string("separator ") + separator + ", row " + std::to_string(c.N));
      ASSERT_FALSE(text->Eof());
      ASSERT_FALSE(declared->Eof());
      EXPECT_EQ(text->FieldByName("v").AsFloat(), c.Number.value_or(0.0));
      EXPECT_EQ(declared->FieldByName("v").IsNull(), !c.Number.has_value());
      EXPECT_EQ(declared->FieldByName("v").AsFloat(), c.Number.value_or(0.0));
      text->Next();
      declared->Next();
    }
  }
}

// Whole-number texts at the ends of each integer field's range: the last value inside is
// stored, the first one past it fails the fetch and never comes back as the other end.
TEST_F(ResultColumnsTest, WholeNumberTextsAtTheEndsOfTheirRange) {
  struct TBound {
    ds::TFieldType Type;
    const char* Text;
    std::optional<std::int64_t> Stored;  // nullopt: the fetch fails
  };
  const TBound cases[] = {
      {ds::ftSmallint, "32767", 32767},
      {ds::ftSmallint, "32768", std::nullopt},
      {ds::ftSmallint, "-32768", -32768},
      {ds::ftSmallint, "-32769", std::nullopt},
      {ds::ftInteger, "2147483647", 2147483647},
      {ds::ftInteger, "2147483648", std::nullopt},
      {ds::ftInteger, "-2147483648", -2147483648LL},
      {ds::ftInteger, "-2147483649", std::nullopt},
      {ds::ftLargeint, "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {ds::ftLargeint, "9223372036854775808", std::nullopt},
      {ds::ftLargeint, "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {ds::ftLargeint, "-9223372036854775809", std::nullopt},
      {ds::ftLargeint, "9.2e18", 9200000000000000000LL},
      {ds::ftLargeint, "9.3e18", std::nullopt},
      {ds::ftLargeint, "-9.3e18", std::nullopt},
  };
  for (const TBound& c : cases) {
    SCOPED_TRACE(std::string(ds::FieldTypeName(c.Type)) + " " + c.Text);
    Db->Execute("delete from texts");
    Db->Execute(std::string("insert into texts values (1, '") + c.Text + "')");
    auto q = Query("select v from texts");
    q->AddField("v", c.Type);
    if (c.Stored) {
      q->Open();
      EXPECT_EQ(q->FieldByName("v").AsLargeInt(), *c.Stored);
    } else {
      EXPECT_EQ(ErrorText<ds::EConvertError>([&] { q->Open(); }),
                std::string("'") + c.Text + "' in column 1 is not a valid " + ds::FieldTypeName(c.Type) + " value");
      EXPECT_FALSE(q->Active());
    }
  }
}

// A text that is no number, read by a field declared as a number, fails with a message
// that names it; the query is closed and the next open reads again.
TEST_F(ResultColumnsTest, TextThatIsNoNumberFailsClearly) {
  Db->Execute("insert into texts values (6, '12,5')");
  auto q = Query("select v from texts where n = :n");
  q->AddField("v", ds::ftFloat);
  q->ParamByName("n").SetAsInteger(6);
  EXPECT_EQ(ErrorText<ds::EConvertError>([&] { q->Open(); }), "'12,5' in column 1 is not a valid Float value");
  EXPECT_FALSE(q->Active());
  q->ParamByName("n").SetAsInteger(1);
  q->Open();
  EXPECT_EQ(q->FieldByName("v").AsFloat(), 212.30158);
}

// Opens that fail in each of their steps, on a query that lives on (as a web session's
// queries do): no connection stays taken, and the query opens again afterwards.
TEST_F(ResultColumnsTest, FailedOpensGiveBackTheirConnections) {
  struct TFailure {
    const char* Name;
    const char* Sql;
    const char* DeclaredField;  // a field declared as ftInteger, or null
  };
  const TFailure failures[] = {
      {"statement", "select no_such_column from t", nullptr},
      {"field not in the result", "select k from t", "summa"},
      {"first row", "select v from texts where n = 1", "v"},
  };
  for (const TFailure& f : failures) {
    SCOPED_TRACE(f.Name);
    auto q = Query(f.Sql);
    if (f.DeclaredField) q->AddField(f.DeclaredField, ds::ftInteger);
    for (int i = 0; i < 3; ++i) {
      EXPECT_ANY_THROW(q->Open());
      EXPECT_EQ(Db->ConnectionHolders(), 0);
    }
    auto next = Query("select count(*) as n from t");
    next->Open();
    EXPECT_EQ(next->Fields()[0].AsInteger(), 4);
    next->Close();
    EXPECT_EQ(Db->ConnectionHolders(), 0);
  }
}

}  // namespace
