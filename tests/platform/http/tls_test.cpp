// The server with TLS: real TLS clients (Python's ssl module, checking the certificate the
// test makes with the openssl tool) over loopback; plain HTTP and a stalled handshake sent
// to the TLS port; certificates and keys that cannot be loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/server.h"
#include "tests/support/loopback.h"
#include "tests/support/processstate.h"
#include "tests/support/readback.h"
#include "tests/support/tempfolder.h"

using namespace kalvora::http;
using kalvora::testsupport::RunCommand;
using kalvora::testsupport::TRawClient;
using kalvora::testsupport::TTempFolder;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TlsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Temp = std::make_unique<TTempFolder>("kalvora-tls");
    Folder = Temp->Path();
    const std::string dir = Folder.string();
    int status = 0;
    RunCommand(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost -keyout '" +
            dir + "/key.pem' -out '" + dir + "/cert.pem' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << "openssl req";
    RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + dir + "/other.pem' 2>&1",
               &status);
    ASSERT_EQ(status, 0) << "openssl genpkey";
    std::string big(3'000'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
    std::ofstream(Folder / "big.bin", std::ios::binary) << big;
    BigDigest = RunCommand("sha256sum '" + dir + "/big.bin'", &status).substr(0, 64);
  }
  static void TearDownTestSuite() { Temp.reset(); }

  static THttpServerOptions Options() {
    THttpServerOptions options;
    options.BindAddress = "127.0.0.1";
    options.Port = 0;
    options.Tls.CertificateFile = (Folder / "cert.pem").string();
    options.Tls.KeyFile = (Folder / "key.pem").string();
    return options;
  }

  static void Handle(const THttpRequest& request, THttpResponse& response) {
    if (request.Document() == "/echo") response.SetContentStream(request.Body());
    else if (request.Document() == "/big") response.SetContentFile(Folder / "big.bin");
    else response.SetContentText("hello " + std::to_string(request.RemotePort()));
  }

  // Runs a scenario of the TLS client against the server; its lines.
  static std::vector<std::string> Client(const std::string& scenario, std::uint16_t port) {
    int status = 0;
    const std::string output = RunCommand(std::string("python3 '") + KALVORA_TLS_CLIENT + "' " + scenario + " " +
                                              std::to_string(port) + " '" + (Folder / "cert.pem").string() + "'",
                                          &status);
    EXPECT_EQ(status, 0) << scenario << ":\n" << output;
    return Lines(output);
  }

  // Runs a scenario that prints one line against a server of its own; that line.
  static std::string OnlyLine(const std::string& scenario, const THttpServerOptions& options) {
    THttpServer server(options, Handle);
    server.Start();
    const auto lines = Client(scenario, server.Port());
    EXPECT_EQ(lines.size(), 1u) << scenario;
    return lines.empty() ? std::string() : lines[0];
  }

  static inline std::unique_ptr<TTempFolder> Temp;
  static inline fs::path Folder;
  static inline std::string BigDigest;
};

TEST_F(TlsServer, GetPostKeepAliveAndALargeFileOnOneConnectionAndNothingBelowTls12) {
  THttpServer server(Options(), Handle);
  server.Start();
  const auto lines = Client("session", server.Port());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("200 hello ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], lines[0]);  // the same client port: one keep-alive connection
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], "200 echo 256000 True");
  EXPECT_EQ(lines[4], "200 big 3000000 " + BigDigest);
  EXPECT_EQ(lines[5], "TLSv1.3");
  EXPECT_EQ(lines[6], "200 TLSv1.2");
  EXPECT_EQ(lines[7], "refused TLSV1_ALERT_PROTOCOL_VERSION");  // the server's alert, not the client's refusal
}

TEST_F(TlsServer, PipelinedRequestsAndAContinueAreAnsweredInOrder) {
  THttpServer server(Options(), Handle);
  server.Start();
  const auto lines = Client("pipeline", server.Port());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("HTTP/1.1 200 OK hello ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "HTTP/1.1 200 OK abcde");
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], "HTTP/1.1 100 Continue");
  EXPECT_EQ(lines[4], "HTTP/1.1 200 OK wxyz");
}

TEST_F(TlsServer, PlainHttpAndAStalledHandshakeAreClosedWhileOthersAreServed) {
  THttpServerOptions options = Options();
  options.HeaderTimeout = std::chrono::milliseconds(1000);
  THttpServer server(options, Handle);
  server.Start();
  const std::uint16_t port = server.Port();

  TRawClient plain(port, 10);
  plain.Send(kalvora::testsupport::GetRequest("/hello"));
  EXPECT_EQ(plain.ReadToEnd().find("HTTP/"), std::string::npos);  // no answer, at most a TLS alert

  // One client stops inside its ClientHello, one sends nothing at all; the keep-alive
  // timeout (15 s) is longer than the clients wait (10 s): the handshake's limit closes them.
  TRawClient stalled(port, 10), silent(port, 10);
  stalled.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
  const auto lines = Client("hello", port);  // served meanwhile
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("200 hello ", 0), 0u);
  EXPECT_TRUE(stalled.ClosedByServer());
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_EQ(Client("hello", port).size(), 1u);  // and after
}

