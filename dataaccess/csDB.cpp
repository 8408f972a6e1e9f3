/*
 * Opens and closes a database through its driver, lends out connections and runs statements and
 * transactions on it. FConnectLock lets one thread at a time open or close; FUseLock is held
 * shared while the driver is used directly and exclusively while it connects or disconnects. A
 * thread must therefore let go of its shared hold before it connects, and check the state again
 * once it holds the lock. Callers wanting a connection first take a place in FSlots, which queues
 * threads beyond the pool size. Names and parameter lines have their own locks, and a process-wide
 * list finds databases by name.
 */
#include "dataaccess/csDB.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kalvora::dataaccess {

namespace {

// Guards only the variable. DoConnect copies the dialog under it and calls the copy after
// releasing it, so an open dialog does not block SetLoginDialog.
std::mutex gLoginDialogLock;
TLoginDialog gLoginDialog;

// A line without an equals sign is a name as a whole. The view points into line and must not
// outlive it.
std::string_view LineName(std::string_view line) {
  const auto eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq);
}

}  // namespace

void SetLoginDialog(TLoginDialog dialog) {
  std::lock_guard lock(gLoginDialogLock);
  gLoginDialog = std::move(dialog);
}

// --- TGlobalDatabaseList ---

TGlobalDatabaseList& GlobalDatabaseList() {
  // Created on the first call, which C++ makes safe between threads, so databases may register
  // themselves during static initialisation.
  static TGlobalDatabaseList list;
  return list;
}

void TGlobalDatabaseList::AddDatabase(TcsCustomDatabase* database) {
  std::lock_guard lock(FLock);
  std::string name = database->DataBaseName();
  const bool taken =
      std::any_of(FEntries.begin(), FEntries.end(), [&](const Entry& e) { return SameText(e.Name, name); });
  if (taken) name += std::to_string(FEntries.size() + 1);
  FEntries.push_back(Entry{name, database});
  // The property lock is taken inside the list lock, so no thread may call into the list while
  // holding its property lock; SetName releases it first for that reason.
  std::lock_guard props(database->FPropLock);
  database->FDataBaseName = name;
}

// Answers the first entry whose name matches without regard to case. The list holds plain pointers
// and does not keep a database alive.
TcsCustomDatabase* TGlobalDatabaseList::FindDatabase(const std::string& name) const {
  std::lock_guard lock(FLock);
  for (const Entry& e : FEntries)
    if (SameText(e.Name, name)) return e.Database;
  return nullptr;
}

void TGlobalDatabaseList::RemoveDatabase(TcsCustomDatabase* database) {
  std::lock_guard lock(FLock);
  std::erase_if(FEntries, [&](const Entry& e) { return e.Database == database; });
}

// Checking and renaming happen under one lock, so no other database can take the name in between.
// An entry of the same database does not count as a clash, which allows a change of case only.
bool TGlobalDatabaseList::MoveDatabaseEntry(TcsCustomDatabase* database, const std::string& newName) {
  std::lock_guard lock(FLock);
  for (const Entry& e : FEntries)
    if (SameText(e.Name, newName) && e.Database != database) return false;
  for (Entry& e : FEntries)
    if (e.Database == database) e.Name = newName;
  return true;
}

std::size_t TGlobalDatabaseList::Count() const {
  std::lock_guard lock(FLock);
  return FEntries.size();
}

// --- TcsCustomDatabase ---

TcsCustomDatabase::TcsCustomDatabase(const std::string& name) {
  if (!name.empty()) SetName(name);
}

TcsCustomDatabase::~TcsCustomDatabase() {
  // Leaves the list first, so that no lookup finds a database being taken apart. Datasets then
  // give back their connections while the driver still exists, and the driver disconnects last.
  GlobalDatabaseList().RemoveDatabase(this);
  ReleaseDatasets();
  while (TcsDriverDataset* dataset = FNotified.PopLast()) dataset->DatabaseRemoved(*this);
  if (FDriver) {
    try {
      // Exclusive, so it waits until calls that are using the driver under the shared lock have
      // returned.
      std::unique_lock use(FUseLock);
      FDriver->Disconnect();
    } catch (...) {
      // A destructor must not throw; the driver frees what it holds regardless.
    }
  }
  FConnected = false;
}

std::string TcsCustomDatabase::Name() const {
  std::lock_guard lock(FPropLock);
  return FName;
}

void TcsCustomDatabase::SetName(const std::string& name) {
  bool registerIt = false;
  {
    std::lock_guard lock(FPropLock);
    FName = name;
    // Only the first non-empty name also becomes the database name and registers the object. Later
    // calls change FName alone; the registered name changes through SetDataBaseName.
    if (FDataBaseName.empty() && !name.empty()) {
      FDataBaseName = name;
      registerIt = true;
    }
  }
  if (registerIt) GlobalDatabaseList().AddDatabase(this);
}

