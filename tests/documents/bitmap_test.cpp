/*
 * Builds bitmap blobs in memory or has a Python script write BMP files, loads them through
 * TcsBitmap and checks pixels, colour tables, header fields, flags and error reports. Small
 * helpers lay down little-endian fields, so a case can state its layout by hand and spoil one
 * value, while Save and Load run the class over memory streams. Tests that save usually load the
 * result back and compare the stored bytes. The last group shares a temporary folder filled once
 * for the suite and uses Pillow's decoding as the independent reference for both reading and
 * writing.
 */
#include "documents/bitmap.h"
#include "test_util.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace kalvora::documents {
namespace {

namespace fs = std::filesystem;
using test::B;
using test::Bytes;
using test::Concat;

// The casts keep the low byte and the shifts bring the next one down, so the result is
// little-endian on any host: 0x1234 becomes 34 12.
Bytes LE16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes LE32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// Reads a little-endian 32-bit field at a byte offset. The top byte is widened to unsigned before
// its shift, since a byte promoted to int and shifted by 24 could reach the sign bit. The offset
// is not checked: four bytes must exist from it on.
std::uint32_t Long(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Leaves its mark on the image: the chosen method stays in Compression and saving sets Flags,
// which is why the image is taken by non-const reference and why tests can look at Flags
// afterwards.
Bytes Save(TcsBitmap& bmp, TCompressionLevel compression = TCompressionLevel::cmNone) {
  bmp.Compression = compression;
  TMemoryStream out;
  bmp.SaveToStream(out);
  return out.TakeBytes();
}

// Exceptions from LoadFromStream pass through to the test. Damage that the class reports without
// throwing shows as an empty image, with the reason in LoadError.
TcsBitmap Load(const Bytes& blob) {
  TcsBitmap bmp;
  TMemoryStream in(blob);
  bmp.LoadFromStream(in);
  return bmp;
}

// A file that cannot be opened gives an empty result rather than an error.
Bytes ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A 100 x 10 1-bit image with a recognisable pattern.
TcsBitmap Sample1Bit() {
  // CreateNew takes the height first: this is 10 rows of 100 pixels. 100 bits need 13 bytes,
  // padded to a multiple of four, so LineBytes is 16 and the pixels take 160 bytes.
  TcsBitmap bmp = TcsBitmap::CreateNew(10, 100, TPixelFormat::pf1bit);
  // Fills the pad bytes too, and neighbouring rows differ by 31, so a swapped or shifted row or a
  // lost pad byte shows up in the comparisons.
  for (int row = 0; row < 10; ++row)
    for (std::size_t i = 0; i < bmp.LineBytes(); ++i)
      bmp.ScanLine(row)[i] = static_cast<std::uint8_t>(row * 31 + i * 7);
  return bmp;
}

// Info header fields as written by hand for the damage cases.
struct Dib {
  // Only the value written into the size field. Header() gives 40 bytes whatever it says, so a
  // case with size 7 still has a full header behind the wrong number.
  std::uint32_t size = 40;
  // The defaults describe a sound 4 x 2 image of 8 bits: rows of 4 bytes, 8 bytes of pixels and,
  // as clrUsed is 0, a full table of 256 colours (1024 bytes).
  std::int32_t width = 4, height = 2;
  std::uint16_t planes = 1, bits = 8;
  std::uint32_t compression = 0, sizeImage = 0, clrUsed = 0;
  Bytes Header() const {
    // Field order of the 40-byte info header. The two zeros before clrUsed are the horizontal and
    // vertical resolution, the last one is the count of important colours.
    return Concat({LE32(size), LE32(static_cast<std::uint32_t>(width)), LE32(static_cast<std::uint32_t>(height)),
                   LE16(planes), LE16(bits), LE32(compression), LE32(sizeImage), LE32(0), LE32(0), LE32(clrUsed),
                   LE32(0)});
  }
};

// Puts the 14-byte file header before a DIB. The default offset 54 is 14 + 40 and leaves out any
// colour table; the tests with palettes pass it all the same and expect their pixels to be found,
// so loading must place them by the info header and the table. Only a byte-for-byte comparison
// with a saved file needs the exact offset.
Bytes PlainBlob(const Bytes& dib, std::uint32_t fileSize, std::uint32_t pixelOffset = 54) {
  return Concat({B("BM"), LE32(fileSize), LE32(0), LE32(pixelOffset), dib});
}

TEST(Bitmap, SavesPlainBlobLayout) {
  TcsBitmap bmp = Sample1Bit();
  const Bytes blob = Save(bmp);
  // 14 file header + 40 info header + 2 colours of 4 bytes + 160 pixel bytes = 222; the pixels
  // therefore begin at 62, as checked below.
  ASSERT_EQ(blob.size(), 222u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 2), B("BM"));
  EXPECT_EQ(Long(blob, 2), 222u);
  EXPECT_EQ(Long(blob, 6), 0u);
  EXPECT_EQ(Long(blob, 10), 62u);
  EXPECT_EQ(Long(blob, 14), 40u);
  EXPECT_EQ(Long(blob, 14 + 20), 160u);  // image size: 16 bytes x 10 rows
  EXPECT_EQ(Bytes(blob.begin() + 54, blob.begin() + 62), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(bmp.Flags, TcsBitmap::flSaved);
  EXPECT_EQ(bmp.StreamHeader.UncompressedSize, 222);

  TcsBitmap back = Load(blob);
  ASSERT_FALSE(back.GetEmpty());
  EXPECT_EQ(back.Flags, TcsBitmap::flRead);
  EXPECT_TRUE(back.IsMonochrome());
  EXPECT_EQ(back.GetWidth(), 100);
  EXPECT_EQ(back.GetHeight(), 10);
  EXPECT_TRUE(std::ranges::equal(back.Pixels(), bmp.Pixels()));
}

TEST(Bitmap, SavesCompactBlobWithEveryMethod) {
  TcsBitmap bmp = Sample1Bit();
  const struct {
    TCompressionLevel method;
    const char* signature;
  } methods[] = {{TCompressionLevel::cmLZRW1KH, "CMPF"},
                 {TCompressionLevel::cmZLIBfast, "CMPH"},
                 {TCompressionLevel::cmZLIBmax, "CMMH"},
                 {TCompressionLevel::cmMix, "CXIM"}};
  for (const auto& m : methods) {
    SCOPED_TRACE(m.signature);
    const Bytes blob = Save(bmp, m.method);
    // The compact form keeps a 14-byte prefix with "SP" in place of "BM". Its last field is 34:
    // the prefix plus the 20-byte compression header, thus where the compressed data begins.
    EXPECT_EQ(Concat({B("SP"), LE32(0), LE32(0), LE32(34)}), Bytes(blob.begin(), blob.begin() + 14));
    EXPECT_EQ(Long(blob, 14), 20u);
    EXPECT_EQ(Bytes(blob.begin() + 18, blob.begin() + 22), B(m.signature));
    EXPECT_EQ(Long(blob, 22), 208u);                 // 40 + 8 + 160
    // The stored size counts the 20-byte compression header along with the data, but not the
    // 14-byte prefix.
    EXPECT_EQ(Long(blob, 30), blob.size() - 14);     // the true compressed size
    if (m.method == TCompressionLevel::cmZLIBmax) {  // one zlib block
      // Each block here opens with four bytes: the mark FF FF and a 16-bit little-endian length at
      // 36. The 208 bytes fit one block, so that length must cover everything from offset 38 to
      // the end.
      EXPECT_EQ(blob[34], 0xFF);
      EXPECT_EQ(blob[35], 0xFF);
      EXPECT_EQ(static_cast<std::size_t>(blob[36] | blob[37] << 8), blob.size() - 38);
    }
    TcsBitmap back = Load(blob);
    ASSERT_FALSE(back.GetEmpty()) << back.LoadError();
    EXPECT_TRUE(std::ranges::equal(back.Pixels(), bmp.Pixels()));
    EXPECT_EQ(back.StreamHeader.CompressedSize, static_cast<std::int32_t>(blob.size() - 14));
    EXPECT_EQ(back.StreamHeader.UncompressedSize, 208);
  }
}

TEST(Bitmap, ReadsStoredCompactBlobWithSize14AndHeaderCopy) {
  TcsBitmap bmp = Sample1Bit();
  Bytes blob = Save(bmp, TCompressionLevel::cmLZRW1KH);
  // Copied before the size field is overwritten, so the copy appended below still holds the true
  // compressed size. A separate buffer is also needed because a vector may not insert a range of
  // its own elements.
  const Bytes headerCopy(blob.begin() + 14, blob.begin() + 34);
  blob[30] = 14;
  blob[31] = blob[32] = blob[33] = 0;
  blob.insert(blob.end(), headerCopy.begin(), headerCopy.end());
  TcsBitmap back = Load(blob);
  ASSERT_FALSE(back.GetEmpty()) << back.LoadError();
  EXPECT_TRUE(std::ranges::equal(back.Pixels(), bmp.Pixels()));
  // The field now says 14, yet the loaded header must report the real size: the whole blob less
  // the 14-byte prefix and the 20 bytes of the appended copy.
  EXPECT_EQ(back.StreamHeader.CompressedSize, static_cast<std::int32_t>(blob.size() - 14 - 20));
}

TEST(Bitmap, TwentyFourBitImageWithColourTableSurvivesSaveAndLoad) {
  const std::vector<TRGBQuad> table{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  Dib dib;
  dib.width = 5;
  dib.height = 3;
  dib.bits = 24;
  dib.clrUsed = 3;
  // 5 pixels of 3 bytes make 15, padded to 16 per row; 3 rows give 48.
  dib.sizeImage = 48;
  Bytes pixels(16 * 3);
  // The values run from 1 to 236 without a repeat. The pad byte of each row is non-zero too, so a
  // save that cleared the padding would fail the comparison.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 5 + 1);
  Bytes colours;
  for (const TRGBQuad& q : table) colours.insert(colours.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, q.rgbReserved});
  const Bytes file = PlainBlob(Concat({dib.Header(), colours, pixels}), 14 + 40 + 12 + 48, 14 + 40 + 12);
  TcsBitmap bmp = Load(file);
  ASSERT_FALSE(bmp.GetEmpty()) << bmp.LoadError();
  for (TCompressionLevel method : {TCompressionLevel::cmNone, TCompressionLevel::cmLZRW1KH,
                                   TCompressionLevel::cmZLIBmax, TCompressionLevel::cmMix}) {
    SCOPED_TRACE(static_cast<int>(method));
    const Bytes blob = Save(bmp, method);
    if (method == TCompressionLevel::cmNone) {
      // Without compression the saved blob must be the input file itself, which also pins the file
      // size 114, the pixel offset 66 and the kept colour count.
      EXPECT_EQ(blob, file);
    }
    TcsBitmap back = Load(blob);
    ASSERT_FALSE(back.GetEmpty()) << back.LoadError();
    EXPECT_EQ(back.InfoHeader(), bmp.InfoHeader());
    EXPECT_TRUE(std::ranges::equal(back.GetColorTable(), table));
    EXPECT_TRUE(std::ranges::equal(back.Pixels(), pixels));
  }
}

TEST(Bitmap, ReadsCoreHeaderAndWidensItsColours) {
  // The 12-byte core header has 16-bit dimensions and colours of three bytes (blue, green, red).
  // Loading must turn it into the 40-byte header and four-byte colours with a zero reserved byte.
  // Entry i is blue i, green 0x11, red 255 - i, so index 10 comes out of ToRGB24 as 245, 0x11, 10.
  Bytes colours;
  for (int i = 0; i < 256; ++i)
    colours.insert(colours.end(), {static_cast<std::uint8_t>(i), 0x11, static_cast<std::uint8_t>(255 - i)});
  const Bytes pixels{0, 1, 2, 255, 10, 20, 30, 40};  // 4 x 2, rows of 4 bytes
  const Bytes dib = Concat({LE32(12), LE16(4), LE16(2), LE16(1), LE16(8), colours, pixels});
  TcsBitmap bmp = Load(Concat({B("BM"), LE32(static_cast<std::uint32_t>(14 + dib.size())), LE32(0), LE32(0), dib}));
  ASSERT_FALSE(bmp.GetEmpty()) << bmp.LoadError();
  EXPECT_EQ(bmp.InfoHeader().biSize, 40u);
  EXPECT_EQ(bmp.GetWidth(), 4);
  EXPECT_EQ(bmp.GetHeight(), 2);
  ASSERT_EQ(bmp.GetColorTable().size(), 256u);
  EXPECT_EQ(bmp.GetColorTable()[255], (TRGBQuad{255, 0x11, 0, 0}));
  const TRgbRaster rgb = bmp.ToRGB24();
  // Top row is the second stored row: indices 10, 20, 30, 40.
  EXPECT_EQ(Bytes(rgb.Rows.begin(), rgb.Rows.begin() + 3), (Bytes{245, 0x11, 10}));
}

TEST(Bitmap, UnusualBlobsLoadAsEmptyImages) {
  Dib dib;  // 4 x 2, 8 bits: 256 colours, rows of 4 bytes
  const Bytes colours(1024, 0x33);
  const Bytes pixels(8, 0x44);
  const Bytes good = Concat({dib.Header(), colours, pixels});
  Dib rle = dib;
  rle.compression = 1;

  // The sound file is 14 + 40 + 1024 + 8 = 1086 bytes. A larger stated size is accepted as long as
  // the pixels are complete, so the run-length case with its 2000 is refused for its compression
  // and not for its size. None of these cases may throw.
  const struct {
    const char* name;
    Bytes blob;
    bool empty;
  } cases[] = {
      {"sound", PlainBlob(good, static_cast<std::uint32_t>(14 + good.size())), false},
      {"file size 0", PlainBlob(good, 0), true},
      {"file size larger, data all there", PlainBlob(good, 100000), false},
      {"file size larger, data cut", PlainBlob(Bytes(good.begin(), good.end() - 3), 100000), true},
      {"run-length coded", PlainBlob(Concat({rle.Header(), colours, pixels}), 2000), true},
      {"GIF", Concat({B("GIF89a"), Bytes(30, 0)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcsBitmap bmp = Load(c.blob);
    EXPECT_EQ(bmp.GetEmpty(), c.empty);
  }
}

TEST(Bitmap, DamagedHeadersGiveEmptyImageWithReason) {
  // Starts from the sound default header and changes only what the case names, so the expected
  // reason can be traced to that change.
  auto with = [](auto change) {
    Dib d;
    change(d);
    return d;
  };
  const struct {
    const char* name;
    Dib dib;
    const char* reason;
  } cases[] = {
      {"header size 7", with([](Dib& d) { d.size = 7; }), "Invalid DIB header size"},
      {"header size 2000000000", with([](Dib& d) { d.size = 2000000000; }), "Invalid DIB header size"},
      {"planes 2", with([](Dib& d) { d.planes = 2; }), "Invalid DIB format !"},
      {"1000 colours", with([](Dib& d) { d.clrUsed = 1000; }), "Invalid DIB colour count"},
      {"24 bits with 4 billion colours", with([](Dib& d) {
         d.bits = 24;
         // Four bytes for each of these colours come to more than 32 bits can hold; the count has
         // to be refused before such a product is used as a size.
         d.clrUsed = 0xFFFFFFFF;
       }),
       "Invalid DIB colour count"},
      {"bit count 3", with([](Dib& d) { d.bits = 3; }), "Invalid DIB format !"},
      {"width 0", with([](Dib& d) { d.width = 0; }), "Invalid DIB format !"},
      {"negative width", with([](Dib& d) { d.width = -4; }), "Invalid DIB format !"},
      {"height 0", with([](Dib& d) { d.height = 0; }), "Invalid DIB format !"},
      {"huge width and height", with([](Dib& d) {
         d.width = 0x7FFFFFFF;
         d.height = 0x7FFFFFFF;
         d.bits = 32;
       }),
       "DIB image too large"},
      {"line length overflowing 32 bits", with([](Dib& d) {
         // One row needs 0x7FFFFFFF x 4 = 8589934588 bytes, which cut to 32 bits would be
         // 4294967292. Height 1 makes the row length alone the reason for refusal.
         d.width = 0x7FFFFFFF;
         d.height = 1;
         d.bits = 32;
       }),
       "DIB image too large"},
      {"bit fields on 8 bits", with([](Dib& d) { d.compression = 3; }), "Invalid DIB format !"},
      {"JPEG compression", with([](Dib& d) {
         d.bits = 24;
         d.compression = 4;
       }),
       "Invalid DIB format !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1088 zero bytes follow the header, enough for the default image's table and pixels, so a
    // case is not refused merely for missing data.
    const Bytes dib = Concat({c.dib.Header(), Bytes(1024, 0), Bytes(64, 0)});
    TcsBitmap bmp = Load(PlainBlob(dib, static_cast<std::uint32_t>(14 + dib.size())));
    EXPECT_TRUE(bmp.GetEmpty());
    EXPECT_EQ(bmp.LoadError(), c.reason);
    EXPECT_EQ(bmp.Flags, TcsBitmap::flRead);
  }
}

TEST(Bitmap, HeaderFailuresReachTheCaller) {
  // Fewer bytes than the 14-byte prefix needs: the read itself fails and the exception reaches the
  // caller, unlike a bad info header, which gives an empty image with a reason.
  EXPECT_THROW(Load(B("BM\x10\0")), EReadError);
  // "SP" without a compression header behind the prefix.
  EXPECT_THROW(Load(Concat({B("SP"), Bytes(12, 0), Bytes(10, 0)})), ECompressorException);
  // A compression header with a foreign signature.
  TcsBitmap bmp = Sample1Bit();
  Bytes blob = Save(bmp, TCompressionLevel::cmZLIBmax);
  // Offset 18 is the first letter of the signature, behind the prefix and the 4-byte header size.
  blob[18] = 'X';
  try {
    Load(blob);
    ADD_FAILURE() << "no exception";
  } catch (const ECompressorException& e) {
    EXPECT_STREQ(e.what(), "Read error, compression header corrupt");
  }
  // Damaged blocks inside: an empty image, no error.
  blob = Save(bmp, TCompressionLevel::cmZLIBmax);
  // Saving again has restored the signature. Offset 40 lies past the block's mark and length (34
  // to 37), so the headers stay valid and only the compressed data is wrong.
  blob[40] ^= 0x55;
  TcsBitmap damaged = Load(blob);
  EXPECT_TRUE(damaged.GetEmpty());
  EXPECT_FALSE(damaged.LoadError().empty());
}

TEST(Bitmap, MonochromeKeepsPolarityAndRowOrder) {
  // Colour 0 white, colour 1 black, bottom-up, width 10 (two bytes, six pad bits).
  Dib dib;
  dib.width = 10;
  dib.height = 2;
  dib.bits = 1;
  const Bytes colours{255, 255, 255, 0, 0, 0, 0, 0};
  // The first stored row is the bottom one: 0x80 0x40 sets pixels 0 and 9. The top row's 0x01 sets
  // pixel 7. ToMonochrome must put the top row first and drop the two bytes that pad each row to
  // four.
  const Bytes pixels{0x80, 0x40, 0, 0, /* top row: */ 0x01, 0x00, 0, 0};
  const Bytes dibBytes = Concat({dib.Header(), colours, pixels});
  TcsBitmap bmp = Load(PlainBlob(dibBytes, static_cast<std::uint32_t>(14 + dibBytes.size())));
  ASSERT_TRUE(bmp.IsMonochrome());
  const TMonoRaster mono = bmp.ToMonochrome();
  EXPECT_TRUE(mono.BlackIsOne);
  EXPECT_EQ(mono.LineBytes, 2u);
  EXPECT_EQ(mono.Rows, (Bytes{0x01, 0x00, 0x80, 0x40}));  // pad bits white (0)

  TcsBitmap normal = TcsBitmap::CreateNew(1, 10, TPixelFormat::pf1bit);  // 0 black, 1 white, all $FF
  const TMonoRaster m2 = normal.ToMonochrome();
  EXPECT_FALSE(m2.BlackIsOne);
  EXPECT_EQ(m2.Rows, (Bytes{0xFF, 0xFF}));

  TcsBitmap colour = TcsBitmap::CreateNew(1, 1, TPixelFormat::pf24bit);
  EXPECT_THROW(colour.ToMonochrome(), EInvalidGraphic);
}

TEST(Bitmap, FlagsAndChangeNotification) {
  TcsBitmap bmp = Sample1Bit();
  int changes = 0;
  bmp.OnChange = [&](TcsBitmap&) { ++changes; };
  const Bytes blob = Save(bmp);
  TMemoryStream in(blob);
  bmp.ImportFromStream(in);
  // Importing replaces the flags, so the flSaved left by the save above is gone; DIBUpdated then
  // adds its bit, and Clear replaces everything again.
  EXPECT_EQ(bmp.Flags, TcsBitmap::flRead | TcsBitmap::flImported);
  bmp.DIBUpdated();
  EXPECT_EQ(bmp.Flags, TcsBitmap::flRead | TcsBitmap::flImported | TcsBitmap::flUpdated);
  bmp.Clear();
  EXPECT_EQ(bmp.Flags, TcsBitmap::flCleared);
  EXPECT_TRUE(bmp.GetEmpty());
  // Import, DIBUpdated and Clear notify once each. The save made after OnChange was set must not
  // count as a change.
  EXPECT_EQ(changes, 3);
  // An empty image saves as nothing.
  EXPECT_TRUE(Save(bmp).empty());
}

TEST(Bitmap, ScanLineIsClamped) {
  TcsBitmap bmp = Sample1Bit();
  EXPECT_EQ(bmp.ScanLine(-5), bmp.ScanLine(0));
  EXPECT_EQ(bmp.ScanLine(99), bmp.ScanLine(9));
  // Row numbers rise with the address, one padded row of 16 bytes at a time. Out-of-range numbers
  // give the nearest row, 0 or 9, and an image without pixels gives null.
  EXPECT_EQ(bmp.ScanLine(1) - bmp.ScanLine(0), 16);
  TcsBitmap empty;
  EXPECT_EQ(empty.ScanLine(0), nullptr);
}

TEST(Bitmap, LoadsPackedDibWithResolution) {
  Dib dib;
  const Bytes packed = Concat({dib.Header(), Bytes(1024, 0x10), Bytes(8, 0x20)});
  TcsBitmap bmp;
  // A packed DIB has no 14-byte file header in front. The header's own resolution is 0 here, so
  // the 12000 comes from the argument: 300 dots per inch x 40, with the inch counted as 1/40 metre
  // (an exact inch would give 11811).
  bmp.LoadFromDIBMemory(packed, 300);
  ASSERT_FALSE(bmp.GetEmpty());
  EXPECT_EQ(bmp.InfoHeader().biXPelsPerMeter, 12000);
  EXPECT_EQ(bmp.InfoHeader().biYPelsPerMeter, 12000);
  EXPECT_EQ(bmp.Flags, TcsBitmap::flUpdated);
  Dib bad = dib;
  bad.planes = 0;
  // Unlike a stream load, a bad header throws here, and the image held from the successful load
  // before must be gone afterwards.
  EXPECT_THROW(bmp.LoadFromDIBMemory(Concat({bad.Header(), Bytes(1032, 0)}), 300), EInvalidGraphic);
  EXPECT_TRUE(bmp.GetEmpty());
}

// A store that hands out at most 7 bytes per read, as a database blob may.
class TrickleStream final : public TStream {
 public:
  explicit TrickleStream(Bytes bytes) : FInner(std::move(bytes)) {}
  // A short count does not mean the end of the data, so the loader has to go on reading until it
  // has what it asked for. Even the 14-byte prefix takes two reads, and the 20-byte compression
  // header three.
  std::size_t Read(void* buffer, std::size_t count) override {
    return FInner.Read(buffer, std::min<std::size_t>(count, 7));
  }
  std::size_t Write(const void* buffer, std::size_t count) override { return FInner.Write(buffer, count); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
  void SetSize(std::int64_t size) override { FInner.SetSize(size); }

 private:
  TMemoryStream FInner;
};

TEST(Bitmap, LoadsFromAStoreThatDeliversInPieces) {
  TcsBitmap bmp = Sample1Bit();
  for (TCompressionLevel method :
       {TCompressionLevel::cmNone, TCompressionLevel::cmLZRW1KH, TCompressionLevel::cmZLIBmax}) {
    SCOPED_TRACE(static_cast<int>(method));
    TrickleStream in(Save(bmp, method));
    TcsBitmap back;
    back.LoadFromStream(in);
    ASSERT_FALSE(back.GetEmpty()) << back.LoadError();
    EXPECT_TRUE(std::ranges::equal(back.Pixels(), bmp.Pixels()));
  }
}

// Files written by Pillow (and by hand-packed layouts that Pillow reads),
// compared pixel by pixel with Pillow's own decoding.
class PillowFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<kalvora::testsupport::TTempFolder>("kalvora-bmp");
    dir = folder->Path();
    const std::string cmd =
        "/usr/bin/python3 " KALVORA_SOURCE_DIR "/tests/documents/bmp_fixtures.py make " + dir.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() { folder.reset(); }

  // An .rgb file holds width and height as 32-bit little-endian numbers, then three bytes per
  // pixel, top row first and without row padding. It must have at least those 8 bytes, since they
  // are read unchecked.
  static Bytes Expected(const fs::path& rgbFile, std::int32_t& width, std::int32_t& height) {
    Bytes raw = ReadFile(rgbFile);
    width = static_cast<std::int32_t>(raw[0] | raw[1] << 8 | raw[2] << 16 | raw[3] << 24);
    height = static_cast<std::int32_t>(raw[4] | raw[5] << 8 | raw[6] << 16 | raw[7] << 24);
    return Bytes(raw.begin() + 8, raw.end());
  }

  static void ExpectSamePixels(const TcsBitmap& bmp, const fs::path& rgbFile) {
    std::int32_t width = 0, height = 0;
    const Bytes expected = Expected(rgbFile, width, height);
    const TRgbRaster rgb = bmp.ToRGB24();
    EXPECT_EQ(rgb.Width, width);
    EXPECT_EQ(rgb.Height, height);
    ASSERT_EQ(rgb.Rows.size(), expected.size());
    // Stops at the first wrong byte, as one shifted row would otherwise report thousands. The
    // position comes from the index: at width 5, byte 19 belongs to pixel 6, thus x 1, y 1,
    // channel 1 (green).
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(rgb.Rows[i], expected[i]) << "pixel " << i / 3 % static_cast<std::size_t>(width) << ","
                                          << i / 3 / static_cast<std::size_t>(width) << " channel " << i % 3;
  }

  static inline std::unique_ptr<kalvora::testsupport::TTempFolder> folder;
  static inline fs::path dir;
};

// Each name stands for a .bmp and an .rgb in the suite's folder, and bits is the depth expected
// after loading. A new entry needs both files from the script and also goes through the save test
// below.
const struct {
  const char* name;
  std::uint16_t bits;
} kPillowFiles[] = {
    {"bits1", 1},         {"bits1_inverted", 1}, {"bits4", 4},          {"bits8", 8},
    {"bits8_grey", 8},    {"bits8_core", 8},     {"bits24", 24},        {"bits24_topdown", 24},
    {"bits24_table", 24}, {"bits32", 32},        {"bits32_fields", 32}, {"bits16_565", 16},
};

TEST_F(PillowFiles, ReaderMatchesPillowPixelByPixel) {
  for (const auto& f : kPillowFiles) {
    SCOPED_TRACE(f.name);
    TcsBitmap bmp;
    bmp.LoadFromFile(dir / (std::string(f.name) + ".bmp"));
    ASSERT_FALSE(bmp.GetEmpty()) << bmp.LoadError();
    EXPECT_EQ(bmp.InfoHeader().biBitCount, f.bits);
    // LoadFromFile counts as an import; LoadFromStream sets flRead alone.
    EXPECT_EQ(bmp.Flags, TcsBitmap::flRead | TcsBitmap::flImported);
    ExpectSamePixels(bmp, dir / (std::string(f.name) + ".rgb"));
  }
}

TEST_F(PillowFiles, MonochromeBitsMarkPillowsBlackPixels) {
  for (const char* name : {"bits1", "bits1_inverted"}) {
    SCOPED_TRACE(name);
    TcsBitmap bmp;
    bmp.LoadFromFile(dir / (std::string(name) + ".bmp"));
    std::int32_t width = 0, height = 0;
    const Bytes expected = Expected(dir / (std::string(name) + ".rgb"), width, height);
    const TMonoRaster mono = bmp.ToMonochrome();
    EXPECT_EQ(mono.BlackIsOne, std::string(name) == "bits1_inverted");
    std::size_t blacks = 0;
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        const bool black = expected[at] == 0 && expected[at + 1] == 0 && expected[at + 2] == 0;
        blacks += black;
        // The leftmost pixel is the highest bit of its byte: x = 10 is bit 5 of byte 1. LineBytes
        // is the step between rows because widths need not be multiples of eight.
        const bool bit = mono.Rows[y * mono.LineBytes + x / 8] >> (7 - x % 8) & 1;
        // A bit equal to BlackIsOne means black, so one comparison serves both polarities: where
        // it is false, a 0 bit marks a black pixel.
        ASSERT_EQ(bit == mono.BlackIsOne, black) << x << "," << y;
      }
    // Without a black pixel in the sample the loop would prove little about polarity.
    EXPECT_GT(blacks, 0u);
  }
}

TEST_F(PillowFiles, SavedImagesReadBackAndPillowReadsOurFiles) {
  std::string decodeCmd = "/usr/bin/python3 " KALVORA_SOURCE_DIR "/tests/documents/bmp_fixtures.py decode";
  for (const auto& f : kPillowFiles) {
    SCOPED_TRACE(f.name);
    TcsBitmap bmp;
    bmp.LoadFromFile(dir / (std::string(f.name) + ".bmp"));
    for (TCompressionLevel method : {TCompressionLevel::cmLZRW1KH, TCompressionLevel::cmZLIBfast,
                                     TCompressionLevel::cmZLIBmax, TCompressionLevel::cmMix}) {
      TcsBitmap back = Load(Save(bmp, method));
      ASSERT_FALSE(back.GetEmpty()) << back.LoadError();
      EXPECT_TRUE(std::ranges::equal(back.Pixels(), bmp.Pixels()));
      EXPECT_TRUE(std::ranges::equal(back.GetColorTable(), bmp.GetColorTable()));
    }
    const fs::path ours = dir / (std::string("ours_") + f.name + ".bmp");
    const Bytes plain = Save(bmp, TCompressionLevel::cmNone);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // decoder is started.
    std::ofstream(ours, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
    decodeCmd += " " + ours.string();
  }
  // One run of the script decodes all the saved files, leaving its pixels beside each as .bmp.rgb.
  ASSERT_EQ(std::system(decodeCmd.c_str()), 0);
  for (const auto& f : kPillowFiles) {
    SCOPED_TRACE(f.name);
    TcsBitmap bmp;
    bmp.LoadFromFile(dir / (std::string(f.name) + ".bmp"));
    // Compares our reading of the original file with Pillow's reading of the file we saved, so a
    // mistake made alike in our saving and loading cannot cancel out.
    ExpectSamePixels(bmp, dir / (std::string("ours_") + f.name + ".bmp.rgb"));
  }
}

}  // namespace
}  // namespace kalvora::documents
