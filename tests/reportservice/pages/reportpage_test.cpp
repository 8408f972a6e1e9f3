// The HTML table of a report page over real rows, and the small helpers of the page.
#include <gtest/gtest.h>

#include <regex>

#include "platform/dataset/displaymask.h"
#include "platform/text/escape.h"
#include "tests/reportservice/pages/reporttestdb.h"
#include "tests/support/readback.h"
#include "tests/support/separators.h"

namespace kalvora::pages::testing {
namespace {

using ::kalvora::testsupport::Count;

// Renders report pages over the fixture rows with GetContent and compares the HTML piece by piece,
// then tests the page's text helpers and its string stream directly. Between cuts one heading,
// data or Summa row out of the page, so a failure shows that row alone. The two row openings serve
// both as search text and as the start of the expected row, and must therefore match the page
// character for character. Labels, masks, handlers and field lists are set before GetContent,
// which reads them while it writes.
const std::string kRowOpenWhite =
    "<tr BGCOLOR=\"FFFFFF\" onMouseOver=\"this.style.backgroundColor='#d9ecff';\" "
    "onMouseOut=\"this.style.backgroundColor='';\">";
const std::string kRowOpenGrey =
    "<tr BGCOLOR=\"F7F7F7\" onMouseOver=\"this.style.backgroundColor='#d9ecff';\" "
    "onMouseOut=\"this.style.backgroundColor='';\">";

// The text between the first occurrence of begin and the next occurrence of end (inclusive).
std::string Between(const std::string& html, const std::string& begin, const std::string& end) {
  const std::size_t from = html.find(begin);
  // A missing marker comes back as a readable text, so the comparison in the test fails and names
  // what was not found.
  if (from == std::string::npos) return "<missing " + begin + ">";
  // The search for the end starts behind the opening text, so a match inside the opening itself
  // does not count.
  const std::size_t to = html.find(end, from + begin.size());
  if (to == std::string::npos) return "<missing " + end + ">";
  return html.substr(from, to + end.size() - from);
}

class ReportPageTest : public ::testing::Test {
 protected:
  // The expected numbers are written with a decimal comma, such as 1 234,50 for 1234.5.
  const testsupport::TSeparators separators{','};
};

// The balance-report way of setting up a page: labels, a markup handler, sums and chart lists.
void SetUpFixturePage(TTestReport& page) {
  page.SetReportName("Saldolista");
  page.Field("KONTO").SetDisplayLabel("Konto");
  page.Field("NAMN").SetDisplayLabel("Benämning");
  // The handler's text goes into the cell as it is, so the handler must do its own escaping:
  // percent-encoding inside the address and HTML escaping for the visible text. "Bank & <Co>"
  // becomes Bank%20%26%20%3CCo%3E in the first place and Bank &amp; &lt;Co&gt; in the second.
  page.Field("NAMN").OnGetText = [](dataset::TField& field, std::string& text, bool) {
    text = "<a class=\"meny\" href=\"/trans.dll?konto=" + text::UrlEncode(field.AsString()) + "\">" +
           text::HtmlEscape(field.AsString()) + "</a>";
  };
  page.Field("BELOPP").SetDisplayLabel("Utfall<br>ack");
  // The percent sign is plain text in this mask and does not scale the value: 95 shows as "95 %",
  // not as 9500.
  page.Field("PROC").SetDisplayFormat("#0 %");
  page.Field("TOM").SetDisplayFormat("0.00");
  // A hidden field gets no heading and no cells, so the expected rows below end with TOM.
  page.Field("DATUM").SetVisible(false);
  // The sums are taken from the field values: 1234.5 - 250.25 + 0 gives 984,25 and 95 + 12.5 gives
  // 107.5, which the mask shows as 108 %. Being summed is also what lets a field carry a chart
  // link.
  for (const char* name : {"BELOPP", "PROC", "TOM"}) page.SumFields().Add(name);
  page.BarChartFields().Add("belopp");  // looked up without regard to case
  page.PieChartFields().Add("BELOPP");  // in both lists: the bar link wins
  page.PieChartFields().Add("PROC");
  page.BarChartFields().Add("ANTAL");  // not summed: no link
}

TEST_F(ReportPageTest, TableOfTheFixtureRows) {
  TTestReport page(Params({{"ftg", "001"}, {"id", "12"}}), "select * from RAD order by KONTO");
  SetUpFixturePage(page);
  page.Criteria().Add(" Period ", "202401 - 202412");
  // ParamSuffix starts with an ampersand, so it can only follow an address that already has a
  // parameter, as excel=yes here.
  page.TopLinks().Add("Excel", "/saldo.dll/show?excel=yes" + page.ParamSuffix());
  page.TopLinks().Add("Visa graf", PopupHref("popup2", "/saldo.dll/show?graph=0" + page.ParamSuffix()));
  page.SetTextAbove("<p>ovan</p>");
  page.SetTextBelow("<p>nedan</p>");
  const std::string html = page.GetContent();

  // Position 0 means that nothing is written before the head.
  EXPECT_EQ(html.find(page.GetHead() + "<body class=\"rapport\"><base target=\"_self\">"), 0u);
  EXPECT_NE(html.find("function popup(url)"), std::string::npos);
  EXPECT_NE(html.find("function popup2(url)"), std::string::npos);
  EXPECT_NE(html.find("\"popupWindow\""), std::string::npos);
  EXPECT_NE(html.find("resizable=1,toolbar=no,width=800,height=600"), std::string::npos);

  // One long search text checks the order as well as the parts: name, criteria, links, text above
  // and then the table. The bar between links is written between two of them, not after the last.
  EXPECT_NE(
      html.find(
          "<div class=\"reportname\">Saldolista</div>"
          "<table border=\"0\" cellpadding=\"1\" cellspacing=\"0\">"
          "<tr><td>Period:</td><td>&nbsp</td><td>202401 - 202412</td></tr></table>"
          "<div align=\"right\"><a href=\"/saldo.dll/show?excel=yes&ftg=001&id=12\" class=\"toplink\">Excel</a>"
          "<FONT size = \"2\" face= \"Helvetica, Arial\" color = \"#999999\"><b>&nbsp;&nbsp;|&nbsp;&nbsp;</b></FONT>"
          "<a href=\"javascript:popup2('/saldo.dll/show?graph=0&ftg=001&id=12')\" class=\"toplink\">Visa graf</a>"
          "</div><p>ovan</p><br><div class=\"table\">"
          "<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\" width=\"95%\">"),
      std::string::npos)
      << html;

  // The graph number is the field's index in the dataset: KONTO is 0 and NAMN 1, so BELOPP links
  // to 2 and PROC to 3. PROC has no display label and is headed by its field name.
  EXPECT_EQ(Between(html, "<tr><th", "</tr>"),
            "<tr><th valign=\"top\" align=\"Left\">Konto</th>"
            "<th valign=\"top\" align=\"Left\">Benämning</th>"
            "<th valign=\"top\" align=\"Right\"><a "
            "href=\"javascript:popup2('/saldo.dll/show?graph=2&dtyp=b&ftg=001&id=12')\">"
            "<img border=\"0\" src=\"/saldo.dll/image?src=bar\"> </a>Utfall<br>ack</th>"
            "<th valign=\"top\" align=\"Right\"><a "
            "href=\"javascript:popup2('/saldo.dll/show?graph=3&dtyp=p&ftg=001&id=12')\">"
            "<img border=\"0\" src=\"/saldo.dll/image?src=pie\"> </a>PROC</th>"
            "<th valign=\"top\" align=\"Right\">ANTAL</th>"
            "<th valign=\"top\" align=\"Right\">TOM</th></tr>");

  // Rows alternate white and grey from the first; plain texts escaped, handler markup kept;
  // numbers through their masks (the default one where a field has none); NULL is empty.
  EXPECT_EQ(Between(html, kRowOpenWhite, "</tr>"),
            kRowOpenWhite +
                "<td align=\"left\" nowrap>1910</td>"
                "<td align=\"left\" nowrap><a class=\"meny\" href=\"/trans.dll?konto=Kassa\">Kassa</a></td>"
                "<td align=\"right\" nowrap>1 234,50</td><td align=\"right\" nowrap>95 %</td>"
                "<td align=\"right\" nowrap>3,00</td><td align=\"right\" nowrap></td></tr>");
  // The second row covers the NULL in ANTAL, which leaves an empty cell, and the rounding of 12.5
  // to 13 %.
  EXPECT_EQ(Between(html, kRowOpenGrey, "</tr>"),
            kRowOpenGrey +
                "<td align=\"left\" nowrap>1930</td>"
                "<td align=\"left\" nowrap><a class=\"meny\" href=\"/trans.dll?konto=Bank%20%26%20%3CCo%3E\">"
                "Bank &amp; &lt;Co&gt;</a></td>"
                "<td align=\"right\" nowrap>-250,25</td><td align=\"right\" nowrap>13 %</td>"
                "<td align=\"right\" nowrap></td><td align=\"right\" nowrap></td></tr>");
  // Three rows give white, grey, white.
  EXPECT_EQ(Count(html, kRowOpenWhite), 2u);
  EXPECT_EQ(Count(html, kRowOpenGrey), 1u);
  EXPECT_NE(html.find("Skatt å€"), std::string::npos);

  // The Summa row: sums with each field's mask, NULL-only TOM sums to 0, ANTAL not summed.
  EXPECT_EQ(Between(html, "<tr><td align=\"left\" class=\"Summa\">", "</tr>"),
            "<tr><td align=\"left\" class=\"Summa\"><b>Summa</b></td>"
            "<td align=\"left\" class=\"Summa\">&nbsp</td>"
            "<td align=\"right\" class=\"Summa\" nowrap><b>984,25</b></td>"
            "<td align=\"right\" class=\"Summa\" nowrap><b>108 %</b></td>"
            "<td align=\"left\" class=\"Summa\">&nbsp</td>"
            "<td align=\"right\" class=\"Summa\" nowrap><b>0,00</b></td></tr>");
  // The text below follows the closed table, and the foot follows it directly.
  EXPECT_NE(html.find("</tr></table></div><br><p>nedan</p>" + page.GetFoot()), std::string::npos);
  EXPECT_EQ(html.size() - html.rfind(page.GetFoot()), page.GetFoot().size());
}

TEST_F(ReportPageTest, HiddenFirstFieldStillOpensTheSummaRow) {
  TTestReport page({}, "select KONTO, BELOPP, ANTAL from RAD order by KONTO");
  page.Field("KONTO").SetVisible(false);
  page.SumFields().Add("BELOPP");
  const std::string html = page.GetContent();
  const std::string heading = Between(html, "<tr><th", "</tr>");
  const std::string summa = Between(html, "<tr><td align=\"left\" class=\"Summa\">", "</tr>");
  // With KONTO hidden, BELOPP and ANTAL are the headings that remain.
  EXPECT_EQ(Count(heading, "<th"), 2u);
  EXPECT_EQ(summa,
            "<tr><td align=\"left\" class=\"Summa\"><b>Summa</b></td>"
            "<td align=\"right\" class=\"Summa\" nowrap><b>984,25</b></td>"
            "<td align=\"left\" class=\"Summa\">&nbsp</td></tr>");
  // The angle brackets limit the search to a whole cell text, so the same digits inside a longer
  // number would not match.
  EXPECT_EQ(html.find(">1910<"), std::string::npos);  // a hidden field appears nowhere
}

TEST_F(ReportPageTest, EmptyReportHasHeadingsAndZeroSums) {
  TTestReport page({}, "select KONTO, BELOPP, TOM from TOMRAD");
  page.SumFields().Add("BELOPP");
  page.SumFields().Add("TOM");
  page.Field("TOM").SetDisplayFormat("0.00");
  const std::string html = page.GetContent();
  // Data rows are the ones that carry a BGCOLOR, so a count of zero means that none was written.
  EXPECT_EQ(Count(html, "BGCOLOR="), 0u);
  // The default mask writes zero as an empty text; "0.00" as 0,00.
  EXPECT_NE(html.find("<tr><th valign=\"top\" align=\"Left\">KONTO</th>"), std::string::npos);
  EXPECT_EQ(Between(html, "<tr><td align=\"left\" class=\"Summa\">", "</tr>"),
            "<tr><td align=\"left\" class=\"Summa\"><b>Summa</b></td>"
            "<td align=\"right\" class=\"Summa\" nowrap><b></b></td>"
            "<td align=\"right\" class=\"Summa\" nowrap><b>0,00</b></td></tr>");
}

TEST_F(ReportPageTest, NoCriteriaNoLinksNoSums) {
  TTestReport page({}, "select KONTO, BELOPP from RAD");
  const std::string html = page.GetContent();
  // The name and the criteria table are written even when they are empty, while the block of links
  // is left out altogether.
  EXPECT_NE(html.find("<div class=\"reportname\"></div><table border=\"0\" cellpadding=\"1\" cellspacing=\"0\"></table>"
                      "<br><div class=\"table\">"),
            std::string::npos);
  EXPECT_EQ(html.find("<div align=\"right\">"), std::string::npos);
  EXPECT_EQ(html.find("Summa"), std::string::npos);
  // Without summed fields no heading carries a chart link, whatever the chart lists say.
  EXPECT_EQ(html.find("javascript:popup2"), std::string::npos);
}

// Request values reach the page escaped for their place: percent-encoded in the chart
// links (and protected from the percent-decoding of javascript: addresses), HTML-escaped in
// the criteria.
TEST_F(ReportPageTest, RequestValuesAreEscapedForTheirPlace) {
  // The quote in the name k'a is there because names come from the request just as values do. The
  // asterisk shows that it is encoded too.
  TTestReport page(Params({{"ftg", "001"}, {"k'a", "x');alert(1);//"}, {"q", "\"><script>å"}, {"w", "*"}}),
                   "select KONTO, BELOPP from RAD");
  page.SumFields().Add("BELOPP");
  page.BarChartFields().Add("BELOPP");
  page.Criteria().Add("Konto", "<script>alert('x')</script>");
  page.Criteria().Add("Kund & <b>", "A&B");
  const std::string html = page.GetContent();

  // The cut ends at the first quote followed by a bracket, so a raw "> from the value of q would
  // shorten the link and fail the comparison.
  const std::string link = Between(html, "<a href=\"javascript:popup2(", "\">");
  // Each special character is encoded twice: ParamSuffix turns ' into %27, and PopupHref then
  // turns the percent sign into %25, giving %2527. The browser decodes the javascript: address
  // once, which leaves %27 inside the string instead of a quote that would end it.
  EXPECT_EQ(
      link,
      "<a href=\"javascript:popup2('/saldo.dll/show?graph=1&dtyp=b&ftg=001&k%2527a=x%2527%2529%253Balert%25281%2529"
      "%253B%252F%252F&q=%2522%253E%253Cscript%253E%25E5&w=%252A')\">");
  // What the browser runs after percent-decoding the address: one string argument.
  EXPECT_EQ(link.find('\'', link.find("popup2('") + 8), link.rfind('\''));
  EXPECT_NE(html.find("<tr><td>Konto:</td><td>&nbsp</td><td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td></tr>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<tr><td>Kund &amp; &lt;b&gt;:</td><td>&nbsp</td><td>A&amp;B</td></tr>"), std::string::npos);
  // The page has script of its own, so the search is for the tag together with the call from the
  // criterion.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
}

TEST_F(ReportPageTest, ParamSuffixEncodesNamesAndValues) {
  TTestReport page(Params({{"ftg", "001"}, {"id", ""}, {"namn", "Åsa & Co"}}), "select KONTO from RAD");
  // An empty value keeps its name and equals sign. Å is encoded as the single byte %C5, not as the
  // two bytes %C3%85 that UTF-8 would give.
  EXPECT_EQ(page.ParamSuffix(), "&ftg=001&id=&namn=%C5sa%20%26%20Co");
  TTestReport none({}, "select KONTO from RAD");
  // Without parameters nothing is added, so an address stays as it was.
  EXPECT_EQ(none.ParamSuffix(), "");
}

// The sums hold 100 fields; a wider dataset is refused with a clear error by every answer.
TEST_F(ReportPageTest, MoreThanAHundredFieldsIsRefused) {
  std::string sql = "select KONTO";
  // KONTO and B1 to B100 make 101 fields, one more than the limit; the aliases keep the field
  // names distinct.
  for (int i = 1; i <= 100; ++i) sql += ", BELOPP as B" + std::to_string(i);
  TTestReport wide({}, sql + " from RAD");
  EXPECT_THROW(wide.GetContent(), EReportError);
  EXPECT_THROW(wide.GetExcelStream(), EReportError);
  // The part from the first comma up to the last one holds B1 to B99 and drops B100, so together
  // with KONTO the page has exactly 100 fields.
  TTestReport hundred({}, "select KONTO" + sql.substr(sql.find(','), sql.rfind(',') - sql.find(',')) + " from RAD");
  // Confirms that the cut text gives the limit itself, without which the next check would prove
  // little.
  EXPECT_EQ(hundred.GetDataset()->FieldCount(), 100);
  EXPECT_NO_THROW(hundred.GetContent());
}

TEST(PopupHrefTest, AddressStaysOneStringArgument) {
  EXPECT_EQ(PopupHref("popup2", "/saldo.dll/show?graph=0&ftg=001"),
            "javascript:popup2('/saldo.dll/show?graph=0&ftg=001')");
  // The quote and the backslash each get a backslash for the script string, while the double quote
  // and < are percent-encoded because they would disturb the surrounding HTML attribute.
  EXPECT_EQ(PopupHref("popup", "/x?a='b\\\"<"), "javascript:popup('/x?a=\\'b\\\\%22%3C')");
  // The percent sign is encoded so that the browser's decoding gives back %41 and not the letter
  // A.
  EXPECT_EQ(PopupHref("popup", "/x?a=%41"), "javascript:popup('/x?a=%2541')");
}

TEST(StripNumberTest, BlanksAndPercentSignsGo) {
  // Blanks and percent signs are removed wherever they stand, and the decimal comma stays. Nothing
  // checks that the rest is a number, as "abc" shows. The second helper differs only when nothing
  // is left: it then gives "0", which can be converted.
  const struct {
    const char* text;
    const char* stripped;
    const char* orZero;
  } cases[] = {
      {"1 234,50 %", "1234,50", "1234,50"}, {"  % %", "", "0"},  {"", "", "0"},
      {"-1 000", "-1000", "-1000"},         {"95%", "95", "95"}, {"a b%c", "abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TReportPage::StripNumber(c.text), c.stripped) << c.text;
    EXPECT_EQ(TReportPage::StripNumberOrZero(c.text), c.orZero) << c.text;
  }
}

TEST(ReplaceFirstBrTest, OnlyTheFirstAndWithoutRegardToCase) {
  EXPECT_EQ(ReplaceFirstBr("Utfall<BR>ack<br>x", " "), "Utfall ack<br>x");
  EXPECT_EQ(ReplaceFirstBr("Utfall", " "), "Utfall");
  // The second part keeps any later break. A text without a break goes whole into the first part
  // and leaves the second empty.
  EXPECT_EQ(SplitAtBr("Utfall<Br>ack<br>x"), (std::pair<std::string, std::string>{"Utfall", "ack<br>x"}));
  EXPECT_EQ(SplitAtBr("Utfall"), (std::pair<std::string, std::string>{"Utfall", ""}));
}

TEST(FastStringStreamTest, WriteGrowsReadAndSeekClamp) {
  TFastStringStream stream;
  stream.SetGrowBy(100);
  stream.WriteString("abcdefghij");
  EXPECT_EQ(stream.Position(), 10u);
  // The 10 characters written plus the growth step of 100 give 110, so Size counts spare room and
  // is not the length of the text.
  EXPECT_EQ(stream.Size(), 110u);  // grown beyond the write
  EXPECT_EQ(stream.Text(), "abcdefghij");
  // Cuts off the spare room, so that the seek from the end below starts from the last written
  // character.
  stream.SetSize(10);
  // Origin 2 counts backwards from the end: 10 - 3 = 7. Origin 0 counts from the start and origin
  // 1 from the current position.
  EXPECT_EQ(stream.Seek(3, 2), 7);
  char buffer[8] = {};
  // Three characters remain after position 7, so a request for 8 returns 3, and the next one
  // returns 0 at the end.
  EXPECT_EQ(stream.Read(buffer, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "hij");
  EXPECT_EQ(stream.Read(buffer, 8), 0u);
  // 10 - 20 would lie before the start and is held at 0; the seek to 50 below is held at the size,
  // 10.
  EXPECT_EQ(stream.Seek(-20, 1), 0);
  EXPECT_EQ(stream.Seek(50, 0), 10);
  EXPECT_EQ(stream.Seek(2, 0), 2);
  stream.WriteString("XY");
  // Text ends at the current position: after XY is written over positions 2 and 3, the old
  // characters behind them are not part of it.
  EXPECT_EQ(stream.Text(), "abXY");
  // Shrinking below the position pulls it back from 4 to 1, so the next write follows the "a" that
  // is left.
  stream.SetSize(1);
  EXPECT_EQ(stream.Position(), 1u);
  stream.SetGrowBy(64000);
  stream.WriteString("bc");
  // Taking the text also empties the stream and sets its position back to 0, ready for the next
  // use.
  EXPECT_EQ(stream.TakeText(), "abc");
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(stream.Position(), 0u);

  TFastStringStream initial("start");
  // A stream made from a text starts at position 0, so reading begins with its first character.
  EXPECT_EQ(initial.Position(), 0u);
  EXPECT_EQ(initial.Size(), 5u);
  // Origins other than 0, 1 and 2 are refused with an exception, unlike offsets, which are held
  // within the stream.
  EXPECT_THROW(initial.Seek(0, 3), std::invalid_argument);
}

TEST_F(ReportPageTest, PlainCellsAreEscapedWhereverTheirSpecialCharactersStand) {
  // A plain text cell is escaped on its way into the table: a special character first,
  // last, doubled or alone, and a text with none at all.
  TTestReport page({},
                   "select '&a<b>' as T1, 'x\"''' as T2, '<' as T3, 'Skatt å€' as T4, '' as T5, KONTO from RAD "
                   "order by KONTO");
  const std::string html = page.GetContent();
  // In SQL a doubled quote stands for one, so T2 holds x"' and both of its quotes are escaped. The
  // first white row is that of account 1910. An empty text gives an empty cell, without the &nbsp
  // used in the Summa row.
  EXPECT_EQ(Between(html, kRowOpenWhite, "</tr>"),
            kRowOpenWhite +
                "<td align=\"left\" nowrap>&amp;a&lt;b&gt;</td><td align=\"left\" nowrap>x&quot;&#39;</td>"
                "<td align=\"left\" nowrap>&lt;</td><td align=\"left\" nowrap>Skatt å€</td>"
                "<td align=\"left\" nowrap></td><td align=\"left\" nowrap>1910</td></tr>");
}

}  // namespace
}  // namespace kalvora::pages::testing
