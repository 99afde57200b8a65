// The first bytes of an object's data as the corpus reader reads them on
// export: the linked object's 80-byte path (terminated within its field,
// never read past it, looked at only as a regular file) and the OLE header
// test, on data of any length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frtocrp/handlerbind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes in a block of their own, so that a read past them is seen.
  const std::vector<uint8_t> bytes(data, data + size);
  std::string path;
  if (flt::LinkedObjectPath(bytes.data(), bytes.size(), &path)) {
    if (size < 2 + flt::kLinkedPathField || path.size() > flt::kLinkedPathField ||
        memchr(path.data(), 0, path.size()) != nullptr)
      abort();
    // Only a regular file is ever opened; a device or FIFO the path names
    // is looked at, not opened.
    flt::IsReadableRegularFile(path.c_str());
  }
  const bool ole = flt::IsOleHeader(bytes.data(), bytes.size());
  if (ole && size < 18) abort();
  return 0;
}
