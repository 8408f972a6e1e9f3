/*
 * Formats numbers by display masks and reads numbers back from text. A value is first turned into
 * a string of decimal digits, so rounding and placing digits need no floating-point arithmetic.
 * FormatDecimal fetches the parsed mask, picks the section for the value's sign, rounds to that
 * section's decimals, tests for zero and lets ApplySection write the text. Without a usable mask
 * section the general form of FloatToStr is used. Separators come from the thread's innermost
 * format scope, else from process-wide defaults.
 */
#include "platform/dataset/displaymask.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "platform/dataset/errors.h"
#include "platform/text/trim.h"

namespace kalvora::dataset {

namespace {

// Defaults for threads outside a format scope; atomic because one thread may set them while
// another formats.
std::atomic<char> g_decimalSeparator{','};
std::atomic<char> g_thousandSeparator{' '};
// The separators of the innermost format scope of this thread; none outside scopes.
thread_local std::optional<TFormatSettings> t_scopeSettings;

// A non-negative decimal number: digits (no leading zeros; empty for zero) of which the
// first pointPos stand before the decimal point. pointPos may be negative (0.001 has
// digits "1" and pointPos -2) or exceed the digit count (1500 has "15" and 4).
struct Decimal {
  bool negative = false;
  std::string digits;
  int pointPos = 0;

  // Empty digits count as zero too, because the search then finds nothing.
  bool IsZero() const { return digits.find_first_not_of('0') == std::string::npos; }
};

// Needs a finite value, since it looks for the exponent in the text. Fifteen digits hide binary
// noise: 0.1 + 0.2 becomes digits "3" with pointPos 0. Negative zero keeps its sign flag, so
// callers test IsZero before writing a minus.
Decimal DecimalFromDouble(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0) return d;
  char buf[64];
  // 15 significant digits: d.dddddddddddddde+XX
  const auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  std::string_view s(buf, static_cast<std::size_t>(result.ptr - buf));
  const auto e = s.find('e');
  d.digits.push_back(s[0]);
  d.digits.append(s.substr(2, e - 2));
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is skipped.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  d.pointPos = exponent + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps every digit of a 64-bit value, which a detour through double would not. Trailing zeros
// stay: 1500 has digits "1500" and pointPos 4.
Decimal DecimalFromInt(std::int64_t value) {
  Decimal d;
  d.negative = value < 0;
  // Magnitude as unsigned, so the most negative value does not overflow.
  const std::uint64_t magnitude =
      d.negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude == 0) return d;
  d.digits = std::to_string(magnitude);
  d.pointPos = static_cast<int>(d.digits.size());
  return d;
}

// Rounds to the given number of decimals, half away from zero (on the magnitude).
void RoundTo(Decimal& d, int decimals) {
  // The number of digits to keep. For 2.345 at two decimals it is 1 + 2 = 3, and the next digit,
  // 5, rounds the result up to 2.35.
  const long keep = static_cast<long>(d.pointPos) + decimals;
  if (keep >= static_cast<long>(d.digits.size())) return;
  // The first digit lies beyond the rounding place, as in 0.04 at no decimals, so the value
  // becomes zero.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  const bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    // Carries through nines. 9.99 at one decimal keeps "99", which turns into "00", gets a leading
    // 1 and moves the point to give 10. When no digits are kept, as for 0.5 at no decimals, the
    // inserted 1 is the whole result.
    long i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') {
      d.digits[i] = '0';
      --i;
    }
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.pointPos;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.pointPos = 0;
}

// Returns nothing for magnitudes below 1, so a leading zero appears only if the mask asks for it.
// Missing digits are filled in: "15" with pointPos 4 gives "1500".
std::string IntegerDigits(const Decimal& d) {
  if (d.pointPos <= 0 || d.digits.empty()) return {};
  std::string out = d.digits.substr(0, std::min<std::size_t>(d.pointPos, d.digits.size()));
  out.append(d.pointPos - out.size(), '0');
  return out;
}

// Cuts off without rounding, so callers round first or ask for all decimals. Places before the
// first digit give zeros: 0.001 at three decimals gives "001".
std::string DecimalDigits(const Decimal& d, int decimals) {
  std::string out;
  for (int i = 0; i < decimals; ++i) {
    const long index = static_cast<long>(d.pointPos) + i;
    out.push_back(index >= 0 && index < static_cast<long>(d.digits.size()) ? d.digits[index] : '0');
  }
  return out;
}

