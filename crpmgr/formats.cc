// The format records as callers hand them (the record stream's records) and
// as the server takes them (packed, absrv4sb.h). The packed records are the
// records' stored forms (codec/formatrecords.h) with the size word the
// server expects and the font name terminated; this file sees only the
// record stream's declarations and reaches the server's records as bytes.
#include <cstring>

#include "crpmgr/codec/formatrecords.h"

namespace crpmgr {

// Declared in library.h with the server's types; the packed records are
// their bytes.
void PackChara(const void* in, void* out);
void UnpackChara(const void* in, void* out);
void PackPara(const void* in, void* out);
void UnpackPara(const void* in, void* out);

namespace {
constexpr size_t kFontName = 14, kFontNameSize = 32;  // offset and room of the font name
}  // namespace

void PackChara(const void* in, void* out) {
  tagCRPCHARA c;
  std::memcpy(static_cast<void*>(&c), in, sizeof c);
  c.size = kCRPCHARASize;
  auto* o = static_cast<uint8_t*>(out);
  StoreCharFormat(c, o);
  o[kFontName + kFontNameSize - 1] = 0;
}

void UnpackChara(const void* in, void* out) {
  tagCRPCHARA c;
  LoadCharFormat(static_cast<const uint8_t*>(in), &c);
  c.size = kCRPCHARASize;
  c.fontName[sizeof c.fontName - 1] = 0;
  std::memcpy(out, &c, sizeof c);
}

void PackPara(const void* in, void* out) {
  tagCRPPARA a;
  std::memcpy(static_cast<void*>(&a), in, sizeof a);
  a.size = kCRPPARASize;
  StoreParaFormat(a, static_cast<uint8_t*>(out));
}

void UnpackPara(const void* in, void* out) {
  tagCRPPARA a;
  LoadParaFormat(static_cast<const uint8_t*>(in), &a);
  a.size = kCRPPARASize;
  std::memcpy(out, &a, sizeof a);
}

}  // namespace crpmgr
