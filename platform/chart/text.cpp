/*
 * Prepares text for drawing: it makes the bytes valid UTF-8, sets up the font, and measures or
 * shortens strings. Painting and measuring both go through SelectFont(), so the widths used for
 * fitting come from the same font settings as the drawn text. Elide() finds character starts from
 * the byte patterns and therefore expects text that is already valid, such as the output of
 * SanitizeUtf8().
 */
#include "text.h"

#include <stdexcept>
#include <vector>

namespace kalvora::chart::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unconditionally, so `s` must not be empty.
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte has limits that depend on the lead byte. For example, E0 80 80 is
  // rejected because E0 raises the minimum to A0.
  unsigned char min1 = 0x80;
  unsigned char max1 = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) min1 = 0xA0;  // no overlong forms
    if (b0 == 0xED) max1 = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) min1 = 0x90;
    if (b0 == 0xF4) max1 = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < min1 || byte(1) > max1) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = SequenceLength(text);
    if (length == 0) {
      // One bad byte is replaced at a time and scanning resumes at the next, so a truncated E2 82
      // yields two replacement characters.
      out += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    const auto b0 = static_cast<unsigned char>(text[0]);
    // C2 80 to C2 9F encode the controls U+0080 to U+009F; C2 A0, the no-break space, is kept.
    const bool c1Control = length == 2 && b0 == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    if ((length == 1 && (b0 < 0x20 || b0 == 0x7F)) || c1Control) {
      out += ' ';
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

void SelectFont(cairo_t* cr, const TFontSpec& spec) {
  cairo_select_font_face(cr, kFontFamily, spec.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, spec.PixelSize);
  cairo_font_options_t* options = cairo_font_options_create();
  // Unrounded metrics keep fractional advances, so measured widths are not snapped to whole
  // pixels.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

TTextMeter::TTextMeter()
    : FSurface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1)), FCr(cairo_create(FSurface.get())) {
  // cairo_create() on a failed surface returns a context in an error state, so this check covers
  // both objects.
  if (cairo_status(FCr.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("chart: cannot create a cairo context for measuring text");
  }
}

TFontMetrics TTextMeter::Metrics(const TFontSpec& font) {
  SelectFont(FCr.get(), font);
  cairo_font_extents_t extents;
  cairo_font_extents(FCr.get(), &extents);
  return {extents.ascent, extents.descent};
}

double TTextMeter::Width(std::string_view text, const TFontSpec& font) {
  if (text.empty()) return 0;
  SelectFont(FCr.get(), font);
  // A string_view need not end in a zero byte, which cairo requires.
  const std::string terminated(text);
  cairo_text_extents_t extents;
  cairo_text_extents(FCr.get(), terminated.c_str(), &extents);
  // The advance, unlike the ink width, also counts blanks at the end.
  return extents.x_advance;
}

std::string TTextMeter::Elide(const std::string& text, double maxWidth, const TFontSpec& font) {
  if (Width(text, font) <= maxWidth) return text;
  // Character boundaries of the (valid UTF-8) text.
  std::vector<std::size_t> boundaries;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) boundaries.push_back(i);
  }
  // Longest prefix (by characters) that fits together with the ellipsis.
  std::size_t fits = 0;
  std::size_t low = 0;
  std::size_t high = boundaries.size();  // prefix of `high` characters is too wide
  while (low < high) {
    // Rounding up guarantees progress: with low 3 and high 4 it tries 4, whereas rounding down
    // would try 3 again and never finish if that fits.
    const std::size_t mid = (low + high + 1) / 2;
    // No boundary is stored after the last character, so a count equal to the size means the whole
    // text.
    std::string candidate(text, 0, mid < boundaries.size() ? boundaries[mid] : text.size());
    candidate += kEllipsis;
    if (Width(candidate, font) <= maxWidth) {
      fits = mid;
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // Not even one character fits beside the ellipsis, so the result is the ellipsis alone or, if
  // that is too wide as well, an empty string.
  if (fits == 0) {
    const std::string ellipsis(kEllipsis);
    return Width(ellipsis, font) <= maxWidth ? ellipsis : std::string();
  }
  std::string result(text, 0, fits < boundaries.size() ? boundaries[fits] : text.size());
  // Do not leave a blank before the ellipsis.
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result + std::string(kEllipsis);
}

}  // namespace kalvora::chart::detail
