#include "jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace kalvora::chart::detail {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return. We
// jump back to Compress() and turn the message into an exception there, outside
// any libjpeg frame.
struct TErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

extern "C" void OnJpegError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<TErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->Message);
  std::longjmp(errors->Jump, 1);
}

extern "C" void OnJpegMessage(j_common_ptr, int) {}  // warnings and traces stay silent

// Only plain C objects live in this frame, so the longjmp skips no destructor.
// Returns false with `errors.message` set on failure; the caller frees `*out`.
bool Compress(const std::uint8_t* rgb, int width, int height, int quality, TErrorManager& errors, unsigned char** out,
              unsigned long* outSize) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors.Base);
  errors.Base.error_exit = OnJpegError;
  errors.Base.emit_message = OnJpegMessage;
  if (setjmp(errors.Jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);  // baseline quantisation tables
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's interface is not const-correct; it only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    throw std::invalid_argument("chart: JPEG input does not match its size");
  }
  TErrorManager errors{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Compress(rgb.data(), width, height, quality, errors, &buffer, &size);
  std::vector<std::uint8_t> jpeg;
  if (ok && buffer != nullptr) jpeg.assign(buffer, buffer + size);
  std::free(buffer);
  if (!ok) throw std::runtime_error(std::string("chart: JPEG encoding failed: ") + errors.Message);
  return jpeg;
}

}  // namespace kalvora::chart::detail
