// Editing a dataset and writing the rows to the database in the three ways (a handler, an
// update component, generated statements), the where modes, the update-failed error,
// table-name quoting and the master/detail link. Built twice: on the SQLite ODBC driver,
// and with KALVORA_PG_DIR on the PostgreSQL of the "postgres" fixture. Every write is
// checked by reading the table back through a second database object.
#include <gtest/gtest.h>

#include <unistd.h>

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
