// The ledger pages end to end: the real tessaro program on the demo host, asked over loopback
// HTTP. The road from the balance report goes through the links the pages write themselves;
// the edge cases of each page's selection are a table of requests whose rows are counted
// against the same selection asked of the demo file directly (Python's sqlite3); workbooks
// are read back with xlrd.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/text/encoding.h"
#include "tests/reportservice/support.h"
#include "tests/support/readback.h"

namespace kalvora::reportservice::test {
namespace {

using ::kalvora::testsupport::Count;
using ::kalvora::testsupport::RunPython;

// The row count rests on this exact spelling: a row tag whose first attribute is BGCOLOR in
// capitals. If the pages write their row tags another way, the counts in these tests change with
// them.
std::size_t Rows(const std::string& page) { return Count(page, "<tr BGCOLOR="); }

// Turns an address taken from HTML into one that can be sent as a request:
// "/ver.dll?ftg=1&amp;vernr=5" becomes "/ver.dll?ftg=1&vernr=5". Text without these three entities
// comes back unchanged.
std::string Unescape(std::string text) {
  for (const auto& [entity, c] : {std::pair{"&amp;", "&"}, std::pair{"&#39;", "'"}, std::pair{"&quot;", "\""}}) {
    for (std::size_t pos = text.find(entity); pos != std::string::npos; pos = text.find(entity, pos))
      text.replace(pos, std::string_view(entity).size(), c);
  }
  return text;
}

// The address of the first link whose href begins with prefix ("" when there is none).
std::string FirstLink(const std::string& page, const std::string& prefix) {
  // The prefix is compared with the page before unescaping, so a caller must spell it as the page
  // source does, with a bare & where the page writes one. The letters of parameter names count
  // too: kA and ka are different prefixes.
  const std::size_t at = page.find("href=\"" + prefix);
  if (at == std::string::npos) return {};
  // Six is the length of href=" and so the address starts at its first character and runs to the
  // next double quote.
  const std::size_t start = at + 6;
  return Unescape(page.substr(start, page.find('"', start) - start));
}

// One program serves all tests of this fixture, because a start per test would be slow and the
// tests ask it only for pages. They share its port and its temporary folder, where workbooks are
// also written, so a test must not stop the program or change its Tessaro.ini.
class LedgerDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = new TTempFolder();
    const std::string demo = ReadFile(fs::path(KALVORA_DEMO_HOST) / "Tessaro.ini");
    // The style sheet of the e-invoices lies beside the program.
    WriteFile(Folder->Path() / "svefakt.xsl", ReadFile(fs::path(KALVORA_DEMO_HOST) / "svefakt.xsl"));
    std::string why;
    // The callback writes Tessaro.ini for the port it is handed; apart from the digits after Port=
    // the settings stay those of the demo host. The process is released from its smart pointer
    // into the static member, which makes TearDownTestSuite its owner.
    Program = StartOnFreePort(
                  TESSARO_BINARY, Folder->Path(),
                  [&](int port) {
                    WriteFile(Folder->Path() / "Tessaro.ini",
                              std::regex_replace(demo, std::regex("Port=[0-9]+"), "Port=" + std::to_string(port)));
                  },
                  Port, {"ODBCSYSINI=" + std::string(KALVORA_DEMO_HOST)}, &why)
                  .release();
    ASSERT_NE(Program, nullptr) << why;
  }
  static void TearDownTestSuite() {
    // The program goes before the folder that holds its settings and style sheet. Both deletes
    // accept a null pointer, so this also works after a start that did not succeed.
    delete Program;
    delete Folder;
  }
  // Asked before each test, since a fatal assertion in SetUpTestSuite ends only that function. It
  // also catches a program that exited during an earlier test, which would otherwise look like a
  // fault of the pages asked for here.
  void SetUp() override { ASSERT_TRUE(Program != nullptr && !Program->Exited()) << "tessaro did not start"; }

  // HTML bodies are converted from code page 1252, so that the UTF-8 literals of the tests, such
  // as "Bokföringsverifikat", can be found in them. Other bodies, such as a PDF, stay the bytes
  // that were received; converting them would damage them.
  static TRawResponse Ask(const std::string& target) {
    TRawResponse response = Get(Port, target);
    if (response.Header("Content-Type").value_or("").find("text/html") != std::string::npos)
      response.Body = text::Cp1252ToUtf8(response.Body);
    return response;
  }
  static std::string Page(const std::string& target) { return Ask(target).Body; }

  // A page through the hourglass page that the balance report's transaction links ask for.
  static std::string Through(const std::string& target) {
    // The address of the real page stands between URL= and the next double quote. With URL= at 100
    // and the quote at 130, the 26 characters from 104 on are taken. A page without URL= is taken
    // to be the answer itself, so a link that skips the hourglass works here as well.
    const std::string waiting = Page(target);
    const std::size_t url = waiting.find("URL=");
    if (url == std::string::npos) return waiting;
    return Page(Unescape(waiting.substr(url + 4, waiting.find('"', url) - url - 4)));
  }

  // The answer to a link, through the hourglass page where the link asks for it; requests counts
  // the requests made.
  static TRawResponse Follow(const std::string& target, int& requests) {
    // Adds one for the link and another when the hourglass page sends it on, so a caller can keep
    // a budget of real requests. Unlike Through, it looks for the second address only when the
    // link itself carries timglas=yes, and it returns the whole response, which the check of
    // status and content type needs.
    ++requests;
    TRawResponse answer = Ask(target);
    const std::size_t url = answer.Body.find("URL=");
    if (target.find("timglas=yes") == std::string::npos || url == std::string::npos) return answer;
    ++requests;
    return Ask(Unescape(answer.Body.substr(url + 4, answer.Body.find('"', url) - url - 4)));
  }

  // Row counts of SQL statements on the demo file, one per statement.
  static std::vector<long> Expected(const std::vector<std::string>& statements) {
    // All statements run in one Python process and print one number each, so the counts come back
    // in the order of the statements. Triple quotes let the SQL hold both kinds of quote, but a
    // statement must not end with a double quote, which would run into the closing three.
    std::string script = "import sqlite3\ndb = sqlite3.connect('" KALVORA_DEMO_HOST "/data/QS36F.sqlite')\n";
    for (const std::string& sql : statements) script += "print(len(db.execute(\"\"\"" + sql + "\"\"\").fetchall()))\n";
    std::vector<long> counts;
    std::istringstream out(RunPython(script, Folder->Path()));
    for (std::string line; std::getline(out, line);) counts.push_back(std::stol(line));
    return counts;
  }

