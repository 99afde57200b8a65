// Record text as the server keeps it: a record stream (SIF) held in a list
// of buffers of up to 1024 bytes. The heading of a record is the text
// between its first two heading bytes (7); record text written by a host is
// checked as the record stream reader reads it before it is stored.
//
// The record stream's own headers declare format records of the same names
// as the public header, so corpus code reaches the buffers only through
// these functions.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/heap.h"
#include "shared/lists.h"

class CSIFBuffer;

// The longest record text a host may write, in bytes.
constexpr uint32_t kMaxRecordText = 0x7fffffffu;

// Appends `length` bytes to the list, filling its last buffer first; new
// buffers come from `heap`. Code 1 (memory) when one cannot be had.
void AppendSIFBytes(TDList<CSIFBuffer>& list, const void* bytes, uint32_t length, tagHEAP* heap);
// Appends one new buffer holding `length` (at most 1024) bytes, even none.
void AppendSIFPiece(TDList<CSIFBuffer>& list, const void* bytes, unsigned length, tagHEAP* heap);
// The bytes the list holds, in order, appended to `out`.
void SIFBytes(TDList<CSIFBuffer>& list, std::vector<uint8_t>* out);
// Frees every buffer of the list.
void FreeSIFBuffers(TDList<CSIFBuffer>& list);

// The heading text of a record's stored text into `buffer` (`size` bytes,
// at least 1): the characters from the first heading byte to the next, or
// until one place is left; breaks, controls, specials and tables become one
// space each; attribute, field and format blocks are skipped. Terminated;
// returns the length with the terminator (1 for a text without heading).
// Text that cannot be read ends the copy where it becomes unreadable.
unsigned SelectHeading(TDList<CSIFBuffer>& text, char* buffer, unsigned size);

// Raises code 1, message 1026 unless the record stream reader reads `text`
// whole without finding damage.
void CheckRecordText(TDList<CSIFBuffer>& text);
