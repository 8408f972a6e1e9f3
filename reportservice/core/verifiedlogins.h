// The personnel logins that passed the user table's check a short while ago. A browser
// sends a user's credentials again with every request; each check verifies an argon2id
// hash (64 MiB, about 0.15 s) in one of the guard's few turns, and the guard refuses a
// second check of the same name while one runs. Remembering the credentials that passed
// spares a user's further requests both: they pass at once, also side by side.
//
// An entry holds a keyed hash (BLAKE2b with a random key of the process) of the name, the
// stored password value and the password sent, never the password itself. It passes only
// while the stored value is the same one (a changed or removed password is not taken) and
// until Keep has passed since the check; it is not renewed by use.
//
//   TVerifiedLogins verified;
//   if (verified.Holds(user, stored, password)) ...;      // passed lately: no check
//   if (checked) verified.Remember(user, stored, password);
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kalvora::core {

class TVerifiedLogins {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // keep: how long a check counts; capacity: names remembered at the most (the oldest
  // entry gives way); clock: the steady clock unless a test gives its own.
  explicit TVerifiedLogins(std::chrono::seconds keep = std::chrono::minutes(10), std::size_t capacity = 10000,
                           Clock clock = {});

  // The password passed the check against the stored value (user without regard to case).
  void Remember(std::string_view user, std::string_view stored, std::string_view password);
  // Whether the same password passed against the same stored value less than keep ago.
  bool Holds(std::string_view user, std::string_view stored, std::string_view password);
  // The names remembered now.
  std::size_t Size() const;

 private:
  struct TEntry {
    std::string Tag;
    std::chrono::steady_clock::time_point Checked;
  };
  std::string Tag(const std::string& key, std::string_view stored, std::string_view password) const;
  std::chrono::steady_clock::time_point Now() const;

  std::chrono::seconds FKeep;
  std::size_t FCapacity;
  Clock FClock;
  std::string FKey;  // the hash's random key
  mutable std::mutex FLock;
  std::unordered_map<std::string, TEntry> FEntries;  // by the upper-case name
};

}  // namespace kalvora::core
