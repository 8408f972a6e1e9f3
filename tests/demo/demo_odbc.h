// A minimal ODBC client for the tests of the demo host, and the connection
// strings that the programs build from the demo's Tessaro.ini.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/readback.h"
#include "tests/support/tempfolder.h"

namespace demotest {

using TTempFolder = kalvora::testsupport::TTempFolder;

// ---- a minimal ODBC client --------------------------------------------------

inline std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Records are numbered from 1 and read until the driver manager has none left, so a handle
    // without records gives an empty string. A message too long for the buffer comes back cut with
    // SQL_SUCCESS_WITH_INFO, which still counts as succeeded.
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length))) break;
    text += reinterpret_cast<char*>(state);
    text += ':';
    text += reinterpret_cast<char*>(message);
    text += '\n';
  }
  return text;
}

struct OdbcError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// SQL_SUCCEEDED accepts SQL_SUCCESS_WITH_INFO as well, so warnings pass. SQL_NO_DATA does not
// count as success and would throw here, which is why fetch() and read() test for it first. The
// handle must be the one the failed call used, since its diagnostics hang on that handle.
inline void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (!SQL_SUCCEEDED(rc)) throw OdbcError(std::string(what) + ": " + diagnostics(type, handle));
}

struct Column {
  std::string name;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
};

// Owns one environment and one connection handle; copying is deleted because two owners would free
// them twice. A Statement keeps a child handle of the connection, so it has to be destroyed before
// its Connection.
class Connection {
 public:
  explicit Connection(const std::string& connect) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The version must be set before a connection handle is allocated from the environment. The
    // number travels in the pointer argument itself, not behind it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string text = connect;
    // With SQL_DRIVER_NOPROMPT an incomplete connection string fails and throws instead of opening
    // a dialog, which would hang an unattended test.
    check(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc_, "connect");
    connected_ = true;
  }
  ~Connection() {
    // Torn down in the reverse order of construction: a connection has to be closed before its
    // handle can be freed, and the environment goes after the connection made from it.
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SQLHDBC handle() const { return dbc_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

// A bound parameter value: text or an integer.
using Param = std::variant<std::string, SQLINTEGER>;

// One statement handle for one query: call execute(), then describe() or fetch(), and text() or
// bytes() after a fetch() that returned true. Nothing here closes the cursor between queries, so a
// new query takes a new Statement.
class Statement {
 public:
  explicit Statement(const Connection& c) { SQLAllocHandle(SQL_HANDLE_STMT, c.handle(), &stmt_); }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  SQLHSTMT handle() const { return stmt_; }

  void execute(const std::string& sql) {
    std::string text = sql;
    check(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS), SQL_HANDLE_STMT, stmt_, sql.c_str());
  }

  // Runs `sql` with its parameter markers bound in order, as the programs
  // bind request values: text as character data, a number as an integer.
  void execute(const std::string& sql, const std::vector<Param>& params) {
    // SQLBindParameter keeps addresses and the driver reads the values at SQLExecute, so they are
    // copied into the members. Both vectors get their full size before the loop; growing one after
    // a bind would leave the driver with dangling pointers.
    params_ = params;
    lengths_.assign(params_.size(), 0);
    std::string text = sql;
    check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS), SQL_HANDLE_STMT, stmt_, sql.c_str());
    for (std::size_t i = 0; i < params_.size(); ++i) {
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (auto* value = std::get_if<std::string>(&params_[i])) {
        lengths_[i] = static_cast<SQLLEN>(value->size());
        // An empty text is declared with column size 1, since drivers may reject a size of 0. Its
        // length entry stays 0, so it is still bound as an empty string and not as NULL.
        rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                              std::max<SQLULEN>(value->size(), 1), 0, value->data(), lengths_[i], &lengths_[i]);
      } else {
        rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                              &std::get<SQLINTEGER>(params_[i]), 0, nullptr);
      }
      check(rc, SQL_HANDLE_STMT, stmt_, "bind");
    }
    check(SQLExecute(stmt_), SQL_HANDLE_STMT, stmt_, sql.c_str());
  }

  std::vector<Column> describe() {
    SQLSMALLINT count = 0;
    // A statement without a result set reports 0 columns and gives an empty vector.
    check(SQLNumResultCols(stmt_, &count), SQL_HANDLE_STMT, stmt_, "columns");
    std::vector<Column> columns;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
      SQLCHAR name[256] = {};
      SQLSMALLINT length = 0, digits = 0, nullable = 0;
      Column c;
      check(SQLDescribeCol(stmt_, i, name, sizeof name, &length, &c.type, &c.size, &digits, &nullable), SQL_HANDLE_STMT,
            stmt_, "describe");
      c.name = reinterpret_cast<char*>(name);
      columns.push_back(c);
    }
    return columns;
  }

  bool fetch() {
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return false;
    check(rc, SQL_HANDLE_STMT, stmt_, "fetch");
    return true;
  }

  // The column's value as text (UTF-8), read in pieces; nullopt for NULL.
  std::optional<std::string> text(SQLUSMALLINT column) { return read(column, SQL_C_CHAR); }

  std::optional<std::string> bytes(SQLUSMALLINT column) { return read(column, SQL_C_BINARY); }

 private:
  // SQLGetData hands over a long value in pieces. A text of 5000 bytes fills the buffer with 4095
  // and a warning, then the next call brings the other 905 with SQL_SUCCESS and ends the loop.
  // ODBC answers SQL_NO_DATA when a finished column is read again, so read each column once per
  // row.
  std::optional<std::string> read(SQLUSMALLINT column, SQLSMALLINT ctype) {
    std::string value;
    std::array<char, 4096> buffer{};
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(stmt_, column, ctype, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
      if (rc == SQL_NO_DATA) break;
      check(rc, SQL_HANDLE_STMT, stmt_, "get data");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      // Character data ends with a zero byte in every piece, which takes one of the 4096 bytes;
      // binary data has none.
      const std::size_t room = ctype == SQL_C_CHAR ? buffer.size() - 1 : buffer.size();
      // The indicator holds the length that was left before this call, or SQL_NO_TOTAL when the
      // driver cannot tell, so it can exceed what the buffer received.
      const std::size_t got = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room
                                  ? room
                                  : static_cast<std::size_t>(indicator);
      value.append(buffer.data(), got);
      if (rc == SQL_SUCCESS) break;
    }
    return value;
  }

  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::vector<Param> params_;  // bound values, kept until the statement ends
  std::vector<SQLLEN> lengths_;
};

