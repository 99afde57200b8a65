/*
 * Reads and writes a file made of a header in sections, kept in two copies, and of numbered data
 * pages; apart from the first line, sections and pages carry a 16-bit check value. A write
 * enciphers first and then computes the check; a read verifies first and then deciphers. Construct
 * comes before other use: it opens or formats the file and loads the family words that seed check
 * values, and the cipher. Old contents go to a journal before a change, and ReadBackup puts them
 * back. The check value has up to three interchangeable implementations, one picked at startup by
 * processor.
 */
#include "server4/storage/page/pagefile.h"

#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/clock.h"
#include "platform/file.h"
#include "server4/storage/file/regionlock.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/storageerrors.h"
#include "shared/coding.h"
#include "shared/context.h"
#include "shared/datetime.h"
#include "shared/exception.h"
#include "shared/options.h"

// The state marks of the file type section. VerifyIsCorpus accepts these three and nothing else;
// Construct then turns away a file marked as creating or broken on an ordinary open.
// WriteSignature swaps one mark for another in place.
const unsigned char g_SignatureSealed[8] = {0xfc, 0xae, 0x56, 0x89, 0x62, 0x74, 0xbf, 0xae};
const unsigned char g_SignatureCreating[8] = {0x62, 0x74, 0xbf, 0xae, 0xfc, 0xae, 0x56, 0x89};
const unsigned char g_SignatureBroken[8] = {0x62, 0x74, 0xbe, 0xae, 0xfc, 0xae, 0x56, 0x89};

namespace {

// The second table of the check value.
constexpr uint16_t kT2[256] = {
        0, 53785, 41202, 29419, 17700, 38717, 58838, 14287,
    35400, 22609, 10938, 63651, 53100,  7541, 28574, 48519,
     4177, 49736, 45219, 25274, 21877, 34668, 62855, 10142,
    39449, 18432, 15083, 59634, 57149,  3364, 32719, 44502,
     8355, 62138, 32849, 21064, 25991, 47006, 50549,  5996,
    43755, 30962,  2585, 55296, 61391, 15830, 20285, 40228,
    12530, 58091, 36864, 16921, 30166, 42959, 54564,  1853,
    47802, 26787,  6728, 51281, 65438, 11655, 24428, 36213,
    16710, 37727, 57780, 13229,  1122, 54907, 42128, 30345,
    51982,  6423, 27644, 47589, 36394, 23603, 11992, 64705,
    20759, 33550, 61925,  9212,  5171, 50730, 46273, 26328,
    56159,  2374, 31661, 43444, 40571, 19554, 16009, 60560,
    25061, 46076, 49431,  4878,  9409, 63192, 33843, 22058,
    60333, 14772, 19295, 39238, 44681, 31888,  3707, 56418,
    29108, 41901, 53574,   863, 13456, 59017, 37986, 18043,
    64508, 10725, 23310, 35095, 48856, 27841,  7722, 52275,
    33420, 20629,  8830, 61543, 51112,  5553, 26458, 46403,
     2244, 56029, 43062, 31279, 19936, 40953, 60690, 16139,
    37597, 16580, 12847, 57398, 55289,  1504, 30475, 42258,
     6293, 51852, 47207, 27262, 23985, 36776, 64835, 12122,
    41519, 28726,   733, 53444, 59147, 13586, 18425, 38368,
    10343, 64126, 34965, 23180, 27971, 48986, 52657,  8104,
    45694, 24679,  4748, 49301, 63322,  9539, 22440, 34225,
    14390, 59951, 39108, 19165, 32018, 44811, 56800,  4089,
    50122,  4563, 25400, 45345, 34542, 21751,  9756, 62469,
    18818, 39835, 59760, 15209,  3238, 57023, 44116, 32333,
    54171,   386, 29545, 41328, 38591, 17574, 13901, 58452,
    22995, 35786, 63777, 11064,  7415, 52974, 48133, 28188,
    58217, 12656, 17307, 37250, 42573, 29780,  1727, 54438,
    26913, 47928, 51667,  7114, 11269, 65052, 36087, 24302,
    62264,  8481, 21450, 33235, 46620, 25605,  5870, 50423,
    31088, 43881, 55682,  2971, 15444, 61005, 40102, 20159,};

struct CrcTable {
  uint16_t t[256];
};

// CRC-16/ARC, reflected polynomial 0xA001.
constexpr CrcTable MakeT1() {
  CrcTable table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    // One bit per round: the polynomial goes in only when the bit shifted out is 1. For i = 1 the
    // rounds give 0xA001, 0xF001, 0xD801 and so on to 0xC0C1, the value the static_assert below
    // pins down.
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 1 ? (c >> 1) ^ 0xA001 : c >> 1);
    table.t[i] = c;
  }
  return table;
}
constexpr CrcTable kT1 = MakeT1();
static_assert(kT1.t[1] == 0xC0C1, "CRC-16/ARC table");

// One step of the check value before the next byte is added in: a linear map
// of the 16-bit state over GF(2), since both tables are linear.
constexpr uint16_t CheckStep(uint16_t state) {
  // The high byte of the state goes through the first table, the low byte through the second. From
  // state 1 the result is kT1.t[0] ^ kT2[1] = 0 ^ 53785 = 53785.
  return static_cast<uint16_t>(kT1.t[state >> 8] ^ kT2[state & 0xFF]);
}

// Checks that each entry is the xor of the entries for its single bits, for example kT2[3] =
// kT2[1] ^ kT2[2] = 53785 ^ 41202 = 29419. Every faster path splits the state and the data into
// separate shares and xors them together at the end, which gives the right value only while this
// holds; a changed table entry that breaks it stops the build.
constexpr bool TableIsLinear(const uint16_t* table) {
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t sum = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (i & (1u << bit)) sum = static_cast<uint16_t>(sum ^ table[1u << bit]);
    }
    if (table[i] != sum) return false;
  }
  return true;
}
static_assert(TableIsLinear(kT1.t) && TableIsLinear(kT2), "the check value is linear");

// Sixteen bytes at a time. After sixteen steps the state is
//   step^16(state) ^ step^15(b0) ^ step^14(b1) ^ ... ^ b15
// so each byte's share and the old state's share come from tables, and the
// sixteen lookups of a block do not wait on each other.
constexpr unsigned kCheckBlock = 16;
struct CheckSlices {
  uint16_t byte[kCheckBlock + 1][256];  // byte[k][b]: step^k(b)
  uint16_t high[256];                   // step^16(h << 8)
};

// Applies the step repeatedly to each byte value in the low and in the high position. The low
// results are kept for every count from 0 to 16, since a data byte may be followed by any of them
// within a block. The high results matter only after all 16 steps, because just the old state has
// a high byte.
constexpr CheckSlices MakeCheckSlices() {
  CheckSlices slices{};
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t low = static_cast<uint16_t>(b);
    uint16_t high = static_cast<uint16_t>(b << 8);
    slices.byte[0][b] = low;
    for (unsigned k = 1; k <= kCheckBlock; ++k) {
      low = CheckStep(low);
      high = CheckStep(high);
      slices.byte[k][b] = low;
    }
    slices.high[b] = high;
  }
  return slices;
}
constexpr CheckSlices kCheckSlices = MakeCheckSlices();

#if defined(__x86_64__)
// 128 bytes at a time on processors with GFNI and AVX2, each byte position a
// lane of its own: lane i keeps A_i = step^128(A_i) ^ b_i over the blocks,
// and the state is the sum of
// step^(127 - i)(A_i), found by folding the lanes in halves: lanes i and
// i + n/2 of n become step^(n/2)(A_i) ^ A_(i+n/2). A lane is two bytes, a
// low and a high one, each in a vector of its own, so a power of the step is
// four 8-by-8 bit matrices that one instruction applies to 32 bytes.
constexpr unsigned kWideBlock = 128;

// Runs the plain step `power` times, so the matrices and nibble tables below are derived from
// CheckStep and cannot drift away from it. A power of 0 returns x unchanged.
constexpr uint16_t StepPower(uint16_t x, unsigned power) {
  for (unsigned k = 0; k < power; ++k) x = CheckStep(x);
  return x;
}

// The matrix of one output byte from one input byte in the form the affine
// instruction takes: byte 7 - i of the word selects the input bits of output
// bit i.
struct StepMatrix {
  uint64_t lowFromLow, lowFromHigh, highFromLow, highFromHigh;
};

// Sends each of the 16 state bits through the step on its own and cuts the images into four 8-by-8
// blocks. With power 1, output bit 0 of lowFromLow depends on the odd ones among kT2[1], kT2[2],
// kT2[4] and so on, which are those of input bits 0, 4 and 5; its row is 0x31, placed in the top
// byte of the word.
constexpr StepMatrix MakeStepMatrix(unsigned power) {
  uint16_t column[16] = {};
  for (unsigned j = 0; j < 16; ++j) column[j] = StepPower(static_cast<uint16_t>(1u << j), power);
  auto block = [&](unsigned out, unsigned in) {
    uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) {
      uint64_t row = 0;
      for (unsigned j = 0; j < 8; ++j) row |= uint64_t{(column[in + j] >> (out + i)) & 1u} << j;
      word |= row << (8 * (7 - i));
    }
    return word;
  };
  return StepMatrix{block(0, 0), block(0, 8), block(8, 0), block(8, 8)};
}

// Entry i holds step^(128 >> i). Index 0 advances a lane by a whole block, and indexes 1 to 7
// serve the seven folds in the order they run, so the order of this list is part of the algorithm.
constexpr StepMatrix kStepMatrices[] = {MakeStepMatrix(128), MakeStepMatrix(64), MakeStepMatrix(32),
                                        MakeStepMatrix(16),  MakeStepMatrix(8),  MakeStepMatrix(4),
                                        MakeStepMatrix(2),   MakeStepMatrix(1)};

