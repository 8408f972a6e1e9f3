// Decodes the charts' JPEG files in the tests with libjpeg's decompressor and
// reads the frame markers directly from the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvora::chart::testing {

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  std::vector<std::uint8_t> rgb;  // rows of width × 3 bytes

  struct Pixel {
    int red, green, blue;
  };
  Pixel At(int x, int y) const;
};

// Throws std::runtime_error when the bytes are not a JPEG file libjpeg reads.
DecodedJpeg DecodeJpeg(const std::vector<std::uint8_t>& bytes);

// The start-of-frame markers (0xC0..0xCF except DHT, JPG and DAC) found by
// walking the marker segments up to the first scan.
std::vector<int> FrameMarkers(const std::vector<std::uint8_t>& bytes);

}  // namespace kalvora::chart::testing
