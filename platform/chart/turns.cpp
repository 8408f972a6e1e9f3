/*
 * Grants a bounded number of drawing turns in ticket order: Take queues a ticket and sleeps until
 * it is at the front with a slot free, and destroying the returned turn frees that slot. One mutex
 * guards queue and count.
 */
#include "platform/chart/turns.h"

#include <algorithm>
#include <thread>

namespace kalvora::chart {

TDrawingTurns::TDrawingTurns(int limit) : FLimit(std::max(limit, 1)) {}

TDrawingTurns::TTurn TDrawingTurns::Take(std::chrono::milliseconds wait) {
  std::unique_lock lock(FLock);
  const std::uint64_t ticket = FNextTicket++;
  FQueue.push_back(ticket);
  const bool got = FChanged.wait_for(lock, wait, [&] { return FRunning < FLimit && FQueue.front() == ticket; });
  FQueue.erase(std::find(FQueue.begin(), FQueue.end(), ticket));
  if (!got) {
    lock.unlock();
    FChanged.notify_all();  // the next in the queue may be first now
    throw EDrawingBusy("Servern ritar många diagram just nu. Försök igen om en stund.");
  }
  ++FRunning;
  lock.unlock();
  FChanged.notify_all();  // more turns may be free for the next
  return TTurn(this);
}

TDrawingTurns::TTurn::~TTurn() {
  // A moved-from turn holds nullptr and gives nothing back, so a slot is released once.
  if (FTurns == nullptr) return;
  {
    std::lock_guard lock(FTurns->FLock);
    --FTurns->FRunning;
  }
  // Wakes all waiters, since notify_one might pick one that is not at the front.
  FTurns->FChanged.notify_all();
}

int TDrawingTurns::Running() const {
  std::lock_guard lock(FLock);
  return FRunning;
}

int TDrawingTurns::Waiting() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FQueue.size());
}

// hardware_concurrency may answer 0, which gives 1; 8 gives 7.
int DefaultDrawingLimit() { return std::max(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1); }

TDrawingTurns& DrawingTurns() {
  static TDrawingTurns turns(DefaultDrawingLimit());
  return turns;
}

}  // namespace kalvora::chart
