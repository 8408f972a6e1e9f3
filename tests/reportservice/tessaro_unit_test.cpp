// The service module in the test process: script addresses, the settings load with its
// database logins, start-up entries, the daily refresh on a manual clock, and the pages
// without a query.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/dataset/displaymask.h"
#include "platform/service/eventlog.h"
#include "platform/service/timer.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/adminpages.h"
#include "reportservice/scripttable.h"
#include "reportservice/tessaro.h"
#include "tests/reportservice/support.h"

namespace kalvora::reportservice::test {
namespace {

using core::TGlobal;

// The word is the text between the leading slash and the first ".dll", and the script path ends
// with that ".dll". The command begins one character further on, and the table expects it only
// when at least four characters follow: "/ab" gives an empty command, "/abc" gives "abc". The
// skipped character need not be a slash, as "/x.dll.dll/show" with its command "dll/show" shows.
TEST(ScriptAddress, WordCommandAndScriptPath) {
  const struct {
    const char* Document;
    const char* Word;
    const char* Command;
    const char* ScriptPath;
  } cases[] = {
      {"/saldo.dll/show", "saldo", "show", "/saldo.dll"},
      {"/saldo.dll", "saldo", "", "/saldo.dll"},
      {"/saldo.dll/", "saldo", "", "/saldo.dll"},
      {"/saldo.dll/ab", "saldo", "", "/saldo.dll"},
      {"/saldo.dll/abc", "saldo", "abc", "/saldo.dll"},
      {"/admin.dll/refresh/x", "admin", "refresh/x", "/admin.dll"},
      {"/a/b.dll/show", "a/b", "show", "/a/b.dll"},
      {"/x.dll.dll/show", "x", "dll/show", "/x.dll"},  // five characters after ".dll"
      {"/.dll", "", "", "/.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Document);
    const auto address = ParseScriptAddress(c.Document);
    // The lines below dereference the address, so an empty one has to end the test here.
    ASSERT_TRUE(address);
    EXPECT_EQ(address->Word, c.Word);
    EXPECT_EQ(address->Command, c.Command);
    EXPECT_EQ(address->ScriptPath, c.ScriptPath);
  }
  // A path without ".dll" is no script address, and the result then tests as false.
  EXPECT_FALSE(ParseScriptAddress("/saldo/index.htm"));
}

// The last extension decides, whatever its case, and it has to match whole: "a.HTML" counts, while
// "a.htm.orig", "a.htm~" and "p.jpeg" do not. A name also needs something before the dot, so
// ".htm" and "htm" are both refused.
TEST(WebContent, OnlyTheseExtensionsCountAsWebContent) {
  const struct {
    const char* Name;
    bool Content;
  } cases[] = {
      {"index.htm", true},
      {"a.HTML", true},
      {"s.css", true},
      {"x.Js", true},
      {"p.gif", true},
      {"p.png", true},
      {"p.jpg", true},
      {"favicon.ico", true},
      {"t.xsl", true},
      {"f.pdf", true},
      {"r.txt", true},
      {"Tessaro.ini", false},
      {"Tessaro.ini.bak", false},
      {"odbcinst.ini", false},
      {"PADB.sqlite", false},
      {"kalvorahost.so", false},
      {"tessaro", false},
      {"x.exe", false},
      {"p.jpeg", false},
      {".htm", false},
      {"a.htm~", false},
      {"a.htm.orig", false},
      {"htm", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWebContentFile(c.Name), c.Content) << c.Name;
}

TEST(ServerPathOfLinks, OneLeadingSlashNeverAHost) {
  const struct {
    const char* Path;
    const char* Expected;
  } cases[] = {
      {"/saldo.dll/show", "/saldo.dll/show"},
      {"//evil.example/x.dll", "/evil.example/x.dll"},
      {"///a//b", "/a/b"},
      {"\\\\evil.example/x.dll", "/%5C%5Cevil.example/x.dll"},
      {"http://evil.example/", "/http%3A/evil.example/"},
      {"saldo/index.htm", "/saldo/index.htm"},
      {"my folder/index.htm", "/my%20folder/index.htm"},
      {"/", "/"},
      {"", "/"},
      {"/a/", "/a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(pages::ServerPath(c.Path), c.Expected) << c.Path;
}

// FindScript gives a pointer to the matching row, or null when no row fits. Some words accept only
// the commands their rows name, others take whatever command follows.
TEST(ScriptTable, RowsByWordAndCommand) {
  EXPECT_EQ(FindScript("saldo", "image")->Answer, TAnswer::Image);
  EXPECT_EQ(FindScript("rapqry", "show")->ExcelFile, "saldorapport.xls");
  EXPECT_EQ(FindScript("saldo", "list"), nullptr);  // a command the rows do not name
  EXPECT_EQ(FindScript("nosuch", ""), nullptr);
  EXPECT_EQ(FindScript("admin", "refresh")->Answer, TAnswer::Admin);
  EXPECT_TRUE(FindScript("person", "")->Counted);
  EXPECT_FALSE(FindScript("padmin", "")->Counted);
  EXPECT_FALSE(FindScript("entrum", "x")->Counted);
  // These words have a row that matches whatever the command is, and their requests enter the
  // statistics.
  for (const char* word : {"trans", "ver", "faktura", "objlist", "objekt", "objhist", "reslist", "resfak", "resrad"})
    EXPECT_TRUE(FindScript(word, "anything")->Counted) << word;
}

// Which database's connection a request waits for, by its target: the lane of handlers
// it takes its turn in.
TEST(ScriptTable, TheDatabaseARequestWaitsFor) {
  // The word is matched without regard to case and after percent escapes are decoded. The command
  // counts too: "/saldo.dll/show" waits for the host, "/saldo.dll/image" for no database. The
  // query string is left out of the search, so the ".dll" in "/x?a=.dll" makes no script.
  const struct {
    const char* Target;
    TScriptDatabase Database;
  } cases[] = {
      {"/entrum.dll", TScriptDatabase::Host},
      {"/trans.dll?ftg=1&periodfr=190001&periodto=299913", TScriptDatabase::Host},
      {"/saldo.dll/show?ftg=3&id=KUND01&del=2&k1=3010&excel=yes", TScriptDatabase::Host},
      {"/TRANS.DLL", TScriptDatabase::Host},
      {"/trans%2Edll?ftg=1", TScriptDatabase::Host},  // escaped as the path is read
      {"/person.dll?typ=5", TScriptDatabase::Personnel},
      {"/padmin.dll", TScriptDatabase::Personnel},
      {"/faktura.dll?ftg=001&vernr=900007", TScriptDatabase::Invoice},
      {"/saldo.dll/image?n=1", TScriptDatabase::None},
      {"/admin.dll/refresh", TScriptDatabase::None},
      {"/nosuch.dll", TScriptDatabase::None},
      {"/index.htm", TScriptDatabase::None},
      {"/x?a=.dll", TScriptDatabase::None},
      {"", TScriptDatabase::None},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptDatabase(c.Target), c.Database) << c.Target;
}

// The host's lane takes as many handlers as its pool has connections, the personnel and
// invoice lanes a handler per core more; a pool without a bound takes half the handlers.
TEST(RequestLimits, DatabaseLanesFollowThePools) {
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of one core.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  TConnectionSettings bounds;
  // The order is host, personnel, invoice. With the default pools of 5, 2 and 2 and a machine of
  // four cores this is 5, 6 and 6.
  EXPECT_EQ(TRequestLimits::DatabaseHandlersFor(bounds), (std::vector<int>{5, 2 + cores, 2 + cores}));
  // Zero stands for a pool without a bound, so the host's lane gets its fixed share of 100 instead
  // of a lane of no handlers. The invoice lane follows its new pool: 7 plus the cores, 11 on four
  // cores.
  bounds.HostPoolSize = 0;
  bounds.InvoicePoolSize = 7;
  EXPECT_EQ(TRequestLimits::DatabaseHandlersFor(bounds), (std::vector<int>{100, 2 + cores, 7 + cores}));
  http::THttpServerOptions options;
  TRequestLimits limits;
  limits.DatabaseHandlers = {3, 1, 1};
  limits.ApplyTo(options);
  EXPECT_EQ(options.LaneHandlers, (std::vector<int>{3, 1, 1}));
  ASSERT_TRUE(options.LaneOf);
  // Lanes are numbered from 1 in the order of LaneHandlers, so the invoice lane is 3. Lane 0 is
  // for targets that wait for no database.
  EXPECT_EQ(options.LaneOf("/faktura.dll"), 3);
  EXPECT_EQ(options.LaneOf("/index.htm"), 0);
}

// A module on a settings file of the test's own.
class ModuleTest : public ::testing::Test {
 protected:
  // The extra text starts inside [Settings]: keys before its first section header belong to that
  // section, so keys of other sections have to come after them.
  void WriteSettings(const std::string& extra) {
    WriteFile(Folder.Path() / "Tessaro.ini", "[Settings]\r\nPort=" + std::to_string(Port) + "\r\n" + extra);
  }
  // The port is not among the options; the module learns it from Tessaro.ini in the program
  // folder. The clock is passed as a pointer, so a clock given here has to outlive the module.
  TTessaroOptions Options(service::TClock* clock = nullptr) {
    TTessaroOptions options;
    options.ProgramFolder = Folder.Path();
    options.ProgramFile = Folder.Path() / "tessaro";
    options.Clock = clock;
    options.BindAddress = "127.0.0.1";
    return options;
  }
  TTempFolder Folder;
  // The fixture is built anew for each test, so each has a folder and port of its own, and
  // WriteSettings repeats the same port in every file it writes.
  int Port = FreePort();
};

// Searching backwards from position 0 can match only at the start of a line, which makes this a
// prefix test. Each hit adds 1.
int CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

TEST_F(ModuleTest, SettingsLoadReplacesTheConnectionLineAndSetsTheInvoiceLogin) {
  // A host user with a host that cannot be reached: the lookups fail.
  WriteSettings(
      "User=u1\r\nPassword=p1\r\nSystem=S1\r\nDatabaseName=LIB;Database=/nonexistent/qs36f.sqlite\r\n"
      "[Saldo]\r\nFakturaServer=FS\r\nFakturaDB=FDB\r\nFakturaUser=fu\r\nFakturaPassword=fp\r\n"
      "[Pervala]\r\nServer=PS\r\n");
  TTessaro module(Options());
  // Each load throws because the database lies in a folder that does not exist. Loading three
  // times shows that the connection lines are replaced: a load that appended would leave three
  // "System=" lines where one is expected below.
  for (int load = 0; load < 3; ++load) EXPECT_ANY_THROW(module.LoadSettings());

  const std::vector<std::string> host = module.QS36F().Params();
  EXPECT_EQ(CountLines(host, "System="), 1);
  EXPECT_EQ(module.QS36F().ParamValue("UID"), "u1");
  EXPECT_EQ(module.QS36F().ParamValue("PWD"), "p1");
  // Server and database share one parameter line here, so the whole line is the prefix that is
  // counted.
  EXPECT_EQ(CountLines(module.PADB().Params(), "Server=PS;Database=PADB"), 1);
  // The invoice database has its login although the lookups failed.
  EXPECT_EQ(module.FAKTDB().ParamValue("UID"), "fu");
  EXPECT_EQ(module.FAKTDB().ParamValue("PWD"), "fp");
  EXPECT_EQ(module.FAKTDB().ParamValue("Server"), "FS");
  EXPECT_EQ(module.FAKTDB().ParamValue("Database"), "FDB");

  // A changed file replaces the line; an empty password removes its entry.
  WriteSettings("System=S2\r\nDatabaseName=LIB2\r\n");
  // Unlike the loads above, this one has to come back without an exception; one thrown here would
  // fail the test.
  module.LoadSettings();
  const std::vector<std::string> changed = module.QS36F().Params();
  EXPECT_EQ(CountLines(changed, "System="), 1);
  // The library name goes into the System line as DBQ. Together with the count above this proves
  // that the line for S1 is gone.
  EXPECT_EQ(CountLines(changed, "System=S2;DBQ=LIB2"), 1);
  EXPECT_EQ(module.QS36F().ParamValue("PWD"), "");
}

// A value outside its range falls back to the default and is not moved to the nearest limit: a
// wait of 3601 gives 30, a pool size of -1 gives 5. Zero is valid for a pool size but not for the
// wait. The invoice pool has a key name of its own, so a plain ConnectionPoolSize under [Saldo]
// changes nothing.
TEST(ConnectionSettings, PoolSizesAndWaitFromTheirSections) {
  const struct {
    const char* Ini;
    int Host, Personnel, Invoice, Wait;
  } cases[] = {
      {"", 5, 2, 2, 30},
      {"[Settings]\r\nConnectionPoolSize=8\r\nConnectionWait=5\r\n[Pervala]\r\nConnectionPoolSize=3\r\n"
       "[Saldo]\r\nFakturaConnectionPoolSize=6\r\n",
       8, 3, 6, 5},
      {"[Settings]\r\nConnectionPoolSize=0\r\n", 0, 2, 2, 30},  // no pool, no bound
      // Out of range or no number: the default.
      {"[Settings]\r\nConnectionPoolSize=-1\r\nConnectionWait=0\r\n[Saldo]\r\nFakturaConnectionPoolSize=abc\r\n"
       "[Pervala]\r\nConnectionPoolSize=1001\r\n",
       5, 2, 2, 30},
      {"[Settings]\r\nConnectionWait=3601\r\n[Saldo]\r\nConnectionPoolSize=9\r\n", 5, 2, 2, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ini);
    // The settings are parsed from bytes in memory, so neither a file nor a module is needed.
    const TConnectionSettings bounds = TConnectionSettings::FromIni(text::TIniFile::FromBytes(c.Ini));
    EXPECT_EQ(bounds.HostPoolSize, c.Host);
    EXPECT_EQ(bounds.PersonnelPoolSize, c.Personnel);
    EXPECT_EQ(bounds.InvoicePoolSize, c.Invoice);
    EXPECT_EQ(bounds.WaitSeconds, c.Wait);
  }
}

TEST_F(ModuleTest, ALoadSetsTheConnectionBoundsOfTheThreeDatabases) {
  TTessaro module(Options());
  // The bounds already hold after construction, before a settings file exists.
  EXPECT_EQ(module.QS36F().ConnectionPoolSize(), 5);
  EXPECT_EQ(module.PADB().ConnectionPoolSize(), 2);
  EXPECT_EQ(module.FAKTDB().ConnectionPoolSize(), 2);
  WriteSettings("ConnectionPoolSize=7\r\nConnectionWait=4\r\n[Saldo]\r\nFakturaConnectionPoolSize=3\r\n");
  module.LoadSettings();
  EXPECT_EQ(module.QS36F().ConnectionPoolSize(), 7);
  // The new file has no [Pervala] section, so the personnel pool keeps its default, while the
  // single wait value below reaches all three databases.
  EXPECT_EQ(module.PADB().ConnectionPoolSize(), 2);
  EXPECT_EQ(module.FAKTDB().ConnectionPoolSize(), 3);
  for (auto* database : {&module.QS36F(), &module.PADB(), &module.FAKTDB()})
    EXPECT_EQ(database->ConnectionWait(), std::chrono::seconds(4));
}

// Settings reloads while request threads open connections: every connection string is
// built wholly from one load, the host's and the invoice database's alike.
TEST_F(ModuleTest, ConnectionStringsDuringReloadsNeverMixTwoLoads) {
  // Every value ends in the number of its settings set, so the origin of each part of a connection
  // string can be read from its last digit.
  const auto settings = [&](const std::string& n) {
    return "User=u" + n + "\r\nPassword=p" + n + "\r\nSystem=S" + n + "\r\nDatabaseName=LIB" + n +
           "\r\n[Saldo]\r\nFakturaServer=FS" + n + "\r\nFakturaDB=FDB" + n + "\r\nFakturaUser=fu" + n +
           "\r\nFakturaPassword=fp" + n + "\r\n";
  };
  TTessaro module(Options());
  WriteSettings(settings("1"));
  // This load has to come before the readers start: a string built without any settings would hold
  // none of the parts and count as mixed. The settings are in force although the load throws.
  EXPECT_ANY_THROW(module.LoadSettings());  // the host cannot be reached: the lookups fail
  std::atomic<bool> stop{false};
  std::atomic<int> built{0}, mixed{0};
  // True when all parts come from one set and none from the other. "UID=u1;PWD=p2;System=S1;"
  // gives one = 2 and two = 1, so it is mixed. The semicolon in the search closes the value, so
  // the digit has to be its last character.
  const auto whole = [](const std::string& s, std::initializer_list<std::string> parts) {
    int one = 0, two = 0;
    for (const std::string& part : parts) {
      one += s.find(part + "1;") != std::string::npos;
      two += s.find(part + "2;") != std::string::npos;
    }
    return (one == static_cast<int>(parts.size()) && two == 0) || (two == static_cast<int>(parts.size()) && one == 0);
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      // The readers build strings without pause, so that many of them fall into the middle of a
      // load. They only count, and the checks are made after the join.
      while (!stop) {
        if (!whole(module.QS36F().ODBCDriver().BuildConnectString(), {"UID=u", "PWD=p", "System=S"})) ++mixed;
        if (!whole(module.FAKTDB().ODBCDriver().BuildConnectString(),
                   {"UID=fu", "PWD=fp", "Server=FS", "Database=FDB"}))
          ++mixed;
        built += 2;
      }
    });
  // Set 1 is in force at the start, so the loop begins with set 2 and every load changes all the
  // values.
  for (int load = 0; load < 60; ++load) {
    WriteSettings(settings(load % 2 ? "1" : "2"));
    // The lookups fail here as well, after the settings have been taken over; only the strings
    // matter, so the exception is dropped.
    try {
      module.LoadSettings();
    } catch (const std::exception&) {}
  }
  // The flag has to be set before the join, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  // Without any string built, a count of zero mixed ones would prove nothing.
  EXPECT_GT(built.load(), 0);
  EXPECT_EQ(mixed.load(), 0) << "of " << built.load();
}

TEST_F(ModuleTest, StartGoesOnAfterAFailedLoadWithOneEntry) {
  WriteSettings("User=u1\r\nDatabaseName=LIB;Database=/nonexistent/qs36f.sqlite\r\n");
  // The capture is set up before the module so that it is in place when the failed load writes its
  // entry.
  service::TEventLogCapture capture;
  TTessaro module(Options());
  // A failed load does not keep the service from starting: the call still returns true and the
  // server listens.
  ASSERT_TRUE(module.ServiceExecute());
  EXPECT_TRUE(module.HTTP().Active());
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].EventId, 101);
  // Only the beginning is compared, because the database's own message follows it.
  EXPECT_EQ(entries[0].Text.rfind("Application initialization: EcsSQLError:\r\n", 0), 0u) << entries[0].Text;

  // Pause, then continue: the server stops taking requests and takes them again.
  module.ServiceStop();
  EXPECT_FALSE(module.HTTP().Active());
  // A negative result means that no connection came about, so the port is really closed and not
  // just marked inactive.
  EXPECT_LT(ConnectLoopback(Port, 10, 10), 0);
  module.ServiceContinue();
  EXPECT_TRUE(module.HTTP().Active());
  EXPECT_EQ(Get(Port, "/admin.dll").StatusLine, "HTTP/1.1 200 OK");
  module.ServiceStop();
}

// MaxRequestsPerAddress ends up as the server's MaxHandlersPerAddress, the other keys in fields of
// like names. Values out of range give the default: 1023 is too small for a request size and
// 1073741825, one more than 1 GiB, too large. A spool size of 0 is valid, -1 is not. The keys are
// read from [Settings] alone, so the one under [Saldo] has no effect.
TEST(RequestLimits, FromTheSettingsSectionWithDefaults) {
  const struct {
    const char* Ini;
    int PerAddress, Requests, Size, Params, Spool;
    const char* Folder;
  } cases[] = {
      {"", 64, 4, 1048576, 1000, 262144, ""},
      {"[Settings]\r\nMaxConnectionsPerAddress=400\r\nMaxRequestsPerAddress=30\r\nMaxRequestSize=65536\r\n"
       "MaxRequestParams=50\r\nAnswerSpoolSize=0\r\nAnswerSpoolFolder=/var/tmp\r\n",
       400, 30, 65536, 50, 0, "/var/tmp"},
      // Out of range or no number: the default.
      {"[Settings]\r\nMaxConnectionsPerAddress=0\r\nMaxRequestsPerAddress=0\r\nMaxRequestSize=1023\r\n"
       "MaxRequestParams=9\r\nAnswerSpoolSize=-1\r\n",
       64, 4, 1048576, 1000, 262144, ""},
      {"[Settings]\r\nMaxConnectionsPerAddress=x\r\nMaxRequestSize=1073741825\r\nMaxRequestParams=1000001\r\n"
       "[Saldo]\r\nMaxRequestParams=20\r\n",
       64, 4, 1048576, 1000, 262144, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ini);
    const TRequestLimits limits = TRequestLimits::FromIni(text::TIniFile::FromBytes(c.Ini));
    http::THttpServerOptions options;
    limits.ApplyTo(options);
    EXPECT_EQ(options.MaxConnectionsPerAddress, c.PerAddress);
    EXPECT_EQ(options.MaxHandlersPerAddress, c.Requests);
    EXPECT_EQ(options.MaxBodyBytes, static_cast<std::size_t>(c.Size));
    EXPECT_EQ(options.MaxParams, static_cast<std::size_t>(c.Params));
    EXPECT_EQ(options.SpoolThreshold, static_cast<std::size_t>(c.Spool));
    EXPECT_EQ(options.SpoolFolder, c.Folder);
  }
}

// The limits reach the listening server: a request above them is refused with 413 and the
// connection closed, one within them answered.
TEST_F(ModuleTest, RequestLimitsApplyToTheListeningServer) {
  WriteSettings("MaxRequestSize=2048\r\nMaxRequestParams=12\r\n");
  TTessaro module(Options());
  ASSERT_TRUE(module.ServiceExecute());
  std::string params;
  // Thirteen parameters, "&p0=1" to "&p12=1", are one more than the file allows. The leading "&"
  // is cut off with substr(1) where they are used.
  for (int i = 0; i < 13; ++i) params += "&p" + std::to_string(i) + "=1";
  // The form body is only 67 bytes, so it is refused for its number of parameters and not for its
  // size; the 3000 bytes of the next case exceed the 2048 allowed. The last case cuts at the
  // second "&", which drops p0 and leaves exactly 12 parameters, the highest number still
  // answered.
  const struct {
    std::string Request;
    const char* StatusLine;
  } cases[] = {
      {"GET /admin.dll?" + params.substr(1) + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /admin.dll?a=1 HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: " +
           std::to_string(params.size() - 1) + "\r\n\r\n" + params.substr(1),
       "HTTP/1.1 413 Payload Too Large"},
      {"POST /admin.dll HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'a'),
       "HTTP/1.1 413 Payload Too Large"},
      {"GET /admin.dll?" + params.substr(params.find('&', 1) + 1) + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    // A refusal closes the connection, so each case needs a client of its own.
    testsupport::TRawClient client(Port);
    try {
      client.Send(c.Request);
    } catch (const std::exception&) {
      // the server may close before everything was sent; the answer is still there
    }
    EXPECT_EQ(client.Read().StatusLine, c.StatusLine) << c.Request.substr(0, 60);
    if (std::string(c.StatusLine).find("413") != std::string::npos) {
      EXPECT_TRUE(client.ClosedByServer());
    }
  }
  module.ServiceStop();
}

TEST_F(ModuleTest, PortOutsideTheRangeIsLogged) {
  // Written directly because WriteSettings would put in the fixture's valid port. The highest TCP
  // port is 65535, and 65616 cut to 16 bits would be port 80, so the number has to be checked
  // before it is narrowed.
  WriteFile(Folder.Path() / "Tessaro.ini", "[Settings]\r\nPort=65616\r\n");
  service::TEventLogCapture capture;
  TTessaro module(Options());
  EXPECT_FALSE(module.ServiceExecute());
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Text.rfind("Application error: EInvalidPort:\r\n", 0), 0u);
}

// The refresh runs on the ticks that fall into the hour 06.
TEST_F(ModuleTest, DailyRefreshDuringTheHourSix) {
  WriteSettings("");
  // Ticks come 59 minutes apart, less than an hour, so at least one falls into the hour 06
  // whatever the start time. A start at 05:01 gives two, 06:00 and 06:59. The counts are running
  // totals, so the tick after seven leaves them unchanged.
  const struct {
    int Minute;  // start time 05:<Minute>
    int RefreshesAfterEachTick[3];
  } cases[] = {
      {0, {0, 1, 1}},  // ticks at 05:59, 06:58, 07:57
      {1, {1, 2, 2}},  // ticks at 06:00, 06:59, 07:58
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Minute);
    std::tm start{};
    // tm_year counts from 1900 and tm_mon from 0.
    start.tm_year = 126;
    start.tm_mon = 11;
    start.tm_mday = 17;
    start.tm_hour = 5;
    start.tm_min = c.Minute;
    // Declared before the module, the clock is destroyed after it, so the module's pointer stays
    // valid.
    service::TManualClock clock(start);
    TTessaro module(Options(&clock));
    ASSERT_TRUE(module.ServiceExecute());
    for (int tick = 0; tick < 3; ++tick) {
      // Moving the clock makes the tick due, but it is handled apart from this thread. The loop
      // below therefore waits until the module has counted it before the refreshes are compared.
      clock.Advance(TTessaro::RefreshInterval);
      while (module.TimerTicks() < tick + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(module.RefreshCount(), c.RefreshesAfterEachTick[tick]) << "tick " << tick;
    }
    // The next case starts a new module on the same port, so this one has to give it up first.
    module.ServiceStop();
  }
}

// ---- pages ----

// A page with separators of its own: its numbers as GetContent writes them.
class TSeparatorPage : public pages::TBaseContentPage {
 public:
  // The separators are set in the constructor and apply to the thread that builds the page until
  // the page is destroyed.
  TSeparatorPage(char decimal, char thousand) : TBaseContentPage("", {}, "/x.dll") { SetSeparators(decimal, thousand); }
  // FormatFloat gets no settings as an argument and takes the thread's current ones, so the result
  // shows whose separators are in force.
  std::string GetContent() override { return dataset::FormatFloat("#,##0.00", 1234567.891); }
};

TEST(Pages, TwoPagesWithTheirOwnSeparatorsFormatAtOnce) {
  std::atomic<int> wrong{0};
  // Taken before the threads start, as the state each of them has to return to after every page.
  const dataset::TFormatSettings defaults = dataset::CurrentFormatSettings();
  const auto requests = [&](char decimal, char thousand, const std::string& expected) {
    for (int i = 0; i < 2000; ++i) {
      // The page lives for one pass, so each pass sets the separators and takes them back. If the
      // threads shared them, one would now and then write its number with another's.
      TSeparatorPage page(decimal, thousand);
      if (page.GetContent() != expected) ++wrong;
    }
    // The page is gone: the thread's next request starts from the defaults.
    if (!(dataset::CurrentFormatSettings() == defaults)) ++wrong;
  };
  std::thread balance(requests, ',', '.', "1.234.567,89");
  std::thread other(requests, ',', ' ', "1 234 567,89");
  std::thread third(requests, '.', ',', "1,234,567.89");
  balance.join();
  other.join();
  third.join();
  EXPECT_EQ(wrong, 0);
}

// Names are compared without case and the first entry wins, so "FTG" gives "001" and not the "002"
// added later. An empty value and "*" both become a single space, while a missing parameter gives
// an empty string, so a caller can tell the two apart.
TEST(Pages, ParamRulesForEmptyAndWildcardValues) {
  text::TNameValueList params;
  params.Add("ftg", "001");
  params.Add("id", "");
  params.Add("k1", "*");
  params.Add("FTG", "002");
  pages::TDatasetPage page("", params, "/saldo.dll");
  EXPECT_EQ(page.Param("ftg"), "001");
  EXPECT_EQ(page.Param("FTG"), "001");
  EXPECT_EQ(page.Param("id"), " ");
  EXPECT_EQ(page.Param("k1"), " ");
  EXPECT_EQ(page.Param("del"), "");
}

TEST(Pages, HeadAndFoot) {
  pages::TBaseContentPage page("", {}, "/x.dll");
  page.SetTitle("X");
  const std::string head =
      "<html><head><meta http-equiv=\"Content-Language\" content=\"sv\"><meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=windows-1252\"><title>X</title><link rel=\"StyleSheet\" "
      "href=\"/saldo/frames.css\" type=\"text/css\" media=\"screen\"><script language=\"javascript\" "
      "src=\"/saldo/hide_show.js\"> </script></head>";
  const std::string foot =
      "<p align=\"right\"><a href=\"javascript:window.history.back()\"><img src=\"/saldo.dll/image?src=back\" "
      "border=\"0\"></a></p><p align=\"right\"><i></i></p></body></html>";
  // The base page has no content of its own, so the head and the foot meet directly. The
  // comparison is exact, and any change to this markup has to be made here too.
  EXPECT_EQ(page.GetContent(), head + foot);
  pages::TBaseContentPage own("", {}, "/entrum.dll");
  own.SetStyleSheet("/saldo/entrum.css");
  EXPECT_NE(own.GetHead().find("href=\"/saldo/entrum.css\""), std::string::npos);
  // A plain page offers neither an Excel file nor a chart, and both streams test as false.
  EXPECT_FALSE(own.GetExcelStream());
  EXPECT_FALSE(own.GetChartStream());
}

// The process's request figures, put back as they were when the object goes.
class TKeptStatistics {
 public:
  TKeptStatistics() : FKept(TGlobal::Instance().Statistics()) {}
  // The figures belong to the whole process, so a test that sets them would otherwise change what
  // later tests see. The destructor also runs when a failed ASSERT leaves the test early.
  ~TKeptStatistics() {
    TGlobal::Instance().SetRequestCount(FKept.RequestCount);
    TGlobal::Instance().SetTotalMillis(FKept.TotalMillis);
  }
  // A copy would write the old figures back a second time, at the end of its own life.
  TKeptStatistics(const TKeptStatistics&) = delete;
  TKeptStatistics& operator=(const TKeptStatistics&) = delete;

 private:
  core::TRequestStatistics FKept;
};

TEST(Pages, AdministrationFigures) {
  // This has to come before the first change, as it stores the figures it finds.
  const TKeptStatistics kept;
  TGlobal& global = TGlobal::Instance();
  global.SetRequestCount(3);
  // 4500 ms over 3 requests is 1500 ms, shown as "1,5 s" with a decimal comma.
  global.SetTotalMillis(4500);
  pages::TAdminPage page("", {}, "/admin.dll");
  std::string html = page.GetContent();
  EXPECT_NE(html.find("<p>Antal frågor sedan start: 3<p>Genomsnittlig svarstid: 1,5 s<p>Antal frågor/timme: 3"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(pages::TAdminPage::GetVersionLine() + "<p>Servern startades "), std::string::npos);

  // Sums beyond 32 bits stay right: 4000 answers of 30 minutes each.
  global.SetRequestCount(0);
  global.SetTotalMillis(0);
  // The sum is 4000 times 1,800,000 ms, or 7,200,000,000, more than the 4,294,967,295 that 32 bits
  // can hold. The average has to come out at 1800,0 s again.
  for (int i = 0; i < 4000; ++i) global.AddRequest(1800000);
  html = pages::TAdminPage("", {}, "/admin.dll").GetContent();
  EXPECT_NE(html.find("sedan start: 4000<p>Genomsnittlig svarstid: 1800,0 s"), std::string::npos) << html;

  const std::string refreshed = pages::TAdminPage("refresh", {}, "/admin.dll").GetContent();
  EXPECT_NE(refreshed.find("<p>Servern har nu återstartats. Klicka på länken nedan.</p><p><a href=\"admin.dll\">"
                           "Åter till statistiksidan</a></p>"),
            std::string::npos);
}

TEST(Pages, RefusalPageEscapesTheCode) {
  text::TNameValueList params;
  // The code comes from the request and is written into the page, so its markup has to be escaped.
  // The blanks around it are trimmed as well: " <b>123 " appears as "&lt;b&gt;123" directly before
  // the closing tag.
  params.Add("KA", " <b>123 ");
  const std::string html = pages::TPAMessage("", params, "/person.dll").GetContent();
  EXPECT_NE(html.find("<h3>Pervala behörighetskontroll</h3><p>Du är ej behörig till personalinformation med "
                      "ansvarskod &lt;b&gt;123</p>"),
            std::string::npos)
      << html;
}

}  // namespace
}  // namespace kalvora::reportservice::test
