// The demo's logins end to end: the real tessaro program, started from a folder
// of its own with the settings that demo/write-settings writes for each login
// mode and a copy of the demo host, asked over loopback with raw HTTP.

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo_odbc.h"
#include "personnel_support.h"
#include "tests/reportservice/support.h"

namespace fs = std::filesystem;
using kalvora::reportservice::test::Get;
using kalvora::reportservice::test::TRawResponse;
using kalvora::reportservice::test::TTempFolder;
using kalvora::reportservice::test::TTessaroProcess;

namespace {

const fs::path kHost = KALVORA_DEMO_HOST;
const fs::path kSource = KALVORA_SOURCE_DIR;

const std::string kOk = "HTTP/1.1 200 OK";
const std::string kUnauthorized = "HTTP/1.1 401 Unauthorized";
const std::string kPersonnelRealm = "Basic realm=\"Kalvora personalinformation\"";
// The answer to wrong credentials (windows-1252).
const std::string kLoginFailed = "<html><body><BR><H4>401 - Fel i beh\xf6righetskontroll</H4></body></html>";

std::string Credentials(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + personneltest::Base64(user + ":" + password) + "\r\n";
}

// A demo folder of its own with the settings of one login mode and the running program.
class DemoFolder : public personneltest::TDemoServer {
 public:
  using TDemoServer::TDemoServer;

  TRawResponse Get(const std::string& target, const std::string& headers = {}) const {
    return kalvora::reportservice::test::Get(Port(), target, headers);
  }

  // The stored password of a personnel user, read through unixODBC and the
  // SQLite driver (named by its path: the test process has no ODBCSYSINI).
  std::optional<std::string> StoredPassword(const std::string& user) const {
    const auto s = demotest::readSettings(Folder() / "Tessaro.ini");
    demotest::Connection con("Database=" + demotest::setting(s, "pervala/databasename") +
                             ";Driver=" KALVORA_SQLITE_ODBC_DRIVER);
    demotest::Statement st(con);
    st.execute("select PASSWORD from PAusers where USERID = ?", {user});
    if (!st.fetch()) return std::nullopt;
    return st.text(1);
  }

