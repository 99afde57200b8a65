// CException: the one error object of the engine.
//
// Every failure inside a library is raised as a CException carrying the code
// that entry points return, the number of the raising place and a finished
// message text of at most 512 characters. The text is built when the error is
// raised, from a numbered message of the calling task's language library with
// inserts, followed by a suffix that shows place, code and, when asked, the
// system's error number. Exceptions are values: thrown and caught by value.
//
// Inserts are passed as ordinary arguments after the message number: texts as
// `const char*`, numbers as integers. Each is handed to the formatter as one
// pointer-width value; the message's own specification (%1!s!, %2!lu!, ...)
// decides how it is printed. Without 'l' a number prints as 16 bits, as the
// message texts expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

class CException {
 public:
  enum { kTextSize = 512 };

  CException() : CException(0, 0) {}
  CException(uint16_t code, uint16_t position);
  CException(const CException& other);
  CException& operator=(const CException& other);

  uint16_t GetType() const { return m_code; }
  uint16_t GetPosition() const { return m_position; }
  const char* GetMessage() const { return m_text; }

  // Raises an exception whose text is message `stringId` of the task's
  // language library formatted with `inserts`, followed by the suffix.
  template <typename... Args>
  [[noreturn]] static void Throw(uint16_t code, bool errnoFlag, uint16_t position,
                                 unsigned stringId, Args... inserts) {
    const uintptr_t args[] = {ToArg(inserts)..., 0};
    ThrowId(code, errnoFlag, position, stringId, args, sizeof...(Args));
  }

  // Raises an exception whose text is `format` formatted with `inserts`; the
  // suffix is left out when the formatted text already ends with ')'.
  template <typename... Args>
  [[noreturn]] static void Throw(uint16_t code, bool errnoFlag, uint16_t position,
                                 const char* format, Args... inserts) {
    const uintptr_t args[] = {ToArg(inserts)..., 0};
    ThrowFormat(code, errnoFlag, position, format, args, sizeof...(Args));
  }

  // Raises an exception whose text is `text` taken literally (no inserts):
  // for texts that come from outside modules, such as a log driver's error.
  // The suffix rule is that of the format form.
  [[noreturn]] static void ThrowText(uint16_t code, bool errnoFlag, uint16_t position,
                                     const char* text);

  // Builds the text of message `stringId` into the caller's 512-character
  // buffer (suffix rule of the format form) and returns `code`, raising
  // nothing. A null buffer only gets the code back.
  template <typename... Args>
  static uint16_t SetErrorString(char* buffer, uint16_t code, bool errnoFlag,
                                 uint16_t position, unsigned stringId, Args... inserts) {
    const uintptr_t args[] = {ToArg(inserts)..., 0};
    return SetErrorStringArgs(buffer, code, errnoFlag, position, stringId, args, sizeof...(Args));
  }

  // Appends the suffix "\n\n(position,code)" (or the form with the system's
  // error text and number) to `output`, which has `space` characters of room
  // including the terminating zero.
  static void FormatErrorString(char* output, size_t space, uint16_t code, uint32_t error,
                                uint16_t position);

  // The array forms behind the templates; `args` holds `count` inserts in
  // order. A message that names more inserts than it was given prints
  // nothing for the others.
  [[noreturn]] static void ThrowId(uint16_t code, bool errnoFlag, uint16_t position,
                                   unsigned stringId, const uintptr_t* args, size_t count);
  [[noreturn]] static void ThrowFormat(uint16_t code, bool errnoFlag, uint16_t position,
                                       const char* format, const uintptr_t* args, size_t count);
  static uint16_t SetErrorStringArgs(char* buffer, uint16_t code, bool errnoFlag,
                                     uint16_t position, unsigned stringId,
                                     const uintptr_t* args, size_t count);

  template <typename T>
  static uintptr_t ToArg(T value) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<uintptr_t>(value);
    } else if constexpr (std::is_enum_v<T>) {
      return static_cast<uintptr_t>(static_cast<std::underlying_type_t<T>>(value));
    } else {
      static_assert(std::is_integral_v<T>, "message inserts are texts or integers");
      return static_cast<uintptr_t>(value);
    }
  }

 private:
  char m_text[kTextSize + 1];
  uint16_t m_code;
  uint16_t m_position;
};
