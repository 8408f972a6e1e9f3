#include "platform/chart/chart.h"

#include "jpeg.h"
#include "platform/chart/scene.h"
#include "paint.h"

namespace kalvora::chart {

std::vector<std::uint8_t> RenderChartJpeg(const ChartDescription& chart) {
  constexpr int kQuality = 90;
  const ChartScene scene = LayOutChart(chart);
  return detail::EncodeJpeg(detail::PaintScene(scene), scene.width, scene.height, kQuality);
}

}  // namespace kalvora::chart
