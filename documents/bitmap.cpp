/*
 * Reads, creates, converts and writes device-independent bitmaps, plain behind a "BM" prefix or
 * compressed behind "SP". Loading from a stream passes through ReadFromStream and ReadDIB to
 * ParseDIB, which fills the header, masks, colour table and pixels together at its end, so a
 * failed parse leaves an empty image. Stream loads turn damaged data into an empty image with a
 * reason in FLoadError, while LoadFromDIBMemory lets the exception out. Rows stay in stored order,
 * and the two raster conversions turn them top row first. FreeImage zeroes Flags, so flags are set
 * after it.
 */
#include "bitmap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

namespace kalvora::documents {

namespace {

// The two letters, the 32-bit file size, four further bytes and the 32-bit offset of the pixels.
constexpr std::size_t kPrefixSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kLargestHeaderSize = 124;  // the version 5 header
constexpr std::uint32_t kMasksSize = 12;
constexpr std::size_t kMaxColors = 256;
constexpr std::uint32_t kBI_RGB = 0;
constexpr std::uint32_t kBI_RLE8 = 1;
constexpr std::uint32_t kBI_RLE4 = 2;
constexpr std::uint32_t kBI_BITFIELDS = 3;

std::uint16_t LE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t LE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Rows are padded to a multiple of 32 bits. With width 10 at 24 bits, 240 + 31 = 271 is cut to 256
// bits, so a row takes 32 bytes, not 30. The width must be positive, since a negative one would
// turn into a huge unsigned value; both callers check it first.
std::uint64_t LineBytesOf(std::int32_t width, std::uint16_t bitCount) {
  return ((static_cast<std::uint64_t>(width) * bitCount + 31) & ~std::uint64_t{31}) / 8;
}

bool IsSupportedBitCount(std::uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

[[noreturn]] void RaiseInvalidDIB() { throw EInvalidGraphic("Invalid DIB format !"); }

// Scales a masked channel of a 16- or 32-bit pixel to 8 bits (v * 255 / max, so
// that the largest value becomes 255 and the scale is even).
std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask) {
  // A zero mask has no lowest set bit: countr_zero would give 32, and a shift by 32 is undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int width = std::countr_one(mask >> shift);
  const std::uint32_t value = (pixel & mask) >> shift;
  // Channels of 8 bits or more keep their top 8 bits. This also keeps the 1u << width below within
  // range, as a mask of all ones has a width of 32.
  if (width >= 8) return static_cast<std::uint8_t>(value >> (width - 8));
  const std::uint32_t maxValue = (1u << width) - 1;
  // With a 5-bit mask, 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131. The width counts just
  // the lowest run of ones, so a mask with gaps can give a value above maxValue; min caps it
  // before the result is narrowed to a byte.
  return static_cast<std::uint8_t>(std::min(value, maxValue) * 255 / maxValue);
}

// Weighted brightness in thousandths, so that integers suffice: the weights add up to 1000 and
// white gives 255000. It serves to compare two colours, not as a grey level.
int Luminance(const TRGBQuad& q) { return 299 * q.rgbRed + 587 * q.rgbGreen + 114 * q.rgbBlue; }

}  // namespace

std::uint16_t PixelFormatBits(TPixelFormat format) noexcept {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf32bit: return 32;
    default: return 24;
  }
}

