/*
 * Builds the HTML frame that the pages share and reads their request parameters. GetHead asks
 * GetStyleSheet, which may store the settings' sheet in the page, so neither is const. Param
 * serves the report pages and tells a parameter that was not sent from one that was sent empty.
 */
#include "reportservice/pages/basepage.h"

#include "reportservice/core/global.h"

namespace kalvora::pages {

TBaseContentPage::TBaseContentPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : FParams(std::move(params)), FCommand(std::move(command)), FScriptPath(std::move(scriptPath)) {}

std::string TBaseContentPage::GetHead() {
  std::string head =
      "<html><head><meta http-equiv=\"Content-Language\" content=\"sv\"><meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=windows-1252\"><title>" +
      FTitle + "</title>";
  const std::string styleSheet = GetStyleSheet();
  if (!styleSheet.empty())
    head += "<link rel=\"StyleSheet\" href=\"" + styleSheet + "\" type=\"text/css\" media=\"screen\">";
  head += "<script language=\"javascript\" src=\"/saldo/hide_show.js\"> </script></head>";
  return head;
}

std::string TBaseContentPage::GetContent() { return GetHead() + GetFoot(); }

std::string TBaseContentPage::GetStyleSheet() {
  if (FStyleSheet.empty()) {
    // Without web settings the sheet stays empty, GetHead then writes no link, and the next call
    // asks the settings again.
    const auto settings = core::TGlobal::Instance().Settings();
    if (settings->WebSettings != nullptr) FStyleSheet = settings->WebSettings->StyleSheet;
  }
  return FStyleSheet;
}

std::string TBaseContentPage::GetFoot() const {
  return "<p align=\"right\"><a href=\"javascript:window.history.back()\"><img src=\"/saldo.dll/image?src=back\" "
         "border=\"0\"></a></p><p align=\"right\"><i></i></p></body></html>";
}

std::string TDatasetPage::Param(std::string_view name) const {
  const std::optional<std::string> value = FParams.Find(name);
  if (!value) return std::string();
  // For ftg=* the caller gets a blank, so a test with empty() is true only when the parameter was
  // not sent.
  if (value->empty() || *value == "*") return " ";
  return *value;
}

}  // namespace kalvora::pages
