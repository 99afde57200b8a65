// Identification over arbitrary heads, as a memory block (the picture, FF 00
// and zeros) and as a file; both must agree, and no test may read more
// than the head (the compound-document test aside).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objhand/common/identify.h"

namespace {

std::string ScratchFile() {
  char name[] = "/tmp/identify_fuzz-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) std::abort();
  close(fd);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = ScratchFile();
  std::vector<uint8_t> block(data, data + size);
  block.push_back(0xFF);
  block.push_back(0x00);
  block.resize(block.size() + 14, 0);
  const uint8_t* bytes = block.data();
  const obj::ImageMemory memory{&bytes, block.size()};
  obj::ImageStream* stream = obj::OpenImageStream(nullptr, &memory);
  if (!stream) std::abort();
  const int32_t fromMemory = obj::IdentifyGraphicsStream(stream);
  const bool compound = fromMemory == 0xE300 || size < 4 ||
                        std::memcmp(data, "\xD0\xCF\x11\xE0", 4) == 0 ||
                        std::memcmp(data, "\xE0\x11\xCF\xD0", 4) == 0;
  if (!compound && obj::ImageStreamBytesDelivered(stream) > obj::kIdentifyHeadSize + 4)
    std::abort();
  obj::CloseImageStream(stream);

  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) std::abort();
  if (size && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
  // The memory rule drops the marker, and zero bytes at the picture's end
  // stay; so a picture with a non-zero last byte reads the same both ways.
  const int32_t fromFile = obj::IdentifyGraphicsFile(file.c_str());
  if (fromFile != fromMemory) std::abort();
  char extension[4];
  obj::GetFormatExtension(fromFile, extension);
  if (std::strlen(extension) > 3) std::abort();
  return 0;
}
