// The web-form platform: session expiry on an injected clock, one request per session at a
// time, refused events, alerts from exceptions, escaping and compression of the answers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/text/characters.h"
#include "platform/text/encoding.h"
#include "platform/text/escape.h"
#include "platform/webforms/application.h"
#include "platform/webforms/protocol.h"
#include "tests/platform/dataset/memdataset.h"
#include "tests/support/loopback.h"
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

// A grid over three rows (NR is each row's key) and two tabs.
class TGridForm : public TForm {
 public:
  TGridForm(TSession& session, TForm* owner, TCounters&)
      : TForm(session, owner), Rows({{"NR", dataset::ftInteger}, {"NAME", dataset::ftString, 20}},
                                    {{10, "Tio"}, {20, "Tjugo"}, {30, "Trettio"}}) {
    Rows.Open();
    auto& grid = Add<TDataGrid>("Grid");
    grid.DataSet = &Rows;
    grid.AddColumn("NAME", "Namn", "NR");
    grid.AddColumn("NR", "Nr", "NR");
    grid.OnAsyncRowClick = [this](TEventArgs& e) { Clicked.push_back(e.Value); };
    auto& tabs = Add<TTabControl>("Tabs");
    tabs.AddPage("Ett", Add<TRegion>("One"));
    tabs.AddPage("Två", Add<TRegion>("Two"));
  }
  // The rows as another search would leave them.
  void Replace(std::vector<dataset::testing::Row> rows) {
    Rows.Close();
    Rows.Source() = std::move(rows);
    Rows.Open();
  }
  dataset::testing::TMemDataSet Rows;
  std::vector<std::string> Clicked;
};

// Session data that says it caches a given number of bytes, none while they are dropped.
class TSizedData : public TSessionData {
 public:
  explicit TSizedData(std::size_t bytes) : Bytes(bytes) {}
  std::size_t CachedBytes() const override { return Dropped ? 0 : Bytes; }
  void ReleaseCache() override {
    Dropped = true;
    ++Releases;
  }
  void RestoreCache() override {
    if (Dropped) ++Restores;
    Dropped = false;
  }
  std::size_t Bytes;
  bool Dropped = false;
  int Releases = 0, Restores = 0;
};

