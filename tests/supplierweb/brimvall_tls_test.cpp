// brimvall's secure listener: port.ini's SSLPort with a certificate and key beside the
// program serves the same application over TLS (a session begun there goes on over the
// plain port); a key file that is missing or encrypted is logged and told on the terminal,
// and the plain port serves alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/service/eventlog.h"
#include "supplierweb/servercontroller.h"
#include "tests/support/loopback.h"
#include "tests/support/processstate.h"
#include "tests/support/readback.h"
#include "tests/support/tempfolder.h"

namespace kalvora::supplierweb {
namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::TRawClient;

// Ports end at 65535, so the cast loses nothing. The qualified name is needed: without it the
// function would call itself.
std::uint16_t FreePort() { return static_cast<std::uint16_t>(testsupport::FreePort()); }

// Reads the value of a form field from the page. The value attribute must follow the name
// attribute directly; a field that is absent or written otherwise gives an empty string, which the
// callers check for. The text is returned as it stands in the HTML, with no entities decoded.
std::string Field(const std::string& page, const std::string& name) {
  const std::string marker = "name=\"" + name + "\" value=\"";
  const std::size_t at = page.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + marker.size();
  return page.substr(begin, page.find('"', begin) - begin);
}

// GoogleTest makes a new fixture object for each test, so the folder, certificate and settings of
// one test do not reach the next.
class BrimvallTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // openssl does not create folders, so this one must exist before the key is written.
    fs::create_directories(FFolder / "certs");
    fs::copy_file(fs::path(KALVORA_HOST_DIR) / "Tessaro.ini", FFolder / "Tessaro.ini",
                  fs::copy_options::overwrite_existing);
    int status = 0;
    const std::string certs = (FFolder / "certs").string();
    // A self-signed certificate serves as its own root for the client. It names localhost as a
    // subject alternative name, since that is where clients look for the host, and -nodes leaves
    // the key without a pass phrase so that the listener can load it unattended.
    RunCommand(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost -keyout '" +
            certs + "/brimvall.key' -out '" + certs + "/brimvall.crt' 2>&1",
        &status);
    // A fatal failure in SetUp keeps the test body from running without a certificate.
    ASSERT_EQ(status, 0);
  }

  // The file names are relative to the program folder, as the full path in the log entry of the
  // missing key shows. Call this before the controller is made.
  void WritePortIni(std::uint16_t port, std::uint16_t sslPort, const std::string& keyFile) {
    std::ofstream(FFolder / "port.ini") << "[PORTS]\r\nPort=" << port << "\r\nSSLPort=" << sslPort
                                        << "\r\nCertFile=certs/brimvall.crt\r\nKeyFile=" << keyFile << "\r\n";
  }

  // A GET over TLS, the server's certificate checked: the status and the page.
  std::string FetchTls(std::uint16_t port, const std::string& target, int& status) {
    // The certificate from SetUp is handed over as the one to check against. The client prints the
    // HTTP status on a line of its own ahead of the page, while status receives the exit code of
    // the command.
    return RunCommand(std::string("python3 '") + KALVORA_TLS_CLIENT + "' fetch " + std::to_string(port) + " '" +
                          (FFolder / "certs" / "brimvall.crt").string() + "' '" + target + "'",
                      &status);
  }

  // Must stay declared before FFolder: members are initialised in order of declaration, and
  // FFolder takes its path from this one.
  testsupport::TTempFolder FTemp{"brimvall-tls"};
  fs::path FFolder = FTemp.Path();
};