  // Saves the attachment and prints its first sheet as text, one line per row with cells joined by
  // a bar. Cells appear as Python's repr writes them: text in single quotes, numbers as floats, so
  // an amount of 14250 reads 14250.0 and an empty text cell reads ''. A second workbook of the
  // same name overwrites the first.
  static std::string Workbook(const std::string& target, const std::string& name) {
    const TRawResponse answer = Get(Port, target);
    EXPECT_EQ(answer.Header("Content-Disposition").value_or(""), "attachment; filename=" + name) << target;
    WriteFile(Folder->Path() / name, answer.Body);
    return RunPython(
        "import xlrd\n"
        "s = xlrd.open_workbook('" +
            (Folder->Path() / name).string() +
            "').sheet_by_index(0)\n"
            "for r in range(s.nrows):\n"
            "    print('|'.join(repr(c.value) for c in s.row(r)))\n",
        Folder->Path());
  }

  // Static because SetUpTestSuite and TearDownTestSuite run without a test object and the process
  // outlives the single tests.
  static inline TTempFolder* Folder = nullptr;
  static inline TTessaroProcess* Program = nullptr;
  static inline int Port = 0;
};

// ---- the road from the balance report ----------------------------------------------------

TEST_F(LedgerDemo, BalanceReportRowToTransactionsToVoucher) {
  const std::string report = Page("/saldo.dll/show?ftg=1&id=RR01&del=1");
  // The address is cut short after the account, so the test accepts whatever further parameters
  // the report adds and follows them as written. It carries timglas=yes, hence Through below
  // rather than Page.
  const std::string link = FirstLink(report, "/trans.dll?timglas=yes&ftg=1&periodfr=202501&periodto=202511&kA=5010");
  ASSERT_FALSE(link.empty()) << report;
  const std::string trans = Through(link);
  ASSERT_GT(Rows(trans), 0u) << trans;
  EXPECT_NE(trans.find("<div class=\"reportname\">Bokföringstransaktioner</div>"), std::string::npos);
  EXPECT_NE(trans.find("<td>Konto:</td><td>&nbsp</td><td>5010 Lokalhyra</td>"), std::string::npos);
  EXPECT_NE(trans.find("<th valign=\"top\" align=\"Left\">Ansvar    </th>"), std::string::npos);  // as the host has it
  // As many cells with 5010 as there are rows: a row of another account would raise only the
  // second count.
  EXPECT_EQ(Count(trans, "<td align=\"left\" nowrap>5010</td>"), Rows(trans));

  const std::string voucherLink = FirstLink(trans, "/ver.dll?ftg=1&vernr=");
  ASSERT_FALSE(voucherLink.empty());
  const std::string voucher = Page(voucherLink);
  EXPECT_NE(voucher.find("<div class=\"reportname\">Bokföringsverifikat</div>"), std::string::npos);
  // In double-entry bookkeeping a voucher has at least a debit and a credit.
  EXPECT_GE(Rows(voucher), 2u) << voucher;
  EXPECT_NE(voucher.find("<td>Bokföringsdatum:</td><td>&nbsp</td><td>2025-"), std::string::npos);
  // A voucher balances: its Summa is zero, which the mask writes empty.
  EXPECT_NE(voucher.find("<td align=\"right\" class=\"Summa\" nowrap><b></b></td>"), std::string::npos) << voucher;
}

TEST_F(LedgerDemo, SupplierInvoiceRowsOpenTheStoredInvoice) {
  // The demo invoices' vouchers (type 816) from 900001: the icon opens the invoice page.
  const std::string trans = Page("/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=2440");
  const std::size_t icon = trans.find("javascript:popup('/faktura.dll?ftg=1&vernr=900001')");
  ASSERT_NE(icon, std::string::npos) << trans;
  // Searched from the popup's position onwards, so the image has to follow the link found above
  // and cannot be one from an earlier row.
  EXPECT_NE(trans.find("<img border=\"0\" src=\"/saldo.dll/image?src=fakt\">", icon), std::string::npos);
  const TRawResponse invoice = Get(Port, "/faktura.dll?ftg=1&vernr=900001");
  EXPECT_EQ(invoice.Header("Content-Type").value_or(""), "application/pdf");

  const std::string voucher = Page("/ver.dll?ftg=1&vernr=900001&bokdat=20250307&ttyp=816");
  EXPECT_NE(voucher.find(">Visa faktura</a>"), std::string::npos);
  // The order on the page is part of the check: the invoice link stands before the workbook link.
  EXPECT_LT(voucher.find(">Visa faktura</a>"), voucher.find(">Excel</a>"));
  // The same voucher asked with another type offers no invoice, so the link depends on ttyp and
  // not on the voucher number alone.
  EXPECT_EQ(Page("/ver.dll?ftg=1&vernr=900001&bokdat=20250307&ttyp=922").find("Visa faktura"), std::string::npos);
}

TEST_F(LedgerDemo, VoucherYearIsTheFirstFourCharactersOfTheBookingDate) {
  // The date is cut into four, two and two characters for display, and parts that are not given
  // stay empty: 202503 shows as 2025-03- and the last two characters of 2025030712 are dropped.
  // The rows depend on the year alone, which is why 2025 without month or day still finds the
  // voucher, while 2024 is a well-formed year that holds no such number.
  const struct {
    const char* bokdat;
    const char* shown;  // the criteria line
    bool rows;
  } cases[] = {
      {"20250307", "2025-03-07", true}, {"2025030712", "2025-03-07", true},
      {"2025", "2025--", true},         {"202503", "2025-03-", true},
      {"202", "202--", false},  // the year 202 has no vouchers
      {"2024", "2024--", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bokdat);
    const std::string page = Page(std::string("/ver.dll?ftg=1&vernr=900001&bokdat=") + c.bokdat);
    EXPECT_NE(page.find(std::string("<td>Bokföringsdatum:</td><td>&nbsp</td><td>") + c.shown + "</td>"),
              std::string::npos)
        << page;
    EXPECT_EQ(Rows(page) > 0, c.rows) << page;
  }
}

