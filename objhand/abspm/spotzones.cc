#include "objhand/abspm/spotzones.h"

#include <algorithm>
#include <cstring>

#include "objhand/common/subheap.h"
#include "shared/coding.h"

namespace obj {

namespace {

int16_t CorpusFailure(ObjectStream* object, uint16_t code) {
  return SetCorpusErrorText(static_cast<int16_t>(code), object->ErrorText());
}

bool IsDroppedKind(const char* kind) {
  return CompareTextNoCase(kind, "Named Popup", CRP_NAME_SIZE) == 0 ||
         CompareTextNoCase(kind, "End Note", CRP_NAME_SIZE) == 0;
}

uint16_t KindLength(const SpotZone& zone) {
  return static_cast<uint16_t>(strnlen(zone.link.type, kMaxZoneKindLength));
}

void Append(List* zones, SpotZone* zone) { ListInsert(zones, zones->tail, &zone->node); }

// How a link part read ended.
enum class LinkRead { kComplete, kShort, kFailed, kBadLengths };

// Reads the three lengths, the kind name and the data blocks of a record
// whose record length is recordLength into zone, which has room for
// recordLength - 14 data bytes. remaining counts down what is read.
LinkRead ReadZoneLink(ObjectStream* object, SpotZone* zone, uint32_t recordLength,
                      uint32_t* remaining, uint16_t* code) {
  const auto part = [&](void* buffer, uint32_t count, uint32_t* got) {
    *got = 0;
    *code = object->Read(buffer, count, got);
    if (*code != 0) return LinkRead::kFailed;
    *got = std::min(*got, count);
    *remaining -= std::min(*got, *remaining);
    return *got < count ? LinkRead::kShort : LinkRead::kComplete;
  };
  uint8_t lengths[6];
  uint32_t got = 0;
  LinkRead state = part(lengths, sizeof lengths, &got);
  if (state != LinkRead::kComplete) return state;
  const uint16_t n = DecodeFixed16(lengths);
  const uint16_t d1 = DecodeFixed16(lengths + 2);
  const uint16_t d2 = DecodeFixed16(lengths + 4);
  // The lengths must add up to the record's, and the name fit the link
  // record: otherwise nothing of the record is trusted.
  if (n > kMaxZoneKindLength || kZoneFixedSize + uint32_t{n} + d1 + d2 != recordLength) {
    return LinkRead::kBadLengths;
  }
  state = part(zone->link.type, n, &got);
  zone->link.type[got] = 0;
  if (state != LinkRead::kComplete) return state;
  uint8_t* data = zone->Data();
  if (d1 != 0) {
    state = part(data, d1, &got);
    zone->link.dataLength = static_cast<uint16_t>(got);
    zone->link.data = got ? data : nullptr;
    if (state != LinkRead::kComplete) return state;
  }
  if (d2 != 0) {
    state = part(data + d1, d2, &got);
    zone->link.targetLength = static_cast<uint16_t>(got);
    zone->link.target = got ? data + d1 : nullptr;
    if (state != LinkRead::kComplete) return state;
  }
  return LinkRead::kComplete;
}

// Whether a pixel lies in the ellipse of width w and height h (both above
// 0) whose centre is half the doubled offsets mx and my away from the
// pixel's centre: the display fills a pixel when its centre is inside the
// ellipse or on it, (mx h)^2 + (my w)^2 <= (w h)^2. The offsets of pixels
// inside the rectangle are below 2^17 and the sizes below 2^16, so the
// sums fit 128 bits.
bool InEllipse(int64_t w, int64_t h, int64_t mx, int64_t my) {
  using Wide = unsigned __int128;
  const Wide ww = Wide(w * w), hh = Wide(h * h);
  return Wide(mx * mx) * hh + Wide(my * my) * ww <= ww * hh;
}

// Whether the display's region of the zone's shape holds the pixel, worked
// out from the rectangle alone: a region as large as the 16-bit plane takes
// megabytes and milliseconds to make, and a stored spotmap may stack
// thousands of such zones under one point. The rectangle's sides may come
// in either order; its right and bottom edges lie outside.
bool ShapeHolds(const SpotZone& zone, int x, int y) {
  const int64_t left = std::min(zone.left, zone.right), right = std::max(zone.left, zone.right);
  const int64_t top = std::min(zone.top, zone.bottom), bottom = std::max(zone.top, zone.bottom);
  if (x < left || x >= right || y < top || y >= bottom) return false;
  const int64_t width = right - left, height = bottom - top;
  switch (zone.shape) {
    case kZoneRectangle:
      return true;
    case kZoneEllipse:
      return InEllipse(width, height, 2 * x + 1 - (left + right), 2 * y + 1 - (top + bottom));
    case kZoneRounded: {
      // Corners are quarters of a 16 by 16 ellipse (narrower in a smaller
      // rectangle): the rows of its upper half over the top rows, of its
      // lower half over the bottom rows, each row's span widened to the
      // rectangle's width; the rows between are whole.
      const int64_t w = std::min<int64_t>(kZoneCorner, width);
      const int64_t h = std::min<int64_t>(kZoneCorner, height);
      if (w < 2 || h < 2) return true;
      int64_t cornerTop;
      if (y < top + h / 2) {
        cornerTop = top;
      } else if (y >= bottom - h / 2) {
        cornerTop = bottom - h;
      } else {
        return true;
      }
      const int64_t widen = width - w;
      int64_t mx = 2 * x + 1 - (2 * left + w);
      if (mx > 2 * widen) {
        mx -= 2 * widen;  // right of the widening: the ellipse's right side
      } else if (mx >= 0) {
        // Inside the widening: in the row when the row has any pixel, that
        // is when the pixel nearest the corner ellipse's centre is in it.
        mx = w % 2 ? 0 : 1;
      }
      return InEllipse(w, h, mx, 2 * y + 1 - (2 * cornerTop + h));
    }
    default:
      return false;
  }
}

}  // namespace

uint16_t MemoryObjectStream::Seek(uint32_t offset) {
  m_position = offset;
  return 0;
}

uint16_t MemoryObjectStream::Skip(uint32_t count) {
  m_position += count;
  return 0;
}

uint16_t MemoryObjectStream::Read(void* buffer, uint32_t count, uint32_t* got) {
  const size_t left = m_position < m_bytes->size() ? m_bytes->size() - m_position : 0;
  const size_t n = std::min<size_t>(left, count);
  if (n) std::memcpy(buffer, m_bytes->data() + m_position, n);
  m_position += n;
  *got = static_cast<uint32_t>(n);
  return 0;
}

uint16_t MemoryObjectStream::Write(const void* buffer, uint32_t count) {
  if (m_position + count > m_bytes->size()) m_bytes->resize(m_position + count);
  if (count) std::memcpy(m_bytes->data() + m_position, buffer, count);
  m_position += count;
  return 0;
}

uint16_t MemoryObjectStream::Size(uint32_t* size) {
  *size = static_cast<uint32_t>(std::min<size_t>(m_bytes->size(), UINT32_MAX));
  return 0;
}

SpotZone* AllocZone(size_t extra) {
  void* block = SubHeapAlloc(nullptr, sizeof(SpotZone) + extra);
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(SpotZone) + extra);
  auto* zone = static_cast<SpotZone*>(block);
  zone->link.size = CRP_LINK_SIZE;
  return zone;
}

