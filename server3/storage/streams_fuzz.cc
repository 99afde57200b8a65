// Reads outside bytes as a compressed resource, a value list and a set stream. Only the
// corrupt-structure error may come back.
#include <cstdint>
#include <cstdlib>

#include "server3/storage/streams.h"
#include "shared/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    if (v3::ReadCompressedResource(data, size, 1u << 16).size() > (1u << 16)) std::abort();
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  try {
    if (v3::ReadList(data, size, 4096).size() > 4096) std::abort();
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  try {
    if (v3::ReadSet(data, size, 1u << 16).size() > (1u << 16)) std::abort();
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  return 0;
}
