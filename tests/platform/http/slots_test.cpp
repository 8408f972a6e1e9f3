// Connection slots over loopback: slow and idle clients cannot lock others out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/server.h"
#include "tests/support/concurrency.h"
#include "tests/support/httpserver.h"
#include "tests/support/loopback.h"
#include "tests/support/processstate.h"

using namespace kalvora::http;
using kalvora::testsupport::GetRequest;
using kalvora::testsupport::TGate;
using kalvora::testsupport::TRaisedLimit;
using kalvora::testsupport::TRawClient;
using kalvora::testsupport::TRawResponse;

namespace {

using TClients = std::vector<std::unique_ptr<TRawClient>>;

// Held connections stay held however long a loaded machine takes to open the next ones
// (a connect may wait for a retransmitted SYN): the timeouts are long unless a test is
// about them.
THttpServerOptions LoopbackOptions() {
  THttpServerOptions options = kalvora::testsupport::LoopbackOptions();
  options.HeaderTimeout = std::chrono::seconds(60);
  options.KeepAliveTimeout = std::chrono::seconds(60);
  return options;
}

void Answer(const THttpRequest&, THttpResponse& response) { response.SetContentText("ok"); }

// Connections that have had one answer and now wait, idle, with keep-alive.
TClients IdleClients(std::uint16_t port, int count, const char* source = nullptr) {
  TClients clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<TRawClient>(port, 20, source));
    EXPECT_EQ(clients.back()->Request(GetRequest("/")).Body, "ok");
  }
  return clients;
}

// Connections in the middle of a request header that never ends.
TClients SlowHeaderClients(std::uint16_t port, int count, const char* source = nullptr) {
  TClients clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<TRawClient>(port, 20, source));
    clients.back()->Send("GET /langsam HTTP/1.1\r\nHost: x\r\nX-Wait: ");
  }
  return clients;
}

// Idle connections give way only after a short grace (half a second) since their last request.
void LetThemIdle() { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }

}  // namespace

TEST(HttpServerSlots, NormalClientIsAnsweredWhileIdleAndSlowHeaderFloodsAreHeld) {
  // A test client and the server each hold a descriptor per connection.
  const TRaisedLimit descriptors(RLIMIT_NOFILE);
  THttpServer server(LoopbackOptions(), Answer);  // the default slots
  server.Start();
  const TClients idle = IdleClients(server.Port(), 200);
  const TClients slow = SlowHeaderClients(server.Port(), 250);

  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    TRawClient normal(server.Port(), 10, source);
    EXPECT_EQ(normal.Request(GetRequest("/")).StatusLine, "HTTP/1.1 200 OK") << source;
  }
  // The floods were held, not cut: an idle connection still answers.
  EXPECT_EQ(idle.back()->Request(GetRequest("/")).Body, "ok");
}

TEST(HttpServerSlots, WhenFullTheLongestIdleConnectionGivesWayNeverABegunRequest) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxConnections = 20;
  THttpServer server(options, Answer);
  server.Start();
  const TClients idle = IdleClients(server.Port(), 8);
  LetThemIdle();
  const TClients slow = SlowHeaderClients(server.Port(), 12);  // all 20 slots taken

  // Each newcomer takes the slot of an idle connection, the one idle the longest first.
  const TClients newcomers = IdleClients(server.Port(), 3);
  EXPECT_TRUE(idle[0]->ClosedByServer());
  EXPECT_TRUE(idle[2]->ClosedByServer());
  EXPECT_EQ(idle[7]->Request(GetRequest("/")).Body, "ok") << "only as many as needed are closed";
  // A begun request keeps its slot: it finishes and is answered.
  slow[0]->Send("1\r\n\r\n");
  EXPECT_EQ(slow[0]->Read().Body, "ok");
}

TEST(HttpServerSlots, WhenFullOfBegunRequestsNewcomersWaitUntilTheHeaderTimeEnds) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxConnections = 5;
  options.HeaderTimeout = std::chrono::milliseconds(600);
  THttpServer server(options, Answer);
  server.Start();
  const TClients slow = SlowHeaderClients(server.Port(), 5);
  // Waits in the listen queue: no slot is idle. The slow headers run out of time (408)
  // and the newcomer is answered.
  TRawClient normal(server.Port(), 20);
  EXPECT_EQ(normal.Request(GetRequest("/")).Body, "ok");
  for (const auto& client : slow) EXPECT_EQ(client->Read().StatusLine, "HTTP/1.1 408 Request Timeout");
}