class TTestApp {
 public:
  using TMakeForm = std::function<TForm&(TSession&, TCounters&)>;
  using TTune = std::function<void(TWebApplicationOptions&)>;
  explicit TTestApp(TTune tune) : TTestApp(TMakeForm{}, std::move(tune)) {}
  explicit TTestApp(TMakeForm make = {}, const TTune& tune = {}) : Clock(Noon()) {
    TWebApplicationOptions options;
    options.Clock = &Clock;
    options.Port = 0;
    if (tune) tune(options);
    App = std::make_unique<TWebApplication>(
        options, TWebApplicationHooks{.NewSession = [this](TSession& s) -> std::unique_ptr<TSessionData> {
                                        if (DataBytes == 0) return nullptr;
                                        auto data = std::make_unique<TSizedData>(DataBytes);
                                        Data[s.Id()] = data.get();
                                        return data;
                                      },
                                      .CreateMainForm = [this, make](TSession& s) -> TForm& {
                                        if (make) return make(s, Counters);
                                        auto& lower = s.CreateForm<TLowerForm>(nullptr, Counters);
                                        lower.Show();
                                        return s.CreateForm<TTestForm>(&lower, Counters);
                                      },
                                      .BeforeDispatch = {},
                                      .SupportedBrowser = {},
                                      .OnDrainLimit = {}});
  }
  THttpResponse Send(const std::string& method, const std::string& target, const std::string& body = {},
                     std::string contentType = "application/x-www-form-urlencoded", std::string gzip = {}) {
    std::vector<THttpRequest::THeader> headers{
        {"User-Agent", "Mozilla/5.0 (X11) AppleWebKit (KHTML, like Gecko) Safari"}, {"Content-Type", contentType}};
    if (!gzip.empty()) headers.emplace_back("Accept-Encoding", gzip);
    THttpResponse response;
    App->Handle(THttpRequest::Build(method, target, headers, body), response);
    return response;
  }
  // Starts a session (from a client address); answers its id.
  // A session started a second after the one before, so that the sessions' idle times differ.
  std::string StartLater(const std::string& address) {
    Clock.Advance(std::chrono::seconds(1));
    return Start(address);
  }
  std::string Start(const std::string& address = {}) {
    THttpResponse response;
    App->Handle(
        THttpRequest::Build("GET", "/start?company=001&command=levreg",
                            {{"User-Agent", "Mozilla/5.0 (X11) AppleWebKit (KHTML, like Gecko) Safari"}}, "", address),
        response);
    const std::string& page = response.Content();
    const std::size_t at = page.find("name=\"wf_session\" value=\"");
    return at == std::string::npos ? std::string() : page.substr(at + 25, 32);  // "": no session
  }
  bool Alive(const std::string& id) { return static_cast<bool>(App->Sessions().Acquire(id)); }
  std::size_t DataBytes = 0;                // the cached bytes of each new session's data (0: none)
  std::map<std::string, TSizedData*> Data;  // the data of each session so made, by its id
  TForm& Active(const std::string& id) { return *App->Sessions().Acquire(id)->ActiveForm(); }
  // The page number of the session's form as the browser was last sent it.
  std::string Page(const std::string& id) { return std::to_string(Active(id).Page()); }
  THttpResponse Async(const std::string& id, const std::string& page, const std::string& rest) {
    return Send("POST", "/exec/async", R"({"session":")" + id + R"(","form":)" + page + "," + rest + "}",
                "application/json");
  }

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

// Sessions are bounded per client address and in all: beyond its share, the address's
// session idle longest gives way; when all are full, a new address is let in and the
// address that holds the most gives way (its session idle longest); sessions past the
// timeout go first; when no session can give way (each one running a request), the start
// is answered 503 with a page that says so, and the sessions there keep going.
TEST(WebFormsSessions, SessionsAreBoundedPerClientAddressAndInAll) {
  TTestApp app([](TWebApplicationOptions& o) {
    o.MaxSessionsPerAddress = 3;
    o.MaxSessions = 5;
  });
  const auto start = [&](const std::string& address) { return app.StartLater(address); };
  const std::string a1 = start("10.0.0.1"), a2 = start("10.0.0.1"), a3 = start("10.0.0.1");
  app.Clock.Advance(1000ms);
  EXPECT_TRUE(app.Alive(a1));  // a request: a1 is no longer the one idle longest
  const std::string a4 = start("10.0.0.1");
  EXPECT_FALSE(app.Alive(a2));
  for (const std::string& id : {a1, a3, a4}) {  // each a request, a1 first
    app.Clock.Advance(1000ms);
    EXPECT_TRUE(app.Alive(id));
  }
  const std::string b1 = start("10.0.0.2"), b2 = start("10.0.0.2");
  EXPECT_EQ(app.App->Sessions().Count(), 5u);
  // Full: the newcomer gets its session; 10.0.0.1 holds the most and its session idle
  // longest gives way (a1).
  const std::string c1 = start("10.0.0.3");
  EXPECT_NE(c1, "");
  EXPECT_FALSE(app.Alive(a1));
  for (const std::string& id : {a3, a4, b1, b2}) EXPECT_TRUE(app.Alive(id));
  // A session running a request (on another thread) never gives way: with every one
  // running, a new address is refused.
  {
    std::promise<void> held, release;
    std::thread holder([&] {
      std::vector<TSessionList::TLease> leases;
      for (const std::string& id : {a3, a4, b1, b2, c1}) leases.push_back(app.App->Sessions().Acquire(id));
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    THttpResponse refused;
    app.App->Handle(THttpRequest::Build("GET", "/start", {{"User-Agent", "Gecko"}}, "", "10.0.0.4"), refused);
    EXPECT_EQ(refused.Status(), 503);
    EXPECT_NE(refused.Content().find("f\xf6r m\xe5nga \xf6ppna sessioner"), std::string::npos) << refused.Content();
    release.set_value();
    holder.join();
  }
  EXPECT_EQ(app.App->Sessions().Count(), 5u);
  // Sessions past the timeout make room before any other.
  app.Clock.Advance(9min);
  EXPECT_TRUE(app.Alive(b2));
  app.Clock.Advance(2min);
  EXPECT_NE(start("10.0.0.4"), "");
  EXPECT_TRUE(app.Alive(b2));
  EXPECT_FALSE(app.Alive(a3));
  EXPECT_EQ(app.App->Sessions().Count(), 2u);
}

// The choice of the session that ends for a new one, on sessions of three addresses (t:
// seconds of the last request; busy: a request runs).
TEST(WebFormsSessions, TheSessionThatGivesWayIsOfTheAddressOrOfTheAddressThatHoldsTheMost) {
  using TTime = service::TClock::TTimePoint;
  const auto at = [](int seconds) { return TTime(std::chrono::seconds(seconds)); };
  struct TCase {
    const char* what;
    std::vector<TSessionStanding> sessions;
    const char* newcomer;
    TSessionBounds bounds;
    std::size_t ends;  // the index, or npos
  };
  const std::size_t none = static_cast<std::size_t>(-1);
  const std::vector<TSessionStanding> three = {{"A", at(5)}, {"A", at(2)}, {"A", at(7)},
                                               {"B", at(1)}, {"B", at(9)}, {"C", at(0)}};
  std::vector<TSessionStanding> aBusy = three;
  for (std::size_t i : {0, 1, 2}) aBusy[i].Busy = true;
  std::vector<TSessionStanding> allBusy = aBusy;
  for (std::size_t i : {3, 4, 5}) allBusy[i].Busy = true;
  std::vector<TSessionStanding> oldestBusy = three;
  oldestBusy[1].Busy = true;
  const std::vector<TSessionStanding> tie = {{"A", at(5)}, {"A", at(4)}, {"B", at(3)}, {"B", at(6)}};
  const TCase cases[] = {
      {"room: none ends", three, "D", {3, 10}, none},
      {"the address's own share is full: its own idlest", three, "A", {3, 10}, 1},
      {"its own share is full and every own one busy: none (never another's)", aBusy, "A", {3, 10}, none},
      {"all full, a newcomer: the idlest of the address that holds the most", three, "D", {0, 6}, 1},
      {"all full, a newcomer of the address that holds the most: its own", three, "A", {0, 6}, 1},
      {"all full, a small address asks: still the one that holds the most", three, "C", {0, 6}, 1},
      {"the busy one is skipped for the address's next idlest", oldestBusy, "D", {0, 6}, 0},
      {"every session of the biggest busy: the next biggest address", aBusy, "D", {0, 6}, 3},
      {"every session busy: none", allBusy, "D", {0, 6}, none},
      {"as many: the address whose idle session waited longer", tie, "C", {0, 4}, 2},
      {"no bounds: none", three, "D", {0, 0}, none},
  };
  for (const TCase& c : cases) EXPECT_EQ(SessionToEnd(c.sessions, c.newcomer, c.bounds), c.ends) << c.what;
}

// The sessions whose cached rows are dropped when the rows of all exceed the budget: the
// idlest that hold rows, never a busy one, until the rest fit.
TEST(WebFormsSessions, OverTheBudgetOfCachedRowsTheIdlestSessionsDropTheirRows) {
  using TTime = service::TClock::TTimePoint;
  const auto s = [](int seconds, std::size_t bytes, bool busy = false) {
    return TSessionStanding{"A", TTime(std::chrono::seconds(seconds)), busy, bytes};
  };
  struct TCase {
    const char* what;
    std::vector<TSessionStanding> sessions;
    std::size_t budget;
    std::vector<std::size_t> dropped;
  };
  const TCase cases[] = {
      {"within the budget", {s(1, 40), s(2, 60)}, 100, {}},
      {"no budget", {s(1, 400), s(2, 600)}, 0, {}},
      {"the idlest first, until the rest fit", {s(5, 50), s(1, 50), s(3, 50), s(9, 50)}, 120, {1, 2}},
      {"a session without rows gains nothing: it is left alone", {s(1, 0), s(2, 80), s(3, 80)}, 100, {1}},
      {"a busy session keeps its rows, however idle", {s(1, 80, true), s(2, 80), s(3, 80)}, 100, {1, 2}},
      {"only the busy one is over: nothing is dropped", {s(1, 500, true), s(2, 0)}, 100, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SessionsOverBudget(c.sessions, c.budget), c.dropped) << c.what;
}

// The rows all sessions cache are bounded, and no session ends for it: measured after each
// request, and beyond the budget the rows of the sessions idle longest are dropped, never
// those of a session whose request runs, however large. A session whose rows were dropped
// reads them again as its next request begins, and that request is answered as any other.
TEST(WebFormsSessions, CachedRowsBeyondTheBudgetAreDroppedAndReadAgainByTheirNextRequest) {
  TTestApp app([](TWebApplicationOptions& o) { o.MaxCachedBytes = 250; });
  app.DataBytes = 100;
  const auto start = [&] { return app.StartLater("10.0.0.1"); };
  const auto click = [&](const std::string& id) {
    const std::string page = app.Page(id);
    app.Clock.Advance(1000ms);
    return app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + page + "&wf_event=Go&wf_kind=click");
  };
  const std::string s1 = start(), s2 = start();
  EXPECT_EQ(app.App->Sessions().CachedBytes(), 200u);
  click(s1);  // s1 is used again: s2 is idle longest
  const std::string s3 = start();
  EXPECT_TRUE(app.Data[s2]->Dropped);
  EXPECT_FALSE(app.Data[s1]->Dropped || app.Data[s3]->Dropped);
  EXPECT_EQ(app.App->Sessions().CachedBytes(), 200u);
  EXPECT_EQ(app.App->Sessions().Count(), 3u);
  // s2's user clicks: the rows are read again, the click runs, and now s1 is idle longest.
  const THttpResponse page = click(s2);
  EXPECT_EQ(page.Content().find("Sessionen har avslutats"), std::string::npos);
  EXPECT_NE(page.Content().find("id=\"Go\""), std::string::npos);
  EXPECT_EQ(app.Counters.Clicks, 2);
  EXPECT_EQ(app.Data[s2]->Restores, 1);
  EXPECT_FALSE(app.Data[s2]->Dropped);
  EXPECT_TRUE(app.Data[s1]->Dropped);
  EXPECT_EQ(app.App->Sessions().CachedBytes(), 200u);
  // A session that outgrows the budget alone keeps its rows while it is used.
  app.Data[s3]->Bytes = 1000;
  click(s3);
  EXPECT_FALSE(app.Data[s3]->Dropped);
  EXPECT_TRUE(app.Data[s2]->Dropped);
  EXPECT_EQ(app.App->Sessions().CachedBytes(), 1000u);
  // A session whose request runs (on another thread) keeps its rows, however idle.
  {
    std::promise<void> held, release;
    std::thread holder([&] {
      const TSessionList::TLease lease = app.App->Sessions().Acquire(s3);
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    click(s1);
    release.set_value();
    holder.join();
  }
  EXPECT_FALSE(app.Data[s3]->Dropped);
  EXPECT_FALSE(app.Data[s1]->Dropped);
  EXPECT_EQ(app.App->Sessions().CachedBytes(), 1100u);
  EXPECT_EQ(app.App->Sessions().Count(), 3u);
}

// A session that has ended says why: it gave way to a new session of its own address, or to
// a newcomer while the table was full; only a session idle past the timeout, or an id never
// known, is told it was idle or does not exist.
TEST(WebFormsSessions, AnEndedSessionSaysWhyItEnded) {
  TTestApp app([](TWebApplicationOptions& o) {
    o.MaxSessionsPerAddress = 2;
    o.MaxSessions = 3;
  });
  const auto start = [&](const std::string& address) { return app.StartLater(address); };
  const std::string a1 = start("10.0.0.1"), a2 = start("10.0.0.1");
  const std::string a3 = start("10.0.0.1");  // 10.0.0.1's share is full: a1 gives way
  ASSERT_NE(start("10.0.0.2"), "");
  ASSERT_NE(start("10.0.0.3"), "");  // the table is full: a2 gives way
  app.Clock.Advance(11min);          // a3 is idle past the timeout
  const std::string idle = "den har varit oanvänd i mer än 10 minuter eller finns inte.";
  const struct {
    std::string id;
    std::string told;
  } cases[] = {
      {a1, "den fick ge plats åt en ny session från samma adress"},
      {a2, "den fick ge plats åt en ny session, då servern redan hade så många sessioner"},
      {a3, idle},
      {std::string(32, 'a'), idle},
  };
  for (const auto& c : cases) {
    const std::string page = text::Cp1252ToUtf8(
        app.Send("POST", "/exec", "wf_session=" + c.id + "&wf_form=1&wf_event=Go&wf_start=company%3D001").Content());
    EXPECT_NE(page.find("Sessionen har avslutats: " + c.told), std::string::npos) << page;
    if (c.told != idle) {
      EXPECT_EQ(page.find("oanvänd"), std::string::npos) << page;
    }
    EXPECT_NE(page.find("href=\"/start?company=001\""), std::string::npos) << page;
  }
  EXPECT_EQ(app.Counters.Clicks, 0);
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
    const THttpResponse full =
        app.Send("POST", "/exec",
                 "wf_session=" + text::UrlEncode(id2) + "&wf_start=company%3D001%26command%3D%3Cx%3E&wf_event=Go");
    EXPECT_NE(full.Content().find("Sessionen har avslutats"), std::string::npos);
    EXPECT_NE(full.Content().find("href=\"/start?company=001&amp;command=%3Cx%3E\""), std::string::npos);
    EXPECT_EQ(full.Content().find(id), std::string::npos);
    const THttpResponse async =
        app.Send("POST", "/exec/async", R"({"session":")" + id + R"(","form":1,"control":"Go","kind":"click"})",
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
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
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
  const std::string serial = app.Page(id);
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
      app.Send("POST", "/exec",
               "wf_session=" + id + "&wf_form=" + std::to_string(std::stoi(serial) - 1) + "&wf_event=Go&wf_kind=click");
  EXPECT_EQ(stale.Status(), 200);
  for (const char* body :
       {"{", "[]", R"({"session":1})", "\xff\xfe", R"({"session":true,"form":2,"control":"Go","kind":"click"})", ""}) {
    EXPECT_EQ(app.Send("POST", "/exec/async", body, "application/json").Status(), 400) << body;
  }
  EXPECT_EQ(app.Counters.Clicks + app.Counters.Below + app.Counters.Async, 0);
  // The one real event runs.
  EXPECT_EQ(
      app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + serial + "&wf_event=Go&wf_kind=click").Status(),
      200);
  EXPECT_EQ(app.Counters.Clicks, 1);
}

// One asynchronous event over loopback (the server listening); answers the status code.
int PostEvent(const TTestApp& app, const std::string& body) {
  const testsupport::TRawResponse answer =
      testsupport::RawRequest(app.App->Port(),
                              "POST /exec/async HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
  return answer.StatusLine.size() > 12 ? std::stoi(answer.StatusLine.substr(9, 3)) : 0;
}

TEST(WebFormsEvents, DeeplyNestedOrOversizedEventsAreRefusedAndTheServerServesOn) {
  TTestApp app;
  app.App->Start();
  const std::string id = app.Start();
  const std::string head =
      R"({"session":")" + id + R"(","form":)" + app.Page(id) + R"(,"control":"Name","kind":"keypress",)";
  const auto arrays = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  const auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
  };
  struct TCase {
    int depth;
    bool objects;
  } cases[] = {{1, false}, {2, true}, {3, false}, {100, true}, {70000, false}, {100000, false}, {70000, true}};
  for (const char* field : {"params", "values"}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(field) + " nested " + std::to_string(c.depth) + (c.objects ? " objects" : " arrays"));
      const std::string nested = c.objects ? objects(c.depth) : arrays(c.depth);
      EXPECT_EQ(PostEvent(app, head + "\"" + field + "\":" + nested + "}"), 400);
    }
  }
  // Deep nesting under a key the event does not use, and more text than any event holds.
  EXPECT_EQ(PostEvent(app, head + R"("other":)" + arrays(70000) + "}"), 400);
  const std::string big(kMaxEventBytes, 'x');
  EXPECT_EQ(
      app.Send("POST", "/exec/async", head + R"("values":{"Name":")" + big + R"("}})", "application/json").Status(),
      400);
  EXPECT_EQ(app.Counters.Async, 0);
  // The server is alive and the session's events still run.
  EXPECT_EQ(PostEvent(app, head + R"("params":{"which":"13"},"values":{"Name":"ok"}})"), 200);
  EXPECT_EQ(app.Counters.Async, 1);
}

// Numbers of an event are taken whole or refused: a form number outside the range of form
// numbers is no form (4294967298 is not form 2), a whole number in params keeps every digit.
TEST(WebFormsEvents, NumbersInEventsAreCheckedForRangeNeverNarrowed) {
  TTestApp app;
  const std::string id = app.Start();
  // The form number as the case gives it, from the page drawn last: 2^32 above it is the
  // same number in 32 bits, and must not be taken for it.
  enum TFormText {
    kPage,
    kPagePlus2Pow32,
    kPageMinus2Pow32,
    kPagePlus2Pow64,
    kPageAsFloat,
    kPageAsText,
    kZero,
    kMinusOne
  };
  const auto formText = [&](TFormText form) {
    const long long page = app.Active(id).Page();
    switch (form) {
      case kPage: return std::to_string(page);
      case kPagePlus2Pow32: return std::to_string(page + 4294967296LL);
      case kPageMinus2Pow32: return std::to_string(page - 4294967296LL);
      case kPagePlus2Pow64: return std::string("18446744073709551618");  // beyond 64 bits
      case kPageAsFloat: return std::to_string(page) + ".0";
      case kPageAsText: return "\"" + std::to_string(page) + "\"";
      case kZero: return std::string("0");  // form numbers count from 1
      case kMinusOne: return std::string("-1");
    }
    return std::string();
  };
  struct TCase {
    TFormText form;
    const char* which;
    int status;
    const char* echoed;  // in the label's caption; null: the event does not run
  } cases[] = {
      {kPagePlus2Pow32, R"("13")", 400, nullptr},
      {kPageMinus2Pow32, R"("13")", 400, nullptr},
      {kPagePlus2Pow64, R"("13")", 400, nullptr},
      {kPageAsFloat, R"("13")", 400, nullptr},
      {kPageAsText, R"("13")", 400, nullptr},
      {kZero, R"("13")", 400, nullptr},
      {kMinusOne, R"("13")", 400, nullptr},
      {kPage, "1.5", 400, nullptr},
      {kPage, "null", 400, nullptr},
      {kPage, "18446744073709551615", 200, "(18446744073709551615)"},
      {kPage, "-9223372036854775808", 200, "(-9223372036854775808)"},
      {kPage, "4294967309", 200, "(4294967309)"},
      {kPage, "true", 200, "(1)"},
  };
  int ran = 0;
  for (const TCase& c : cases) {
    const std::string form = formText(c.form);
    SCOPED_TRACE("form " + form + ", which " + c.which);
    const THttpResponse r = app.Send("POST", "/exec/async",
                                     R"({"session":")" + id + R"(","form":)" + form +
                                         R"(,"control":"Name","kind":"keypress","params":{"which":)" + c.which + "}}",
                                     "application/json");
    EXPECT_EQ(r.Status(), c.status);
    if (c.echoed != nullptr) {
      ++ran;
      EXPECT_NE(r.Content().find(c.echoed), std::string::npos) << r.Content();
    }
    EXPECT_EQ(app.Counters.Async, ran);
  }
}

TEST(WebFormsEvents, AsyncAnswersCarryChangedControlsAndExceptionsBecomeAlerts) {
  TTestApp app;
  const std::string id = app.Start();
  const std::string serial = app.Page(id);
  const THttpResponse typed =
      app.Send("POST", "/exec/async",
               R"({"session":")" + id + R"(","form":)" + serial +
                   R"(,"control":"Name","kind":"keypress","params":{"which":"13"},"values":{"Name":"Åsa <b>€"}})",
               "application/json");
  ASSERT_EQ(typed.Status(), 200);
  // UTF-8 both ways; the label's caption escaped; the edit the user typed in is not sent back.
  EXPECT_NE(typed.Content().find("Du skrev Åsa &lt;b&gt;€ (13)"), std::string::npos) << typed.Content();
  EXPECT_EQ(typed.Content().find("\"id\":\"Name\""), std::string::npos);
  EXPECT_EQ(typed.Content().find("\"id\":\"Go\""), std::string::npos);
  const THttpResponse failed = app.Async(id, app.Page(id), R"("control":"Fails","kind":"click")");
  EXPECT_EQ(failed.Status(), 200);
  EXPECT_NE(failed.Content().find(R"("alerts":["Fel i <databasen> ä"])"), std::string::npos) << failed.Content();
}

TEST(WebFormsEvents, APostFromAPageDrawnBeforeTheFormChangedRunsNothingAndTakesNoValues) {
  TTestApp app;
  const std::string id = app.Start();
  const std::string first = app.Page(id);
  const std::string enter = R"("control":"Name","kind":"keypress","params":{"which":"13"},"values":{"Name":"x"})";
  const THttpResponse changed = app.Async(id, first, enter);
  const std::string second = app.Page(id);
  ASSERT_NE(second, first);
  EXPECT_NE(changed.Content().find("\"form\":" + second), std::string::npos) << changed.Content();
  // The same event again changes nothing the browser shows: nothing sent, the page stays.
  const THttpResponse same = app.Async(id, second, enter);
  EXPECT_NE(same.Content().find("\"controls\":[]"), std::string::npos) << same.Content();
  EXPECT_EQ(app.Page(id), second);
  EXPECT_EQ(app.Counters.Async, 2);

  // From the first page (another tab): the form is drawn as it is, nothing runs or is taken.
  const THttpResponse stale =
      app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + first + "&wf_event=Go&wf_kind=click&Name=y");
  EXPECT_EQ(stale.Status(), 200);
  EXPECT_NE(stale.Content().find("name=\"wf_form\" value=\"" + second + "\""), std::string::npos);
  EXPECT_NE(stale.Content().find("Du skrev x (13)"), std::string::npos);
  // The user is told that the action was not run; the page's own reload is not an action.
  const std::string told = R"("alerts":["Sidan har \u00e4ndrats sedan den visades och visas nu p\u00e5 nytt.)";
  EXPECT_NE(stale.Content().find(told), std::string::npos) << stale.Content();
  const THttpResponse reload = app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + first + "&wf_event=");
  EXPECT_EQ(reload.Content().find("\"alerts\""), std::string::npos);
  EXPECT_EQ(app.Async(id, first, enter).Content(),
            R"({"alerts":["Sidan har ändrats sedan den visades och visas nu på nytt. Gör om ditt val."],)"
            R"("controls":[],"reload":true})");
  // The focus moving (also into a tab the user comes back to) and timers are no actions.
  for (const char* kind : {"enter", "exit", "timer"})
    EXPECT_EQ(app.Async(id, first, std::string(R"("control":"Name","kind":")") + kind + "\"").Content(),
              R"({"controls":[],"reload":true})")
        << kind;
  EXPECT_EQ(app.Counters.Clicks + app.Counters.Async, 2);
  EXPECT_EQ(static_cast<TTestForm&>(app.Active(id)).Edit().Text, "x");
  // From the current page it runs.
  app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + second + "&wf_event=Go&wf_kind=click");
  EXPECT_EQ(app.Counters.Clicks, 1);
}

