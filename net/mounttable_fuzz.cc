// Feeds arbitrary text to the mount-table parser. Besides the sanitizers, it
// checks what the lookups rely on: every entry has an absolute mount point
// without a trailing '/' and no zero byte in any text, and the lookups over
// the parsed table stay inside it and inside the caller's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netuser.h"

namespace {

bool HasZero(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<plat::MountEntry> table = plat::ParseMountTable(text);
  for (const plat::MountEntry& entry : table) {
    const std::string& point = entry.mountPoint;
    if (point.empty() || point[0] != '/' || (point.size() > 1 && point.back() == '/')) abort();
    if (HasZero(point) || HasZero(entry.fsType) || HasZero(entry.source)) abort();
    for (const std::string& option : entry.options) {
      if (option.empty() || HasZero(option)) abort();
    }
    const std::string server = plat::MountServer(entry);
    if (server.size() > entry.source.size()) abort();
    char buffer[9];
    memset(buffer, 0x5a, sizeof buffer);
    const size_t n = plat::MountAccount(entry, buffer, 8);
    if (n > 7 || buffer[n] != '\0' || buffer[8] != 0x5a) abort();
    // Every mount point serves itself, unless a later one of the same name
    // hides it.
    const int index = plat::MountOfPath(table, point);
    if (index < 0 || static_cast<size_t>(index) >= table.size() ||
        table[index].mountPoint != point) {
      abort();
    }
  }
  return 0;
}