struct WideLane {
  __m256i low, high;
};

struct WideMatrix {
  __m256i lowFromLow, lowFromHigh, highFromLow, highFromHigh;
};

__attribute__((target("avx2,gfni"))) inline WideMatrix LoadMatrix(const StepMatrix& m) {
  return WideMatrix{_mm256_set1_epi64x(static_cast<long long>(m.lowFromLow)),
                    _mm256_set1_epi64x(static_cast<long long>(m.lowFromHigh)),
                    _mm256_set1_epi64x(static_cast<long long>(m.highFromLow)),
                    _mm256_set1_epi64x(static_cast<long long>(m.highFromHigh))};
}

// step^n of every lane, plus `add`.
__attribute__((target("avx2,gfni"))) inline WideLane Apply(const WideMatrix& m, const WideLane& x,
                                                         const WideLane& add) {
  // Each output byte collects a share from the low and one from the high input byte. The last
  // argument of the instruction is 0, so no constant is added and the map stays linear.
  const __m256i low = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(x.low, m.lowFromLow, 0),
                                       _mm256_gf2p8affine_epi64_epi8(x.high, m.lowFromHigh, 0));
  const __m256i high = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(x.low, m.highFromLow, 0),
                                        _mm256_gf2p8affine_epi64_epi8(x.high, m.highFromHigh, 0));
  return WideLane{_mm256_xor_si256(low, add.low), _mm256_xor_si256(high, add.high)};
}

// The check value of `length` bytes. The bytes are taken as if 1 to 128
// zero bytes led them up to a whole number of blocks; the seed, whose share
// after n bytes is step^n(seed), goes in as the value of the last of those
// zeros, whose share is the same. The lanes start as that first block.
__attribute__((target("avx2,gfni"))) uint16_t WideCheckValue(const unsigned char* data, uint32_t length,
                                                           uint16_t seed) {
  const __m256i zero = _mm256_setzero_si256();
  // Between 1 and 128, never 0, so there is always a zero byte in front of the data to carry the
  // seed. For a length of 300, lead is 84: the first 44 data bytes land at 84 to 127, the seed at
  // 83, and 256 bytes are left for the loop. For a length of 256, lead is 128, nothing is copied
  // and the seed sits at 127.
  const uint32_t lead = kWideBlock - length % kWideBlock;
  alignas(32) unsigned char lowIn[kWideBlock] = {}, highIn[kWideBlock] = {};
  std::memcpy(lowIn + lead, data, kWideBlock - lead);
  // The seed is a whole 16-bit state, so its high half goes into the high vector of the same lane.
  // Data bytes have no high half, which is why highIn is otherwise zero.
  lowIn[lead - 1] = static_cast<unsigned char>(seed);
  highIn[lead - 1] = static_cast<unsigned char>(seed >> 8);
  data += kWideBlock - lead;
  length -= kWideBlock - lead;
  WideLane lanes[4];
  for (unsigned v = 0; v < 4; ++v) {
    lanes[v] = WideLane{_mm256_load_si256(reinterpret_cast<const __m256i*>(lowIn + 32 * v)),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(highIn + 32 * v))};
  }
  const WideMatrix step = LoadMatrix(kStepMatrices[0]);
  // What is left is a whole number of blocks, so no tail remains after the loop. The load is the
  // unaligned one because data now starts wherever the lead left it.
  for (uint32_t at = 0; at < length; at += kWideBlock) {
    for (unsigned v = 0; v < 4; ++v) {
      const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32 * v));
      lanes[v] = Apply(step, lanes[v], WideLane{in, zero});
    }
  }
  // 128 lanes to 64, then to 32.
  const WideMatrix half = LoadMatrix(kStepMatrices[1]);
  // Lanes 0 to 31 pair with 64 to 95, and 32 to 63 with 96 to 127: partners are 64 apart, matching
  // step^64. The next fold joins lanes 32 apart with step^32.
  const WideLane a = Apply(half, lanes[0], lanes[2]);
  const WideLane b = Apply(half, lanes[1], lanes[3]);
  WideLane x = Apply(LoadMatrix(kStepMatrices[2]), a, b);
  // Then within the vector: 32 to 16, 8, 4, 2 and 1, the upper lanes moved
  // down onto the lower ones.
  x = Apply(LoadMatrix(kStepMatrices[3]), x,
            WideLane{_mm256_permute2x128_si256(x.low, x.low, 0x81), _mm256_permute2x128_si256(x.high, x.high, 0x81)});
  // These shifts work within each 128-bit half, which is enough because the previous fold left the
  // wanted 16 lanes in the lower half. Lanes above the shrinking front keep leftovers that are
  // never read; the last fold leaves the state in byte 0.
  x = Apply(LoadMatrix(kStepMatrices[4]), x, WideLane{_mm256_srli_si256(x.low, 8), _mm256_srli_si256(x.high, 8)});
  x = Apply(LoadMatrix(kStepMatrices[5]), x, WideLane{_mm256_srli_si256(x.low, 4), _mm256_srli_si256(x.high, 4)});
  x = Apply(LoadMatrix(kStepMatrices[6]), x, WideLane{_mm256_srli_si256(x.low, 2), _mm256_srli_si256(x.high, 2)});
  x = Apply(LoadMatrix(kStepMatrices[7]), x, WideLane{_mm256_srli_si256(x.low, 1), _mm256_srli_si256(x.high, 1)});
  const unsigned low = static_cast<unsigned char>(_mm256_extract_epi8(x.low, 0));
  const unsigned high = static_cast<unsigned char>(_mm256_extract_epi8(x.high, 0));
  return static_cast<uint16_t>(low | high << 8);
}

// The same lanes and folds on processors with AVX2 alone: a power of the
// step applied by table lookups, each of a lane's four nibbles giving its
// share of the low and of the high byte from a 16-entry table.
struct NibbleMatrix {
  // table[n][o][x]: byte o of the image of x in nibble n (0, 1 of the low
  // byte, 2, 3 of the high one).
  uint8_t table[4][2][16];
};

// Tabulates the image of each nibble value at each of the four nibble positions. With power 1,
// nibble 1 and x = 1 the state is 16, whose image is 4177 = 0x1051, so the low table gets 0x51 and
// the high one 0x10.
constexpr NibbleMatrix MakeNibbleMatrix(unsigned power) {
  NibbleMatrix m{};
  for (unsigned n = 0; n < 4; ++n) {
    for (unsigned x = 0; x < 16; ++x) {
      const uint16_t image = StepPower(static_cast<uint16_t>(x << (4 * n)), power);
      m.table[n][0][x] = static_cast<uint8_t>(image);
      m.table[n][1][x] = static_cast<uint8_t>(image >> 8);
    }
  }
  return m;
}

constexpr NibbleMatrix kNibbleMatrices[] = {
    MakeNibbleMatrix(128), MakeNibbleMatrix(64), MakeNibbleMatrix(32), MakeNibbleMatrix(16),
    MakeNibbleMatrix(8),   MakeNibbleMatrix(4),  MakeNibbleMatrix(2),  MakeNibbleMatrix(1)};

struct NibbleTables {
  __m256i table[4][2];
};

__attribute__((target("avx2"))) inline NibbleTables LoadTables(const NibbleMatrix& m) {
  NibbleTables t;
  for (unsigned n = 0; n < 4; ++n) {
    for (unsigned o = 0; o < 2; ++o) {
      // The byte shuffle looks up within each 128-bit half separately, so both halves need their
      // own copy of the 16 entries.
      t.table[n][o] = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.table[n][o])));
    }
  }
  return t;
}

// step^n of every lane, plus `add`.
__attribute__((target("avx2"))) inline WideLane ApplyByTables(const NibbleTables& m,
                                                              const WideLane& x,
                                                              const WideLane& add) {
  // The shift below moves 16-bit units, so bits of the neighbouring byte slide in and must be
  // masked away. The mask also keeps the top bit of each index clear; the shuffle would return
  // zero for an index that has it set.
  const __m256i mask = _mm256_set1_epi8(0x0F);
  const __m256i nibble[4] = {
      _mm256_and_si256(x.low, mask), _mm256_and_si256(_mm256_srli_epi16(x.low, 4), mask),
      _mm256_and_si256(x.high, mask), _mm256_and_si256(_mm256_srli_epi16(x.high, 4), mask)};
  __m256i out[2];
  for (unsigned o = 0; o < 2; ++o) {
    const __m256i a = _mm256_xor_si256(_mm256_shuffle_epi8(m.table[0][o], nibble[0]),
                                       _mm256_shuffle_epi8(m.table[1][o], nibble[1]));
    const __m256i b = _mm256_xor_si256(_mm256_shuffle_epi8(m.table[2][o], nibble[2]),
                                       _mm256_shuffle_epi8(m.table[3][o], nibble[3]));
    out[o] = _mm256_xor_si256(a, b);
  }
  return WideLane{_mm256_xor_si256(out[0], add.low), _mm256_xor_si256(out[1], add.high)};
}

