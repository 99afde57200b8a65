// The stored form of AIF record elements.
//
// A stored AIF stream is a record stream of the server: each element is
// rendered by the record stream's writer, so the server, its index and its
// page reads see an ordinary record, and each element is also kept exactly
// in replay blocks, special blocks of a subtype the server skips. Replaying
// a stream that holds replay blocks gives back every element as it was
// written, in order; a stream without them (a record another client of the
// server wrote, a page read of one) is read as record tokens, converted to
// elements where the two differ. doc/aif.md describes the bytes.
//
// The writer does not own its sink; one caller at a time. Writers and what
// they hold come from the heaps: a writer per record costs the system
// allocator nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "shared/heap.h"

class CAifWriter : public CHeapObject {
 public:
  // Takes the next piece of stored bytes; false refuses them.
  using Sink = bool (*)(void* context, const void* bytes, uint16_t count);

  // `record`: the stream is one record's text (element 0 is not written
  // there); else any number of records, each ended by element 0.
  CAifWriter(Sink sink, void* context, bool record);
  ~CAifWriter();
  CAifWriter(const CAifWriter&) = delete;
  CAifWriter& operator=(const CAifWriter&) = delete;

  // Encodes one element; false with a text when the element cannot be
  // written (no element of that type, too long, or the sink refused).
  bool Write(uint16_t type, uintptr_t data, uintptr_t value, std::string* error);
  // Hands every byte still held to the sink.
  bool Finish(std::string* error);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Receives one element: 1 goes on, 0 stops.
using AifElementProc = int16_t (*)(void* context, uint16_t type, uintptr_t data, uintptr_t value);

// Replays a stored stream element by element into `proc`. False with a text
// when the bytes are not a well-formed stream (the elements before the fault
// stay delivered); a stop by `proc` is a success.
bool AifReplay(const uint8_t* bytes, size_t count, AifElementProc proc, void* context,
               std::string* error);
