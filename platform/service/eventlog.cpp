/*
 * Builds error entries and hands each to one destination: the installed capture if there is one,
 * otherwise syslog. One process-wide mutex guards the ident, the opened flag and the capture and
 * echo pointers. The first entry that reaches syslog opens the log, and a change of ident closes
 * it so that the next such entry opens it under the new name.
 */
#include "platform/service/eventlog.h"

#include <syslog.h>

#include <typeinfo>

#include "platform/text/exception.h"

namespace kalvora::service {
namespace {

// Not recursive: code that holds it must not call EventLogIdent or LogError.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

// openlog keeps the pointer it is given: the ident lives here for the whole process.
std::string& IdentStorage() {
  static std::string ident = "Tessaro";
  return ident;
}
bool gOpened = false;
TEventLogCapture* gCapture = nullptr;
std::FILE* gEcho = nullptr;

// One line: the ident, ": ", the text with each line break (CR LF, CR or LF) as one blank.
void WriteTerminalLine(std::FILE* out, const std::string& ident, std::string_view text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the CR of a CR LF pair, so "a\r\nb" becomes "a b" with one blank.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
  }
  std::fprintf(out, "%s: %s\n", ident.c_str(), line.c_str());
  std::fflush(out);
}

}  // namespace

void SetEventLogIdent(std::string ident) {
  std::lock_guard lock(LogMutex());
  // Closed before the assignment, which may free the characters syslog still points to.
  if (gOpened) {
    ::closelog();
    gOpened = false;
  }
  IdentStorage() = std::move(ident);
}

std::string EventLogIdent() {
  std::lock_guard lock(LogMutex());
  return IdentStorage();
}

void LogError(int eventId, std::string_view text) {
  TEventLogEntry entry;
  entry.Priority = LOG_ERR;
  entry.EventId = eventId;
  entry.Text = std::string(text);
  entry.Message = "[" + std::to_string(eventId) + "] " + entry.Text;

  std::lock_guard lock(LogMutex());
  entry.Ident = IdentStorage();
  // Comes before the capture, which moves the entry away; captured entries are therefore echoed
  // too.
  if (gEcho) WriteTerminalLine(gEcho, entry.Ident, entry.Text);
  if (gCapture) {
    gCapture->Add(std::move(entry));
    return;
  }
  if (!gOpened) {
    ::openlog(IdentStorage().c_str(), LOG_PID, LOG_DAEMON);
    gOpened = true;
  }
  ::syslog(LOG_ERR, "%s", entry.Message.c_str());
}

std::string ExceptionEntryText(std::string_view prefix, std::string_view className, std::string_view message) {
  std::string text(prefix);
  text += className;
  text += ":\r\n";
  text += message;
  return text;
}

std::string ExceptionClassName(const std::exception& error) { return text::ShortTypeName(typeid(error)); }

void LogException(int eventId, std::string_view prefix, const std::exception& error) {
  LogError(eventId, ExceptionEntryText(prefix, ExceptionClassName(error), error.what()));
}

void TellTerminal(std::FILE* out, std::string_view text) {
  if (out != nullptr) WriteTerminalLine(out, EventLogIdent(), text);
}

TTerminalEcho::TTerminalEcho(std::FILE* out) {
  std::lock_guard lock(LogMutex());
  FPrevious = gEcho;
  gEcho = out;
}

TTerminalEcho::~TTerminalEcho() {
  std::lock_guard lock(LogMutex());
  gEcho = FPrevious;
}

TEventLogCapture::TEventLogCapture() {
  std::lock_guard lock(LogMutex());
  gCapture = this;
}

TEventLogCapture::~TEventLogCapture() {
  // Waits for a LogError that is still inside Add, so the capture is not destroyed under it.
  std::lock_guard lock(LogMutex());
  if (gCapture == this) gCapture = nullptr;
}

std::vector<TEventLogEntry> TEventLogCapture::Entries() const {
  std::lock_guard lock(FMutex);
  return FEntries;
}

void TEventLogCapture::Add(TEventLogEntry entry) {
  std::lock_guard lock(FMutex);
  FEntries.push_back(std::move(entry));
}

}  // namespace kalvora::service
