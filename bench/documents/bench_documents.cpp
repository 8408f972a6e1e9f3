// Decode throughput of the stored page-image codecs, side by side in one run:
//   LZRW1/KH blocks, zlib blocks (level 9, as the stream writes them), zlib
//   inflate of the whole page as one stream, and the compressed-stream reader
//   with LZRW1/KH and with zlib blocks,
// on a synthetic 1-bit A4 page at 200 dpi with text-like content and a 24-bit
// A4 colour page at 150 dpi. Prints MB/s (uncompressed bytes) and the ratios.
//   bench_documents [seconds per measurement, default 0.5]
#include "documents/compressor_stream.h"
#include "documents/lzrw1kh.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace kalvora;
using namespace kalvora::documents;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Glyphs of 12 x 20 pixels made of strokes, as a stand-in for printed letters.
struct Font {
  static constexpr int W = 12, H = 20;
  // Pixel (x, y) of a glyph is at y * W + x; LayOutText reads the bitmap by the same rule.
  std::vector<std::vector<bool>> glyphs;
  explicit Font(std::mt19937& rng) {
    for (int g = 0; g < 70; ++g) {
      std::vector<bool> px(W * H, false);
      for (int s = 0, n = 2 + static_cast<int>(rng() % 3); s < n; ++s) {
        const bool vertical = rng() % 2;
        // a is the stroke's fixed column or row, and the stroke runs along the other axis. from is
        // at most 6 and to is at least 12 - 2 - 3 = 7, so no stroke is empty.
        const int a = 2 + static_cast<int>(rng() % (vertical ? W - 4 : H - 6));
        const int from = 2 + static_cast<int>(rng() % 5), to = (vertical ? H : W) - 2 - static_cast<int>(rng() % 4);
        for (int t = from; t < to; ++t)
          for (int w = 0; w < 2; ++w)
            px[vertical ? t * W + std::min(a + w, W - 1) : std::min(a + w, H - 1) * W + t] = true;
      }
      glyphs.push_back(std::move(px));
    }
  }
};

// Calls ink(x, y) for every inked pixel of a page of text lines.
void LayOutText(std::mt19937& rng, const Font& font, int width, int height, int scale,
                const std::function<void(int, int)>& ink) {
  // scale counts in halves: 2 draws a glyph at its own 12 x 20 pixels, 3 at 18 x 30.
  const int lineHeight = 34 * scale / 2, margin = 150 * scale / 2;
  for (int y = margin + 120; y + lineHeight < height - margin; y += lineHeight) {
    if (rng() % 9 == 0) continue;  // paragraph gap
    int x = margin;
    const int lineEnd = width - margin - static_cast<int>(rng() % 400);
    while (x < lineEnd) {
      const int letters = 2 + static_cast<int>(rng() % 9);
      for (int l = 0; l < letters && x < lineEnd; ++l, x += (Font::W + 2) * scale / 2) {
        const auto& g = font.glyphs[rng() % font.glyphs.size()];
        // Maps a drawn pixel back to the glyph: at scale 3, gx 17 gives 17 * 2 / 3 = 11, the last
        // column.
        for (int gy = 0; gy < Font::H * scale / 2; ++gy)
          for (int gx = 0; gx < Font::W * scale / 2; ++gx)
            if (g[(gy * 2 / scale) * Font::W + gx * 2 / scale]) ink(x + gx, y + gy);
      }
      x += Font::W * scale / 2;  // word gap
    }
  }
  for (int r = 0; r < 6; ++r) {  // table rules
    const int y = height / 2 + r * 60 * scale / 2;
    for (int x = margin; x < width - margin; ++x) ink(x, y), ink(x, y + 1);
  }
}