void FreeZone(SpotZone* zone) {
  if (!zone) return;
  if (zone->region) DeleteObject(zone->region);
  SubHeapFree(zone);
}

HRGN MakeZoneRegion(uint8_t shape, int left, int top, int right, int bottom) {
  switch (shape) {
    case kZoneRectangle:
      return CreateRectRgn(left, top, right, bottom);
    case kZoneRounded:
      return CreateRoundRectRgn(left, top, right, bottom, kZoneCorner, kZoneCorner);
    case kZoneEllipse:
      return CreateEllipticRgn(left, top, right, bottom);
    default:
      return nullptr;
  }
}

int16_t ReadSpotmapHeader(ObjectStream* object, SpotmapLayout* layout) {
  if (const uint16_t code = object->Seek(0)) return CorpusFailure(object, code);
  uint8_t header[kSpotmapHeaderSize];
  uint32_t got = 0;
  if (const uint16_t code = object->Read(header, sizeof header, &got)) {
    return CorpusFailure(object, code);
  }
  if (got < sizeof header) return 0;
  if (std::memcmp(header, kSpotmapMagic, sizeof kSpotmapMagic) != 0) {
    return SetErrorTextId(kUiNotSpotmap);
  }
  layout->imageLength = DecodeFixed32(header + 8);
  layout->zoneBytes = DecodeFixed32(header + 12);
  layout->imageOffset = kSpotmapHeaderSize;
  // An image length that runs past 32 bits leaves no room for zones.
  layout->zoneOffset = layout->imageLength <= UINT32_MAX - kSpotmapHeaderSize
                           ? kSpotmapHeaderSize + layout->imageLength
                           : UINT32_MAX;
  if (layout->zoneOffset == UINT32_MAX) layout->zoneBytes = 0;
  return 0;
}

