#include "shared/exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shared/message.h"

CException::CException(uint16_t code, uint16_t position) : m_code(code), m_position(position) {
  m_text[0] = 0;
}

CException::CException(const CException& other) : m_code(other.m_code), m_position(other.m_position) {
  std::memcpy(m_text, other.m_text, sizeof m_text);
  m_text[kTextSize] = 0;
}

CException& CException::operator=(const CException& other) {
  if (this != &other) {
    m_code = other.m_code;
    m_position = other.m_position;
    std::memcpy(m_text, other.m_text, sizeof m_text);
    m_text[kTextSize] = 0;
  }
  return *this;
}

void CException::FormatErrorString(char* output, size_t space, uint16_t code, uint32_t error,
                                   uint16_t position) {
  if (space == 0) return;
  char suffix[400];
  if (error == 0) {
    std::snprintf(suffix, sizeof suffix, "\n\n(%u,%ld)", unsigned{position}, long{code});
  } else {
    char system[256];
    ::FormatMessage(kFormatFromSystem, nullptr, error, GetLanguageID(), system, sizeof system, nullptr, 0);
    if (system[0]) {
      std::snprintf(suffix, sizeof suffix, "\n%s \n\n(%u,%ld/%lu)", system, unsigned{position},
                    long{code}, static_cast<unsigned long>(error));
    } else {
      std::snprintf(suffix, sizeof suffix, "\n\n(%u,%ld/%lu)", unsigned{position}, long{code},
                    static_cast<unsigned long>(error));
    }
  }
  size_t n = std::strlen(suffix);
  if (n > space - 1) n = space - 1;
  std::memcpy(output, suffix, n);
  output[n] = 0;
}

namespace {

uint32_t TakeErrno(bool errnoFlag) { return errnoFlag ? static_cast<uint32_t>(errno) : 0; }

// Formats `format` into a 512-character text and adds the suffix, unless
// `skipWhenClosed` and the text already ends with ')'.
void BuildText(char* text, const char* format, const uintptr_t* args, size_t count, uint16_t code,
               uint32_t error, uint16_t position, bool skipWhenClosed) {
  uint32_t written = 0;
  text[0] = 0;
  if (format) {
    written = ::FormatMessage(kFormatArgumentArray, format, 0, GetLanguageID(), text, 512, args, count);
  }
  if (skipWhenClosed && written > 0 && text[written - 1] == ')') return;
  CException::FormatErrorString(text + written, 513 - written, code, error, position);
}

}  // namespace

void CException::ThrowId(uint16_t code, bool errnoFlag, uint16_t position, unsigned stringId,
                         const uintptr_t* args, size_t count) {
  uint32_t error = TakeErrno(errnoFlag);
  CException e(code, position);
  char work[513];
  const char* format = TryGetLanguageResourceString(stringId, work, sizeof work) ? work : nullptr;
  BuildText(e.m_text, format, args, count, code, error, position, false);
  throw e;
}

void CException::ThrowFormat(uint16_t code, bool errnoFlag, uint16_t position, const char* format,
                             const uintptr_t* args, size_t count) {
  uint32_t error = TakeErrno(errnoFlag);
  CException e(code, position);
  BuildText(e.m_text, format, args, count, code, error, position, true);
  throw e;
}

void CException::ThrowText(uint16_t code, bool errnoFlag, uint16_t position, const char* text) {
  uint32_t error = TakeErrno(errnoFlag);
  CException e(code, position);
  size_t n = text ? std::strlen(text) : 0;
  if (n > kTextSize - 1) n = kTextSize - 1;
  if (n) std::memcpy(e.m_text, text, n);
  e.m_text[n] = 0;
  if (n == 0 || e.m_text[n - 1] != ')') FormatErrorString(e.m_text + n, 513 - n, code, error, position);
  throw e;
}

uint16_t CException::SetErrorStringArgs(char* buffer, uint16_t code, bool errnoFlag, uint16_t position,
                                        unsigned stringId, const uintptr_t* args, size_t count) {
  if (!buffer) return code;
  uint32_t error = TakeErrno(errnoFlag);
  char work[513];
  const char* format = TryGetLanguageResourceString(stringId, work, sizeof work) ? work : nullptr;
  // The caller's buffer holds 512 characters with the terminating zero.
  char text[513];
  BuildText(text, format, args, count, code, error, position, true);
  size_t n = strnlen(text, 511);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return code;
}