// Zero means that the pixels hold colours themselves and need no table.
std::uint32_t DefaultColorCount(std::uint16_t bitCount) noexcept {
  switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// Takes the height before the width. A zero in either gives an empty bitmap, not an error, and a
// negative height is kept in the header while the sizes use its absolute value.
TcsBitmap TcsBitmap::CreateNew(std::int32_t height, std::int32_t width, TPixelFormat format,
                               std::span<const TRGBQuad> palette) {
  TcsBitmap bmp;
  if (height == 0 || width == 0) return bmp;
  // The smallest 32-bit height has no positive counterpart, so GetHeight could not take its
  // absolute value.
  if (width < 0 || height == std::numeric_limits<std::int32_t>::min()) RaiseInvalidDIB();
  TBitmapInfoHeader& h = bmp.FHeader;
  h.biSize = kInfoHeaderSize;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = PixelFormatBits(format);
  h.biCompression = kBI_RGB;
  const std::uint64_t lineBytes = LineBytesOf(width, h.biBitCount);
  // The product cannot wrap: the longest row is 2^33 - 4 bytes and there are at most 2^31 - 1
  // rows, which stays below 2^64. The limits can therefore be tested after multiplying.
  const std::uint64_t imageBytes = lineBytes * static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
  if (imageBytes > MaxImageBytes ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height))) >
          MaxPixels)
    throw EInvalidGraphic("DIB image too large");
  h.biSizeImage = static_cast<std::uint32_t>(imageBytes);
  h.biClrUsed = DefaultColorCount(h.biBitCount);
  // The table gets its full 256 entries whatever the bit count, so that an index taken from a
  // pixel of up to 8 bits stays inside it. A longer palette is cut to fit.
  bmp.FColorTable.assign(kMaxColors, TRGBQuad{});
  if (!palette.empty()) {
    std::copy_n(palette.begin(), std::min(palette.size(), kMaxColors), bmp.FColorTable.begin());
  } else if (h.biBitCount == 1) {
    // Entry 0 stays black. With the pixels filled with 0xFF below, each pixel has index 1, so a
    // new monochrome image without a palette starts out white.
    bmp.FColorTable[1] = TRGBQuad{255, 255, 255, 0};
  }
  bmp.FLineBytes = static_cast<std::size_t>(lineBytes);
  bmp.FPixels.assign(static_cast<std::size_t>(imageBytes), 0xFF);
  bmp.FHasImage = true;
  return bmp;
}

std::int32_t TcsBitmap::GetHeight() const noexcept { return FHasImage ? std::abs(FHeader.biHeight) : 0; }

// A count in the header wins, even for an image of more than 8 bits that carries a table;
// otherwise the bit count decides, as in 1 << 4 = 16.
std::uint32_t TcsBitmap::ColorCount() const noexcept {
  if (FHeader.biClrUsed != 0) return FHeader.biClrUsed;
  return FHeader.biBitCount <= 8 ? (1u << FHeader.biBitCount) : 0;
}

std::span<const TRGBQuad> TcsBitmap::GetColorTable() const noexcept {
  if (!FHasImage) return {};
  return std::span<const TRGBQuad>(FColorTable).first(std::min<std::size_t>(ColorCount(), FColorTable.size()));
}

// The span points into the bitmap's own table: writing through it does not call OnChange, and it
// must not be kept past a load or a FreeImage.
std::span<TRGBQuad> TcsBitmap::GetColorTable() noexcept {
  if (!FHasImage) return {};
  return std::span<TRGBQuad>(FColorTable).first(std::min<std::size_t>(ColorCount(), FColorTable.size()));
}

std::vector<TPaletteEntry> TcsBitmap::GetPalette() const {
  std::vector<TPaletteEntry> palette;
  const auto table = GetColorTable();
  // Images of two colours or fewer, and those without a table, give an empty palette.
  if (table.size() <= 2) return palette;
  palette.reserve(table.size());
  for (const TRGBQuad& q : table) palette.push_back(TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
  return palette;
}

// Counts rows as they are stored, not from the top of the picture; a caller that wants the top row
// must look at IsTopDown first. Rows out of range are clamped: in an image 100 rows high, -1 gives
// row 0 and 500 gives row 99. Without an image the result is null.
const std::uint8_t* TcsBitmap::ScanLine(std::int32_t row) const noexcept {
  if (!FHasImage) return nullptr;
  const std::int32_t height = GetHeight();
  row = std::clamp(row, 0, std::max(height - 1, 0));
  return FPixels.data() + static_cast<std::size_t>(row) * FLineBytes;
}

std::uint8_t* TcsBitmap::ScanLine(std::int32_t row) noexcept {
  // Casting const away is allowed here because this overload runs on an object that is not const.
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(row));
}

