// Editing a dataset and writing the rows to the database in the three ways (a handler, an
// update component, generated statements), the where modes, the update-failed error,
// table-name quoting and the master/detail link. Built twice: on the SQLite ODBC driver,
// and with KALVORA_PG_DIR on the PostgreSQL of the "postgres" fixture. Every write is
// checked by reading the table back through a second database object.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "TestSupport.h"
#include "dataaccess/csQuery.h"
#ifdef KALVORA_PG_DIR
#include "tests/support/postgres.h"
#endif

using namespace kalvora::dataaccess;
using namespace kalvora::dataaccess::test;
namespace ds = kalvora::dataset;

namespace {

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef KALVORA_PG_DIR
    // Test programs share the cluster: every table lives in a schema of this process,
    // the first one on the search path of every connection.
    Schema = "kv_edit_" + std::to_string(getpid());
    Db = Open("EDIT");
    Reader = Open("EDITREAD");
    Db->Execute("drop schema if exists " + Schema + " cascade");
    Db->Execute("create schema " + Schema);
#else
    Db = Open("EDIT");
    Reader = Open("EDITREAD");
    Schema = "main";
#endif
    Db->Execute("create table t (id integer primary key, namn varchar(20), belopp double precision)");
    Reset();
  }
  // Table t with its three rows.
  void Reset() {
    Db->Execute("delete from t");
    Db->Execute("insert into t values (1, 'Kassa', 10)");
    Db->Execute("insert into t values (2, null, 20)");
    Db->Execute("insert into t values (3, 'Bank', null)");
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
    params.push_back("BoolsAsChar=0");
    params.push_back("ConnSettings=set search_path to " + Schema);
    db->SetParams(params);
    return db;
#else
    return SQLiteDatabase(name, Dir.Path() / "edit.db");
#endif
  }

  // The rows of table t as "id namn belopp", read through the second database.
  std::vector<std::string> Rows(const std::string& table = "t") {
    TcsQuery q;
    q.SetDataBaseName("EDITREAD");
    q.SetSQL("select * from " + table + " order by id");
    std::vector<std::string> rows;
    for (q.Open(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i)
        row += (i ? " " : "") + (q.Fields()[i].IsNull() ? std::string("-") : q.Fields()[i].AsString());
      rows.push_back(row);
    }
    return rows;
  }

  std::unique_ptr<TcsQuery> Query(const std::string& sql = "select id, namn, belopp from t order by id") {
    auto q = std::make_unique<TcsQuery>();
    q->SetDataBaseName("EDIT");
    q->SetSQL(sql);
    return q;
  }

  static TUpdateParams Generated(TUpdateMode mode = upWhereKeyOnly, const std::string& table = "t") {
    TUpdateParams p;
    p.TableName = table;
    p.KeyFields = {"id"};
    p.UpdateFields = {"id", "namn", "belopp"};
    p.UpdateMode = mode;
    return p;
  }

  TTempDir Dir;
  std::string Schema;
  std::unique_ptr<TcsODBCDatabase> Db, Reader;
};

// Edits row 1, appends row 4, deletes row 2.
void EditInsertDelete(TcsQuery& q) {
  q.Open();
  q.Edit();
  q.FieldByName("namn").SetAsString("Kassa ny   ");
  q.Post();
  q.Append();
  q.FieldByName("id").SetAsInteger(4);
  q.FieldByName("namn").SetAsString("Moms");
  q.FieldByName("belopp").SetAsFloat(3);
  q.Post();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 4);
  ASSERT_TRUE(q.Locate("id", TValue(2)));
  q.Delete();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 3);
}

const std::vector<std::string> kAfterEdits = {"1 Kassa ny 10", "3 Bank -", "4 Moms 3"};

}  // namespace

