// Statements of the ODBC driver: execution with bound parameters, result columns, fetching
// rows into a dataset's record buffer, diagnostics, and the catalog operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "dataaccess/csODBC.h"
#include "platform/dataset/displaymask.h"
#include "platform/text/escape.h"
#include "platform/text/trim.h"

namespace kalvora::dataaccess {

namespace {

constexpr SQLLEN kParamDataSize = 8196;  // the largest value a bound parameter carries
constexpr int kMaxTextColumn = 8196;     // characters of the longest string field
constexpr int kUtf8BytesPerChar = 4;     // string slots hold UTF-8 bytes

bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

std::vector<SQLCHAR> Sz(const std::string& s) {
  std::vector<SQLCHAR> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Serialises SQLGetTypeInfo on connections of the SQLite ODBC driver (libsqliteodbc 0.9998).
// The driver writes the type codes of every SQLGetTypeInfo answer with sprintf into one
// static table of the library (32 bytes per type) and points the result rows' DATA_TYPE and
// SQL_DATA_TYPE columns at it, so connections asking at the same moment write the same
// bytes at once: a data race, though the bytes written for a type never differ within a
// process that uses one ODBC version, and the answers are right (ThreadSanitizer reports it
// as a write by __sprintf_chk from libsqlite3odbc.so+0x96a9 to libsqlite3odbc.so+0x30fc0).
// Taken only on such connections, so the production drivers never wait for it; it keeps
// the race out of the sanitizer runs without suppressing the whole driver library.
std::mutex& SQLiteTypeInfoLock() {
  static std::mutex lock;
  return lock;
}

// One bound parameter: a 64-bit length/indicator and the data bytes.
struct ParamElement {
  SQLLEN Indicator = 0;
  alignas(8) char Data[kParamDataSize];
};

// Day number of a civil date, 1 = 0001-01-01; nullopt for no calendar date.
std::optional<int32_t> DayNumber(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  // Days from 0001-01-01 (proleptic Gregorian) through the civil algorithm.
  const int yy = y - (m <= 2);
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t daysFrom0000_03_01 = int64_t{era} * 146097 + doe;
  return static_cast<int32_t>(daysFrom0000_03_01 - 306 + 1);  // 0001-01-01 is day 1
}

// Milliseconds since midnight of the time part; nullopt for no time of day.
std::optional<int32_t> MillisecondOfDay(const SQL_TIMESTAMP_STRUCT& ts) {
  if (ts.hour > 23 || ts.minute > 59 || ts.second > 59 || ts.fraction >= 1000000000U) return std::nullopt;
  return static_cast<int32_t>(ts.hour * 3600000 + ts.minute * 60000 + ts.second * 1000 + ts.fraction / 1000000U);
}

// Drops an incomplete UTF-8 sequence at the end of a text cut to its slot.
std::size_t CompleteUtf8(const char* s, std::size_t n) {
  std::size_t i = n;
  std::size_t back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return n;
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (lead < 0x80) return n;
  return back + 1 >= need ? n : i - 1;
}

}  // namespace

std::string ODBCResultName(SQLRETURN result) {
  switch (result) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    case SQL_ERROR: return "General SQL Error";
    default: return "unknown SQL result: " + std::to_string(result);
  }
}

TFieldType SQLTypeToFieldType(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits) {
  switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (decimalDigits > 0) return ftFloat;
      if (columnSize < 3) return ftSmallint;
      if (columnSize < 10) return ftInteger;
      return ftLargeint;
    case SQL_BIGINT: return ftLargeint;
    case SQL_INTEGER: return ftInteger;
    case SQL_SMALLINT:
    case SQL_TINYINT: return ftSmallint;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return ftFloat;
    case SQL_DATE:
    case SQL_TYPE_DATE: return ftDate;
    case SQL_TIME:
    case SQL_TYPE_TIME: return ftTime;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return ftDateTime;
    // Text without a known width, or wider than a string field holds, is read as a memo
    // so that no value comes back empty or cut.
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      if (columnSize == 0 || columnSize > static_cast<SQLULEN>(kMaxTextColumn)) return ftMemo;
      return ftString;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      if (columnSize == 0 || columnSize > static_cast<SQLULEN>(kMaxTextColumn)) return ftMemo;
      return ftWideString;
    case SQL_BIT: return ftBoolean;
    case SQL_LONGVARBINARY: return ftBlob;
    case SQL_VARBINARY: return ftVarBytes;
    case SQL_BINARY: return ftBytes;
    default: return ftUnknown;
  }
}

SQLSMALLINT FieldTypeToSQLType(TFieldType fieldType) {
  switch (fieldType) {
    case ftSmallint: return SQL_SMALLINT;
    case ftInteger:
    case ftAutoInc: return SQL_INTEGER;
    case ftBoolean: return SQL_BIT;
    case ftFloat:
    case ftCurrency: return SQL_FLOAT;
    case ftLargeint: return SQL_BIGINT;
    case ftBytes:
    case ftVarBytes: return SQL_BINARY;
    case ftBlob: return SQL_LONGVARBINARY;
    case ftMemo: return SQL_LONGVARCHAR;
    default: return SQL_CHAR;
  }
}

SQLSMALLINT FieldTypeToCType(TFieldType fieldType) {
  switch (fieldType) {
    case ftSmallint: return SQL_C_SSHORT;
    case ftInteger:
    case ftAutoInc: return SQL_C_LONG;
    case ftBoolean: return SQL_C_BIT;
    case ftFloat:
    case ftCurrency: return SQL_C_DOUBLE;
    case ftLargeint: return SQL_C_SBIGINT;
    case ftBytes:
    case ftVarBytes:
    case ftBlob: return SQL_C_BINARY;
    default: return SQL_C_CHAR;
  }
}

// --- diagnostics ---

namespace {

// Adds the diagnostic records of a failed call to the driver's pending error. Answers
// whether a record says that the connection is gone (see IsConnectionState).
bool CollectDiagnostics(TcsCustomSQLDriver& driver, const TODBCApi& api, SQLSMALLINT handleType, SQLHANDLE handle,
                        SQLRETURN result) {
  if (result != SQL_ERROR) {
    driver.AddError(result, ODBCResultName(result));
    return false;
  }
  bool any = false;
  bool gone = false;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLCHAR> text(512);
    SQLSMALLINT length = 0;
    SQLRETURN r = api.SQLGetDiagRec(handleType, handle, record, state, &native, text.data(),
                                    static_cast<SQLSMALLINT>(text.size()), &length);
    if (r == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
      // The text was cut: read the record again with room for all of it.
      text.resize(static_cast<std::size_t>(length) + 1);
      r = api.SQLGetDiagRec(handleType, handle, record, state, &native, text.data(),
                            static_cast<SQLSMALLINT>(text.size()), &length);
    }
    if (!Succeeded(r)) break;
    any = true;
    gone = gone || IsConnectionState(reinterpret_cast<const char*>(state));
    const std::size_t n = std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), text.size());
    driver.AddError(native, std::string(reinterpret_cast<char*>(state)) + ":" +
                                std::string(reinterpret_cast<char*>(text.data()),
                                            strnlen(reinterpret_cast<char*>(text.data()), n)));
  }
  if (!any) driver.AddError(result, ODBCResultName(result));
  return gone;
}

}  // namespace

