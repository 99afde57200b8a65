// Message texts: the formatter, the language libraries and the locale table.
//
// Texts are not built into the server: they are string resources of a
// language library named after a three-letter locale code ("CRPENU4s.so"),
// opened per task by the first start-up and looked up by number. The
// formatter fills numbered inserts (%1, %2!lu!, ...) from an array of
// pointer-width values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/module.h"

class CSharedLibrary;

// A cached common word of a language library.
struct tagCOMMONSTRING {
  tagCOMMONSTRING* next;
  uint32_t number;
  char text[1];  // zero-terminated, allocated to its length
};

// An open language library.
struct tagRESOURCEFILE {
  plat::ModuleHandle module;
  tagCOMMONSTRING* strings;
  uint32_t language;  // primary | sublanguage << 10
};

// File-name pattern of language libraries; "%s" receives the locale code.
extern const char g_szLanguageNameFormat[];

enum : uint32_t {
  kFormatFromSystem = 0x1000,  // the text of a system error number
  kFormatArgumentArray = 0x2000,
};

// Formats `source` (or, with kFormatFromSystem, the system error text of
// `messageId`) into `buffer` of `size` characters including the terminating
// zero; insert k takes arguments[k-1] and prints nothing when k exceeds
// `count`. Returns the characters written.
uint32_t FormatMessage(uint32_t flags, const char* source, uint32_t messageId,
                       uint32_t languageId, char* buffer, size_t size, const uintptr_t* arguments,
                       size_t count);

bool TryGetLanguageResourceString(unsigned id, char* buffer, size_t size);
bool GetLanguageResourceString(unsigned id, char* buffer, size_t size);
const char* GetCommonLanguageString(unsigned id);
uint32_t GetLanguageID();

void OpenLanguageResourceFile(const char* name, tagRESOURCEFILE** out, CSharedLibrary* module);
void CloseLanguageResourceFile(tagRESOURCEFILE* file);
void SetLanguageResourceFile(tagRESOURCEFILE* file);
tagRESOURCEFILE* GetLanguageResourceFile();
void OpenSystemResourceFile(uint32_t locale, uint32_t* localeUsed, tagRESOURCEFILE** out,
                            CSharedLibrary* module);

bool ConvertSRVLOCtoFilename(const char* pattern, uint32_t locale, char* buffer, size_t size);
bool DowngradeSRVLOC(uint32_t locale, uint32_t* next, bool english);
bool GetLocaleCode(uint32_t locale, char* buffer, size_t size);
bool GetCodeLocale(const char* code, uint32_t* locale);
uint32_t GetUserDefaultLCID();
