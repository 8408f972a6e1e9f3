/*
 * Remembers recent successful password checks for a limited time, so that a caller can recognise
 * the same login again. Remember stores, per upper-cased user name, a keyed hash of name, stored
 * value and password with the time of the check; Holds recomputes the hash and compares. The
 * password itself is not kept, and the key is random for each object.
 */
#include "reportservice/core/verifiedlogins.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/text/encoding.h"

namespace kalvora::core {

namespace {

// One part of the hashed text, its length first, so that no two triples run together.
void HashPart(crypto_generichash_state& state, std::string_view part) {
  // Without the lengths, "ab" + "c" and "a" + "bc" would feed the same bytes.
  const std::uint64_t size = part.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
}

}  // namespace

// A capacity of 0 is raised to 1, so the eviction in Remember always has an entry to pick.
TVerifiedLogins::TVerifiedLogins(std::chrono::seconds keep, std::size_t capacity, Clock clock)
    : FKeep(keep), FCapacity(std::max<std::size_t>(capacity, 1)), FClock(std::move(clock)) {
  // Must precede the other libsodium calls; a positive result only means it was already
  // initialised.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  FKey.resize(crypto_generichash_KEYBYTES);
  randombytes_buf(FKey.data(), FKey.size());
}

std::chrono::steady_clock::time_point TVerifiedLogins::Now() const {
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

std::string TVerifiedLogins::Tag(const std::string& key, std::string_view stored, std::string_view password) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(FKey.data()), FKey.size(),
                          crypto_generichash_BYTES);
  HashPart(state, key);
  HashPart(state, stored);
  HashPart(state, password);
  std::string tag(crypto_generichash_BYTES, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(tag.data()), tag.size());
  return tag;
}

// Nothing is verified here: call it only after the password has been accepted.
void TVerifiedLogins::Remember(std::string_view user, std::string_view stored, std::string_view password) {
  const std::string key = text::UpperCase(user);
  TEntry entry{Tag(key, stored, password), Now()};
  std::lock_guard lock(FLock);
  // A known user replaces their own entry and evicts nobody.
  if (FEntries.size() >= FCapacity && FEntries.find(key) == FEntries.end()) {
    // Full: what has run out goes first, else the oldest check.
    std::erase_if(FEntries, [&](const auto& e) { return entry.Checked - e.second.Checked >= FKeep; });
    if (FEntries.size() >= FCapacity)
      FEntries.erase(std::min_element(FEntries.begin(), FEntries.end(), [](const auto& a, const auto& b) {
        return a.second.Checked < b.second.Checked;
      }));
  }
  FEntries[key] = std::move(entry);
}

bool TVerifiedLogins::Holds(std::string_view user, std::string_view stored, std::string_view password) {
  const std::string key = text::UpperCase(user);
  const std::string tag = Tag(key, stored, password);
  const auto now = Now();
  std::lock_guard lock(FLock);
  const auto found = FEntries.find(key);
  if (found == FEntries.end()) return false;
  // With a keep time of 60 s an entry counts at 59 s and is dropped at 60 s. A hit does not renew
  // Checked.
  if (now - found->second.Checked >= FKeep) {
    FEntries.erase(found);
    return false;
  }
  // Compares in constant time; both tags have crypto_generichash_BYTES bytes. A changed stored
  // value fails here too.
  return sodium_memcmp(found->second.Tag.data(), tag.data(), tag.size()) == 0;
}

// Includes expired entries that have not been dropped yet.
std::size_t TVerifiedLogins::Size() const {
  std::lock_guard lock(FLock);
  return FEntries.size();
}

}  // namespace kalvora::core