void TcsODBCDriver::CheckConnectionResult(TConnectionHandle& handle, SQLRETURN result) {
  if (Succeeded(result)) return;
  if (CollectDiagnostics(*this, handle.Api(), SQL_HANDLE_DBC, handle.Dbc, result)) handle.Broken = true;
  RaisePendingError();
  throw EcsSQLError(result, ODBCResultName(result));  // not reached: an error was pending
}

void TcsODBCDriver::CheckStatementResult(TConnectionHandle& handle, SQLRETURN result) {
  if (Succeeded(result)) return;
  if (CollectDiagnostics(*this, handle.Api(), SQL_HANDLE_STMT, handle.Stmt, result)) handle.Broken = true;
  RaisePendingError();
  throw EcsSQLError(result, ODBCResultName(result));  // not reached: an error was pending
}

void TcsODBCDriver::RaiseDriverError(const TODBCApi& api, SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN result) {
  CollectDiagnostics(*this, api, handleType, handle, result);
  RaisePendingError();
  throw EcsSQLError(result, ODBCResultName(result));  // not reached: an error was pending
}

// --- execution ---

template <class F>
void TcsODBCDriver::OnMainStatement(F&& f) {
  if (!FConnected) Connect();
  std::lock_guard lock(FMainLock);
  try {
    f(MainConnection());
  } catch (...) {
    // A main connection that the driver reported gone is replaced at its next use.
    if (FMain && FMain->Broken) SetMain(nullptr);
    throw;
  }
}

int TcsODBCDriver::Execute(const std::string& sql, TcsParams* params, TcsDriverDataset* dataset) {
  int total = 0;
  // Answers false when the statement failed on a pooled connection that turned out to be
  // gone (the server ended the session while it was idle): the caller runs it again on
  // a fresh connection. Any other failure raises.
  // A dataset's statement runs prepared (kept on its connection for the next run of the
  // same text); one without a dataset runs directly on the main connection.
  auto run = [&](TConnectionHandle& c, bool mayRetry) {
    const TODBCApi& api = c.Api();
    CloseCursor(&c);
    SQLRETURN r = SQL_ERROR;
    bool gone = false;
    bool failed = false;
    if (dataset && !UsePrepared(c, sql, gone)) {
      failed = true;
    } else if (params && !params->empty()) {
      r = BindAndExecute(c, *params, dataset != nullptr, sql);
    } else if (dataset) {
      r = api.SQLExecute(c.Stmt);
    } else {
      auto text = Sz(sql);
      r = api.SQLExecDirect(c.Stmt, text.data(), static_cast<SQLINTEGER>(sql.size()));
    }
    if (!failed && !Succeeded(r) && r != SQL_NO_DATA) {
      gone = CollectDiagnostics(*this, api, SQL_HANDLE_STMT, c.Stmt, r);
      failed = true;
    }
    if (failed) {
      if (gone) c.Broken = true;
      // A connection whose statement failed is not trusted again: it is closed.
      if (dataset && r == SQL_ERROR) dataset->ReleaseConnection(true);
      if (gone && mayRetry && dataset) {
        DiscardPendingError();
        return false;
      }
      RaisePendingError();
      throw EcsSQLError(r, ODBCResultName(r));  // not reached: an error was pending
    }
    c.FromPool = false;
    while (r != SQL_NO_DATA) {
      SQLSMALLINT columns = 0;
      CheckStatementResult(c, api.SQLNumResultCols(c.Stmt, &columns));
      c.ColumnCount = columns;
      if (columns > 0) break;
      SQLLEN rows = 0;
      CheckStatementResult(c, api.SQLRowCount(c.Stmt, &rows));
      if (rows > 0) total += static_cast<int>(rows);
      r = api.SQLMoreResults(c.Stmt);
      if (!Succeeded(r) && r != SQL_NO_DATA) CheckStatementResult(c, r);
    }
    return true;
  };
  if (dataset) {
    if (!dataset->GetConnection()) dataset->AcquireConnection();
    TConnectionHandle& c = Handle(dataset->GetConnection());
    if (!run(c, c.FromPool)) {
      dataset->AcquireConnection();
      run(Handle(dataset->GetConnection()), false);
    }
  } else {
    OnMainStatement([&](TConnectionHandle& main) { run(main, false); });
  }
  return total;
}

// --- parameters ---