TEST_F(LedgerDemo, VoucherInvoiceAndAssetNumbersArePlainLinks) {
  const struct {
    const char* target;
    const char* link;
  } cases[] = {
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=2440", "<a href=\"/ver.dll?ftg=1&vernr="},
      {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&kA=3010", "<a href=\"/resfak.dll?ftg=1&faknr="},
      {"/objlist.dll?ftg=1&periodfr=202401&periodto=202413&kA=1210", "<a href=\"/objekt.dll?ftg=1&objnr="},
  };
  for (const auto& c : cases) {
    const std::string page = Page(c.target);
    EXPECT_NE(page.find(c.link), std::string::npos) << c.target << "\n" << page;
    // The numbers must be bare anchors, so the page may not contain the menu class at all, in a
    // link or elsewhere.
    EXPECT_EQ(page.find("class=\"meny\""), std::string::npos) << c.target;
  }
}

TEST_F(LedgerDemo, CustomerLedgerRowToInvoiceListHeadAndLines) {
  const std::string report = Page("/saldo.dll/show?ftg=1&id=RR01&del=1");
  const std::string link = FirstLink(report, "/reslist.dll?&ftg=1&periodfr=202501&periodto=202511&kA=3010");
  ASSERT_FALSE(link.empty()) << report;
  const std::string list = Page(link);
  ASSERT_GT(Rows(list), 0u) << list;
  EXPECT_NE(list.find("<div class=\"reportname\">Förteckning  kundfakturor</div>"), std::string::npos);
  const std::string head = Page(FirstLink(list, "/resfak.dll?ftg=1&faknr=900001"));
  // The list shows the number behind its company and padded to nine digits, while the link
  // followed above carries the plain 900001.
  EXPECT_NE(list.find(">001-000900001</a>"), std::string::npos);
  EXPECT_NE(head.find("Fakturamottagare: </td><td nowrap class=\"recordfielddata\">Åsens Bygg AB</td>"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("Debiteringsföretag: </td><td nowrap class=\"recordfielddata\">001</td>"), std::string::npos);
  EXPECT_NE(head.find("Betaldatum: </td><td nowrap class=\"recordfielddata\">2025-04-10</td>"), std::string::npos);
  // The match holds iterators into head, not copies of the text, so head has to be a named string
  // that outlives it. Searching a temporary would leave frame[1] dangling.
  const std::smatch frame = [&] {
    std::smatch m;
    std::regex_search(head, m, std::regex("<iframe name=\"I1\"[^>]* src=\"([^\"]*)\">Din webbläsare"));
    return m;
  }();
  ASSERT_FALSE(frame.empty()) << head;
  // The frame's address has a slash between the script name and the question mark. The same script
  // is asked without that slash for its workbook, so both forms have to be served.
  EXPECT_EQ(frame[1].str(), "/resrad.dll/?ftg=1&faknr=900001");
  EXPECT_EQ(Rows(Page(frame[1].str())), 1u);
  EXPECT_EQ(Rows(Page("/resrad.dll/?ftg=1&faknr=900002")), 4u);
  // A generated invoice's text line is no row of its lines page.
  const std::string generated = Page("/resrad.dll/?ftg=1&faknr=100002");
  EXPECT_GE(Rows(generated), 1u) << generated;
  EXPECT_NE(generated.find("Tjänst 1"), std::string::npos) << generated;
  EXPECT_EQ(generated.find("Tack för beställningen"), std::string::npos);
}

TEST_F(LedgerDemo, AssetRowToListAssetAndHistory) {
  const std::string report = Page("/saldo.dll/show?ftg=1&id=BR01&del=1");
  const std::string link = FirstLink(report, "/objlist.dll?&ftg=1&periodfr=202401&periodto=202413&kA=1210");
  ASSERT_FALSE(link.empty()) << report;
  const std::string list = Page(link);
  ASSERT_GT(Rows(list), 0u) << list;
  const std::string asset = Page(FirstLink(list, "/objekt.dll?ftg=1&objnr="));
  EXPECT_NE(asset.find("<div class=\"reportname\">Objektuppgifter</div>"), std::string::npos);
  EXPECT_NE(asset.find("Bokf.värde ÅB: </td>"), std::string::npos) << asset;
  std::smatch frame;
  // The frame's address is read from the asset page itself, so the history below belongs to the
  // asset that the list led to. As in the invoice test, the match points into asset, which must
  // stay alive while frame is used.
  ASSERT_TRUE(std::regex_search(asset, frame, std::regex(" src=\"(/objhist.dll/\\?ftg=1&objnr=[0-9]+)\">")));
  const std::string history = Page(frame[1].str());
  EXPECT_GE(Rows(history), 1u) << history;
  EXPECT_NE(history.find("<th valign=\"top\" align=\"Right\">Kap.kostn</th>"), std::string::npos);

  // The transactions page's asset icon leads to the same kind of page.
  const std::string trans = Page("/trans.dll?ftg=1&periodfr=202501&periodto=202511&ka=7832");
  // Asset numbers are written with leading zeros to ten characters, as in 0000001234; the four
  // zeros of the prefix therefore accept any asset numbered below 1000000.
  const std::string fromTrans = Page(FirstLink(trans, "/objekt.dll?ftg=1&objnr=0000"));
  EXPECT_NE(fromTrans.find("Benämning: </td><td nowrap class=\"recordfielddata\">"), std::string::npos) << trans;
}

// ---- the selections, page by page ------------------------------------------------------------

TEST_F(LedgerDemo, EachSelectionShowsTheRowsOfTheSameSelectionOnTheFile) {
  struct Case {
    std::string target;
    // Its row count is compared with that of the page, so what it selects does not matter, only
    // how many rows come back and whether duplicates are kept.
    std::string sql;  // the rows the page must show, asked of the file directly
  };
  // Completed by each case below. A year and a two-digit period make up periodfr and periodto, and
  // period 13 takes in the rest of the year: 202401 to 202413 needs no condition on TPER, while
  // 202401 to 202412 does. An account in ka is a beginning, so ka=3 means like '3%', until xa=j
  // asks for exactly that value.
  const std::string trans = "select 1 from \"R.TRANS\" where TFTG = 1 and ";
  // An invoice posted on several rows is listed once, hence distinct. The accounts 3740 to 3749
  // are left out by the settings, so the condition stands in the common part. The case that asks
  // for ka=3740 thus expects no rows: its like '3740%' can only match what the exclusion has
  // removed. With ka=0 or ka=* there is no account condition, and the list stays whole.
  const std::string list =
      "select distinct F.RFAKNR from \"D.FAKRES\" F join \"D.QRYKON\" Q on Q.RFTGD = F.RFTG and Q.RFAKNR = F.RFAKNR "
      "where Q.RFTGR = 1 and Q.\"RÅR\" = 2025 and Q.RPER between 1 and 11 and Q.RKTOA not between '3740' and '3749' ";
  // A transaction names its asset in characters 11 to 20 of its text, and the join runs over those
  // ten characters and the company. There is no distinct here: an asset with three transactions in
  // the period gives three rows.
  const std::string assets =
      "select 1 from \"A.OBJEKT\" join \"R.TRANS\" on substr(TTEXT,11,10) = OBOBJ and OBFTG = TFTG where TFTG = 1 and ";
  // The pages read some parameters differently, and the table pins this down. EJDEL1=b with empty
  // bounds selects the rows without a part B on the transactions page, but those with one on the
  // invoice list, where EJDEL1=b alone selects the rows without. KOFR and KOTO form a range in
  // text order when they differ and a beginning when they are equal: 5 and 5 mean like '5%', 10
  // and 30 mean between '10' and '30'. In that order '100' lies inside the range and '300' outside
  // it.
  const Case cases[] = {
      {"/trans.dll?ftg=1&periodfr=202401&periodto=202413&ka=1", trans + "\"TÅR\" = 2024 and TKTOA like '1%'"},
      {"/trans.dll?ftg=1&periodfr=202401&periodto=202412&ka=1",
       trans + "\"TÅR\" = 2024 and TPER between 1 and 12 and TKTOA like '1%'"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=3", trans + "\"TÅR\" = 2025 and TKTOA like '3%'"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=3&xa=j", trans + "\"TÅR\" = 2025 and TKTOA = '3'"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&kb=*", trans + "\"TÅR\" = 2025 and TKTOB like ' %'"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=5&EJDEL1=b&ejfr1=&ejto1=",
       trans + "\"TÅR\" = 2025 and TKTOA like '5%' and TKTOB = ''"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=5&EJDEL1=b&ejfr1=100&ejto1=199",
       trans + "\"TÅR\" = 2025 and TKTOA like '5%' and TKTOB not between '100' and '199'"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&KOSYN=c&KOFR=5&KOTO=5",
       trans + "\"TÅR\" = 2025 and TKTOC like '5%'"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&KOSYN=c&KOFR=10&KOTO=30",
       trans + "\"TÅR\" = 2025 and TKTOC between '10' and '30'"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=4&maxdat=20250315",
       trans + "\"TÅR\" = 2025 and TKTOA like '4%' and TBOKDA <= 20250315"},
      // Across a year end: the end of one year and the start of the next.
      {"/trans.dll?ftg=1&periodfr=202311&periodto=202402&ka=5",
       trans + "((\"TÅR\" = 2023 and TPER >= 11) or (\"TÅR\" = 2024 and TPER <= 2)) and TKTOA like '5%'"},
      {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=0", list},
      {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=*", list},
      {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=3740", list + "and Q.RKTOA like '3740%'"},
      {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=3010&xa=j", list + "and Q.RKTOA = '3010'"},
      {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&EJDEL1=b", list + "and Q.RKTOB = ''"},
      {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&EJDEL1=b&ejfr1=&ejto1=", list + "and Q.RKTOB <> ''"},
      {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&KOSYN=b&KOFR=200&KOTO=310",
       list + "and Q.RKTOB between '200' and '310'"},
      {"/objlist.dll?ftg=1&periodfr=202501&periodto=202511", assets + "\"TÅR\" = 2025 and TPER between 1 and 11"},
      {"/objlist.dll?ftg=1&periodfr=202501&periodto=202511&ka=0", assets + "\"TÅR\" = 2025 and TPER between 1 and 11"},
      {"/objlist.dll?ftg=1&periodfr=202501&periodto=202511&ka=7832",
       assets + "\"TÅR\" = 2025 and TPER between 1 and 11 and TKTOA like '7832%'"},
      {"/objlist.dll?ftg=1&periodfr=202501&periodto=202511&EJDEL1=e",
       assets + "\"TÅR\" = 2025 and TPER between 1 and 11 and TKTOE = ''"},
      // The balance report's links end with KOSYN, KOFR and KOTO: the file is still part A's.
      {"/objlist.dll?ftg=1&periodfr=202501&periodto=202511&kA=1210&xA=j&kosyn=B&KOFR=1&KOTO=3",
       assets + "\"TÅR\" = 2025 and TPER between 1 and 11 and TKTOA = '1210' and TKTOB between '1' and '3'"},
      {"/objlist.dll?ftg=1&periodfr=202411&periodto=202502",
       assets + "((\"TÅR\" = 2024 and TPER >= 11) or (\"TÅR\" = 2025 and TPER <= 2))"},
  };
  std::vector<std::string> statements;
  for (const Case& c : cases) statements.push_back(c.sql);
  const std::vector<long> expected = Expected(statements);
  // Fatal, because the loop indexes expected by case. A script that breaks off prints fewer lines,
  // and the loop would read past the end.
  ASSERT_EQ(expected.size(), statements.size());
  long nonEmpty = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string page = Page(cases[i].target);
    // Checked apart from the count: where the file has no matching rows either, an error page
    // without rows would pass as a correct empty selection.
    EXPECT_EQ(page.find("Internt programfel"), std::string::npos) << cases[i].target << page;
    EXPECT_EQ(static_cast<long>(Rows(page)), expected[i]) << cases[i].target;
    nonEmpty += expected[i] > 0;
  }
  // Of the 24 cases at least 20 must find something. Without this floor a demo file that had lost
  // its rows would let the comparisons pass as zero against zero.
  EXPECT_GE(nonEmpty, static_cast<long>(std::size(cases)) - 4);  // the cases select rows of the demo
}

TEST_F(LedgerDemo, InvoiceListIsOrderedByRecipientThenNumberText) {
  const std::string list = Page("/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=30");
  std::vector<std::pair<std::string, std::string>> rows;
  // The first group drops the padding, so 001-000900001 yields 900001, and the second takes the
  // recipient from the next cell.
  const std::regex row(">001-0*([0-9]+)</a></td><td align=\"left\" nowrap>([^<]*)</td>");
  // The recipient is put first in the pair because pairs compare by their first member and then by
  // their second. The number stays a string, so among one recipient's invoices 100 comes before
  // 99.
  for (auto it = std::sregex_iterator(list.begin(), list.end(), row); it != std::sregex_iterator(); ++it)
    rows.emplace_back((*it)[2].str(), (*it)[1].str());
  // Three rows at least, or the order would prove next to nothing.
  ASSERT_GT(rows.size(), 2u);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(list.find("900004"), std::string::npos);  // posted only on 3740: the settings' exclusion
}

// ---- workbooks ---------------------------------------------------------------------------------

TEST_F(LedgerDemo, WorkbooksCarryTheColumnsPlainNumbersAndSumma) {
  const std::string trans =
      Workbook("/trans.dll?excel=yes&ftg=1&periodfr=202501&periodto=202501&ka=2440", "transaktioner.xls");
  // The part names as the host holds them, ten characters; the type column has no heading.
  EXPECT_EQ(trans.rfind("'Bokföringstransaktioner'|", 0), 0u) << trans;
  EXPECT_NE(trans.find("\n'Konto     :2440 Leverantörsskulder'|"), std::string::npos) << trans;
  EXPECT_NE(
      trans.find("\n'Konto     '|'Ansvar    '|'Verksamhet'|'Aktivitet '|'Projekt   '|'Anläggning'|'Datum'|'Vernr'|"
                 "'Text'|'Belopp'\n"),
      std::string::npos)
      << trans;
  // One whole row: the account, five empty parts, then date and voucher number as plain numbers,
  // which xlrd returns as floats (20250107 reads 20250107.0), then the opening quote of the text.
  EXPECT_TRUE(
      std::regex_search(trans, std::regex("\\n'2440'\\|''\\|''\\|''\\|''\\|''\\|2025010[0-9]\\.0\\|[0-9]+\\.0\\|'")))
      << trans;
  EXPECT_NE(trans.find("\n'Summa'|"), std::string::npos);
  // The links that the page puts on its numbers must not end up in the cells.
  EXPECT_EQ(trans.find("<a"), std::string::npos);

  const std::string voucher =
      Workbook("/ver.dll?excel=yes&ftg=1&vernr=900001&bokdat=20250307&ttyp=816", "transaktioner.xls");
  EXPECT_NE(voucher.find("'Text'|'Belopp'\n"), std::string::npos) << voucher;
  EXPECT_NE(voucher.find("\n'Summa'|"), std::string::npos);

  const std::string invoices =
      Workbook("/reslist.dll?excel=yes&ftg=1&periodfr=202501&periodto=202511&ka=3010&xa=j", "fakturor.xls");
  EXPECT_NE(invoices.find("'Fakturanr'|'Fakturamottagare'|'Fakturabelopp'|'Saldo'\n"), std::string::npos) << invoices;
  // The leading line break and the closing one pin the complete row, so an extra or missing column
  // fails too.
  EXPECT_NE(invoices.find("\n'900001'|'Åsens Bygg AB'|14250.0|0.0\n"), std::string::npos) << invoices;
  EXPECT_NE(invoices.find("\n'Summa'|''|"), std::string::npos);

  const std::string lines = Workbook("/resrad.dll?excel=yes&ftg=1&faknr=900002", "faktura.xls");
  // Heading and first line are matched together, which fixes their order, and the amounts agree: 4
  // at 2450 make 9800. The Summa below covers all four lines of the invoice.
  EXPECT_NE(lines.find("'Text'|'Antal'|'Apris'|'Belopp'\n'Kontorsstol Ergo'|4.0|2450.0|9800.0\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("\n'Summa'|''|''|21820.0"), std::string::npos) << lines;

  const std::string assets =
      Workbook("/objlist.dll?excel=yes&ftg=1&periodfr=202501&periodto=202511&ka=7832", "objekt.xls");
  // The asset number must be a text cell; as a number it would lose its leading zeros and read
  // 1234.0.
  EXPECT_TRUE(std::regex_search(assets, std::regex("\\n'0000001234'\\|'Kontorsfastighet Ängen'\\|[0-9]+\\.0\\|")))
      << assets;
  EXPECT_NE(assets.find("\n'Summa'|"), std::string::npos);

  const std::string history = Workbook("/objhist.dll?excel=yes&ftg=1&objnr=0000001234", "historik.xls");
  // The first year has to follow the heading directly, so the history starts with 2023.
  EXPECT_NE(history.find("'År'|'Utgift'|'Inkomst'|'Justering'|'Avskrivning'|'Kap.kostn'|'UB'\n2023.0|"),
            std::string::npos)
      << history;
  EXPECT_NE(history.find("\n'Summa'|"), std::string::npos);
}

// ---- bad requests --------------------------------------------------------------------------------

TEST_F(LedgerDemo, BadLettersAndNumbersGiveTheErrorPage) {
  // Three kinds of refusal. Part letters: K, a word, a quote, a digit and an encoded Å are all no
  // part. Numbers and dates of the wrong form: trailing letters, seven digits, an empty maxdat,
  // the letter O in 2O25, a minus sign, eleven characters for an asset of ten. Values out of range
  // or absent: period 14, where 13 is still good, company 1001, and a request without ftg.
  const char* targets[] = {
      "/trans.dll?ftg=1&periodfr=202501&periodto=202511&EJDEL1=K",
      "/trans.dll?ftg=1&periodfr=202501&periodto=202511&EJDEL2=tkto",
      "/trans.dll?ftg=1&periodfr=202501&periodto=202511&KOSYN=A%27--",
      "/reslist.dll?ftg=1&periodfr=202501&periodto=202511&KOSYN=1",
      "/objlist.dll?ftg=1&periodfr=202501&periodto=202511&EJDEL1=%C3%85",
      "/trans.dll?ftg=1x&periodfr=202501&periodto=202511",
      "/trans.dll?ftg=1&periodfr=2025011&periodto=202511",
      "/trans.dll?ftg=1&periodfr=202514&periodto=202511",
      "/trans.dll?ftg=1&periodfr=202501&periodto=202511&maxdat=",
      "/trans.dll?ftg=1&periodfr=202501&periodto=202511&maxdat=2025013",
      "/trans.dll?periodfr=202501&periodto=202511",
      "/ver.dll?ftg=1&vernr=1%200&bokdat=20250101",
      "/ver.dll?ftg=1&vernr=12&bokdat=2O25",
      "/resfak.dll?ftg=1&faknr=-1",
      "/resrad.dll?ftg=1&faknr=99999999999",
      "/objekt.dll?ftg=1&objnr=00000012345",
      "/objhist.dll?ftg=1001&objnr=1",
  };
  for (const char* target : targets) {
    const std::string page = Page(target);
    EXPECT_NE(page.find("Internt programfel"), std::string::npos) << target << "\n" << page;
  }
  // Still serving.
  EXPECT_GT(Rows(Page("/trans.dll?ftg=1&periodfr=202501&periodto=202511&ka=5010")), 0u);
}

// The markup is sent percent-encoded and decodes to a script element. It goes both into parameters
// that the pages use and into unknown ones, such as zz and x, because pages can copy the whole
// query into the links they write.
TEST_F(LedgerDemo, MarkupInParametersIsNeverReflectedRaw) {
  const std::string markup = "%3Cscript%3Ealert(1)%3C%2Fscript%3E";
  // The order matters, as the last check takes the voucher page by its index 3. There the percent
  // sign is itself encoded, %3C becoming %253C: a browser decodes a javascript address once before
  // running it, and the string must still hold %3C after that.
  const std::string pages[] = {
      Page("/trans.dll?ftg=1&periodfr=202501&periodto=202511&ka=" + markup + "&zz=%22%27" + markup),
      Page("/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=" + markup),
      Page("/objlist.dll?ftg=1&periodfr=202501&periodto=202511&ka=" + markup),
      Page("/ver.dll?ftg=1&vernr=900001&bokdat=20250307&ttyp=816&q=" + markup + "%27%29"),
      Page("/resfak.dll?ftg=001&faknr=900001&x=" + markup),
      Page("/objekt.dll?ftg=1&objnr=%3Cb%3E%22"),
      Page("/trans.dll?ftg=" + markup),
  };
  for (const std::string& page : pages) {
    EXPECT_EQ(page.find("<script>alert"), std::string::npos) << page;
    // Meant for the asset request above, whose number decodes to a bold tag followed by a double
    // quote.
    EXPECT_EQ(page.find("<b>\""), std::string::npos) << page;
  }
  // The voucher's invoice link carries the parameters inside a JavaScript string.
  EXPECT_NE(pages[3].find("javascript:popup('/faktura.dll?&ftg=1&vernr=900001&bokdat=20250307&ttyp=816&q=%253Cscript"),
            std::string::npos)
      << pages[3];
}

// ---- every link leads to a filled page ---------------------------------------------------------

// The drill-down links a page writes: anchors and popups to the report scripts and the record pages'
// detail frames; not the workbooks, charts, images or the personnel pages (which ask for a login).
std::vector<std::string> DrillDownLinks(const std::string& page) {
  // Each match fills one of three groups: an ordinary link, the invoice popup, or the address of a
  // detail frame. The popup needs its own alternative because its href begins with javascript: and
  // not with a slash, so the first one passes it by.
  static const std::regex link(
      "href=\"(/[a-z]+\\.dll[^\"]*)\"|popup\\('(/faktura\\.dll[^']*)'\\)|"
      " src=\"(/(?:resrad|objhist)\\.dll/\\?[^\"]*)\"");
  std::vector<std::string> links;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string target = Unescape((*it)[1].matched   ? (*it)[1].str()
                                        : (*it)[2].matched ? (*it)[2].str()
                                                           : (*it)[3].str());
    // Filtered after unescaping, on the finished address. What remains keeps the order of the
    // page, and repeated links stay in; Spread and the set of visited pages deal with those.
    if (target.find("excel=yes") != std::string::npos || target.find("graph=") != std::string::npos ||
        target.starts_with("/saldo.dll/image") || target.starts_with("/person.dll"))
      continue;
    links.push_back(target);
  }
  return links;
}

// The search starts at 1 to skip the leading slash. "/resrad.dll/?ftg=1" and "/resrad.dll?ftg=1"
// both give "/resrad.dll", so the two forms count as one script.
std::string ScriptOf(const std::string& target) { return target.substr(0, target.find_first_of("?/", 1)); }

// At most `most` links of each script, spread over the page: the first, the last and evenly between.
std::vector<std::string> Spread(const std::vector<std::string>& links, std::size_t most) {
  std::map<std::string, std::vector<std::string>> byScript;
  for (const std::string& target : links) byScript[ScriptOf(target)].push_back(target);
  std::vector<std::string> chosen;
  for (const auto& [script, targets] : byScript) {
    const std::size_t n = targets.size();
    const std::size_t take = std::min(n, most);
    for (std::size_t i = 0; i < take; ++i) {
      // Ten links and three to take give the indexes 0, 4 and 9, by whole-number division of i * 9
      // by 2. A single link is handled apart, since take - 1 would then divide by zero.
      const std::string& target = targets[take == 1 ? 0 : i * (n - 1) / (take - 1)];
      // The same address may stand in several rows; it is chosen once, so a page can yield fewer
      // links than most allows.
      if (std::find(chosen.begin(), chosen.end(), target) == chosen.end()) chosen.push_back(target);
    }
  }
  return chosen;
}

// Whether a followed page is filled, or what is wrong with it. Every page answers 200 without the
// error page; a list page (balance report, transactions, voucher, invoice list and lines, asset list
// and history) has at least one data row; a record page (invoice head, asset) at least one field
// with a value; the invoice page is a PDF with at least one stored page image, or the e-invoice
// shown as HTML. The demo's two deliberate notices are the only invoice pages without a document.
std::string Unfilled(const std::string& target, const TRawResponse& answer, const std::string& page) {
  // The result is a short description of what is wrong, and an empty string means the page is
  // filled. The status comes first, since the later checks look at the content alone.
  if (answer.StatusLine.find(" 200 ") == std::string::npos) return answer.StatusLine;
  const std::string script = ScriptOf(target);
  if (script == "/faktura.dll") {
    // Must come before the checks for a document, which these two pages would not pass.
    for (const char* notice : {"vernr=900008", "vernr=900010"})  // confidential; nothing stored
      if (target.find(notice) != std::string::npos) return {};
    if (answer.Header("Content-Type").value_or("") == "application/pdf")
      return answer.Body.find("/Subtype /Image") != std::string::npos ? "" : "a PDF without a stored page";
    return page.find("Fakturanummer") != std::string::npos &&
                   page.find("Dokumentet är ingen faktura") == std::string::npos
               ? ""
               : "no e-invoice";
  }
  if (page.find("Internt programfel") != std::string::npos) return "the error page";
  // Cells that are empty are a subset of all field cells, so the first count is larger exactly
  // when at least one field has a value: 12 cells with 12 empty is a fault, 12 with 11 empty is
  // not.
  if (script == "/resfak.dll" || script == "/objekt.dll")
    return Count(page, "class=\"recordfielddata\">") > Count(page, "class=\"recordfielddata\"></td>") ? "" : "no field";
  return Rows(page) > 0 ? "" : "no row";
}

TEST_F(LedgerDemo, EveryFollowedLinkFromEveryBalanceReportLeadsToAFilledPage) {
  // Every report of the demo at level 1, in the form of the menu's links.
  std::vector<std::string> starts;
  // The reports are read from the demo file itself and printed as ready requests, one per line, so
  // a report added to the demo is followed without a change here.
  std::istringstream reports(
      RunPython("import sqlite3\n"
                "db = sqlite3.connect('" KALVORA_DEMO_HOST "/data/QS36F.sqlite')\n"
                "for f, s in db.execute('select SFTG, trim(SID) from \"R.RAPSPE\" order by 1, 2'):\n"
                "    print(f'/saldo.dll/show?ftg={f}&id={s}&del=1')\n",
                Folder->Path()));
  for (std::string line; std::getline(reports, line);) starts.push_back(line);
  ASSERT_GE(starts.size(), 16u);

  // Depth first from each report, three links of each script per page, 40 requests per report.
  std::set<std::string> seen;
  // Counted over all reports together, like the set of visited addresses. A page reached from one
  // report is not asked again from the next, which leaves that report's budget for new pages.
  std::map<std::string, int> followed;  // pages per script
  std::vector<std::string> faults;
  for (const std::string& start : starts) {
    std::vector<std::string> stack{start};
    // The limit is tested before a link is followed, and a link through the hourglass page costs
    // two requests, so a report can end at 41. Addresses already seen are skipped without cost.
    for (int requests = 0; !stack.empty() && requests < 40;) {
      const std::string target = stack.back();
      stack.pop_back();
      if (!seen.insert(target).second) continue;
      const TRawResponse answer = Follow(target, requests);
      const bool html = answer.Header("Content-Type").value_or("").find("text/html") != std::string::npos;
      // A PDF has no links to read; with an empty page Spread returns nothing and the road ends
      // there.
      const std::string page = html ? answer.Body : std::string();
      ++followed[ScriptOf(target)];
      if (const std::string fault = Unfilled(target, answer, page); !fault.empty())
        faults.push_back(target + ": " + fault);
      const std::vector<std::string> next = Spread(DrillDownLinks(page), 3);
      // Inserted in reverse, because the stack is emptied from its end: the first chosen link is
      // then followed first, and its own links before its neighbours.
      stack.insert(stack.end(), next.rbegin(), next.rend());
    }
  }
  std::string summary;
  for (const auto& [script, count] : followed) summary += script + " " + std::to_string(count) + "; ";
  RecordProperty("followed", summary);
  // The streamed text is evaluated only when the assertion fails, so front is not called on an
  // empty list.
  EXPECT_TRUE(faults.empty()) << faults.size() << " unfilled pages, the first: " << faults.front() << "\n" << summary;
  // The road reaches every kind of page.
  for (const char* script : {"/saldo.dll", "/trans.dll", "/ver.dll", "/faktura.dll", "/reslist.dll", "/resfak.dll",
                             "/resrad.dll", "/objlist.dll", "/objekt.dll", "/objhist.dll"})
    EXPECT_GT(followed[script], 0) << script << "\n" << summary;
  // Addresses are followed once, so more balance pages than starting reports means that some were
  // reached through links.
  EXPECT_GT(followed["/saldo.dll"], static_cast<int>(starts.size())) << summary;  // levels below the first
}

// The links that stayed empty before the demo booked their vouchers, each taken from the page that
// writes it: a counterparty of Intäkter per kund, next year of Budget nästa år, the account closed
// since 2023 in the report of 2023, and a supplier payment's invoice icon.
TEST_F(LedgerDemo, FormerlyEmptyLinksLeadToFilledPages) {
  struct Case {
    std::string page;    // the page that writes the link
    std::string prefix;  // the beginning of the link
  };
  // The first link that begins with the prefix is taken. An unfinished value is therefore a
  // family: kE=4 accepts whichever counterparty starting with 4 the page lists first.
  const Case cases[] = {
      {"/saldo.dll/show?ftg=3&id=KUND01&del=2&k1=3010",
       "/trans.dll?timglas=yes&ftg=3&periodfr=202501&periodto=202511&kA=3010&kE=819"},
      {"/saldo.dll/show?ftg=3&id=KUND01&del=2&k1=3010",
       "/reslist.dll?&ftg=3&periodfr=202501&periodto=202511&kA=3010&kE=423"},
      {"/saldo.dll/show?ftg=3&id=KUND01&del=2&k1=3041",
       "/trans.dll?timglas=yes&ftg=3&periodfr=202501&periodto=202511&kA=3041&kE=4"},
      {"/saldo.dll/show?ftg=1&id=NASTA01&del=1", "/reslist.dll?&ftg=1&periodfr=202601&periodto=202612&kA=3010"},
      {"/saldo.dll/show?ftg=1&id=NASTA01&del=1", "/objlist.dll?&ftg=1&periodfr=202601&periodto=202612&kA=7832"},
      {"/saldo.dll/show?ftg=10&id=RR01&del=1", "/trans.dll?timglas=yes&ftg=10&periodfr=202301&periodto=202312&kA=6212"},
      {"/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=1930", "/faktura.dll?ftg=1&vernr="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::string target;
    for (const std::string& link : DrillDownLinks(Through(c.page)))
      if (link.starts_with(c.prefix)) {
        target = link;
        break;
      }
    // Fatal for the whole test: if a page no longer writes its link, the cases after it are not
    // tried.
    ASSERT_FALSE(target.empty()) << Through(c.page);
    int requests = 0;
    const TRawResponse answer = Follow(target, requests);
    const bool html = answer.Header("Content-Type").value_or("").find("text/html") != std::string::npos;
    const std::string page = html ? answer.Body : std::string();
    EXPECT_EQ(Unfilled(target, answer, page), "");
    if (target.starts_with("/faktura.dll")) {
      // The body is kept only for HTML answers, so a PDF here would leave page empty and fail.
      // This check is thus stricter than Unfilled, which accepts either form.
      EXPECT_NE(page.find("<title>Faktura "), std::string::npos) << page;  // the e-invoice of the payment
    } else {
      EXPECT_GT(Rows(page), 0u) << page;
    }
  }
}

// ---- many clients at once -----------------------------------------------------------------------

TEST_F(LedgerDemo, ManyClientsAtOnceGetTheSameAnswersAsOne) {
  const std::vector<std::string> targets = {
      "/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=5",
      "/ver.dll?ftg=1&vernr=900001&bokdat=20250307&ttyp=816",
      "/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=30",
      "/resfak.dll?ftg=1&faknr=900002",
      "/resrad.dll?ftg=1&faknr=900002",
      "/objlist.dll?ftg=1&periodfr=202401&periodto=202413&ka=1210",
      "/objekt.dll?ftg=1&objnr=0000001234",
      "/objhist.dll?ftg=1&objnr=0000001234",
  };
  std::vector<std::string> expected;
  // Taken one after another before the threads start, as raw bytes without conversion, so the
  // comparison below covers the complete body.
  for (const std::string& target : targets) expected.push_back(Get(Port, target).Body);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> clients;
  // Sixteen clients with six requests each, 96 in all. Client c begins at target c modulo 8, so
  // different pages are asked for at the same moment: client 7 asks for 7, 0, 1, 2, 3 and 4. The
  // number c is captured by value, because the loop goes on changing it while the thread runs.
  for (int c = 0; c < 16; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < 6; ++i) {
        const std::size_t k = static_cast<std::size_t>(c + i) % targets.size();
        // The threads only count; the assertion is made once after the join, when no thread
        // touches the counter any more.
        if (Get(Port, targets[k]).Body != expected[k]) ++mismatches;
      }
    });
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Needed because error pages that are equal alone and together would count as matches.
  for (const std::string& body : expected) EXPECT_EQ(body.find("Internt programfel"), std::string::npos);
}

// ---- other settings ------------------------------------------------------------------------------

// The demo host under settings of the test's own: no invoice server, no asset module, and a
// customer-ledger prefix and part letter that are no names.
TEST(LedgerSettings, LinksFollowTheModulesAndBadNamesRefuseThePage) {
  TTempFolder folder;
  std::string ini = ReadFile(fs::path(KALVORA_DEMO_HOST) / "Tessaro.ini");
  // The value ends before the carriage return, which keeps the CRLF line ends of the settings. The
  // patterns below rely on them, and a pattern that finds nothing leaves the settings unchanged
  // without a word.
  ini = std::regex_replace(ini, std::regex("FakturaServer=[^\r]*"), "FakturaServer=");
  ini = std::regex_replace(ini, std::regex("\\[Anl\\]\r\nSlagKontodel=A"), "[Anl]\r\nSlagKontodel=");
  // Adds a double quote and a space to the prefix, which can then no longer be part of a table
  // name. The later replacement searches for exactly this text to undo it.
  ini = std::regex_replace(ini, std::regex("Prefix=D\\."), "Prefix=D.\" ");
  int port = 0;
  std::string why;
  // Starts the program on a free port under the settings in ini as they stand.
  const auto start = [&] {
    return StartOnFreePort(
        TESSARO_BINARY, folder.Path(),
        [&](int free) {
          WriteFile(folder.Path() / "Tessaro.ini",
                    std::regex_replace(ini, std::regex("Port=[0-9]+"), "Port=" + std::to_string(free)));
        },
        port, {"ODBCSYSINI=" + std::string(KALVORA_DEMO_HOST)}, &why);
  };
  std::string log;
  {
    // Held in a block of its own so that the first program is gone before its settings file is
    // rewritten for the second. Its event log is copied out, since the check comes after the
    // block.
    const auto started = start();
    ASSERT_NE(started, nullptr) << why;
    TTessaroProcess& program = *started;
    const auto page = [&](const std::string& target) { return text::Cp1252ToUtf8(Get(port, target).Body); };

    const std::string invoices = page("/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=2440");
    // Rows are required first; an empty page would have no invoice links either and prove nothing.
    ASSERT_GT(Rows(invoices), 0u);
    EXPECT_EQ(invoices.find("faktura.dll"), std::string::npos);  // types 816 and 922 without an invoice server
    EXPECT_EQ(page("/ver.dll?ftg=1&vernr=900001&bokdat=20250307&ttyp=816").find("Visa faktura"), std::string::npos);
    const std::string assets = page("/trans.dll?ftg=1&periodfr=202501&periodto=202513&ka=7832");
    ASSERT_GT(Rows(assets), 0u);
    EXPECT_EQ(assets.find("objekt.dll"), std::string::npos);  // type 850 without the asset module

    // The three customer-ledger pages must all refuse a bad prefix, while the transactions above
    // are still served: the setting affects the pages that use it, not the start of the program.
    for (const char* target : {"/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=3010",
                               "/resfak.dll?ftg=1&faknr=900001", "/resrad.dll?ftg=1&faknr=900001"})
      EXPECT_NE(page(target).find("Internt programfel"), std::string::npos) << target;
    program.Stop();
    log = program.EventLog();
  }
  EXPECT_NE(log.find("[Kund] Prefix"), std::string::npos) << log;

  // A part letter of the settings' exclusion that names no part.
  ini = std::regex_replace(ini, std::regex("Prefix=D\\.\" "), "Prefix=D.");
  // The prefix is put right first, so the refusal below can come from the part letter alone. The
  // invoice lines page does not depend on that letter and must show its rows again, which tells
  // the two settings apart.
  ini = std::regex_replace(ini, std::regex("\\[Kund\\]\r\nSlagKontodel=A"), "[Kund]\r\nSlagKontodel=Q");
  const auto started = start();
  ASSERT_NE(started, nullptr) << why;
  TTessaroProcess& program = *started;
  EXPECT_NE(text::Cp1252ToUtf8(Get(port, "/reslist.dll?ftg=1&periodfr=202501&periodto=202511&ka=3010").Body)
                .find("Internt programfel"),
            std::string::npos);
  EXPECT_GT(Rows(text::Cp1252ToUtf8(Get(port, "/resrad.dll?ftg=1&faknr=900002").Body)),
            0u);  // the prefix is good again
  program.Stop();
  // The event log has to name section and key, as the error page shown to the user is the same for
  // both settings.
  EXPECT_NE(program.EventLog().find("[Kund] SlagKontodel"), std::string::npos);
}

}  // namespace
}  // namespace kalvora::reportservice::test