  // The most memory the program has held resident so far, in KiB (VmHWM).
  long PeakResidentKiB() const {
    const std::string status =
        kalvora::reportservice::test::ReadFile("/proc/" + std::to_string(Process().Pid()) + "/status");
    const std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
  }
  bool Running() const { return !Process().Exited(); }
};

class DemoLoginsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

// The refusal of a personnel user without the requested responsibility value.
std::string Refusal(const std::string& value) {
  return "<p>Du \xe4r ej beh\xf6rig till personalinformation med ansvarskod " + value + "</p>";
}

bool IsErrorPage(const TRawResponse& r, const std::string& message) {
  return r.Body == "<html><body><BR><H4>FEL:</H4><p>" + message + "</p></body></html>";
}

TEST_F(DemoLoginsE2E, TableModeChecksThePasswordsOfPAusers) {
  DemoFolder demo("table");

  const TRawResponse none = demo.Get("/person.dll");
  EXPECT_EQ(none.StatusLine, kUnauthorized);
  EXPECT_EQ(none.Header("WWW-Authenticate"), kPersonnelRealm);

  const struct {
    const char *user, *password, *target;
    bool loggedIn;
    const char* refusedValue;  // the refusal page of a logged-in user, or null
  } cases[] = {
      {"ANNA", "Anna-demo-1", "/person.dll", true, nullptr},         // range "": everything
      {"anna", "Anna-demo-1", "/person.dll?kB=310", true, nullptr},  // name without regard to case
      {"ANNA", "anna-demo-1", "/person.dll", false, nullptr},        // the password with it
      {"ANNA", "", "/person.dll", false, nullptr},
      {"CECILIA", "Cecilia-demo-3", "/person.dll?kB=210", true, nullptr},
      {"CECILIA", "Cecilia-demo-3", "/person.dll?kB=120", true, "120"},
      // The balance report's personnel links carry its interval: the value narrows it.
      {"CECILIA", "Cecilia-demo-3",
       "/person.dll?typ=7&periodfr=202501&periodto=202503&kB=200&KOSYN=B&KOFR=200&KOTO=210", true, nullptr},
      {"CECILIA", "Cecilia-demo-3", "/person.dll?typ=7&periodfr=202501&periodto=202503&kB=2&KOSYN=B&KOFR=200&KOTO=210",
       true, "2"},
      {"CECILIA", "David-demo-4", "/person.dll?kB=210", false, nullptr},
      {"DAVID", "David-demo-4", "/person.dll?kB=100", true, "100"},  // no ranges at all
      {"ERIK", "Anna-demo-1", "/person.dll", false, nullptr},        // not in PAusers
      {"uid=erik", "Erik-demo-6", "/person.dll", false, nullptr},    // no password of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.target);
    const TRawResponse r = demo.Get(c.target, Credentials(c.user, c.password));
    if (!c.loggedIn) {
      EXPECT_EQ(r.StatusLine, kUnauthorized);
      EXPECT_EQ(r.Header("WWW-Authenticate"), kPersonnelRealm);
      EXPECT_EQ(r.Body, kLoginFailed);
      continue;
    }
    EXPECT_EQ(r.StatusLine, kOk);
    EXPECT_FALSE(r.Header("WWW-Authenticate"));
    if (c.refusedValue) EXPECT_NE(r.Body.find(Refusal(c.refusedValue)), std::string::npos) << r.Body;
    else EXPECT_EQ(r.Body.find("Pervala beh\xf6righetskontroll"), std::string::npos) << r.Body;
  }

  // The personnel administrators of [Pervala] Administratör.
  EXPECT_FALSE(IsErrorPage(demo.Get("/padmin.dll", Credentials("ANNA", "Anna-demo-1")),
                           "Du har ej beh\xf6righet att administrera Pervala. Kontakta systemansvarig."));
  EXPECT_TRUE(IsErrorPage(demo.Get("/padmin.dll", Credentials("CECILIA", "Cecilia-demo-3")),
                          "Du har ej beh\xf6righet att administrera Pervala. Kontakta systemansvarig."));
  // The settings reload: nobody is named administrator in this mode.
  const TRawResponse refresh = demo.Get("/admin.dll/refresh", Credentials("ANNA", "Anna-demo-1"));
  EXPECT_EQ(refresh.StatusLine, kUnauthorized);
  EXPECT_EQ(refresh.Header("WWW-Authenticate"), "Basic realm=\"Administration Kalvora\"");
}

// 200 clients with a wrong password at once: one check of the name runs at a time and a
// few hash checks in all (each takes 64 MiB); the rest are told to come back later (429
// with Retry-After: at once when failures made the name wait, or when the name's check did
// not end within the wait) or that the service is busy (503), never held longer; the memory
// stays bounded, the program keeps serving, and the real user gets in once the time the
// answer names has passed.
TEST_F(DemoLoginsE2E, AFloodOfWrongPasswordsKeepsMemoryBoundedAndTheUserGetsIn) {
  // All 200 come from loopback at once: the test sets its own bound of requests per address.
  DemoFolder demo("table", "",
                  "LoginChecks=2\r\nLoginCheckWait=1000\r\nLoginDelayMax=300\r\nMaxRequestsPerAddress=1000\r\n");
  const std::string wrong = Credentials("ANNA", "not-her-password");
  constexpr int kClients = 200;
  std::atomic<int> refused{0}, busy{0}, later{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      const TRawResponse answer = demo.Get("/person.dll", wrong);
      if (answer.StatusLine == kUnauthorized && answer.Body == kLoginFailed) ++refused;
      else if (answer.StatusLine.rfind("HTTP/1.1 503 ", 0) == 0) ++busy;
      else if (answer.StatusLine == "HTTP/1.1 429 Too Many Requests" && answer.Header("Retry-After")) ++later;
      else ++other;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(refused + busy + later, kClients);
  EXPECT_GT(refused.load(), 0);
  EXPECT_GT(later.load(), 0);
  ASSERT_TRUE(demo.Running());
  // Two checks of 64 MiB at a time and the program itself: far below the 200 x 64 MiB that
  // checking all at once would take.
  const long peak = demo.PeakResidentKiB();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 512L * 1024) << "peak resident KiB";
  std::printf("peak resident memory under %d wrong passwords: %ld MiB (401: %d, 503: %d, 429: %d)\n", kClients,
              peak / 1024, refused.load(), busy.load(), later.load());

  // The failures make the next attempts wait, never shut the user out: after the seconds
  // of Retry-After she gets in.
  TRawResponse right = demo.Get("/person.dll", Credentials("ANNA", "Anna-demo-1"));
  for (int i = 0; i < 20 && right.StatusLine.rfind("HTTP/1.1 429 ", 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(right.Header("Retry-After").value_or("1"))));
    right = demo.Get("/person.dll", Credentials("ANNA", "Anna-demo-1"));
  }
  EXPECT_EQ(right.StatusLine, kOk);
}

