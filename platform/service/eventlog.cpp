#include "platform/service/eventlog.h"

#include <syslog.h>

#include <typeinfo>

#include "platform/text/exception.h"

namespace kalvora::service {
namespace {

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

}  // namespace

void SetEventLogIdent(std::string ident) {
  std::lock_guard lock(LogMutex());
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
  if (out == nullptr) return;
  std::string line(text);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  std::fprintf(out, "%s: %s\n", EventLogIdent().c_str(), line.c_str());
  std::fflush(out);
}

TEventLogCapture::TEventLogCapture() {
  std::lock_guard lock(LogMutex());
  gCapture = this;
}

TEventLogCapture::~TEventLogCapture() {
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
