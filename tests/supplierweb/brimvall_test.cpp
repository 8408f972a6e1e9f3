// brimvall's rules in the test process: the base address taken from a Referer, the
// settings of port.ini, the supplier link of a clicked row, numbers stripped for export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "supplierweb/kontostatement.h"
#include "supplierweb/servercontroller.h"
#include "supplierweb/usersession.h"
#include "tests/support/tempfolder.h"

namespace kalvora::supplierweb {
namespace {

TEST(BrimvallBaseAddress, OnlyAnHttpRefererOfThisMachineGivesSchemeHostAndPort) {
  const std::vector<std::string> trusted{"kalvora01", "localhost:7777"};
  struct TCase {
    const char* referer;
    const char* base;
  } cases[] = {
      {"http://kalvora01:8080/saldo.dll/menu?ftg=001", "http://kalvora01:8080/"},
      {"https://kalvora01:8443/x", "https://kalvora01:8443/"},   // cut at a fixed position before
      {"HTTP://LOCALHOST:8080/", "http://LOCALHOST:8080/"},
      {"http://localhost/saldo.dll", "http://localhost/"},
      {"http://kalvora01:8080", ""},                 // no path after the host
      {"http://evil.example:8080/kalvora01/", ""},   // a forged Referer: another host
      {"http://kalvora01@evil.example/", ""},        // user information
      {"http://kalvora01.evil.example/", ""},
      {"ftp://kalvora01/x", ""},
      {"javascript:alert(1)//kalvora01/", ""},
      {"", ""},
      {"http://kalvora01:80\"><x/", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(BaseAddressFromReferer(c.referer, trusted), c.base) << c.referer;
}

TEST(BrimvallSettings, PortIniGivesThePortsAndDefaultsTo7777) {
  const testsupport::TTempFolder folder("brimvall-ports");
  const std::filesystem::path& dir = folder.Path();
  EXPECT_EQ(TPortSettings::Read(dir).Port, 7777);
  EXPECT_EQ(TPortSettings::Read(dir).SSLPort, 0);
  std::ofstream(dir / "Port.INI") << "[PORTS]\r\nPort=8123\r\nSSLPort=8443\r\n";
  EXPECT_EQ(TPortSettings::Read(dir).Port, 8123);
  EXPECT_EQ(TPortSettings::Read(dir).SSLPort, 8443);
}

TEST(BrimvallExport, StripNumberDropsBlanksAndPercentSigns) {
  EXPECT_EQ(TIWUserSession::StripNumber(" 1 234,50 % "), "1234,50");
  EXPECT_EQ(TIWUserSession::StripNumber("  "), "");
  EXPECT_EQ(TIWUserSession::FirstSectionOf(TIWUserSession::AmountFormat), "### ### ### ### ###.00");
}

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
    TStatement statement;
    EXPECT_EQ(PeriodClause(statement, "Y", "P", c.from, c.tom), c.clause);
    std::vector<std::int64_t> bound;
    for (const auto& [name, value] : statement.Params) bound.push_back(value.AsLargeInt());
    EXPECT_EQ(bound, c.values);
  }
}

TEST(BrimvallAccountStatement, FilterRowsTakeColumnsOnlyFromTheTablesAndBindEveryValue) {
  struct TCase {
    TFilterRow row;
    const char *trans, *saldon;
    std::vector<std::string> values;
  } cases[] = {
      {{-1, "100", "200", false}, "", "", {}},
      {{1, " 100 ", "", false}, " and (trim(TKTOB) between :p1 and :p2)", " and (trim(SKTOB) between :p1 and :p2)",
       {"100", "9999999999"}},
      {{9, "1", "2", true}, " and not (trim(TKTOJ) between :p1 and :p2)", " and not (trim(SKTOJ) between :p1 and :p2)",
       {"1", "2"}},
      // The transaction type filters the transactions; the balances have no such column.
      {{TranstypPart, "816", "816", false}, " and (trim(cast(TTYP as char(10))) between :p1 and :p2)", "", {"816", "816"}},
      {{11, "1'; drop", "2", false}, "", "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.row.Part);
    TStatement trans, saldon;
    EXPECT_EQ(TransFilterClause(trans, c.row), c.trans);
    EXPECT_EQ(SaldonFilterClause(saldon, c.row), c.saldon);
    std::vector<std::string> bound;
    for (const auto& [name, value] : trans.Params) bound.push_back(value.AsString());
    EXPECT_EQ(bound, c.values);
  }
}

TEST(BrimvallAccountStatement, TheShownValueIsBoundPaddedOrAsAPrefix) {
  TAccountRequest request{
      .Company = "001", .From = "2501", .Tom = "2503", .ShownPart = 2, .Value = "6'3", .Summera = false, .Rows = {}};
  TStatement trans = BuildTransSQL(request);
  EXPECT_NE(trans.SQL.find(" and TKTOC = :p5"), std::string::npos) << trans.SQL;
  EXPECT_EQ(trans.SQL.find("6'3"), std::string::npos);
  EXPECT_EQ(trans.Params.back().second.AsString(), "6'3       ");
  request.Summera = true;
  TStatement saldon = BuildSaldonSQL(request);
  EXPECT_NE(saldon.SQL.find(" and SKTOC like :p5"), std::string::npos) << saldon.SQL;
  EXPECT_EQ(saldon.Params.back().second.AsString(), "6'3%");
  EXPECT_EQ(saldon.Params.front().second.AsString(), "001");
}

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
