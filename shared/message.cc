#include "shared/message.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/module.h"
#include "platform/profile.h"
#include "platform/resources.h"
#include "shared/coding.h"
#include "shared/context.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/sharedlib.h"

const char g_szLanguageNameFormat[] = "CRP%s4s.so";

namespace {

TContextStructPointer<CTaskContext, tagRESOURCEFILE> s_pResourceFile ARBOR_CONTEXT_INIT;

struct LocaleRow {
  uint32_t locale;
  const char* code;
};

// The locales the servers know, with the abbreviated language name that
// names their language libraries.
constexpr LocaleRow s_Locales[] = {
    {0x0401, "ARA"}, {0x0801, "ARI"}, {0x0C01, "ARE"}, {0x1001, "ARL"}, {0x1401, "ARG"},
    {0x1801, "ARM"}, {0x1C01, "ART"}, {0x2001, "ARO"}, {0x2401, "ARY"}, {0x4001, "ARQ"},
    {0x0436, "AFK"}, {0x041C, "SQI"}, {0x042D, "EUQ"}, {0x0402, "BGR"}, {0x0423, "BEL"},
    {0x0403, "CAT"}, {0x041A, "HRV"}, {0x0405, "CSY"}, {0x0406, "DAN"}, {0x0413, "NLD"},
    {0x0813, "NLB"}, {0x0409, "ENU"}, {0x0809, "ENG"}, {0x0C09, "ENA"}, {0x1009, "ENC"},
    {0x1409, "ENZ"}, {0x1809, "ENI"}, {0x1C09, "ENS"}, {0x2009, "ENJ"}, {0x2409, "ENB"},
    {0x0425, "ETI"}, {0x0438, "FOS"}, {0x0429, "FAR"}, {0x040B, "FIN"}, {0x040C, "FRA"},
    {0x080C, "FRB"}, {0x0C0C, "FRC"}, {0x100C, "FRS"}, {0x140C, "FRL"}, {0x0407, "DEU"},
    {0x0807, "DES"}, {0x0C07, "DEA"}, {0x1007, "DEL"}, {0x1407, "DEC"}, {0x0408, "ELL"},
    {0x040D, "HEB"}, {0x040E, "HUN"}, {0x040F, "ISL"}, {0x0421, "IND"}, {0x0410, "ITA"},
    {0x0810, "ITS"}, {0x0411, "JPN"}, {0x0426, "LVI"}, {0x0427, "LTH"}, {0x0414, "NOR"},
    {0x0814, "NON"}, {0x0415, "PLK"}, {0x0816, "PTG"}, {0x0416, "PTB"}, {0x0418, "ROM"},
    {0x0419, "RUS"}, {0x041B, "SKY"}, {0x0424, "SLV"}, {0x040A, "ESP"}, {0x080A, "ESM"},
    {0x0C0A, "ESN"}, {0x100A, "ESG"}, {0x140A, "ESC"}, {0x180A, "ESA"}, {0x1C0A, "ESD"},
    {0x200A, "ESV"}, {0x240A, "ESO"}, {0x400A, "ESB"}, {0x440A, "ESE"}, {0x480A, "ESH"},
    {0x4C0A, "ESI"}, {0x500A, "ESU"}, {0x041D, "SVE"}, {0x041F, "TRK"}, {0x0422, "UKR"},
};
static_assert(sizeof(s_Locales) / sizeof(s_Locales[0]) == 80);

tagRESOURCEFILE* TaskResourceFile() {
  return CTaskContext::Valid() ? static_cast<tagRESOURCEFILE*>(s_pResourceFile) : nullptr;
}

// Output cursor of the formatter: never writes past the buffer.
struct Out {
  char* buffer;
  size_t size;  // including the terminating zero
  size_t used = 0;
  bool Full() const { return used + 1 >= size; }
  void Put(char c) {
    if (!Full()) buffer[used++] = c;
  }
  void Put(const char* s) {
    while (*s && !Full()) buffer[used++] = *s++;
  }
};

// Parses "!spec!" after an insert digit; returns the printf conversion
// (lower case) or 0 when the specification is not one we print.
char ParseSpec(const char* p, size_t n, char* printfSpec, bool* isLong) {
  // '%' + flags + width + precision + length + conversion fits 20 chars.
  if (n == 0 || n + 1 > 20) return 0;
  size_t i = 0;
  size_t o = 0;
  printfSpec[o++] = '%';
  while (i < n && std::strchr("-+ #0", p[i])) printfSpec[o++] = p[i++];
  while (i < n && std::isdigit(static_cast<unsigned char>(p[i]))) printfSpec[o++] = p[i++];
  if (i < n && p[i] == '.') {
    printfSpec[o++] = p[i++];
    while (i < n && std::isdigit(static_cast<unsigned char>(p[i]))) printfSpec[o++] = p[i++];
  }
  *isLong = false;
  if (i < n && (p[i] == 'h' || p[i] == 'l' || p[i] == 'H' || p[i] == 'L')) {
    *isLong = p[i] == 'l' || p[i] == 'L';
    ++i;
  }
  if (i + 1 != n) return 0;
  char conv = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
  if (!std::strchr("cdusx", conv)) return 0;
  printfSpec[o++] = (p[i] == 'X') ? 'X' : conv;
  printfSpec[o] = 0;
  return conv;
}

void PrintInsert(Out& out, const char* spec, size_t specLen, uintptr_t value) {
  char printfSpec[24];
  bool isLong = false;
  char conv = 's';
  if (spec) {
    conv = ParseSpec(spec, specLen, printfSpec, &isLong);
    if (!conv) return;  // a specification we do not print gives no output
  } else {
    std::strcpy(printfSpec, "%s");
  }
  char work[520];
  int n = 0;
  switch (conv) {
    case 'c':
      n = std::snprintf(work, sizeof work, printfSpec, static_cast<int>(static_cast<unsigned char>(value)));
      break;
    case 'd':
      n = isLong ? std::snprintf(work, sizeof work, printfSpec, static_cast<int>(static_cast<int32_t>(value)))
                 : std::snprintf(work, sizeof work, printfSpec, static_cast<int>(static_cast<int16_t>(value)));
      break;
    case 'u':
    case 'x':
      n = isLong ? std::snprintf(work, sizeof work, printfSpec, static_cast<unsigned>(static_cast<uint32_t>(value)))
                 : std::snprintf(work, sizeof work, printfSpec, static_cast<unsigned>(static_cast<uint16_t>(value)));
      break;
    default: {
      const char* s = reinterpret_cast<const char*>(value);
      // A text insert is copied without going through a buffer of fixed size.
      if (std::strcmp(printfSpec, "%s") == 0) {
        out.Put(s ? s : "(null)");
        return;
      }
      n = std::snprintf(work, sizeof work, printfSpec, s ? s : "(null)");
      break;
    }
  }
  if (n > 0) out.Put(work);
}

}  // namespace

