/*
 * Builds the HTML of three small pages and the server-local paths used in their links. In each
 * page GetContent sets the title and then puts the body between the base page's head and foot. The
 * administration page chooses between statistics and a confirmation by its command, the waiting
 * page rewrites its own parameters into a refresh address, and the refusal page shows a value from
 * the request. Request text is percent-encoded or HTML-escaped before it enters the markup.
 */
#include "reportservice/pages/adminpages.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "platform/dataset/displaymask.h"
#include "platform/text/escape.h"
#include "reportservice/core/global.h"
#include "reportservice/pages/version.h"

namespace kalvora::pages {

namespace {

// The process's default date-and-time form: short date, a blank and the long time; the
// time is left out when it is exactly midnight.
std::string FormatDateTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // Fills the caller's own struct; std::localtime would share one static buffer between request
  // threads.
  localtime_r(&seconds, &local);
  char buffer[32];
  // Milliseconds count too: half a second past midnight still prints 00:00:00.
  if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0 &&
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000 == 0)
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  else std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

}  // namespace

// Splits at "/" and joins the non-empty segments again: "/admin.dll//refresh/" gives
// "/admin.dll/refresh/".
std::string ServerPath(std::string_view path) {
  // Empty segments go: a second slash at the start would make the rest a host name.
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out += "/" + text::UrlEncode(path.substr(start, slash - start));
    start = slash + 1;
  }
  // The empty test must come first, since back() on an empty path is undefined. Both "" and "//"
  // end up as "/".
  if (out.empty() || path.back() == '/') out += '/';
  return out;
}

// ---- TAdminPage ----

std::string TAdminPage::GetVersionValue(const std::string& name) {
  if (name == "ProductName") return version::ProductName;
  if (name == "FileVersion") return version::FileVersion;
  if (name == "LegalCopyright") return version::LegalCopyright;
  return std::string();
}

std::string TAdminPage::GetVersionLine() {
  return "<p>" + GetVersionValue("ProductName") + " " + GetVersionValue("FileVersion") + " - " +
         GetVersionValue("LegalCopyright");
}

std::string TAdminPage::GetContent() {
  SetTitle("Kalvora administration");
  // Any command other than the exact "refresh" shows the statistics. This method only picks the
  // text and reloads nothing itself.
  return FCommand == "refresh" ? GetRefreshedHtml() : GetStatisticsHtml();
}

std::string TAdminPage::GetStatisticsHtml() {
  core::TGlobal& global = core::TGlobal::Instance();
  std::string html = GetHead() + "<h3>" + FTitle + "</h3>" + GetVersionLine();
  html += "<p>Servern startades " + FormatDateTime(global.StartTime()) + "</p>";

  const core::TRequestStatistics statistics = global.Statistics();
  // Guards the division below: before the first request there is no average to show.
  if (statistics.RequestCount > 0) {
    char buffer[160];
    // 45000 ms over 30 requests gives 1.5 seconds.
    const double seconds =
        static_cast<double>(statistics.TotalMillis) / static_cast<double>(statistics.RequestCount) / 1000.0;
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    // Copied out because the buffer is reused for the request count before the average is
    // appended.
    std::string average = buffer;
    for (char& c : average)
      if (c == '.') c = dataset::DecimalSeparator();
    std::snprintf(buffer, sizeof buffer,
                  "<p>Antal frågor sedan start: %" PRId64 "<p>Genomsnittlig svarstid: ", statistics.RequestCount);
    html += buffer + average + " s";
    const auto running = std::chrono::system_clock::now() - global.StartTime();
    // The system clock can be set back, which would make the running time negative; zero is the
    // floor.
    const std::int64_t hours =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::hours>(running).count());
    // Adding 1 counts the hour begun and avoids dividing by zero: 300 requests in 2 h 40 min give
    // 300 / 3 = 100.
    std::snprintf(buffer, sizeof buffer, "<p>Antal frågor/timme: %" PRId64, statistics.RequestCount / (hours + 1));
    html += buffer;
  }
  html += "<p><a href=\"" + ServerPath(FScriptPath + "/refresh") + "?\">Refresh av grunddata</a></p>";
  return html + GetFoot();
}

std::string TAdminPage::GetRefreshedHtml() {
  return GetHead() + "<h3>" + FTitle + "</h3>" + GetVersionLine() +
         "<p>Servern har nu återstartats. Klicka på länken nedan.</p>"
         "<p><a href=\"admin.dll\">Åter till statistiksidan</a></p>" +
         GetFoot();
}

// ---- TTimglasPage ----

std::string TTimglasPage::GetContent() {
  // The parameter that asked for this page goes; the others are passed on.
  text::TNameValueList remaining;
  // If this parameter were passed on, the refresh would ask for the waiting page again instead of
  // the slow one.
  const int timglas = FParams.IndexOfName("timglas");
  for (int i = 0; i < FParams.Count(); ++i)
    if (i != timglas) remaining.Add(FParams.Name(i), FParams.ValueFromIndex(i));
  // Must happen before the query is built, because the loop below reads FParams.
  FParams = std::move(remaining);
  SetTitle("Bearbetning pågår...");

  std::string query;
  // Each pair brings its own "&", so the address reads "?&a=1&b=2", or ends in a bare "?" when
  // nothing remains.
  for (const auto& [name, value] : FParams) query += "&" + text::UrlEncode(name) + "=" + text::UrlEncode(value);
  // Without the test an empty command would leave a final "/", which ServerPath keeps.
  const std::string address = ServerPath(FCommand.empty() ? FScriptPath : FScriptPath + "/" + FCommand) + "?" + query;

  // The address sits inside a quoted attribute, so its "&" and quotes are escaped on top of the
  // percent-encoding.
  return GetHead() +
         "<p><p><div align=\"center\"><br><br><br><p>Vänta... bearbetning pågår...</p>"
         "<p><img border=\"0\" src=\"/saldo.dll/image?src=timeglas\"></p>"
         "<meta HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL=" +
         text::HtmlEscape(address) + "\">" + GetFoot();
}

// ---- TPAMessage ----

std::string TPAMessage::GetContent() {
  const auto settings = core::TGlobal::Instance().Settings();
  // Without personnel settings, part A is taken as the one holding the responsibility code.
  const std::string part = settings->PASettings != nullptr ? settings->PASettings->AnsvarKontodel : std::string("A");
  // Blanks at both ends are trimmed for display; an absent or all-blank value leaves the code in
  // the message empty.
  std::string value = FParams.Value("k" + part);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  SetTitle("Pervala behörighetskontroll");
  return GetHead() + "<h3>" + FTitle + "</h3><p>Du är ej behörig till personalinformation med ansvarskod " +
         text::HtmlEscape(value) + "</p>" + GetFoot();
}

}  // namespace kalvora::pages