// Splits a mask into its sections at ";" outside quoted text.
std::vector<std::string_view> SplitSections(std::string_view mask) {
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    // Only the same quote character closes a quoted text. The quotes stay in the section for
    // ParseSection to remove.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(mask.substr(start, i - start));
      start = i + 1;
    }
  }
  // Adds the rest even when it is empty, so there is at least one section and index 0 is valid.
  sections.push_back(mask.substr(start));
  return sections;
}

struct Token {
  enum Kind { Digit, Point, Literal } kind;
  char digit = 0;         // '0' or '#'
  std::string_view text;  // literal text, quotes removed
};

struct Section {
  std::vector<Token> tokens;
  int integerPlaces = 0;
  int decimalPlaces = 0;
  int minInteger = 0;   // integer digits always written (from the leftmost "0")
  int minDecimals = 0;  // decimals always written (up to the rightmost "0")
  bool thousands = false;
  bool hasPoint = false;
};

// Collects the tokens and the counts that ApplySection needs. "#,##0.00" has four integer places
// with the first "0" at index 3, so minInteger is 4 - 3 = 1; both decimals are required. A comma
// anywhere turns on grouping and leaves no token, and points after the first are dropped.
Section ParseSection(std::string_view text) {
  Section s;
  int firstRequiredInt = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '0' || c == '#') {
      s.tokens.push_back({Token::Digit, c, {}});
      if (!s.hasPoint) {
        if (c == '0' && firstRequiredInt < 0) firstRequiredInt = s.integerPlaces;
        ++s.integerPlaces;
      } else {
        ++s.decimalPlaces;
        if (c == '0') s.minDecimals = s.decimalPlaces;
      }
    } else if (c == '.') {
      if (!s.hasPoint) {
        s.hasPoint = true;
        s.tokens.push_back({Token::Point, 0, {}});
      }
    } else if (c == ',') {
      s.thousands = true;
    } else if (c == '"' || c == '\'') {
      const auto end = text.find(c, i + 1);
      const auto stop = end == std::string_view::npos ? text.size() : end;
      s.tokens.push_back({Token::Literal, 0, text.substr(i + 1, stop - i - 1)});
      // The loop's increment then steps over the closing quote; an unclosed quote runs to the end
      // of the section.
      i = stop;
    } else {
      s.tokens.push_back({Token::Literal, 0, text.substr(i, 1)});
    }
  }
  if (firstRequiredInt >= 0) s.minInteger = s.integerPlaces - firstRequiredInt;
  return s;
}

// Expects a value already rounded to the section's decimals. Integer digits are aligned to the
// right of their places and decimals to the left; the minus goes before everything, including
// leading literals.
std::string ApplySection(const Section& s, const Decimal& value, bool minus, char decimalSep, char thousandSep) {
  std::string intDigits = IntegerDigits(value);
  if (static_cast<int>(intDigits.size()) < s.minInteger) intDigits.insert(0, s.minInteger - intDigits.size(), '0');
  std::string decDigits = DecimalDigits(value, s.decimalPlaces);
  while (static_cast<int>(decDigits.size()) > s.minDecimals && decDigits.back() == '0') decDigits.pop_back();

  const int L = static_cast<int>(intDigits.size());
  const int P = s.integerPlaces;

  // Index of the last integer digit place; literals before it and after the first integer
  // place are "inside" the number.
  int firstIntToken = -1, lastIntToken = -1;
  for (int t = 0; t < static_cast<int>(s.tokens.size()); ++t) {
    if (s.tokens[t].kind == Token::Point) break;
    if (s.tokens[t].kind == Token::Digit) {
      if (firstIntToken < 0) firstIntToken = t;
      lastIntToken = t;
    }
  }

  std::string out;
  if (minus) out.push_back('-');
  int intPlace = 0;  // integer digit places passed
  int emitted = 0;   // integer digits written
  int decPlace = 0;  // decimal digit places passed
  auto emitIntDigit = [&](int k) {
    out.push_back(intDigits[k]);
    ++emitted;
    // Grouping counts the digits still to come, not mask places, so padding zeros are grouped as
    // well: 5 in "0,000" gives 0, the separator, then 005.
    const int remaining = L - 1 - k;
    if (s.thousands && remaining > 0 && remaining % 3 == 0) out.push_back(thousandSep);
  };
  auto emitAllIntDigits = [&] {
    for (int k = 0; k < L; ++k) emitIntDigit(k);
  };
  bool inDecimals = false;
  for (int t = 0; t < static_cast<int>(s.tokens.size()); ++t) {
    const Token& tok = s.tokens[t];
    switch (tok.kind) {
      case Token::Digit:
        if (!inDecimals) {
          // With more digits than places, the first place writes the surplus: 1234567 in "#,##0"
          // writes 1234 there and one digit at each of the other three places.
          if (intPlace == 0 && L > P) {
            for (int k = 0; k <= L - P; ++k) emitIntDigit(k);
          } else {
            // With fewer digits than places, k is negative at the leading places and nothing is
            // written there.
            const int k = intPlace - (P - L);
            if (k >= 0) emitIntDigit(k);
          }
          ++intPlace;
        } else {
          if (decPlace < static_cast<int>(decDigits.size())) {
            // The separator waits for the first decimal digit, so 5 in "#.##" gives "5" without a
            // dangling separator.
            if (decPlace == 0) out.push_back(decimalSep);
            out.push_back(decDigits[decPlace]);
          }
          ++decPlace;
        }
        break;
      case Token::Point:
        inDecimals = true;
        // A mask without integer places (".00") writes the integer digits here.
        if (P == 0) emitAllIntDigits();
        break;
      case Token::Literal: {
        // A literal between integer places is dropped until a digit has been written: "##-##"
        // gives "12-34" for 1234 but "12" for 12.
        const bool inside = !inDecimals && firstIntToken >= 0 && t > firstIntToken && t < lastIntToken;
        if (!inside || emitted > 0) out.append(tok.text);
        break;
      }
    }
  }
  return out;
}

