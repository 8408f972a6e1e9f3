// The coded page images of the invoice documents, kept between requests.
//
// Coding a scanned 1-bit page with CCITT Group 4 costs far more than writing the coded
// bytes into a PDF, and the same invoice is often opened again. TPageImageCache keeps each
// page's coded image under its company, voucher, PAGENR and the size of the stored blob,
// together with a fingerprint of the blob's bytes: a page stored again under the same key
// (a new scan of the same size) does not match and is coded anew.
//
// The cache is bounded by the bytes it holds (coded data plus a fixed cost per page); a new
// page pushes out the pages used longest ago, and a page larger than the whole bound is not
// kept. Only pages that decoded without damage are stored: that rule is the caller's.
//
//   TPageImageCache& cache = TPageImageCache::Instance();
//   const TPageImageKey key{.company = 1, .voucher = 900007, .page = 1, .blobSize = blob.size()};
//   const std::uint64_t print = TPageImageCache::Fingerprint(blob);
//   if (auto coded = cache.Find(key, print)) document.AddCodedImage(*coded);
//   else ... code the page, then cache.Store(key, print, document.CodedImage(index));
//
// Every member is safe to call from several threads at once. Found images are shared and
// stay valid while held, even when the cache drops them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/pdf/pdf.h"

namespace kalvora::documents {

struct TPageImageKey {
  std::int32_t company = 0;
  std::int32_t voucher = 0;
  std::int32_t page = 0;  // PAGENR
  std::uint64_t blobSize = 0;
  friend bool operator==(const TPageImageKey&, const TPageImageKey&) = default;
};

class TPageImageCache {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{64} << 20;
  // What a page costs beyond its coded bytes (entry, key, list and map nodes).
  static constexpr std::size_t kEntryCost = 256;

  explicit TPageImageCache(std::size_t capacityBytes = kDefaultCapacity);
  TPageImageCache(const TPageImageCache&) = delete;
  TPageImageCache& operator=(const TPageImageCache&) = delete;

  // The process's cache, used by every invoice document.
  static TPageImageCache& Instance();

  // The fingerprint of a stored blob's bytes, as Find and Store take it.
  static std::uint64_t Fingerprint(std::string_view blob) noexcept;

  // The coded page under the key when its fingerprint matches (it becomes the page used
  // last); null otherwise.
  std::shared_ptr<const pdf::TCcittG4Image> Find(const TPageImageKey& key, std::uint64_t fingerprint);
  // Keeps a coded page, replacing what the key held.
  void Store(const TPageImageKey& key, std::uint64_t fingerprint, pdf::TCcittG4Image image);

  // A new bound drops the pages used longest ago until the rest fit.
  void SetCapacity(std::size_t bytes);
  std::size_t Capacity() const;
  std::size_t Bytes() const;  // held now, within Capacity()
  std::size_t Count() const;
  void Clear();

 private:
  struct KeyHash {
    std::size_t operator()(const TPageImageKey& key) const noexcept;
  };
  struct Entry {
    TPageImageKey key;
    std::uint64_t fingerprint = 0;
    std::size_t cost = 0;
    std::shared_ptr<const pdf::TCcittG4Image> image;
  };
  using TUseOrder = std::list<Entry>;  // the page used last first

  void Erase(TUseOrder::iterator entry);  // with FLock held
  void Trim();                            // with FLock held

  mutable std::mutex FLock;
  std::size_t FCapacity;
  std::size_t FBytes = 0;
  TUseOrder FOrder;
  std::unordered_map<TPageImageKey, TUseOrder::iterator, KeyHash> FIndex;
};

}  // namespace kalvora::documents
