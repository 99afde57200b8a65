// The language library of the filter library: "Flt", the three-letter code
// of a locale and "4s", loaded from beside this library or from the
// configured absolute directories, never from the current directory.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fltapi/toolsession.h"
#include "fltapi/winfix.h"
#include "platform/module.h"
#include "shared/message.h"

namespace flt {
namespace {

struct Attempt {
  // Changes only when a locale resolves to a code, so a skipped candidate leaves the previous file
  // name for the error text.
  char lastName[64] = {};
};

plat::ModuleHandle TryLocale(uint32_t locale, Attempt* attempt) {
  char code[8];
  if (!locale || !GetLocaleCode(locale, code, sizeof code) || !code[0]) return nullptr;
  snprintf(attempt->lastName, sizeof attempt->lastName, "Flt%s4s.so", code);
  return plat::LoadModuleBeside(reinterpret_cast<const void*>(&TryLocale), attempt->lastName);
}

// Takes the first "-l" or "-L" directly followed by a digit, wherever it stands in the string:
// "-log -l1031" passes over "-log" and gives 1031.
uint32_t LocaleFromCommandLine(const char* commandLine) {
  if (!commandLine) return 0;
  for (const char* p = commandLine; *p; ++p) {
    if (p[0] == '-' && (p[1] == 'l' || p[1] == 'L')) {
      const char* digits = p + 2;
      if (!isdigit(static_cast<unsigned char>(*digits))) continue;
      return static_cast<uint32_t>(strtoul(digits, nullptr, 10));
    }
  }
  return 0;
}

uint32_t LocaleFromRegistry(const char* registryKey) {
  if (!registryKey) return 0;
  char value[65];
  int32_t size = sizeof value;
  if (WINFIX_RegQueryValueA(CRPFLT_HKEY_CLASSES_ROOT, registryKey, value, &size) != 0) return 0;
  return static_cast<uint32_t>(strtoul(value, nullptr, 10));
}

}  // namespace

// Tries the caller's locale, the command line, the registry, the user's locale and finally 1033,
// and stops at the first library that loads. *localeId changes only on success, to the locale that
// was loaded. Sources without a locale contribute 0, which TryLocale rejects.
plat::ModuleHandle LoadLanguageLibrary(uint32_t* localeId, const char* commandLine, const char* registryKey,
                                       char* errorText, size_t errorSize) {
  Attempt attempt;
  uint32_t tried[6] = {};
  size_t count = 0;
  tried[count++] = localeId ? *localeId : 0;
  tried[count++] = LocaleFromCommandLine(commandLine);
  tried[count++] = LocaleFromRegistry(registryKey);
  const uint32_t user = GetUserDefaultLCID();
  tried[count++] = user;
  // The low 10 bits hold the primary language, the next 6 the sublanguage. Sublanguage 1 serves as
  // fallback: 3079 (0x0C07) has sublanguage 3, so 0x0407, 1031, is tried too.
  if (((user >> 10) & 0x3F) != 1) tried[count++] = (user & 0x3FF) | (1u << 10);
  tried[count++] = 1033;
  for (size_t i = 0; i < count; ++i) {
    if (plat::ModuleHandle module = TryLocale(tried[i], &attempt)) {
      if (localeId) *localeId = tried[i];
      return module;
    }
  }
  if (errorText && errorSize)
    snprintf(errorText, errorSize, "Unable to load the user interface resource library:\r\n%s\r\n%s",
             attempt.lastName, plat::LastModuleError());
  return nullptr;
}

}  // namespace flt