TEST_F(BrimvallTls, TheStartPageAnswersOverTlsAndItsSessionGoesOnOverThePlainPort) {
  const std::uint16_t port = FreePort(), sslPort = FreePort();
  WritePortIni(port, sslPort, "certs/brimvall.key");
  // Made before the controller starts, so that entries written during the start are caught.
  service::TEventLogCapture events;
  TIWServerController controller(
      {.ProgramFolder = FFolder, .BindAddress = "127.0.0.1", .Clock = nullptr, .MachineName = ""});
  ASSERT_TRUE(controller.ServiceExecute());
  EXPECT_EQ(controller.Application().SecurePort(), sslPort);
  EXPECT_TRUE(events.Entries().empty());

  int status = 0;
  const std::string page = FetchTls(sslPort, "/start?company=001&command=levreg", status);
  ASSERT_EQ(status, 0) << page;
  // The exit code above tells that the exchange worked; this line tells that the server answered
  // 200.
  ASSERT_EQ(page.rfind("200\n", 0), 0u) << page.substr(0, 500);
  const std::string session = Field(page, "wf_session");
  ASSERT_FALSE(session.empty()) << page.substr(0, 2000);

  TRawClient plain(port);
  // The session is named in the form body and not tied to the connection, which is what lets it
  // move from the secure port to the plain one.
  const std::string body = "wf_session=" + session + "&wf_form=1&wf_event=IWTimer1&wf_kind=timer";
  const auto answer = plain.Request(
      "POST /exec HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 Gecko\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(Field(answer.Body, "wf_session"), session);  // the same session, not a new start
  // One session in total shows that both listeners feed the same application; a second start would
  // have made it two.
  EXPECT_EQ(controller.Application().Sessions().Count(), 1u);
  controller.ServiceStop();
}

TEST_F(BrimvallTls, AMissingKeyFileIsLoggedAndThePlainPortServesAlone) {
  const std::uint16_t port = FreePort(), sslPort = FreePort();
  WritePortIni(port, sslPort, "certs/missing.key");
  service::TEventLogCapture events;
  TIWServerController controller(
      {.ProgramFolder = FFolder, .BindAddress = "127.0.0.1", .Clock = nullptr, .MachineName = ""});
  // The start succeeds although the secure listener cannot be set up; the failure shows in
  // SecurePort and in the log.
  ASSERT_TRUE(controller.ServiceExecute());
  EXPECT_EQ(controller.Application().SecurePort(), 0);

  const auto entries = events.Entries();
  // Fatal, because the checks below index the first entry.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].EventId, 101);
  const std::string missing = (FFolder / "certs" / "missing.key").string();
  EXPECT_NE(entries[0].Text.find(missing), std::string::npos) << entries[0].Text;
  EXPECT_NE(entries[0].Text.find("No such file"), std::string::npos) << entries[0].Text;
  EXPECT_NE(entries[0].Text.find("serving port " + std::to_string(port) + " only"), std::string::npos);

  TRawClient plain(port);
  const auto answer = plain.Request(
      "GET /start?company=001&command=levreg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "User-Agent: Mozilla/5.0 Gecko\r\n\r\n");
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK");
  // The braces matter: with parentheses the statement would declare a client named sslPort and
  // connect nowhere. TRawClient throws when the connection is refused.
  EXPECT_THROW(TRawClient{sslPort}, std::runtime_error);  // nothing listens there
  controller.ServiceStop();
}

// A key with a pass phrase: refused with event 101 and the same line on the terminal,
// without waiting for the phrase (standard input here is open and empty, as a terminal
// nobody types at); the plain port serves alone.
TEST_F(BrimvallTls, AnEncryptedKeyIsRefusedWithoutAPromptAndThePlainPortServesAlone) {
  int status = 0;
  const std::string certs = (FFolder / "certs").string();
  // Encrypts the key that SetUp made, so it still belongs to the certificate and the pass phrase
  // is the only obstacle.
  RunCommand("openssl pkey -in '" + certs + "/brimvall.key' -aes256 -passout pass:Hemligt-1 -out '" + certs +
                 "/encrypted.key' 2>&1",
             &status);
  ASSERT_EQ(status, 0);
  const std::uint16_t port = FreePort(), sslPort = FreePort();
  WritePortIni(port, sslPort, "certs/encrypted.key");
  // Must be in place before ServiceExecute, where the key is loaded; a prompt would then wait for
  // input that does not come.
  const testsupport::TWaitingStdin waiting;
  service::TEventLogCapture events;
  // A temporary file stands in for the terminal, so that what is written there can be read back;
  // it is removed when closed.
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  TIWServerController controller(
      {.ProgramFolder = FFolder, .BindAddress = "127.0.0.1", .Clock = nullptr, .MachineName = ""});
  {
    // The echo lives only for this block, so it has ended before the file is read.
    const service::TTerminalEcho echo(terminal);  // as the program starts
    ASSERT_TRUE(controller.ServiceExecute());
  }
  EXPECT_EQ(controller.Application().SecurePort(), 0);

  const auto entries = events.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].EventId, 101);
  const std::string key = (FFolder / "certs" / "encrypted.key").string();
  EXPECT_NE(entries[0].Text.find("\"" + key + "\" is encrypted with a pass phrase"), std::string::npos)
      << entries[0].Text;
  // A stream opened for both needs a repositioning between writing and reading, and the text is to
  // be read from its start.
  std::rewind(terminal);
  std::string told(4096, '\0');
  // Cuts the buffer to the bytes actually read, as the comparison below is exact.
  told.resize(std::fread(told.data(), 1, told.size(), terminal));
  std::fclose(terminal);
  // Equality and not a search: the terminal gets the same text as the log, with the program's
  // ident in front, and nothing more, such as a prompt.
  EXPECT_EQ(told, service::EventLogIdent() + ": " + entries[0].Text + "\n");

  TRawClient plain(port);
  const auto answer = plain.Request(
      "GET /start?company=001&command=levreg HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "User-Agent: Mozilla/5.0 Gecko\r\n\r\n");
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK");
  controller.ServiceStop();
}

}  // namespace
}  // namespace kalvora::supplierweb
