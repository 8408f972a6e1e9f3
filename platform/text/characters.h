// Counting and cutting UTF-8 text by characters, as the host counts them (a name such as
// "Område" holds more bytes than characters). Malformed bytes count as one character each,
// as NextCodePoint reads them.
#pragma once

#include <cstddef>
#include <string_view>

namespace kalvora::text {

// The number of characters of a UTF-8 text.
std::size_t CharCount(std::string_view utf8);

// `count` characters from the character at `start` (from 0), cut at the text's end: a view
// into the text, empty when it starts beyond the end.
std::string_view CharSlice(std::string_view utf8, std::size_t start, std::size_t count);

}  // namespace kalvora::text