TEST_F(EditTest, PostInsertAndDeleteThroughEachWay) {
  {  // generated statements
    auto q = Query();
    const TUpdateParams p = Generated(upWhereChanged);
    q->SetUpdateParams(&p);
    EditInsertDelete(*q);
    EXPECT_EQ(Rows(), kAfterEdits);
  }
  Reset();
  {  // the update component
    auto q = Query();
    TSQLUpdate update;
    update.SetModifySQL({"update t set namn = :namn, belopp = :belopp", "where id = :OLD_id"});
    update.SetInsertSQL({"insert into t (id, namn, belopp) values (:id, :namn, :belopp)"});
    update.SetDeleteSQL({"delete from t where id = :OLD_id"});
    q->SetUpdateObject(&update);
    EXPECT_EQ(update.DataSet(), q.get());
    EditInsertDelete(*q);
    EXPECT_EQ(Rows(), kAfterEdits);
  }
  Reset();
  {  // a handler that writes the row itself, on a dataset that also has generated
     // statements: the row is written once (the primary key would refuse a second insert)
    auto q = Query();
    const TUpdateParams p = Generated();
    q->SetUpdateParams(&p);
    int calls = 0;
    q->OnUpdateRecord = [&](TcsDataset& d, TUpdateKind kind, TUpdateAction& action) {
      ++calls;
      TcsQuery w;
      w.SetDataBaseName("EDIT");
      if (kind == ukDelete) {
        w.SetSQL("delete from t where id = :id");
      } else if (kind == ukInsert) {
        w.SetSQL("insert into t (id, namn, belopp) values (:id, :namn, :belopp)");
      } else {
        w.SetSQL("update t set namn = :namn, belopp = :belopp where id = :OLD_id");
      }
      TcsDataset::SetParamsFromDataSet(d, w.Params());
      EXPECT_EQ(w.Execute(), 1);
      action = uaApplied;
    };
    EditInsertDelete(*q);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(Rows(), kAfterEdits);
  }
}

TEST_F(EditTest, WhereModesWithNullAndNonNullOldValues) {
  struct Case {
    TUpdateMode mode;
    int id;
    const char* field;     // the field changed
    const char* newValue;  // nullptr: set NULL
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {upWhereChanged,
       1,
       "namn",
       "Ny",
       {"update \"t\" set \"namn\"=:namn", "where ", "\"id\"=:OLD_id", "and \"namn\"=:OLD_namn"}},
      {upWhereChanged,
       2,
       "namn",
       "Ny",
       {"update \"t\" set \"namn\"=:namn", "where ", "\"id\"=:OLD_id", "and \"namn\" is null"}},
      {upWhereChanged,
       3,
       "belopp",
       "7",
       {"update \"t\" set \"belopp\"=:belopp", "where ", "\"id\"=:OLD_id", "and \"belopp\" is null"}},
      {upWhereChanged,
       1,
       "namn",
       nullptr,
       {"update \"t\" set \"namn\"=:namn", "where ", "\"id\"=:OLD_id", "and \"namn\"=:OLD_namn"}},
      {upWhereKeyOnly, 1, "namn", "Ny", {"update \"t\" set \"namn\"=:namn", "where ", "\"id\"=:OLD_id"}},
      {upWhereAll,
       1,
       "namn",
       "Ny",
       {"update \"t\" set \"namn\"=:namn", "where ", "\"id\"=:OLD_id", "and \"namn\"=:OLD_namn",
        "and \"belopp\"=:OLD_belopp"}},
      {upWhereAll,
       3,
       "namn",
       "Ny",
       {"update \"t\" set \"namn\"=:namn", "where ", "\"id\"=:OLD_id", "and \"namn\"=:OLD_namn",
        "and \"belopp\" is null"}},
  };
  for (const Case& c : cases) {
    auto q = Query();
    const TUpdateParams p = Generated(c.mode);
    q->SetUpdateParams(&p);
    q->Open();
    ASSERT_TRUE(q->Locate("id", TValue(c.id)));
    q->Edit();
    if (c.newValue) q->FieldByName(c.field).SetAsString(c.newValue);
    else q->FieldByName(c.field).Clear();
    EXPECT_EQ(BuildUpdateSQL(*q, p, ukModify), c.lines) << c.field << " of " << c.id;
    q->Post();  // the statement found its row, else the update-failed error
    q->Close();
    TcsQuery check;
    check.SetDataBaseName("EDITREAD");
    check.SetSQL("select " + std::string(c.field) + " from t where id = " + std::to_string(c.id));
    check.Open();
    EXPECT_EQ(check.Fields()[0].IsNull() ? "-" : check.Fields()[0].AsString(), c.newValue ? c.newValue : "-");
    Reset();
  }
  // Nothing changed: nothing is executed, the post succeeds.
  auto q = Query();
  const TUpdateParams p = Generated(upWhereChanged);
  q->SetUpdateParams(&p);
  q->Open();
  q->Edit();
  q->FieldByName("namn").SetAsString("Kassa   ");
  EXPECT_TRUE(BuildUpdateSQL(*q, p, ukModify).empty());
  q->Post();
}

