/*
 * Checks TCompressorStream against byte layouts worked out by hand, against zlib itself and by
 * round trips. To write, a caller activates the stream, picks Method, announces the length with
 * SetSize and calls Write until that many bytes are in. To read, it activates the stream at the
 * header, calls GetSize, which takes in the header, and calls Read until the announced size is
 * out. Both directions end by themselves with the last byte, and the tests check that Writing or
 * Reading is then false. On the inner stream a 20-byte header comes first, then blocks of at most
 * 32768 data bytes: a 16-bit length and LZRW1/KH data, or 0xFFFF, a 16-bit length and a zlib
 * stream.
 */
#include "documents/compressor_stream.h"
#include "documents/lzrw1kh.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace kalvora::documents {
namespace {

using test::B;
using test::Bytes;
using test::Concat;
using test::Repeat;

Bytes LE16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes LE32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// The shift binds tighter than the or, so bytes 26 00 in hex give 0x26 = 38. Nothing checks the
// range: at + 1 must lie inside b.
std::uint16_t Word(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
// The top byte is widened to unsigned before its shift, since as an int a value of 0x80 or more
// would run into the sign bit.
std::uint32_t Long(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Signature at offset 4, uncompressed size at 8, compressed size at 16. The compressed size counts
// the header too: three bytes stored as one 4-byte block give 20 + 2 + 4 = 26. sig must point at
// four or more characters. Tests pass another headerSize only to get a header the reader should
// not accept.
Bytes Header(const char* sig, std::uint32_t uncompressed, std::uint32_t compressed, std::uint32_t headerSize = 20) {
  return Concat(
      {LE32(headerSize), B(std::string_view(sig, 4)), LE32(uncompressed), LE16(0x0100), LE16(0), LE32(compressed)});
}

// Writes data as one compressed stream at the inner stream's position.
Bytes WriteStream(const Bytes& data, TCompressionLevel method, const Bytes& before = {}) {
  TMemoryStream inner;
  inner.WriteBuffer(before.data(), before.size());
  TCompressorStream cs(inner);
  cs.SetActive(true);
  cs.Method = method;
  // SetSize is what switches the stream to writing, so it has to come before the first Write;
  // without it Write is refused with "header not initialized".
  cs.SetSize(static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(cs.Writing());
  // With a size of 0 the loop below never runs, and the stream would still be in writing mode at
  // the check after it. One Write call is needed to end it.
  if (data.empty()) {
    const std::uint8_t one = 0;
    EXPECT_EQ(cs.Write(&one, 1), 0u);  // takes nothing, finishes
  }
  std::size_t done = 0;
  std::size_t chunk = 1;
  while (done < data.size()) {  // uneven pieces across block edges
    const std::size_t n = std::min(chunk, data.size() - done);
    EXPECT_EQ(cs.Write(data.data() + done, n), n);
    done += n;
    // The pieces grow 1, 4, 13, 40 and so on, reaching 9841 and 29524. After nine pieces 14757
    // bytes are in, so the tenth runs to 44281 and crosses the block edge at 32768 in a single
    // call.
    chunk = chunk * 3 + 1;
  }
  EXPECT_FALSE(cs.Writing());
  // The total size goes into the header after the blocks are written, so the inner stream has to
  // be put back at its end for whatever is written next.
  EXPECT_EQ(inner.GetPosition(), inner.GetSize());
  return inner.TakeBytes();
}

// Reads one compressed stream starting at offset, the way the image reader does.
Bytes ReadStream(const Bytes& stored, std::size_t offset = 0, std::size_t chunk = 5000,
                 TCompressionHeader* header = nullptr) {
  TMemoryStream inner(stored);
  inner.SetPosition(static_cast<std::int64_t>(offset));
  TCompressorStream cs(inner);
  cs.SetActive(true);
  // GetSize reads the header and enters reading mode. A Read before it throws, so the order
  // matters here.
  const std::int64_t size = cs.GetSize();
  // A negative size is taken as 0, since the cast to size_t would otherwise ask for an enormous
  // buffer.
  Bytes out(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t n = cs.Read(out.data() + done, std::min(chunk, out.size() - done));
    // A read that gives nothing ends the loop instead of repeating forever. The resize further
    // down then cuts the result to what arrived, so the caller's comparison shows the shortfall.
    if (n == 0) break;
    done += n;
  }
  if (out.empty()) {
    std::uint8_t none;
    EXPECT_EQ(cs.Read(&none, 1), 0u);  // an empty stream finishes at its first read
  }
  out.resize(done);
  if (header) *header = cs.GetHeader();
  EXPECT_FALSE(cs.Reading());
  return out;
}

TEST(CompressorStream, WritesHandComputedLZRWStream) {
  // Header (20, "CMPF", 3, $0100, 0, CompressedSize 26), block: length 4, $80 abc.
  const Bytes expected = Concat({Header("CMPF", 3, 26), LE16(4), Bytes{0x80, 'a', 'b', 'c'}});
  EXPECT_EQ(WriteStream(B("abc"), TCompressionLevel::cmLZRW1KH), expected);
  // Reads the hand-made bytes, not the writer's output, so a mistake shared by writer and reader
  // cannot cancel itself out.
  EXPECT_EQ(ReadStream(expected), B("abc"));
}

TEST(CompressorStream, WritesTwoLZRWBlocksAtTheBlockEdge) {
  // 32768 equal bytes (a 38-byte block, worked out in the block tests), then abc.
  Bytes first{0x40, 0xFF, 0x40};
  // Eight groups of 4 bytes between 3 leading and 3 closing bytes: 3 + 32 + 3 = 38, the length
  // word expected below.
  for (int i = 0; i < 8; ++i) first.insert(first.end(), {0x00, 0x0F, 0xEF, 'A'});
  first.insert(first.end(), {'A', 0x00, 0x14});
  const Bytes data = Concat({Repeat('A', 32768), B("abc")});
  const Bytes expected =
      Concat({Header("CMPF", 32771, 20 + 2 + 38 + 2 + 4), LE16(38), first, LE16(4), Bytes{0x80, 'a', 'b', 'c'}});
  EXPECT_EQ(WriteStream(data, TCompressionLevel::cmLZRW1KH), expected);
  // One byte per Read: the decoded block has to be kept from call to call, and the second block
  // fetched only after byte 32768.
  EXPECT_EQ(ReadStream(expected, 0, 1), data);
}

TEST(CompressorStream, MixKeepsLZRWBelowThresholdAndUsesZlibAbove) {
  const Bytes data = Concat({Repeat('A', 32768), B("abc")});
  const Bytes stored = WriteStream(data, TCompressionLevel::cmMix);
  ASSERT_EQ(Bytes(stored.begin() + 4, stored.begin() + 8), B("CXIM"));
  EXPECT_EQ(Word(stored, 20), 38);  // 38 * 100 / 32768 = 0 <= 15: LZRW1/KH
  // The second block's marker stands at 20 + 2 + 38 = 60, its length at 62 and its data at 64. The
  // size check below therefore also shows that nothing follows the data.
  const std::size_t second = 20 + 2 + 38;
  ASSERT_EQ(Word(stored, second), 0xFFFF);  // 4 * 100 / 3 > 15: zlib
  const std::uint16_t len = Word(stored, second + 2);
  ASSERT_EQ(stored.size(), second + 4 + len);
  std::uint8_t out[16];
  // uncompress takes the buffer's capacity in outLen and puts the real length there, so it must be
  // set before each call.
  uLongf outLen = sizeof out;
  ASSERT_EQ(uncompress(out, &outLen, stored.data() + second + 4, len), Z_OK);  // plain zlib stream
  EXPECT_EQ(Bytes(out, out + outLen), B("abc"));
  EXPECT_EQ(ReadStream(stored), data);
}

TEST(CompressorStream, ZlibMaxWrites40000BytesAsTwoBlocks) {
  const Bytes data = test::MixedData(40000);
  const Bytes stored = WriteStream(data, TCompressionLevel::cmZLIBmax);
  EXPECT_EQ(Bytes(stored.begin() + 4, stored.begin() + 8), B("CMMH"));
  ASSERT_EQ(Word(stored, 20), 0xFFFF);
  // The positions follow from the first length: marker at 20, length at 22, data at 24, then the
  // next marker at 24 + l1, its length at 26 + l1 and its data at 28 + l1.
  const std::size_t l1 = Word(stored, 22);
  ASSERT_EQ(Word(stored, 24 + l1), 0xFFFF);
  const std::size_t l2 = Word(stored, 26 + l1);
  EXPECT_EQ(stored.size(), 20 + 4 + l1 + 4 + l2);
  EXPECT_EQ(Long(stored, 16), stored.size());
  for (std::size_t at : {std::size_t{24}, 28 + l1}) {  // each block a zlib stream of its part
    Bytes out(32768);
    uLongf outLen = out.size();
    ASSERT_EQ(uncompress(out.data(), &outLen, stored.data() + at, at == 24 ? l1 : l2), Z_OK);
    // 40000 bytes split into one full block of 32768 and a rest of 7232. Each part must decode
    // without the other.
    EXPECT_EQ(outLen, at == 24 ? 32768u : 7232u);
  }
  EXPECT_EQ(ReadStream(stored), data);
}

TEST(CompressorStream, RoundTripsEveryMethodAcrossBlockEdges) {
  const TCompressionLevel methods[] = {TCompressionLevel::cmLZRW1KH, TCompressionLevel::cmZLIBfast,
                                       TCompressionLevel::cmZLIBmax, TCompressionLevel::cmMix};
  // Runs parallel to methods: signatures[m] is the mark expected for methods[m], so a new method
  // needs an entry in both at the same place.
  const char* signatures[] = {"CMPF", "CMPH", "CMMH", "CXIM"};
  for (std::size_t m = 0; m < std::size(methods); ++m) {
    // The sizes sit just below, on and just above one and two full blocks, where a block is closed
    // or a new one begun; 0 to 3 cover the very short streams.
    for (std::size_t size : {0u, 1u, 2u, 3u, 32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 100000u}) {
      for (const Bytes& data : {test::MixedData(size, static_cast<std::uint32_t>(size)), test::RandomData(size)}) {
        SCOPED_TRACE(std::string(signatures[m]) + " " + std::to_string(size));
        const Bytes stored = WriteStream(data, methods[m]);
        EXPECT_EQ(Bytes(stored.begin() + 4, stored.begin() + 8), B(signatures[m]));
        EXPECT_EQ(Long(stored, 8), size);
        EXPECT_EQ(Long(stored, 16), stored.size());
        for (std::size_t chunk : {1u, 4096u, 1u << 20}) {
          // One-byte reads stop at the size 32769, which still crosses a block edge; larger sizes
          // would need a call for each of 65535 or more bytes.
          if (chunk == 1 && size > 40000) continue;
          EXPECT_EQ(ReadStream(stored, 0, chunk), data);
        }
      }
    }
  }
}

TEST(CompressorStream, HeaderAtAnOffsetIsRewrittenInPlace) {
  const Bytes prefix(14, 0xEE);
  const Bytes data = test::MixedData(100);
  const Bytes stored = WriteStream(data, TCompressionLevel::cmLZRW1KH, prefix);
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 14), prefix);
  EXPECT_EQ(Long(stored, 14 + 16), stored.size() - 14);  // true size, not the position 14
  TCompressionHeader header;
  EXPECT_EQ(ReadStream(stored, 14, 5000, &header), data);
  EXPECT_EQ(header.CompressedSize, static_cast<std::int32_t>(stored.size() - 14));
}

TEST(CompressorStream, ReadsStoredVariantsOfCompressedSize) {
  const Bytes block = Concat({LE16(4), Bytes{0x80, 'a', 'b', 'c'}});
  // CompressedSize 14 with a trailing header copy, behind a 14-byte prefix.
  const Bytes at14 = Concat({Bytes(14, 0), Header("CMPF", 3, 14), block, Header("CMPF", 3, 26)});
  TCompressionHeader header;
  EXPECT_EQ(ReadStream(at14, 14, 5000, &header), B("abc"));
  EXPECT_EQ(header.CompressedSize, 26);  // the bytes actually read
  // CompressedSize 0 at the start of the inner stream.
  const Bytes at0 = Concat({Header("CMPF", 3, 0), block});
  EXPECT_EQ(ReadStream(at0, 0, 5000, &header), B("abc"));
  EXPECT_EQ(header.CompressedSize, 26);
  // Other values are kept as stored; the reader never uses them.
  const Bytes odd = Concat({Header("CMPF", 3, 999), block});
  EXPECT_EQ(ReadStream(odd, 0, 5000, &header), B("abc"));
  EXPECT_EQ(header.CompressedSize, 999);
}

TEST(CompressorStream, EmptyStreamTakesAndGivesNothing) {
  const Bytes stored = WriteStream({}, TCompressionLevel::cmZLIBmax);
  // An empty stream is the bare header: no block follows, and the compressed size is the header's
  // own 20 bytes.
  EXPECT_EQ(stored, Header("CMMH", 0, 20));
  TMemoryStream inner(stored);
  TCompressorStream cs(inner);
  cs.SetActive(true);
  EXPECT_EQ(cs.GetSize(), 0);
  std::uint8_t b;
  EXPECT_EQ(cs.Read(&b, 1), 0u);
  EXPECT_FALSE(cs.Reading());
}

// Catches E alone: an exception of an unrelated type leaves the function and fails the test by
// itself. The message has to match in full, because several faults share one exception type and
// differ only in text.
template <typename E>
void ExpectError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(CompressorStream, RefusesOperationsOutOfMode) {
  const Bytes stored = WriteStream(B("hello world"), TCompressionLevel::cmLZRW1KH);
  TMemoryStream inner(stored);
  TCompressorStream cs(inner);
  cs.SetActive(true);
  // One buffer serves both halves of the test. After the read of 11 bytes it holds "hello world",
  // so the 10 bytes the writer later takes from it are set.
  std::uint8_t buf[64];
  ExpectError<ECompressorException>([&] { cs.Read(buf, 1); }, "Invalid operation, header not initialized");
  ExpectError<ECompressorException>([&] { cs.Write(buf, 1); }, "Invalid operation, header not initialized");
  ExpectError<ECompressorException>([&] { cs.Seek(3, TSeekOrigin::soBeginning); },
                                    "Invalid operation, read/write pending");
  ASSERT_EQ(cs.GetSize(), 11);
  ASSERT_TRUE(cs.Reading());
  ExpectError<ECompressorException>([&] { cs.SetActive(false); }, "Invalid operation, read pending");
  ExpectError<ECompressorException>([&] { cs.Write(buf, 1); }, "Invalid operation, read pending");
  ExpectError<ECompressorException>([&] { cs.SetSize(5); }, "Invalid operation, read pending");
  // Asking for the end gives the size and must not move the read position: the next Read still
  // delivers all 11 bytes. That read also shows that the refused calls above changed nothing.
  EXPECT_EQ(cs.Seek(0, TSeekOrigin::soEnd), 11);
  EXPECT_EQ(cs.Read(buf, sizeof buf), 11u);
  EXPECT_EQ(Bytes(buf, buf + 11), B("hello world"));
  // The last byte ended reading mode, so a further Read meets the same refusal as one before
  // GetSize, not a return of 0.
  ExpectError<ECompressorException>([&] { cs.Read(buf, 1); }, "Invalid operation, header not initialized");
  cs.SetActive(false);
  EXPECT_EQ(cs.Read(buf, 1), 0u);  // inactive: the inner stream, which is at its end

  TMemoryStream out;
  TCompressorStream writer(out);
  writer.SetSize(10);  // inactive: no effect
  EXPECT_EQ(out.GetSize(), 0);
  writer.SetActive(true);
  writer.SetSize(10);
  ExpectError<ECompressorException>([&] { writer.Read(buf, 1); }, "Invalid operation, write pending");
  ExpectError<ECompressorException>([&] { writer.Seek(0, TSeekOrigin::soCurrent); },
                                    "Invalid operation, write pending");
  ExpectError<ECompressorException>([&] { writer.SetActive(false); }, "Invalid operation, write pending");
  // A call may not carry bytes beyond the announced size.
  EXPECT_EQ(writer.Write(buf, 64), 10u);
  EXPECT_FALSE(writer.Writing());
}

TEST(CompressorStream, TruncatedHeaderLeavesTheStreamIdle) {
  const Bytes stored = WriteStream(B("hello"), TCompressionLevel::cmLZRW1KH);
  // Half of the 20-byte header: the size field and signature are whole, the compressed size is
  // missing.
  const Bytes cut(stored.begin(), stored.begin() + 10);
  {  // at the start of the inner stream the size query falls through; reading fails
    TMemoryStream inner(cut);
    TCompressorStream cs(inner);
    cs.SetActive(true);
    EXPECT_EQ(cs.GetSize(), 10);
    EXPECT_FALSE(cs.Reading());
    std::uint8_t b;
    ExpectError<ECompressorException>([&] { cs.Read(&b, 1); }, "Invalid operation, header not initialized");
  }
  {  // behind an image blob prefix the size query itself fails
    // The blob is 14 + 10 = 24 bytes, longer than a header, but from offset 14 only 10 are left.
    // The error must follow from what remains, not from the total length.
    const Bytes blob = Concat({Bytes(14, 0), cut});
    ExpectError<ECompressorException>([&] { ReadStream(blob, 14); }, "Invalid operation, read/write pending");
  }
  {  // a header size other than 20 counts as no header
    // Apart from the 24 in its first field this stream is complete and readable, so nothing else
    // can cause the refusal.
    const Bytes wrongSize = Concat({Header("CMPF", 3, 26, 24), LE16(4), Bytes{0x80, 'a', 'b', 'c'}});
    ExpectError<ECompressorException>(
        [&] {
          ReadStream(Concat({Bytes(14, 0), wrongSize}), 14);
        },
        "Invalid operation, read/write pending");
  }
}

TEST(CompressorStream, RejectsDamagedStreams) {
  const Bytes abc = Concat({LE16(4), Bytes{0x80, 'a', 'b', 'c'}});
  Bytes zlibAbc(64);
  uLongf zlen = zlibAbc.size();
  ASSERT_EQ(compress2(zlibAbc.data(), &zlen, reinterpret_cast<const Bytef*>("abc"), 3, 9), Z_OK);
  zlibAbc.resize(zlen);
  Bytes zlibBig(64);
  zlen = zlibBig.size();
  const Bytes big(40000, 'q');
  // 40000 equal bytes shrink enough to fit the 64-byte buffer; otherwise compress2 would report an
  // error here. The result is a valid zlib stream that expands past one block.
  ASSERT_EQ(compress2(zlibBig.data(), &zlen, big.data(), big.size(), 9), Z_OK);
  zlibBig.resize(zlen);

  struct Case {
    const char* name;
    Bytes stored;
    const char* message;
  };
  // Each case breaks one rule and keeps the rest intact. The two overlong blocks, 32770 and 33025
  // bytes, are there in full, so the length itself is refused and not a short read. With 32771
  // bytes announced the first block must give 32768, but abc gives 3; with 5 announced, the only
  // block gives 3.
  const Case compressorCases[] = {
      {"unknown signature", Concat({Header("ABCD", 3, 0), abc}), "Read error, compression header corrupt"},
      {"negative size", Concat({Header("CMPF", 0x80000000u, 0), abc}), "Read error, compression header corrupt"},
      {"no block", Header("CMPF", 3, 0), "Read error, reading block size"},
      {"half a length word", Concat({Header("CMPF", 3, 0), Bytes{4}}), "Read error, reading block size"},
      {"no zlib length", Concat({Header("CMMH", 3, 0), LE16(0xFFFF)}), "Read error, reading ZLIB block size"},
      {"short block", Concat({Header("CMPF", 3, 0), LE16(4), Bytes{0x80, 'a'}}), "Read error, reading data block"},
      {"empty LZRW block", Concat({Header("CMPF", 3, 0), LE16(0)}), "Read error, block size corrupt"},
      {"empty zlib block", Concat({Header("CMMH", 3, 0), LE16(0xFFFF), LE16(0)}), "Read error, block size corrupt"},
      {"LZRW length past a block", Concat({Header("CMPF", 3, 0), LE16(32770), Bytes(32770, 0x80)}),
       "Read error, block size corrupt"},
      {"zlib length past the buffer", Concat({Header("CMMH", 3, 0), LE16(0xFFFF), LE16(33025), Bytes(33025, 0)}),
       "Read error, block size corrupt"},
      {"first block short of 32768", Concat({Header("CMPF", 32771, 0), abc, abc}), "Read error, data block corrupt"},
      {"last block short", Concat({Header("CMPF", 5, 0), abc}), "Read error, data block corrupt"},
      {"zlib block short",
       Concat({Header("CMMH", 5, 0), LE16(0xFFFF), LE16(static_cast<std::uint16_t>(zlibAbc.size())), zlibAbc}),
       "Read error, data block corrupt"},
      {"LZRW block expanding to nothing", Concat({Header("CMPF", 3, 0), LE16(2), Bytes{0x40, 0x00}}),
       "Read error, data block corrupt"},
  };
  for (const Case& c : compressorCases) {
    SCOPED_TRACE(c.name);
    ExpectError<ECompressorException>([&] { ReadStream(c.stored); }, c.message);
  }

  // These blocks have an acceptable length but fail inside zlib, hence the other exception type.
  // The cut stream lacks 3 of the 4 checksum bytes that close a zlib stream, so its end is never
  // reached.
  const Case zlibCases[] = {
      {"zlib garbage", Concat({Header("CMMH", 3, 0), LE16(0xFFFF), LE16(4), Bytes{1, 2, 3, 4}}), "error"},
      {"zlib block past 32768",
       Concat({Header("CMMH", 40000, 0), LE16(0xFFFF), LE16(static_cast<std::uint16_t>(zlibBig.size())), zlibBig}),
       "error"},
      {"zlib stream cut",
       Concat({Header("CMMH", 3, 0), LE16(0xFFFF), LE16(static_cast<std::uint16_t>(zlibAbc.size() - 3)),
               Bytes(zlibAbc.begin(), zlibAbc.end() - 3)}),
       "error"},
  };
  for (const Case& c : zlibCases) {
    SCOPED_TRACE(c.name);
    ExpectError<EZlibError>([&] { ReadStream(c.stored); }, c.message);
  }

  // A damaged LZRW1/KH block reports the block coder's error.
  const Bytes badCopy = Concat({Header("CMPF", 3, 0), LE16(5), Bytes{0x40, 0x80, 0x00, 0x00, 0x13}});
  // Only the type is checked: the coder's own exception must pass through the stream without being
  // turned into an ECompressorException.
  EXPECT_THROW(ReadStream(badCopy), ELZRWCompressor);
}

TEST(CompressorStream, InactiveStreamPassesThrough) {
  TMemoryStream inner;
  TCompressorStream cs(inner);
  EXPECT_EQ(cs.Write("xyz", 3), 3u);
  // While inactive the positions are those of the inner stream, so offset 1 is the y of the plain
  // bytes, with no header in front.
  EXPECT_EQ(cs.Seek(1, TSeekOrigin::soBeginning), 1);
  char c = 0;
  EXPECT_EQ(cs.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(inner.Bytes(), B("xyz"));
}

TEST(CompressorStream, ActivationReplacesMethodNone) {
  TMemoryStream inner;
  TCompressorStream cs(inner);
  cs.Method = TCompressionLevel::cmNone;
  cs.SetActive(true);
  EXPECT_EQ(cs.Method, TCompressionLevel::cmZLIBmax);
}

}  // namespace
}  // namespace kalvora::documents
