// The edit page's three renderings over the small report database: the list (row colours,
// the key as the radio value, the action bar), the form over a row and over no row, the
// password field that never carries its value, and the message page; everything escaped.

#include <gtest/gtest.h>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/editpage.h"
#include "tests/reportservice/pages/reporttestdb.h"

namespace kalvora::pages {
namespace {

// Renders the edit page over queries on REPTEST and looks for exact fragments of the HTML. The
// constructor opens the query and GetDataset hands it to the base page, so a test shapes a page
// through the column names of its SQL, then adjusts fields, links or password names before it
// calls GetContent. The mode chooses between list, form and message page, and REPTEST must exist
// before a page is made.
class TTestEditPage : public TEditPage {
 public:
  TTestEditPage(text::TNameValueList params, const std::string& sql, std::uint8_t mode)
      : TEditPage("", std::move(params), "/padmin.dll") {
    FQuery.SetDataBaseName("REPTEST");
    FQuery.SetSQL(sql);
    FQuery.Open();
    SetMode(mode);
    // The name carries markup so that the list test can see it come out as Lista &lt;b&gt;.
    SetReportName("Lista <b>");
  }
  dataset::TDataSet* GetDataset() override { return &FQuery; }
  dataset::TField& Field(const char* name) { return FQuery.FieldByName(name); }

