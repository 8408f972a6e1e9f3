// The login dialog of a database whose LoginPrompt is set: the server, the database, the
// user id and the password are shown for editing before the connection opens, and written
// back into the database's Params ("Server", "DBQ", "UID", "PWD"). The services never
// prompt (LoginPrompt is off for every database they use); an interactive program installs
// the dialog with UseTerminalLogin, or its own front end with SetLoginDialog.
#pragma once

#include <functional>
#include <string>

#include "dataaccess/csDB.h"

namespace kalvora::dataaccess {

struct TLoginValues {
  std::string Server;
  std::string Database;
  std::string UserId;
  std::string Password;
};

// Edits the values; answers true for OK, false for Cancel.
using TLoginFrontEnd = std::function<bool(TLoginValues& values)>;

// Fills the values from the database's Params (an absent entry gives ""), runs the front
// end and, on OK, writes them back: an existing entry is replaced in place, a missing one
// appended, an empty value removes its entry, all four in one EditParams step. Cancel
// leaves Params unchanged. Answers whether the user chose OK.
bool ShowLoginDialog(TcsCustomDatabase& database, const TLoginFrontEnd& frontEnd);
// The same with the terminal dialog.
bool ShowLoginDialog(TcsCustomDatabase& database);

// The dialog on the controlling terminal (/dev/tty, whatever stdin and stdout are): each
// value is asked with its current value as default (Enter keeps it, a single "-" empties
// it), the password likewise but without echo, then "Log in? [Y/n]". "n", end of input
// or an answer holding Escape is Cancel; without a controlling terminal the dialog
// answers Cancel at once.
bool TerminalLoginPrompt(TLoginValues& values);

// Installs ShowLoginDialog with the terminal dialog as the login dialog of every database.
void UseTerminalLogin();

}  // namespace kalvora::dataaccess
