#include "stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace kalvora {

std::int64_t TStream::GetSize()
{
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

// Both keep asking while the stream makes progress: a store may hand out or take
// fewer bytes per call than asked although more would follow.
void TStream::ReadBuffer(void* buffer, std::size_t count)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = Read(p + done, count - done);
        if (n == 0)
            throw EReadError("Stream read error");
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::size_t count)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = Write(p + done, count - done);
        if (n == 0)
            throw EWriteError("Stream write error");
        done += n;
    }
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count)
{
    if (FPosition >= FData.size())
        return 0;
    const std::size_t n = std::min(count, FData.size() - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, n);
    FPosition += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count)
{
    if (count == 0)
        return 0;
    if (FPosition + count > FData.size())
        FData.resize(FPosition + count);
    std::memcpy(FData.data() + FPosition, buffer, count);
    FPosition += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = static_cast<std::int64_t>(FPosition); break;
    case TSeekOrigin::soEnd: base = static_cast<std::int64_t>(FData.size()); break;
    }
    // A position before the start is refused; one past the end is allowed (a
    // later write fills the gap with zeros), as with the class library's stream.
    if ((offset < 0 && base + offset < 0) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
        throw EStreamError("Stream seek error");
    FPosition = static_cast<std::size_t>(base + offset);
    return static_cast<std::int64_t>(FPosition);
}

void TMemoryStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0)
        throw EStreamError("Stream size error");
    FData.resize(static_cast<std::size_t>(newSize));
    FPosition = std::min(FPosition, FData.size());
}

std::vector<std::uint8_t> TMemoryStream::TakeBytes() noexcept
{
    FPosition = 0;
    return std::exchange(FData, {});
}

void TMemoryStream::Clear() noexcept
{
    FData.clear();
    FPosition = 0;
}

}  // namespace kalvora
