/*
 * Turns UTF-8 text into the two character forms of a BIFF8 string and writes them behind their
 * length prefixes. One strict decoder hands UTF-16 code units to a callback, so measuring,
 * converting and appending share the same validation and agree on the length. ToBiffText measures
 * first to choose the form, then appends in it, and plain ASCII skips the decoder.
 */
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "byte_writer.h"

namespace kalvora::xls::detail {

namespace {

[[noreturn]] void InvalidUtf8(std::size_t offset) {
  throw std::invalid_argument("xls: text is not valid UTF-8 (byte " + std::to_string(offset) + ")");
}

}  // namespace

namespace {

// Decodes UTF-8, calling `unit` with each UTF-16 code unit. Strict: no
// overlong forms, surrogates or values past U+10FFFF.
template <typename Sink>
void DecodeUtf8(std::string_view utf8, Sink&& unit) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t size = utf8.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      unit(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    // Smallest code point this sequence length may carry: the bytes C0 80 decode to 0, below 0x80,
    // and are refused as overlong.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
      InvalidUtf8(i);
    }
    // Checked before the loop reads on, so a sequence cut off at the end is never read past the
    // buffer.
    if (size - i <= extra) InvalidUtf8(i);
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) InvalidUtf8(i + k);
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) InvalidUtf8(i);
    // A surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string result;
  // UTF-8 never has fewer bytes than UTF-16 has code units, so this is enough.
  result.reserve(utf8.size());
  DecodeUtf8(utf8, [&](char16_t unit) { result.push_back(unit); });
  return result;
}

TTextShape MeasureUtf8(std::string_view utf8) {
  if (IsAscii(utf8)) return {static_cast<std::uint32_t>(utf8.size()), false};
  TTextShape shape;
  std::size_t length = 0;
  DecodeUtf8(utf8, [&](char16_t unit) {
    ++length;
    shape.Wide = shape.Wide || unit >= 0x100;
  });
  shape.Length = static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX));
  return shape;
}

void AppendBiffChars(std::string& out, std::string_view utf8, bool wide) {
  if (!wide && IsAscii(utf8)) {
    out += utf8;
    return;
  }
  if (wide) {
    DecodeUtf8(utf8, [&](char16_t unit) { PutU16(out, unit); });
  } else {
    // The cast keeps the low byte only, so `wide` may be false only when MeasureUtf8 found every
    // unit below 0x100.
    DecodeUtf8(utf8, [&](char16_t unit) { PutU8(out, static_cast<std::uint8_t>(unit)); });
  }
}

TBiffText ToBiffText(std::string_view utf8) {
  const TTextShape shape = MeasureUtf8(utf8);
  TBiffText text;
  text.Length = shape.Length;
  text.Wide = shape.Wide;
  text.Bytes.reserve(shape.Length * text.UnitSize());
  AppendBiffChars(text.Bytes, utf8, shape.Wide);
  return text;
}

void PutShortText(std::string& out, const TBiffText& text) {
  PutU8(out, static_cast<std::uint8_t>(text.Length));
  PutU8(out, text.Wide ? 1 : 0);
  out += text.Bytes;
}

void PutLongText(std::string& out, const TBiffText& text) {
  PutU16(out, static_cast<std::uint16_t>(text.Length));
  PutU8(out, text.Wide ? 1 : 0);
  out += text.Bytes;
}

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // 0xD7 is the multiplication sign, which has no lower case; 0xC0 becomes 0xE0.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

}  // namespace kalvora::xls::detail