// A mask split into its sections and parsed once. Pages format every cell of a column
// with the same mask, so each thread keeps the masks it has used.
struct CompiledMask {
  std::string text;  // owns the text the sections point into
  std::vector<std::string_view> sections;
  std::vector<Section> parsed;  // parallel to sections
};

// The reference lasts only until the next call on this thread, which may clear the cache. Entries
// are held by pointer because the sections view the entry's own text, which must not move when the
// vector grows.
const CompiledMask& Compile(std::string_view mask) {
  thread_local std::vector<std::unique_ptr<CompiledMask>> cache;
  for (const auto& m : cache)
    if (m->text == mask) return *m;
  // A page uses a handful of masks; a thread that meets many starts its cache again.
  if (cache.size() >= 64) cache.clear();
  auto m = std::make_unique<CompiledMask>();
  m->text = std::string(mask);
  m->sections = SplitSections(m->text);
  for (const auto section : m->sections) m->parsed.push_back(ParseSection(section));
  cache.push_back(std::move(m));
  return *cache.back();
}

std::string FormatDecimal(std::string_view mask, Decimal value, double generalValue) {
  if (mask.empty()) return FloatToStr(generalValue);
  const CompiledMask& compiled = Compile(mask);
  const auto& sections = compiled.sections;

  bool minus = false;
  std::size_t index = 0;
  if (value.negative && !value.IsZero()) {
    // A negative section replaces the minus sign: -1.5 in "0.00;(0.00)" gives (1.50) with the
    // decimal separator in force.
    if (sections.size() > 1 && !sections[1].empty()) {
      index = 1;
    } else {
      minus = true;
    }
  }
  if (sections[index].empty()) return FloatToStr(generalValue);
  const Section* section = &compiled.parsed[index];
  // Must come before the zero test, so that -0.004 in "0.00" is written as zero without a minus.
  RoundTo(value, section->decimalPlaces);
  if (value.IsZero()) {
    // Zero, or a value that rounds to zero: the zero section, else zero in the first one.
    minus = false;
    value = Decimal{};
    if (sections.size() > 2 && !sections[2].empty()) {
      // Zero is not rounded again; a value that vanished in the negative section goes back to the
      // first one when there is no zero section.
      section = &compiled.parsed[2];
    } else if (index != 0) {
      if (sections[0].empty()) return FloatToStr(0);
      section = &compiled.parsed[0];
    }
  }
  return ApplySection(*section, value, minus, DecimalSeparator(), ThousandSeparator());
}

}  // namespace

TFormatSettings CurrentFormatSettings() {
  if (t_scopeSettings) return *t_scopeSettings;
  return {g_decimalSeparator.load(std::memory_order_relaxed), g_thousandSeparator.load(std::memory_order_relaxed)};
}
char DecimalSeparator() { return CurrentFormatSettings().DecimalSeparator; }
char ThousandSeparator() { return CurrentFormatSettings().ThousandSeparator; }
void SetDecimalSeparator(char separator) { g_decimalSeparator.store(separator, std::memory_order_relaxed); }
void SetThousandSeparator(char separator) { g_thousandSeparator.store(separator, std::memory_order_relaxed); }

