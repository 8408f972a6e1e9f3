// The SQL dataset and query against the real unixODBC driver manager and the SQLite ODBC
// driver: parameters, fetching on demand, record layout, navigation, locate and lookup,
// connections, errors.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "LongValues.h"
#include "TestSupport.h"
#include "dataaccess/csQuery.h"
#include "platform/dataset/datetime.h"

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;
namespace ds = kalvora::dataset;

namespace {

// Fixture of the tests that need data: gtest builds a new one for each test, so each starts from
// the same rows in its own database file. Queries find the database by its name QTEST, not through
// a pointer, so Db must be alive when they open.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db = SQLiteDatabase("QTEST", Dir.Path() / "q.db");
    // With room for one idle connection, a query that closes or has read everything hands its
    // connection back, and the next query can pick it up. The tests that count idle connections
    // and datasets rest on this.
    Db->SetConnectionPoolSize(1);
    Db->Execute("create table konto (ftg integer, kto char(10), namn varchar(40), saldo double)");
    Db->Execute("insert into konto values (1, '1910', 'Kassa', 12.5)");
    Db->Execute("insert into konto values (1, '2440', 'Leverantörsskulder', -3)");
    Db->Execute("insert into konto values (2, '3010', 'Försäljning', 0)");
    // The two trailing blanks and the null are deliberate: the text tests expect the blanks
    // trimmed on reading. The four rows split two and two over ftg, and the row counts expected
    // further down follow from that.
    Db->Execute("insert into konto values (2, '3011', 'Bågå  ', null)");
    Db->Execute("create table big (n integer, namn varchar(20))");
    // The recursive select yields n from 1 to 1000 with the text 'rad n', so in a query ordered by
    // n the record number equals n. Many position checks below depend on that equality.
    Db->Execute(
        "insert into big with recursive c(n) as (select 1 union all select n + 1 from c "
        "where n < 1000) select n, 'rad ' || n from c");
  }

  // A query on the test database with the given statement.
  static std::unique_ptr<TcsQuery> Query(const std::string& sql) {
    // The query comes back closed. The database name is only looked up when the query opens, so
    // options and parameters can still be set first.
    auto q = std::make_unique<TcsQuery>();
    q->SetDataBaseName("QTEST");
    q->SetSQL(sql);
    return q;
  }

  // Members are destroyed in reverse order, so Db goes first, while the directory that holds its
  // file still exists. Keep Dir declared above Db.
  TTempDir Dir;
  std::unique_ptr<TcsODBCDatabase> Db;
};

}  // namespace

TEST_F(QueryTest, ThePageLoopReadsEveryRow) {
  TcsQuery q;
  // The name is given in lower case although the database is QTEST: the lookup ignores case, as do
  // the lookups of parameter FTG and field KTO below.
  q.SetDataBaseName("qtest");
  q.SetSQL("select kto, namn from konto where ftg = :ftg order by kto");
  q.ParamByName("FTG").SetAsInteger(1);
  q.Open();
  std::vector<std::string> rows;
  // Open already stands on the first row, so the loop reads before it calls Next. Calling Next
  // first would lose the 1910 row.
  while (!q.Eof()) {
    rows.push_back(q.FieldByName("KTO").AsString() + " " + q.FieldByName("namn").AsString());
    q.Next();
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"1910 Kassa", "2440 Leverantörsskulder"}));
}

TEST(ParamParsing, EveryOccurrenceIsItsOwnPositionalParameter) {
  struct Case {
    const char* sql;
    const char* statement;
    std::vector<std::string> names;
  };
  // Each marker becomes one question mark, and a repeated name is listed again in its own
  // spelling. Text inside the three kinds of quotes is left alone, a double colon shrinks to one,
  // and a line break of two characters turns into one blank. A name ends at a comma, semicolon or
  // closing bracket unless it is quoted, which lets it contain a blank.
  const Case cases[] = {
      {"select * from t where a = :ftg and b = :FTG", "select * from t where a = ? and b = ?", {"ftg", "FTG"}},
      {"select ':x', \":y\", `:z` from t where c = :c", "select ':x', \":y\", `:z` from t where c = ?", {"c"}},
      {"select a::text from t", "select a:text from t", {}},
      {"select *\r\nfrom t\r\nwhere a = :a,:b;:c)", "select * from t where a = ?,?;?)", {"a", "b", "c"}},
      {"insert into t values (:\"my name\")", "insert into t values (?)", {"my name"}},
  };
  for (const Case& c : cases) {
    TcsQuery q;
    q.SetSQL(c.sql);
    EXPECT_EQ(q.Statement(), c.statement) << c.sql;
    std::vector<std::string> names;
    for (const auto& p : q.Params()) names.push_back(p->Name());
    EXPECT_EQ(names, c.names) << c.sql;
  }
}