// 1-bit A4 at 200 dpi: 1654 x 2339, bits set = white, rows padded to 4 bytes.
Bytes MonoPage() {
  // The fixed seed repeats the same random sequence, so that separate runs can be compared.
  std::mt19937 rng(2026);
  const Font font(rng);
  const int width = 1654, height = 2339;
  // 1685 / 32 = 52 words of four bytes, so a row takes 208 bytes and the page 486,512.
  const std::size_t line = ((width + 31) / 32) * 4;
  Bytes px(line * height, 0xFF);
  // The leftmost pixel is the top bit of its byte: x = 10 clears 0x20 in byte 1. The padding bits
  // lie beyond width and stay set.
  auto ink = [&](int x, int y) {
    if (x >= 0 && x < width && y >= 0 && y < height)
      px[static_cast<std::size_t>(y) * line + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
  };
  LayOutText(rng, font, width, height, 2, ink);
  // Squares of 10 x 10 pixels, two inked and one white in turn: at y = 100, x = 150 gives 25 % 3 =
  // 1 (ink) and x = 170 gives 27 % 3 = 0 (white).
  for (int y = 100; y < 260; ++y)  // a logo block
    for (int x = 150; x < 520; ++x)
      if ((x / 10 + y / 10) % 3) ink(x, y);
  for (int i = 0; i < 3000; ++i)  // scanner specks
    ink(static_cast<int>(rng() % width), static_cast<int>(rng() % height));
  return px;
}

// 24-bit A4 at 150 dpi: 1240 x 1754, with a coloured header band, dark text,
// a light table and a photo-like region with noise.
Bytes ColourPage() {
  std::mt19937 rng(17);
  const Font font(rng);
  const int width = 1240, height = 1754;
  const std::size_t line = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  Bytes px(line * height, 0xFF);
  // Stores blue, green, red, though the arguments come as red, green, blue. Later calls overwrite
  // earlier ones, so the drawing order matters: the text goes over the table bands, and the photo
  // region over the text.
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || x >= width || y < 0 || y >= height) return;
    std::uint8_t* p = &px[static_cast<std::size_t>(y) * line + static_cast<std::size_t>(x) * 3];
    p[0] = b, p[1] = g, p[2] = r;
  };
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < width; ++x) set(x, y, 20, 70, static_cast<std::uint8_t>(120 + y / 2));
  for (int y = 900; y < 1300; y += 40)
    for (int yy = y; yy < y + 20; ++yy)
      for (int x = 100; x < width - 100; ++x) set(x, yy, 235, 240, 245);
  LayOutText(rng, font, width, height, 2, [&](int x, int y) { set(x, y, 30, 30, 40); });
  std::normal_distribution<double> noise(0, 6);
  // Clamped before the cast, because a double of 256 or more has no defined conversion to uint8_t.
  // Red reaches 100 + 1139 / 8 = 242, and noise of three standard deviations (18) would pass 255.
  for (int y = 200; y < 520; ++y)
    for (int x = 800; x < 1140; ++x)
      set(x, y, static_cast<std::uint8_t>(std::clamp(100 + x / 8 + noise(rng), 0.0, 255.0)),
          static_cast<std::uint8_t>(std::clamp(60 + y / 4 + noise(rng), 0.0, 255.0)),
          static_cast<std::uint8_t>(std::clamp(90 + noise(rng), 0.0, 255.0)));
  return px;
}

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Best of three runs, each repeating f for at least `budget` seconds; MB/s of `bytes` per call.
double Throughput(std::size_t bytes, double budget, const std::function<void()>& f) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    int calls = 0;
    const double start = Seconds();
    double now = start;
    // A run ends with the call that passes a third of the budget, about 0.17 s of the default 0.5.
    // The test comes last, so f runs at least once even when the budget is 0.
    do {
      f();
      ++calls;
      now = Seconds();
    } while (now - start < budget / 3);
    best = std::max(best, static_cast<double>(bytes) * calls / (now - start) / 1e6);
  }
  return best;
}

// A page cut into separately compressed blocks. Each block keeps its own vector, since the
// decoders take one block at a time and need its exact length; total is the compressed size shown
// in the table.
struct Blocks {
  std::vector<Bytes> data;
  std::size_t total = 0;
};

Blocks EncodeBlocks(const Bytes& page, bool lzrw) {
  Blocks b;
  for (std::size_t at = 0; at < page.size(); at += CompressorBlockSize) {
    // The last block takes the rest: with 32 KiB blocks, 486,512 bytes make 14 full blocks and one
    // of 27,760.
    const std::span<const std::uint8_t> in(page.data() + at, std::min(CompressorBlockSize, page.size() - at));
    Bytes out(CompressorBufferSize);
    // The coder fills the full-size buffer and returns the length used, to which the vector is
    // then cut.
    out.resize(lzrw ? LZRWCompressBlock(in, out) : ZCompressBlock(in, out, 3));
    b.total += out.size();
    b.data.push_back(std::move(out));
  }
  return b;
}

// Sets the stream active, then the method and the uncompressed size, before any data is written;
// readStream later checks that size through GetSize. The bytes are taken while cs still exists, so
// nothing its destructor does can be part of the result.
Bytes WriteStream(const Bytes& page, TCompressionLevel method) {
  TMemoryStream inner;
  TCompressorStream cs(inner);
  cs.SetActive(true);
  cs.Method = method;
  cs.SetSize(static_cast<std::int64_t>(page.size()));
  cs.WriteBuffer(page.data(), page.size());
  return inner.TakeBytes();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_documents: %s\n", what);
    std::exit(1);
  }
}

