// The menu on a demo host whose folder table lies under itself (demo/generate --with-cycle):
// the tree ends with an error line instead of recursing without end.
#include <gtest/gtest.h>

#include <regex>

#include "platform/text/encoding.h"
#include "tests/reportservice/support.h"

namespace kalvora::reportservice::test {
namespace {

TEST(SaldoCycle, AFolderUnderItselfEndsTheTreeWithAnErrorLine) {
  if (ReadFile(fs::path(KALVORA_CYCLE_HOST) / "data" / "QS36F.sqlite").find("Under sig sj") == std::string::npos)
    FAIL() << "demo/generate wrote no folder cycle (--with-cycle)";
  TTempFolder folder;
  const std::string demo = ReadFile(fs::path(KALVORA_CYCLE_HOST) / "Tessaro.ini");
  ASSERT_FALSE(demo.empty());
  int port = 0;
  std::string why;
  const auto started = StartOnFreePort(
      TESSARO_BINARY, folder.Path(),
      [&](int free) {
        WriteFile(folder.Path() / "Tessaro.ini",
                  std::regex_replace(demo, std::regex("Port=[0-9]+"), "Port=" + std::to_string(free)));
      },
      port, {"ODBCSYSINI=" + std::string(KALVORA_CYCLE_HOST)}, &why);
  ASSERT_NE(started, nullptr) << why;
  TTessaroProcess& program = *started;

  // "Cykel" (900) holds 910, which lists 900 again.
  const TRawResponse menu = Get(port, "/entrum.dll?ftg=001&avd=900", "Cookie: ftg=001\r\n");
  const std::string body = text::Cp1252ToUtf8(menu.Body);
  EXPECT_NE(body.find("<p class=\"error\">FEL: mappen 900 ligger under sig själv"), std::string::npos) << body;
  EXPECT_NE(body.find("</body></html>"), std::string::npos);
  // The sections that were opened are closed again.
  std::size_t opened = 0;
  for (std::size_t pos = body.find("<div class=\"section\""); pos != std::string::npos;
       pos = body.find("<div class=\"section\"", pos + 1))
    ++opened;
  EXPECT_EQ(opened, 2u);
  // The folder that lies directly under itself is no top folder: asking for it gives the
  // first folder, and the program answers on.
  const TRawResponse self = Get(port, "/entrum.dll?ftg=001&avd=990", "Cookie: ftg=001\r\n");
  EXPECT_NE(self.Body.find("</body></html>"), std::string::npos);
  EXPECT_FALSE(program.Exited());
}

}  // namespace
}  // namespace kalvora::reportservice::test
