// The personnel user administration end to end: the real tessaro on a copy of the demo
// host, the administrator ANNA logged in with Basic credentials, every screen and
// transition walked with the forms' own posts, the messages, and the safety rules
// (changes only by POST from this server, hashed passwords, no ranges left behind).

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "personnel_support.h"

using personneltest::Form;
using personneltest::TAnswer;
using personneltest::TDemo;

namespace {

// Refusals arrive with this status too, so it shows that a page was served and not that a change
// was made; the tests look at the body or the database for that.
const std::string kOk = "HTTP/1.1 200 OK";

// Compares bytes, so case, blanks and attribute order in the expected text must match the page
// exactly. A check that something is absent also passes on an empty or wrong page and needs a
// positive check beside it.
bool Has(const TAnswer& a, const std::string& text) { return a.Body.find(text) != std::string::npos; }

// The text is enclosed by its paragraph tags, so a page matches only when the whole message is
// equal, not just a part of it. An empty text asks for the frame with an empty paragraph.
std::string Message(const std::string& text) {
  return "<p><b>Hoppsan! Ett litet fel:</b></p><p>" + text + "</p><p>Klicka på Bakåt-knappen och försök igen.";
}

// The value of the list's radio button in the row whose first column shows text.
std::string RowId(const TAnswer& list, const std::string& text) {
  // The cell is matched up to its end tag, so "12" does not find the row of "120". The text goes
  // into the pattern unescaped; characters special to regular expressions would need escaping
  // first. No matching row gives an empty string.
  const std::regex row("<input type=\"radio\" value=\"([^\"]*)\" name=\"id\"></td><td align=\"[a-z]+\" nowrap>" + text +
                       "</td>");
  std::smatch match;
  return std::regex_search(list.Body, match, row) ? match[1].str() : std::string();
}

class PAdminE2E : public ::testing::Test {
 protected:
  // libsodium has to be initialised before its password functions are used. It returns 1 when that
  // was done already, so only a negative result is a failure.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
  // The stored string carries its own salt and cost settings, which the verification reads back.
  // Hashing the password again and comparing strings would not work, because each hash gets a new
  // random salt.
  static bool Verifies(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  }
};

// The steps build on each other: the user FRIDA, her stored hash and the range ids found on one
// page are used by the later posts, so a step cannot be moved or dropped alone.
TEST_F(PAdminE2E, AWalkThroughEveryScreenAndTransition) {
  TDemo demo("ANNA", "Anna-demo-1");

  // First call: the user list, with the list's buttons and no password or hash anywhere.
  const TAnswer users = demo.Get("/padmin.dll");
  // Stops here on failure, since the checks for absent texts below would pass on an error page.
  ASSERT_EQ(users.Status, kOk);
  EXPECT_TRUE(Has(users, "<h2>Pervala behörighetsadministration</h2>"));
  EXPECT_TRUE(Has(users, "<b>Registrerade användare:</b>"));
  EXPECT_TRUE(Has(users, "<form method=\"POST\" action=\"/padmin.dll/select?\">"));
  for (const char* button : {"value=\"Redigera\" name=\"edtusr\"", "value=\"Lägg till\" name=\"addusr\"",
                             "value=\"Ta bort \" name=\"delusr\"", "value=\"Ansvarskonton\" name=\"lstrad\""})
    EXPECT_TRUE(Has(users, button)) << button;
  EXPECT_EQ(RowId(users, "ANNA"), "ANNA");
  EXPECT_FALSE(Has(users, "$argon2id$"));
  // BERTIL's password is the one the demo stores as clear text, so a list that showed the password
  // column would reveal it without the hash prefix.
  EXPECT_FALSE(Has(users, "Bertil-demo-2"));

  // "Lägg till" -> the add-user form with an empty password input.
  const TAnswer addForm = demo.Post("/padmin.dll/select?", Form({{"addusr", "Lägg till"}, {"ownerid", ""}}));
  EXPECT_TRUE(Has(addForm, "<form class=\"edit\" method=\"POST\" action=\"/padmin.dll/save\">"));
  EXPECT_TRUE(Has(addForm, "Lägg till användare </th>"));
  EXPECT_TRUE(Has(addForm, "<input type=\"password\" name=\"Lösenord\""));
  // All forms post to the same save address; this hidden field tells which of the four actions is
  // meant: addusr, edtusr, addrad or edtrad.
  EXPECT_TRUE(Has(addForm, "<input type=\"hidden\" name=\"event\" value=\"addusr\">"));

  // "Spara" -> the new user's first responsibility value; the password stored as a hash.
  const TAnswer addRange = demo.Post("/padmin.dll/save", Form({{"Användaridentitet", "FRIDA"},
                                                               {"Lösenord", "Frida-demo-7"},
                                                               {"Namn", "Frida Ås"},
                                                               {"Kommentar", ""},
                                                               {"Button", "Spara"},
                                                               {"id", ""},
                                                               {"event", "addusr"},
                                                               {"ownerid", ""}}));
  // Saving a new user leads straight on to the form for a range. The new identity moves into
  // ownerid, and the event changes to addrad, so the next post needs no selection from a list.
  EXPECT_TRUE(Has(addRange, "Lägg till ansvarskonton för FRIDA</th>")) << addRange.Body;
  EXPECT_TRUE(Has(addRange, "<input type=\"hidden\" name=\"event\" value=\"addrad\">"));
  EXPECT_TRUE(Has(addRange, "<input type=\"hidden\" name=\"ownerid\" value=\"FRIDA\">"));
  auto stored = demo.Query("select PASSWORD, USERNAME, COMMENT from PAusers where USERID = 'FRIDA'");
  // The rows are indexed below, so a missing user must end the test here.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].rfind("$argon2id$", 0), 0u);
  // The string holds the settings, the salt and the digest, so a hash cut short on its way into
  // the column falls below this length or fails to verify.
  EXPECT_GE(stored[0][0].size(), 90u);
  EXPECT_TRUE(Verifies(stored[0][0], "Frida-demo-7"));
  EXPECT_EQ(stored[0][1], "Frida Ås");
  EXPECT_EQ(stored[0][2], " ");  // a comment left empty is stored as one blank

  // "Spara" -> that user's range list; then edit, add and delete ranges.
  const TAnswer ranges =
      demo.Post("/padmin.dll/save", Form({{"Ansvar", "120"}, {"event", "addrad"}, {"ownerid", "FRIDA"}, {"id", ""}}));
  EXPECT_TRUE(Has(ranges, "<b>Ansvarskonton för användare FRIDA</b>"));
  EXPECT_TRUE(Has(ranges, "<input type=\"hidden\" name=\"ownerid\" value=\"FRIDA\">"));
  // The database numbers the ranges, so the id is taken from the page. Without it the following
  // posts would run into the refusal for a row that was not chosen.
  const std::string range = RowId(ranges, "120");
  ASSERT_FALSE(range.empty()) << ranges.Body;

  const TAnswer editRange =
      demo.Post("/padmin.dll/select?", Form({{"edtrad", "Redigera"}, {"id", range}, {"ownerid", "FRIDA"}}));
  EXPECT_TRUE(Has(editRange, "Redigera ansvarskonton för FRIDA</th>"));
  EXPECT_TRUE(Has(editRange, "name=\"Ansvar\" size=\"")) << editRange.Body;
  EXPECT_TRUE(Has(editRange, "Value=\"120\""));
  EXPECT_TRUE(Has(editRange, "<input type=\"hidden\" name=\"id\" value=\"" + range + "\">"));
  const TAnswer edited = demo.Post("/padmin.dll/save",
                                   Form({{"Ansvar", "121"}, {"event", "edtrad"}, {"id", range}, {"ownerid", "FRIDA"}}));
  // The same id with the new value shows that the row was updated in place and not deleted and
  // inserted again.
  EXPECT_EQ(RowId(edited, "121"), range);

  const TAnswer addRange2 = demo.Post("/padmin.dll/select?", Form({{"addrad", "Lägg till"}, {"ownerid", "FRIDA"}}));
  EXPECT_TRUE(Has(addRange2, "Lägg till ansvarskonton för FRIDA</th>"));
  const TAnswer two =
      demo.Post("/padmin.dll/save", Form({{"Ansvar", "130"}, {"event", "addrad"}, {"ownerid", "FRIDA"}}));
  const std::string second = RowId(two, "130");
  ASSERT_FALSE(second.empty());
  // Adding 130 must leave the first range with its value and its id.
  EXPECT_EQ(RowId(two, "121"), range);
  const TAnswer one =
      demo.Post("/padmin.dll/select?", Form({{"delrad", "Ta bort"}, {"id", second}, {"ownerid", "FRIDA"}}));
  EXPECT_TRUE(RowId(one, "130").empty());
  // Only the chosen row may go: 130 is missing from the list while 121 is still there under its
  // old id.
  EXPECT_EQ(RowId(one, "121"), range);

  // "Användarförteckningen" -> the user list; "Redigera" -> the edit-user form.
  const TAnswer back =
      demo.Post("/padmin.dll/select?", Form({{"lstusr", "Användarförteckningen"}, {"ownerid", "FRIDA"}}));
  // In the user list the radio button's value is the identity itself, unlike the range list, where
  // it is a database number.
  EXPECT_EQ(RowId(back, "FRIDA"), "FRIDA");
  const TAnswer editUser = demo.Post("/padmin.dll/select?", Form({{"edtusr", "Redigera"}, {"id", "FRIDA"}}));
  EXPECT_TRUE(Has(editUser, "Redigera användare FRIDA</th>"));
  EXPECT_TRUE(Has(editUser, "<td nowrap class=\"edit\"><b>FRIDA</b></td>"));  // the identity, not editable
  EXPECT_TRUE(Has(editUser, "<input type=\"password\" name=\"Lösenord\" size=\""));
  EXPECT_TRUE(Has(editUser, "Value=\"Frida Ås\""));
  EXPECT_FALSE(Has(editUser, "$argon2id$"));
  EXPECT_TRUE(Has(editUser, "<input type=\"hidden\" name=\"id\" value=\"FRIDA\">"));

  // Saving with the password input empty keeps the stored hash; with a value replaces it.
  const TAnswer saved = demo.Post("/padmin.dll/save", Form({{"Namn", "Frida Åström"},
                                                            {"Lösenord", ""},
                                                            {"Kommentar", "Ny"},
                                                            {"event", "edtusr"},
                                                            {"id", "FRIDA"},
                                                            {"ownerid", ""}}));
  EXPECT_TRUE(Has(saved, "<b>Registrerade användare:</b>"));
  // Equal strings prove that the column was left alone: hashing even the same password again would
  // produce another salt and thus another string.
  EXPECT_EQ(demo.Query("select PASSWORD from PAusers where USERID = 'FRIDA'")[0][0], stored[0][0]);
  // The answer is not looked at; the query below shows the effect. This form leaves out the
  // comment field, and the save still has to go through.
  demo.Post("/padmin.dll/save",
            Form({{"Namn", "Frida Åström"}, {"Lösenord", "Frida-demo-8"}, {"event", "edtusr"}, {"id", "FRIDA"}}));
  const std::string replaced = demo.Query("select PASSWORD from PAusers where USERID = 'FRIDA'")[0][0];
  EXPECT_NE(replaced, stored[0][0]);
  EXPECT_TRUE(Verifies(replaced, "Frida-demo-8"));

  // The new user logs in to the personnel pages with the new password.
  const std::string frida = "Authorization: Basic " + personneltest::Base64("FRIDA:Frida-demo-8") + "\r\n";
  // 121 is the one responsibility value FRIDA has left after the edit from 120 and the removal of
  // 130, so the request asks for a page she may see.
  const auto login =
      kalvora::reportservice::test::Get(demo.Port(), "/person.dll?kB=121&typ=1&periodfr=202501&periodto=202501", frida);
  EXPECT_EQ(login.StatusLine, kOk);

  // "Ansvarskonton" -> the range list; "Ta bort " -> the user and the ranges are gone.
  const TAnswer listed = demo.Post("/padmin.dll/select?", Form({{"lstrad", "Ansvarskonton"}, {"id", "FRIDA"}}));
  // The range is still there just before the delete, so its absence afterwards comes from deleting
  // the user.
  EXPECT_EQ(RowId(listed, "121"), range);
  const TAnswer deleted = demo.Post("/padmin.dll/select?", Form({{"delusr", "Ta bort "}, {"id", "FRIDA"}}));
  EXPECT_TRUE(Has(deleted, "<b>Registrerade användare:</b>"));
  EXPECT_TRUE(RowId(deleted, "FRIDA").empty());
  EXPECT_TRUE(demo.Query("select * from PAusers where USERID = 'FRIDA'").empty());
  // Ranges are tied to a user by USERID alone. Rows left behind would apply to anyone later
  // registered under the same identity.
  EXPECT_TRUE(demo.Query("select * from PAranges where USERID = 'FRIDA'").empty());
}

TEST_F(PAdminE2E, EveryRefusalAndFailureHasItsMessage) {
  // The PIN is the stored number plus the addend of the settings: 1234 + 100000 = 101234.
  TDemo demo("ANNA", "101234", "pin");  // the PIN login keeps the many requests quick
  // An empty message stands for the frame with no text, as for an unknown address or event. A "*"
  // counts as not filled in, both for the identity and for the responsibility value. The ids
  // NOSUCH and 99999 pass the check for a chosen row and fail at the database step instead.
  const struct {
    const char* target;
    std::vector<std::pair<std::string, std::string>> form;
    const char* message;
  } cases[] = {
      {"/padmin.dll/select?", {{"edtusr", "Redigera"}}, "Du måste välja någon användare innan du väljer funktion."},
      {"/padmin.dll/select?",
       {{"lstrad", "Ansvarskonton"}},
       "Du måste välja någon användare innan du väljer funktion."},
      {"/padmin.dll/select?", {{"delusr", "Ta bort "}}, "Du måste välja någon rad innan du väljer borttag."},
      {"/padmin.dll/select?",
       {{"edtrad", "Redigera"}, {"ownerid", "CECILIA"}},
       "Du måste välja någon rad innan du väljer funktion."},
      {"/padmin.dll/select?",
       {{"delrad", "Ta bort"}, {"ownerid", "CECILIA"}},
       "Du måste välja någon rad innan du väljer borttag."},
      {"/padmin.dll/select?", {{"id", "ANNA"}}, "Okänt kommando."},
      {"/padmin.dll/other", {}, ""},
      {"/padmin.dll/save", {{"event", "nothing"}}, ""},
      {"/padmin.dll/save", {{"event", "addusr"}, {"Namn", "X"}}, "Du måste ange en användaridentitet."},
      {"/padmin.dll/save",
       {{"event", "addusr"}, {"Användaridentitet", "*"}, {"Namn", "X"}},
       "Du måste ange en användaridentitet."},
      {"/padmin.dll/save",
       {{"event", "addusr"}, {"Användaridentitet", "GUNNAR"}, {"Namn", ""}},
       "Namn måste fyllas i."},
      {"/padmin.dll/save", {{"event", "edtusr"}, {"id", "ANNA"}}, "Namn måste fyllas i."},
      {"/padmin.dll/save", {{"event", "addrad"}, {"ownerid", "ANNA"}, {"Ansvar", ""}}, "Ange ett ansvarskonto"},
      {"/padmin.dll/save", {{"event", "edtrad"}, {"id", "1"}, {"Ansvar", "*"}}, "Ange ett ansvarskonto"},
      {"/padmin.dll/save", {{"event", "edtusr"}, {"id", "NOSUCH"}, {"Namn", "X"}}, "Kunde ej uppdatera användaren"},
      {"/padmin.dll/save", {{"event", "edtrad"}, {"id", "99999"}, {"Ansvar", "1"}}, "Kunde ej uppdatera raden"},
      {"/padmin.dll/select?", {{"delusr", "Ta bort "}, {"id", "NOSUCH"}}, "Kunde ej ta bort användaren"},
      {"/padmin.dll/select?", {{"delrad", "Ta bort"}, {"id", "99999"}}, "Kunde ej ta bort raden"},
  };
  for (const auto& c : cases) {
    // Many cases share a target, so the form is needed to tell which one failed.
    SCOPED_TRACE(std::string(c.target) + " " + Form(c.form));
    const TAnswer answer = demo.Post(c.target, Form(c.form));
    EXPECT_EQ(answer.Status, kOk);
    EXPECT_TRUE(Has(answer, Message(c.message))) << answer.Body;
  }
  EXPECT_TRUE(demo.Query("select * from PAusers where USERID = 'GUNNAR'").empty());
  // No refused post may add or remove a range. The demo starts with five: one each for ANNA,
  // BERTIL and uid=erik and two for CECILIA.
  EXPECT_EQ(demo.Query("select count(*) from PAranges")[0][0], "5");

  // A user that exists already: refused with a message, escaped, and nothing changed.
  const TAnswer twice = demo.Post("/padmin.dll/save",
                                  Form({{"event", "addusr"}, {"Användaridentitet", "ANNA"}, {"Namn", "<b>Anna</b>"}}));
  // Only the frame is expected here, and the next lines rule out the general "Kunde ej" failure
  // and markup echoed unescaped.
  EXPECT_TRUE(Has(twice, "<p><b>Hoppsan! Ett litet fel:</b></p><p>")) << twice.Body;
  EXPECT_FALSE(Has(twice, "Kunde ej"));
  EXPECT_FALSE(Has(twice, "<b>Anna</b>"));
  EXPECT_EQ(demo.Query("select USERNAME from PAusers where USERID = 'ANNA'")[0][0], "Anna Lindqvist");
}

TEST_F(PAdminE2E, FormInputsAreAsWideAsTheirColumnsInCharacters) {
  TDemo demo("ANNA", "101234", "pin");
  const TAnswer addUser = demo.Post("/padmin.dll/select?", Form({{"addusr", "Lägg till"}}));
  const TAnswer editUser = demo.Post("/padmin.dll/select?", Form({{"edtusr", "Redigera"}, {"id", "ANNA"}}));
  const TAnswer addRange = demo.Post("/padmin.dll/select?", Form({{"addrad", "Lägg till"}, {"ownerid", "ANNA"}}));
  const TAnswer editRange =
      demo.Post("/padmin.dll/select?", Form({{"edtrad", "Redigera"}, {"id", "1"}, {"ownerid", "ANNA"}}));
  // The table holds references, so the answers above must stay alive until the loop is done. Where
  // the test does not fix the current value, the expected text ends right after the opening quote.
  const struct {
    const TAnswer& form;
    const char* input;  // the input as the form writes it, up to its value
  } cases[] = {
      {addUser, "<input type=\"text\" name=\"Användaridentitet\" size=\"50\" Value=\"\""},
      {addUser, "<input type=\"password\" name=\"Lösenord\" size=\"255\" Value=\"\""},
      {addUser, "<input type=\"text\" name=\"Namn\" size=\"60\" Value=\"\""},
      {addUser, "<input type=\"text\" name=\"Kommentar\" size=\"255\" Value=\"\""},
      {editUser, "<input type=\"password\" name=\"Lösenord\" size=\"255\" Value=\"\""},
      {editUser, "<input type=\"text\" name=\"Namn\" size=\"60\" Value=\"Anna Lindqvist\""},
      {editUser, "<input type=\"text\" name=\"Kommentar\" size=\"255\" Value=\""},
      {addRange, "<input type=\"text\" name=\"Ansvar\" size=\"20\" Value=\"\""},
      {editRange, "<input type=\"text\" name=\"Ansvar\" size=\"20\" Value=\""},
  };
  for (const auto& c : cases) EXPECT_TRUE(Has(c.form, c.input)) << c.input << "\n" << c.form.Body;
}

TEST_F(PAdminE2E, DuplicateIdentitiesAndOverlongValuesAreRefusedBeforeAnythingIsWritten) {
  TDemo demo("ANNA", "101234", "pin");
  // Each call queries the database afresh. The fixed sort order lets whole tables be compared as
  // vectors without depending on the order the database happens to return.
  const auto users = [&] { return demo.Query("select * from PAusers order by USERID"); };
  const auto ranges = [&] { return demo.Query("select * from PAranges order by id"); };
  const auto usersBefore = users();
  const auto rangesBefore = ranges();
  const std::string a50(50, 'a'), a60(60, 'a'), a255(255, 'a');
  std::string a61;  // 61 characters of two bytes each
  // This makes 122 bytes, one character over the limit of 60.
  for (int i = 0; i < 61; ++i) a61 += "Å";
  // Each overlong value is exactly one character past its limit: 51, 61, 256 and 21. "anna" and
  // "Cecilia" differ from stored users in case only; they must be refused because the login
  // compares identities in upper case and would find two users for one name.
  const struct {
    std::vector<std::pair<std::string, std::string>> form;
    std::string message;
  } cases[] = {
      {{{"event", "addusr"}, {"Användaridentitet", "anna"}, {"Namn", "X"}},
       "Det finns redan en användare med identiteten ANNA."},
      {{{"event", "addusr"}, {"Användaridentitet", "Cecilia"}, {"Namn", "X"}, {"Lösenord", "x"}},
       "Det finns redan en användare med identiteten CECILIA."},
      {{{"event", "addusr"}, {"Användaridentitet", a50 + "b"}, {"Namn", "X"}},
       "Användaridentitet får innehålla högst 50 tecken."},
      {{{"event", "addusr"}, {"Användaridentitet", "GUNNAR"}, {"Namn", a61}}, "Namn får innehålla högst 60 tecken."},
      {{{"event", "addusr"}, {"Användaridentitet", "GUNNAR"}, {"Namn", "X"}, {"Kommentar", a255 + "b"}},
       "Kommentar får innehålla högst 255 tecken."},
      {{{"event", "edtusr"}, {"id", "ANNA"}, {"Namn", a61}}, "Namn får innehålla högst 60 tecken."},
      {{{"event", "edtusr"}, {"id", "ANNA"}, {"Namn", "X"}, {"Kommentar", a255 + "b"}},
       "Kommentar får innehålla högst 255 tecken."},
      {{{"event", "addrad"}, {"ownerid", "ANNA"}, {"Ansvar", std::string(21, '1')}},
       "Ansvar får innehålla högst 20 tecken."},
      {{{"event", "edtrad"}, {"id", "1"}, {"ownerid", "ANNA"}, {"Ansvar", std::string(21, '1')}},
       "Ansvar får innehålla högst 20 tecken."},
  };
  for (const auto& c : cases) {
    // The encoded forms can run to hundreds of characters, so the trace keeps only the start.
    SCOPED_TRACE(Form(c.form).substr(0, 120));
    EXPECT_TRUE(Has(demo.Post("/padmin.dll/save", Form(c.form)), Message(c.message)));
    // Compared inside the loop, so that a partial write is reported with the case that caused it.
    EXPECT_EQ(users(), usersBefore);
    EXPECT_EQ(ranges(), rangesBefore);
  }

  // Values as wide as their columns are stored whole and can be edited and deleted.
  std::string a60wide;
  // 60 characters in 120 bytes. The save below is accepted only if the limit counts characters; a
  // limit in bytes would refuse it.
  for (int i = 0; i < 60; ++i) a60wide += "Å";
  const TAnswer added =
      demo.Post("/padmin.dll/save",
                Form({{"event", "addusr"}, {"Användaridentitet", a50}, {"Namn", a60wide}, {"Kommentar", a255}}));
  EXPECT_TRUE(Has(added, "Lägg till ansvarskonton för " + a50 + "</th>")) << added.Body;
  const auto stored = demo.Query("select USERNAME, COMMENT from PAusers where USERID = ?", {a50});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0], a60wide);
  EXPECT_EQ(stored[0][1], a255);
  EXPECT_TRUE(Has(demo.Post("/padmin.dll/save", Form({{"event", "edtusr"}, {"id", a50}, {"Namn", "Kort"}})),
                  "<b>Registrerade användare:</b>"));
  // Removes the user again so that the table can be compared with its state at the start, which
  // also shows that an identity of full width can be deleted.
  demo.Post("/padmin.dll/select?", Form({{"delusr", "Ta bort "}, {"id", a50}}));
  EXPECT_EQ(users(), usersBefore);
}

