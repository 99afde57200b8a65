// Reads outside bytes as stored schema definitions (a character format
// with and without its mask, a paragraph format) and converts them into
// the server's records and the paragraph record back; then as a stored
// offset list and as bytes for the hexadecimal dump. Nothing may read or
// write outside its buffer, and the paragraph form survives its round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server3/engine/dump.h"
#include "server3/service/schemaforms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const v3::FontNameLookup fonts = [](uint32_t font) { return std::string(font % 40, 'f'); };
  uint8_t chara[v3::kSrvCharaSize];
  uint8_t para[v3::kSrvParaSize];
  if (size >= v3::kAifChar30Size) v3::SrvMgr_AifToSrvChar30(fonts, data, chara);
  if (size >= v3::kAifCharNoFlags30Size) v3::SrvMgr_AifToSrvCharNoFlags30(fonts, data, chara);
  if (size >= v3::kAifPara30Size) {
    v3::SrvMgr_AifToSrvPara30(data, para);
    uint8_t back[v3::kAifPara30Size];
    v3::SrvMgr_SrvToAifPara30(para, back);
    uint8_t again[v3::kSrvParaSize];
    v3::SrvMgr_AifToSrvPara30(back, again);
    if (std::memcmp(para, again, sizeof para) != 0) std::abort();
  }
  size_t lines = 0;
  const auto count = [&](const char* line) {
    if (std::strlen(line) >= 256) std::abort();
    ++lines;
  };
  v3::DumpOffsets(data, size, count);
  v3::PrintHex(data, size, count);
  return 0;
}
