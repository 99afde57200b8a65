// Fuzz target of the decompressor: any input is either refused with a code or
// decoded. Both the input itself and what it decodes to must come back
// unchanged through implode and explode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dcl/dcl.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  size_t chunk;
};

struct Io {
  Reader in;
  std::vector<uint8_t> out;
};

int32_t Read(uint8_t* buffer, uint32_t size, void* caller) {
  Reader& r = static_cast<Io*>(caller)->in;
  size_t n = r.size - r.pos;
  if (n > size) n = size;
  if (n > r.chunk) n = r.chunk;
  if (n > 0) std::memcpy(buffer, r.data + r.pos, n);
  r.pos += n;
  return static_cast<int32_t>(n);
}

int32_t Write(const uint8_t* buffer, uint32_t size, void* caller) {
  auto& out = static_cast<Io*>(caller)->out;
  out.insert(out.end(), buffer, buffer + size);
  return 0;
}

// Output beyond this is not checked by a second round, to keep runs quick.
constexpr size_t kRecheckLimit = 1 << 16;

// Implodes `plain` and explodes the result, which must give `plain` back.
void CheckRoundTrip(const std::vector<uint8_t>& plain, uint32_t type, uint32_t dict, size_t chunk,
                    std::vector<uint8_t>& work) {
  Io packed{{plain.data(), plain.size(), 0, chunk}, {}};
  if (plat::DclImplode(Read, Write, work.data(), &packed, type, dict) != plat::kDclOk) abort();
  Io again{{packed.out.data(), packed.out.size(), 0, chunk}, {}};
  if (plat::DclExplode(Read, Write, work.data(), &again) != plat::kDclOk) abort();
  if (again.out != plain) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> work(plat::kDclWorkSize);
  if (size == 0) return 0;
  // The first byte chooses how the input is handed over, and the type and
  // dictionary size of the round trips.
  const size_t chunk = data[0] == 0 ? size : data[0];
  const uint32_t dict = 1024u << (data[0] % 3);
  Io io{{data + 1, size - 1, 0, chunk}, {}};
  const int rc = plat::DclExplode(Read, Write, work.data(), &io);

  // The input as data to compress.
  CheckRoundTrip(std::vector<uint8_t>(data + 1, data + size), data[0] & 1, dict, chunk, work);
  // What decoded, compressed again.
  if (rc == plat::kDclOk && io.out.size() <= kRecheckLimit)
    CheckRoundTrip(io.out, (data[0] >> 1) & 1, dict, chunk, work);
  return 0;
}
