// The personnel pages end to end: the real tessaro on a copy of the demo host, personnel
// users logged in with Basic credentials. Each report type with its edge cases as tables,
// the record page with its fallback month, refusals outside the user's selection, the
// workbook read back with xlrd, and the personnel links of the demo's balance reports.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "personnel_support.h"
#include "tests/platform/xls/xls_reader.h"

using personneltest::TAnswer;
using personneltest::TDemo;

namespace {

const std::string kOk = "HTTP/1.1 200 OK";
const std::string kRefused = "<h3>Pervala behörighetskontroll</h3>";

bool Has(const TAnswer& a, const std::string& text) { return a.Body.find(text) != std::string::npos; }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

int DataRows(const TAnswer& a) { return Count(a.Body, "onMouseOut=\"this.style.backgroundColor='';\">"); }

std::string ErrorPage(const std::string& message) {
  return "<html><body><BR><H4>FEL:</H4><p>" + message + "</p></body></html>";
}

// An amount as the report writes it with "### ### ### ### ###.00".
std::string Amount(double value) {
  const long long cents = std::llround(std::fabs(value) * 100);
  std::string whole = std::to_string(cents / 100);
  for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<std::size_t>(at), " ");
  char decimals[8];
  std::snprintf(decimals, sizeof decimals, ",%02lld", cents % 100);
  return (value < 0 ? "-" : "") + whole + decimals;
}

// The cells of the first data row whose first cell contains text.
std::vector<std::string> Row(const TAnswer& a, const std::string& text) {
  const std::size_t at = a.Body.find(text);
  if (at == std::string::npos) return {};
  const std::size_t start = a.Body.rfind("<tr ", at);
  const std::size_t end = a.Body.find("</tr>", at);
  std::vector<std::string> cells;
  const std::regex cell("<td align=\"(left|right)\" nowrap>(.*?)</td>");
  const std::string row = a.Body.substr(start, end - start);
  for (std::sregex_iterator i(row.begin(), row.end(), cell), last; i != last; ++i) cells.push_back((*i)[2].str());
  return cells;
}

class PersonE2E : public ::testing::Test {
 protected:
  // The PIN login keeps the many requests quick (the user table's argon2id check is slow
  // on purpose); the table mode has a test of its own below.
  static void SetUpTestSuite() { demo_ = new TDemo("ANNA", "101234", "pin"); }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  static TAnswer Get(const std::string& target) { return demo_->Get(target); }
  static double Sum(const std::string& where) {
    const auto rows = demo_->Query("select sum(BELOPP) from PAtrans where " + where);
    return std::stod(rows.at(0).at(0));
  }
  static TDemo* demo_;
};
TDemo* PersonE2E::demo_ = nullptr;

