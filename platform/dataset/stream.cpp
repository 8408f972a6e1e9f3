/*
 * Builds exact transfers, size queries and read-to-end on the virtual Read, Write and Seek, and
 * supplies those three for a stream held in memory. The memory stream keeps its content in one
 * string with a single position that reads, writes and seeks share, so a caller must seek back
 * before reading what it has just written. Its methods keep that position between zero and the
 * size.
 */
#include "platform/dataset/stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kalvora {

std::int64_t TStream::GetSize() {
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

// Both keep asking while the stream makes progress: a store may hand out or take fewer
// bytes per call than asked although more would follow.
void TStream::ReadBuffer(void* buffer, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = Read(p + done, count - done);
    // Bytes read before the failure stay in the buffer and the position stays advanced; nothing is
    // rolled back.
    if (n == 0) throw EReadError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = Write(p + done, count - done);
    if (n == 0) throw EWriteError("Stream write error");
    done += n;
  }
}

std::string TStream::ReadToEnd() {
  std::string result;
  char chunk[65536];
  while (const std::size_t n = Read(chunk, sizeof chunk)) result.append(chunk, n);
  return result;
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  // The comparison comes first because the unsigned subtraction would wrap if the position were
  // past the end. At position 7 of 10, asking for 5 bytes gives 3.
  const std::size_t n = FPosition < FData.size() ? std::min(count, FData.size() - FPosition) : 0;
  if (n > 0) std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  // A zero count returns before buffer is used, so it may then be null.
  if (count == 0) return 0;
  // Existing bytes are overwritten and the string grows by the excess: 5 bytes at position 8 of 10
  // give size 13.
  if (FPosition + count > FData.size()) FData.resize(FPosition + count);
  std::memcpy(FData.data() + FPosition, buffer, count);
  FPosition += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const auto size = static_cast<std::int64_t>(FData.size());
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(FPosition)
                                                               : size;
  // From the end the offset counts back. Offsets beyond the stream stop at its ends
  // (computed without overflow).
  std::int64_t target = 0;
  if (origin == TSeekOrigin::soEnd) {
    target = offset <= 0 ? size : (offset >= size ? 0 : size - offset);
  } else if (offset >= 0) {
    // From position 4 of 10, offset 8 is at least 6 and stops at 10; offset -5 is below -4 and
    // stops at 0.
    target = offset >= size - base ? size : base + offset;
  } else {
    target = offset <= -base ? 0 : base + offset;
  }
  FPosition = static_cast<std::size_t>(std::clamp<std::int64_t>(target, 0, size));
  return static_cast<std::int64_t>(FPosition);
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError("Stream size error");
  FData.resize(static_cast<std::size_t>(newSize));
  // Shrinking pulls the position back to the new end; growing adds zero bytes and leaves it alone.
  FPosition = std::min(FPosition, FData.size());
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

std::vector<std::uint8_t> TMemoryStream::TakeBytes() {
  std::vector<std::uint8_t> bytes(FData.begin(), FData.end());
  // Clear is virtual, so a derived stream's own version runs, after the bytes have been copied
  // out.
  Clear();
  return bytes;
}

}  // namespace kalvora
