// The metafile player over arbitrary bytes: as they come (a placeable
// header in front is skipped, as the handlers skip it), and as records
// behind a header made for them, so that the fuzzer reaches the records
// without having to find a header first. Each is played onto a memory
// context through a mapping and onto a metafile context, whose records are
// played again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arborgdi.h"
#include "shared/coding.h"

namespace {

void Play(const uint8_t* data, size_t size, HDC canvas) {
  HMETAFILE metafile = SetMetaFileBitsEx(static_cast<uint32_t>(size), data);
  if (!metafile) return;
  SaveDC(canvas);
  SetMapMode(canvas, MM_ANISOTROPIC);
  SetViewportExtEx(canvas, 64, 48, nullptr);
  PlayMetaFile(canvas, metafile);
  RestoreDC(canvas, -1);
  HDC recorder = CreateMetaFileA(nullptr);
  PlayMetaFile(recorder, metafile);
  HMETAFILE copy = CloseMetaFile(recorder);
  PlayMetaFile(canvas, copy);
  DeleteMetaFile(copy);
  DeleteMetaFile(metafile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HDC canvas = [] {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, CreateBitmap(64, 48, 1, 24, nullptr));
    return dc;
  }();
  if (size > (1 << 20)) return 0;
  const uint8_t* bytes = data;
  size_t length = size;
  if (length >= PLACEABLE_HEADER_SIZE && DecodeFixed32(bytes) == PLACEABLE_KEY) {
    bytes += PLACEABLE_HEADER_SIZE;
    length -= PLACEABLE_HEADER_SIZE;
  }
  Play(bytes, length, canvas);
  std::vector<uint8_t> framed(METAHEADER_SIZE + size);
  EncodeFixed16(&framed[0], 1);
  EncodeFixed16(&framed[2], 9);
  EncodeFixed16(&framed[4], 0x300);
  EncodeFixed32(&framed[6], static_cast<uint32_t>(framed.size() / 2));
  EncodeFixed16(&framed[10], 16);
  EncodeFixed32(&framed[12], 0);
  EncodeFixed16(&framed[16], 0);
  if (size) std::memcpy(&framed[METAHEADER_SIZE], data, size);
  Play(framed.data(), framed.size(), canvas);
  return 0;
}
