// Checks one tree page (leaf or node) from outside bytes and reads every
// entry range it gives. Only the corrupt-structure error may come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server3/storage/btree.h"
#include "shared/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t page[4096] = {};
  std::memcpy(page, data, size < sizeof page ? size : sizeof page);
  try {
    const v3::TreePage p = v3::ParseTreePage(page, 3);
    unsigned sum = 0;
    for (const auto& [begin, end] : p.ranges) {
      if (begin > end || end > sizeof page) std::abort();
      for (size_t i = begin; i < end; ++i) sum += page[i];
    }
    if (p.type == v3::kPageNode && p.children.size() != p.ranges.size() + 1) std::abort();
    (void)sum;
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  return 0;
}