TEST(ParamParsing, SettingByNameSetsOnlyTheFirstAndValuesCarryOver) {
  TcsQuery q;
  q.SetSQL("select * from t where a = :ftg or b = :ftg");
  // The name matches both markers, but only position 0 receives 7. A statement that repeats a name
  // therefore needs its later positions set by index.
  q.ParamByName("Ftg").SetAsInteger(7);
  EXPECT_EQ(q.Params()[0].AsInteger(), 7);
  EXPECT_TRUE(q.Params()[1].IsNull());
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q.ParamByName("nope"); }), "Parameter 'nope' not found");

  // Values carry over by name, not by position: the 7 moves from index 0 to index 1, because FTG
  // is now the second marker, while the new name starts as null.
  q.SetSQL("select * from t where x = :other and a = :FTG");
  ASSERT_EQ(q.Params().Count(), 2);
  EXPECT_TRUE(q.Params()[0].IsNull());
  EXPECT_EQ(q.Params()[1].AsInteger(), 7);

  // Without ParamCheck the text goes to the driver unchanged and the list stays.
  q.SetParamCheck(false);
  q.SetSQL("select ':a' || :b");
  EXPECT_EQ(q.Statement(), "select ':a' || :b");
  EXPECT_EQ(q.Params().Count(), 2);
}

TEST_F(QueryTest, ARowFetchedOnlyWhenTheCursorNeedsIt) {
  auto q = Query("select n, namn from big order by n");
  // The count is of rows fetched so far, not of the whole result: opening reads one row, and each
  // step beyond the last fetched row reads one more.
  EXPECT_EQ(q->OpenAndCount(), 1);
  EXPECT_FALSE(q->AllFetched());
  EXPECT_EQ(q->RecNo(), 1);
  q->Next();
  EXPECT_EQ(q->RecordCount(), 2);
  // The end is only known once the driver has no more rows, so Last fetches all 1000. Prior and
  // First then work on rows already held in memory.
  q->Last();
  EXPECT_EQ(q->RecordCount(), 1000);
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 1000);
  EXPECT_EQ(q->RecNo(), 1000);
  q->Prior();
  EXPECT_EQ(q->FieldByName("namn").AsString(), "rad 999");
  q->First();
  int n = 0;
  for (; !q->Eof(); q->Next()) EXPECT_EQ(q->FieldByName("n").AsInteger(), ++n);
  EXPECT_EQ(n, 1000);

  auto empty = Query("select n from big where n < 0");
  // An empty result opens normally, but stands at Eof at once. Its fields still exist and read as
  // null instead of raising an error.
  EXPECT_EQ(empty->OpenAndCount(), 0);
  EXPECT_TRUE(empty->Eof());
  EXPECT_TRUE(empty->FieldByName("n").IsNull());
}

TEST_F(QueryTest, CacheAllFetchesEverythingAndHandsTheConnectionBack) {
  auto q = Query("select n from big");
  // The option has to be set before opening. All rows are then in memory after the open, so the
  // connection goes back while the query stays open and can still move to row 1000.
  q->SetExecuteOptions({eoCacheAll});
  EXPECT_EQ(q->OpenAndCount(), 1000);
  EXPECT_EQ(q->GetConnection(), nullptr);
  EXPECT_EQ(Db->DatasetCount(), 0U);
  q->Last();
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 1000);

  // Forward-only reading keeps one row.
  auto uni = Query("select n from big order by n");
  // Rows already passed are not kept, so the sum has to be built in one forward pass: 1 + 2 + ...
  // + 1000 = 1000 * 1001 / 2 = 500500.
  uni->SetExecuteOptions({eoUniDirectional});
  uni->Open();
  int sum = 0;
  for (; !uni->Eof(); uni->Next()) {
    sum += uni->FieldByName("n").AsInteger();
    EXPECT_LE(uni->RecordCount(), 1);
  }
  EXPECT_EQ(sum, 500500);
}