TEST_F(EditTest, UpdateFailedLeavesTheRowInTheCache) {
  auto q = Query();
  const TUpdateParams p = Generated(upWhereChanged);
  q->SetUpdateParams(&p);
  q->Open();
  Db->Execute("delete from t where id = 1");  // someone else removed it
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q->Delete(); }), kUpdateFailed);
  EXPECT_EQ(q->RecordCount(), 3);
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 1);

  // A post that fails keeps the edit pending; an OnUpdateError abort makes it silent.
  q->Edit();
  q->FieldByName("namn").SetAsString("X");
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q->Post(); }), kUpdateFailed);
  EXPECT_EQ(q->State(), ds::dsEdit);
  TUpdateKind seen = ukInsert;
  q->OnUpdateError = [&](TcsDataset&, const EDatabaseError& e, TUpdateKind kind, TUpdateAction& action) {
    EXPECT_STREQ(e.what(), kUpdateFailed);
    seen = kind;
    action = uaAbort;
  };
  EXPECT_THROW(q->Post(), EAbort);
  EXPECT_EQ(seen, ukModify);
  EXPECT_EQ(q->State(), ds::dsEdit);
  q->Cancel();
  EXPECT_EQ(q->FieldByName("namn").AsString(), "Kassa");
}

TEST_F(EditTest, InsertWithOnlyNullsIsRefusedWithNothingWritten) {
  auto q = Query();
  TUpdateParams p = Generated();
  p.UpdateFields = {"namn", "belopp"};
  q->SetUpdateParams(&p);
  q->SetQueryOptions({SuppressNullsOnInsert});
  q->Open();
  q->Append();
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q->Post(); }), "No field value to insert into 't'");
  EXPECT_EQ(q->State(), ds::dsInsert);
  EXPECT_EQ(Rows().size(), 3U);
  // With values, the NULL ones are left out of both lists.
  q->FieldByName("namn").SetAsString("Ny");
  EXPECT_EQ(BuildUpdateSQL(*q, p, ukInsert),
            (std::vector<std::string>{"insert into \"t\" (\"namn\")", "Values(:namn)"}));
}

TEST(QuoteNameTest, EveryNameComesOutAsQuotedIdentifiers) {
  struct Case {
    const char* name;
    const char* quoted;
  };
  const Case cases[] = {
      {"t", "\"t\""},
      {"s.t", "\"s\".\"t\""},
      {"db.s.t", "\"db\".\"s\".\"t\""},
      {"\"s\".t", "\"s\".\"t\""},
      {"s.\"t.x\"", "\"s\".\"t.x\""},
      {"t\"x", "\"t\"\"x\""},
      {"\"a\"; drop table t; --", "\"\"\"a\"\"; drop table t; --\""},
      {"\"a\"\"b\"", "\"a\"\"b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteName("\"", c.name), c.quoted) << c.name;
  EXPECT_EQ(QuoteName("", "a.b"), "a.b");
  EXPECT_THROW(QuoteName("\"", "a..b"), EDatabaseError);
}

TEST_F(EditTest, SchemaQualifiedAndQuotedTableNames) {
  Db->Execute("create table \"t\"\"x\" (id integer primary key, namn varchar(20), belopp double precision)");
  for (const std::string& table : {Schema + ".t", std::string("t\"x")}) {
    auto q = Query("select id, namn, belopp from " + QuoteName("\"", table));
    const TUpdateParams p = Generated(upWhereChanged, table);
    q->SetUpdateParams(&p);
    q->Open();
    q->Append();
    q->FieldByName("id").SetAsInteger(9);
    q->FieldByName("namn").SetAsString("Ny");
    q->Post();
    q->Edit();
    q->FieldByName("namn").SetAsString("Nyare");
    q->Post();
    EXPECT_EQ(Rows(QuoteName("\"", table)).back(), "9 Nyare -") << table;
  }
}

