// Record text in buffer lists: the heading of a stored text, in any piece
// sizes, and the check of a host's text against the record stream reader.
#include "server4/service/recordtext.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/errors.h"
#include "shared/sif/sif_testutil.h"
#include "shared/testing/raises.h"

namespace {

using siftest::B;
using siftest::Bytes;
using siftest::CBufferList;
using siftest::S;
using siftest::operator+;

// Cuts `text` into buffers of `piece` bytes and returns the heading SelectHeading takes from it.
// The 'x' fill makes the first NUL found the terminator SelectHeading wrote, not a leftover zero,
// so the returned count can be checked against it. `size` must be at least 1.
std::string Heading(const Bytes& text, unsigned piece, unsigned size = 128) {
  CBufferList list(text, piece);
  std::string buffer(size, 'x');
  const unsigned n = SelectHeading(*list.List(), buffer.data(), size);
  buffer.resize(buffer.find('\0'));
  EXPECT_EQ(n, buffer.size() + 1);
  return buffer;
}

TEST(SelectHeading, TakesTheTextBetweenTheFirstTwoHeadingBytes) {
  const Bytes field = B({16, 0, 2, 2, 5});  // field 5 starts
  // The length 4 covers "Ab" and both zeros, so these letters are block data and must not show up
  // in a heading.
  const Bytes font = B({17, 1, 4}) + S("Ab") + B({0, 0});
  const struct {
    const char* what;
    Bytes text;
    std::string heading;
  } cases[] = {
      {"plain", S("before") + B({7}) + S("Title") + B({7}) + S("after"), "Title"},
      {"no heading", S("just text") + B({4}), ""},
      {"breaks and controls become spaces", B({7}) + S("a") + B({3, 4, 5, 8}) + S("b") + B({7}),
       "a    b"},
      {"attribute, field and format blocks are skipped",
       B({7, 14, 1}) + S("x") + field + font + S("y") + B({16, 1, 2, 2, 5, 7}), "xy"},
      {"a block before the heading may hold a 7",
       B({17, 6, 3}) + B({7, 7, 7}) + B({7}) + S("h") + B({7}), "h"},
      {"specials and table starts become spaces",
       B({7}) + S("a") + B({20, 1, 1, 65}) + S("b") + B({21, 0, 0}) + S("c") + B({21, 1, 0}) +
           S("d") + B({7}),
       "a b cd"},
      {"a later heading byte counts for nothing", B({7}) + S("one") + B({7, 7}) + S("two"),
       "one"},
      {"an open heading runs to the end", B({7}) + S("open"), "open"},
      {"a cut block ends the heading", B({7}) + S("cut") + B({17, 1, 90}) + S("abc"), "cut"},
      {"an out-of-line block ends the heading", B({7}) + S("ab") + B({23, 0, 4, 1, 0}), "ab"},
      {"codes 9, 13 and 15 are nothing", B({7}) + S("a") + B({9}) + S("b") + B({13, 15}) +
       S("c") + B({7}), "abc"},
      {"a container's content is read in place, reserved blocks are skipped",
       B({7}) + S("a") + B({24, 0, 3}) + S("bcd") + B({27, 1, 2, 7, 7}) + S("e") + B({7}),
       "abcde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With pieces of 1 byte, each block's code, sub-code and length lie in different buffers, so
    // the cursor has to change buffers in the middle of a block; 1024 keeps each text in one
    // buffer.
    for (unsigned piece : {1u, 3u, 1024u}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(Heading(c.text, piece), c.heading);
    }
  }
}

TEST(SelectHeading, KeepsOnePlaceForTheTerminator) {
  const Bytes text = B({7}) + S("abcdef") + B({7});
  // Size 4 leaves room for three characters and the terminator. With size 1 the copy stops as soon
  // as the heading opens, leaving just the terminator.
  EXPECT_EQ(Heading(text, 2, 4), "abc");
  EXPECT_EQ(Heading(text, 2, 1), "");
  CBufferList list(text);
  // A null buffer or size 0 returns 0 with nothing written, unlike the 1 returned for an empty
  // heading.
  EXPECT_EQ(SelectHeading(*list.List(), nullptr, 0), 0u);
}

// The damaged texts end inside a block: one announces 80 bytes and holds 3. SelectHeading merely
// ends its copy at such a cut, while this check must raise.
TEST(CheckRecordText, RefusesWhatTheReaderCannotRead) {
  const struct {
    const char* what;
    Bytes text;
    bool damaged;
  } cases[] = {
      {"empty", Bytes(), false},
      {"text, heading and a field", B({7}) + S("h") + B({7, 16, 0, 2, 2, 5}) + S("x") +
                                        B({16, 1, 2, 2, 5, 4}),
       false},
      {"a block cut short", B({17, 1, 80}) + S("abc"), true},
      {"a length byte missing", B({18, 1}), true},
      {"an escape without its sub-code", B({14}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (unsigned piece : {1u, 1024u}) {
      CBufferList list(c.text, piece);
      const CException e = arbortest::Raised([&] { CheckRecordText(*list.List()); });
      if (c.damaged) {
        EXPECT_EQ(e.GetType(), 1);
      } else {
        // Type 0 means that nothing was raised.
        EXPECT_EQ(e.GetType(), 0) << e.GetMessage();
      }
    }
  }
}

// Of the 100 bytes in the second call, 24 fill the first buffer up to 1024 and 76 go into a new
// one.
TEST(AppendSIFBytes, FillsBuffersToTheirCapacity) {
  TDList<CSIFBuffer> list;
  const std::string a(1000, 'a'), b(100, 'b');
  AppendSIFBytes(list, a.data(), static_cast<uint32_t>(a.size()), nullptr);
  AppendSIFBytes(list, b.data(), static_cast<uint32_t>(b.size()), nullptr);
  // Adds a third buffer although the second still has room; with length 0 the null pointer is
  // never read.
  AppendSIFPiece(list, nullptr, 0, nullptr);
  ASSERT_EQ(list.PeekHead()->m_length, CSIFBuffer::kCapacity);
  EXPECT_EQ(list.PeekHead()->m_data[1000], 'b');
  EXPECT_EQ(list.NumberOfItems(), 3u);
  EXPECT_EQ(list.PeekTail()->m_length, 0u);
  FreeSIFBuffers(list);
  EXPECT_EQ(list.PeekHead(), nullptr);
}

}  // namespace
