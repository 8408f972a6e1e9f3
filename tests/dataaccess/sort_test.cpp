// Sorting a fully fetched dataset in memory: the row cache's sort on its own (a million
// rows, sorted and all-equal input) and the dataset's sort on the SQLite ODBC driver.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>

#include "TestSupport.h"
#include "dataaccess/csQuery.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;
namespace ds = kalvora::dataset;

namespace {

// A row cache of rows holding an integer slot at offset 0 and the row's number at 8.
TcsBuffers IntegerRows(const std::vector<int32_t>& keys) {
  TcsBuffers rows;
  rows.SetRecordSize(12);
  std::byte record[12]{};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A marker of 1 says the slot holds a value. Left at 0 it would count as NULL, and all rows
    // would compare equal whatever their keys.
    record[0] = std::byte{1};
    std::memcpy(record + 1, &keys[i], 4);
    const auto number = static_cast<int32_t>(i);
    std::memcpy(record + 8, &number, 4);
    rows.Add(record);
  }
  return rows;
}

// Positions count from 1, so an unsorted cache gives 0 for position 1. The number is copied out
// because row storage is plain bytes with no promised alignment.
int32_t RowNumber(const TcsBuffers& rows, int position) {
  int32_t n = 0;
  std::memcpy(&n, rows.Row(position) + 8, 4);
  return n;
}

}  // namespace

TEST(RowCacheSort, AMillionSortedOrEqualKeysStayInOrder) {
  // Sorted input and input whose keys are all equal are the cases that drove the partition
  // sort quadratic; both must come out in their original order (the sort keeps equal keys
  // in order), and reversed input must come out sorted.
  const int n = 1'000'000;
  std::vector<int32_t> sorted(n), equal(n, 7), reversed(n);
  std::iota(sorted.begin(), sorted.end(), 0);
  for (int i = 0; i < n; ++i) reversed[i] = n - i;
  for (const auto* keys : {&sorted, &equal}) {
    TcsBuffers rows = IntegerRows(*keys);
    rows.Sort(nullptr, 0, true);  // no field: nothing happens
    // The bounds of SortRange count from 0 while Row counts from 1: 0 to Count() - 1 covers the
    // same rows as positions 1 to n.
    rows.SortRange(0, rows.Count() - 1, ftInteger, 4, 0, true);
    bool inOrder = true;
    // Row numbers follow input order, so position i must hold i - 1. With equal keys this is what
    // proves stability, as the keys themselves could not show a swap. The loop stops at the first
    // mismatch.
    for (int i = 1; i <= n && inOrder; ++i) inOrder = RowNumber(rows, i) == i - 1;
    EXPECT_TRUE(inOrder);
  }
  TcsBuffers rows = IntegerRows(reversed);
  rows.SortRange(0, rows.Count() - 1, ftInteger, 4, 0, true);
  bool ascending = true;
  // Fully turned round: position 1 must hold row n - 1, whose key is 1, and position n row 0,
  // whose key is n.
  for (int i = 1; i <= n && ascending; ++i) ascending = RowNumber(rows, i) == n - i;
  EXPECT_TRUE(ascending);
}

TEST(RowCacheSort, CompareFieldSlotsByType) {
  // A marker byte followed by up to 15 bytes of value. Zero filling makes a default slot NULL and
  // ends shorter texts with a zero byte.
  struct Slot {
    std::byte bytes[16]{};
  };
  // The value is copied in its own width, so a case must pass the exact type its field is stored
  // as: int16_t for ftBoolean, int32_t for ftDate.
  auto value = [](auto v) {
    Slot s;
    s.bytes[0] = std::byte{1};
    std::memcpy(s.bytes + 1, &v, sizeof v);
    return s;
  };
  auto text = [](const char* t) {
    Slot s;
    s.bytes[0] = std::byte{1};
    std::memcpy(s.bytes + 1, t, std::strlen(t));
    return s;
  };
  const Slot null;
  struct Case {
    Slot a, b;
    TFieldType type;
    int expected;
  };
  // Some pairs change their answer if read in the wrong width or sign: 65535 as signed 16 bits is
  // -1 and falls below 1, while 1 << 40 and 1 << 33 both have zero low 32 bits and would look
  // equal. NaN ranks above 1e300, though < gives it no order. Blob and byte fields compare as
  // equal whatever they hold.
  const Case cases[] = {
      {null, value(int32_t{-5}), ftInteger, -1},
      {value(int32_t{-5}), null, ftInteger, 1},
      {null, null, ftString, 0},
      {value(int32_t{-5}), value(int32_t{3}), ftInteger, -1},
      {value(int16_t{-1}), value(int16_t{1}), ftSmallint, -1},
      {value(uint16_t{65535}), value(uint16_t{1}), ftWord, 1},
      {value(int16_t{1}), value(int16_t{0}), ftBoolean, 1},
      {value(int64_t{1} << 40), value(int64_t{1} << 33), ftLargeint, 1},
      {value(2.5), value(-1e300), ftFloat, 1},
      {value(std::nan("")), value(1e300), ftFloat, 1},
      {value(int32_t{738000}), value(int32_t{738001}), ftDate, -1},
      {text("Zon"), text("Äpple"), ftString, -1},
      {text("abc"), text("abc"), ftFixedChar, 0},
      {text("b"), text("a"), ftWideString, 1},
      {value(int32_t{1}), value(int32_t{2}), ftBlob, 0},
      {text("x"), text("y"), ftBytes, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareFieldSlots(c.a.bytes, c.b.bytes, c.type, 15), c.expected) << ds::FieldTypeName(c.type);
}

namespace {

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = SQLiteDatabase("SORTTEST", Dir.Path() / "s.db");
    Db->Execute(
        "create table t (id integer, namn varchar(20), n integer, f double, "
        "big bigint)");
    // Each column but id has one NULL. Ids 1 and 3 share n = 5, ids 1 and 6 share f = 1.5, and
    // three values of big do not fit in a signed 32-bit integer.
    const char* rows[] = {
        "(1, 'Örn', 5, 1.5, 5000000000)", "(2, null, 3, null, 1)",    "(3, 'apa', 5, -2, 4000000000)",
        "(4, 'Apa', null, 0.25, -7)",     "(5, 'zebra', 1, 8, null)", "(6, 'Åsa', 2, 1.5, 6000000000)",
    };
    for (const char* r : rows) Db->Execute(std::string("insert into t values ") + r);
  }

  std::unique_ptr<TcsQuery> Query(const std::string& sql = "select * from t order by id") {
    auto q = std::make_unique<TcsQuery>();
    q->SetDataBaseName("SORTTEST");
    q->SetSQL(sql);
    return q;
  }

  static std::vector<int> Ids(TcsQuery& q) {
    std::vector<int> ids;
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName("id").AsInteger());
    return ids;
  }

  TTempDir Dir;
  std::unique_ptr<TcsODBCDatabase> Db;
};

}  // namespace

