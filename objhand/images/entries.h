// The entries every image handler library has in the same form: start,
// stop, the error text, registration and unregistration of its class, and
// the library's load and unload. A handler's source expands
// OBJ_IMAGE_COMMON_ENTRIES once with its registration.
#pragma once

#include "objhand.h"
#include "objhand/common/handler.h"
#include "platform/task.h"

// clang-format off
#define OBJ_IMAGE_COMMON_ENTRIES(registration)                                       \
  namespace {                                                                        \
  __attribute__((constructor)) void Load() { obj::HandlerLibraryLoad(); }           \
  __attribute__((destructor)) void Unload() { obj::HandlerLibraryUnload(); }        \
  }                                                                                  \
  extern "C" {                                                                       \
  int16_t OBJ_START(uint16_t version) {                                              \
    plat::EntryGuard guard;                                                          \
    return obj::HandlerStart(version);                                               \
  }                                                                                  \
  void OBJ_STOP(void) {                                                              \
    plat::EntryGuard guard;                                                          \
    obj::HandlerStop();                                                              \
  }                                                                                  \
  const char* OBJ_GETERRORA(void) { return obj::HandlerError(); }                    \
  uint16_t DLLREGISTERSERVER(void) {                                                 \
    plat::EntryGuard guard;                                                          \
    return static_cast<uint16_t>(obj::RegisterHandler(registration));                \
  }                                                                                  \
  uint16_t DLLUNREGISTERSERVER(void) {                                               \
    plat::EntryGuard guard;                                                          \
    return static_cast<uint16_t>(obj::UnregisterHandler((registration).className));  \
  }                                                                                  \
  int16_t WEP(int16_t) { return 1; }                                                 \
  }

// The export rows of those entries.
#define OBJ_IMAGE_COMMON_ROWS                                          \
  {"OBJ_START", 0, plat::ExportEntry(&OBJ_START)},                     \
  {"OBJ_STOP", 0, plat::ExportEntry(&OBJ_STOP)},                       \
  {"OBJ_GETERRORA", 0, plat::ExportEntry(&OBJ_GETERRORA)},             \
  {"DLLREGISTERSERVER", 0, plat::ExportEntry(&DLLREGISTERSERVER)},     \
  {"DLLUNREGISTERSERVER", 0, plat::ExportEntry(&DLLUNREGISTERSERVER)}, \
  {"WEP", 0, plat::ExportEntry(&WEP)}
// clang-format on
