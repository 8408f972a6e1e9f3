// The guard of the logins: delays earned by failures on a manual clock, the bound on the
// names and addresses it remembers, its settings keys, and its turns on many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reportservice/core/loginguard.h"
#include "tests/support/concurrency.h"

namespace kalvora::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// A clock that moves only when told to.
struct TManualTime {
  std::chrono::steady_clock::time_point Now{std::chrono::hours(1000)};
  TLoginGuard Make(TLoginLimits limits = {}) {
    return TLoginGuard(limits, [this] { return Now; });
  }
};

TEST(LoginGuard, FailuresEarnADoublingBoundedDelayThatTimeWaitsOff) {
  TManualTime time;
  TLoginLimits limits;
  limits.FreeFailures = 3;
  limits.FreeAddressFailures = 3;
  limits.FirstDelay = milliseconds(500);
  limits.MaxDelay = milliseconds(4000);
  limits.LockFailures = 1000;  // no name is refused here
  TLoginGuard guard = time.Make(limits);
  // The delay after each further failure of one name from one address.
  const milliseconds expected[] = {milliseconds(0),    milliseconds(0),    milliseconds(0),
                                   milliseconds(500),  milliseconds(1000), milliseconds(2000),
                                   milliseconds(4000), milliseconds(4000), milliseconds(4000)};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    guard.Failed("anna", "10.0.0.1");
    EXPECT_EQ(guard.DelayFor("ANNA", "10.0.0.1"), expected[i]) << "after failure " << i + 1;    // the name
    EXPECT_EQ(guard.DelayFor("bertil", "10.0.0.1"), expected[i]) << "after failure " << i + 1;  // the address
    EXPECT_EQ(guard.DelayFor("ANNA", "10.0.0.9"), milliseconds(0)) << "another address is not held";
  }
  EXPECT_EQ(guard.DelayFor("bertil", "10.0.0.9"), milliseconds(0));  // neither
  EXPECT_EQ(guard.DelayFor("bertil", ""), milliseconds(0));

  // Time since the last failure counts.
  time.Now += milliseconds(1500);
  EXPECT_EQ(guard.DelayFor("anna", "10.0.0.1"), milliseconds(2500));
  time.Now += milliseconds(2500);
  EXPECT_EQ(guard.DelayFor("anna", "10.0.0.1"), milliseconds(0));

  // A success forgets the name's failures (a failure elsewhere is a first one again); the
  // address keeps its own.
  guard.Failed("anna", "10.0.0.1");
  guard.Succeeded("Anna", "10.0.0.1");
  guard.Failed("anna", "10.0.0.2");
  EXPECT_EQ(guard.DelayFor("anna", "10.0.0.2"), milliseconds(0));
  EXPECT_EQ(guard.DelayFor("other", "10.0.0.1"), milliseconds(4000));

  // Failures are forgotten after a while: the real user is never locked out for good.
  time.Now += limits.Forget;
  EXPECT_EQ(guard.DelayFor("x", "10.0.0.1"), milliseconds(0));
  guard.Failed("x", "10.0.0.1");
  EXPECT_EQ(guard.DelayFor("y", "10.0.0.1"), milliseconds(0));  // counting starts again
}

// What must wait is refused at once, never slept in the request's thread: 429 with the
// whole seconds to wait; a name has one attempt at a time, whatever the address or case
// (with no wait for the name's check, a second one is refused at once).
TEST(LoginGuard, AnAttemptThatMustWaitIsRefusedAtOnceWithTheSecondsToWait) {
  TManualTime time;
  TLoginLimits limits;
  limits.FreeFailures = 1;
  limits.FirstDelay = milliseconds(1500);
  limits.TurnWait = milliseconds(0);
  TLoginGuard guard = time.Make(limits);
  const auto refusal = [&](const char* user, const char* address) -> std::pair<int, int> {
    try {
      const TLoginGuard::TAttempt attempt = guard.Begin(user, address);
      return {0, 0};
    } catch (const ELoginBusy& busy) {
      return {busy.Status(), busy.RetryAfter()};
    }
  };
  {
    const TLoginGuard::TAttempt running = guard.Begin("anna", "10.0.0.1");
    EXPECT_EQ(refusal("ANNA", "10.0.0.2"), std::make_pair(429, 1));  // the name's check is running
    EXPECT_EQ(refusal("bertil", "10.0.0.1"), std::make_pair(0, 0));  // another name is not held up
  }
  EXPECT_EQ(refusal("anna", "10.0.0.1"), std::make_pair(0, 0));  // the check ended
  guard.Failed("anna", "10.0.0.1");
  EXPECT_EQ(refusal("anna", "10.0.0.3"), std::make_pair(0, 0));  // a free failure
  guard.Failed("anna", "10.0.0.3");
  EXPECT_EQ(refusal("Anna", "10.0.0.3"), std::make_pair(429, 2));  // 1.5 s: 2 whole seconds
  EXPECT_EQ(refusal("anna", "10.0.0.4"), std::make_pair(0, 0));    // an address without failures
  time.Now += milliseconds(1000);
  EXPECT_EQ(refusal("anna", "10.0.0.1"), std::make_pair(429, 1));
  time.Now += milliseconds(500);
  EXPECT_EQ(refusal("anna", "10.0.0.1"), std::make_pair(0, 0));
}

