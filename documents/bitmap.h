// TcsBitmap: one device-independent image (info header, colour table, pixel
// rows) that loads and saves as an image blob:
//   "BM"  a plain BMP file image;
//   "SP"  a 14-byte prefix ("SP", 0, 0, 34) and a compressed stream whose data
//         are the BMP file image without its 14-byte file header.
// The pixel rows are kept as the blob holds them (bottom-up unless the height is
// negative, each row padded to 4 bytes). For the PDF writer the image converts
// to 1-bit rows with their polarity, or to RGB24 rows, top row first.
#pragma once

#include "compressor_stream.h"
#include "platform/dataset/stream.h"
#include "platform/text/exception.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvora::documents {

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// The 40-byte bitmap info header.
struct TBitmapInfoHeader {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;  // negative: rows stored top-down
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;  // 0 none, 1/2 run-length, 3 bit fields
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;

  friend bool operator==(const TBitmapInfoHeader&, const TBitmapInfoHeader&) = default;
};

// One colour table entry, in stored order.
struct TRGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// One palette entry, in palette order (red first).
struct TPaletteEntry {
  std::uint8_t peRed = 0;
  std::uint8_t peGreen = 0;
  std::uint8_t peBlue = 0;
  std::uint8_t peFlags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Bits per pixel of a pixel format: 1, 4, 8, 16 (15 and 16 bit), 32, else 24.
std::uint16_t PixelFormatBits(TPixelFormat format) noexcept;
// Colour table entries of a bit count when none are given: 2, 16, 256, else 0.
std::uint32_t DefaultColorCount(std::uint16_t bitCount) noexcept;

// A 1-bit image, top row first, rows of (width + 7) / 8 bytes; bits past the
// width hold the white value.
struct TMonoRaster {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::size_t LineBytes = 0;
  bool BlackIsOne = false;  // true: a set bit is black
  std::vector<std::uint8_t> Rows;
};

// An RGB image, 3 bytes per pixel (red, green, blue), top row first, no padding.
struct TRgbRaster {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint8_t> Rows;
};

class TcsBitmap {
 public:
  // Flags
  static constexpr std::uint8_t flRead = 1;      // read from a stream
  static constexpr std::uint8_t flImported = 2;  // imported by the user, to be saved
  static constexpr std::uint8_t flUpdated = 4;   // pixels changed or replaced directly
  static constexpr std::uint8_t flCleared = 8;
  static constexpr std::uint8_t flSaved = 16;

  // Bounds of an image that loads (a 600 dpi A3 page in 24 bits fits): stored
  // data claiming more are damaged, and would cost gigabytes when converted.
  static constexpr std::uint64_t MaxImageBytes = std::uint64_t{1} << 28;  // pixel memory
  static constexpr std::uint64_t MaxPixels = std::uint64_t{1} << 27;      // width x height

  TcsBitmap() = default;
  TcsBitmap(const TcsBitmap&) = delete;
  TcsBitmap& operator=(const TcsBitmap&) = delete;
  ~TcsBitmap() = default;

  // A new image of the given size, every pixel byte $FF. palette: colour table
  // entries to copy (up to 256); a 1-bit image without one gets black and white.
  static TcsBitmap CreateNew(std::int32_t height, std::int32_t width, TPixelFormat format,
                             std::span<const TRGBQuad> palette = {});
  TcsBitmap(TcsBitmap&&) noexcept = default;
  TcsBitmap& operator=(TcsBitmap&&) noexcept = default;

  // Loading. A blob of fewer than 14 bytes raises EReadError; an "SP" blob
  // with a damaged compression header raises ECompressorException; damaged
  // image data leave an empty image (LoadError() tells why); an unknown blob
  // type leaves an empty image.
  void LoadFromStream(TStream& stream);
  void ImportFromStream(TStream& stream);  // as LoadFromStream; Flags gain flImported
  void LoadFromFile(const std::filesystem::path& fileName);
  // Loads a packed DIB (info header, masks, colour table, pixels) as a
  // scanner hands it over; resolution in dots per inch. Raises on damage.
  void LoadFromDIBMemory(std::span<const std::uint8_t> packedDib, int resolution);

  // Writes the blob: "BM" when Compression is cmNone, else "SP" with that
  // method. An empty image writes nothing.
  void SaveToStream(TStream& stream);

  // Empties the image, and with it LoadError.
  void FreeImage() noexcept;
  void Clear();
  void DIBUpdated();

  bool GetEmpty() const noexcept { return !FHasImage; }
  std::int32_t GetWidth() const noexcept { return FHasImage ? FHeader.biWidth : 0; }
  std::int32_t GetHeight() const noexcept;
  bool IsMonochrome() const noexcept { return FHasImage && FHeader.biPlanes == 1 && FHeader.biBitCount == 1; }
  bool IsTopDown() const noexcept { return FHeader.biHeight < 0; }
  std::size_t LineBytes() const noexcept { return FLineBytes; }
  const TBitmapInfoHeader& InfoHeader() const noexcept { return FHeader; }
  // Colour table entries in use (colours used, or the default for the bit count).
  std::span<const TRGBQuad> GetColorTable() const noexcept;
  std::span<TRGBQuad> GetColorTable() noexcept;
  // Red, green and blue masks of 16- and 32-bit images with bit fields.
  // Palette built from the colour table when more than 2 colours are used.
  std::vector<TPaletteEntry> GetPalette() const;

  // Pixel row in memory order (row 0 is the bottom line of a bottom-up
  // image); row is clamped to the image. Null for an empty image.
  std::uint8_t* ScanLine(std::int32_t row) noexcept;
  const std::uint8_t* ScanLine(std::int32_t row) const noexcept;
  std::span<const std::uint8_t> Pixels() const noexcept { return FPixels; }

  // Conversions for the PDF writer.
  TMonoRaster ToMonochrome() const;  // 1-bit images only (EInvalidGraphic otherwise)
  // Of a 1-bit image: whether a set bit is black (the darker of the two colours; equal
  // colours keep 0 as black). The rows as they lie (Pixels, LineBytes, IsTopDown) with
  // this polarity are what ToMonochrome copies.
  bool BlackIsOne() const;  // 1-bit images only (EInvalidGraphic otherwise)
  TRgbRaster ToRGB24() const;

  TCompressionLevel Compression = TCompressionLevel::cmNone;
  TCompressionHeader StreamHeader;
  std::uint8_t Flags = 0;
  std::function<void(TcsBitmap&)> OnChange;

  // Why the last load left the image empty (empty text after a good load).
  const std::string& LoadError() const noexcept { return FLoadError; }

 private:
  void ReadFromStream(TStream& stream);
  void ReadDIB(TStream& stream, std::int64_t size);
  void ParseDIB(TStream& stream, std::int64_t size, std::optional<int> resolution);
  void WriteDIB(TStream& stream) const;
  void ApplyDefaultBitMasks();
  void SetPlainStreamInfo(std::uint32_t fileSize);
  void Changed();
  std::uint32_t ColorCount() const noexcept;
  std::uint64_t InfoSizeOnSave() const noexcept;

  bool FHasImage = false;
  TBitmapInfoHeader FHeader;
  std::vector<std::uint8_t> FHeaderExtra;  // bytes of a longer info header past the first 40
  std::array<std::uint32_t, 3> FBitFields{};
  std::vector<TRGBQuad> FColorTable;  // 256 entries while an image is held
  std::vector<std::uint8_t> FPixels;
  std::size_t FLineBytes = 0;
  std::string FLoadError;
};

}  // namespace kalvora::documents