int16_t ReadSpotmapZones(ObjectStream* object, SpotmapLayout* layout, List* zones) {
  if (layout->imageLength == 0) {
    if (const int16_t result = ReadSpotmapHeader(object, layout)) return result;
  }
  if (layout->zoneBytes == 0) {
    const uint16_t code = object->Seek(layout->imageOffset);
    return code ? CorpusFailure(object, code) : 0;
  }
  if (const uint16_t code = object->Seek(layout->zoneOffset)) return CorpusFailure(object, code);
  uint32_t remaining = layout->zoneBytes;
  while (remaining != 0) {
    uint8_t prefix[kZonePrefixSize];
    uint32_t got = 0;
    if (const uint16_t code = object->Read(prefix, sizeof prefix, &got)) {
      return CorpusFailure(object, code);
    }
    if (got < sizeof prefix) return 0;
    remaining -= std::min(remaining, kZonePrefixSize);
    const uint8_t shape = prefix[0];
    const uint32_t length = DecodeFixed32(prefix + 1);
    if (shape == 0) return 0;
    // A record that claims more than the zone bytes left cannot be passed
    // over safely: the list ends there.
    if (length > remaining) return 0;
    const bool known = shape == kZoneRectangle || shape == kZoneRounded || shape == kZoneEllipse;
    // A record longer than the longest name and two blocks can hold cannot
    // be one whose lengths add up: it is passed over without a node.
    constexpr uint32_t kLongestRecord = kZoneFixedSize + kMaxZoneKindLength + 2u * UINT16_MAX;
    if (!known || length < kZoneFixedSize || length > kLongestRecord) {
      if (const uint16_t code = object->Skip(length)) return CorpusFailure(object, code);
      remaining -= length;
      continue;
    }
    SpotZone* zone = AllocZone(length - kZoneFixedSize);
    if (!zone) return SetErrorTextId(kUiOutOfMemory);
    zone->shape = shape;
    uint8_t rect[8];
    if (const uint16_t code = object->Read(rect, sizeof rect, &got)) {
      FreeZone(zone);
      return CorpusFailure(object, code);
    }
    if (got < sizeof rect) {
      FreeZone(zone);
      return 0;
    }
    remaining -= 8;
    zone->left = static_cast<int16_t>(DecodeFixed16(rect));
    zone->top = static_cast<int16_t>(DecodeFixed16(rect + 2));
    zone->right = static_cast<int16_t>(DecodeFixed16(rect + 4));
    zone->bottom = static_cast<int16_t>(DecodeFixed16(rect + 6));
    uint16_t code = 0;
    switch (ReadZoneLink(object, zone, length, &remaining, &code)) {
      case LinkRead::kFailed:
        FreeZone(zone);
        return CorpusFailure(object, code);
      case LinkRead::kBadLengths: {
        // Passed over by its record length: the rest behind the 14 bytes.
        FreeZone(zone);
        const uint32_t rest = length - kZoneFixedSize;
        if ((code = object->Skip(rest)) != 0) return CorpusFailure(object, code);
        remaining -= rest;
        continue;
      }
      case LinkRead::kShort:
      case LinkRead::kComplete:
        break;
    }
    if (IsDroppedKind(zone->link.type)) {
      FreeZone(zone);
    } else {
      Append(zones, zone);
    }
  }
  return 0;
}

uint32_t ZoneRecordSize(const SpotZone& zone) {
  return kZonePrefixSize + kZoneFixedSize + KindLength(zone) + zone.link.dataLength +
         zone.link.targetLength;
}

