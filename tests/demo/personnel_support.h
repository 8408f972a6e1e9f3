// Helpers of the end-to-end tests on the demo: a demo folder of its own with the running
// tessaro (a copy of the fixture's host, since the logins and the administration write into
// PADB.sqlite), Basic credentials, GET and form POST over loopback, answers read as UTF-8,
// and PADB read back through unixODBC and the SQLite driver.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo_odbc.h"
#include "tests/reportservice/support.h"

namespace personneltest {

namespace fs = std::filesystem;
using kalvora::reportservice::test::FreePort;
using kalvora::reportservice::test::RawRequest;
using kalvora::reportservice::test::TRawResponse;
using kalvora::reportservice::test::TTempFolder;
using kalvora::reportservice::test::TTessaroProcess;

inline std::string Base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kDigits[(value >> bits) & 63];
    }
  }
  if (bits > 0) out += kDigits[(value << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// The pages' windows-1252 bytes as UTF-8 (the letters the pages use all lie in Latin-1).
inline std::string ToUtf8(const std::string& latin1) {
  std::string out;
  for (const unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A UTF-8 form value percent-encoded in windows-1252, as a browser posts it from our pages.
inline std::string FormEncode(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size())
      c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    if (std::isalnum(static_cast<int>(c)) && c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c & 0xFF);
      out += hex;
    }
  }
  return out;
}

// "name=value&..." from UTF-8 pairs.
inline std::string Form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string body;
  for (const auto& [name, value] : pairs)
    body += (body.empty() ? "" : "&") + FormEncode(name) + "=" + FormEncode(value);
  return body;
}

struct TAnswer {
  std::string Status;
  std::string Body;  // UTF-8
  std::string Raw;   // as sent
  std::optional<std::string> ContentType;
};

// A demo folder of its own with the running tessaro: a copy of the fixture's host (the
// logins and the administration write into PADB.sqlite) and the settings that
// demo/write-settings writes for one login mode. more: further options of write-settings;
// settings: lines added to the section [Settings] of what it wrote.
class TDemoServer {
 public:
  // prepareData, when given, changes the copy of the demo host's files before the start.
  explicit TDemoServer(const std::string& login, const std::string& more = {}, const std::string& settings = {},
                       const std::function<void(const fs::path& data)>& prepareData = {}) {
    fs::copy(fs::path(KALVORA_DEMO_HOST) / "data", FFolder.Path() / "data", fs::copy_options::recursive);
    if (prepareData) prepareData(FFolder.Path() / "data");
    std::string why;
    FServer = kalvora::reportservice::test::StartOnFreePort(
        TESSARO_BINARY, FFolder.Path(), [&](int port) { WriteSettings(port, login, more, settings); }, FPort,
        {"ODBCSYSINI=" + FFolder.Path().string(), "ODBCINI=" + (FFolder.Path() / "odbc.ini").string()}, &why);
    if (!FServer) throw std::runtime_error("tessaro did not start: " + why);
  }
  ~TDemoServer() { FServer->Stop(); }
  TDemoServer(const TDemoServer&) = delete;
  TDemoServer& operator=(const TDemoServer&) = delete;

  int Port() const { return FPort; }
  const fs::path& Folder() const { return FFolder.Path(); }
  TTessaroProcess& Process() const { return *FServer; }

 private:
  // The settings that demo/write-settings writes for one login mode and the port.
  void WriteSettings(int port, const std::string& login, const std::string& more, const std::string& settings) const {
    const std::string command =
        "/usr/bin/python3 '" + (fs::path(KALVORA_SOURCE_DIR) / "demo" / "write-settings").string() + "' --dir '" +
        FFolder.Path().string() + "' --data '" + (FFolder.Path() / "data").string() +
        "' --extension '" KALVORA_DEMO_EXTENSION "' --driver '" KALVORA_SQLITE_ODBC_DRIVER "' --port " +
        std::to_string(port) + " --login " + login + " " + more + " 2>&1 && echo written";
    const std::string output = demotest::runCommand(command);
    if (output.find("written") == std::string::npos) throw std::runtime_error("write-settings failed: " + output);
    if (!settings.empty()) AddSettings(settings);
  }
  void AddSettings(const std::string& lines) const {
    const fs::path ini = FFolder.Path() / "Tessaro.ini";
    std::string text = kalvora::reportservice::test::ReadFile(ini);
    const std::size_t section = text.find("[Settings]");
    if (section == std::string::npos) throw std::runtime_error("no [Settings] in " + ini.string());
    text.insert(text.find('\n', section) + 1, lines);
    kalvora::reportservice::test::WriteFile(ini, text);
  }

  TTempFolder FFolder;
  int FPort = 0;
  std::unique_ptr<TTessaroProcess> FServer;
};

// The demo with a personnel user's Basic credentials on every request.
class TDemo {
 public:
  TDemo(const std::string& user, const std::string& password, const std::string& login = "table")
      : FServer(login), FPort(FServer.Port()), FAuth("Authorization: Basic " + Base64(user + ":" + password) + "\r\n") {
  }

  int Port() const { return FPort; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(FPort); }

  TAnswer Get(const std::string& target, const std::string& headers = {}) const {
    return Answer(RawRequest(FPort, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FPort) +
                                        "\r\nConnection: close\r\n" + FAuth + headers + "\r\n"));
  }
  // A form post; by default from this server's own page (Origin of the server).
  TAnswer Post(const std::string& target, const std::string& body, std::optional<std::string> headers = {}) const {
    const std::string extra = headers ? *headers : "Origin: " + Origin() + "\r\n";
    return Answer(RawRequest(FPort, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FPort) +
                                        "\r\nConnection: close\r\n" + FAuth + extra +
                                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body));
  }

  // Rows of a statement on the folder's PADB, each column as text ("" for NULL); a
  // statement without a result (an insert) gives none.
  std::vector<std::vector<std::string>> Query(const std::string& sql,
                                              const std::vector<demotest::Param>& params = {}) const {
    demotest::Connection con("Database=" + (FServer.Folder() / "data" / "PADB.sqlite").string() +
                             ";Driver=" KALVORA_SQLITE_ODBC_DRIVER);
    demotest::Statement st(con);
    st.execute(sql, params);
    const std::size_t columns = st.describe().size();
    std::vector<std::vector<std::string>> rows;
    if (columns == 0) return rows;
    while (st.fetch()) {
      std::vector<std::string> row;
      for (std::size_t c = 1; c <= columns; ++c) row.push_back(st.text(static_cast<SQLUSMALLINT>(c)).value_or(""));
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  static TAnswer Answer(const TRawResponse& r) {
    return {r.StatusLine, ToUtf8(r.Body), r.Body, r.Header("Content-Type")};
  }

  TDemoServer FServer;
  int FPort;
  std::string FAuth;
};

}  // namespace personneltest
