// The administrator's settings reload through the real program, against an OpenLDAP
// directory of the tests' own (fixture "slapd").
#include <gtest/gtest.h>

#include "platform/http/request.h"
#include "tests/reportservice/support.h"

namespace kalvora::reportservice::test {
namespace {

// Runs the real program against a live directory server and calls its settings reload over HTTP.
// Each test has Start write Tessaro.ini and launch a process of its own, then sends Basic
// credentials built by Credentials and Base64. Start must come first, since it sets the Port that
// the requests use. The answers are judged by status line and page text.
std::string Base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the unsigned char casts, the bytes of "Å" could be negative and their sign bits
    // would overwrite the other bytes in v.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes remain, padded with "=" to four characters: "a" gives "YQ==" and "ab" gives
    // "YWI=".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Credentials(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
}

class AdminRefresh : public ::testing::Test {
 protected:
  // extra follows the last key of [Settings], so its lines become further keys of that section.
  void Start(const std::string& extra) {
    const std::string directory = ReadFile(fs::path(KALVORA_SLAPD_DIR) / "port");
    ASSERT_FALSE(directory.empty()) << "no directory server";
    // Called once per start attempt, so the file names the port being tried.
    const auto writeSettings = [&](int port) {
      WriteFile(Folder.Path() / "Tessaro.ini",
                "[Settings]\r\nPort=" + std::to_string(port) +
                    "\r\nLDAPServer=127.0.0.1:" + directory.substr(0, directory.find('\n')) +
                    "\r\nDomain=kalvora.test,ou=people,dc=kalvora,dc=test\r\nAdministrator=uid=adm1\r\n" + extra);
    };
    std::string why;
    Server = StartOnFreePort(TESSARO_BINARY, Folder.Path(), writeSettings, Port, {}, &why);
    ASSERT_NE(Server, nullptr) << why;
  }
  // Declared before Server and so destroyed after it: the process is stopped while its folder
  // object still exists.
  TTempFolder Folder;
  int Port = 0;
  std::unique_ptr<TTessaroProcess> Server;
};

TEST_F(AdminRefresh, AdministratorReloadsTheSettings) {
  Start("");
  const TRawResponse ok = Get(Port, "/admin.dll/refresh", Credentials("uid=adm1", "Åtkomst-adm1"));
  EXPECT_EQ(ok.StatusLine, "HTTP/1.1 200 OK");
  // The page is ISO-8859-1, where å is the single byte E5, hence the escapes.
  EXPECT_NE(ok.Body.find("<p>Servern har nu \xe5terstartats. Klicka p\xe5 l\xe4nken nedan.</p>"), std::string::npos)
      << ok.Body;

  const TRawResponse wrong = Get(Port, "/admin.dll/refresh", Credentials("uid=adm1", "fel"));
  EXPECT_EQ(wrong.StatusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(wrong.Header("WWW-Authenticate"), "Basic realm=\"Administration Kalvora\"");
  EXPECT_EQ(wrong.Body, "<html><body><BR><H4>401 - Fel i beh\xf6righetskontroll</H4></body></html>");

  // A user who is no administrator is refused even with a valid directory password.
  EXPECT_EQ(Get(Port, "/admin.dll/refresh", Credentials("uid=adm2", "Adm2-lösen")).StatusLine,
            "HTTP/1.1 401 Unauthorized");
}

TEST_F(AdminRefresh, AFailedReloadGivesTheInternalErrorPage) {
  // A host user with a host that cannot be reached: the reload's lookups fail.
  Start("User=u1\r\nDatabaseName=LIB;Database=/nonexistent/qs36f.sqlite\r\n");
  const TRawResponse answer = Get(Port, "/admin.dll/refresh", Credentials("uid=adm1", "Åtkomst-adm1"));
  // A failed reload also answers 200, so only the body tells it from a success.
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.Body.rfind("<html><body><BR><H4>Internt programfel</H4>", 0), 0u) << answer.Body;
  EXPECT_NE(answer.Body.find("Detaljerad felbeskrivning: EcsSQLError: "), std::string::npos);
  EXPECT_EQ(answer.Body.find("\xe5terstartats"), std::string::npos);
}

}  // namespace
}  // namespace kalvora::reportservice::test
