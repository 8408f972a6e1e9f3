// The module on the demo host: the cached lookups of TGlobal, a lookup load that failed
// and is tried again, and the settings refresh while requests run.
#include <gtest/gtest.h>
#include <chrono>

#include <atomic>
#include <regex>
#include <thread>

#include "dataaccess/csQuery.h"
#include "platform/chart/turns.h"
#include "platform/text/encoding.h"
#include "reportservice/core/global.h"
#include "reportservice/tessaro.h"
#include "tests/reportservice/support.h"

namespace kalvora::reportservice::test {
namespace {

using core::TGlobal;

class DemoHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Module == nullptr) GTEST_SKIP() << "no demo host";
  }
  static void SetUpTestSuite() {
    Folder = new TTempFolder();
    Port = FreePort();
    const std::string demo = ReadFile(fs::path(KALVORA_DEMO_HOST) / "Tessaro.ini");
    ASSERT_FALSE(demo.empty());
    WriteFile(Folder->Path() / "Tessaro.ini",
              std::regex_replace(demo, std::regex("Port=[0-9]+"), "Port=" + std::to_string(Port)));
    TTessaroOptions options;
    options.ProgramFolder = Folder->Path();
    options.ProgramFile = Folder->Path() / "tessaro";
    options.BindAddress = "127.0.0.1";
    Module = new TTessaro(options);
    ASSERT_TRUE(Module->ServiceExecute());
  }
  static void TearDownTestSuite() {
    if (Module != nullptr) Module->ServiceStop();
    delete Module;
    delete Folder;
  }
  static inline TTempFolder* Folder = nullptr;
  static inline TTessaro* Module = nullptr;
  static inline int Port = 0;
};

TEST_F(DemoHost, CompanyNames) {
  TGlobal& global = TGlobal::Instance();
  for (const char* key : {"1", " 1 ", "001"}) EXPECT_EQ(global.GetCompanyName(key), "Kalvora Förvaltning AB") << key;
  EXPECT_EQ(global.GetCompanyName("10"), "Ålidens Samfällighetsförening");
  EXPECT_EQ(global.GetCompanyName("999"), "");  // the host's template is no company
  EXPECT_EQ(global.GetCompanyName("1234"), "");
  EXPECT_EQ(global.GetCompanyName("ab"), "");
}

TEST_F(DemoHost, AccountPartNames) {
  TGlobal& global = TGlobal::Instance();
  EXPECT_EQ(global.GetAccountPartName("1", "c"), "Verksamhet");
  EXPECT_EQ(global.GetAccountPartName("1", "B"), "Ansvar    ");
  // Slices count characters: "Område" and "Anläggning" hold more bytes than characters.
  EXPECT_EQ(global.GetAccountPartName("3", "c"), "Område    ");
  EXPECT_EQ(global.GetAccountPartName("1", "f"), "Anläggning");
  EXPECT_EQ(global.GetAccountPartName("1", "g"), "");
  for (const char* letter : {"K", "1", ""}) EXPECT_EQ(global.GetAccountPartName("1", letter), "**FEL**") << letter;
  EXPECT_EQ(global.GetAccountPartName("4", "c"), "KONTODELC");
  // The demo host keeps KFTG numeric ("1"); the web application's addresses and the
  // README's carry "001": both name the same block.
  for (const char* company : {"001", " 1", "01"}) {
    EXPECT_EQ(global.GetAccountPartName(company, "B"), "Ansvar    ") << company;
    EXPECT_EQ(global.GetAccountPartName(company, "c"), "Verksamhet") << company;
  }
  EXPECT_EQ(global.GetAccountPartName("004", "c"), "KONTODELC");
}