namespace {

// Column 3 (COLUMN_SIZE) of a SQLGetTypeInfo result row.
constexpr SQLUSMALLINT kTypeInfoColumnSize = 3;

// The largest SQL_CHAR column size the data source offers (0 when it names none): the
// COLUMN_SIZE of the last type-info row, read on the connection's own statement so that a
// prepared one stays prepared. A failure raises the statement's diagnostics; when the own
// statement cannot be unbound or closed afterwards it may still point at this call's
// variables, so the connection is marked broken and never used again.
SQLINTEGER ProbeTextColumnSize(TcsODBCDriver& driver, TConnectionHandle& c) {
  const TODBCApi& api = c.Api();
  const SQLHSTMT own = c.OwnStmt;
  std::unique_lock<std::mutex> shared;
  if (c.SharedTypeInfoTable) shared = std::unique_lock(SQLiteTypeInfoLock());
  if (!Succeeded(api.SQLGetTypeInfo(own, SQL_CHAR))) driver.RaiseDriverError(api, SQL_HANDLE_STMT, own, SQL_ERROR);
  SQLINTEGER size = 0;
  SQLINTEGER textColumnSize = 0;
  SQLLEN indicator = 0;
  const SQLRETURN bound = api.SQLBindCol(own, kTypeInfoColumnSize, SQL_C_LONG, &size, 0, &indicator);
  if (Succeeded(bound)) {
    while (Succeeded(api.SQLFetch(own))) textColumnSize = indicator == SQL_NULL_DATA ? 0 : size;
  } else {
    CollectDiagnostics(driver, api, SQL_HANDLE_STMT, own, bound);  // before closing clears them
  }
  const SQLRETURN unbound = api.SQLFreeStmt(own, SQL_UNBIND);
  if (!Succeeded(unbound)) {
    c.Broken = true;
    if (Succeeded(bound)) CollectDiagnostics(driver, api, SQL_HANDLE_STMT, own, unbound);
  }
  const SQLRETURN closed = api.SQLFreeStmt(own, SQL_CLOSE);
  if (!Succeeded(closed)) {
    c.Broken = true;
    if (Succeeded(bound) && Succeeded(unbound)) CollectDiagnostics(driver, api, SQL_HANDLE_STMT, own, closed);
  }
  if (!Succeeded(bound) || !Succeeded(unbound) || !Succeeded(closed)) {
    driver.RaisePendingError();
    throw EcsSQLError(SQL_ERROR, ODBCResultName(SQL_ERROR));  // not reached: an error was pending
  }
  return textColumnSize;
}

// The column size of text parameters, asked once per connection (the answer does not
// change while it is open).
SQLINTEGER TextColumnSize(TcsODBCDriver& driver, TConnectionHandle& c) {
  if (!c.TextColumnSize) c.TextColumnSize = ProbeTextColumnSize(driver, c);
  return *c.TextColumnSize;
}

SQLSMALLINT ParamDirection(TParamType type) {
  switch (type) {
    case ptOutput: return SQL_PARAM_OUTPUT;
    case ptInputOutput: return SQL_PARAM_INPUT_OUTPUT;
    default: return SQL_PARAM_INPUT;
  }
}

// Copies at most kParamDataSize bytes of a value into the parameter's data; answers the
// bytes copied.
SQLLEN CopyParamBytes(ParamElement& e, const void* value, SQLLEN size) {
  const SQLLEN n = std::min(size, kParamDataSize);
  std::memcpy(e.Data, value, static_cast<std::size_t>(n));
  return n;
}

// Writes a bound (not data-at-execution, not NULL) value into the parameter's data in
// its C type; answers its data size.
SQLLEN PutParamValue(const TcsParam& p, SQLSMALLINT cType, ParamElement& e) {
  switch (p.DataType) {
    case ftSmallint: {
      const int16_t v = static_cast<int16_t>(p.AsLargeInt());
      return CopyParamBytes(e, &v, 2);
    }
    case ftInteger:
    case ftAutoInc: {
      const int32_t v = static_cast<int32_t>(p.AsLargeInt());
      return CopyParamBytes(e, &v, 4);
    }
    case ftBoolean: {
      const char v = p.AsBoolean() ? 1 : 0;
      return CopyParamBytes(e, &v, 1);
    }
    case ftFloat:
    case ftCurrency: {
      const double v = p.AsFloat();
      return CopyParamBytes(e, &v, 8);
    }
    case ftLargeint: {
      const int64_t v = p.AsLargeInt();
      return CopyParamBytes(e, &v, 8);
    }
    default: break;
  }
  const std::string s = p.AsString();
  if (cType != SQL_C_CHAR) return CopyParamBytes(e, s.data(), static_cast<SQLLEN>(s.size()));
  // Text with its terminating zero; the indicator is the text length.
  const SQLLEN n = std::min<SQLLEN>(static_cast<SQLLEN>(s.size()), kParamDataSize - 1);
  std::memcpy(e.Data, s.data(), static_cast<std::size_t>(n));
  e.Data[n] = 0;
  return n;
}

// The column size a parameter is bound with.
SQLULEN ParamColumnSize(const TcsParam& p, SQLSMALLINT cType, SQLLEN dataSize, SQLINTEGER textColumnSize) {
  if (p.IsNull()) return 1;
  if (IsBlobType(p.DataType) && p.DataType != ftParadoxOle && p.DataType != ftDBaseOle && p.DataType != ftTypedBinary)
    return static_cast<SQLULEN>(std::max<SQLLEN>(dataSize, 1));
  if (cType == SQL_C_CHAR) return static_cast<SQLULEN>(std::clamp<SQLLEN>(textColumnSize, 1, kParamDataSize));
  return kParamDataSize;
}

// Binds parameter `index` (0-based) with `e` as its indicator and data. Text and bytes of
// input parameters are sent at execution; the rest is copied into `e`.
void BindParam(TcsODBCDriver& driver, TConnectionHandle& c, const TcsParam& p, std::size_t index, ParamElement& e,
               SQLINTEGER textColumnSize) {
  const SQLSMALLINT cType = FieldTypeToCType(p.DataType);
  const SQLSMALLINT direction = ParamDirection(p.ParamType);
  const bool atExec = !p.IsNull() && direction == SQL_PARAM_INPUT && (cType == SQL_C_CHAR || cType == SQL_C_BINARY);
  SQLLEN dataSize = 0;
  if (p.IsNull()) {
    e.Indicator = SQL_NULL_DATA;
  } else if (atExec) {
    // The length form of the marker, because some drivers (SQLite's) size the value
    // from it.
    dataSize = static_cast<SQLLEN>(p.AsString().size());
    e.Indicator = SQL_LEN_DATA_AT_EXEC(dataSize);
  } else {
    dataSize = PutParamValue(p, cType, e);
    e.Indicator = dataSize;
  }
  // A data-at-execution parameter carries its position (from 1) as its token.
  SQLPOINTER value =
      atExec ? reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(index + 1)) : static_cast<SQLPOINTER>(e.Data);
  driver.CheckStatementResult(
      c, c.Api().SQLBindParameter(c.Stmt, static_cast<SQLUSMALLINT>(index + 1), direction, cType,
                                  FieldTypeToSQLType(p.DataType), ParamColumnSize(p, cType, dataSize, textColumnSize),
                                  0, value, atExec ? 0 : kParamDataSize, &e.Indicator));
}

// Feeds the data-at-execution values while the execution answers SQL_NEED_DATA; answers
// the final result. Text, dates and memos go as their text (a memo without a terminating
// zero), byte strings and blobs as their bytes, each whole in one SQLPutData call. A value
// the driver refuses ends the execution with that call's result, so that its diagnostics
// (not those of a later call out of sequence) are the ones raised.
SQLRETURN SendDataAtExecution(const TODBCApi& api, SQLHSTMT stmt, const TcsParams& params, SQLRETURN r) {
  while (r == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    r = api.SQLParamData(stmt, &token);
    if (r != SQL_NEED_DATA) break;
    const auto index = static_cast<std::size_t>(reinterpret_cast<intptr_t>(token)) - 1;
    if (index >= params.size()) break;
    const std::string value = params[index].AsString();
    static char empty = 0;
    const SQLRETURN put = api.SQLPutData(stmt, value.empty() ? &empty : const_cast<char*>(value.data()),
                                         static_cast<SQLLEN>(value.size()));
    if (!Succeeded(put)) return put;
  }
  return r;
}

