// The cache of coded page images: bounded by bytes, the page used longest ago goes
// first, a page stored again with other bytes is not found, and many threads at once.
#include "documents/pageimagecache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kalvora::documents {
namespace {

constexpr std::size_t kPageBytes = 1000;
constexpr std::size_t kPageCost = kPageBytes + TPageImageCache::kEntryCost;

TPageImageKey Key(std::int32_t page) { return {.company = 1, .voucher = 900007, .page = page, .blobSize = 5000}; }

// A coded page whose bytes name the page it belongs to.
pdf::TCcittG4Image Page(std::int32_t page, std::size_t bytes = kPageBytes) {
  std::string data = "page " + std::to_string(page) + ";";
  data.resize(bytes, '.');
  return {.data = data, .width = 1728, .height = 2339, .blackIs1 = false};
}

bool Holds(TPageImageCache& cache, std::int32_t page) {
  const auto found = cache.Find(Key(page), 42);
  return found && found->data.starts_with("page " + std::to_string(page) + ";");
}

TEST(PageImageCache, TheBoundHoldsAndThePageUsedLongestAgoGoesFirst) {
  TPageImageCache cache(3 * kPageCost);
  for (std::int32_t page = 1; page <= 3; ++page) cache.Store(Key(page), 42, Page(page));
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(cache.Bytes(), 3 * kPageCost);
  EXPECT_TRUE(Holds(cache, 1));  // page 1 is now the one used last, page 2 the oldest
  cache.Store(Key(4), 42, Page(4));
  EXPECT_FALSE(Holds(cache, 2));
  for (std::int32_t page : {1, 3, 4}) EXPECT_TRUE(Holds(cache, page)) << page;
  EXPECT_LE(cache.Bytes(), cache.Capacity());

  // A page larger than the whole bound is not kept, and pushes nothing out.
  cache.Store(Key(5), 42, Page(5, 4 * kPageCost));
  EXPECT_FALSE(Holds(cache, 5));
  EXPECT_EQ(cache.Count(), 3u);

  // A smaller bound drops the oldest pages at once (4 was used before 1 and 3 above).
  cache.SetCapacity(kPageCost);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_TRUE(Holds(cache, 4));
  EXPECT_EQ(cache.Bytes(), kPageCost);
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.Bytes(), 0u);
}

TEST(PageImageCache, OnlyTheSameKeyAndBlobFindAPage) {
  TPageImageCache cache;
  cache.Store(Key(1), 42, Page(1));
  EXPECT_TRUE(Holds(cache, 1));
  EXPECT_EQ(cache.Find(Key(1), 43), nullptr);  // the page was stored again with other bytes
  for (TPageImageKey other : {TPageImageKey{2, 900007, 1, 5000}, TPageImageKey{1, 900008, 1, 5000},
                              TPageImageKey{1, 900007, 2, 5000}, TPageImageKey{1, 900007, 1, 5001}})
    EXPECT_EQ(cache.Find(other, 42), nullptr);

  // Storing under the same key replaces the page and its cost.
  cache.Store(Key(1), 43, Page(7, 2 * kPageBytes));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Bytes(), 2 * kPageBytes + TPageImageCache::kEntryCost);
  EXPECT_EQ(cache.Find(Key(1), 42), nullptr);
  ASSERT_NE(cache.Find(Key(1), 43), nullptr);

  // Blobs that differ in one byte have different fingerprints.
  EXPECT_NE(TPageImageCache::Fingerprint("SP\x01page"), TPageImageCache::Fingerprint("SP\x02page"));
}

TEST(PageImageCache, AFoundPageOutlivesItsEntry) {
  TPageImageCache cache(kPageCost);
  cache.Store(Key(1), 42, Page(1));
  const auto held = cache.Find(Key(1), 42);
  cache.Store(Key(2), 42, Page(2));  // pushes page 1 out
  EXPECT_EQ(cache.Find(Key(1), 42), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->data.starts_with("page 1;"));
}

// Requests storing and finding pages at once, the bound small enough to push pages out
// all the time: every page found is the one stored under its key, the bound holds.
TEST(PageImageCacheConcurrency, ManyThreadsStoreAndFindAtOnce) {
  TPageImageCache cache(8 * kPageCost);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 2000; ++round) {
        const auto page = static_cast<std::int32_t>(random() % 24);
        if (const auto found = cache.Find(Key(page), 42)) {
          if (!found->data.starts_with("page " + std::to_string(page) + ";")) ++wrong;
        } else {
          cache.Store(Key(page), 42, Page(page));
        }
        if (round % 500 == 0) cache.SetCapacity((4 + random() % 8) * kPageCost);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.Bytes(), cache.Capacity());
  EXPECT_EQ(cache.Bytes(), cache.Count() * kPageCost);
}

}  // namespace
}  // namespace kalvora::documents