// As WideCheckValue, with the table step.
__attribute__((target("avx2"))) uint16_t TableCheckValue(const unsigned char* data, uint32_t length,
                                                         uint16_t seed) {
  const __m256i zero = _mm256_setzero_si256();
  // The same lead block as in WideCheckValue: 1 to 128 leading zeros, the last of them replaced by
  // the seed. Both functions must keep the same layout and fold order, since they have to agree on
  // every input with the bytewise loop.
  const uint32_t lead = kWideBlock - length % kWideBlock;
  alignas(32) unsigned char lowIn[kWideBlock] = {}, highIn[kWideBlock] = {};
  std::memcpy(lowIn + lead, data, kWideBlock - lead);
  lowIn[lead - 1] = static_cast<unsigned char>(seed);
  highIn[lead - 1] = static_cast<unsigned char>(seed >> 8);
  data += kWideBlock - lead;
  length -= kWideBlock - lead;
  WideLane lanes[4];
  for (unsigned v = 0; v < 4; ++v) {
    lanes[v] = WideLane{_mm256_load_si256(reinterpret_cast<const __m256i*>(lowIn + 32 * v)),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(highIn + 32 * v))};
  }
  const NibbleTables step = LoadTables(kNibbleMatrices[0]);
  for (uint32_t at = 0; at < length; at += kWideBlock) {
    for (unsigned v = 0; v < 4; ++v) {
      const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32 * v));
      lanes[v] = ApplyByTables(step, lanes[v], WideLane{in, zero});
    }
  }
  const NibbleTables half = LoadTables(kNibbleMatrices[1]);
  const WideLane a = ApplyByTables(half, lanes[0], lanes[2]);
  const WideLane b = ApplyByTables(half, lanes[1], lanes[3]);
  WideLane x = ApplyByTables(LoadTables(kNibbleMatrices[2]), a, b);
  x = ApplyByTables(LoadTables(kNibbleMatrices[3]), x,
                    WideLane{_mm256_permute2x128_si256(x.low, x.low, 0x81),
                             _mm256_permute2x128_si256(x.high, x.high, 0x81)});
  x = ApplyByTables(LoadTables(kNibbleMatrices[4]), x,
                    WideLane{_mm256_srli_si256(x.low, 8), _mm256_srli_si256(x.high, 8)});
  x = ApplyByTables(LoadTables(kNibbleMatrices[5]), x,
                    WideLane{_mm256_srli_si256(x.low, 4), _mm256_srli_si256(x.high, 4)});
  x = ApplyByTables(LoadTables(kNibbleMatrices[6]), x,
                    WideLane{_mm256_srli_si256(x.low, 2), _mm256_srli_si256(x.high, 2)});
  x = ApplyByTables(LoadTables(kNibbleMatrices[7]), x,
                    WideLane{_mm256_srli_si256(x.low, 1), _mm256_srli_si256(x.high, 1)});
  const unsigned low = static_cast<unsigned char>(_mm256_extract_epi8(x.low, 0));
  const unsigned high = static_cast<unsigned char>(_mm256_extract_epi8(x.high, 0));
  return static_cast<uint16_t>(low | high << 8);
}

// The fastest path the processor has, found once: this may run before the
// library's other constructors.
CheckPath FastestCheckPath() {
  // The support queries below rely on this call when they run before the runtime's own
  // constructors have done it.
  __builtin_cpu_init();
  // GFNI is asked about only once AVX2 is known to be there, because WideCheckValue uses both. A
  // processor with GFNI but no AVX2 therefore takes the sixteen-byte path.
  if (!__builtin_cpu_supports("avx2")) return CheckPath::kSixteenBytes;
  return __builtin_cpu_supports("gfni") ? CheckPath::kGfni : CheckPath::kAvx2Tables;
}
#else
CheckPath FastestCheckPath() { return CheckPath::kSixteenBytes; }
#endif
const CheckPath g_checkPath = FastestCheckPath();

const char kServerKey[] = "Software\\Arbor\\4s\\Server";
// Indexed by file type in _InitNew. Construct refuses a type above kPfFileTypeUsers before that,
// so a new file type needs its name added here in the same position.
const char* const kTypeNames[] = {"Corpus", "Shadow", "Lock", "Lookup", "Users"};

uint32_t g_timeoutMilliseconds = 30000;

// Puts the default of 30000 back first, so that every early return below leaves a usable timeout
// rather than one from an earlier run.
void ReadTimeout(tagCONTEXT*) {
  g_timeoutMilliseconds = 30000;
  char text[16];
  // One byte of the buffer is held back for the terminating zero that strtoull needs.
  uint32_t size = sizeof text - 1;
  if (!ReadOption(3, kServerKey, "TimeoutMilliseconds", text, &size)) return;
  text[size] = 0;
  // strtoull itself would accept leading blanks and a sign, turning "-1" into a huge number;
  // asking for a digit first rules those out. An empty text fails here too.
  if (text[0] < '0' || text[0] > '9') return;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // The text must be digits to the end, so "30s" keeps the default. Values beyond 32 bits are
  // capped: 5000000000 becomes 0xFFFFFFFF instead of wrapping round to a short wait.
  if (*end == 0) g_timeoutMilliseconds = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}
TContextSwitch<CGlobalContext> s_timeoutSwitch ARBOR_CONTEXT_INIT(nullptr, ReadTimeout, nullptr);

bool IsSignature(const unsigned char* p, const unsigned char* signature) {
  return std::memcmp(p, signature, 8) == 0;
}

bool NoPhrase(const char* phrase) { return phrase == nullptr || phrase[0] == 0; }

// Deletes the file when no other opener holds it: taken exclusively first,
// so that nobody opens it between the test and the removal.
bool RemoveIfUnused(const std::string& path) {
  int fd = -1;
  if (plat::OpenFile(path.c_str(), plat::FileAccess::kReadWrite, plat::FileShare::kExclusive,
                     plat::FileCreate::kOpenExisting, false, &fd) != 0) {
    return false;
  }
  // Removed while the exclusive hold is still in place; closing first would let another opener in
  // before the name is gone.
  const bool removed = plat::RemoveFile(path.c_str());
  plat::CloseFile(fd);
  return removed;
}

}  // namespace

// --- check values ----------------------------------------------------------

namespace {

// The plain definition that the faster paths must reproduce. The last byte is added in without a
// step after it: with seed 0, the bytes 1 and 0 give state 1 and then CheckStep(1) ^ 0 = 53785. A
// length of 0 returns the seed itself.
uint16_t CheckValueByBytes(const unsigned char* data, uint32_t length, uint16_t seed) {
  uint16_t state = seed;
  for (uint32_t i = 0; i < length; ++i) state = static_cast<uint16_t>(CheckStep(state) ^ data[i]);
  return state;
}

// Handles whole blocks of sixteen through the slices and leaves the last 0 to 15 bytes to the
// bytewise loop, which carries on from the state reached. Inputs shorter than sixteen bytes go
// straight to that loop.
uint16_t SixteenByteCheckValue(const unsigned char* data, uint32_t length, uint16_t seed) {
  const CheckSlices& t = kCheckSlices;
  uint32_t state = seed;
  for (; length >= kCheckBlock; length -= kCheckBlock, data += kCheckBlock) {
    // Byte i of the block needs 15 - i further steps and so uses slice 15 - i. The indexes below
    // rely on the first byte of the data arriving in the lowest bits of w0.
    const uint64_t w0 = DecodeFixed64(data);
    const uint64_t w1 = DecodeFixed64(data + 8);
    const auto& k = t.byte;
    // Two chains of xors so that neither waits on the other.
    const uint32_t a = t.high[state >> 8] ^ k[16][state & 0xFF] ^ k[15][w0 & 0xFF] ^
                       k[13][(w0 >> 16) & 0xFF] ^ k[11][(w0 >> 32) & 0xFF] ^ k[9][(w0 >> 48) & 0xFF] ^
                       k[7][w1 & 0xFF] ^ k[5][(w1 >> 16) & 0xFF] ^ k[3][(w1 >> 32) & 0xFF] ^
                       k[1][(w1 >> 48) & 0xFF];
    const uint32_t b = k[14][(w0 >> 8) & 0xFF] ^ k[12][(w0 >> 24) & 0xFF] ^ k[10][(w0 >> 40) & 0xFF] ^
                       k[8][w0 >> 56] ^ k[6][(w1 >> 8) & 0xFF] ^ k[4][(w1 >> 24) & 0xFF] ^
                       k[2][(w1 >> 40) & 0xFF] ^ (w1 >> 56);
    // Stays within 16 bits, since the table entries are 16-bit and the last byte is added in as it
    // is; state >> 8 therefore always fits the 256 entries of `high`.
    state = a ^ b;
  }
  return CheckValueByBytes(data, length, static_cast<uint16_t>(state));
}

}  // namespace

// Answers from the path picked at startup instead of asking the processor again. FastestCheckPath
// only returns kGfni where AVX2 exists as well, so the table path counts as available there too.
bool CheckPathAvailable(CheckPath path) {
  switch (path) {
    case CheckPath::kSixteenBytes:
      return true;
    case CheckPath::kAvx2Tables:
      return g_checkPath != CheckPath::kSixteenBytes;
    case CheckPath::kGfni:
      return g_checkPath == CheckPath::kGfni;
  }
  return false;
}

// Lets a caller choose the implementation; the result is the same for each of them. The path must
// be one that CheckPathAvailable confirms, because the wide functions execute instructions other
// processors do not have. Below 256 bytes the choice is ignored and the sixteen-byte path runs.
uint16_t PageCheckValueBy(CheckPath path, const unsigned char* data, uint32_t length,
                          uint16_t seed) {
#if defined(__x86_64__)
  // The wide paths pay for their folds from two blocks up.
  if (length >= 2 * kWideBlock) {
    if (path == CheckPath::kGfni) return WideCheckValue(data, length, seed);
    if (path == CheckPath::kAvx2Tables) return TableCheckValue(data, length, seed);
  }
#else
  (void)path;
#endif
  return SixteenByteCheckValue(data, length, seed);
}

uint16_t PageCheckValue(const unsigned char* data, uint32_t length, uint16_t seed) {
  return PageCheckValueBy(g_checkPath, data, length, seed);
}

// The two bytes at `where` must lie outside the range that is summed, or storing the value would
// invalidate it. Sections keep them right behind the data; pages keep them in a field apart from
// the body. VerifyCheckValue needs the same range and the same seed.
void SetCheckValue(unsigned char* where, const unsigned char* data, uint32_t length, uint16_t seed) {
  EncodeFixed16(where, PageCheckValue(data, length, seed));
}

