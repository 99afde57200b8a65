/*
 * Moves the three client records to and from their stored bytes in two steps. The SrvToAif and
 * AifToSrv functions convert between structs and normalise values, while the Store and Load
 * functions pass those structs through a byte cursor. FormatsToStyleBlock and StyleBlockToFormats
 * chain both steps for all three records. The order and width of the calls in a Store function are
 * the format itself, so its Load partner must change with it. Conversions test neither pointers
 * nor size words, so the Check functions have to run first.
 */
#include "server4/service/formats.h"

#include <algorithm>
#include <cstring>

#include "server4/service/serviceerrors.h"
#include "shared/coding.h"
#include "shared/exception.h"

static_assert(sizeof(tagCRPSTYLE) == SRV_STYLE_SIZE);
static_assert(sizeof(tagCRPPARA) == SRV_PARA_SIZE);
static_assert(sizeof(tagCRPCHARA) == SRV_CHARA_SIZE);
// The client records have no gaps: 40 stops of four bytes run from 26 to 186, the nineteen values
// take 50 bytes up to 236, and the two switches end the record at 238.
static_assert(offsetof(tagCRPPARA, tabs) == 26);
static_assert(offsetof(tagCRPPARA, value1) == 186);
static_assert(offsetof(tagCRPPARA, switch1) == 236);
static_assert(offsetof(tagCRPCHARA, font) == 14);
static_assert(offsetof(tagCRPCHARA, value1) == 46);
static_assert(offsetof(tagCRPCHARA, value6) == 58);
// The stored forms adjoin, so growing one moves the next: 0 + 51 = 51, 51 + 194 = 245, 245 + 5 =
// 250.
static_assert(kStyleBlockPara == kStyleBlockChar + kAifCharSize);
static_assert(kStyleBlockStyle == kStyleBlockPara + kAifParaSize);
static_assert(kStyleBlockReserved == kStyleBlockStyle + kAifStyleSize);

namespace {

// A cursor over a stored form, each number little-endian in its own width.
class Writer {
 public:
  // No end is kept, so the caller's array must have room for everything written through the
  // cursor.
  explicit Writer(uint8_t* out) : m_p(out) {}
  void U8(uint8_t v) { *m_p++ = v; }
  void U16(uint16_t v) {
    EncodeFixed16(m_p, v);
    m_p += 2;
  }
  void U32(uint32_t v) {
    EncodeFixed32(m_p, v);
    m_p += 4;
  }
  void Bytes(const void* data, size_t n) {
    std::memcpy(m_p, data, n);
    m_p += n;
  }

 private:
  uint8_t* m_p;
};

// The mirror of Writer: each call advances past what it read, so calls must come in the order the
// bytes were written. It has no end check either.
class Reader {
 public:
  explicit Reader(const uint8_t* in) : m_p(in) {}
  uint8_t U8() { return *m_p++; }
  uint16_t U16() {
    const uint16_t v = DecodeFixed16(m_p);
    m_p += 2;
    return v;
  }
  uint32_t U32() {
    const uint32_t v = DecodeFixed32(m_p);
    m_p += 4;
    return v;
  }
  void Bytes(void* data, size_t n) {
    std::memcpy(data, m_p, n);
    m_p += n;
  }

 private:
  const uint8_t* m_p;
};

// The paragraph values 1 to 19 of either form, in order: the same members
// in both, so one list serves the four directions.
template <class From, class To>
void CopyParaValues(const From& in, To& out) {
  out.value1 = in.value1;
  out.value2 = in.value2;
  out.value3 = in.value3;
  out.value4 = in.value4;
  out.value5 = in.value5;
  out.value6 = in.value6;
  out.value7 = in.value7;
  out.value8 = in.value8;
  out.value9 = in.value9;
  out.value10 = in.value10;
  out.value11 = in.value11;
  out.value12 = in.value12;
  out.value13 = in.value13;
  out.value14 = in.value14;
  out.value15 = in.value15;
  out.value16 = in.value16;
  out.value17 = in.value17;
  out.value18 = in.value18;
  out.value19 = in.value19;
}

// Does not return, so the checks below may use a record's members after a failed test has called
// it.
[[noreturn]] void Refuse(uint16_t place) {
  CException::Throw(1, false, place, kMsgInvalidHandle);
}

}  // namespace

