// Text encodings at the edges of the programs.
//
// Inside the programs every string is UTF-8. Pages leave as windows-1252 bytes (the
// charset they declare), request parameters arrive percent-encoded in windows-1252, and
// settings files may be written in either encoding. The helpers here convert between the
// two and fold case the way users expect of Swedish names (å, ä, ö, é and the rest of
// Latin-1, not only ASCII).
#pragma once

#include <string>
#include <string_view>

namespace kalvora::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// windows-1252 bytes to UTF-8. The five byte values that windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control characters of the same value, so
// no byte is lost.
std::string Cp1252ToUtf8(std::string_view bytes);

// How characters outside windows-1252 are written by Utf8ToCp1252.
enum class Unmappable {
  CharRef,   // "&#8364;"-style numeric character reference (HTML answers)
  Question,  // "?" (plain text such as headers and file names)
};

// UTF-8 to windows-1252 bytes. Malformed UTF-8 input bytes are read as windows-1252
// bytes of their own (so text that was never UTF-8 survives unchanged).
std::string Utf8ToCp1252(std::string_view utf8, Unmappable mode = Unmappable::CharRef);

// Bytes of unknown encoding (a settings file, Basic-auth credentials): UTF-8 when they
// are valid UTF-8, otherwise windows-1252.
std::string DecodeUtf8OrCp1252(std::string_view bytes);

// A form posted in windows-1252 carries each character that windows-1252 has no byte for
// as the decimal numeric character reference the browser wrote for it ("&#322;" for ł).
// Replaces each such reference by its character; a reference to a character that
// windows-1252 holds (which only a user typing "&#65;" sends), to no character (0,
// surrogates, beyond U+10FFFF), or without its ';' stays as it is.
std::string DecodeUnmappableReferences(std::string_view utf8);

// Upper and lower case of UTF-8 text, folding ASCII and the Latin-1 letters
// (U+00C0..U+00DE <-> U+00E0..U+00FE, except × and ÷). Other characters are kept.
std::string UpperCase(std::string_view utf8);
std::string LowerCase(std::string_view utf8);

// Comparison without regard to case in the sense of UpperCase.
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, on the upper-cased texts.
int CompareText(std::string_view a, std::string_view b);

// Decodes one code point from UTF-8 at pos and advances pos. Malformed input yields the
// byte's windows-1252 meaning and advances by one, so decoding always makes progress.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace kalvora::text
