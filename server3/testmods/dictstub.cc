// The dictionary entry points of the test stand-in: each call is appended to
// ARBOR_DICTSTUB_CALLS as "init;", "term;" or "assoc;".
#include <cstdint>
#include <cstdlib>
#include <string>

#define NL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Note(const char* what) {
  const char* before = std::getenv("ARBOR_DICTSTUB_CALLS");
  std::string calls = before ? before : "";
  calls += what;
  calls += ';';
  setenv("ARBOR_DICTSTUB_CALLS", calls.c_str(), 1);
}

}  // namespace

NL_EXPORT int16_t NL_InitDictionary(const char*, char* errorBuffer, uint16_t size) {
  Note("init");
  if (errorBuffer && size) errorBuffer[0] = 0;
  return 0;
}

NL_EXPORT void NL_TerminateDictionary() { Note("term"); }

NL_EXPORT int16_t NL_GetAssociations(const char*, void*, void*) {
  Note("assoc");
  return 0;
}
