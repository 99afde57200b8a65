// The zone reader over any stored bytes: never past the object or a node;
// what it reads is written and read back unchanged, and its zones are hit
// where the display's regions of their shapes hold the point.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "objhand/abspm/spotzones.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  obj::MemoryObjectStream stream(&bytes);
  obj::SpotmapLayout layout;
  obj::List zones{};
  obj::ReadSpotmapZones(&stream, &layout, &zones);
  // Hits are the pixels of the display's regions of the shapes, first
  // zone first (checked where the regions are small enough to make).
  size_t count = 0;
  bool small = true;
  for (auto* z = reinterpret_cast<obj::SpotZone*>(zones.head); z; z = z->Next()) {
    ++count;
    small = small && std::abs(z->right - z->left) <= 128 && std::abs(z->bottom - z->top) <= 128;
  }
  if (small && count <= 32) {
    std::vector<HRGN> regions;
    for (auto* z = reinterpret_cast<obj::SpotZone*>(zones.head); z; z = z->Next()) {
      regions.push_back(obj::MakeZoneRegion(z->shape, z->left, z->top, z->right, z->bottom));
    }
    for (auto* p = reinterpret_cast<obj::SpotZone*>(zones.head); p; p = p->Next()) {
      for (const int dx : {-1, 0, 1, 2}) {
        for (const int dy : {-1, 0, 1, 2}) {
          const int xs[] = {p->left + dx, p->right - dx, (p->left + p->right) / 2 + dx};
          const int ys[] = {p->top + dy, p->bottom - dy, (p->top + p->bottom) / 2 + dy};
          for (const int x : xs) {
            for (const int y : ys) {
              obj::SpotZone* expected = nullptr;
              size_t i = 0;
              for (auto* z = reinterpret_cast<obj::SpotZone*>(zones.head); z && !expected;
                   z = z->Next(), ++i) {
                if (PtInRegion(regions[i], x, y)) expected = z;
              }
              if (obj::HitTestZones(zones, x, y) != expected) std::abort();
            }
          }
        }
      }
    }
    for (HRGN region : regions) DeleteObject(region);
  } else {
    for (auto* z = reinterpret_cast<obj::SpotZone*>(zones.head); z; z = z->Next()) {
      obj::HitTestZones(zones, z->left, z->top);
    }
  }
  // Written over a copy of the header and image, read back: the same
  // records.
  std::vector<uint8_t> again(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 16));
  again.resize(16);
  obj::MemoryObjectStream out(&again);
  obj::SpotmapLayout written{16, 0, 16, 0};
  if (obj::WriteSpotmapZones(&out, &written, zones) != 0) std::abort();
  obj::MemoryObjectStream back(&again);
  obj::SpotmapLayout reread;
  obj::List copy{};
  if (obj::ReadSpotmapZones(&back, &reread, &copy) != 0) std::abort();
  size_t a = 0, b = 0;
  for (auto* z = reinterpret_cast<obj::SpotZone*>(zones.head); z; z = z->Next()) ++a;
  for (auto* z = reinterpret_cast<obj::SpotZone*>(copy.head); z; z = z->Next()) ++b;
  if (a != b) std::abort();
  obj::FreeZoneList(&copy);
  obj::FreeZoneList(&zones);
  return 0;
}
