// brimvall holds many sessions at once: the real server controller over loopback on the
// demo host, 32 clients each searching in a session of its own (and two connections of one
// session at the same time); every answer belongs to its own session, and the idle
// sessions hold no connection of the host database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/text/encoding.h"
#include "supplierweb/servercontroller.h"
#include "tests/support/loopback.h"
#include "tests/support/tempfolder.h"

namespace kalvora::supplierweb {
namespace {

namespace fs = std::filesystem;
using testsupport::FreePort;
using testsupport::TRawClient;

std::string Request(TRawClient& client, const std::string& method, const std::string& target,
                    const std::string& body = {}, const std::string& type = "application/x-www-form-urlencoded") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 Gecko\r\n";
  if (!body.empty() || method == "POST")
    text += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  client.Send(text + "\r\n" + body);
  const auto response = client.Read();
  if (response.StatusLine.find(" 200 ") == std::string::npos) throw std::runtime_error(response.StatusLine);
  // Pages are windows-1252; asynchronous answers UTF-8.
  const bool page = response.Header("Content-Type").value_or("").find("windows-1252") != std::string::npos;
  return page ? text::Cp1252ToUtf8(response.Body) : response.Body;
}

// A hidden field's value (a plain search: compiling a std::regex in many threads at once
// races inside the standard library's locale cache).
std::string Field(const std::string& page, const std::string& name) {
  const std::string marker = "name=\"" + name + "\" value=\"";
  const std::size_t at = page.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no field " + name);
  const std::size_t begin = at + marker.size();
  const std::size_t end = page.find('"', begin);
  if (end == std::string::npos) throw std::runtime_error("no field " + name);
  return page.substr(begin, end - begin);
}

// The supplier names of a page or an answer.
std::vector<std::string> Suppliers(const std::string& html) {
  std::vector<std::string> names;
  for (const std::string marker : {"data-c=\"0\">", "data-c=\\\"0\\\">"}) {
    for (std::size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
      const std::size_t begin = at + marker.size();
      std::string name = html.substr(begin, html.find('<', begin) - begin);
      for (std::size_t amp = name.find("&amp;"); amp != std::string::npos; amp = name.find("&amp;", amp + 1))
        name.replace(amp, 5, "&");
      names.push_back(name);
    }
  }
  return names;
}

TEST(BrimvallConcurrency, ManySessionsSearchAtOnceAndEachGetsItsOwnAnswers) {
  const testsupport::TTempFolder temp("brimvall-concurrency");
  const fs::path& folder = temp.Path();
  fs::copy_file(fs::path(KALVORA_HOST_DIR) / "Tessaro.ini", folder / "Tessaro.ini",
                fs::copy_options::overwrite_existing);
  const std::uint16_t port = FreePort();
  std::ofstream(folder / "port.ini") << "[PORTS]\r\nPort=" << port << "\r\n";
  TIWServerController controller(
      {.ProgramFolder = folder, .BindAddress = "127.0.0.1", .Clock = nullptr, .MachineName = {}});
  ASSERT_TRUE(controller.ServiceExecute());

  const std::vector<std::pair<std::string, std::string>> searches{
      {"ström", "Bergström & Söner El AB"}, {"kontor", "Ålands Kontorsvaror AB"}, {"städ", "Östgöta Städ AB"},
      {"åre", "Fjällvärme i Åre AB"},       {"telia", "Telia Sverige AB"},        {"björkö", "Björkö IT-konsult"}};
  std::atomic<int> failures{0}, answers{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 32; ++i)
    clients.emplace_back([&, i] {
      try {
        TRawClient client(port);
        const std::string first = Request(client, "GET", "/start?company=001&command=levreg");
        const std::string session = Field(first, "wf_session");
        const std::string search =
            Request(client, "POST", "/exec", "wf_session=" + session + "&wf_form=1&wf_event=IWTimer1&wf_kind=timer");
        std::string form = Field(search, "wf_form");
        for (int k = 0; k < 4; ++k) {
          const auto& [text, name] = searches[(i + k) % searches.size()];
          const std::string answer =
              Request(client, "POST", "/exec/async",
                      R"({"session":")" + session + R"(","form":)" + form +
                          R"(,"control":"Supplier","kind":"keypress","params":{"which":"13"},"values":{"Supplier":")" +
                          text + R"(","Aktiva":"1"}})",
                      "application/json");
          if (Suppliers(answer) != std::vector<std::string>{name}) {
            if (++failures < 4) ADD_FAILURE() << text << ": " << answer.substr(0, 2000);
          }
          // The page's number from now on (the grid changed).
          if (const std::size_t at = answer.find("\"form\":"); at != std::string::npos)
            form = answer.substr(at + 7, answer.find_first_not_of("0123456789", at + 7) - at - 7);
          ++answers;
        }
      } catch (const std::exception& error) {
        if (++failures < 4) ADD_FAILURE() << error.what();
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(answers.load(), 128);
  EXPECT_EQ(controller.Application().Sessions().Count(), 32u);
  // The sessions show their results, and none of them holds a connection of the host
  // database between requests: their queries fetched all rows and handed it back.
  EXPECT_EQ(controller.QS36F().DatasetCount(), 0u);

  // Two connections of one session posting the same page at once: served one after the
  // other; the first runs its letter, the second finds the page stale and gets the form as
  // the first left it.
  TRawClient a(port), b(port);
  const std::string session = Field(Request(a, "GET", "/start?company=001&command=levreg"), "wf_session");
  const std::string form = Field(
      Request(a, "POST", "/exec", "wf_session=" + session + "&wf_form=1&wf_event=IWTimer1&wf_kind=timer"), "wf_form");
  std::vector<std::string> letters(2);
  std::thread other([&] {
    letters[1] =
        Request(b, "POST", "/exec", "wf_session=" + session + "&wf_form=" + form + "&wf_event=IWLink19&wf_kind=click");
  });
  letters[0] =
      Request(a, "POST", "/exec", "wf_session=" + session + "&wf_form=" + form + "&wf_event=IWLink2&wf_kind=click");
  other.join();
  const bool bFirst = letters[0].find("bokstaven B") != std::string::npos;
  for (const std::string& letter : letters)
    EXPECT_NE(letter.find(bFirst ? "bokstaven B" : "bokstaven S"), std::string::npos) << letter.substr(0, 2000);
  controller.ServiceStop();
}