// Packs the eight switch bytes into one: any nonzero byte sets its bit, so switches 0 and 7 give
// 0x81, and a switch of 5 is later read back as 1.
void SrvMgr_SrvToAifChar(const tagCRPCHARA& in, tagAIFCHAR& out) {
  out.mask = in.mask;
  out.switches = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if (in.switches[i]) out.switches = static_cast<uint8_t>(out.switches | (1u << i));
  }
  // All 32 bytes are copied, including those behind the terminator. Forcing the last to 0 cuts a
  // name that fills the field to 31 characters.
  std::memcpy(out.font, in.font, SRV_FONTNAME_SIZE);
  out.font[SRV_FONTNAME_SIZE - 1] = 0;
  out.value1 = in.value1;
  out.value2 = in.value2;
  out.value3 = in.value3;
  out.value4 = in.value4;
  out.value5 = in.value5;
  out.value6 = in.value6;
}

void SrvMgr_SrvToAifPara(const tagCRPPARA& in, tagAIFPARA& out) {
  out.mask = in.mask;
  // Only the low byte is kept: 0x1234 becomes 0x34.
  out.setting = static_cast<uint8_t>(in.setting);
  for (unsigned i = 0; i < 8; ++i) out.measure[i] = in.measure[i];
  // The limit is applied before the narrowing cast. A count of 256 gives 40 here, but cast first
  // it would become 0.
  const unsigned count = std::min<unsigned>(in.tabCount, SRV_PARA_TABSTOPS);
  out.tabCount = static_cast<uint8_t>(count);
  // Slots past the count are zeroed, so leftovers in the client's record do not reach the stored
  // bytes.
  for (unsigned i = 0; i < SRV_PARA_TABSTOPS; ++i) {
    out.tabs[i] = i < count ? tagAIFTABSTOP{in.tabs[i].position, in.tabs[i].kind} : tagAIFTABSTOP{};
  }
  CopyParaValues(in, out);
  out.switch1 = in.switch1 ? 1 : 0;
  out.switch2 = in.switch2 ? 1 : 0;
}

void SrvMgr_SrvToAifStyle(const tagCRPSTYLE& in, tagAIFSTYLE& out) {
  out.value1 = static_cast<uint8_t>(in.value1);
  out.value2 = in.value2;
}

void SrvMgr_AifToSrvChar(const tagAIFCHAR& in, tagCRPCHARA& out) {
  out.mask = in.mask;
  for (unsigned i = 0; i < 8; ++i) out.switches[i] = (in.switches >> i) & 1;
  std::memcpy(out.font, in.font, SRV_FONTNAME_SIZE);
  out.font[SRV_FONTNAME_SIZE - 1] = 0;
  out.value1 = in.value1;
  out.value2 = in.value2;
  out.value3 = in.value3;
  out.value4 = in.value4;
  out.value5 = in.value5;
  out.value6 = in.value6;
}

// The count is limited again because LoadAifPara passes on whatever byte was stored; 200 would
// otherwise run past the 40 slots. Slots past the count are not written, so a caller that needs
// them defined must clear the record first.
void SrvMgr_AifToSrvPara(const tagAIFPARA& in, tagCRPPARA& out) {
  out.mask = in.mask;
  out.setting = in.setting;
  for (unsigned i = 0; i < 8; ++i) out.measure[i] = in.measure[i];
  const unsigned count = std::min<unsigned>(in.tabCount, SRV_PARA_TABSTOPS);
  out.tabCount = static_cast<uint16_t>(count);
  for (unsigned i = 0; i < count; ++i) {
    out.tabs[i].position = in.tabs[i].position;
    out.tabs[i].kind = in.tabs[i].kind;
  }
  CopyParaValues(in, out);
  // A loaded switch can be any byte value; nonzero becomes 1.
  out.switch1 = in.switch1 ? 1 : 0;
  out.switch2 = in.switch2 ? 1 : 0;
}

// There is no failing path: the result is 0 for every input.
int SrvMgr_AifToSrvStyle(const tagAIFSTYLE& in, tagCRPSTYLE& out) {
  out.value1 = in.value1;
  out.value2 = in.value2;
  std::memset(out.reserved, 0, sizeof out.reserved);
  return 0;
}

// Fields are written singly because the struct may hold padding after value1, while the stored
// form has value2 at byte 1.
void StoreAifStyle(const tagAIFSTYLE& in, uint8_t out[kAifStyleSize]) {
  Writer w(out);
  w.U8(in.value1);
  w.U32(in.value2);
}

