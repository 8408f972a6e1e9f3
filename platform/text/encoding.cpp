/*
 * Converts between UTF-8 and windows-1252 and folds case, with one strict decoder underneath.
 * NextCodePoint asks Utf8SequenceLength for a well-formed sequence and, when there is none, takes
 * a single byte at its windows-1252 meaning, so the conversions and comparisons built on it need
 * no error path. kHigh serves both directions: indexed by byte for decoding, searched by value for
 * encoding. The functions keep no state between calls.
 */
#include "platform/text/encoding.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kalvora::text {
namespace {

// Code points of windows-1252 bytes 0x80..0x9F; the undefined ones keep their C1 value.
constexpr std::array<char32_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t Cp1252ToCodePoint(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
  return b;
}

// The windows-1252 byte of a code point, or -1 when it has none.
int CodePointToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  // Code points 0x80..0x9F reach this search too: U+0081 is found at index 1 and gives 0x81, while
  // U+0080 is not in the table and gives -1.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  return -1;
}

// Length of a well-formed UTF-8 sequence starting at pos, or 0 when malformed.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t pos, char32_t* out) {
  // pos must be below s.size(). For 0xC3 0xA5 the lead byte gives 3, and (3 << 6) | 0x25 is 0xE5,
  // å.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    if (out) *out = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The bit patterns alone would admit overlong forms: 0xC0 0x80 adds up to 0, below the two-byte
  // minimum 0x80, and is refused here. On failure out is left unwritten.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (out) *out = cp;
  return len;
}

char32_t FoldUpper(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  // The range starts above ß (0xDF), which therefore stays as it is, and skips 0xF7, the division
  // sign.
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
  if (cp == 0x0161 || cp == 0x017E) return cp - 1;  // š ž
  if (cp == 0x0153) return 0x0152;                  // œ
  if (cp == 0xFF) return 0x0178;                    // ÿ
  return cp;
}

char32_t FoldLower(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp == 0x0160 || cp == 0x017D) return cp + 1;
  if (cp == 0x0152) return 0x0153;
  if (cp == 0x0178) return 0xFF;
  return cp;
}

// A malformed byte comes out as proper UTF-8: a lone 0xE9 upper-cases to the two bytes of É, so
// the result can be longer than the input.
template <typename Fold>
std::string MapCase(std::string_view utf8, Fold fold) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[pos]);
    if (b < 0x80) {  // fast path for ASCII
      out.push_back(static_cast<char>(fold(b)));
      ++pos;
      continue;
    }
    AppendUtf8(out, fold(NextCodePoint(utf8, pos)));
  }
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t len = Utf8SequenceLength(bytes, pos, nullptr);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

// pos must be below utf8.size(), since the byte there is read unchecked; the loops that call this
// test it first.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos) {
  char32_t cp = 0;
  const std::size_t len = Utf8SequenceLength(utf8, pos, &cp);
  if (len == 0) {
    cp = Cp1252ToCodePoint(static_cast<unsigned char>(utf8[pos]));
    ++pos;
    return cp;
  }
  pos += len;
  return cp;
}

// Takes cp as it is, surrogates included, so a number read from text must be checked beforehand,
// as DecodeUnmappableReferences does. U+20AC becomes 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8, Unmappable mode) {
  // One pass into a buffer of the input's size: every input byte gives at most one output
  // byte, except a character reference, which grows the buffer. Runs of ASCII (nearly all
  // of a page) are copied eight bytes at a time.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const std::size_t size = utf8.size();
  const char* const source = utf8.data();
  std::string out(size, '\0');
  std::size_t written = 0;
  std::size_t pos = 0;
  while (pos < size) {
    while (pos + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, source + pos, sizeof word);
      // A set top bit in any of the eight bytes ends the fast copy; the byte loop below then takes
      // the ASCII up to that character.
      if ((word & kHighBits) != 0) break;
      std::memcpy(out.data() + written, &word, sizeof word);
      pos += 8;
      written += 8;
    }
    while (pos < size && static_cast<unsigned char>(source[pos]) < 0x80) out[written++] = source[pos++];
    if (pos == size) break;

    const char32_t cp = NextCodePoint(utf8, pos);
    const int mapped = CodePointToCp1252(cp);
    if (mapped >= 0) {
      out[written++] = static_cast<char>(mapped);
    } else if (mode == Unmappable::CharRef) {
      const std::string reference = "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
      // Room is kept for the reference plus one byte for each input byte left, which lets the
      // other branches write without a check. For a lone "ł" the buffer grows from 2 bytes to the
      // 6 of "&#322;".
      if (out.size() < written + reference.size() + (size - pos)) out.resize(written + reference.size() + (size - pos));
      out.replace(written, reference.size(), reference);
      written += reference.size();
    } else {
      out[written++] = '?';
    }
  }
  out.resize(written);
  return out;
}

std::string DecodeUnmappableReferences(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t amp = utf8.find("&#", pos);
    if (amp == std::string_view::npos) break;
    out.append(utf8.substr(pos, amp - pos));
    std::size_t end = amp + 2;
    char32_t cp = 0;
    // At most eight digits are taken, so cp stays within 99999999 and cannot overflow. A ninth
    // digit then stands where the ';' must be, and the text is left alone.
    while (end < utf8.size() && end - amp < 10 && utf8[end] >= '0' && utf8[end] <= '9')
      cp = cp * 10 + static_cast<char32_t>(utf8[end++] - '0');
    const bool reference = end > amp + 2 && end < utf8.size() && utf8[end] == ';';
    if (reference && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) && CodePointToCp1252(cp) < 0) {
      AppendUtf8(out, cp);
      pos = end + 1;
    } else {
      // Only "&#" is copied and the search goes on right behind it, so "&#&#322;" still yields
      // "&#ł".
      out.append("&#");
      pos = amp + 2;
    }
  }
  out.append(utf8.substr(pos));
  return out;
}

std::string DecodeUtf8OrCp1252(std::string_view bytes) {
  // The choice is made for the whole text: one malformed byte makes even a well-formed å elsewhere
  // in it read as the two characters "Ã¥".
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

std::string UpperCase(std::string_view utf8) { return MapCase(utf8, FoldUpper); }
std::string LowerCase(std::string_view utf8) { return MapCase(utf8, FoldLower); }

int CompareText(std::string_view a, std::string_view b) {
  std::size_t pa = 0;
  std::size_t pb = 0;
  // Names are nearly always ASCII: compare byte by byte while both sides are, and decode
  // only from the first character that is not.
  while (pa < a.size() && pb < b.size()) {
    const auto ba = static_cast<unsigned char>(a[pa]);
    const auto bb = static_cast<unsigned char>(b[pb]);
    if ((ba | bb) >= 0x80) break;
    const char32_t ca = FoldUpper(ba);
    const char32_t cb = FoldUpper(bb);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++pa;
    ++pb;
  }
  // Both positions stand at a character boundary here, as only ASCII was passed. The order is that
  // of the capitals' code points, so Ä (0xC4) comes before Å (0xC5), unlike in CompareCollated.
  while (pa < a.size() && pb < b.size()) {
    const char32_t ca = FoldUpper(NextCodePoint(a, pa));
    const char32_t cb = FoldUpper(NextCodePoint(b, pb));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (pa < a.size()) return 1;
  if (pb < b.size()) return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

}  // namespace kalvora::text
