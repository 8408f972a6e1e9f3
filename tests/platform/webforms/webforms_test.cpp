// The web-form platform: session expiry on an injected clock, one request per session at a
// time, refused events, alerts from exceptions, escaping and compression of the answers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/text/escape.h"
#include "platform/webforms/application.h"
#include "tests/support/tempfolder.h"

namespace kalvora::webforms {
namespace {

using namespace std::chrono_literals;
using http::THttpRequest;
using http::THttpResponse;

std::tm Noon() {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 17;
  t.tm_hour = 12;
  return t;
}

struct TCounters {
  int Clicks = 0, Async = 0, Below = 0;
};

class TLowerForm : public TForm {
 public:
  TLowerForm(TSession& session, TForm* owner, TCounters& counters) : TForm(session, owner) {
    Add<TButton>("Below").OnClick = [&counters](TEventArgs&) { ++counters.Below; };
  }
};

class TTestForm : public TForm {
 public:
  TTestForm(TSession& session, TForm* owner, TCounters& counters) : TForm(session, owner) {
    Title = "Prov <&>";
    auto& go = Add<TButton>("Go");
    go.Caption = "Gå \"<b>\"";
    go.OnClick = [&counters](TEventArgs&) { ++counters.Clicks; };
    auto& edit = Add<TEdit>("Name");
    edit.OnAsyncKeyPress = [this, &counters](TEventArgs& e) {
      ++counters.Async;
      Label().Caption = "Du skrev " + Edit().Text + " (" + e.Param("which") + ")";
    };
    Add<TLabel>("Echo");
    auto& hidden = Add<TButton>("Hidden");
    hidden.Visible = false;
    hidden.OnClick = [&counters](TEventArgs&) { ++counters.Clicks; };
    Add<TButton>("Fails").OnAsyncClick = [](TEventArgs&) { throw std::runtime_error("Fel i <databasen> ä"); };
    Add<TLabel>("Plain");
    Add<TButton>("Export").OnClick = [this](TEventArgs&) {
      Session().SendDownload(std::string("\xd0\xcf\x11\xe0", 4), "Fakturor \"1\".xls", "application/ms-excel");
    };
  }
  TEdit& Edit() { return static_cast<TEdit&>(*FindControl("Name")); }
  TLabel& Label() { return static_cast<TLabel&>(*FindControl("Echo")); }
};

class TTestApp {
 public:
  explicit TTestApp(std::filesystem::path filesDir = {}) : Clock(Noon()) {
    TWebApplicationOptions options;
    options.Clock = &Clock;
    options.Port = 0;
    options.FilesDir = std::move(filesDir);
    App = std::make_unique<TWebApplication>(
        options, TWebApplicationHooks{.NewSession = {}, .CreateMainForm = [this](TSession& s) -> TForm& {
          auto& lower = s.CreateForm<TLowerForm>(nullptr, Counters);
          lower.Show();
          return s.CreateForm<TTestForm>(&lower, Counters);
        }, .BeforeDispatch = {}, .SupportedBrowser = {}});
  }
  THttpResponse Send(const std::string& method, const std::string& target, const std::string& body = {},
                     std::string contentType = "application/x-www-form-urlencoded", std::string gzip = {}) {
    std::vector<THttpRequest::THeader> headers{{"User-Agent", "Mozilla/5.0 (X11) AppleWebKit (KHTML, like Gecko) Safari"},
                                               {"Content-Type", contentType}};
    if (!gzip.empty()) headers.emplace_back("Accept-Encoding", gzip);
    THttpResponse response;
    App->Handle(THttpRequest::Build(method, target, headers, body), response);
    return response;
  }
  // Starts a session; answers its id.
  std::string Start() {
    const std::string page = Send("GET", "/start?company=001&command=levreg").Content();
    const std::size_t at = page.find("name=\"wf_session\" value=\"");
    EXPECT_NE(at, std::string::npos);
    return page.substr(at + 25, 32);
  }
  TForm& Active(const std::string& id) { return *App->Sessions().Acquire(id)->ActiveForm(); }

