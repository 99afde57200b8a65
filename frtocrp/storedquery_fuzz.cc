// Stored query bytes from the fuzzer (keyword codes, type bytes, compact
// and decimal ids, names, cut anywhere) decoded in both forms into outputs
// of every size: a result, never a read past the bytes given.
#include <cstdint>
#include <vector>

#include "frtocrp/querytrans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool older = data[0] & 1;
  const uint32_t room = data[0] >> 1;
  // The stored bytes in a block of their own, so that a read past them is
  // seen.
  std::vector<unsigned char> stored(data + 1, data + size);
  std::vector<char> small(room + 1);
  flt::DecodeQuery(nullptr, stored.data(), static_cast<uint32_t>(stored.size()), small.data(), room,
                   older);
  std::vector<char> big(4 * size + 100);
  flt::DecodeQuery(nullptr, stored.data(), static_cast<uint32_t>(stored.size()), big.data(),
                   static_cast<uint32_t>(big.size()), older);
  return 0;
}
