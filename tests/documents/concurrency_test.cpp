// Compressions and image loads on several threads at once: the block coder's
// hash table belongs to each call, so every thread gets the blocks a lone
// caller gets.
#include "documents/bitmap.h"
#include "documents/lzrw1kh.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <thread>

namespace kalvora::documents {
namespace {

using test::Bytes;

// The buffer starts at the coder's upper bound and is cut to the returned length, so comparing two
// results never looks at unused tail bytes.
Bytes Compress(const Bytes& in) {
  Bytes out(LZRWCompressBound(in.size()));
  out.resize(LZRWCompressBlock(in, out));
  return out;
}

TEST(DocumentsConcurrency, ParallelCompressionsGiveTheSameBlocks) {
  std::vector<Bytes> inputs;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) inputs.push_back(test::MixedData(32768, seed));
  std::vector<Bytes> expected;
  for (const Bytes& in : inputs) expected.push_back(Compress(in));

  TcsBitmap image = TcsBitmap::CreateNew(200, 300, TPixelFormat::pf8bit);
  for (int row = 0; row < 200; ++row)
    for (std::size_t x = 0; x < image.LineBytes(); ++x) image.ScanLine(row)[x] = static_cast<std::uint8_t>(row ^ x);
  image.Compression = TCompressionLevel::cmMix;
  TMemoryStream saved;
  image.SaveToStream(saved);
  const Bytes blob = saved.Bytes();

  // Each thread counts in its own element, which needs no lock, and the counts are read only after
  // the joins.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Threads start at different inputs and move on together: in round 6 thread 3 takes (3 +
        // 6) % 8 = 1 while thread 4 takes 2. Different data is thus compressed side by side, where
        // shared state would show as a wrong block.
        const std::size_t k = (t + static_cast<std::size_t>(round)) % inputs.size();
        if (Compress(inputs[k]) != expected[k]) ++failures[t];
        TcsBitmap copy;
        TMemoryStream in(blob);
        copy.LoadFromStream(in);
        if (!std::ranges::equal(copy.Pixels(), image.Pixels())) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace kalvora::documents
