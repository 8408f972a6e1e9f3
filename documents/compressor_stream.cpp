/*
 * Packs and unpacks data in independently compressed blocks behind a fixed header, layered over
 * another stream. To write, a caller activates the stream, announces the uncompressed total
 * through SetSize, and passes the data to Write, which compresses each block as it fills and
 * patches the header once the total is reached. To read, Seek(0, soCurrent) parses the header and
 * Read expands blocks on demand. Both directions share the two buffers, FPosition (uncompressed
 * bytes so far) and FBufferPos (offset in the current block), and both end in Finish, after which
 * a new header is needed before more data can pass.
 */
#include "compressor_stream.h"

#include "lzrw1kh.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace kalvora::documents {

namespace {

// Stands where a block's length word would be and announces the zlib form; the real length follows
// in a second word. It cannot be mistaken for an LZRW1/KH length, because ReadBlock accepts those
// only up to 32769.
constexpr std::uint16_t kZlibMarker = 0xFFFF;

// Stores the value byte by byte, low byte first, so the header is the same whatever the host's
// byte order: 1000 becomes E8 03 00 00.
void PutLE32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

std::int32_t GetLE32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift, so a top byte of 128 or more does not shift
  // into the sign bit of an int.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Negative zlib codes are errors and throw; zero and positive ones, such as Z_STREAM_END, are
// returned for the caller to judge.
int ZCheck(int code) {
  if (code < 0) throw EZlibError();
  return code;
}

// Ends a zlib stream on every path.
template <int (*End)(z_streamp)>
struct ZStreamGuard {
  z_stream& strm;
  ~ZStreamGuard() { End(&strm); }
};

}  // namespace

std::array<std::uint8_t, TCompressionHeader::ByteSize> TCompressionHeader::ToBytes() const noexcept {
  std::array<std::uint8_t, ByteSize> b{};
  PutLE32(&b[0], HeaderSize);
  std::memcpy(&b[4], Signature.data(), 4);
  PutLE32(&b[8], UncompressedSize);
  b[12] = static_cast<std::uint8_t>(Version);
  b[13] = static_cast<std::uint8_t>(Version >> 8);
  b[14] = static_cast<std::uint8_t>(Reserved);
  b[15] = static_cast<std::uint8_t>(Reserved >> 8);
  PutLE32(&b[16], CompressedSize);
  return b;
}

TCompressionHeader TCompressionHeader::FromBytes(std::span<const std::uint8_t, ByteSize> b) noexcept {
  TCompressionHeader h;
  h.HeaderSize = GetLE32(&b[0]);
  std::memcpy(h.Signature.data(), &b[4], 4);
  h.UncompressedSize = GetLE32(&b[8]);
  h.Version = static_cast<std::uint16_t>(b[12] | b[13] << 8);
  h.Reserved = static_cast<std::uint16_t>(b[14] | b[15] << 8);
  h.CompressedSize = GetLE32(&b[16]);
  return h;
}

// ToBytes and FromBytes carry these four characters unchanged, and ReadHeader finds the method by
// comparing against them, so changing one makes streams already stored with it unreadable. cmNone
// gives four zeros, which ReadHeader does not look for.
std::array<char, 4> SignatureOf(TCompressionLevel method) noexcept {
  switch (method) {
    case TCompressionLevel::cmLZRW1KH: return {'C', 'M', 'P', 'F'};
    case TCompressionLevel::cmZLIBfast: return {'C', 'M', 'P', 'H'};
    case TCompressionLevel::cmZLIBmax: return {'C', 'M', 'M', 'H'};
    case TCompressionLevel::cmMix: return {'C', 'X', 'I', 'M'};
    case TCompressionLevel::cmNone: break;
  }
  return {0, 0, 0, 0};
}

// Compresses the whole source in one call as a self-contained zlib stream, so each block can be
// expanded without the ones before it. levelIndex picks an entry of ZLevels and is not itself a
// zlib level.
std::size_t ZCompressBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest, int levelIndex) {
  if (levelIndex < 0 || levelIndex >= static_cast<int>(ZLevels.size()))
    throw std::invalid_argument("ZCompressBlock: level index out of range");
  z_stream strm{};
  ZCheck(deflateInit2(&strm, ZLevels[static_cast<std::size_t>(levelIndex)], Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY));
  // Declared only after the init call has succeeded, so the end call runs on an initialised
  // stream, including when ZCheck throws further down.
  ZStreamGuard<deflateEnd> guard{strm};
  strm.next_in = const_cast<Bytef*>(source.data());
  strm.avail_in = static_cast<uInt>(source.size());
  strm.next_out = dest.data();
  strm.avail_out = static_cast<uInt>(dest.size());
  // Anything short of Z_STREAM_END means dest was too small for the complete stream. The 0
  // returned then makes WriteBlock raise its error instead of storing a truncated block.
  if (ZCheck(deflate(&strm, Z_FINISH)) != Z_STREAM_END) return 0;
  return strm.total_out;
}

