// The record page: label and value pairs laid out by the pair count.
#include <gtest/gtest.h>

#include "platform/dataset/displaymask.h"
#include "tests/reportservice/pages/reporttestdb.h"
#include "tests/support/readback.h"
#include "tests/support/separators.h"

namespace kalvora::pages::testing {
namespace {

using ::kalvora::testsupport::Count;

// The pairs of each table row, as field labels: "KONTO,NAMN|BELOPP".
std::string Layout(const std::string& html) {
  std::string layout;
  const std::string rowTag = "<tr class=\"record\">";
  const std::string labelTag = "<td nowrap class=\"recordfieldlabel\">";
  for (std::size_t row = html.find(rowTag); row != std::string::npos; row = html.find(rowTag, row + 1)) {
    // The row's end bounds the label search below; without it a row would also collect the labels
    // of the rows after it.
    const std::size_t end = html.find("</tr>", row);
    // The bar goes in before a row, not after it, so the layout has none at its end.
    if (!layout.empty()) layout += '|';
    std::string pairs;
    for (std::size_t label = html.find(labelTag, row); label != std::string::npos && label < end;
         label = html.find(labelTag, label + 1)) {
      const std::size_t from = label + labelTag.size();
      if (!pairs.empty()) pairs += ',';
      // The label is the text between its tag and the ": </td>" that closes the cell, so neither
      // colon nor blank ends up in the layout.
      pairs += html.substr(from, html.find(": </td>", from) - from);
    }
    layout += pairs;
  }
  return layout;
}

// Seven fields leave an odd one over at two pairs per row, which shows that the last row may be
// short.
const char* kSevenFields = "select KONTO, NAMN, BELOPP, PROC, ANTAL, TOM, DATUM from RAD order by KONTO";

TEST(RecordPageTest, PairsPerRow) {
  // The pairs fill a row before the next begins: eight fields at three per row give rows of 3, 3
  // and 2, and three fields at five per row give a single short row.
  const struct {
    const char* sql;
    int columns;
    const char* layout;
  } cases[] = {
      {kSevenFields, 2, "KONTO,NAMN|BELOPP,PROC|ANTAL,TOM|DATUM"},
      {"select KONTO, NAMN, BELOPP, PROC, ANTAL, TOM, DATUM, KONTO as K2 from RAD", 3,
       "KONTO,NAMN,BELOPP|PROC,ANTAL,TOM|DATUM,K2"},
      {"select KONTO, NAMN, BELOPP from RAD", 5, "KONTO,NAMN,BELOPP"},
      {kSevenFields, 1, "KONTO|NAMN|BELOPP|PROC|ANTAL|TOM|DATUM"},
      {kSevenFields, 0, "KONTO|NAMN|BELOPP|PROC|ANTAL|TOM|DATUM"},  // below 1 counts as 1
  };
  for (const auto& c : cases) {
    TTestRecordPage page(c.sql);
    page.SetColumns(c.columns);
    EXPECT_EQ(Layout(page.GetContent()), c.layout) << c.sql << " with " << c.columns;
  }
}

TEST(RecordPageTest, WholePageOfTheFirstRecord) {
  const testsupport::TSeparators separators(',');
  // The descending order puts account 2440 first, and the page shows that record alone.
  TTestRecordPage page("select KONTO, NAMN, BELOPP, ANTAL from RAD order by KONTO desc");
  page.SetColumns(2);
  page.SetReportName("Kundfaktura");
  page.TopLinks().Add("Tillbaka", "/reslist.dll?ftg=001");
  page.SetTextAbove("<i>ovan</i>");
  page.SetTextBelow("nedan");
  // The label's break reaches the page as markup, unlike plain field values, which are escaped.
  page.Field("KONTO").SetDisplayLabel("Konto<br>nr");
  // The point in the mask stands for the decimal separator, set to a comma above, so a zero amount
  // reads 0,00.
  page.Field("BELOPP").SetDisplayFormat("### ##0.00");
  // An invisible field takes no place in the layout, so BELOPP stands alone in the second row.
  page.Field("ANTAL").SetVisible(false);
  // Text from a handler is written as it is, so a handler has to escape whatever it does not mean
  // as markup.
  page.Field("NAMN").OnGetText = [](dataset::TField& field, std::string& text, bool) {
    text = "<b>" + field.AsString() + "</b>";  // markup of the page's own handler
  };
  const std::string html = page.GetContent();
  // The head is taken from the page itself, so this comparison pins down the body, from its
  // opening tag to the end.
  EXPECT_EQ(html, page.GetHead() +
                      "<body class=\"rapport\"><div class=\"reportname\">Kundfaktura</div><br>"
                      "<div align=\"right\"><a href=\"/reslist.dll?ftg=001\" class=\"toplink\">Tillbaka</a></div>"
                      "<i>ovan</i><br><div class=\"record\"><table class=\"record\" border=\"0\" width=\"100%\">"
                      "<tr class=\"record\"><td nowrap class=\"recordfieldlabel\">Konto<br>nr: </td>"
                      "<td nowrap class=\"recordfielddata\">2440</td>"
                      "<td nowrap class=\"recordfieldlabel\">NAMN: </td><td nowrap class=\"recordfielddata\"><b>Skatt "
                      "å€</b></td></tr>"
                      "<tr class=\"record\"><td nowrap class=\"recordfieldlabel\">BELOPP: </td>"
                      "<td nowrap class=\"recordfielddata\">0,00</td></tr>"
                      "</table></div><p>nedan</p></body></html>");
}

TEST(RecordPageTest, PlainValuesEscapedEmptyDatasetShowsLabels) {
  TTestRecordPage named("select NAMN from RAD where KONTO = '1930'");
  EXPECT_NE(named.GetContent().find("<td nowrap class=\"recordfielddata\">Bank &amp; &lt;Co&gt;</td>"),
            std::string::npos);

  // With no record the labels still come from the query's columns, each beside an empty data cell.
  TTestRecordPage empty("select KONTO, NAMN, BELOPP from TOMRAD");
  const std::string html = empty.GetContent();
  EXPECT_EQ(Count(html, "<td nowrap class=\"recordfieldlabel\">"), 3u);
  EXPECT_EQ(Count(html, "<td nowrap class=\"recordfielddata\"></td>"), 3u);
  // Without top links the right-aligned block is left out altogether, not written empty.
  EXPECT_EQ(html.find("<div align=\"right\">"), std::string::npos);
  EXPECT_EQ(html.find("history.back"), std::string::npos);
}

}  // namespace
}  // namespace kalvora::pages::testing
