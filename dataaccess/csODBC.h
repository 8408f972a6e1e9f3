// The ODBC driver: the driver manager loaded at run time with every entry point bound by
// name, one environment, connections built from the database's Params, a pool of idle
// connections and one locked main connection; and the ODBC database component.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/csDB.h"
#include "dataaccess/csDriver.h"

namespace kalvora::dataaccess {

static_assert(sizeof(SQLLEN) == 8 && sizeof(SQLULEN) == 8,
              "lengths and indicators are the 64-bit SQLLEN/SQLULEN of unixODBC");

// The 47 driver-manager functions, in binding order.
// clang-format off
#define KALVORA_ODBC_ENTRY_POINTS(X)  \
  X(SQLAllocHandle)                   \
  X(SQLSetEnvAttr)                    \
  X(SQLFreeHandle)                    \
  X(SQLGetInfo)                       \
  X(SQLGetTypeInfo)                   \
  X(SQLProcedures)                    \
  X(SQLColumns)                       \
  X(SQLSpecialColumns)                \
  X(SQLGetDiagRec)                    \
  X(SQLConnect)                       \
  X(SQLDisconnect)                    \
  X(SQLDriverConnect)                 \
  X(SQLExecDirect)                    \
  X(SQLPrepare)                       \
  X(SQLCloseCursor)                   \
  X(SQLCancel)                        \
  X(SQLExecute)                       \
  X(SQLFetch)                         \
  X(SQLMoreResults)                   \
  X(SQLNumResultCols)                 \
  X(SQLDescribeCol)                   \
  X(SQLFetchScroll)                   \
  X(SQLExtendedFetch)                 \
  X(SQLGetData)                       \
  X(SQLSetStmtAttr)                   \
  X(SQLGetStmtAttr)                   \
  X(SQLBulkOperations)                \
  X(SQLPutData)                       \
  X(SQLBindCol)                       \
  X(SQLSetPos)                        \
  X(SQLDataSources)                   \
  X(SQLDrivers)                       \
  X(SQLSetConnectAttr)                \
  X(SQLGetConnectOption)              \
  X(SQLSetStmtOption)                 \
  X(SQLGetCursorName)                 \
  X(SQLSetCursorName)                 \
  X(SQLRowCount)                      \
  X(SQLBindParameter)                 \
  X(SQLParamData)                     \
  X(SQLFreeStmt)                      \
  X(SQLColAttribute)                  \
  X(SQLEndTran)                       \
  X(SQLTables)                        \
  X(SQLPrimaryKeys)                   \
  X(SQLStatistics)                    \
  X(SQLProcedureColumns)
// clang-format on

// The bound entry points of one loaded driver-manager library.
struct TODBCApi {
#define KALVORA_ODBC_MEMBER(name) decltype(&::name) name = nullptr;
  KALVORA_ODBC_ENTRY_POINTS(KALVORA_ODBC_MEMBER)
#undef KALVORA_ODBC_MEMBER
};

// The names of ODBCEntryPoints, in binding order.
const std::vector<std::string>& ODBCEntryPoints();

// The driver manager every driver loads unless told otherwise: "libodbc.so.2".
extern const char* const DefaultODBCLibrary;

// Loads the driver-manager library once per process and name and binds every entry
// point. A library that cannot be loaded raises Exception with the loader's text; a
// missing entry point raises Exception "GetProcAddress for odbc32.dll failed.
// Entrypoint: " followed by its name. Loaded libraries stay loaded until the process ends.
std::shared_ptr<const TODBCApi> LoadODBC(const std::string& library = DefaultODBCLibrary);

// The text of an ODBC result code.
std::string ODBCResultName(SQLRETURN result);

// The field type of a result column.
TFieldType SQLTypeToFieldType(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits);
SQLSMALLINT FieldTypeToSQLType(TFieldType fieldType);
SQLSMALLINT FieldTypeToCType(TFieldType fieldType);

// The one process-wide lock under which every ODBC handle is allocated and freed and every
// connection connects and disconnects, so that no driver ever sees two of these at once
// (drivers keep lists of their connections and environments without locks of their own;
// setting up a connection is a small part of the work it then does).
std::mutex& ODBCHandleLock();

// Whether a SQLSTATE says the connection itself is gone or unusable (class 08).
bool IsConnectionState(std::string_view sqlState);

// One ODBC environment (and the library it came from); freed with the last connection
// that was made under it.
class TODBCEnvironment {
 public:
  TODBCEnvironment(std::shared_ptr<const TODBCApi> api, SQLHENV env) : FApi(std::move(api)), FEnv(env) {}
  ~TODBCEnvironment();
  TODBCEnvironment(const TODBCEnvironment&) = delete;
  TODBCEnvironment& operator=(const TODBCEnvironment&) = delete;
  const TODBCApi& Api() const noexcept { return *FApi; }
  SQLHENV Handle() const noexcept { return FEnv; }

