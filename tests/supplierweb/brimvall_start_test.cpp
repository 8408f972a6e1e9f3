// The real brimvall when it cannot start: a port that another process holds ends the program
// with status 1, event 101 in the event log, and the same reason on standard error, so that
// whoever started it sees why (also where the host keeps no syslog).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/loopback.h"
#include "tests/support/readback.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;
using kalvora::testsupport::RunCommand;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BrimvallStart, APortThatIsTakenEndsTheProgramAndTellsTheTerminal) {
  const kalvora::testsupport::TTempFolder temp("brimvall-start");
  const fs::path folder = temp.Path();
  fs::copy_file(BRIMVALL_BINARY, folder / "brimvall");
  std::optional<kalvora::testsupport::TSilentListener> taken(std::in_place, true);  // on every address
  const int port = taken->Port();
  std::ofstream(folder / "port.ini") << "[PORTS]\r\nPort=" << port << "\r\n";

  int status = 0;
  const std::string dir = folder.string();
  RunCommand("BRIMVALL_EVENTLOG_FILE='" + dir + "/eventlog.txt' '" + dir + "/brimvall' </dev/null >/dev/null 2>'" +
                 dir + "/stderr.txt'",
             &status);
  taken.reset();
  EXPECT_EQ(status, 1);
  const std::string log = ReadFile(folder / "eventlog.txt");
  EXPECT_EQ(log.rfind("[101] Application error: EHttpServerError:\r\n", 0), 0u) << log;
  EXPECT_EQ(log.find("[", 1), std::string::npos) << "one entry only: " << log;
  const std::string terminal = ReadFile(folder / "stderr.txt");
  EXPECT_EQ(terminal.rfind("Kalvora: Application error: EHttpServerError: ", 0), 0u) << terminal;
  EXPECT_NE(terminal.find(std::to_string(port)), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find('\n'), terminal.size() - 1) << "one line: " << terminal;
}

}  // namespace