std::size_t ZDecompressBlock(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
  z_stream strm{};
  ZCheck(inflateInit(&strm));
  ZStreamGuard<inflateEnd> guard{strm};
  strm.next_in = const_cast<Bytef*>(source.data());
  strm.avail_in = static_cast<uInt>(source.size());
  strm.next_out = dest.data();
  strm.avail_out = static_cast<uInt>(dest.size());
  // With Z_FINISH, zlib reports an incomplete stream or a full dest as Z_BUF_ERROR, which is
  // negative and throws in ZCheck. A stream asking for a preset dictionary gives a positive code
  // and ends as 0, which ReadBlock rejects as too short.
  if (ZCheck(inflate(&strm, Z_FINISH)) != Z_STREAM_END) return 0;
  return strm.total_out;
}

TCompressorStream::TCompressorStream(TStream& inner) : FStream(inner) {}

// Switching is refused while a transfer is pending; only Finish, or a failed buffer allocation,
// clears that state. A stream that was read or written only in part therefore cannot be
// deactivated.
void TCompressorStream::SetActive(bool value) {
  if (value == FActive) return;
  if (FReading) throw ECompressorException("Invalid operation, read pending");
  if (FWriting) throw ECompressorException("Invalid operation, write pending");
  FActive = value;
  // SetSize rejects cmNone, so an activated stream is given a method that can write.
  if (FActive && Method == TCompressionLevel::cmNone) Method = TCompressionLevel::cmZLIBmax;
}

// Counts the bytes passed on, because FBytesTransferred later becomes the header's CompressedSize.
// Block output has to go through here for that figure to be right.
std::size_t TCompressorStream::InnerWrite(const void* buffer, std::size_t count) {
  const std::size_t n = FStream.Write(buffer, count);
  FBytesTransferred += static_cast<std::int32_t>(n);
  return n;
}

std::size_t TCompressorStream::InnerRead(void* buffer, std::size_t count) {
  // Some stores hand out fewer bytes than asked although more follow; keep
  // asking until the count is met or the inner stream has nothing more.
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    const std::size_t n = FStream.Read(p + total, count - total);
    if (n == 0) break;
    total += n;
  }
  FBytesTransferred += static_cast<std::int32_t>(total);
  return total;
}

// Reports stage 1 when buffers are ready, 2 after each copied piece, 3 when the buffers are
// released and 0 when the transfer is over. The percentage is of uncompressed bytes: 32768 of
// 70000 gives 47. A total of zero reports 0 and avoids the division.
void TCompressorStream::DoProgress(std::uint8_t stage) {
  if (!OnProgress) return;
  std::int32_t percent = 0;
  if (FHeader.UncompressedSize > 0)
    percent = static_cast<std::int32_t>(std::lround(static_cast<double>(FPosition) * 100.0 / FHeader.UncompressedSize));
  OnProgress(*this, stage, percent);
}

// Resets all counters as well as the buffers, so callers set FBytesTransferred to the header size
// afterwards, not before. If memory runs out, both buffers and both pending flags are cleared,
// leaving no half-started transfer.
void TCompressorStream::AllocBuffers() {
  FPosition = 0;
  FBytesTransferred = 0;
  FBufferPos = 0;
  FBlockLength = 0;
  try {
    FInBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(CompressorBufferSize);
    FOutBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(CompressorBufferSize);
  } catch (const std::bad_alloc&) {
    FInBuffer.reset();
    FOutBuffer.reset();
    FReading = false;
    FWriting = false;
    throw ECompressorException("Read error, IO buffer allocation failed");
  }
  DoProgress(1);
}

