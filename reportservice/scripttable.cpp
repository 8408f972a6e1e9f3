/*
 * Maps the address of a script request to the page that answers it and to the database it will
 * use. An address is split into word and command, and the first table row that fits both decides
 * the kind of answer, the page factory and the attachment name. The dispatcher takes these steps
 * to build the answer, while ScriptDatabase repeats them on the raw target to choose the lane in
 * which the request waits. Both paths share the one constant table, so a row changed there affects
 * both.
 */
#include "reportservice/scripttable.h"

#include <array>

#include "platform/http/request.h"
#include "platform/text/encoding.h"
#include "reportservice/pages/adminpages.h"
#include "reportservice/pages/fakturapage.h"
#include "reportservice/pages/menupage.h"
#include "reportservice/pages/objektpages.h"
#include "reportservice/pages/paadmin.h"
#include "reportservice/pages/personpage.h"
#include "reportservice/pages/reskontra.h"
#include "reportservice/pages/saldoreport.h"
#include "reportservice/pages/transpage.h"
#include "reportservice/pages/verpage.h"

namespace kalvora::reportservice {

namespace {

// "typ=5" (exactly) is one employee's record; every other typ a personnel report.
std::unique_ptr<pages::TBaseContentPage> MakePersonPage(std::string command, text::TNameValueList params,
                                                        std::string scriptPath) {
  // typ is read before params is moved away; each return hands the three arguments on exactly
  // once. Either page is reached through the same row, so both stand behind the same personnel
  // login and range checks.
  if (params.Value("typ") == "5")
    return std::make_unique<pages::TPersonRecordPage>(std::move(command), std::move(params), std::move(scriptPath));
  return std::make_unique<pages::TPersonPage>(std::move(command), std::move(params), std::move(scriptPath));
}

// The pages of menu, reports, transactions, verifications, invoices, assets, receivables
// and personnel join this table as they are built (their factory in place of nullptr).
const std::array kScripts{
    TScriptRow{.Word = "entrum", .Command = kAnyCommand, .Answer = TAnswer::Menu, .Page = &MakePage<pages::TMenuPage>},
    TScriptRow{.Word = "rapqry", .Command = "image", .Answer = TAnswer::Image},
    TScriptRow{.Word = "saldo", .Command = "image", .Answer = TAnswer::Image},
    TScriptRow{.Word = "rapqry",
               .Command = "show",
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TSaldoReport>,
               .ExcelFile = "saldorapport.xls",
               .Chart = true,
               .Counted = true},
    TScriptRow{.Word = "saldo",
               .Command = "show",
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TSaldoReport>,
               .ExcelFile = "saldorapport.xls",
               .Chart = true,
               .Counted = true},
    TScriptRow{.Word = "trans",
               .Command = kAnyCommand,
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TTransPage>,
               .ExcelFile = "transaktioner.xls",
               .Counted = true},
    TScriptRow{.Word = "ver",
               .Command = kAnyCommand,
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TVerPage>,
               .ExcelFile = "transaktioner.xls",
               .Counted = true},
    TScriptRow{.Word = "faktura",
               .Command = kAnyCommand,
               .Answer = TAnswer::Document,
               .Page = &MakePage<pages::TFakturaPage>,
               .Counted = true},
    TScriptRow{.Word = "objlist",
               .Command = kAnyCommand,
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TObjektList>,
               .ExcelFile = "objekt.xls",
               .Counted = true},
    TScriptRow{.Word = "objekt",
               .Command = kAnyCommand,
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TObjektPage>,
               .Counted = true},
    TScriptRow{.Word = "objhist",
               .Command = kAnyCommand,
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TObjektHistorik>,
               .ExcelFile = "historik.xls",
               .Counted = true},
    TScriptRow{.Word = "reslist",
               .Command = kAnyCommand,
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TReskontraList>,
               .ExcelFile = "fakturor.xls",
               .Counted = true},
    TScriptRow{.Word = "resfak",
               .Command = kAnyCommand,
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TKundFakturaPage>,
               .Counted = true},
    TScriptRow{.Word = "resrad",
               .Command = kAnyCommand,
               .Answer = TAnswer::Report,
               .Page = &MakePage<pages::TKundFakturaRad>,
               .ExcelFile = "faktura.xls",
               .Counted = true},
    TScriptRow{.Word = "padmin", .Command = kAnyCommand, .Answer = TAnswer::PAdmin, .Page = &MakePage<pages::TPAAdmin>},
    // The factory of "person" chooses the record page for "typ=5" and the report otherwise.
    TScriptRow{.Word = "person",
               .Command = kAnyCommand,
               .Answer = TAnswer::Person,
               .Page = &MakePersonPage,
               .ExcelFile = "person.xls",
               .Chart = true,
               .Counted = true},
    TScriptRow{.Word = "admin", .Command = kAnyCommand, .Answer = TAnswer::Admin, .Page = &MakePage<pages::TAdminPage>},
};

}  // namespace

// The span points into a constant array that lives as long as the program, so callers may keep it,
// as they may keep a row that FindScript returns.
std::span<const TScriptRow> ScriptTable() { return kScripts; }

// The first fitting row wins, and a row with an empty Command fits every command. Such a row
// placed before a more specific one of the same word would hide it. The comparison is exact:
// "saldo" without a command finds nothing, because its rows ask for "image" or "show".
const TScriptRow* FindScript(std::string_view word, std::string_view command) {
  for (const TScriptRow& row : kScripts)
    if (row.Word == word && (row.Command.empty() || row.Command == command)) return &row;
  return nullptr;
}

// "/trans.dll/show" has ".dll" at 6: the word is the five characters from 1, "trans", the script
// path is the first ten, "/trans.dll", and the command starts at 11, "show".
std::optional<TScriptAddress> ParseScriptAddress(std::string_view document) {
  const std::size_t dll = document.find(".dll");
  if (dll == std::string_view::npos) return std::nullopt;
  TScriptAddress address;
  // The first character is dropped as the leading slash without being looked at. When ".dll"
  // stands at the very start the word is empty, and the condition keeps dll - 1 from wrapping
  // round to a huge length.
  address.Word = std::string(document.substr(dll >= 1 ? 1 : 0, dll >= 1 ? dll - 1 : 0));
  address.ScriptPath = std::string(document.substr(0, dll + 4));
  // The command begins after ".dll/" and counts only with at least three characters.
  const std::size_t start = dll + 5;
  // The length test also protects substr, which throws when its start lies beyond the end:
  // "/trans.dll" has 10 characters, while start is 11. "/saldo.dll/ab" has 13, one too few, and is
  // treated as having no command.
  if (document.size() >= start + 3) address.Command = std::string(document.substr(start));
  return address;
}

// The result is used as a lane number through a cast to int, so the order of the enumerators must
// match the order of the handler counts in TRequestLimits::DatabaseHandlersFor: host, personnel,
// invoice.
TScriptDatabase ScriptDatabase(std::string_view target) {
  // The query is cut off before decoding, so an encoded question mark stays part of the path.
  // Without a "?" find gives npos and the whole target is taken. Lower case is needed because the
  // table's words and commands are compared exactly.
  const std::string document = text::LowerCase(http::PercentDecodeBytes(target.substr(0, target.find('?'))));
  const std::optional<TScriptAddress> address = ParseScriptAddress(document);
  if (!address) return TScriptDatabase::None;
  const TScriptRow* row = FindScript(address->Word, address->Command);
  if (row == nullptr) return TScriptDatabase::None;
  // Images and the administration page fall to the default. A new kind of answer would land there
  // too, without a warning from this switch, so one that reads a database needs its own case.
  switch (row->Answer) {
    case TAnswer::Report:
    case TAnswer::Menu: return TScriptDatabase::Host;
    case TAnswer::Person:
    case TAnswer::PAdmin: return TScriptDatabase::Personnel;
    case TAnswer::Document: return TScriptDatabase::Invoice;
    default: return TScriptDatabase::None;
  }
}

}  // namespace kalvora::reportservice
