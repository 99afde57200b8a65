// The stored spotmap: a 16-byte header ("ARBORSPM", image length, zone byte
// count), the picture file's bytes, then the zone records (shape, record
// length, rectangle, the link's kind name and two data blocks). The reader
// builds the in-memory zone list, the writer stores it back; both go
// through an object stream, which is the corpus object in the handler and
// a byte buffer in tests and fuzz targets. doc/spotmap.md gives the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arborgdi.h"
#include "crprecords.h"
#include "objhand/common/support.h"

namespace obj {

inline constexpr char kSpotmapMagic[8] = {'A', 'R', 'B', 'O', 'R', 'S', 'P', 'M'};
inline constexpr uint32_t kSpotmapHeaderSize = 16;
// Shape byte and record length in front of every record.
inline constexpr uint32_t kZonePrefixSize = 5;
// Rectangle and the three lengths: what a record length counts besides the
// kind name and the data blocks.
inline constexpr uint32_t kZoneFixedSize = 14;
// The longest kind name a record may carry (the link record holds it with
// its terminating zero).
inline constexpr uint16_t kMaxZoneKindLength = CRP_NAME_SIZE - 1;
inline constexpr uint16_t kUiNotSpotmap = 14;

enum ZoneShape : uint8_t { kZoneRectangle = 2, kZoneRounded = 3, kZoneEllipse = 4 };
// The width and height of the ellipses that round a rounded zone's corners.
inline constexpr int kZoneCorner = 16;

// An open object read and written at a position. Each call answers 0 or the
// corpus library's code; ErrorText is the text of the last failure.
class ObjectStream {
 public:
  virtual ~ObjectStream() = default;
  virtual uint16_t Seek(uint32_t offset) = 0;
  virtual uint16_t Skip(uint32_t count) = 0;
  // Fewer bytes than asked, with 0, at the object's end.
  virtual uint16_t Read(void* buffer, uint32_t count, uint32_t* got) = 0;
  virtual uint16_t Write(const void* buffer, uint32_t count) = 0;
  virtual uint16_t Size(uint32_t* size) = 0;
  virtual const char* ErrorText() = 0;
};

// An object held in a byte buffer that grows as it is written past its end.
class MemoryObjectStream final : public ObjectStream {
 public:
  explicit MemoryObjectStream(std::vector<uint8_t>* bytes) : m_bytes(bytes) {}
  uint16_t Seek(uint32_t offset) override;
  uint16_t Skip(uint32_t count) override;
  uint16_t Read(void* buffer, uint32_t count, uint32_t* got) override;
  uint16_t Write(const void* buffer, uint32_t count) override;
  uint16_t Size(uint32_t* size) override;
  const char* ErrorText() override { return ""; }
  size_t Position() const { return m_position; }

 private:
  std::vector<uint8_t>* m_bytes;
  size_t m_position = 0;
};

// One zone: a node of a doubly linked list, with data block 1 and data
// block 2 directly behind it in the same allocation (the link record's
// pointers point there).
struct SpotZone {
  ListNode node;  // first: the list's links
  uint8_t shape;
  int16_t left, top, right, bottom;
  // The editor's region of the zone (null: none); hit tests work from the
  // shape and rectangle and never need it.
  HRGN region;
  tagCRPLINKA link;

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  SpotZone* Next() const { return reinterpret_cast<SpotZone*>(node.next); }
};

// A zeroed node with room for extra bytes behind it, its link record's size
// word set; null when memory runs out. Freed with FreeZone.
SpotZone* AllocZone(size_t extra);
// Deletes the zone's region and frees the node.
void FreeZone(SpotZone* zone);
// The region of a shape over the rectangle (null for another shape).
HRGN MakeZoneRegion(uint8_t shape, int left, int top, int right, int bottom);

// Where the parts of a stored spotmap lie, from its header.
struct SpotmapLayout {
  uint32_t imageOffset = 0;
  uint32_t imageLength = 0;  // 0: the header is not read yet
  uint32_t zoneOffset = 0;
  uint32_t zoneBytes = 0;
};

// The header: 0 with the layout set; 0 with nothing set for an object
// shorter than 16 bytes (an empty image without zones); 1 with UI string 14
// for another magic; a corpus code with its text.
int16_t ReadSpotmapHeader(ObjectStream* object, SpotmapLayout* layout);
// Appends the stored zones to zones, without regions, so that reading
// costs no more than the bytes read however large the zones (the header
// read first when it was not yet). Records of other shapes, and records whose lengths disagree, are
// passed over by their record length; a record length that runs past the
// zone bytes ends the reading. Zones of kind "Named Popup" and "End Note"
// are dropped. The object is left behind the zones, or at the image when
// there are none. 0, or the header's failure, or a corpus code (the zone
// being read dropped, those before it kept), or 1 with UI string 12512.
int16_t ReadSpotmapZones(ObjectStream* object, SpotmapLayout* layout, List* zones);
// The header for the zone list (the image length kept): 0 or a corpus code.
int16_t WriteSpotmapHeader(ObjectStream* object, SpotmapLayout* layout, const List& zones);
// The header and every zone record in list order: 0 or the first failure.
int16_t WriteSpotmapZones(ObjectStream* object, SpotmapLayout* layout, const List& zones);
// The full size of a zone's record (19 + n + d1 + d2).
uint32_t ZoneRecordSize(const SpotZone& zone);

// Copies every zone of source onto the end of destination, regions left
// out: 1, or 0 with destination emptied when memory ran out.
int CopyZoneList(List* destination, const List& source);
void FreeZoneList(List* zones);

// The first zone from the head whose shape holds the point, or null: the
// pixels the display's region of the shape holds (MakeZoneRegion), worked
// out from the rectangle without making the region.
SpotZone* HitTestZones(const List& zones, int x, int y);

}  // namespace obj