void TCompressorStream::Finish() {
  // SetSize parks the header's own position in CompressedSize until the data are complete, so a
  // header that was never patched can hold 0 or 14 when it was written at that offset. The count
  // of bytes actually read replaces such a value.
  if (FReading && (FHeader.CompressedSize == 0 || FHeader.CompressedSize == 14))
    FHeader.CompressedSize = FBytesTransferred;
  FInBuffer.reset();
  FOutBuffer.reset();
  DoProgress(3);
  // The flags are still set during the stage 3 report and cleared before stage 0, so a handler can
  // start or deactivate the stream only at stage 0.
  FReading = false;
  FWriting = false;
  DoProgress(0);
}

// Starts a compressed write of newSize bytes at the inner stream's current position. The call does
// nothing on an inactive stream or while a write is already pending. The checks come before any
// output, so a refused call leaves the inner stream untouched; the size limit comes from the
// header's signed 32-bit field.
void TCompressorStream::SetSize(std::int64_t newSize) {
  if (!FActive || FWriting) return;
  if (FReading) throw ECompressorException("Invalid operation, read pending");
  if (newSize < 0 || newSize > std::numeric_limits<std::int32_t>::max())
    throw ECompressorException("Write error, stream size out of range");
  if (Method == TCompressionLevel::cmNone || Method > TCompressionLevel::cmMix)
    throw ECompressorException("Write error, no compression method");

  const std::int64_t headerPos = FStream.Seek(0, TSeekOrigin::soCurrent);
  FHeader = TCompressionHeader{};
  FHeader.HeaderSize = static_cast<std::int32_t>(TCompressionHeader::ByteSize);
  FHeader.Signature = SignatureOf(Method);
  FHeader.UncompressedSize = static_cast<std::int32_t>(newSize);
  FHeader.Version = CompressionVersion;
  FHeader.Reserved = 0;
  // Holds the header's position for now; Write seeks back to it and puts the real compressed size
  // in its place.
  FHeader.CompressedSize = static_cast<std::int32_t>(headerPos);
  const auto bytes = FHeader.ToBytes();
  if (FStream.Write(bytes.data(), bytes.size()) != bytes.size())
    throw ECompressorException("Write error, writing compression header");
  AllocBuffers();
  // The header went straight to FStream and AllocBuffers zeroed the count, so its bytes are added
  // here; CompressedSize includes the header.
  FBytesTransferred = static_cast<std::int32_t>(TCompressionHeader::ByteSize);
  FWriting = true;
}

// Compresses the FBufferPos bytes gathered in FInBuffer and writes them with their length in
// front. A 1000-byte result is stored as E8 03 and the data in LZRW1/KH form, or as FF FF E8 03
// and the data in zlib form. Since each block names its own form, cmMix can choose anew for every
// block.
void TCompressorStream::WriteBlock() {
  const std::span<const std::uint8_t> in(FInBuffer.get(), static_cast<std::size_t>(FBufferPos));
  const std::span<std::uint8_t> out(FOutBuffer.get(), CompressorBufferSize);
  std::size_t length = 0;
  bool zlibForm = false;
  switch (Method) {
    case TCompressionLevel::cmLZRW1KH: length = LZRWCompressBlock(in, out); break;
    case TCompressionLevel::cmZLIBfast:
      length = ZCompressBlock(in, out, 1);
      zlibForm = true;
      break;
    case TCompressionLevel::cmMix:
      length = LZRWCompressBlock(in, out);
      // Keeps the LZRW1/KH result if its size, in whole percent of the input, is within Threshold:
      // 20000 bytes from 32768 count as 61. Otherwise zlib compresses the same input again and
      // overwrites FOutBuffer.
      if (static_cast<std::int64_t>(length) * 100 / static_cast<std::int64_t>(in.size()) <= Threshold) break;
      [[fallthrough]];
    case TCompressionLevel::cmZLIBmax:
      length = ZCompressBlock(in, out, 3);
      zlibForm = true;
      break;
    case TCompressionLevel::cmNone: break;
  }
  if (length == 0 || length > CompressorBufferSize) throw ECompressorException("Write error, block write failure");

  if (zlibForm) {
    const std::uint8_t marker[2] = {0xFF, 0xFF};
    if (InnerWrite(marker, 2) != 2) throw ECompressorException("Write error, writing ZLIB flag");
  }
  const std::uint8_t word[2] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
  if (InnerWrite(word, 2) != 2) throw ECompressorException("Write error, writing block size");
  if (InnerWrite(FOutBuffer.get(), length) != length) throw ECompressorException("Write error, block write failure");
}

