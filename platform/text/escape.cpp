/*
 * Escapes text for HTML, URLs and script strings, and reads percent and hex forms back. The HTML
 * and script escapes work byte by byte, which suits UTF-8 because the bytes of a multi-byte
 * character are 0x80 or above and match no case. UrlEncode and UrlDecode go through windows-1252
 * bytes instead.
 */
#include "platform/text/escape.h"

#include <array>

#include "platform/text/encoding.h"

namespace kalvora::text {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void AppendEscapedByte(std::string& out, unsigned char b) {
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 15]);
}

}  // namespace

std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 16);
  // One pass over the source, so the & of an entity just written is not escaped again; a second
  // call would turn "&lt;" into "&amp;lt;".
  for (const char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string UrlEncode(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 3 / 2);
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[pos]);
    if (b < 0x80) {
      if (IsUnreserved(b)) out.push_back(static_cast<char>(b));
      else AppendEscapedByte(out, b);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = NextCodePoint(utf8, pos);
    std::string one;
    AppendUtf8(one, cp);
    const std::string cp1252 = Utf8ToCp1252(one, Unmappable::Question);
    // å becomes %E5. A "?" means windows-1252 has no byte for the character, and its source bytes
    // are escaped instead: ł becomes %C5%82.
    if (cp1252 != "?" || cp == U'?') {
      for (const char c : cp1252) AppendEscapedByte(out, static_cast<unsigned char>(c));
    } else {
      for (std::size_t i = start; i < pos; ++i) AppendEscapedByte(out, static_cast<unsigned char>(utf8[i]));
    }
  }
  return out;
}

std::string UrlDecode(std::string_view encoded, bool plusIsSpace) {
  std::string bytes;
  bytes.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    // A '%' without two hex digits behind it falls through and is kept, as in "100%".
    if (c == '%' && i + 2 < encoded.size()) {
      const int hi = HexValue(encoded[i + 1]);
      const int lo = HexValue(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // Decoded escapes do not come this way, so %2B stays a plus whatever plusIsSpace says.
    bytes.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return Cp1252ToUtf8(bytes);
}

std::string JsEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // With < written as an escape, a "</script>" in the text cannot end an inline script
      // element.
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

bool HexDecode(std::string_view hex, std::string& bytes) {
  // Digit values by character, -1 for any other; a bad character makes `bad` negative.
  static constexpr auto kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) values['a' + i] = values['A' + i] = static_cast<signed char>(10 + i);
    return values;
  }();
  if (hex.size() % 2 != 0) return false;
  // hex must not be a view into bytes, which is resized before hex is read. An odd length has
  // returned with bytes untouched; a bad digit is reported only at the end, with bytes already
  // overwritten.
  bytes.resize(hex.size() / 2);
  int bad = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = kValues[static_cast<unsigned char>(hex[2 * i])];
    const int low = kValues[static_cast<unsigned char>(hex[2 * i + 1])];
    // -1 has its sign bit set and the or keeps it, so one bad digit leaves bad negative to the
    // end. "4A" gives 4 << 4 | 10, which is 74.
    bad |= high | low;
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return bad >= 0;
}

}  // namespace kalvora::text