// A browser opens several connections at once, each with the credentials: before the name
// has passed once, its requests wait for the one check of the name and pass with it, for a
// stored hash and for an older clear text alike (replaced once). A wrong password sent
// beside them never passes.
TEST_F(DemoLoginsE2E, RequestsSentSideBySideWithTheRightPasswordBeforeTheFirstLoginAllPass) {
  // All come from loopback at once: the test sets its own bound of requests per address,
  // and a wait for the name's check that a busy machine does not run out.
  DemoFolder demo("table", "", "MaxRequestsPerAddress=64\r\nLoginCheckWait=60000\r\n");
  constexpr int kSideBySide = 8;
  const struct {
    const char *user, *password, *target;
  } users[] = {{"ANNA", "Anna-demo-1", "/person.dll"}, {"BERTIL", "Bertil-demo-2", "/person.dll?kB=120"}};
  std::vector<std::string> statuses(2 * kSideBySide + 1);
  std::vector<std::thread> clients;
  for (int u = 0; u < 2; ++u)
    for (int i = 0; i < kSideBySide; ++i)
      clients.emplace_back([&, u, i] {
        statuses[u * kSideBySide + i] =
            demo.Get(users[u].target, Credentials(users[u].user, users[u].password)).StatusLine;
      });
  clients.emplace_back(
      [&] { statuses.back() = demo.Get("/person.dll", Credentials("ANNA", "not-her-password")).StatusLine; });
  for (auto& client : clients) client.join();
  for (int i = 0; i < 2 * kSideBySide; ++i) EXPECT_EQ(statuses[i], kOk) << users[i / kSideBySide].user << " " << i;
  EXPECT_NE(statuses.back(), kOk);
  const std::optional<std::string> stored = demo.StoredPassword("BERTIL");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->rfind("$argon2id$", 0), 0u) << *stored;
}

TEST_F(DemoLoginsE2E, TableModeReplacesTheOlderClearTextByItsHashAtTheFirstLogin) {
  DemoFolder demo("table");
  ASSERT_EQ(demo.StoredPassword("BERTIL"), "Bertil-demo-2");

  // A wrong password changes nothing.
  EXPECT_EQ(demo.Get("/person.dll?kB=120", Credentials("BERTIL", "bertil-demo-2")).StatusLine, kUnauthorized);
  EXPECT_EQ(demo.StoredPassword("BERTIL"), "Bertil-demo-2");

  const TRawResponse first = demo.Get("/person.dll?kB=120", Credentials("BERTIL", "Bertil-demo-2"));
  EXPECT_EQ(first.StatusLine, kOk);
  EXPECT_EQ(first.Body.find("Pervala beh\xf6righetskontroll"), std::string::npos) << first.Body;

  const std::optional<std::string> stored = demo.StoredPassword("BERTIL");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->rfind("$argon2id$", 0), 0u) << *stored;
  const std::string password = "Bertil-demo-2";
  EXPECT_EQ(crypto_pwhash_str_verify(stored->c_str(), password.data(), password.size()), 0);

  // The hash takes the clear text's place: the same password still logs in,
  // another one does not, and the range "12" still decides what is shown.
  EXPECT_EQ(demo.Get("/person.dll?kB=120", Credentials("BERTIL", "Bertil-demo-2")).StatusLine, kOk);
  EXPECT_EQ(demo.Get("/person.dll?kB=120", Credentials("BERTIL", "Bertil-demo-3")).StatusLine, kUnauthorized);
  const TRawResponse other = demo.Get("/person.dll?kB=110", Credentials("BERTIL", "Bertil-demo-2"));
  EXPECT_NE(other.Body.find(Refusal("110")), std::string::npos) << other.Body;
  EXPECT_EQ(demo.StoredPassword("BERTIL"), stored);  // hashed once, not at every login
}