bool VerifyCheckValue(const unsigned char* where, const unsigned char* data, uint32_t length,
                      uint16_t seed) {
  return DecodeFixed16(where) == PageCheckValue(data, length, seed);
}

uint32_t GetTimeoutMilliseconds() { return g_timeoutMilliseconds; }

// Fills exactly 8 bytes, so `out` must have room for them. If the system gives no random bytes it
// throws and never falls back to weaker ones.
void GenerateRandomNumber(unsigned char* out) {
  if (!plat::FillRandom(out, 8)) CException::Throw(1, true, kPlacePfRandom, kMsgNoRandom);
}

// --- the page file -----------------------------------------------------------

PageFile::PageFile() = default;

PageFile::~PageFile() {
  m_cipher.Terminate();
  m_passBlock.Wipe();
}

// Mixing in the page number makes the check depend on where a page is stored and not only on its
// bytes. The sum wraps at 16 bits: with 0xFFFF in the second family word, page 2 has seed 1, and
// pages 65536 apart share a seed.
uint16_t PageFile::PageSeed(uint32_t page) const {
  return static_cast<uint16_t>((m_family[1] + page) & 0xFFFF);
}

// Depends on m_family, so the sections seeded with it (Info, unique ID, file data and transaction
// data) can be read or written only after the family words are known.
uint16_t PageFile::IdSeed() const {
  return static_cast<uint16_t>((m_family[0] & 0xFFFF) ^ (m_family[1] & 0xFFFF));
}

void PageFile::GetCorpusFamilyID(uint32_t out[2]) const {
  out[0] = m_family[0];
  out[1] = m_family[1];
}

void PageFile::GetReplicaID(uint32_t out[2]) const {
  out[0] = m_replica[0];
  out[1] = m_replica[1];
}

// Lowers the type asked for to what the open file really allows, since the fallback flags let an
// open succeed with less. Without write access it is read-only; a file opened shared cannot count
// as anything ranked above shared. A read-only request stays read-only even on a writable file.
uint16_t PageFile::GrantedType(uint16_t asked) const {
  const uint16_t flags = CFile::GetOpenType();
  if (!(flags & kReadWrite)) return kCrpOpenReadOnly;
  if ((flags & kShared) && asked > kCrpOpenShared) return kCrpOpenShared;
  return asked;
}

void PageFile::Construct(const char* path, uint16_t openType, uint16_t fileType, const char* title,
                         const uint32_t* family, CRPUSERSESSIONRIGHTS* rights,
                         const ENCRYPTIONINFO* info) {
  // Nothing of a file opened before survives: its cipher would turn the
  // pages of this one into noise, and its pass block is not this file's.
  m_cipher.DestroyCipher();
  // Wipes the old pass block. If the open below fails, the object is left without keys or family
  // words instead of with those of the previous file.
  SetCrpPassBlk(nullptr);
  m_family[0] = m_family[1] = 0;
  m_replica[0] = m_replica[1] = 0;
  m_cipher.Initialize();
  m_cipherEnabled = 1;
  // Tested before the old file is closed or a new one touched. The type later indexes kTypeNames,
  // so this bound also protects that access.
  if (fileType > kPfFileTypeUsers) {
    CException::Throw(1, false, kPlacePfFileType, kMsgUnknownFileType, path ? path : "");
  }
  m_fileType = fileType;
  uint16_t mode;
  switch (openType) {
    case kCrpOpenShared: mode = kShared | kReadWrite | kFallbackReadOnly; break;
    case kCrpOpenExclusive:
    case kCrpOpenExclusiveRecorded: mode = kReadWrite | kFallbackReadOnly | kFallbackShared; break;
    // A corpus is made in a new file, never over one that exists: that
    // would empty it, whoever holds it. A lock file is built in the name
    // its maker has just claimed exclusively.
    case kCrpOpenCreate:
      mode = kReadWrite | (fileType == kPfFileTypeLock ? kCreate : kCreateNew);
      break;
    default: mode = kShared; break;
  }
  if (fileType == kPfFileTypeLock && openType != kCrpOpenCreate) {
    // A lock file is opened exclusively for writing whatever type was asked for. A corpus or
    // shadow asked for read-only is still opened writable where the system permits, which lets
    // ChangeOpenType raise it to shared without reopening and lets RepairSection mend the header;
    // m_openType still records read-only.
    mode = kReadWrite;
  } else if ((fileType == kPfFileTypeCorpus || fileType == kPfFileTypeShadow) && !(mode & kReadWrite)) {
    mode = kShared | kReadWrite | kFallbackReadOnly;
  }
  // A lock file lies beside its corpus under a name derived from it: a
  // symbolic link put there is never followed.
  if (fileType == kPfFileTypeLock) mode |= kNoFollow;
  Close();
  if (CFile::TryOpen(mode, path) != 0) {
    CException::Throw(1, true, kPlacePfOpen, kMsgCannotOpen, path ? path : "");
  }
  m_openType = GrantedType(openType);
  // A new file is formatted first and then goes through the same verification and reading as an
  // existing one, so what was just written is also read back.
  if (openType == kCrpOpenCreate) _InitNew(title, family, rights, info);
  VerifyIsCorpus();

  unsigned char type[kPfFileTypeSize], id[kPfIdSize];
  // File type and ID have fixed seeds and can be read without knowing the file. The family words
  // taken from the ID below are the basis of IdSeed and PageSeed, so getInfo and page reads must
  // come after them.
  GetFileType(type);
  GetID(id);
  m_family[0] = DecodeFixed32(id + kPfFamilyInId);
  m_family[1] = DecodeFixed32(id + kPfFamilyInId + 4);
  m_replica[0] = DecodeFixed32(id + kPfReplicaInId);
  m_replica[1] = DecodeFixed32(id + kPfReplicaInId + 4);
  const std::string where = GetPath() ? GetPath() : "";
  const bool creating = IsSignature(type + kPfSignatureInFileType, g_SignatureCreating);
  const bool broken = IsSignature(type + kPfSignatureInFileType, g_SignatureBroken);
  // A creator may see its own unfinished mark, and a broken file can still be opened with a type
  // ranked at kCrpOpenCreate or higher. For any other open the file is turned away here, before
  // its Info section or cipher is looked at.
  if ((creating && openType != kCrpOpenCreate) || (broken && openType < kCrpOpenCreate)) {
    // A creation that never finished, or a file marked broken: it goes when
    // nobody else has it open, and is refused either way.
    Close();
    RemoveIfUnused(where);
    CException::Throw(1, false, creating ? kPlacePfUnfinished : kPlacePfBroken, kMsgFileUnfinished,
                      where.c_str());
  }
  m_revision = DecodeFixed16(type + kPfRevisionInFileType);
  m_fileType = DecodeFixed16(type + kPfTypeInFileType);
  // When a file is created, _InitNew has already set up the cipher from `info`; evaluating it
  // again here is only for files that existed before.
  if (openType < kCrpOpenCreate) {
    unsigned char infoSection[kPfInfoSize];
    getInfo(infoSection);
    if (info) {
      EvaluateSecureCrpOptions(infoSection, info, openType, rights);
    } else {
      // Without a pass phrase a protected file cannot be read: its pages
      // would come out as noise.
      CRP_CIPHER data;
      data.Load(infoSection + kPfCipherInInfo);
      if (data.version > kCrpCipherVersion) RaiseCipherError(kPlacePfNewerCipher, 1, kCrpErrNewerVersion);
      if (data.version == kCrpCipherVersion && data.IsProtected()) {
        RaiseCipherError(kPlacePfNoInfoProtected, 8, kCrpErrWrongPass);
      }
    }
  }
}

void PageFile::VerifyIsCorpus(const char* path) {
  // Goes around Construct on purpose: no cipher, family or open type is needed, because the checks
  // read only raw bytes and the file type section, whose seed is 0. The local object closes the
  // file on the way out, also when a check throws.
  PageFile f;
  if (f.CFile::TryOpen(kShared, path) != 0) {
    CException::Throw(1, true, kPlacePfOpen, kMsgCannotOpen, path ? path : "");
  }
  f.VerifyIsCorpus();
}

void PageFile::VerifyIsCorpus() {
  const char* path = GetPath() ? GetPath() : "";
  CUDLong size;
  if (!CFile::GetSize(&size)) CException::Throw(1, true, kPlacePfGetSize, kMsgNoFileSize, path);
  if (size.Value() < kPfHeaderCopyOffset) {
    CException::Throw(1, false, kPlacePfTooSmall, kMsgNotCorpusFile, path);
  }
  // The format mark is judged on raw bytes before GetFileType, which expects a valid check value
  // at this format's offsets and would otherwise report such a file as damaged rather than as
  // another version.
  unsigned char start[32];
  if (CFile::ReadAt(CUDLong(0), start, sizeof start) != sizeof start ||
      start[kPfOldFormatMark] == '3' || start[kPfOldFormatMark] == '4') {
    CException::Throw(1, false, kPlacePfOldFormat, kMsgOtherVersion, path);
  }
  unsigned char type[kPfFileTypeSize];
  GetFileType(type);
  if (!IsSignature(type + kPfSignatureInFileType, g_SignatureSealed) &&
      !IsSignature(type + kPfSignatureInFileType, g_SignatureCreating) &&
      !IsSignature(type + kPfSignatureInFileType, g_SignatureBroken)) {
    CException::Throw(1, false, kPlacePfSignature, kMsgNotCorpusFile, path);
  }
  // Both numbers must match exactly; a newer revision is refused just like an older one. To
  // support a further revision, this test and the meaning of m_revision have to change together.
  if (DecodeFixed16(type + kPfMajorInFileType) != kPfMajorVersion ||
      DecodeFixed16(type + kPfRevisionInFileType) != kPfFormatRevision) {
    CException::Throw(1, false, kPlacePfVersion, kMsgOtherVersion, path);
  }
  unsigned char line[kPfFirstLineSize];
  if (CFile::ReadAt(CUDLong(0), line, sizeof line) != sizeof line ||
      line[kPfFirstLineText] != '\r' || line[kPfFirstLineText + 1] != '\n') {
    CException::Throw(1, false, kPlacePfFirstLine, kMsgNotCorpusFile, path);
  }
}

