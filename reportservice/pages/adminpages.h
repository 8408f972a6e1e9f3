// The small pages without a query: the administration page with the statistics and the
// settings reload, the hourglass page shown while a slow page is built, and the refusal
// page of the personnel module.
#pragma once

#include <string>

#include "reportservice/pages/basepage.h"

namespace kalvora::pages {

// "/admin.dll": the version, the start time and the request statistics; with the command
// "refresh" the confirmation of the settings reload.
class TAdminPage : public TBaseContentPage {
 public:
  using TBaseContentPage::TBaseContentPage;
  std::string GetContent() override;

  // "ProductName", "FileVersion" or "LegalCopyright" of the program's version block; ""
  // for any other name.
  static std::string GetVersionValue(const std::string& name);
  // "<p>" product, blank, version, " - ", legal notice (the paragraph is left open).
  static std::string GetVersionLine();
  std::string GetStatisticsHtml();
  std::string GetRefreshedHtml();
};

// Any script with "timglas=yes": a waiting text, and a refresh to the same script without
// that parameter.
class TTimglasPage : public TBaseContentPage {
 public:
  using TBaseContentPage::TBaseContentPage;
  std::string GetContent() override;
};

// A personnel user asked for a responsibility code outside the user's ranges.
class TPAMessage : public TBaseContentPage {
 public:
  using TBaseContentPage::TBaseContentPage;
  std::string GetContent() override;
};

// A path on this server for links and redirects: one leading "/", each segment
// percent-encoded ("\\" included), empty segments dropped, so that the result never names
// a scheme or another host ("//evil.example/x" gives "/evil.example/x"). A final "/" stays.
std::string ServerPath(std::string_view path);

}  // namespace kalvora::pages
