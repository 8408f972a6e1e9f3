/*
 * Turns a chart description into JPEG bytes in three steps: layout into a scene, painting to RGB
 * pixels, then encoding.
 */
#include "platform/chart/chart.h"

#include "jpeg.h"
#include "paint.h"
#include "platform/chart/scene.h"

namespace kalvora::chart {

std::vector<std::uint8_t> RenderChartJpeg(const TChartDescription& chart) {
  constexpr int kQuality = 90;
  const TChartScene scene = LayOutChart(chart);
  return detail::EncodeJpeg(detail::PaintScene(scene), scene.Width, scene.Height, kQuality);
}

}  // namespace kalvora::chart
