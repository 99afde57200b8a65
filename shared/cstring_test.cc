#include "shared/cstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/testing/raises.h"

namespace {

TEST(CStringTest, ReplaceCases) {
  struct Case {
    const char* initial;
    uint32_t pos;
    uint32_t count;
    const char* x;
    uint32_t start;
    uint32_t n;
    const char* expected;
  } cases[] = {
      {"abcd", 2, 3, "XY", 0, CString::kAll, "abXY"},  // only 2 remain after 2
      {"abcd", 1, 2, "XYZ", 0, 0, "abcd"},             // n = 0: nothing at all
      {"abcd", 2, 0, "XY", 0, CString::kAll, "abXYcd"},
      {"abcd", 0, 0, "XY", 1, CString::kAll, "Yabcd"},
      {"abcd", 1, 2, "", 0, CString::kAll, "ad"},     // deletion
      {"abcd", 1, 2, "XYZ", 1, 1, "aYd"},
      {"abcd", 9, 2, "XY", 0, CString::kAll, "abcdXY"},  // beyond the end: appended
      {"abcd", 1, 1, "XY", 5, CString::kAll, "acd"},     // start beyond x: deletion only
      {"abcd", 0, 4, "long replacement", 0, 4, "long"},
      {"", 0, 0, "new", 0, CString::kAll, "new"},
  };
  for (const Case& c : cases) {
    CString s;
    s.Assign(c.initial);
    s.Replace(c.pos, c.count, c.x, c.start, c.n);
    EXPECT_STREQ(s, c.expected) << c.initial << " pos " << c.pos << " count " << c.count;
    EXPECT_EQ(s.Length(), std::strlen(c.expected));
  }
}

TEST(CStringTest, EditingOperations) {
  CString s;
  EXPECT_STREQ(s, "");  // never assigned
  EXPECT_EQ(s.Length(), 0u);
  s.Assign("middle");
  s.Prepend("<< ");
  s.Append(" >>");
  s.Insert(3, "[", 0, 1);
  EXPECT_STREQ(s, "<< [middle >>");
  CString other;
  other.Assign(s, 4, 6);
  EXPECT_STREQ(other, "middle");
  other.Append(s, 11);
  EXPECT_STREQ(other, "middle>>");
  other.Assign("x", 0, 0);  // assigning nothing empties
  EXPECT_EQ(other.Length(), 0u);
  EXPECT_STREQ(other, "");
}

TEST(CStringTest, SourcesInsideTheStringItself) {
  CString s;
  s.Assign("abcdef");
  s.Assign(s);  // itself: unchanged
  EXPECT_STREQ(s, "abcdef");
  s.Assign(static_cast<const char*>(s));  // its own buffer: unchanged
  EXPECT_STREQ(s, "abcdef");
  s.Assign(s, 2, 3);  // part of itself
  EXPECT_STREQ(s, "cde");
  s.Append(s);  // grows while reading itself
  EXPECT_STREQ(s, "cdecde");
  s.Insert(1, static_cast<const char*>(s) + 3);
  EXPECT_STREQ(s, "ccdedecde");
  s.Replace(0, 8, s, 4, 3);  // shrinks while reading itself
  EXPECT_STREQ(s, "dece");
}

TEST(CStringTest, CompareCases) {
  struct Case {
    const char* s;
    const char* x;
    uint32_t length;
    bool caseSensitive;
    int expected;
  } cases[] = {
      {"", "", CString::kAll, true, 0},
      {"", "a", CString::kAll, true, -1},
      {"abc", "abc", CString::kAll, true, 0},
      {"abc", "abd", CString::kAll, true, 'c' - 'd'},
      {"abc", "abd", 2, true, 0},  // only two compared
      {"abc", "ab", CString::kAll, true, 'c'},
      {"ab", "abc", CString::kAll, true, -'c'},
      {"ABC", "abc", CString::kAll, true, 'A' - 'a'},
      {"ABC", "abc", CString::kAll, false, 0},
      {"\xC9t\xC9", "\xE9t\xE9", CString::kAll, false, 0},  // accented capitals of 1252
      {"\xC9", "\xE9", CString::kAll, true, 0xC9 - 0xE9},
      {"\xD7", "\xF7", CString::kAll, false, 0xD7 - 0xF7},  // multiplication sign has no case
      {"z", "\xE9", CString::kAll, true, 'z' - 0xE9},       // bytes compare unsigned
  };
  for (const Case& c : cases) {
    CString s;
    s.Assign(c.s);
    EXPECT_EQ(s.Compare(c.x, c.length, c.caseSensitive), c.expected) << c.s << " / " << c.x;
  }
  CString empty;
  EXPECT_EQ(empty.Compare(empty), 0);
}

TEST(CStringTest, CopyCutsToTheBuffer) {
  CString s;
  s.Assign("abcdef");
  char buffer[8];
  EXPECT_EQ(s.Copy(buffer, 3), 0);
  EXPECT_STREQ(buffer, "abc");
  s.Copy(buffer, 7);
  EXPECT_STREQ(buffer, "abcdef");
}

TEST(CStringTest, NextTokenWalksTheText) {
  CString s;
  s.Assign("  alpha, beta");
  CString token;
  uint32_t pos = s.NextToken(0, token, " ,");
  EXPECT_STREQ(token, "alpha");
  EXPECT_EQ(pos, 7u);
  pos = s.NextToken(pos, token, " ,");
  EXPECT_STREQ(token, "beta");
  EXPECT_EQ(pos, 13u);
  EXPECT_EQ(s.NextToken(pos, token, " ,"), CString::kNoToken);
  EXPECT_STREQ(token, "beta");

  CString blanks;
  blanks.Assign(" , ");
  EXPECT_EQ(blanks.NextToken(0, token, " ,"), CString::kNoToken);
  // The string may be its own token.
  EXPECT_EQ(s.NextToken(8, s, " ,"), 13u);
  EXPECT_STREQ(s, "beta");
}

TEST(CStringTest, LongestStringAndRefusal) {
  CString s;
  s.Assign(std::string(CString::kMaxLength - 1, 'a').c_str());
  s.Append("b");
  EXPECT_EQ(s.Length(), CString::kMaxLength);
  EXPECT_EQ(arbortest::RaisedAt([&] { s.Append("c"); }), 210) << "a string passed 65534 characters";
  EXPECT_EQ(s.Length(), CString::kMaxLength);
  // A text far longer than the limit is refused outright, and a refused
  // assignment keeps the old text.
  CString t;
  t.Assign("kept");
  EXPECT_EQ(arbortest::Raised([&] { t.Assign(std::string(70000, 'x').c_str()); }).GetType(), 1);
  EXPECT_STREQ(t, "kept");
  // A replacement that shrinks back under the limit is fine.
  s.Replace(0, 10, "c");
  EXPECT_EQ(s.Length(), CString::kMaxLength - 9);
}

TEST(CStringTest, TextLivesInTheStringsHeap) {
  tagHEAP* heap = HpCreate(0, 0);
  {
    CString s(heap);
    s.Assign("on the private heap");
    EXPECT_NE(heap->m_blocks.next, &heap->m_blocks);
  }
  EXPECT_EQ(heap->m_blocks.next, &heap->m_blocks);
  HpDestroy(heap);
}

TEST(StringNCopyTest, FieldsArePaddedAndTerminated) {
  struct Case {
    const char* source;
    size_t n;
    const char* expected;  // n bytes
  } cases[] = {
      {"abc", 6, "abc\0\0\0"},
      {"abcdef", 4, "abc\0"},
      {"abc", 4, "abc\0"},
      {"abc", 1, "\0"},
      {nullptr, 3, "\0\0\0"},
  };
  for (const Case& c : cases) {
    char field[8];
    std::memset(field, '#', sizeof(field));
    EXPECT_EQ(StringNCopy(field, c.source, c.n), c.n - 1);
    EXPECT_EQ(std::memcmp(field, c.expected, c.n), 0) << c.source << " n " << c.n;
    EXPECT_EQ(field[c.n], '#') << "wrote past n";
  }
  char untouched = '#';
  EXPECT_EQ(StringNCopy(&untouched, "abc", 0), 0u);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
