// Text written into a caller's buffer of a given size: always terminated,
// never past its end; what does not fit is dropped. Formatters and the
// texts of nodes, messages and field values write through it.
#pragma once

#include <cstddef>
#include <cstring>

class CBoundedText {
 public:
  // `size` counts the terminator's place; a buffer of 0 bytes takes
  // nothing and is never written.
  CBoundedText(char* buffer, size_t size) : m_buffer(buffer), m_size(size) {
    if (m_size) m_buffer[0] = '\0';
  }

  void Put(char c) {
    if (m_length + 1 < m_size) {
      m_buffer[m_length++] = c;
      m_buffer[m_length] = '\0';
    }
  }
  void Put(const char* text, size_t length) {
    if (length > Room()) length = Room();
    if (length == 0) return;
    std::memcpy(m_buffer + m_length, text, length);
    m_length += length;
    m_buffer[m_length] = '\0';
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  // `count` copies of `c`.
  void Fill(char c, size_t count) {
    while (count-- > 0 && Room() > 0) Put(c);
  }

  // The characters written.
  size_t Length() const { return m_length; }
  // The characters that still fit (the terminator's place not counted).
  size_t Room() const { return m_size ? m_size - 1 - m_length : 0; }
  // Where the next character goes, for a writer of its own that puts at
  // most Room() characters and a terminator there; Advance counts them.
  char* End() const { return m_buffer + m_length; }
  void Advance(size_t count) { m_length += count < Room() ? count : Room(); }

 private:
  char* m_buffer;
  size_t m_size;
  size_t m_length = 0;
};
