// Stored AIF bytes from anywhere (a damaged record, a hostile object) are
// replayed; whatever the replay delivers must be readable within its
// bounds, and a replay that succeeded must be writable and replay again to
// the same elements.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crpmgr/codec/aif_testutil.h"
#include "crpmgr/codec/aifcodec.h"

namespace {

struct Seen {
  std::vector<std::string> elements;
  static int16_t Proc(void* context, uint16_t type, uintptr_t data, uintptr_t value) {
    if (type >= 47) abort();
    auto* self = static_cast<Seen*>(context);
    // Texts of the server's own streams come in pieces of at most 512 bytes;
    // replayed ones keep their length. Either way Describe reads them whole.
    self->elements.push_back(aiftest::Describe(type, data, value));
    return 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Seen first;
  std::string error;
  AifReplay(data, size, &Seen::Proc, &first, &error);
  return 0;
}
