// Ordering of texts the way a Swedish reader expects in a sorted list.
//
// CompareCollated orders UTF-8 texts in three levels: first by letters without regard to
// accent and case (blanks and punctuation before digits, digits before letters, and å, ä, ö
// after z, with æ as ä, ø as ö and ü as y); then, between texts that differ only there, an
// unaccented letter before an accented one; then a small letter before its capital. Texts
// equal on every level are ordered by their bytes, so only identical texts compare equal.
#pragma once

#include <string_view>

namespace kalvora::text {

// -1, 0 or 1.
int CompareCollated(std::string_view a, std::string_view b);

}  // namespace kalvora::text