TEST(HttpServerSlots, OneAddressHoldsAtMostItsCap) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxConnectionsPerAddress = 4;
  TGate gate;  // every request but "/" waits at it
  THttpServer server(options, [&](const THttpRequest& request, THttpResponse& response) {
    if (request.Document() != "/") gate.Pass();
    response.SetContentText("ok");
  });
  server.Start();
  const std::uint16_t port = server.Port();
  const TClients idle = IdleClients(port, 1, "127.0.0.3");
  LetThemIdle();
  TClients slow = SlowHeaderClients(port, 3, "127.0.0.3");

  // At the cap: its own idle connection gives way, before any begun request ...
  TRawClient fifth(port, 10, "127.0.0.3");
  EXPECT_EQ(fifth.Request(GetRequest("/", "Connection: close\r\n")).Body, "ok");
  EXPECT_TRUE(idle[0]->ClosedByServer());
  // The answer arrives before the server has closed the connection, which holds its slot
  // until then: the next one of the address may only come once it is closed.
  EXPECT_TRUE(fifth.ClosedByServer());
  // ... with none idle, the oldest header that keeps the server waiting gives way (408):
  // a slow or broken client does not lock out the other users of its address ...
  slow.push_back(std::move(SlowHeaderClients(port, 1, "127.0.0.3")[0]));
  LetThemIdle();
  TRawClient sixth(port, 10, "127.0.0.3");
  EXPECT_EQ(sixth.Request(GetRequest("/", "Connection: close\r\n")).Body, "ok");
  EXPECT_EQ(slow[0]->Read().StatusLine, "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(sixth.ClosedByServer());

  // ... and with none that may give way (each of its requests being answered), a further
  // one is refused with 503 and closed. Only as many as needed gave way before: the other
  // slow headers complete and are answered.
  for (std::size_t i = 1; i < slow.size(); ++i) slow[i]->Send("1\r\n\r\n");
  TRawClient waiting(port, 20, "127.0.0.3");
  waiting.Send(GetRequest("/warte"));
  gate.WaitArrived(4);
  TRawClient refused(port, 10, "127.0.0.3");
  const TRawResponse answer = refused.Read();
  EXPECT_EQ(answer.StatusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(answer.Header("Connection"), "close");
  EXPECT_TRUE(refused.ClosedByServer());
  gate.Open();
  EXPECT_EQ(waiting.Read().Body, "ok");
  for (std::size_t i = 1; i < slow.size(); ++i) EXPECT_EQ(slow[i]->Read().Body, "ok");

  // Another address is served as usual.
  TRawClient other(port, 10, "127.0.0.4");
  EXPECT_EQ(other.Request(GetRequest("/")).Body, "ok");
}

TEST(HttpServerSlots, AHeaderTrickledByteByByteIsCutAtTheHeaderTime) {
  THttpServerOptions options = LoopbackOptions();
  options.HeaderTimeout = std::chrono::milliseconds(300);
  options.RequestTimeout = std::chrono::seconds(60);
  options.KeepAliveTimeout = std::chrono::seconds(60);
  THttpServer server(options, Answer);
  server.Start();

  // Every byte arrives well within any read timeout; the header as a whole does not.
  TRawClient trickle(server.Port(), 20);
  const std::string header = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(2000, 'a') + "\r\n\r\n";
  std::size_t sent = 0;
  try {
    for (; sent < header.size(); ++sent) {
      trickle.Send(header.substr(sent, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const std::exception&) {
    // the server closed while the header was still coming
  }
  EXPECT_LT(sent, header.size());
  EXPECT_EQ(trickle.Read().StatusLine, "HTTP/1.1 408 Request Timeout");

  // A body may take longer than the header time: only RequestTimeout bounds it.
  TRawClient body(server.Port(), 20);
  body.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  body.Send("cd");
  EXPECT_EQ(body.Read().Body, "ok");
}

// With the default cap a few addresses cannot fill the server: each of three holds its
// 64 slow-header connections, and a fourth address is answered at once. A further user of
// each of the three is answered too, once their headers have kept the server waiting: the
// oldest of them gives way (408).
TEST(HttpServerSlots, AFewAddressesCannotFillTheDefaultSlotsNorLockOutTheirOwnUsers) {
  const TRaisedLimit descriptors(RLIMIT_NOFILE);
  THttpServerOptions options = LoopbackOptions();
  options.MaxConnectionsPerAddress = THttpServerOptions().MaxConnectionsPerAddress;
  THttpServer server(options, Answer);
  server.Start();
  const std::vector<const char*> sources = {"127.0.0.5", "127.0.0.6", "127.0.0.7"};
  std::vector<TClients> floods;
  for (const char* source : sources)
    floods.push_back(SlowHeaderClients(server.Port(), options.MaxConnectionsPerAddress, source));
  TRawClient normal(server.Port(), 10, "127.0.0.8");
  EXPECT_EQ(normal.Request(GetRequest("/")).StatusLine, "HTTP/1.1 200 OK");
  LetThemIdle();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    TRawClient user(server.Port(), 10, sources[i]);
    EXPECT_EQ(user.Request(GetRequest("/")).StatusLine, "HTTP/1.1 200 OK") << sources[i];
    EXPECT_EQ(floods[i][0]->Read().StatusLine, "HTTP/1.1 408 Request Timeout") << sources[i];
  }
}

// Of one address, at most MaxIncompletePerAddress connections keep the server waiting for
// a header: beyond, its oldest begun one gives way to the newcomer (408), and another
// address keeps its own. Connections silent since the connect (a browser's preconnected
// sockets) are idle, not slow: they stay.
TEST(HttpServerSlots, AnAddressHoldsFewIncompleteHeadersAndItsOldestGivesWay) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxIncompletePerAddress = 3;
  THttpServer server(options, Answer);
  server.Start();
  const std::uint16_t port = server.Port();
  const TClients begun = SlowHeaderClients(port, 3, "127.0.0.11");
  TClients silent;
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<TRawClient>(port, 20, "127.0.0.12"));
  const TClients others = SlowHeaderClients(port, 3, "127.0.0.13");
  LetThemIdle();

  TRawClient fourth(port, 10, "127.0.0.11");
  EXPECT_EQ(fourth.Request(GetRequest("/")).Body, "ok");
  EXPECT_EQ(begun[0]->Read().StatusLine, "HTTP/1.1 408 Request Timeout");
  TRawClient fifth(port, 10, "127.0.0.12");
  EXPECT_EQ(fifth.Request(GetRequest("/")).Body, "ok");
  for (const auto& preconnected : silent) EXPECT_EQ(preconnected->Request(GetRequest("/")).Body, "ok");
  // Only as many as needed gave way, and only of the newcomers' addresses.
  begun[1]->Send("1\r\n\r\n");
  EXPECT_EQ(begun[1]->Read().Body, "ok");
  others[0]->Send("1\r\n\r\n");
  EXPECT_EQ(others[0]->Read().Body, "ok");
}

// Time the server took is not the client's: headers that were complete while the server
// was busy, their bytes unread, do not count as slow when a newcomer of their address
// comes, and none of them gives way.
TEST(HttpServerSlots, HeadersTheBusyServerHasNotReadYetAreNoSlowClients) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxIncompletePerAddress = 2;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  options.LaneOf = [&](std::string_view target) {
    // The reader itself is held while it takes this request: the server is busy.
    if (target == "/busy") {
      entered.set_value();
      released.wait();
    }
    return 0;
  };
  THttpServer server(options, Answer);
  server.Start();
  const std::uint16_t port = server.Port();
  const TClients begun = SlowHeaderClients(port, 4, "127.0.0.17");
  // (The reader has read the beginnings, and then the newcomer's connect comes first.)
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TRawClient busy(port, 20, "127.0.0.18");
  busy.Send(GetRequest("/busy"));
  entered.get_future().wait();
  LetThemIdle();
  TRawClient newcomer(port, 20, "127.0.0.17");  // waits in the listen queue, ahead of the rest
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& client : begun) client->Send("1\r\n\r\n");
  release.set_value();
  EXPECT_EQ(newcomer.Request(GetRequest("/")).Body, "ok");
  for (const auto& client : begun) EXPECT_EQ(client->Read().Body, "ok");
  EXPECT_EQ(busy.Read().Body, "ok");
}

