// Finding the reader of an input file by elimination: the candidate readers
// are asked ("IsMyFile"), then their registered file-name patterns are
// matched, and weak candidates give way to sure ones.
#pragma once

#include <cstdint>

namespace flt {

// Verdicts of detection and results of pattern matching.
inline constexpr int16_t kNotMine = 0;
inline constexpr int16_t kMine = 1;
inline constexpr int16_t kPossible = 2;

// Matches a file name against a pattern, without regard to case; only "*"
// is special. 1 a match, 2 a possible match, 0 none. A pattern without "*"
// matches an equal name only. Otherwise the literal pieces between stars
// (each cut to 100 characters) are found in the name in order (the first
// one anywhere), and the piece after the last star must end the name: 1
// when every piece before it was empty ("*.rtf", "*"), else 2 ("*.*",
// "MEMO*").
int16_t IsWildcardMatch(const char* pattern, const char* name);

// Removes entry index of both arrays, moving the rest up; candidates stays
// null-ended.
void RemoveFilter(int index, int16_t* verdicts, char** candidates);

}  // namespace flt
