#include "fltapi/sessionstreams.h"

namespace flt {

// Streams come with the file layer's stream classes; until a session can
// make one, tools in stream mode are told that the file cannot be opened.
void* OpenToolReadStream(tagTOOLSESSION*, const char*) { return nullptr; }
void* CreateToolWriteStream(tagTOOLSESSION*, const char*) { return nullptr; }
void CloseToolStream(void*) {}

}  // namespace flt
