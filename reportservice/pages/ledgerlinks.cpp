/*
 * Assembles the link and frame markup of the ledger pages and checks the names that go from the
 * settings or the account parts into their queries. NamedPartColumns runs before the query and
 * gives its column list; LabelPartColumns takes the same result once the query is open and puts
 * headings on those columns.
 */
#include "reportservice/pages/ledgerlinks.h"

#include "platform/dataset/dataset.h"
#include "platform/service/eventlog.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/accountfilter.h"
#include "reportservice/pages/basepage.h"

namespace kalvora::pages {

int CompanyNumber(const TDatasetPage& page) { return ParseBoundedInteger(page.Param("ftg"), "ftg", 0, 999); }

std::string CellLink(std::string_view address, std::string_view content) {
  std::string html = "<a href=\"";
  html += address;
  html += "\">";
  html += content;
  html += "</a>";
  return html;
}

std::string IconLink(std::string_view address, std::string_view image) {
  std::string html = "<a href=\"";
  html += address;
  html += "\"><img border=\"0\" src=\"/saldo.dll/image?src=";
  html += image;
  html += "\"></a>";
  return html;
}

std::string DetailFrame(std::string_view address) {
  std::string html =
      "<iframe name=\"I1\" target=\"rapport\" width=\"100%\" height=\"1000\" border=\"0\" frameborder=\"0\" "
      "marginwidth=\"0\" align=\"left\" src=\"";
  html += address;
  html +=
      "\">Din webbläsare stöder inte inbäddade ramar, eller så är den konfigurerad att inte visa inbäddade "
      "ramar.</iframe>";
  return html;
}

std::string SettingsStatementName(std::string_view value, std::string_view key) {
  if (IsStatementName(value)) return std::string(value);
  // The same text goes to the log and into the exception, so the entry can be matched with the
  // refused page.
  const std::string text = "The setting " + std::string(key) + " '" + std::string(value) +
                           "' is no library prefix or account part (letters, digits and dots only)";
  service::LogError(0, text);
  throw EAccountFilterError(text);
}

char SettingsPartLetter(std::string_view value, std::string_view key) {
  try {
    return PartLetter(value, key);
  } catch (const EAccountFilterError& error) {
    // Adds the key to the log and passes the original exception on unchanged.
    service::LogError(0, "The setting " + std::string(key) + ": " + error.what());
    throw;
  }
}

// With prefix TKTO and names for A and C only, Select becomes "TKTOA, TKTOC, " and Letters "AC".
// The trailing comma means another column must follow in the statement; without named parts both
// stay empty.
TPartColumns NamedPartColumns(core::TGlobal& global, const std::string& company, std::string_view prefix) {
  TPartColumns columns;
  for (char letter : kPartLetters) {
    if (global.GetAccountPartName(company, std::string(1, letter)).empty()) continue;
    columns.Select += std::string(prefix) + letter + ", ";
    columns.Letters += letter;
  }
  return columns;
}

void LabelPartColumns(dataset::TDataSet& dataset, core::TGlobal& global, const std::string& company,
                      const TPartColumns& columns, std::string_view prefix, bool html) {
  // Walks the selected letters only, since the query has no columns for the others. The prefix
  // must be the one given to NamedPartColumns.
  for (char letter : columns.Letters) {
    const std::string name = global.GetAccountPartName(company, std::string(1, letter));
    dataset.FieldByName(std::string(prefix) + letter).SetDisplayLabel(html ? text::HtmlEscape(name) : name);
  }
}

}  // namespace kalvora::pages