// Takes the value of an output or input/output parameter back from its data.
void ReadOutputParam(TcsParam& p, const ParamElement& e) {
  if (e.Indicator == SQL_NULL_DATA) {
    p.Clear();
    return;
  }
  const std::size_t n = static_cast<std::size_t>(
      std::clamp<SQLLEN>(e.Indicator == SQL_NO_TOTAL ? kParamDataSize : e.Indicator, 0, kParamDataSize));
  switch (p.DataType) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, e.Data, 2);
      p.SetValue(int64_t{v});
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      int32_t v;
      std::memcpy(&v, e.Data, 4);
      p.SetValue(int64_t{v});
      break;
    }
    case ftBoolean: p.SetValue(e.Data[0] != 0); break;
    case ftFloat:
    case ftCurrency: {
      double v;
      std::memcpy(&v, e.Data, 8);
      p.SetValue(v);
      break;
    }
    case ftLargeint: {
      int64_t v;
      std::memcpy(&v, e.Data, 8);
      p.SetValue(v);
      break;
    }
    default: p.SetValue(std::string(e.Data, strnlen(e.Data, n))); break;
  }
}

}  // namespace

SQLRETURN TcsODBCDriver::BindAndExecute(TConnectionHandle& c, TcsParams& params, bool prepared,
                                        const std::string& sql) {
  const TODBCApi& api = c.Api();
  auto text = Sz(sql);
  const SQLINTEGER textColumnSize = TextColumnSize(*this, c);
  std::vector<ParamElement> elements(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) BindParam(*this, c, params[i], i, elements[i], textColumnSize);

  SQLRETURN r = prepared ? api.SQLExecute(c.Stmt) : api.SQLExecDirect(c.Stmt, text.data(), SQL_NTS);
  r = SendDataAtExecution(api, c.Stmt, params, r);
  // The values were taken at execution; a statement kept for its next run holds no
  // pointer to this call's buffers. After a failed execution the caller raises that
  // failure; a refused reset matters then no more than the failure does.
  if (prepared) {
    const SQLRETURN reset = api.SQLFreeStmt(c.Stmt, SQL_RESET_PARAMS);
    if (Succeeded(r) || r == SQL_NO_DATA) CheckStatementResult(c, reset);
  }

  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].ParamType == ptOutput || params[i].ParamType == ptInputOutput)
      ReadOutputParam(params[i], elements[i]);
  return r;
}

namespace {

// Prepares sql on stmt; a failure's diagnostics become the pending error and the answer
// is false.
bool PrepareOn(TcsODBCDriver& driver, const TODBCApi& api, SQLHSTMT stmt, const std::string& sql, bool& gone) {
  auto text = Sz(sql);
  const SQLRETURN r = api.SQLPrepare(stmt, text.data(), static_cast<SQLINTEGER>(sql.size()));
  if (Succeeded(r)) return true;
  gone = CollectDiagnostics(driver, api, SQL_HANDLE_STMT, stmt, r);
  return false;
}

}  // namespace

bool TcsODBCDriver::UsePrepared(TConnectionHandle& c, const std::string& sql, bool& gone) {
  const TODBCApi& api = c.Api();
  auto& prepared = c.Prepared;
  const auto found = std::find_if(prepared.begin(), prepared.end(),
                                  [&](const TConnectionHandle::TPrepared& p) { return p.Text == sql; });
  if (found != prepared.end()) {
    std::rotate(found, found + 1, prepared.end());  // the most recently used goes last
    if (!c.DescribesByFirstRow || PrepareOn(*this, api, prepared.back().Stmt, sql, gone)) {
      c.Stmt = prepared.back().Stmt;
      return true;
    }
    // A statement that no longer prepares is not kept.
    c.Stmt = c.OwnStmt;
    std::lock_guard lock(ODBCHandleLock());
    api.SQLFreeHandle(SQL_HANDLE_STMT, prepared.back().Stmt);
    prepared.pop_back();
    return false;
  }
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  {
    std::lock_guard lock(ODBCHandleLock());
    if (!Succeeded(api.SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &stmt)))
      throw EODBCDriverError("Unable to allocate statement handle");
  }
  ApplyQueryTimeout(api, stmt);
  if (!PrepareOn(*this, api, stmt, sql, gone)) {
    // A statement that does not prepare is not kept (the free's answer is ignored, as
    // every free of a handle let go for good is).
    c.Stmt = c.OwnStmt;
    std::lock_guard lock(ODBCHandleLock());
    api.SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return false;
  }
  if (prepared.size() >= TConnectionHandle::kMaxPrepared) {
    // The least recently used statement is let go; the free's answer is ignored.
    std::lock_guard lock(ODBCHandleLock());
    api.SQLFreeHandle(SQL_HANDLE_STMT, prepared.front().Stmt);
    prepared.erase(prepared.begin());
  }
  prepared.push_back({sql, stmt});
  c.Stmt = stmt;
  return true;
}

void TcsODBCDriver::Prepare(const std::string& sql, TcsDriverDataset& dataset) {
  if (!dataset.GetConnection()) dataset.AcquireConnection();
  TConnectionHandle& c = Handle(dataset.GetConnection());
  CloseCursor(&c);
  bool gone = false;
  if (UsePrepared(c, sql, gone)) return;
  if (gone) c.Broken = true;
  RaisePendingError();
}

void TcsODBCDriver::UnPrepare(TcsDriverDataset& dataset) {
  if (TcsConnection* c = dataset.GetConnection()) CloseCursor(c);
}

// --- result columns ---

namespace {

// Whether column n, described as sqlType, is an expression (no base table) that a driver
// describing by the first row described as a whole number.
bool WholeByFirstRow(TConnectionHandle& c, SQLUSMALLINT n, SQLSMALLINT sqlType) {
  if (!c.DescribesByFirstRow) return false;
  if (sqlType != SQL_INTEGER && sqlType != SQL_SMALLINT && sqlType != SQL_TINYINT && sqlType != SQL_BIGINT)
    return false;
  SQLCHAR table[256] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN r =
      c.Api().SQLColAttribute(c.Stmt, n, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, &length, nullptr);
  return Succeeded(r) && table[0] == 0;
}

}  // namespace