bool PageFile::CanWrite() { return IsOpen() && VerifyWriteAccess(); }

// Returns 1 when the file now has the type asked for, 0 when the change in the underlying file
// failed. Three moves need no change of the file itself and only alter m_openType: to the same
// type or from create to exclusive-recorded, from read-only to shared on a writable file, and from
// shared to read-only.
int PageFile::ChangeOpenType(uint16_t openType) {
  const uint16_t current = m_openType;
  if (openType == current || (openType == kCrpOpenExclusiveRecorded && current == kCrpOpenCreate)) {
    m_openType = openType;
    return 1;
  }
  if (openType == kCrpOpenShared && current == kCrpOpenReadOnly && (CFile::GetOpenType() & kReadWrite) &&
      CanWrite()) {
    m_openType = kCrpOpenShared;
    return 1;
  }
  if (openType == kCrpOpenReadOnly && current == kCrpOpenShared) {
    m_openType = kCrpOpenReadOnly;
    return 1;
  }
  uint16_t mode;
  uint16_t recorded = openType;
  switch (openType) {
    case kCrpOpenShared: mode = kShared | kReadWrite; break;
    case kCrpOpenCreate: mode = kReadWrite; break;
    case kCrpOpenExclusive:
    case kCrpOpenExclusiveRecorded:
      mode = kReadWrite;
      // Plain exclusive is recorded as exclusive-recorded, so after a successful change m_openType
      // holds a value other than the one passed in.
      recorded = kCrpOpenExclusiveRecorded;
      break;
    default: mode = kShared; break;
  }
  // The rule of Construct again: a corpus or shadow going read-only keeps a writable file if it
  // can, so that a later move to shared stays cheap.
  if ((m_fileType == kPfFileTypeCorpus || m_fileType == kPfFileTypeShadow) && !(mode & kReadWrite)) {
    mode = kShared | kReadWrite | kFallbackReadOnly;
  }
  m_openType = recorded;
  const bool changed = CEZFile::ChangeOpenType(mode);
  // Run after success and failure alike: the type noted just above is cut down to what the file's
  // current mode supports, so a refused move to exclusive on a shared file leaves it recorded as
  // shared.
  m_openType = GrantedType(m_openType);
  return changed ? 1 : 0;
}

// --- reading and writing ------------------------------------------------------

uint32_t PageFile::_ReadAndWait(const CUDLong& offset, unsigned char* buffer, uint32_t length) {
  const uint32_t got = CFile::ReadAt(offset, buffer, length);
  if (got >= length) return got;
  // Byte-range locks never hold a read back here, and a writer grows the
  // file before its header counts the new pages: a read that the file does
  // not hold whole will not get whole by waiting. The file ends there (it
  // is damaged, or a later commit gave the page back).
  CException::Throw(1, true, kPlacePfShortRead, kMsgCannotRead, length, offset.High(), offset.Low(),
                    GetPath() ? GetPath() : "");
}

void PageFile::_ReadExtFile(uint32_t page, unsigned char* buffer) {
  ++m_pageReads;
  // Widened to 64 bits before the shift, as page 1048576 already starts at byte 4294967296. Page 0
  // is where the header lies; getPage, WritePage and ReadBackup turn that number away before
  // coming here.
  _ReadAndWait(CUDLong::FromValue(uint64_t{page} << 12), buffer, kPfPageSize);
}

void PageFile::_WriteExtFile(uint32_t page, const unsigned char* buffer) {
  CEZFile::WriteAt(CUDLong::FromValue(uint64_t{page} << 12), buffer, kPfPageSize);
}

void PageFile::_ReadHeader(uint32_t offset, unsigned char* buffer, uint32_t length, uint16_t seed,
                           bool decipher) {
  _ReadAndWait(CUDLong(offset), buffer, length);
  // Too short to hold one cipher block besides its check value: the bytes are handed back as read,
  // with no verification and no deciphering.
  if (length - 2 < 8) return;
  if (!VerifyCheckValue(buffer + length - 2, buffer, length - 2, seed)) {
    // Either fills the buffer with a section that verifies, still in stored form, or throws, so
    // the deciphering below never works on damaged bytes.
    RepairSection(offset, buffer, length, seed);
  }
  if (decipher && m_cipher.bIsPFCipherInited() && m_cipherEnabled) {
    // The cipher works on whole groups of 8 bytes before the check value. A section of 100 bytes
    // has 98 of content, of which 96 are deciphered and the last 2 are stored in the clear;
    // _WriteHeader must round the same way.
    uint32_t n = (length - 2) & ~7u;
    m_cipher.Decrypt(buffer, &n);
  }
}

// Called when the first copy of a section fails its check. It first makes sure that the second
// header belongs to a file of this kind, then takes the section from there, and finally writes it
// back over the first copy if the file is writable. The result in `buffer` is the stored form,
// which _ReadHeader then deciphers.
void PageFile::RepairSection(uint32_t offset, unsigned char* buffer, uint32_t length, uint16_t seed) {
  const char* path = GetPath() ? GetPath() : "";
  unsigned char type[kPfFileTypeSize], line[kPfFirstLineSize], title[kPfTitleSize];
  _ReadAndWait(CUDLong(kPfHeaderCopyOffset + kPfFileTypeOffset), type, sizeof type);
  _ReadAndWait(CUDLong(kPfHeaderCopyOffset), line, sizeof line);
  _ReadAndWait(CUDLong(kPfHeaderCopyOffset + kPfTitleOffset), title, sizeof title);
  // The broken mark is not accepted here, so the header of a file marked broken is not mended from
  // its second copy.
  if ((!IsSignature(type + kPfSignatureInFileType, g_SignatureSealed) &&
       !IsSignature(type + kPfSignatureInFileType, g_SignatureCreating)) ||
      line[kPfFirstLineText] != '\r' || line[kPfFirstLineText + 1] != '\n' ||
      title[kPfTitleEndInTitle] != 0x1A) {
    CException::Throw(1, false, kPlacePfCopyUnusable, kMsgNotCorpusFile, path);
  }
  if (!VerifyCheckValue(type + kPfFileTypeSize - 2, type, kPfFileTypeSize - 2, 0)) {
    CException::Throw(1, false, kPlacePfCopyFileType, kMsgPageCheck, path, 0u);
  }
  _ReadAndWait(CUDLong(offset + kPfHeaderCopyOffset), buffer, length);
  if (!VerifyCheckValue(buffer + length - 2, buffer, length - 2, seed)) {
    CException::Throw(1, false, kPlacePfBothCopies, kMsgPageCheck, path, 0u);
  }
  // A reader without write access takes the copy as it is.
  if (!(CFile::GetOpenType() & kReadWrite)) return;
  // The repair happens under the section's region lock and only after the
  // section was read again under it: a writer holding the lock may have
  // been halfway through a change, and its new bytes must not be undone.
  CAFileLock lock;
  try {
    lock.ConstructWait(this, CUDLong(offset), CUDLong(length), GetTimeoutMilliseconds());
  } catch (const CException&) {
    return;  // the holder is changing the section; the copy serves meanwhile
  }
  // Sized for the transaction data section, which must remain the largest one passed through here;
  // _WriteHeader and LogSection use the same bound for their buffers.
  unsigned char again[kPfTransDataSize];
  _ReadAndWait(CUDLong(offset), again, length);
  // A writer finished in the meantime, and its section verifies. It replaces the copy read
  // earlier, which may be the older state, and nothing is written.
  if (VerifyCheckValue(again + length - 2, again, length - 2, seed)) {
    std::memcpy(buffer, again, length);
    return;
  }
  // The second copy is read again as well, since a writer may have changed it between the first
  // read and the moment the lock was obtained. Writing back the earlier bytes could undo that
  // change.
  _ReadAndWait(CUDLong(offset + kPfHeaderCopyOffset), buffer, length);
  if (!VerifyCheckValue(buffer + length - 2, buffer, length - 2, seed)) {
    CException::Throw(1, false, kPlacePfBothCopies, kMsgPageCheck, path, 0u);
  }
  SetCheckValue(buffer + length - 2, buffer, length - 2, seed);
  if (CFile::WriteAt(CUDLong(offset), buffer, length) != length) {
    CException::Throw(1, true, kPlacePfRepair, kMsgHeaderRepair, path);
  }
}

void PageFile::_WriteHeader(uint32_t offset, const unsigned char* buffer, uint32_t length, uint16_t seed) {
  if (length - 2 < 8) return;
  // Enciphered in a copy: the caller's buffer keeps its clear bytes.
  unsigned char work[kPfTransDataSize];
  std::memcpy(work, buffer, length);
  if (m_cipher.bIsPFCipherInited() && m_cipherEnabled) {
    uint32_t n = (length - 2) & ~7u;
    m_cipher.Encrypt(work, &n);
  }
  // Computed over the enciphered bytes, so a section can be verified and repaired by a reader that
  // has no key. Swapping this with the encryption would make every read of an enciphered section
  // fail its check.
  SetCheckValue(work + length - 2, work, length - 2, seed);
  WriteSection(offset, work, length);
}

