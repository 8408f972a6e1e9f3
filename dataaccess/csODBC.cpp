#include "dataaccess/csODBC.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <utility>

namespace kalvora::dataaccess {

const char* const DefaultODBCLibrary = "libodbc.so.2";

const std::vector<std::string>& ODBCEntryPoints() {
#define KALVORA_ODBC_NAME(name) #name,
  static const std::vector<std::string> names{KALVORA_ODBC_ENTRY_POINTS(KALVORA_ODBC_NAME)};
#undef KALVORA_ODBC_NAME
  return names;
}

std::shared_ptr<const TODBCApi> LoadODBC(const std::string& library) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const TODBCApi>> loaded;
  std::lock_guard guard(lock);
  if (auto it = loaded.find(library); it != loaded.end()) return it->second;

  dlerror();
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* text = dlerror();
    throw Exception(text ? text : "Unable to load " + library);
  }
  auto api = std::make_shared<TODBCApi>();
  // The library stays loaded for the rest of the process: drivers it loaded may have
  // registered handlers that must not be unmapped.
#define KALVORA_ODBC_BIND(name)                                            \
  api->name = reinterpret_cast<decltype(api->name)>(dlsym(module, #name)); \
  if (!api->name) throw Exception("GetProcAddress for odbc32.dll failed. Entrypoint: " #name);
  KALVORA_ODBC_ENTRY_POINTS(KALVORA_ODBC_BIND)
#undef KALVORA_ODBC_BIND
  loaded.emplace(library, api);
  return api;
}

// --- handles ---

std::mutex& ODBCHandleLock() {
  static std::mutex lock;
  return lock;
}

bool IsConnectionState(std::string_view sqlState) {
  // Class 08: connection exceptions (08S01 communication link failure, 08003 no
  // connection, 08006 connection failure, ...); 57P01: the server ended the session.
  return sqlState.substr(0, 2) == "08" || sqlState == "57P01";
}

// The frees and the disconnect below ignore their answers: a handle is let go once, on
// the way out, and a driver that refuses to free it leaves nothing this process could use
// or retry.

TODBCEnvironment::~TODBCEnvironment() {
  std::lock_guard lock(ODBCHandleLock());
  if (FEnv != SQL_NULL_HENV) FApi->SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
}

TConnectionHandle::~TConnectionHandle() {
  FreeStatementHandle();
  CloseConnectionHandle();
}

void TConnectionHandle::FreeStatementHandle() noexcept {
  std::lock_guard lock(ODBCHandleLock());
  Stmt = SQL_NULL_HSTMT;
  for (const TPrepared& prepared : Prepared) Api().SQLFreeHandle(SQL_HANDLE_STMT, prepared.Stmt);
  Prepared.clear();
  if (OwnStmt != SQL_NULL_HSTMT) {
    Api().SQLFreeHandle(SQL_HANDLE_STMT, OwnStmt);
    OwnStmt = SQL_NULL_HSTMT;
  }
}

void TConnectionHandle::CloseConnectionHandle() noexcept {
  if (Dbc != SQL_NULL_HDBC) {
    std::lock_guard lock(ODBCHandleLock());
    if (DbcConnected) Api().SQLDisconnect(Dbc);
    Api().SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    Dbc = SQL_NULL_HDBC;
    DbcConnected = false;
  }
}

void TConnectionHandle::Cancel() noexcept {
  // The answer is ignored: a statement that has already finished has nothing to cancel,
  // and one that is cancelled reports it to the thread running it.
  if (SQLHSTMT current = Stmt.load(); current != SQL_NULL_HSTMT) Api().SQLCancel(current);
}

// --- TcsODBCDriver: settings ---

namespace {

// A connection attribute of the production drivers, set to 1 on every connection.
constexpr SQLINTEGER kHostDriverAttribute = 1257;
constexpr SQLLEN kHostDriverAttributeOn = 1;

bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// Whether a connection runs on the SQLite ODBC driver, by the library name that the driver
// reports (SQL_DRIVER_NAME: "sqlite3odbc.so", "libsqlite3odbc-0.9998.so", ...).
bool IsSQLiteODBCDriver(const TODBCApi& api, SQLHDBC dbc) {
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  if (!Succeeded(api.SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &length))) return false;
  const auto* chars = reinterpret_cast<const char*>(name);
  std::string text(chars, strnlen(chars, sizeof name));
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("sqlite") != std::string::npos;
}

// A connection-string value: wrapped in braces when it contains ";", "{" or "}", with
// every "}" inside doubled, so that the value cannot end early or add a keyword.
std::string ConnectValue(const std::string& value) {
  if (value.find_first_of(";{}") == std::string::npos) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// Credentials are always plain values; other lines may deliberately carry further
// keywords (a library name followed by ";SORTTYPE=2", for example) and pass as written.
bool IsCredentialName(std::string_view name) {
  return SameText(name, "UID") || SameText(name, "PWD") || SameText(name, "User Name") || SameText(name, "Password");
}

std::string ConnectLine(const std::string& line) {
  const auto eq = line.find('=');
  if (eq == std::string::npos || !IsCredentialName(std::string_view(line).substr(0, eq))) return line;
  return line.substr(0, eq + 1) + ConnectValue(line.substr(eq + 1));
}

}  // namespace

TcsODBCDriver::TcsODBCDriver() : FLibrary(DefaultODBCLibrary) {}

TcsODBCDriver::~TcsODBCDriver() {
  try {
    Disconnect();
  } catch (...) {}
}

std::string TcsODBCDriver::ODBCDriverName() const {
  std::lock_guard lock(FSettingsLock);
  return FODBCDriverName;
}

std::string TcsODBCDriver::DSN() const {
  std::lock_guard lock(FSettingsLock);
  return FDSN;
}

void TcsODBCDriver::CloseDatabaseFirst() {
  if (FConnected && Database()) Database()->Close();
}

void TcsODBCDriver::SetODBCDriverName(const std::string& name) {
  CloseDatabaseFirst();
  std::lock_guard lock(FSettingsLock);
  FODBCDriverName = name;
  FDSN.clear();
}

void TcsODBCDriver::SetDSN(const std::string& dsn) {
  CloseDatabaseFirst();
  std::lock_guard lock(FSettingsLock);
  FDSN = dsn;
  FODBCDriverName.clear();
}

std::vector<std::string> TcsODBCDriver::DriverParams() const {
  std::lock_guard lock(FSettingsLock);
  return FDriverParams;
}

void TcsODBCDriver::SetDriverParams(std::vector<std::string> lines) {
  std::lock_guard lock(FSettingsLock);
  FDriverParams = std::move(lines);
}

std::string TcsODBCDriver::DriverManagerLibrary() const {
  std::lock_guard lock(FSettingsLock);
  return FLibrary;
}

void TcsODBCDriver::SetDriverManagerLibrary(const std::string& library) {
  std::lock_guard lock(FSettingsLock);
  FLibrary = library;
}

std::string TcsODBCDriver::BuildConnectString() const {
  // Every value comes from one snapshot of the parameter list: a reload that replaces
  // the list meanwhile gives this string either all old or all new values.
  std::shared_ptr<const TcsCustomDatabase::TParamLines> snapshot;
  if (TcsCustomDatabase* db = Database()) snapshot = db->ParamsSnapshot();
  static const TcsCustomDatabase::TParamLines kNone;
  const TcsCustomDatabase::TParamLines& params = snapshot ? *snapshot : kNone;
  const std::string databaseName = TcsCustomDatabase::ParamValue(params, "Database Name");
  const std::string serverName = TcsCustomDatabase::ParamValue(params, "Server Name");
  const std::string userName = TcsCustomDatabase::ParamValue(params, "User Name");
  const std::string password = TcsCustomDatabase::ParamValue(params, "Password");
  std::lock_guard lock(FSettingsLock);
  if (!FDSN.empty() && !FODBCDriverName.empty())
    throw EODBCDriverError("DSN and DRIVER are mutually exclusive parameters");
  std::string s;
  if (!databaseName.empty()) s += "DBQ=" + ConnectValue(databaseName) + ";";
  if (!serverName.empty()) s += "Server=" + ConnectValue(serverName) + ";System=" + ConnectValue(serverName) + ";";
  if (!userName.empty()) s += "UID=" + ConnectValue(userName) + ";";
  if (!password.empty()) s += "PWD=" + ConnectValue(password) + ";";
  for (const std::string& line : params) s += ConnectLine(line) + ";";
  for (const std::string& line : FDriverParams) s += ConnectLine(line) + ";";
  if (!FDSN.empty()) s += "DSN=" + ConnectValue(FDSN);
  if (!FODBCDriverName.empty()) {
    s += "Driver={";
    for (char c : FODBCDriverName) {
      s += c;
      if (c == '}') s += '}';
    }
    s += "}";
  }
  return s;
}

// --- environment and connections ---

void TcsODBCDriver::AllocEnvironment() {
  if (FEnv) return;
  auto api = LoadODBC(DriverManagerLibrary());
  // The environment object is made outside the handle lock: when set-up fails, its
  // destructor frees the handle under that lock.
  std::shared_ptr<TODBCEnvironment> environment;
  bool versionSet = false;
  {
    std::unique_lock handles(ODBCHandleLock());
    SQLHENV env = SQL_NULL_HENV;
    // SQL_SUCCESS_WITH_INFO still delivers a usable environment.
    if (!Succeeded(api->SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) || env == SQL_NULL_HENV)
      throw EODBCDriverError("Unable to allocate environment handle");
    handles.unlock();
    environment = std::make_shared<TODBCEnvironment>(api, env);
    handles.lock();
    versionSet =
        Succeeded(api->SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        Succeeded(api->SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0));
    // Pooling by the driver manager only saves connecting time: when it is refused,
    // every connection is made anew, so the answer is ignored.
    if (versionSet)
      api->SQLSetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0);
  }
  if (!versionSet) throw Exception("Unable to set environment attribute");
  FEnv = std::move(environment);
}

std::unique_ptr<TConnectionHandle> TcsODBCDriver::NewConnection() {
  std::shared_ptr<TODBCEnvironment> env;
  {
    std::lock_guard lock(FEnvLock);
    AllocEnvironment();
    env = FEnv;
  }
  // Declared before the lock: a connection that fails is freed after the lock is let go
  // (its destructor takes the lock itself).
  auto connection = std::make_unique<TConnectionHandle>(env, FGeneration.load());
  const TODBCApi& api = env->Api();
  std::lock_guard handles(ODBCHandleLock());
  if (!Succeeded(api.SQLAllocHandle(SQL_HANDLE_DBC, env->Handle(), &connection->Dbc)))
    throw EODBCDriverError("Unable to allocate connection handle");
  DriverConnect(*connection);
  if (!Succeeded(api.SQLAllocHandle(SQL_HANDLE_STMT, connection->Dbc, &connection->OwnStmt)))
    throw EODBCDriverError("Unable to allocate statement handle");
  connection->Stmt = connection->OwnStmt;
  ApplyQueryTimeout(api, connection->OwnStmt);
  return connection;
}

void TcsODBCDriver::ApplyQueryTimeout(const TODBCApi& api, SQLHSTMT stmt) const {
  // The answer is ignored on purpose: a driver without query timeouts refuses the option
  // (HYC00) or puts a limit of its own in its place (01S02), and its statements then run
  // as long as that driver lets them, which no check here could change.
  api.SQLSetStmtOption(stmt, SQL_QUERY_TIMEOUT, static_cast<SQLULEN>(FQueryTimeout.load()));
}

void TcsODBCDriver::DriverConnect(TConnectionHandle& connection) {
  const TODBCApi& api = connection.Api();
  const std::string connectString = BuildConnectString();
  CheckConnectionResult(connection,
                        api.SQLSetConnectAttr(connection.Dbc, SQL_ATTR_LOGIN_TIMEOUT,
                                              reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(FLoginTimeout)), 0));
  // A driver-specific attribute that the production drivers expect; drivers that do not
  // know it refuse it, and the answer is ignored.
  api.SQLSetConnectAttr(connection.Dbc, kHostDriverAttribute,
                        reinterpret_cast<SQLPOINTER>(SQLLEN{kHostDriverAttributeOn}), SQL_IS_INTEGER);
  std::vector<SQLCHAR> in(connectString.begin(), connectString.end());
  in.push_back(0);
  const SQLRETURN r =
      api.SQLDriverConnect(connection.Dbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (r == SQL_NO_DATA) throw EODBCDriverError("Unable to connect to database");
  if (!Succeeded(r)) RaiseDriverError(api, SQL_HANDLE_DBC, connection.Dbc, r);
  connection.DbcConnected = true;
  connection.SharedTypeInfoTable = IsSQLiteODBCDriver(api, connection.Dbc);
  connection.BlobsAsHexText = connection.SharedTypeInfoTable;
  connection.DescribesByFirstRow = connection.SharedTypeInfoTable;

  std::string catalog;
  {
    std::lock_guard lock(FSettingsLock);
    catalog = FCatalogName;
  }
  // Both answers below are ignored on purpose. A driver without catalogs refuses the
  // current catalog and the connection works in the data source's own. Read-only access
  // is a hint that lets a driver lock less; a driver that refuses it still runs every
  // statement as it would otherwise.
  if (!catalog.empty()) {
    std::vector<SQLCHAR> c(catalog.begin(), catalog.end());
    c.push_back(0);
    api.SQLSetConnectAttr(connection.Dbc, SQL_ATTR_CURRENT_CATALOG, c.data(), SQL_NTS);
  }
  if (Database() && Database()->ReadOnly())
    api.SQLSetConnectAttr(connection.Dbc, SQL_ATTR_ACCESS_MODE,
                          reinterpret_cast<SQLPOINTER>(SQLLEN{SQL_MODE_READ_ONLY}), 0);
  SQLUSMALLINT txnCapable = 0;
  CheckConnectionResult(connection,
                        api.SQLGetInfo(connection.Dbc, SQL_TXN_CAPABLE, &txnCapable, sizeof txnCapable, nullptr));
  FTransSupported = txnCapable != SQL_TC_NONE;
  if (txnCapable != SQL_TC_NONE) {
    SQLLEN level = SQL_TXN_READ_COMMITTED;
    switch (TransIsolation()) {
      case tiDirtyRead: level = SQL_TXN_READ_UNCOMMITTED; break;
      case tiReadCommitted: level = SQL_TXN_READ_COMMITTED; break;
      case tiRepeatableRead: level = SQL_TXN_REPEATABLE_READ; break;
    }
    CheckConnectionResult(connection, api.SQLSetConnectAttr(connection.Dbc, SQL_ATTR_TXN_ISOLATION,
                                                            reinterpret_cast<SQLPOINTER>(level), SQL_IS_INTEGER));
  }
}

TConnectionHandle& TcsODBCDriver::MainConnection() {
  if (!FMain) SetMain(NewConnection());
  return *FMain;
}

void TcsODBCDriver::SetMain(std::unique_ptr<TConnectionHandle> main) {
  {
    std::lock_guard lock(FInUseLock);
    FMainForCancel = main.get();
  }
  FMain = std::move(main);  // the old one is closed here, out of reach of a cancel
}

void TcsODBCDriver::TrackInUse(TConnectionHandle* connection) {
  std::lock_guard lock(FInUseLock);
  FInUse.push_back(connection);
}

void TcsODBCDriver::UntrackInUse(TConnectionHandle* connection) {
  std::lock_guard lock(FInUseLock);
  std::erase(FInUse, connection);
}

void TcsODBCDriver::CancelStatements() {
  std::lock_guard lock(FInUseLock);
  for (TConnectionHandle* connection : FInUse) connection->Cancel();
  if (FMainForCancel) FMainForCancel->Cancel();
}

bool TcsODBCDriver::HasMainConnection() {
  std::lock_guard lock(FMainLock);
  return FMain != nullptr;
}

TConnectionHandle& TcsODBCDriver::Handle(TcsConnection* connection) {
  auto* handle = dynamic_cast<TConnectionHandle*>(connection);
  if (!handle) throw EODBCDriverError("Connection does not belong to an ODBC driver");
  return *handle;
}

// --- connect, pool ---

void TcsODBCDriver::Connect() {
  std::lock_guard lock(FConnectLock);
  if (FConnected) return;
  {
    std::lock_guard env(FEnvLock);
    AllocEnvironment();
  }
  {
    std::string catalog = Database() ? Database()->ParamValue("Database Name") : std::string();
    std::lock_guard settings(FSettingsLock);
    FCatalogName = std::move(catalog);
  }
  TcsConnectionPtr first = NewConnection();
  FConnected = true;
  ReleaseConnection(first, false);
}

void TcsODBCDriver::Disconnect() {
  std::lock_guard lock(FConnectLock);
  // Take the idle connections out and start a new generation in one step: a connection
  // in use that comes back later is closed, never pooled.
  std::deque<std::unique_ptr<TConnectionHandle>> idle =
      FPool.Locked([&](auto& items) -> std::deque<std::unique_ptr<TConnectionHandle>> {
        ++FGeneration;
        FConnected = false;
        return std::exchange(items, {});
      });
  while (!idle.empty()) idle.pop_back();
  {
    // Waits for a statement running on the main connection to finish (a stop cancels
    // it first).
    std::lock_guard main(FMainLock);
    SetMain(nullptr);
  }
  FConnected = false;
}

TcsConnectionPtr TcsODBCDriver::AcquireConnection() {
  if (!FConnected) Connect();
  std::unique_ptr<TConnectionHandle> connection = FPool.PopFirst();
  if (connection) connection->FromPool = true;
  else connection = NewConnection();
  TrackInUse(connection.get());
  return connection;
}

void TcsODBCDriver::ReleaseConnection(TcsConnectionPtr& handle, bool force) {
  if (!handle) return;
  TConnectionHandle& h = Handle(handle.get());
  std::unique_ptr<TConnectionHandle> connection(&h);
  handle.release();
  UntrackInUse(connection.get());
  // A connection the driver reported gone is closed, never handed out again.
  if (!force && !connection->Broken) {
    CloseCursor(connection.get());
    FPool.Locked([&](auto& items) {
      const int size = PoolSize();
      if (FConnected && connection->Generation == FGeneration.load() && size > 0 &&
          items.size() < static_cast<std::size_t>(size))
        items.push_back(std::move(connection));
    });
  }
  // Whatever was not pooled is closed here, outside the pool's lock.
}

void TcsODBCDriver::SetPoolSize(int size) {
  TcsCustomSQLDriver::SetPoolSize(size);
  if (size < 0) return;
  std::vector<std::unique_ptr<TConnectionHandle>> surplus;
  FPool.Locked([&](auto& items) {
    while (items.size() > static_cast<std::size_t>(size)) {
      surplus.push_back(std::move(items.back()));
      items.pop_back();
    }
  });
}

void TcsODBCDriver::CloseCursor(TcsConnection* handle) {
  if (!handle) return;
  TConnectionHandle& h = Handle(handle);
  // SQL_CLOSE discards a pending result and, unlike SQLCloseCursor, is no error when no
  // cursor is open. Its answer is ignored: a statement that keeps a cursor is found out
  // by its next execution, which raises the driver's error.
  if (h.Stmt != SQL_NULL_HSTMT) h.Api().SQLFreeStmt(h.Stmt, SQL_CLOSE);
  h.ColumnCount = -1;
}

// --- transactions ---

void TcsODBCDriver::Transaction(TTransactionOperation operation) {
  if (!FTransSupported) throw EODBCDriverError("Transactions are not supported by the driver");
  if (!FConnected) Connect();
  std::lock_guard lock(FMainLock);
  TConnectionHandle& main = MainConnection();
  const TODBCApi& api = main.Api();
  if (operation == TTransactionOperation::toStart) {
    CheckConnectionResult(main, api.SQLSetConnectAttr(main.Dbc, SQL_ATTR_AUTOCOMMIT,
                                                      reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_AUTOCOMMIT_OFF}), 0));
    return;
  }
  CheckConnectionResult(main, api.SQLEndTran(SQL_HANDLE_DBC, main.Dbc,
                                             operation == TTransactionOperation::toCommit ? SQL_COMMIT : SQL_ROLLBACK));
  CheckConnectionResult(main, api.SQLSetConnectAttr(main.Dbc, SQL_ATTR_AUTOCOMMIT,
                                                    reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_AUTOCOMMIT_ON}), 0));
}

bool TcsODBCDriver::InTransaction() {
  if (!FTransSupported) return false;
  std::lock_guard lock(FMainLock);
  if (!FMain) return false;
  SQLULEN value = SQL_AUTOCOMMIT_ON;
  CheckConnectionResult(*FMain, FMain->Api().SQLGetConnectOption(FMain->Dbc, SQL_AUTOCOMMIT, &value));
  return value == SQL_AUTOCOMMIT_OFF;
}

// --- TcsODBCDatabase ---

TcsODBCDatabase::TcsODBCDatabase(const std::string& name) : TcsCustomDatabase(name) {
  SetDriver(std::make_unique<TcsODBCDriver>());
}

}  // namespace kalvora::dataaccess