std::string TcsCustomDatabase::DataBaseName() const {
  std::lock_guard lock(FPropLock);
  return FDataBaseName;
}

void TcsCustomDatabase::SetDataBaseName(const std::string& name) {
  if (name == DataBaseName()) return;
  // When another database holds the name, the old one stays and no error is raised; a caller who
  // must know reads DataBaseName afterwards.
  if (GlobalDatabaseList().MoveDatabaseEntry(this, name)) {
    std::lock_guard lock(FPropLock);
    FDataBaseName = name;
  }
}

// Hands out a share of the current list, which is never changed once published. A reader can go on
// using it while an edit puts a new list in its place.
std::shared_ptr<const TcsCustomDatabase::TParamLines> TcsCustomDatabase::ParamsSnapshot() const {
  std::lock_guard lock(FPropLock);
  return FParams;
}

void TcsCustomDatabase::SetParams(TParamLines lines) {
  auto fresh = std::make_shared<const TParamLines>(std::move(lines));
  // Without the edit lock this could fall between the copy and the store of EditParams, and the
  // new lines would be overwritten. Both take the edit lock before the property lock.
  std::lock_guard edit(FEditLock);
  std::lock_guard lock(FPropLock);
  FParams = std::move(fresh);
}

void TcsCustomDatabase::EditParams(const std::function<void(TParamLines& lines)>& edit) {
  // The copy is edited outside the property lock, so readers never wait for an edit.
  std::lock_guard editing(FEditLock);
  auto next = std::make_shared<TParamLines>(*ParamsSnapshot());
  // Works on a private copy, so an edit that throws leaves the parameters as they were.
  edit(*next);
  std::lock_guard lock(FPropLock);
  FParams = std::move(next);
}

// The first matching line wins and only its first equals sign divides it: "Filter=a=b" gives
// "a=b". A missing name and an empty value both answer an empty string.
std::string TcsCustomDatabase::ParamValue(const TParamLines& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), name)) return line.substr(eq + 1);
  }
  return {};
}

std::string TcsCustomDatabase::ParamValue(const std::string& name) const { return ParamValue(*ParamsSnapshot(), name); }

void TcsCustomDatabase::SetParamValue(TParamLines& lines, std::string_view name, const std::string& value) {
  // Matches a bare name too: setting Port to 5 turns the line "Port" into "Port=5" instead of
  // adding a second one. An empty value removes the line.
  auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return SameText(LineName(l), name); });
  const std::string line = std::string(name) + "=" + value;
  if (value.empty()) {
    if (it != lines.end()) lines.erase(it);
  } else if (it != lines.end()) {
    *it = line;
  } else {
    lines.push_back(line);
  }
}

void TcsCustomDatabase::SetParamValue(const std::string& name, const std::string& value) {
  EditParams([&](TParamLines& lines) { SetParamValue(lines, name, value); });
}

// The driver learns the new size before waiting threads are admitted, so they find it in force. A
// smaller size takes nothing away from present holders; it only delays new ones.
void TcsCustomDatabase::SetConnectionPoolSize(int size) {
  FConnectionPoolSize = size;
  if (FDriver) FDriver->SetPoolSize(size);
  FSlots.Admit(size);
}

void TcsCustomDatabase::SetDriver(std::unique_ptr<TcsCustomSQLDriver> driver) {
  if (driver.get() == FDriver.get()) return;
  // Closing has to happen while the old driver is still in place, since it is the one that rolls
  // back and disconnects.
  if (FDriver && Connected()) Close();
  FDriver = std::move(driver);
  if (FDriver) {
    FDriver->SetDatabase(this);
    FDriver->SetPoolSize(FConnectionPoolSize);
  }
}

