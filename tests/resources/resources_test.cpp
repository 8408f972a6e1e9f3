/*
 * Checks that GIFs looked up by name and type equal the source tree's files, and that a failed
 * lookup gives a null pointer.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "resources/resources.h"

using kalvora::resources::FindResource;

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST(Resources, EveryPictureOfThePagesIsThereByteForByte) {
  const char* gifs[] = {"back", "bar", "excel", "fakt", "info", "logo", "pers", "pie", "pil", "timeglas", "trans"};
  for (const char* name : gifs) {
    const auto* r = FindResource(name, "gif");
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->Bytes(), ReadFile(std::string(KALVORA_SOURCE_DIR) + "/resources/images/" + name + ".gif")) << name;
    // ReadFile returns an empty string for a file it cannot open, so this signature check keeps
    // two empty strings from passing as equal.
    EXPECT_EQ(r->Bytes().substr(0, 4), "GIF8") << name;
  }
  const auto* bg = FindResource("BgImage", "JPG");
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(bg->Bytes().substr(0, 2), "\xFF\xD8");
}

TEST(Resources, UnknownNameOrTypeIsNotFound) {
  EXPECT_EQ(FindResource("nosuch", "gif"), nullptr);
  // "back" exists as a gif, so the type must take part in the match.
  EXPECT_EQ(FindResource("back", "jpg"), nullptr);
  EXPECT_EQ(FindResource("", ""), nullptr);
}
