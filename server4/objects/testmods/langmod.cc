// Stand-in language modules for the module search: each knows only its
// identifier, its start and its end; the French one also maps to lower
// case and has one user type (6: a code kept in upper case). LANGMOD_BAD refuses to start,
// LANGMOD_NOP exports nothing else at all, LANGMOD_NIN lacks even NL_Init.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "nl_api.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#if defined(LANGMOD_FRA)
#define LANGMOD_ID "FRA"
#elif defined(LANGMOD_BAD)
#define LANGMOD_ID "BAD"
#elif defined(LANGMOD_NIN)
#define LANGMOD_ID "NIN"
#else
#define LANGMOD_ID "NOP"
#endif

namespace {
int g_terminated = 0;
}

EXPORT NL_GetModuleInfo_t NL_GetModuleInfo;
#if !defined(LANGMOD_NIN)
EXPORT NL_Init_t NL_Init;
#endif
EXPORT NL_Terminate_t NL_Terminate;
EXPORT int LangModTestTerminated();

int16_t NL_GetModuleInfo(char* identifier, uint16_t size, uint32_t* value1, uint16_t* value2) {
  if (identifier && size) {
    strncpy(identifier, LANGMOD_ID, size - 1);
    identifier[size - 1] = 0;
  }
  if (value1) *value1 = 7;
  if (value2) *value2 = 1252;
  return 0;
}

#if !defined(LANGMOD_NIN)
int16_t NL_Init(char* errorBuffer, uint16_t size, uint32_t) {
#if defined(LANGMOD_BAD)
  strncpy(errorBuffer, "The test module refuses to start.", size - 1);
  errorBuffer[size - 1] = 0;
  return 1;
#else
  (void)errorBuffer;
  (void)size;
  return 0;
#endif
}
#endif

void NL_Terminate() { ++g_terminated; }

int LangModTestTerminated() { return g_terminated; }

#if defined(LANGMOD_FRA)
EXPORT NL_CharMap_t NL_ToLower;
uint16_t NL_ToLower(uint16_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
#endif

#if defined(LANGMOD_FRA)
EXPORT NL_ParseUser_t NL_ParseUser;
EXPORT NL_RenderUser_t NL_RenderUser;

// Type 6: the letters after any leading blanks, in upper case.
int16_t NL_ParseUser(NLUSERPROC callback, intptr_t user, uint16_t type, const char* text,
                     uint16_t length, uint16_t, uint16_t* consumed) {
  if (consumed) *consumed = 0;
  if (type != 6) return 0;
  uint16_t skipped = 0;
  while (skipped < length && text[skipped] == ' ') ++skipped;
  char code[32];
  uint16_t n = 0;
  while (skipped + n < length && n < sizeof code && text[skipped + n] != ' ') {
    const char c = text[skipped + n];
    code[n++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  if (n == 0) return 0;
  if (consumed) *consumed = static_cast<uint16_t>(skipped + n);
  return callback(user, code, n, skipped, n);
}

int16_t NL_RenderUser(uint16_t type, const void* data, uint16_t length, uint16_t, char* buffer,
                      uint16_t size) {
  if (!buffer || !size) return 0;
  if (type != 6) {
    buffer[0] = 0;
    return 0;
  }
  std::snprintf(buffer, size, "<%.*s>", static_cast<int>(length), static_cast<const char*>(data));
  return 0;
}
#endif