// A PASSWORD column of an older installation, too narrow for a hash: the start says so
// once, in the event log and on the terminal; clear-text logins keep working.
TEST_F(DemoLoginsE2E, APasswordColumnTooNarrowForAHashIsToldOnceAtTheStart) {
  DemoFolder demo("table", "", "", [](const fs::path& data) {
    const std::string output =
        demotest::runCommand("sqlite3 '" + (data / "PADB.sqlite").string() +
                             "' 'create table PAnarrow (USERID VARCHAR(50) NOT NULL PRIMARY KEY, PASSWORD VARCHAR(50), "
                             "USERNAME VARCHAR(60), COMMENT VARCHAR(255)); insert into PAnarrow select * from PAusers; "
                             "drop table PAusers; alter table PAnarrow rename to PAusers;' 2>&1 && echo narrowed");
    ASSERT_NE(output.find("narrowed"), std::string::npos) << output;
  });
  EXPECT_EQ(demo.Get("/person.dll?kB=120", Credentials("BERTIL", "Bertil-demo-2")).StatusLine, kOk);
  demo.Process().Stop();
  const std::string warning =
      "PAusers.PASSWORD holds 50 characters; the password hashes need 128. Clear-text passwords keep working";
  const std::string log = demo.Process().EventLog();
  EXPECT_EQ(log.rfind("[0] " + warning, 0), 0u) << log;
  EXPECT_EQ(kalvora::testsupport::Count(log, "PAusers.PASSWORD"), 1u) << log;
  const std::string terminal = demo.Process().Stderr();
  EXPECT_NE(terminal.find("Tessaro: " + warning), std::string::npos) << terminal;
  EXPECT_EQ(kalvora::testsupport::Count(terminal, "PAusers.PASSWORD"), 1u) << terminal;
}

