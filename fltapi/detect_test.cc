// File names against reader patterns.
#include "fltapi/detect.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(WildcardMatch, PatternsGiveMatchPossibleMatchOrNone) {
  // Longer than the 100-character cut, so the last row, whose name has only 100 characters,
  // matches only if the piece really is shortened; an uncut 150 could not be found in it.
  const std::string longPiece(150, 'x');
  struct Case {
    std::string pattern;
    std::string name;
    int16_t result;
  } cases[] = {
      {"*.rtf", "MEMO.RTF", 1},
      {"*.rtf", "MEMO.TXT", 0},
      {"*.rtf", "memo.rtf.bak", 0},
      {"*.*", "MEMO.RTF", 2},
      {"*.*", "README", 0},
      {"*", "README", 1},
      {"*", "", 1},
      {"MEMO*", "MEMO.RTF", 2},
      {"MEMO*", "OLDMEMO.RTF", 2},  // the first piece is found anywhere
      {"MEMO*", "MEM", 0},
      {"MEMO.RTF", "memo.rtf", 1},
      {"MEMO.RTF", "MEMO.RTF2", 0},
      {"a*b*c", "aXbYc", 2},
      {"a*b*c", "aXcYb", 0},
      {"ab*ba", "aba", 0},  // the last piece may not start before the position
      {"**", "x", 1},
      {"", "", 1},
      {"", "x", 0},
      // Pieces are cut to 100 characters.
      {"*" + longPiece + "*", std::string(100, 'x'), 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(flt::IsWildcardMatch(c.pattern.c_str(), c.name.c_str()), c.result) << c.pattern << " " << c.name;
  // Null cannot go through the table's strings, so it is checked here. A null name gives 0 even
  // for "*", while an empty name gives 1.
  EXPECT_EQ(flt::IsWildcardMatch(nullptr, "x"), 0);
  EXPECT_EQ(flt::IsWildcardMatch("*", nullptr), 0);
}

TEST(WildcardMatch, RemovingACandidateMovesTheRestUp) {
  char a[] = "A", b[] = "B", c[] = "C";
  char* candidates[] = {a, b, c, nullptr};
  int16_t verdicts[] = {1, 2, 0, 0};
  // Taking out B must shift both arrays together: slot 1 then holds C with its verdict 0, not B's
  // 2.
  flt::RemoveFilter(1, verdicts, candidates);
  EXPECT_EQ(candidates[0], a);
  EXPECT_EQ(candidates[1], c);
  EXPECT_EQ(candidates[2], nullptr);
  EXPECT_EQ(verdicts[0], 1);
  EXPECT_EQ(verdicts[1], 0);
  // Index 1 now means C, the last candidate, so this removal and the next check that the closing
  // null moves up too.
  flt::RemoveFilter(1, verdicts, candidates);
  flt::RemoveFilter(0, verdicts, candidates);
  EXPECT_EQ(candidates[0], nullptr);
}

}  // namespace
