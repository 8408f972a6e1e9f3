#include "dataaccess/csDB.h"

#include <algorithm>

namespace kalvora::dataaccess {

namespace {

std::mutex gLoginDialogLock;
TLoginDialog gLoginDialog;

std::string LineName(const std::string& line) {
    const auto eq = line.find('=');
    return eq == std::string::npos ? line : line.substr(0, eq);
}

}  // namespace

void SetLoginDialog(TLoginDialog dialog) {
    std::lock_guard lock(gLoginDialogLock);
    gLoginDialog = std::move(dialog);
}

// --- TGlobalDatabaseList ---

TGlobalDatabaseList& GlobalDatabaseList() {
    static TGlobalDatabaseList list;
    return list;
}

void TGlobalDatabaseList::AddDatabase(TcsCustomDatabase* database) {
    std::lock_guard lock(FLock);
    std::string name = database->DataBaseName();
    const bool taken = std::any_of(FEntries.begin(), FEntries.end(),
                                   [&](const Entry& e) { return SameText(e.Name, name); });
    if (taken) name += std::to_string(FEntries.size() + 1);
    FEntries.push_back(Entry{name, database});
    std::lock_guard props(database->FPropLock);
    database->FDataBaseName = name;
}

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

bool TGlobalDatabaseList::MoveDatabaseEntry(TcsCustomDatabase* database,
                                            const std::string& newName) {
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
    GlobalDatabaseList().RemoveDatabase(this);
    ReleaseDatasets();
    while (TcsDriverDataset* dataset = FNotified.PopLast()) dataset->DatabaseRemoved(*this);
    if (FDriver) {
        try {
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
    if (GlobalDatabaseList().MoveDatabaseEntry(this, name)) {
        std::lock_guard lock(FPropLock);
        FDataBaseName = name;
    }
}

std::vector<std::string> TcsCustomDatabase::Params() const {
    std::lock_guard lock(FPropLock);
    return FParams;
}

void TcsCustomDatabase::SetParams(std::vector<std::string> lines) {
    std::lock_guard lock(FPropLock);
    FParams = std::move(lines);
}

std::string TcsCustomDatabase::ParamValue(const std::string& name) const {
    std::lock_guard lock(FPropLock);
    for (const std::string& line : FParams) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && SameText(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

void TcsCustomDatabase::SetParamValue(const std::string& name, const std::string& value) {
    std::lock_guard lock(FPropLock);
    auto it = std::find_if(FParams.begin(), FParams.end(),
                           [&](const std::string& l) { return SameText(LineName(l), name); });
    if (value.empty()) {
        if (it != FParams.end()) FParams.erase(it);
    } else if (it != FParams.end()) {
        *it = name + "=" + value;
    } else {
        FParams.push_back(name + "=" + value);
    }
}

void TcsCustomDatabase::SetConnectionPoolSize(int size) {
    FConnectionPoolSize = size;
    if (FDriver) FDriver->SetPoolSize(size);
}

void TcsCustomDatabase::SetDriver(std::unique_ptr<TcsCustomSQLDriver> driver) {
    if (driver.get() == FDriver.get()) return;
    if (FDriver && Connected()) Close();
    FDriver = std::move(driver);
    if (FDriver) {
        FDriver->SetDatabase(this);
        FDriver->SetPoolSize(FConnectionPoolSize);
    }
}

void TcsCustomDatabase::SetConnected(bool value) {
    std::lock_guard lock(FConnectLock);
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
    std::unique_lock use(FUseLock);
    FDriver->Connect();
    FConnected = true;
}

void TcsCustomDatabase::DoDisconnect() {
    if (FDriver) {
        // Datasets keep the connections they are reading from: the driver closes its idle
        // connections and its main connection, and closes the others as they come back.
        if (FDriver->InTransaction()) FDriver->Transaction(2);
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
    SetConnected(true);
    return Connected();
}

void TcsCustomDatabase::CheckConnected() const {
    if (!Connected()) throw EDatabaseError("Operation invalid on closed database");
}

int TcsCustomDatabase::Execute(const std::string& sql, TcsParams* params,
                               TcsDriverDataset* dataset) {
    if (!FDriver) throw EDatabaseError("Database has no driver defined");
    for (;;) {
        if (!EnsureConnected()) throw EDatabaseError("Operation invalid on closed database");
        if (dataset) {
            // The dataset's own connection, or one it acquires through this database.
            return FDriver->Execute(sql, params, dataset);
        }
        std::shared_lock use(FUseLock);
        if (Connected()) return FDriver->Execute(sql, params, nullptr);
        // Closed by another thread between the two steps: connect again.
    }
}

TcsConnectionPtr TcsCustomDatabase::AcquireConnection() {
    if (!FDriver) return nullptr;
    for (;;) {
        if (!EnsureConnected()) return nullptr;  // the login was cancelled
        std::shared_lock use(FUseLock);
        if (Connected()) return FDriver->AcquireConnection();
        // Closed by another thread in between: connect again.
    }
}

void TcsCustomDatabase::ReleaseConnection(TcsConnectionPtr& handle, bool force) {
    if (FDriver) FDriver->ReleaseConnection(handle, force);
}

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
        use.unlock();
        if (!EnsureConnected()) throw EDatabaseError("Operation invalid on closed database");
        use.lock();
    }
    FDriver->Transaction(0);
}

void TcsCustomDatabase::Commit() {
    std::shared_lock use(FUseLock);
    CheckConnected();
    if (!FDriver->InTransaction()) throw EDatabaseError("No transaction active.");
    FDriver->Transaction(1);
}

void TcsCustomDatabase::Rollback() {
    std::shared_lock use(FUseLock);
    CheckConnected();
    if (!FDriver->InTransaction()) throw EDatabaseError("No transaction active.");
    FDriver->Transaction(2);
}

bool TcsCustomDatabase::InTransaction() {
    std::shared_lock use(FUseLock);
    CheckConnected();
    return FDriver->InTransaction();
}

}  // namespace kalvora::dataaccess
