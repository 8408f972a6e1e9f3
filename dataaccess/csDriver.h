// The SQL driver contract: the abstract driver that stands between databases and
// datasets on one side and a client interface (ODBC) on the other, the parameters it
// binds, and the narrow view of a dataset that a driver calls back into.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "dataaccess/csClasses.h"
#include "dataaccess/csErrors.h"
#include "platform/dataset/datetime.h"
#include "platform/dataset/param.h"

namespace kalvora::dataaccess {

class TcsCustomDatabase;

// A connection of a driver. Opaque outside the driver that made it: databases and
// datasets only pass it back and test it for null. Destroying it closes it.
class TcsConnection {
 public:
  virtual ~TcsConnection() = default;
  TcsConnection(const TcsConnection&) = delete;
  TcsConnection& operator=(const TcsConnection&) = delete;

  // The thread that took the connection from its database (no thread while the driver
  // keeps it): the database counts the connections each thread holds.
  std::thread::id Holder;

 protected:
  TcsConnection() = default;
};
using TcsConnectionPtr = std::unique_ptr<TcsConnection>;

// Direction of a statement parameter, and dates, as the data-set layer has them.
using dataset::TParamType;
using enum dataset::TParamType;
using dataset::TDateTime;

// One positional statement parameter: name, field type, direction and value.
class TcsParam {
 public:
  TcsParam() = default;
  TcsParam(std::string name, TFieldType dataType, TParamType paramType = ptInput)
      : Name(std::move(name)), DataType(dataType), ParamType(paramType) {}

  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptInput;

  bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(FValue); }
  void Clear() noexcept { FValue = std::monostate{}; }

  // Setters also set DataType, as the platform's typed setters do.
  void SetAsSmallInt(int16_t v) {
    DataType = ftSmallint;
    FValue = int64_t{v};
  }
  void SetAsInteger(int32_t v) {
    DataType = ftInteger;
    FValue = int64_t{v};
  }
  void SetAsLargeInt(int64_t v) {
    DataType = ftLargeint;
    FValue = v;
  }
  void SetAsFloat(double v) {
    DataType = ftFloat;
    FValue = v;
  }
  void SetAsBoolean(bool v) {
    DataType = ftBoolean;
    FValue = v;
  }
  void SetAsString(std::string v) {
    DataType = ftString;
    FValue = std::move(v);
  }
  void SetAsMemo(std::string v) {
    DataType = ftMemo;
    FValue = std::move(v);
  }
  void SetAsBlob(std::string bytes) {
    DataType = ftBlob;
    FValue = std::move(bytes);
  }
  void SetAsDate(TDateTime v) {
    DataType = ftDate;
    FValue = v.Value;
  }
  void SetAsTime(TDateTime v) {
    DataType = ftTime;
    FValue = v.Value;
  }
  void SetAsDateTime(TDateTime v) {
    DataType = ftDateTime;
    FValue = v.Value;
  }
  // Stores a value without changing DataType (for output values read back).
  template <class V>
  void SetValue(V v) {
    FValue = std::move(v);
  }

  int64_t AsLargeInt() const;  // integers, Booleans, floats (truncated), numeric text
  double AsFloat() const;      // numbers and date-times
  bool AsBoolean() const;
  // The text form: numbers in C notation, dates as yyyy-mm-dd, times as hh:nn:ss,
  // date-times as yyyy-mm-dd hh:nn:ss (by DataType), text and bytes as they are.
  std::string AsString() const;

 private:
  std::variant<std::monostate, int64_t, double, bool, std::string> FValue;
};
using TcsParams = std::vector<TcsParam>;

// What a driver needs to know of a field of a dataset.
struct TcsFieldDesc {
  int FieldNo = 0;  // result column number, from 1; below 1 for calculated fields
  TFieldType DataType = ftUnknown;
  int Size = 0;        // declared size (strings: bytes of UTF-8 text)
  bool IsData = true;  // a data field (not calculated or lookup)
  // The column is described as text and the field holds DataType (a number, Boolean or
  // date): the value is read as text and converted, numbers in the driver's form.
  bool FromText = false;
};

// The dataset as a driver sees it. The dataset implements it; the driver calls it to take
// and hand back the dataset's connection, to define fields and to store fetched values
// into a record buffer laid out by the dataset (one slot per field: a not-null flag byte
// and the value; blobs and memos as 4-byte ids into the dataset's blob list).
class TcsDriverDataset {
 public:
  virtual ~TcsDriverDataset() = default;

  // The connection the dataset holds, or null.
  virtual TcsConnection* GetConnection() const = 0;
  // Takes a connection from the dataset's database and registers with it; raises
  // "Unable to acquire connection from driver" when none is given.
  virtual void AcquireConnection() = 0;
  // Hands the connection back to the database (closing it with force).
  virtual void ReleaseConnection(bool force) = 0;
  // The statement is prepared on the dataset's connection.
  virtual bool Prepared() const = 0;

  // One call per result column, in column order. size: bytes of the value's slot (UTF-8
  // bytes of a text column); displayWidth: the characters of a text column (what an edit
  // form shows), 0 for other kinds.
  virtual void AddFieldDef(const std::string& name, TFieldType fieldType, int size, bool required, int fieldNo,
                           bool readOnly, int precision, int displayWidth) = 0;
  // The field objects, in order.
  virtual int FieldCount() const = 0;
  virtual TcsFieldDesc FieldDesc(int index) const = 0;
  // The data field with that field number; false when there is none.
  virtual bool FindDataField(int fieldNo, TcsFieldDesc& field) const = 0;
  virtual void SetFieldOrigin(int index, const std::string& origin) = 0;