// Gathers input into blocks of 32768 bytes, independent of how the caller splits its calls. With
// 70000 bytes announced, the blocks hold 32768, 32768 and 4464 bytes. Bytes beyond the announced
// total are not taken, so the result can be less than count.
std::size_t TCompressorStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  if (!FActive) return FStream.Write(buffer, count);
  if (FReading) throw ECompressorException("Invalid operation, read pending");
  if (!FWriting) throw ECompressorException("Invalid operation, header not initialized");

  const auto* src = static_cast<const std::uint8_t*>(buffer);
  std::size_t taken = 0;
  while (taken < count && FPosition < FHeader.UncompressedSize) {
    // Never more than the header announced: the blocks must expand to
    // exactly UncompressedSize bytes.
    const std::size_t n = std::min({count - taken, CompressorBlockSize - static_cast<std::size_t>(FBufferPos),
                                    static_cast<std::size_t>(FHeader.UncompressedSize - FPosition)});
    std::memcpy(FInBuffer.get() + FBufferPos, src + taken, n);
    taken += n;
    FBufferPos += static_cast<std::int32_t>(n);
    FPosition += static_cast<std::int32_t>(n);
    FBlockLength += static_cast<std::int32_t>(n);
    // The second condition flushes the last block, which is usually shorter than the others.
    if (static_cast<std::size_t>(FBufferPos) == CompressorBlockSize || FPosition == FHeader.UncompressedSize) {
      WriteBlock();
      FBufferPos = 0;
      FBlockLength = 0;
    }
    DoProgress(2);
  }
  if (FPosition == FHeader.UncompressedSize) {
    // Rewrite the header in place with the true compressed size.
    const std::int64_t end = FStream.Seek(0, TSeekOrigin::soCurrent);
    FStream.Seek(FHeader.CompressedSize, TSeekOrigin::soBeginning);
    FHeader.CompressedSize = FBytesTransferred;
    const auto bytes = FHeader.ToBytes();
    const std::size_t written = FStream.Write(bytes.data(), bytes.size());
    FStream.Seek(end, TSeekOrigin::soBeginning);
    // Runs before the check of the header write, so a failure there does not leave the stream
    // stuck in the writing state.
    Finish();
    if (written != bytes.size()) throw ECompressorException("Write error, writing compression header");
  }
  return taken;
}

// Tells two failures apart. Too few bytes or a different HeaderSize means no compressed stream
// starts here: the position is restored and false returned. A matching size with an unknown
// signature or a negative length raises an exception.
bool TCompressorStream::ReadHeader() {
  FHeader = TCompressionHeader{};
  const std::int64_t headerPos = FStream.Seek(0, TSeekOrigin::soCurrent);
  std::array<std::uint8_t, TCompressionHeader::ByteSize> bytes{};
  const std::size_t got = InnerRead(bytes.data(), bytes.size());
  if (got == bytes.size()) {
    const TCompressionHeader header = TCompressionHeader::FromBytes(bytes);
    if (header.HeaderSize == static_cast<std::int32_t>(TCompressionHeader::ByteSize)) {
      FHeader = header;
      constexpr TCompressionLevel methods[] = {TCompressionLevel::cmLZRW1KH, TCompressionLevel::cmZLIBfast,
                                               TCompressionLevel::cmZLIBmax, TCompressionLevel::cmMix};
      const auto found = std::find_if(std::begin(methods), std::end(methods),
                                      [&](TCompressionLevel m) { return SignatureOf(m) == header.Signature; });
      if (found == std::end(methods) || header.UncompressedSize < 0)
        throw ECompressorException("Read error, compression header corrupt");
      Method = *found;
      AllocBuffers();
      FBytesTransferred = static_cast<std::int32_t>(TCompressionHeader::ByteSize);
      FReading = true;
      return true;
    }
  }
  Finish();
  FStream.Seek(headerPos, TSeekOrigin::soBeginning);
  return false;
}

