/*
 * Checks that a memory stream keeps its position between 0 and its size through reads, seeks,
 * overwrites and resizing.
 */
#include "platform/dataset/stream.h"

#include <gtest/gtest.h>

#include <limits>

namespace kalvora::dataset {
namespace {

TEST(TMemoryStream, ReadWriteSeekStayWithinTheData) {
  TMemoryStream s;
  s.Write("0123456789");
  EXPECT_EQ(s.Size(), 10u);
  // From the end, the offset counts backwards: 10 - 3 = 7.
  EXPECT_EQ(s.Seek(3, TSeekOrigin::soEnd), 7);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(s.Seek(-4, TSeekOrigin::soCurrent), 6);
  EXPECT_EQ(s.Seek(-100, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(s.Seek(100, TSeekOrigin::soBeginning), 10);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Position 10 plus the largest offset would overflow 64 bits, so the clamp must not rely on the
  // plain sum.
  EXPECT_EQ(s.Seek(kMax, TSeekOrigin::soCurrent), 10);
  EXPECT_EQ(s.Seek(kMin, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(s.Seek(kMin, TSeekOrigin::soEnd), 10);
  EXPECT_EQ(s.Seek(kMax, TSeekOrigin::soEnd), 0);
  s.Seek(8, TSeekOrigin::soBeginning);
  // Overwrites 8 and 9, then grows the data to 12 bytes.
  s.Write("ABCD");
  EXPECT_EQ(s.DataString(), "01234567ABCD");
  s.SetSize(4);
  EXPECT_EQ(s.Position(), 4u);
  s.Clear();
  EXPECT_EQ(s.Size(), 0u);
}

}  // namespace
}  // namespace kalvora::dataset