namespace {

// The system's own text of an error number (the GNU and the POSIX forms of
// strerror_r differ in what they return).
[[maybe_unused]] const char* PickText(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* PickText(const char* result, const char*) { return result; }

// Null for a number the system has no text of (numbers of other
// platforms' errors also reach here).
const char* SystemErrorText(int error, char* buffer, size_t size) {
  const char* text = PickText(strerror_r(error, buffer, size), buffer);
  return text && std::strncmp(text, "Unknown error", 13) != 0 ? text : nullptr;
}

}  // namespace

uint32_t FormatMessage(uint32_t flags, const char* source, uint32_t messageId, uint32_t,
                       char* buffer, size_t size, const uintptr_t* arguments, size_t count) {
  if (!buffer || size == 0) return 0;
  if (flags & kFormatFromSystem) {
    // The number, then what the system calls it, so that a user need not
    // look the number up.
    char reason[128] = "";
    const char* said = SystemErrorText(static_cast<int>(messageId), reason, sizeof reason);
    int n = said && *said
                ? std::snprintf(buffer, size, "System Error: %lu (%s)",
                                static_cast<unsigned long>(messageId), said)
                : std::snprintf(buffer, size, "System Error: %lu",
                                static_cast<unsigned long>(messageId));
    if (n < 0) n = 0;
    return static_cast<uint32_t>(static_cast<size_t>(n) < size ? n : size - 1);
  }
  Out out{buffer, size};
  if (!source) {
    buffer[0] = 0;
    return 0;
  }
  // Inserts are numbered 1, 2, 3, ... without gaps; the first number that
  // does not occur ends the series and higher numbers print nothing.
  int highest = 0;
  for (int k = 1; k <= 9; ++k) {
    bool found = false;
    for (const char* p = source; *p; ++p) {
      if (*p == '%') {
        if (p[1] == '0' + k) {
          found = true;
          break;
        }
        if (p[1]) ++p;  // "%%" and friends are not inserts
      }
    }
    if (!found) break;
    highest = k;
  }
  for (const char* p = source; *p && !out.Full();) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    char c = p[1];
    if (c >= '1' && c <= '9') {
      int k = c - '0';
      p += 2;
      const char* spec = nullptr;
      size_t specLen = 0;
      if (*p == '!') {
        const char* close = std::strchr(p + 1, '!');
        if (close) {
          spec = p + 1;
          specLen = static_cast<size_t>(close - spec);
          p = close + 1;
        }
      }
      if (k <= highest && arguments && static_cast<size_t>(k) <= count) {
        PrintInsert(out, spec, specLen, arguments[k - 1]);
      }
      continue;
    }
    if (c == 0) break;
    if (c == '%' || c == ' ' || c == '.' || c == '!') {
      out.Put(c);
    } else if (c == 'n' || c == 'N') {
      out.Put('\r');
      out.Put('\n');
    }
    p += 2;
  }
  buffer[out.used] = 0;
  return static_cast<uint32_t>(out.used);
}

