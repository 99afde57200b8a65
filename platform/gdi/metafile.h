// Windows metafiles: the header check, the player and the recorder behind
// metafile contexts. Records are read and written byte by byte; see
// doc/metafiles.md for the records each side knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "arborgdi.h"

namespace gdi {

// Record functions.
enum MetaFunction : uint16_t {
  kMetaEof = 0x0000,
  kMetaSaveDc = 0x001E,
  kMetaRealizePalette = 0x0035,
  kMetaSetPalEntries = 0x0037,
  kMetaCreatePalette = 0x00F7,
  kMetaSetBkMode = 0x0102,
  kMetaSetMapMode = 0x0103,
  kMetaSetRop2 = 0x0104,
  kMetaSetRelAbs = 0x0105,
  kMetaSetPolyFillMode = 0x0106,
  kMetaSetStretchBltMode = 0x0107,
  kMetaSetTextCharExtra = 0x0108,
  kMetaRestoreDc = 0x0127,
  kMetaInvertRegion = 0x012A,
  kMetaPaintRegion = 0x012B,
  kMetaSelectClipRegion = 0x012C,
  kMetaSelectObject = 0x012D,
  kMetaSetTextAlign = 0x012E,
  kMetaResizePalette = 0x0139,
  kMetaDibCreatePatternBrush = 0x0142,
  kMetaDeleteObject = 0x01F0,
  kMetaCreatePatternBrush = 0x01F9,
  kMetaSetBkColor = 0x0201,
  kMetaSetTextColor = 0x0209,
  kMetaSetTextJustification = 0x020A,
  kMetaSetWindowOrg = 0x020B,
  kMetaSetWindowExt = 0x020C,
  kMetaSetViewportOrg = 0x020D,
  kMetaSetViewportExt = 0x020E,
  kMetaOffsetWindowOrg = 0x020F,
  kMetaOffsetViewportOrg = 0x0211,
  kMetaLineTo = 0x0213,
  kMetaMoveTo = 0x0214,
  kMetaOffsetClipRgn = 0x0220,
  kMetaFillRegion = 0x0228,
  kMetaSetMapperFlags = 0x0231,
  kMetaSelectPalette = 0x0234,
  kMetaCreatePenIndirect = 0x02FA,
  kMetaCreateFontIndirect = 0x02FB,
  kMetaCreateBrushIndirect = 0x02FC,
  kMetaPolygon = 0x0324,
  kMetaPolyline = 0x0325,
  kMetaScaleWindowExt = 0x0410,
  kMetaScaleViewportExt = 0x0412,
  kMetaExcludeClipRect = 0x0415,
  kMetaIntersectClipRect = 0x0416,
  kMetaEllipse = 0x0418,
  kMetaFloodFill = 0x0419,
  kMetaRectangle = 0x041B,
  kMetaSetPixel = 0x041F,
  kMetaFrameRegion = 0x0429,
  kMetaAnimatePalette = 0x0436,
  kMetaTextOut = 0x0521,
  kMetaPolyPolygon = 0x0538,
  kMetaExtFloodFill = 0x0548,
  kMetaRoundRect = 0x061C,
  kMetaPatBlt = 0x061D,
  kMetaEscape = 0x0626,
  kMetaCreateRegion = 0x06FF,
  kMetaArc = 0x0817,
  kMetaPie = 0x081A,
  kMetaChord = 0x0830,
  kMetaBitBlt = 0x0922,
  kMetaDibBitBlt = 0x0940,
  kMetaExtTextOut = 0x0A32,
  kMetaStretchBlt = 0x0B23,
  kMetaDibStretchBlt = 0x0B41,
  kMetaSetDibToDev = 0x0D33,
  kMetaStretchDib = 0x0F43,
};

// Whether bytes begin with a metafile header we take (type 1 or 2, header
// of 9 words, version 0x100 or 0x300) and are long enough for it.
bool IsMetafileHeader(const uint8_t* bytes, size_t size);
// Plays the metafile's records on the context. False when a record was
// damaged (its size runs past the end or is below 3 words); the records
// before it have been played.
bool PlayRecords(HDC dc, const std::vector<uint8_t>& bytes);

// The records of a metafile context, and the object table they use.
class MetaRecorder {
 public:
  // Appends a record of the function with 16-bit parameters.
  void Record(uint16_t function, const std::vector<uint16_t>& params);
  // The same with raw bytes after the 16-bit parameters (padded to even).
  void Record(uint16_t function, const std::vector<uint16_t>& params, const uint8_t* tail,
              size_t size);
  // The slot of an object in the metafile's table, -1 when it has none.
  int SlotOf(const void* object) const;
  // Puts the object in the lowest free slot (after its creation record).
  int AddSlot(const void* object);
  // Gives the object's slot back (after its deletion record).
  void FreeSlot(const void* object);
  // The finished metafile: header, records, end record.
  std::vector<uint8_t> Finish(bool disk);

 private:
  std::vector<uint8_t> m_records;
  std::unordered_map<const void*, int> m_slots;  // object -> slot
  std::set<int> m_free;                          // free slots below m_used
  int m_used = 0;                                // slots ever taken
  uint32_t m_maxRecord = 3;
};

// Helpers for recorders: a COLORREF as two words, low first.
inline void PushColor(std::vector<uint16_t>* p, uint32_t color) {
  p->push_back(static_cast<uint16_t>(color));
  p->push_back(static_cast<uint16_t>(color >> 16));
}

}  // namespace gdi
