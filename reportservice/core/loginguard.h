// What keeps password checks from taking the service down and guessing slow: at most a
// few checks run at once (each argon2id verification takes 64 MiB), the others wait a
// short while for a turn or are refused as busy; at most one check of a user name runs at
// a time, whatever address it comes from (a second attempt of the name waits, as long as a
// turn, for it to end, then goes on); repeated failures make the next attempts wait,
// by a delay that doubles per failure up to a bound and is forgotten a while after the
// last failure: a client address's failures with any names, and a name's failures for the
// addresses that failed with it; and a name that fails many times in a row is refused for
// a while to those addresses. An address that has not failed with a name is held back by
// none of the name's failures, so that guessing from elsewhere never locks the user out
// (LoginWait is the rule). Those delays never hold a request thread: an attempt that must
// wait is refused at once (ELoginBusy with status 429 and the seconds to wait).
//
//   TLoginGuard guard(TLoginLimits::FromIni(ini));
//   {
//     TLoginGuard::TAttempt attempt = guard.Begin(user, address);  // ELoginBusy (429): come back later
//     if (attempt.Waited()) ...;  // another check of the name ended meanwhile: take what it left
//     {
//       TLoginGuard::TTurn turn = guard.Turn();  // ELoginBusy (503) when no turn came in time
//       ok = StoredPasswordMatches(stored, password);
//     }
//     if (ok) guard.Succeeded(user, address);
//     else if (guard.Failed(user, address)) ...;  // the name is refused from now on: log it
//   }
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
#include <unordered_set>

#include "platform/text/exception.h"
#include "platform/text/inifile.h"

namespace kalvora::core {

// A login that is not checked now; the message is the Swedish text of the answer's page.
// Status 503: no turn for a password check came within the wait (the service is busy);
// 429: the user name or address must wait (failures, a refused name, a check of the same
// name that did not end within the wait). RetryAfter: the whole seconds after which an attempt may succeed.
class ELoginBusy : public Exception {
 public:
  explicit ELoginBusy(const std::string& message, int status = 503, int retryAfter = 1)
      : Exception(message), FStatus(status), FRetryAfter(retryAfter) {}
  int Status() const { return FStatus; }
  int RetryAfter() const { return FRetryAfter; }

 private:
  int FStatus;
  int FRetryAfter;
};

struct TLoginLimits {
  int Checks = DefaultChecks();               // password checks at once
  std::chrono::milliseconds TurnWait{2000};   // how long a check waits for its turn
  int FreeFailures = 3;                       // failures of a name without any delay
  int FreeAddressFailures = 20;               // of an address (many users may share one)
  std::chrono::milliseconds FirstDelay{500};  // the delay after the free failures
  std::chrono::milliseconds MaxDelay{8000};   // the bound the doubling stops at
  std::chrono::minutes Forget{15};            // failures older than this are forgotten
  int LockFailures = 10;                      // failures of a name that refuse it for a while
  std::chrono::minutes LockFor{15};           // how long a name is refused
  std::size_t MaxTracked = 10000;             // names and addresses remembered at most

  // A small number by the machine's cores: half of them, 1 to 4.
  static int DefaultChecks();
  // The keys "LoginChecks", "LoginCheckWait" (milliseconds), "LoginDelayMax"
  // (milliseconds), "LoginLockFailures" (1-1000) and "LoginLockMinutes" (0-1440; 0 never
  // refuses a name) of the section "Settings"; a missing or out-of-range value keeps its
  // default.
  static TLoginLimits FromIni(const text::TIniFile& ini);
};

// The failures remembered of a name, of one address with a name, or of an address.
struct TFailureRecord {
  int Count = 0;
  std::chrono::steady_clock::time_point Last{};
  // A name refused until then; an address with a name: held by that lock until then.
  std::chrono::steady_clock::time_point LockedUntil{};
};

// The wait of an attempt of a name from an address, by the failures remembered:
//   - the address's failures with every name: after FreeAddressFailures, the delay that
//     starts at FirstDelay and doubles per failure up to MaxDelay, counted from the last;
//   - when this address has failed with this name (within Forget, or while the name's
//     lock holds it), the name's failures from every address: the same delay after
//     FreeFailures, and while the name is refused, the rest of its lock;
//   - an address that has not failed with the name waits for none of the name's failures.
// Failures older than Forget count for nothing (a lock lasts its time). Answers the longest.
std::chrono::milliseconds LoginWait(const TLoginLimits& limits, const TFailureRecord& name,
                                    const TFailureRecord& nameFromAddress, const TFailureRecord& address,
                                    std::chrono::steady_clock::time_point now);

class TLoginGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // clock: the steady clock unless a test gives its own.
  explicit TLoginGuard(TLoginLimits limits = {}, Clock clock = {});