int16_t WriteSpotmapHeader(ObjectStream* object, SpotmapLayout* layout, const List& zones) {
  if (const uint16_t code = object->Seek(0)) return CorpusFailure(object, code);
  uint32_t bytes = 0;
  for (auto* z = reinterpret_cast<SpotZone*>(zones.head); z; z = z->Next()) {
    bytes += ZoneRecordSize(*z);
  }
  layout->zoneBytes = bytes;
  layout->imageOffset = kSpotmapHeaderSize;
  layout->zoneOffset = kSpotmapHeaderSize + layout->imageLength;
  uint8_t header[kSpotmapHeaderSize];
  std::memcpy(header, kSpotmapMagic, sizeof kSpotmapMagic);
  EncodeFixed32(header + 8, layout->imageLength);
  EncodeFixed32(header + 12, layout->zoneBytes);
  if (const uint16_t code = object->Write(header, sizeof header)) {
    return CorpusFailure(object, code);
  }
  return 0;
}

int16_t WriteSpotmapZones(ObjectStream* object, SpotmapLayout* layout, const List& zones) {
  if (const int16_t result = WriteSpotmapHeader(object, layout, zones)) return result;
  if (const uint16_t code = object->Seek(layout->zoneOffset)) return CorpusFailure(object, code);
  for (auto* z = reinterpret_cast<SpotZone*>(zones.head); z; z = z->Next()) {
    const uint16_t n = KindLength(*z);
    const uint16_t d1 = z->link.data ? z->link.dataLength : 0;
    const uint16_t d2 = z->link.target ? z->link.targetLength : 0;
    uint8_t fixed[kZonePrefixSize + kZoneFixedSize];
    unsigned char* p = fixed;
    *p++ = z->shape;
    p = PutFixed32(p, kZoneFixedSize + uint32_t{n} + d1 + d2);
    p = PutFixed16(p, static_cast<uint16_t>(z->left));
    p = PutFixed16(p, static_cast<uint16_t>(z->top));
    p = PutFixed16(p, static_cast<uint16_t>(z->right));
    p = PutFixed16(p, static_cast<uint16_t>(z->bottom));
    p = PutFixed16(p, n);
    p = PutFixed16(p, d1);
    PutFixed16(p, d2);
    // The shape and length, the rectangle, the three lengths, then the name
    // and the blocks, each its own write.
    uint16_t code = object->Write(fixed, kZonePrefixSize);
    if (!code) code = object->Write(fixed + kZonePrefixSize, 8);
    if (!code) code = object->Write(fixed + kZonePrefixSize + 8, 6);
    if (!code && n) code = object->Write(z->link.type, n);
    if (!code && d1) code = object->Write(z->link.data, d1);
    if (!code && d2) code = object->Write(z->link.target, d2);
    if (code) return CorpusFailure(object, code);
  }
  return 0;
}

int CopyZoneList(List* destination, const List& source) {
  for (auto* z = reinterpret_cast<SpotZone*>(source.head); z; z = z->Next()) {
    const uint16_t d1 = z->link.data ? z->link.dataLength : 0;
    const uint16_t d2 = z->link.target ? z->link.targetLength : 0;
    SpotZone* copy = AllocZone(size_t{d1} + d2);
    if (!copy) {
      FreeZoneList(destination);
      return 0;
    }
    const ListNode links = copy->node;
    std::memcpy(copy, z, sizeof *z);
    copy->node = links;
    copy->region = nullptr;
    copy->link.data = d1 ? copy->Data() : nullptr;
    copy->link.target = d2 ? copy->Data() + d1 : nullptr;
    copy->link.dataLength = d1;
    copy->link.targetLength = d2;
    if (d1) std::memcpy(copy->Data(), z->link.data, d1);
    if (d2) std::memcpy(copy->Data() + d1, z->link.target, d2);
    Append(destination, copy);
  }
  return 1;
}

void FreeZoneList(List* zones) {
  while (ListNode* head = zones->head) {
    ListRemove(zones, head);
    FreeZone(reinterpret_cast<SpotZone*>(head));
  }
}

SpotZone* HitTestZones(const List& zones, int x, int y) {
  for (auto* z = reinterpret_cast<SpotZone*>(zones.head); z; z = z->Next()) {
    if (ShapeHolds(*z, x, y)) return z;
  }
  return nullptr;
}

}  // namespace obj
