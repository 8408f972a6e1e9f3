// Shared helpers of the login tests: the directory of the slapd fixture, requests with
// Basic credentials, settings from profile text, and the user tables and invoice recipients
// in SQLite files read through the real unixODBC driver manager under the programs' driver
// names.
#pragma once

#include <gtest/gtest.h>

#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/csODBC.h"
#include "dataaccess/csQuery.h"
#include "reportservice/core/logins.h"
#include "tests/support/loopback.h"
#include "tests/support/tempfolder.h"

namespace kalvora::core::test {

using dataaccess::TcsODBCDatabase;
using dataaccess::TcsQuery;

// The directory's users (see tests/support/slapd-fixture).
inline constexpr const char* kPeople = "ou=people,dc=kalvora,dc=test";
inline constexpr const char* kUser7Password = "Hemligt-7";
inline constexpr const char* kAdm1Password = "Åtkomst-adm1";
// With this domain a name such as "uid=adm1" is bound as "uid=adm1@kalvora.test,ou=people,…".
inline constexpr const char* kDomain = "kalvora.test,ou=people,dc=kalvora,dc=test";

// A missing or empty file is no error here: the stream yields nothing and the result is an empty
// string, which DirectoryServer turns into its exception.
inline std::string ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

inline std::string DirectoryServer() {
  const std::string port = ReadLine(std::filesystem::path(KALVORA_SLAPD_DIR) / "port");
  if (port.empty()) throw std::runtime_error("the slapd fixture is not running");
  return "127.0.0.1:" + port;
}

// A loopback port on which nothing listens.
inline std::string DeadServer() { return "127.0.0.1:" + std::to_string(::kalvora::testsupport::DeadPort()); }

// Standard alphabet with padding, as Basic credentials need. The bytes are encoded as they come,
// so UTF-8 letters such as "Å" go in as two bytes.
inline std::string Base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length from libsodium counts the terminating NUL. Three input bytes give 5, of
  // which 4 are text, and a NUL left in the string would end up inside the Authorization header.
  out.resize(out.size() - 1);
  return out;
}

// Without a login the request carries no Authorization header at all, which differs from sending
// empty credentials. Basic credentials split at the first colon, so the user name must not contain
// one, while the password may.
inline http::THttpRequest Request(const std::string& target,
                                  const std::optional<std::pair<std::string, std::string>>& login) {
  std::vector<http::THttpRequest::THeader> headers{{"Host", "localhost"}};
  if (login) headers.emplace_back("Authorization", "Basic " + Base64(login->first + ":" + login->second));
  return http::THttpRequest::Build("GET", target, std::move(headers), "");
}

inline http::THttpRequest Login(const std::string& user, const std::string& password,
                                const std::string& target = "/person.dll") {
  return Request(target, std::make_pair(user, password));
}

inline XPtr<TSettings> Settings(const std::string& ini) {
  XPtr<TSettings> s = NewObject<TSettings>();
  s->LoadFromIni(text::TIniFile::FromBytes(ini), "/tmp");
  return s;
}

// Returns "no error" when f finishes, so comparing the result with an expected message also fails
// if nothing was thrown. Only exceptions derived from std::exception are caught.
inline std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A temporary folder removed with the object.
using TTempDir = ::kalvora::testsupport::TTempFolder;

// The name given here is the one the queries below pass to SetDataBaseName, so the two must match.
inline std::unique_ptr<TcsODBCDatabase> SQLiteDatabase(const std::string& name, const std::filesystem::path& file,
                                                       const std::string& driver) {
  auto db = std::make_unique<TcsODBCDatabase>(name);
  db->SetLoginPrompt(false);
  db->SetODBCDriverName(driver);
  db->SetParams({"Database=" + file.string()});
  return db;
}

