// Containers, errors, the driver contract and databases, against a driver of the test's own.
#include <gtest/gtest.h>

#include <type_traits>

#include <array>

#include "dataaccess/csDB.h"
#include "dataaccess/csLogin.h"

using namespace kalvora::dataaccess;

namespace {

// Small containers, error classes and text helpers are checked directly, while the database class
// runs against a fake driver that counts calls and opens nothing real. The fake database owns that
// driver and keeps a plain pointer to it, so a test can act through the database and then read
// what reached the driver. Databases register themselves by name in one global list shared by the
// whole program, so tests compare its count with an earlier value instead of a fixed number.
std::array<std::byte, 4> Rec(uint8_t v) { return {std::byte{v}, std::byte{v}, std::byte{v}, std::byte{v}}; }

}  // namespace

TEST(TcsBuffers, SingleBufferModeKeepsOnlyTheLastRow) {
  TcsBuffers cache(true);
  cache.SetRecordSize(4);
  // Each row overwrites the one before, so the position returned stays 1 instead of growing to 3.
  for (uint8_t v = 1; v <= 3; ++v) EXPECT_EQ(cache.Add(Rec(v).data()), 1);
  EXPECT_EQ(cache.Count(), 1);
  std::array<std::byte, 4> out{};
  cache.GetBuffer(out.data(), 1);
  EXPECT_EQ(out, Rec(3));
}

TEST(TcsBuffers, OutOfRangePositionsAreHarmless) {
  TcsBuffers cache;
  cache.SetRecordSize(4);
  cache.Add(Rec(1).data());
  cache.Add(Rec(2).data());
  // Inserting before position 1 gives the rows 9, 1, 2, so the loop's 0 and 4 lie just outside the
  // valid positions 1 to 3.
  cache.Insert(1, Rec(9).data());
  for (int position : {0, 4}) {
    // Filled with sevens first, to tell a buffer that was zeroed from one that was left untouched.
    std::array<std::byte, 4> out = Rec(7);
    cache.GetBuffer(out.data(), position);
    EXPECT_EQ(out, Rec(0)) << position;
    EXPECT_FALSE(cache.Delete(position)) << position;
  }
  EXPECT_EQ(cache.Count(), 3);
  // Reading or deleting outside the range is forgiven, but writing there throws, as does changing
  // the record size while rows are held.
  EXPECT_THROW(cache.PutBuffer(Rec(5).data(), 4), std::out_of_range);
  EXPECT_THROW(cache.SetRecordSize(8), std::logic_error);
  std::array<std::byte, 4> out{};
  cache.GetBuffer(out.data(), 1);
  EXPECT_EQ(out, Rec(9));
  EXPECT_TRUE(cache.Delete(1));
  cache.GetBuffer(out.data(), 1);
  EXPECT_EQ(out, Rec(1));
}

TEST(TcsBlobList, IdsAreOneBasedStableAndCheckedEverywhere) {
  TcsBlobList blobs;
  EXPECT_EQ(blobs.Add("first"), 1);
  EXPECT_EQ(blobs.Add(""), 2);
  blobs.FreeBlob(1);
  blobs.FreeBlob(1);                 // already free: left alone
  EXPECT_EQ(blobs.Add("third"), 3);  // ids are never reused
  EXPECT_EQ(blobs.GetBlob(2), "");
  EXPECT_EQ(blobs.GetBlob(3), "third");
  blobs.ReplaceBlob(3, "longer value", 12);
  EXPECT_EQ(blobs.GetBlob(3), "longer value");
  // 0 and -1 were never ids, 1 has been freed and 4 is not yet given out; the empty blob 2 above
  // is still a valid one.
  for (int32_t bad : {0, 1, 4, -1}) {
    EXPECT_THROW(blobs.GetBlob(bad), EDatabaseError) << bad;
    EXPECT_THROW(blobs.ReplaceBlob(bad, "x", 1), EDatabaseError) << bad;
  }
  EXPECT_THROW(blobs.FreeBlob(0), EDatabaseError);
}

TEST(TcsThreadList, PopsAnswerNullWhenEmpty) {
  TcsThreadList<std::unique_ptr<int>> list;
  EXPECT_EQ(list.PopFirst(), nullptr);
  EXPECT_EQ(list.PopLast(), nullptr);
  list.Add(std::make_unique<int>(1));
  list.Add(std::make_unique<int>(2));
  list.Add(std::make_unique<int>(3));
  EXPECT_EQ(*list.PopFirst(), 1);
  EXPECT_EQ(*list.PopLast(), 3);
  EXPECT_EQ(list.Count(), 1U);
}

