#include "dataaccess/csLogin.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

namespace kalvora::dataaccess {

bool ShowLoginDialog(TcsCustomDatabase& database, const TLoginFrontEnd& frontEnd) {
  TLoginValues values{database.ParamValue("Server"), database.ParamValue("DBQ"), database.ParamValue("UID"),
                      database.ParamValue("PWD")};
  if (!frontEnd || !frontEnd(values)) return false;
  // One step: a connection string built meanwhile sees all four old values or all four
  // new ones, never a mixture.
  database.EditParams([&values](TcsCustomDatabase::TParamLines& lines) {
    TcsCustomDatabase::SetParamValue(lines, "Server", values.Server);
    TcsCustomDatabase::SetParamValue(lines, "DBQ", values.Database);
    TcsCustomDatabase::SetParamValue(lines, "UID", values.UserId);
    TcsCustomDatabase::SetParamValue(lines, "PWD", values.Password);
  });
  return true;
}

bool ShowLoginDialog(TcsCustomDatabase& database) { return ShowLoginDialog(database, TerminalLoginPrompt); }

namespace {

// The controlling terminal, closed with the object.
class TTerminal {
 public:
  TTerminal() : FFd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~TTerminal() {
    if (FFd >= 0) close(FFd);
  }
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;
  bool Ok() const { return FFd >= 0; }

  void Write(const std::string& text) const {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(FFd, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // One line without its end; nothing at end of input.
  std::optional<std::string> ReadLine(bool echo) const {
    termios saved{};
    const bool hide = !echo && tcgetattr(FFd, &saved) == 0;
    if (hide) {
      termios quiet = saved;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      quiet.c_lflag |= ECHONL;
      tcsetattr(FFd, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool got = false;
    char c = 0;
    while (read(FFd, &c, 1) == 1) {
      got = true;
      if (c == '\n') break;
      if (c != '\r') line += c;
      got = true;
    }
    if (hide) tcsetattr(FFd, TCSAFLUSH, &saved);
    if (!got) return std::nullopt;
    return line;
  }

 private:
  int FFd;
};

constexpr char kEscape = '\x1b';

// Takes one answer into value: an empty line keeps it, a single "-" empties it, anything
// else replaces it. False (Cancel) at end of input and for a line that holds an Escape
// (the Escape key, alone or inside the line, cancels the dialog rather than becoming part
// of a value).
bool TakeAnswer(const std::optional<std::string>& line, std::string& value) {
  if (!line || line->find(kEscape) != std::string::npos) return false;
  if (*line == "-") value.clear();
  else if (!line->empty()) value = *line;
  return true;
}

// Asks for one value; false for Cancel.
bool AskValue(const TTerminal& tty, const char* label, std::string& value) {
  tty.Write(std::string(label) + (value.empty() ? "" : " [" + value + "]") + ": ");
  return TakeAnswer(tty.ReadLine(true), value);
}

}  // namespace

bool TerminalLoginPrompt(TLoginValues& values) {
  const TTerminal tty;
  if (!tty.Ok()) return false;
  TLoginValues edited = values;
  tty.Write("Database login\n");
  if (!AskValue(tty, "Server name", edited.Server) || !AskValue(tty, "Database name", edited.Database) ||
      !AskValue(tty, "User id", edited.UserId))
    return false;
  tty.Write(edited.Password.empty() ? "Password: " : "Password [unchanged, - clears]: ");
  if (!TakeAnswer(tty.ReadLine(false), edited.Password)) return false;
  tty.Write("Log in? [Y/n]: ");
  const std::optional<std::string> answer = tty.ReadLine(true);
  if (!answer || answer->find(kEscape) != std::string::npos ||
      (!answer->empty() && (answer->front() == 'n' || answer->front() == 'N')))
    return false;
  values = edited;
  return true;
}

void UseTerminalLogin() {
  SetLoginDialog([](TcsCustomDatabase& database) { return ShowLoginDialog(database); });
}

}  // namespace kalvora::dataaccess
