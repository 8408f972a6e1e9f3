// The demo host's login data read back the way the report service reads it:
// the invoice recipients of "R.LEVMOU" (PIN login), the personnel users of
// PAusers and their responsibility values in PAranges, through unixODBC and the
// SQLite ODBC driver with the connection strings of the demo's Tessaro.ini.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demo_odbc.h"
#include "demo_suite.h"

namespace fs = std::filesystem;
using namespace demotest;

namespace {

const fs::path kHost = KALVORA_DEMO_HOST;

// The demo passwords of demo/README.md ("Logging in to the demo").
const std::map<std::string, std::string> kPasswords = {
    {"ANNA", "Anna-demo-1"},
    {"BERTIL", "Bertil-demo-2"},
    {"CECILIA", "Cecilia-demo-3"},
    {"DAVID", "David-demo-4"},
};

class DemoLogins : public HostSuite {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    HostSuite::SetUpTestSuite();
  }
};

std::vector<std::vector<std::string>> rows(Statement& st, SQLUSMALLINT columns) {
  std::vector<std::vector<std::string>> result;
  while (st.fetch()) {
    std::vector<std::string> row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) row.push_back(st.text(c).value_or("<NULL>"));
    result.push_back(row);
  }
  return result;
}

// ---- "R.LEVMOU": the PIN login's recipients ---------------------------------

TEST_F(DemoLogins, PinStatementFindsEachRecipientWithOneStoredValue) {
  Connection con(host().reportQs36f);
  // The report service's statement, its parameter upper-cased and without
  // trailing blanks, as the login binds it.
  const std::string sql = R"(select MUSER, "MLÖS" from "R.LEVMOU" where rtrim(upper(MUSER)) = ?)";
  const struct {
    const char* signature;
    const char* stored;  // zoned decimal, CHAR(9)
  } cases[] = {
      {"ANNA", "000001234"},     // 1234 + 100000: PIN 101234
      {"BERTIL", "00000012J"},   // -121 + 100000: PIN 99879
      {"CECILIA", "000004711"},  // the PIN exception: PIN 100000
      {"DAVID", "000000000"},    // no PIN
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    Statement st(con);
    st.execute(sql, {std::string(c.signature)});
    const auto found = rows(st, 2);
    // One row per company that has recipients; the PIN is the recipient's own,
    // so whichever row comes first gives the same value.
    ASSERT_EQ(found.size(), 4u);
    for (const auto& row : found) {
      EXPECT_EQ(row[0], std::string(c.signature) + std::string(10 - std::strlen(c.signature), ' '));
      EXPECT_EQ(row[1], c.stored);
    }
  }
  Statement none(con);
  none.execute(sql, {std::string("ERIK")});
  EXPECT_FALSE(none.fetch());
}

TEST_F(DemoLogins, RecipientsAreHostCharColumns) {
  Connection con(host().reportQs36f);
  Statement st(con);
  st.execute(R"(select MFTG, MUSER, "MLÖS", MMOT from "R.LEVMOU" where MFTG = ? order by MUSER)", {SQLINTEGER{1}});
  const auto columns = st.describe();
  ASSERT_EQ(columns.size(), 4u);
  const struct {
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
  } expected[] = {
      {"MFTG", SQL_INTEGER, 0}, {"MUSER", SQL_VARCHAR, 10}, {"MLÖS", SQL_VARCHAR, 9}, {"MMOT", SQL_VARCHAR, 30}};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(columns[i].name, expected[i].name);
    EXPECT_EQ(columns[i].type, expected[i].type);
    if (expected[i].size) {
      EXPECT_EQ(columns[i].size, expected[i].size);
    }
  }
  const auto found = rows(st, 4);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0][1], "ANNA      ");
  EXPECT_EQ(found[1][3], "Bertil Öberg                  ");  // 30 characters, not bytes
  // A comparison ignores the trailing blanks, as on the host.
  EXPECT_EQ(scalar(con, R"(select count(*) from "R.LEVMOU" where MUSER = 'CECILIA')"), "4");
}

TEST_F(DemoLogins, EveryApprovalInboxSignatureIsARecipientOfItsCompany) {
  Connection con(host().reportQs36f);
  EXPECT_NE(scalar(con, R"(select count(*) from "R.LEVSKU" where RSIGNA <> '')"), "0");
  EXPECT_EQ(scalar(con, R"(select count(*) from "R.LEVSKU" s where RSIGNA <> '' and not exists
                           (select 1 from "R.LEVMOU" m where m.MFTG = s.RFTG and m.MUSER = s.RSIGNA))"),
            "0");
}

// ---- PAusers and PAranges -----------------------------------------------------

TEST_F(DemoLogins, UserTableHoldsHashesAndOneOlderClearText) {
  Connection con(host().padb);
  {
    Statement st(con);
    st.execute("select USERID, PASSWORD from PAusers order by USERID");
    const auto columns = st.describe();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1].type, SQL_VARCHAR);
    EXPECT_GE(columns[1].size, 128u);  // room for an argon2id hash
    const auto users = rows(st, 2);
    ASSERT_EQ(users.size(), kPasswords.size() + 1);
    for (const auto& user : users) {
      SCOPED_TRACE(user[0]);
      if (user[0] == "uid=erik") {
        EXPECT_EQ(user[1], "<NULL>");  // logs in through the directory only
        continue;
      }
      const std::string& password = kPasswords.at(user[0]);
      const std::string& stored = user[1];
      if (user[0] == "BERTIL") {
        EXPECT_EQ(stored, password);  // the older clear text
        continue;
      }
      ASSERT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
      EXPECT_EQ(crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()), 0);
      const std::string wrong = password + "x";
      EXPECT_NE(crypto_pwhash_str_verify(stored.c_str(), wrong.data(), wrong.size()), 0);
    }
  }
  // The login's statement: every column, the name compared upper-cased.
  Statement st(con);
  st.execute("select * from PAusers where upper(USERID) = ?", {std::string("CECILIA")});
  const auto columns = st.describe();
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"USERID", "PASSWORD", "USERNAME", "COMMENT"}));
  const auto found = rows(st, 4);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0][2], "Cecilia Åkesson");
}