TEST(EcsSQLError, KeepsRecordsInOrderAndReportsTheFirst) {
  EcsSQLError e(-104, "42000:first");
  e.AddError(7, "01000:second");
  e.AddError(8, "01000:third");
  EXPECT_STREQ(e.what(), "42000:first");
  EXPECT_EQ(e.ErrorCode(), -104);
  // Indexes count from zero and include the error given to the constructor, so 2 is the third
  // record and 3 is past the end.
  EXPECT_EQ(e.GetError(2).Message, "01000:third");
  EXPECT_EQ(e.GetError(2).ErrorCode, 8);
  EXPECT_THROW(e.GetError(3), std::out_of_range);
  EXPECT_STREQ(e.ClassName(), "EcsSQLError");
  // Through a base reference the name is still that of the thrown class, which lets a general
  // handler report the exact error.
  const EDatabaseError& base = e;
  EXPECT_STREQ(base.ClassName(), "EcsSQLError");
}

TEST(Errors, OneHierarchyWithTheDataSetLayer) {
  // The names must be the same types, not look-alikes: otherwise a handler in one layer would miss
  // what the other throws. A mismatch stops the build.
  static_assert(std::is_same_v<EDatabaseError, kalvora::dataset::EDatabaseError>);
  static_assert(std::is_same_v<EConvertError, kalvora::dataset::EConvertError>);
  static_assert(std::is_same_v<TFieldType, kalvora::dataset::TFieldType>);
  // A data-set handler catches the driver's errors and prints their own class name.
  try {
    throw EcsSQLError(-1, "42000:syntax");
  } catch (const kalvora::dataset::EDatabaseError& e) {
    EXPECT_STREQ(e.ClassName(), "EcsSQLError");
  }
  try {
    throw EODBCDriverError("Unable to connect to database");
  } catch (const kalvora::dataset::Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EODBCDriverError");
  }
  EXPECT_STREQ(kalvora::dataset::EConvertError("x").ClassName(), "EConvertError");
}

TEST(FieldDataSize, SlotSizesByType) {
  struct Case {
    TFieldType type;
    int size;
    int bytes;
  };
  // A string slot is one byte longer than its size (10 gives 11), variable bytes get no extra byte
  // (20 stays 20), and a cursor takes no room even with a size of 9.
  for (const Case& c :
       {Case{ftString, 10, 11}, Case{ftBCD, 0, 34}, Case{ftMemo, 0, 4}, Case{ftBoolean, 0, 2}, Case{ftDate, 0, 8},
        Case{ftLargeint, 0, 8}, Case{ftVarBytes, 20, 20}, Case{ftAutoInc, 0, 4}, Case{ftCursor, 9, 0}})
    EXPECT_EQ(FieldDataSize(c.type, c.size), c.bytes) << int(c.type);
}

TEST(Text, FlattenSQLAndSameText) {
  // Each CR LF pair turns into one space, so the empty line leaves two spaces; a lone LF stays as
  // it is.
  EXPECT_EQ(FlattenSQL("select a\r\nfrom b\r\n\r\nwhere c\n"), "select a from b  where c\n");
  EXPECT_TRUE(SameText("qs36f", "QS36F"));
  EXPECT_TRUE(SameText("Lönebaser", "LÖNEBASER"));
  EXPECT_TRUE(SameText("ÅÄÖÉ", "åäöé"));
  EXPECT_FALSE(SameText("QS36F", "QS36"));
  // Neither byte is valid UTF-8. A comparison that replaced bad bytes with one common substitute
  // would wrongly call these equal.
  EXPECT_FALSE(SameText("a\xff", "a\xfe"));
}

TEST(Text, ParameterMarkersOutsideQuotesAndComments) {
  const struct {
    const char* Sql;
    int Markers;
  } cases[] = {
      {"update t set a = ? where id = ?", 2},
      {"select '?', \"a?\", `b?` from t where x = ?", 1},
      {"select 'it''s ?' from t where x=?", 1},
      {"select a -- why?\nfrom t where b = ?", 1},
      {"select /* ? */ a from t where b = ? /* ?", 1},
      {"select '? never closed", 0},
      {"", 0},
      {"??", 2},
  };
  // A line comment ends at its newline, so the marker after it counts, while a quote or block
  // comment that is never closed hides everything up to the end of the text.
  for (const auto& c : cases) EXPECT_EQ(CountParameterMarkers(c.Sql), c.Markers) << c.Sql;
}