void TcsBitmap::Changed() {
  if (OnChange) OnChange(*this);
}

// Leaves StreamHeader, Compression and OnChange alone and tells no one; callers that need the
// notice call Changed themselves.
void TcsBitmap::FreeImage() noexcept {
  FHasImage = false;
  FHeader = TBitmapInfoHeader{};
  FHeaderExtra.clear();
  FBitFields = {};
  FColorTable.clear();
  FPixels.clear();
  // clear() keeps the capacity, so this asks for the pixel memory, by far the largest part, to be
  // given back.
  FPixels.shrink_to_fit();
  FLineBytes = 0;
  Flags = 0;
  FLoadError.clear();  // an empty image keeps no reason of an earlier load
}

void TcsBitmap::Clear() {
  FreeImage();
  // Must follow FreeImage, which sets Flags to 0.
  Flags = flCleared;
  Changed();
}

// Adds its flag to those already set, where Clear and SaveToStream replace them.
void TcsBitmap::DIBUpdated() {
  Flags |= flUpdated;
  Changed();
}

// A plain blob has nothing compressed, so both sizes are the file size.
void TcsBitmap::SetPlainStreamInfo(std::uint32_t fileSize) {
  StreamHeader = TCompressionHeader{};
  StreamHeader.HeaderSize = static_cast<std::int32_t>(TCompressionHeader::ByteSize);
  StreamHeader.UncompressedSize = static_cast<std::int32_t>(fileSize);
  StreamHeader.CompressedSize = static_cast<std::int32_t>(fileSize);
}

// OnChange is also called when the data were damaged or of an unknown type, because those cases
// return with an empty image; FLoadError tells them apart.
void TcsBitmap::LoadFromStream(TStream& stream) {
  ReadFromStream(stream);
  Changed();
}

void TcsBitmap::ImportFromStream(TStream& stream) {
  ReadFromStream(stream);
  Flags |= flImported;
  Changed();
}

void TcsBitmap::LoadFromFile(const std::filesystem::path& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) throw EStreamError("Cannot open file \"" + fileName.string() + "\"");
  // The whole file is taken into memory first, so parsing works on a memory stream and the file is
  // not read again.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  TMemoryStream memory(std::move(bytes));
  LoadFromStream(memory);
  Flags |= flImported;
}

void TcsBitmap::ReadFromStream(TStream& stream) {
  FLoadError.clear();
  std::uint8_t prefix[kPrefixSize];
  stream.ReadBuffer(prefix, sizeof prefix);
  const std::uint32_t fileSize = LE32(prefix + 2);
  SetPlainStreamInfo(fileSize);
  if (prefix[0] == 'B' && prefix[1] == 'M') {
    // The file size counts the prefix, so 1000 leaves 986 bytes for the DIB. Signed 64-bit
    // arithmetic keeps a size field below 14 negative, and ParseDIB then refuses it instead of
    // seeing a huge count.
    ReadDIB(stream, static_cast<std::int64_t>(fileSize) - static_cast<std::int64_t>(kPrefixSize));
  } else if (prefix[0] == 'S' && prefix[1] == 'P') {
    // The prefix has been read from the raw stream by now; what follows it goes through the
    // compressor, whose own size is used in place of the one in the prefix.
    TCompressorStream compressed(stream);
    compressed.SetActive(true);
    const std::int64_t size = compressed.GetSize();
    ReadDIB(compressed, size);
    // Replaces the plain values set above. ReadDIB catches standard exceptions, so this is reached
    // for damaged images too.
    StreamHeader = compressed.GetHeader();
  } else {
    FreeImage();
    // Set after FreeImage, which clears the reason. Unlike the other two cases, this one does not
    // set flRead.
    FLoadError = "Unknown image blob type";
  }
}