  // New limits from a settings load; checks already running keep their turns.
  void SetLimits(const TLoginLimits& limits);
  TLoginLimits Limits() const;

  // The wait an attempt of the user name (without regard to case) from the address has
  // earned now (LoginWait); an empty address is one address of its own.
  std::chrono::milliseconds DelayFor(std::string_view user, std::string_view address) const;

  // One login attempt of a user name: it holds the name's one check until it ends.
  class TAttempt {
   public:
    TAttempt(TAttempt&& other) noexcept : FGuard(other.FGuard), FKey(std::move(other.FKey)), FWaited(other.FWaited) {
      other.FGuard = nullptr;
    }
    TAttempt(const TAttempt&) = delete;
    TAttempt& operator=(const TAttempt&) = delete;
    TAttempt& operator=(TAttempt&&) = delete;
    ~TAttempt();
    // Whether the attempt waited for another check of the name to end.
    bool Waited() const { return FWaited; }

   private:
    friend class TLoginGuard;
    TAttempt(TLoginGuard* guard, std::string key, bool waited) : FGuard(guard), FKey(std::move(key)), FWaited(waited) {}
    TLoginGuard* FGuard;
    std::string FKey;
    bool FWaited;
  };
  // Whether the address has failed with the user name and must wait now (the name's part
  // of LoginWait): a login remembered as passed is not taken from it meanwhile.
  bool HoldsBack(std::string_view user, std::string_view address) const;

  // Starts an attempt, or raises ELoginBusy (429, with the seconds to wait) at once when
  // DelayFor is not nothing. While another attempt of the name runs, waits up to TurnWait
  // for it to end (ELoginBusy 429 when it did not), then asks DelayFor again: the attempt
  // waited for may have failed.
  TAttempt Begin(std::string_view user, std::string_view address);

  // A failed login counts for the name, for the address with the name and for the address;
  // true when this failure made the name refused (LockFailures failures without a success
  // in between). A successful login forgets the address's failures with the name, and the
  // name's failures unless the name is refused (its lock holds the addresses that failed);
  // the address keeps its own until they are forgotten.
  bool Failed(std::string_view user, std::string_view address);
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
  using TFailures = TFailureRecord;
  // Under FLock: the wait of an attempt (LoginWait on the records remembered).
  std::chrono::milliseconds WaitOf(std::string_view user, std::string_view address,
                                   std::chrono::steady_clock::time_point now) const;
  const TFailures& Record(const std::string& key) const;
  // Counts a failure of the key; true when it locked the key (lockAfter failures, 0: never).
  bool CountFailure(const std::string& key, std::chrono::steady_clock::time_point now, int lockAfter);
  void MakeRoom(std::chrono::steady_clock::time_point now);

  Clock FClock;

  mutable std::mutex FLock;  // guards everything below
  mutable std::condition_variable FTurnFree;
  std::condition_variable FCheckEnded;  // an attempt ended: its name is free
  TLoginLimits FLimits;
  mutable int FRunning = 0;
  // "u:" + upper-cased name, "p:" + upper-cased name + LF + address, "a:" + address
  std::unordered_map<std::string, TFailures> FFailures;
  std::unordered_set<std::string> FChecking;  // the names with an attempt running
};

}  // namespace kalvora::core