TEST(WebFormsGrids, AClickIsTakenForTheRowOfItsKeyWithoutSendingTheGridAgain) {
  TTestApp app([](TSession& s, TCounters& c) -> TForm& { return s.CreateForm<TGridForm>(nullptr, c); });
  const std::string id = app.Start();
  auto& form = static_cast<TGridForm&>(app.Active(id));
  const auto click = [&](const std::string& rowAndKey) {
    return app.Async(id, app.Page(id), R"("control":"Grid","kind":"rowclick","params":{)" + rowAndKey + "}");
  };
  const THttpResponse second = click(R"("row":"1","col":"0","key":"20")");
  EXPECT_NE(second.Content().find("\"controls\":[]"), std::string::npos) << second.Content();
  // The rows changed since the page was drawn: row 0 is another row now; the key decides.
  form.Replace({{30, "Trettio"}, {20, "Tjugo"}, {10, "Tio"}});
  const THttpResponse moved = click(R"("row":"0","col":"1","key":"10")");
  EXPECT_NE(moved.Content().find("\"id\":\"Grid\""), std::string::npos);  // new rows: sent
  EXPECT_EQ(form.Clicked, (std::vector<std::string>{"20", "10"}));
  // A key no row has, or none, is refused.
  EXPECT_EQ(click(R"("row":"0","col":"0","key":"40")").Status(), 400);
  EXPECT_EQ(click(R"("row":"0","col":"0")").Status(), 400);
  EXPECT_EQ(form.Clicked.size(), 2u);
  // What the rows show changes without new rows: the grid is sent again.
  form.Rows.FieldByName("NR").SetDisplayFormat("0000");
  EXPECT_NE(click(R"("row":"2","col":"0","key":"10")").Content().find(">0010<"), std::string::npos);
  // The page drawn now shows the clicked row selected.
  const std::string page = app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + app.Page(id)).Content();
  EXPECT_NE(page.find(R"(data-r="2" data-k="10" data-sel="1")"), std::string::npos) << page;
  EXPECT_EQ(page.find(R"(data-k="20" data-sel)"), std::string::npos);
}

