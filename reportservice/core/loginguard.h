// What keeps password checks from taking the service down: at most a few checks run at
// once (each argon2id verification takes 64 MiB), the others wait a short while for a turn
// or are refused as busy; and repeated failures for one user name or one client address
// slow the next attempts down, by a delay that doubles per failure up to a bound and is
// forgotten a while after the last failure (the real user is never locked out).
//
//   TLoginGuard guard(TLoginLimits::FromIni(ini));
//   guard.Wait(user, address);                  // sleeps the delay the failures earned
//   {
//     TLoginGuard::TTurn turn = guard.Turn();    // ELoginBusy when no turn came in time
//     ok = StoredPasswordMatches(stored, password);
//   }
//   ok ? guard.Succeeded(user, address) : guard.Failed(user, address);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/text/exception.h"
#include "platform/text/inifile.h"

namespace kalvora::core {

// No turn for a password check came within the wait: the service is busy (answered 503).
class ELoginBusy : public Exception {
 public:
  using Exception::Exception;
};

struct TLoginLimits {
  int Checks = DefaultChecks();                  // password checks at once
  std::chrono::milliseconds TurnWait{2000};      // how long a check waits for its turn
  int FreeFailures = 3;                          // failures of a name without any delay
  int FreeAddressFailures = 20;                  // of an address (many users may share one)
  std::chrono::milliseconds FirstDelay{500};     // the delay after the free failures
  std::chrono::milliseconds MaxDelay{8000};      // the bound the doubling stops at
  std::chrono::minutes Forget{15};               // failures older than this are forgotten
  std::size_t MaxTracked = 10000;                // names and addresses remembered at most

  // A small number by the machine's cores: half of them, 1 to 4.
  static int DefaultChecks();
  // The keys "LoginChecks", "LoginCheckWait" (milliseconds) and "LoginDelayMax"
  // (milliseconds) of the section "Settings"; a missing or out-of-range value keeps its
  // default.
  static TLoginLimits FromIni(const text::TIniFile& ini);
};

class TLoginGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  // clock and sleep: the steady clock and a real sleep unless a test gives its own.
  explicit TLoginGuard(TLoginLimits limits = {}, Clock clock = {}, Sleeper sleep = {});

  // New limits from a settings load; checks already running keep their turns.
  void SetLimits(const TLoginLimits& limits);

  // The delay the failures of the user name (without regard to case) and of the address
  // have earned now: the larger of the two, nothing when neither failed often.
  std::chrono::milliseconds DelayFor(std::string_view user, std::string_view address) const;
  // Sleeps DelayFor.
  void Wait(std::string_view user, std::string_view address) const;
  // A failed login counts for the name and for the address; a successful one forgets the
  // name's failures (the address keeps its own until they are forgotten).
  void Failed(std::string_view user, std::string_view address);
  void Succeeded(std::string_view user, std::string_view address);

  // One turn for a password check, given back when it ends.
  class TTurn {
   public:
    TTurn(TTurn&& other) noexcept : FGuard(other.FGuard) { other.FGuard = nullptr; }
    TTurn(const TTurn&) = delete;
    TTurn& operator=(const TTurn&) = delete;
    TTurn& operator=(TTurn&&) = delete;
    ~TTurn();

   private:
    friend class TLoginGuard;
    explicit TTurn(const TLoginGuard* guard) : FGuard(guard) {}
    const TLoginGuard* FGuard;
  };
  // Waits up to TurnWait for a turn; ELoginBusy when none came.
  TTurn Turn() const;
  // The checks running now, and the names and addresses with failures remembered.
  int Running() const;
  std::size_t Tracked() const;

 private:
  struct TFailures {
    int Count = 0;
    std::chrono::steady_clock::time_point Last;
  };
  std::chrono::milliseconds DelayOf(const TFailures& failures, int free, std::chrono::steady_clock::time_point now) const;
  std::chrono::milliseconds DelayOfKey(const std::string& key, int free, std::chrono::steady_clock::time_point now) const;
  void CountFailure(const std::string& key, std::chrono::steady_clock::time_point now);
  void MakeRoom(std::chrono::steady_clock::time_point now);

  Clock FClock;
  Sleeper FSleep;

  mutable std::mutex FLock;  // guards everything below
  mutable std::condition_variable FTurnFree;
  TLoginLimits FLimits;
  mutable int FRunning = 0;
  std::unordered_map<std::string, TFailures> FFailures;  // "u:" + upper-cased name, "a:" + address
};

}  // namespace kalvora::core