TEST_F(QueryTest, DuplicateColumnNamesGetTheirColumnNumber) {
  // The first column of a name keeps it, and a repeat gets its position counted from 1: AMOUNT
  // returns as column 3 and becomes AMOUNT3, KTO as column 5 and becomes KTO5.
  auto q = Query("select ftg as AMOUNT, kto as KTO, saldo as AMOUNT, namn, kto as KTO from konto");
  q->Open();
  std::vector<std::string> names;
  for (const auto& f : q->Fields()) names.push_back(f->FieldName());
  EXPECT_EQ(names, (std::vector<std::string>{"AMOUNT", "KTO", "AMOUNT3", "namn", "KTO5"}));
  EXPECT_EQ(q->FieldByName("AMOUNT3").AsFloat(), 12.5);
  EXPECT_EQ(q->FieldByName("KTO5").AsString(), "1910");
}

TEST_F(QueryTest, TextIsUtf8AndNeverCut) {
  // The widths count characters, while the buffers hold UTF-8 bytes. The three letters stored in k
  // take 6 bytes and the four in v take 8, so slots sized by the declared width alone would cut
  // them.
  Db->Execute("create table txt (id integer, k char(3), v varchar(4))");
  Db->Execute("insert into txt values (1, 'åäö', 'ÅÄÖÉ')");
  Db->Execute("insert into txt values (2, 'a  ', 'Bågå')");
  auto q = Query("select k, v from txt order by id");
  q->Open();
  EXPECT_EQ(q->FieldByName("k").AsString(), "åäö");
  EXPECT_EQ(q->FieldByName("v").AsString(), "ÅÄÖÉ");
  q->Next();
  // Trailing blanks go, a trailing å (bytes C3 A5) stays.
  EXPECT_EQ(q->FieldByName("k").AsString(), "a");
  EXPECT_EQ(q->FieldByName("v").AsString(), "Bågå");
  auto konto = Query("select namn from konto where kto = '3011'");
  konto->Open();
  EXPECT_EQ(konto->FieldByName("namn").AsString(), "Bågå");
}

TEST_F(QueryTest, AOneMegabyteBlobRoundTripsByteExact) {
  Db->Execute("create table img (id integer, data longvarbinary, memo text)");
  std::string bytes(1 << 20, '\0');
  // The fixed seed gives the same bytes on every run, so a failure can be repeated. Random bytes
  // also include zeros, which would end the value early if it were handled as a C string.
  std::mt19937 random(42);
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  // With the three letters added below, the memo is 100006 bytes long, more than the 64 KiB first
  // piece, so it must be put together from several reads.
  std::string memo(100000, 'x');
  memo += "åäö";
  auto ins = Query("insert into img values (:id, :data, :memo)");
  ins->ParamByName("id").SetAsInteger(1);
  ins->ParamByName("data").SetAsBlob(bytes);
  ins->ParamByName("memo").SetAsMemo(memo);
  EXPECT_EQ(ins->Execute(), 1);

  auto q = Query("select id, data, memo from img");
  q->Open();
  ASSERT_EQ(q->FieldByName("data").DataType(), ftBlob);
  // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte of binary data.
  EXPECT_TRUE(q->FieldByName("data").AsString() == bytes);
  auto stream = q->CreateBlobStream(q->FieldByName("data"), ds::bmRead);
  EXPECT_EQ(stream->Size(), bytes.size());
  EXPECT_TRUE(stream->DataString() == bytes);
  EXPECT_EQ(q->FieldByName("memo").AsString(), memo);
}

// Empty, one byte, around the 64 KiB of the first piece read, a megabyte and NULL.
TEST_F(QueryTest, LongValuesOfEveryLengthReadBackWhole) {
  // The PostgreSQL tests run the same check with bytea as the blob type, so a change to the helper
  // affects both drivers.
  CheckLongValuesRoundTrip(*Db, "longvalues", "longvarbinary", "text");
}