TEST(WebFormsTabs, TheChosenTabIsPostedHighlightedAndKeptWhenTheFormIsDrawnAgain) {
  TTestApp app([](TSession& s, TCounters& c) -> TForm& { return s.CreateForm<TGridForm>(nullptr, c); });
  const std::string id = app.Start();
  const std::string page =
      app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + app.Page(id) + "&Tabs=1").Content();
  EXPECT_NE(page.find(R"(<span class="wf-tab wf-tab-on" data-wf-tab="1">)"), std::string::npos) << page;
  EXPECT_NE(page.find(R"(<span class="wf-tab" data-wf-tab="0">)"), std::string::npos);
  EXPECT_NE(page.find(R"(<input type="hidden" name="Tabs" value="1">)"), std::string::npos);
  const std::string wrong =
      app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + app.Page(id) + "&Tabs=2").Content();
  EXPECT_NE(wrong.find("Ogiltigt val i listan."), std::string::npos);
  EXPECT_NE(wrong.find(R"(name="Tabs" value="1")"), std::string::npos);
}

TEST(WebFormsPages, AFullPostDecodesTheReferencesABrowserWritesForCharactersWindows1252Lacks) {
  TTestApp app;
  const std::string id = app.Start();
  auto& form = static_cast<TTestForm&>(app.Active(id));
  struct TCase {
    const char* posted;
    const char* text;
  } cases[] = {
      {"Name=Wa%26%23322%3Bbrzych", "Wałbrzych"},
      {"Name=%26%2365%3B%E5", "&#65;å"},                    // A has a byte: typed as it stands
      {"_charset_=UTF-8&Name=Wa%26%23322%3B", "Wa&#322;"},  // UTF-8 carries ł itself
  };
  for (const TCase& c : cases) {
    app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + app.Page(id) + "&" + c.posted);
    EXPECT_EQ(form.Edit().Text, c.text) << c.posted;
  }
}