// --- driver contract and databases ---

namespace {

class TFakeConnection : public TcsConnection {};

// A driver that counts what the database asks of it.
class TFakeDriver : public TcsCustomSQLDriver {
 public:
  int Connects = 0, Disconnects = 0, Acquires = 0, Released = 0, Transactions = 0;
  bool InTrans = false;
  // Not owned and null by default. A test may point it at its own list, to see driver calls and
  // database events in one sequence.
  std::vector<std::string>* Log = nullptr;

  void Connect() override {
    ++Connects;
    FConnected = true;
    if (Log) Log->push_back("connect");
  }
  void Disconnect() override {
    ++Disconnects;
    FConnected = false;
    if (Log) Log->push_back("disconnect");
  }
  bool IsConnected() const override { return FConnected; }
  void Transaction(TTransactionOperation op) override {
    ++Transactions;
    // Any operation other than a start clears the flag, so commit and rollback look alike here.
    InTrans = op == TTransactionOperation::toStart;
  }
  bool InTransaction() override { return InTrans; }
  void GetStoredProcNames(std::vector<std::string>&) override {}
  void GetIndexFieldNames(const std::string&, const std::string&, std::vector<std::string>&) override {}
  void GetIndexNames(const std::string&, std::vector<std::string>&) override {}
  void GetTableNames(const std::string&, const std::string&, bool, std::vector<std::string>&) override {}
  void GetDatabaseNames(std::vector<std::string>&) override {}
  int Execute(const std::string&, TcsParams*, TcsDriverDataset*) override { return 3; }
  bool FetchRecord(TcsDriverDataset&, std::byte*) override { return false; }
  // Counts real connections only, then frees the handle. The caller's pointer is null afterwards,
  // and nothing is pooled, whatever the second argument says.
  void ReleaseConnection(TcsConnectionPtr& h, bool) override {
    if (h) ++Released;
    h.reset();
  }
  TcsConnectionPtr AcquireConnection() override {
    // Connects by itself when closed. The login test relies on this: a database that asked the
    // driver after a cancelled login would show up in Connects.
    if (!FConnected) Connect();
    ++Acquires;
    return std::make_unique<TFakeConnection>();
  }

 private:
  bool FConnected = false;
};

class TFakeDatabase : public TcsCustomDatabase {
 public:
  explicit TFakeDatabase(const std::string& name = {}) : TcsCustomDatabase(name) {
    auto driver = std::make_unique<TFakeDriver>();
    // Taken before the move below empties the local pointer; the database then owns the driver,
    // and this pointer must not be used after the driver is gone.
    Fake = driver.get();
    SetDriver(std::move(driver));
    SetLoginPrompt(false);
  }
  TFakeDriver* Fake;
};

}  // namespace

TEST(TcsCustomSQLDriver, ContractDefaultsAndPendingErrors) {
  TFakeDriver driver;
  EXPECT_THROW(
      {
        try {
          driver.ExecStoredProc();
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "ExecStoredProc is not implemented in this class");
          // Rethrown so that the outer check still sees the exception once its text has been
          // compared.
          throw;
        }
      },
      Exception);
  driver.RaisePendingError();  // nothing pending: returns
  driver.AddError(1, "HY000:one");
  driver.AddError(2, "HY000:two");
  driver.AddError(3, "HY000:three");
  // The collected errors come out as one exception that carries all three and shows the first;
  // raising it empties the list, so the later call simply returns.
  try {
    driver.RaisePendingError();
    FAIL() << "no exception";
  } catch (const EcsSQLError& e) {
    EXPECT_STREQ(e.what(), "HY000:one");
    EXPECT_EQ(e.ErrorCount(), 3U);
  }
  driver.RaisePendingError();  // raised once only
}