TEST_F(EditTest, ReadOnlyUnlessConfiguredAndTheCursorAfterADelete) {
  auto q = Query();
  TUpdateParams p;  // what the programs' forms store: only the update mode
  p.UpdateMode = upWhereChanged;
  q->SetUpdateParams(&p);
  q->Open();
  EXPECT_FALSE(q->CanModify());
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q->Edit(); }), "Cannot modify a read-only dataset");
  q->Close();

  for (int i = 4; i <= 5; ++i) Db->Execute("insert into t values (" + std::to_string(i) + ", 'x', 0)");
  q->SetQueryOptions({LocalEdit});
  q->Open();
  EXPECT_TRUE(q->CanModify());
  q->Last();
  q->Delete();
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 4);
  q->SetRecNo(3);
  q->Delete();
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 4);
  EXPECT_EQ(q->RecordCount(), 3);
  EXPECT_EQ(Rows().size(), 5U);  // local edits stay local
}

TEST_F(EditTest, DetailFollowsItsMaster) {
  Db->Execute("create table rad (tid integer, nr integer)");
  for (const char* r : {"(1, 11)", "(1, 12)", "(3, 31)"}) Db->Execute(std::string("insert into rad values ") + r);
  auto master = Query();
  ds::TDataSource source(master.get());
  auto detail = Query("select nr from rad where tid = :id order by nr");
  detail->SetDataSource(&source);
  auto numbers = [&] {
    std::vector<int> out;
    for (detail->First(); !detail->Eof(); detail->Next()) out.push_back(detail->FieldByName("nr").AsInteger());
    return out;
  };
  master->Open();
  detail->Open();
  EXPECT_EQ(numbers(), (std::vector<int>{11, 12}));
  master->Next();
  EXPECT_EQ(numbers(), std::vector<int>{});
  master->Next();
  EXPECT_EQ(numbers(), std::vector<int>{31});

  // A change of a master field does not re-run the detail; the master's post does.
  master->SetQueryOptions({LocalEdit});
  master->Edit();
  master->FieldByName("id").SetAsInteger(1);
  EXPECT_EQ(numbers(), std::vector<int>{31});
  master->Post();
  EXPECT_EQ(numbers(), (std::vector<int>{11, 12}));

  // A closed detail is left alone, and takes the master's values when it opens.
  detail->Close();
  master->Close();
  master->Open();
  master->Last();
  EXPECT_FALSE(detail->Active());
  detail->Open();
  EXPECT_EQ(numbers(), std::vector<int>{31});
  // Reopening the master re-runs the open detail for the master's first row.
  master->Close();
  master->Open();
  EXPECT_EQ(numbers(), (std::vector<int>{11, 12}));

  // A data source of the detail cannot become the master's.
  ds::TDataSource detailSource(detail.get());
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { master->SetDataSource(&detailSource); }),
            "Recursive datalinks not allowed");
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { detail->SetDataSource(&detailSource); }),
            "Recursive datalinks not allowed");
}

TEST_F(EditTest, ABlobWrittenAsAValueReachesTheDatabase) {
#ifdef KALVORA_PG_DIR
  Db->Execute("create table m (id integer primary key, txt bytea)");
#else
  Db->Execute("create table m (id integer primary key, txt longvarbinary)");
#endif
  Db->Execute("insert into m values (1, 'gammal')");
  auto q = Query("select id, txt from m");
  TUpdateParams p = Generated(upWhereChanged, "m");
  p.UpdateFields = {"id", "txt"};
  q->SetUpdateParams(&p);
  q->Open();
  ASSERT_TRUE(q->FieldByName("txt").IsBlob());
  q->Edit();
  q->FieldByName("txt").SetAsString(std::string(10000, 'x'));
  EXPECT_EQ(q->FieldByName("txt").OldValue().AsString(), "gammal");  // the cached row keeps it
  q->Post();
  EXPECT_EQ(Rows("m"), std::vector<std::string>{"1 " + std::string(10000, 'x')});
}

