// Names as the filter library's registry layer stores them: blanks become
// "_". Shared by the option readers and the registry entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shared/heap.h"

// Writes `name` converted into `buffer` of `size` bytes; false when it does
// not fit (nothing written) or an argument is null.
inline bool FltRegName(const char* name, char* buffer, size_t size) {
  if (!name || !buffer) return false;
  const size_t length = std::strlen(name);
  if (length + 1 > size) return false;
  for (size_t i = 0; i <= length; ++i) buffer[i] = name[i] == ' ' ? '_' : name[i];
  return true;
}

// A name as the registry stores it: blanks become "_". Short names stay in
// the object; longer ones take a heap block.
class CRegName {
 public:
  explicit CRegName(const char* name) {
    if (!name) return;
    const size_t n = std::strlen(name);
    char* out = m_scratch;
    if (n + 1 > sizeof m_scratch) {
      m_pHeap = static_cast<char*>(HpAlloc(nullptr, n + 1, kHeapReturnNull));
      if (!m_pHeap) {
        m_failed = true;
        return;
      }
      out = m_pHeap;
    }
    FltRegName(name, out, n + 1);
    m_pName = out;
  }
  ~CRegName() { HpFree(m_pHeap); }
  CRegName(const CRegName&) = delete;
  CRegName& operator=(const CRegName&) = delete;

  const char* Get() const { return m_pName; }
  bool Failed() const { return m_failed; }

 private:
  char m_scratch[120];
  char* m_pHeap = nullptr;
  const char* m_pName = nullptr;
  bool m_failed = false;
};
