// brimvall's rules in the test process: the base address taken from a Referer (the rule, and
// the controller's requests in order) or from the setting, the
// settings of port.ini, the supplier link of a clicked row, numbers stripped for export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "supplierweb/kontostatement.h"
#include "supplierweb/servercontroller.h"
#include "supplierweb/usersession.h"
#include "tests/support/tempfolder.h"

namespace kalvora::supplierweb {
namespace {

TEST(BrimvallBaseAddress, OnlyARefererNamingThisMachineOnTheReportServicesPortGivesTheAddress) {
  // This machine is "kalvora01" with the address 10.0.0.5 and ::1; brimvall listens on
  // 7777 (http) and 7443 (https); the report service on the port of each case.
  struct TCase {
    const char* referer;
    int reportPort;
    // An empty base means that the Referer is refused.
    const char* base;
  } cases[] = {
      {"http://kalvora01:8080/saldo.dll/menu?ftg=001", 8080, "http://kalvora01:8080/"},
      {"HTTP://KALVORA01:8080/", 8080, "http://KALVORA01:8080/"},
      {"http://kalvora01/saldo.dll", 80, "http://kalvora01/"},                 // port 80
      {"http://kalvora01:80/saldo.dll", 80, "http://kalvora01:80/"},           // written out
      {"http://10.0.0.5:8080/saldo.dll/menu", 8080, "http://10.0.0.5:8080/"},  // an address of this machine
      {"http://[::1]:8080/", 8080, "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", 8080, "http://[0:0:0:0:0:0:0:1]:8080/"},
      // Another port of this machine is another program's page, not the report service.
      {"http://kalvora01:8081/saldo.dll/menu", 8080, ""},
      {"http://kalvora01/saldo.dll", 8080, ""},
      {"http://kalvora01:9999/", 8080, ""},
      {"https://kalvora01:8080/x", 8080, ""},  // the report service speaks plain HTTP
      {"https://kalvora01:8443/x", 8080, ""},
      {"https://kalvora01:7777/x", 8080, ""},
      {"http://kalvora01:8080/saldo.dll", 0, ""},  // no port known: nothing is taken
      {"http://kalvora01:7777/exec", 8080, ""},    // brimvall's own page ("Börja om")
      {"http://kalvora01:7777/exec", 7777, ""},    // even when the settings give its port
      {"http://10.0.0.5:7777/start?company=001", 8080, ""},
      {"https://kalvora01:7443/exec", 8080, ""},
      {"http://kalvora01:8080", 8080, ""},  // no path after the host
      {"http://kalvora01:8080?x=/", 8080, ""},
      {"http://evil.example:8080/kalvora01/", 8080, ""},  // another host (a forged Host header changes nothing)
      {"http://10.0.0.6:8080/", 8080, ""},
      {"http://kalvora01@evil.example/", 80, ""},  // user information
      {"http://evil@kalvora01:8080/", 8080, ""},
      {"http://kalvora01.evil.example/", 80, ""},
      {"http://kalvora01:0/", 8080, ""},
      {"http://kalvora01:99999/", 8080, ""},
      {"http://kalvora01:/", 80, ""},
      {"http://[::1/", 8080, ""},
      {"ftp://kalvora01/x", 80, ""},
      {"javascript:alert(1)//kalvora01/", 80, ""},
      {"", 8080, ""},
      {"http://kalvora01:80\"><x/", 80, ""},
  };
  for (const TCase& c : cases) {
    const TRefererRule rule{{"Kalvora01", "10.0.0.5", "::1"}, {{"http", 7777}, {"https", 7443}}, c.reportPort};
    EXPECT_EQ(BaseAddressFromReferer(c.referer, rule), c.base)
        << c.referer << " (report service on " << c.reportPort << ")";
  }
}

// The interface addresses differ from one machine to the next, so the test asks only for the given
// name and the three loopback names that do not depend on the network. The list is then used in a
// rule, to show that its entries work as hosts of a Referer.
TEST(BrimvallBaseAddress, TheMachineIsNamedByItsNameLoopbackAndInterfaceAddresses) {
  const std::vector<std::string> names = MachineNamesAndAddresses("kalvora01");
  // The elements are std::string, so std::find compares the text and not the pointers.
  for (const char* name : {"kalvora01", "localhost", "127.0.0.1", "::1"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // Both Referers below use the same listed address, so the port alone decides: 8080 is the report
  // service and is taken, 7777 is brimvall's own and is refused.
  const TRefererRule rule{names, {{"http", 7777}}, 8080};
  EXPECT_EQ(BaseAddressFromReferer("http://127.0.0.1:8080/saldo.dll/menu", rule), "http://127.0.0.1:8080/");
  EXPECT_EQ(BaseAddressFromReferer("http://127.0.0.1:7777/exec", rule), "");
}

// Page paths are appended straight to the base address ("saldo/entrum.css" in the controller
// test), so a missing slash would join host and path into one word. A path in the setting is kept:
// ".../kalvora" becomes ".../kalvora/". An empty setting stays empty and does not become "/",
// since empty stands for no address.
TEST(BrimvallBaseAddress, TheSettingEndsWithOneSlashWrittenWithOrWithout) {
  struct TCase {
    const char *setting, *url;
  } cases[] = {
      {"http://host:8080", "http://host:8080/"},
      {"http://host:8080/", "http://host:8080/"},
      {"https://kalvora01.example.se:8443/kalvora", "https://kalvora01.example.se:8443/kalvora/"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(TessaroURLFromSetting(c.setting), c.url) << c.setting;
}

// The controller's requests in order: the base address after each.
TEST(BrimvallBaseAddress, TheControllerTakesTheSettingFirstThenOnlyARefererOfTheReportServiceNeverTheHost) {
  // The base is what the controller holds after this request, including what earlier requests of
  // the same case left there; it is not what this request alone would give.
  struct TRequest {
    const char *path, *host, *referer, *base;
  };
  struct TCase {
    // One line for the [Settings] section of tessaro.ini; an empty one leaves the section without
    // keys. In "Port=0x1FA8" the number is hexadecimal: 4096 + 3840 + 160 + 8 = 8104, the port of
    // that case's Referer.
    const char* setting;
    std::vector<TRequest> requests;
  } cases[] = {
      {"Port=8104",
       {{"/start", "evil.example", "http://evil.example/saldo.dll/menu", ""},      // a forged Host
        {"/start", "kalvora01:7104", "http://kalvora01:7104/exec", ""},            // "Börja om": brimvall itself
        {"/start", "kalvora01:7104", "http://kalvora01:9999/saldo.dll/menu", ""},  // another program here
        {"/exec", "kalvora01:7104", "http://kalvora01:8104/saldo.dll/menu", ""},
        {"/START", "kalvora01:7104", "http://kalvora01:8104/saldo.dll/menu", "http://kalvora01:8104/"},
        {"/start", "kalvora01:7104", "http://127.0.0.1:8104/saldo.dll/menu", "http://kalvora01:8104/"}}},
      // Without a port in the settings the report service listens on 80, as it reads them.
      {"",
       {{"/start", "kalvora01:7104", "http://kalvora01:8104/saldo.dll/menu", ""},
        {"/start", "kalvora01:7104", "http://kalvora01/saldo.dll/menu", "http://kalvora01/"}}},
      {"Port=0x1FA8", {{"/start", "kalvora01:7104", "http://kalvora01:8104/saldo.dll/menu", "http://kalvora01:8104/"}}},
      {"TessaroURL=http://tessaro.example/",
       {{"/start", "kalvora01:7104", "http://kalvora01:8104/saldo.dll/menu", "http://tessaro.example/"}}},
      // Written without its final "/": the style sheet and "Faktura" windows still find their pages.
      {"TessaroURL=http://tessaro.example:8080",
       {{"/start", "kalvora01:7104", "http://kalvora01:8104/saldo.dll/menu", "http://tessaro.example:8080/"}}},
  };
  for (const TCase& c : cases) {
    const testsupport::TTempFolder folder("brimvall-address");
    std::ofstream(folder.Path() / "port.ini") << "[PORTS]\r\nPort=7104\r\n";
    std::ofstream(folder.Path() / "tessaro.ini") << "[Settings]\r\n" << c.setting << "\r\n";
    // The machine name is given, so that the Referers match on whatever host runs the test.
    TIWServerController controller(
        {.ProgramFolder = folder.Path(), .BindAddress = "127.0.0.1", .Clock = nullptr, .MachineName = "kalvora01"});
    for (const TRequest& r : c.requests) {
      // The hook is called directly, so the test needs no listener and no connection. The requests
      // must run in the order of the table.
      controller.IWServerControllerBaseBeforeDispatch(
          http::THttpRequest::Build("GET", r.path, {{"Host", r.host}, {"Referer", r.referer}}, ""));
      EXPECT_EQ(controller.GetTessaroURL(), r.base) << r.path << " " << r.referer;
      // While no address is known the base is empty and the style sheet's address is the relative
      // "saldo/entrum.css". The std::string is needed because two C strings cannot be added.
      EXPECT_EQ(controller.StyleSheetURL(), std::string(r.base) + "saldo/entrum.css");
    }
  }
}

TEST(BrimvallSettings, PortIniGivesThePortsAndDefaultsTo7777) {
  const testsupport::TTempFolder folder("brimvall-ports");
  const std::filesystem::path& dir = folder.Path();
  // The defaults are read before any port.ini exists, so these two checks must stay ahead of the
  // write below.
  EXPECT_EQ(TPortSettings::Read(dir).Port, 7777);
  EXPECT_EQ(TPortSettings::Read(dir).SSLPort, 0);
  // The name is in mixed case on purpose: the file must be found on a file system that tells
  // "Port.INI" from "port.ini". The reads after it must see the new values, so Read may not keep
  // an earlier result.
  std::ofstream(dir / "Port.INI") << "[PORTS]\r\nPort=8123\r\nSSLPort=8443\r\n";
  EXPECT_EQ(TPortSettings::Read(dir).Port, 8123);
  EXPECT_EQ(TPortSettings::Read(dir).SSLPort, 8443);
}

// A key that is absent, negative or not a number gives its default: SessionsPerAddress=-5 gives
// 1000. Zero is accepted for both session limits and the cache. The two request and connection
// limits fall back to the default outside their range and are not moved to the nearest end: 100001
// connections give 64, not 100000.
TEST(BrimvallSettings, PortIniBoundsSessionsDownloadsCachedRowsAndRequestsOfAnAddress) {
  const testsupport::TTempFolder folder("brimvall-limits");
  const std::filesystem::path& dir = folder.Path();
  struct TCase {
    const char* ini;
    // The expected values stand in the order of the checks below; the first case, an empty file,
    // holds the defaults.
    int perAddress, sessions, downloads, megabytes, cache, requests, connections;
  } cases[] = {
      {"", 1000, 4000, 3, 256, 256, 4, 64},
      {"[LIMITS]\r\nSessionsPerAddress=20\r\nSessions=100\r\nDownloadsPerSession=1\r\nDownloadMegabytes=16\r\n"
       "CacheMegabytes=64\r\nMaxRequestsPerAddress=40\r\nMaxConnectionsPerAddress=500\r\n",
       20, 100, 1, 16, 64, 40, 500},
      {"[LIMITS]\r\nSessionsPerAddress=0\r\nSessions=0\r\nCacheMegabytes=0\r\n", 0, 0, 3, 256, 0, 4, 64},  // no bound
      {"[LIMITS]\r\nSessionsPerAddress=-5\r\nSessions=many\r\nCacheMegabytes=-1\r\n", 1000, 4000, 3, 256, 256, 4, 64},
      // Requests and connections of an address have a bound always: 1-100000, as tessaro's.
      {"[LIMITS]\r\nMaxRequestsPerAddress=0\r\nMaxConnectionsPerAddress=100001\r\n", 1000, 4000, 3, 256, 256, 4, 64},
      {"[LIMITS]\r\nMaxRequestsPerAddress=1\r\nMaxConnectionsPerAddress=100000\r\n", 1000, 4000, 3, 256, 256, 1,
       100000},
      {"[LIMITS]\r\nMaxRequestsPerAddress=-3\r\nMaxConnectionsPerAddress=lots\r\n", 1000, 4000, 3, 256, 256, 4, 64},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ini);
    // The file is written over for each case, so a key of the case before cannot linger.
    std::ofstream(dir / "port.ini", std::ios::trunc) << c.ini;
    const TLimitSettings limits = TLimitSettings::Read(dir);
    EXPECT_EQ(limits.SessionsPerAddress, c.perAddress);
    EXPECT_EQ(limits.Sessions, c.sessions);
    EXPECT_EQ(limits.DownloadsPerSession, c.downloads);
    EXPECT_EQ(limits.DownloadMegabytes, c.megabytes);
    EXPECT_EQ(limits.CacheMegabytes, c.cache);
    EXPECT_EQ(limits.MaxRequestsPerAddress, c.requests);
    EXPECT_EQ(limits.MaxConnectionsPerAddress, c.connections);
  }
}

// Blanks go inside the number as well as around it, while the decimal comma stays. Text of blanks
// alone gives an empty string, not a zero.
TEST(BrimvallExport, StripNumberDropsBlanksAndPercentSigns) {
  EXPECT_EQ(TIWUserSession::StripNumber(" 1 234,50 % "), "1234,50");
  EXPECT_EQ(TIWUserSession::StripNumber("  "), "");
  EXPECT_EQ(TIWUserSession::FirstSectionOf(TIWUserSession::AmountFormat), "### ### ### ### ###.00");
}

// Periods are written YYMM. From 2511 to 2602 the months alone would ask for P between 11 and 2,
// which no row meets, so year and month are joined: 2025 * 100 + 11 = 202511. Within one year the
// year is bound once and the months as a range. The upper end 13 passes through as given, so a
// period may lie past December.
TEST(BrimvallAccountStatement, PeriodsAcrossYearsUseTheCombinedNumberWithinAYearTheMonths) {
  struct TCase {
    const char *from, *tom, *clause;
    std::vector<std::int64_t> values;
  } cases[] = {
      {"2511", "2602", " and Y * 100 + P between :p1 and :p2", {202511, 202602}},
      {"2601", "2603", " and Y = :p1 and P between :p2 and :p3", {2026, 1, 3}},
      {"2601", "2613", " and Y = :p1 and P between :p2 and :p3", {2026, 1, 13}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.from);
    // A new statement per case, since the numbering of :p1 and onwards goes on from the parameters
    // a statement already holds.
    TStatement statement;
    EXPECT_EQ(PeriodClause(statement, "Y", "P", c.from, c.tom), c.clause);
    std::vector<std::int64_t> bound;
    // Params is read in binding order, which must agree with the numbers in the clause.
    for (const auto& [name, value] : statement.Params) bound.push_back(value.AsLargeInt());
    EXPECT_EQ(bound, c.values);
  }
}

// The part picks the column: 1 gives TKTOB and SKTOB, 9 gives TKTOJ and SKTOJ. Parts -1 and 11
// have no column, so the row adds neither text nor values. Values are trimmed, and an empty upper
// end becomes "9999999999", so " 100 " with no end reads as from 100 upwards.
TEST(BrimvallAccountStatement, FilterRowsTakeColumnsOnlyFromTheTablesAndBindEveryValue) {
  struct TCase {
    TFilterRow row;
    const char *trans, *saldon;
    std::vector<std::string> values;
  } cases[] = {
      {{-1, "100", "200", false}, "", "", {}},
      {{1, " 100 ", "", false},
       " and (trim(TKTOB) between :p1 and :p2)",
       " and (trim(SKTOB) between :p1 and :p2)",
       {"100", "9999999999"}},
      {{9, "1", "2", true},
       " and not (trim(TKTOJ) between :p1 and :p2)",
       " and not (trim(SKTOJ) between :p1 and :p2)",
       {"1", "2"}},
      // The transaction type filters the transactions; the balances have no such column.
      {{TranstypPart, "816", "816", false},
       " and (trim(cast(TTYP as char(10))) between :p1 and :p2)",
       "",
       {"816", "816"}},
      {{11, "1'; drop", "2", false}, "", "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.row.Part);
    // Two statements, so that both clauses count from :p1.
    TStatement trans, saldon;
    EXPECT_EQ(TransFilterClause(trans, c.row), c.trans);
    EXPECT_EQ(SaldonFilterClause(saldon, c.row), c.saldon);
    // The values are read from trans, which gets a clause for the transaction type where saldon
    // gets none.
    std::vector<std::string> bound;
    for (const auto& [name, value] : trans.Params) bound.push_back(value.AsString());
    EXPECT_EQ(bound, c.values);
  }
}

// The shown value is :p5 because four parameters come before it: the company, then the year 2025
// and the months 1 and 3 of the period. A filter row or a period across years would change that
// number.
TEST(BrimvallAccountStatement, TheShownValueIsBoundPaddedOrAsAPrefix) {
  TAccountRequest request{
      .Company = "001", .From = "2501", .Tom = "2503", .ShownPart = 2, .Value = "6'3", .Summera = false, .Rows = {}};
  TStatement trans = BuildTransSQL(request);
  EXPECT_NE(trans.SQL.find(" and TKTOC = :p5"), std::string::npos) << trans.SQL;
  // The quote in the value would end a string literal, so the value may appear only among the
  // parameters.
  EXPECT_EQ(trans.SQL.find("6'3"), std::string::npos);
  // The value is filled with blanks to ten characters for the comparison with "=".
  EXPECT_EQ(trans.Params.back().second.AsString(), "6'3       ");
  // With Summera set the value becomes a prefix: "6'3%" also finds longer values that begin with
  // 6'3.
  request.Summera = true;
  TStatement saldon = BuildSaldonSQL(request);
  EXPECT_NE(saldon.SQL.find(" and SKTOC like :p5"), std::string::npos) << saldon.SQL;
  EXPECT_EQ(saldon.Params.back().second.AsString(), "6'3%");
  EXPECT_EQ(saldon.Params.front().second.AsString(), "001");
}

// Dates are YYMMDD numbers, so a plain comparison orders them within a century. With 251231 as
// today, a due date of 251230 is overdue and 251231 itself is not. Overdue comes before accounted:
// the second case has an accounting date and is still "Förfallen". An accounting date of 0 means
// not accounted.
TEST(BrimvallInbox, StatusIsTheOwnTextElseOverdueElseAccountedOrNot) {
  struct TCase {
    const char* own;
    std::int64_t due, accounted;
    const char* status;
  } cases[] = {
      {"Väntar", 250101, 0, "Väntar"},  // own text even when overdue
      {"", 251230, 251201, "Förfallen"},
      {"", 251231, 251201, "Ej attesterad"},
      {"", 260101, 0, "Ej konterad"},
  };
  for (const TCase& c : cases) EXPECT_EQ(TIWUserSession::AttestStatus(c.own, c.due, 251231, c.accounted), c.status);
}

}  // namespace
}  // namespace kalvora::supplierweb