  service::TManualClock Clock;
  TCounters Counters;
  std::unique_ptr<TWebApplication> App;
};

std::string Gunzip(const std::string& bytes) {
  z_stream stream{};
  inflateInit2(&stream, 15 + 16);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

TEST(WebFormsSessions, EndTenMinutesAfterTheirLastRequest) {
  struct TCase {
    const char* what;
    std::vector<std::chrono::milliseconds> requestsAfter;  // clock steps, each followed by a request
    std::chrono::milliseconds finalStep;
    bool alive;
  } cases[] = {
      {"idle just under the timeout", {}, 10min - 1ms, true},
      {"idle exactly the timeout", {}, 10min, false},
      {"a request restarts the period", {9min}, 9min, true},
      {"requests then idle too long", {5min, 5min}, 10min, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTestApp app;
    const std::string id = app.Start();
    for (auto step : c.requestsAfter) {
      app.Clock.Advance(step);
      ASSERT_TRUE(app.App->Sessions().Acquire(id));
    }
    app.Clock.Advance(c.finalStep);
    EXPECT_EQ(app.App->Sessions().ReapExpired(), c.alive ? 0 : 1);
    EXPECT_EQ(static_cast<bool>(app.App->Sessions().Acquire(id)), c.alive);
  }
}

TEST(WebFormsSessions, TheReaperThreadFreesSessionsOnTheInjectedClock) {
  TTestApp app;
  app.Start();
  app.App->Sessions().StartReaper(30s);
  app.Clock.Advance(9min);
  EXPECT_EQ(app.App->Sessions().Count(), 1u);
  app.Clock.Advance(2min);
  // The reaper wakes on the clock's advance; wait for it to have run (the bound, a minute
  // of polls, only ends a test whose reaper never runs).
  for (int i = 0; i < 60000 && app.App->Sessions().Count() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(app.App->Sessions().Count(), 0u);
  app.App->Sessions().StopReaper();
}

TEST(WebFormsSessions, AnEndedSessionAnswersARestartPageWithoutTheId) {
  TTestApp app;
  const std::string id = app.Start();
  app.Clock.Advance(11min);
  for (const std::string& id2 : {id, std::string(32, 'a'), std::string("x\"<")}) {
    const THttpResponse full = app.Send("POST", "/exec", "wf_session=" + text::UrlEncode(id2) +
                                                             "&wf_start=company%3D001%26command%3D%3Cx%3E&wf_event=Go");
    EXPECT_NE(full.Content().find("Sessionen har avslutats"), std::string::npos);
    EXPECT_NE(full.Content().find("href=\"/start?company=001&amp;command=%3Cx%3E\""), std::string::npos);
    EXPECT_EQ(full.Content().find(id), std::string::npos);
    const THttpResponse async = app.Send("POST", "/exec/async",
                                         R"({"session":")" + id + R"(","form":1,"control":"Go","kind":"click"})",
                                         "application/json");
    EXPECT_NE(async.Content().find("\"ended\""), std::string::npos);
  }
  EXPECT_EQ(app.Counters.Clicks, 0);
}

TEST(WebFormsSessions, SessionIdsAreRandomHexOfThirtyTwoDigits) {
  const std::string a = NewSessionId(), b = NewSessionId();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(WebFormsSessions, OneRequestOfASessionAtATimeOthersInParallel) {
  TTestApp app;
  const std::string first = app.Start(), second = app.Start();
  {
    // Two sessions are held at once by one thread: different sessions never wait.
    auto a = app.App->Sessions().Acquire(first);
    auto b = app.App->Sessions().Acquire(second);
    ASSERT_TRUE(a && b);
  }
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        auto lease = app.App->Sessions().Acquire(first);
        ASSERT_TRUE(lease);
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
        ++done;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(done.load(), 400);
}

TEST(WebFormsEvents, EventsThatNameNoLiveControlOfTheCurrentFormAreRefused) {
  TTestApp app;
  const std::string id = app.Start();
  const std::string serial = std::to_string(app.Active(id).Serial());
  struct TCase {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"unknown control", "wf_event=Nobody&wf_kind=click", 400},
      {"control of the form below", "wf_event=Below&wf_kind=click", 400},
      {"hidden control", "wf_event=Hidden&wf_kind=click", 400},
      {"kind the control does not send", "wf_event=Go&wf_kind=keypress", 400},
      {"asynchronous event posted in full", "wf_event=Fails&wf_kind=click", 400},
      {"reserved name", "wf_event=wf_session&wf_kind=click", 400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const THttpResponse r = app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + serial + "&" + c.body);
    EXPECT_EQ(r.Status(), c.status);
  }
  // An async event for a full-post kind, and one on a stale page, run nothing either.
  const THttpResponse async = app.Send(
      "POST", "/exec/async", R"({"session":")" + id + R"(","form":)" + serial + R"(,"control":"Go","kind":"click"})",
      "application/json");
  EXPECT_EQ(async.Status(), 400);
  const THttpResponse stale =
      app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + std::to_string(std::stoi(serial) - 1) + "&wf_event=Go&wf_kind=click");
  EXPECT_EQ(stale.Status(), 200);
  for (const char* body : {"{", "[]", R"({"session":1})", "\xff\xfe"}) {
    EXPECT_EQ(app.Send("POST", "/exec/async", body, "application/json").Status(), 400) << body;
  }
  EXPECT_EQ(app.Counters.Clicks + app.Counters.Below + app.Counters.Async, 0);
  // The one real event runs.
  EXPECT_EQ(app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + serial + "&wf_event=Go&wf_kind=click").Status(), 200);
  EXPECT_EQ(app.Counters.Clicks, 1);
}

TEST(WebFormsEvents, AsyncAnswersCarryChangedControlsAndExceptionsBecomeAlerts) {
  TTestApp app;
  const std::string id = app.Start();
  const std::string serial = std::to_string(app.Active(id).Serial());
  const THttpResponse typed = app.Send(
      "POST", "/exec/async",
      R"({"session":")" + id + R"(","form":)" + serial +
          R"(,"control":"Name","kind":"keypress","params":{"which":"13"},"values":{"Name":"Åsa <b>€"}})",
      "application/json");
  ASSERT_EQ(typed.Status(), 200);
  // UTF-8 both ways; the label's caption escaped; the edit the user typed in is not sent back.
  EXPECT_NE(typed.Content().find("Du skrev Åsa &lt;b&gt;€ (13)"), std::string::npos) << typed.Content();
  EXPECT_EQ(typed.Content().find("\"id\":\"Name\""), std::string::npos);
  EXPECT_EQ(typed.Content().find("\"id\":\"Go\""), std::string::npos);
  const THttpResponse failed = app.Send(
      "POST", "/exec/async", R"({"session":")" + id + R"(","form":)" + serial + R"(,"control":"Fails","kind":"click"})",
      "application/json");
  EXPECT_EQ(failed.Status(), 200);
  EXPECT_NE(failed.Content().find(R"("alerts":["Fel i <databasen> ä"])"), std::string::npos) << failed.Content();
}

TEST(WebFormsPages, PagesAreEscapedDeclareWindows1252AndAreGzippedWhenAccepted) {
  TTestApp app;
  const std::string id = app.Start();
  const std::string body = "wf_session=" + id + "&wf_form=" + std::to_string(app.Active(id).Serial());
  const THttpResponse plain = app.Send("POST", "/exec", body + "&Name=%C5sa");
  EXPECT_NE(plain.ContentType().find("windows-1252"), std::string::npos);
  EXPECT_EQ(plain.Content().find("Content-Encoding"), std::string::npos);
  EXPECT_NE(plain.Content().find("<title>Prov &lt;&amp;&gt;</title>"), std::string::npos);
  EXPECT_NE(plain.Content().find("G\xe5 &quot;&lt;b&gt;&quot;"), std::string::npos);
  EXPECT_NE(plain.Content().find("value=\"\xc5sa\""), std::string::npos);  // windows-1252 in, out
  // A browser that posted UTF-8 says so in "_charset_".
  const THttpResponse utf8 = app.Send("POST", "/exec", body + "&_charset_=UTF-8&Name=%C3%85sa+%E2%82%AC");
  EXPECT_NE(utf8.Content().find("value=\"\xc5sa \x80\""), std::string::npos);
  for (const char* accept : {"gzip, deflate", "br;q=1, GZIP;q=0.5"}) {
    const THttpResponse zipped = app.Send("POST", "/exec", body, "application/x-www-form-urlencoded", accept);
    bool gzip = false;
    for (const auto& [name, value] : zipped.Headers()) gzip = gzip || (name == "Content-Encoding" && value == "gzip");
    ASSERT_TRUE(gzip) << accept;
    EXPECT_NE(Gunzip(zipped.Content()).find("<title>Prov &lt;&amp;&gt;</title>"), std::string::npos);
  }
  EXPECT_FALSE(detail::AcceptsGzip("gzip;q=0"));
  EXPECT_FALSE(detail::AcceptsGzip("deflate"));
}

TEST(WebFormsPages, ADownloadIsFetchedOnceByATokenOfItsOwn) {
  TTestApp app;
  const std::string id = app.Start();
  const THttpResponse page = app.Send(
      "POST", "/exec", "wf_session=" + id + "&wf_form=" + std::to_string(app.Active(id).Serial()) + "&wf_event=Export&wf_kind=click");
  const std::size_t at = page.Content().find("\"download\":\"");
  ASSERT_NE(at, std::string::npos) << page.Content();
  const std::string address = page.Content().substr(at + 12, page.Content().find('"', at + 12) - at - 12);
  EXPECT_EQ(address.find(id), std::string::npos);
  const THttpResponse file = app.Send("GET", address);
  EXPECT_EQ(file.Content(), std::string("\xd0\xcf\x11\xe0", 4));
  EXPECT_EQ(file.ContentType(), "application/ms-excel");
  bool attachment = false;
  for (const auto& [name, value] : file.Headers())
    attachment = attachment || (name == "Content-Disposition" && value == "attachment; filename=\"Fakturor 1.xls\"");
  EXPECT_TRUE(attachment);
  EXPECT_EQ(app.Send("GET", address).Status(), 404);
  EXPECT_EQ(app.Send("GET", "/exec/download?t=" + id).Status(), 404);
}

// The files beside the forms carry the same content types as the report service's files.
TEST(WebFormsPages, FilesCarryTheContentTypeOfTheirExtension) {
  const testsupport::TTempFolder folder("kalvora-wf-files");
  std::filesystem::create_directory(folder.Path() / "saldo");
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"meny.js", "text/javascript"}, {"entrum.css", "text/css"},         {"logo.PNG", "image/png"},
      {"bild.jpg", "image/jpeg"},     {"faktura.pdf", "application/pdf"}, {"Tessaro.ini", "application/octet-stream"},
  };
  for (const auto& c : cases) std::ofstream(folder.Path() / "saldo" / c.name) << "x";
  TTestApp app(folder.Path() / "saldo");
  for (const auto& c : cases) {
    const THttpResponse file = app.Send("GET", std::string("/saldo/") + c.name);
    EXPECT_EQ(file.Status(), 200) << c.name;
    EXPECT_EQ(file.ContentType(), c.type) << c.name;
  }
  EXPECT_EQ(app.Send("GET", "/saldo/saknas.js").Status(), 404);
  EXPECT_EQ(app.Send("GET", "/webforms.js").ContentType(), "text/javascript; charset=windows-1252");
}

TEST(WebFormsPages, AnUnsupportedBrowserStartsNoSession) {
  TTestApp app;
  THttpResponse response;
  app.App->Handle(THttpRequest::Build("GET", "/start", {{"User-Agent", "curl/8.0"}}, ""), response);
  EXPECT_NE(response.Content().find("st\xf6" "ds inte"), std::string::npos);
  EXPECT_EQ(app.App->Sessions().Count(), 0u);
}

}  // namespace
}  // namespace kalvora::webforms