TEST_F(PersonE2E, PayTypesPersonsAndTransactionsWithTheirLinks) {
  // typ 1: one row per pay type, linked to typ 2 with the page's parameters (not its typ).
  const TAnswer payTypes = Get("/person.dll?typ=1&ftg=1&periodfr=202501&periodto=202503&kB=12");
  ASSERT_EQ(payTypes.Status, kOk);
  EXPECT_TRUE(Has(payTypes, "<div class=\"reportname\">Personalkostnader per löneart</div>"));
  EXPECT_TRUE(Has(payTypes, "Period 202501 - 202503"));
  EXPECT_TRUE(Has(payTypes,
                  "<a href=\"/person.dll?excel=yes&typ=1&ftg=1&periodfr=202501&periodto=202503&kB=12\" "
                  "class=\"toplink\">Excel</a>"));
  EXPECT_TRUE(Has(payTypes,
                  "<a href=\"/person.dll?typ=3&typ=1&ftg=1&periodfr=202501&periodto=202503&kB=12\" "
                  "class=\"toplink\">Visa anställda</a>"));
  EXPECT_TRUE(Has(payTypes, "<a href=\"javascript:window.print()\" class=\"toplink\">Skriv ut</a>"));
  const std::vector<std::string> salary = Row(payTypes, ">1010</a>");
  ASSERT_EQ(salary.size(), 2u) << payTypes.Body;
  EXPECT_EQ(
      salary[0],
      "<a class=\"meny\" "
      "href=\"/person.dll?typ=2&amp;lart=1010&amp;ftg=1&amp;periodfr=202501&amp;periodto=202503&amp;kB=12\">1010</a>");
  EXPECT_EQ(salary[1], Amount(Sum("LART = '1010' and AR = 2025 and MAN between 1 and 3 and KTOB like '12%'")));
  // A pay type holding "%" is written "%25" in its link.
  EXPECT_TRUE(
      Has(Get("/person.dll?typ=1&periodfr=202501&periodto=202503"), "href=\"/person.dll?typ=2&amp;lart=OB%2550&amp;"));

  // The switch link's first typ decides: the persons are served.
  EXPECT_TRUE(Has(Get("/person.dll?typ=3&typ=1&ftg=1&periodfr=202501&periodto=202503&kB=12"),
                  "<div class=\"reportname\">Personalkostnader</div>"));

  // typ 2 for the pay type with "%": persons with captions, their links to typ 4.
  const TAnswer persons = Get("/person.dll?typ=2&lart=OB%2550&periodfr=202501&periodto=202511");
  EXPECT_TRUE(Has(persons, "<div class=\"reportname\">Belopp fördelade på personer för löneart OB%50</div>"));
  EXPECT_TRUE(Has(
      persons, "<th valign=\"top\" align=\"Right\">Sys.grad</th><th valign=\"top\" align=\"Right\">Fördeln. %</th>"));
  EXPECT_TRUE(Has(persons, ">991130-2345 Maja Ek</a>"));  // the five-digit number, captioned from PApers
  EXPECT_GT(DataRows(persons), 0);

  // typ 3: captions of every kind, the split costs of one employee, across the year end.
  const TAnswer all = Get("/person.dll?typ=3&periodfr=202412&periodto=202511");
  const struct {
    const char* cell;
  } captions[] = {
      {"<a class=\"meny\" "
       "href=\"/person.dll?typ=4&amp;anstnr=8203154821&amp;periodfr=202412&amp;periodto=202511\">820315-4821 Karin "
       "Sjöberg</a>"},
      {"<a class=\"meny\" "
       "href=\"/person.dll?typ=4&amp;anstnr=760912338100&amp;periodfr=202412&amp;periodto=202511\">760912-3381 Olof "
       "Häggström</a>"},
      // Left in May: captioned from May, the latest month of the year of periodto.
      {"<a class=\"meny\" "
       "href=\"/person.dll?typ=4&amp;anstnr=9104225567&amp;periodfr=202412&amp;periodto=202511\">910422-5567 Lena "
       "Björk</a>"},
      // Not in PApers: "*FEL*", so the number and the payroll's name, and namn in the link.
      {"<a class=\"meny\" "
       "href=\"/"
       "person.dll?typ=4&amp;anstnr=8807070011&amp;periodfr=202412&amp;periodto=202511&amp;namn=%D6dman%20Sven\">"
       "880707-0011 Ödman Sven</a>"},
  };
  for (const auto& c : captions) EXPECT_TRUE(Has(all, c.cell)) << c.cell;
  EXPECT_EQ(Count(all.Body, ">820315-4821 Karin Sjöberg</a>"), 2);  // 60 % and 40 %
  EXPECT_TRUE(Has(all, ">820315-4821 Karin Sjöberg</a></td><td align=\"right\" nowrap>"));
  const std::string share = Row(all, ">820315-4821 Karin Sjöberg</a>").at(3);
  EXPECT_TRUE(share == "60" || share == "40") << share;

  // typ 4: one employee's transactions; the caption, or namn for an employee without one.
  const TAnswer lena = Get("/person.dll?typ=4&anstnr=9104225567&periodfr=202503&periodto=202511&lart=1010");
  EXPECT_TRUE(Has(lena, "<div class=\"reportname\">Lönetransaktioner för 910422-5567 Lena Björk</div>"));
  EXPECT_TRUE(Has(lena,
                  "<a href=\"/person.dll?typ=5&typ=4&anstnr=9104225567&periodfr=202503&periodto=202511&lart=1010\" "
                  "class=\"toplink\">Visa personuppgifter</a>"));
  EXPECT_EQ(DataRows(lena), 3);  // March to May, pay type 1010 only
  EXPECT_EQ(Row(lena, "<td align=\"left\" nowrap>2025</td>").at(1), "3");
  const TAnswer sven = Get("/person.dll?typ=4&anstnr=8807070011&namn=%D6dman+Sven&periodfr=202501&periodto=202502");
  EXPECT_TRUE(Has(sven, "<div class=\"reportname\">Lönetransaktioner för Ödman Sven</div>"));
  EXPECT_GT(DataRows(sven), 0);
}

