/*
 * Converts packed schema definitions between their stored layout and the server's fixed-size
 * records, working byte by byte at fixed offsets. Character formats go one way only: both entry
 * points clear the record, write the mask and leave the rest to one shared routine, which fills in
 * the font through the caller's lookup. Paragraph formats go both ways. No state is kept and no
 * length is checked, so the caller must supply buffers of the full sizes.
 */
#include "server3/service/schemaforms.h"

#include <cstring>

#include "server3/storage/pagefile.h"

namespace v3 {

namespace {

// Offsets of the character record.
constexpr size_t kCharaMask = 2;
constexpr size_t kCharaAttributes = 6;
constexpr size_t kCharaFont = 14;
constexpr size_t kCharaFontSize = 32;
constexpr size_t kCharaFontByte1 = 46;
constexpr size_t kCharaFontByte2 = 47;
constexpr size_t kCharaValue9 = 48;
constexpr size_t kCharaColour1 = 50;
constexpr size_t kCharaColour2 = 54;
constexpr size_t kCharaValue12 = 58;

// Offsets of the paragraph record.
constexpr size_t kParaMask = 2;
constexpr size_t kParaValue1 = 6;
constexpr size_t kParaValues = 8;
constexpr size_t kParaTabCount = 24;
constexpr size_t kParaTabs = 26;
constexpr size_t kParaTabEntry = 4;
constexpr size_t kParaBorders = 186;
constexpr size_t kParaBorderEntry = 10;
constexpr size_t kParaShadingValue = 226;
constexpr size_t kParaShadingColour = 228;
constexpr size_t kParaTail = 232;

// Offsets of the stored paragraph form.
constexpr size_t kAifParaValues = 1;
constexpr size_t kAifParaTabCount = 17;
constexpr size_t kAifParaTabs = 18;
constexpr size_t kAifParaTabEntry = 3;
constexpr size_t kAifParaSecondValues = 138;
constexpr size_t kAifParaBorderColour = 146;
constexpr size_t kAifParaFirstValues = 150;
constexpr size_t kAifParaShading = 158;
// Both tab tables end exactly where the next field begins: 18 + 40 * 3 = 138 in the stored form,
// 26 + 40 * 4 = 186 in the record.
constexpr unsigned kMaxTabs = 40;

constexpr char kDefaultFont[] = "Times New Roman";
constexpr uint32_t kFontMaskBit = 0x0100;

// A stored colour (red, green, blue, 0 for a set colour) as a server
// colour (high byte 1 for a set colour).
uint32_t ServerColour(const uint8_t* c) {
  // Bytes 0A 0B 0C 00 give 0x010C0B0A; with any other fourth byte the high byte is 0.
  return c[0] | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3] == 0 ? 1u : 0u} << 24;
}

// Reverses ServerColour, except that every high byte other than 1 becomes 0xFF, so a stored fourth
// byte of 0x12 returns as 0xFF.
void StoredColour(uint32_t colour, uint8_t* c) {
  c[0] = static_cast<uint8_t>(colour);
  c[1] = static_cast<uint8_t>(colour >> 8);
  c[2] = static_cast<uint8_t>(colour >> 16);
  c[3] = (colour >> 24) == 1 ? 0 : 0xFF;
}

// Font id 0 takes the default name without asking the lookup, and its two bytes become 1 instead
// of the stored ones. An empty lookup function leaves the name empty.
void PutFont(const FontNameLookup& fonts, uint32_t font, const uint8_t* bytes, uint8_t* chara) {
  char* name = reinterpret_cast<char*>(chara + kCharaFont);
  std::memset(name, 0, kCharaFontSize);
  if (font == 0) {
    std::memcpy(name, kDefaultFont, sizeof kDefaultFont);
    chara[kCharaFontByte1] = 1;
    chara[kCharaFontByte2] = 1;
    return;
  }
  const std::string found = fonts ? fonts(font) : std::string();
  // Copying at most 31 bytes into the zeroed 32-byte field keeps the name terminated.
  std::memcpy(name, found.data(), std::min(found.size(), kCharaFontSize - 1));
  chara[kCharaFontByte1] = bytes[0];
  chara[kCharaFontByte2] = bytes[1];
}

// The part both character forms share, from the flags byte on.
void CharFromFlags(const FontNameLookup& fonts, const uint8_t* stored, bool withFont,
                   uint8_t* chara) {
  const uint8_t flags = stored[0];
  // Bit 0 goes to the first attribute byte: flags 0x05 set the first and third to 1.
  for (int i = 0; i < 8; ++i) chara[kCharaAttributes + i] = (flags >> i) & 1;
  // Without the font, the name and its two bytes keep the zeros from ClearRecord.
  if (withFont) PutFont(fonts, DecodeFixed32(stored + 1), stored + 5, chara);
  EncodeFixed16(chara + kCharaValue9, DecodeFixed16(stored + 7));
  EncodeFixed32(chara + kCharaColour1, ServerColour(stored + 9));
  EncodeFixed32(chara + kCharaColour2, ServerColour(stored + 13));
  EncodeFixed16(chara + kCharaValue12, DecodeFixed16(stored + 17));
}

// The size must be at least 2, or the unsigned subtraction wraps.
void ClearRecord(uint8_t* record, uint16_t size) {
  std::memset(record + 2, 0, size - 2u);
  EncodeFixed16(record, size);
}

}  // namespace

