// Style format records: the three client records a caller hands formatting
// in (tagCRPSTYLE, tagCRPPARA, tagCRPCHARA, absrv4sb.h), their stored forms
// (tagAIFSTYLE, tagAIFPARA, tagAIFCHAR, also the record interchange form),
// the conversions between the two, the checks the schema entry points apply
// before they use a record, and the 262-byte style block in which a level or
// a paragraph style keeps all three stored forms. Stored forms are encoded
// byte by byte, little-endian, without gaps (doc/styles.md).
#pragma once

#include <cstddef>
#include <cstdint>

#include "absrv4sb.h"

enum : unsigned {
  kAifStyleSize = 5,
  kAifParaSize = 194,
  kAifCharSize = 51,
  kStyleBlockSize = 262,
  // Where each stored form lies in a style block; the last 12 bytes are
  // reserved and never read.
  kStyleBlockChar = 0,
  kStyleBlockPara = 51,
  kStyleBlockStyle = 245,
  kStyleBlockReserved = 250,
};

struct tagAIFSTYLE {
  uint8_t value1 = 0;
  uint32_t value2 = 0;
};

struct tagAIFTABSTOP {
  uint16_t position = 0;
  uint8_t kind = 0;
};

struct tagAIFPARA {
  uint32_t mask = 0;
  uint8_t setting = 0;
  uint16_t measure[8] = {};
  uint8_t tabCount = 0;  // as stored: a damaged block may hold more than 40
  tagAIFTABSTOP tabs[SRV_PARA_TABSTOPS] = {};
  // The paragraph values 1 to 19, in order, each in its own width.
  uint16_t value1 = 0, value2 = 0;
  uint32_t value3 = 0;
  uint16_t value4 = 0, value5 = 0, value6 = 0;
  uint32_t value7 = 0;
  uint16_t value8 = 0, value9 = 0, value10 = 0;
  uint32_t value11 = 0;
  uint16_t value12 = 0, value13 = 0, value14 = 0;
  uint32_t value15 = 0;
  uint16_t value16 = 0, value17 = 0;
  uint32_t value18 = 0, value19 = 0;
  uint8_t switch1 = 0, switch2 = 0;  // 0 or 1
};

struct tagAIFCHAR {
  uint32_t mask = 0;
  uint8_t switches = 0;  // bit i: switch i is on
  char font[SRV_FONTNAME_SIZE] = {};  // the last byte is always 0
  uint8_t value1 = 0, value2 = 0;
  uint16_t value3 = 0;
  uint32_t value4 = 0, value5 = 0;
  uint16_t value6 = 0;
};

// Client record -> stored form. The size words are not looked at. A tab
// count above 40 keeps 40 stops (the write check refuses such a record
// before it gets here).
void SrvMgr_SrvToAifChar(const tagCRPCHARA& in, tagAIFCHAR& out);
void SrvMgr_SrvToAifPara(const tagCRPPARA& in, tagAIFPARA& out);
void SrvMgr_SrvToAifStyle(const tagCRPSTYLE& in, tagAIFSTYLE& out);

// Stored form -> client record; the size words are left alone. Switches
// come back as 0 or 1, 8-bit values zero-extended, the font name with its
// 32nd byte 0, the style record's reserved bytes zero. Only as many tab
// stops as the stored count says are restored, and their fourth bytes are
// left as they were; a stored count above 40 comes back as 40.
void SrvMgr_AifToSrvChar(const tagAIFCHAR& in, tagCRPCHARA& out);
void SrvMgr_AifToSrvPara(const tagAIFPARA& in, tagCRPPARA& out);
int SrvMgr_AifToSrvStyle(const tagAIFSTYLE& in, tagCRPSTYLE& out);

// The stored forms' bytes.
void StoreAifStyle(const tagAIFSTYLE& in, uint8_t out[kAifStyleSize]);
void StoreAifPara(const tagAIFPARA& in, uint8_t out[kAifParaSize]);
void StoreAifChar(const tagAIFCHAR& in, uint8_t out[kAifCharSize]);
void LoadAifStyle(const uint8_t in[kAifStyleSize], tagAIFSTYLE& out);
void LoadAifPara(const uint8_t in[kAifParaSize], tagAIFPARA& out);
void LoadAifChar(const uint8_t in[kAifCharSize], tagAIFCHAR& out);
// A caller's character format as its 51 stored bytes, and back.
void SrvCharToStored(const tagCRPCHARA& in, uint8_t out[kAifCharSize]);
void StoredToSrvChar(const uint8_t in[kAifCharSize], tagCRPCHARA& out);
// A character format handed in or to fill: its size word must be 60 (its
// mask is not looked at); code 1, message 1004 raised at `place` otherwise,
// and for no record at all.
void CheckCharSize(const tagCRPCHARA* chara, uint16_t place);

// The check before a record defines or rewrites a style: sizes 20, 238 and
// 60, both masks with every bit set and at most 40 tab stops. The check
// before formatting is handed back: the three sizes only. Either raises
// code 1, message 1004 (a null record fails too).
void CheckFormatsForWrite(const tagCRPSTYLE* style, const tagCRPPARA* para,
                          const tagCRPCHARA* chara);
void CheckFormatsForRead(const tagCRPSTYLE* style, const tagCRPPARA* para,
                         const tagCRPCHARA* chara);

// The three client records as one style block (reserved bytes zero), and
// back. The records' size words are neither checked nor changed.
void FormatsToStyleBlock(const tagCRPSTYLE& style, const tagCRPPARA& para,
                         const tagCRPCHARA& chara, uint8_t block[kStyleBlockSize]);
void StyleBlockToFormats(const uint8_t block[kStyleBlockSize], tagCRPSTYLE& style,
                         tagCRPPARA& para, tagCRPCHARA& chara);

// The formatting a new corpus gives its root level: "Times New Roman",
// character values 1, 1, 200, 2^24, 2^25 - 1 and 0, the second paragraph
// measure 1, everything else zero, all masks set.
void RootLevelFormats(tagCRPSTYLE& style, tagCRPPARA& para, tagCRPCHARA& chara);
