// TPAAdmin ("/padmin.dll"): the personnel administrator's screens over the users of the
// personnel pages (PAusers) and their responsibility values (PAranges) in "PADB".
//
// One screen per request, handled in the constructor by the command: "" the user list,
// "select" a button of a list (lstusr, edtusr, delusr, addusr, lstrad, edtrad, delrad,
// addrad), "save" a form's save (event addusr, edtusr, addrad, edtrad). The rendering is
// TEditPage's list, form or message page.
//
// Changes (the saves and the two deletes) run only when the dispatcher says that the
// request may change data (a POST whose Origin or Referer is this server: SameOrigin);
// otherwise the page shows a message and changes nothing. A value longer than its column
// (as the database describes it) and a new identity that differs from a stored one only in
// case are refused with a message before anything is written. Passwords are stored only as
// argon2id hashes; a password left empty stores a blank, which no login ever matches. A
// user's responsibility rows and the user row are deleted in one transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/editpage.h"

namespace kalvora::pages {

class TPAAdmin : public TEditPage {
 public:
  // changesAllowed: the request may change data (see SameOrigin).
  TPAAdmin(std::string command, text::TNameValueList params, std::string scriptPath, bool changesAllowed = false);
  ~TPAAdmin() override;

  std::string GetHead() override;
  dataset::TDataSet* GetDataset() override { return &FQuery; }

  // Whether a request may change data: it is a POST, and its Origin header (or, without
  // one, its Referer) names the host of its Host header. A request with neither may not.
  static bool SameOrigin(std::string_view method, std::string_view host, std::string_view origin,
                         std::string_view referer);

  // The message of a change that was not allowed.
  static constexpr const char* ChangeRefused =
      "Ändringen gjordes inte: ändringar görs bara med knapparna i administrationens egna formulär.";

  void ListUsers();
  void AddUserForm();
  void EditUserForm();
  void DeleteUser();
  void ListRanges();
  void AddRangeForm();
  void EditRangeForm();
  void DeleteRange();
  void InsertUser();
  void UpdateUser();
  void InsertRange();
  void UpdateRange();
  void DoSelect();
  void DoSave();
  void ShowMessage(std::string message);

 private:
  // A posted value counts as filled in when Param gives neither "" nor one blank.
  bool Filled(std::string_view name) const;
  // Runs the changing statement already set on the query; the rows changed, or -1 after a
  // database error, whose message the page then shows.
  int Change();
  // false (and the refusal message) when this request may not change data.
  bool MayChange();
  // The message for the first posted value longer than its column, or "" when all fit:
  // columns selects the written columns (no row) under the labels of their inputs.
  std::string OverlongValue(const char* columns) const;
  // The stored identity that equals user without regard to case, as logins compare.
  std::optional<std::string> StoredUserLike(const std::string& user) const;
  void SetList(std::string reportName, std::initializer_list<std::pair<const char*, const char*>> buttons);

  dataaccess::TcsQuery FQuery;
  bool FChangesAllowed;
};

}  // namespace kalvora::pages
