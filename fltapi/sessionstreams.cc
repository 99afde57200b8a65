/*
 * Opens and releases file streams for tools as void pointers. Both openers cast to IABStream
 * first, because CloseToolStream casts back to exactly that type.
 */
#include "fltapi/sessionstreams.h"

#include "fltapi/filestream.h"

namespace flt {

void* OpenToolReadStream(tagTOOLSESSION* session, const char* fileName) {
  return static_cast<IABStream*>(CFStream::OpenRead(session, fileName));
}

void* CreateToolWriteStream(tagTOOLSESSION* session, const char* fileName) {
  return static_cast<IABStream*>(CFStream::Create(session, fileName));
}

void CloseToolStream(void* stream) {
  if (stream) static_cast<IABStream*>(stream)->Release();
}

}  // namespace flt