// All compression happens before the first measurement, so the timings contain none of it. Each
// rate counts the same uncompressed page size, whatever the stored form.
void BenchPage(const char* name, const Bytes& page, double budget) {
  const double mb = page.size() / 1e6;
  const Blocks lzrw = EncodeBlocks(page, true);
  const Blocks zblocks = EncodeBlocks(page, false);
  Bytes whole(compressBound(page.size()));
  // Goes in as the capacity and comes back as the compressed length. compressBound covers the
  // worst case for this size, so compress2 has room enough.
  uLongf wholeLen = whole.size();
  Check(compress2(whole.data(), &wholeLen, page.data(), page.size(), 9) == Z_OK, "compress2");
  whole.resize(wholeLen);
  const Bytes lzrwStream = WriteStream(page, TCompressionLevel::cmLZRW1KH);
  const Bytes zlibStream = WriteStream(page, TCompressionLevel::cmZLIBmax);

  Bytes out(page.size());
  Bytes block(CompressorBlockSize);
  const double lzrwRate = Throughput(page.size(), budget, [&] {
    std::size_t at = 0;
    // The blocks overwrite one another in the same buffer, so the check is on the sum of their
    // lengths.
    for (const Bytes& b : lzrw.data) at += LZRWDecompressBlock(b, block);
    Check(at == page.size(), "LZRW1/KH size");
  });
  const double zblockRate = Throughput(page.size(), budget, [&] {
    std::size_t at = 0;
    for (const Bytes& b : zblocks.data) at += ZDecompressBlock(b, block);
    Check(at == page.size(), "zlib block size");
  });
  const double zwholeRate = Throughput(page.size(), budget, [&] {
    // uncompress replaces len with the decoded size, so it must be set to the capacity again on
    // each call.
    uLongf len = out.size();
    Check(uncompress(out.data(), &len, whole.data(), whole.size()) == Z_OK && len == page.size(), "inflate");
  });
  // Setting up both streams is timed along with the reading. No method is passed: the same lambda
  // reads both forms, so the reader takes the method from the stored bytes.
  auto readStream = [&](const Bytes& stored) {
    TMemoryStream inner(stored);
    TCompressorStream cs(inner);
    cs.SetActive(true);
    Check(cs.GetSize() == static_cast<std::int64_t>(page.size()), "stream size");
    cs.ReadBuffer(out.data(), out.size());
  };
  const double lzrwStreamRate = Throughput(page.size(), budget, [&] { readStream(lzrwStream); });
  const double zlibStreamRate = Throughput(page.size(), budget, [&] { readStream(zlibStream); });
  // Compared once, outside the timing. uncompress and both stream readers share out, so this sees
  // what the last call left there.
  Check(out == page, "stream content");

  std::printf("\n%s: %.2f MB raw\n", name, mb);
  std::printf("  %-34s %10s %9s %12s\n", "decoder", "MB/s", "size %", "vs inflate");
  // The last column divides by the whole-page inflate rate, so that decoder's own row reads 1.00x
  // and faster ones read more.
  auto row = [&](const char* what, double rate, std::size_t size) {
    std::printf("  %-34s %10.1f %8.2f%% %11.2fx\n", what, rate, 100.0 * size / page.size(), rate / zwholeRate);
  };
  row("zlib inflate, whole page (level 9)", zwholeRate, whole.size());
  row("zlib inflate, 32 KiB blocks", zblockRate, zblocks.total);
  row("LZRW1/KH decode, 32 KiB blocks", lzrwRate, lzrw.total);
  row("stream reader, LZRW1/KH (CMPF)", lzrwStreamRate, lzrwStream.size());
  row("stream reader, zlib max (CMMH)", zlibStreamRate, zlibStream.size());
  std::printf("  LZRW1/KH decode / zlib inflate of blocks: %.2fx; stream reader LZRW1/KH / zlib: %.2fx\n",
              lzrwRate / zblockRate, lzrwStreamRate / zlibStreamRate);
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 0.5;
  std::printf("Decode throughput (MB/s of uncompressed bytes, best of 3), zlib %s\n", zlibVersion());
  BenchPage("1-bit A4 page, 200 dpi (1654 x 2339), text", MonoPage(), budget);
  BenchPage("24-bit A4 colour page, 150 dpi (1240 x 1754)", ColourPage(), budget);
  return 0;
}
