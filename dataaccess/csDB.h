// Databases: named, process-wide connection points that datasets find by name in the
// global database list, each owning the driver that holds the actual connections.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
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

    // Connection parameters, lines of the form name=value. Read and written under a lock,
    // so that a settings reload may replace them while connections are opened.
    std::vector<std::string> Params() const;
    void SetParams(std::vector<std::string> lines);
    // The value of the first line named name (compared without regard to case); empty
    // when there is none.
    std::string ParamValue(const std::string& name) const;
    // A non-empty value replaces the line of that name or appends one; an empty value
    // removes it.
    void SetParamValue(const std::string& name, const std::string& value);

    TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
    TLoginEvent OnLogin;

    // Runs sql on the driver (see TcsCustomSQLDriver::Execute), connecting first.
    int Execute(const std::string& sql, TcsParams* params = nullptr,
                TcsDriverDataset* dataset = nullptr);
    // A connection for a dataset; connects the database first. Null when the database
    // stays disconnected (a login cancelled in OnLogin) or has no driver.
    TcsConnectionPtr AcquireConnection();
    void ReleaseConnection(TcsConnectionPtr& handle, bool force);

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
    friend class TGlobalDatabaseList;
    void DoConnect();
    void DoDisconnect();
    // Connects when disconnected; answers whether the database is connected afterwards.
    bool EnsureConnected();
    void CheckConnected() const;

    mutable std::mutex FPropLock;  // guards FName, FDataBaseName, FParams
    std::string FName;
    std::string FDataBaseName;
    std::vector<std::string> FParams;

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