void TcsCustomDatabase::SetConnected(bool value) {
  std::lock_guard lock(FConnectLock);
  // Tested under the lock, so a thread that waited while another one connected finds the work done
  // and does not connect twice.
  if (value == Connected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TcsCustomDatabase::DoConnect() {
  if (!FDriver) throw EDatabaseError("Database has no driver defined");
  bool cancelOpen = false;
  if (OnLogin) OnLogin(*this, cancelOpen);
  // Cancelling here returns quietly with the database still closed, which EnsureConnected reports
  // as false; refusing the dialog below raises EAbort instead.
  if (cancelOpen) return;
  if (FLoginPrompt) {
    TLoginDialog dialog;
    {
      std::lock_guard lock(gLoginDialogLock);
      dialog = gLoginDialog;
    }
    if (dialog && !dialog(*this)) throw EAbort();
  }
  FDriver->SetTransIsolation(FTransIsolation);
  // Taken only now, so a login that waits for the user does not hold the use lock. If Connect
  // throws, FConnected stays false.
  std::unique_lock use(FUseLock);
  FDriver->Connect();
  FConnected = true;
}

void TcsCustomDatabase::DoDisconnect() {
  if (FDriver) {
    // Datasets keep the connections they are reading from: the driver closes its idle
    // connections and its main connection, and closes the others as they come back.
    if (FDriver->InTransaction()) FDriver->Transaction(TTransactionOperation::toRollback);
    // Waits for statements running under the shared lock to finish before the driver is
    // disconnected.
    std::unique_lock use(FUseLock);
    FDriver->Disconnect();
  }
  FConnected = false;
}

bool TcsCustomDatabase::EnsureConnected() {
  if (Connected()) return true;
  // Under the connect lock no other thread closes the database: still disconnected after
  // the connect means the login was cancelled.
  std::lock_guard lock(FConnectLock);
  // Returns at once if another thread connected while this one waited. It takes the connect lock
  // again, so that lock must allow the same thread in twice.
  SetConnected(true);
  return Connected();
}

void TcsCustomDatabase::CheckConnected() const {
  if (!Connected()) throw EDatabaseError("Operation invalid on closed database");
}

int TcsCustomDatabase::Execute(const std::string& sql, TcsParams* params, TcsDriverDataset* dataset) {
  if (!FDriver) throw EDatabaseError("Database has no driver defined");
  // A driver given fewer values than the statement has markers reads past them (the
  // SQLite driver crashes) or runs with NULLs nobody chose: refused before it is asked.
  const int markers = CountParameterMarkers(sql);
  const int bound = params ? static_cast<int>(params->size()) : 0;
  // Without params the count is 0, so a statement with markers is refused. More values than
  // markers are let through to the driver.
  if (bound < markers)
    throw EDatabaseError("Too few parameters: the statement has " + std::to_string(markers) + " parameter markers, " +
                         std::to_string(bound) + " values given");
  for (;;) {
    if (!EnsureConnected()) throw EDatabaseError("Operation invalid on closed database");
    if (dataset) {
      // The dataset's own connection, or one it acquires through this database.
      return FDriver->Execute(sql, params, dataset);
    }
    // Connecting needs this lock exclusively, so it cannot be held across EnsureConnected. That
    // leaves a gap in which the database may be closed, hence the second test and the loop.
    std::shared_lock use(FUseLock);
    if (Connected()) return FDriver->Execute(sql, params, nullptr);
    // Closed by another thread between the two steps: connect again.
  }
}

TcsConnectionPtr TcsCustomDatabase::AcquireConnection() {
  if (!FDriver) return nullptr;
  // The wait comes first, holding no lock: a close or a stop never waits for waiters.
  const std::chrono::milliseconds wait = ConnectionWait();
  if (!FSlots.Enter(FConnectionPoolSize, wait)) {
    // Fractions are kept for the message: a wait of 1500 milliseconds is shown as 1.5 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(wait);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", seconds.count());
    throw EDatabaseError(std::string("Timed out after ") + shown + " s waiting for a connection to database '" +
                         DataBaseName() + "'");
  }
  const std::thread::id self = std::this_thread::get_id();
  try {
    for (;;) {
      if (!EnsureConnected()) {  // the login was cancelled
        FSlots.Leave(self);
        return nullptr;
      }
      std::shared_lock use(FUseLock);
      if (Connected()) {
        TcsConnectionPtr connection = FDriver->AcquireConnection();
        // The place belongs to the thread that acquired it, while the release may come from
        // another thread, so the holder is noted on the connection. Without a connection the place
        // is given back at once.
        if (connection) connection->Holder = self;
        else FSlots.Leave(self);
        return connection;
      }
      // Closed by another thread in between: connect again.
    }
  } catch (...) {
    FSlots.Leave(self);
    throw;
  }
}

void TcsCustomDatabase::ReleaseConnection(TcsConnectionPtr& handle, bool force) {
  if (!handle) return;
  // Read and cleared before the driver takes the connection back, because it may then be lent to
  // another thread that writes its own holder. An empty id means that no place was taken.
  const std::thread::id holder = std::exchange(handle->Holder, std::thread::id());
  try {
    if (FDriver) FDriver->ReleaseConnection(handle, force);
  } catch (...) {
    if (holder != std::thread::id()) FSlots.Leave(holder);
    throw;
  }
  // The place is freed after the driver has the connection back, so a thread admitted now can find
  // it there.
  if (holder != std::thread::id()) FSlots.Leave(holder);
}

// Takes no use lock: a statement holds it shared while it runs, and waiting for it exclusively
// would mean waiting for the very statements to be cancelled.
void TcsCustomDatabase::CancelStatements() {
  if (FDriver) FDriver->CancelStatements();
}

// --- TcsCustomDatabase::TConnectionSlots ---

bool TcsCustomDatabase::TConnectionSlots::Enter(int limit, std::chrono::milliseconds wait) {
  // Places are counted by thread, not by connection. Making a holder wait for a second connection
  // could leave it waiting for itself.
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(FLock);
  FLimit = limit;
  if (auto held = FHeld.find(self); held != FHeld.end()) {
    ++held->second;  // a further connection of a holder: never waits for itself
    return true;
  }
  // A newcomer goes straight in only when nobody is queued, so it cannot overtake. A limit below 1
  // means no limit.
  if (FQueue.empty() && (limit < 1 || static_cast<int>(FHeld.size()) < limit)) {
    FHeld.emplace(self, 1);
    return true;
  }
  auto me = FQueue.emplace(FQueue.end());
  me->Thread = self;
  // Fixed once before the loop, so a wake-up without admission does not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!me->Admitted && me->Wake.wait_until(lock, deadline) != std::cv_status::timeout) {}
  const bool admitted = me->Admitted;  // also when admitted at the last moment
  FQueue.erase(me);
  // A waiter that gave up may have stood first: the next one may fit now.
  if (!admitted) AdmitLocked(FLimit);
  return admitted;
}

// The caller must hold FLock. Admitting records the waiter as a holder before it wakes, so nobody
// can take its place meanwhile. With a limit of 3, one holder and four waiters, the first two are
// admitted and the loop stops.
void TcsCustomDatabase::TConnectionSlots::AdmitLocked(int limit) {
  for (Waiter& waiter : FQueue) {
    if (limit >= 1 && static_cast<int>(FHeld.size()) >= limit) break;
    // Already counted among the holders, but not yet awake to leave the queue; admitting it again
    // would use the wake-up for nothing.
    if (waiter.Admitted) continue;
    waiter.Admitted = true;
    FHeld.emplace(waiter.Thread, 1);
    waiter.Wake.notify_one();
  }
}

void TcsCustomDatabase::TConnectionSlots::Leave(std::thread::id holder) {
  std::lock_guard lock(FLock);
  auto held = FHeld.find(holder);
  if (held == FHeld.end()) return;
  // A thread with three connections keeps its place until the third is returned; only then can a
  // waiter move up.
  if (--held->second > 0) return;
  FHeld.erase(held);
  AdmitLocked(FLimit);
}

void TcsCustomDatabase::TConnectionSlots::Admit(int limit) {
  std::lock_guard lock(FLock);
  FLimit = limit;
  AdmitLocked(limit);
}

int TcsCustomDatabase::TConnectionSlots::Holders() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FHeld.size());
}