TEST_F(PersonE2E, PeriodsAcrossAYearEndInEveryType) {
  // Period 13 holds only pay type 3110; a range across the year end takes it along.
  const struct {
    const char *from, *to;
    bool with13;
    int minimumRows;
  } cases[] = {
      {"202411", "202502", true, 4}, {"202412", "202413", true, 1},  {"202501", "202502", false, 2},
      {"202413", "202413", true, 1}, {"202503", "202502", false, 0},  // the start after the end: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + "-" + c.to);
    const TAnswer a = Get(std::string("/person.dll?typ=1&periodfr=") + c.from + "&periodto=" + c.to);
    EXPECT_EQ(Has(a, ">3110</a>"), c.with13);
    EXPECT_GE(DataRows(a), c.minimumRows);
    if (c.minimumRows == 0) {
      EXPECT_EQ(DataRows(a), 0);
    }
  }
  const TAnswer lena = Get("/person.dll?typ=4&anstnr=9104225567&periodfr=202412&periodto=202501&lart=1010");
  EXPECT_EQ(DataRows(lena), 2);  // 2024-12 and 2025-01
}

TEST_F(PersonE2E, MonthReportsListTheirPeriodsAndLinkEachCell) {
  const TAnswer payTypes = Get("/person.dll?typ=6&ftg=1&periodfr=202412&periodto=202502");
  ASSERT_EQ(payTypes.Status, kOk);
  EXPECT_TRUE(Has(payTypes,
                  "<th valign=\"top\" align=\"Left\">Löneart</th><th valign=\"top\" align=\"Right\">202412</th>"
                  "<th valign=\"top\" align=\"Right\">202413</th><th valign=\"top\" align=\"Right\">202501</th>"
                  "<th valign=\"top\" align=\"Right\">202502</th><th valign=\"top\" align=\"Right\">Totalt</th>"));
  EXPECT_TRUE(
      Has(payTypes,
          "<a href=\"/person.dll?excel=yes&typ=6&ftg=1&periodfr=202412&periodto=202502\" class=\"toplink\">Excel</a>"));
  EXPECT_TRUE(
      Has(payTypes,
          "<a href=\"/person.dll?&typ=7&ftg=1&periodfr=202412&periodto=202502\" class=\"toplink\">Visa personer</a>"));
  const std::vector<std::string> salary = Row(payTypes, ">1010</a>");
  ASSERT_EQ(salary.size(), 6u);
  EXPECT_EQ(salary[0],
            "<a class=\"meny\" "
            "href=\"/person.dll?typ=2&amp;lart=1010&amp;ftg=1&amp;periodfr=202412&amp;periodto=202502\">1010</a>");
  // A period cell links that period; Totalt the page's range.
  EXPECT_NE(
      salary[1].find("href=\"/person.dll?typ=2&amp;lart=1010&amp;ftg=1&amp;periodfr=202412&amp;periodto=202412\""),
      std::string::npos);
  EXPECT_NE(
      salary[5].find("href=\"/person.dll?typ=2&amp;lart=1010&amp;ftg=1&amp;periodfr=202412&amp;periodto=202502\""),
      std::string::npos);
  // No salary in period 13: the mask writes zero as nothing, still linked.
  EXPECT_EQ(salary[2],
            "<a class=\"meny\" "
            "href=\"/person.dll?typ=2&amp;lart=1010&amp;ftg=1&amp;periodfr=202413&amp;periodto=202413\"></a>");
  const double january = Sum("LART = '1010' and AR = 2025 and MAN = 1");
  EXPECT_NE(salary[3].find(">" + Amount(january).substr(0, Amount(january).size() - 3)), std::string::npos)
      << salary[3];
  EXPECT_TRUE(
      Has(payTypes, "href=\"/person.dll?typ=2&amp;lart=OB%2550&amp;ftg=1&amp;periodfr=202501&amp;periodto=202501\""));

  const TAnswer persons = Get("/person.dll?typ=7&periodfr=202412&periodto=202502");
  EXPECT_TRUE(Has(persons,
                  "<th valign=\"top\" align=\"Left\">ANSTNR</th><th valign=\"top\" align=\"Right\">24-12</th>"
                  "<th valign=\"top\" align=\"Right\">24-13</th><th valign=\"top\" align=\"Right\">25-01</th>"));
  EXPECT_TRUE(Has(
      persons, "<a href=\"/person.dll?&typ=6&periodfr=202412&periodto=202502\" class=\"toplink\">Visa lönearter</a>"));
  const std::vector<std::string> karin = Row(persons, ">820315-4821 Karin Sjöberg</a>");
  ASSERT_EQ(karin.size(), 6u);
  // YY-MM back to 20YYMM, and namn along.
  EXPECT_NE(karin[3].find("href=\"/"
                          "person.dll?typ=4&amp;anstnr=8203154821&amp;periodfr=202501&amp;periodto=202501&amp;namn=Sj%"
                          "F6berg%20Karin\""),
            std::string::npos)
      << karin[3];
  EXPECT_NE(karin[5].find("periodfr=202412&amp;periodto=202502&amp;namn="), std::string::npos);

  // The sums have 100 places: 98 periods for typ 6, 97 for typ 7; more is refused clearly.
  const struct {
    const char *typ, *to;
    bool served;
  } limits[] = {{"6", "202507", true}, {"6", "202508", false}, {"7", "202506", true}, {"7", "202507", false}};
  for (const auto& l : limits) {
    SCOPED_TRACE(std::string(l.typ) + " " + l.to);
    const TAnswer a = Get(std::string("/person.dll?typ=") + l.typ + "&periodfr=201801&periodto=" + l.to);
    const std::string limit = std::string(l.typ) == "6" ? "98" : "97";
    EXPECT_EQ(a.Body == ErrorPage("En rapport per månad kan visa högst " + limit +
                                  " perioder; välj ett kortare intervall än 201801 - " + l.to + "."),
              !l.served)
        << a.Body.substr(0, 300);
    if (l.served) {
      EXPECT_TRUE(Has(a, "Totalt</th>"));
    }
  }
}

