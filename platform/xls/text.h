// Text conversions for the BIFF8 file: UTF-8 in, UTF-16 (or its 8-bit
// compressed form) out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvora::xls::detail {

// Decodes strict UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF) into UTF-16; throws std::invalid_argument otherwise.
std::u16string Utf8ToUtf16(std::string_view utf8);

// A text as a BIFF8 string stores it: the characters either as one byte each
// (every character below U+0100) or as UTF-16LE code units.
struct TBiffText {
  std::string Bytes;
  std::uint32_t Length = 0;  // characters (UTF-16 code units)
  bool Wide = false;

  std::size_t UnitSize() const { return Wide ? 2 : 1; }
};

TBiffText ToBiffText(std::string_view utf8);

// Length in UTF-16 code units, and whether the text needs the UTF-16 form,
// of valid UTF-8; throws std::invalid_argument for invalid UTF-8.
struct TTextShape {
  std::uint32_t Length = 0;
  bool Wide = false;
};
TTextShape MeasureUtf8(std::string_view utf8);

// Appends the characters of valid UTF-8 text in the 8-bit form (every
// character below U+0100) or as UTF-16LE.
void AppendBiffChars(std::string& out, std::string_view utf8, bool wide);

// Appends a text with a 1-byte length (short strings: sheet and font names)
// or a 2-byte length (format codes), followed by the option byte and the
// characters. The caller has checked the length against the field.
void PutShortText(std::string& out, const TBiffText& text);
void PutLongText(std::string& out, const TBiffText& text);

// Simple case folding for name comparisons: ASCII and Latin-1 letters.
char16_t FoldCase(char16_t c);

}  // namespace kalvora::xls::detail
