// The menu and the balance report end to end: the real tessaro program on the demo host,
// asked over loopback HTTP; workbooks read back with xlrd and charts with Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "dataaccess/csQuery.h"
#include "platform/dataset/displaymask.h"
#include "platform/text/encoding.h"
#include "reportservice/pages/saldoreport.h"
#include "reportservice/pages/transpage.h"
#include "reportservice/tessaro.h"
#include "tests/reportservice/support.h"
#include "tests/support/readback.h"
#include "tests/support/separators.h"

namespace kalvora::reportservice::test {
namespace {

using ::kalvora::testsupport::Count;
using ::kalvora::testsupport::GetRequest;
using ::kalvora::testsupport::RunPython;
using ::kalvora::testsupport::TRawClient;

// Whether a demo host holds the balance reports (a generator from before them does not).
bool HasBalanceReports(const fs::path& host) {
  return ReadFile(host / "data" / "QS36F.sqlite").find("R.RAPSPE") != std::string::npos;
}

// The demo host's settings with our own port, in a folder of the test's own.
void WriteDemoSettings(const fs::path& host, const fs::path& folder, int port) {
  const std::string demo = ReadFile(host / "Tessaro.ini");
  ASSERT_FALSE(demo.empty()) << "no demo host in " << host;
  WriteFile(folder / "Tessaro.ini",
            std::regex_replace(demo, std::regex("Port=[0-9]+"), "Port=" + std::to_string(port)));
}

std::vector<std::string> Cookies(const TRawResponse& response) {
  std::vector<std::string> cookies;
  for (const std::string& line : response.HeaderLines)
    if (line.rfind("Set-Cookie: ", 0) == 0) cookies.push_back(line.substr(12, line.find(';') - 12));
  return cookies;
}

class SaldoDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HasBalanceReports(KALVORA_DEMO_HOST)) return;
    Folder = new TTempFolder();
    std::string why;
    Program = StartOnFreePort(
                  TESSARO_BINARY, Folder->Path(),
                  [](int port) { WriteDemoSettings(KALVORA_DEMO_HOST, Folder->Path(), port); }, Port,
                  {"ODBCSYSINI=" + std::string(KALVORA_DEMO_HOST)}, &why)
                  .release();
    ASSERT_NE(Program, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete Program;
    delete Folder;
  }
  void SetUp() override {
    ASSERT_TRUE(HasBalanceReports(KALVORA_DEMO_HOST)) << "the demo host has no balance reports";
    ASSERT_TRUE(Program != nullptr && !Program->Exited()) << "tessaro did not start on the demo host";
  }

  // The answer with its body in UTF-8.
  static TRawResponse Ask(const std::string& target, const std::string& headers = {}) {
    TRawResponse response = Get(Port, target, headers);
    if (response.Header("Content-Type").value_or("").find("text/html") != std::string::npos)
      response.Body = text::Cp1252ToUtf8(response.Body);
    return response;
  }
  static std::string Page(const std::string& target) { return Ask(target).Body; }

  static inline TTempFolder* Folder = nullptr;
  static inline TTessaroProcess* Program = nullptr;
  static inline int Port = 0;
};

// ---- menu ---------------------------------------------------------------------------------

