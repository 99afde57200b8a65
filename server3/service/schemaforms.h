// The stored forms of version-3 schema definitions and their conversion
// into the server's records. Stored forms (little-endian, packed):
//   character format (21 bytes): 16-bit mask; flags byte (eight on/off
//     attributes); 32-bit font id; two bytes; 16-bit value; two colours
//     (4 bytes each); 16-bit value.
//   character format without mask (19 bytes): the same from the flags byte.
//   paragraph format (162 bytes): a byte; eight 16-bit values; tab count;
//     40 tabs of a 16-bit position and a kind byte; the second values of
//     borders one to four; one border colour; the first values of borders
//     one to four; the shading colour.
// Server records: the character record (60 bytes) and paragraph record
// (238 bytes) of the record stream, each with its size in its first word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace v3 {

inline constexpr size_t kAifChar30Size = 21;
inline constexpr size_t kAifCharNoFlags30Size = 19;
inline constexpr size_t kAifPara30Size = 162;
inline constexpr uint16_t kSrvStyleSize = 20;
inline constexpr uint16_t kSrvParaSize = 238;
inline constexpr uint16_t kSrvCharaSize = 60;

// The name of a font by its id (at most 31 characters are kept).
using FontNameLookup = std::function<std::string(uint32_t fontId)>;

// Stored character format (21 bytes at `stored`) into a character record.
void SrvMgr_AifToSrvChar30(const FontNameLookup& fonts, const uint8_t* stored, uint8_t* chara);
// Stored character format without mask (19 bytes) into a character record.
void SrvMgr_AifToSrvCharNoFlags30(const FontNameLookup& fonts, const uint8_t* stored,
                                  uint8_t* chara);
// Stored paragraph format (162 bytes) into a paragraph record.
void SrvMgr_AifToSrvPara30(const uint8_t* stored, uint8_t* para);
// The paragraph record back into the stored form (162 bytes).
void SrvMgr_SrvToAifPara30(const uint8_t* para, uint8_t* stored);

// The server's field flags from the engine's flags word.
uint16_t FieldFlagsOf(uint16_t engineFlags);

}  // namespace v3