// Whatever a blob column holds reads as the driver's own binary conversion gives it:
// blobs byte for byte, text in the column as its bytes, a hex text that does not decode
// as an error of the driver.
TEST_F(QueryTest, BlobColumnCellsReadAsTheirBytes) {
  Db->Execute("create table cells (id integer, data longvarbinary)");
  struct Case {
    const char* literal;
    std::optional<std::string> bytes;
  };
  // The first two columns of cases to tell apart are real blobs, written as x'..', and texts,
  // written in plain quotes. The text X'4142' has the complete hex form and is decoded to AB,
  // while x'41 lacks its closing quote and is returned as it stands. The first value needs its
  // explicit length 3, since a C string would stop at the zero byte.
  const Case cases[] = {
      {"x'414200'", std::string("AB\0", 3)},
      {"x''", std::string()},
      {"x'ff58270a'", "\xffX'\n"},
      {"'text'", "text"},
      {"'X''4142'''", "AB"},
      {"'x''41'", "x'41"},
      {"null", std::nullopt},
  };
  int id = 0;
  for (const Case& c : cases) Db->Execute("insert into cells values (" + std::to_string(++id) + ", " + c.literal + ")");
  auto q = Query("select data from cells order by id");
  q->Open();
  ASSERT_EQ(q->FieldByName("data").DataType(), ftBlob);
  for (const Case& c : cases) {
    ASSERT_FALSE(q->Eof());
    // An empty blob and a null both read as an empty string, so only IsNull tells x'' from null.
    EXPECT_EQ(q->FieldByName("data").IsNull(), !c.bytes) << c.literal;
    EXPECT_EQ(q->FieldByName("data").AsString(), c.bytes.value_or("")) << c.literal;
    q->Next();
  }
  // The text has the complete hex form, but g is no hex digit. The error already comes from Open,
  // because opening fetches the first row.
  Db->Execute("insert into cells values (99, 'X''4g''')");
  auto damaged = Query("select data from cells where id = 99");
  EXPECT_THROW(damaged->Open(), EODBCDriverError);
}

TEST_F(QueryTest, DatesAreStoredAsDayNumbers) {
  Db->Execute("create table d (id integer, dag date)");
  // Day 1 is 0001-01-01. A TDateTime counts from 1899-12-30, which is day 693594 here, so the two
  // differ by that number: 2024-12-31 is 45657 as a TDateTime, and 45657 + 693594 = 739251.
  const std::pair<const char*, int32_t> dates[] = {{"0001-01-01", 1},      {"1899-12-30", 693594},
                                                   {"1970-01-01", 719163}, {"2000-02-29", 730179},
                                                   {"2024-12-31", 739251}, {"9999-12-31", 3652059}};
  int id = 0;
  for (const auto& [text, day] : dates)
    Db->Execute("insert into d values (" + std::to_string(++id) + ", '" + text + "')");
  auto q = Query("select dag from d order by id");
  q->Open();
  ASSERT_EQ(q->FieldByName("dag").DataType(), ftDate);
  for (const auto& [text, day] : dates) {
    ASSERT_FALSE(q->Eof());
    // GetData copies the stored form, not a TDateTime: a 32-bit day number in the first four bytes
    // of the slot. AsDateTime below converts the same value back.
    unsigned char slot[8] = {};
    ASSERT_TRUE(q->FieldByName("dag").GetData(slot));
    int32_t stored = 0;
    std::memcpy(&stored, slot, 4);
    EXPECT_EQ(stored, day) << text;
    EXPECT_EQ(ds::DateToStr(q->FieldByName("dag").AsDateTime()), text);
    q->Next();
  }
}

TEST_F(QueryTest, LocateFetchesOnlyUpToTheHit) {
  auto q = Query("select n, namn from big order by n");
  q->Open();
  int scrolls = 0;
  q->AfterScroll = [&](ds::TDataSet&) { ++scrolls; };
  // The search fetches rows until one matches and stops there, so exactly 700 are in memory.
  // AfterScroll fires once for the final move, not once per row passed.
  EXPECT_TRUE(q->Locate("n", TValue(700)));
  EXPECT_EQ(q->RecordCount(), 700);
  EXPECT_EQ(q->RecNo(), 700);
  EXPECT_EQ(q->FieldByName("namn").AsString(), "rad 700");
  EXPECT_EQ(scrolls, 1);
  // An early hit fetches nothing more.
  EXPECT_TRUE(q->Locate("namn", TValue("rad 5")));
  EXPECT_EQ(q->RecordCount(), 700);
  EXPECT_EQ(q->RecNo(), 5);
  // NULL and a miss leave the position; a miss has fetched everything.
  EXPECT_FALSE(q->Locate("n", TValue()));
  EXPECT_FALSE(q->Locate("n", TValue(5000)));
  EXPECT_EQ(q->RecordCount(), 1000);
  EXPECT_EQ(q->RecNo(), 5);
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 5);
  // A key longer than the field's slot is no match, and is never copied past it.
  EXPECT_FALSE(q->Locate("namn", TValue(std::string(5000, 'r'))));
  // An unknown field name is an error, unlike an unknown value, which only answers false.
  EXPECT_THROW(q->Locate("nope", TValue(1)), EDatabaseError);
}

