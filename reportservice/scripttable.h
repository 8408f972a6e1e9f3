// The script words of the report service and what answers each of them.
//
// A script address is "/" word ".dll" ["/" command] ["?" parameters]. The dispatcher finds
// the word's row here and builds the answer its kind names. A row's Page makes the page
// object; a row without one (its page is not part of this build) is answered like an
// unlisted word, with an empty page. A page plugs in by naming its factory in its row:
//
//   {.Word = "trans", .Command = kAnyCommand, .Answer = TAnswer::Report, .Page = &MakePage<pages::TTransPage>,
//    .ExcelFile = "transaktioner.xls", .Counted = true},
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/namevalue.h"
#include "reportservice/pages/basepage.h"

namespace kalvora::reportservice {

using TPageFactory = std::unique_ptr<pages::TBaseContentPage> (*)(std::string command, text::TNameValueList params,
                                                                  std::string scriptPath);

template <class TPage>
std::unique_ptr<pages::TBaseContentPage> MakePage(std::string command, text::TNameValueList params,
                                                  std::string scriptPath) {
  return std::make_unique<TPage>(std::move(command), std::move(params), std::move(scriptPath));
}

enum class TAnswer {
  Report,    // spreadsheet ("excel=yes"), chart ("graph"), or HTML
  Image,     // an image resource of the program; no page
  Menu,      // HTML, with the cookies "ftg" and "avd" (the page implements IMenuCookies)
  Document,  // PDF or HTML from the invoice page (IDocumentPage); counted also when it fails
  Person,    // personnel login and ranges, then as Report
  PAdmin,    // personnel login and personnel administrator, then HTML
  Admin,     // the administration page; "refresh" asks for the administrator login
};

inline constexpr std::string_view kAnyCommand{};

struct TScriptRow {
  std::string_view Word;
  std::string_view Command;  // kAnyCommand: every command
  TAnswer Answer;
  TPageFactory Page = nullptr;   // nullptr: not built yet, answered with an empty page
  std::string_view ExcelFile{};  // attachment name of the spreadsheet; empty: none offered
  bool Chart = false;            // whether "graph" asks for the chart
  bool Counted = false;          // whether the answer enters the request statistics
};

// The rows of the report service, in the order they are searched.
std::span<const TScriptRow> ScriptTable();

// The row of a word and command (both lower case), or nullptr.
const TScriptRow* FindScript(std::string_view word, std::string_view command);

// The parts of a script address, taken from the lower-cased document.
struct TScriptAddress {
  std::string Word;
  std::string Command;     // empty when fewer than three characters follow ".dll/"
  std::string ScriptPath;  // "/" word ".dll"
};
// Splits a lower-cased document that contains ".dll"; nothing for one without.
std::optional<TScriptAddress> ParseScriptAddress(std::string_view lowerDocument);

// The database whose connection a request (its target: path and query as sent) waits
// for, as its script's answer reads it: none (files, images, the administration page),
// the host (the menu and the reports), the personnel database or the invoice database.
enum class TScriptDatabase { None, Host, Personnel, Invoice };
TScriptDatabase ScriptDatabase(std::string_view target);

}  // namespace kalvora::reportservice