void TcsBitmap::ReadDIB(TStream& stream, std::int64_t size) {
  try {
    ParseDIB(stream, size, std::nullopt);
  } catch (const std::exception& e) {
    // Damaged image data give an empty image, not an error: the page that
    // shows it goes on with its other pages.
    FreeImage();
    // The order matters: FreeImage would wipe the text if it ran second.
    FLoadError = e.what();
  }
  // Set for damaged data as well, and after ParseDIB, which zeroes Flags at its start.
  Flags |= flRead;
}

namespace {

// A DIB header as read: a core header widened to an info header; the bytes of a larger
// info header past the standard ones kept as they stand.
struct TDIBHeader {
  TBitmapInfoHeader Info;
  std::vector<std::uint8_t> Extra;
  bool Core = false;
  // Stays 12 for a core header although Info.biSize then says 40; ReadBitFields goes by this
  // value.
  std::uint32_t Size = 0;  // the size the header gives itself
};

// Lowers size by the bytes it takes, as the two readers after it do, so that ParseDIB ends up with
// the number of bytes left for pixels. The first four bytes are read alone because they decide how
// long the rest is.
TDIBHeader ReadDIBHeader(TStream& stream, std::int64_t& size) {
  TDIBHeader header;
  TBitmapInfoHeader& h = header.Info;
  std::uint8_t buf[kInfoHeaderSize];
  stream.ReadBuffer(buf, 4);
  header.Size = LE32(buf);
  header.Core = header.Size == kCoreHeaderSize;
  if (header.Core) {
    stream.ReadBuffer(buf + 4, 8);
    // Core dimensions are unsigned 16-bit values, so the height cannot be negative here, as it can
    // in the longer headers.
    h.biWidth = LE16(buf + 4);
    h.biHeight = LE16(buf + 6);
    h.biPlanes = LE16(buf + 8);
    h.biBitCount = LE16(buf + 10);
    size -= kCoreHeaderSize;
  } else {
    // Checked before the subtraction below, which would wrap for a size under 40; the upper bound
    // keeps Extra to at most 84 bytes.
    if (header.Size < kInfoHeaderSize || header.Size > kLargestHeaderSize)
      throw EInvalidGraphic("Invalid DIB header size");
    stream.ReadBuffer(buf + 4, kInfoHeaderSize - 4);
    h.biWidth = static_cast<std::int32_t>(LE32(buf + 4));
    h.biHeight = static_cast<std::int32_t>(LE32(buf + 8));
    h.biPlanes = LE16(buf + 12);
    h.biBitCount = LE16(buf + 14);
    h.biCompression = LE32(buf + 16);
    h.biSizeImage = LE32(buf + 20);
    h.biXPelsPerMeter = static_cast<std::int32_t>(LE32(buf + 24));
    h.biYPelsPerMeter = static_cast<std::int32_t>(LE32(buf + 28));
    h.biClrUsed = LE32(buf + 32);
    h.biClrImportant = LE32(buf + 36);
    header.Extra.resize(header.Size - kInfoHeaderSize);
    stream.ReadBuffer(header.Extra.data(), header.Extra.size());
    size -= header.Size;
  }
  h.biSize = header.Core ? kInfoHeaderSize : header.Size;
  return header;
}

// The colour masks: three words after a standard info header that names bit fields, or
// the first three words of a larger header's own bytes.
std::array<std::uint32_t, 3> ReadBitFields(TStream& stream, const TDIBHeader& header, std::int64_t& size) {
  const TBitmapInfoHeader& h = header.Info;
  // Just the 40-byte header has its masks behind it, so just this case reads more from the stream
  // and lowers size. Longer headers had theirs read into Extra and counted already.
  if (!header.Core && header.Size == kInfoHeaderSize && (h.biBitCount == 16 || h.biBitCount == 32) &&
      h.biCompression == kBI_BITFIELDS) {
    std::uint8_t m[kMasksSize];
    stream.ReadBuffer(m, sizeof m);
    size -= kMasksSize;
    return {LE32(m), LE32(m + 4), LE32(m + 8)};
  }
  if (header.Extra.size() >= kMasksSize)
    return {LE32(header.Extra.data()), LE32(header.Extra.data() + 4), LE32(header.Extra.data() + 8)};
  // All zeros stand for "no masks given"; ApplyDefaultBitMasks tests for exactly that before a
  // save.
  return {};
}

// The colour table, always kMaxColors entries; the header's colour count is set to the
// default of its bit count when it gives none.
std::vector<TRGBQuad> ReadColorTable(TStream& stream, TDIBHeader& header, std::int64_t& size) {
  TBitmapInfoHeader& h = header.Info;
  if (h.biClrUsed == 0) h.biClrUsed = DefaultColorCount(h.biBitCount);
  // Tested before the count sizes the buffer, and it keeps the loop within the 256 entries of the
  // table.
  if (h.biClrUsed > kMaxColors) throw EInvalidGraphic("Invalid DIB colour count");
  std::vector<TRGBQuad> table(kMaxColors);
  // Core headers have colour entries of three bytes without the reserved one, which is set to 0
  // below.
  const std::size_t entryBytes = header.Core ? 3 : 4;
  std::vector<std::uint8_t> raw(h.biClrUsed * entryBytes);
  stream.ReadBuffer(raw.data(), raw.size());
  for (std::size_t i = 0; i < h.biClrUsed; ++i) {
    const std::uint8_t* e = raw.data() + i * entryBytes;
    table[i] = TRGBQuad{e[0], e[1], e[2], header.Core ? std::uint8_t{0} : e[3]};
  }
  size -= static_cast<std::int64_t>(raw.size());
  return table;
}

}  // namespace

