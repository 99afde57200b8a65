// A caller's pass phrase in a buffer of its own: cut to the longest phrase a
// corpus takes, always terminated, and wiped when the holder goes, so that
// no copy of the phrase outlives the call that needed it.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstring>

#include "absrv4sb.h"

class CPassPhraseCopy {
 public:
  CPassPhraseCopy() { m_text[0] = 0; }
  // Holds at most `size` characters of `phrase` (none when null).
  CPassPhraseCopy(const char* phrase, size_t size) { Take(phrase, size); }
  ~CPassPhraseCopy() { explicit_bzero(m_text, sizeof m_text); }
  CPassPhraseCopy(const CPassPhraseCopy&) = delete;
  CPassPhraseCopy& operator=(const CPassPhraseCopy&) = delete;

  // Holds at most `size` characters of `phrase` instead; the text held.
  const char* Take(const char* phrase, size_t size) {
    if (size > SRV_PASSPHRASE_SIZE) size = SRV_PASSPHRASE_SIZE;
    const size_t length = phrase ? strnlen(phrase, size) : 0;
    if (length) std::memcpy(m_text, phrase, length);
    m_text[length] = 0;
    return m_text;
  }
  const char* Text() const { return m_text; }
  bool Empty() const { return m_text[0] == 0; }

 private:
  char m_text[SRV_PASSPHRASE_SIZE + 1];
};
