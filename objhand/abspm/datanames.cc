// The checks of a data object's stored name and type before it names a
// cached file or is started: no outside program, script or corpus file,
// and nothing but a plain base name.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "objhand/abspm/datalinks.h"
#include "platform/registry.h"

namespace obj {

namespace {

// Cuts a stored path down to its last component and tells whether a name, a registered type or
// leading bytes mean something executable. SafeDataFileName produces the base name that the suffix
// and type checks can then take, while IsExecutableContent needs only bytes. The checks share no
// state, and the suffix comparison tests lengths first, so it never points before the text.
bool EndsWithNoCase(const char* text, const char* tail) {
  const size_t n = std::strlen(text), m = std::strlen(tail);
  return n >= m && strcasecmp(text + n - m, tail) == 0;
}

}  // namespace

bool SafeDataFileName(const char* stored, char* out, size_t size) {
  if (out == nullptr || size == 0) return false;
  // Emptied before the later refusals and filled only after the last check, so a refused name
  // leaves an empty string.
  out[0] = '\0';
  if (stored == nullptr) return false;
  const char* base = stored;
  if (std::isalpha(static_cast<unsigned char>(base[0])) && base[1] == ':') base += 2;
  for (const char* p = base; *p != '\0'; ++p) {
    // With the drive skipped, C:\docs\a.txt yields a.txt; a path ending in a separator yields an
    // empty base, refused below.
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  const size_t n = std::strlen(base);
  if (n == 0 || n >= size || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
    return false;
  }
  for (const char* p = base; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F || *p == ':') return false;
  }
  // Device names, with or without an extension.
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  const char* dot = std::strchr(base, '.');
  // The stem ends at the first dot, so nul.tar.gz is compared as nul; lengths must match, so
  // console.txt passes.
  const size_t stem = dot != nullptr ? static_cast<size_t>(dot - base) : n;
  for (const char* device : kDevices) {
    if (stem == std::strlen(device) && strncasecmp(base, device, stem) == 0) return false;
  }
  if (stem == 4 && (strncasecmp(base, "COM", 3) == 0 || strncasecmp(base, "LPT", 3) == 0) &&
      base[3] >= '1' && base[3] <= '9') {
    return false;
  }
  std::memcpy(out, base, n + 1);
  return true;
}

bool IsCorpusSystemFile(const char* name) {
  return EndsWithNoCase(name, ".crp") || EndsWithNoCase(name, ".sdw") ||
         EndsWithNoCase(name, ".crz");
}

bool IsExecutableDataType(const char* name, const char* type) {
  static const char* const kRun[] = {
      ".exe", ".com", ".bat", ".cmd", ".pif", ".scr", ".lnk",     ".js",  ".jse",      ".vbs",
      ".vbe", ".wsf", ".hta", ".msi", ".ps1", ".sh",  ".desktop", ".jar", ".appimage", ".run"};
  for (const char* tail : kRun) {
    if (EndsWithNoCase(name, tail)) return true;
  }
  // A type whose open command is the file itself runs it.
  if (type == nullptr || *type == '\0') return false;
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(type, &key) != plat::kRegSuccess) return false;
  char command[kDataNameSize] = {};
  int32_t size = sizeof command;
  const int code = plat::RegQueryValue(key, "shell\\open\\command", command, &size);
  plat::RegCloseKey(key);
  if (code != plat::kRegSuccess) return false;
  const char* c = command;
  while (*c == ' ') ++c;
  // Only a command that begins with the file itself counts: "%1" /s does, viewer "%1" doesn't.
  return std::strncmp(c, "%1", 2) == 0 || std::strncmp(c, "\"%1\"", 4) == 0;
}

bool IsExecutableContent(const unsigned char* head, size_t size) {
  // Each size test runs before its bytes are read. The literal is split because \x7fE would be
  // taken as one longer hex escape.
  return (size >= 4 && std::memcmp(head,
                                   "\x7f"
                                   "ELF",
                                   4) == 0) ||
         (size >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace obj
