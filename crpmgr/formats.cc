// The format records as callers hand them (the record stream's records) and
// as the server takes them (packed, absrv4sb.h), field by field. This file
// sees only the record stream's declarations; the server's records are
// reached as their bytes, whose offsets the server's header fixes.
#include <cstring>

#include "shared/coding.h"
#include "shared/sif/sif.h"

namespace crpmgr {

namespace {

// Offsets in the server's packed records.
constexpr unsigned kCharSize = 60, kParaSize = 238;

void PutGroupA(unsigned char*& out, const tagCRPGROUPA& g) {
  out = PutFixed16(out, g.w1);
  out = PutFixed16(out, g.w2);
  out = PutFixed32(out, g.dw);
  out = PutFixed16(out, g.w3);
}
void GetGroupA(const unsigned char*& in, tagCRPGROUPA& g) {
  g.w1 = DecodeFixed16(in);
  g.w2 = DecodeFixed16(in + 2);
  g.dw = DecodeFixed32(in + 4);
  g.w3 = DecodeFixed16(in + 8);
  in += 10;
}

}  // namespace

// Declared in library.h with the server's types; the packed records are
// their bytes.
void PackChara(const void* in, void* out);
void UnpackChara(const void* in, void* out);
void PackPara(const void* in, void* out);
void UnpackPara(const void* in, void* out);

void PackChara(const void* in, void* out) {
  tagCRPCHARA c;
  std::memcpy(&c, in, sizeof c);
  auto* o = static_cast<unsigned char*>(out);
  std::memset(o, 0, kCharSize);
  o = PutFixed16(o, kCharSize);
  o = PutFixed32(o, c.mask);
  std::memcpy(o, c.attributes, 8);
  o += 8;
  std::memcpy(o, c.fontName, 32);
  o[31] = 0;
  o += 32;
  *o++ = c.fontByte1;
  *o++ = c.fontByte2;
  o = PutFixed16(o, c.value9);
  o = PutFixed32(o, c.value10);
  o = PutFixed32(o, c.value11);
  PutFixed16(o, c.value12);
}

void UnpackChara(const void* in, void* out) {
  const auto* p = static_cast<const unsigned char*>(in);
  tagCRPCHARA c{};
  c.size = kCRPCHARASize;
  c.mask = DecodeFixed32(p + 2);
  std::memcpy(c.attributes, p + 6, 8);
  std::memcpy(c.fontName, p + 14, 32);
  c.fontName[31] = 0;
  c.fontByte1 = p[46];
  c.fontByte2 = p[47];
  c.value9 = DecodeFixed16(p + 48);
  c.value10 = DecodeFixed32(p + 50);
  c.value11 = DecodeFixed32(p + 54);
  c.value12 = DecodeFixed16(p + 58);
  std::memcpy(out, &c, sizeof c);
}

void PackPara(const void* in, void* out) {
  tagCRPPARA a;
  std::memcpy(&a, in, sizeof a);
  auto* o = static_cast<unsigned char*>(out);
  std::memset(o, 0, kParaSize);
  o = PutFixed16(o, kParaSize);
  o = PutFixed32(o, a.mask);
  const uint16_t values[9] = {static_cast<uint16_t>(a.value1), a.value2, a.value3, a.value4,
                              a.value5, a.value6, a.value8, a.value9, a.value10};
  for (uint16_t v : values) o = PutFixed16(o, v);
  o = PutFixed16(o, a.tabCount);
  for (const tagCRPTABSTOP& t : a.tabs) {
    o = PutFixed16(o, t.position);
    *o++ = t.kind;
    *o++ = 0;
  }
  for (const tagCRPGROUPA& g : a.groups) PutGroupA(o, g);
  o = PutFixed16(o, a.group15.w);
  o = PutFixed32(o, a.group15.dw1);
  o = PutFixed32(o, a.group15.dw2);
  *o++ = a.flag16;
  *o = a.flag17;
}

void UnpackPara(const void* in, void* out) {
  const auto* p = static_cast<const unsigned char*>(in);
  tagCRPPARA a{};
  a.size = kCRPPARASize;
  a.mask = DecodeFixed32(p + 2);
  p += 6;
  uint16_t values[9];
  for (uint16_t& v : values) {
    v = DecodeFixed16(p);
    p += 2;
  }
  a.value1 = static_cast<int16_t>(values[0]);
  a.value2 = values[1];
  a.value3 = values[2];
  a.value4 = values[3];
  a.value5 = values[4];
  a.value6 = values[5];
  a.value8 = values[6];
  a.value9 = values[7];
  a.value10 = values[8];
  a.tabCount = DecodeFixed16(p);
  p += 2;
  for (tagCRPTABSTOP& t : a.tabs) {
    t.position = DecodeFixed16(p);
    t.kind = p[2];
    p += 4;
  }
  for (tagCRPGROUPA& g : a.groups) GetGroupA(p, g);
  a.group15.w = DecodeFixed16(p);
  a.group15.dw1 = DecodeFixed32(p + 2);
  a.group15.dw2 = DecodeFixed32(p + 6);
  a.flag16 = p[10];
  a.flag17 = p[11];
  std::memcpy(out, &a, sizeof a);
}

}  // namespace crpmgr
