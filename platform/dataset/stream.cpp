#include "platform/dataset/stream.h"

#include <algorithm>
#include <cstring>

namespace kalvora::dataset {

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const std::size_t n = FPosition < FData.size() ? std::min(count, FData.size() - FPosition) : 0;
  if (n > 0) std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  if (FPosition + count > FData.size()) FData.resize(FPosition + count);
  std::memcpy(FData.data() + FPosition, buffer, count);
  FPosition += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const auto size = static_cast<std::int64_t>(FData.size());
  const std::int64_t base = origin == TSeekOrigin::Beginning ? 0
                            : origin == TSeekOrigin::Current ? static_cast<std::int64_t>(FPosition)
                                                             : size;
  // End counts back from the end. Offsets beyond the stream clamp (without overflow).
  std::int64_t target = 0;
  if (origin == TSeekOrigin::End) {
    target = offset <= 0 ? size : (offset >= size ? 0 : size - offset);
  } else if (offset >= 0) {
    target = offset >= size - base ? size : base + offset;
  } else {
    target = offset <= -base ? 0 : base + offset;
  }
  FPosition = static_cast<std::size_t>(std::clamp<std::int64_t>(target, 0, size));
  return static_cast<std::int64_t>(FPosition);
}

void TMemoryStream::SetSize(std::size_t size) {
  FData.resize(size);
  FPosition = std::min(FPosition, size);
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

}  // namespace kalvora::dataset