void LoadAifStyle(const uint8_t in[kAifStyleSize], tagAIFSTYLE& out) {
  Reader r(in);
  out.value1 = r.U8();
  out.value2 = r.U32();
}

// The length is fixed: 4 + 1 + 16 + 1 + 40 * 3 + 50 + 2 = 194 bytes. The count is written as
// given, having been limited in SrvMgr_SrvToAifPara.
void StoreAifPara(const tagAIFPARA& in, uint8_t out[kAifParaSize]) {
  Writer w(out);
  w.U32(in.mask);
  w.U8(in.setting);
  for (uint16_t m : in.measure) w.U16(m);
  w.U8(in.tabCount);
  // All 40 slots are written whatever the count, which keeps value1 at byte 142 of the form.
  for (const tagAIFTABSTOP& t : in.tabs) {
    w.U16(t.position);
    w.U8(t.kind);
  }
  w.U16(in.value1);
  w.U16(in.value2);
  w.U32(in.value3);
  w.U16(in.value4);
  w.U16(in.value5);
  w.U16(in.value6);
  w.U32(in.value7);
  w.U16(in.value8);
  w.U16(in.value9);
  w.U16(in.value10);
  w.U32(in.value11);
  w.U16(in.value12);
  w.U16(in.value13);
  w.U16(in.value14);
  w.U32(in.value15);
  w.U16(in.value16);
  w.U16(in.value17);
  w.U32(in.value18);
  w.U32(in.value19);
  w.U8(in.switch1);
  w.U8(in.switch2);
}

// Takes the bytes as they are, without limiting the count or the switches; SrvMgr_AifToSrvPara
// does that.
void LoadAifPara(const uint8_t in[kAifParaSize], tagAIFPARA& out) {
  Reader r(in);
  out.mask = r.U32();
  out.setting = r.U8();
  for (uint16_t& m : out.measure) m = r.U16();
  out.tabCount = r.U8();
  // Runs over the array rather than the count, so a damaged count cannot shift the fields that
  // follow.
  for (tagAIFTABSTOP& t : out.tabs) {
    t.position = r.U16();
    t.kind = r.U8();
  }
  out.value1 = r.U16();
  out.value2 = r.U16();
  out.value3 = r.U32();
  out.value4 = r.U16();
  out.value5 = r.U16();
  out.value6 = r.U16();
  out.value7 = r.U32();
  out.value8 = r.U16();
  out.value9 = r.U16();
  out.value10 = r.U16();
  out.value11 = r.U32();
  out.value12 = r.U16();
  out.value13 = r.U16();
  out.value14 = r.U16();
  out.value15 = r.U32();
  out.value16 = r.U16();
  out.value17 = r.U16();
  out.value18 = r.U32();
  out.value19 = r.U32();
  out.switch1 = r.U8();
  out.switch2 = r.U8();
}

void StoreAifChar(const tagAIFCHAR& in, uint8_t out[kAifCharSize]) {
  Writer w(out);
  w.U32(in.mask);
  w.U8(in.switches);
  // The terminator is set in a local copy, since the input is const and may hold an unterminated
  // name.
  char font[SRV_FONTNAME_SIZE];
  std::memcpy(font, in.font, sizeof font);
  font[SRV_FONTNAME_SIZE - 1] = 0;
  w.Bytes(font, sizeof font);
  w.U8(in.value1);
  w.U8(in.value2);
  w.U16(in.value3);
  w.U32(in.value4);
  w.U32(in.value5);
  w.U16(in.value6);
}

void LoadAifChar(const uint8_t in[kAifCharSize], tagAIFCHAR& out) {
  Reader r(in);
  out.mask = r.U32();
  out.switches = r.U8();
  r.Bytes(out.font, sizeof out.font);
  out.font[SRV_FONTNAME_SIZE - 1] = 0;
  out.value1 = r.U8();
  out.value2 = r.U8();
  out.value3 = r.U16();
  out.value4 = r.U32();
  out.value5 = r.U32();
  out.value6 = r.U16();
}

void SrvCharToStored(const tagCRPCHARA& in, uint8_t out[kAifCharSize]) {
  tagAIFCHAR stored;
  SrvMgr_SrvToAifChar(in, stored);
  StoreAifChar(stored, out);
}