TEST_F(PAdminE2E, ChangesNeedAPostFromThisServer) {
  TDemo demo("ANNA", "101234", "pin");
  // The same text serves as the body of the posts and as the query of the GET, so the cases differ
  // only in how the request arrives.
  const std::string add =
      Form({{"event", "addusr"}, {"Användaridentitet", "EVIL"}, {"Namn", "Evil"}, {"Lösenord", "x"}});
  const std::string refused =
      Message("Ändringen gjordes inte: ändringar görs bara med knapparna i administrationens egna formulär.");
  const std::string own = demo.Origin();
  // No value in headers means a GET, while an empty string means a POST that carries neither
  // Origin nor Referer. The port case uses the server's own address with another port, so
  // comparing the host alone would not be enough. Browsers send "null" as the Origin of, for
  // example, a sandboxed frame.
  const struct {
    const char* name;
    std::optional<std::string> headers;  // nothing: a GET with the form in its address
    bool changes;
  } cases[] = {
      {"GET", std::nullopt, false},
      {"POST from another site", "Origin: http://evil.example\r\n", false},
      {"POST from another port", "Origin: http://127.0.0.1:1\r\n", false},
      {"POST with a foreign Referer", "Referer: http://evil.example/padmin.dll\r\n", false},
      {"POST without Origin or Referer", "", false},
      {"POST with a null Origin", "Origin: null\r\n", false},
      {"POST with this server's Referer", "Referer: " + own + "/padmin.dll/select?\r\n", true},
      {"POST with this server's Origin", "Origin: " + own + "\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TAnswer answer =
        c.headers ? demo.Post("/padmin.dll/save", add, *c.headers) : demo.Get("/padmin.dll/save?" + add);
    // The refusal has to appear exactly when the case may not change anything, and the row count
    // below confirms it in the database.
    EXPECT_EQ(Has(answer, refused), !c.changes) << answer.Body;
    EXPECT_EQ(demo.Query("select * from PAusers where USERID = 'EVIL'").size(), c.changes ? 1u : 0u);
    // Two cases add the user. Without this delete the second would be refused as a duplicate
    // identity.
    if (c.changes) demo.Post("/padmin.dll/select?", Form({{"delusr", "Ta bort "}, {"id", "EVIL"}}));
  }
  // Deletes from another site change nothing either; the screens themselves may be read.
  EXPECT_TRUE(Has(demo.Get("/padmin.dll/select?delusr=x&id=CECILIA"), refused));
  EXPECT_TRUE(
      Has(demo.Post("/padmin.dll/select?", Form({{"delrad", "x"}, {"id", "3"}}), "Origin: http://evil.example\r\n"),
          refused));
  // Both of CECILIA's ranges remain. Deleting the user by GET would have taken them along, so the
  // count covers that request as well.
  EXPECT_EQ(demo.Query("select count(*) from PAranges where USERID = 'CECILIA'")[0][0], "2");
  // Listing ranges changes nothing, so the same address answers a plain GET.
  EXPECT_TRUE(Has(demo.Get("/padmin.dll/select?lstrad=x&id=CECILIA"), "<b>Ansvarskonton för användare CECILIA</b>"));
}

TEST_F(PAdminE2E, ValuesAreWrittenBackEscapedAndAnEmptyPasswordMatchesNothing) {
  TDemo demo("ANNA", "Anna-demo-1");
  const TAnswer added = demo.Post("/padmin.dll/save", Form({{"event", "addusr"},
                                                            {"Användaridentitet", "<i>X\"Y</i>"},
                                                            {"Namn", "<script>n</script>"},
                                                            {"Lösenord", ""}}));
  EXPECT_TRUE(Has(added, "Lägg till ansvarskonton för &lt;i&gt;X&quot;Y&lt;/i&gt;</th>")) << added.Body;
  // Inside an attribute the quote matters as much as the angle brackets: left as it is, it would
  // end the value early and the next post would carry a shortened identity.
  EXPECT_TRUE(Has(added, "name=\"ownerid\" value=\"&lt;i&gt;X&quot;Y&lt;/i&gt;\""));
  EXPECT_FALSE(Has(added, "<i>X"));
  EXPECT_EQ(demo.Query("select PASSWORD from PAusers where USERNAME = '<script>n</script>'")[0][0], " ");
  // The password sent is one blank, exactly what the column holds for an empty password. BERTIL
  // shows that stored clear text can log in, so the blank has to be turned away by a rule of its
  // own.
  const auto login = kalvora::reportservice::test::Get(
      demo.Port(), "/person.dll", "Authorization: Basic " + personneltest::Base64("<i>X\"Y</i>: ") + "\r\n");
  EXPECT_EQ(login.StatusLine, "HTTP/1.1 401 Unauthorized");

  const TAnswer list = demo.Get("/padmin.dll");
  EXPECT_TRUE(Has(list, "<td align=\"left\" nowrap>&lt;script&gt;n&lt;/script&gt;</td>"));
  EXPECT_FALSE(Has(list, "<script>n"));
  // No user has this identity, yet the form opens and repeats it in the heading, so text straight
  // from the request must be escaped as well as text from the database.
  const TAnswer edit = demo.Post("/padmin.dll/select?", Form({{"edtusr", "x"}, {"id", "\"><b>"}}));
  EXPECT_TRUE(Has(edit, "Redigera användare &quot;&gt;&lt;b&gt;</th>")) << edit.Body;
  // %3Cb%3E decodes to "<b>", so the value reaches the page through the address this time. It is
  // written twice, in the heading and in the hidden ownerid field, and both places are checked.
  const TAnswer ranges = demo.Get("/padmin.dll/select?lstrad=x&id=%3Cb%3E");
  EXPECT_TRUE(Has(ranges, "<b>Ansvarskonton för användare &lt;b&gt;</b>"));
  EXPECT_TRUE(Has(ranges, "name=\"ownerid\" value=\"&lt;b&gt;\""));
}

}  // namespace