// With every slot taken by incomplete headers, none idle, a newcomer is not left in the
// listen queue: the oldest incomplete header of the address holding the most gives way.
TEST(HttpServerSlots, WhenFullOfIncompleteHeadersTheOldestOfTheLargestHolderGivesWay) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxConnections = 7;
  THttpServer server(options, Answer);
  server.Start();
  const TClients few = SlowHeaderClients(server.Port(), 3, "127.0.0.14");
  const TClients many = SlowHeaderClients(server.Port(), 4, "127.0.0.15");
  LetThemIdle();
  TRawClient normal(server.Port(), 10, "127.0.0.16");
  EXPECT_EQ(normal.Request(GetRequest("/")).Body, "ok");
  EXPECT_EQ(many[0]->Read().StatusLine, "HTTP/1.1 408 Request Timeout");
  few[0]->Send("1\r\n\r\n");
  EXPECT_EQ(few[0]->Read().Body, "ok");
}

// The first request's header is timed from the connect: a connection that sends nothing
// is closed after HeaderTimeout, however long the keep-alive time.
TEST(HttpServerSlots, TheFirstHeaderIsTimedFromTheConnect) {
  THttpServerOptions options = LoopbackOptions();
  options.HeaderTimeout = std::chrono::milliseconds(300);
  THttpServer server(options, Answer);
  server.Start();
  TRawClient silent(server.Port(), 20);
  EXPECT_TRUE(silent.ClosedByServer());
  // After a request, the idle wait is the keep-alive time again.
  TRawClient client(server.Port(), 20);
  EXPECT_EQ(client.Request(GetRequest("/")).Body, "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(client.Request(GetRequest("/")).Body, "ok");
}