bool TryGetLanguageResourceString(unsigned id, char* buffer, size_t size) {
  tagRESOURCEFILE* rf = TaskResourceFile();
  if (rf && rf->module) {
    int32_t n = plat::LoadString(rf->module, id, buffer, size);
    if (n >= 0) return true;
  }
  if (size > 0) buffer[0] = 0;
  return false;
}

bool GetLanguageResourceString(unsigned id, char* buffer, size_t size) {
  if (TryGetLanguageResourceString(id, buffer, size)) return true;
  if (id != kMsgNoText) CException::Throw(1, true, kPlaceNoText, kMsgNoText, id);
  CException::Throw(1, true, kPlaceNoTextText, "The message text %1!u! cannot be loaded.", id);
}

const char* GetCommonLanguageString(unsigned id) {
  tagRESOURCEFILE* rf = TaskResourceFile();
  if (rf) {
    for (tagCOMMONSTRING* s = rf->strings; s; s = s->next) {
      if (s->number == id) return s->text;
    }
  }
  char work[256];
  GetLanguageResourceString(id, work, sizeof work);
  size_t len = std::strlen(work);
  auto* node = static_cast<tagCOMMONSTRING*>(HpAlloc(nullptr, sizeof(tagCOMMONSTRING) + len, 0));
  if (!node) CException::Throw(1, false, kPlaceCommonString, kMsgOutOfMemory);
  node->number = id;
  std::memcpy(node->text, work, len + 1);
  node->next = rf->strings;
  rf->strings = node;
  return node->text;
}

uint32_t GetLanguageID() {
  tagRESOURCEFILE* rf = TaskResourceFile();
  return rf ? rf->language : 0x4013;
}

tagRESOURCEFILE* GetLanguageResourceFile() { return TaskResourceFile(); }

void SetLanguageResourceFile(tagRESOURCEFILE* file) {
  if (CTaskContext::Valid()) s_pResourceFile = file;
}

