/*
 * Renders a laid-out scene into plain RGB bytes. One cairo context is shared by all the drawing:
 * shapes go first and texts after them, so no shape covers a text, and the finished surface is
 * then copied out pixel by pixel. The paint helpers leave the path empty and the line undashed for
 * the next call, while colour and line width are set again before each use.
 */
#include "paint.h"

#include <cairo.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "text.h"

namespace kalvora::chart::detail {
namespace {

struct TSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct TContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Scales channel values to cairo's 0..1 range, so 255 becomes 1.0 and 51 becomes 0.2.
void SetColour(cairo_t* cr, const TColour& c) {
  cairo_set_source_rgb(cr, c.Red / 255.0, c.Green / 255.0, c.Blue / 255.0);
}

void PaintShape(cairo_t* cr, const TSceneShape& shape) {
  if (shape.Points.size() < 2) return;
  cairo_new_path(cr);
  cairo_move_to(cr, shape.Points.front().X, shape.Points.front().Y);
  for (std::size_t i = 1; i < shape.Points.size(); ++i) {
    cairo_line_to(cr, shape.Points[i].X, shape.Points[i].Y);
  }
  if (shape.Closed) cairo_close_path(cr);
  if (shape.Closed && shape.Fill) {
    SetColour(cr, *shape.Fill);
    // A plain cairo_fill() clears the path, so it is preserved when an outline follows. Stroking
    // second keeps the inner half of the line visible on top of the fill.
    if (shape.Stroke) {
      cairo_fill_preserve(cr);
    } else {
      cairo_fill(cr);
    }
  }
  if (shape.Stroke) {
    SetColour(cr, *shape.Stroke);
    cairo_set_line_width(cr, shape.LineWidth);
    if (shape.Dashed) {
      const double dash[] = {2.0, 2.0};
      cairo_set_dash(cr, dash, 2, 0);
    }
    cairo_stroke(cr);
    // The dash pattern belongs to the context, not to the path; without this reset, later solid
    // lines would be dashed too.
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  cairo_new_path(cr);
}

void PaintText(cairo_t* cr, const TSceneText& text) {
  if (text.Text.empty()) return;
  SelectFont(cr, text.Font);
  SetColour(cr, text.Colour);
  cairo_move_to(cr, text.X, text.Baseline);
  cairo_show_text(cr, text.Text.c_str());
  cairo_new_path(cr);
}

}  // namespace

std::vector<std::uint8_t> PaintScene(const TChartScene& scene) {
  std::unique_ptr<cairo_surface_t, TSurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, scene.Width, scene.Height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("chart: cannot create a picture of " + std::to_string(scene.Width) + " x " +
                             std::to_string(scene.Height) + " pixels");
  }
  std::unique_ptr<cairo_t, TContextDeleter> context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (const TSceneShape& shape : scene.Shapes) PaintShape(cr, shape);
  for (const TSceneText& text : scene.Texts) PaintText(cr, text);
  // A cairo context keeps its first error and ignores later drawing, so one check after the loops
  // covers every call above.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("chart: painting failed: ") + cairo_status_to_string(cairo_status(cr)));
  }
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(surface.get());

  // RGB24 pixels are native-endian 32-bit words 0x00RRGGBB.
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(scene.Width) * scene.Height * 3);
  std::size_t out = 0;
  for (int y = 0; y < scene.Height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < scene.Width; ++x) {
      const std::uint32_t pixel = row[x];
      // The casts keep the low eight bits: 0x00112233 gives 0x11, 0x22, 0x33.
      rgb[out++] = static_cast<std::uint8_t>(pixel >> 16);
      rgb[out++] = static_cast<std::uint8_t>(pixel >> 8);
      rgb[out++] = static_cast<std::uint8_t>(pixel);
    }
  }
  return rgb;
}

}  // namespace kalvora::chart::detail