bool TcsODBCDriver::DescribeFields(TcsDriverDataset& dataset) {
  TcsConnection* connection = dataset.GetConnection();
  if (!connection) return false;
  TConnectionHandle& c = Handle(connection);
  if (c.ColumnCount < 1) return false;
  const TODBCApi& api = c.Api();
  c.WholeByFirstRow.assign(static_cast<std::size_t>(c.ColumnCount), false);
  for (SQLUSMALLINT n = 1; n <= static_cast<SQLUSMALLINT>(c.ColumnCount); ++n) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, sqlType = 0, decimals = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN columnSize = 0;
    // A name longer than the buffer comes cut (SQL_SUCCESS_WITH_INFO); a failure raises,
    // so that no column becomes a field of unknown type unnoticed.
    CheckStatementResult(
        c, api.SQLDescribeCol(c.Stmt, n, name, sizeof name, &nameLength, &sqlType, &columnSize, &decimals, &nullable));
    std::string fieldName(reinterpret_cast<char*>(name));
    if (fieldName.empty()) fieldName = "Column" + std::to_string(n);
    TFieldType type = SQLTypeToFieldType(sqlType, columnSize, decimals);
    c.WholeByFirstRow[n - 1] = WholeByFirstRow(c, n, sqlType);
    bool required = nullable == SQL_NO_NULLS && type != ftBlob && type != ftMemo;
    bool readOnly = false;
    SQLLEN attribute = 0;
    if (Succeeded(api.SQLColAttribute(c.Stmt, n, SQL_COLUMN_UPDATABLE, nullptr, 0, nullptr, &attribute)) &&
        attribute == SQL_ATTR_READONLY)
      readOnly = true;
    attribute = 0;
    if (Succeeded(api.SQLColAttribute(c.Stmt, n, SQL_COLUMN_MONEY, nullptr, 0, nullptr, &attribute)) &&
        attribute == SQL_TRUE)
      type = ftCurrency;
    attribute = 0;
    int size = 0;
    int displayWidth = 0;
    switch (type) {
      case ftString:
      case ftWideString:
        // Characters as the driver counts them; the slot holds their UTF-8 bytes.
        displayWidth = static_cast<int>(std::min<SQLULEN>(columnSize, kMaxTextColumn));
        size = displayWidth * kUtf8BytesPerChar;
        break;
      case ftBCD:
      case ftBytes:
      case ftVarBytes: size = static_cast<int>(std::min<SQLULEN>(columnSize, kMaxTextColumn)); break;
      default: break;
    }
    if (Succeeded(api.SQLColAttribute(c.Stmt, n, SQL_COLUMN_AUTO_INCREMENT, nullptr, 0, nullptr, &attribute)) &&
        attribute == SQL_TRUE) {
      type = ftAutoInc;
      required = false;
      readOnly = false;
      size = 0;
      displayWidth = 0;
    }
    dataset.AddFieldDef(fieldName, type, size, required, n, readOnly, decimals, displayWidth);
  }
  return true;
}

void TcsODBCDriver::SetFieldOrigins(TcsDriverDataset& dataset) {
  TcsConnection* connection = dataset.GetConnection();
  if (!connection || dataset.FieldCount() == 0) return;
  TConnectionHandle& c = Handle(connection);
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    const TcsFieldDesc field = dataset.FieldDesc(i);
    if (field.FieldNo <= 0) continue;
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN r = c.Api().SQLColAttribute(c.Stmt, static_cast<SQLUSMALLINT>(field.FieldNo),
                                                SQL_DESC_BASE_COLUMN_NAME, name, sizeof name, &length, nullptr);
    if (r == SQL_NO_DATA) break;
    CheckStatementResult(c, r);
    std::string origin(reinterpret_cast<char*>(name));
    dataset.SetFieldOrigin(i, origin.empty() ? "Column" + std::to_string(i + 1) : origin);
  }
}

// --- fetching ---

namespace {

// Reads a whole long value in pieces into `scratch`; the answer views its first bytes and
// is nullopt for NULL. The first piece goes straight into a real buffer (no zero-length
// probe of the length first), and each further piece lands behind the previous one,
// sized by the length still to come when the driver tells it. Character data
// (SQL_C_CHAR) ends every piece with a terminating zero that is not part of the value;
// the next piece overwrites it. The buffer is the caller's own per value: one kept per
// thread left the heap so that every large page bitmap decoded afterwards came fresh
// from the system (twice the page faults).
std::optional<std::string_view> ReadLongValue(TcsODBCDriver& driver, TConnectionHandle& c, SQLUSMALLINT column,
                                              SQLSMALLINT cType, std::string& scratch) {
  constexpr std::size_t kFirstPiece = 65536;
  const std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
  const TODBCApi& api = c.Api();
  std::size_t have = 0;
  std::size_t want = kFirstPiece;
  for (bool first = true;; first = false) {
    if (scratch.size() < have + want) scratch.resize(have + want);
    const std::size_t room = scratch.size() - have;
    SQLLEN indicator = 0;
    const SQLRETURN r =
        api.SQLGetData(c.Stmt, column, cType, scratch.data() + have, static_cast<SQLLEN>(room), &indicator);
    if (r == SQL_NO_DATA) break;
    driver.CheckStatementResult(c, r);
    if (indicator == SQL_NULL_DATA) {
      if (first) return std::nullopt;
      break;
    }
    // Bytes of the value this piece holds: all it had room for when more remains.
    const std::size_t space = room - terminator;
    const bool more = indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(space);
    have += more ? space : static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0));
    if (r == SQL_SUCCESS) break;
    // The length still to come when known, else a piece as large as what came so far.
    want = more && indicator != SQL_NO_TOTAL ? static_cast<std::size_t>(indicator) - space + terminator
                                             : std::max(have, kFirstPiece);
  }
  return std::string_view(scratch.data(), have);
}

// The bytes of a blob read as the SQLite ODBC driver's text of it, X'<hex digits>' with
// either case of X, as its own binary conversion takes it; a value in any other form
// (text stored in a blob column) is its bytes as they stand. Hex text that does not
// decode is damage, an error as the driver's own conversion makes it.
std::string_view BlobFromHexText(std::string_view form, std::string& bytes) {
  if (form.size() < 2 || (form[0] != 'X' && form[0] != 'x') || form[1] != '\'' || form.back() != '\'') return form;
  const std::string_view hex = form.size() > 3 ? form.substr(2, form.size() - 3) : "";
  if (!text::HexDecode(hex, bytes))
    throw EODBCDriverError(
        "A blob value from the driver is damaged: its hexadecimal text "
        "does not decode");
  return bytes;
}

// One result column of the current row, read with SQLGetData on the dataset's statement.
struct TColumnReader {
  TcsODBCDriver& Driver;
  TConnectionHandle& C;
  SQLUSMALLINT Column;
  SQLLEN Indicator = 0;  // of the last Get

  // Reads the value as cType into target; false for NULL.
  bool Get(SQLSMALLINT cType, void* target, SQLLEN length) {
    Driver.CheckStatementResult(C, C.Api().SQLGetData(C.Stmt, Column, cType, target, length, &Indicator));
    return Indicator != SQL_NULL_DATA;
  }
};

