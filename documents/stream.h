// A small byte-stream interface in the manner of the class library streams the
// stored formats were designed around: a position, relative seeks, partial reads
// and writes that report their count, and the checked ReadBuffer/WriteBuffer.
//
// TStream is abstract so that other stores (a blob field of a dataset, a file)
// can offer their bytes to the compressed-stream and bitmap code; TMemoryStream
// is the in-memory implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvora {

// Base of the stream errors ("Stream read error", "Stream write error").
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    // Moves the position; returns the new position (or, for some filters, the
    // answer the filter defines for that seek).
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    // Sets the size of the stream (a filter may give this its own meaning).
    virtual void SetSize(std::int64_t newSize) = 0;
    // The generic size query: remember the position, seek to the end for the
    // size, seek back from the beginning. Filters rely on exactly this order.
    virtual std::int64_t GetSize();

    std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // Read or write exactly count bytes (over as many calls as the stream
    // needs), else EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count);
};

// A growable stream held in memory.
class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : FData(std::move(bytes)) {}
    explicit TMemoryStream(std::span<const std::uint8_t> bytes) : FData(bytes.begin(), bytes.end()) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }

    const std::vector<std::uint8_t>& Bytes() const noexcept { return FData; }
    std::vector<std::uint8_t> TakeBytes() noexcept;
    void Clear() noexcept;

private:
    std::vector<std::uint8_t> FData;
    std::size_t FPosition = 0;
};

}  // namespace kalvora
