// Writes the seed corpus of sets_stream_fuzz: record sets, range sets,
// frequency streams and offset streams as the set writers make them, small
// and large, shallow and deep. Each seed starts with the byte that tells the
// target which reader it is for.
#include <cstdio>
#include <random>
#include <string>

#include "server4/sets/freqstream.h"
#include "server4/sets/offsetstream.h"
#include "server4/sets/sets_testutil.h"
#include "tools/seedfile.h"

namespace {

// The values match the cases of the switch on data[0] % 4 in LLVMFuzzerTestOneInput, where 3 falls
// to the default, so renumber both together.
enum Selector : uint8_t { kRecordSet = 0, kRangeSet = 1, kFrequencies = 2, kOffsets = 3 };

std::vector<uint8_t> RecordSet(const Members& members, bool ranges) {
  CMemorySet s;
  s.SetRangePairs(ranges);
  s.StartStream();
  // Append takes the index of the deepest level, not the number of values: a member of three
  // values passes 2.
  for (const Member& m : members) s.Append(m.data(), static_cast<int16_t>(m.size() - 1));
  s.EndStream();
  return s.bytes;
}

std::vector<uint8_t> Frequencies(std::mt19937& rng, unsigned count) {
  TMemoryBytes<CFreqCode> f;
  f.StartStream();
  for (unsigned i = 0; i < count; ++i) {
    // Of eight kinds, 0 writes a run of 2 to 301 equal values, 1 draws from 1 to 65535 and the
    // rest from 1 to 9, so `count` counts writes, not elements.
    const unsigned kind = rng() % 8;
    if (kind == 0) {
      f.WriteRun(static_cast<uint16_t>(1 + rng() % 5), 2 + rng() % 300);
    } else {
      f.Write(static_cast<uint16_t>(kind == 1 ? 1 + rng() % 65535 : 1 + rng() % 9));
    }
  }
  f.EndStream();
  return f.bytes;
}

std::vector<uint8_t> Offsets(std::mt19937& rng, unsigned members) {
  TMemoryBytes<COffsetCode> o;
  o.StartStream();
  for (unsigned m = 0; m < members; ++m) {
    const unsigned n = 1 + rng() % 6;
    uint32_t offset = rng() % 50;
    for (unsigned k = 0; k < n; ++k) {
      // The flag closes the member at its last offset; each step adds at least 1, so offsets
      // within a member strictly increase.
      o.Write(offset, k + 1 == n);
      offset += 1 + (rng() % 10 == 0 ? rng() % 100000 : rng() % 20);
    }
  }

  return o.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  return seeds::Main(argc, argv, [](seeds::CFolder& folder) {
    std::mt19937 rng(20261227);
    try {
      for (unsigned size : {1u, 5u, 60u, 400u}) {
        // RandomMembers applies this depth to about one draw in four; the others take one to three
        // levels, even at depth 1.
        for (int depth : {1, 3, 8}) {
          const std::string tag = std::to_string(size) + "-depth" + std::to_string(depth);
          const Members members = RandomMembers(rng, size, depth);
          folder.Put("set-" + tag, kRecordSet, RecordSet(members, false));
          // A range set is made of start and end pairs, so an odd last member is dropped: 5
          // members give 4, and 1 gives none.
          const Members pairs(members.begin(),
                              members.begin() + static_cast<long>(members.size() & ~size_t{1}));
          if (!pairs.empty()) folder.Put("ranges-" + tag, kRangeSet, RecordSet(pairs, true));
        }
        folder.Put("freq-" + std::to_string(size), kFrequencies, Frequencies(rng, size));
        folder.Put("offsets-" + std::to_string(size), kOffsets, Offsets(rng, size));
      }
    } catch (const CException&) {
      std::fprintf(stderr, "a set writer refused its input\n");
      return false;
    }
    return true;
  });
}
