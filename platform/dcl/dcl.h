// The compression kit: implode and explode in the DCL stream format (an LZ77
// stream with fixed prefix codes, see doc/dcl-stream.md). Plain functions over
// a caller-supplied work area; they keep no state of their own between calls.
// One work area serves one call at a time: callers that share one must
// serialise their calls. Results are codes; nothing here throws, but an
// exception raised by a callback passes through and leaves the work area fit
// for the next call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Results of DclImplode and DclExplode.
enum DclResult : int {
  kDclOk = 0,
  kDclBadDictSize = 1,   // implode: not 1024, 2048 or 4096; explode: header
  kDclBadType = 2,       // implode: not binary or ASCII; explode: header
  kDclDataError = 3,     // explode: damaged or truncated stream
  kDclAborted = 4,       // a callback asked to stop
  kDclBadArgument = 5,   // null callback or work area, or a read callback
                         // that reported more bytes than it had room for
};

// Literal coding of a stream: bytes as they are, or the fixed code that
// favours the characters of English text.
enum DclType : uint32_t {
  kDclBinary = 0,
  kDclAscii = 1,
};

// Input: fill up to `size` bytes at `buffer`; return the count given, 0 at the
// end of the input (the kit then asks no more), or a negative value to abort.
using DclReadProc = int32_t (*)(uint8_t* buffer, uint32_t size, void* caller);
// Output: take `size` bytes; return 0 to go on, anything else to abort.
using DclWriteProc = int32_t (*)(const uint8_t* buffer, uint32_t size, void* caller);

// Bytes of work area each operation needs; any alignment will do.
inline constexpr size_t kDclImplodeWorkSize = 131072;
inline constexpr size_t kDclExplodeWorkSize = 26624;
// A work area of this size serves both operations.
inline constexpr size_t kDclWorkSize =
    kDclImplodeWorkSize > kDclExplodeWorkSize ? kDclImplodeWorkSize : kDclExplodeWorkSize;

// Compresses everything `read` gives into a stream handed to `write` in
// chunks. `type` is a DclType; `dictSize` is 1024, 2048 or 4096 bytes. The
// output depends only on the input bytes, the type and the dictionary size:
// not on how `read` splits the input, nor on what the work area held before.
// Parsing decisions are taken span by span over fixed spans of 2048 input
// bytes, so the stream of a text whose first part is a multiple of 2048 bytes
// long begins with the bits of that first part's own stream up to its end
// code.
int DclImplode(DclReadProc read, DclWriteProc write, void* work, void* caller,
               uint32_t type, uint32_t dictSize);

// Decompresses one stream of either type and any of the three dictionary
// sizes, as its header says, handing the output to `write` in chunks. Input
// after the end code is left unread or ignored.
int DclExplode(DclReadProc read, DclWriteProc write, void* work, void* caller);

}  // namespace plat
