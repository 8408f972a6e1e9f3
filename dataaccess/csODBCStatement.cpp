// Statements of the ODBC driver: execution with bound parameters, result columns, fetching
// rows into a dataset's record buffer, diagnostics, and the catalog operations.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "dataaccess/csODBC.h"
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

// Day number of a civil date, 1 = 0001-01-01; false for no calendar date.
bool EncodeDay(int y, int m, int d, int32_t& day) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
    // Days from 0001-01-01 (proleptic Gregorian) through the civil algorithm.
    const int yy = y - (m <= 2);
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t daysFrom0000_03_01 = int64_t{era} * 146097 + doe;
    day = static_cast<int32_t>(daysFrom0000_03_01 - 306 + 1);  // 0001-01-01 is day 1
    return true;
}

bool EncodeTime(const SQL_TIMESTAMP_STRUCT& ts, int32_t& ms) {
    if (ts.hour > 23 || ts.minute > 59 || ts.second > 59 || ts.fraction >= 1000000000U)
        return false;
    ms = static_cast<int32_t>(ts.hour * 3600000 + ts.minute * 60000 + ts.second * 1000 +
                              ts.fraction / 1000000U);
    return true;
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

TFieldType SQLTypeToFieldType(SQLSMALLINT sqlType, SQLULEN columnSize,
                              SQLSMALLINT decimalDigits) {
    switch (sqlType) {
        case SQL_NUMERIC: case SQL_DECIMAL:
            if (decimalDigits > 0) return ftFloat;
            if (columnSize < 3) return ftSmallint;
            if (columnSize < 10) return ftInteger;
            return ftLargeint;
        case SQL_BIGINT: return ftLargeint;
        case SQL_INTEGER: return ftInteger;
        case SQL_SMALLINT: case SQL_TINYINT: return ftSmallint;
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: return ftFloat;
        case SQL_DATE: case SQL_TYPE_DATE: return ftDate;
        case SQL_TIME: case SQL_TYPE_TIME: return ftTime;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return ftDateTime;
        // Text without a known width, or wider than a string field holds, is read as a memo
        // so that no value comes back empty or cut.
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
            if (columnSize == 0 || columnSize > static_cast<SQLULEN>(kMaxTextColumn)) return ftMemo;
            return ftString;
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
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
        case ftInteger: case ftAutoInc: return SQL_INTEGER;
        case ftBoolean: return SQL_BIT;
        case ftFloat: case ftCurrency: return SQL_FLOAT;
        case ftLargeint: return SQL_BIGINT;
        case ftBytes: case ftVarBytes: return SQL_BINARY;
        case ftBlob: return SQL_LONGVARBINARY;
        case ftMemo: return SQL_LONGVARCHAR;
        default: return SQL_CHAR;
    }
}

SQLSMALLINT FieldTypeToCType(TFieldType fieldType) {
    switch (fieldType) {
        case ftSmallint: return SQL_C_SSHORT;
        case ftInteger: case ftAutoInc: return SQL_C_LONG;
        case ftBoolean: return SQL_C_BIT;
        case ftFloat: case ftCurrency: return SQL_C_DOUBLE;
        case ftLargeint: return SQL_C_SBIGINT;
        case ftBytes: case ftVarBytes: case ftBlob: return SQL_C_BINARY;
        default: return SQL_C_CHAR;
    }
}

// --- diagnostics ---

namespace {

// Adds the diagnostic records of a failed call to the driver's pending error. Answers
// whether a record says that the connection is gone (see IsConnectionState).
bool CollectDiagnostics(TcsCustomSQLDriver& driver, const TODBCApi& api, SQLSMALLINT handleType,
                        SQLHANDLE handle, SQLRETURN result) {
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
    if (CollectDiagnostics(*this, handle.Api(), SQL_HANDLE_DBC, handle.Dbc, result))
        handle.Broken = true;
    RaisePendingError();
    throw EcsSQLError(result, ODBCResultName(result));  // not reached: an error was pending
}

void TcsODBCDriver::CheckStatementResult(TConnectionHandle& handle, SQLRETURN result) {
    if (Succeeded(result)) return;
    if (CollectDiagnostics(*this, handle.Api(), SQL_HANDLE_STMT, handle.Stmt, result))
        handle.Broken = true;
    RaisePendingError();
    throw EcsSQLError(result, ODBCResultName(result));  // not reached: an error was pending
}

void TcsODBCDriver::RaiseDriverError(const TODBCApi& api, SQLSMALLINT handleType,
                                     SQLHANDLE handle, SQLRETURN result) {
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

SQLRETURN TcsODBCDriver::BindAndExecute(TConnectionHandle& c, TcsParams& params, bool prepared,
                                        const std::string& sql) {
    const TODBCApi& api = c.Api();
    // The column size of text parameters: the largest SQL_CHAR the data source offers,
    // asked once per connection (the answer does not change while it is open).
    auto text = Sz(sql);
    if (!c.TextColumnSize) {
        // Asked on the connection's own statement, so that a prepared one stays prepared.
        SQLINTEGER textColumnSize = 0;
        {
            std::unique_lock<std::mutex> shared;
            if (c.SharedTypeInfoTable) shared = std::unique_lock(SQLiteTypeInfoLock());
            const SQLHSTMT own = c.OwnStmt;
            if (!Succeeded(api.SQLGetTypeInfo(own, SQL_CHAR)))
                RaiseDriverError(api, SQL_HANDLE_STMT, own, SQL_ERROR);
            SQLINTEGER size = 0;
            SQLLEN indicator = 0;
            api.SQLBindCol(own, 3, SQL_C_LONG, &size, 0, &indicator);
            while (Succeeded(api.SQLFetch(own)))
                textColumnSize = indicator == SQL_NULL_DATA ? 0 : size;
            api.SQLFreeStmt(own, SQL_UNBIND);
            api.SQLFreeStmt(own, SQL_CLOSE);
        }
        c.TextColumnSize = textColumnSize;
    }
    const SQLINTEGER textColumnSize = *c.TextColumnSize;

    std::vector<ParamElement> elements(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        TcsParam& p = params[i];
        ParamElement& e = elements[i];
        const SQLSMALLINT cType = FieldTypeToCType(p.DataType);
        const SQLSMALLINT sqlType = FieldTypeToSQLType(p.DataType);
        const SQLSMALLINT direction = p.ParamType == ptOutput        ? SQL_PARAM_OUTPUT
                                      : p.ParamType == ptInputOutput ? SQL_PARAM_INPUT_OUTPUT
                                                                     : SQL_PARAM_INPUT;
        const bool atExec = !p.IsNull() && direction == SQL_PARAM_INPUT &&
                            (cType == SQL_C_CHAR || cType == SQL_C_BINARY);
        SQLLEN dataSize = 0;
        if (p.IsNull()) {
            e.Indicator = SQL_NULL_DATA;
        } else if (atExec) {
            // Sent at execution; the length form of the marker, because some drivers
            // (SQLite's) size the value from it.
            dataSize = static_cast<SQLLEN>(p.AsString().size());
            e.Indicator = SQL_LEN_DATA_AT_EXEC(dataSize);
        } else {
            auto put = [&](const void* v, SQLLEN n) {
                dataSize = std::min(n, kParamDataSize);
                std::memcpy(e.Data, v, static_cast<std::size_t>(dataSize));
            };
            switch (p.DataType) {
                case ftSmallint: { const int16_t v = static_cast<int16_t>(p.AsLargeInt()); put(&v, 2); break; }
                case ftInteger: case ftAutoInc: { const int32_t v = static_cast<int32_t>(p.AsLargeInt()); put(&v, 4); break; }
                case ftBoolean: { const char v = p.AsBoolean() ? 1 : 0; put(&v, 1); break; }
                case ftFloat: case ftCurrency: { const double v = p.AsFloat(); put(&v, 8); break; }
                case ftLargeint: { const int64_t v = p.AsLargeInt(); put(&v, 8); break; }
                default: {
                    const std::string s = p.AsString();
                    if (cType == SQL_C_CHAR) {
                        // Text with its terminating zero; the indicator is the text length.
                        const SQLLEN n = std::min<SQLLEN>(static_cast<SQLLEN>(s.size()),
                                                          kParamDataSize - 1);
                        std::memcpy(e.Data, s.data(), static_cast<std::size_t>(n));
                        e.Data[n] = 0;
                        dataSize = n;
                    } else {
                        put(s.data(), static_cast<SQLLEN>(s.size()));
                    }
                }
            }
            e.Indicator = dataSize;
        }
        SQLULEN columnSize;
        if (p.IsNull())
            columnSize = 1;
        else if (IsBlobType(p.DataType) && p.DataType != ftParadoxOle &&
                 p.DataType != ftDBaseOle && p.DataType != ftTypedBinary)
            columnSize = static_cast<SQLULEN>(std::max<SQLLEN>(dataSize, 1));
        else if (cType == SQL_C_CHAR)
            columnSize = static_cast<SQLULEN>(
                std::clamp<SQLLEN>(textColumnSize, 1, kParamDataSize));
        else
            columnSize = kParamDataSize;
        // A data-at-execution parameter carries its position (from 1) as its token.
        SQLPOINTER value = atExec ? reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(i + 1))
                                  : static_cast<SQLPOINTER>(e.Data);
        CheckStatementResult(
            c, api.SQLBindParameter(c.Stmt, static_cast<SQLUSMALLINT>(i + 1), direction, cType,
                                    sqlType, columnSize, 0, value, atExec ? 0 : kParamDataSize,
                                    &e.Indicator));
    }

    SQLRETURN r = prepared ? api.SQLExecute(c.Stmt) : api.SQLExecDirect(c.Stmt, text.data(), SQL_NTS);
    while (r == SQL_NEED_DATA) {
        SQLPOINTER token = nullptr;
        r = api.SQLParamData(c.Stmt, &token);
        if (r != SQL_NEED_DATA) break;
        const auto index = static_cast<std::size_t>(reinterpret_cast<intptr_t>(token)) - 1;
        if (index >= params.size()) break;
        // Text, dates and memos go as their text (a memo without a terminating zero);
        // byte strings and blobs as their bytes.
        const std::string value = params[index].AsString();
        static char empty = 0;
        api.SQLPutData(c.Stmt, value.empty() ? &empty : const_cast<char*>(value.data()),
                       static_cast<SQLLEN>(value.size()));
    }
    // The values were taken at execution; a statement kept for its next run holds no
    // pointer to this call's buffers.
    if (prepared) api.SQLFreeStmt(c.Stmt, SQL_RESET_PARAMS);

    for (std::size_t i = 0; i < params.size(); ++i) {
        TcsParam& p = params[i];
        if (p.ParamType != ptOutput && p.ParamType != ptInputOutput) continue;
        const ParamElement& e = elements[i];
        if (e.Indicator == SQL_NULL_DATA) {
            p.Clear();
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::clamp<SQLLEN>(
            e.Indicator == SQL_NO_TOTAL ? kParamDataSize : e.Indicator, 0, kParamDataSize));
        switch (p.DataType) {
            case ftSmallint: { int16_t v; std::memcpy(&v, e.Data, 2); p.SetValue(int64_t{v}); break; }
            case ftInteger: case ftAutoInc: { int32_t v; std::memcpy(&v, e.Data, 4); p.SetValue(int64_t{v}); break; }
            case ftBoolean: p.SetValue(e.Data[0] != 0); break;
            case ftFloat: case ftCurrency: { double v; std::memcpy(&v, e.Data, 8); p.SetValue(v); break; }
            case ftLargeint: { int64_t v; std::memcpy(&v, e.Data, 8); p.SetValue(v); break; }
            default: p.SetValue(std::string(e.Data, strnlen(e.Data, n))); break;
        }
    }
    return r;
}

bool TcsODBCDriver::UsePrepared(TConnectionHandle& c, const std::string& sql, bool& gone) {
    const TODBCApi& api = c.Api();
    auto& prepared = c.Prepared;
    const auto found = std::find_if(prepared.begin(), prepared.end(),
                                    [&](const TConnectionHandle::TPrepared& p) { return p.Text == sql; });
    if (found != prepared.end()) {
        std::rotate(found, found + 1, prepared.end());  // the most recently used goes last
        c.Stmt = prepared.back().Stmt;
        return true;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    {
        std::lock_guard lock(ODBCHandleLock());
        if (!Succeeded(api.SQLAllocHandle(SQL_HANDLE_STMT, c.Dbc, &stmt)))
            throw EODBCDriverError("Unable to allocate statement handle");
    }
    api.SQLSetStmtOption(stmt, SQL_QUERY_TIMEOUT, static_cast<SQLULEN>(FQueryTimeout.load()));
    auto text = Sz(sql);
    const SQLRETURN r = api.SQLPrepare(stmt, text.data(), static_cast<SQLINTEGER>(sql.size()));
    if (!Succeeded(r)) {
        // A statement that does not prepare is not kept.
        gone = CollectDiagnostics(*this, api, SQL_HANDLE_STMT, stmt, r);
        c.Stmt = c.OwnStmt;
        std::lock_guard lock(ODBCHandleLock());
        api.SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return false;
    }
    if (prepared.size() >= TConnectionHandle::kMaxPrepared) {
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

bool TcsODBCDriver::DescribeFields(TcsDriverDataset& dataset) {
    TcsConnection* connection = dataset.GetConnection();
    if (!connection) return false;
    TConnectionHandle& c = Handle(connection);
    if (c.ColumnCount < 1) return false;
    const TODBCApi& api = c.Api();
    for (SQLUSMALLINT n = 1; n <= static_cast<SQLUSMALLINT>(c.ColumnCount); ++n) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, sqlType = 0, decimals = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLULEN columnSize = 0;
        api.SQLDescribeCol(c.Stmt, n, name, sizeof name, &nameLength, &sqlType, &columnSize,
                           &decimals, &nullable);
        std::string fieldName(reinterpret_cast<char*>(name));
        if (fieldName.empty()) fieldName = "Column" + std::to_string(n);
        TFieldType type = SQLTypeToFieldType(sqlType, columnSize, decimals);
        bool required = nullable == SQL_NO_NULLS && type != ftBlob && type != ftMemo;
        bool readOnly = false;
        SQLLEN attribute = 0;
        if (Succeeded(api.SQLColAttribute(c.Stmt, n, SQL_COLUMN_UPDATABLE, nullptr, 0, nullptr,
                                          &attribute)) &&
            attribute == SQL_ATTR_READONLY)
            readOnly = true;
        attribute = 0;
        if (Succeeded(api.SQLColAttribute(c.Stmt, n, SQL_COLUMN_MONEY, nullptr, 0, nullptr,
                                          &attribute)) &&
            attribute == SQL_TRUE)
            type = ftCurrency;
        attribute = 0;
        int size = 0;
        switch (type) {
            case ftString: case ftWideString:
                // Characters as the driver counts them; the slot holds their UTF-8 bytes.
                size = static_cast<int>(std::min<SQLULEN>(columnSize, kMaxTextColumn)) *
                       kUtf8BytesPerChar;
                break;
            case ftBCD: case ftBytes: case ftVarBytes:
                size = static_cast<int>(std::min<SQLULEN>(columnSize, kMaxTextColumn));
                break;
            default: break;
        }
        if (Succeeded(api.SQLColAttribute(c.Stmt, n, SQL_COLUMN_AUTO_INCREMENT, nullptr, 0,
                                          nullptr, &attribute)) &&
            attribute == SQL_TRUE) {
            type = ftAutoInc;
            required = false;
            readOnly = false;
            size = 0;
        }
        dataset.AddFieldDef(fieldName, type, size, required, n, readOnly, decimals);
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
                                                    SQL_DESC_BASE_COLUMN_NAME, name, sizeof name,
                                                    &length, nullptr);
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
std::optional<std::string_view> ReadLongValue(TcsODBCDriver& driver, TConnectionHandle& c,
                                              SQLUSMALLINT column, SQLSMALLINT cType,
                                              std::string& scratch) {
    constexpr std::size_t kFirstPiece = 65536;
    const std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
    const TODBCApi& api = c.Api();
    std::size_t have = 0;
    std::size_t want = kFirstPiece;
    for (bool first = true;; first = false) {
        if (scratch.size() < have + want) scratch.resize(have + want);
        const std::size_t room = scratch.size() - have;
        SQLLEN indicator = 0;
        const SQLRETURN r = api.SQLGetData(c.Stmt, column, cType, scratch.data() + have,
                                           static_cast<SQLLEN>(room), &indicator);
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
        want = more && indicator != SQL_NO_TOTAL
                   ? static_cast<std::size_t>(indicator) - space + terminator
                   : std::max(have, kFirstPiece);
    }
    return std::string_view(scratch.data(), have);
}

// The bytes of a blob read as the SQLite ODBC driver's text of it, X'<hex digits>' with
// either case of X, as its own binary conversion takes it; a value in any other form
// (text stored in a blob column) is its bytes as they stand. Hex text that does not
// decode is damage, an error as the driver's own conversion makes it.
std::string_view BlobFromHexText(std::string_view form, std::string& bytes) {
    if (form.size() < 2 || (form[0] != 'X' && form[0] != 'x') || form[1] != '\'' ||
        form.back() != '\'')
        return form;
    const std::string_view hex = form.size() > 3 ? form.substr(2, form.size() - 3) : "";
    if (!text::HexDecode(hex, bytes))
        throw EODBCDriverError("A blob value from the driver is damaged: its hexadecimal text "
                               "does not decode");
    return bytes;
}

}  // namespace

bool TcsODBCDriver::FetchRecord(TcsDriverDataset& dataset, std::byte* buffer) {
    TcsConnection* connection = dataset.GetConnection();
    if (!connection) throw Exception("Dataset not connected");
    TConnectionHandle& c = Handle(connection);
    const TODBCApi& api = c.Api();
    const SQLRETURN fetched = api.SQLFetch(c.Stmt);
    if (fetched == SQL_NO_DATA) return false;
    CheckStatementResult(c, fetched);

    // Every result column in order; the dataset answers which ones have a field.
    const int count = c.ColumnCount > 0 ? c.ColumnCount : dataset.FieldCount();
    for (int fieldNo = 1; fieldNo <= count; ++fieldNo) {
        TcsFieldDesc field;
        if (!dataset.FindDataField(fieldNo, field)) continue;
        const auto column = static_cast<SQLUSMALLINT>(fieldNo);
        SQLLEN indicator = 0;
        auto get = [&](SQLSMALLINT cType, void* target, SQLLEN length) {
            CheckStatementResult(c, api.SQLGetData(c.Stmt, column, cType, target, length,
                                                   &indicator));
            return indicator != SQL_NULL_DATA;
        };
        // A fixed-size value read as its C type and stored as it stands.
        auto storeScalar = [&]<typename T>(SQLSMALLINT cType, T value) {
            if (get(cType, &value, sizeof value))
                StoreFieldData(dataset, fieldNo, &value, sizeof value, buffer);
            else
                StoreNull(dataset, fieldNo, buffer);
        };
        switch (field.DataType) {
            case ftString: case ftFixedChar: case ftWideString: {
                const std::size_t size = static_cast<std::size_t>(std::max(field.Size, 0));
                // One scratch buffer per thread, grown to the widest string field read.
                thread_local std::vector<char> text;
                if (text.size() < size + 1) text.resize(size + 1);
                if (!get(SQL_C_CHAR, text.data(), static_cast<SQLLEN>(size + 1))) {
                    StoreNull(dataset, fieldNo, buffer);
                    break;
                }
                std::size_t n = strnlen(text.data(), size);
                if (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(size))
                    n = CompleteUtf8(text.data(), n);
                while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
                text[n] = 0;
                StoreFieldData(dataset, fieldNo, text.data(), n + 1, buffer);
                break;
            }
            case ftSmallint: storeScalar(SQL_C_SSHORT, int16_t{0}); break;
            case ftInteger: case ftAutoInc: storeScalar(SQL_C_SLONG, int32_t{0}); break;
            case ftBoolean: {
                unsigned char bit = 0;
                if (get(SQL_C_BIT, &bit, 1)) {
                    const int16_t v = bit ? 1 : 0;
                    StoreFieldData(dataset, fieldNo, &v, 2, buffer);
                } else {
                    StoreNull(dataset, fieldNo, buffer);
                }
                break;
            }
            case ftFloat: case ftCurrency: storeScalar(SQL_C_DOUBLE, double{0}); break;
            case ftLargeint: storeScalar(SQL_C_SBIGINT, int64_t{0}); break;
            case ftDate: case ftTime: case ftDateTime: {
                SQL_TIMESTAMP_STRUCT ts{};
                if (!get(SQL_C_TIMESTAMP, &ts, sizeof ts)) {
                    StoreNull(dataset, fieldNo, buffer);
                    break;
                }
                int32_t day = 0, ms = 0;
                const bool dateOk = EncodeDay(ts.year, ts.month, ts.day, day);
                const bool timeOk = EncodeTime(ts, ms);
                if (field.DataType == ftDate) {
                    if (!dateOk) throw EConvertError("Invalid argument to date encode");
                    StoreFieldData(dataset, fieldNo, &day, 4, buffer);
                } else if (field.DataType == ftTime) {
                    if (!timeOk) throw EConvertError("Invalid argument to time encode");
                    StoreFieldData(dataset, fieldNo, &ms, 4, buffer);
                } else if (dateOk && timeOk) {
                    const double v = double(day) * 86400000.0 + ms;
                    StoreFieldData(dataset, fieldNo, &v, 8, buffer);
                } else {
                    StoreNull(dataset, fieldNo, buffer);
                }
                break;
            }
            case ftBytes: case ftVarBytes: {
                char bytes[255];
                if (!get(SQL_C_BINARY, bytes, sizeof bytes)) {
                    StoreNull(dataset, fieldNo, buffer);
                    break;
                }
                SQLLEN n = indicator == SQL_NO_TOTAL ? SQLLEN(sizeof bytes) : indicator;
                n = std::clamp<SQLLEN>(n, 0, std::min<SQLLEN>(sizeof bytes, field.Size));
                StoreFieldData(dataset, fieldNo, bytes, static_cast<std::size_t>(n), buffer);
                break;
            }
            case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
            case ftDBaseOle: case ftTypedBinary: {
                // Memo text is asked for as characters, so that the driver converts
                // national-character data to the connection's encoding.
                const bool text = field.DataType == ftMemo || field.DataType == ftFmtMemo;
                const bool hexText = !text && c.BlobsAsHexText;
                std::string read, decoded;
                std::optional<std::string_view> value =
                    ReadLongValue(*this, c, column, text || hexText ? SQL_C_CHAR : SQL_C_BINARY,
                                  read);
                if (value && hexText) value = BlobFromHexText(*value, decoded);
                if (!value) {
                    StoreNull(dataset, fieldNo, buffer);
                } else if (field.DataType == ftMemo && value->find('\x1a') != value->npos) {
                    std::string memo;
                    memo.reserve(value->size() + 16);
                    for (char ch : *value) {
                        if (ch == '\x1a') memo += "\r\n";
                        else memo += ch;
                    }
                    StoreBlob(dataset, fieldNo, memo, buffer);
                } else {
                    StoreBlob(dataset, fieldNo, *value, buffer);
                }
                break;
            }
            default:
                StoreNull(dataset, fieldNo, buffer);
                break;
        }
    }
    return true;
}

// --- catalog ---

namespace {

std::string Column(const TODBCApi& api, SQLHSTMT stmt, SQLUSMALLINT column) {
    SQLCHAR text[129] = {};
    SQLLEN indicator = 0;
    if (!Succeeded(api.SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &indicator)) ||
        indicator == SQL_NULL_DATA)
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
    else if (parts.size() == 2) { t.Schema = parts[0]; t.Table = parts[1]; }
    else { t.Catalog = parts[0]; t.Schema = parts[1]; t.Table = parts[2]; }
    return t;
}

SQLCHAR* OrNull(std::vector<SQLCHAR>& v) { return v.size() > 1 ? v.data() : nullptr; }

}  // namespace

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
    while (Succeeded(env->Api().SQLDataSources(env->Handle(), direction, name, sizeof name,
                                               &length, nullptr, 0, nullptr))) {
        list.emplace_back(reinterpret_cast<char*>(name));
        direction = SQL_FETCH_NEXT;
    }
}

void TcsODBCDriver::GetDatabaseNames(std::vector<std::string>& list) {
    list.clear();
    OnMainStatement([&](TConnectionHandle& c) {
        const TODBCApi& api = c.Api();
        SQLCHAR all[] = SQL_ALL_CATALOGS, none[] = "";
        CheckStatementResult(c, api.SQLTables(c.Stmt, all, SQL_NTS, none, SQL_NTS, none, SQL_NTS,
                                              nullptr, 0));
        while (Succeeded(api.SQLFetch(c.Stmt))) list.push_back(Column(api, c.Stmt, 1));
        CloseCursor(&c);
    });
}

void TcsODBCDriver::GetTableNames(const std::string& catalog, const std::string& pattern,
                                  bool systemTables, std::vector<std::string>& list) {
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
        CheckStatementResult(c, api.SQLTables(c.Stmt, nullptr, 0, nullptr, 0,
                                              OrNull(tablePattern), SQL_NTS, types.data(),
                                              SQL_NTS));
        while (Succeeded(api.SQLFetch(c.Stmt))) {
            std::string name = std::string(text::TrimControls(Column(api, c.Stmt, 3)));
            const std::string schema = std::string(text::TrimControls(Column(api, c.Stmt, 2)));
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
        CheckStatementResult(c, api.SQLStatistics(c.Stmt, OrNull(catalog), SQL_NTS,
                                                  OrNull(schema), SQL_NTS, table.data(), SQL_NTS,
                                                  SQL_INDEX_ALL, SQL_QUICK));
        while (Succeeded(api.SQLFetch(c.Stmt))) {
            SQLSMALLINT type = 0;
            SQLLEN indicator = 0;
            api.SQLGetData(c.Stmt, 7, SQL_C_SHORT, &type, sizeof type, &indicator);
            if (type == SQL_TABLE_STAT) continue;
            std::string name = Column(api, c.Stmt, 6);
            if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
        }
        CloseCursor(&c);
    });
}

void TcsODBCDriver::GetKeyFieldNames(const std::string& tableName,
                                     std::vector<std::string>& list) {
    list.clear();
    OnMainStatement([&](TConnectionHandle& c) {
        const TODBCApi& api = c.Api();
        TableName t = SplitTableName(tableName);
        auto catalog = Sz(t.Catalog), schema = Sz(t.Schema), table = Sz(t.Table);
        if (Succeeded(api.SQLPrimaryKeys(c.Stmt, OrNull(catalog), SQL_NTS, OrNull(schema),
                                         SQL_NTS, table.data(), SQL_NTS))) {
            while (Succeeded(api.SQLFetch(c.Stmt))) list.push_back(Column(api, c.Stmt, 4));
        } else if (Succeeded(api.SQLSpecialColumns(c.Stmt, SQL_BEST_ROWID, OrNull(catalog),
                                                   SQL_NTS, OrNull(schema), SQL_NTS, table.data(),
                                                   SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE))) {
            while (Succeeded(api.SQLFetch(c.Stmt))) list.push_back(Column(api, c.Stmt, 2));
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
        CheckStatementResult(c, api.SQLStatistics(c.Stmt, OrNull(catalog), SQL_NTS,
                                                  OrNull(schema), SQL_NTS, table.data(), SQL_NTS,
                                                  SQL_INDEX_ALL, SQL_QUICK));
        bool lastDescending = false;
        while (Succeeded(api.SQLFetch(c.Stmt))) {
            if (Column(api, c.Stmt, 6) != indexName) continue;
            list.push_back(Column(api, c.Stmt, 9));
            lastDescending = Column(api, c.Stmt, 10) == "D";
        }
        if (lastDescending && !list.empty()) list.back() += " DESC";
        CloseCursor(&c);
    });
}

}  // namespace kalvora::dataaccess
