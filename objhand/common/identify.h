// Graphics file identification: the format of a picture from its first
// bytes (never its name), as a 16-bit format code whose high byte names the
// format, and the three-letter extension under which graphics filters are
// registered for it.
//
// The tests run in a fixed order on the head, the first 2000 bytes of the
// picture; the first that accepts gives the code. No test reads past the
// head (one that would need more does not accept), except the
// compound-document test, which reads the picture's root entry through
// the stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objhand/common/imagestream.h"

namespace obj {

inline constexpr int32_t kNotIdentified = -1;
inline constexpr size_t kIdentifyHeadSize = 2000;

enum FormatCode : int32_t {
  kFormatSpotmap = 0xF001,
  kFormatImageIndex = 0xF002,
  kFormatBmp = 0x6100,
  kFormatGif = 0x6200,
  kFormatJpeg = 0x6500,
  kFormatPng = 0x6800,
  kFormatTiff = 0x6B00,
  kFormatHpgl = 0x0F00,
  kFormatNaplps = 0x1200,
  kFormatPict = 0x1300,
  kFormatEps = 0x1800,
  kFormatWmf = 0x1A00,
};

// The format of the picture behind stream, or -1.
int32_t IdentifyGraphicsStream(ImageStream* stream);
// The format of a file, or -1 when it cannot be opened or is empty.
int32_t IdentifyGraphicsFile(const char* file);
// The format of a memory picture (the picture, FF 00 and zero bytes).
int32_t IdentifyGraphicsData(const uint8_t* data, size_t size);
// The tests over a head of length bytes; stream (may be null) serves the
// compound-document test.
int32_t IdentifyHead(const uint8_t* head, size_t length, ImageStream* stream);

// The extension of code into buffer (at least 4 characters): true, or false
// (buffer emptied) when the code has none.
bool GetFormatExtension(int32_t code, char* buffer);

// The class id of a compound document's root entry; false when the stream
// does not reach it.
bool ReadCompoundClassId(ImageStream* stream, uint8_t classId[16]);

}  // namespace obj
