/*
 * Reads a picture through one interface, whether it lies in a file or in a caller's memory block.
 * Both kinds keep a window of bytes from which ReadImageStream copies, and the byte and long
 * readers go through that function. A file's window is loaded piece by piece by Refill, while a
 * memory stream has the whole picture as its window from the start. Seeking moves within the
 * window where it can; for a file it otherwise empties the window, so the next read refills at the
 * new offset. A stream from OpenImageStream must be ended with CloseImageStream.
 */
#include "objhand/common/imagestream.h"

#include <cstring>
#include <new>

#include "fltapi/win32/win32file.h"
#include "objhand/common/subheap.h"

namespace obj {

// The read position in the picture is bufferStart + index. For a file, nextFill always equals
// bufferStart + lastValid + 1, the offset just behind the window; Refill and SeekImageStream must
// change these fields together. For memory, bufferStart stays 0.
struct ImageStream : SubHeapObject {
  win32::HANDLE file = nullptr;  // null for a memory stream
  uint8_t* buffer = nullptr;     // the file buffer, or the caller's data
  int64_t index = 0;             // next byte within the buffer
  int64_t lastValid = -1;        // last valid byte within the buffer
  int64_t bufferStart = 0;       // stream offset of the buffer's first byte
  int64_t nextFill = 0;          // offset the next fill reads from
  uint32_t length = 0;
  bool failed = false;
  bool bigEndian = false;
  // Counts bytes copied out to callers, not bytes loaded by a refill; bytes read again after a
  // seek count again.
  uint64_t delivered = 0;
};

// For 47 49 FF 00 00 the zeros go first, leaving 3, and then the marker, leaving 2. The byte
// dropped last is not compared with FF, so the block must carry a marker, or the picture loses its
// own last byte. A block of zeros gives 0.
size_t ImageMemoryLength(const uint8_t* data, size_t size) {
  if (!data) return 0;
  while (size > 0 && data[size - 1] == 0) --size;
  // The last non-zero byte is the marker; the picture ends before it.
  return size > 0 ? size - 1 : 0;
}

ImageStream* OpenImageStream(const char* file, const ImageMemory* memory) {
  auto* stream = new ImageStream;
  if (!stream) return nullptr;
  if (file && *file) {
    stream->file = win32::CreateFile(file, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                     win32::OPEN_EXISTING, 0, nullptr);
    // The first open does not share writing, so it fails while another handle has the file open
    // for writing; the second try allows for that.
    if (stream->file == win32::INVALID_HANDLE_VALUE) {
      stream->file = win32::CreateFile(file, win32::GENERIC_READ,
                                       win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE, nullptr,
                                       win32::OPEN_EXISTING, 0, nullptr);
    }
    if (stream->file == win32::INVALID_HANDLE_VALUE) {
      delete stream;
      return nullptr;
    }
    stream->buffer = static_cast<uint8_t*>(SubHeapAlloc(nullptr, kImageStreamBufferSize));
    const win32::DWORD size = win32::GetFileSize(stream->file, nullptr);
    if (!stream->buffer || size == win32::INVALID_FILE_SIZE) {
      win32::CloseFileHandle(stream->file);
      SubHeapFree(stream->buffer);
      delete stream;
      return nullptr;
    }
    stream->length = size;
    return stream;
  }
  if (!memory || !memory->data) {
    delete stream;
    return nullptr;
  }
  const uint8_t* data = *memory->data;
  const size_t length = ImageMemoryLength(data, data ? memory->size : 0);
  stream->buffer = const_cast<uint8_t*>(data);
  stream->length = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
  // An empty picture gives -1, so index 0 is already past the end and the first read returns 0.
  stream->lastValid = static_cast<int64_t>(stream->length) - 1;
  stream->nextFill = -1;  // a memory stream never refills
  return stream;
}

namespace {

bool IsMemory(const ImageStream* stream) { return stream->file == nullptr; }

// Fills the buffer from nextFill; 0 at the end, -1 on failure.
int Refill(ImageStream* stream) {
  if (IsMemory(stream)) return 0;
  // This also covers a seek past the end of the file: the next read gives 0 bytes, not an error.
  if (stream->nextFill >= stream->length) return 0;
  if (win32::SetFilePointer(stream->file, static_cast<int32_t>(stream->nextFill), nullptr,
                            win32::FILE_BEGIN) == win32::INVALID_SET_FILE_POINTER) {
    stream->failed = true;
    return -1;
  }
  win32::DWORD done = 0;
  if (!win32::ReadFile(stream->file, stream->buffer, kImageStreamBufferSize, &done, nullptr)) {
    stream->failed = true;
    return -1;
  }
  stream->bufferStart = stream->nextFill;
  stream->index = 0;
  stream->lastValid = static_cast<int64_t>(done) - 1;
  stream->nextFill += done;
  return done > 0 ? 1 : 0;
}

}  // namespace

int32_t ReadImageStream(ImageStream* stream, void* buffer, uint32_t count) {
  if (!stream || (!buffer && count)) return -1;
  // The count returned is a signed 32-bit number, so a larger request is cut to what it can
  // express.
  if (count > INT32_MAX) count = INT32_MAX;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  while (copied < count) {
    if (stream->index > stream->lastValid) {
      const int filled = Refill(stream);
      // A failure gives -1 even if earlier windows already supplied part of the bytes; the end of
      // the picture gives the shorter count instead.
      if (filled < 0) return -1;
      if (filled == 0) break;
    }
    const int64_t available = stream->lastValid - stream->index + 1;
    const uint32_t n =
        available < count - copied ? static_cast<uint32_t>(available) : count - copied;
    std::memcpy(out + copied, stream->buffer + stream->index, n);
    stream->index += n;
    copied += n;
  }
  stream->delivered += copied;
  return static_cast<int32_t>(copied);
}

int32_t ReadImageStreamBytes(ImageStream* stream, void* buffer, uint32_t count) {
  if (!stream || (!buffer && count)) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t i = 0;
  for (; i < count && i < INT32_MAX; ++i) {
    const int32_t n = ReadImageStream(stream, out + i, 1);
    if (n < 0) return -1;
    if (n == 0) break;
  }
  return static_cast<int32_t>(i);
}

int32_t ReadImageStreamLongs(ImageStream* stream, uint32_t* values, uint32_t count) {
  if (!stream || (!values && count)) return -1;
  uint32_t i = 0;
  for (; i < count && i < INT32_MAX; ++i) {
    uint8_t b[4];
    const int32_t n = ReadImageStream(stream, b, 4);
    if (n < 0) return -1;
    // A tail of one to three bytes is consumed but not stored: 10 bytes give 2 values and leave
    // the position at the end.
    if (n < 4) break;
    values[i] = stream->bigEndian
                    ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                    : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
  }
  return static_cast<int32_t>(i);
}

int32_t SeekImageStream(ImageStream* stream, int32_t offset, int origin) {
  if (!stream) return -1;
  int64_t target = offset;
  if (origin == 1) {
    target += stream->bufferStart + stream->index;
  } else if (origin == 2) {
    target += stream->length;
  } else if (origin != 0) {
    return -1;
  }
  if (target < 0 || target > INT32_MAX) return -1;
  // The offset just behind the window counts as inside it. With bufferStart 100 and lastValid 49,
  // targets 100 to 150 only move index; at 150 the next read finds index 50 past lastValid and
  // refills from nextFill, which is 150 as well.
  if (target >= stream->bufferStart && target <= stream->bufferStart + stream->lastValid + 1) {
    stream->index = target - stream->bufferStart;
    return static_cast<int32_t>(target);
  }
  if (IsMemory(stream)) {
    // Past the end: reads give nothing.
    stream->index = target;
    return static_cast<int32_t>(target);
  }
  if (win32::SetFilePointer(stream->file, static_cast<int32_t>(target), nullptr,
                            win32::FILE_BEGIN) == win32::INVALID_SET_FILE_POINTER) {
    stream->failed = true;
    return -1;
  }
  // lastValid of -1 marks the window empty, so the old bytes cannot be read as if they stood at
  // the new offset.
  stream->bufferStart = target;
  stream->nextFill = target;
  stream->index = 0;
  stream->lastValid = -1;
  return static_cast<int32_t>(target);
}

int CloseImageStream(ImageStream* stream) {
  if (!stream) return -1;
  int result = 0;
  // Only a file stream owns its buffer; that of a memory stream is the caller's data and must not
  // be freed here.
  if (!IsMemory(stream)) {
    if (!win32::CloseFileHandle(stream->file)) result = -1;
    SubHeapFree(stream->buffer);
  }
  delete stream;
  return result;
}

uint32_t ImageStreamLength(const ImageStream* stream) { return stream ? stream->length : 0; }

void SetImageStreamBigEndian(ImageStream* stream, bool bigEndian) {
  if (stream) stream->bigEndian = bigEndian;
}

uint64_t ImageStreamBytesDelivered(const ImageStream* stream) {
  return stream ? stream->delivered : 0;
}

}  // namespace obj