TEST_F(SortTest, OrdersByTheFieldWithNullsFirstAscendingAndLastDescending) {
  struct Case {
    const char* field;
    bool descending;
    std::vector<int> ids;
  };
  // With n descending, ids 1 and 3 still come in that order: the direction turns the comparison,
  // not the finished list. In big, 4000000000 cut to 32 bits would be negative and land before -7.
  const Case cases[] = {
      {"namn", false, {2, 3, 4, 5, 6, 1}},  // NULL, apa, Apa, zebra, Åsa, Örn
      {"namn", true, {1, 6, 5, 4, 3, 2}},
      {"  NAMN ", false, {2, 3, 4, 5, 6, 1}},  // name without regard to case and blanks
      {"n", false, {4, 5, 6, 2, 1, 3}},        // equal keys (1 and 3) keep their order
      {"n", true, {1, 3, 2, 6, 5, 4}},
      {"f", false, {2, 3, 4, 1, 6, 5}},
      {"big", false, {5, 4, 2, 3, 1, 6}},  // 64-bit integers order by value
      {"big", true, {6, 1, 3, 2, 4, 5}},
      {"missing", false, {1, 2, 3, 4, 5, 6}},  // no such field: nothing happens
  };
  // A new query for each case starts again from id order, which is the order ties must keep.
  // eoCacheAll makes the open fetch every row, without which SortByField refuses to sort.
  for (const Case& c : cases) {
    auto q = Query();
    q->SetExecuteOptions({eoCacheAll});
    q->Open();
    q->SortByField(c.field, c.descending);
    EXPECT_EQ(Ids(*q), c.ids) << c.field << (c.descending ? " desc" : " asc");
  }
}

TEST_F(SortTest, KeepsTheCurrentRecordAndItsBookmark) {
  auto q = Query();
  q->Open();
  q->Last();  // fetches every row
  q->SetRecNo(3);
  ASSERT_EQ(q->FieldByName("id").AsInteger(), 3);
  const ds::TBookmark mark = q->GetBookmark();
  int scrolls = 0;
  // Attached after the positioning calls, so it counts just the scroll that the sort raises.
  q->AfterScroll = [&scrolls](ds::TDataSet&) { ++scrolls; };
  q->SortByField("namn", true);  // id 3 ("apa") moves to position 5
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 3);
  EXPECT_EQ(q->RecNo(), 5);
  q->First();
  q->GotoBookmark(mark);
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 3);
  // The neighbour comes from the new order: id 2 has the NULL name, which is last when descending.
  q->Next();
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 2);
}

TEST_F(SortTest, RefusesARecordSetNotFullyFetchedAndIgnoresSmallOrClosedOnes) {
  auto q = Query();
  q->Open();
  q->Next();
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q->SortByField("namn", false); }),
            "Only fully cached record sets can be sorted");
  EXPECT_EQ(Ids(*q), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  auto closed = Query();
  closed->SortByField("namn", false);  // closed: nothing happens
  EXPECT_FALSE(closed->Active());

  auto one = Query("select * from t where id = 5");
  one->SetExecuteOptions({eoCacheAll});
  one->Open();
  one->SortByField("namn", false);
  EXPECT_EQ(Ids(*one), std::vector<int>{5});
}

TEST_F(SortTest, SortsByTheComputedValueOfACalculatedField) {
  auto q = Query("select id, n from t");
  q->AddField("id", ftInteger);
  q->AddField("n", ftInteger);
  q->AddField("minus", ftInteger, 0, ds::fkCalculated);
  // The id part separates ids 1 and 3, which share n = 5: -50 - 3 = -53 and -50 - 1 = -51. Where n
  // is NULL the field is left NULL and sorts first.
  q->OnCalcFields = [](ds::TDataSet& d) {
    ds::TField& n = d.FieldByName("n");
    if (!n.IsNull()) d.FieldByName("minus").SetAsInteger(-n.AsInteger() * 10 - d.FieldByName("id").AsInteger());
  };
  q->SetExecuteOptions({eoCacheAll});
  q->Open();
  q->SortByField("minus", false);
  EXPECT_EQ(Ids(*q), (std::vector<int>{4, 3, 1, 2, 6, 5}));  // NULL, -53, -51, -32, -26, -15
  q->First();
  EXPECT_TRUE(q->FieldByName("minus").IsNull());
  q->Next();
  EXPECT_EQ(q->FieldByName("minus").AsInteger(), -53);
}
