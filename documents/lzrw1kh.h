// LZRW1/KH block coder: greedy LZ77 with a 4095-byte window, copies of 3 to 18
// bytes, run items of 16 to 4095 equal bytes and a stored fallback for blocks
// that do not shrink. Blocks hold at most 32768 uncompressed bytes.
//
// Block layout: flag byte ($40 coded, $80 stored), then for the coded form a
// big-endian 16-bit control word before every group of 16 items (bit set = copy
// or run, clear = literal, most significant bit first).
//   literal: 1 byte
//   copy:    2 bytes, offset = B0*16 + (B1 >> 4) (1..4095), length = (B1 & 15) + 3
//   run:     4 bytes 0, hi(len-16), lo(len-16), value (offset field 0)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/text/exception.h"

namespace kalvora::documents {

class ELZRWCompressor : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr std::size_t LZRWMaxBlockSize = 32768;  // uncompressed bytes per block
inline constexpr std::uint8_t LZRWFlagCompressed = 0x40;
inline constexpr std::uint8_t LZRWFlagCopied = 0x80;

// Room the coder needs in Dest for a block of size bytes: it may run up to six
// bytes past the input size before it falls back to the stored form.
constexpr std::size_t LZRWCompressBound(std::size_t size) noexcept { return size + 6; }

// Compresses source (1 to 32768 bytes) into dest (at least
// LZRWCompressBound(source.size()) bytes) and returns the block length.
// Thread-safe: the hash table lives on the caller's stack.
// Throws std::invalid_argument on a size outside those bounds.
std::size_t LZRWCompressBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest);

// Expands one block into dest and returns the number of bytes written. A block
// of fewer than 2 bytes expands to nothing. Every read, write and copy offset
// is checked: a block that ends inside an item, writes past dest or copies from
// before the start of its output raises ELZRWCompressor. Bytes of dest past
// the returned length may have been overwritten.
std::size_t LZRWDecompressBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest);

}  // namespace kalvora::documents
