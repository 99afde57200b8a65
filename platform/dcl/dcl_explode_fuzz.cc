// Fuzz target of the decompressor: any input is either refused with a code or
// decoded; what decodes must come back unchanged through implode and explode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> work(plat::kDclWorkSize);
  if (size == 0) return 0;
  // The first byte chooses how the input is handed over.
  const size_t chunk = data[0] == 0 ? size : data[0];
  Io io{{data + 1, size - 1, 0, chunk}, {}};
  const int rc = plat::DclExplode(Read, Write, work.data(), &io);
  if (rc != plat::kDclOk || io.out.size() > kRecheckLimit) return 0;

  const std::vector<uint8_t> plain = std::move(io.out);
  for (uint32_t type : {plat::kDclBinary, plat::kDclAscii}) {
    Io packed{{plain.data(), plain.size(), 0, 4096}, {}};
    if (plat::DclImplode(Read, Write, work.data(), &packed, type, 4096) != plat::kDclOk) abort();
    Io again{{packed.out.data(), packed.out.size(), 0, 4096}, {}};
    if (plat::DclExplode(Read, Write, work.data(), &again) != plat::kDclOk) abort();
    if (again.out != plain) abort();
  }
  return 0;
}