TEST_F(PersonE2E, TheRecordPageWithItsFallbackMonth) {
  const struct {
    const char *number, *periodto, *period, *name;
  } cases[] = {
      {"8203154821", "202503", "2025-3", "Karin Sjöberg"},
      {"8203154821", "202411", "2024-11", "Karin Sjöberg"},
      {"9104225567", "202508", "2025-5", "Lena Björk"},  // months 01-05 only: the latest, May
      {"9104225567", "202413", "2024-12", "Lena Björk"},
      {"8807070011", "202503", "", ""},  // no record at all: labels, empty values
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " " + c.periodto);
    const TAnswer a =
        Get(std::string("/person.dll?typ=5&anstnr=") + c.number + "&periodfr=202401&periodto=" + c.periodto);
    ASSERT_EQ(a.Status, kOk);
    EXPECT_TRUE(Has(a, "<div class=\"reportname\">Personuppgifter</div>"));
    EXPECT_TRUE(Has(
        a,
        std::string("<td nowrap class=\"recordfieldlabel\">Avser period: </td><td nowrap class=\"recordfielddata\">") +
            c.period + "</td>"));
    EXPECT_TRUE(
        Has(a, std::string("<td nowrap class=\"recordfieldlabel\">Namn: </td><td nowrap class=\"recordfielddata\">") +
                   c.name + "</td>"));
    EXPECT_EQ(Count(a.Body, "<tr class=\"record\">"), 17);  // 16 rows of two pairs and one of one
    EXPECT_TRUE(Has(a, "<td nowrap class=\"recordfieldlabel\">Anställd t.o.m: </td>"));
    EXPECT_TRUE(
        Has(a, "<tr class=\"record\"><td nowrap class=\"recordfieldlabel\">Kontant ers. sparade sem.dagar: </td>"));
  }
}