void PageFile::WriteSection(uint32_t offset, const unsigned char* stored, uint32_t length) {
  // Both copies change under the section's region lock, the one a reader
  // repairing the section takes: a reader that met the section halfway
  // written then waits, reads it again, and never writes the old copy back
  // over the new bytes.
  CAFileLock lock;
  if (CFile::GetOpenType() & kReadWrite) {
    lock.ConstructWait(this, CUDLong(offset), CUDLong(length), GetTimeoutMilliseconds());
  }
  // The copies are written one after the other, so while the first is being changed the second
  // still holds the old section whole, and RepairSection has something to fall back on. The bytes
  // must already be in stored form with their check value; ReadBackup passes journal records in as
  // they are.
  CEZFile::WriteAt(CUDLong(offset), stored, length);
  CEZFile::WriteAt(CUDLong(offset + kPfHeaderCopyOffset), stored, length);
}

void PageFile::LogSection(uint16_t kind, uint32_t offset, uint32_t length, uint16_t seed,
                          CBackupFile* journal) {
  // Without a journal, or with an open type ranked at kCrpOpenCreate or above, changes are not
  // recorded and cannot be replayed back from here.
  if (!journal || m_openType >= kCrpOpenCreate) return;
  // The section as stored: an enciphered one stays enciphered in the
  // journal, and goes back byte for byte.
  unsigned char stored[kPfTransDataSize];
  // Goes through the verifying read, so a damaged first copy is replaced from the second before it
  // is recorded, and ReadBackup will find a section whose check value holds.
  _ReadHeader(offset, stored, length, seed, false);
  journal->Write(kind, 0, stored, static_cast<uint16_t>(length));
  // The section changes right after: this record, and every one before it,
  // must be on the disk first.
  journal->Sync();
}

void PageFile::getDesc(unsigned char* buffer) { _ReadAndWait(CUDLong(0), buffer, kPfFirstLineSize); }

// The first line has no check value and is never enciphered, so it bypasses _WriteHeader and
// cannot be mended by RepairSection from its copy. Both copies have to be written here by hand.
void PageFile::SetDesc(const unsigned char* buffer) {
  CEZFile::WriteAt(CUDLong(0), buffer, kPfFirstLineSize);
  CEZFile::WriteAt(CUDLong(kPfHeaderCopyOffset), buffer, kPfFirstLineSize);
}

void PageFile::GetTitle(unsigned char* buffer) {
  // Title, file type, ID and Info are kept in the clear. Construct reads the last three before any
  // pass phrase has been evaluated, and the Info section is what the cipher is set up from;
  // enciphering it would lock the file for good.
  CAEnableCipher clear(this, 0);
  _ReadHeader(kPfTitleOffset, buffer, kPfTitleSize, 0);
}

void PageFile::SetTitle(const unsigned char* buffer, CBackupFile* journal) {
  CAEnableCipher clear(this, 0);
  // The old title must be in the journal, and the journal on disk, before either copy is
  // overwritten. SetFileData and SetTransData follow the same order.
  LogSection(kJournalTitle, kPfTitleOffset, kPfTitleSize, 0, journal);
  _WriteHeader(kPfTitleOffset, buffer, kPfTitleSize, 0);
}

void PageFile::GetFileType(unsigned char* buffer) {
  CAEnableCipher clear(this, 0);
  _ReadHeader(kPfFileTypeOffset, buffer, kPfFileTypeSize, 0);
}

void PageFile::SetFileType(const unsigned char* buffer) {
  CAEnableCipher clear(this, 0);
  _WriteHeader(kPfFileTypeOffset, buffer, kPfFileTypeSize, 0);
}

void PageFile::GetID(unsigned char* buffer) {
  CAEnableCipher clear(this, 0);
  // The seed is a constant and not IdSeed, because the family words IdSeed needs are themselves
  // read from this section.
  _ReadHeader(kPfIdOffset, buffer, kPfIdSize, 0xED21);
}

void PageFile::SetID(const unsigned char* buffer) {
  CAEnableCipher clear(this, 0);
  _WriteHeader(kPfIdOffset, buffer, kPfIdSize, 0xED21);
  // Only the replica words are taken over into memory. The family words stay as they were, since
  // the check values already stored in the file rest on them.
  m_replica[0] = DecodeFixed32(buffer + kPfReplicaInId);
  m_replica[1] = DecodeFixed32(buffer + kPfReplicaInId + 4);
}

void PageFile::getInfo(unsigned char* buffer) {
  CAEnableCipher clear(this, 0);
  _ReadHeader(kPfInfoOffset, buffer, kPfInfoSize, IdSeed());
}

void PageFile::setInfo(const unsigned char* buffer) {
  CAEnableCipher clear(this, 0);
  _WriteHeader(kPfInfoOffset, buffer, kPfInfoSize, IdSeed());
}

void PageFile::GetUniqueID(unsigned char* buffer) {
  _ReadHeader(kPfUniqueIdOffset, buffer, kPfUniqueIdSize, IdSeed());
}

void PageFile::SetUniqueID(const unsigned char* buffer) {
  _WriteHeader(kPfUniqueIdOffset, buffer, kPfUniqueIdSize, IdSeed());
}

void PageFile::GetFileData(unsigned char* buffer) {
  _ReadHeader(kPfFileDataOffset, buffer, kPfFileDataSize, IdSeed());
}

void PageFile::SetFileData(const unsigned char* buffer, CBackupFile* journal) {
  LogSection(kJournalFileData, kPfFileDataOffset, kPfFileDataSize, IdSeed(), journal);
  _WriteHeader(kPfFileDataOffset, buffer, kPfFileDataSize, IdSeed());
}

void PageFile::getTransData(unsigned char* buffer) {
  // Read with the cipher left on, as are the unique ID and the file data: once a cipher is set up,
  // these sections are stored enciphered, and reading them needs both the family words and the
  // key.
  _ReadHeader(kPfTransDataOffset, buffer, kPfTransDataSize, IdSeed());
}

void PageFile::SetTransData(const unsigned char* buffer, CBackupFile* journal) {
  LogSection(kJournalTransData, kPfTransDataOffset, kPfTransDataSize, IdSeed(), journal);
  _WriteHeader(kPfTransDataOffset, buffer, kPfTransDataSize, IdSeed());
}

// Reads the section, replaces just the mark and writes it back, so version and type are kept and
// the check value is made anew for both copies.
void PageFile::WriteSignature(const unsigned char* signature) {
  unsigned char type[kPfFileTypeSize];
  GetFileType(type);
  std::memcpy(type + kPfSignatureInFileType, signature, 8);
  SetFileType(type);
}

// Also ends a creation: a new corpus carries the creating mark until this runs, and until then
// other openers are refused.
void PageFile::SetDescOK() { WriteSignature(g_SignatureSealed); }
// After this an ordinary open through Construct refuses the file and tries to remove it, unless
// someone still holds it. SetDescOK has to follow if the file is to be kept.
void PageFile::SetDescNotOK() { WriteSignature(g_SignatureBroken); }

// --- pages ----------------------------------------------------------------------

void PageFile::StoredForm(uint32_t page, const unsigned char* in, unsigned char* out) {
  // `in` and `out` may be the same buffer. Callers that need their clear bytes afterwards pass a
  // separate one, as WritePage does.
  if (out != in) std::memcpy(out, in, kPfPageSize);
  if (m_cipher.bIsPFCipherInited() && m_cipherEnabled) {
    uint32_t n = kPfPageCipherLength;
    m_cipher.Encrypt(out + kPfPageBody, &n);
  }
  // The check covers the body as enciphered, matching getPage, which verifies before it deciphers.
  SetCheckValue(out + kPfPageCheck, out + kPfPageBody, kPfPageSize - kPfPageBody, PageSeed(page));
}

// Brings a page into a cache page that is locked for the caller, who must give it back with
// releasePage. With forWriting and a journal, the bytes as read from the file are recorded before
// the caller can change them. Unlike PrepareWritePage, this does not sync the journal.
void PageFile::getPage(int forWriting, PAGEHANDLE* handle, CBackupFile* journal) {
  const uint32_t page = handle->pageNumber;
  const char* path = GetPath() ? GetPath() : "";
  if (page == 0) CException::Throw(1, false, kPlacePfPageZero, kMsgNotDataPage, path, page);
  handle->hPage = _VMPAlloc(handle->owner);
  handle->pAddress = _VMPLock(handle->hPage);
  try {
    unsigned char* data = handle->pAddress;
    const bool log = forWriting && journal && m_openType < kCrpOpenCreate;
    // Marks where the record begins, so that a retry overwrites the record of a bad read and a
    // final failure removes it. The journal therefore ends up with one record for a good page and
    // none for a bad one.
    const CUDLong mark = log ? journal->GetPos() : CUDLong(0);
    for (uint32_t attempt = 1;; ++attempt) {
      _ReadExtFile(page, data);
      if (log) {
        if (attempt > 1) journal->SetPos(mark);  // the bad copy goes
        journal->Write(kJournalPage, page, data, kPfPageSize);
      }
      // The journal received the bytes above still enciphered; the deciphering after the loop
      // changes only the cache page.
      if (VerifyCheckValue(data + kPfPageCheck, data + kPfPageBody, kPfPageSize - kPfPageBody,
                           PageSeed(page))) {
        break;
      }
      if (attempt == kPfPageReadAttempts) {
        // No record of a page that was never good: a replay would refuse it.
        if (log) journal->SetPos(mark);
        CException::Throw(1, false, kPlacePfPageCheck, kMsgPageCheck, path, page);
      }
    }
    if (m_cipher.bIsPFCipherInited() && m_cipherEnabled) {
      uint32_t n = kPfPageCipherLength;
      m_cipher.Decrypt(data + kPfPageBody, &n);
    }
  } catch (...) {
    // Leaves nothing behind when a read, a journal write or the check fails: the cache page is
    // unlocked, then freed, and the handle is emptied so that it cannot be released a second time
    // by mistake.
    VMPUnlock(handle->hPage);
    _VMPFree(handle->hPage);
    handle->hPage = 0;
    handle->pAddress = nullptr;
    throw;
  }
}

