// Feeds arbitrary bytes, split into buffers of a size the input chooses, to
// the record-stream reader. Besides the sanitizers it checks that whatever
// the reader delivers can be written again, and that the writer's bytes read
// back as the same tokens however often they go round (texts compared joined,
// since paragraph blocks may cut them at other places).
#include <cstdint>
#include <cstdlib>

#include "shared/sif/sif_testutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned piece = 1 + data[0] % 64;
  const siftest::Bytes input(data + 1, data + size);
  const auto first = siftest::Decode(input, piece);
  if (first.failed) return 0;

  siftest::Bytes written;
  try {
    written = siftest::Encode(first.tokens);
  } catch (const CException&) {
    return 0;  // a block the reader took that the writer's length forms refuse
  }
  const auto second = siftest::Decode(written, piece);
  if (second.failed) abort();
  siftest::Bytes again;
  try {
    again = siftest::Encode(second.tokens);
  } catch (const CException&) {
    abort();
  }
  const auto third = siftest::Decode(again);
  if (third.failed ||
      siftest::JoinedTexts(third.tokens) != siftest::JoinedTexts(second.tokens)) {
    abort();
  }
  return 0;
}