TEST_F(PersonE2E, ARecordOrCaptionOnlyWithinTheUsersSelection) {
  // BERTIL may see responsibility values beginning with 12: Karin (120 and 110), not Olof (200).
  TDemo bertil("BERTIL", "99879", "pin");
  const struct {
    const char* target;
    bool shown;
  } cases[] = {
      {"/person.dll?typ=5&kB=120&anstnr=8203154821&periodto=202503", true},
      {"/person.dll?typ=5&kB=120&anstnr=760912338100&periodto=202503", false},
      {"/person.dll?typ=5&kB=12&anstnr=760912338100&periodto=202503", false},
      {"/person.dll?typ=4&kB=120&anstnr=8203154821&periodfr=202501&periodto=202503", true},
      {"/person.dll?typ=4&kB=120&anstnr=760912338100&periodfr=202501&periodto=202503", false},
      {"/person.dll?typ=4&kB=120&anstnr=760912338100&periodfr=202501&periodto=202503&excel=yes", false},
      {"/person.dll?typ=5&kB=110&anstnr=8203154821&periodto=202503", false},  // 110 is not BERTIL's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const TAnswer a = bertil.Get(c.target);
    EXPECT_EQ(a.Status, kOk);
    EXPECT_EQ(Has(a, kRefused), !c.shown) << a.Body.substr(0, 400);
    EXPECT_EQ(Has(a, "Olof") || Has(a, "7609123381"), false);
  }
}

