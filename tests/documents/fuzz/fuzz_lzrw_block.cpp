// Fuzz target: the LZRW1/KH block decoder on arbitrary blocks, and the coder's
// round trip on arbitrary data.
#include "documents/lzrw1kh.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kalvora::documents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(LZRWMaxBlockSize);
  try {
    const std::size_t n = LZRWDecompressBlock({data, size}, out);
    if (n > out.size()) std::abort();
  } catch (const ELZRWCompressor&) {}

  if (size >= 1) {
    const std::size_t len = std::min(size, LZRWMaxBlockSize);
    std::vector<std::uint8_t> block(LZRWCompressBound(len));
    block.resize(LZRWCompressBlock({data, len}, block));
    if (block.size() > len + 1) std::abort();
    const std::size_t n = LZRWDecompressBlock(block, out);
    if (n != len || std::memcmp(out.data(), data, len) != 0) std::abort();
  }
  return 0;
}
