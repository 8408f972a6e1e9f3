// Fuzz target: reading a compressed stream from arbitrary bytes.
#include "documents/compressor_stream.h"
#include "documents/lzrw1kh.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kalvora;
using namespace kalvora::documents;

// Bad input may end in one of the four exception types caught below; any other exception escapes
// and fails the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream inner(std::span<const std::uint8_t>(data, size));
  TCompressorStream cs(inner);
  try {
    cs.SetActive(true);
    const std::int64_t total = cs.GetSize();
    if (!cs.Reading()) return 0;
    std::vector<std::uint8_t> chunk(40000);
    std::int64_t got = 0;
    for (;;) {
      const std::size_t n = cs.Read(chunk.data(), chunk.size());
      // Counted before the exit test, so a last chunk that also ends reading mode still enters the
      // total.
      got += static_cast<std::int64_t>(n);
      if (n == 0 || !cs.Reading()) break;
    }
    // Skipped when a read throws, so a damaged stream may stop short, but only by an exception.
    if (got != total)  // a stream either fails or delivers all it announced
      std::abort();
  } catch (const ECompressorException&) {
  } catch (const EZlibError&) {
  } catch (const ELZRWCompressor&) {
  } catch (const EStreamError&) {}
  return 0;
}