// On entry, size is the number of bytes from the DIB header on, and may be negative. Header,
// masks, table and pixels follow each other in the stream, so the reads must keep this order.
// Everything is gathered in locals and moved into the fields last; a throw on the way leaves the
// bitmap empty.
void TcsBitmap::ParseDIB(TStream& stream, std::int64_t size, std::optional<int> resolution) {
  FreeImage();
  TDIBHeader header = ReadDIBHeader(stream, size);
  if (header.Info.biPlanes != 1) RaiseInvalidDIB();
  const std::array<std::uint32_t, 3> masks = ReadBitFields(stream, header, size);
  std::vector<TRGBQuad> table = ReadColorTable(stream, header, size);
  TBitmapInfoHeader& h = header.Info;
  std::vector<std::uint8_t> extra = std::move(header.Extra);

  if (!IsSupportedBitCount(h.biBitCount) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == std::numeric_limits<std::int32_t>::min())
    RaiseInvalidDIB();
  const std::uint64_t lineBytes = LineBytesOf(h.biWidth, h.biBitCount);
  const std::uint64_t sectionBytes =
      lineBytes * static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(h.biHeight)));
  // Refused before the pixel buffer is allocated, since the dimensions come from the data and may
  // be anything.
  if (sectionBytes > MaxImageBytes ||
      static_cast<std::uint64_t>(h.biWidth) *
              static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(h.biHeight))) >
          MaxPixels)
    throw EInvalidGraphic("DIB image too large");
  if (h.biSizeImage == 0) h.biSizeImage = static_cast<std::uint32_t>(sectionBytes);
  // The smaller of what is left and what the header claims. A negative size passes through and is
  // refused further down.
  const std::int64_t pixelCount =
      (size < 0 || size <= static_cast<std::int64_t>(h.biSizeImage)) ? size : static_cast<std::int64_t>(h.biSizeImage);
  if (resolution) {
    // Rounds to whole thousands of pixels per metre: 300 / 25.39 = 11.8 becomes 12, hence 12000.
    // Without a resolution the values from the header stay.
    const std::int32_t ppm = static_cast<std::int32_t>(std::lround(*resolution / 25.39)) * 1000;
    h.biXPelsPerMeter = ppm;
    h.biYPelsPerMeter = ppm;
  }

  if (h.biCompression == kBI_RLE8 || h.biCompression == kBI_RLE4) {
    // Returns without throwing, so the image stays empty and this reason stands. The header checks
    // above come first and still raise their errors for a coded image.
    FLoadError = "Run-length coded DIB";  // no image section for these
    return;
  }
  if (h.biCompression != kBI_RGB && !(h.biCompression == kBI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
    RaiseInvalidDIB();
  if (pixelCount < 0) throw EReadError("Stream read error");

  // Starts at zero, so rows that the data do not reach have defined content. With 100 x 100 pixels
  // at 1 bit, a row has 16 bytes and the image 1600; if 1500 are left, the last 100 stay 0.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(sectionBytes), 0);
  // Pixel data beyond the image's own rows are not part of it.
  stream.ReadBuffer(pixels.data(), static_cast<std::size_t>(
                                       std::min<std::uint64_t>(static_cast<std::uint64_t>(pixelCount), sectionBytes)));
  // WriteDIB writes this many bytes from FPixels, so it must not exceed the buffer: a claimed 2000
  // for the image of 1600 bytes becomes 1600.
  h.biSizeImage = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.biSizeImage, sectionBytes));

  FHeader = h;
  FHeaderExtra = std::move(extra);
  FBitFields = masks;
  FColorTable = std::move(table);
  FPixels = std::move(pixels);
  FLineBytes = static_cast<std::size_t>(lineBytes);
  FHasImage = true;
}

