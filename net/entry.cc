// The library's entry points. Each holds the library's entry lock; none lets
// an exception out.
#include "abnet4s.h"
#include "net/netuser.h"
#include "platform/task.h"

extern "C" {

__attribute__((visibility("default"))) int16_t ABNET_GETUSER(const char* path, char* buffer,
                                                             uint32_t size) {
  plat::EntryGuard guard;
  try {
    return NetGetUser(path, buffer, static_cast<uint16_t>(size & 0xFFFF));
  } catch (...) {  // out of memory
    return -1;
  }
}

__attribute__((visibility("default"))) int32_t UT16PROC(const tagABNETUTPARAMS* params,
                                                        uint32_t function) {
  if (function != ABNET_UT_GETUSER || !params) return -1;
  plat::EntryGuard guard;
  try {
    return NetGetUser(params->path, params->buffer, params->size);
  } catch (...) {  // out of memory
    return -1;
  }
}

__attribute__((visibility("default"))) uint16_t DLLREGISTERSERVER(void) { return 0; }

__attribute__((visibility("default"))) uint16_t DLLUNREGISTERSERVER(void) { return 0; }

}  // extern "C"