TEST_F(PersonE2E, AUserOfEveryUnitSeesEveryEmployeeALimitedUserOnlyTheirOwn) {
  // Nora Ny: hired in February 2025, a record in PApers and no payroll yet.
  const auto hire = [](const TDemo& demo) {
    demo.Query(
        "insert into PApers (ANSTNR, AR, MAN, PNR, NAMN) values ('0501015555', 2025, 2, '0501015555', 'Nora Ny')");
  };
  TDemo anna("ANNA", "101234", "pin");     // the value "": every unit
  TDemo bertil("BERTIL", "99879", "pin");  // the value "12"
  hire(anna);
  hire(bertil);
  const std::string record = "<div class=\"reportname\">Personuppgifter</div>";
  const auto field = [](const char* label, const char* value) {
    return std::string("<td nowrap class=\"recordfieldlabel\">") + label +
           ": </td><td nowrap class=\"recordfielddata\">" + value + "</td>";
  };
  const struct {
    const TDemo& demo;
    const char* target;
    const char* period;  // the record's "Avser period", or null: refused
    const char* name;
  } cases[] = {
      {anna, "/person.dll?typ=5&anstnr=0501015555&periodto=202503", "2025-2", "Nora Ny"},
      {anna, "/person.dll?typ=5&anstnr=0501015555&periodto=2025", "2025-2", "Nora Ny"},  // the year's latest month
      {anna, "/person.dll?typ=5&periodto=202503", "", ""},  // no employee: labels, empty values
      {anna, "/person.dll?typ=5&anstnr=0501015555", "", ""},
      {anna, "/person.dll?typ=5&anstnr=0501015555&periodto=x", "", ""},
      {anna, "/person.dll?typ=5&anstnr=8203154821&periodto=2025x3", "2025-11", "Karin Sjöberg"},  // no month
      {bertil, "/person.dll?typ=5&kB=120&anstnr=0501015555&periodto=202503", nullptr, nullptr},
      {bertil, "/person.dll?typ=5&kB=120&anstnr=8203154821&periodto=202503", "2025-3", "Karin Sjöberg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const TAnswer a = c.demo.Get(c.target);
    EXPECT_EQ(a.Status, kOk);
    EXPECT_EQ(Has(a, kRefused), c.period == nullptr) << a.Body.substr(0, 400);
    if (c.period == nullptr) {
      EXPECT_FALSE(Has(a, "Nora"));
      continue;
    }
    EXPECT_TRUE(Has(a, record)) << a.Body.substr(0, 400);
    EXPECT_TRUE(Has(a, field("Avser period", c.period))) << a.Body;
    EXPECT_TRUE(Has(a, field("Namn", c.name)));
    EXPECT_EQ(Count(a.Body, "<tr class=\"record\">"), 17);
  }

  // typ 4: the caption from PApers and no transactions for ANNA; refused for BERTIL.
  const TAnswer shown = anna.Get("/person.dll?typ=4&anstnr=0501015555&periodfr=202501&periodto=202503");
  EXPECT_TRUE(Has(shown, "<div class=\"reportname\">Lönetransaktioner för 050101-5555 Nora Ny</div>")) << shown.Body;
  EXPECT_EQ(DataRows(shown), 0);
  const TAnswer refused = bertil.Get("/person.dll?typ=4&kB=12&anstnr=0501015555&periodfr=202501&periodto=202503");
  EXPECT_TRUE(Has(refused, kRefused));
  EXPECT_FALSE(Has(refused, "Nora"));
}

TEST_F(PersonE2E, BadRequestsGetTheErrorPage) {
  const struct {
    const char* query;
    const char* fragment;
  } cases[] = {
      {"typ=abc&periodfr=202501&periodto=202502", "typ"},
      {"periodfr=202501&periodto=202502", "typ"},
      {"typ=8&periodfr=202501&periodto=202502", "Rapporttypen 8 finns inte."},
      {"typ=1&periodfr=2025&periodto=202502", "periodfr"},
      {"typ=3&periodfr=202501&periodto=202514", "periodto"},
      {"typ=6&periodfr=2025x1&periodto=202502", "periodfr"},
      {"typ=1&periodfr=202501&periodto=202502&EJDEL1=K", "EJDEL1"},
      {"typ=1&periodfr=202501&periodto=202502&KOSYN=AB&KOFR=1&KOTO=2", "KOSYN"},
      {"typ=3&periodfr=202501&periodto=202502&EJDEL2=KTOA%3D1--", "EJDEL2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const TAnswer a = Get(std::string("/person.dll?") + c.query);
    EXPECT_EQ(a.Status, kOk);
    EXPECT_EQ(a.Body.rfind("<html><body><BR><H4>FEL:</H4><p>", 0), 0u) << a.Body.substr(0, 300);
    EXPECT_TRUE(Has(a, c.fragment)) << a.Body;
  }
  // Exclusions: a letter with a range leaves it out; with no range keeps only blank parts.
  EXPECT_EQ(DataRows(Get("/person.dll?typ=3&periodfr=202501&periodto=202502&ejdel1=b&ejfr1=100&ejto1=499")), 0);
  EXPECT_EQ(DataRows(Get("/person.dll?typ=3&periodfr=202501&periodto=202502&EJDEL1=d")),
            DataRows(Get("/person.dll?typ=3&periodfr=202501&periodto=202502")));
  EXPECT_EQ(DataRows(Get("/person.dll?typ=3&periodfr=202501&periodto=202502&EJDEL1=b")), 0);
  EXPECT_EQ(DataRows(Get("/person.dll?typ=1&periodfr=202501&periodto=202502&KOSYN=b&KOFR=120&KOTO=120")),
            DataRows(Get("/person.dll?typ=1&periodfr=202501&periodto=202502&kb=120")));
}

TEST_F(PersonE2E, TheWorkbookAndTheChart) {
  const TAnswer book = Get("/person.dll?typ=7&excel=yes&periodfr=202412&periodto=202502");
  ASSERT_EQ(book.Status, kOk);
  EXPECT_EQ(book.ContentType, "application/ms-excel");
  kalvora::testsupport::TTempFolder dir;
  const auto file = dir.Path() / "person.xls";
  {
    std::ofstream out(file, std::ios::binary);
    out << book.Raw;
  }
  const kalvora::xls::readback::TReadBack read(kalvora::xls::readback::RunOrFail(
      "/usr/bin/python3 '" KALVORA_SOURCE_DIR "/tests/platform/xls/read_xls.py' '" + file.string() + "'"));
  using kalvora::xls::readback::CellKey;
  EXPECT_EQ(read.Text(CellKey(0, 0, 0, "value")), "Personalkostnader");
  EXPECT_EQ(read.Text(CellKey(0, 1, 0, "value")), "ANSTNR");
  EXPECT_EQ(read.Text(CellKey(0, 1, 1, "value")), "24-12");
  EXPECT_EQ(read.Text(CellKey(0, 1, 5, "value")), "Totalt");
  // Plain person cells: the formatted number and the payroll's name, even with a caption.
  bool karin = false;
  for (int row = 2; row < 80 && read.Has(CellKey(0, row, 0, "type")); ++row) {
    if (read[CellKey(0, row, 0, "type")] != "1") continue;
    const std::string text = read.Text(CellKey(0, row, 0, "value"));
    if (text != "820315-4821 Sjöberg Karin") continue;
    karin = true;
    const double january = Sum("ANSTNR = '8203154821' and AR = 2025 and MAN = 1");
    EXPECT_NEAR(read.Number(CellKey(0, row, 3, "value")), january, 0.01);
  }
  EXPECT_TRUE(karin);

  const TAnswer chart = Get("/person.dll?typ=1&graph=1&periodfr=202501&periodto=202503");
  EXPECT_EQ(chart.ContentType, "image/jpeg");
  EXPECT_EQ(chart.Raw.substr(0, 3), "\xff\xd8\xff");
}

TEST_F(PersonE2E, TheBalanceReportsPersonnelLinksLeadToRows) {
  int links = 0;
  for (const char* report :
       {"/saldo.dll/show?ftg=1&id=ANSV01&del=2&k1=120", "/saldo.dll/show?ftg=1&id=ANSV01&del=2&k1=210",
        "/saldo.dll/show?ftg=1&id=TREAR01&del=2&k1=7010",
        // Every account of level 1 in the pay-type range, and none beside them.
        "/saldo.dll/show?ftg=1&id=TREAR01&del=1"}) {
    const TAnswer balance = Get(report);
    const std::regex link("href=\"(/person\\.dll\\?[^\"]*)\"");
    for (std::sregex_iterator i(balance.Body.begin(), balance.Body.end(), link), last; i != last; ++i) {
      const std::string target = std::regex_replace((*i)[1].str(), std::regex("&amp;"), "&");
      SCOPED_TRACE(target);
      const TAnswer page = Get(target);
      EXPECT_EQ(page.Status, kOk);
      if (target.find("kB=400") == std::string::npos) {  // TREAR01 leaves Ansvar 400 out itself
        EXPECT_GT(DataRows(page), 0) << page.Body.substr(0, 600);
      }
      ++links;
    }
  }
  EXPECT_GE(links, 6);
}

TEST(PersonLoginModes, TableModeUsersSeeTheirPages) {
  TDemo demo("ANNA", "Anna-demo-1", "table");
  const TAnswer a = demo.Get("/person.dll?typ=3&periodfr=202501&periodto=202502");
  EXPECT_EQ(a.Status, kOk);
  EXPECT_GT(DataRows(a), 5);
}

}  // namespace