// Where a fetched value goes: the field number's slot in the record buffer.
struct TFieldTarget {
  TcsDriverDataset& Dataset;
  int FieldNo;
  std::byte* Buffer;

  void Store(const void* data, std::size_t length) const {
    TcsCustomSQLDriver::StoreFieldData(Dataset, FieldNo, data, length, Buffer);
  }
  void StoreNull() const { TcsCustomSQLDriver::StoreNull(Dataset, FieldNo, Buffer); }
  void StoreBlob(std::string_view value) const { TcsCustomSQLDriver::StoreBlob(Dataset, FieldNo, value, Buffer); }
};

// The length of a string value read into a slot of `size` bytes: cut after its last
// complete UTF-8 character when the driver had more, and without trailing blanks (host
// CHAR padding) and control characters.
std::size_t StoredTextLength(const char* text, std::size_t size, SQLLEN indicator) {
  std::size_t n = strnlen(text, size);
  if (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(size)) n = CompleteUtf8(text, n);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
  return n;
}

void FetchText(TColumnReader& column, const TFieldTarget& target, int fieldSize) {
  const std::size_t size = static_cast<std::size_t>(std::max(fieldSize, 0));
  // One scratch buffer per thread, grown to the widest string field read.
  thread_local std::vector<char> text;
  if (text.size() < size + 1) text.resize(size + 1);
  if (!column.Get(SQL_C_CHAR, text.data(), static_cast<SQLLEN>(size + 1))) {
    target.StoreNull();
    return;
  }
  const std::size_t n = StoredTextLength(text.data(), size, column.Indicator);
  text[n] = 0;
  target.Store(text.data(), n + 1);
}

// A fixed-size value read as its C type and stored as it stands.
template <typename T>
void FetchScalar(TColumnReader& column, const TFieldTarget& target, SQLSMALLINT cType) {
  T value{};
  if (column.Get(cType, &value, sizeof value)) target.Store(&value, sizeof value);
  else target.StoreNull();
}

void FetchBoolean(TColumnReader& column, const TFieldTarget& target) {
  unsigned char bit = 0;
  if (!column.Get(SQL_C_BIT, &bit, 1)) {
    target.StoreNull();
    return;
  }
  const int16_t v = bit ? 1 : 0;
  target.Store(&v, 2);
}

// Dates are stored as day numbers, times as milliseconds of the day, date-times as
// milliseconds since day 0. A date or time that is no calendar value raises; a date-time
// that is none is stored as NULL.
void FetchDateTime(TColumnReader& column, const TFieldTarget& target, TFieldType type) {
  SQL_TIMESTAMP_STRUCT ts{};
  if (!column.Get(SQL_C_TIMESTAMP, &ts, sizeof ts)) {
    target.StoreNull();
    return;
  }
  const std::optional<int32_t> day = DayNumber(ts.year, ts.month, ts.day);
  const std::optional<int32_t> ms = MillisecondOfDay(ts);
  if (type == ftDate) {
    if (!day) throw EConvertError("Invalid argument to date encode");
    target.Store(&*day, 4);
  } else if (type == ftTime) {
    if (!ms) throw EConvertError("Invalid argument to time encode");
    target.Store(&*ms, 4);
  } else if (day && ms) {
    const double v = double(*day) * 86400000.0 + *ms;
    target.Store(&v, 8);
  } else {
    target.StoreNull();
  }
}

void FetchBytes(TColumnReader& column, const TFieldTarget& target, int fieldSize) {
  char bytes[255];
  if (!column.Get(SQL_C_BINARY, bytes, sizeof bytes)) {
    target.StoreNull();
    return;
  }
  SQLLEN n = column.Indicator == SQL_NO_TOTAL ? SQLLEN(sizeof bytes) : column.Indicator;
  n = std::clamp<SQLLEN>(n, 0, std::min<SQLLEN>(sizeof bytes, fieldSize));
  target.Store(bytes, static_cast<std::size_t>(n));
}

// A memo's text with every end-of-file character (0x1A) replaced by CR LF.
std::string MemoWithLineBreaks(std::string_view value) {
  std::string memo;
  memo.reserve(value.size() + 16);
  for (char ch : value) {
    if (ch == '\x1a') memo += "\r\n";
    else memo += ch;
  }
  return memo;
}

// A blob or memo read whole. Memo text is asked for as characters, so that the driver
// converts national-character data to the connection's encoding.
void FetchLongValue(TColumnReader& column, const TFieldTarget& target, TFieldType type) {
  const bool text = type == ftMemo || type == ftFmtMemo;
  const bool hexText = !text && column.C.BlobsAsHexText;
  std::string read, decoded;
  std::optional<std::string_view> value =
      ReadLongValue(column.Driver, column.C, column.Column, text || hexText ? SQL_C_CHAR : SQL_C_BINARY, read);
  if (value && hexText) value = BlobFromHexText(*value, decoded);
  if (!value) target.StoreNull();
  else if (type == ftMemo && value->find('\x1a') != value->npos) target.StoreBlob(MemoWithLineBreaks(*value));
  else target.StoreBlob(*value);
}

// A whole number in range of the slot type T; a fraction is no value of an integer field.
template <typename T>
bool StoreWhole(const TFieldTarget& target, double number) {
  // The upper end is compared as max + 1 = 2^digits, exclusive: double(max) of a 64-bit type
  // rounds up to 2^63 and would let 2^63 through.
  if (!(number >= double(std::numeric_limits<T>::min()) && number < std::ldexp(1.0, std::numeric_limits<T>::digits)))
    return false;
  if (number != std::trunc(number)) return false;
  const T value = static_cast<T>(std::llround(number));
  target.Store(&value, sizeof value);
  return true;
}

// Stores a number read from text in the slot format of type; false when it does not fit.
bool StoreNumber(const TFieldTarget& target, TFieldType type, std::string_view text, double number) {
  switch (type) {
    case ftFloat:
    case ftCurrency: target.Store(&number, sizeof number); return true;
    case ftSmallint: return StoreWhole<int16_t>(target, number);
    case ftWord: return StoreWhole<uint16_t>(target, number);
    case ftInteger:
    case ftAutoInc: return StoreWhole<int32_t>(target, number);
    case ftBoolean: {
      const int16_t value = number != 0 ? 1 : 0;
      target.Store(&value, sizeof value);
      return true;
    }
    case ftLargeint: {
      // Whole numbers exactly, beyond the 53 bits a double carries.
      if (const std::optional<int64_t> whole = dataset::TryStrToInt64(text)) {
        target.Store(&*whole, sizeof *whole);
        return true;
      }
      // Not a plain whole number of 64 bits (an exponent, a fraction, digits past the range):
      // its double cannot tell either end of the range from the numbers just past it (all
      // round to 2^63), so those fail with the numbers outside.
      if (std::fabs(number) >= std::ldexp(1.0, 63)) return false;
      return StoreWhole<int64_t>(target, number);
    }
    default: return false;
  }
}

