// Server locators: "<server/part2/part3>rest".
//
// A locator names a server and a corpus on it: a bracketed server part with
// two further parts, followed by the rest of the name. The server part "."
// names the local server. A text that does not begin with '<', or has no
// '>', is all rest.
#pragma once

#include <cstddef>
#include <cstdint>

// Splits a locator; any pair of outputs may be null. Parts point into `ucl`.
void SplitUCL(const char* ucl, const char** server, size_t* serverLength, const char** part2,
              size_t* part2Length, const char** part3, size_t* part3Length, const char** rest,
              size_t* restLength);

// Merges parts into `buffer` of `size` characters; a length of -1 measures
// a zero-terminated part, a null part is absent. Too small a buffer gets an
// empty text. `*needed` receives the size needed.
void MergeUCL(const char* server, ptrdiff_t serverLength, const char* part2, ptrdiff_t part2Length,
              const char* part3, ptrdiff_t part3Length, const char* rest, ptrdiff_t restLength,
              char* buffer, size_t size, size_t* needed);

// Replaces the parts of `ucl` that are not null and merges the result.
void BuildUCL(const char* ucl, const char* server, const char* part2, const char* part3,
              const char* rest, char* buffer, size_t size, size_t* needed);

bool DoesServerExist(const char* ucl);
