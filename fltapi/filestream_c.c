/* A tool written in C drives a stream through its table of operations. */
#include <string.h>

#include "crpflt.h"

int FltTestStreamFromC(IABStream* stream, char* out, int size) {
  const char text[] = "from C";
  if (stream->vtbl->Write(stream, text, (uint16_t)strlen(text)) != strlen(text)) return -1;
  if (stream->vtbl->Seek(stream, 0, 0) != 0) return -2;
  if (stream->vtbl->GetSize(stream) != (int32_t)strlen(text)) return -3;
  const uint16_t n = stream->vtbl->Read(stream, out, (uint16_t)(size - 1));
  out[n] = '\0';
  if (stream->vtbl->GetError(stream)[0] != '@') return -4;
  stream->vtbl->Release(stream);
  return n;
}
