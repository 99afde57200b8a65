// Compact ids: the form in which ids travel inside zero-terminated texts
// (stored queries, link data). At most 17 bytes, none of them zero; the
// first byte gives the length. doc/compact-ids.md describes the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arbor_types.h"

inline constexpr unsigned kCompactIdMax = 17;

// Writes the compact form of `id` at `out` (room for 17 bytes); returns the
// position after it.
unsigned char* CompactIdWrite(unsigned char* out, const tagCRPID* id);
// Reads a compact id from [in, end); returns the position after it, or null
// (with `id` zeroed) when the bytes are not a well-formed compact id or run
// past `end`.
const unsigned char* CompactIdRead(const unsigned char* in, const unsigned char* end, tagCRPID* id);
// The length the first byte announces, or 0 when it announces none.
unsigned CompactIdLength(unsigned char first);
