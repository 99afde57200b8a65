// Fuzz target of the compressed-form decoders: numbers, 64-bit numbers, ids
// and tumblers read one after the other from the input.
#include <cstdint>

#include "server3/storage/compress.h"
#include "shared/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const uint8_t* p = data;
  for (int round = 0; p < end && round < 64; ++round) {
    try {
      switch (*p++ % 4) {
        case 0: {
          uint32_t v;
          p += v3::Decompress(&v, p, end);
          break;
        }
        case 1: {
          v3::tagUDLONG v;
          p += v3::Decompress(&v, p, end);
          break;
        }
        case 2: {
          v3::tagCRPID id{};
          p += v3::Decompress(&id, p, end);
          break;
        }
        default: {
          v3::CTumbler t;
          p += t.Decompress(p, end);
          uint8_t out[400];
          t.Compress(out);
          break;
        }
      }
    } catch (const CException&) {
      return 0;
    }
  }
  return 0;
}