void SrvMgr_AifToSrvChar30(const FontNameLookup& fonts, const uint8_t* stored, uint8_t* chara) {
  ClearRecord(chara, kSrvCharaSize);
  // The mask is sign-extended: 0x8001 becomes 0xFFFF8001, while 0x0100 stays 0x00000100.
  const uint32_t mask =
      static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(DecodeFixed16(stored))));
  EncodeFixed32(chara + kCharaMask, mask);
  // The mask only decides whether the font is written; the other fields are copied regardless.
  CharFromFlags(fonts, stored + 2, (mask & kFontMaskBit) != 0, chara);
}

void SrvMgr_AifToSrvCharNoFlags30(const FontNameLookup& fonts, const uint8_t* stored,
                                  uint8_t* chara) {
  ClearRecord(chara, kSrvCharaSize);
  EncodeFixed32(chara + kCharaMask, 0xFFFFFFFFu);
  CharFromFlags(fonts, stored, true, chara);
}

void SrvMgr_AifToSrvPara30(const uint8_t* stored, uint8_t* para) {
  ClearRecord(para, kSrvParaSize);
  EncodeFixed32(para + kParaMask, 0xFFFFFFFFu);
  EncodeFixed16(para + kParaValue1, stored[0]);
  for (size_t i = 0; i < 8; ++i)
    EncodeFixed16(para + kParaValues + 2 * i, DecodeFixed16(stored + kAifParaValues + 2 * i));
  EncodeFixed16(para + kParaTabCount, stored[kAifParaTabCount]);
  // All slots are copied whatever the tab count says. The fourth byte of each record entry stays
  // 0.
  for (size_t i = 0; i < kMaxTabs; ++i) {
    const uint8_t* tab = stored + kAifParaTabs + kAifParaTabEntry * i;
    uint8_t* entry = para + kParaTabs + kParaTabEntry * i;
    EncodeFixed16(entry, DecodeFixed16(tab));
    entry[2] = tab[2];
  }
  const uint32_t borderColour = ServerColour(stored + kAifParaBorderColour);
  // The single stored colour is repeated in all four borders.
  for (size_t i = 0; i < 4; ++i) {
    uint8_t* border = para + kParaBorders + kParaBorderEntry * i;
    EncodeFixed16(border, DecodeFixed16(stored + kAifParaFirstValues + 2 * i));
    EncodeFixed16(border + 2, DecodeFixed16(stored + kAifParaSecondValues + 2 * i));
    EncodeFixed32(border + 4, borderColour);
    EncodeFixed16(border + 8, 0);
  }
  const uint8_t* shading = stored + kAifParaShading;
  // Unlike a border colour, shading keeps its flag in a separate word, and here a nonzero fourth
  // byte gives 1.
  EncodeFixed16(para + kParaShadingValue, shading[3] != 0 ? 1 : 0);
  EncodeFixed32(para + kParaShadingColour,
                shading[0] | uint32_t{shading[1]} << 8 | uint32_t{shading[2]} << 16);
  std::memset(para + kParaTail, 0, kSrvParaSize - kParaTail);
}

void SrvMgr_SrvToAifPara30(const uint8_t* para, uint8_t* stored) {
  std::memset(stored, 0, kAifPara30Size);
  // Only the low byte is kept, which is the whole value in a record built by
  // SrvMgr_AifToSrvPara30.
  stored[0] = para[kParaValue1];
  for (size_t i = 0; i < 8; ++i)
    EncodeFixed16(stored + kAifParaValues + 2 * i, DecodeFixed16(para + kParaValues + 2 * i));
  stored[kAifParaTabCount] = para[kParaTabCount];
  for (size_t i = 0; i < kMaxTabs; ++i) {
    const uint8_t* entry = para + kParaTabs + kParaTabEntry * i;
    uint8_t* tab = stored + kAifParaTabs + kAifParaTabEntry * i;
    EncodeFixed16(tab, DecodeFixed16(entry));
    tab[2] = entry[2];
  }
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t* border = para + kParaBorders + kParaBorderEntry * i;
    EncodeFixed16(stored + kAifParaFirstValues + 2 * i, DecodeFixed16(border));
    EncodeFixed16(stored + kAifParaSecondValues + 2 * i, DecodeFixed16(border + 2));
  }
  // The one stored border colour is the second border's.
  StoredColour(DecodeFixed32(para + kParaBorders + kParaBorderEntry + 4),
               stored + kAifParaBorderColour);
  const uint32_t shading = DecodeFixed32(para + kParaShadingColour);
  stored[kAifParaShading] = static_cast<uint8_t>(shading);
  stored[kAifParaShading + 1] = static_cast<uint8_t>(shading >> 8);
  stored[kAifParaShading + 2] = static_cast<uint8_t>(shading >> 16);
  stored[kAifParaShading + 3] = DecodeFixed16(para + kParaShadingValue) == 1 ? 0xFF : 0;
}

// Engine bits 0x4 and 0x1 are inverted, 0x8 and 0x2 are carried over, and higher bits are ignored:
// 0x0 gives 5, 0xF gives 10.
uint16_t FieldFlagsOf(uint16_t engineFlags) {
  uint16_t flags = 0;
  if (!(engineFlags & 0x4)) flags |= 1;
  if (engineFlags & 0x8) flags |= 2;
  if (!(engineFlags & 0x1)) flags |= 4;
  if (engineFlags & 0x2) flags |= 8;
  return flags;
}

}  // namespace v3
