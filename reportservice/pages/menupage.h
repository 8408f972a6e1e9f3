// The menu: the left frame of the start page ("entrum"). A form with the company and
// department selects, the tree of balance reports of the chosen department (or the common
// reports, "Gemensamt"), and two links into the supplier-invoice application on port 7777.
//
// The dispatcher hands the page the cookies "ftg" and "avd" and the Host header before it
// asks for the content, and afterwards writes Company() and Department() back as cookies.
// Both are then values that the host knows (or empty), never a cookie as it came.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "dataaccess/csQuery.h"
#include "reportservice/pages/basepage.h"

namespace kalvora::core {
class TGlobal;
}

namespace kalvora::pages {

class TMenuPage : public TDatasetPage, public IMenuCookies {
 public:
  // Folders nested deeper than this end the tree with an error line (a cycle in the host's
  // folder table would otherwise recurse without end).
  static constexpr int MaxFolderDepth = 32;

  TMenuPage(std::string command, text::TNameValueList params, std::string scriptPath);

  std::string GetContent() override;

  void SetCompany(const std::string& company) override { FCompany = company; }
  void SetDepartment(const std::string& department) override { FDepartment = department; }
  void SetHost(const std::string& host) override { FHost = host; }
  // The chosen company and department, as the answer's cookies carry them.
  std::string Company() const override;
  std::string Department() const override;

  // "http://" + the Host header without its port (or its final "/") + ":7777"; an IPv6
  // host in brackets keeps its brackets ("[::1]:8080" gives "http://[::1]:7777").
  static std::string AppBaseUrl(std::string_view host);

  // The steps of the page, each HTML text.
  std::string GetCompanySelect();
  std::string GetDepartmentSelect();
  std::string GetReportTree();
  std::string GetCommonReports();
  std::string GetFolderReports(const std::string& company, const std::string& department, int depth);
  static std::string FormatFolderHeader(const std::string& id, const std::string& name);
  static std::string FormatReportLink(const std::string& company, const std::string& id, int depth,
                                      const std::string& name);
  std::string GetExtraLinks() const;

 private:
  std::string FolderReports(const std::string& company, const std::string& department, int depth,
                            std::set<std::string>& path);

  std::string FFrameTarget;
  dataaccess::TcsQuery FQuery;
  core::TGlobal& FGlobal;
  std::string FCompany;
  std::string FDepartment;
  std::string FHost;
};

}  // namespace kalvora::pages
