// Compact ids from stored queries and link data: any bytes either decode to
// an id whose compact form is exactly those bytes, or are refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crpmgr/codec/compactid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tagCRPID id{};
  const unsigned char* end = CompactIdRead(data, data + size, &id);
  if (!end) return 0;
  unsigned char again[kCompactIdMax];
  const unsigned char* stop = CompactIdWrite(again, &id);
  const size_t n = static_cast<size_t>(end - data);
  if (static_cast<size_t>(stop - again) != n || std::memcmp(again, data, n) != 0) abort();
  for (size_t i = 0; i < n; ++i) {
    if (again[i] == 0) abort();
  }
  return 0;
}
