// Runs the string scanner's steps, in an order the input chooses, over the
// rest of the input as a text. Besides the sanitizers it checks that the
// cursor never leaves the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/parsestr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t steps = data[0] % 32;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  char* start = text.data();
  char* end = start + std::char_traits<char>::length(start);
  ParseStr s(start);
  for (size_t i = 0; i < steps; ++i) {
    const uint8_t op = data[(i + 1) % size];
    switch (op % 8) {
      case 0:
        s.SkipSpaces();
        break;
      case 1:
        s.GetInt();
        break;
      case 2:
        s.GetULong();
        break;
      case 3:
        s.bGetDelimiter(static_cast<char>((op >> 3) + 0x20));
        break;
      case 4:
        s.bSkipPastDelimiter(static_cast<char>((op >> 3) + 0x20));
        break;
      case 5:
        s.GetAFF2Code();
        break;
      case 6:
        s.SkipBackSpaces();
        break;
      default:
        if (s.Cursor() > start) s.SetCursor(s.Cursor() - 1);
        break;
    }
    if (s.Cursor() < start || s.Cursor() > end) abort();
  }
  return 0;
}
