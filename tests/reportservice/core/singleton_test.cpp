/*
 * Exercises the singleton registry and the observer list kept in it: creation from several
 * threads, an Init that fails or asks for itself, the order of clean-up, and broadcasts. Local
 * singletons and observers log their calls as strings in a shared event list, which the tests
 * compare with the expected order. The fixture frees the singletons and clears that list, but the
 * static counters are reset by the tests that use them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reportservice/core/observer.h"
#include "reportservice/core/singleton.h"

using namespace kalvora::core;

namespace {

// Taken in Event only; the tests read and clear gEvents directly, which relies on no other thread
// logging at that moment.
std::mutex gEventLock;
std::vector<std::string> gEvents;
void Event(std::string e) {
  std::lock_guard lock(gEventLock);
  gEvents.push_back(std::move(e));
}

struct TCounted : TSafeSingleton {
  void Init() override { Inits.fetch_add(1); }
  static inline std::atomic<int> Inits{0};
  std::atomic<int> Value{0};
};

struct TFlaky : TSafeSingleton {
  void Init() override {
    // Attempts goes from 0 to 1 and throws; the next try makes it 2 and succeeds.
    if (++Attempts == 1) throw std::runtime_error("not yet");
  }
  static inline int Attempts = 0;
};

struct TInner : TSafeSingleton {
  void Done() override { Event("Done Inner"); }
  ~TInner() override { Event("~Inner"); }
};

// Its Init needs another singleton, which is then registered first.
struct TOuter : TSafeSingleton {
  void Init() override { SingletonInstance<TInner>(); }
  void Done() override { Event("Done Outer"); }
  ~TOuter() override { Event("~Outer"); }
};

// Asks for itself while its own Init is still running, which must end in std::logic_error and not
// in endless recursion.
struct TSelfish : TSafeSingleton {
  void Init() override { SingletonInstance<TSelfish>(); }
};

// Reports its destruction through a reference, so the flag must outlive the message.
class TProbe : public TObjectMessage {
 public:
  explicit TProbe(bool& freed) : TObjectMessage(nullptr), FFreed(freed) {}
  ~TProbe() override { FFreed = true; }

 private:
  bool& FFreed;
};

struct TObserver : IMessageObserver {
  TObserver(std::string name, int answer) : Name(std::move(name)), Answer(answer) {}
  int HandleMessage(TObjectMessage&) override {
    if (Throws) throw std::runtime_error("observer failed");
    Event(Name);
    return Answer;
  }
  std::string Name;
  int Answer;
  bool Throws = false;
};

// Broadcasts from its Done, after the observer list's Done.
struct TLate : TSafeSingleton {
  void Done() override {
    bool freed = false;
    ObserverListInstance().Notify(std::make_unique<TProbe>(freed));
    Event(freed ? "late message freed" : "late message kept");
  }
};

class Singletons : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeAllSingletons();
    gEvents.clear();
  }
  void TearDown() override { FreeAllSingletons(); }
};

}  // namespace

TEST_F(Singletons, OneInstanceAcrossThreads) {
  TCounted::Inits = 0;
  constexpr int threads = 8;
  std::latch start(threads);
  std::vector<TCounted*> seen(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      // The latch holds the threads back until all eight have arrived, so that their first calls
      // collide.
      start.arrive_and_wait();
      seen[static_cast<std::size_t>(i)] = &SingletonInstance<TCounted>();
      seen[static_cast<std::size_t>(i)]->Value.fetch_add(1);
    });
  }
  for (auto& t : pool) t.join();
  for (TCounted* p : seen) EXPECT_EQ(p, seen.front());
  EXPECT_EQ(TCounted::Inits.load(), 1);
  EXPECT_EQ(SingletonInstance<TCounted>().Value.load(), threads);  // the data stays
  EXPECT_EQ(ExistingSingleton<TCounted>(), seen.front());
}

TEST_F(Singletons, FailedInitIsRetried) {
  TFlaky::Attempts = 0;
  EXPECT_THROW(SingletonInstance<TFlaky>(), std::runtime_error);
  // A failed Init leaves nothing registered, so the next call starts afresh.
  EXPECT_EQ(ExistingSingleton<TFlaky>(), nullptr);
  // The lock was left: another thread can still make singletons.
  std::thread([] { SingletonInstance<TCounted>(); }).join();
  EXPECT_NE(ExistingSingleton<TCounted>(), nullptr);
  EXPECT_NO_THROW(SingletonInstance<TFlaky>());
  EXPECT_EQ(TFlaky::Attempts, 2);
  EXPECT_THROW(SingletonInstance<TSelfish>(), std::logic_error);
  EXPECT_EQ(ExistingSingleton<TSelfish>(), nullptr);
}

TEST_F(Singletons, FinishedInRegistrationOrderBeforeAnyIsDestroyed) {
  SingletonInstance<TOuter>();
  FreeAllSingletons();
  // TInner is registered first because TOuter's Init asks for it. Every Done runs before the first
  // destructor, so a Done can still reach the other singletons.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"Done Inner", "Done Outer", "~Inner", "~Outer"}));
  EXPECT_EQ(ExistingSingleton<TOuter>(), nullptr);
  gEvents.clear();
  SingletonInstance<TOuter>();  // made anew afterwards
  EXPECT_NE(ExistingSingleton<TInner>(), nullptr);
}

TEST_F(Singletons, ObserverListBroadcasts) {
  TObserverList& list = ObserverListInstance();
  EXPECT_EQ(&list, &SingletonInstance<TObserverList>());
  list.Add(nullptr);
  EXPECT_EQ(list.Count(), 0);
  bool freed = false;
  list.Notify(std::make_unique<TProbe>(freed));
  EXPECT_TRUE(freed);

  TObserver first("first", 0), stopper("stopper", IMessageObserver::StopBroadcast), never("never", 0);
  list.Add(&first);
  list.Add(&stopper);
  list.Add(&never);
  freed = false;
  list.Notify(std::make_unique<TProbe>(freed));
  EXPECT_TRUE(freed);
  // Observers are called in the order they were added, and the answer of stopper keeps the message
  // from never.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"first", "stopper"}));

  first.Throws = true;
  freed = false;
  EXPECT_THROW(list.Notify(std::make_unique<TProbe>(freed)), std::runtime_error);
  // Notify owns the message and frees it even when an observer throws.
  EXPECT_TRUE(freed);
  first.Throws = false;

  // At program end the list is finished first; a later broadcast delivers nothing.
  gEvents.clear();
  // Made after the observer list, so its Done runs after the list's. The three observers were
  // never removed, yet none of them logs the late message.
  SingletonInstance<TLate>();
  FreeAllSingletons();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"late message freed"}));
}
