// The image stream over arbitrary memory blocks, with and without the FF 00
// end: the first byte chooses, the next 16 drive seeks and reads, the rest
// is the block. Every read stays inside the picture the marker rule gives.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objhand/common/imagestream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One byte of choice and sixteen of operations are needed; exactly 17 bytes leave an empty
  // block, which must still open, with length 0.
  if (size < 17) return 0;
  const bool marked = data[0] & 1;
  const uint8_t* ops = data + 1;
  std::vector<uint8_t> block(data + 17, data + size);
  if (marked) {
    block.push_back(0xFF);
    block.push_back(0x00);
    // Up to 15 more zeros after the marker, from the high four bits of the first byte; they must
    // not change the length.
    block.resize(block.size() + (data[0] >> 4), 0);
  }
  const uint8_t* bytes = block.data();
  const obj::ImageMemory memory{&bytes, block.size()};
  obj::ImageStream* stream = obj::OpenImageStream(nullptr, &memory);
  if (!stream) std::abort();
  const size_t length = obj::ImageMemoryLength(block.data(), block.size());
  if (obj::ImageStreamLength(stream) != length) std::abort();
  if (obj::SeekImageStream(stream, 0, 2) != static_cast<int32_t>(length)) std::abort();
  // The seek just checked left the stream at its end, so the model starts there too.
  int64_t position = static_cast<int64_t>(length);
  uint8_t buffer[300];
  for (int i = 0; i < 16; i += 2) {
    const int origin = ops[i] % 3;
    // Offsets run from -384 to 381, far enough to land before the start or past the end.
    const int32_t offset = static_cast<int8_t>(ops[i + 1]) * 3;
    const int32_t moved = obj::SeekImageStream(stream, offset, origin);
    const int64_t target = (origin == 0   ? 0
                            : origin == 1 ? position
                                          : static_cast<int64_t>(length)) +
                           offset;
    // A refused seek must leave the stream where it was: position keeps its old value and the read
    // below is checked against it.
    if (target < 0) {
      if (moved != -1) std::abort();
    } else {
      if (moved != target) std::abort();
      position = target;
    }
    // The byte that chose the origin also gives the count, at most 255, so buffer is large enough.
    const uint32_t count = ops[i] % 300;
    const int32_t n = obj::ReadImageStream(stream, buffer, count);
    // A seek past the end succeeds, so position can exceed length; nothing is left then and the
    // read must give 0.
    const int64_t left =
        position < static_cast<int64_t>(length) ? static_cast<int64_t>(length) - position : 0;
    if (n != static_cast<int32_t>(left < count ? left : count)) std::abort();
    if (n > 0 && std::memcmp(buffer, block.data() + position, static_cast<size_t>(n)) != 0)
      std::abort();
    position += n;
  }
  obj::CloseImageStream(stream);
  return 0;
}
