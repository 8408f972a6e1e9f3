/*
 * Handles one administration request completely in the constructor: the command picks a screen or
 * a save, and the result is left in the query, mode and parameters that the base class renders.
 * The forms store the coming save in the event parameter, which DoSave reads when the form is
 * posted. A save first checks the posted values, then the permission to change data, then takes
 * the process-wide lock and writes, and finally prepares the next screen on the same query. The
 * parameters id and ownerid carry the selection from one request to the next, and id means a user
 * or a range row depending on the screen.
 */
#include "reportservice/pages/paadmin.h"

#include <algorithm>
#include <mutex>

#include "dataaccess/csDB.h"
#include "platform/text/characters.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "reportservice/core/logins.h"

namespace kalvora::pages {

namespace {

// The page's query, the helper queries and the transaction in DeleteUser all go by this name. They
// must agree, or the deletes would run outside the transaction.
constexpr const char* kDatabase = "PADB";
constexpr const char* kChooseUser = "Du måste välja någon användare innan du väljer funktion.";
constexpr const char* kChooseRowForDelete = "Du måste välja någon rad innan du väljer borttag.";
constexpr const char* kNameRequired = "Namn måste fyllas i.";
constexpr const char* kRangeRequired = "Ange ett ansvarskonto";

// The columns that the saves write, under the labels of the inputs that carry their values
// (no row): the database's description gives each column's width in characters.
constexpr const char* kUserColumns =
    "select USERID \"Användaridentitet\", USERNAME \"Namn\", COMMENT \"Kommentar\" from PAusers where 1=0";
// Leaves out USERID, which UpdateUser uses as the key and does not write.
constexpr const char* kUserEditColumns = "select USERNAME \"Namn\", COMMENT \"Kommentar\" from PAusers where 1=0";
// The owner is labelled ownerid because InsertRange takes USERID from that parameter, not from a
// visible input.
constexpr const char* kRangeColumns = "select USERID \"ownerid\", KFROM \"Ansvar\" from PAranges where 1=0";
constexpr const char* kRangeEditColumns = "select KFROM \"Ansvar\" from PAranges where 1=0";

// The administration's changes run one at a time in this process: the two deletes of a
// user share the database's main connection with the other changes, and no other change
// may slip into their transaction.
std::mutex& ChangeLock() {
  // This mutex is not recursive, and several changes prepare their next screen while still holding
  // it. ListRanges and AddRangeForm must therefore never lock it themselves.
  static std::mutex lock;
  return lock;
}

// "host[:port]" of an absolute address ("http://host:port/path"), lower case; "" when the
// address has no scheme and authority.
std::string Authority(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  std::string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return {};  // user information: no address of ours
  return text::LowerCase(rest);
}

}  // namespace

bool TPAAdmin::SameOrigin(std::string_view method, std::string_view host, std::string_view origin,
                          std::string_view referer) {
  if (method != "POST" || host.empty()) return false;
  const std::string own = text::LowerCase(host);
  if (!origin.empty()) return Authority(origin) == own;
  return !referer.empty() && Authority(referer) == own;
}

TPAAdmin::TPAAdmin(std::string command, text::TNameValueList params, std::string scriptPath, bool changesAllowed)
    : TEditPage(std::move(command), std::move(params), std::move(scriptPath)), FChangesAllowed(changesAllowed) {
  // The database name must be set before the dispatch below, because the screens open this query
  // at once.
  FQuery.SetDataBaseName(kDatabase);
  SetTitle("Pervala behörighetsadministration");
  if (FCommand.empty()) ListUsers();
  else if (FCommand == "select") DoSelect();
  else if (FCommand == "save") DoSave();
}

TPAAdmin::~TPAAdmin() = default;

std::string TPAAdmin::GetHead() {
  return TEditPage::GetHead() + "<body class=\"rapport\"><div align=\"center\"><h2>" + text::HtmlEscape(FTitle) +
         "</h2></div>";
}

bool TPAAdmin::Filled(std::string_view name) const {
  const std::string value = Param(name);
  return !value.empty() && value != " ";
}

// Sets the page's state and returns normally, so a caller has to return as well; otherwise its
// remaining steps would still run. That is why the callers write it as a return statement.
void TPAAdmin::ShowMessage(std::string message) {
  SetMode(3);
  SetMessage(std::move(message));
}

bool TPAAdmin::MayChange() {
  if (!FChangesAllowed) ShowMessage(ChangeRefused);
  return FChangesAllowed;
}

// Callers must test for a negative result first and return without a message of their own, since
// the database's message is already set and would be overwritten. Zero is no error here: the
// statement ran but matched no row, and each caller words that case itself.
int TPAAdmin::Change() {
  try {
    return FQuery.Execute();
  } catch (const std::exception& error) {
    ShowMessage(error.what());
    return -1;
  }
}

// Uses a query of its own, so the page's query is left alone. The statement returns no rows, but
// opening it still describes the columns, and each column's label doubles as the name of the
// posted parameter to measure. With a width of 30, a value of 30 characters passes and one of 31
// is refused.
std::string TPAAdmin::OverlongValue(const char* columns) const {
  dataaccess::TcsQuery query;
  query.SetDataBaseName(kDatabase);
  query.SetSQL(columns);
  query.Open();
  for (int i = 0; i < query.FieldCount(); ++i) {
    const dataset::TField& field = query.Fields()[i];
    if (!dataset::IsStringType(field.DataType())) continue;
    // A negative width is raised to zero before the cast; as an unsigned number it would become
    // huge and let a value of any length through.
    const std::size_t width = static_cast<std::size_t>(std::max(field.DisplayWidth(), 0));
    if (text::CharCount(Param(field.DisplayName())) > width)
      return field.DisplayName() + " får innehålla högst " + std::to_string(width) + " tecken.";
  }
  return {};
}

// Both sides are put in upper case, so "anna" finds a stored "Anna". The stored spelling is
// returned, which lets the message show the identity that is already taken.
std::optional<std::string> TPAAdmin::StoredUserLike(const std::string& user) const {
  // The same comparison as the login's look-up of a user.
  dataaccess::TcsQuery query;
  query.SetDataBaseName(kDatabase);
  query.SetSQL("select USERID from PAusers where upper(USERID) = :id");
  query.ParamByName("id").SetAsString(text::UpperCase(user));
  query.Open();
  if (query.Eof()) return std::nullopt;
  return query.Fields()[0].AsString();
}

// Adds buttons without removing earlier ones, so the list screens clear the links first. Each pair
// is a caption and an event, and the event must have an entry in the table of DoSelect or the
// button ends in the unknown-command message.
void TPAAdmin::SetList(std::string reportName, std::initializer_list<std::pair<const char*, const char*>> buttons) {
  SetReportName(std::move(reportName));
  SetMode(ModeList);
  for (const auto& [caption, event] : buttons) FTopLinks.Add(caption, event);
}

void TPAAdmin::DoSelect() {
  using TAction = void (TPAAdmin::*)();
  static const std::pair<const char*, TAction> kActions[] = {
      {"lstusr", &TPAAdmin::ListUsers},   {"edtusr", &TPAAdmin::EditUserForm}, {"delusr", &TPAAdmin::DeleteUser},
      {"addusr", &TPAAdmin::AddUserForm}, {"lstrad", &TPAAdmin::ListRanges},   {"edtrad", &TPAAdmin::EditRangeForm},
      {"delrad", &TPAAdmin::DeleteRange}, {"addrad", &TPAAdmin::AddRangeForm},
  };
  // The order of the table decides, not that of the request: if both lstusr and delusr had values,
  // the list would be shown and nothing deleted.
  for (const auto& [event, action] : kActions) {
    if (!FParams.Value(event).empty()) {
      (this->*action)();
      return;
    }
  }
  ShowMessage("Okänt kommando.");
}

void TPAAdmin::DoSave() {
  const std::string event = FParams.Value("event");
  if (event == "addusr") InsertUser();
  else if (event == "edtusr") UpdateUser();
  else if (event == "addrad") InsertRange();
  else if (event == "edtrad") UpdateRange();
}

// ---- screens ----------------------------------------------------------------------------

void TPAAdmin::ListUsers() {
  FTopLinks.Clear();
  SetList("Registrerade användare:",
          {{"Redigera", "edtusr"}, {"Lägg till", "addusr"}, {"Ta bort ", "delusr"}, {"Ansvarskonton", "lstrad"}});
  // USERID is selected twice, once to be read and once labelled id, the parameter under which the
  // edit, delete and range steps look for the chosen user.
  FQuery.SetSQL(
      "select USERID \"Användaridentitet\", USERNAME \"Namn\", COMMENT \"Kommentar\", USERID \"id\"\n"
      " from PAusers order by USERNAME");
  FQuery.Open();
}

// The query returns no row; its columns describe the inputs, and their labels are the parameter
// names that InsertUser reads. Changing a label here means changing it there and in kUserColumns.
void TPAAdmin::AddUserForm() {
  SetReportName("Lägg till användare ");
  SetMode(ModeEdit);
  FQuery.SetSQL(
      "select USERID \"Användaridentitet\", PASSWORD \"Lösenord\", USERNAME \"Namn\", COMMENT \"Kommentar\"\n"
      " from PAusers where 1=0");
  FQuery.Open();
  PasswordFields().Add("Lösenord");
  FParams.SetValue("event", "addusr");
  // Drops the owner left over from an earlier range list. InsertUser sets a new one once the user
  // has been stored.
  RemoveParam("ownerid");
  FParams.SetValue("next", "save");
}

void TPAAdmin::EditUserForm() {
  const std::string id = Param("id");
  if (id.empty()) return ShowMessage(kChooseUser);
  SetReportName("Redigera användare " + id);
  SetMode(ModeEdit);
  // The key travels as id, and the second copy of USERID is hidden because UpdateUser does not
  // change a user's identity.
  FQuery.SetSQL(
      "select USERID \"id\", USERID \"Användaridentitet\", PASSWORD \"Lösenord\", USERNAME \"Namn\", COMMENT "
      "\"Kommentar\"\n from PAusers where USERID=:id");
  FQuery.ParamByName("id").SetAsString(id);
  FQuery.Open();
  FQuery.FieldByName("Användaridentitet").SetVisible(false);
  PasswordFields().Add("Lösenord");
  FParams.SetValue("event", "edtusr");
  RemoveParam("ownerid");
  FParams.SetValue("next", "save");
}

// On entry id is a user, but the rows listed here have their own id, which the next request sends
// instead. Callers coming from a range change must first put the owner back into id.
void TPAAdmin::ListRanges() {
  const std::string id = Param("id");
  if (id.empty()) return ShowMessage(kChooseUser);
  FTopLinks.Clear();
  SetList(
      "Ansvarskonton för användare " + id,
      {{"Redigera", "edtrad"}, {"Lägg till", "addrad"}, {"Ta bort", "delrad"}, {"Användarförteckningen", "lstusr"}});
  FQuery.SetSQL("select id, KFROM \"Ansvar\" from PAranges where USERID=:id");
  FQuery.ParamByName("id").SetAsString(id);
  FQuery.Open();
  // Remembers the user, since id will name a range row from here on. The range form titles,
  // InsertRange and the return to this list all depend on it.
  FParams.SetValue("ownerid", id);
}

// Also runs straight after InsertUser, in the same request. Replacing the event then matters: the
// next save must add a range and not insert the user again.
void TPAAdmin::AddRangeForm() {
  SetReportName("Lägg till ansvarskonton för " + Param("ownerid"));
  SetMode(ModeEdit);
  FQuery.SetSQL("select KFROM \"Ansvar\" from PAranges where 1=0");
  FQuery.Open();
  FParams.SetValue("event", "addrad");
  FParams.SetValue("next", "save");
}

void TPAAdmin::EditRangeForm() {
  const std::string id = Param("id");
  if (id.empty()) return ShowMessage("Du måste välja någon rad innan du väljer funktion.");
  SetReportName("Redigera ansvarskonton för " + Param("ownerid"));
  SetMode(ModeEdit);
  // Here id is the key of the range row, not the user; the owner is needed just for the title.
  FQuery.SetSQL("select id, KFROM \"Ansvar\" from PAranges where id=:id");
  FQuery.ParamByName("id").SetAsString(id);
  FQuery.Open();
  FQuery.FieldByName("id").SetVisible(false);
  FParams.SetValue("event", "edtrad");
  FParams.SetValue("next", "save");
}

// ---- changes ----------------------------------------------------------------------------

void TPAAdmin::DeleteUser() {
  const std::string id = Param("id");
  if (id.empty()) return ShowMessage(kChooseRowForDelete);
  if (!MayChange()) return;
  dataaccess::TcsCustomDatabase* database = dataaccess::GlobalDatabaseList().FindDatabase(kDatabase);
  if (database == nullptr) return ShowMessage("Database 'PADB' not found");
  int deleted = 0;
  try {
    std::lock_guard lock(ChangeLock());
    // The user's responsibility rows and the user go together or not at all.
    database->StartTransaction();
    try {
      FQuery.SetSQL("delete from PAranges where USERID=:id");
      FQuery.ParamByName("id").SetAsString(id);
      FQuery.Execute();
      FQuery.SetSQL("delete from PAusers where USERID=:id");
      FQuery.ParamByName("id").SetAsString(id);
      // Keeps the count of the user row alone. A user without responsibility rows is normal, so
      // the count of the first delete is not looked at.
      deleted = FQuery.Execute();
      database->Commit();
    } catch (...) {
      // A failing rollback is swallowed so that the rethrow below passes on the original error,
      // which is the one the administrator needs to see.
      try {
        database->Rollback();
      } catch (...) {}
      throw;
    }
  } catch (const std::exception& error) {
    return ShowMessage(error.what());
  }
  if (deleted > 0) ListUsers();
  else ShowMessage("Kunde ej ta bort användaren");
}

void TPAAdmin::DeleteRange() {
  const std::string id = Param("id");
  if (id.empty()) return ShowMessage(kChooseRowForDelete);
  if (!MayChange()) return;
  std::lock_guard lock(ChangeLock());
  FQuery.SetSQL("delete from PAranges where ID=:id");
  FQuery.ParamByName("id").SetAsString(id);
  const int changed = Change();
  if (changed < 0) return;
  if (changed == 0) return ShowMessage("Kunde ej ta bort raden");
  // The posted id was the deleted row; ListRanges expects the user there.
  FParams.SetValue("id", Param("ownerid"));
  ListRanges();
}

// The order of the checks matters: missing and overlong values are reported first, then the
// permission is tested, and nothing is written until all have passed. After a successful insert
// the page moves on to the form for the new user's first responsibility value.
void TPAAdmin::InsertUser() {
  if (!Filled("Användaridentitet")) return ShowMessage("Du måste ange en användaridentitet.");
  if (!Filled("Namn")) return ShowMessage(kNameRequired);
  if (const std::string overlong = OverlongValue(kUserColumns); !overlong.empty()) return ShowMessage(overlong);
  if (!MayChange()) return;
  const std::string user = Param("Användaridentitet");
  // Only the hash is stored; a password left empty stores a blank, which never matches.
  const std::string password = Filled("Lösenord") ? core::HashPassword(Param("Lösenord")) : std::string(" ");
  // The hash is computed before the lock is taken, because argon2id is slow by design and other
  // changes would have to wait for it. The look-up and the insert must stay under the same lock,
  // or two requests in this process could both find the identity free.
  std::lock_guard lock(ChangeLock());
  // Logins find a user without regard to case: a second identity that differs only in
  // case could never log in, and would share the first one's responsibility values.
  if (const auto stored = StoredUserLike(user))
    return ShowMessage("Det finns redan en användare med identiteten " + *stored + ".");
  FQuery.SetSQL("insert into PAusers (USERID,PASSWORD,USERNAME,COMMENT) values(:ID, :PASS, :Namn, :Kommentar)");
  FQuery.ParamByName("ID").SetAsString(user);
  FQuery.ParamByName("PASS").SetAsString(password);
  FQuery.ParamByName("Namn").SetAsString(Param("Namn"));
  FQuery.ParamByName("Kommentar").SetAsString(Param("Kommentar"));
  const int changed = Change();
  if (changed < 0) return;
  if (changed == 0) return ShowMessage("Kunde ej lägga till användaren");
  // AddRangeForm and the InsertRange that follows it take the user from ownerid, so it must be set
  // before the call.
  FParams.SetValue("ownerid", user);
  AddRangeForm();
}

// An empty password means that the stored one is kept, so there are two statements and the pass
// parameter exists in just one of them. It may be bound only when that one was chosen.
void TPAAdmin::UpdateUser() {
  if (!Filled("Namn")) return ShowMessage(kNameRequired);
  if (const std::string overlong = OverlongValue(kUserEditColumns); !overlong.empty()) return ShowMessage(overlong);
  if (!MayChange()) return;
  const bool newPassword = Filled("Lösenord");
  const std::string hash = newPassword ? core::HashPassword(Param("Lösenord")) : std::string();
  std::lock_guard lock(ChangeLock());
  FQuery.SetSQL(newPassword ? "update PAusers set USERNAME=:Namn, PASSWORD=:pass, COMMENT=:kommentar where USERID=:id"
                            : "update PAusers set USERNAME=:Namn, COMMENT=:kommentar where USERID=:id");
  FQuery.ParamByName("Namn").SetAsString(Param("Namn"));
  if (newPassword) FQuery.ParamByName("pass").SetAsString(hash);
  FQuery.ParamByName("kommentar").SetAsString(Param("Kommentar"));
  FQuery.ParamByName("id").SetAsString(Param("id"));
  const int changed = Change();
  if (changed < 0) return;
  if (changed == 0) return ShowMessage("Kunde ej uppdatera användaren");
  ListUsers();
}

// The new row belongs to the user in ownerid, which ListRanges or InsertUser stored in the
// parameters of an earlier page.
void TPAAdmin::InsertRange() {
  if (!Filled("Ansvar")) return ShowMessage(kRangeRequired);
  if (const std::string overlong = OverlongValue(kRangeColumns); !overlong.empty()) return ShowMessage(overlong);
  if (!MayChange()) return;
  std::lock_guard lock(ChangeLock());
  FQuery.SetSQL("insert into PAranges (USERID,KFROM) values(:userid, :kfrom)");
  FQuery.ParamByName("userid").SetAsString(Param("ownerid"));
  FQuery.ParamByName("kfrom").SetAsString(Param("Ansvar"));
  const int changed = Change();
  if (changed < 0) return;
  if (changed == 0) return ShowMessage("Kunde ej lägga till ansvarsintervallet");
  FParams.SetValue("id", Param("ownerid"));
  ListRanges();
}

// Changes the value and leaves the owner as it is, which is why the width check uses the column
// list without USERID. The row is found by id, and id is then set to the owner so that the list
// shows the right user's rows again.
void TPAAdmin::UpdateRange() {
  if (!Filled("Ansvar")) return ShowMessage(kRangeRequired);
  if (const std::string overlong = OverlongValue(kRangeEditColumns); !overlong.empty()) return ShowMessage(overlong);
  if (!MayChange()) return;
  std::lock_guard lock(ChangeLock());
  FQuery.SetSQL("update PAranges set KFROM=:kfrom where id=:id");
  FQuery.ParamByName("kfrom").SetAsString(Param("Ansvar"));
  FQuery.ParamByName("id").SetAsString(Param("id"));
  const int changed = Change();
  if (changed < 0) return;
  if (changed == 0) return ShowMessage("Kunde ej uppdatera raden");
  FParams.SetValue("id", Param("ownerid"));
  ListRanges();
}

}  // namespace kalvora::pages
