/*
 * Builds the menu: the company and department lists and the report links that belong to the
 * choice. GetContent starts from the company and department set before it runs, lets the request's
 * ftg and avd override them, and then builds the parts in a fixed order. The company list may
 * change FCompany, the department list reads it and may change FDepartment, and the report tree
 * reads both. The lists and the common reports share FQuery, so each closes it when its rows are
 * read. The folder tree calls itself for subfolders and therefore uses queries of its own.
 */
#include "reportservice/pages/menupage.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/text/escape.h"
#include "platform/text/trim.h"
#include "platform/text/zeropad.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/saldospec.h"

namespace kalvora::pages {

namespace {

using text::HtmlEscape;
using text::JsEscape;
using text::UrlEncode;

// Begins with the quote that ends the name attribute the caller left open. Each change of a list
// submits MenuForm, so the menu is built anew for the choice.
constexpr const char* kSelectStart =
    R"x(" class="combos" style="width: 180" OnChange="javascript:MenuForm.submit()">)x";

// A value that a cookie can carry as it is: no ";" and no control characters.
std::string CookieSafe(const std::string& value) {
  // The cast matters where char is signed: without it the bytes of letters such as å would be
  // negative, count as control characters and get the value refused.
  const bool unsafe = std::any_of(value.begin(), value.end(), [](char c) {
    return c == ';' || c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  // One bad character drops the whole value; a shortened one could name another company or
  // department.
  return unsafe ? std::string() : value;
}

// Only closes the query and replaces its text. The caller binds the parameters and calls Open
// itself.
void OpenQuery(dataaccess::TcsQuery& query, const std::string& sql) {
  query.Close();
  query.SetSQL(sql);
}

}  // namespace

TMenuPage::TMenuPage(std::string command, text::TNameValueList params, std::string scriptPath)
    : TDatasetPage(std::move(command), std::move(params), std::move(scriptPath)), FGlobal(core::TGlobal::Instance()) {
  FQuery.SetDataBaseName(core::TGlobal::LookupDatabase);
  const auto settings = FGlobal.Settings();
  FFrameTarget = settings->WebSettings != nullptr ? settings->WebSettings->PageFrame : "rapport";
  // Set here so that GetStyleSheet finds a sheet and does not fall back to the settings' default.
  SetStyleSheet("/saldo/entrum.css");
}

std::string TMenuPage::Company() const { return CookieSafe(FCompany); }
std::string TMenuPage::Department() const { return CookieSafe(FDepartment); }

std::string TMenuPage::GetContent() {
  // No company yet: take the configured one, or number 1 without web settings.
  if (text::TrimBlanks(FCompany).empty()) {
    const auto settings = FGlobal.Settings();
    FCompany = text::CompanyKey(settings->WebSettings != nullptr ? settings->WebSettings->CompanyNo : 1);
  }
  const std::string chosen = Param("ftg");
  // A department counts only together with its company. If FCompany is 001, then ftg=001 and avd=7
  // select department 7, but ftg=002 and avd=7 give company 002 with department 0, because the 7
  // was chosen from the old company's list. Without ftg in the request both values stay as they
  // were.
  if (chosen == FCompany) {
    const std::string department = Param("avd");
    if (!department.empty()) FDepartment = department;
  } else if (!chosen.empty()) {
    FCompany = chosen;
    FDepartment = "0";
  }

  std::string html = GetHead();
  html += "<body class=\"meny2\">";
  html += R"(<form method="POST" action="/entrum.dll" name="MenuForm">)";
  html += "\t<div id=div_top></div> \t<div id=div_placeholder> ";
  html += "<div id=\"selects\">";
  html += GetCompanySelect();  // first: it may correct the company the departments use
  html += GetDepartmentSelect();
  html += "</div>\r\n";
  // Comes after the two lists, which settle the company and department. The department is still
  // empty only when none was given and the company has no top departments; the tree is then left
  // out.
  if (!FDepartment.empty()) html += "<fieldset>" + GetReportTree() + "</fieldset>\r\n";
  html += "\t</div> <div id=div_bottom></div> </form>";
  html += "\t<div id=div_top></div> \t<div id=div_placeholder> ";
  html += "<fieldset>" + GetExtraLinks() + "</fieldset>\r\n";
  html += "\t</div> <div id=div_bottom></div> </form>";
  html += "</body></html>";
  return html;
}

std::string TMenuPage::GetCompanySelect() {
  const auto settings = FGlobal.Settings();
  const int from = settings->WebSettings != nullptr ? settings->WebSettings->CompanyFrom : 1;
  const int to = settings->WebSettings != nullptr ? settings->WebSettings->CompanyTo : 999;
  // Lists the companies within the configured range that have at least one department row. The
  // bounds are integers, so joining them into the text can add nothing but a number.
  OpenQuery(FQuery,
            "select PFTG,Substr(DATA1,1,30) \"PNAMN\" from \"R.REDPAR\"  where PTYP='FTG' and int(PFTG) in  "
            "(select AFTG \"PFTG\" from \"R.RAPAVD\" where AFTG between " +
                std::to_string(from) + " and " + std::to_string(to) + " group by AFTG)");
  FQuery.Open();
  std::vector<std::pair<std::string, std::string>> companies;
  for (; !FQuery.Eof(); FQuery.Next())
    companies.emplace_back(FQuery.FieldByName("PFTG").AsString(), FQuery.FieldByName("PNAMN").AsString());
  FQuery.Close();
  // Without companies there is no list, and FCompany stays as it is.
  if (companies.empty()) return std::string();

  const bool known = !FCompany.empty() && std::any_of(companies.begin(), companies.end(),
                                                      [&](const auto& row) { return row.first == FCompany; });
  // Catches a company that is not in the list, also the blank that Param gives for an empty ftg,
  // and takes the first one. The department list must therefore be built after this.
  if (!known) FCompany = companies.front().first;

  std::string html = std::string(R"(<select size="1" name="ftg)") + kSelectStart;
  for (const auto& [number, name] : companies) {
    html += number == FCompany ? "<option selected value=\"" : "<option value=\"";
    html += HtmlEscape(number) + "\">" + HtmlEscape(name) + "</option>";
  }
  return html + "</select><br/>";
}

std::string TMenuPage::GetDepartmentSelect() {
  if (text::TrimBlanks(FCompany).empty()) return std::string();
  // A blank AUNDER marks a top department; the folders below one carry its id there and are found
  // by FolderReports.
  OpenQuery(FQuery, "select AID, ANAMN from \"R.RAPAVD\" where AFTG=:ftg and AUNDER=' ' order by ANAMN");
  FQuery.ParamByName("ftg").SetAsInteger(saldo::ParseInteger(FCompany));
  FQuery.Open();
  std::vector<std::pair<std::string, std::string>> departments;
  for (; !FQuery.Eof(); FQuery.Next())
    departments.emplace_back(FQuery.FieldByName("AID").AsString(), FQuery.FieldByName("ANAMN").AsString());
  FQuery.Close();

  // Only "0" (the common reports) and the top departments can be chosen; anything else (a
  // stale or made-up cookie) becomes the first department, as on a first visit.
  const bool known = FDepartment == "0" || std::any_of(departments.begin(), departments.end(),
                                                       [&](const auto& row) { return row.first == FDepartment; });
  if (departments.empty()) {
    // The company has no top departments: a stale id becomes 0, so the common reports are shown,
    // while an empty department stays empty and shows no tree.
    if (!known && !FDepartment.empty()) FDepartment = "0";
    return std::string();
  }
  if (!known) FDepartment = departments.front().first;

  std::string html = std::string(R"(<select size="1" name="avd)") + kSelectStart;
  html += FDepartment == "0" ? "<option selected value=0>Gemensamt</option>" : "<option value=0>Gemensamt</option>";
  for (const auto& [id, name] : departments) {
    html += id == FDepartment ? "<option selected value=\"" : "<option value=\"";
    html += HtmlEscape(id) + "\">" + HtmlEscape(name) + "</option>";
  }
  return html + "</select><br/>";
}

std::string TMenuPage::GetReportTree() {
  // Department 0 is the fixed choice "Gemensamt" and no folder in the table, so it has its own
  // query instead of the folder walk.
  if (FDepartment == "0") return GetCommonReports();
  return "<div id=\"folderreports\">" + GetFolderReports(FCompany, FDepartment, 0) + "</div>";
}

// Reads the same ten characters from position 541 that FolderReports compares with a department.
// The links carry the class level0, like those at the top of a folder tree.
std::string TMenuPage::GetCommonReports() {
  OpenQuery(FQuery,
            "select SFTG, SID, Substr(Data,1,25) \"SNAMN\" from \"R.RAPSPE\" where SFTG=:ftg and "
            "strip(Substr(Data,541,10))='' and Substr(Data,520,1)='X' order by SNAMN");
  FQuery.ParamByName("ftg").SetAsInteger(saldo::ParseInteger(FCompany));
  FQuery.Open();
  std::string html = "<div id=\"commonreports\">";
  for (; !FQuery.Eof(); FQuery.Next()) {
    html += "\t<a href=\"saldo.dll/show?ftg=" + UrlEncode(FQuery.FieldByName("SFTG").AsString()) +
            "&id=" + UrlEncode(FQuery.FieldByName("SID").AsString()) + "&del=1\" class=\"level0\" target=\"" +
            HtmlEscape(FFrameTarget) + "\" >" + HtmlEscape(FQuery.FieldByName("SNAMN").AsString()) + "</a>";
  }
  FQuery.Close();
  return html + "</div>";
}

// Starts the walk with an empty path; the recursion shares that one set.
std::string TMenuPage::GetFolderReports(const std::string& company, const std::string& department, int depth) {
  std::set<std::string> path;
  return FolderReports(company, department, depth, path);
}

// Writes the folder's own reports first and then each subfolder by calling itself one level
// deeper. The path holds the folders from the start down to this one. If A holds B and B holds A,
// the path is A, B when A turns up again, and an error line ends that branch instead of an endless
// recursion.
std::string TMenuPage::FolderReports(const std::string& company, const std::string& department, int depth,
                                     std::set<std::string>& path) {
  // A folder that lies under itself, directly or further down, ends the tree here.
  if (path.contains(department))
    return "<p class=\"error\">FEL: mappen " + HtmlEscape(department) +
           " ligger under sig själv; mappstrukturen på värddatorn behöver rättas.</p>";
  // Bounds the recursion for long chains in which no folder repeats. The start has depth 0, so
  // MaxFolderDepth levels are shown and the next one gives this line.
  if (depth >= MaxFolderDepth)
    return "<p class=\"error\">FEL: mappen " + HtmlEscape(department) + " ligger djupare än " +
           std::to_string(MaxFolderDepth) + " nivåer; mappstrukturen på värddatorn behöver rättas.</p>";
  path.insert(department);
  const int companyNumber = saldo::ParseInteger(company);

  std::string html;
  {
    // The block ends the query's life before the subfolders are visited, so the recursion does not
    // pile up one query object per level.
    dataaccess::TcsQuery reports;
    reports.SetDataBaseName(core::TGlobal::LookupDatabase);
    reports.SetSQL(
        "select SFTG, SID, Substr(Data,1,25) \"SBEN\" from \"R.RAPSPE\" where SFTG=:ftg and "
        "strip(Substr(Data,541,10))=:avd order by SBEN");
    reports.ParamByName("ftg").SetAsInteger(companyNumber);
    reports.ParamByName("avd").SetAsString(text::TrimBlanks(department));
    reports.Open();
    for (; !reports.Eof(); reports.Next())
      html += FormatReportLink(reports.FieldByName("SFTG").AsString(), reports.FieldByName("SID").AsString(), depth,
                               reports.FieldByName("SBEN").AsString());
  }

  // The subfolders are collected first for the same reason: their query is gone before the first
  // recursive call.
  std::vector<std::pair<std::string, std::string>> folders;
  {
    dataaccess::TcsQuery children;
    children.SetDataBaseName(core::TGlobal::LookupDatabase);
    children.SetSQL("select AID, ANAMN from \"R.RAPAVD\" where AFTG=:ftg and AUNDER=:avd order by ANAMN");
    children.ParamByName("ftg").SetAsInteger(companyNumber);
    children.ParamByName("avd").SetAsString(department);
    children.Open();
    for (; !children.Eof(); children.Next())
      folders.emplace_back(children.FieldByName("AID").AsString(), children.FieldByName("ANAMN").AsString());
  }
  // FormatFolderHeader leaves its section open; the closing tag here ends it after the subfolder's
  // whole content.
  for (const auto& [id, name] : folders)
    html += FormatFolderHeader(id, name) + FolderReports(FCompany, id, depth + 1, path) + "</div>";

  // Takes the folder off again, so that the path holds ancestors only. A folder reached through
  // two separate branches is then shown in both and not reported as lying under itself.
  path.erase(department);
  return html;
}

std::string TMenuPage::FormatFolderHeader(const std::string& id, const std::string& name) {
  const std::string htmlId = HtmlEscape(id);
  // Escaped twice, in this order: the id stands in a script string that itself stands in an
  // attribute. The browser undoes the HTML escaping first and then reads the script.
  const std::string scriptId = HtmlEscape(JsEscape(id));
  const std::string htmlName = HtmlEscape(name);
  // The two ids built here must match the two arguments of hideShowElement: Mapp plus the id for
  // the heading, Rapporter plus the id for the section. The section starts hidden and is left open
  // for the caller to fill and close.
  return "<br/><span id=\"Mapp" + htmlId + "\" class=\"sectionexpand\" title=\"Öppna mappen\"> " +
         "<a href=\"javascript:hideShowElement('Mapp" + scriptId + "', 'Rapporter" + scriptId +
         "')\">&nbsp;&nbsp;&nbsp;" + htmlName + "</a></span><div class=\"section\" header=\"" + htmlName +
         "\" id=\"Rapporter" + htmlId + "\" style=\"display: none\">";
}

// The depth only picks the style class: a report two folders below the chosen department gets
// level2.
std::string TMenuPage::FormatReportLink(const std::string& company, const std::string& id, int depth,
                                        const std::string& name) {
  return "<a href=\"saldo.dll/show?ftg=" + UrlEncode(company) + "&id=" + UrlEncode(id) + "&del=1\" class=\"level" +
         std::to_string(depth) + "\" target=\"rapport\" >" + HtmlEscape(name) + "</a>";
}

std::string TMenuPage::AppBaseUrl(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    // An IPv6 address in brackets: its colons are part of the address, the port follows "]".
    const std::size_t close = host.find(']');
    if (close != std::string_view::npos) return "http://" + std::string(host.substr(0, close + 1)) + ":7777";
  }
  // Cutting at the colon also removes a slash after the port, so the slash is looked for only when
  // there is no colon.
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos) host = host.substr(0, colon);
  else if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return "http://" + std::string(host) + ":7777";
}

std::string TMenuPage::GetExtraLinks() const {
  // Without a Host header the links name the machine itself.
  const std::string base = HtmlEscape(AppBaseUrl(FHost.empty() ? std::string_view("localhost") : FHost));
  // Uses FCompany as GetCompanySelect left it, so these links have to be built after the lists.
  const std::string company = UrlEncode(FCompany);
  return "<div id=\"folderreports\"><strong>Övriga funktioner:</strong><a href=\"" + base +
         "/start?company=" + company +
         "&command=levreg\" class=\"extras\" target=\"rapport\">Sök leverantörsfaktura >></a>" + "<a href=\"" + base +
         "/start?company=" + company + "&command=konto\" class=\"extras\" target=\"rapport\">Kontoutdrag >></a></div>";
}

}  // namespace kalvora::pages
