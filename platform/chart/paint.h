// Painting a laid-out chart with cairo.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chart/scene.h"

namespace kalvora::chart::detail {

// Paints the scene on a white picture and returns its pixels as 24-bit RGB rows,
// top row first. Throws std::runtime_error when cairo fails.
std::vector<std::uint8_t> PaintScene(const TChartScene& scene);

}  // namespace kalvora::chart::detail