TEST_F(EditTest, AWhereClauseWithoutConditionIsRefused) {
  auto q = Query();
  TUpdateParams p = Generated(upWhereKeyOnly);
  p.KeyFields.clear();
  q->SetUpdateParams(&p);
  q->Open();
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { q->Delete(); }), "No key fields or old values for the where clause of 't'");
  q->Edit();
  q->FieldByName("namn").SetAsString("Alla");
  EXPECT_THROW(q->Post(), EDatabaseError);
  q->Cancel();
  EXPECT_EQ(Rows().size(), 3U);
  EXPECT_EQ(Rows()[0], "1 Kassa 10");
}

TEST_F(EditTest, ProviderSupport) {
  auto q = Query();
  ds::TParams params;
  params.CreateParam(ftInteger, "id").SetAsInteger(3);
  EXPECT_EQ(q->PSExecuteStatement("delete from t where id = :id", params), 1);
  std::unique_ptr<TcsDataset> result;
  params[0].SetAsInteger(1);
  q->PSExecuteStatement("select namn from t where id = :id", params, &result);
  ASSERT_TRUE(result && result->Active());
  EXPECT_EQ(result->FieldByName("namn").AsString(), "Kassa");

  // A change written with the update component's statement, its values from a delta.
  TSQLUpdate update;
  update.SetModifySQL({"update t set namn = :namn where id = :OLD_id"});
  q->SetUpdateObject(&update);
  EXPECT_FALSE(q->PSUpdateRecord(ukInsert, *q));  // no insert statement: the caller writes
  q->Open();
  q->Edit();
  q->FieldByName("namn").SetAsString("Delta");
  EXPECT_TRUE(q->PSUpdateRecord(ukModify, *q));
  q->Cancel();
  EXPECT_EQ(Rows()[0], "1 Delta 10");
  q->Last();
  q->Edit();
  q->FieldByName("id").SetAsInteger(99);      // the old id (2) is still there...
  Db->Execute("delete from t where id = 2");  // ...until someone removes it
  try {
    q->PSUpdateRecord(ukModify, *q);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    const EUpdateError first = TcsDataset::PSGetUpdateException(e, nullptr);
    EXPECT_STREQ(first.what(), kUpdateFailed);
    EXPECT_EQ(first.PreviousError(), 0);
    const EUpdateError second = TcsDataset::PSGetUpdateException(EcsSQLError(42, "x"), &first);
    EXPECT_EQ(second.ErrorCode(), 42);
  }
  q->Cancel();

  q->PSStartTransaction();
  EXPECT_TRUE(q->PSInTransaction());
  q->PSExecuteStatement("delete from t", ds::TParams());
  q->PSEndTransaction(false);
  EXPECT_FALSE(q->PSInTransaction());
  EXPECT_EQ(Rows().size(), 1U);
}

namespace {

// Master t (ids 1 to 3) with detail rows in rad: 101 and 102 under 1, 201 and 202 under
// 2, 301 under 3. The detail writes its txt with generated statements on its key id.
class MasterDetailEdit : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    Db->Execute("create table rad (id integer primary key, tid integer, txt varchar(20))");
    ResetRows();
    Master = Query();
    Master->SetQueryOptions({LocalEdit});
    Source = std::make_unique<ds::TDataSource>(Master.get());
    Detail = Query("select id, tid, txt from rad where tid = :id order by id");
    TUpdateParams p = Generated(upWhereKeyOnly, "rad");
    p.UpdateFields = {"txt"};
    Detail->SetUpdateParams(&p);
    Detail->SetDataSource(Source.get());
  }
  void ResetRows() {
    Db->Execute("delete from rad");
    for (const char* r : {"(101, 1, 'a')", "(102, 1, 'b')", "(201, 2, 'c')", "(202, 2, 'd')", "(301, 3, 'e')"})
      Db->Execute(std::string("insert into rad values ") + r);
  }
  std::string DetailId() { return Detail->IsEmpty() ? "-" : Detail->FieldByName("id").AsString(); }

  std::unique_ptr<TcsQuery> Master, Detail;
  std::unique_ptr<ds::TDataSource> Source;
};

const std::vector<std::string> kRad = {"101 1 a", "102 1 b", "201 2 c", "202 2 d", "301 3 e"};

}  // namespace

