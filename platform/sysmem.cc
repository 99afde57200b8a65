#include "platform/sysmem.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

constexpr size_t kUnit = 4096;
constexpr uint64_t kMagic = 0x4b434f4c42535953;  // tells our blocks from stray pointers

// Each block is preceded by this header, which keeps the caller's part
// 16-byte aligned behind malloc's own 16-byte alignment.
struct alignas(16) Header {
  size_t size;
  uint64_t magic;
};
static_assert(sizeof(Header) == 16);

std::atomic<uint64_t> g_freeOverride{0};

bool Rounded(size_t size, size_t* out) {
  if (size == 0) size = 1;
  if (size > SIZE_MAX - kUnit - sizeof(Header)) return false;
  *out = (size + kUnit - 1) / kUnit * kUnit;
  return true;
}

Header* HeaderOf(const void* block) {
  auto* header = reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(block))) - 1;
  return header->magic == kMagic ? header : nullptr;
}

}  // namespace

void* SysAlloc(size_t size, bool zero) {
  size_t rounded = 0;
  if (!Rounded(size, &rounded)) return nullptr;
  void* raw = zero ? calloc(1, sizeof(Header) + rounded) : malloc(sizeof(Header) + rounded);
  if (!raw) return nullptr;
  auto* header = static_cast<Header*>(raw);
  header->size = rounded;
  header->magic = kMagic;
  return header + 1;
}

void SysFree(void* block) {
  if (!block) return;
  Header* header = HeaderOf(block);
  if (!header) return;  // not ours: leaking is safer than corrupting malloc
  header->magic = 0;
  free(header);
}

size_t SysSize(const void* block) {
  const Header* header = block ? HeaderOf(block) : nullptr;
  return header ? header->size : 0;
}

void* SysReAlloc(void* block, size_t size, bool zero) {
  if (!block) return SysAlloc(size, zero);
  Header* header = HeaderOf(block);
  size_t rounded = 0;
  if (!header || !Rounded(size, &rounded)) return nullptr;
  const size_t oldSize = header->size;
  auto* moved = static_cast<Header*>(realloc(header, sizeof(Header) + rounded));
  if (!moved) return nullptr;
  moved->size = rounded;
  if (zero && rounded > oldSize) memset(reinterpret_cast<char*>(moved + 1) + oldSize, 0, rounded - oldSize);
  return moved + 1;
}

uint64_t SysFreeMemory() {
  if (const uint64_t forced = g_freeOverride.load()) return forced;
  if (FILE* meminfo = fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, meminfo)) found = sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    fclose(meminfo);
    if (found) return static_cast<uint64_t>(kb) * 1024;
  }
  struct sysinfo info;
  if (sysinfo(&info) == 0) return static_cast<uint64_t>(info.freeram) * info.mem_unit;
  return 0;
}

void SetFreeMemoryOverride(uint64_t bytes) { g_freeOverride.store(bytes); }

namespace {
std::atomic<uint32_t> g_sizeOverride{0};
}  // namespace

uint32_t SizeMemory() {
  if (const uint32_t forced = g_sizeOverride.load()) return forced;
  const uint64_t free = SysFreeMemory();
  const uint64_t usable = free - free / 4;
  return usable > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(usable);
}

void SetSizeMemoryOverride(uint32_t bytes) { g_sizeOverride.store(bytes); }

}  // namespace plat