// A second attempt of a name whose check runs waits for that check to end and then goes
// on (Waited tells it, so that it can take the outcome); a burst of attempts with a wrong
// password meets the delays as attempts one after the other do: FreeFailures + 1 are
// checked, the rest are refused with the seconds to wait.
TEST(LoginGuard, AnAttemptOfANameWhoseCheckRunsWaitsForItThenMeetsItsDelays) {
  std::atomic<int> clockReads{0};
  const auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  TLoginLimits limits;
  limits.TurnWait = milliseconds(600000);  // a wait that never runs out here
  TLoginGuard guard(limits, [&] {
    ++clockReads;
    return now;
  });
  {
    std::optional<TLoginGuard::TAttempt> running(guard.Begin("anna", "10.0.0.1"));
    EXPECT_FALSE(running->Waited());
    const int before = clockReads;
    std::atomic<bool> began{false}, waited{false};
    std::thread second([&] {
      const TLoginGuard::TAttempt attempt = guard.Begin("ANNA", "10.0.0.2");
      waited = attempt.Waited();
      began = true;
    });
    // The second has asked its delay under the guard's lock; it waits on from there.
    while (clockReads == before) std::this_thread::yield();
    EXPECT_FALSE(began);
    running.reset();
    second.join();
    EXPECT_TRUE(began);
    EXPECT_TRUE(waited);
  }

  constexpr int kBurst = 12;
  std::atomic<int> checked{0}, delayed{0}, other{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < kBurst; ++i)
    burst.emplace_back([&] {
      try {
        const TLoginGuard::TAttempt attempt = guard.Begin("bertil", "10.0.0.9");
        ++checked;
        guard.Failed("bertil", "10.0.0.9");
      } catch (const ELoginBusy& busy) {
        const bool mustWait = busy.Status() == 429 && std::string(busy.what()).starts_with("För många misslyckade");
        ++(mustWait ? delayed : other);
      }
    });
  for (auto& thread : burst) thread.join();
  EXPECT_EQ(checked.load(), limits.FreeFailures + 1);
  EXPECT_EQ(delayed.load(), kBurst - limits.FreeFailures - 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_GT(guard.DelayFor("bertil", "10.0.0.9"), milliseconds(0));
}

// A name that fails LockFailures times without a success (from any addresses) is refused
// for LockFor to every address that failed with it, also with fewer failures of its own;
// Failed says when, so that the caller can log it. The right password from an address
// without failures passes meanwhile and lifts nothing; other names go on.
TEST(LoginGuard, RepeatedFailuresRefuseTheNameToTheAddressesThatFailed) {
  TManualTime time;
  TLoginLimits limits;
  limits.FreeFailures = 100;  // no delays: only the lock
  limits.FreeAddressFailures = 100;
  limits.LockFailures = 4;
  limits.LockFor = minutes(15);
  TLoginGuard guard = time.Make(limits);
  std::vector<bool> locked;
  for (int i = 0; i < 4; ++i) locked.push_back(guard.Failed("pin1", "10.0.1." + std::to_string(i)));
  EXPECT_EQ(locked, (std::vector<bool>{false, false, false, true}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(guard.DelayFor("PIN1", "10.0.1." + std::to_string(i)), minutes(15)) << i;
  EXPECT_THROW(guard.Begin("pin1", "10.0.1.0"), ELoginBusy);
  EXPECT_EQ(guard.DelayFor("PIN1", "10.9.9.9"), milliseconds(0));
  { const TLoginGuard::TAttempt user = guard.Begin("pin1", "10.9.9.9"); }
  guard.Succeeded("pin1", "10.9.9.9");
  EXPECT_EQ(guard.DelayFor("pin1", "10.0.1.0"), minutes(15));  // the user's success lifts nothing
  EXPECT_EQ(guard.DelayFor("pin2", "10.0.1.1"), milliseconds(0));
  // A failure from another address during the lock holds that address too, and the lock
  // runs again from it.
  time.Now += minutes(5);
  EXPECT_TRUE(guard.Failed("pin1", "10.0.2.0"));
  EXPECT_EQ(guard.DelayFor("pin1", "10.0.2.0"), minutes(15));
  EXPECT_EQ(guard.DelayFor("pin1", "10.0.1.3"), minutes(15));
  time.Now += minutes(14);
  EXPECT_EQ(guard.DelayFor("pin1", "10.0.1.0"), minutes(1));
  time.Now += minutes(1);
  EXPECT_EQ(guard.DelayFor("pin1", "10.0.1.0"), milliseconds(0));
  // Its failures are forgotten with the lock: the count starts again.
  EXPECT_FALSE(guard.Failed("pin1", "10.0.1.0"));
  EXPECT_EQ(guard.DelayFor("pin1", "10.0.1.0"), milliseconds(0));
  // Other names' failures cannot push a refused name or its addresses out of the table.
  for (int i = 0; i < 3; ++i) guard.Failed("pin1", "10.0.1.0");
  limits.MaxTracked = 50;
  guard.SetLimits(limits);
  for (int i = 0; i < 200; ++i) guard.Failed("user" + std::to_string(i), "");
  EXPECT_GT(guard.DelayFor("pin1", "10.0.1.0"), minutes(14));
}

// The wait of one attempt by what is remembered (t: seconds; FreeFailures 2, a delay of
// 1 s doubling to 8 s, FreeAddressFailures 5, failures forgotten after 15 minutes).
TEST(LoginGuard, TheWaitHoldsBackTheAddressesThatFailedNotTheName) {
  using TimePoint = std::chrono::steady_clock::time_point;
  const auto t = [](int seconds) { return TimePoint(std::chrono::hours(1000) + std::chrono::seconds(seconds)); };
  TLoginLimits limits;
  limits.FreeFailures = 2;
  limits.FreeAddressFailures = 5;
  limits.FirstDelay = milliseconds(1000);
  limits.MaxDelay = milliseconds(8000);
  const TFailureRecord none;
  const TFailureRecord nameFailed{12, t(100), {}};            // failed 12 times, last at 100
  const TFailureRecord nameLocked{12, t(100), t(100 + 900)};  // refused until 1000
  const TFailureRecord once{1, t(100), {}};                   // this address failed once with it
  const TFailureRecord held{1, t(50), t(1000)};               // ... held by the lock
  const TFailureRecord addressBusy{7, t(100), {}};            // the address failed 7 times with any names
  struct TCase {
    const char* what;
    TFailureRecord name, pair, address;
    int now;
    milliseconds wait;
  } cases[] = {
      {"nothing failed", none, none, none, 100, milliseconds(0)},
      {"the name failed elsewhere: nothing", nameFailed, none, none, 100, milliseconds(0)},
      {"refused, but not to an address without failures", nameLocked, none, none, 101, milliseconds(0)},
      {"the address failed with it: the name's delay", nameFailed, once, none, 101, milliseconds(7000)},
      {"... which time waits off", nameFailed, once, none, 108, milliseconds(0)},
      {"refused to an address that failed", nameLocked, once, none, 400, milliseconds(600000)},
      {"held for the lock after its own failure is forgotten", nameLocked, held, none, 990, milliseconds(10000)},
      {"until the lock ends", nameLocked, held, none, 1000, milliseconds(0)},
      {"an own failure forgotten, no lock: free", nameFailed, once, none, 100 + 900, milliseconds(0)},
      {"the address's own failures with any names", none, none, addressBusy, 101, milliseconds(1000)},
      {"the longer of both", nameFailed, once, addressBusy, 101, milliseconds(7000)},
  };
  for (const TCase& c : cases) EXPECT_EQ(LoginWait(limits, c.name, c.pair, c.address, t(c.now)), c.wait) << c.what;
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
    nameDelayed.push_back(guard.DelayFor("anna", "proxy") > milliseconds(0));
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
  limits.FreeAddressFailures = 1000000;  // only the names' delays
  TLoginGuard guard = time.Make(limits);
  for (int i = 0; i < 5000; ++i) {
    time.Now += milliseconds(1);
    guard.Failed("user" + std::to_string(i), "10.0.0." + std::to_string(i % 7));
  }
  // The newest names are remembered, the oldest made room; the table never grew past
  // its bound (the last name of the run still counts, the first no longer does).
  EXPECT_GT(guard.DelayFor("user4999", "10.0.0.1"), milliseconds(0));
  EXPECT_EQ(guard.DelayFor("user0", "10.0.0.0"), milliseconds(0));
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
  const struct {
    const char* Ini;
    int LockFailures;
    int LockMinutes;
  } locks[] = {
      {"", 10, 15},
      {"[Settings]\nLoginLockFailures=5\nLoginLockMinutes=60\n", 5, 60},
      {"[Settings]\nLoginLockFailures=0\nLoginLockMinutes=0\n", 10, 0},
      {"[Settings]\nLoginLockFailures=1001\nLoginLockMinutes=1441\n", 10, 15},
  };
  for (const auto& c : locks) {
    SCOPED_TRACE(c.Ini);
    const TLoginLimits limits = TLoginLimits::FromIni(text::TIniFile::FromBytes(c.Ini));
    EXPECT_EQ(limits.LockFailures, c.LockFailures);
    EXPECT_EQ(limits.LockFor, minutes(c.LockMinutes));
  }
  EXPECT_GE(TLoginLimits::DefaultChecks(), 1);
  EXPECT_LE(TLoginLimits::DefaultChecks(), 4);
}

TEST(LoginGuard, NeverMoreChecksAtOnceThanItsTurns) {
  TLoginLimits limits;
  limits.Checks = 3;
  limits.TurnWait = milliseconds(60000);  // every thread gets its turn in the end
  TLoginGuard guard(limits);
  const int most = testsupport::MostHeldAtOnce(24, 20, [&] { return guard.Turn(); });
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 1);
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