// A pending edit of the detail belongs to the master's current record: every master
// operation that replaces the detail's rows writes it to its own row first (or cancels it
// when nothing was typed), and a failure to write it stops the master where it is.
TEST_F(MasterDetailEdit, APendingDetailEditIsWrittenToItsOwnRowBeforeTheMasterMoves) {
  struct Case {
    const char* Name;
    bool MasterEdits;  // the master is in edit mode when the detail is edited
    std::function<void(TcsQuery&)> Act;
  };
  const Case cases[] = {
      {"Post", true, [](TcsQuery& m) { m.Post(); }},
      {"Cancel", true, [](TcsQuery& m) { m.Cancel(); }},
      {"Refresh", false, [](TcsQuery& m) { m.Refresh(); }},
      {"Next", false, [](TcsQuery& m) { m.Next(); }},
      {"First", false, [](TcsQuery& m) { m.First(); }},
      {"SetRecNo", false, [](TcsQuery& m) { m.SetRecNo(3); }},
      {"Locate", false, [](TcsQuery& m) { m.Locate("id", TValue(3)); }},
      {"Delete", false, [](TcsQuery& m) { m.Delete(); }},  // LocalEdit: the cache only
      {"Reopen", false,
       [](TcsQuery& m) {
         m.Close();
         m.Open();
       }},
  };
  for (const Case& c : cases) {
    for (const bool typed : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (typed ? " after typing" : " without typing"));
      ResetRows();
      Master->Open();
      Detail->Open();
      ASSERT_TRUE(Master->Locate("id", TValue(2)));
      Detail->Last();
      ASSERT_EQ(DetailId(), "202");
      if (c.MasterEdits) Master->Edit();
      Detail->Edit();
      if (typed) Detail->FieldByName("txt").SetAsString(c.Name);
      c.Act(*Master);
      EXPECT_EQ(Detail->State(), ds::dsBrowse);
      std::vector<std::string> expected = kRad;
      if (typed) expected[3] = "202 2 " + std::string(c.Name);
      EXPECT_EQ(Rows("rad"), expected);
      EXPECT_EQ(Detail->FieldByName("tid").AsInteger(), Master->FieldByName("id").AsInteger());
      Detail->Close();
      Master->Close();
    }
  }

  // The pending edit cannot be written (someone removed its row): the master stays.
  ResetRows();
  Master->Open();
  Detail->Open();
  ASSERT_TRUE(Master->Locate("id", TValue(2)));
  Detail->Edit();
  Detail->FieldByName("txt").SetAsString("borta");
  Db->Execute("delete from rad where id = 201");
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { Master->Next(); }), kUpdateFailed);
  EXPECT_EQ(Master->FieldByName("id").AsInteger(), 2);
  EXPECT_EQ(Detail->State(), ds::dsEdit);
  EXPECT_EQ(DetailId(), "201");
  Detail->Cancel();
  Master->Next();
  EXPECT_EQ(DetailId(), "301");
}

// The detail follows every move of the master, SetRecNo too (which raises no scroll
// events), and it has followed before the master's AfterScroll handler runs.
TEST_F(MasterDetailEdit, TheDetailFollowsSetRecNoAndBeforeAfterScroll) {
  std::vector<std::string> seen;  // master id and the detail's first row, in AfterScroll
  Master->AfterScroll = [&](ds::TDataSet& m) { seen.push_back(m.FieldByName("id").AsString() + ":" + DetailId()); };
  Master->Open();
  Detail->Open();
  seen.clear();
  Master->Last();
  Master->Prior();
  Master->First();
  Master->Locate("id", TValue(3));
  Master->Close();
  Master->Open();
  EXPECT_EQ(seen, (std::vector<std::string>{"3:301", "2:201", "1:101", "3:301", "1:101"}));

  seen.clear();
  const struct {
    int RecNo;
    const char* Rows;
  } moves[] = {{3, "301"}, {2, "201,202"}, {1, "101,102"}, {9, "301"}};
  for (const auto& m : moves) {
    Master->SetRecNo(m.RecNo);
    std::string rows;
    for (Detail->First(); !Detail->Eof(); Detail->Next()) rows += (rows.empty() ? "" : ",") + DetailId();
    EXPECT_EQ(rows, m.Rows) << "SetRecNo(" << m.RecNo << ")";
  }
  EXPECT_TRUE(seen.empty());  // SetRecNo raises no scroll events
}