TEST_F(QueryTest, LocateOptionsAndSeveralKeys) {
  auto q = Query("select ftg, kto, namn from konto order by kto");
  q->Open();
  // The key is only the beginning of 'Leverantörsskulder', so it needs loPartialKey, and in
  // capitals it needs loCaseInsensitive as well. Ignoring case has to work for Ö too, not just for
  // ASCII letters.
  EXPECT_FALSE(q->Locate("namn", TValue("Leverantör")));
  EXPECT_FALSE(q->Locate("namn", TValue("LEVERANTÖR"), ds::loPartialKey));
  EXPECT_TRUE(q->Locate("namn", TValue("LEVERANTÖR"), ds::loPartialKey | ds::loCaseInsensitive));
  EXPECT_EQ(q->FieldByName("kto").AsString(), "2440");
  EXPECT_TRUE(q->Locate("namn", TValue("försäljning"), ds::loCaseInsensitive));
  // Field names are separated by semicolons and the values follow in the same order. One row must
  // match them all: 3011 belongs to ftg 2, so the pair with ftg 1 below finds nothing.
  EXPECT_TRUE(q->Locate("FTG;KTO", std::vector<TValue>{TValue(2), TValue("3011")}));
  EXPECT_EQ(q->RecNo(), 4);
  EXPECT_FALSE(q->Locate("FTG;KTO", std::vector<TValue>{TValue(1), TValue("3011")}));
}

TEST_F(QueryTest, LookupLeavesTheCurrentRecord) {
  auto q = Query("select n, namn from big order by n");
  q->Open();
  // The move is made before AfterScroll is assigned, so it is not part of the count.
  q->SetRecNo(3);
  int scrolls = 0;
  q->AfterScroll = [&](ds::TDataSet&) { ++scrolls; };
  // The lookup has to fetch on to row 800, yet it leaves both the record number and the current
  // row's values at 3 and fires no scroll event. A miss gives a null value instead of an error.
  EXPECT_EQ(q->Lookup("n", TValue(800), "namn").AsString(), "rad 800");
  EXPECT_EQ(q->RecNo(), 3);
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 3);
  EXPECT_TRUE(q->Lookup("n", TValue(5000), "namn").IsNull());
  EXPECT_EQ(q->RecNo(), 3);
  q->Next();
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 4);
  EXPECT_EQ(scrolls, 1);  // only the Next
}

TEST_F(QueryTest, RecNoPastTheEndStopsOnTheLastRow) {
  auto q = Query("select n from big where n <= 10 order by n");
  q->Open();
  EXPECT_EQ(q->RecNo(), 1);
  // Asking for row 1000 of 10 raises no error and ends on row 10. Moving back to 4 afterwards
  // shows that the cursor is still usable.
  q->SetRecNo(1000);
  EXPECT_EQ(q->RecNo(), 10);
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 10);
  q->SetRecNo(4);
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 4);
}

TEST_F(QueryTest, BookmarksAreRecordNumbers) {
  auto q = Query("select n from big order by n");
  q->Open();
  // On a little-endian machine 256 is stored as the bytes 00 01 00 00 and 512 as 00 02 00 00. A
  // comparison that stopped at the first zero byte would call the two equal.
  q->SetRecNo(256);
  const ds::TBookmark at256 = q->GetBookmark();
  q->SetRecNo(512);
  const ds::TBookmark at512 = q->GetBookmark();
  EXPECT_EQ(q->CompareBookmarks(at256, at512), -1);
  EXPECT_EQ(q->CompareBookmarks(at512, at256), 1);
  EXPECT_EQ(q->CompareBookmarks(at512, at512), 0);
  // An empty bookmark sorts before every record bookmark tried here.
  EXPECT_EQ(q->CompareBookmarks({}, at512), -1);
  q->GotoBookmark(at256);
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 256);
  // A bookmark is the record number as four raw bytes, so one can be built by hand. Number 5000
  // lies beyond the 1000 rows, and going to it raises an error instead of stopping on the last
  // row.
  ds::TBookmark missing(4);
  const int32_t recordNo = 5000;
  std::memcpy(missing.data(), &recordNo, 4);
  EXPECT_FALSE(q->BookmarkValid(missing));
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q->GotoBookmark(missing); }), "Bookmark not found.");
}

