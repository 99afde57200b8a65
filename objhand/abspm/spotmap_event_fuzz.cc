// Mouse messages over the zones of any stored spotmap, as OBJ_EVENTHANDLER
// hands them on: the first 64 bytes are 16 messages (kind, x, y and the
// button state), the rest is the stored object. Every link handed to the
// host must be readable for the lengths it tells.
#include <cstdint>
#include <vector>

#include "objhand/abspm/spotmapobject.h"

namespace {

int16_t ReadLink(CLIENT*, uint16_t, void* data, uint16_t, uint16_t) {
  const auto* info = static_cast<const ZoneClickInfo*>(data);
  uint32_t sum = 0;
  for (size_t i = 0; info->link->type[i] && i < sizeof info->link->type; ++i)
    sum += info->link->type[i];
  for (uint16_t i = 0; info->link->data && i < info->link->dataLength; ++i)
    sum += info->link->data[i];
  for (uint16_t i = 0; info->link->target && i < info->link->targetLength; ++i) {
    sum += info->link->target[i];
  }
  return static_cast<int16_t>(sum & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMessages = 16;
  if (size < 4 * kMessages) return 0;
  std::vector<uint8_t> bytes(data + 4 * kMessages, data + size);
  obj::MemoryObjectStream stream(&bytes);
  obj::SpotmapState spotmap;
  obj::ReadSpotmapZones(&stream, &spotmap.layout, &spotmap.zones);
  CLIENT client{&ReadLink};
  const uint16_t kinds[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
  for (size_t i = 0; i < kMessages; ++i) {
    const uint8_t* m = data + 4 * i;
    const int x = static_cast<int8_t>(m[1]) * 2, y = static_cast<int8_t>(m[2]) * 2;
    obj::HandleZoneMessage(spotmap, &client, nullptr, m[3] & 7, m[3] >> 3, kinds[m[0] & 3], m[3],
                           MAKELPARAM(x, y));
  }
  obj::FreeZoneList(&spotmap.zones);
  return 0;
}
