// brimvall's rules in the test process: the base address taken from a Referer, the
// settings of port.ini, the supplier link of a clicked row, numbers stripped for export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "supplierweb/servercontroller.h"
#include "supplierweb/usersession.h"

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
  const auto dir = std::filesystem::temp_directory_path() / ("brimvall-ports-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EQ(TPortSettings::Read(dir).Port, 7777);
  EXPECT_EQ(TPortSettings::Read(dir).SSLPort, 0);
  std::ofstream(dir / "Port.INI") << "[PORTS]\r\nPort=8123\r\nSSLPort=8443\r\n";
  EXPECT_EQ(TPortSettings::Read(dir).Port, 8123);
  EXPECT_EQ(TPortSettings::Read(dir).SSLPort, 8443);
  std::filesystem::remove_all(dir);
}

TEST(BrimvallExport, StripNumberDropsBlanksAndPercentSigns) {
  EXPECT_EQ(TIWUserSession::StripNumber(" 1 234,50 % "), "1234,50");
  EXPECT_EQ(TIWUserSession::StripNumber("  "), "");
  EXPECT_EQ(TIWUserSession::FirstSectionOf(TIWUserSession::AmountFormat), "### ### ### ### ###.00");
}

}  // namespace
}  // namespace kalvora::supplierweb
