// The server under many clients at once, the connection bound and the stop with drain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.h"
#include "tests/support/concurrency.h"
#include "tests/support/httpserver.h"
#include "tests/support/loopback.h"

using namespace kalvora::http;
using kalvora::testsupport::GetRequest;
using kalvora::testsupport::LoopbackOptions;
using kalvora::testsupport::TGate;
using kalvora::testsupport::TRawClient;

TEST(HttpServerConcurrency, TwoHundredParallelRequestsAreAllAnswered) {
  // Every handler waits until all 200 are inside it: this proves 200 connections are
  // served at once, each on its own thread.
  constexpr int kClients = 200;
  TGate gate;
  THttpServer server(LoopbackOptions(), [&](const THttpRequest& request, THttpResponse& response) {
    gate.Pass();
    response.SetContentText("svar " + request.Params().Value("n"));
  });
  server.Start();
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kClients; ++i)
    answers.push_back(std::async(std::launch::async, [port = server.Port(), i] {
      TRawClient client(port, 60);
      return client.Request(GetRequest("/?n=" + std::to_string(i))).Body;
    }));
  gate.WaitArrived(kClients);
  gate.Open();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i)].get(), "svar " + std::to_string(i));
}

TEST(HttpServerConcurrency, ConnectionsOverTheBoundWaitInTheListenQueue) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxConnections = 2;
  TGate gate;
  THttpServer server(options, [&](const THttpRequest&, THttpResponse& response) {
    gate.Pass();
    response.SetContentText("ok");
  });
  server.Start();
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 3; ++i)
    answers.push_back(std::async(std::launch::async, [port = server.Port()] {
      TRawClient client(port, 60);
      return client.Request(GetRequest("/", "Connection: close\r\n")).Body;
    }));
  gate.WaitArrived(2);
  // The third client is connected (the kernel queued it) but not served.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(gate.Arrived(), 2);
  gate.Open();
  for (auto& answer : answers) EXPECT_EQ(answer.get(), "ok");
  EXPECT_EQ(gate.Arrived(), 3);
}

TEST(HttpServerConcurrency, StopWaitsForARunningRequestAndRefusesNewOnes) {
  TGate gate;
  THttpServer server(LoopbackOptions(), [&](const THttpRequest& request, THttpResponse& response) {
    if (request.Document() == "/slow") gate.Pass();
    response.SetContentText("fertig");
  });
  server.Start();
  const std::uint16_t port = server.Port();
  TRawClient idle(port);
  EXPECT_EQ(idle.Request(GetRequest("/fast")).Body, "fertig");
  TRawClient busy(port);
  busy.Send(GetRequest("/slow"));
  gate.WaitArrived(1);

  auto stopped = std::async(std::launch::async, [&] { return server.Stop(); });
  EXPECT_TRUE(idle.ClosedByServer()) << "an idle keep-alive connection is closed at once";
  bool refused = false;
  for (int attempt = 0; attempt < 500 && !refused; ++attempt) {
    try {
      TRawClient late(port, 1);
    } catch (const std::runtime_error&) {
      refused = true;
    }
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused) << "no new connection is accepted after the stop";
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the stop waits for the running request";
  gate.Open();
  EXPECT_TRUE(stopped.get());
  const auto answer = busy.Read();
  EXPECT_EQ(answer.Body, "fertig");
  EXPECT_EQ(answer.Header("Connection"), "close");
}

TEST(HttpServerConcurrency, AfterTheDrainLimitStopCutsTheConnectionAndStillWaitsForTheHandler) {
  THttpServerOptions options = LoopbackOptions();
  options.DrainLimit = std::chrono::milliseconds(100);
  TGate gate;
  std::atomic<int> drainCalls{0};
  std::atomic<bool> handlerEnded{false};
  // The hook is how the owner makes hanging handlers return (a database cancel); here it
  // opens the gate, and the handler still takes a while to end.
  options.OnDrainLimit = [&] {
    ++drainCalls;
    gate.Open();
  };
  THttpServer server(options, [&](const THttpRequest&, THttpResponse& response) {
    gate.Pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    response.SetContentText("zu spät");
    handlerEnded = true;
  });
  server.Start();
  TRawClient busy(server.Port());
  busy.Send(GetRequest("/"));
  gate.WaitArrived(1);
  EXPECT_FALSE(server.Stop()) << "not drained within the limit";
  EXPECT_TRUE(handlerEnded.load()) << "Stop returns only when no handler runs";
  EXPECT_EQ(drainCalls.load(), 1);
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(busy.ClosedByServer()) << "the connection was cut, no answer";
}

