// Decodes the charts' JPEG files in the tests with libjpeg's decompressor and
// reads the frame markers directly from the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvora::chart::testing {

struct TDecodedJpeg {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Progressive = false;
  std::vector<std::uint8_t> Rgb;  // rows of width × 3 bytes

  struct TPixel {
    int Red, Green, Blue;
  };
  TPixel At(int x, int y) const;
};

// Throws std::runtime_error when the bytes are not a JPEG file libjpeg reads.
TDecodedJpeg DecodeJpeg(const std::vector<std::uint8_t>& bytes);

// The start-of-frame markers (0xC0..0xCF except DHT, JPG and DAC) found by
// walking the marker segments up to the first scan.
std::vector<int> FrameMarkers(const std::vector<std::uint8_t>& bytes);

}  // namespace kalvora::chart::testing
