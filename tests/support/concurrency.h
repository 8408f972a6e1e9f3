// Counting how many threads hold something at once: for bounds such as "at most N drawings"
// or "at most N login checks", tried on many threads; a gate that handlers wait at.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kalvora::testsupport {

// Runs rounds calls of take() on each of threads threads; what take() returns is held while
// the thread notes that it holds it, then let go. The most that held one at once.
template <typename TTake>
int MostHeldAtOnce(int threads, int rounds, TTake take) {
  std::atomic<int> running{0}, most{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int round = 0; round < rounds; ++round) {
        const auto held = take();
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        std::this_thread::yield();
        --running;
      }
    });
  for (auto& worker : workers) worker.join();
  return most.load();
}

// A gate that handlers wait at until the test opens it; counts who arrived.
class TGate {
 public:
  void Pass() {
    std::unique_lock lock(FMutex);
    ++FArrived;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FOpen; });
  }
  void WaitArrived(int count) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FArrived >= count; });
  }
  int Arrived() {
    std::lock_guard lock(FMutex);
    return FArrived;
  }
  void Open() {
    std::lock_guard lock(FMutex);
    FOpen = true;
    FChanged.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FArrived = 0;
  bool FOpen = false;
};

}  // namespace kalvora::testsupport