void StoredToSrvChar(const uint8_t in[kAifCharSize], tagCRPCHARA& out) {
  tagAIFCHAR stored;
  LoadAifChar(in, stored);
  SrvMgr_AifToSrvChar(stored, out);
}

// The null test comes first, so the size word is read only from a record that exists. The caller
// chooses the place that is reported.
void CheckCharSize(const tagCRPCHARA* chara, uint16_t place) {
  if (chara == nullptr || chara->size != SRV_CHARA_SIZE) {
    CException::Throw(1, false, place, kMsgInvalidHandle);
  }
}

void CheckFormatsForWrite(const tagCRPSTYLE* style, const tagCRPPARA* para,
                          const tagCRPCHARA* chara) {
  if (!style || !para || !chara) Refuse(kPlaceFormatWrite);
  if (style->size != SRV_STYLE_SIZE || para->size != SRV_PARA_SIZE ||
      chara->size != SRV_CHARA_SIZE) {
    Refuse(kPlaceFormatWrite);
  }
  // A single clear bit is enough to refuse, as in 0xFFFFFFFE.
  if (para->mask != SRV_ALL_ATTRIBUTES || chara->mask != SRV_ALL_ATTRIBUTES) {
    Refuse(kPlaceFormatWrite);
  }
  // The records hold 40 stops: a larger count would be cut silently.
  if (para->tabCount > SRV_PARA_TABSTOPS) Refuse(kPlaceFormatWrite);
}

// Masks and tab count are not tested here, so a record with a count of 99 passes.
void CheckFormatsForRead(const tagCRPSTYLE* style, const tagCRPPARA* para,
                         const tagCRPCHARA* chara) {
  if (!style || !para || !chara || style->size != SRV_STYLE_SIZE ||
      para->size != SRV_PARA_SIZE || chara->size != SRV_CHARA_SIZE) {
    Refuse(kPlaceFormatRead);
  }
}

void FormatsToStyleBlock(const tagCRPSTYLE& style, const tagCRPPARA& para,
                         const tagCRPCHARA& chara, uint8_t block[kStyleBlockSize]) {
  tagAIFCHAR c;
  tagAIFPARA p;
  tagAIFSTYLE s;
  SrvMgr_SrvToAifChar(chara, c);
  SrvMgr_SrvToAifPara(para, p);
  SrvMgr_SrvToAifStyle(style, s);
  StoreAifChar(c, block + kStyleBlockChar);
  StoreAifPara(p, block + kStyleBlockPara);
  StoreAifStyle(s, block + kStyleBlockStyle);
  // Together with the three forms this fills all 262 bytes, so the caller need not clear the
  // block.
  std::memset(block + kStyleBlockReserved, 0, kStyleBlockSize - kStyleBlockReserved);
}

void StyleBlockToFormats(const uint8_t block[kStyleBlockSize], tagCRPSTYLE& style,
                         tagCRPPARA& para, tagCRPCHARA& chara) {
  tagAIFCHAR c;
  tagAIFPARA p;
  tagAIFSTYLE s;
  LoadAifChar(block + kStyleBlockChar, c);
  LoadAifPara(block + kStyleBlockPara, p);
  LoadAifStyle(block + kStyleBlockStyle, s);
  SrvMgr_AifToSrvChar(c, chara);
  SrvMgr_AifToSrvPara(p, para);
  SrvMgr_AifToSrvStyle(s, style);
}

// Clears each record before setting its size and mask, since the memset covers those too. The
// result passes CheckFormatsForWrite.
void RootLevelFormats(tagCRPSTYLE& style, tagCRPPARA& para, tagCRPCHARA& chara) {
  std::memset(&style, 0, sizeof style);
  style.size = SRV_STYLE_SIZE;
  std::memset(&para, 0, sizeof para);
  para.size = SRV_PARA_SIZE;
  para.mask = SRV_ALL_ATTRIBUTES;
  para.measure[1] = 1;
  std::memset(&chara, 0, sizeof chara);
  chara.size = SRV_CHARA_SIZE;
  chara.mask = SRV_ALL_ATTRIBUTES;
  // The name takes 16 bytes with its terminator, and the memset has left the rest of the 32 zero.
  std::strcpy(chara.font, "Times New Roman");
  chara.value1 = 1;
  chara.value2 = 1;
  chara.value3 = 200;
  chara.value4 = 1u << 24;
  chara.value5 = (1u << 25) - 1;
  chara.value6 = 0;
}
