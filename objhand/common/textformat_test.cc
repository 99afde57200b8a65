/*
 * Checks the formatter's output for matching, mismatched and missing arguments, and its cuts to
 * small buffers. Most cases go through the Format helper; the cutting tests call FormatText
 * directly to see the returned length.
 */
#include "objhand/common/textformat.h"

#include <gtest/gtest.h>

#include <string>

namespace obj {
namespace {

// size must be from 1 to 512: above that it would exceed the buffer, and 0 would leave the buffer
// unwritten before it is read as a string.
std::string Format(const char* format, TextArgs args, size_t size = 128) {
  char buffer[512];
  FormatText(buffer, size, format, args);
  return buffer;
}

TEST(TextFormat, ConversionsTakeTypedArguments) {
  struct Case {
    const char* format;
    std::string expected;
  };
  EXPECT_EQ(Format("%s and %s", {"one", "two"}), "one and two");
  EXPECT_EQ(Format("line %d of %u", {-12, 40u}), "line -12 of 40");
  EXPECT_EQ(Format("%x %X %04x", {255, 255, 10}), "ff FF 000a");
  EXPECT_EQ(Format("%-5s|%5s|%.2s", {"ab", "cd", "efgh"}), "ab   |   cd|ef");
  // The char 'x' is promoted to int and arrives as a signed number, which %c turns back into a
  // character.
  EXPECT_EQ(Format("%ld %lu %c 100%%", {7L, 8UL, 'x'}), "7 8 x 100%");
  EXPECT_EQ(Format("%05d", {-42}), "-0042");
  EXPECT_EQ(Format("%u", {-1}), "4294967295");
}

TEST(TextFormat, MismatchedOrMissingArgumentsNeverReadTheStack) {
  // A number asked for as text prints as a number, a text asked for as a
  // number prints as text, a conversion without argument prints nothing.
  EXPECT_EQ(Format("%s", {42}), "42");
  EXPECT_EQ(Format("%d", {"text"}), "text");
  EXPECT_EQ(Format("%s %s %s", {"only"}), "only  ");
  EXPECT_EQ(Format("%n%p%q", {"a"}), "%n%p%q");
  EXPECT_EQ(Format("ends in %", {}), "ends in %");
  EXPECT_EQ(Format("%s", {static_cast<const char*>(nullptr)}), "");
}

TEST(TextFormat, CutsToTheBuffer) {
  char buffer[8];
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%s", {"a long text"}), 7u);
  EXPECT_STREQ(buffer, "a long ");
  // The padding comes before the digit, so the cut leaves only spaces.
  EXPECT_EQ(FormatText(buffer, sizeof buffer, "%999999d", {1}), 7u);
  EXPECT_STREQ(buffer, "       ");
  EXPECT_EQ(FormatText(buffer, 0, "x", {}), 0u);
  EXPECT_EQ(FormatText(buffer, 1, "x", {}), 0u);
  EXPECT_STREQ(buffer, "");
  FormatText(buffer, sizeof buffer, nullptr, {});
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace obj