TEST(WebFormsPages, PagesAreEscapedDeclareWindows1252AndAreGzippedWhenAccepted) {
  TTestApp app;
  const std::string id = app.Start();
  const auto body = [&] { return "wf_session=" + id + "&wf_form=" + app.Page(id); };
  const THttpResponse plain = app.Send("POST", "/exec", body() + "&Name=%C5sa");
  EXPECT_NE(plain.ContentType().find("windows-1252"), std::string::npos);
  EXPECT_EQ(plain.Content().find("Content-Encoding"), std::string::npos);
  EXPECT_NE(plain.Content().find("<title>Prov &lt;&amp;&gt;</title>"), std::string::npos);
  EXPECT_NE(plain.Content().find("G\xe5 &quot;&lt;b&gt;&quot;"), std::string::npos);
  EXPECT_NE(plain.Content().find("value=\"\xc5sa\""), std::string::npos);  // windows-1252 in, out
  // A browser that posted UTF-8 says so in "_charset_".
  const THttpResponse utf8 = app.Send("POST", "/exec", body() + "&_charset_=UTF-8&Name=%C3%85sa+%E2%82%AC");
  EXPECT_NE(utf8.Content().find("value=\"\xc5sa \x80\""), std::string::npos);
  for (const char* accept : {"gzip, deflate", "br;q=1, GZIP;q=0.5"}) {
    const THttpResponse zipped = app.Send("POST", "/exec", body(), "application/x-www-form-urlencoded", accept);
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
  const THttpResponse page =
      app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + app.Page(id) + "&wf_event=Export&wf_kind=click");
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

// A posted value is cut to what its field holds: an edit's MaxLength, else kMaxFieldChars
// characters (counted as characters, not bytes), in full posts and asynchronous events.
TEST(WebFormsEvents, PostedValuesAreCutToWhatTheFieldHolds) {
  TTestApp app;
  const std::string id = app.Start();
  TEdit& edit = static_cast<TTestForm&>(app.Active(id)).Edit();
  struct TCase {
    int maxLength;
    std::string posted;  // UTF-8
    std::size_t chars;
  } cases[] = {
      {0, std::string(7 * 1024 * 1024, 'x'), kMaxFieldChars},
      {0, std::string(kMaxFieldChars, 'y'), kMaxFieldChars},
      {4, "Åsa Öberg", 4},
      {4, "ab", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxLength) + ": " + std::to_string(c.posted.size()) + " bytes");
    edit.MaxLength = c.maxLength;
    ASSERT_EQ(
        app.Send("POST", "/exec",
                 "wf_session=" + id + "&wf_form=" + app.Page(id) + "&_charset_=UTF-8&Name=" + text::UrlEncode(c.posted))
            .Status(),
        200);
    EXPECT_EQ(text::CharCount(edit.Text), c.chars);
    EXPECT_EQ(edit.Text, std::string(text::CharSlice(c.posted, 0, c.chars)));
    edit.Text.clear();
    if (c.posted.size() > kMaxEventBytes) continue;
    ASSERT_EQ(app.Send("POST", "/exec/async",
                       R"({"session":")" + id + R"(","form":)" + app.Page(id) +
                           R"(,"control":"Name","kind":"keypress","params":{"which":"13"},"values":{"Name":")" +
                           c.posted + R"("}})",
                       "application/json")
                  .Status(),
              200);
    EXPECT_EQ(text::CharCount(edit.Text), c.chars);
  }
}