TEST_F(DemoLoginsE2E, PinModeChecksTheRecipientsPins) {
  DemoFolder demo("pin");
  EXPECT_EQ(demo.Get("/person.dll").StatusLine, kUnauthorized);

  const struct {
    const char *user, *pin, *target;
    const char* error;  // the "FEL:" page's message, or null for a login
  } cases[] = {
      // A login leads to the page: here the costs per pay type of one unit.
      {"ANNA", "101234", "/person.dll?typ=1&periodfr=202501&periodto=202502&kB=120", nullptr},  // 1234 + 100000
      {"anna", "101234", "/person.dll?typ=1&periodfr=202501&periodto=202502&kB=120", nullptr},
      {"BERTIL", "99879", "/person.dll?typ=1&periodfr=202501&periodto=202502&kB=120",
       nullptr},  // "00000012J": -121 + 100000
      {"CECILIA", "100000", "/person.dll?typ=1&periodfr=202501&periodto=202502&kB=200",
       nullptr},  // the exception value 4711
      {"CECILIA", "104711", "/person.dll?kB=200", "PIN-koden felaktig"},
      {"ANNA", "101235", "/person.dll?kB=120", "PIN-koden felaktig"},
      {"DAVID", "100000", "/person.dll?kB=120", "PIN-koden finns ej upplagd."},
      // The table's password is no PIN.
      {"ANNA", "Anna-demo-1", "/person.dll?kB=120",
       "PIN f\xe5r bara inneh\xe5lla siffror samt m\xe5ste vara st\xf6rre \xe4n 0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.pin);
    const TRawResponse r = demo.Get(c.target, Credentials(c.user, c.pin));
    EXPECT_EQ(r.StatusLine, kOk);
    if (c.error) {
      EXPECT_TRUE(IsErrorPage(r, c.error)) << r.Body;
    } else {
      EXPECT_FALSE(r.Header("WWW-Authenticate"));
      EXPECT_EQ(r.Body.find("<H4>FEL:</H4>"), std::string::npos) << r.Body;
      EXPECT_EQ(r.Body.find("Pervala beh\xf6righetskontroll"), std::string::npos) << r.Body;
      EXPECT_NE(r.Body.find("Personalkostnader per l\xf6neart"), std::string::npos) << r.Body;
    }
  }
  // A user who is no personnel user is refused before any PIN is asked for.
  const TRawResponse stranger = demo.Get("/person.dll", Credentials("ERIK", "101234"));
  EXPECT_EQ(stranger.StatusLine, kUnauthorized);
  EXPECT_EQ(stranger.Body, kLoginFailed);
  // The PIN login leaves the user table as it is.
  EXPECT_EQ(demo.StoredPassword("BERTIL"), "Bertil-demo-2");
}

// The demo's directory (demo/ldap-directory), started for one test and stopped.
class DemoDirectory {
 public:
  DemoDirectory() {
    const std::string output =
        demotest::runCommand(Script() + " start '" + folder_.Path().string() + "/ldap' 2>&1 && echo started");
    if (output.find("started") == std::string::npos) throw std::runtime_error("the directory did not start: " + output);
    port_ = std::stoi(kalvora::reportservice::test::ReadFile(folder_.Path() / "ldap" / "port"));
  }
  ~DemoDirectory() { demotest::runCommand(Script() + " stop '" + folder_.Path().string() + "/ldap' 2>&1"); }
  int Port() const { return port_; }

 private:
  static std::string Script() { return "'" + (kSource / "demo" / "ldap-directory").string() + "'"; }
  TTempFolder folder_;
  int port_ = 0;
};

TEST_F(DemoLoginsE2E, LdapModeAsksTheDemoDirectory) {
  if (!fs::exists("/usr/sbin/slapd")) GTEST_SKIP() << "slapd is not installed";
  DemoDirectory directory;
  DemoFolder demo("ldap", "--ldap-server 127.0.0.1:" + std::to_string(directory.Port()) +
                              " --domain 'kalvora.demo,ou=people,dc=kalvora,dc=demo'"
                              " --administrator uid=admin");

  const struct {
    const char *user, *password, *target;
    bool loggedIn;
  } personnel[] = {
      {"uid=erik", "Erik-demo-6", "/person.dll?kB=310", true},
      {"uid=erik", "Erik-demo-7", "/person.dll?kB=310", false},
      // The table's passwords do not count: the directory decides.
      {"ANNA", "Anna-demo-1", "/person.dll", false},
      // In the directory, but no personnel user.
      {"uid=admin", "Admin-demo-5", "/person.dll", false},
  };
  for (const auto& c : personnel) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.password);
    const TRawResponse r = demo.Get(c.target, Credentials(c.user, c.password));
    if (c.loggedIn) {
      EXPECT_EQ(r.StatusLine, kOk);
      EXPECT_EQ(r.Body.find("Pervala beh\xf6righetskontroll"), std::string::npos) << r.Body;
    } else {
      EXPECT_EQ(r.StatusLine, kUnauthorized);
      EXPECT_EQ(r.Header("WWW-Authenticate"), kPersonnelRealm);
    }
  }
  const TRawResponse outside = demo.Get("/person.dll?kB=120", Credentials("uid=erik", "Erik-demo-6"));
  EXPECT_NE(outside.Body.find(Refusal("120")), std::string::npos) << outside.Body;

  // The settings reload: the administrator of the settings with the directory's password.
  const TRawResponse refresh = demo.Get("/admin.dll/refresh", Credentials("uid=admin", "Admin-demo-5"));
  EXPECT_EQ(refresh.StatusLine, kOk);
  EXPECT_NE(refresh.Body.find("Servern har nu \xe5terstartats."), std::string::npos) << refresh.Body;
  for (const auto& [user, password] : {std::pair{"uid=admin", "Admin-demo-6"}, std::pair{"uid=erik", "Erik-demo-6"}}) {
    SCOPED_TRACE(user);
    const TRawResponse refused = demo.Get("/admin.dll/refresh", Credentials(user, password));
    EXPECT_EQ(refused.StatusLine, kUnauthorized);
    EXPECT_EQ(refused.Header("WWW-Authenticate"), "Basic realm=\"Administration Kalvora\"");
  }
}

}  // namespace
