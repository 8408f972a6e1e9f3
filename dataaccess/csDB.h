// Databases: named, process-wide connection points that datasets find by name in the
// global database list, each owning the driver that holds the actual connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dataaccess/csClasses.h"
#include "dataaccess/csDriver.h"

namespace kalvora::dataaccess {

class TcsCustomDatabase;
using TNotifyEvent = std::function<void(TcsCustomDatabase& sender)>;
using TLoginEvent = std::function<void(TcsCustomDatabase& sender, bool& cancelOpen)>;

// The login dialog of interactive programs: edits the database's Params and answers
// false when the user cancels. None is installed in the services.
using TLoginDialog = std::function<bool(TcsCustomDatabase& database)>;
void SetLoginDialog(TLoginDialog dialog);

// A database component. Thread-safe: connect and disconnect are serialised, connections
// are handed out and taken back from any thread.
class TcsCustomDatabase {
 public:
  // A database with a name is registered in GlobalDatabaseList under that name.
  explicit TcsCustomDatabase(const std::string& name = {});
  virtual ~TcsCustomDatabase();
  TcsCustomDatabase(const TcsCustomDatabase&) = delete;
  TcsCustomDatabase& operator=(const TcsCustomDatabase&) = delete;

  // The component name; setting it while DataBaseName is empty also sets DataBaseName
  // and registers the database.
  std::string Name() const;
  void SetName(const std::string& name);
  std::string DataBaseName() const;
  // Renames the entry in the global list; a name another database uses is refused
  // silently and the old name stays.
  void SetDataBaseName(const std::string& name);

  bool Connected() const noexcept { return FConnected; }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  // Closes the idle connections and the main connection. Connections that datasets
  // hold stay theirs and are closed when they are handed back.
  void Close() { SetConnected(false); }

  bool LoginPrompt() const noexcept { return FLoginPrompt; }
  void SetLoginPrompt(bool value) noexcept { FLoginPrompt = value; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool value) noexcept { FReadOnly = value; }
  TTransIsolation TransIsolation() const noexcept { return FTransIsolation; }
  void SetTransIsolation(TTransIsolation value) noexcept { FTransIsolation = value; }
  int ConnectionPoolSize() const noexcept { return FConnectionPoolSize; }
  void SetConnectionPoolSize(int size);
  // No screen cursor exists on this platform; the value is kept for callers that set it.
  bool ShowWaitCursor() const noexcept { return FShowWaitCursor; }
  void SetShowWaitCursor(bool value) noexcept { FShowWaitCursor = value; }

  // Connection parameters, lines of the form name=value. The list is replaced whole, in
  // one step: a reader (a connection being opened) takes one snapshot and never sees a
  // list that another thread is half-way through changing.
  using TParamLines = std::vector<std::string>;
  TParamLines Params() const { return *ParamsSnapshot(); }
  std::shared_ptr<const TParamLines> ParamsSnapshot() const;
  void SetParams(TParamLines lines);
  // Changes a copy of the current list with edit and publishes it in one step; edits of
  // two threads never interleave. Use it for a change of several lines (a reload).
  void EditParams(const std::function<void(TParamLines& lines)>& edit);
  // The value of the first line named name (compared without regard to case); empty
  // when there is none.
  std::string ParamValue(const std::string& name) const;
  static std::string ParamValue(const TParamLines& lines, std::string_view name);
  // A non-empty value replaces the line of that name or appends one; an empty value
  // removes it.
  void SetParamValue(const std::string& name, const std::string& value);
  static void SetParamValue(TParamLines& lines, std::string_view name, const std::string& value);

  // How long a thread waits for a connection when ConnectionPoolSize threads hold
  // connections already (see AcquireConnection); 30 seconds unless set.
  std::chrono::milliseconds ConnectionWait() const noexcept { return FConnectionWait; }
  void SetConnectionWait(std::chrono::milliseconds wait) noexcept { FConnectionWait = wait; }
  // Threads that hold connections of this database, and threads waiting for one.
  int ConnectionHolders() const { return FSlots.Holders(); }
  int ConnectionWaiters() const { return FSlots.Waiters(); }

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TLoginEvent OnLogin;

  // Runs sql on the driver (see TcsCustomSQLDriver::Execute), connecting first. A
  // statement with more parameter markers than params holds values (see
  // CountParameterMarkers) is refused with EDatabaseError before the driver sees it.
  int Execute(const std::string& sql, TcsParams* params = nullptr, TcsDriverDataset* dataset = nullptr);
  // A connection for a dataset; connects the database first. Null when the database
  // stays disconnected (a login cancelled in OnLogin) or has no driver.
  //
  // At most ConnectionPoolSize threads hold connections of a database at once (no bound
  // when it is 0 or less): a further thread waits, in the order of arrival, until a
  // holder hands back its last connection, and after ConnectionWait raises
  // EDatabaseError "Timed out after N s waiting for a connection to database 'NAME'".
  // A thread that holds a connection already (a query opened while another one is
  // read) gets a further one without waiting, so that nested queries never wait for
  // themselves.
  TcsConnectionPtr AcquireConnection();
  void ReleaseConnection(TcsConnectionPtr& handle, bool force);
  // Cancels the statements running on this database's connections (those datasets hold
  // and the main connection); their threads get a database error. For a stop.
  void CancelStatements();