TEST(TcsCustomSQLDriver, PendingErrorsOfTwoThreadsDoNotMix) {
  TFakeDriver driver;
  driver.AddError(1, "first thread");
  std::thread other([&] {
    driver.AddError(2, "second thread");
    try {
      driver.RaisePendingError();
    } catch (const EcsSQLError& e) {
      EXPECT_EQ(e.ErrorCount(), 1U);
      EXPECT_STREQ(e.what(), "second thread");
    }
  });
  other.join();
  // The other thread raised and cleared its own error only; the one added here before it ran must
  // still be pending.
  EXPECT_THROW(driver.RaisePendingError(), EcsSQLError);
}

TEST(GlobalDatabaseList, RegistrationAndNaming) {
  TFakeDatabase unnamed;
  // A database constructed without a name stays out of the global list even when it is named
  // later.
  unnamed.SetDataBaseName("GHOST");
  EXPECT_EQ(GlobalDatabaseList().FindDatabase("GHOST"), nullptr);

  const std::size_t before = GlobalDatabaseList().Count();
  {
    TFakeDatabase qs("QS36F");
    EXPECT_EQ(GlobalDatabaseList().FindDatabase("qs36f"), &qs);
    TFakeDatabase second("QS36F");
    // A taken name gets a number: the count of databases including the new one. If the list held
    // none before, qs is the first and this one becomes QS36F2.
    const std::string expected = "QS36F" + std::to_string(before + 2);
    EXPECT_EQ(second.DataBaseName(), expected);
    EXPECT_EQ(GlobalDatabaseList().FindDatabase(expected), &second);

    TFakeDatabase padb("PADB");
    padb.SetDataBaseName("qs36F");  // taken: refused silently
    EXPECT_EQ(padb.DataBaseName(), "PADB");
    padb.SetDataBaseName("PERSONAL");
    EXPECT_EQ(GlobalDatabaseList().FindDatabase("personal"), &padb);
    // Renaming moves the entry, so the old name no longer finds the database.
    EXPECT_EQ(GlobalDatabaseList().FindDatabase("PADB"), nullptr);
  }
  // The databases left the list as they were destroyed, so no lookup can return a pointer to a
  // dead object.
  EXPECT_EQ(GlobalDatabaseList().Count(), before);
  EXPECT_EQ(GlobalDatabaseList().FindDatabase("QS36F"), nullptr);
}

TEST(TcsCustomDatabase, EventsAndConnectedState) {
  // Declared before the database, so that it outlives the driver and the handlers that write to
  // it.
  std::vector<std::string> log;
  TFakeDatabase db("EVENTS");
  db.Fake->Log = &log;
  db.BeforeConnect = [&](TcsCustomDatabase&) { log.push_back("before connect"); };
  db.AfterConnect = [&](TcsCustomDatabase&) { log.push_back("after connect"); };
  db.BeforeDisconnect = [&](TcsCustomDatabase&) { log.push_back("before disconnect"); };
  db.AfterDisconnect = [&](TcsCustomDatabase&) { log.push_back("after disconnect"); };
  db.Close();  // already closed: no event
  db.Open();
  db.Open();
  db.Close();
  // Six entries for two opens and two closes: opening an open database or closing a closed one
  // reaches neither the handlers nor the driver.
  EXPECT_EQ(log, (std::vector<std::string>{"before connect", "connect", "after connect", "before disconnect",
                                           "disconnect", "after disconnect"}));
}

TEST(TcsCustomDatabase, LoginCancelledInOnLoginIsNotBypassed) {
  TFakeDatabase db("LOGIN");
  bool afterConnect = false;
  db.OnLogin = [](TcsCustomDatabase&, bool& cancel) { cancel = true; };
  db.AfterConnect = [&](TcsCustomDatabase&) { afterConnect = true; };
  EXPECT_NO_THROW(db.Open());
  EXPECT_FALSE(db.Connected());
  // The event fires even though the login was cancelled, so a handler cannot take it as proof of a
  // connection and has to ask Connected.
  EXPECT_TRUE(afterConnect);
  // Neither a dataset's connection nor a statement connects behind the database's back.
  EXPECT_EQ(db.AcquireConnection(), nullptr);
  EXPECT_THROW(db.Execute("update t set a = 1"), EDatabaseError);
  EXPECT_EQ(db.Fake->Connects, 0);
  EXPECT_EQ(db.Fake->Acquires, 0);
}