// Hostile clients against the real controller with the bounds of port.ini's [LIMITS]: an
// address's sessions beyond its share end the one idle longest, a 7 MB "Leverantör:" value
// is cut to what the field holds (a supplier name's 30 characters), and events nested
// 70,000 deep are refused while the server serves on.
TEST(BrimvallConcurrency, HostileClientsMeetTheBoundsOfPortIni) {
  const testsupport::TTempFolder temp("brimvall-hostile");
  const fs::path& folder = temp.Path();
  fs::copy_file(fs::path(KALVORA_HOST_DIR) / "Tessaro.ini", folder / "Tessaro.ini",
                fs::copy_options::overwrite_existing);
  const std::uint16_t port = FreePort();
  std::ofstream(folder / "port.ini") << "[PORTS]\r\nPort=" << port << "\r\n[LIMITS]\r\nSessionsPerAddress=3\r\n";
  TIWServerController controller(
      {.ProgramFolder = folder, .BindAddress = "127.0.0.1", .Clock = nullptr, .MachineName = {}});
  ASSERT_TRUE(controller.ServiceExecute());
  TRawClient client(port);
  std::vector<std::string> sessions;
  for (int i = 0; i < 5; ++i)
    sessions.push_back(Field(Request(client, "GET", "/start?company=001&command=levreg"), "wf_session"));
  EXPECT_EQ(controller.Application().Sessions().Count(), 3u);
  EXPECT_FALSE(controller.Application().Sessions().Acquire(sessions[0]));
  const std::string& session = sessions.back();
  const std::string search =
      Request(client, "POST", "/exec", "wf_session=" + session + "&wf_form=1&wf_event=IWTimer1&wf_kind=timer");
  const std::string form = Field(search, "wf_form");

  const std::string page =
      Request(client, "POST", "/exec",
              "wf_session=" + session + "&wf_form=" + form + "&Aktiva=1&Supplier=" + std::string(7'000'000, 'x'));
  constexpr std::size_t kSupplierChars = 30;  // the field holds a supplier name (LNAMN)
  EXPECT_NE(page.find(std::string(kSupplierChars, 'x')), std::string::npos);
  EXPECT_EQ(page.find(std::string(kSupplierChars + 1, 'x')), std::string::npos);

  const std::string drawn = Field(page, "wf_form");  // the page as the browser now shows it
  for (const char* field : {"params", "values"}) {
    const std::string body = R"({"session":")" + session + R"(","form":)" + drawn +
                             R"(,"control":"Supplier","kind":"keypress",")" + field + "\":" + std::string(70000, '[') +
                             std::string(70000, ']') + "}";
    client.Send("POST /exec/async HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(client.Read().StatusLine.substr(9, 3), "400") << field;
  }
  const std::string answer = Request(
      client, "POST", "/exec/async",
      R"({"session":")" + session + R"(","form":)" + drawn +
          R"(,"control":"Supplier","kind":"keypress","params":{"which":"13"},"values":{"Supplier":"ström","Aktiva":"1"}})",
      "application/json");
  EXPECT_EQ(Suppliers(answer), std::vector<std::string>{"Bergström & Söner El AB"});
  controller.ServiceStop();
}