TEST_F(DemoHost, AccountTexts) {
  TGlobal& global = TGlobal::Instance();
  const struct {
    const char *Company, *Part, *Account, *Date, *Text;
  } cases[] = {
      {"1", "A", "1910", "20240101", "Kassa"},
      {"001", "A", "    ", "20240101", "(blank)"},
      {"001", "A", "9999", "20240101", "(kontotext ej upplagd)"},
      // text changed at the end of June 2024, still open
      {"001", "A", "5020", "20240630", "El för lokaler"},
      {"001", "A", "5020", "20240701", "El och värme för lokaler"},
      // closed at the end of 2023 without a text change: the last text
      {"001", "A", "6212", "20240101", "Mobiltelefon"},
      // changed, then closed
      {"001", "A", "5800", "20230101", "Resekostnader"},
      {"001", "A", "5800", "20250101", "Resor och logi"},
      {"001", "A", "5800", "20260101", "Resor och logi"},
      // plan company 001 lends its texts; an own text wins
      {"2", "A", "1910", "20240101", "Kassa"},
      {"002", "B", "200", "20240101", "Förvaltning Kalvora Fastighete"},  // CHAR(30)
      {"002", "B", "100", "20240101", "Ledning"},
      {"010", "C", "20", "20240101", "Uthyrning"},
      // plan company "000": no fallback
      {"003", "B", "100", "20240101", "(kontotext ej upplagd)"},
      // the part counts: account 100 of part B, not of part E
      {"003", "E", "100", "20240101", "Privatkunder"},
      {"003", "B", "11", "20240101", "Produktion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Company) + "/" + c.Part + "/" + c.Account + "/" + c.Date);
    EXPECT_EQ(global.GetAccountText(c.Company, c.Part, c.Account, c.Date), c.Text);
  }
}

TEST_F(DemoHost, AFailedLookupLoadIsTriedAgainOnNextUse) {
  TGlobal& global = TGlobal::Instance();
  const std::vector<std::string> good = Module->QS36F().Params();
  Module->QS36F().Close();
  Module->QS36F().SetParams({"DBQ=QS36F;Database=/nonexistent/folder/qs36f.sqlite"});
  EXPECT_ANY_THROW(global.Reload());
  EXPECT_ANY_THROW(global.GetCompanyName("1"));
  Module->QS36F().Close();
  Module->QS36F().SetParams(good);
  EXPECT_EQ(global.GetCompanyName("1"), "Kalvora Förvaltning AB");
}

TEST_F(DemoHost, PersonnelLoginsAskForCredentialsAndAreNotCounted) {
  TGlobal& global = TGlobal::Instance();
  const std::int64_t before = global.Statistics().RequestCount;
  const std::string wrong = "Authorization: Basic dXNlcjc6d3Jvbmc=\r\n";  // user7:wrong
  const TRawResponse person = Get(Port, "/person.dll?typ=1", wrong);
  EXPECT_EQ(person.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(person.Header("WWW-Authenticate"), "Basic realm=\"Kalvora personalinformation\"");
  EXPECT_EQ(person.Body, "<html><body><BR><H4>401 - Fel i beh\xf6righetskontroll</H4></body></html>");
  EXPECT_EQ(person.Header("Content-Length"), std::to_string(person.Body.size()));

  EXPECT_EQ(Get(Port, "/person.dll").StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Get(Port, "/padmin.dll").StatusLine, "HTTP/1.1 401 Unauthorized");
  // Not named as administrator: refused without asking the directory.
  const TRawResponse refresh = Get(Port, "/admin.dll/refresh", wrong);
  EXPECT_EQ(refresh.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(refresh.Header("WWW-Authenticate"), "Basic realm=\"Administration Kalvora\"");
  EXPECT_EQ(global.Statistics().RequestCount, before);
}

// A chart whose turn to be drawn does not come within its wait is answered as busy, no
// program error: 503 with Retry-After and the page that says the server draws many charts;
// once the turns are free the same chart is drawn. The test takes every turn of the
// process and makes the wait short.
TEST_F(DemoHost, AChartThatGetsNoTurnWithinItsWaitIsAnsweredBusy) {
  const std::string chart = "/saldo.dll/show?ftg=1&id=ANSV01&del=1&graph=1";
  chart::TDrawingTurns& turns = chart::DrawingTurns();
  const std::chrono::milliseconds wait = turns.Wait();
  TRawResponse busy;
  {
    std::vector<chart::TDrawingTurns::TTurn> held;
    for (int i = 0; i < turns.Limit(); ++i) held.push_back(turns.Take(std::chrono::milliseconds(0)));
    turns.SetWait(std::chrono::milliseconds(50));
    busy = Get(Port, chart);
    turns.SetWait(wait);
  }
  EXPECT_EQ(busy.StatusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(busy.Header("Retry-After"), "10");
  EXPECT_NE(busy.Header("Content-Type").value_or("").find("text/html"), std::string::npos);
  EXPECT_EQ(text::Cp1252ToUtf8(busy.Body),
            "<html><body><BR><H4>FEL:</H4><p>Servern ritar många diagram just nu. Försök igen om en stund.</p>"
            "</body></html>");
  const TRawResponse drawn = Get(Port, chart);
  EXPECT_EQ(drawn.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(drawn.Header("Content-Type"), "image/jpeg");
}

// Requests read the lookups, query the host and ask for pages while the settings and
// lookups are reloaded and the host database closed.
TEST_F(DemoHost, RefreshWhileRequestsRun) {
  TGlobal& global = TGlobal::Instance();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&, i] {
      while (!done) {
        try {
          if (global.GetCompanyName("1") != "Kalvora Förvaltning AB") ++failures;
          if (global.GetAccountText("2", "A", "1910", "20240101") != "Kassa") ++failures;
          if (global.GetAccountPartName("1", "c") != "Verksamhet") ++failures;
          dataaccess::TcsQuery query;
          query.SetDataBaseName("QS36F");
          query.SetSQL("select KKTO from \"R.KONTO\" where KFTG = :ftg");
          query.ParamByName("ftg").SetAsString("001");
          int rows = 0;
          for (query.Open(); !query.Eof(); query.Next()) ++rows;
          if (rows == 0) ++failures;
          if (i % 2 == 0 && Get(Port, "/admin.dll").StatusLine != "HTTP/1.1 200 OK") ++failures;
        } catch (const std::exception& error) {
          ADD_FAILURE() << error.what();
          ++failures;
        }
        ++rounds;
      }
    });
  // Each reload waits for a few rounds of the clients; a client that stops making rounds
  // fails the test within a minute instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int reload = 0; reload < 6; ++reload) {
    const int seen = rounds;
    while (rounds < seen + 4 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the clients stopped at round " << rounds;
      break;
    }
    Module->QS36F().Close();
    Module->ReloadSettings();
  }
  done = true;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(global.GetCompanyName("001"), "Kalvora Förvaltning AB");
}

}  // namespace
}  // namespace kalvora::reportservice::test
