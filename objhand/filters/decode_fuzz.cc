// One import filter's decoder over arbitrary files of its format
// (FUZZ_DECODER names it): a decoded picture's DIB must hold its rows, and
// the metafile of it must be well formed.
#include <cstdlib>
#include <vector>

#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> dib;
  int width = 0, height = 0;
  if (gf::FUZZ_DECODER(data, size, nullptr, &dib, &width, &height) != 0) return 0;
  if (width <= 0 || height <= 0 || dib.size() < 12) std::abort();
  const std::vector<uint8_t> metafile = gf::DibMetafile(dib.data(), dib.size(), width, height);
  // Header, the window's origin and extent, the DIB record, the end.
  if (metafile.size() != 18 + 10 + 10 + ((dib.size() + 1) & ~size_t{1}) + 28 + 6) std::abort();
  return 0;
}
