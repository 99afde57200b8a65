// A stored spotmap as OBJ_LOAD reads it (header, zones, the picture into a
// block, identified and imported when a filter is registered), then mouse
// messages over its zones as OBJ_EVENTHANDLER hands them on. The first 12
// bytes are six points; the rest is the stored object.
#include <cstdint>
#include <vector>

#include "objhand/abspm/spotmapobject.h"

namespace {

class FuzzSpotmap final : public obj::CMetafileObject {
 public:
  int16_t LoadObjectMetafile(HDC) override { return 0; }
};

int16_t Ignore(CLIENT*, uint16_t, void* data, uint16_t, uint16_t) {
  // The link record must be readable for the length it tells.
  const auto* info = static_cast<const ZoneClickInfo*>(data);
  uint32_t sum = 0;
  for (uint16_t i = 0; info->link->data && i < info->link->dataLength; ++i)
    sum += info->link->data[i];
  for (uint16_t i = 0; info->link->target && i < info->link->targetLength; ++i) {
    sum += info->link->target[i];
  }
  return static_cast<int16_t>(sum & 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  std::vector<uint8_t> bytes(data + 12, data + size);
  obj::MemoryObjectStream stream(&bytes);
  obj::SpotmapState spotmap;
  FuzzSpotmap view;
  HDC screen = GetDC(nullptr);
  obj::LoadSpotmapFromStream(&stream, screen, &spotmap, &view.view);
  ReleaseDC(nullptr, screen);
  CLIENT client{&Ignore};
  const uint16_t messages[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK};
  for (int i = 0; i < 6; ++i) {
    const int x = static_cast<int8_t>(data[2 * i]);
    const int y = static_cast<int8_t>(data[2 * i + 1]);
    obj::HandleZoneMessage(spotmap, &client, nullptr, 0, 0, messages[i % 3], 0,
                           MAKELPARAM(x * 4, y * 4));
  }
  obj::FreeZoneList(&spotmap.zones);
  return 0;
}
