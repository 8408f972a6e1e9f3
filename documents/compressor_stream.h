// The block-compressed stream: a filter over an inner stream that, while active,
// writes or reads one compressed stream at the inner stream's position:
//
//   20-byte header (little-endian): HeaderSize 20, Signature, UncompressedSize,
//                                   Version $0100, Reserved 0, CompressedSize
//   blocks of up to 32768 uncompressed bytes, each either
//     UInt16 L (1..32769), L bytes of an LZRW1/KH block, or
//     UInt16 $FFFF, UInt16 L, L bytes of one zlib (RFC 1950) stream.
//
// While inactive, reads, writes and seeks pass straight through.
#pragma once

#include "platform/dataset/stream.h"
#include "platform/text/exception.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

namespace kalvora::documents {

class ECompressorException : public Exception {
 public:
  using Exception::Exception;
};

// Any negative zlib result ("error").
class EZlibError : public Exception {
 public:
  EZlibError() : Exception("error") {}
};

enum class TCompressionLevel : std::uint8_t {
  cmNone = 0,
  cmLZRW1KH = 1,
  cmZLIBfast = 2,
  cmZLIBmax = 3,
  cmMix = 4,
};

struct TCompressionHeader {
  std::int32_t HeaderSize = 0;
  std::array<char, 4> Signature{};
  std::int32_t UncompressedSize = 0;
  std::uint16_t Version = 0;
  std::uint16_t Reserved = 0;
  std::int32_t CompressedSize = 0;

  static constexpr std::size_t ByteSize = 20;
  std::array<std::uint8_t, ByteSize> ToBytes() const noexcept;
  static TCompressionHeader FromBytes(std::span<const std::uint8_t, ByteSize> bytes) noexcept;
  friend bool operator==(const TCompressionHeader&, const TCompressionHeader&) = default;
};

inline constexpr std::size_t CompressorBlockSize = 32768;   // uncompressed bytes per block
inline constexpr std::size_t CompressorBufferSize = 33024;  // block buffer size, largest stored length
inline constexpr std::uint16_t CompressionVersion = 0x0100;

// zlib levels by index: {0, 1, default, 9}; fast uses index 1, max and mix index 3.
inline constexpr std::array<int, 4> ZLevels{0, 1, -1, 9};

// Deflates source into dest (one zlib stream, window 15, memory level 8, default
// strategy) and returns the bytes produced, or 0 when the output did not fit.
std::size_t ZCompressBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, int levelIndex);
// Inflates one zlib stream from source into dest; returns the bytes produced,
// or 0 when the stream did not end. Negative zlib results raise EZlibError.
std::size_t ZDecompressBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest);

// The signature that marks the method in the header ("CMPF", "CMPH", "CMMH", "CXIM").
std::array<char, 4> SignatureOf(TCompressionLevel method) noexcept;

class TCompressorStream final : public TStream {
 public:
  // Stage 1 buffers allocated, 2 data moved, 3 finishing, 0 finished.
  using TProgressEvent = std::function<void(TCompressorStream& sender, std::uint8_t stage, std::int32_t percent)>;

  explicit TCompressorStream(TStream& inner);
  ~TCompressorStream() override = default;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  // Active: seek 0 from the current position reads the header and starts
  // reading; seek 0 from the end answers UncompressedSize while reading.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Active and idle: writes the header for newSize uncompressed bytes and
  // starts writing. Inactive or writing: no effect.
  void SetSize(std::int64_t newSize) override;

  bool GetActive() const noexcept { return FActive; }
  void SetActive(bool value);
  bool Reading() const noexcept { return FReading; }
  bool Writing() const noexcept { return FWriting; }

  TCompressionLevel Method = TCompressionLevel::cmZLIBmax;
  std::int32_t Threshold = 15;  // cmMix: percentage above which a block goes to zlib
  TProgressEvent OnProgress;

  const TCompressionHeader& GetHeader() const noexcept { return FHeader; }
  std::int32_t Position() const noexcept { return FPosition; }
  std::int32_t BytesTransferred() const noexcept { return FBytesTransferred; }

 private:
  bool ReadHeader();
  void ReadBlock();
  void WriteBlock();
  void AllocBuffers();
  void Finish();
  void DoProgress(std::uint8_t stage);
  std::size_t InnerWrite(const void* buffer, std::size_t count);
  std::size_t InnerRead(void* buffer, std::size_t count);

  TStream& FStream;
  TCompressionHeader FHeader;
  bool FActive = false;
  bool FReading = false;
  bool FWriting = false;
  std::int32_t FPosition = 0;
  std::int32_t FBytesTransferred = 0;
  std::unique_ptr<std::uint8_t[]> FInBuffer;
  std::unique_ptr<std::uint8_t[]> FOutBuffer;
  std::int32_t FBufferPos = 0;
  std::int32_t FBlockLength = 0;
};

}  // namespace kalvora::documents