// Leaves out threads that are admitted but have not yet woken, since Holders counts those already.
int TcsCustomDatabase::TConnectionSlots::Waiters() const {
  std::lock_guard lock(FLock);
  int waiting = 0;
  for (const Waiter& waiter : FQueue) waiting += !waiter.Admitted;
  return waiting;
}

// Each dataset is taken off the list before it is called, and the list's lock is free during the
// call, so the dataset may use the list itself.
void TcsCustomDatabase::ReleaseDatasets() {
  while (TcsDriverDataset* dataset = FDatasets.PopLast()) dataset->ReleaseConnection(false);
}

void TcsCustomDatabase::StartTransaction() {
  if (!FDriver) throw EDatabaseError("Database has no driver defined");
  std::shared_lock use(FUseLock);
  if (Connected() && FDriver->InTransaction())
    throw EDatabaseError(
        "Transaction already started. Must Commit or Rollback before starting new "
        "transaction.");
  if (!Connected()) {
    // DoConnect takes the use lock exclusively; keeping the shared hold here would make this
    // thread block itself.
    use.unlock();
    if (!EnsureConnected()) throw EDatabaseError("Operation invalid on closed database");
    use.lock();
  }
  FDriver->Transaction(TTransactionOperation::toStart);
}

void TcsCustomDatabase::Commit() {
  // Held over the checks and the driver call, so no other thread can disconnect between finding
  // the transaction active and committing it.
  std::shared_lock use(FUseLock);
  CheckConnected();
  if (!FDriver->InTransaction()) throw EDatabaseError("No transaction active.");
  FDriver->Transaction(TTransactionOperation::toCommit);
}

void TcsCustomDatabase::Rollback() {
  std::shared_lock use(FUseLock);
  CheckConnected();
  if (!FDriver->InTransaction()) throw EDatabaseError("No transaction active.");
  FDriver->Transaction(TTransactionOperation::toRollback);
}

bool TcsCustomDatabase::InTransaction() {
  std::shared_lock use(FUseLock);
  // A closed database raises an error here rather than answering false.
  CheckConnected();
  return FDriver->InTransaction();
}

}  // namespace kalvora::dataaccess