// Saves the settings in force on this thread, possibly none, before replacing them. Nested scopes
// must therefore end in reverse order for the outer settings to return.
TFormatScope::TFormatScope(TFormatSettings settings)
    : FSettings(settings), FPrevious(t_scopeSettings), FThread(std::this_thread::get_id()) {
  t_scopeSettings = FSettings;
}

TFormatScope::~TFormatScope() {
  // Ended on another thread, it has nothing to give back there.
  if (std::this_thread::get_id() == FThread) t_scopeSettings = FPrevious;
}

// Leaves the saved outer settings alone, so ending the scope still restores them. Called on
// another thread, it changes only the stored copy.
void TFormatScope::Set(TFormatSettings settings) {
  FSettings = settings;
  if (std::this_thread::get_id() == FThread) t_scopeSettings = FSettings;
}

std::string FormatFloat(std::string_view mask, double value) {
  // NaN and infinities have no decimal digits, so they must be handled before DecimalFromDouble.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  return FormatDecimal(mask, DecimalFromDouble(value), value);
}

std::string FormatInteger(std::string_view mask, std::int64_t value) {
  if (mask.empty()) return std::to_string(value);
  return FormatDecimal(mask, DecimalFromInt(value), static_cast<double>(value));
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  Decimal d = DecimalFromDouble(value);
  std::string out;
  if (d.IsZero()) return "0";
  if (d.negative) out.push_back('-');
  const int exponent = d.pointPos - 1;
  // Exponent form starts at 1E15 and below 0.0001: 0.00001 gives "1E-5".
  if (exponent >= 15 || exponent < -4) {
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
      out.push_back(DecimalSeparator());
      out.append(d.digits, 1);
    }
    out.push_back('E');
    out.append(std::to_string(exponent));
    return out;
  }
  const std::string intDigits = IntegerDigits(d);
  out.append(intDigits.empty() ? "0" : intDigits);
  // Digits left after the point: 12.5 has 3 - 2 = 1, 0.001 has 1 + 2 = 3, and 1500 has 2 - 4, so
  // no decimals are written.
  const int decimals = static_cast<int>(d.digits.size()) - d.pointPos;
  if (decimals > 0) {
    out.push_back(DecimalSeparator());
    out.append(DecimalDigits(d, decimals));
  }
  return out;
}

namespace {

// A whole text as a number with sep as its decimal point (see TryStrToFloat).
std::optional<double> ParseNumber(std::string_view text, char sep) {
  text = text::TrimBlanks(text);
  std::string normal;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      normal.push_back(c);
    } else if (c == sep && !point) {
      point = true;
      normal.push_back('.');
    } else {
      break;
    }
  }
  // Rejects a lone sign or separator, and ensures that normal is not empty when its first
  // character is read below.
  if (!digits) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normal.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
    bool expDigits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      expDigits = true;
      normal.push_back(text[i]);
    }
    if (!expDigits) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const char* begin = normal.data() + (normal[0] == '+' ? 1 : 0);
  double result = 0;
  const auto [end, ec] = std::from_chars(begin, normal.data() + normal.size(), result);
  // Also rejects numbers out of the range of a double, such as "1e999".
  if (ec != std::errc() || end != normal.data() + normal.size()) return std::nullopt;
  return result;
}

}  // namespace

std::optional<double> TryStrToFloat(std::string_view text) { return ParseNumber(text, DecimalSeparator()); }

// Uses a point whatever the format scope or defaults say.
std::optional<double> TryDriverStrToFloat(std::string_view text) { return ParseNumber(text, '.'); }

double StrToFloat(std::string_view text) {
  if (auto v = TryStrToFloat(text)) return *v;
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

std::optional<std::int64_t> TryStrToInt64(std::string_view text) {
  text = text::TrimBlanks(text);
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would pass, since from_chars accepts the minus.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  }
  std::int64_t result = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

std::int64_t StrToInt64(std::string_view text) {
  if (auto v = TryStrToInt64(text)) return *v;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

std::int32_t StrToInt(std::string_view text) {
  const std::optional<std::int64_t> value = TryStrToInt64(text);
  // Parsed as 64 bits first, so "2147483648" is read correctly and then refused instead of
  // wrapping.
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<std::int32_t>(*value);
}

}  // namespace kalvora::dataset
