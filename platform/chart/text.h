// Text for the chart painter: UTF-8 clean-up and measuring with cairo's fonts.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/chart/scene.h"

namespace kalvora::chart::detail {

// The font family of every chart text.
inline constexpr const char* kFontFamily = "DejaVu Sans";

// Returns `text` as valid UTF-8 that cairo can draw: each byte that does not
// start a well-formed sequence becomes U+FFFD, and control characters become
// blanks. Cairo refuses a whole drawing context on malformed UTF-8, so every
// text goes through here first.
std::string SanitizeUtf8(std::string_view text);

// Sets the chart font of `spec` and the font options that the painter and the
// measuring context share, so that measured and painted widths agree.
void SelectFont(cairo_t* cr, const TFontSpec& spec);

struct TFontMetrics {
  double Ascent = 0;
  double Descent = 0;
  double Height() const { return Ascent + Descent; }
};

// Measures texts on a private one-pixel cairo surface.
class TTextMeter {
 public:
  TTextMeter();
  TTextMeter(const TTextMeter&) = delete;
  TTextMeter& operator=(const TTextMeter&) = delete;

  TFontMetrics Metrics(const TFontSpec& font);
  // Advance width in pixels of sanitized UTF-8 text.
  double Width(std::string_view text, const TFontSpec& font);
  // The text itself when it is at most `maxWidth` wide, else its longest
  // leading part (whole characters) followed by "…" that fits; may be empty.
  std::string Elide(const std::string& text, double maxWidth, const TFontSpec& font);

 private:
  struct TSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  struct TContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
  };
  std::unique_ptr<cairo_surface_t, TSurfaceDeleter> FSurface;
  std::unique_ptr<cairo_t, TContextDeleter> FCr;
};

}  // namespace kalvora::chart::detail