void OpenLanguageResourceFile(const char* name, tagRESOURCEFILE** out, CSharedLibrary* module) {
  auto* rf = static_cast<tagRESOURCEFILE*>(HpAlloc(nullptr, sizeof(tagRESOURCEFILE), 1));
  if (!rf) CException::Throw(1, false, kPlaceLanguageMemory, kMsgOutOfMemory);
  rf->module = nullptr;
  rf->strings = nullptr;
  rf->language = 0;
  // The text names the file where it was looked for first: beside the
  // server library.
  char path[CSharedLibrary::kPathSize] = "";
  if (module && module->IsLoaded()) {
    if (module->SiblingPath(name, path, sizeof path)) rf->module = plat::LoadModule(path);
    else path[0] = 0;
  }
  if (!rf->module && !std::strchr(name, '/')) rf->module = plat::LoadModule(name);
  if (!rf->module) {
    int saved = errno ? errno : ENOENT;
    HpFree(rf);
    errno = saved;
    CException::Throw(1, true, kPlaceLanguageOpen, "Can't open %1!s!", path[0] ? path : name);
  }
  size_t size = 0;
  const auto* data = static_cast<const unsigned char*>(plat::FindResourceData(rf->module, 600, &size));
  if (data && size >= 4) {
    uint32_t primary = DecodeFixed16(data);
    uint32_t sub = DecodeFixed16(data + 2);
    rf->language = primary | (sub << 10);
  }
  if (rf->language == 0) {
    plat::FreeModule(rf->module);
    HpFree(rf);
    errno = ENOENT;
    CException::Throw(1, true, kPlaceLanguageID,
                      "The language library %1!s! has no language identifier.", name);
  }
  *out = rf;
}

void CloseLanguageResourceFile(tagRESOURCEFILE* file) {
  if (!file) return;
  if (file->module) {
    for (tagCOMMONSTRING* s = file->strings; s;) {
      tagCOMMONSTRING* next = s->next;
      HpFree(s);
      s = next;
    }
    plat::FreeModule(file->module);
  }
  HpFree(file);
}

void OpenSystemResourceFile(uint32_t locale, uint32_t* localeUsed, tagRESOURCEFILE** out,
                            CSharedLibrary* module) {
  for (;;) {
    char name[32];
    if (!ConvertSRVLOCtoFilename(g_szLanguageNameFormat, locale, name, sizeof name)) {
      if (!DowngradeSRVLOC(locale, &locale, true)) {
        errno = ENOENT;
        CException::Throw(1, true, kPlaceLanguageNone, "Can't open resource file.");
      }
      continue;
    }
    try {
      OpenLanguageResourceFile(name, out, module);
    } catch (CException&) {
      if (!DowngradeSRVLOC(locale, &locale, true)) throw;
      continue;
    }
    if (localeUsed) *localeUsed = locale;
    return;
  }
}

bool ConvertSRVLOCtoFilename(const char* pattern, uint32_t locale, char* buffer, size_t size) {
  if (size == 0) return false;
  buffer[0] = 0;
  char code[8];
  if ((locale & 0x3FF) == 0) {
    std::strcpy(code, "ENU");
  } else if (!GetLocaleCode(locale, code, sizeof code)) {
    return false;
  }
  int n = std::snprintf(buffer, size, pattern, code);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool DowngradeSRVLOC(uint32_t locale, uint32_t* next, bool english) {
  uint32_t primary = locale & 0x3FF;
  uint32_t sub = (locale >> 10) & 0x3F;
  if (sub != 1) {
    *next = primary | 0x400;
    return true;
  }
  if (english) {
    *next = 0x409;
    return primary != 9;
  }
  *next = primary | 0x400;
  return false;
}

bool GetLocaleCode(uint32_t locale, char* buffer, size_t size) {
  for (const LocaleRow& row : s_Locales) {
    if (row.locale == locale) {
      if (size > 0) {
        std::strncpy(buffer, row.code, size - 1);
        buffer[size - 1] = 0;
      }
      return true;
    }
  }
  return false;
}

bool GetCodeLocale(const char* code, uint32_t* locale) {
  for (const LocaleRow& row : s_Locales) {
    if (strcasecmp(row.code, code) == 0) {
      *locale = row.locale;
      return true;
    }
  }
  return false;
}

uint32_t GetUserDefaultLCID() {
  char code[5];
  plat::GetProfileString("Intl", "sLanguage", "enu", code, sizeof code);
  uint32_t locale = 0;
  return GetCodeLocale(code, &locale) ? locale : 1033;
}
