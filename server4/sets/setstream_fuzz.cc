// Fuzz target of the stored set streams: any bytes, read as a record set,
// a range set, a frequency stream or an offset stream, are either refused
// with an error or read in both directions without leaving the stream, and
// a record set read forward is strictly increasing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server4/sets/freqstream.h"
#include "server4/sets/offsetstream.h"
#include "server4/sets/sets_testutil.h"
#include "shared/exception.h"

namespace {

void ReadSet(const uint8_t* data, size_t size, bool ranges) {
  CMemorySet s;
  s.SetRangePairs(ranges);
  s.bytes.assign(data, data + size);
  Members forward;
  if (s.Reset()) {
    do {
      const Member m = Current(&s);
      if (!forward.empty() && (ranges ? m < forward.back() : !(forward.back() < m))) std::abort();
      forward.push_back(m);
    } while (s.SeekForward(1) && forward.size() < 20000);
  }
  if (!s.atEnd()) return;
  // Back to the start gives the same members in reverse.
  for (size_t i = forward.size(); i-- > 0;) {
    if (Current(&s) != forward[i]) std::abort();
    s.SeekBackward(1);
  }
  if (s.GetPosition() != CSetCode::kNoOrdinal) std::abort();
  // Searches land on the first member not below the target.
  for (size_t i = 0; i < forward.size() && i < 64; i += 7) {
    const Member& t = forward[forward.size() - 1 - i];
    if (s.Locate(t.data(), static_cast<int16_t>(t.size() - 1)) != 0 && !ranges) std::abort();
  }
}

void ReadFreqs(const uint8_t* data, size_t size) {
  TMemoryBytes<CFreqCode> f;
  f.bytes.assign(data, data + size);
  uint16_t v;
  f.Reset();
  for (int n = 0; n < 20000 && f.Read(&v); ++n) {
  }
}

void ReadOffsets(const uint8_t* data, size_t size) {
  TMemoryBytes<COffsetCode> o;
  o.bytes.assign(data, data + size);
  if (!o.Reset()) return;
  uint32_t offset;
  bool last;
  uint32_t members = 0;
  for (int n = 0; n < 20000 && o.Read(&offset, &last); ++n) members += last ? 1 : 0;
  for (uint32_t n = 0; n < members && n < 200; n += 1 + n / 3) o.SeekTo(members - 1 - n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  try {
    switch (data[0] % 4) {
      case 0:
        ReadSet(data + 1, size - 1, false);
        break;
      case 1:
        ReadSet(data + 1, size - 1, true);
        break;
      case 2:
        ReadFreqs(data + 1, size - 1);
        break;
      default:
        ReadOffsets(data + 1, size - 1);
        break;
    }
  } catch (const CException&) {
    // A damaged stream is refused with an error: that is the sound outcome.
  }
  return 0;
}
