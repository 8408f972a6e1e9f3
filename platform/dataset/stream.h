// TMemoryStream: a growable byte stream in memory, the base of blob streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kalvora::dataset {

enum class TSeekOrigin { Beginning, Current, End };

class TMemoryStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string data) : FData(std::move(data)) {}
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;
  virtual ~TMemoryStream() = default;

  // Copies up to count bytes from the position; answers the number copied.
  std::size_t Read(void* buffer, std::size_t count);
  // Writes count bytes at the position, growing the stream as needed.
  std::size_t Write(const void* buffer, std::size_t count);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Moves the position (End counts back from the end: offset 3 of 10 bytes gives 7) and
  // answers it; the result is kept within 0..Size().
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);

  std::size_t Position() const { return FPosition; }
  std::size_t Size() const { return FData.size(); }
  void SetSize(std::size_t size);
  // Empties the stream.
  virtual void Clear();

  // The whole content.
  const std::string& DataString() const { return FData; }

 protected:
  std::string FData;
  std::size_t FPosition = 0;
};

}  // namespace kalvora::dataset