TEST_F(SaldoDemo, MenuFirstVisitOpensTheFirstFolderAndSetsBothCookies) {
  const TRawResponse menu = Ask("/entrum.dll");
  EXPECT_EQ(Cookies(menu), (std::vector<std::string>{"ftg=001", "avd=100"}));
  const std::string& body = menu.Body;
  EXPECT_NE(body.find(R"(<option selected value="001">Kalvora Förvaltning AB</option>)"), std::string::npos);
  EXPECT_NE(body.find(R"(<option value=0>Gemensamt</option><option selected value="100">Ekonomi</option>)"),
            std::string::npos);
  // Three levels of folders: links of class level0 to level2 in nested hidden sections.
  EXPECT_NE(body.find(R"(<a href="saldo.dll/show?ftg=1&id=LIKV01&del=1" class="level0" target="rapport" >)"),
            std::string::npos);
  EXPECT_NE(body.find(R"(class="level1" target="rapport" >Resultat per ansvar</a>)"), std::string::npos);
  EXPECT_NE(body.find(R"(class="level2" target="rapport" >Prognos helår</a>)"), std::string::npos);
  EXPECT_NE(body.find(R"(id="Rapporter)"), std::string::npos);
  EXPECT_EQ(Count(body, "<div class=\"section\""), Count(body, "id=\"Mapp"));
  EXPECT_EQ(body.find("Balansräkning"), std::string::npos);  // common reports only under Gemensamt
  EXPECT_NE(body.find("</body></html>"), std::string::npos);
}

TEST_F(SaldoDemo, MenuChangeOfCompanyShowsItsCommonReports) {
  const TRawResponse menu = Ask("/entrum.dll?ftg=003&avd=100", "Cookie: ftg=001; avd=100\r\n");
  EXPECT_EQ(Cookies(menu), (std::vector<std::string>{"ftg=003", "avd=0"}));
  EXPECT_NE(menu.Body.find(R"(<option selected value="003">)"), std::string::npos);
  EXPECT_NE(menu.Body.find("<option selected value=0>Gemensamt</option>"), std::string::npos);
  EXPECT_NE(menu.Body.find(R"(<div id="commonreports">	<a href="saldo.dll/show?ftg=3&id=RR01&del=1" class="level0" )"
                           R"(target="rapport" >Resultaträkning</a></div>)"),
            std::string::npos);
}

TEST_F(SaldoDemo, MenuGemensamtListsOnlyReportsOutsideEveryFolder) {
  const TRawResponse menu = Ask("/entrum.dll?ftg=001&avd=0", "Cookie: ftg=001; avd=100\r\n");
  EXPECT_EQ(Cookies(menu), (std::vector<std::string>{"ftg=001", "avd=0"}));
  EXPECT_NE(menu.Body.find(">Balansräkning</a>\t<a href=\"saldo.dll/show?ftg=1&id=RR01&del=1\""), std::string::npos);
  EXPECT_EQ(menu.Body.find("LIKV01"), std::string::npos);  // marked common, but in a folder
}

TEST_F(SaldoDemo, MenuOfACompanyWithoutTopFolders) {
  const TRawResponse menu = Ask("/entrum.dll", "Cookie: ftg=010; avd=0\r\n");
  EXPECT_EQ(Cookies(menu), (std::vector<std::string>{"ftg=010", "avd=0"}));
  EXPECT_EQ(menu.Body.find("name=\"avd\""), std::string::npos);
  EXPECT_NE(menu.Body.find("id=RR01&del=1\" class=\"level0\" target=\"rapport\" >Resultaträkning 2023</a>"),
            std::string::npos);
}

TEST_F(SaldoDemo, MenuNeverWritesBackAValueTheHostDoesNotKnow) {
  struct Case {
    std::string target, cookie;
    std::vector<std::string> cookies;
  };
  const Case cases[] = {
      {"/entrum.dll", "Cookie: ftg=001; avd=nosuch\r\n", {"ftg=001", "avd=100"}},
      {"/entrum.dll", "Cookie: ftg=xyz; avd=100\r\n", {"ftg=001", "avd=100"}},
      {"/entrum.dll?ftg=001&avd=%0D%0ASet-Cookie:%20x=1", "Cookie: ftg=001\r\n", {"ftg=001", "avd=100"}},
      {"/entrum.dll?ftg=%3B%0D%0Ax&avd=0", "Cookie: ftg=001\r\n", {"ftg=001", "avd=0"}},
      {"/entrum.dll?ftg=010&avd=7", "Cookie: ftg=010; avd=0\r\n", {"ftg=010", "avd=0"}},
  };
  for (const Case& c : cases) {
    const TRawResponse menu = Ask(c.target, c.cookie);
    EXPECT_EQ(Cookies(menu), c.cookies) << c.target << " " << c.cookie;
    EXPECT_EQ(menu.Body.find("Set-Cookie"), std::string::npos) << c.target;
  }
}

TEST_F(SaldoDemo, MenuLinksToTheApplicationOnTheRequestedHost) {
  struct Case {
    const char* host;
    const char* base;
  };
  const Case cases[] = {{"reports.example:8080", "http://reports.example:7777"},
                        {"reports.example/", "http://reports.example:7777"},
                        {"10.1.2.3", "http://10.1.2.3:7777"},
                        {"[::1]:8080", "http://[::1]:7777"}};
  for (const Case& c : cases) {
    const TRawResponse menu = RawRequest(Port, "GET /entrum.dll?ftg=001 HTTP/1.1\r\nHost: " + std::string(c.host) +
                                                   "\r\nCookie: ftg=001\r\nConnection: close\r\n\r\n");
    EXPECT_NE(menu.Body.find(std::string("<a href=\"") + c.base + "/start?company=001&command=levreg\""),
              std::string::npos)
        << c.host;
    EXPECT_NE(menu.Body.find(std::string("<a href=\"") + c.base + "/start?company=001&command=konto\""),
              std::string::npos)
        << c.host;
  }
}

// ---- balance report ----------------------------------------------------------------------

const std::string kNoCriteria = R"(<table border="0" cellpadding="1" cellspacing="0"></table>)";

// The data rows of a report page, one text per row.
std::vector<std::string> Rows(const std::string& page) {
  std::vector<std::string> rows;
  static const std::regex row("<tr BGCOLOR=[^>]*>(.*?)</tr>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it)
    rows.push_back((*it)[1]);
  return rows;
}

std::string RowOf(const std::string& page, const std::string& account) {
  for (const std::string& row : Rows(page))
    if (row.find(">" + account + " ") != std::string::npos) return row;
  return {};
}

TEST_F(SaldoDemo, LevelOneHasNoCriteriaAndEveryLight) {
  const std::string page = Page("/saldo.dll/show?ftg=1&id=ANSV01&del=1");
  EXPECT_NE(page.find("<div class=\"reportname\">Resultat per ansvar</div>" + kNoCriteria), std::string::npos);
  EXPECT_NE(page.find("Belopp i tkr, Riktvärde 91,7%"), std::string::npos);
  const std::pair<const char*, const char*> lights[] = {{"300", "edot.png\"/>"},  {"310", "rdot.png\"/>"},
                                                        {"400", "gdot.png\"/>"},  {"100", "error.png\"/>"},
                                                        {"120", "rdot.png\" />"}, {"210", "edot.png\" />"}};
  for (const auto& [account, light] : lights) EXPECT_NE(RowOf(page, account).find(light), std::string::npos) << account;
  for (const char* account : {"200", "110", "999"})
    EXPECT_EQ(RowOf(page, account).find("<img"), std::string::npos) << account;
  // A drill-down link per account, no transaction link above the last level.
  EXPECT_NE(
      RowOf(page, "100").find(R"(<a class="meny" href="/saldo.dll/show?ftg=1&id=ANSV01&del=2&k1=100">100 Ledning</a>)"),
      std::string::npos);
  EXPECT_EQ(page.find("/trans.dll"), std::string::npos);
  // The Summa of the percent column is the percentage of the sums.
  EXPECT_NE(page.find("<b>1 999,2</b></td><td align=\"right\" class=\"Summa\" nowrap><b>1 937,5</b></td>"
                      "<td align=\"right\" class=\"Summa\" nowrap><b>103%</b>"),
            std::string::npos);
}

TEST_F(SaldoDemo, LevelThreeHasTwoCriteriaAndTheConditions) {
  // TREAR01: Konto, Ansvar, Verksamhet; below 5010 a blank Ansvar.
  const std::string level2 = Page("/saldo.dll/show?ftg=1&id=TREAR01&del=2&k1=5010");
  EXPECT_NE(level2.find(R"(<a class="meny" href="/saldo.dll/show?ftg=1&id=TREAR01&del=3&k1=5010&k2=%2A)"),
            std::string::npos);
  EXPECT_NE(level2.find(">(blank)</a>"), std::string::npos);

  const std::string level3 = Page("/saldo.dll/show?ftg=1&id=TREAR01&del=3&k1=5010&k2=*");
  EXPECT_NE(level3.find("<tr><td>Konto:</td><td>&nbsp</td><td>5010 Lokalhyra</td></tr>"
                        "<tr><td>Ansvar:</td><td>&nbsp</td><td>  (blank)</td></tr></table>"),
            std::string::npos);
  EXPECT_FALSE(Rows(level3).empty());
  // Last level: no drill-down, transaction links with the account and the filters.
  EXPECT_EQ(level3.find("class=\"meny\""), std::string::npos);
  EXPECT_NE(level3.find("/trans.dll?timglas=yes&ftg=1&periodfr="), std::string::npos);
  EXPECT_NE(level3.find("&kA=5010&kB=%2A"), std::string::npos);
  EXPECT_NE(level3.find("&ejdel1=B&ejfr1=400&ejto1=400&ejdel2=E&ejfr2=&ejto2="), std::string::npos);
  // The conditions of the statement hold: every row lies under 5010 and the blank Ansvar.
  const std::string other = Page("/saldo.dll/show?ftg=1&id=TREAR01&del=3&k1=5010&k2=100");
  EXPECT_NE(Rows(level3), Rows(other));
}

// The column headings of a report page, chart links left out.
std::vector<std::string> Headings(const std::string& page) {
  std::vector<std::string> headings;
  static const std::regex heading(
      R"re(<th valign="top" align="(?:Left|Right)">(?:<a [^>]*><img [^>]*> </a>)?(.*?)</th>)re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), heading); it != std::sregex_iterator(); ++it)
    headings.push_back((*it)[1]);
  return headings;
}

// The company as the web application and the README write it ("001") and as the host keeps
// it ("1") give the same headings and criteria: the account parts are named either way.
TEST_F(SaldoDemo, EitherFormOfTheCompanyNamesTheAccountParts) {
  for (const char* company : {"1", "001"}) {
    SCOPED_TRACE(company);
    const std::string level1 = Page(std::string("/saldo.dll/show?ftg=") + company + "&id=ANSV01&del=1");
    ASSERT_FALSE(Headings(level1).empty());
    EXPECT_EQ(Headings(level1).front(), "Ansvar    ");
    EXPECT_EQ(level1.find("KONTODEL"), std::string::npos);
    const std::string level2 = Page(std::string("/saldo.dll/show?ftg=") + company + "&id=TREAR01&del=2&k1=5010");
    EXPECT_NE(level2.find("<tr><td>Konto:</td>"), std::string::npos);
    EXPECT_EQ(level2.find("KONTODEL"), std::string::npos);
  }
}

TEST_F(SaldoDemo, AmountScaleAndColumnThree) {
  using H = std::vector<std::string>;
  struct Case {
    const char* id;
    const char* text;   // the text above the table, "" for none
    std::regex amount;  // an amount as the scale writes it
    H headings;         // "   " is an indicator column, " " the link column
  };
  const Case cases[] = {
      // TKR blank; BER "+": a computed column 3 with its (empty) indicator column.
      {"BR01", "Belopp i kronor", std::regex(R"(nowrap>-?[0-9 ]+,[0-9]{2}</td>)"),
       H{"Konto     ", "Ingående", "Förändring", "Utgående", "   ", " "}},
      // TKR "0"; BER "-"; captions before the headings, none for column 3.
      {"RR01", "Belopp i tkr", std::regex(R"(nowrap>-?[0-9 ]+</td>)"),
       H{"Konto     ", "Hittills<br>Utfall", "Plan<br>Budget", "Avvikelse", "   ", " "}},
      // TKR "1"; a blank heading hides column 2.
      {"LIKV01", "Belopp i tkr", std::regex(R"(nowrap>-?[0-9 ]+,[0-9]</td>)"), H{"Konto     ", "Saldo", " "}},
      // TKR "9"; BER blank: the host's column 3 without a light, then column 4 with its own.
      {"PROG01", "", std::regex(R"(nowrap>-?[0-9 ]+,[0-9]</td>)"),
       H{"Konto     ", "Utfall", "Budget", "Årsbudget", "Prognos", "   ", " "}},
  };
  for (const Case& c : cases) {
    const std::string page = Page(std::string("/saldo.dll/show?ftg=1&id=") + c.id + "&del=1");
    const std::size_t table = page.find("<br><div class=\"table\">");
    ASSERT_NE(table, std::string::npos) << c.id;
    const std::size_t links = page.find("</div>", page.find("<div align=\"right\">"));
    EXPECT_EQ(page.substr(links + 6, table - links - 6).substr(0, std::string(c.text).size()), c.text) << c.id;
    if (std::string(c.text).empty()) {
      EXPECT_EQ(page.find("Belopp i"), std::string::npos) << c.id;
    }
    EXPECT_TRUE(std::regex_search(page, c.amount)) << c.id;
    EXPECT_EQ(Headings(page), c.headings) << c.id;
  }
}

// The cells of a report row as shown, tags left out; amounts read back from their Swedish form.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  static const std::regex cell("<td[^>]*>(.*?)</td>");
  static const std::regex tag("<[^>]*>");
  for (auto it = std::sregex_iterator(row.begin(), row.end(), cell); it != std::sregex_iterator(); ++it)
    cells.push_back(std::regex_replace((*it)[1].str(), tag, ""));
  return cells;
}
double Amount(std::string text) {
  std::erase(text, ' ');
  std::replace(text.begin(), text.end(), ',', '.');
  return std::stod(text);
}

// MEDEL01's column 4 "1+2" is this year and last year together; TREAR01's last year and the
// year before are amounts of their own.
TEST_F(SaldoDemo, YearComparisonsShowWhatTheirHeadingsSay) {
  const std::string medel = Page("/saldo.dll/show?ftg=1&id=MEDEL01&del=1");
  const std::vector<std::string> headings = Headings(medel);
  ASSERT_EQ(headings.size(), 8u);
  EXPECT_EQ(headings[5], "I år + i fjol");  // after column 3 and its indicator column
  ASSERT_EQ(Rows(medel).size(), 5u);
  for (const std::string& row : Rows(medel)) {
    const std::vector<std::string> cells = Cells(row);
    ASSERT_EQ(cells.size(), 8u) << row;
    // One decimal (TKR "1"): the column adds the unrounded amounts.
    EXPECT_NEAR(Amount(cells[5]), Amount(cells[1]) + Amount(cells[2]), 0.11) << cells[0];
  }
  EXPECT_NE(medel.find("<b>-440,9</b></td><td align=\"right\" class=\"Summa\" nowrap><b>-399,7</b></td>"
                       "<td align=\"right\" class=\"Summa\" nowrap><b>91%</b></td><td align=\"left\" class=\"Summa\">"
                       "&nbsp</td><td align=\"right\" class=\"Summa\" nowrap><b>-840,6</b>"),
            std::string::npos);

  const std::string trear = Page("/saldo.dll/show?ftg=1&id=TREAR01&del=2&k1=5010");
  ASSERT_EQ(Headings(trear).size(), 7u);
  EXPECT_EQ(Headings(trear)[2], "I fjol");
  EXPECT_EQ(Headings(trear)[3], "Två år sedan");
  ASSERT_EQ(Rows(trear).size(), 3u);
  for (const std::string& row : Rows(trear)) {
    const std::vector<std::string> cells = Cells(row);
    ASSERT_GE(cells.size(), 5u) << row;
    EXPECT_NE(cells[2], cells[3]) << cells[0];
    EXPECT_NEAR(Amount(cells[4]), Amount(cells[1]) - Amount(cells[2]), 1.01) << cells[0];  // "1-2", whole thousands
  }
}

TEST_F(SaldoDemo, WithoutATransactionPeriodTheLastLevelHasNoLinks) {
  const std::string page = Page("/saldo.dll/show?ftg=1&id=NASTA01&del=1");
  ASSERT_FALSE(Rows(page).empty());
  EXPECT_EQ(page.find("class=\"meny\""), std::string::npos);  // one level only
  EXPECT_EQ(page.find("/trans.dll"), std::string::npos);
}

TEST_F(SaldoDemo, BadLevelsAndUnknownReportsGiveTheErrorPage) {
  // A level that is no level 1 to 8 is the page's refusal ("FEL:"); a company that is no
  // number and a report that is not there are errors of the report.
  const struct {
    const char* query;
    const char* heading;
  } cases[] = {
      {"ftg=1&id=RR01&del=abc", "<H4>FEL:</H4>"},
      {"ftg=1&id=RR01&del=9", "<H4>FEL:</H4>"},
      {"ftg=1&id=RR01&del=0", "<H4>FEL:</H4>"},
      {"ftg=1&id=RR01&del=", "<H4>FEL:</H4>"},
      {"ftg=1&id=RR01&del=1e1", "<H4>FEL:</H4>"},
      {"ftg=1&id=RR01", "<H4>FEL:</H4>"},
      {"ftg=abc&id=RR01&del=1", "<H4>Internt programfel</H4>"},
      {"ftg=1&id=NOSUCH&del=1", "<H4>Internt programfel</H4>"},
  };
  for (const auto& c : cases) {
    const TRawResponse answer = Ask(std::string("/saldo.dll/show?") + c.query);
    EXPECT_NE(answer.StatusLine.find("200"), std::string::npos) << c.query;
    EXPECT_NE(answer.Body.find(c.heading), std::string::npos) << c.query;
  }
  // Levels past the report's own (RR01 has one letter, TREAR01 three) reach the host's
  // statement, whose error the page shows, not a library's message about the letters.
  for (const char* query :
       {"ftg=1&id=RR01&del=6", "ftg=1&id=RR01&del=7", "ftg=1&id=RR01&del=8", "ftg=1&id=TREAR01&del=8"}) {
    const std::string page = Page(std::string("/saldo.dll/show?") + query);
    EXPECT_NE(page.find("<H4>Internt programfel</H4>"), std::string::npos) << query;
    EXPECT_NE(page.find("Detaljerad felbeskrivning: EcsSQLError: "), std::string::npos) << query << page;
    EXPECT_EQ(page.find("basic_string"), std::string::npos) << query;
  }
  // The program is still there.
  EXPECT_NE(Page("/saldo.dll/show?ftg=1&id=RR01&del=1").find("Resultaträkning"), std::string::npos);
}

TEST_F(SaldoDemo, RequestValuesAreEscapedForTheirPlace) {
  const std::string page =
      Page("/saldo.dll/show?ftg=1&id=ANSV01&del=2&k1=100&k3=%3Cb%3E%22x&q=%27%29%3Balert(1)%2F%2F");
  EXPECT_EQ(page.find("<b>\"x"), std::string::npos);
  EXPECT_EQ(page.find("');alert(1)"), std::string::npos);
  EXPECT_NE(page.find("&k3=%3Cb%3E%22x"), std::string::npos);  // carried on in the links, percent-encoded
  const std::string criteria = Page("/saldo.dll/show?ftg=1&id=ANSV01&del=2&k1=%3Ci%3E");
  EXPECT_NE(criteria.find("<td>&lt;i&gt; (kontotext ej upplagd)</td>"), std::string::npos);
  EXPECT_EQ(criteria.find("<i> "), std::string::npos);
}

TEST_F(SaldoDemo, WorkbookHasNoLinkColumnAndTheSums) {
  const TRawResponse answer = Get(Port, "/saldo.dll/show?ftg=1&id=ANSV01&del=1&excel=yes");
  EXPECT_EQ(answer.Header("Content-Type").value_or(""), "application/ms-excel");
  EXPECT_EQ(answer.Header("Content-Disposition").value_or(""), "attachment; filename=saldorapport.xls");
  WriteFile(Folder->Path() / "saldo.xls", answer.Body);
  const std::string out = RunPython(
      "import xlrd\n"
      "s = xlrd.open_workbook('" +
          (Folder->Path() / "saldo.xls").string() +
          "').sheet_by_index(0)\n"
          "for r in range(s.nrows):\n"
          "    print('|'.join(str(c.value) for c in s.row(r)))\n",
      Folder->Path());
  EXPECT_EQ(out.rfind("Resultat per ansvar|", 0), 0u) << out;
  EXPECT_NE(out.find("Ansvar    |Utfall|Budget|Förbrukat\n"), std::string::npos) << out;  // no TRANS, no lights
  EXPECT_NE(out.find("100 Ledning|504.2|785.7|64.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Summa|1999.2|1937.5|103.0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("<a"), std::string::npos) << out;
}

TEST_F(SaldoDemo, ChartsAreJpegPictures) {
  for (const char* query : {"graph=1&dtyp=b", "graph=1&dtyp=p", "graph=0"}) {
    const TRawResponse answer = Get(Port, std::string("/saldo.dll/show?ftg=1&id=ANSV01&del=1&") + query);
    EXPECT_EQ(answer.Header("Content-Type").value_or(""), "image/jpeg") << query;
    WriteFile(Folder->Path() / "chart.jpg", answer.Body);
    const std::string out = RunPython(
        "from PIL import Image\n"
        "im = Image.open('" +
            (Folder->Path() / "chart.jpg").string() +
            "')\n"
            "print(im.format, im.size[0], im.size[1])\n"
            "im.load()\n",
        Folder->Path());
    EXPECT_EQ(out, "JPEG 760 560\n") << query;
  }
}

// A chart column or a level that the report does not have is the page's refusal, naming
// the value, never an internal error; the same report then still answers.
TEST_F(SaldoDemo, RequestValuesOutsideTheReportAreRefusedOnTheErrorPage) {
  const struct {
    const char* query;
    const char* message;
  } cases[] = {
      {"del=1&graph=9", "Parametern graph anger ingen kolumn i rapporten: 9"},
      {"del=1&graph=99&dtyp=p", "Parametern graph anger ingen kolumn i rapporten: 99"},
      {"del=1&graph=-1", "Parametern graph anger ingen kolumn i rapporten: -1"},
      {"del=1&graph=x", "Parametern graph är inget heltal: &quot;x&quot;"},
      {"del=9", "Parametern del ligger utanför 1-8: 9"},
      {"del=0&graph=1", "Parametern del ligger utanför 1-8: 0"},
  };
  for (const auto& c : cases) {
    const std::string page = Page(std::string("/saldo.dll/show?ftg=1&id=ANSV01&") + c.query);
    EXPECT_NE(page.find("<H4>FEL:</H4><p>" + std::string(c.message) + "</p>"), std::string::npos) << c.query << page;
    EXPECT_EQ(page.find("Internt programfel"), std::string::npos) << c.query;
  }
  EXPECT_EQ(Get(Port, "/saldo.dll/show?ftg=1&id=ANSV01&del=1&graph=1").Header("Content-Type").value_or(""),
            "image/jpeg");
}

// Charts asked for from several addresses at once wait for their turns to be drawn: each one
// comes, whole, and a page asked for from another address meanwhile is answered.
TEST_F(SaldoDemo, ChartsAskedForFromManyAddressesAtOnceAreEachDrawnAndOtherPagesAnswered) {
  const std::string chart = "/saldo.dll/show?ftg=1&id=ANSV01&del=1&graph=1";
  std::atomic<int> drawn{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int address = 1; address <= 4; ++address)
    for (int client = 0; client < 4; ++client)
      clients.emplace_back([&, address] {
        const std::string source = "127.0.3." + std::to_string(address);
        try {
          TRawClient connection(static_cast<std::uint16_t>(Port), 60, source.c_str());
          for (int i = 0; i < 3; ++i) {
            const TRawResponse answer = connection.Request(GetRequest(chart));
            const bool jpeg = answer.StatusLine.find(" 200 ") != std::string::npos &&
                              answer.Header("Content-Type").value_or("") == "image/jpeg" &&
                              answer.Body.rfind("\xff\xd8", 0) == 0;
            ++(jpeg ? drawn : wrong);
          }
        } catch (const std::exception&) {
          ++wrong;
        }
      });
  TRawClient normal(static_cast<std::uint16_t>(Port), 60, "127.0.3.9");
  for (int i = 0; i < 3; ++i) {
    const TRawResponse page = normal.Request(GetRequest("/saldo.dll/show?ftg=1&id=ANSV01&del=1"));
    EXPECT_NE(page.StatusLine.find(" 200 "), std::string::npos) << page.StatusLine;
    EXPECT_NE(page.Body.find("Resultat per ansvar"), std::string::npos);
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(drawn.load(), 48);
  EXPECT_EQ(wrong.load(), 0);
}

// ---- in the test process: what the page works out --------------------------------------------

class SaldoModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HasBalanceReports(KALVORA_DEMO_HOST)) return;
    Folder = new TTempFolder();
    WriteDemoSettings(KALVORA_DEMO_HOST, Folder->Path(), FreePort());
    // A copy of the host library of our own, which a test may change.
    const fs::path ini = Folder->Path() / "Tessaro.ini";
    const fs::path library = fs::path(KALVORA_DEMO_HOST) / "data" / "QS36F.sqlite";
    fs::copy_file(library, Folder->Path() / "QS36F.sqlite");
    std::string settings = ReadFile(ini);
    const std::size_t at = settings.find(library.string());
    ASSERT_NE(at, std::string::npos);
    settings.replace(at, library.string().size(), (Folder->Path() / "QS36F.sqlite").string());
    WriteFile(ini, settings);
    TTessaroOptions options;
    options.ProgramFolder = Folder->Path();
    options.ProgramFile = Folder->Path() / "tessaro";
    Module = new TTessaro(options);
    Module->LoadSettings();
  }
  static void TearDownTestSuite() {
    delete Module;
    delete Folder;
  }
  void SetUp() override { ASSERT_NE(Module, nullptr) << "the demo host has no balance reports"; }

  // The balance report page of id, del 2, k1 = k1 of company 1, with the row links to the
  // personnel pages (responsibility part B, pay types 50-59), the assets (accounts 50) and
  // the customer invoices (accounts customerFrom-customerTo) set up in place of the demo's own
  // [Anl] and [Kund]; the demo's settings are back afterwards.
  static std::string PageWithRowLinks(const std::string& id, const std::string& k1, const std::string& customerFrom,
                                      const std::string& customerTo) {
    const fs::path ini = Folder->Path() / "Tessaro.ini";
    const std::string original = ReadFile(ini);
    const std::string withoutModules = std::regex_replace(original, std::regex("\\[(Anl|Kund)\\]\r\n[^\\[]*"), "");
    std::string variant =
        std::regex_replace(withoutModules, std::regex("\\[Pervala\\]\r\n"),
                           "[Pervala]\r\nAnsvarKontodel=B\r\nSlagKontodel=A\r\nSlagFrom=50\r\nSlagTom=59\r\n");
    variant +=
        "\r\n[Anl]\r\nSlagKontodel=A\r\nAvskrFrom=50\r\nAvskrTom=50\r\nKKSTFrom=99\r\nKKSTTom=99\r\n"
        "[Kund]\r\nSlagKontodel=A\r\nSlagFrom=" +
        customerFrom + "\r\nSlagTom=" + customerTo + "\r\n";
    WriteFile(ini, variant);
    Module->LoadSettings();
    text::TNameValueList params;
    params.Add("ftg", "1");
    params.Add("id", id);
    params.Add("del", "2");
    params.Add("k1", k1);
    std::string page;
    {
      pages::TSaldoReport report("show", params, "/saldo.dll");
      page = report.GetContent();
    }
    WriteFile(ini, original);
    Module->LoadSettings();
    return page;
  }
  static inline TTempFolder* Folder = nullptr;
  static inline TTessaro* Module = nullptr;
};

TEST_F(SaldoModule, PeriodEndOfDigitAndLetterCodes) {
  text::TNameValueList params;
  params.Add("ftg", "1");
  params.Add("id", "BR01");
  params.Add("del", "1");
  pages::TSaldoReport digits("show", params, "/saldo.dll");
  EXPECT_EQ(digits.PeriodEnd(), "2024122828");  // "2413": ten characters, period 13 as December
  params = {};
  params.Add("ftg", "1");
  params.Add("id", "RR01");
  params.Add("del", "1");
  pages::TSaldoReport letters("show", params, "/saldo.dll");
  EXPECT_EQ(letters.PeriodEnd(), "20251128");
  EXPECT_EQ(letters.PeriodFrom(), "202501");
  EXPECT_EQ(letters.PeriodTo(), "202511");
  EXPECT_FLOAT_EQ(letters.Target(), 100);  // no template, RP blank
}

TEST_F(SaldoModule, ColumnFourUsesColumnThreeAsShownAndItsSummaIsTheSumOfTheRows) {
  // RR01 with a column 4 of column 1 plus column 3, where column 3 is column 1 minus column 2.
  dataaccess::TcsQuery update;
  update.SetDataBaseName("QS36F");
  update.SetSQL(
      "update \"R.RAPSPE\" set DATA = substr(DATA,1,520) || '1+3  ' || 'Summa 1 och 3 ' || "
      "substr(DATA,540) where SFTG=1 and SID='RR01'");
  ASSERT_EQ(update.Execute(), 1);

  text::TNameValueList params;
  params.Add("ftg", "1");
  params.Add("id", "RR01");
  params.Add("del", "1");
  pages::TSaldoReport report("show", params, "/saldo.dll");
  dataset::TDataSet& rows = *report.GetDataset();
  dataset::TField& rbel4 = rows.FieldByName("RBEL4");
  EXPECT_EQ(rbel4.DisplayLabel(), "Summa 1 och 3");
  double s1 = 0, s2 = 0;
  int count = 0;
  for (; !rows.Eof(); rows.Next(), ++count) {
    const double v1 = rows.FieldByName("RBEL1").AsFloat();
    const double v2 = rows.FieldByName("RBEL2").AsFloat();
    s1 += v1;
    s2 += v2;
    EXPECT_EQ(rbel4.DisplayText(), dataset::FormatFloat(rbel4.DisplayFormat(), v1 + (v1 - v2)))
        << rows.FieldByName("RKTO").AsString();
  }
  ASSERT_GT(count, 1);
  rows.First();
  const std::string page = report.GetContent();
  EXPECT_NE(
      page.find("<b>" + dataset::FormatFloat(rbel4.DisplayFormat(), s1 + (s1 - s2)) +
                "</b></td>"
                "<td align=\"left\" class=\"Summa\">&nbsp</td><td align=\"left\" class=\"Summa\">&nbsp</td></tr>"),
      std::string::npos);
}

TEST_F(SaldoModule, RowLinksToPersonnelAssetsAndCustomerInvoices) {
  // Personnel figures for responsibility (part B) and pay types 50xx-59xx (part A), assets
  // for accounts 50xx, customer invoices for 58xx.
  const std::string page = PageWithRowLinks("ANSV01", "100", "58", "58");

  const std::string filters = "&kB=100&kA=5020&ejdel1=C&ejfr1=50&ejto1=50";
  const std::string row5020 = RowOf(page, "5020");
  EXPECT_NE(
      row5020.find("<td align=\"right\" nowrap>&nbsp<a href=\"/person.dll?typ=7&ftg=1&periodfr=202501&periodto=202511" +
                   filters +
                   "\"><img alt=\"Till personaluppgifter\" border=\"0\" src=\"/saldo.dll/image?src=pers\"></a>"
                   "&nbsp<a href=\"/objlist.dll?&ftg=1&periodfr=202501&periodto=202511" +
                   filters +
                   "\"><img alt=\"Till kapitalkostnadsspec\" border=\"0\" src=\"/saldo.dll/image?src=info\"></a>"
                   "<a href=\"/trans.dll?timglas=yes&ftg=1&periodfr=202501&periodto=202511" +
                   filters + "\">"),
      std::string::npos)
      << row5020;
  EXPECT_EQ(row5020.find("/reslist.dll"), std::string::npos);
  const std::string row5800 = RowOf(page, "5800");
  EXPECT_NE(row5800.find("<a href=\"/reslist.dll?&ftg=1&periodfr=202501&periodto=202511&kB=100&kA=5800"),
            std::string::npos)
      << row5800;
  EXPECT_EQ(row5800.find("/objlist.dll"), std::string::npos);
}

// The row handlers read the parameters k1 to k4 and x1 to x4 as the list holds them, under
// any case of their names, the first of two alike, and as earlier rows left them.
TEST_F(SaldoModule, RowLinksReadTheParametersAsTheListHoldsThem) {
  text::TNameValueList params;
  params.Add("ftg", "1");
  params.Add("id", "ANSV01");
  params.Add("del", "1");
  params.Add("K2", "7");  // kept by every drill-down link
  params.Add("k2", "8");  // a second k2: never read
  params.Add("X3", "j");  // kept as x3
  pages::TSaldoReport first("show", params, "/saldo.dll");
  const std::string page = first.GetContent();
  // Level 1 of three characters: a row's account goes into k1, and x1 only while shorter.
  EXPECT_NE(
      RowOf(page, "100").find("<a class=\"meny\" href=\"/saldo.dll/show?ftg=1&id=ANSV01&del=2&k1=100&k2=7&x3=j\">"),
      std::string::npos)
      << RowOf(page, "100");
  // After the rows the list holds the last row's account under the name the handler uses.
  EXPECT_EQ(first.Params().Value("k1"), first.Params().Value("K1"));
  EXPECT_FALSE(first.Params().Value("K1").empty());
  EXPECT_EQ(first.Params().Value("k2"), "7");

  params = {};
  params.Add("ftg", "1");
  params.Add("id", "ANSV01");
  params.Add("del", "2");
  params.Add("K1", "100");
  params.Add("k1", "999");
  params.Add("X2", "j");  // the level's own x: set or removed row by row
  pages::TSaldoReport last("show", params, "/saldo.dll");
  const std::string rows = last.GetContent();
  const std::string row5020 = RowOf(rows, "5020");
  EXPECT_NE(row5020.find("<a href=\"/trans.dll?timglas=yes&ftg=1&periodfr=202501&periodto=202511"
                         "&kB=100&kA=5020&ejdel1=C&ejfr1=50&ejto1=50\">"),
            std::string::npos)
      << row5020;
  EXPECT_FALSE(last.Params().Has("x2"));
}

// The Summa cells of a page, as shown.
std::vector<std::string> SummaCells(const std::string& page) {
  std::vector<std::string> cells;
  static const std::regex cell("class=\"Summa\" nowrap><b>([^<]*)</b>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), cell); it != std::sregex_iterator(); ++it)
    cells.push_back((*it)[1]);
  return cells;
}

void RunOnHost(const std::string& sql) {
  dataaccess::TcsQuery query;
  query.SetDataBaseName("QS36F");
  query.SetSQL(sql);
  query.Execute();
}

// Rows of 0,45 tkr show empty under a mask of whole thousands; the workbook's Summa counts
// them as the page's does.
TEST_F(SaldoModule, WorkbookSummaCountsRowsShownEmptyAsThePageDoes) {
  RunOnHost("insert into \"R.RAPSPE\" select SFTG, 'SUMMA1', DATA from \"R.RAPSPE\" where SFTG=1 and SID='RR01'");
  RunOnHost(
      "insert into \"R.RAPREG\" select 'SUMMA1', RFTG, RKTO1, RKTO2, RKTO3, RKTO4, RBEL1, RBEL2, RBEL3 "
      "from \"R.RAPREG\" where RFTG=1 and RID='RR01'");
  RunOnHost(
      "insert into \"R.RAPREG\" values ('SUMMA1',1,'3991','','','',45000,0,0),"
      "('SUMMA1',1,'3992','','','',45000,0,0),('SUMMA1',1,'3993','','','',45000,0,0)");
  text::TNameValueList params;
  params.Add("ftg", "1");
  params.Add("id", "SUMMA1");
  params.Add("del", "1");
  const testsupport::TSeparators separators(',');
  std::vector<std::string> shown;
  {
    pages::TSaldoReport page("show", params, "/saldo.dll");
    const std::string html = page.GetContent();
    ASSERT_NE(html.find("3991 "), std::string::npos);
    shown = SummaCells(html);
  }
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], "1 920");  // 1 920,35 on the host

  params.Add("excel", "yes");
  pages::TSaldoReport workbook("show", params, "/saldo.dll");
  WriteFile(Folder->Path() / "summa.xls", *workbook.GetExcelStream());
  const std::string out = RunPython(
      "import xlrd\n"
      "s = xlrd.open_workbook('" +
          (Folder->Path() / "summa.xls").string() +
          "').sheet_by_index(0)\n"
          "print('|'.join(str(c.value) for c in s.row(s.nrows - 1)))\n",
      Folder->Path());
  std::string expected = "Summa";
  for (const std::string& cell : shown) {
    std::string number;
    for (char c : cell)
      if (c != ' ') number += c == ',' ? '.' : c;
    expected += "|" + (number.empty() ? "0" : number) + ".0";
  }
  EXPECT_EQ(out, expected + "\n");
}

// The "(blank)" row of the last level links its own rows: the blank part goes on as "*" ("%2A") with
// its x, to the transactions as to the personnel, asset and customer-invoice pages.
TEST_F(SaldoModule, ABlankRowLinksOnlyItsOwnRows) {
  RunOnHost(
      "insert into \"R.RAPSPE\" select 1,'BLNK01',substr(DATA,1,59)||'AB  '||substr(DATA,64,51)||"
      "'XXX       '||substr(DATA,125) from \"R.RAPSPE\" where SFTG=1 and SID='RR01'");
  RunOnHost(
      "insert into \"R.RAPREG\" values ('BLNK01',1,'5010','100','','',100000,100000,0),"
      "('BLNK01',1,'5010','','','',250000,250000,0)");
  const std::string page = PageWithRowLinks("BLNK01", "5010", "50", "50");

  std::string blank;
  for (const std::string& row : Rows(page))
    if (row.find(">(blank)<") != std::string::npos) blank = row;
  ASSERT_FALSE(blank.empty()) << page;
  static const std::regex href("href=\"/([a-z]+)\\.dll\\?([^\"]*)\"");
  std::vector<std::string> scripts;
  std::string transactions;
  for (auto it = std::sregex_iterator(blank.begin(), blank.end(), href); it != std::sregex_iterator(); ++it) {
    scripts.push_back((*it)[1]);
    EXPECT_NE((*it)[2].str().find("&kA=5010&kB=%2A&xB=j"), std::string::npos) << (*it)[0];
    if ((*it)[1] == "trans") transactions = (*it)[2];
  }
  EXPECT_EQ(scripts, (std::vector<std::string>{"person", "objlist", "reslist", "trans"})) << blank;

  // The link's transactions are those of 5010 with a blank responsibility, nothing more.
  text::TNameValueList linked;
  text::ParseUrlEncoded(transactions, linked);
  pages::TTransPage trans("", linked, "/trans.dll");
  dataset::TDataSet& rows = *trans.GetDataset();
  int count = 0;
  double sum = 0;
  for (; !rows.Eof(); rows.Next(), ++count) sum += rows.FieldByName("Belopp").AsFloat();
  dataaccess::TcsQuery own;
  own.SetDataBaseName("QS36F");
  own.SetSQL(
      "select count(*), sum(TBEL) from \"R.TRANS\" where TFTG=1 and TKTOA='5010' and TKTOB=' ' and "
      "TÅR=2025 and TPER between 1 and 11");
  own.Open();
  EXPECT_EQ(count, own.Fields()[0].AsInteger());
  EXPECT_NEAR(sum, own.Fields()[1].AsFloat(), 0.005);
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace kalvora::reportservice::test