TEST_F(QueryTest, RefreshRunsTheStatementAgainAndKeepsThePosition) {
  auto q = Query("select n, namn from big order by n");
  q->Open();
  q->SetRecNo(5);
  // The open query still holds the old text of row 5 in memory. Only running the statement again
  // shows the new one, and the Next further down must go on from row 5 of the new result.
  Db->Execute("update big set namn = 'ny' where n = 5");
  q->Refresh();
  EXPECT_EQ(q->RecNo(), 5);
  EXPECT_EQ(q->FieldByName("namn").AsString(), "ny");
  q->Next();
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 6);
}

TEST_F(QueryTest, ErrorTexts) {
  TcsQuery q;
  q.SetDataBaseName("NOWHERE");
  // Both the statement and the database are wrong here, and the missing statement is reported: it
  // is checked before the name is looked up. A text of blanks counts as missing too.
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q.Open(); }), "No statement in query");
  q.SetSQL("   ");
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q.Execute(); }), "No statement in query");
  q.SetSQL("select 1");
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q.Open(); }), "Database 'NOWHERE' not found");
  EXPECT_FALSE(q.Active());
  // Asking a closed query for a field does not run its statement. Otherwise the unknown column
  // nope would be reported instead of the field x.
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { Query("select nope from konto")->FieldByName("x"); }),
            "Field 'x' not found");
}

TEST_F(QueryTest, AFailedStatementHandsTheConnectionBackAndTheQueryRecovers) {
  auto q = Query("select * from missing_table");
  try {
    q->Open();
    FAIL() << "no error";
  } catch (const ds::EDatabaseError& e) {
    // The exception is caught as its base class, and ClassName still gives the actual class.
    EXPECT_STREQ(e.ClassName(), "EcsSQLError");
    EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(q->Active());
  // The failed open must return the connection itself, since the query never became active and a
  // later Close could not be relied on. The same query object then runs a new statement.
  EXPECT_EQ(q->GetConnection(), nullptr);
  EXPECT_EQ(Db->DatasetCount(), 0U);
  q->SetSQL("select count(*) as n from konto");
  EXPECT_EQ(q->OpenAndCount(), 1);
  EXPECT_EQ(q->FieldByName("n").AsInteger(), 4);
}

TEST_F(QueryTest, ADiagnosticLongerThanTheBufferKeepsItsText) {
  // The name has 1 + 700 + 3 = 704 characters, so the driver's message is longer than the 512
  // bytes that are passed on.
  const std::string table = "t" + std::string(700, 'x') + "end";
  auto q = Query("select * from " + table);
  const std::string text = ErrorText<EcsSQLError>([&] { q->Open(); });
  // unixODBC hands on at most 512 bytes of a driver's message (the stub driver manager
  // of stub_test delivers a longer one): all of them arrive, not a general text.
  EXPECT_EQ(text.rfind("HY000:[SQLite]no such table: txxxx", 0), 0U) << text;
  // The 6 is the length of the prefix 'HY000:', which is put before the driver's own text.
  EXPECT_GE(text.size(), 6U + 512U) << text;
  EXPECT_EQ(text.find("General SQL Error"), std::string::npos);
}

namespace {

// A driver whose pool never gives a connection.
class TNoConnectionDriver : public TcsODBCDriver {
 public:
  TcsConnectionPtr AcquireConnection() override { return nullptr; }
};

class TNoConnectionDatabase : public TcsCustomDatabase {
 public:
  // The driver gets its name before the move, because the local pointer must not be used once
  // SetDriver has taken it over.
  TNoConnectionDatabase(const std::string& name, const std::filesystem::path& file) : TcsCustomDatabase(name) {
    auto driver = std::make_unique<TNoConnectionDriver>();
    driver->SetODBCDriverName("SQL Server");
    SetDriver(std::move(driver));
    SetLoginPrompt(false);
    SetParams({"Database=" + file.string()});
  }
};

}  // namespace

TEST_F(QueryTest, NoConnectionFromTheDriver) {
  TNoConnectionDatabase none("NOCONN", Dir.Path() / "q.db");
  TcsQuery q;
  q.SetDataBaseName("NOCONN");
  q.SetSQL("select 1");
  // A null connection has to end as an error of the query. Going on with it would dereference a
  // null pointer.
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q.Open(); }), "Unable to acquire connection from driver");
}

