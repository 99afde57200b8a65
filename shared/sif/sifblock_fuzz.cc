// Arbitrary bytes read as a run of blocks (each a code byte, then the
// block) in memory, and their length fields read again a byte at a time:
// besides the sanitizers it checks that every block lies within the input,
// that the reader steps exactly over header and data, and that both ways of
// reading a length agree.
#include <cstdint>
#include <cstdlib>

#include "shared/sif/sifblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    const uint8_t code = *p++;
    const uint8_t* start = p;
    sif::Block block;
    if (!sif::ReadBlock(p, end, code, &block)) {
      if (p != start) abort();
      break;
    }
    if (block.code != code || block.subtype != start[0]) abort();
    if (block.data != start + block.headerSize || p != block.data + block.length || p > end) abort();
    const uint8_t* at = start + 1;
    unsigned length = 0;
    const bool whole = sif::ReadLength(
        [&](uint8_t* byte) {
          *byte = *at++;
          return true;
        },
        &length);
    if (!whole || length != block.length || at != block.data) abort();
    if (length > 0x7FFF) abort();
  }
  return 0;
}