  // Datasets that hold one of this database's connections.
  void AddDataset(TcsDriverDataset* dataset) { FDatasets.Add(dataset); }
  void RemoveDataset(TcsDriverDataset* dataset) { FDatasets.Remove(dataset); }
  std::size_t DatasetCount() const { return FDatasets.Count(); }
  // Makes every registered dataset hand back its connection (used when the database is
  // destroyed).
  void ReleaseDatasets();
  // Datasets that keep a reference to this database ask to be told of its destruction.
  void FreeNotification(TcsDriverDataset* dataset) { FNotified.Add(dataset); }
  void RemoveFreeNotification(TcsDriverDataset* dataset) { FNotified.Remove(dataset); }

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction();

  TcsCustomSQLDriver* Driver() const noexcept { return FDriver.get(); }

 protected:
  // Installs the driver, closing a connected database first.
  void SetDriver(std::unique_ptr<TcsCustomSQLDriver> driver);

 private:
  // The threads that hold connections, with a queue of those waiting for one.
  class TConnectionSlots {
   public:
    // Enters the calling thread: at once when it holds a slot already or when fewer
    // than limit threads hold one and nobody waits (limit < 1: no bound); otherwise
    // in turn, up to wait. false when the wait ran out.
    bool Enter(int limit, std::chrono::milliseconds wait);
    // The connection of holder is back: a thread that holds none any more leaves its
    // slot to the first waiter.
    void Leave(std::thread::id holder);
    // The limit changed: waiters that fit now go in.
    void Admit(int limit);
    int Holders() const;
    int Waiters() const;

   private:
    struct Waiter {
      std::thread::id Thread;
      std::condition_variable Wake;
      bool Admitted = false;
    };
    void AdmitLocked(int limit);
    mutable std::mutex FLock;
    std::unordered_map<std::thread::id, int> FHeld;  // connections per holding thread
    std::list<Waiter> FQueue;                        // first come, first served
    int FLimit = 0;
  };

  friend class TGlobalDatabaseList;
  void DoConnect();
  void DoDisconnect();
  // Connects when disconnected; answers whether the database is connected afterwards.
  bool EnsureConnected();
  void CheckConnected() const;

  mutable std::mutex FPropLock;  // guards FName, FDataBaseName, FParams
  std::string FName;
  std::string FDataBaseName;
  std::shared_ptr<const TParamLines> FParams = std::make_shared<const TParamLines>();
  std::mutex FEditLock;  // one EditParams at a time
  std::atomic<std::chrono::milliseconds> FConnectionWait{std::chrono::seconds(30)};
  TConnectionSlots FSlots;

  std::atomic<bool> FConnected{false};
  std::atomic<bool> FLoginPrompt{true};
  std::atomic<bool> FReadOnly{false};
  std::atomic<TTransIsolation> FTransIsolation{tiReadCommitted};
  std::atomic<int> FConnectionPoolSize{5};
  std::atomic<bool> FShowWaitCursor{true};

  // Serialises connect and disconnect (with their events); re-entrant so that an event
  // handler may use the database.
  std::recursive_mutex FConnectLock;
  // Exclusive while the driver connects or disconnects; shared while a connection is
  // handed out, so that no connection is handed out by a driver the database closed.
  std::shared_mutex FUseLock;

  std::unique_ptr<TcsCustomSQLDriver> FDriver;
  TcsThreadList<TcsDriverDataset*> FDatasets;
  TcsThreadList<TcsDriverDataset*> FNotified;
};

// The process-wide registry of databases by DataBaseName (compared without regard to
// case). Every operation runs under the list's lock.
class TGlobalDatabaseList {
 public:
  void AddDatabase(TcsCustomDatabase* database);
  TcsCustomDatabase* FindDatabase(const std::string& name) const;
  void RemoveDatabase(TcsCustomDatabase* database);
  bool MoveDatabaseEntry(TcsCustomDatabase* database, const std::string& newName);
  std::size_t Count() const;

 private:
  struct Entry {
    std::string Name;
    TcsCustomDatabase* Database;
  };
  mutable std::mutex FLock;
  std::vector<Entry> FEntries;
};

TGlobalDatabaseList& GlobalDatabaseList();

}  // namespace kalvora::dataaccess
