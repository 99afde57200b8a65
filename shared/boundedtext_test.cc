// The bounded text: what fits is kept and terminated, what does not is
// dropped, and the bytes past the buffer's end are never touched.
#include "shared/boundedtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BoundedText, KeepsWhatFitsAndNeverWritesPastTheEnd) {
  struct Case {
    size_t size;
    const char* kept;
  } const cases[] = {
      {1, ""},
      {2, "a"},
      {5, "abcd"},
      {8, "abcd--x"},
      {16, "abcd--xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[24];
    std::memset(buffer, '#', sizeof buffer);
    CBoundedText out(buffer, c.size);
    out.Put('a');
    out.Put("bcd");
    out.Fill('-', 2);
    out.Put("xyz", 3);
    EXPECT_STREQ(buffer, c.kept);
    EXPECT_EQ(out.Length(), std::strlen(c.kept));
    EXPECT_EQ(out.Room(), c.size - 1 - out.Length());
    for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
  }
  char untouched = '#';
  CBoundedText none(&untouched, 0);
  none.Put("abc");
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(none.Room(), 0u);
}

TEST(BoundedText, AWriterOfItsOwnAtTheEnd) {
  char buffer[8];
  CBoundedText out(buffer, sizeof buffer);
  out.Put("ab");
  std::strcpy(out.End(), "cd");
  out.Advance(2);
  out.Put('e');
  EXPECT_STREQ(buffer, "abcde");
  out.Advance(100);  // never counted past the room
  EXPECT_EQ(out.Length(), 7u);
  EXPECT_EQ(out.Room(), 0u);
}

}  // namespace
