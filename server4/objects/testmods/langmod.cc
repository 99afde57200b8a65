// Stand-in language modules for the module search: each knows only its
// identifier, its start and its end. LANGMOD_BAD refuses to start,
// LANGMOD_NOP exports nothing else at all, LANGMOD_NIN lacks even NL_Init.
#include <cstdint>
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