TEST_F(QueryTest, ConnectionsAreHeldWhileReadingAndHandedBackOnClose) {
  TcsODBCDriver& driver = Db->ODBCDriver();
  // The table has 1000 rows and opening fetches one, so the result is unfinished and the
  // connection has to stay with the query.
  auto q = Query("select n from big");
  q->Open();
  ASSERT_NE(q->GetConnection(), nullptr);
  EXPECT_EQ(Db->DatasetCount(), 1U);
  EXPECT_EQ(driver.IdleCount(), 0U);
  q->Close();
  EXPECT_EQ(q->GetConnection(), nullptr);
  EXPECT_EQ(Db->DatasetCount(), 0U);
  EXPECT_EQ(driver.IdleCount(), 1U);

  // Without a pool a closed dataset keeps its connection and reuses it.
  Db->SetConnectionPoolSize(0);
  q->Open();
  TcsConnection* kept = q->GetConnection();
  q->Close();
  EXPECT_EQ(q->GetConnection(), kept);
  q->Open();
  EXPECT_EQ(q->GetConnection(), kept);
  // A new text closes the query and keeps the connection; the next open runs it there.
  q->SetSQL("select count(*) as c from big");
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->GetConnection(), kept);
  q->Open();
  EXPECT_EQ(q->GetConnection(), kept);
  EXPECT_EQ(q->FieldByName("c").AsInteger(), 1000);
  // The same name changes nothing; another name closes and hands the connection back.
  q->SetDataBaseName("QTEST");
  EXPECT_TRUE(q->Active());
  // No database named OTHER exists, and setting the name raises no error: it would only be missed
  // at the next open.
  q->SetDataBaseName("OTHER");
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->GetConnection(), nullptr);
  EXPECT_EQ(Db->DatasetCount(), 0U);
}

TEST_F(QueryTest, ExecuteCountsChangedRows) {
  // The statement changes three rows: 3010 and 3011 through ftg 2, and 1910 through kto.
  auto q = Query("update konto set saldo = 1 where ftg = :ftg or kto = :kto");
  q->ParamByName("ftg").SetAsInteger(2);
  q->ParamByName("kto").SetAsString("1910");
  EXPECT_EQ(q->Execute(), 3);
  q->SetSQL("delete from konto where ftg = 99");
  EXPECT_EQ(q->Execute(), 0);
  EXPECT_EQ(q->RowsAffected(), 0);
}

TEST_F(QueryTest, TheDatabaseGoingAwayClosesTheQuery) {
  auto other = SQLiteDatabase("SHORTLIVED", Dir.Path() / "q.db");
  TcsQuery q;
  q.SetDataBaseName("SHORTLIVED");
  q.SetSQL("select n from big");
  q.Open();
  // The database is destroyed while the query is still reading from it. It has to close the query
  // and clear its pointers first, or the query would later use a database and a connection that
  // are gone.
  other.reset();
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.Database(), nullptr);
  EXPECT_EQ(q.GetConnection(), nullptr);
}

namespace {

// Gives the tests the record size of the dataset's buffers.
class TProbeQuery : public TcsQuery {
 public:
  using TcsDataset::GetRecordSize;
};

}  // namespace

