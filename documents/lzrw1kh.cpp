#include "lzrw1kh.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kalvora::documents {

namespace {

constexpr std::uint16_t kWindow = 4095;
constexpr std::uint16_t kMaxMatch = 18;
constexpr std::uint16_t kMinRun = 16;
constexpr std::uint16_t kMaxRun = 4095;

using HashTable = std::array<std::int16_t, 4096>;

// Looks up the three bytes at x in the hash table, records x there, and returns
// the length of the match at the remembered position (0 when there is none of
// at least three bytes). Callers guarantee x + 2 < src.size().
std::uint16_t FindMatch(HashTable& table, std::span<const std::uint8_t> src, std::uint16_t x, std::uint16_t& matchPos) {
  const std::uint32_t h =
      ((((static_cast<std::uint32_t>(src[x]) << 4 ^ src[x + 1]) << 4 ^ src[x + 2]) * 40543u) >> 4) & 0xFFFu;
  const std::int16_t p = table[h];
  table[h] = static_cast<std::int16_t>(x);
  if (p == -1 || x - p > kWindow) return 0;
  const std::size_t size = src.size();
  std::uint16_t m = 0;
  while (m < kMaxMatch && x + m < size && src[x + m] == src[p + m]) ++m;
  if (m < 3) return 0;
  matchPos = static_cast<std::uint16_t>(p);
  return m;
}

[[noreturn]] void Damaged(const char* what) { throw ELZRWCompressor(std::string("LZRW1/KH : damaged block, ") + what); }

}  // namespace

std::size_t LZRWCompressBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
  const std::size_t size = source.size();
  if (size < 1 || size > LZRWMaxBlockSize) throw std::invalid_argument("LZRWCompressBlock: block size out of range");
  if (dest.size() < LZRWCompressBound(size)) throw std::invalid_argument("LZRWCompressBlock: destination too small");

  HashTable table;
  table.fill(-1);

  dest[0] = LZRWFlagCompressed;
  std::size_t x = 0;   // input position
  std::size_t y = 3;   // output position
  std::size_t z = 1;   // position of the current control word
  unsigned items = 0;  // items in the current group
  std::uint16_t control = 0;

  while (x < size && y <= size) {
    if (items == 16) {
      dest[z] = static_cast<std::uint8_t>(control >> 8);
      dest[z + 1] = static_cast<std::uint8_t>(control);
      z = y;
      y += 2;
      items = 0;
    }
    std::size_t run = 1;
    while (run < kMaxRun && x + run < size && source[x + run] == source[x]) ++run;
    std::uint16_t matchPos = 0;
    std::uint16_t match = 0;
    if (run >= kMinRun) {
      const std::size_t code = run - kMinRun;
      dest[y] = 0;
      dest[y + 1] = static_cast<std::uint8_t>(code >> 8);
      dest[y + 2] = static_cast<std::uint8_t>(code);
      dest[y + 3] = source[x];
      y += 4;
      x += run;
      control = static_cast<std::uint16_t>(control << 1 | 1);
    } else if (x + 2 < size && (match = FindMatch(table, source, static_cast<std::uint16_t>(x), matchPos)) != 0) {
      const std::size_t code = (x - matchPos) * 16 + (match - 3);
      dest[y] = static_cast<std::uint8_t>(code >> 8);
      dest[y + 1] = static_cast<std::uint8_t>(code);
      y += 2;
      x += match;
      control = static_cast<std::uint16_t>(control << 1 | 1);
    } else {
      // The last two positions never start a match of three bytes, so
      // they are literals without a table probe.
      dest[y++] = source[x++];
      control = static_cast<std::uint16_t>(control << 1);
    }
    ++items;
  }
  control = static_cast<std::uint16_t>(control << (16 - items));
  dest[z] = static_cast<std::uint8_t>(control >> 8);
  dest[z + 1] = static_cast<std::uint8_t>(control);

  if (y > size) {
    dest[0] = LZRWFlagCopied;
    std::memcpy(dest.data() + 1, source.data(), size);
    return size + 1;
  }
  return y;
}

std::size_t LZRWDecompressBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
  const std::size_t size = source.size();
  if (size < 2) return 0;
  const std::uint8_t* in = source.data();
  std::uint8_t* out = dest.data();
  const std::size_t capacity = dest.size();

  if (in[0] == LZRWFlagCopied) {
    if (size - 1 > capacity) Damaged("stored data larger than the output");
    std::memcpy(out, in + 1, size - 1);
    return size - 1;
  }
  if (size < 3) return 0;  // a coded block without a full control word holds no items

  std::uint32_t control = static_cast<std::uint32_t>(in[1]) << 8 | in[2];
  unsigned bits = 16;
  std::size_t i = 3;
  std::size_t o = 0;
  while (i < size) {
    if (bits == 0) {
      if (size - i < 2) Damaged("control word cut off");
      control = static_cast<std::uint32_t>(in[i]) << 8 | in[i + 1];
      i += 2;
      bits = 16;
      if (i >= size) break;  // a control word with no items after it
    }
    if ((control & 0x8000u) == 0) {
      // A stretch of literals: as many as the control word has clear bits
      // in a row, cut at the end of the block.
      const std::size_t n = std::min<std::size_t>(
          {static_cast<std::size_t>(std::countl_zero(static_cast<std::uint16_t>(control))), bits, size - i});
      if (n > capacity - o) Damaged("output overflow");
      if (size - i >= 16 && capacity - o >= 16)
        std::memcpy(out + o, in + i, 16);  // fixed size: no library call; the excess is rewritten later
      else std::memcpy(out + o, in + i, n);
      o += n;
      i += n;
      control <<= n;
      bits -= static_cast<unsigned>(n);
      continue;
    }
    if (size - i < 2) Damaged("item cut off");
    const std::size_t offset = static_cast<std::size_t>(in[i]) << 4 | in[i + 1] >> 4;
    if (offset == 0) {
      if (size - i < 4) Damaged("run item cut off");
      const std::size_t length = (static_cast<std::size_t>(in[i + 1]) << 8 | in[i + 2]) + kMinRun;
      if (length > capacity - o) Damaged("output overflow");
      std::memset(out + o, in[i + 3], length);
      o += length;
      i += 4;
    } else {
      const std::size_t length = (in[i + 1] & 0x0Fu) + 3;
      if (offset > o) Damaged("copy from before the start of the output");
      if (length > capacity - o) Damaged("output overflow");
      std::uint8_t* to = out + o;
      const std::uint8_t* from = to - offset;
      if (offset >= 8 && capacity - o >= 24) {
        // 8-byte steps: each step reads only bytes written before it,
        // so the result equals a byte-by-byte copy; it may write up
        // to 6 bytes past the copy, inside the output, which later
        // items overwrite.
        std::memcpy(to, from, 8);
        std::memcpy(to + 8, from + 8, 8);
        if (length > 16) std::memcpy(to + 16, from + 16, 8);
      } else {
        // Overlapping copy: byte by byte, so it repeats what it writes.
        for (std::size_t k = 0; k < length; ++k) to[k] = from[k];
      }
      o += length;
      i += 2;
    }
    control <<= 1;
    --bits;
  }
  return o;
}

}  // namespace kalvora::documents
