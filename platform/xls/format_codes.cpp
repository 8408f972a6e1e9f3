// Conversion of the data layer's display masks and date/time formats into
// Excel format codes.
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/xls/workbook.h"

namespace kalvora::xls {

namespace {

// Appends `literal` as a quoted Excel literal. Excel's format codes have no
// escape for a double quote inside quotes, so a quote character is written
// with a backslash outside the quotes.
void AppendLiteral(std::string& out, std::string_view literal) {
  std::string run;
  auto flush = [&] {
    // An empty run writes nothing, so no stray pair of quotes appears. The text a"b comes out as
    // "a"\""b".
    if (!run.empty()) out += '"' + run + '"';
    run.clear();
  };
  for (const char c : literal) {
    if (c == '"') {
      flush();
      out += "\\\"";
    } else {
      run += c;
    }
  }
  flush();
}

// Characters that Excel shows as they stand in a number format.
bool PlainInNumberFormat(char c) { return std::string_view(" $-+/():!^&'~{}<>=").find(c) != std::string_view::npos; }

// Splits at ';' outside quoted texts (both " and ' quote in display masks).
std::vector<std::string> SplitSections(std::string_view mask) {
  // Starting with one section means the result is never empty, even for an empty mask.
  std::vector<std::string> sections(1);
  char quote = 0;
  for (const char c : mask) {
    // Only the character that opened a quoted text closes it, so the other kind may stand inside.
    // The quotes stay in the section because ConvertNumberSection still has to interpret them.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  return sections;
}

// Literal text is collected until a format character interrupts it, so quoted and bare text side
// by side end up in one Excel literal. The mask 0.00 USD becomes 0.00 "USD".
std::string ConvertNumberSection(std::string_view section) {
  std::string out;
  std::string literal;
  auto flushLiteral = [&] {
    AppendLiteral(out, literal);
    literal.clear();
  };
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = section.find(c, i + 1);
      // Without a closing quote the rest of the section is literal text. Otherwise `i` lands on
      // the closing quote and the loop's increment steps past it.
      const std::size_t stop = end == std::string_view::npos ? section.size() : end;
      literal += section.substr(i + 1, stop - i - 1);
      i = stop;
      continue;
    }
    // An E counts as an exponent only with a sign behind it; in a text such as EUR it falls
    // through to the literal. The sign is consumed here together with the letter.
    if ((c == 'E' || c == 'e') && i + 1 < section.size() && (section[i + 1] == '+' || section[i + 1] == '-')) {
      flushLiteral();
      out += c;
      out += section[++i];
      continue;
    }
    if (c == '0' || c == '#' || c == '.' || c == ',') {
      flushLiteral();
      out += c;
    } else if (PlainInNumberFormat(c)) {
      flushLiteral();
      out += c;
    } else {
      literal += c;
    }
  }
  flushLiteral();
  return out;
}

bool IsDateLetter(char lower) { return std::string_view("ymdhnsz").find(lower) != std::string_view::npos; }

// The Excel code of a run of `run` equal date or time letters (`lower`, lower case).
std::string DateTimeCode(char lower, std::size_t run) {
  switch (lower) {
    case 'y': return run <= 2 ? "yy" : "yyyy";
    case 'd':
      // Runs of one to four letters mean the same in Excel and pass through unchanged.
      if (run >= 5)
        throw std::invalid_argument(
            "xls: date/time format uses the locale-dependent specifier 'ddddd'; expand it before converting");
      return std::string(run, 'd');
    case 'm': return std::string(std::min<std::size_t>(run, 4), 'm');
    // Excel writes minutes with m as well and tells them from months by the neighbouring hours or
    // seconds, so hh:nn becomes hh:mm. A run longer than two would be read as a month name, hence
    // the cap.
    case 'n': return std::string(std::min<std::size_t>(run, 2), 'm');
    case 'h': return std::string(std::min<std::size_t>(run, 2), 'h');
    case 's': return std::string(std::min<std::size_t>(run, 2), 's');
    // Fractions of a second are zeros in Excel: ss.zzz becomes ss.000.
    case 'z': return std::string(run >= 3 ? 3 : 1, '0');
    default: return std::string();
  }
}

}  // namespace

std::string ExcelNumberFormat(std::string_view displayMask) {
  if (displayMask.empty()) return "General";
  std::vector<std::string> sections = SplitSections(displayMask);
  // Sections past the third are dropped, as Excel would apply a fourth one to text.
  if (sections.size() > 3) sections.resize(3);
  std::vector<std::string> converted;
  for (const auto& section : sections) converted.push_back(ConvertNumberSection(section));
  if (converted.size() == 1) return converted[0];
  // Excel shows nothing for an empty section, so the first one stands in, with a minus sign for
  // negative values. The mask 0.00;; becomes 0.00;-0.00;0.00.
  if (converted[1].empty()) converted[1] = '-' + converted[0];
  if (converted.size() == 3 && converted[2].empty()) converted[2] = converted[0];
  std::string result = converted[0];
  for (std::size_t i = 1; i < converted.size(); ++i) result += ';' + converted[i];
  return result;
}

std::string ExcelDateTimeFormat(std::string_view format) {
  std::string out;
  std::string literal;
  auto flushLiteral = [&] {
    AppendLiteral(out, literal);
    literal.clear();
  };
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
  // may be.
  auto lowerAt = [&](std::size_t i) { return static_cast<char>(std::tolower(static_cast<unsigned char>(format[i]))); };
  auto startsWith = [&](std::size_t i, std::string_view word) {
    if (format.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (lowerAt(i + k) != word[k]) return false;
    return true;
  };
  // The loop header has no increment: each branch moves `i` past what it consumed.
  for (std::size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = format.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? format.size() : end;
      literal += format.substr(i + 1, stop - i - 1);
      i = stop + 1;
      continue;
    }
    // These markers must be tested before single letters, or the m in them would be taken for a
    // month.
    if (startsWith(i, "am/pm") || startsWith(i, "ampm")) {
      flushLiteral();
      out += "AM/PM";
      i += startsWith(i, "ampm") ? 4 : 5;
      continue;
    }
    if (startsWith(i, "a/p")) {
      flushLiteral();
      out += "A/P";
      i += 3;
      continue;
    }
    const char lower = lowerAt(i);
    // Quoted text has been consumed above, so a c or t inside quotes does not end up here.
    if (lower == 'c' || lower == 't') {
      throw std::invalid_argument("xls: date/time format uses the locale-dependent specifier '" + std::string(1, c) +
                                  "'; expand it before converting");
    }
    if (IsDateLetter(lower)) {
      std::size_t run = 1;
      while (i + run < format.size() && lowerAt(i + run) == lower) ++run;
      flushLiteral();
      out += DateTimeCode(lower, run);
      i += run;
      continue;
    }
    if (std::string_view(" -/:.,()").find(c) != std::string_view::npos) {
      flushLiteral();
      out += c;
    } else {
      literal += c;
    }
    ++i;
  }
  // Text at the very end has no later code to flush it.
  flushLiteral();
  return out;
}

}  // namespace kalvora::xls