// A handler that the host holds whatever the cancel (a statement waiting on a lock) does
// not hold the stop: StopGrace after the drain limit, Stop returns and says it left one
// running. The handler ends later on its own, and the server starts again meanwhile.
TEST(HttpServerConcurrency, AHandlerStillRunningAfterTheGraceDoesNotHoldTheStop) {
  THttpServerOptions options = LoopbackOptions();
  options.DrainLimit = std::chrono::milliseconds(100);
  options.StopGrace = std::chrono::milliseconds(200);
  std::atomic<int> drainCalls{0};
  options.OnDrainLimit = [&] { ++drainCalls; };  // the cancel changes nothing here
  TGate held;
  std::atomic<bool> handlerEnded{false};
  THttpServer server(options, [&](const THttpRequest& request, THttpResponse& response) {
    if (request.Document() == "/held") {
      held.Pass();
      handlerEnded = true;
    }
    response.SetContentText("da");
  });
  server.Start();
  TRawClient busy(server.Port());
  busy.Send(GetRequest("/held"));
  held.WaitArrived(1);

  EXPECT_FALSE(server.Stop());
  EXPECT_EQ(drainCalls.load(), 1);
  EXPECT_EQ(server.LeftRunning(), 1u);
  EXPECT_FALSE(handlerEnded.load()) << "Stop did not wait for the held handler";
  EXPECT_TRUE(busy.ClosedByServer()) << "its connection was cut";

  server.Start();
  TRawClient again(server.Port());
  EXPECT_EQ(again.Request(GetRequest("/")).Body, "da");
  held.Open();  // the host lets go: the handler ends, and the stopped server's state with it
  while (!handlerEnded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(server.LeftRunning(), 0u);
}

TEST(HttpServerConcurrency, StopUnderSixtyFourClientsEndsCleanly) {
  // The handler's world: it must not be used once Stop has returned.
  struct TWorld {
    std::atomic<int> Running{0};
    std::atomic<int> Answered{0};
  };
  auto world = std::make_unique<TWorld>();
  THttpServerOptions options = LoopbackOptions();
  options.DrainLimit = std::chrono::seconds(10);
  THttpServer server(options, [w = world.get()](const THttpRequest& request, THttpResponse& response) {
    ++w->Running;
    if (request.Params().Value("n") == "3") std::this_thread::sleep_for(std::chrono::milliseconds(2));
    response.SetContentText(std::string(static_cast<std::size_t>(100 + request.Params().Value("n").size() * 500), 'x'));
    ++w->Answered;
    --w->Running;
  });
  server.Start();
  const std::uint16_t port = server.Port();

  std::atomic<bool> stopped{false};
  std::atomic<int> whole{0};
  std::atomic<int> broken{0};  // an answer cut in the middle
  std::vector<std::thread> clients;
  for (int i = 0; i < 64; ++i) {
    clients.emplace_back([&, i] {
      for (int round = 0; !stopped.load(); ++round) {
        try {
          TRawClient client(port, 20);
          for (int n = 0; n < 5 && !stopped.load(); ++n) {
            const std::string extra = (i % 4 == 0 && n == 4) ? "Connection: close\r\n" : "";
            const auto answer = client.Request(GetRequest("/?n=" + std::to_string((i + n + round) % 5), extra));
            if (answer.StatusLine == "HTTP/1.1 200 OK" && answer.Body.size() >= 100) ++whole;
            else ++broken;
          }
        } catch (const std::runtime_error& e) {
          // Refused, or closed between answers by the stop: the client just ends. An
          // answer cut short is a fault.
          if (std::string(e.what()).find("body") != std::string::npos) ++broken;
        }
      }
    });
  }
  while (whole.load() < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(world->Running.load(), 0) << "a handler still runs after Stop";
  const int answered = world->Answered.load();
  world.reset();  // what the handler referred to is gone: no handler may touch it now
  stopped = true;
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GE(answered, 2000);
}

// One address holds at most MaxHandlersPerAddress handlers: its further requests wait
// their turn, another address is answered meanwhile, and every request is answered once
// the first ones end.
TEST(HttpServerConcurrency, OneAddressHoldsAtMostItsShareOfTheHandlers) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxHandlersPerAddress = 2;
  TGate gate;
  THttpServer server(options, [&](const THttpRequest& request, THttpResponse& response) {
    if (request.Document() == "/slow") gate.Pass();
    response.SetContentText("svar " + request.Params().Value("n"));
  });
  server.Start();
  std::vector<std::future<std::string>> slow;
  for (int i = 0; i < 4; ++i)
    slow.push_back(std::async(std::launch::async, [port = server.Port(), i] {
      TRawClient client(port, 60);
      return client.Request(GetRequest("/slow?n=" + std::to_string(i))).Body;
    }));
  gate.WaitArrived(2);
  TRawClient other(server.Port(), 60, "127.0.0.2");
  EXPECT_EQ(other.Request(GetRequest("/fast?n=x")).Body, "svar x");
  EXPECT_EQ(gate.Arrived(), 2);  // the other two of 127.0.0.1 still wait
  gate.Open();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slow[static_cast<std::size_t>(i)].get(), "svar " + std::to_string(i));
  EXPECT_EQ(gate.Arrived(), 4);
}