// A column that the driver describes as text, read into a field that holds a number:
// the text is read in the driver's own form ('.' as the decimal point, an optional
// exponent), never with the separators a page has in force. NULL and a blank text store
// NULL; a text that is no number, or one outside the field's range, fails the fetch.
void FetchNumberFromText(TColumnReader& column, const TFieldTarget& target, const TcsFieldDesc& field) {
  char buffer[128];
  if (!column.Get(SQL_C_CHAR, buffer, sizeof buffer)) {
    target.StoreNull();
    return;
  }
  if (column.Indicator == SQL_NO_TOTAL || column.Indicator >= static_cast<SQLLEN>(sizeof buffer))
    throw EConvertError("The value of column " + std::to_string(column.Column) + " is too long for a number");
  const std::string_view text = text::TrimBlanks(std::string_view(buffer, strnlen(buffer, sizeof buffer)));
  if (text.empty()) {
    target.StoreNull();
    return;
  }
  const std::optional<double> number = dataset::TryDriverStrToFloat(text);
  if (!number || !StoreNumber(target, field.DataType, text, *number))
    throw EConvertError("'" + std::string(text) + "' in column " + std::to_string(column.Column) + " is not a valid " +
                        dataset::FieldTypeName(field.DataType) + " value");
}

// Reads one column of the current row into the field's slot, by the field's type.
void FetchColumn(TColumnReader& column, const TFieldTarget& target, const TcsFieldDesc& field) {
  if (field.FromText && (dataset::IsNumericType(field.DataType) || field.DataType == ftBoolean)) {
    FetchNumberFromText(column, target, field);
    return;
  }
  switch (field.DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString: FetchText(column, target, field.Size); break;
    case ftSmallint: FetchScalar<int16_t>(column, target, SQL_C_SSHORT); break;
    case ftInteger:
    case ftAutoInc: FetchScalar<int32_t>(column, target, SQL_C_SLONG); break;
    case ftBoolean: FetchBoolean(column, target); break;
    case ftFloat:
    case ftCurrency: FetchScalar<double>(column, target, SQL_C_DOUBLE); break;
    case ftLargeint: FetchScalar<int64_t>(column, target, SQL_C_SBIGINT); break;
    case ftDate:
    case ftTime:
    case ftDateTime: FetchDateTime(column, target, field.DataType); break;
    case ftBytes:
    case ftVarBytes: FetchBytes(column, target, field.Size); break;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: FetchLongValue(column, target, field.DataType); break;
    default: target.StoreNull(); break;
  }
}

}  // namespace

bool TcsODBCDriver::FetchRecord(TcsDriverDataset& dataset, std::byte* buffer) {
  TcsConnection* connection = dataset.GetConnection();
  if (!connection) throw Exception("Dataset not connected");
  TConnectionHandle& c = Handle(connection);
  const SQLRETURN fetched = c.Api().SQLFetch(c.Stmt);
  if (fetched == SQL_NO_DATA) return false;
  CheckStatementResult(c, fetched);

  // Every result column in order; the dataset answers which ones have a field.
  const int count = c.ColumnCount > 0 ? c.ColumnCount : dataset.FieldCount();
  for (int fieldNo = 1; fieldNo <= count; ++fieldNo) {
    TcsFieldDesc field;
    if (!dataset.FindDataField(fieldNo, field)) continue;
    const auto index = static_cast<std::size_t>(fieldNo - 1);
    if (index < c.WholeByFirstRow.size() && c.WholeByFirstRow[index]) field.FromText = true;
    TColumnReader column{*this, c, static_cast<SQLUSMALLINT>(fieldNo)};
    FetchColumn(column, TFieldTarget{dataset, fieldNo, buffer}, field);
  }
  return true;
}

// --- catalog ---

namespace {

// Result columns of the catalog functions, by their numbers in the ODBC result sets.
constexpr SQLUSMALLINT kTablesCatalog = 1;         // SQLTables: TABLE_CAT
constexpr SQLUSMALLINT kTablesSchema = 2;          // SQLTables: TABLE_SCHEM
constexpr SQLUSMALLINT kTablesName = 3;            // SQLTables: TABLE_NAME
constexpr SQLUSMALLINT kPrimaryKeysColumn = 4;     // SQLPrimaryKeys: COLUMN_NAME
constexpr SQLUSMALLINT kSpecialColumnsColumn = 2;  // SQLSpecialColumns: COLUMN_NAME
constexpr SQLUSMALLINT kStatisticsIndexName = 6;   // SQLStatistics: INDEX_NAME
constexpr SQLUSMALLINT kStatisticsType = 7;        // SQLStatistics: TYPE
constexpr SQLUSMALLINT kStatisticsColumn = 9;      // SQLStatistics: COLUMN_NAME
constexpr SQLUSMALLINT kStatisticsOrder = 10;      // SQLStatistics: ASC_OR_DESC

// A text column of the current catalog row, up to 128 bytes; empty for NULL. The answer
// of SQLGetData is not raised: a catalog row whose column cannot be read counts as blank,
// so that one odd row does not cost the whole list.
std::string Column(const TODBCApi& api, SQLHSTMT stmt, SQLUSMALLINT column) {
  SQLCHAR text[129] = {};
  SQLLEN indicator = 0;
  if (!Succeeded(api.SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &indicator)) || indicator == SQL_NULL_DATA)
    return {};
  return reinterpret_cast<char*>(text);
}

struct TableName {
  std::string Catalog, Schema, Table;
};

TableName SplitTableName(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(name.substr(start, dot - start));
  parts.push_back(name.substr(start));
  TableName t;
  if (parts.size() == 1) t.Table = parts[0];
  else if (parts.size() == 2) {
    t.Schema = parts[0];
    t.Table = parts[1];
  } else {
    t.Catalog = parts[0];
    t.Schema = parts[1];
    t.Table = parts[2];
  }
  return t;
}

SQLCHAR* OrNull(std::vector<SQLCHAR>& v) { return v.size() > 1 ? v.data() : nullptr; }

}  // namespace

// The catalog lists below are read while SQLFetch (or SQLDataSources) succeeds: SQL_NO_DATA
// ends a list, and so does a failed fetch, which leaves the names read so far. A catalog
// call that cannot start raises the driver's error.