 private:
  std::shared_ptr<const TODBCApi> FApi;
  SQLHENV FEnv;
};

// One ODBC connection with its single statement. Destroying it frees the statement,
// disconnects and frees the connection.
class TConnectionHandle : public TcsConnection {
 public:
  TConnectionHandle(std::shared_ptr<TODBCEnvironment> env, uint64_t generation)
      : Env(std::move(env)), Generation(generation) {}
  ~TConnectionHandle() override;

  const TODBCApi& Api() const noexcept { return Env->Api(); }
  void FreeStatementHandle() noexcept;
  void CloseConnectionHandle() noexcept;
  // Cancels what runs on the connection's current statement; callable from any thread
  // while the connection is registered as in use.
  void Cancel() noexcept;

  std::shared_ptr<TODBCEnvironment> Env;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  // The statement in use: OwnStmt, or one of Prepared while a dataset runs it. Read by
  // Cancel from other threads.
  std::atomic<SQLHSTMT> Stmt{SQL_NULL_HSTMT};
  // The connection's own statement (catalog calls, statements on the main connection).
  SQLHSTMT OwnStmt = SQL_NULL_HSTMT;
  // Statements that datasets ran on this connection, prepared once and run again with
  // their parameters bound anew; by text, the most recently used last, at most
  // kMaxPrepared. Freed with the connection.
  static constexpr std::size_t kMaxPrepared = 16;
  struct TPrepared {
    std::string Text;
    SQLHSTMT Stmt;
  };
  std::vector<TPrepared> Prepared;
  bool DbcConnected = false;     // SQLDriverConnect succeeded
  const uint64_t Generation;     // the driver's connect generation it was opened in
  SQLSMALLINT ColumnCount = -1;  // result columns of the last execution on Stmt
  // The SQLite ODBC driver answers SQLGetTypeInfo through one static table shared by all
  // its connections; on such a connection that call runs under a process-wide lock.
  bool SharedTypeInfoTable = false;
  // The SQLite ODBC driver holds a blob as the text X'<hex digits>' and turns it into
  // bytes one character at a time on an SQL_C_BINARY read; on its connections a blob
  // is read as that text and decoded here (a repeat invoice view: half the work).
  bool BlobsAsHexText = false;
  // The SQLite ODBC driver describes a result column without a declared type (an
  // expression: sum(...), a difference) by the value in the first row of the statement's
  // first execution after it was prepared, and as text when that execution had no row;
  // later executions of the same prepared statement keep that description. On its
  // connections a kept statement is prepared again before every execution, so that each
  // execution is described by its own result.
  bool DescribesByFirstRow = false;
  // On such a connection, by column of the last description: the column is an expression
  // that the driver described as a whole number by its first row. Later rows may hold
  // fractions, which a whole-number read would cut: its values are read as text and a
  // fraction fails the fetch instead.
  std::vector<bool> WholeByFirstRow;
  // The largest SQL_CHAR column size the data source offers (0 when it names none),
  // asked once per connection by the first execution with parameters.
  std::optional<SQLINTEGER> TextColumnSize;
  // The driver reported the connection gone (SQLSTATE class 08): it is closed when it
  // comes back, never pooled.
  std::atomic<bool> Broken{false};
  // Taken from the pool and not yet used successfully: a statement that finds it gone
  // runs again once on a fresh connection.
  bool FromPool = false;
};

// The idle connections of one driver, oldest first.
class TcsConnectionPool : public TcsThreadList<std::unique_ptr<TConnectionHandle>> {};

// The ODBC driver.
class TcsODBCDriver : public TcsCustomSQLDriver {
 public:
  TcsODBCDriver();
  ~TcsODBCDriver() override;

  // Settings. Setting ODBCDriverName clears DSN and the other way round; either closes a
  // connected database first. A change takes effect at the next connection opened.
  std::string ODBCDriverName() const;
  void SetODBCDriverName(const std::string& name);
  std::string DSN() const;
  void SetDSN(const std::string& dsn);
  std::vector<std::string> DriverParams() const;
  void SetDriverParams(std::vector<std::string> lines);
  int LoginTimeout() const noexcept { return FLoginTimeout; }
  void SetLoginTimeout(int seconds) noexcept { FLoginTimeout = seconds; }
  int QueryTimeout() const noexcept { return FQueryTimeout; }
  void SetQueryTimeout(int seconds) noexcept { FQueryTimeout = seconds; }
  // The driver-manager library to load; DefaultODBCLibrary unless a test sets another
  // (a stub library that injects failures). Takes effect when the environment is made.
  std::string DriverManagerLibrary() const;
  void SetDriverManagerLibrary(const std::string& library);

  // The connection string for the next connection.
  std::string BuildConnectString() const;
  std::size_t IdleCount() const { return FPool.Count(); }
  bool HasMainConnection();

  void SetPoolSize(int size) override;
  void CancelStatements() override;
  void Connect() override;
  void Disconnect() override;
  bool IsConnected() const override { return FConnected; }
  void Transaction(TTransactionOperation operation) override;
  bool InTransaction() override;
  TcsConnectionPtr AcquireConnection() override;
  void ReleaseConnection(TcsConnectionPtr& handle, bool force) override;
  void CloseCursor(TcsConnection* handle) override;