// "PADB" with PAusers and PAranges, "QS36F" with "R.LEVMOU" (host CHAR columns stored
// blank-padded and compared as the host compares them).
class LoginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PADB = SQLiteDatabase("PADB", Dir.Path() / "PADB.sqlite", "SQL Server");
    PADB->Execute(
        "create table PAusers (USERID varchar(50) not null primary key, PASSWORD varchar(255), "
        "USERNAME varchar(60), COMMENT varchar(255))");
    PADB->Execute("create table PAranges (id integer primary key, USERID varchar(50) not null, KFROM varchar(20))");
    QS36F = SQLiteDatabase("QS36F", Dir.Path() / "QS36F.sqlite", "Client Access ODBC Driver (32-bit)");
    // SQLite does not pad or cut char(n) values itself. The rtrim collation ignores trailing
    // blanks when comparing, so 'ABCD' equals 'ABCD' followed by six blanks.
    QS36F->Execute(
        "create table \"R.LEVMOU\" (MFTG integer, MUSER char(10) collate rtrim, "
        "\"MLÖS\" char(9) collate rtrim, MMOT char(30) collate rtrim)");
  }

  // A password of nullopt is stored as NULL, which is distinct from an empty string. USERID is the
  // primary key, so each id can be added once per test.
  void AddUser(const std::string& id, const std::optional<std::string>& password) {
    TcsQuery q;
    q.SetDataBaseName("PADB");
    q.SetSQL("insert into PAusers (USERID, PASSWORD, USERNAME, COMMENT) values (:id, :pw, 'Test', ' ')");
    q.ParamByName("id").SetAsString(id);
    if (password) q.ParamByName("pw").SetAsString(*password);
    else q.ParamByName("pw").Clear();
    q.Execute();
  }

  // The integer primary key is filled in by SQLite, so one user can be given several ranges.
  void AddRange(const std::string& id, const std::string& from) {
    TcsQuery q;
    q.SetDataBaseName("PADB");
    q.SetSQL("insert into PAranges (USERID, KFROM) values (:id, :kfrom)");
    q.ParamByName("id").SetAsString(id);
    q.ParamByName("kfrom").SetAsString(from);
    q.Execute();
  }

  void AddRecipient(const std::string& signature, const std::string& stored) {
    TcsQuery q;
    q.SetDataBaseName("QS36F");
    q.SetSQL("insert into \"R.LEVMOU\" values (1, :muser, :mlos, 'Mottagare')");
    // Pads to the ten characters of MUSER: "ABCD" gets six blanks. The signature must be at most
    // 10 bytes, as the subtraction is unsigned.
    q.ParamByName("muser").SetAsString(signature + std::string(10 - signature.size(), ' '));
    q.ParamByName("mlos").SetAsString(stored);
    q.Execute();
  }

  // Gives nullopt both for an unknown user and for a NULL password. Eof is tested first, so the
  // field is read only when there is a row.
  std::optional<std::string> StoredPassword(const std::string& id) {
    TcsQuery q;
    q.SetDataBaseName("PADB");
    q.SetSQL("select PASSWORD from PAusers where USERID = :id");
    q.ParamByName("id").SetAsString(id);
    q.Open();
    if (q.Eof() || q.FieldByName("PASSWORD").IsNull()) return std::nullopt;
    return q.FieldByName("PASSWORD").AsString();
  }

  // Declared before the databases so that it is destroyed after them: the connections are gone
  // before the folder with their files is removed.
  TTempDir Dir;
  std::unique_ptr<TcsODBCDatabase> PADB;
  std::unique_ptr<TcsODBCDatabase> QS36F;
  // With 100000 as the first value, a recipient stored as "000001234" passes with the PIN 101234,
  // that is 100000 + 1234.
  TLogins Logins{TPinRule{100000, 4711}};
};

// Ends with a newline so that a test can append a further section, as the concurrency test does to
// add its directory settings.
inline constexpr const char* kTableIni = "[Pervala]\nServer=PA\nAnsvarKontodel=A\n";

}  // namespace kalvora::core::test
