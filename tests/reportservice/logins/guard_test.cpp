// The guard of the logins: delays earned by failures on a manual clock, the bound on the
// names and addresses it remembers, its settings keys, and its turns on many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "reportservice/core/loginguard.h"

namespace kalvora::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// A clock that moves only when told to, and a sleep that moves it.
struct TManualTime {
  std::chrono::steady_clock::time_point Now{std::chrono::hours(1000)};
  std::vector<milliseconds> Slept;
  TLoginGuard Make(TLoginLimits limits = {}) {
    return TLoginGuard(
        limits, [this] { return Now; },
        [this](milliseconds d) {
          Slept.push_back(d);
          Now += d;
        });
  }
};

TEST(LoginGuard, FailuresEarnADoublingBoundedDelayThatTimeWaitsOff) {
  TManualTime time;
  TLoginLimits limits;
  limits.FreeFailures = 3;
  limits.FreeAddressFailures = 3;
  limits.FirstDelay = milliseconds(500);
  limits.MaxDelay = milliseconds(4000);
  TLoginGuard guard = time.Make(limits);
  // The delay after each further failure of one name from one address.
  const milliseconds expected[] = {milliseconds(0),    milliseconds(0),    milliseconds(0),
                                   milliseconds(500),  milliseconds(1000), milliseconds(2000),
                                   milliseconds(4000), milliseconds(4000), milliseconds(4000)};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    guard.Failed("anna", "10.0.0.1");
    EXPECT_EQ(guard.DelayFor("ANNA", "10.0.0.9"), expected[i]) << "after failure " << i + 1;  // the name
    EXPECT_EQ(guard.DelayFor("bertil", "10.0.0.1"), expected[i]) << "after failure " << i + 1;  // the address
  }
  EXPECT_EQ(guard.DelayFor("bertil", "10.0.0.9"), milliseconds(0));  // neither
  EXPECT_EQ(guard.DelayFor("bertil", ""), milliseconds(0));

  // Time since the last failure counts; Wait sleeps what is left.
  time.Now += milliseconds(1500);
  EXPECT_EQ(guard.DelayFor("anna", ""), milliseconds(2500));
  guard.Wait("anna", "");
  EXPECT_EQ(time.Slept, std::vector<milliseconds>{milliseconds(2500)});
  EXPECT_EQ(guard.DelayFor("anna", ""), milliseconds(0));

  // A success forgets the name's failures; the address keeps its own.
  guard.Failed("anna", "10.0.0.1");
  guard.Succeeded("Anna", "10.0.0.1");
  EXPECT_EQ(guard.DelayFor("anna", ""), milliseconds(0));
  EXPECT_EQ(guard.DelayFor("other", "10.0.0.1"), milliseconds(4000));

  // Failures are forgotten after a while: the real user is never locked out for good.
  time.Now += limits.Forget;
  EXPECT_EQ(guard.DelayFor("x", "10.0.0.1"), milliseconds(0));
  guard.Failed("x", "10.0.0.1");
  EXPECT_EQ(guard.DelayFor("y", "10.0.0.1"), milliseconds(0));  // counting starts again
}

// Many users may reach the service through one address (a proxy): the address allows more
// failures than a name before its requests are slowed down.
TEST(LoginGuard, AnAddressAllowsMoreFailuresThanAName) {
  TManualTime time;
  TLoginLimits limits;
  limits.FreeFailures = 2;
  limits.FreeAddressFailures = 5;
  TLoginGuard guard = time.Make(limits);
  std::vector<bool> nameDelayed, addressDelayed;
  for (int i = 0; i < 7; ++i) {
    guard.Failed("anna", "proxy");
    nameDelayed.push_back(guard.DelayFor("anna", "") > milliseconds(0));
    addressDelayed.push_back(guard.DelayFor("bertil", "proxy") > milliseconds(0));
  }
  EXPECT_EQ(nameDelayed, (std::vector<bool>{false, false, true, true, true, true, true}));
  EXPECT_EQ(addressDelayed, (std::vector<bool>{false, false, false, false, false, true, true}));
}

TEST(LoginGuard, RemembersABoundedNumberOfNamesAndAddresses) {
  TManualTime time;
  TLoginLimits limits;
  limits.MaxTracked = 50;
  limits.FreeFailures = 0;
  limits.FreeAddressFailures = 0;
  TLoginGuard guard = time.Make(limits);
  for (int i = 0; i < 5000; ++i) {
    time.Now += milliseconds(1);
    guard.Failed("user" + std::to_string(i), "10.0.0." + std::to_string(i % 7));
  }
  // The newest names are remembered, the oldest made room; the table never grew past
  // its bound (the last name of the run still counts, the first no longer does).
  EXPECT_GT(guard.DelayFor("user4999", ""), milliseconds(0));
  EXPECT_EQ(guard.DelayFor("user0", ""), milliseconds(0));
  EXPECT_LE(guard.Tracked(), limits.MaxTracked);
}

TEST(LoginGuard, SettingsKeysAndTheirBounds) {
  const struct {
    const char* Ini;
    int Checks;
    int Wait;
    int DelayMax;
  } cases[] = {
      {"", TLoginLimits::DefaultChecks(), 2000, 8000},
      {"[Settings]\nLoginChecks=2\nLoginCheckWait=500\nLoginDelayMax=1000\n", 2, 500, 1000},
      {"[Settings]\nLoginChecks=0\nLoginCheckWait=-1\nLoginDelayMax=999999\n", TLoginLimits::DefaultChecks(), 2000,
       8000},
      {"[Settings]\nLoginChecks=x\nLoginDelayMax=0\n", TLoginLimits::DefaultChecks(), 2000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ini);
    const TLoginLimits limits = TLoginLimits::FromIni(text::TIniFile::FromBytes(c.Ini));
    EXPECT_EQ(limits.Checks, c.Checks);
    EXPECT_EQ(limits.TurnWait, milliseconds(c.Wait));
    EXPECT_EQ(limits.MaxDelay, milliseconds(c.DelayMax));
    EXPECT_LE(limits.FirstDelay, limits.MaxDelay);
  }
  EXPECT_GE(TLoginLimits::DefaultChecks(), 1);
  EXPECT_LE(TLoginLimits::DefaultChecks(), 4);
}

TEST(LoginGuard, NeverMoreChecksAtOnceThanItsTurns) {
  TLoginLimits limits;
  limits.Checks = 3;
  limits.TurnWait = milliseconds(60000);  // every thread gets its turn in the end
  TLoginGuard guard(limits);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 24; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        const TLoginGuard::TTurn turn = guard.Turn();
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --running;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(guard.Running(), 0);
}

TEST(LoginGuard, NoTurnInTimeIsBusyAndATurnComesBackWhenItEnds) {
  TLoginLimits limits;
  limits.Checks = 1;
  limits.TurnWait = milliseconds(0);
  TLoginGuard guard(limits);
  {
    const TLoginGuard::TTurn held = guard.Turn();
    EXPECT_THROW(guard.Turn(), ELoginBusy);
    EXPECT_EQ(guard.Running(), 1);
  }
  EXPECT_EQ(guard.Running(), 0);
  EXPECT_NO_THROW(guard.Turn());

  // A larger pool from a settings load lets a waiting check in.
  limits.TurnWait = milliseconds(60000);
  guard.SetLimits(limits);
  const TLoginGuard::TTurn held = guard.Turn();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    const TLoginGuard::TTurn turn = guard.Turn();
    got = true;
  });
  limits.Checks = 2;
  guard.SetLimits(limits);
  waiter.join();
  EXPECT_TRUE(got);
}

}  // namespace
}  // namespace kalvora::core
