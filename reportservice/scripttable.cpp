#include "reportservice/scripttable.h"

#include <array>

#include "documents/fakturapage.h"
#include "reportservice/pages/adminpages.h"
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
  if (params.Value("typ") == "5")
    return std::make_unique<pages::TPersonRecordPage>(std::move(command), std::move(params), std::move(scriptPath));
  return std::make_unique<pages::TPersonPage>(std::move(command), std::move(params), std::move(scriptPath));
}

// The pages of menu, reports, transactions, verifications, invoices, assets, receivables
// and personnel join this table as they are built (their factory in place of nullptr).
const std::array kScripts{
    TScriptRow{"entrum", kAnyCommand, TAnswer::Menu, &MakePage<pages::TMenuPage>, {}, false, false},
    TScriptRow{"rapqry", "image", TAnswer::Image, nullptr, {}, false, false},
    TScriptRow{"saldo", "image", TAnswer::Image, nullptr, {}, false, false},
    TScriptRow{"rapqry", "show", TAnswer::Report, &MakePage<pages::TSaldoReport>, "saldorapport.xls", true, true},
    TScriptRow{"saldo", "show", TAnswer::Report, &MakePage<pages::TSaldoReport>, "saldorapport.xls", true, true},
    TScriptRow{"trans", kAnyCommand, TAnswer::Report, &MakePage<pages::TTransPage>, "transaktioner.xls", false, true},
    TScriptRow{"ver", kAnyCommand, TAnswer::Report, &MakePage<pages::TVerPage>, "transaktioner.xls", false, true},
    TScriptRow{"faktura", kAnyCommand, TAnswer::Document, &MakePage<documents::TFakturaPage>, {}, false, true},
    TScriptRow{"objlist", kAnyCommand, TAnswer::Report, &MakePage<pages::TObjektList>, "objekt.xls", false, true},
    TScriptRow{"objekt", kAnyCommand, TAnswer::Report, &MakePage<pages::TObjektPage>, {}, false, true},
    TScriptRow{"objhist", kAnyCommand, TAnswer::Report, &MakePage<pages::TObjektHistorik>, "historik.xls", false, true},
    TScriptRow{"reslist", kAnyCommand, TAnswer::Report, &MakePage<pages::TReskontraList>, "fakturor.xls", false, true},
    TScriptRow{"resfak", kAnyCommand, TAnswer::Report, &MakePage<pages::TKundFakturaPage>, {}, false, true},
    TScriptRow{"resrad", kAnyCommand, TAnswer::Report, &MakePage<pages::TKundFakturaRad>, "faktura.xls", false, true},
    TScriptRow{"padmin", kAnyCommand, TAnswer::PAdmin, &MakePage<pages::TPAAdmin>, {}, false, false},
    // The factory of "person" chooses the record page for "typ=5" and the report otherwise.
    TScriptRow{"person", kAnyCommand, TAnswer::Person, &MakePersonPage, "person.xls", true, true},
    TScriptRow{"admin", kAnyCommand, TAnswer::Admin, &MakePage<pages::TAdminPage>, {}, false, false},
};

}  // namespace

std::span<const TScriptRow> ScriptTable() { return kScripts; }

const TScriptRow* FindScript(std::string_view word, std::string_view command) {
  for (const TScriptRow& row : kScripts)
    if (row.Word == word && (row.Command.empty() || row.Command == command)) return &row;
  return nullptr;
}

std::optional<TScriptAddress> ParseScriptAddress(std::string_view document) {
  const std::size_t dll = document.find(".dll");
  if (dll == std::string_view::npos) return std::nullopt;
  TScriptAddress address;
  address.Word = std::string(document.substr(dll >= 1 ? 1 : 0, dll >= 1 ? dll - 1 : 0));
  address.ScriptPath = std::string(document.substr(0, dll + 4));
  // The command begins after ".dll/" and counts only with at least three characters.
  const std::size_t start = dll + 5;
  if (document.size() >= start + 3) address.Command = std::string(document.substr(start));
  return address;
}

}  // namespace kalvora::reportservice