namespace {

// Lets handlers through one at a time, as the test allows; records who arrived, in order.
class TTurnstile {
 public:
  void Pass(const std::string& who) {
    std::unique_lock lock(FMutex);
    FOrder.push_back(who);
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FAllowed > 0; });
    --FAllowed;
  }
  void WaitArrived(std::size_t count) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FOrder.size() >= count; });
  }
  void Allow(int count) {
    std::lock_guard lock(FMutex);
    FAllowed += count;
    FChanged.notify_all();
  }
  std::vector<std::string> Order() {
    std::lock_guard lock(FMutex);
    return FOrder;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<std::string> FOrder;
  int FAllowed = 0;
};

// Waits (up to a minute, a guard against a hang) until the count reaches want.
bool Reaches(const std::atomic<int>& count, int want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (count.load() < want && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return count.load() >= want;
}

}  // namespace

// Clients that ask for a large answer and never read it hold no handler: with two
// handlers, six such clients from six addresses all get their answers built, and a normal
// request from another address is answered while they hold them. A non-reader that
// reads at last gets its answer whole. Both from memory and from the spool file.
TEST(HttpServerConcurrency, AHandlerIsFreeOnceItsAnswerIsBuiltWhateverItsClientReads) {
  constexpr std::size_t kBig = 16 * 1024 * 1024;
  for (const bool spooled : {true, false}) {
    SCOPED_TRACE(spooled ? "spooled" : "from memory");
    THttpServerOptions options = LoopbackOptions();
    options.MaxHandlers = 2;
    options.WriteTimeout = std::chrono::minutes(5);
    if (!spooled) {
      options.SpoolThreshold = 0;
      options.MaxAnswerMemory = 0;
    }
    std::atomic<int> built{0};
    THttpServer server(options, [&](const THttpRequest& request, THttpResponse& response) {
      if (request.Document() != "/big") return response.SetContentText("ok");
      response.SetContentText(std::string(kBig, 'x'));
      ++built;
    });
    server.Start();
    std::vector<std::unique_ptr<TRawClient>> readers;
    for (int i = 0; i < 6; ++i) {
      const std::string source = "127.0.0." + std::to_string(10 + i);
      // 16 MB is more than the socket buffers of both ends hold together.
      readers.push_back(std::make_unique<TRawClient>(server.Port(), 60, source.c_str()));
      readers.back()->Send(GetRequest("/big"));
    }
    EXPECT_TRUE(Reaches(built, 6)) << built.load() << " answers built";
    TRawClient normal(server.Port(), 60, "127.0.0.30");
    EXPECT_EQ(normal.Request(GetRequest("/small")).Body, "ok");
    const std::string body = readers.front()->Read().Body;
    EXPECT_EQ(body.size(), kBig);
    EXPECT_EQ(body.find_first_not_of('x'), std::string::npos);
  }
}

