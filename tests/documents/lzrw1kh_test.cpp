// LZRW1/KH blocks: expected bytes are worked out from the block format by hand,
// so that a misreading shared by coder and decoder shows.
#include "documents/lzrw1kh.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace kalvora::documents {
namespace {

using test::B;
using test::Bytes;
using test::Concat;
using test::Repeat;

Bytes Compress(const Bytes& in) {
  Bytes out(LZRWCompressBound(in.size()));
  out.resize(LZRWCompressBlock(in, out));
  return out;
}

Bytes Decompress(const Bytes& block, std::size_t capacity = LZRWMaxBlockSize) {
  Bytes out(capacity);
  out.resize(LZRWDecompressBlock(block, out));
  return out;
}

struct Vector {
  const char* name;
  Bytes input;
  Bytes block;
};

std::vector<Vector> HandVectors() {
  std::vector<Vector> v;
  // Does not shrink: stored, flag $80 and the input.
  v.push_back({"stored", B("abc"), Bytes{0x80, 'a', 'b', 'c'}});
  // 32768 equal bytes: eight runs of 4095 (0, $0F, $EF, value), a literal and a
  // copy of offset 1, length 7 ($00 $14); ten items, bits 1111 1111 01.
  {
    Bytes block{0x40, 0xFF, 0x40};
    for (int i = 0; i < 8; ++i) block.insert(block.end(), {0x00, 0x0F, 0xEF, 'A'});
    block.insert(block.end(), {'A', 0x00, 0x14});
    v.push_back({"equal block", Repeat('A', 32768), block});
  }
  // Exactly 16 equal bytes: one run item of length 16.
  v.push_back({"run of 16", Repeat('x', 16), Bytes{0x40, 0x80, 0x00, 0x00, 0x00, 0x00, 'x'}});
  // 15 equal bytes: a literal, then a copy of offset 1, length 14 (code $001B).
  v.push_back({"run of 15", Repeat('x', 15), Bytes{0x40, 0x40, 0x00, 'x', 0x00, 0x1B}});
  // Sixteen literals fill the first group; the copy (offset 16, length 18, code
  // $010F) opens a second group whose control word stands after them.
  v.push_back({"second group", Concat({B("ABCDEFGHIJKLMNOP"), B("ABCDEFGHIJKLMNOP"), B("AB")}),
               Concat({Bytes{0x40, 0x00, 0x00}, B("ABCDEFGHIJKLMNOP"), Bytes{0x80, 0x00, 0x01, 0x0F}})});
  // Fifteen literals and a copy make exactly one full group: no further word.
  v.push_back({"one full group", Concat({B("ABCDEFGHIJKLMNO"), B("ABCDEFGHIJKLMNOABC")}),
               Concat({Bytes{0x40, 0x00, 0x01}, B("ABCDEFGHIJKLMNO"), Bytes{0x00, 0xFF}})});
  // XYZ again 4095 bytes later (the run between leaves the hash table alone):
  // copy offset 4095, length 3 = $FFF0. Items 0 0 0 1 1.
  v.push_back({"window edge 4095", Concat({B("XYZ"), Repeat('a', 4092), B("XYZ")}),
               Bytes{0x40, 0x18, 0x00, 'X', 'Y', 'Z', 0x00, 0x0F, 0xEC, 'a', 0xFF, 0xF0}});
  // 4096 bytes later it is out of reach: literals. Items 0 0 0 1 0 0 0.
  v.push_back({"window edge 4096", Concat({B("XYZ"), Repeat('a', 4093), B("XYZ")}),
               Bytes{0x40, 0x10, 0x00, 'X', 'Y', 'Z', 0x00, 0x0F, 0xED, 'a', 'X', 'Y', 'Z'}});
  return v;
}

TEST(LZRW1KH, CompressesHandVectors) {
  for (const Vector& v : HandVectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Compress(v.input), v.block);
  }
}

TEST(LZRW1KH, ExpandsHandVectors) {
  for (const Vector& v : HandVectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Decompress(v.block), v.input);
  }
}

