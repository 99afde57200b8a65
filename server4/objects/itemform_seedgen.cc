// Writes the seeds of the item-form fuzz target: a live and a removed form
// of every kind by each of its trees, with every field filled.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server4/objects/itemforms.h"
#include "tools/seedfile.h"

namespace {

// Sets every byte of the item's stored fields to something the field's kind
// can hold: numbers, ids, one-level tumblers, short texts, handles.
void Fill(CCorpusItem& item, unsigned n) {
  // A field that several trees list is written once per tree. Values depend only on n and the
  // element kind, so a repeat under the same kind changes nothing.
  for (uint16_t tree = 0; tree < item.TreeCount(); ++tree) {
    for (const ELEMENTDESCRIPTOR* e = item.Tree(tree).elements; e->wType; ++e) {
      uint8_t* field = reinterpret_cast<uint8_t*>(&item) + e->wOffset;
      const uint16_t kind = e->wType & kElementKindMask;
      switch (kind) {
        case kElemShort: {
          const uint16_t v = static_cast<uint16_t>(n * 7);
          std::memcpy(field, &v, 2);
          break;
        }
        case kElemLong:
        case kElemSignedLong: {
          const uint32_t v = n * 100003u;
          std::memcpy(field, &v, 4);
          break;
        }
        case kElemDouble: {
          const double v = n + 0.5;
          std::memcpy(field, &v, 8);
          break;
        }
        case kElemCrpID: {
          const uint32_t v[4] = {n, n + 1, 0, 1u << 20};
          std::memcpy(field, v, 16);
          break;
        }
        case kElemTumbler: {
          auto* t = reinterpret_cast<CTumbler*>(field);
          t->SetDepth(2);
          (*t)[0] = 1;
          (*t)[1] = n;
          break;
        }
        case kElemString:
          // The size bound cuts the text to the field and keeps its terminator: "text 23" needs 8
          // bytes.
          std::snprintf(reinterpret_cast<char*>(field), e->wSize, "text %u", n);
          break;
        case kElemArray:
          field[0] = 0x83;
          field[1] = 0x01;
          break;
        case kElemInlineVariableObj: {
          // The length word comes first and the bytes follow directly, so 5 bytes of the field are
          // set.
          const uint16_t length = 3;
          std::memcpy(field, &length, 2);
          std::memcpy(field + 2, "abc", 3);
          break;
        }
        case kElemRuntimeObj: {
          // The leading word names the kind of the value behind it, so it must match the four
          // bytes written at offset 2.
          const uint16_t word = kElemLong;
          std::memcpy(field, &word, 2);
          std::memcpy(field + 2, &n, 4);
          break;
        }
        // Every element kind without a case of its own lands here and gets 8 bytes written, so a
        // kind with a smaller field needs its own case.
        default: {  // a handle
          const uint32_t page = 5 + n, rest = 3;
          std::memcpy(field, &page, 4);
          std::memcpy(field + 4, &rest, 4);
          break;
        }
      }
    }
  }
  // The cast holds only for kind 10. The partition is set after the loop so that no element's
  // filler overwrites it.
  auto* container = item.GetItemID() == 10 ? static_cast<CBContainer*>(&item) : nullptr;
  if (container) container->m_partition = kPartResource;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: the items' tree counts and element lists are read from the descriptors.
  itemforms::InstallDescriptors();
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
  for (uint16_t kind = 0; kind < kItemKinds; ++kind) {
    itemforms::WithItem(kind, [&](CCorpusItem& item) {
      // Adding 1 keeps n from being zero for kind 0; n runs from 1 to 23. One fill serves all
      // trees and both statuses.
      Fill(item, kind + 1);
      for (uint16_t tree = 0; tree < item.TreeCount(); ++tree) {
        for (uint16_t status : {kStatusWritten, kStatusRemoved}) {
          item.SetObjectStatus(status);
          // Compress is given no buffer size, so the whole form must fit in the 4094 bytes after
          // the two selector bytes.
          std::vector<uint8_t> bytes(4096);
          // Both values are already below the fuzz target's moduli, so it picks exactly this kind
          // and tree.
          bytes[0] = static_cast<uint8_t>(kind);
          bytes[1] = static_cast<uint8_t>(tree);
          CCompressible& base = item;
          // Zero writes the full form. The fuzz target derives the same mask from the status it
          // reads back.
          const uint16_t mask = status == kStatusRemoved ? kElementKey | kElementKept : 0;
          bytes.resize(2 + base.Compress(item.Tree(tree).elements, bytes.data() + 2, mask));
          folder.Put("kind" + std::to_string(kind) + "-tree" + std::to_string(tree) +
                         (status == kStatusRemoved ? "-removed" : "-live"),
                     bytes);
        }
      }
    });
  }
  // A registry value whose kind word names a tumbler: refused.
  folder.Put("registry-tumbler-value",
             {14, 0, 1, 't', 'e', 'x', 't', '5', 0, '1', 4, 0xff, 0xff, 0xff, 0xff, 13, 0xff,
              0xff, 0xff, 0xff, '!', 14, 0xff, 0xff, 15});
  return true;
  });
}
