// Options in the registration database.
//
// An option is the default value of a subkey named after it, below a key
// path such as "Software\Arbor\4s\Server". Key paths and option names pass
// through an escaping that keeps blanks, '*', '?' and '#' out of key names;
// names read back by enumeration are unescaped. The first argument of each
// function (the access mode) is accepted and not used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry.h"

// Escapes a key name into `out` (at most `size` characters with the
// terminating zero; stops when fewer than 3 characters of room remain).
void EscapeKeyName(const char* name, char* out, size_t size);
void UnescapeKeyName(const char* name, char* out, size_t size);

// True when the option exists; `*size` is the buffer size in and the length
// stored (without the terminating zero) out.
bool ReadOption(int mode, const char* keyPath, const char* option, char* buffer, uint32_t* size);
bool WriteOption(int mode, const char* keyPath, const char* option, const char* value);
// Deletes the option's subkey with everything below it.
bool DeleteOption(int mode, const char* keyPath, const char* option);

// Enumerates the options below a key path, in the database's order.
class CRegistryIterator {
 public:
  CRegistryIterator() = default;
  ~CRegistryIterator();
  CRegistryIterator(const CRegistryIterator&) = delete;
  CRegistryIterator& operator=(const CRegistryIterator&) = delete;

  void Construct(int mode, const char* keyPath);
  // The current option's name (unescaped) and, when `value` is given, its
  // value (`*valueSize` in: buffer size, out: length). False past the end or
  // when the value cannot be read (the value is then emptied).
  bool GetName(char* name, size_t nameSize, char* value, uint32_t* valueSize);
  CRegistryIterator& operator++() {
    ++m_index;
    return *this;
  }
  void Reset() { m_index = 0; }
  bool IsEmpty();

 private:
  uint16_t m_index = 0;
  plat::RegKey m_key = nullptr;
};

// Mixes changing system state into a 32-byte seed buffer (its previous
// contents are kept and mixed).
void GetRandomNumberSeed(unsigned char* buffer);