// Takes a DIB without the file prefix and overrides its resolution. Errors reach the caller, in
// which case the old image is already gone and OnChange has not been called.
void TcsBitmap::LoadFromDIBMemory(std::span<const std::uint8_t> packedDib, int resolution) {
  FreeImage();
  FLoadError.clear();
  TMemoryStream memory(packedDib);
  ParseDIB(memory, static_cast<std::int64_t>(packedDib.size()), resolution);
  Flags |= flUpdated;
  Changed();
}

// Gives 40, or 52 with the three masks. SaveToStream computes its sizes from it and WriteDIB
// decides by it whether to write the masks, so the two agree.
std::uint64_t TcsBitmap::InfoSizeOnSave() const noexcept {
  return (FHeader.biBitCount > 8 && FHeader.biCompression != kBI_RGB) ? kInfoHeaderSize + kMasksSize : kInfoHeaderSize;
}

void TcsBitmap::ApplyDefaultBitMasks() {
  if ((FHeader.biBitCount != 16 && FHeader.biBitCount != 32) || FHeader.biCompression == kBI_RGB) return;
  // One mask other than zero is enough to keep all three as they are.
  if (FBitFields != std::array<std::uint32_t, 3>{}) return;
  // The 16-bit default is 5-6-5. ToRGB24 uses 5-5-5 for 16-bit images without bit fields, which do
  // not get here.
  FBitFields = FHeader.biBitCount == 16 ? std::array<std::uint32_t, 3>{0xF800, 0x07E0, 0x001F}
                                        : std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
}