// ---- the demo's settings, read as the programs read them ----------------------

// Tessaro.ini: sections and keys without regard to case, windows-1252 text
// (the demo writes only ASCII), blanks around values dropped.
inline std::map<std::string, std::string> readSettings(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::map<std::string, std::string> values;
  std::string line, section;
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto trim = [](std::string s) {
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    // The test for npos covers a text of blanks only, where substr would throw. The carriage
    // return counts as a blank because the file is read in binary mode.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = lower(line.substr(1, line.size() - 2));
      continue;
    }
    // Only the first "=" splits the line: "Administrator=uid=a,uid=b" gives the value
    // "uid=a,uid=b". A key repeated in its section keeps the last value.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[section + "/" + lower(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
  }
  return values;
}

// The key is looked up as given, so write it in lower case as "section/key". The fallback stands
// in for a missing key only; a key present with an empty value returns the empty text.
inline std::string setting(const std::map<std::string, std::string>& s, const std::string& key,
                           const std::string& fallback = {}) {
  const auto it = s.find(key);
  return it == s.end() ? fallback : it->second;
}

// The connection strings the programs build from the settings: parameter
// lines in order, each followed by ";", then the driver (the data access
// library's rule).
struct HostStrings {
  std::string reportQs36f;    // report service, "Client Access ODBC Driver (32-bit)"
  std::string reloadedQs36f;  // the same after a second settings load
  std::string webQs36f;       // supplier-invoice application, "iSeries Access ODBC Driver"
  std::string padb;           // personnel database, "SQL Server"
  std::string faktdb;         // invoice-image database, "SQL Server"
};

inline HostStrings hostStrings(const std::filesystem::path& host) {
  const auto s = readSettings(host / "Tessaro.ini");
  auto line = [](const std::string& key, const std::string& value) {
    return value.empty() ? std::string() : key + "=" + value + ";";
  };
  const std::string user = setting(s, "settings/user");
  const std::string password = setting(s, "settings/password");
  const std::string system = setting(s, "settings/system");
  HostStrings h;
  // System and DBQ are written even when empty, unlike the keywords made by line(). The default
  // value carries semicolons, so it expands to the three keywords DBQ, SORTTYPE and LANGUAGEID.
  const std::string driverLine =
      "System=" + system + ";DBQ=" + setting(s, "settings/databasename", "QS36F;SORTTYPE=2;LANGUAGEID=SVE") + ";";
  const std::string login = line("UID", user) + line("PWD", password);
  h.reportQs36f = login + driverLine + "Driver={Client Access ODBC Driver (32-bit)}";
  // Each load adds the driver line once more; its keywords then repeat.
  h.reloadedQs36f = login + driverLine + driverLine + "Driver={Client Access ODBC Driver (32-bit)}";
  h.webQs36f = line("UID", user) + line("PWD", password) + line("DBQ", setting(s, "settings/databasename", "QS36F")) +
               line("System", system) + "Driver={iSeries Access ODBC Driver}";
  h.padb = line("UID", setting(s, "pervala/username")) + line("PWD", setting(s, "pervala/password")) +
           "Server=" + setting(s, "pervala/server") + ";Database=" + setting(s, "pervala/databasename", "PADB") +
           ";Driver={SQL Server}";
  h.faktdb = line("UID", setting(s, "saldo/fakturauser")) + line("PWD", setting(s, "saldo/fakturapassword")) +
             line("Server", setting(s, "saldo/fakturaserver")) +
             line("Database", setting(s, "saldo/fakturadb", "kelbo")) + "Driver={SQL Server}";
  return h;
}

// Returns the first column of the first row and ignores further rows. An empty result throws, so
// it cannot pass for a value, and NULL reads as "<NULL>".
inline std::string scalar(const Connection& c, const std::string& sql) {
  Statement st(c);
  st.execute(sql);
  if (!st.fetch()) throw std::runtime_error("no row: " + sql);
  return st.text(1).value_or("<NULL>");
}

inline std::string runCommand(const std::string& command) { return kalvora::testsupport::RunCommand(command); }

}  // namespace demotest