// Downloads are kept per session up to a bound (a new one replaces the session's oldest)
// and up to a number of bytes in all; another session's downloads do not count.
TEST(WebFormsPages, KeptDownloadsAreBoundedPerSessionAndInBytes) {
  TTestApp app([](TWebApplicationOptions& o) {
    o.MaxDownloadsPerSession = 2;
    o.MaxDownloadBytes = 10;  // two downloads of 4 bytes
  });
  const auto exportOf = [&](const std::string& id) {
    const THttpResponse page =
        app.Send("POST", "/exec", "wf_session=" + id + "&wf_form=" + app.Page(id) + "&wf_event=Export&wf_kind=click");
    const std::size_t at = page.Content().find("\"download\":\"");
    EXPECT_NE(at, std::string::npos);
    app.Clock.Advance(1ms);
    return page.Content().substr(at + 12, page.Content().find('"', at + 12) - at - 12);
  };
  const auto kept = [&](const std::string& address) { return app.Send("GET", address).Status() == 200; };
  const std::string one = app.Start(), other = app.Start();
  const std::string d1 = exportOf(one), d2 = exportOf(one), d3 = exportOf(one);
  EXPECT_FALSE(kept(d1));  // the session's oldest gave way
  EXPECT_TRUE(kept(d2));
  const std::string d4 = exportOf(one), o1 = exportOf(other), o2 = exportOf(other);
  // Two downloads fit in the bytes: the oldest of all gave way.
  EXPECT_FALSE(kept(d3));
  EXPECT_FALSE(kept(d4));
  EXPECT_TRUE(kept(o1));
  EXPECT_TRUE(kept(o2));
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
  TTestApp app([&](TWebApplicationOptions& o) { o.FilesDir = folder.Path() / "saldo"; });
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
  EXPECT_NE(response.Content().find("st\xf6"
                                    "ds inte"),
            std::string::npos);
  EXPECT_EQ(app.App->Sessions().Count(), 0u);
}

}  // namespace
}  // namespace kalvora::webforms
