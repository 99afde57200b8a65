// A buffered, read-only byte stream with positioned access over a picture
// held in a file or in memory, for file identification.
//
// A file is read in whole buffers of 12288 bytes. A picture in memory is
// the caller's locked block: the picture followed by one non-zero marker
// byte and then zero bytes only (callers append FF 00), so the stream's
// length is the offset of the block's last non-zero byte and the picture's
// own trailing zero bytes stay part of it. A block without a non-zero byte
// is empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace obj {

struct ImageStream;

// A locked memory block: the pointer to its data pointer, and its size.
struct ImageMemory {
  const uint8_t* const* data;
  size_t size;
};

inline constexpr uint32_t kImageStreamBufferSize = 0x3000;

// Opens file for reading (with a null or empty name: the memory block);
// null when the file cannot be opened or memory runs out.
ImageStream* OpenImageStream(const char* file, const ImageMemory* memory = nullptr);
// Up to count bytes into buffer: the bytes read (fewer at the end, 0 past
// it), or -1 after a failed read.
int32_t ReadImageStream(ImageStream* stream, void* buffer, uint32_t count);
int32_t ReadImageStreamBytes(ImageStream* stream, void* buffer, uint32_t count);
// Up to count 32-bit values, each from 4 bytes in the stream's byte order;
// the values read, or -1.
int32_t ReadImageStreamLongs(ImageStream* stream, uint32_t* values, uint32_t count);
// origin 0 start, 1 current, 2 end: the new position, or -1 (a target
// before the start, a bad origin or a failed seek).
int32_t SeekImageStream(ImageStream* stream, int32_t offset, int origin);
// 0, or -1 when the file cannot be closed; the stream is gone either way.
int CloseImageStream(ImageStream* stream);

// The stream's length, fixed at opening.
uint32_t ImageStreamLength(const ImageStream* stream);
// Multi-byte values: little-endian (false, the default) or big-endian.
void SetImageStreamBigEndian(ImageStream* stream, bool bigEndian);
// Bytes handed to callers so far (what a reader looked at).
uint64_t ImageStreamBytesDelivered(const ImageStream* stream);

// The length of a memory picture by the marker rule above.
size_t ImageMemoryLength(const uint8_t* data, size_t size);

}  // namespace obj
