// The event log: error entries of the service in syslog(3).
//
// Every entry is written with the priority LOG_ERR under the program's ident ("Tessaro"),
// its event ID in front of the text:
//   [101] Application initialization: EcsSQLError:\r\n<message>
// A test installs a TEventLogCapture, which takes the entries instead of syslog.
#pragma once

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::service {

struct TEventLogEntry {
  std::string Ident;
  int Priority = 0;  // LOG_ERR
  int EventId = 0;
  std::string Text;     // as given
  std::string Message;  // as written: "[" event ID "] " text
};

// The ident of the entries; "Tessaro" unless set (before the first entry, typically).
void SetEventLogIdent(std::string ident);
std::string EventLogIdent();

// Writes an error entry.
void LogError(int eventId, std::string_view text);

// The text of an entry for an exception: prefix, class name, ":", CR LF, message.
std::string ExceptionEntryText(std::string_view prefix, std::string_view className, std::string_view message);
// Writes that entry for an exception ("Application error: " with event ID 0 or 101).
void LogException(int eventId, std::string_view prefix, const std::exception& error);

// Tells a terminal (standard error, or the journal under systemd) what an entry tells: one
// line, the ident, ": " and the text with each line break as one blank. Nothing when out is
// null.
void TellTerminal(std::FILE* out, std::string_view text);

// While one exists, every entry written is also told on out (as TellTerminal tells it): a
// program's start runs inside one, so that whoever started it sees why it failed, also where
// the host keeps no syslog. Not nested.
class TTerminalEcho {
 public:
  explicit TTerminalEcho(std::FILE* out);
  ~TTerminalEcho();
  TTerminalEcho(const TTerminalEcho&) = delete;
  TTerminalEcho& operator=(const TTerminalEcho&) = delete;

 private:
  std::FILE* FPrevious;
};

// The class name of an exception without namespaces ("EcsSQLError" for
// kalvora::dataaccess::EcsSQLError), as the entries name it.
std::string ExceptionClassName(const std::exception& error);

// While one exists, entries go to it instead of syslog. Not nested.
class TEventLogCapture {
 public:
  TEventLogCapture();
  ~TEventLogCapture();
  TEventLogCapture(const TEventLogCapture&) = delete;
  TEventLogCapture& operator=(const TEventLogCapture&) = delete;

  std::vector<TEventLogEntry> Entries() const;
  void Add(TEventLogEntry entry);

 private:
  mutable std::mutex FMutex;
  std::vector<TEventLogEntry> FEntries;
};

}  // namespace kalvora::service