TEST(TcsCustomDatabase, TransactionMisuseMessages) {
  TFakeDatabase db("TRANS");
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const EDatabaseError& e) {
      return std::string(e.what());
    }
    // Both returns need the same type, as the lambda's result type is deduced; a bare literal here
    // would not compile.
    return std::string("no error");
  };
  // The closed state is checked first, so this message wins over the one about a missing
  // transaction. InTransaction also throws here instead of answering false.
  EXPECT_EQ(message([&] { db.Commit(); }), "Operation invalid on closed database");
  EXPECT_EQ(message([&] { db.InTransaction(); }), "Operation invalid on closed database");
  db.Open();
  EXPECT_EQ(message([&] { db.Commit(); }), "No transaction active.");
  EXPECT_EQ(message([&] { db.Rollback(); }), "No transaction active.");
  db.StartTransaction();
  EXPECT_EQ(message([&] { db.StartTransaction(); }),
            "Transaction already started. Must Commit or Rollback before starting new "
            "transaction.");
  db.Commit();
  EXPECT_FALSE(db.InTransaction());
  db.StartTransaction();
  db.Close();  // a transaction left open is rolled back
  // The fake clears this flag only when it is asked to end a transaction, so Close must have
  // passed such a request to the driver.
  EXPECT_FALSE(db.Fake->InTrans);
}

TEST(TcsCustomDatabase, WithoutDriver) {
  struct TBare : TcsCustomDatabase {
    TBare() : TcsCustomDatabase("BARE") {}
  } db;
  try {
    db.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database has no driver defined");
  }
  // Open reports the missing driver as an error, while asking for a connection just gives null,
  // which callers must check.
  EXPECT_EQ(db.AcquireConnection(), nullptr);
}

TEST(TcsCustomDatabase, ParamsByName) {
  TFakeDatabase db;
  db.SetParams({"UID=anna", "PWD=x", "DBQ=QS36F;SORTTYPE=2"});
  EXPECT_EQ(db.ParamValue("uid"), "anna");
  // Only the first equals sign separates name and value; the rest, with its semicolon and second
  // equals sign, belongs to the value.
  EXPECT_EQ(db.ParamValue("DBQ"), "QS36F;SORTTYPE=2");
  db.SetParamValue("PWD", "");
  db.SetParamValue("System", "host1");
  db.SetParamValue("uid", "bo");
  // The empty password removed its line, System was added at the end, and the new uid took the old
  // line's place along with the spelling of the name passed in.
  EXPECT_EQ(db.Params(), (std::vector<std::string>{"uid=bo", "DBQ=QS36F;SORTTYPE=2", "System=host1"}));
}

TEST(ShowLoginDialog, WritesTheFourValuesBackOrNothing) {
  TFakeDatabase db;
  const std::vector<std::string> start{"DBQ=QS36F", "UID=anna", "PWD=x", "System=host1"};
  const struct {
    bool Ok;
    TLoginValues Typed;
    std::vector<std::string> After;
  } cases[] = {
      // Replaced in place, appended, an empty value removes its entry (a cleared password).
      {true, {"srv", "QS36F", "bo", ""}, {"DBQ=QS36F", "UID=bo", "System=host1", "Server=srv"}},
      {true, {"", "", "", "ny"}, {"PWD=ny", "System=host1"}},
      {false, {"srv", "x", "y", "z"}, start},
  };
  for (const auto& c : cases) {
    // Set afresh for each case, because an accepted dialog changes the lines.
    db.SetParams(start);
    const bool ok = ShowLoginDialog(db, [&](TLoginValues& values) {
      // The database value is read from the DBQ line and written back there: the first case keeps
      // DBQ=QS36F and gains no separate Database line.
      EXPECT_EQ(values.Database, "QS36F");
      EXPECT_EQ(values.Password, "x");
      values = c.Typed;
      return c.Ok;
    });
    EXPECT_EQ(ok, c.Ok);
    // In the second case the empty database and user remove DBQ and UID. In the last one the
    // callback changes the values too, but its false answer discards them.
    EXPECT_EQ(db.Params(), c.After);
  }
}

TEST(TcsCustomSQLDriver, ServingAnotherDatabaseClosesTheConnectedOne) {
  TFakeDatabase first("FIRST"), second("SECOND");
  first.Open();
  first.Driver()->SetDatabase(&second);
  EXPECT_FALSE(first.Connected());
  EXPECT_EQ(first.Driver()->Database(), &second);
  // The first database still owns the driver, so it is pointed back before the end of the test:
  // second is destroyed before first, and the driver must not be left referring to it.
  first.Driver()->SetDatabase(&first);
}
