// Fuzz target of the header and section decoders: the bytes are the start
// of a page file, opened for reading as a corpus and then with its users
// page and first data page read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file.h"
#include "server3/storage/pagefile.h"
#include "shared/context.h"
#include "shared/exception.h"

namespace {

std::string ScratchPath() {
  static std::string path = "/tmp/v3header_fuzz." + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    CGlobalContext::Init();
    CTaskContext::Init();
    return true;
  }();
  (void)started;
  if (size > 16 * 4096) return 0;
  const std::string path = ScratchPath();
  int fd = -1;
  if (plat::OpenFile(path.c_str(), plat::FileAccess::kReadWrite, plat::FileShare::kDenyNone,
                     plat::FileCreate::kCreateOrTruncate, true, &fd) != 0) {
    return 0;
  }
  plat::WriteFileAt(fd, 0, data, size);
  plat::CloseFile(fd);
  for (uint16_t type : {uint16_t{0}, uint16_t{2}}) {
    try {
      v3::PageFile file;
      uint16_t kind = 0, a = 0, b = 0;
      file.Construct(path.c_str(), type, &kind, &a, &b, nullptr, nullptr, 0, 0, 0, 0);
      v3::PageHandle handle;
      handle.owner = 0;
      for (uint32_t page : {1u, 3u}) {
        handle.page = page;
        try {
          file.getPage(0, handle, nullptr);
          v3::VMPFree(handle.mem);
        } catch (const CException&) {
        }
      }
    } catch (const CException&) {
    }
  }
  plat::RemoveFile(path.c_str());
  return 0;
}
