// Little-endian appending into a byte string, for BIFF records and the
// compound file around them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalvora::xls::detail {

// The Put functions append to the end of the string, while the Patch functions overwrite bytes
// that are already in it. Wider values are taken apart with shifts, so the byte order comes out
// the same on any host. PutF64 passes the bit pattern of the double through PutU64.
inline void PutU8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

inline void PutU16(std::string& out, std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  out.append(bytes, 2);
}

inline void PutU32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
  out.append(bytes, 4);
}

// The low half goes first, which keeps all eight bytes in little-endian order.
inline void PutU64(std::string& out, std::uint64_t value) {
  PutU32(out, static_cast<std::uint32_t>(value));
  PutU32(out, static_cast<std::uint32_t>(value >> 32));
}

inline void PutF64(std::string& out, double value) { PutU64(out, std::bit_cast<std::uint64_t>(value)); }

inline void PutZeros(std::string& out, std::size_t count) { out.append(count, '\0'); }

// The bytes at `at` and `at + 1` must already exist, since operator[] neither checks the position
// nor grows the string.
inline void PatchU16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

inline void PatchU32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace kalvora::xls::detail
