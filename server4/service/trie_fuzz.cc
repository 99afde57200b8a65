// Fuzz target of the substring trie: any bytes, in pieces of any length,
// counted in a pool of any size the trie takes. The pool is never overrun,
// every link names a node that was made, also once the pool is full, and
// taking the frequent strings stays inside the area.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server4/service/trie.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned cells = CTrie::kRootCells + CTrie::kMargin + 1 + (data[0] | data[1] << 8) % 8000;
  const unsigned piece = 1 + data[2];
  data += 3;
  size -= 3;
  CTrie trie;
  trie.Construct(4 * cells, 0);
  Check(trie.Capacity() == cells);
  bool full = false;
  for (size_t at = 0; at < size && !full; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    full = trie.AddBuffer(data + at, static_cast<int>(n)) != 0;
    Check(trie.Used() <= trie.Capacity());
  }
  Check(trie.CheckLinks());
  // The area sits inside a larger buffer whose guard bytes must stay.
  std::vector<unsigned char> buffer(300 + 64, 0xa5);
  trie.GetCommon(buffer.data() + 32, 300);
  for (int i = 0; i < 32; ++i) {
    Check(buffer[i] == 0xa5);
    Check(buffer[buffer.size() - 1 - i] == 0xa5);
  }
  Check(trie.CheckLinks());
  return 0;
}
