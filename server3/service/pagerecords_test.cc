// The heading collector over version-3 content: what it keeps of a
// heading, fed a byte at a time as the record reads come in.
#include <gtest/gtest.h>

#include <string>

#include "server3/service/pagerecords.h"

namespace v3 {
namespace {

// Four different bytes, so an id put together in the wrong byte order would not match. The
// bookmark's 7 fits one byte, which lets a case send a shortened id.
constexpr uint32_t kDestination = 0x01020304;
constexpr uint32_t kBookmark = 7;

// Low byte first, the order in which CHeadingScan::EndElement puts an id together.
std::string Id(uint32_t id) {
  return std::string{static_cast<char>(id & 0xFF), static_cast<char>(id >> 8 & 0xFF),
                     static_cast<char>(id >> 16 & 0xFF), static_cast<char>(id >> 24)};
}

// Writes the length as a single byte, so bodies must be short. The case "a long element" spells
// out the two-byte form by hand: 80 03 stands before a body of three bytes.
std::string Element(uint8_t code, uint8_t sub, const std::string& body) {
  return std::string{static_cast<char>(code), static_cast<char>(sub),
                     static_cast<char>(body.size())} +
         body;
}

TEST(HeadingScan, KeepsTheHeadingsTextOnly) {
  // Built by count, because a "\0" literal would convert to an empty string. In the table, "\x0b"
  // and "B" are separate literals so that the B is not read as another hex digit.
  const std::string zero(1, '\0');
  const std::string h = zero;  // the heading code
  const struct {
    const char* what;
    std::string content;
    std::string heading;
  } cases[] = {
      {"plain", h + "Chapter One" + h + "text", "Chapter One"},
      {"no heading", "text only", ""},
      {"text before the heading", "ab" + h + "C" + h, "C"},
      {"cut", h + std::string(200, 'a') + h, std::string(127, 'a')},
      {"blanks only", h + "   " + h, ""},
      {"trailing blanks", h + "A  " + h, "A"},
      {"a control code", h + "A\tB" + h, "A B"},
      {"a control code first", h + "\tA" + h, "A"},
      {"a note", h + "A" + Element(21, 10, "") + "hidden\x0b" + "B" + h, "AB"},
      {"a popup", h + "A" + Element(22, 4, "xy") + "hidden\x0b" + "B" + h, "AB"},
      {"a destination field",
       h + "A" + Element(16, 0, Id(kDestination)) + "x" + Element(16, 1, Id(kDestination)) + "B" +
           h,
       "AB"},
      {"a bookmark with a short id",
       h + "A" + Element(16, 0, "\x07") + "x" + Element(16, 1, "\x07") + "B" + h, "AB"},
      {"another field", h + "A" + Element(16, 0, Id(99)) + "x" + Element(16, 1, Id(99)) + "B" + h,
       "AxB"},
      {"a special break", h + "A" + Element(23, 0, "") + "B" + h, "A B"},
      {"a long element", h + "A" + std::string("\x14\x01\x80\x03xyz", 7) + "B" + h, "AB"},
      {"elements hold no text", h + Element(20, 14, "comment") + "A" + h, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CHeadingScan scan(kDestination, kBookmark);
    for (char byte : c.content) {
      // Stops where Feed answers false, as the record reader does.
      if (!scan.Feed(static_cast<uint8_t>(byte))) break;
    }
    EXPECT_EQ(scan.Text(), c.heading);
  }
}

// The opening code answers true and the closing one false. The scan then stays ended: the late 'B'
// is refused and does not reach the text.
TEST(HeadingScan, StopsAtTheHeadingsEnd) {
  CHeadingScan scan(kDestination, kBookmark);
  EXPECT_TRUE(scan.Feed(0));
  EXPECT_TRUE(scan.Feed('A'));
  EXPECT_FALSE(scan.Feed(0));
  EXPECT_FALSE(scan.Feed('B'));
  EXPECT_EQ(scan.Text(), "A");
}

}  // namespace
}  // namespace v3
