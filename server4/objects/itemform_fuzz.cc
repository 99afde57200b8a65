// Fuzz target of the stored item forms: the first byte picks the kind (of 23)
// and the second the key tree; the rest is read as that tree's stored form.
// A form is either refused with the damaged-item error or read within its
// bytes; what was read writes a form of the size it announces, which reads
// back and writes again byte for byte, and whose key compares equal to the
// item's own.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server4/objects/itemforms.h"
#include "shared/exception.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (itemforms::InstallDescriptors(), true);
  (void)installed;
  if (size < 2) return 0;
  const uint16_t kind = data[0] % kItemKinds;
  itemforms::WithItem(kind, [&](CCorpusItem& item) {
    const uint16_t tree = data[1] % item.TreeCount();
    const std::vector<uint8_t> form(data + 2, data + size);
    unsigned read;
    try {
      read = item.Decompress(tree, form.data(), static_cast<unsigned>(form.size()));
    } catch (const CException& e) {
      Check(e.GetType() == 1);
      return;
    }
    Check(read <= form.size());
    const BITEMDESCRIPTOR& d = item.Tree(tree);
    // A removed item is written as the trees write it: key and kept fields.
    const uint16_t status = item.GetObjectStatusWord();
    const uint16_t mask =
        status == kStatusRemoved || status == kStatusParentRemoved ? kElementKey | kElementKept : 0;
    CCompressible& base = item;
    const unsigned length = base.CompressedSize(d.elements, mask);
    std::vector<uint8_t> again(length + 16, 0xA5);
    Check(base.Compress(d.elements, again.data(), mask) == length);
    for (size_t i = length; i < again.size(); ++i) Check(again[i] == 0xA5);
    again.resize(length);
    Check(item.CompareKeysToSeparator(d.elements, again.data(), length) == 0);
    itemforms::WithItem(kind, [&](CCorpusItem& copy) {
      Check(copy.Decompress(tree, again.data(), length) == length);
      std::vector<uint8_t> third(length + 16);
      CCompressible& other = copy;
      third.resize(other.Compress(d.elements, third.data(), mask));
      Check(third == again);
    });
  });
  return 0;
}
