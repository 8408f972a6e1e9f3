/*
 * Decodes a JPEG held in memory to RGB rows through libjpeg, and separately walks its marker
 * segments to list the frame types. Decode does the libjpeg work and reports a fatal error as
 * false, which DecodeJpeg turns into an exception; At then reads single pixels from the rows.
 * FrameMarkers uses nothing from that path, so it judges the frame type independently of the
 * library.
 */
#include "jpeg_reader.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

namespace kalvora::chart::testing {
namespace {

// Base must stay the first member: libjpeg only knows the jpeg_error_mgr pointer, and OnError
// casts it back to the whole struct.
struct TErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// leads back to the setjmp in Decode.
extern "C" void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TErrorManager*>(cinfo->err)->Jump, 1); }

bool Decode(const std::vector<std::uint8_t>& bytes, TDecodedJpeg& out) {
  jpeg_decompress_struct cinfo;
  TErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.Base);
  errors.Base.error_exit = OnError;
  if (setjmp(errors.Jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Valid only once the header is read. It is true for a file with several scans, so the frame
  // type itself comes from FrameMarkers.
  out.Progressive = jpeg_has_multiple_scans(&cinfo);
  out.Components = cinfo.num_components;
  // Must be set between reading the header and starting the decompression; it guarantees the three
  // bytes per pixel that the row size below counts on.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.Width = static_cast<int>(cinfo.output_width);
  out.Height = static_cast<int>(cinfo.output_height);
  out.Rgb.resize(static_cast<std::size_t>(out.Width) * out.Height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.Rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.Width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

TDecodedJpeg::TPixel TDecodedJpeg::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width || y >= Height) throw std::out_of_range("pixel outside the picture");
  // Rows lie one after the other without padding: pixel 2, 1 in a picture 760 wide starts at byte
  // (760 + 2) * 3 = 2286.
  const std::size_t i = (static_cast<std::size_t>(y) * Width + x) * 3;
  return {Rgb[i], Rgb[i + 1], Rgb[i + 2]};
}

TDecodedJpeg DecodeJpeg(const std::vector<std::uint8_t>& bytes) {
  TDecodedJpeg out;
  if (bytes.empty() || !Decode(bytes, out)) throw std::runtime_error("not a readable JPEG file");
  return out;
}

std::vector<int> FrameMarkers(const std::vector<std::uint8_t>& bytes) {
  std::vector<int> frames;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return frames;
  std::size_t pos = 2;
  while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
    const int marker = bytes[pos + 1];
    // The length is big-endian and counts its own two bytes but not the marker's. Bytes 00 10 give
    // 16, so the next marker stands 18 bytes further on.
    const std::size_t length = (static_cast<std::size_t>(bytes[pos + 2]) << 8) | bytes[pos + 3];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      frames.push_back(marker);
    }
    if (marker == 0xDA) break;  // start of scan: entropy-coded data follows
    pos += 2 + length;
  }
  return frames;
}

}  // namespace kalvora::chart::testing
