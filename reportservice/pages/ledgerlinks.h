// Small pieces that the ledger pages (transactions, voucher, customer invoices, fixed
// assets) share: the checked company number, the drill-down anchors and icons of their
// cells, the inline frame of the record pages and the names that settings put into
// statement text.
//
// Every value an anchor carries is encoded for its place by the caller's use of UrlParam /
// text::UrlEncode (addresses) and text::HtmlEscape (texts); these helpers only assemble.
#pragma once

#include <string>
#include <string_view>

namespace kalvora::core {
class TGlobal;
}

namespace kalvora::dataset {
class TDataSet;
}

namespace kalvora::pages {

class TDatasetPage;

// The request's company ("ftg"): a whole number from 0 to 999, else EConvertError.
int CompanyNumber(const TDatasetPage& page);

// A drill-down link of a table cell: <a href="address">content</a>.
std::string CellLink(std::string_view address, std::string_view content);

// An icon that links: <a href="address"><img border="0" src="/saldo.dll/image?src=image"></a>.
std::string IconLink(std::string_view address, std::string_view image);

// The inline frame below a record page that shows its detail lines from address.
std::string DetailFrame(std::string_view address);

// A library prefix or part letter from the settings that a page writes into statement text:
// the value when it holds only letters, digits and dots; otherwise the page is refused
// (EAccountFilterError) after an event-log entry that names the key ("[Kund] Prefix").
std::string SettingsStatementName(std::string_view value, std::string_view key);

// A part letter from the settings ("[Kund] SlagKontodel"): the upper-cased letter A to J;
// otherwise the page is refused after an event-log entry that names the key.
char SettingsPartLetter(std::string_view value, std::string_view key);

// The columns of the account parts that have a name for the company, in the order A to J:
// Select holds "TKTOA, TKTOB, " (prefix + letter + ", " each), Letters the letters.
struct TPartColumns {
  std::string Select;
  std::string Letters;
};
TPartColumns NamedPartColumns(core::TGlobal& global, const std::string& company, std::string_view prefix);

// Heads the part columns of an open query with the parts' names (escaped for HTML when html).
void LabelPartColumns(dataset::TDataSet& dataset, core::TGlobal& global, const std::string& company,
                      const TPartColumns& columns, std::string_view prefix, bool html);

}  // namespace kalvora::pages
