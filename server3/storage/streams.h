// Streams the version-3 storage keeps inside blobs, read side: value lists
// (nibble-coded numbers, the first nibble in the low half of a byte, with a
// repeat mark) and compressed resources (nibble-coded ranks of an adaptive
// rank table, matches in a 1024-byte window, under a run-length layer with
// the escape byte 172) and record sets (marked numbers that move through
// the levels of a tumbler). Every count, rank, distance and length read is
// bounded; damage is a corrupt structure (code 1, message 4194).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace v3 {

// The values of a list, at most `count` of them; fewer when the bytes end
// first (a byte whose high half was never written adds one more 0).
std::vector<uint32_t> ReadList(const uint8_t* data, size_t size, size_t count);

// The bytes of a compressed resource of `length` bytes (fewer when its data
// ends first); a run past `length` is damage.
std::vector<uint8_t> ReadCompressedResource(const uint8_t* data, size_t size, size_t length);

// The members of a stored record set, read forward: tumblers of at most 64
// levels in stored order. More than `limit` members is damage.
using Tumbler = std::vector<uint32_t>;
std::vector<Tumbler> ReadSet(const uint8_t* data, size_t size, size_t limit = size_t{1} << 22);

}  // namespace v3