void PageFile::WritePage(PAGEHANDLE* handle) {
  if (handle->pageNumber == 0) {
    CException::Throw(1, false, kPlacePfPageZero, kMsgNotDataPage, GetPath() ? GetPath() : "", 0u);
  }
  unsigned char work[kPfPageSize];
  // Built in a buffer of its own, so the cache page stays in clear form and usable after the
  // write. Recording the old content is not done here; it has to have happened through getPage or
  // PrepareWritePage.
  StoredForm(handle->pageNumber, handle->pAddress, work);
  _WriteExtFile(handle->pageNumber, work);
}

void PageFile::releasePage(PAGEHANDLE* handle) {
  // Gives the cache page up without writing it: changes not yet passed to WritePage are lost. The
  // handle is emptied, and its pAddress must not be used afterwards.
  VMPUnlock(handle->hPage);
  _VMPFree(handle->hPage);
  handle->hPage = 0;
  handle->pAddress = nullptr;
}

void PageFile::PrepareWritePage(PAGEHANDLE* handle, CBackupFile* journal) {
  if (!journal || m_openType >= kCrpOpenCreate) return;
  // The record holds the page as the file would: enciphered and checked.
  unsigned char work[kPfPageSize];
  // Records what pAddress holds at the moment of the call, so the content to be restored must
  // still be there. It is brought into stored form because ReadBackup verifies and writes the
  // record without deciphering.
  StoredForm(handle->pageNumber, handle->pAddress, work);
  journal->Write(kJournalPage, handle->pageNumber, work, kPfPageSize);
  // Its caller writes the page next.
  journal->Sync();
}

// Puts one journal record back into the file and returns 1; a kind it does not know returns 0 and
// changes nothing. Length and check value are tested before the first write, so a damaged record
// throws and never reaches the file. No key is needed, but the family words must be loaded, since
// they seed the checks.
int PageFile::ReadBackup(uint16_t kind, uint32_t page, const unsigned char* data, uint16_t length) {
  const char* path = GetPath() ? GetPath() : "";
  uint32_t offset = 0, size = 0;
  uint16_t seed = 0;
  switch (kind) {
    case kJournalPage:
      if (length != kPfPageSize || page == 0) {
        CException::Throw(1, false, kPlacePfBackupLength, kMsgJournalCheck, path);
      }
      if (!VerifyCheckValue(data + kPfPageCheck, data + kPfPageBody, kPfPageSize - kPfPageBody,
                            PageSeed(page))) {
        CException::Throw(1, false, kPlacePfBackupPage, kMsgJournalCheck, path);
      }
      _WriteExtFile(page, data);
      return 1;
    case kJournalTransData: offset = kPfTransDataOffset, size = kPfTransDataSize, seed = IdSeed(); break;
    case kJournalFileData: offset = kPfFileDataOffset, size = kPfFileDataSize, seed = IdSeed(); break;
    case kJournalTitle: offset = kPfTitleOffset, size = kPfTitleSize, seed = 0; break;
    default: return 0;
  }
  if (length != size) CException::Throw(1, false, kPlacePfBackupLength, kMsgJournalCheck, path);
  if (!VerifyCheckValue(data + size - 2, data, size - 2, seed)) {
    CException::Throw(1, false, kPlacePfBackupSection, kMsgJournalCheck, path);
  }
  // Writes both header copies, so a later repair cannot bring back the state that was just undone.
  WriteSection(offset, data, size);
  return 1;
}

// --- creation -----------------------------------------------------------------------

void PageFile::_InitNew(const char* title, const uint32_t* family, CRPUSERSESSIONRIGHTS* rights,
                        const ENCRYPTIONINFO* info) {
  unsigned char header[kPfPageSize] = {};
  CEZFile::WriteAt(CUDLong(0), header, kPfPageSize);
  m_replica[0] = m_replica[1] = 0;
  // A file given the family of another shares its check seeds. These words must be settled before
  // any section or page below is written, because IdSeed and PageSeed are taken from them.
  if (family) {
    m_family[0] = family[0];
    m_family[1] = family[1];
  } else {
    uint32_t first = plat::TickCount();
    const size_t n = title ? std::strlen(title) : 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      // Folds the title in four characters at a time, then the rest one by one. "ABCDE"
      // contributes the word of "ABCD" and then 0x45 for 'E'; a leftover character of 0x80 or more
      // is sign-extended, so 0xE9 contributes 0xFFFFFFE9.
      first ^= DecodeFixed32(reinterpret_cast<const unsigned char*>(title) + i);
    }
    for (; i < n; ++i) first ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(title[i])));
    unsigned char random[8];
    GenerateRandomNumber(random);
    m_family[0] = first ^ DecodeFixed32(random);
    m_family[1] = DecodeFixed32(random + 4);
  }
  FormatCorpusLine(reinterpret_cast<char*>(header), kPfFirstLineText, kTypeNames[m_fileType],
                   m_family, "\r\n");
  // VerifyIsCorpus and RepairSection insist on this line end at exactly this place, and
  // RepairSection also on the 0x1A mark behind the title.
  header[kPfFirstLineText] = '\r';
  header[kPfFirstLineText + 1] = '\n';
  // A title longer than kPfTitleMaxLength is cut without an error; a missing one leaves zeros.
  const size_t titleLength = title ? strnlen(title, kPfTitleMaxLength) : 0;
  if (titleLength) std::memcpy(header + kPfTitleOffset, title, titleLength);
  header[kPfTitleOffset + kPfTitleEndInTitle] = 0x1A;
  unsigned char* type = header + kPfFileTypeOffset;
  EncodeFixed16(type + kPfMajorInFileType, kPfMajorVersion);
  EncodeFixed16(type + kPfRevisionInFileType, kPfFormatRevision);
  EncodeFixed16(type + kPfTypeInFileType, m_fileType);
  // Only a corpus starts out unfinished and needs SetDescOK at the end of its creation. The other
  // file types are sealed at once and can be opened by others straight away.
  std::memcpy(type + kPfSignatureInFileType,
              m_fileType == kPfFileTypeCorpus ? g_SignatureCreating : g_SignatureSealed, 8);
  EncodeFixed32(header + kPfIdOffset + kPfFamilyInId, m_family[0]);
  EncodeFixed32(header + kPfIdOffset + kPfFamilyInId + 4, m_family[1]);
  EncodeFixed16(header + kPfInfoOffset + kPfInfoWordInInfo, kPfInfoWordValue);
  // Has to run before the sections are written: it stores the cipher data in the Info bytes and
  // sets up m_cipher, so that unique ID, file data, transaction data and page 1 are enciphered
  // from their first write on.
  if (info) EvaluateSecureCrpOptions(header + kPfInfoOffset, info, kCrpOpenCreate, rights);
  SetDesc(header);
  SetTitle(header + kPfTitleOffset);
  SetFileType(header + kPfFileTypeOffset);
  SetID(header + kPfIdOffset);
  setInfo(header + kPfInfoOffset);
  SetUniqueID(header + kPfUniqueIdOffset);
  SetFileData(header + kPfFileDataOffset);
  SetTransData(header + kPfTransDataOffset);
  // Page 1 is the user table. Apart from its kind and two flag bytes it starts empty, and it goes
  // through StoredForm like any other data page so that getPage can read it.
  unsigned char users[kPfPageSize] = {};
  EncodeFixed16(users + kPageKind, kPfUserTableKind);
  users[kPfUserTableFlags] = 1;
  users[kPfUserTableFlags + 1] = 1;
  unsigned char work[kPfPageSize];
  StoredForm(1, users, work);
  _WriteExtFile(1, work);
}

// --- pass phrases ----------------------------------------------------------------------

void PageFile::RaiseCipherError(uint16_t place, uint16_t code, uint16_t error) {
  unsigned message = kMsgCipherData;
  if (error == kCrpErrWrongPass || error == kCrpErrEncipheredNeedsPass || error == kCrpErrNewerVersion) {
    message = error;
  } else if (error == 2) {
    message = kMsgNeedPassPhrase;
  }
  CException::Throw(code, false, place, message, GetPath() ? GetPath() : "", unsigned{error});
}

void PageFile::SetCrpPassBlk(const tagCRPSECURE_PASSBLK* block) {
  // The old secret is overwritten before the new one arrives, and a null block just clears it. The
  // argument must not point at m_passBlock, which would be wiped before it is copied.
  m_passBlock.Wipe();
  if (block) m_passBlock = *block;
}

void PageFile::EvaluateParentSecureCrpOptions(const ENCRYPTIONINFO* encryption, uint16_t* mode,
                                              tagCRPSECURE_PASSBLK* out) {
  CRP_CIPHER parent;
  parent.Load(encryption->parentCipher);
  // The parent's pass block is handed on only if the parent is protected by the current cipher
  // version, the relation is 1 to 3 and the block is not empty. Otherwise `out` stays untouched,
  // and the caller treats it as having no parent block.
  if (parent.version == kCrpCipherVersion && encryption->parentRelation >= 1 &&
      encryption->parentRelation <= 3 && parent.IsProtected() && !encryption->parentPassBlk.IsEmpty()) {
    *out = encryption->parentPassBlk;
  }
  // An inherited mode mirrors the parent: 0 for unprotected, 1 for protected only, 2 for
  // enciphered. It replaces the mode asked for in the options.
  if (encryption->inheritMode) *mode = !parent.IsProtected() ? 0 : parent.IsEnciphered() ? 2 : 1;
}