// A uni-directional dataset keeps only the row read last: a change would be written to
// another row, so every change is refused, whichever way the dataset writes.
TEST_F(EditTest, AUniDirectionalDatasetRefusesEveryChange) {
  const std::function<void(TcsQuery&)> operations[] = {
      [](TcsQuery& q) { q.Edit(); },
      [](TcsQuery& q) { q.Insert(); },
      [](TcsQuery& q) { q.Append(); },
      [](TcsQuery& q) { q.Delete(); },
  };
  const TUpdateParams generated = Generated(upWhereKeyOnly);
  for (const bool local : {false, true}) {
    auto q = Query();
    if (local) q->SetQueryOptions({LocalEdit});
    else q->SetUpdateParams(&generated);
    q->SetExecuteOptions({eoUniDirectional});
    q->Open();
    q->Next();
    q->Next();
    ASSERT_EQ(q->FieldByName("id").AsInteger(), 3);
    EXPECT_FALSE(q->CanModify());
    for (const auto& operation : operations) {
      EXPECT_EQ(ErrorText<EDatabaseError>([&] { operation(*q); }), kUniDirectionalEdit);
      EXPECT_EQ(q->State(), ds::dsBrowse);
      EXPECT_EQ(q->FieldByName("id").AsInteger(), 3);
    }
  }
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Kassa 10", "2 - 20", "3 Bank -"}));
}

// Giving the update component the same lines again keeps its statement's parameters; and no
// statement ever runs with fewer values than it has parameter markers.
TEST_F(EditTest, UpdateStatementsRunWithAllTheirParameters) {
  auto q = Query();
  TSQLUpdate update;
  const std::vector<std::string> lines = {"update t set namn = :namn", "where id = :OLD_id"};
  update.SetModifySQL(lines);
  q->SetUpdateObject(&update);
  q->Open();
  const struct {
    std::vector<std::string> Lines;
    const char* Field;
    const char* Value;
    const char* Row;
  } posts[] = {
      {lines, "namn", "Ett", "1 Ett 10"},
      {lines, "namn", "Två", "1 Två 10"},  // the same lines again
      {{"update t set belopp = :belopp where id = :OLD_id"}, "belopp", "5", "1 Två 5"},
      {{"update t set belopp = :belopp where id = :OLD_id"}, "belopp", "6", "1 Två 6"},
  };
  for (const auto& p : posts) {
    update.SetModifySQL(p.Lines);
    q->Edit();
    q->FieldByName(p.Field).SetAsString(p.Value);
    q->Post();
    EXPECT_EQ(Rows()[0], p.Row) << p.Value;
  }

  // Directly, through a dataset sending its text unchanged, and after the parameters were
  // cleared: refused before the driver sees the statement.
  TcsParams one{TcsParam("ID", ftInteger)};
  one[0].SetAsInteger(2);
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { Db->Execute("update t set namn = 'x' where id = ? or id = ?", &one); }),
            "Too few parameters: the statement has 2 parameter markers, 1 values given");
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { Db->Execute("delete from t where id = ?"); }),
            "Too few parameters: the statement has 1 parameter markers, 0 values given");
  TcsQuery raw;
  raw.SetDataBaseName("EDIT");
  raw.SetParamCheck(false);
  raw.SetSQL("select id from t where id = ?");
  EXPECT_EQ(ErrorText<EDatabaseError>([&] { raw.Open(); }),
            "Too few parameters: the statement has 1 parameter markers, 0 values given");
  TcsQuery cleared;
  cleared.SetDataBaseName("EDIT");
  cleared.SetSQL("update t set namn = :namn where id = :id");
  cleared.Params().Clear();
  EXPECT_THROW(cleared.Execute(), EDatabaseError);
  // A question mark inside a text is no marker.
  EXPECT_EQ(Db->Execute("update t set namn = '?' where id = 3"), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Två 6", "2 - 20", "3 ? -"}));
}