// An empty image writes nothing but is marked as saved all the same.
void TcsBitmap::SaveToStream(TStream& stream) {
  if (FHasImage) {
    // The colour table is written whole for every bit count (a 24-bit image
    // may carry one), and the sizes count it, so the blob reads back whole.
    const std::uint64_t infoSize = InfoSizeOnSave();
    const std::uint64_t tableSize = std::uint64_t{ColorCount()} * 4;
    const std::uint64_t pixelBytes = FHeader.biSizeImage;
    // Must come before WriteDIB, which is const and writes the masks as it finds them.
    ApplyDefaultBitMasks();
    std::vector<std::uint8_t> prefix;
    if (Compression == TCompressionLevel::cmNone) {
      // For the 100 x 100 image at 1 bit with two colours: 14 + 40 + 8 + 1600 = 1662, with the
      // pixels starting at 62.
      const auto fileSize = static_cast<std::uint32_t>(kPrefixSize + infoSize + tableSize + pixelBytes);
      prefix = {'B', 'M'};
      Put32(prefix, fileSize);
      Put32(prefix, 0);
      Put32(prefix, static_cast<std::uint32_t>(kPrefixSize + infoSize + tableSize));
      stream.WriteBuffer(prefix.data(), prefix.size());
      SetPlainStreamInfo(fileSize);
      WriteDIB(stream);
    } else {
      TCompressorStream compressed(stream);
      prefix = {'S', 'P'};
      Put32(prefix, 0);
      Put32(prefix, 0);
      Put32(prefix, static_cast<std::uint32_t>(kPrefixSize + TCompressionHeader::ByteSize));
      // Written before the compressor is made active, matching ReadFromStream, which reads the
      // prefix before it activates its own.
      compressed.WriteBuffer(prefix.data(), prefix.size());
      compressed.SetActive(true);
      compressed.Method = Compression;
      // Must equal what WriteDIB writes: header, masks if any, four bytes for each colour, and the
      // pixels.
      compressed.SetSize(static_cast<std::int64_t>(infoSize + tableSize + pixelBytes));
      WriteDIB(compressed);
      StreamHeader = compressed.GetHeader();
      compressed.SetActive(false);
    }
  }
  Flags = flSaved;
}

// Writes a 40-byte header whatever size was read; the extra bytes of a longer one are dropped,
// apart from masks that are in use, which move behind the header where ReadBitFields looks for
// them. Core images come out with four-byte colour entries.
void TcsBitmap::WriteDIB(TStream& stream) const {
  std::vector<std::uint8_t> out;
  out.reserve(kInfoHeaderSize + kMasksSize + kMaxColors * 4);
  Put32(out, kInfoHeaderSize);
  Put32(out, static_cast<std::uint32_t>(FHeader.biWidth));
  Put32(out, static_cast<std::uint32_t>(FHeader.biHeight));
  Put16(out, FHeader.biPlanes);
  Put16(out, FHeader.biBitCount);
  Put32(out, FHeader.biCompression);
  Put32(out, FHeader.biSizeImage);
  Put32(out, static_cast<std::uint32_t>(FHeader.biXPelsPerMeter));
  Put32(out, static_cast<std::uint32_t>(FHeader.biYPelsPerMeter));
  Put32(out, FHeader.biClrUsed);
  Put32(out, FHeader.biClrImportant);
  if (InfoSizeOnSave() > kInfoHeaderSize)
    for (std::uint32_t mask : FBitFields) Put32(out, mask);
  for (const TRGBQuad& q : GetColorTable()) {
    out.push_back(q.rgbBlue);
    out.push_back(q.rgbGreen);
    out.push_back(q.rgbRed);
    out.push_back(q.rgbReserved);
  }
  stream.WriteBuffer(out.data(), out.size());
  stream.WriteBuffer(FPixels.data(), FHeader.biSizeImage);
}

bool TcsBitmap::BlackIsOne() const {
  if (!IsMonochrome()) throw EInvalidGraphic("Not a monochrome image");
  // The darker of the two colours is black; equal colours keep 0 as black.
  return Luminance(FColorTable[1]) < Luminance(FColorTable[0]);
}

