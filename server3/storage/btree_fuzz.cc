// Checks one tree page (leaf or node) from outside bytes and reads every
// entry range it gives; each item of a leaf is then decoded as every item
// class at layers 0 and 2. Only the corrupt-structure error may come back,
// and an item that decodes stores a form that decodes to itself and sorts
// equal to the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "server3/storage/bitems.h"
#include "server3/storage/btree.h"
#include "shared/exception.h"

namespace {

std::unique_ptr<v3::BTreeItem> Make(uint16_t kind) {
  if (kind <= v3::kIDBRecordPersistentIDMap)
    return std::unique_ptr<v3::BTreeItem>(v3::CFactory::Manufacture(kind));
  return std::unique_ptr<v3::BTreeItem>(v3::MakeLockItem(kind));
}

void Items(const uint8_t* blob, size_t size) {
  for (uint16_t options : {0, 1}) {
    v3::BItemDefOptionsSwitch(options);
    for (uint16_t kind = 1; kind <= v3::kLastLockType; ++kind) {
      if (kind > v3::kIDBRecordPersistentIDMap && kind < v3::kFirstLockType) continue;
      for (uint16_t layer : {0, 2}) {
        std::unique_ptr<v3::BTreeItem> item = Make(kind);
        if (!item) std::abort();
        item->setLayer(layer);
        try {
          item->readBlob(blob, size);
        } catch (const CException& e) {
          if (e.GetType() != 1) std::abort();
          continue;
        }
        if (item->compWithBlob(blob, size) != 0) std::abort();
        std::vector<uint8_t> stored(item->sizeBlob());
        item->writeBlob(stored.data());
        std::unique_ptr<v3::BTreeItem> again = Make(kind);
        again->setLayer(layer);
        again->readBlob(stored.data(), stored.size());
        std::vector<uint8_t> twice(again->sizeBlob());
        again->writeBlob(twice.data());
        if (twice != stored) std::abort();
      }
    }
  }
  v3::BItemDefOptionsSwitch(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t page[4096] = {};
  std::memcpy(page, data, size < sizeof page ? size : sizeof page);
  try {
    const v3::TreePage p = v3::ParseTreePage(page, 3);
    unsigned sum = 0;
    for (const auto& [begin, end] : p.ranges) {
      if (begin > end || end > sizeof page) std::abort();
      for (size_t i = begin; i < end; ++i) sum += page[i];
      if (p.type == v3::kPageLeaf) Items(page + begin, end - begin);
    }
    if (p.type == v3::kPageNode && p.children.size() != p.ranges.size() + 1) std::abort();
    (void)sum;
  } catch (const CException& e) {
    if (e.GetType() != 1) std::abort();
  }
  return 0;
}