  int Execute(const std::string& sql, TcsParams* params, TcsDriverDataset* dataset) override;
  void Prepare(const std::string& sql, TcsDriverDataset& dataset) override;
  void UnPrepare(TcsDriverDataset& dataset) override;
  bool DescribeFields(TcsDriverDataset& dataset) override;
  void SetFieldOrigins(TcsDriverDataset& dataset) override;
  bool FetchRecord(TcsDriverDataset& dataset, std::byte* buffer) override;

  void GetStoredProcNames(std::vector<std::string>& list) override;
  void GetDataSourceNames(std::vector<std::string>& list) override;
  void GetDatabaseNames(std::vector<std::string>& list) override;
  void GetTableNames(const std::string& catalog, const std::string& pattern, bool systemTables,
                     std::vector<std::string>& list) override;
  void GetIndexNames(const std::string& tableName, std::vector<std::string>& list) override;
  void GetKeyFieldNames(const std::string& tableName, std::vector<std::string>& list) override;
  void GetIndexFieldNames(const std::string& tableName, const std::string& indexName,
                          std::vector<std::string>& list) override;

  // A result other than SQL_SUCCESS and SQL_SUCCESS_WITH_INFO raises the handle's
  // diagnostics.
  void CheckConnectionResult(TConnectionHandle& handle, SQLRETURN result);
  void CheckStatementResult(TConnectionHandle& handle, SQLRETURN result);
  // Collects the diagnostics of a failed call and raises them as one EcsSQLError.
  [[noreturn]] void RaiseDriverError(const TODBCApi& api, SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN result);

 private:
  void AllocEnvironment();
  std::unique_ptr<TConnectionHandle> NewConnection();
  void DriverConnect(TConnectionHandle& connection);
  // The main connection, opened on first use; the caller holds FMainLock.
  TConnectionHandle& MainConnection();
  void CloseDatabaseFirst();
  static TConnectionHandle& Handle(TcsConnection* connection);
  // Sets QueryTimeout as the SQL_QUERY_TIMEOUT of a new statement.
  void ApplyQueryTimeout(const TODBCApi& api, SQLHSTMT stmt) const;
  SQLRETURN BindAndExecute(TConnectionHandle& connection, TcsParams& params, bool prepared, const std::string& sql);
  // Makes the prepared statement of sql the connection's current one, preparing it
  // when the connection has none of that text. A failure leaves the own statement
  // current, its diagnostics pending, and answers false (gone: the connection is gone).
  bool UsePrepared(TConnectionHandle& connection, const std::string& sql, bool& gone);
  template <class F>
  void OnMainStatement(F&& f);

  mutable std::mutex FSettingsLock;  // guards the names, DriverParams, catalog, library
  std::string FODBCDriverName;
  std::string FDSN;
  std::vector<std::string> FDriverParams;
  std::string FCatalogName;
  std::string FLibrary;
  std::atomic<int> FLoginTimeout{30};
  std::atomic<int> FQueryTimeout{30};

  // Lock order: FConnectLock, then FMainLock, then FEnvLock or the pool's lock.
  std::mutex FConnectLock;  // Connect and Disconnect
  std::atomic<bool> FConnected{false};
  std::mutex FEnvLock;  // the environment (a leaf lock)
  std::shared_ptr<TODBCEnvironment> FEnv;
  std::atomic<bool> FTransSupported{false};

  // Changed under the pool's lock by Disconnect: a connection of an older generation
  // is closed when it comes back instead of joining the pool.
  std::atomic<uint64_t> FGeneration{0};
  TcsConnectionPool FPool;

  std::recursive_mutex FMainLock;  // held for every whole use of the main connection
  std::unique_ptr<TConnectionHandle> FMain;
  // The main connection while it exists, for CancelStatements (which must not wait for
  // FMainLock); changed under FInUseLock.
  TConnectionHandle* FMainForCancel = nullptr;

  // Connections handed out and not yet back, for CancelStatements. A connection leaves
  // the set under this lock before it is closed, so a cancel never meets a freed one.
  std::mutex FInUseLock;
  std::vector<TConnectionHandle*> FInUse;
  void TrackInUse(TConnectionHandle* connection);
  void UntrackInUse(TConnectionHandle* connection);
  void SetMain(std::unique_ptr<TConnectionHandle> main);
};

// The ODBC database component: a database that owns a TcsODBCDriver.
class TcsODBCDatabase : public TcsCustomDatabase {
 public:
  explicit TcsODBCDatabase(const std::string& name = {});
  TcsODBCDriver& ODBCDriver() const { return *static_cast<TcsODBCDriver*>(Driver()); }
  std::string ODBCDriverName() const { return ODBCDriver().ODBCDriverName(); }
  void SetODBCDriverName(const std::string& name) { ODBCDriver().SetODBCDriverName(name); }
  std::string DSN() const { return ODBCDriver().DSN(); }
  void SetDSN(const std::string& dsn) { ODBCDriver().SetDSN(dsn); }
};

}  // namespace kalvora::dataaccess
