// The module as a whole: its identity, start and end, the query filter and
// the map options.
#include <cstdlib>
#include <cstring>

#include "shared/lang/nl_cp1252.h"

NL_EXPORT NL_GetModuleInfo_t NL_GetModuleInfo;
NL_EXPORT NL_Init_t NL_Init;
NL_EXPORT NL_InitDictionary_t NL_InitDictionary;
NL_EXPORT NL_Terminate_t NL_Terminate;
NL_EXPORT NL_TerminateDictionary_t NL_TerminateDictionary;
NL_EXPORT NL_GetFilteredQuery_t NL_GetFilteredQuery;
NL_EXPORT NL_FreeFilteredQuery_t NL_FreeFilteredQuery;
NL_EXPORT NL_GetMapOptions_t NL_GetMapOptions;

namespace {

constexpr char kIdentifier[] = "ENU";

void Message(const char* text, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return;
  strncpy(buffer, text, size - 1);
  buffer[size - 1] = 0;
}

}  // namespace

int16_t NL_GetModuleInfo(char* identifier, uint16_t size, uint32_t* value1, uint16_t* value2) {
  Message(kIdentifier, identifier, size);
  if (value1) *value1 = nl::kLocale;
  if (value2) *value2 = nl::kCodePage;
  return 0;
}

int16_t NL_Init(char* errorBuffer, uint16_t size, uint32_t /*reserved*/) {
  Message("", errorBuffer, size);
  return 0;
}

int16_t NL_InitDictionary(const char* /*name*/, char* errorBuffer, uint16_t size) {
  Message("No dictionary is installed for English (United States).", errorBuffer, size);
  return 1;
}

void NL_Terminate() {}

void NL_TerminateDictionary() {}

// Query text passes through unchanged: the filtered text is a copy.
int16_t NL_GetFilteredQuery(const char* query, char** filtered, char* errorBuffer, uint16_t size) {
  if (filtered == nullptr) return 0;
  *filtered = nullptr;
  if (query == nullptr) return 0;
  const size_t length = strlen(query);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) {
    Message("Out of memory.", errorBuffer, size);
    return 1;
  }
  memcpy(copy, query, length + 1);
  *filtered = copy;
  return 0;
}

void NL_FreeFilteredQuery(char* filtered) { free(filtered); }

// Every child is shown, with or without hits.
int16_t NL_GetMapOptions(const char* /*label*/, uint16_t childCount, uint16_t* count,
                         uint16_t* showFlags) {
  if (count) *count = childCount;
  if (showFlags) *showFlags = 1 | 2 | 4;
  return 0;
}