// A controller on the demo host with the [LIMITS] lines given, listening on 127.0.0.1.
class TBoundedBrimvall {
 public:
  explicit TBoundedBrimvall(const std::string& limits) : FTemp("brimvall-bounds") {
    fs::copy_file(fs::path(KALVORA_HOST_DIR) / "Tessaro.ini", FTemp.Path() / "Tessaro.ini",
                  fs::copy_options::overwrite_existing);
    Port = FreePort();
    std::ofstream(FTemp.Path() / "port.ini") << "[PORTS]\r\nPort=" << Port << "\r\n[LIMITS]\r\n" << limits;
    Controller = std::make_unique<TIWServerController>(TServerControllerOptions{
        .ProgramFolder = FTemp.Path(), .BindAddress = "127.0.0.1", .Clock = nullptr, .MachineName = {}});
    if (!Controller->ServiceExecute()) throw std::runtime_error("brimvall did not start");
  }
  ~TBoundedBrimvall() { Controller->ServiceStop(); }
  // A new session from a loopback address: its id.
  std::string Start(const char* address, const std::string& command = "levreg") {
    TRawClient client(Port, 60, address);
    return Field(Request(client, "GET", "/start?company=001&command=" + command), "wf_session");
  }
  webforms::TSessionList& Sessions() { return Controller->Application().Sessions(); }

  std::uint16_t Port = 0;
  std::unique_ptr<TIWServerController> Controller;

 private:
  testsupport::TTempFolder FTemp;
};

// A full session table keeps no new address out: the address that holds the most gives way
// (its session idle longest), never the newcomer, over loopback from several addresses.
TEST(BrimvallConcurrency, AFullSessionTableLetsANewAddressIn) {
  TBoundedBrimvall brimvall("SessionsPerAddress=3\r\nSessions=5\r\n");
  std::vector<std::string> many, few;
  for (int i = 0; i < 3; ++i) many.push_back(brimvall.Start("127.0.8.1"));
  for (int i = 0; i < 2; ++i) few.push_back(brimvall.Start("127.0.8.2"));
  EXPECT_EQ(brimvall.Sessions().Count(), 5u);
  const std::string newcomer = brimvall.Start("127.0.8.3");  // throws unless answered 200
  EXPECT_EQ(brimvall.Sessions().Count(), 5u);
  EXPECT_TRUE(brimvall.Sessions().Acquire(newcomer));
  EXPECT_FALSE(brimvall.Sessions().Acquire(many[0]));  // of the address that held the most
  for (const std::string& id : {many[1], many[2], few[0], few[1]}) EXPECT_TRUE(brimvall.Sessions().Acquire(id));
}

// A user of brimvall with an account statement of a company ("Konto" value, periods
// from-tom, "Summeringsnivå") on the result form, in a session of its own from a loopback
// address.
class TStatementUser {
 public:
  TStatementUser(std::uint16_t port, const char* address, const std::string& company, const std::string& from,
                 const std::string& tom, const std::string& konto)
      : FClient(port, 60, address) {
    const std::string start = Request(FClient, "GET", "/start?company=" + company + "&command=konto");
    Session = Field(start, "wf_session");
    const std::string form =
        Field(Post("wf_form=" + Field(start, "wf_form") + "&wf_event=IWTimer1&wf_kind=timer"), "wf_form");
    const std::string page =
        Post("wf_form=" + form + "&wf_event=SearchButton&wf_kind=click&From=" + from + "&Tom=" + tom +
             "&Combo1=0&Urval1=" + konto + "&Summera=1&opt2=0&kdel2=-1&from2=&Tom2=");
    if (page.find("Kontoutdrag f") == std::string::npos)
      throw std::runtime_error("no statement: " + page.substr(0, 300));
    FForm = Field(page, "wf_form");
  }
  // A click on the form's "Exportera till Excel": the workbook the page then fetches, or
  // the text of the page when it offers none.
  std::string Export() {
    const std::string page = Post("wf_form=" + FForm + "&wf_event=IWButton3&wf_kind=click");
    const std::size_t at = page.find("/exec/download?t=");
    if (at == std::string::npos) return "no download: " + page.substr(page.find("<body"), 400);
    FForm = Field(page, "wf_form");
    return Request(FClient, "GET", page.substr(at, page.find('"', at) - at));
  }
  std::string Session;

