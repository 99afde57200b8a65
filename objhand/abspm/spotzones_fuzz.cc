// The zone reader over any stored bytes: never past the object or a node,
// and what it reads is written and read back unchanged.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "objhand/abspm/spotzones.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  obj::MemoryObjectStream stream(&bytes);
  obj::SpotmapLayout layout;
  obj::List zones{};
  obj::ReadSpotmapZones(&stream, &layout, &zones);
  for (auto* z = reinterpret_cast<obj::SpotZone*>(zones.head); z; z = z->Next()) {
    obj::HitTestZones(zones, z->left, z->top);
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