  // Store callbacks: write one fetched value into buffer.
  virtual void StoreFieldData(int fieldNo, const void* data, std::size_t length, std::byte* buffer) = 0;
  virtual void StoreNull(int fieldNo, std::byte* buffer) = 0;
  virtual void StoreBlob(int fieldNo, std::string_view value, std::byte* buffer) = 0;

  // The database that the dataset resolved is being destroyed (after the dataset asked
  // for it with TcsCustomDatabase::FreeNotification): forget it and close.
  virtual void DatabaseRemoved(TcsCustomDatabase& database) = 0;
};

// The abstract driver. A database owns one; one driver serves every thread that uses
// its database.
class TcsCustomSQLDriver {
 public:
  TcsCustomSQLDriver() = default;
  virtual ~TcsCustomSQLDriver() = default;
  TcsCustomSQLDriver(const TcsCustomSQLDriver&) = delete;
  TcsCustomSQLDriver& operator=(const TcsCustomSQLDriver&) = delete;

  TTransIsolation TransIsolation() const noexcept { return FTransIsolation; }
  void SetTransIsolation(TTransIsolation value) noexcept { FTransIsolation = value; }
  int PoolSize() const noexcept { return FPoolSize; }
  TcsCustomDatabase* Database() const noexcept { return FDatabase; }
  // Serve database; a connected database that this driver served before is closed first.
  void SetDatabase(TcsCustomDatabase* database);

  virtual void SetFieldOrigins(TcsDriverDataset& dataset);
  virtual void SetPoolSize(int size);
  virtual void Disconnect() = 0;
  virtual void Connect() = 0;
  virtual bool IsConnected() const = 0;
  virtual void Transaction(TTransactionOperation operation) = 0;
  virtual bool InTransaction() = 0;
  virtual void GetStoredProcNames(std::vector<std::string>& list) = 0;
  virtual void GetKeyFieldNames(const std::string& tableName, std::vector<std::string>& list);
  virtual void GetIndexFieldNames(const std::string& tableName, const std::string& indexName,
                                  std::vector<std::string>& list) = 0;
  virtual void GetIndexNames(const std::string& tableName, std::vector<std::string>& list) = 0;
  virtual void GetTableNames(const std::string& catalog, const std::string& pattern, bool systemTables,
                             std::vector<std::string>& list) = 0;
  virtual void GetDatabaseNames(std::vector<std::string>& list) = 0;
  virtual void GetDataSourceNames(std::vector<std::string>& list);
  // Runs sql; with a dataset on its connection (the result set stays open for fetching),
  // without one on the driver's main connection. Answers the rows changed.
  virtual int Execute(const std::string& sql, TcsParams* params, TcsDriverDataset* dataset) = 0;
  virtual bool DescribeFields(TcsDriverDataset& dataset);
  virtual bool FetchRecord(TcsDriverDataset& dataset, std::byte* buffer) = 0;
  // Takes a connection back and sets handle to null; force closes it in any case.
  virtual void ReleaseConnection(TcsConnectionPtr& handle, bool force) = 0;
  virtual void CloseCursor(TcsConnection* handle);
  virtual TcsConnectionPtr AcquireConnection() = 0;
  virtual void Prepare(const std::string& sql, TcsDriverDataset& dataset);
  virtual void UnPrepare(TcsDriverDataset& dataset);
  virtual void ExecStoredProc();
  // Cancels the statements running on the driver's connections, from any thread; the
  // threads running them get the driver's error. Nothing unless a driver can.
  virtual void CancelStatements() {}

  // The store callbacks, forwarded to the dataset.
  static void StoreFieldData(TcsDriverDataset& dataset, int fieldNo, const void* data, std::size_t length,
                             std::byte* buffer) {
    dataset.StoreFieldData(fieldNo, data, length, buffer);
  }
  static void StoreNull(TcsDriverDataset& dataset, int fieldNo, std::byte* buffer) {
    dataset.StoreNull(fieldNo, buffer);
  }
  static void StoreBlob(TcsDriverDataset& dataset, int fieldNo, std::string_view value, std::byte* buffer) {
    dataset.StoreBlob(fieldNo, value, buffer);
  }

  // Collects one diagnostic record into the calling thread's pending error.
  void AddError(int32_t errorCode, const std::string& message, int32_t reserved1 = 0, int32_t reserved2 = 0);
  // Raises the calling thread's pending error, if any, and clears it.
  void RaisePendingError();
  // Drops the calling thread's pending error (a failure the driver recovers from).
  void DiscardPendingError();

 private:
  std::atomic<TTransIsolation> FTransIsolation{tiReadCommitted};
  std::atomic<int> FPoolSize{5};
  TcsCustomDatabase* FDatabase = nullptr;
  // Pending errors are kept per thread, so that two failures at once never mix records.
  std::mutex FPendingLock;
  std::unordered_map<std::thread::id, std::unique_ptr<EcsSQLError>> FPending;
};

}  // namespace kalvora::dataaccess