// Loads the next block into FOutBuffer. The form is taken from the block itself and not from
// Method, which is what lets cmMix streams hold both kinds.
void TCompressorStream::ReadBlock() {
  std::uint8_t word[2];
  if (InnerRead(word, 2) != 2) throw ECompressorException("Read error, reading block size");
  std::size_t length = static_cast<std::size_t>(word[0] | word[1] << 8);
  const bool zlibForm = length == kZlibMarker;
  if (zlibForm) {
    if (InnerRead(word, 2) != 2) throw ECompressorException("Read error, reading ZLIB block size");
    length = static_cast<std::size_t>(word[0] | word[1] << 8);
  }
  // A sound block holds at least one byte and never more than the block
  // buffer; an LZRW1/KH block never more than a stored block of 32768 bytes.
  if (length == 0 || length > CompressorBufferSize || (!zlibForm && length > CompressorBlockSize + 1))
    throw ECompressorException("Read error, block size corrupt");
  if (InnerRead(FInBuffer.get(), length) != length) throw ECompressorException("Read error, reading data block");

  const std::span<const std::uint8_t> in(FInBuffer.get(), length);
  const std::span<std::uint8_t> out(FOutBuffer.get(), CompressorBlockSize);
  const std::size_t expanded = zlibForm ? ZDecompressBlock(in, out) : LZRWDecompressBlock(in, out);
  // Every block but the last expands to exactly 32768 bytes, the last to the
  // rest of the stream; less would leave the reader without data.
  const std::size_t needed =
      std::min(CompressorBlockSize, static_cast<std::size_t>(FHeader.UncompressedSize - FPosition));
  // For a total of 70000 with 65536 delivered, the last block must yield at least 4464 bytes; any
  // surplus is ignored, as Read stops at the total.
  if (expanded < needed) throw ECompressorException("Read error, data block corrupt");
  FBlockLength = static_cast<std::int32_t>(expanded);
}

// Delivers across block borders and keeps its place between calls: after a first read of 10 bytes,
// FBufferPos is 10 and the next call continues in the same expanded block. The result is short
// only when the total is reached.
std::size_t TCompressorStream::Read(void* buffer, std::size_t count) {
  if (count == 0) return 0;
  if (!FActive) return FStream.Read(buffer, count);
  if (FWriting) throw ECompressorException("Invalid operation, write pending");
  if (!FReading) throw ECompressorException("Invalid operation, header not initialized");

  auto* dst = static_cast<std::uint8_t*>(buffer);
  std::size_t delivered = 0;
  while (delivered < count && FPosition < FHeader.UncompressedSize) {
    // Zero means that no block is open, so the next one is fetched only when its data are wanted.
    if (FBufferPos == 0) ReadBlock();
    const std::size_t n =
        std::min({count - delivered,
                  static_cast<std::size_t>(std::min<std::int32_t>(FBlockLength, CompressorBlockSize) - FBufferPos),
                  static_cast<std::size_t>(FHeader.UncompressedSize - FPosition)});
    std::memcpy(dst + delivered, FOutBuffer.get() + FBufferPos, n);
    delivered += n;
    FBufferPos += static_cast<std::int32_t>(n);
    FPosition += static_cast<std::int32_t>(n);
    // Back to zero at a block's end, which triggers the next ReadBlock. A shorter last block needs
    // no reset, because FPosition has then reached the total and the loop ends.
    if (static_cast<std::size_t>(FBufferPos) == CompressorBlockSize) FBufferPos = 0;
    DoProgress(2);
  }
  // Also true at once for a total of zero, where the loop never runs and the transfer simply
  // closes.
  if (FPosition == FHeader.UncompressedSize) Finish();
  return delivered;
}

// On an active stream this is no real positioning: only offset 0 is accepted, and soCurrent is the
// request to parse a header and begin reading. It returns 0 if a header was found, else the inner
// stream's unchanged position.
std::int64_t TCompressorStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (!FActive) return FStream.Seek(offset, origin);
  if (offset != 0) throw ECompressorException("Invalid operation, read/write pending");
  if (FWriting) throw ECompressorException("Invalid operation, write pending");
  switch (origin) {
    case TSeekOrigin::soCurrent: {
      const bool ok = ReadHeader();
      FBufferPos = 0;
      return ok ? 0 : FStream.Seek(0, TSeekOrigin::soCurrent);
    }
    // While reading, gives the uncompressed total from the header without moving the inner stream,
    // so a caller can size its buffer first.
    case TSeekOrigin::soEnd: return FReading ? FHeader.UncompressedSize : FStream.Seek(0, TSeekOrigin::soEnd);
    case TSeekOrigin::soBeginning: return FReading ? 0 : FStream.Seek(0, TSeekOrigin::soBeginning);
  }
  return 0;
}

}  // namespace kalvora::documents