// Gives rows from the top down, packed to whole bytes without the 32-bit padding, in the image's
// own bit sense, which BlackIsOne reports.
TMonoRaster TcsBitmap::ToMonochrome() const {
  if (!IsMonochrome()) throw EInvalidGraphic("Not a monochrome image");
  TMonoRaster mono;
  mono.Width = GetWidth();
  mono.Height = GetHeight();
  // Width 100 needs 13 bytes here against 16 in the stored row, so the copy below drops the
  // padding.
  mono.LineBytes = (static_cast<std::size_t>(mono.Width) + 7) / 8;
  mono.BlackIsOne = BlackIsOne();
  mono.Rows.resize(mono.LineBytes * static_cast<std::size_t>(mono.Height));
  const unsigned tailBits = static_cast<unsigned>(mono.Width % 8);
  // Marks the unused low bits of the last byte: width 100 leaves 4 pixels in it, so the mask is
  // 0x0F. A width divisible by 8 has no unused bits and needs 0, as 0xFF >> 0 would cover eight
  // real pixels.
  const std::uint8_t tailMask = tailBits == 0 ? 0 : static_cast<std::uint8_t>(0xFFu >> tailBits);
  for (std::int32_t y = 0; y < mono.Height; ++y) {
    // Rows stored from the bottom up are taken in reverse: with height 100, output row 0 comes
    // from stored row 99.
    const std::uint8_t* src = ScanLine(IsTopDown() ? y : mono.Height - 1 - y);
    std::uint8_t* dst = mono.Rows.data() + static_cast<std::size_t>(y) * mono.LineBytes;
    std::memcpy(dst, src, mono.LineBytes);
    if (tailMask != 0) {
      std::uint8_t& last = dst[mono.LineBytes - 1];
      // Makes the unused bits white, so that stray bits in the source do not show as black dots
      // past the right edge.
      last = mono.BlackIsOne ? static_cast<std::uint8_t>(last & ~tailMask) : static_cast<std::uint8_t>(last | tailMask);
    }
  }
  return mono;
}

TRgbRaster TcsBitmap::ToRGB24() const {
  TRgbRaster rgb;
  if (!FHasImage) return rgb;
  rgb.Width = GetWidth();
  rgb.Height = GetHeight();
  const auto width = static_cast<std::size_t>(rgb.Width);
  rgb.Rows.resize(width * 3 * static_cast<std::size_t>(rgb.Height));
  const std::uint16_t bits = FHeader.biBitCount;
  const bool bitFields = FHeader.biCompression == kBI_BITFIELDS;
  std::array<std::uint32_t, 3> masks = FBitFields;
  // Masks read from a longer header count just when the compression says bit fields; otherwise the
  // fixed layouts apply, 5-5-5 for 16 bits and 8-8-8 for 32.
  if (!bitFields)
    masks = bits == 16 ? std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                       : std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
  for (std::int32_t y = 0; y < rgb.Height; ++y) {
    const std::uint8_t* src = ScanLine(IsTopDown() ? y : rgb.Height - 1 - y);
    std::uint8_t* dst = rgb.Rows.data() + static_cast<std::size_t>(y) * width * 3;
    for (std::size_t x = 0; x < width; ++x, dst += 3) {
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const std::size_t bitPos = x * bits;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 4 starts at bit 16 and is
          // shifted by 4, the high half of byte 2; x = 5 starts at bit 20 and is shifted by 0, the
          // low half.
          const unsigned shift = 8 - bits - static_cast<unsigned>(bitPos % 8);
          const unsigned index = (src[bitPos / 8] >> shift) & ((1u << bits) - 1);
          const TRGBQuad& q = FColorTable[index];
          dst[0] = q.rgbRed;
          dst[1] = q.rgbGreen;
          dst[2] = q.rgbBlue;
          break;
        }
        case 16: {
          const std::uint32_t v = LE16(src + x * 2);
          dst[0] = Channel(v, masks[0]);
          dst[1] = Channel(v, masks[1]);
          dst[2] = Channel(v, masks[2]);
          break;
        }
        case 24:
          // Stored as blue, green, red; the raster wants red first.
          dst[0] = src[x * 3 + 2];
          dst[1] = src[x * 3 + 1];
          dst[2] = src[x * 3];
          break;
        case 32: {
          const std::uint32_t v = LE32(src + x * 4);
          dst[0] = Channel(v, masks[0]);
          dst[1] = Channel(v, masks[1]);
          dst[2] = Channel(v, masks[2]);
          break;
        }
        default: break;
      }
    }
  }
  return rgb;
}

}  // namespace kalvora::documents
