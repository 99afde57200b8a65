// Handler libraries with only some of the entries a handler may have, for
// the binding's tests: built once per set of entries (BIND_START,
// BIND_LOAD, BIND_ERROR), without an export table, so that the entries are
// found by their mixed-case names. Obj_LoadFromFileA records its call and
// answers what the test set.
#include <cstdint>
#include <string>

#include "frtocrp/testmods/bindhandler.h"
#include "objhand.h"

namespace {
bindtest::Calls g_calls;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* TestBind_Calls(void) { return &g_calls; }

#ifdef BIND_START
__attribute__((visibility("default"))) int16_t Obj_Start(uint16_t) {
  ++g_calls.starts;
  return 0;
}
__attribute__((visibility("default"))) void Obj_Stop(void) { ++g_calls.stops; }
#endif

#ifdef BIND_LOAD
__attribute__((visibility("default"))) int16_t Obj_LoadFromFileA(OBJ_HCORPUS, const char* name,
                                                                 const tagCRPID*, const char*,
                                                                 const char* file, OBJ_PROGRESSPROC,
                                                                 uintptr_t) {
  ++g_calls.loads;
  g_calls.name = name ? name : "";
  g_calls.file = file ? file : "";
  return g_calls.loadAnswer;
}
#endif

#ifdef BIND_ERROR
__attribute__((visibility("default"))) const char* Obj_GetErrorA(void) {
  return "the test handler failed";
}
#endif

}  // extern "C"