 private:
  dataaccess::TcsQuery FQuery;
};

bool Has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

text::TNameValueList Params(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  text::TNameValueList list;
  for (const auto& [name, value] : pairs) list.Add(name, value);
  return list;
}

TEST(EditPage, TheListColoursItsRowsAndCarriesTheKeyInItsRadioButtons) {
  // A key field named ID in capitals is a column of the list as well.
  TTestEditPage page(Params({{"ownerid", "\"x\""}}), "select NAMN, BELOPP, KONTO \"ID\" from RAD order by KONTO",
                     TEditPage::ModeList);
  page.Field("NAMN").SetVisible(false);  // visibility plays no part in the list
  // The first text becomes the button's value, trailing blank included, and the second its name.
  page.TopLinks().Add("Ta bort ", "delusr");
  const std::string html = page.GetContent();
  // The title spans the three data columns; with the two cells after it that makes five, as many
  // as the heading row has.
  EXPECT_TRUE(Has(html, "<tr><td colspan=\"3\"><b>Lista &lt;b&gt;</b></td><td>&nbsp</td><td></td></tr>"));
  EXPECT_TRUE(Has(html, "<form method=\"POST\" action=\"/padmin.dll/select?\">"));
  EXPECT_TRUE(
      Has(html,
          "<td class=\"action\"><input class=\"btnAction\" type=\"submit\" value=\"Ta bort \" name=\"delusr\"></td>"));
  EXPECT_TRUE(Has(html, "value=\"Skriv ut\""));
  EXPECT_TRUE(Has(html,
                  "<tr><th>&nbsp</th><th valign=\"top\" align=\"Left\" nowrap>NAMN&nbsp</th><th valign=\"top\" "
                  "align=\"Right\" nowrap>BELOPP&nbsp</th><th valign=\"top\" align=\"Left\" "
                  "nowrap>ID&nbsp</th><th>&nbsp</th></tr>"));
  // The colours alternate, so the search for the third row starts just past the first to find the
  // next white one. A missing first or second row gives npos, the largest value, and fails the
  // order check; a missing third would pass it, hence the separate test for npos.
  const std::size_t first = html.find("<tr BGCOLOR=\"FFFFFF\"");
  const std::size_t second = html.find("<tr BGCOLOR=\"F7F7F7\"");
  const std::size_t third = html.find("<tr BGCOLOR=\"FFFFFF\"", first + 1);
  EXPECT_TRUE(first < second && second < third && third != std::string::npos);
  // The key 1930 shows up twice, as the radio button's value and as the cell of the column ID.
  EXPECT_TRUE(Has(
      html,
      "<td width=\"10\"><input type=\"radio\" value=\"1930\" name=\"id\"></td><td align=\"left\" "
      "nowrap>Bank &amp; &lt;Co&gt;</td><td align=\"right\" nowrap>-250,25</td><td align=\"left\" nowrap>1930</td>"));
  // A request parameter travels on as a hidden input; its quotes must be escaped or they would end
  // the attribute.
  EXPECT_TRUE(Has(html, "<input type=\"hidden\" name=\"ownerid\" value=\"&quot;x&quot;\"></td></tr>"));

  // The key is named in small letters here and no links are added, so neither action buttons nor
  // the print button appear.
  TTestEditPage bare({}, "select KONTO \"id\", NAMN from RAD", TEditPage::ModeList);
  const std::string noButtons = bare.GetContent();
  EXPECT_FALSE(Has(noButtons, "class=\"action\""));
  EXPECT_FALSE(Has(noButtons, "Skriv ut"));
}

TEST(EditPage, TheFormOverARowAndOverNone) {
  // KONTO and NAMN are each selected twice under different names, so one stored value can be
  // checked as hidden key and shown text, or as text input and password input.
  TTestEditPage row(
      Params({{"next", "save"}, {"event", "edtusr"}, {"ownerid", "O"}}),
      "select KONTO \"id\", KONTO \"Konto\", NAMN \"Namn\", NAMN \"Lösenord\" from RAD where KONTO = '1930'",
      TEditPage::ModeEdit);
  // In a form over a row an invisible field is still shown, but as bold text without an input.
  row.Field("Konto").SetVisible(false);
  row.PasswordFields().Add("Lösenord");
  const std::string form = row.GetContent();
  EXPECT_TRUE(Has(form, "<form class=\"edit\" method=\"POST\" action=\"/padmin.dll/save\">"));
  EXPECT_TRUE(Has(form, "<td nowrap class=\"edit\">Konto:</td><td nowrap class=\"edit\"><b>1930</b></td>"));
  // The size is the column's width in characters (varchar(40)), not its bytes.
  EXPECT_TRUE(Has(form, "<input type=\"text\" name=\"Namn\" size=\"40\" Value=\"Bank"));
  EXPECT_TRUE(Has(form, "<input type=\"password\" name=\"Lösenord\" size=\"40\" Value=\"\""));
  EXPECT_TRUE(Has(form, "Value=\"Bank &amp; &lt;Co&gt;\" class=\"edit\">"));
  EXPECT_TRUE(Has(form, "<input type=\"password\" name=\"Lösenord\""));
  // The search starts at the password input, because the Namn input before it rightly holds the
  // same stored value.
  EXPECT_EQ(form.find("Value=\"Bank", form.find("type=\"password\"")), std::string::npos);  // never the stored value
  EXPECT_FALSE(Has(form, ">id:<"));
  // The parameter next went into the form's action as /save; event and ownerid follow the key as
  // hidden inputs.
  EXPECT_TRUE(Has(form,
                  "<input type=\"hidden\" name=\"id\" value=\"1930\"><input type=\"hidden\" name=\"event\" "
                  "value=\"edtusr\"><input type=\"hidden\" name=\"ownerid\" value=\"O\">"));

  // Without a row there is nothing to show as fixed text, so Konto gets an empty input although it
  // is invisible, and so does id.
  TTestEditPage none({}, "select KONTO \"id\", KONTO \"Konto\", NAMN \"Namn\" from TOMRAD", TEditPage::ModeEdit);
  none.Field("Konto").SetVisible(false);
  const std::string empty = none.GetContent();
  for (const auto& [name, size] : {std::pair{"id", "10"}, {"Konto", "10"}, {"Namn", "40"}})
    EXPECT_TRUE(Has(empty, std::string("<td  class=\"edit\" nowrap>") + name +
                               ":</td><td class=\"edit\"><input type=\"text\" name=\"" + name + "\" size=\"" + size +
                               "\" Value=\"\""))
        << name;
  EXPECT_TRUE(Has(empty, "<input type=\"hidden\" name=\"id\" value=\"\">"));
}

TEST(EditPage, TheMessagePageEscapesItsMessage) {
  TTestEditPage page({}, "select KONTO from RAD", TEditPage::ModeMessage);
  // No message has been set yet, which leaves an empty paragraph between the heading and the
  // advice.
  EXPECT_TRUE(Has(page.GetContent(),
                  "<p><b>Hoppsan! Ett litet fel:</b></p><p></p><p>Klicka på Bakåt-knappen och försök igen."));
  page.SetMode(3);
  page.SetMessage("UNIQUE constraint failed: <PAusers>");
  EXPECT_TRUE(Has(page.GetContent(), "<p>UNIQUE constraint failed: &lt;PAusers&gt;</p>"));
  // The message page offers no workbook.
  EXPECT_FALSE(page.GetExcelStream());
}

}  // namespace
}  // namespace kalvora::pages
