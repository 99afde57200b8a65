// The file streams a filter session hands to tools that work on streams
// (mode 1): a read stream over an input file, a write stream that creates
// the output. Both are IABStream objects released with CloseToolStream.
#pragma once

#include "crpflt.h"

namespace flt {

// Null when the file cannot be opened or created.
void* OpenToolReadStream(tagTOOLSESSION* session, const char* fileName);
void* CreateToolWriteStream(tagTOOLSESSION* session, const char* fileName);
// Null is ignored.
void CloseToolStream(void* stream);

}  // namespace flt
