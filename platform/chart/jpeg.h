// JPEG encoding of a 24-bit RGB picture with libjpeg.
#pragma once

#include <cstdint>
#include <vector>

namespace kalvora::chart::detail {

// Encodes `rgb` (height rows of width × 3 bytes, top row first) as a baseline
// JFIF file at the given quality. Throws std::runtime_error when libjpeg fails.
std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);

}  // namespace kalvora::chart::detail
