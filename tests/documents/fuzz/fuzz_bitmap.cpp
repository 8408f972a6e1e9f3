// Fuzz target: loading an image blob ("BM" or "SP") from arbitrary bytes, then
// converting and saving whatever loaded.
#include "documents/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace kalvora;
using namespace kalvora::documents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TcsBitmap bmp;
  try {
    TMemoryStream in(std::span<const std::uint8_t>(data, size));
    bmp.LoadFromStream(in);
  } catch (const EStreamError&) {
    return 0;
  } catch (const ECompressorException&) {
    return 0;
  }
  if (bmp.GetEmpty()) return 0;
  // Keep the conversions cheap: huge (sparse) images are only saved and reloaded.
  const bool small =
      static_cast<std::uint64_t>(bmp.GetWidth()) * static_cast<std::uint64_t>(bmp.GetHeight()) <= (1u << 20);
  if (small) {
    if (bmp.IsMonochrome()) (void)bmp.ToMonochrome();
    (void)bmp.ToRGB24();
    for (TCompressionLevel method : {TCompressionLevel::cmNone, TCompressionLevel::cmLZRW1KH}) {
      bmp.Compression = method;
      TMemoryStream out;
      bmp.SaveToStream(out);
      out.SetPosition(0);
      TcsBitmap back;
      back.LoadFromStream(out);
      if (back.GetEmpty() || !std::ranges::equal(back.Pixels(), bmp.Pixels()) ||
          !std::ranges::equal(back.GetColorTable(), bmp.GetColorTable()))
        std::abort();  // what loaded must save and load unchanged
    }
  }
  return 0;
}
