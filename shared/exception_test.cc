#include "shared/exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

TEST(CException, FormatFormAndSuffix) {
  CException e = Raised([] { CException::Throw(3, false, 77, "Can't open %1!s!", "a.crp"); });
  EXPECT_EQ(e.GetType(), 3);
  EXPECT_EQ(e.GetPosition(), 77);
  EXPECT_STREQ(e.GetMessage(), "Can't open a.crp\n\n(77,3)");

  // A text that already ends with ')' gets no second suffix.
  e = Raised([] { CException::Throw(1, false, 5, "failed (%1!u!)", 9); });
  EXPECT_STREQ(e.GetMessage(), "failed (9)");
}

TEST(CException, ErrorNumberSuffix) {
  CException e = Raised([] {
    errno = 2;
    CException::Throw(1, true, 12, "x");
  });
  EXPECT_STREQ(e.GetMessage(), "x\nSystem Error: 2 (No such file or directory) \n\n(12,1/2)");
}

TEST(CException, MissingMessageLeavesOnlyTheSuffix) {
  // No language library in this task: every numbered message is missing.
  CException e = Raised([] { CException::Throw(1, false, 9, 4112u, "path"); });
  EXPECT_STREQ(e.GetMessage(), "\n\n(9,1)");
}

TEST(CException, LongTextsAreCut) {
  static std::string longText(600, 'y');
  CException e = Raised([] { CException::Throw(1, false, 1, "%1", longText.c_str()); });
  EXPECT_EQ(std::strlen(e.GetMessage()), 512u);  // 511 of the text, 1 of the suffix
  EXPECT_EQ(e.GetMessage()[511], '\n');

  e = Raised([] { CException::ThrowText(3, false, 2, longText.c_str()); });
  EXPECT_EQ(std::strlen(e.GetMessage()), 512u);
}

TEST(CException, LiteralTextsAreNotFormats) {
  CException e = Raised([] { CException::ThrowText(3, false, 4, "disk %1!s! 100% full"); });
  EXPECT_STREQ(e.GetMessage(), "disk %1!s! 100% full\n\n(4,3)");
}

TEST(CException, CopiesKeepEverything) {
  CException e = Raised([] { CException::Throw(4, false, 8, "dup %1", "name"); });
  CException copy(e);
  EXPECT_EQ(copy.GetType(), 4);
  EXPECT_EQ(copy.GetPosition(), 8);
  EXPECT_STREQ(copy.GetMessage(), e.GetMessage());
}

TEST(CException, SetErrorStringFillsTheCallersBuffer) {
  char buffer[512];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(CException::SetErrorString(buffer, 1, false, 6, 105u), 1);
  EXPECT_STREQ(buffer, "\n\n(6,1)");
}

}  // namespace
