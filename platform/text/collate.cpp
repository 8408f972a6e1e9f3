/*
 * Compares two texts in one pass, turning each character into three weights. A difference in the
 * primary weight decides at once, while the first accent and capital differences are only
 * remembered and count when both texts run out together. The bytes break the last tie, so texts
 * that look alike still get a fixed order.
 */
#include "platform/text/collate.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text/encoding.h"

namespace kalvora::text {

namespace {

// The weights of one character on the three levels.
struct TWeight {
  std::uint32_t Primary;  // the letter, digit or symbol
  std::uint8_t Accent;    // 0 for the plain letter, else the accented form
  std::uint8_t Capital;   // 0 small, 1 capital
};

// The bases keep the groups apart: Latin-1 symbols weigh their own code, below 0x100, then come
// digits from 0x200, letters from 0x300 to 0x31C, and everything else above 0x400.
constexpr std::uint32_t kDigits = 0x200;
constexpr std::uint32_t kLetters = 0x300;
constexpr std::uint32_t kOther = 0x400;

// Letter rank of a small Latin-1 letter (0..28, å ä ö last), with its accent mark; -1 for
// characters that are no Latin-1 letters.
int SmallLetterRank(char32_t c, std::uint8_t& accent) {
  accent = 0;
  if (c >= U'a' && c <= U'z') return static_cast<int>(c - U'a');
  // The code itself serves as the accent mark: é is rank 4 with accent 0xE9. The cases for å, ä
  // and ö reset it to 0, so æ (rank 27, accent 0xE6) follows ä only on the second level.
  accent = static_cast<std::uint8_t>(c & 0xFF);
  switch (c) {
    case U'à':
    case U'á':
    case U'â':
    case U'ã': return 0;
    case U'ç': return 2;
    case U'ð': return 3;
    case U'è':
    case U'é':
    case U'ê':
    case U'ë': return 4;
    case U'ì':
    case U'í':
    case U'î':
    case U'ï': return 8;
    case U'ñ': return 13;
    case U'ò':
    case U'ó':
    case U'ô':
    case U'õ': return 14;
    case U'ß': return 18;
    case U'ù':
    case U'ú':
    case U'û': return 20;
    case U'ü':
    case U'ý':
    case U'ÿ': return 24;
    case U'å': accent = 0; return 26;
    case U'ä': accent = 0; return 27;
    case U'æ': return 27;
    case U'ö': accent = 0; return 28;
    case U'ø': return 28;
    default: return -1;
  }
}

TWeight WeightOf(char32_t c) {
  if (c >= U'0' && c <= U'9') return {kDigits + (c - U'0'), 0, 0};
  std::uint8_t capital = 0;
  char32_t small = c;
  // Latin-1 capitals lie 0x20 below their small letters; 0xD7 is the multiplication sign and stays
  // a symbol.
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
    small = c + 0x20;
    capital = 1;
  }
  std::uint8_t accent = 0;
  const int rank = SmallLetterRank(small, accent);
  if (rank >= 0) return {kLetters + static_cast<std::uint32_t>(rank), accent, capital};
  if (c < 0x100) return {static_cast<std::uint32_t>(c), 0, 0};
  return {kOther + static_cast<std::uint32_t>(c), 0, 0};
}

// The weights of the ASCII characters, computed once.
const std::array<TWeight, 128>& AsciiWeights() {
  static const std::array<TWeight, 128> table = [] {
    std::array<TWeight, 128> t{};
    for (char32_t c = 0; c < 128; ++c) t[c] = WeightOf(c);
    return t;
  }();
  return table;
}

int Sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

int CompareCollated(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0) return 0;
  const auto& ascii = AsciiWeights();
  int accentDiff = 0;
  int capitalDiff = 0;
  std::size_t pa = 0;
  std::size_t pb = 0;
  while (pa < a.size() && pb < b.size()) {
    const auto ca = static_cast<unsigned char>(a[pa]);
    const auto cb = static_cast<unsigned char>(b[pb]);
    TWeight wa, wb;
    if ((ca | cb) < 0x80) {
      wa = ascii[ca];
      wb = ascii[cb];
      ++pa;
      ++pb;
    } else {
      wa = WeightOf(NextCodePoint(a, pa));
      wb = WeightOf(NextCodePoint(b, pb));
    }
    // A later letter outweighs an earlier accent: "áa" comes before "ab", although accentDiff is
    // already 1 when the second letters are compared.
    if (wa.Primary != wb.Primary) return wa.Primary < wb.Primary ? -1 : 1;
    if (accentDiff == 0) accentDiff = Sign(static_cast<long long>(wa.Accent) - wb.Accent);
    if (capitalDiff == 0) capitalDiff = Sign(static_cast<long long>(wa.Capital) - wb.Capital);
  }
  if (pa < a.size()) return 1;
  if (pb < b.size()) return -1;
  if (accentDiff != 0) return accentDiff;
  if (capitalDiff != 0) return capitalDiff;
  // Reached when the weights agree but the bytes do not: a final lone byte 0xE9 and the UTF-8 pair
  // 0xC3 0xA9 both read as é, and the pair sorts first.
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return Sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

}  // namespace kalvora::text