TEST_F(DemoLogins, RangeStatementGivesEachUsersValues) {
  Connection con(host().padb);
  const std::map<std::string, std::vector<std::string>> expected = {
      {"ANNA", {""}},      // every responsibility value
      {"BERTIL", {"12"}},  // 120 and whatever begins with 12
      {"CECILIA", {"200", "210"}},
      {"DAVID", {}},        // nothing: every personnel page is refused
      {"UID=ERIK", {"3"}},  // the login name upper-cased, as the service binds it
  };
  for (const auto& [user, values] : expected) {
    SCOPED_TRACE(user);
    Statement st(con);
    st.execute("select KFROM from PAranges where upper(USERID) = ? order by id", {user});
    std::vector<std::string> found;
    for (const auto& row : rows(st, 1)) found.push_back(row[0]);
    EXPECT_EQ(found, values);
  }
  // The key is numbered by the database, as the user administration inserts.
  EXPECT_EQ(scalar(con, "select count(distinct id) from PAranges"), scalar(con, "select count(*) from PAranges"));
  // Every range belongs to a user.
  EXPECT_EQ(scalar(con,
                   "select count(*) from PAranges r where not exists "
                   "(select 1 from PAusers u where u.USERID = r.USERID)"),
            "0");
}

// ---- the settings -------------------------------------------------------------

TEST_F(DemoLogins, SettingsChooseTheTableLoginAndNameThePersonnelAdministrator) {
  const auto s = readSettings(kHost / "Tessaro.ini");
  EXPECT_EQ(setting(s, "settings/usepin"), "0");
  EXPECT_EQ(setting(s, "settings/ldapserver"), "");
  EXPECT_EQ(setting(s, "settings/pinaddend"), "100000");
  EXPECT_EQ(setting(s, "settings/pinexception"), "4711");
  EXPECT_NE(setting(s, "pervala/server"), "");  // the personnel module is on
  EXPECT_EQ(setting(s, "pervala/ansvarkontodel"), "B");
  // windows-1252: "Administratör" with the byte F6.
  EXPECT_EQ(setting(s, "pervala/administrat\xf6r"), "ANNA");
}

TEST_F(DemoLogins, WriteSettingsWritesEachLoginModeAndRefusesBadValues) {
  const TTempFolder folder("kalvora-demo-login-settings");
  const fs::path& dir = folder.Path();
  const std::string base = "/usr/bin/python3 '" KALVORA_SOURCE_DIR "/demo/write-settings' --dir '" + dir.string() +
                           "' --data '" + dir.string() + "' --extension /x/kalvorahost.so --driver /x/driver.so ";
  auto run = [&](const std::string& options) { return runCommand(base + options + " 2>&1; echo rc=$?"); };
  const struct {
    const char *options, *usePin, *ldapServer, *domain, *administrator;
  } modes[] = {
      {"", "0", "", "", ""},
      {"--login table --ldap-server ignored:389", "0", "", "", ""},
      {"--login pin", "1", "", "", ""},
      {"--login ldap --ldap-server ' 127.0.0.1:3890 ' --domain kalvora.demo --administrator 'uid=a,uid=b'", "0",
       "127.0.0.1:3890", "kalvora.demo", "uid=a,uid=b"},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.options);
    ASSERT_EQ(run(m.options), "rc=0\n");
    const auto s = readSettings(dir / "Tessaro.ini");
    EXPECT_EQ(setting(s, "settings/usepin"), m.usePin);
    EXPECT_EQ(setting(s, "settings/ldapserver"), m.ldapServer);
    EXPECT_EQ(setting(s, "settings/domain"), m.domain);
    EXPECT_EQ(setting(s, "settings/administrator"), m.administrator);
  }
  for (const char* bad :
       {"--login ldap", "--login ldap --ldap-server ' '", "--login other", "--domain \"$(printf 'a\\nPort=1')\""}) {
    SCOPED_TRACE(bad);
    const std::string output = run(bad);
    EXPECT_EQ(output.find("rc=0\n"), std::string::npos) << output;
  }
}

TEST_F(DemoLogins, HashToolWritesVerifiableArgon2idHashes) {
  auto hash = [](const std::string& input) {
    return runCommand("printf '" + input + "' | '" KALVORA_HASH_PASSWORD "' 2>&1; echo rc=$?");
  };
  const std::string first = hash("Lösen ord 1\\n");
  const std::string second = hash("Lösen ord 1\\r\\n");  // a CR LF line end
  for (const std::string* out : {&first, &second}) {
    ASSERT_EQ(out->rfind("$argon2id$", 0), 0u) << *out;
    const std::string stored = out->substr(0, out->find('\n'));
    EXPECT_EQ(out->substr(stored.size()), "\nrc=0\n");
    const std::string password = "Lösen ord 1";
    EXPECT_EQ(crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()), 0);
  }
  EXPECT_NE(first, second);  // a new salt every time
  for (const char* empty : {"", "\\n"}) {
    SCOPED_TRACE(empty);
    const std::string out = hash(empty);
    EXPECT_EQ(out.find("$argon2id$"), std::string::npos);
    EXPECT_EQ(out.find("rc=0\n"), std::string::npos) << out;
  }
}

}  // namespace
