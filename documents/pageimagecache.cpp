/*
 * A list kept in order of last use holds the cached pages, and a hash index maps each key to its
 * list node, so Find can move a page to the front and Trim can drop pages from the back. List,
 * index and byte total must change together under FLock, which Erase and Trim expect their callers
 * to hold. Pages leave as shared pointers, so eviction only drops the cache's own reference.
 */
#include "documents/pageimagecache.h"

#include <functional>
#include <utility>

namespace kalvora::documents {

TPageImageCache::TPageImageCache(std::size_t capacityBytes) : FCapacity(capacityBytes) {}

TPageImageCache& TPageImageCache::Instance() {
  // Never destroyed: a request still running while the process exits may use it.
  static TPageImageCache* const cache = new TPageImageCache();
  return *cache;
}

std::uint64_t TPageImageCache::Fingerprint(std::string_view blob) noexcept {
  return std::hash<std::string_view>{}(blob);
}

std::size_t TPageImageCache::KeyHash::operator()(const TPageImageKey& key) const noexcept {
  std::size_t seed = std::hash<std::uint64_t>{}(key.blobSize);
  // Shifted copies of seed are mixed in at each step, so the same numbers in other fields normally
  // hash differently.
  for (const std::int32_t part : {key.company, key.voucher, key.page})
    seed ^= std::hash<std::int32_t>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

std::shared_ptr<const pdf::TCcittG4Image> TPageImageCache::Find(const TPageImageKey& key, std::uint64_t fingerprint) {
  const std::lock_guard lock(FLock);
  const auto found = FIndex.find(key);
  if (found == FIndex.end() || found->second->fingerprint != fingerprint) return nullptr;
  // splice relinks the node without invalidating its iterator, so the one stored in FIndex stays
  // usable.
  FOrder.splice(FOrder.begin(), FOrder, found->second);
  return found->second->image;
}

void TPageImageCache::Store(const TPageImageKey& key, std::uint64_t fingerprint, pdf::TCcittG4Image image) {
  // The size must be read before image is moved from below.
  const std::size_t cost = image.data.size() + kEntryCost;
  auto shared = std::make_shared<const pdf::TCcittG4Image>(std::move(image));
  const std::lock_guard lock(FLock);
  if (const auto found = FIndex.find(key); found != FIndex.end()) Erase(found->second);
  // The key's old entry is already gone here, so an oversized page leaves the key empty, not
  // stale.
  if (cost > FCapacity) return;
  FOrder.push_front({.key = key, .fingerprint = fingerprint, .cost = cost, .image = std::move(shared)});
  FIndex.emplace(key, FOrder.begin());
  FBytes += cost;
  Trim();
}

void TPageImageCache::SetCapacity(std::size_t bytes) {
  const std::lock_guard lock(FLock);
  FCapacity = bytes;
  Trim();
}

std::size_t TPageImageCache::Capacity() const {
  const std::lock_guard lock(FLock);
  return FCapacity;
}

std::size_t TPageImageCache::Bytes() const {
  const std::lock_guard lock(FLock);
  return FBytes;
}

std::size_t TPageImageCache::Count() const {
  const std::lock_guard lock(FLock);
  return FOrder.size();
}

void TPageImageCache::Clear() {
  const std::lock_guard lock(FLock);
  FIndex.clear();
  FOrder.clear();
  FBytes = 0;
}

void TPageImageCache::Erase(TUseOrder::iterator entry) {
  FBytes -= entry->cost;
  // The index goes first: its key is read from the node that the next line destroys.
  FIndex.erase(entry->key);
  FOrder.erase(entry);
}

void TPageImageCache::Trim() {
  while (FBytes > FCapacity && !FOrder.empty()) Erase(std::prev(FOrder.end()));
}

}  // namespace kalvora::documents