TEST_F(TlsServer, ACertificateOrKeyThatCannotBeLoadedStopsStartNamingTheFile) {
  const std::string dir = Folder.string();
  std::ofstream(Folder / "garbage.pem") << "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
  struct TCase {
    std::string cert, key;
    std::vector<std::string> words;  // the message names these
  } cases[] = {
      {dir + "/missing.pem", dir + "/key.pem", {"certificate", dir + "/missing.pem", "No such file"}},
      {dir + "/cert.pem", dir + "/missing-key.pem", {"key", dir + "/missing-key.pem", "No such file"}},
      {dir + "/cert.pem", dir + "/garbage.pem", {"key", dir + "/garbage.pem"}},
      {dir + "/key.pem", dir + "/key.pem", {"certificate", dir + "/key.pem"}},
      {dir + "/cert.pem", dir + "/other.pem", {"key", dir + "/other.pem", "mismatch"}},  // another key
      {dir + "/cert.pem", "", {"key file"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.cert + " " + c.key);
    THttpServerOptions options = Options();
    options.Tls.CertificateFile = c.cert;
    options.Tls.KeyFile = c.key;
    THttpServer server(options, Handle);
    try {
      server.Start();
      ADD_FAILURE() << "started";
    } catch (const EHttpServerError& error) {
      for (const std::string& word : c.words)
        EXPECT_NE(std::string(error.what()).find(word), std::string::npos) << error.what();
    }
    EXPECT_FALSE(server.Active());
  }
}

// A key with a pass phrase is refused at once, saying so: a service has nobody to type it,
// and OpenSSL's own prompt would wait on the terminal (here: on an open, empty stdin).
TEST_F(TlsServer, AnEncryptedKeyIsRefusedWithoutAskingForItsPassPhrase) {
  const std::string dir = Folder.string();
  int status = 0;
  RunCommand(
      "openssl pkey -in '" + dir + "/key.pem' -aes256 -passout pass:Hemligt-1 -out '" + dir + "/encrypted.pem' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << "openssl pkey";
  const kalvora::testsupport::TWaitingStdin waiting;
  THttpServerOptions options = Options();
  options.Tls.CertificateFile = dir + "/cert.pem";
  options.Tls.KeyFile = dir + "/encrypted.pem";
  THttpServer server(options, Handle);
  try {
    server.Start();
    ADD_FAILURE() << "started";
  } catch (const EHttpServerError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("\"" + dir + "/encrypted.pem\" is encrypted with a pass phrase"), std::string::npos)
        << message;
  }
  EXPECT_FALSE(server.Active());
}

TEST_F(TlsServer, SixtyFourClientsAtOnceEachWithFiveRequests) {
  EXPECT_EQ(OnlyLine("many", Options()), "64 320");
  // The plain path of another server is unaffected in the same process.
  THttpServerOptions plainOptions = Options();
  plainOptions.Tls = {};
  THttpServer plain(plainOptions, Handle);
  plain.Start();
  TRawClient client(plain.Port());
  EXPECT_EQ(client.Request(kalvora::testsupport::GetRequest("/echo")).StatusLine, "HTTP/1.1 200 OK");
}

// Clients on a slow link (each flight of the handshake leaving 0.3 s after the server's
// came, so that a handshake takes about a second) coming one after another from one
// address are no slow clients: with a bound of 2 incomplete headers, none is cut.
TEST_F(TlsServer, HandshakesOverASlowLinkAreNotCutByTheIncompleteHeaderBound) {
  THttpServerOptions options = Options();
  options.MaxIncompletePerAddress = 2;
  EXPECT_EQ(OnlyLine("slowlink", options), "10 10");
}

// Handshakes that a client sends a byte at a time, so that each byte comes well within
// half a second but the handshake makes no step, keep the server waiting by their own
// time: at the address's cap they give way to the address's other users, who are answered.
TEST_F(TlsServer, TrickledHandshakesGiveWayToTheOtherUsersOfTheirAddressAtItsCap) {
  THttpServerOptions options = Options();
  options.MaxConnectionsPerAddress = 4;
  EXPECT_EQ(OnlyLine("trickle", options), "3 3");
}

// An answer that ends its connection arrives whole, ended by close_notify, although its
// client sent a large pipelined request behind it that the server never reads.
TEST_F(TlsServer, AnAnswerThatEndsItsConnectionArrivesWholeWhenTheClientSentMore) {
  EXPECT_EQ(OnlyLine("closepipelined", Options()), "HTTP/1.1 200 OK 3000000 clean");
}

}  // namespace