// Of the requests waiting for a handler, one of an address that holds none goes first:
// an address with four waiting does not keep a newcomer behind them.
TEST(HttpServerConcurrency, ANewAddressGoesBeforeAddressesThatHoldHandlers) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxHandlers = 2;
  // The lanes' sorter sees every complete request as it arrives: it counts them.
  std::atomic<int> complete{0};
  options.LaneOf = [&](std::string_view) { return ++complete, 0; };
  TTurnstile turnstile;
  THttpServer server(options, [&](const THttpRequest& request, THttpResponse& response) {
    turnstile.Pass(request.Params().Value("n"));
    response.SetContentText("svar " + request.Params().Value("n"));
  });
  server.Start();
  std::vector<std::future<std::string>> answers;
  const auto ask = [&](const char* source, std::string n) {
    answers.push_back(std::async(std::launch::async, [port = server.Port(), source, n] {
      TRawClient client(port, 60, source);
      return client.Request(GetRequest("/?n=" + n)).Body;
    }));
  };
  for (int i = 0; i < 6; ++i) ask("127.0.0.2", "a" + std::to_string(i));
  turnstile.WaitArrived(2);
  EXPECT_TRUE(Reaches(complete, 6));  // the other four of 127.0.0.2 wait before the newcomer
  ask("127.0.0.3", "b");
  EXPECT_TRUE(Reaches(complete, 7));
  turnstile.Allow(1);
  turnstile.WaitArrived(3);
  EXPECT_EQ(turnstile.Order()[2], "b");
  turnstile.Allow(100);
  for (auto& answer : answers) EXPECT_EQ(answer.get().rfind("svar ", 0), 0u);
}

// Requests of a bounded lane (those waiting for a database, say) take at most their
// lane's handlers: with four handlers and six such requests from six addresses held, a
// request of another lane is answered at once, and all six are answered in the end.
TEST(HttpServerConcurrency, RequestsOfAFullLaneNeverHoldBackOtherLanes) {
  THttpServerOptions options = LoopbackOptions();
  options.MaxHandlers = 4;
  options.LaneOf = [](std::string_view target) { return target.rfind("/db", 0) == 0 ? 1 : 0; };
  options.LaneHandlers = {2};
  TGate gate;
  THttpServer server(options, [&](const THttpRequest& request, THttpResponse& response) {
    if (request.Document() == "/db") gate.Pass();
    response.SetContentText("svar " + request.Document());
  });
  server.Start();
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < 6; ++i)
    held.push_back(std::async(std::launch::async, [port = server.Port(), i] {
      const std::string source = "127.0.0." + std::to_string(40 + i);
      TRawClient client(port, 60, source.c_str());
      return client.Request(GetRequest("/db")).Body;
    }));
  gate.WaitArrived(2);
  for (int i = 0; i < 3; ++i) {
    TRawClient other(server.Port(), 60, "127.0.0.50");
    EXPECT_EQ(other.Request(GetRequest("/page")).Body, "svar /page");
  }
  EXPECT_EQ(gate.Arrived(), 2);
  gate.Open();
  for (auto& answer : held) EXPECT_EQ(answer.get(), "svar /db");
}

// Servers that stop together (a program's plain and TLS ports) refuse newcomers at once
// and drain side by side: while the first still waits for its slow reader, the second
// takes no new connection, and each is cut at the one DrainLimit that began for both.
TEST(HttpServerConcurrency, ServersThatStopTogetherRefuseNewcomersAtOnceAndDrainSideBySide) {
  THttpServerOptions options = LoopbackOptions();
  options.DrainLimit = std::chrono::seconds(5);
  const auto handler = [](const THttpRequest& request, THttpResponse& response) {
    response.SetContentText(request.Document() == "/big" ? std::string(16 * 1024 * 1024, 'x') : "ok");
  };
  THttpServer first(options, handler);
  THttpServer second(options, handler);
  first.Start();
  second.Start();
  const std::uint16_t secondPort = second.Port();
  // Clients that never read: each server has an answer on its way until the drain limit.
  TRawClient slowOnFirst(first.Port(), 60);
  TRawClient slowOnSecond(secondPort, 60);
  for (TRawClient* slow : {&slowOnFirst, &slowOnSecond}) {
    slow->Send(GetRequest("/big"));
    char byte;
    ASSERT_EQ(::recv(slow->Socket(), &byte, 1, 0), 1);  // its answer is under way
  }
  TRawClient probe(secondPort, 60);
  EXPECT_EQ(probe.Request(GetRequest("/")).Body, "ok");

  first.StopAccepting();
  second.StopAccepting();
  auto firstStop = std::async(std::launch::async, [&] { return first.Stop(); });
  // The first is still draining; the second accepts nobody meanwhile.
  bool refused = false;
  for (int tries = 0; tries < 200 && !refused; ++tries) {
    const int fd = kalvora::testsupport::ConnectLoopback(secondPort, 5);
    refused = fd < 0;
    if (fd >= 0) ::close(fd);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused) << "the second server still accepts while the first drains";
  EXPECT_EQ(firstStop.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_FALSE(firstStop.get());  // the slow reader was cut at the drain limit
  EXPECT_FALSE(second.Stop());
}
