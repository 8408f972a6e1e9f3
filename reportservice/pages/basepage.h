// The page contract between the dispatcher and every page of the report service.
//
// The dispatcher makes one page per request with the command of the script address, a copy
// of the request's parameters and the script path ("/saldo.dll"), asks it for exactly one
// kind of answer (GetContent, GetExcelStream or GetChartStream) and frees it. A page never
// writes to the HTTP response; it returns text or bytes. A stream slot that a page does not
// offer answers nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dataset/displaymask.h"
#include "platform/text/namevalue.h"

namespace kalvora::dataset {
class TDataSet;
}

namespace kalvora::pages {

// The bytes of a spreadsheet, chart or document answer; nothing when the page has none.
using TPageStream = std::optional<std::string>;

class TBaseContentPage {
 public:
  TBaseContentPage(std::string command, text::TNameValueList params, std::string scriptPath);
  virtual ~TBaseContentPage() = default;
  TBaseContentPage(const TBaseContentPage&) = delete;
  TBaseContentPage& operator=(const TBaseContentPage&) = delete;

  // The page head: title, style sheet link and the script of the report tables; it ends
  // with "</head>" and each page writes its own body after it.
  virtual std::string GetHead();
  // The whole HTML answer; in the base the head followed by the foot.
  virtual std::string GetContent();
  virtual TPageStream GetExcelStream() { return std::nullopt; }
  virtual TPageStream GetChartStream() { return std::nullopt; }

  // The page's own style sheet, or the settings' default (then remembered).
  std::string GetStyleSheet();
  // The back button and the end of the document.
  std::string GetFoot() const;

  const std::string& Title() const { return FTitle; }
  void SetTitle(std::string title) { FTitle = std::move(title); }
  void SetStyleSheet(std::string styleSheet) { FStyleSheet = std::move(styleSheet); }
  const std::string& Command() const { return FCommand; }
  const std::string& ScriptPath() const { return FScriptPath; }
  const text::TNameValueList& Params() const { return FParams; }

  // The separators of the page's numbers. They are in force on the page's thread from its
  // creation to its end (the request's thread), never for another request.
  void SetSeparators(char decimal, char thousand) { FFormat.Set({decimal, thousand}); }

 private:
  dataset::TFormatScope FFormat{dataset::CurrentFormatSettings()};

 protected:
  std::string FTitle;
  text::TNameValueList FParams;
  std::string FCommand;
  std::string FScriptPath;
  std::string FStyleSheet;
};

// What the report pages share: the request parameters with the rules for empty values, the
// heading, the texts around the table, the criteria lines, the top links and the query.
class TDatasetPage : public TBaseContentPage {
 public:
  using TBaseContentPage::TBaseContentPage;

  // The page's query, which the table renderers read; none in this class.
  virtual dataset::TDataSet* GetDataset() { return nullptr; }

  // The value of the request parameter: "" when it was not sent, a single blank when it
  // was sent empty or as the wildcard "*", otherwise the value as sent.
  std::string Param(std::string_view name) const;

  const std::string& ReportName() const { return FReportName; }
  void SetReportName(std::string value) { FReportName = std::move(value); }
  void SetTextAbove(std::string value) { FTextAbove = std::move(value); }
  const std::string& TextBelow() const { return FTextBelow; }
  void SetTextBelow(std::string value) { FTextBelow = std::move(value); }
  text::TNameValueList& Criteria() { return FCriteria; }
  text::TNameValueList& TopLinks() { return FTopLinks; }

 protected:
  std::string FReportName;
  std::string FTextAbove;
  std::string FTextBelow;
  text::TNameValueList FCriteria;  // label = value, in the order added
  text::TNameValueList FTopLinks;  // caption = address, in the order added
};

// Implemented by the menu page: the dispatcher hands it the cookies "ftg" and "avd" and the
// Host header, and reads company and department back after the content was built.
class IMenuCookies {
 public:
  virtual ~IMenuCookies() = default;
  virtual void SetCompany(const std::string& company) = 0;
  virtual void SetDepartment(const std::string& department) = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual std::string Company() const = 0;
  virtual std::string Department() const = 0;
};

// Implemented by the invoice page: a PDF document, or an HTML page when IsPdf is false.
class IDocumentPage {
 public:
  virtual ~IDocumentPage() = default;
  virtual std::string GetDocumentStream() = 0;
  virtual bool IsPdf() const = 0;
};

}  // namespace kalvora::pages