TEST(LZRW1KH, ExpandsItemsTheCoderWouldNotWrite) {
  // An overlapping copy of offset 2 length 5 ("ababa" after "ab"); a run of the
  // largest length field (4095 + 16); a copy reaching back to the very first byte.
  EXPECT_EQ(Decompress(Bytes{0x40, 0x20, 0x00, 'a', 'b', 0x00, 0x22}), B("abababa"));
  EXPECT_EQ(Decompress(Bytes{0x40, 0x80, 0x00, 0x00, 0x0F, 0xFF, 'z'}), Repeat('z', 4111));
  EXPECT_EQ(Decompress(Bytes{0x40, 0x10, 0x00, 'p', 'q', 'r', 0x00, 0x30}), B("pqrpqr"));
}

TEST(LZRW1KH, ShortBlocksExpandToNothing) {
  EXPECT_TRUE(Decompress(Bytes{}).empty());
  EXPECT_TRUE(Decompress(Bytes{0x40}).empty());
  EXPECT_TRUE(Decompress(Bytes{0x80}).empty());
  EXPECT_TRUE(Decompress(Bytes{0x40, 0x00}).empty());
  EXPECT_EQ(Decompress(Bytes{0x80, 'q'}), B("q"));
}

TEST(LZRW1KH, RejectsDamagedBlocks) {
  Bytes overflow{0x40, 0xFF, 0xFF};
  for (int i = 0; i < 9; ++i) overflow.insert(overflow.end(), {0x00, 0x0F, 0xFF, 0x00});  // 9 x 4111 > 32768
  Bytes cutControl = Concat({Bytes{0x40, 0x00, 0x00}, B("ABCDEFGHIJKLMNOP"), Bytes{0x80}});
  Bytes literalOverflow = Concat({Bytes{0x40, 0x80, 0x00, 0x00, 0x0F, 0xFF, 'z'}});

  const struct {
    const char* name;
    Bytes block;
    std::size_t capacity;
  } cases[] = {
      {"copy before the start", {0x40, 0x80, 0x00, 0x00, 0x13}, LZRWMaxBlockSize},
      {"copy reaching one byte too far", {0x40, 0x40, 0x00, 'a', 0x00, 0x20}, LZRWMaxBlockSize},
      {"copy item cut off", {0x40, 0x80, 0x00, 0x05}, LZRWMaxBlockSize},
      {"run item cut off", {0x40, 0x80, 0x00, 0x00, 0x00, 0x00}, LZRWMaxBlockSize},
      {"control word cut off", cutControl, LZRWMaxBlockSize},
      {"runs past the output", overflow, LZRWMaxBlockSize},
      {"run past a small output", literalOverflow, 4110},
      {"literal past the output", {0x40, 0x00, 0x00, 'a', 'b', 'c'}, 2},
      {"copy past the output", {0x40, 0x40, 0x00, 'a', 0x00, 0x1F}, 10},
      {"stored past the output", Concat({Bytes{0x80}, Repeat(1, LZRWMaxBlockSize + 1)}), LZRWMaxBlockSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.capacity);
    EXPECT_THROW(LZRWDecompressBlock(c.block, out), ELZRWCompressor);
  }
}

TEST(LZRW1KH, RoundTripsAllSizesAndKinds) {
  for (std::size_t size : {1u, 2u, 3u, 4u, 17u, 18u, 19u, 4095u, 4096u, 4097u, 32767u, 32768u}) {
    for (const Bytes& data :
         {test::MixedData(size, static_cast<std::uint32_t>(size)), test::RandomData(size), Repeat(0, size)}) {
      SCOPED_TRACE(size);
      const Bytes block = Compress(data);
      ASSERT_LE(block.size(), data.size() + 1);
      EXPECT_EQ(block[0], block.size() == data.size() + 1 ? 0x80 : 0x40);
      EXPECT_EQ(Decompress(block), data);
    }
  }
}

TEST(LZRW1KH, RefusesSizesOutsideABlock) {
  Bytes out(LZRWCompressBound(LZRWMaxBlockSize + 1));
  EXPECT_THROW(LZRWCompressBlock(Bytes{}, out), std::invalid_argument);
  EXPECT_THROW(LZRWCompressBlock(Bytes(LZRWMaxBlockSize + 1), out), std::invalid_argument);
  Bytes small(8);
  EXPECT_THROW(LZRWCompressBlock(Bytes(3), small), std::invalid_argument);
}

}  // namespace
}  // namespace kalvora::documents
