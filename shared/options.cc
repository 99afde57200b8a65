#include "shared/options.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/file.h"
#include "platform/sysmem.h"
#include "platform/task.h"

void EscapeKeyName(const char* name, char* out, size_t size) {
  if (size == 0) return;
  size_t o = 0;
  for (const char* p = name; *p && size - o >= 3; ++p) {
    switch (*p) {
      case ' ': out[o++] = '_'; break;
      case '#': out[o++] = '#'; out[o++] = '#'; break;
      case '*': out[o++] = '#'; out[o++] = '0'; break;
      case '?': out[o++] = '#'; out[o++] = '1'; break;
      case '_': out[o++] = '#'; out[o++] = '_'; break;
      default: out[o++] = *p; break;
    }
  }
  out[o] = 0;
}

void UnescapeKeyName(const char* name, char* out, size_t size) {
  if (size == 0) return;
  size_t o = 0;
  for (const char* p = name; *p && o + 1 < size; ++p) {
    if (*p == '_') {
      out[o++] = ' ';
    } else if (*p == '#' && p[1]) {
      ++p;
      switch (*p) {
        case '#': out[o++] = '#'; break;
        case '0': out[o++] = '*'; break;
        case '1': out[o++] = '?'; break;
        case '_': out[o++] = '_'; break;
        default: out[o++] = '#'; break;  // the unknown character is dropped
      }
    } else {
      out[o++] = *p;
    }
  }
  out[o] = 0;
}

namespace {

constexpr size_t kNameSize = 256;

struct Escaped {
  char path[kNameSize];
  char option[kNameSize];
  Escaped(const char* keyPath, const char* name) {
    EscapeKeyName(keyPath ? keyPath : "", path, sizeof path);
    EscapeKeyName(name ? name : "", option, sizeof option);
  }
};

}  // namespace

bool ReadOption(int, const char* keyPath, const char* option, char* buffer, uint32_t* size) {
  Escaped e(keyPath, option);
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(e.path, &key) != 0) return false;
  int32_t n = static_cast<int32_t>(*size);
  int rc = plat::RegQueryValue(key, e.option, buffer, &n);
  plat::RegCloseKey(key);
  if (rc != 0) return false;
  *size = n > 0 ? static_cast<uint32_t>(n - 1) : 0;
  return true;
}

bool WriteOption(int, const char* keyPath, const char* option, const char* value) {
  Escaped e(keyPath, option);
  plat::RegKey key = nullptr;
  if (plat::RegCreateKey(e.path, &key) != 0) return false;
  int rc = plat::RegSetValue(key, e.option, value ? value : "");
  plat::RegCloseKey(key);
  return rc == 0;
}

bool DeleteOption(int, const char* keyPath, const char* option) {
  Escaped e(keyPath, option);
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(e.path, &key) != 0) return false;
  // The database deletes a key with everything below it.
  int rc = plat::RegDeleteKey(key, e.option);
  plat::RegCloseKey(key);
  return rc == 0;
}

CRegistryIterator::~CRegistryIterator() {
  if (m_key) plat::RegCloseKey(m_key);
}

void CRegistryIterator::Construct(int, const char* keyPath) {
  if (m_key) plat::RegCloseKey(m_key);
  m_key = nullptr;
  char path[kNameSize];
  EscapeKeyName(keyPath ? keyPath : "", path, sizeof path);
  if (plat::RegOpenKey(path, &m_key) != 0) m_key = nullptr;
  m_index = 0;
}

bool CRegistryIterator::GetName(char* name, size_t nameSize, char* value, uint32_t* valueSize) {
  if (!m_key) return false;
  char raw[kNameSize];
  if (plat::RegEnumKey(m_key, m_index, raw, sizeof raw) != 0) return false;
  if (value) {
    int32_t n = static_cast<int32_t>(*valueSize);
    if (plat::RegQueryValue(m_key, raw, value, &n) != 0) {
      if (*valueSize > 0) value[0] = 0;
      *valueSize = 0;
      return false;
    }
    *valueSize = n > 0 ? static_cast<uint32_t>(n - 1) : 0;
  }
  UnescapeKeyName(raw, name, nameSize);
  return true;
}

bool CRegistryIterator::IsEmpty() {
  char raw[kNameSize];
  return !m_key || plat::RegEnumKey(m_key, 0, raw, sizeof raw) != 0;
}

void GetRandomNumberSeed(unsigned char* buffer) {
  // The state that changes from call to call: the system's random source
  // first, then clocks, ids, addresses and memory figures.
  unsigned char state[272] = {};
  size_t o = 0;
  auto put = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n && o < sizeof state; ++i) state[o++] = static_cast<const unsigned char*>(p)[i];
  };
  unsigned char fresh[32];
  if (plat::FixedRandom()) {
    // A repeatable run: the fixed stream alone, without clocks or ids.
    plat::FillRandom(fresh, sizeof fresh);
    for (size_t i = 0; i < sizeof fresh; ++i) buffer[i] ^= fresh[i];
    return;
  }
  if (getrandom(fresh, sizeof fresh, 0) == static_cast<ssize_t>(sizeof fresh)) put(fresh, sizeof fresh);
  uintptr_t self = reinterpret_cast<uintptr_t>(&state);
  put(&self, sizeof self);
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  put(&ticks, sizeof ticks);
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  put(&now, sizeof now);
  uint16_t task = plat::CurrentTask();
  put(&task, sizeof task);
  pid_t pid = getpid();
  put(&pid, sizeof pid);
  uint64_t freeMemory = plat::SysFreeMemory();
  put(&freeMemory, sizeof freeMemory);
  for (size_t i = 0; i < sizeof state; ++i) buffer[i % 32] ^= state[i];
}