 private:
  std::string Post(const std::string& fields) {
    return Request(FClient, "POST", "/exec", "wf_session=" + Session + "&" + fields);
  }
  TRawClient FClient;
  std::string FForm;
};

// Nobody's session ends for another user's rows, and the rows all sessions cache stay within
// port.ini's CacheMegabytes: two users run small account statements, a third one of over
// 4000 rows (company 002's "Konto" 2 over six years), beyond the budget alone. The small ones' rows are dropped, never
// their sessions: their next click (the export) reads the rows again and gets the workbook it got before; the large
// one's rows go in turn when a small one's come back, and its export works too.
TEST(BrimvallConcurrency, AnotherUsersRowsDropTheIdleRowsButEndNoSession) {
  constexpr std::size_t kBudget = 1024 * 1024;
  TBoundedBrimvall brimvall("CacheMegabytes=1\r\n");
  TStatementUser first(brimvall.Port, "127.0.9.1", "001", "2406", "2503", "5");
  TStatementUser second(brimvall.Port, "127.0.9.2", "001", "2406", "2503", "5");
  const std::string firstBefore = first.Export(), secondBefore = second.Export();
  ASSERT_EQ(firstBefore.rfind("\xd0\xcf\x11\xe0", 0), 0u) << firstBefore.substr(0, 400);
  ASSERT_GT(brimvall.Sessions().CachedBytes(), 0u);
  TStatementUser large(brimvall.Port, "127.0.9.3", "002", "1701", "2212", "2");
  const std::size_t big = brimvall.Sessions().Acquire(large.Session)->Data()->CachedBytes();
  ASSERT_GT(big, kBudget) << "the large statement of the test host fits the budget alone";
  EXPECT_EQ(brimvall.Sessions().CachedBytes(), big);  // the small statements' rows were dropped
  const std::string largeBefore = large.Export();
  EXPECT_EQ(first.Export(), firstBefore);
  EXPECT_LE(brimvall.Sessions().CachedBytes(), kBudget);
  EXPECT_EQ(second.Export(), secondBefore);
  EXPECT_EQ(large.Export(), largeBefore);
  EXPECT_EQ(brimvall.Sessions().Count(), 3u);
  for (const std::string& id : {first.Session, second.Session, large.Session})
    EXPECT_TRUE(brimvall.Sessions().Acquire(id));
}

// Users behind one address (a proxy, a NAT) share its requests at once: port.ini's
// MaxRequestsPerAddress raises them for such a site. Six requests of one address wait in
// their handlers for sessions the test holds, and a seventh of the same address is
// answered meanwhile (with tessaro's default of 4 it would wait behind them).
TEST(BrimvallConcurrency, PortIniRaisesTheRequestsOfOneAddressAnsweredAtOnce) {
  TBoundedBrimvall brimvall("MaxRequestsPerAddress=8\r\nMaxConnectionsPerAddress=100\r\n");
  EXPECT_EQ(brimvall.Controller->Application().Options().MaxRequestsPerAddress, 8);
  EXPECT_EQ(brimvall.Controller->Application().Options().MaxConnectionsPerAddress, 100);
  constexpr int kHeld = 6;
  std::vector<std::string> sessions;
  std::vector<webforms::TSessionList::TLease> leases;
  for (int i = 0; i < kHeld; ++i) {
    sessions.push_back(brimvall.Start("127.0.10.2"));
    leases.push_back(brimvall.Sessions().Acquire(sessions.back()));
    ASSERT_TRUE(leases.back());
  }
  const char* office = "127.0.10.1";
  std::vector<std::unique_ptr<TRawClient>> waiting;
  for (const std::string& session : sessions) {
    waiting.push_back(std::make_unique<TRawClient>(brimvall.Port, 60, office));
    const std::string body = "wf_session=" + session + "&wf_form=1&wf_event=IWTimer1&wf_kind=timer";
    waiting.back()->Send(
        "POST /exec HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 Gecko\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Answered while the six still wait (Start throws unless the answer is 200).
  EXPECT_FALSE(brimvall.Start(office).empty());
  leases.clear();
  for (auto& client : waiting) EXPECT_NE(client->Read().StatusLine.find(" 200 "), std::string::npos);
}

}  // namespace
}  // namespace kalvora::supplierweb
