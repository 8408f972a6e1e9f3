// Helpers shared by the documents tests.
#pragma once

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace kalvora::documents::test {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters without a terminating zero, so B("abc") is three bytes.
inline Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// Data with the mix of a scanned page: runs, repeated phrases and noise.
inline Bytes MixedData(std::size_t size, std::uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  static constexpr std::string_view words[] = {"faktura ", "belopp ", "moms ", "konto ", "1234 ", "\n"};
  // Pieces are added whole and may pass the wanted size; the resize after the loop cuts the last
  // one.
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0: out.insert(out.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng())); break;
      case 1: {
        const auto w = words[rng() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
        break;
      }
      case 2:
        // n is drawn once, in the initialiser, so the loop's condition takes no further numbers
        // from rng.
        for (int i = 0, n = 1 + static_cast<int>(rng() % 40); i < n; ++i)
          out.push_back(static_cast<std::uint8_t>(rng()));
        break;
      // 5000 to 7999 equal bytes: more than the 4095 of one run item, so unless cut short the
      // coder needs several.
      default: out.insert(out.end(), 5000 + rng() % 3000, 0xFF); break;
    }
  }
  out.resize(size);
  return out;
}

// With the same seed a shorter result is the beginning of a longer one.
inline Bytes RandomData(std::size_t size, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

}  // namespace kalvora::documents::test