TEST_F(QueryTest, AValueLongerThanItsSlotStaysInsideIt) {
  TProbeQuery q;
  q.SetDataBaseName("QTEST");
  q.SetSQL("select kto, ftg from konto order by kto");
  q.Open();
  // Column 1 starts the record: byte 0 is its flag, set to 1 once a value is stored, and the value
  // takes bytes 1 to kto. The last of these is the terminating zero, which is why index kto is
  // checked below.
  const int kto = q.FieldByName("kto").DataSize();  // value bytes of column 1
  // The fill byte 0xAB makes a write outside the slot visible: each byte after it must still hold
  // the fill.
  std::vector<std::byte> buffer(static_cast<std::size_t>(q.GetRecordSize()), std::byte{0xAB});
  const std::string tooLong(5000, 'z');
  // A driver that reports the full length of a value it cut.
  q.StoreFieldData(1, tooLong.data(), tooLong.size(), buffer.data());
  EXPECT_EQ(buffer[0], std::byte{1});
  EXPECT_EQ(buffer[static_cast<std::size_t>(kto)], std::byte{0});  // terminated in the slot
  for (std::size_t i = static_cast<std::size_t>(kto) + 1; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], std::byte{0xAB}) << "byte " << i << " written past the slot";
  const int32_t value = 7;
  // Only four bytes may be copied, whatever length is reported. Copying 64 would also read past
  // the variable value. Columns count from 1, and a number without a column is ignored.
  q.StoreFieldData(2, &value, 64, buffer.data());                       // 64 reported, 4 fit
  q.StoreFieldData(99, tooLong.data(), tooLong.size(), buffer.data());  // no such column
  EXPECT_EQ(buffer.back(), std::byte{0xAB});
}

TEST_F(QueryTest, APreparedStatementRunsWithNewValues) {
  auto q = Query("select count(*) as c from big where n <= :n");
  q->ParamByName("n").SetAsInteger(10);
  q->Prepare();
  EXPECT_TRUE(q->Prepared());
  q->Open();
  EXPECT_EQ(q->FieldByName("c").AsInteger(), 10);
  // Closing ends the result but keeps the statement prepared. The parameter is read again at each
  // open, so 20 takes effect without another Prepare.
  q->Close();
  q->ParamByName("n").SetAsInteger(20);
  q->Open();
  EXPECT_EQ(q->FieldByName("c").AsInteger(), 20);
  // A new text unprepares.
  q->SetSQL("select 1 as one");
  EXPECT_FALSE(q->Prepared());
}

TEST_F(QueryTest, ParametersFromAnotherDataSet) {
  auto master = Query("select ftg, kto from konto where kto = '3010'");
  master->Open();
  TParams params;
  // The names cover four cases: one that differs from its field only in case, an exact one, one
  // with the prefix old_, which asks for the field's old value, and one without a field, which
  // must keep the 5 set below.
  params.ParseSQL("select * from x where a = :FTG and b = :kto and c = :old_kto and d = :none", true);
  params[3].SetAsInteger(5);
  TcsDataset::SetParamsFromDataSet(*master, params);
  EXPECT_EQ(params[0].AsInteger(), 2);
  EXPECT_EQ(params[1].AsString(), "3010");
  EXPECT_EQ(params[2].AsString(), "3010");  // the old value of a record not being edited
  EXPECT_EQ(params[3].AsInteger(), 5);      // no such field: kept
}

TEST_F(QueryTest, ParameterisedStatementsRunAgainOnOneConnection) {
  // The first statement with parameters on a connection asks the data source for its text
  // size (on the statement handle, so a prepared statement is prepared again); later ones
  // reuse the answer. Plain and prepared queries, run again with new values, see their rows.
  const auto names = [](TcsQuery& q) {
    std::vector<std::string> rows;
    for (; !q.Eof(); q.Next()) rows.push_back(q.FieldByName("namn").AsString());
    return rows;
  };
  // The prepared query goes first because only the first statement with parameters on a connection
  // asks for the text size, and that is where preparing again matters. With one pooled connection,
  // the plain query can then reuse the answer.
  for (const bool prepare : {true, false}) {
    auto q = Query("select namn from konto where kto = :kto or ftg = :ftg order by kto");
    if (prepare) q->Prepare();
    // Each pair finds rows through one of its halves: 1910 with no ftg 0 gives Kassa, ftg 2
    // without a matching kto gives two rows, and 2440 with no ftg 9 gives one. A value left over
    // from the run before would change the list.
    const std::pair<const char*, int> keys[] = {{"1910", 0}, {"none", 2}, {"2440", 9}};
    const std::vector<std::string> expected[] = {{"Kassa"}, {"Försäljning", "Bågå"}, {"Leverantörsskulder"}};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      q->ParamByName("kto").SetAsString(keys[i].first);
      q->ParamByName("ftg").SetAsInteger(keys[i].second);
      q->Open();
      EXPECT_EQ(names(*q), expected[i]) << "prepared " << prepare << ", run " << i;
      q->Close();
    }
  }
}
