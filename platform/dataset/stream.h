// The byte streams of the project: the abstract TStream, through which blob fields, the
// compressed image stream and the bitmap code hand bytes to each other, and TMemoryStream,
// the growable in-memory stream that blob streams build on.
//
// A stream has a position, partial reads and writes that report their count, seeks from
// the beginning, the current position or the end, and the checked ReadBuffer/WriteBuffer
// that raise EReadError/EWriteError when the stream stops short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/exception.h"

namespace kalvora {

// Base of the stream errors ("Stream read error", "Stream write error").
class EStreamError : public Exception {
 public:
  using Exception::Exception;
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
  // Moves the position; returns the new position (or, for some filters, the answer the
  // filter defines for that seek).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  // Sets the size of the stream (a filter may give this its own meaning).
  virtual void SetSize(std::int64_t newSize) = 0;
  // The generic size query: remember the position, seek to the end for the size, seek back
  // from the beginning. Filters rely on exactly this order.
  virtual std::int64_t GetSize();

  std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Read or write exactly count bytes (over as many calls as the stream needs), else
  // EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);
  void WriteBuffer(std::string_view bytes) { WriteBuffer(bytes.data(), bytes.size()); }

  // Everything from the position to the end.
  std::string ReadToEnd();
};

// A growable stream held in memory. The position always stays within 0..Size(): seeks
// beyond either end stop there, and a seek from the end counts back from it (offset 3 of
// 10 bytes gives 7).
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string data) : FData(std::move(data)) {}
  explicit TMemoryStream(std::span<const std::uint8_t> bytes)
      : FData(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}
  explicit TMemoryStream(const std::vector<std::uint8_t>& bytes)
      : TMemoryStream(std::span<const std::uint8_t>(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  using TStream::Write;
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }

  std::size_t Position() const { return FPosition; }
  std::size_t Size() const { return FData.size(); }
  // Empties the stream.
  virtual void Clear();

  // The whole content, as text or as bytes.
  const std::string& DataString() const { return FData; }
  std::vector<std::uint8_t> Bytes() const { return {FData.begin(), FData.end()}; }
  // Hands the content over and leaves the stream empty.
  std::vector<std::uint8_t> TakeBytes();

 protected:
  std::string FData;
  std::size_t FPosition = 0;
};

}  // namespace kalvora
