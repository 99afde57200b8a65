// Token codes (crpflt_tokens.h): the name and flags word of each code, and
// the check a writer makes of a token against its flags and the context of
// the target it writes into.
#pragma once

#include <cstdint>

#include "crpflt.h"

inline constexpr unsigned kTfCodeCount = TF_LAST_CODE - TF_FIRST_CODE + 1;  // 149

// Indexed by code - 1000. Code 1000 has the empty name and no flags.
extern const char* const _apszTfCodes[kTfCodeCount];
extern const uint32_t _TF_STATS[kTfCodeCount];

inline bool TfIsCode(unsigned code) { return code >= TF_FIRST_CODE && code <= TF_LAST_CODE; }

// The name of a token, or null for a code outside 1000 to 1148.
const char* TfCodeName(unsigned code);
// The flags word of a token; 0 for a code outside the vocabulary.
uint32_t TfCodeFlags(unsigned code);

// The result of checking a token before a writer acts on it.
struct TfCheck {
  int16_t result;    // 0 act on it, else the answer of the write-code procedure
  uint16_t message;  // message to log first, 0 for none (256, 257 or 258)
};

// Checks a token against its flags: the length (105, message 258 with the
// token's name), then the data (104, message 257), then the target's context
// mask (101), then whether the target is being written (101, with message 256
// and the code as its argument, except for codes 1062 to 1064). Codes outside
// the vocabulary are not checked.
TfCheck TfCheckToken(unsigned code, const void* data, uintptr_t length, uint32_t contextMask,
                     bool targetWriting);