void TcsODBCDriver::GetStoredProcNames(std::vector<std::string>& list) { list.clear(); }

void TcsODBCDriver::GetDataSourceNames(std::vector<std::string>& list) {
  list.clear();
  std::shared_ptr<TODBCEnvironment> env;
  {
    std::lock_guard lock(FEnvLock);
    AllocEnvironment();
    env = FEnv;
  }
  SQLCHAR name[33];
  SQLSMALLINT length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (
      Succeeded(env->Api().SQLDataSources(env->Handle(), direction, name, sizeof name, &length, nullptr, 0, nullptr))) {
    list.emplace_back(reinterpret_cast<char*>(name));
    direction = SQL_FETCH_NEXT;
  }
}

void TcsODBCDriver::GetDatabaseNames(std::vector<std::string>& list) {
  list.clear();
  OnMainStatement([&](TConnectionHandle& c) {
    const TODBCApi& api = c.Api();
    SQLCHAR all[] = SQL_ALL_CATALOGS, none[] = "";
    CheckStatementResult(c, api.SQLTables(c.Stmt, all, SQL_NTS, none, SQL_NTS, none, SQL_NTS, nullptr, 0));
    while (Succeeded(api.SQLFetch(c.Stmt))) list.push_back(Column(api, c.Stmt, kTablesCatalog));
    CloseCursor(&c);
  });
}

void TcsODBCDriver::GetTableNames(const std::string& catalog, const std::string& pattern, bool systemTables,
                                  std::vector<std::string>& list) {
  list.clear();
  OnMainStatement([&](TConnectionHandle& c) {
    const TODBCApi& api = c.Api();
    std::string current = catalog;
    if (current.empty()) {
      std::lock_guard lock(FSettingsLock);
      current = FCatalogName;
    }
    if (current.empty()) {
      SQLCHAR name[256] = {};
      CheckConnectionResult(c, api.SQLGetConnectOption(c.Dbc, SQL_CURRENT_QUALIFIER, name));
      current = reinterpret_cast<char*>(name);
    }
    auto tablePattern = Sz(pattern);
    auto types = Sz(systemTables ? "TABLE,VIEW,SYSTEM TABLE" : "TABLE,VIEW");
    CheckStatementResult(
        c, api.SQLTables(c.Stmt, nullptr, 0, nullptr, 0, OrNull(tablePattern), SQL_NTS, types.data(), SQL_NTS));
    while (Succeeded(api.SQLFetch(c.Stmt))) {
      std::string name = std::string(text::TrimControls(Column(api, c.Stmt, kTablesName)));
      const std::string schema = std::string(text::TrimControls(Column(api, c.Stmt, kTablesSchema)));
      if (name.find('.') != std::string::npos) name = "\"" + name + "\"";
      if (!schema.empty() && !SameText(schema, current)) name = schema + "." + name;
      list.push_back(name);
    }
    CloseCursor(&c);
  });
}

void TcsODBCDriver::GetIndexNames(const std::string& tableName, std::vector<std::string>& list) {
  list.clear();
  OnMainStatement([&](TConnectionHandle& c) {
    const TODBCApi& api = c.Api();
    TableName t = SplitTableName(tableName);
    auto catalog = Sz(t.Catalog), schema = Sz(t.Schema), table = Sz(t.Table);
    CheckStatementResult(c, api.SQLStatistics(c.Stmt, OrNull(catalog), SQL_NTS, OrNull(schema), SQL_NTS, table.data(),
                                              SQL_NTS, SQL_INDEX_ALL, SQL_QUICK));
    while (Succeeded(api.SQLFetch(c.Stmt))) {
      // A row whose type cannot be read is taken as the table's statistics row
      // (SQL_TABLE_STAT is 0), which names no index.
      SQLSMALLINT type = SQL_TABLE_STAT;
      SQLLEN indicator = 0;
      if (!Succeeded(api.SQLGetData(c.Stmt, kStatisticsType, SQL_C_SHORT, &type, sizeof type, &indicator)))
        type = SQL_TABLE_STAT;
      if (type == SQL_TABLE_STAT) continue;
      std::string name = Column(api, c.Stmt, kStatisticsIndexName);
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    }
    CloseCursor(&c);
  });
}

void TcsODBCDriver::GetKeyFieldNames(const std::string& tableName, std::vector<std::string>& list) {
  list.clear();
  OnMainStatement([&](TConnectionHandle& c) {
    const TODBCApi& api = c.Api();
    TableName t = SplitTableName(tableName);
    auto catalog = Sz(t.Catalog), schema = Sz(t.Schema), table = Sz(t.Table);
    // A driver without primary-key information refuses SQLPrimaryKeys; the columns that
    // best identify a row stand in for the key then.
    if (Succeeded(
            api.SQLPrimaryKeys(c.Stmt, OrNull(catalog), SQL_NTS, OrNull(schema), SQL_NTS, table.data(), SQL_NTS))) {
      while (Succeeded(api.SQLFetch(c.Stmt))) list.push_back(Column(api, c.Stmt, kPrimaryKeysColumn));
    } else if (Succeeded(api.SQLSpecialColumns(c.Stmt, SQL_BEST_ROWID, OrNull(catalog), SQL_NTS, OrNull(schema),
                                               SQL_NTS, table.data(), SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE))) {
      while (Succeeded(api.SQLFetch(c.Stmt))) list.push_back(Column(api, c.Stmt, kSpecialColumnsColumn));
    }
    CloseCursor(&c);
  });
}

void TcsODBCDriver::GetIndexFieldNames(const std::string& tableName, const std::string& indexName,
                                       std::vector<std::string>& list) {
  list.clear();
  OnMainStatement([&](TConnectionHandle& c) {
    const TODBCApi& api = c.Api();
    TableName t = SplitTableName(tableName);
    auto catalog = Sz(t.Catalog), schema = Sz(t.Schema), table = Sz(t.Table);
    CheckStatementResult(c, api.SQLStatistics(c.Stmt, OrNull(catalog), SQL_NTS, OrNull(schema), SQL_NTS, table.data(),
                                              SQL_NTS, SQL_INDEX_ALL, SQL_QUICK));
    bool lastDescending = false;
    while (Succeeded(api.SQLFetch(c.Stmt))) {
      if (Column(api, c.Stmt, kStatisticsIndexName) != indexName) continue;
      list.push_back(Column(api, c.Stmt, kStatisticsColumn));
      lastDescending = Column(api, c.Stmt, kStatisticsOrder) == "D";
    }
    if (lastDescending && !list.empty()) list.back() += " DESC";
    CloseCursor(&c);
  });
}

}  // namespace kalvora::dataaccess
