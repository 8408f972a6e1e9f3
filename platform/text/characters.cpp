/*
 * Measures and cuts text by stepping over it with NextCodePoint, so a cut falls between characters
 * and not inside one.
 */
#include "platform/text/characters.h"

#include "platform/text/encoding.h"

namespace kalvora::text {

std::size_t CharCount(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++count) NextCodePoint(utf8, pos);
  return count;
}

std::string_view CharSlice(std::string_view utf8, std::size_t start, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t skipped = 0; skipped < start && pos < utf8.size(); ++skipped) NextCodePoint(utf8, pos);
  // A start beyond the end leaves begin at utf8.size(), where substr gives an empty view and does
  // not throw.
  const std::size_t begin = pos;
  for (std::size_t taken = 0; taken < count && pos < utf8.size(); ++taken) NextCodePoint(utf8, pos);
  return utf8.substr(begin, pos - begin);
}

}  // namespace kalvora::text
