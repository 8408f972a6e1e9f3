// Turns for drawing charts. Painting and encoding a chart keeps a core busy for a while;
// when many clients ask for charts at once, each drawing that runs beside the others only
// slows every page of the process. TDrawingTurns lets a bounded number draw at once; the
// others wait for a turn in the order they came (a queue), without using a core, so that
// the other pages are answered meanwhile. A caller whose turn does not come within its
// wait gets EDrawingBusy and draws nothing.
//
//   {
//     const TDrawingTurns::TTurn turn = DrawingTurns().Take(DrawingTurns().Wait());
//     jpeg = RenderChartJpeg(description);
//   }  // the turn goes to the next in the queue
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace kalvora::chart {

// No turn came within the wait: the server is busy (no program error); what() is the
// Swedish text of the answer.
class EDrawingBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDrawingTurns {
 public:
  // limit: drawings at once (at least 1).
  explicit TDrawingTurns(int limit);
  TDrawingTurns(const TDrawingTurns&) = delete;
  TDrawingTurns& operator=(const TDrawingTurns&) = delete;

  class TTurn {
   public:
    TTurn(TTurn&& other) noexcept : FTurns(other.FTurns) { other.FTurns = nullptr; }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;
    TTurn& operator=(TTurn&&) = delete;
    ~TTurn();

   private:
    friend class TDrawingTurns;
    explicit TTurn(TDrawingTurns* turns) : FTurns(turns) {}
    TDrawingTurns* FTurns;
  };
  // Waits up to wait for a turn, behind those that came first; EDrawingBusy when none came.
  TTurn Take(std::chrono::milliseconds wait);

  // The wait of the process's drawings (20 s unless set; tests make it short).
  std::chrono::milliseconds Wait() const { return FWait.load(); }
  void SetWait(std::chrono::milliseconds wait) { FWait = wait; }

  int Limit() const { return FLimit; }
  int Running() const;
  int Waiting() const;

 private:
  const int FLimit;
  std::atomic<std::chrono::milliseconds> FWait{std::chrono::seconds(20)};
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  int FRunning = 0;
  std::uint64_t FNextTicket = 0;
  std::deque<std::uint64_t> FQueue;  // the tickets of those waiting, first come first
};

// The drawings at once of the process: as many as the machine has cores, less one for the
// other pages (at least 1).
int DefaultDrawingLimit();
// The process's turns (DefaultDrawingLimit).
TDrawingTurns& DrawingTurns();

}  // namespace kalvora::chart