// Has two halves. On creation it builds the cipher data from the options and stores it into
// `info`, which the caller then writes; on opening it reads that data and tests the pass phrase.
// Either way m_cipher is ready afterwards if the file is enciphered, and m_passBlock holds the
// block of a protected file.
void PageFile::EvaluateSecureCrpOptions(unsigned char* info, const ENCRYPTIONINFO* encryption,
                                        uint16_t openType, CRPUSERSESSIONRIGHTS* rights) {
  if (rights) {
    rights->rights = 0xFFFFFFFFu;
    rights->granted = 1;
  }
  CRP_CIPHER data;
  tagCRPSECURE_PASSBLK block;
  cDataItem corpusKey;
  if (openType == kCrpOpenCreate) {
    data.version = kCrpCipherVersion;
    uint16_t mode = encryption->mode;
    tagCRPSECURE_PASSBLK parentBlock;
    if (encryption->parentRelation) EvaluateParentSecureCrpOptions(encryption, &mode, &parentBlock);
    // Mode 1 asks for a pass phrase but leaves the pages clear; 2 and 3 also encipher. Any other
    // mode sets no flag, and the file gets neither.
    if (mode == 1) data.flags = kCrpCipherProtected;
    else if (mode == 2 || mode == 3) data.flags = kCrpCipherProtected | kCrpCipherEnciphered;
    if (data.flags) {
      const uint16_t rc = m_cipher.BuildSecureCrpHeaderData(
          &data, encryption->passPhrase, parentBlock.IsEmpty() ? nullptr : &parentBlock, &block, &corpusKey);
      parentBlock.Wipe();
      if (rc != 0) RaiseCipherError(kPlacePfCreateCipher, 1, rc);
    }
    // Stored for an unprotected file too, so that its Info section carries the cipher version that
    // later opens compare.
    data.Store(info + kPfCipherInInfo);
    if (data.IsEnciphered()) {
      const uint16_t rc = m_cipher.SetupCipher(data, corpusKey);
      if (rc != 0) RaiseCipherError(kPlacePfSetupCipher, 1, rc);
    }
    SetCrpPassBlk(data.flags ? &block : nullptr);
    block.Wipe();
    return;
  }
  data.Load(info + kPfCipherInInfo);
  // Newer cipher data is refused before its flags are looked at, as their meaning may differ.
  // Older or unprotected data needs no pass phrase, and the function returns with m_passBlock
  // still empty.
  if (data.version > kCrpCipherVersion) RaiseCipherError(kPlacePfNewerCipher, 1, kCrpErrNewerVersion);
  if (data.version != kCrpCipherVersion || !data.IsProtected()) return;
  if (NoPhrase(encryption->passPhrase)) RaiseCipherError(kPlacePfNoPassPhrase, 8, kCrpErrWrongPass);
  const uint16_t rc =
      m_cipher.EvaluateSecureCrpHeaderPassword(data, encryption->passPhrase, nullptr, &block, &corpusKey);
  // A failed pass phrase is raised with code 8, a failure to set up the cipher with code 1, so
  // callers can tell a wrong phrase from other trouble.
  if (rc != 0) RaiseCipherError(kPlacePfPassPhrase, 8, rc);
  if (data.IsEnciphered()) {
    const uint16_t setup = m_cipher.SetupCipher(data, corpusKey);
    if (setup != 0) RaiseCipherError(kPlacePfSetupCipher, 1, setup);
  }
  SetCrpPassBlk(&block);
  block.Wipe();
}

void PageFile::ChangeCrpPassPhrase(const char* oldPassPhrase, const char* newPassPhrase) {
  // Under the Info section's region lock, read afresh: two users changing
  // the pass phrase at once cannot mix their halves.
  CAFileLock lock;
  lock.ConstructWait(this, CUDLong(kPfInfoOffset), CUDLong(kPfInfoSize), GetTimeoutMilliseconds());
  unsigned char info[kPfInfoSize];
  getInfo(info);
  CRP_CIPHER data;
  data.Load(info + kPfCipherInInfo);
  tagCRPSECURE_PASSBLK block;
  const uint16_t rc = m_cipher.ChangeCrpPasswordHdr(&data, oldPassPhrase, newPassPhrase, &block);
  // Thrown before anything is stored, so a failed change leaves the Info section and m_passBlock
  // as they were. On success only the Info section is written; no page is rewritten here.
  if (rc != 0) RaiseCipherError(kPlacePfChangePass, 1, rc);
  data.Store(info + kPfCipherInInfo);
  setInfo(info);
  SetCrpPassBlk(block.IsEmpty() ? nullptr : &block);
  block.Wipe();
}

// Fills the two fields that EvaluateParentSecureCrpOptions reads when a further file is created
// from this one. The relation and the inherit setting are left for the caller to fill in.
void PageFile::CopyCrpSecureCrpHdrData(ENCRYPTIONINFO* out) {
  unsigned char info[kPfInfoSize];
  getInfo(info);
  std::memcpy(out->parentCipher, info + kPfCipherInInfo, kCrpCipherSize);
  out->parentPassBlk = m_passBlock;
}

// --- named page addresses and streams -------------------------------------------------

int PageFile::GetAddress(const unsigned char* entries, YELLOW_NAME name, uint32_t* page) {
  // Name 0 marks a free entry, so looking it up must find nothing; the loop ends at once, and the
  // page comes back as 0 with result 0.
  for (uint32_t i = 0; name && i < kPfAddressEntries; ++i) {
    if (DecodeFixed32(entries + kPfAddressEntrySize * i + kPfAddressName) == name) {
      *page = DecodeFixed32(entries + kPfAddressEntrySize * i + kPfAddressPage);
      return 1;
    }
  }
  *page = 0;
  return 0;
}

void PageFile::SetAddress(unsigned char* entries, YELLOW_NAME name, uint32_t page) {
  if (name == 0) CException::Throw(1, false, kPlacePfEmptyName, kMsgNoRoomForName, 0u);
  unsigned char* free = nullptr;
  for (uint32_t i = 0; i < kPfAddressEntries; ++i) {
    unsigned char* e = entries + kPfAddressEntrySize * i;
    if (DecodeFixed32(e + kPfAddressName) == name) {
      EncodeFixed32(e + kPfAddressPage, page);
      return;
    }
    // Only remembers the first free entry and keeps searching, because the name may stand further
    // on. With a free first entry and name 7 in the second, stopping early would store 7 twice,
    // and GetAddress would see just one of them.
    if (!free && DecodeFixed32(e + kPfAddressName) == 0) free = e;
  }
  if (!free) CException::Throw(1, false, kPlacePfTableFull, kMsgNoRoomForName, unsigned{name});
  EncodeFixed32(free + kPfAddressName, name);
  EncodeFixed32(free + kPfAddressPage, page);
}

// Merges rather than replaces: names found only in `to` stay, names in both take the page from
// `from`. If `to` runs full it throws, with the entries before that point already copied.
void PageFile::CopyAddress(unsigned char* to, const unsigned char* from) {
  for (uint32_t i = 0; i < kPfAddressEntries; ++i) {
    const unsigned char* e = from + kPfAddressEntrySize * i;
    const uint32_t name = DecodeFixed32(e + kPfAddressName);
    if (name) SetAddress(to, static_cast<YELLOW_NAME>(name), DecodeFixed32(e + kPfAddressPage));
  }
}

int PageFile::GetStream(const unsigned char* entries, YELLOW_STREAM name, VHANDLE* handle) {
  for (uint32_t i = 0; name && i < kPfStreamEntries; ++i) {
    const unsigned char* e = entries + kPfStreamEntrySize * i;
    if (DecodeFixed16(e + kPfStreamName) == name) {
      handle->page = DecodeFixed32(e + kPfStreamPage);
      handle->slot = DecodeFixed16(e + kPfStreamSlot);
      handle->extra = DecodeFixed16(e + kPfStreamExtra);
      return 1;
    }
  }
  *handle = VHANDLE{0, 0, 0};
  return 0;
}

void PageFile::SetStream(unsigned char* entries, YELLOW_STREAM name, const VHANDLE& handle) {
  if (name == 0) CException::Throw(1, false, kPlacePfEmptyName, kMsgNoRoomForName, 0u);
  unsigned char* free = nullptr;
  for (uint32_t i = 0; i < kPfStreamEntries; ++i) {
    unsigned char* e = entries + kPfStreamEntrySize * i;
    if (DecodeFixed16(e + kPfStreamName) == name) {
      // An entry that already has the name wins over a free one noted earlier; the store below
      // serves both cases and rewrites the name even where it was there before.
      free = e;
      break;
    }
    if (!free && DecodeFixed16(e + kPfStreamName) == 0) free = e;
  }
  if (!free) CException::Throw(1, false, kPlacePfTableFull, kMsgNoRoomForName, unsigned{name});
  EncodeFixed32(free + kPfStreamPage, handle.page);
  EncodeFixed16(free + kPfStreamSlot, handle.slot);
  EncodeFixed16(free + kPfStreamExtra, handle.extra);
  EncodeFixed16(free + kPfStreamName, name);
  EncodeFixed16(free + kPfStreamZero, 0);
}

void PageFile::CopyStream(unsigned char* to, const unsigned char* from) {
  for (uint32_t i = 0; i < kPfStreamEntries; ++i) {
    const unsigned char* e = from + kPfStreamEntrySize * i;
    const uint16_t name = DecodeFixed16(e + kPfStreamName);
    // Free entries are passed over, which also keeps SetStream from throwing on an empty name. As
    // with CopyAddress, streams known only to `to` survive.
    if (name) {
      SetStream(to, name,
                VHANDLE{DecodeFixed32(e + kPfStreamPage), DecodeFixed16(e + kPfStreamSlot),
                        DecodeFixed16(e + kPfStreamExtra)});
    }
  }
}
