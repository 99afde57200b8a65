#include "server3/storage/streams.h"

#include <array>
#include <utility>

#include "server3/storage/compress.h"
#include "server3/storage/records.h"
#include "server3/storage/storageerrors.h"

namespace v3 {
namespace {

// Nibbles of a byte run, the first in the low or the high half.
class Nibbles {
 public:
  Nibbles(const uint8_t* data, size_t size, bool lowFirst) : m_data(data), m_size(size), m_lowFirst(lowFirst) {}
  bool AtEnd() const { return m_at >= 2 * m_size; }
  unsigned Next() {
    const uint8_t b = m_data[m_at / 2];
    const bool low = (m_at % 2 == 0) == m_lowFirst;
    ++m_at;
    return low ? b & 0x0F : b >> 4;
  }
  // A number; false when the data ends before it does. Raises past 32 bits.
  bool Number(uint32_t* out, uint16_t place) {
    uint64_t v = 0;
    for (;;) {
      if (AtEnd()) return false;
      const unsigned n = Next();
      v += n & 7;
      if (!(n & 8)) break;
      v = (v + 1) * 8;
      if (v > 0xFFFFFFFFull) RaiseCorrupt(place, 0);
    }
    if (v > 0xFFFFFFFFull) RaiseCorrupt(place, 0);
    *out = static_cast<uint32_t>(v);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  bool m_lowFirst;
  size_t m_at = 0;
};

constexpr uint32_t kRepeatMark = 8;
constexpr uint8_t kRunByte = 172;
constexpr unsigned kSymbols = 301;
constexpr unsigned kEndSymbol = 300;
constexpr unsigned kFirstMatch = 256;
constexpr uint32_t kWindow = 1024;

// The token layer of a compressed resource: bytes decoded one at a time.
class TokenLayer {
 public:
  TokenLayer(const uint8_t* data, size_t size) : m_in(data, size, false) {
    for (unsigned i = 0; i < kSymbols; ++i) m_table[i] = {0, static_cast<uint16_t>(i)};
  }
  // The next byte; false at the end of the data.
  bool Next(uint8_t* out) {
    if (m_match == 0) {
      uint32_t rank;
      if (!m_in.Number(&rank, kPlaceResNumber)) return false;
      if (rank >= kSymbols) RaiseCorrupt(kPlaceResRank, 0);
      const unsigned symbol = m_table[rank].second;
      if (symbol == kEndSymbol) RaiseCorrupt(kPlaceResRank, 0);
      Update(rank);
      if (symbol < kFirstMatch) {
        Put(static_cast<uint8_t>(symbol));
        *out = static_cast<uint8_t>(symbol);
        return true;
      }
      uint32_t distance;
      if (!m_in.Number(&distance, kPlaceResNumber)) return false;
      if (distance >= kWindow) RaiseCorrupt(kPlaceResDistance, 0);
      m_match = symbol - 252;
      m_from = (m_pos + kWindow - distance) % kWindow;
    }
    const uint8_t b = m_window[m_from];
    m_from = (m_from + 1) % kWindow;
    --m_match;
    Put(b);
    *out = b;
    return true;
  }

 private:
  void Put(uint8_t b) {
    m_window[m_pos] = b;
    m_pos = (m_pos + 1) % kWindow;
  }
  void Update(unsigned r) {
    const uint16_t c = m_table[r].first;
    unsigned t = r;
    while (t > 0 && m_table[t - 1].first == c) --t;
    if (t != r) std::swap(m_table[t].second, m_table[r].second);
    if (m_table[t].first == 65534) {
      ++m_table[t].first;
      for (unsigned i = 0; i < kSymbols - 1; ++i) m_table[i].first /= 2;
    } else {
      ++m_table[t].first;
    }
  }

  Nibbles m_in;
  std::array<std::pair<uint16_t, uint16_t>, kSymbols> m_table{};
  std::array<uint8_t, kWindow> m_window{};
  uint32_t m_pos = 0;
  uint32_t m_from = 0;
  unsigned m_match = 0;
};

// The codes of a set stream: an optional marker 0-4, then a number stored
// as its value plus 5 (so that no number begins with a marker's byte).
class SetCodes {
 public:
  SetCodes(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}
  bool AtEnd() const { return m_at >= m_end; }
  static constexpr int kNone = -1;
  // One code; false at the end of the stream.
  bool Next(int* marker, uint32_t* number) {
    if (AtEnd()) return false;
    *marker = kNone;
    if (*m_at < 5) {
      *marker = *m_at++;
      if (AtEnd()) RaiseCorrupt(kPlaceSetCutOff, 0);
    }
    uint32_t stored = 0;
    m_at += Decompress(&stored, m_at, m_end);
    if (stored < 5) RaiseCorrupt(kPlaceSetNumber, 0);
    *number = stored - 5;
    return true;
  }
  // A code that must follow inside a sequence.
  void Must(int* marker, uint32_t* number) {
    if (!Next(marker, number)) RaiseCorrupt(kPlaceSetCutOff, 0);
  }

 private:
  const uint8_t* m_at;
  const uint8_t* m_end;
};

constexpr size_t kSetLevelsMax = 64;

void Add(uint32_t& component, uint32_t n) {
  if (component > UINT32_MAX - n) RaiseCorrupt(kPlaceSetNumber, 0);
  component += n;
}

void Deeper(Tumbler& t, uint32_t c) {
  if (t.size() >= kSetLevelsMax) RaiseCorrupt(kPlaceSetDeep, 0);
  t.push_back(c);
}

// Components down to a last one marked 3.
void Down(SetCodes& in, Tumbler& t) {
  for (;;) {
    int marker;
    uint32_t c;
    in.Must(&marker, &c);
    if (marker != SetCodes::kNone && marker != 3) RaiseCorrupt(kPlaceSetSequence, 0);
    Deeper(t, c);
    if (marker == 3) return;
  }
}

}  // namespace

std::vector<Tumbler> ReadSet(const uint8_t* data, size_t size, size_t limit) {
  std::vector<Tumbler> out;
  SetCodes in(data, size);
  Tumbler t{0};
  int marker;
  uint32_t n;
  auto emit = [&] {
    if (out.size() >= limit) RaiseCorrupt(kPlaceSetMembers, 0);
    out.push_back(t);
  };
  while (in.Next(&marker, &n)) {
    switch (marker) {
      case SetCodes::kNone:
        Add(t.back(), n);
        emit();
        break;
      case 0:
        if (n < 2) RaiseCorrupt(kPlaceSetRun, 0);
        if (n > limit - out.size()) RaiseCorrupt(kPlaceSetMembers, 0);
        for (uint32_t i = 0; i < n; ++i) {
          Add(t.back(), 1);
          emit();
        }
        break;
      case 1:
        Deeper(t, n);
        emit();
        break;
      case 2:
        Add(t.back(), n);
        Down(in, t);
        emit();
        break;
      case 3:
        Deeper(t, n);
        Down(in, t);
        emit();
        break;
      case 4: {
        // The components dropped on the way up, deepest first, then the
        // step at the level reached: (4, d), or (1, d) and down again.
        std::vector<uint32_t> old{n};
        int m;
        uint32_t v;
        for (;;) {
          in.Must(&m, &v);
          if (m != SetCodes::kNone) break;
          old.push_back(v);
        }
        if (m != 4 && m != 1) RaiseCorrupt(kPlaceSetSequence, 0);
        if (old.size() >= t.size()) RaiseCorrupt(kPlaceSetAbove, 0);
        for (uint32_t o : old) {
          if (t.back() != o) RaiseCorrupt(kPlaceSetSequence, 0);
          t.pop_back();
        }
        Add(t.back(), v);
        if (m == 1) Down(in, t);
        emit();
        break;
      }
      default:
        RaiseCorrupt(kPlaceSetSequence, 0);
    }
  }
  return out;
}

std::vector<uint32_t> ReadList(const uint8_t* data, size_t size, size_t count) {
  std::vector<uint32_t> out;
  Nibbles in(data, size, true);
  while (out.size() < count) {
    uint32_t stored;
    if (!in.Number(&stored, kPlaceListNumber)) break;
    if (stored == kRepeatMark) {
      uint32_t more;
      if (out.empty()) RaiseCorrupt(kPlaceListRepeat, 0);
      if (!in.Number(&more, kPlaceListNumber)) break;
      const uint64_t repeats = uint64_t{more} + 3;
      const uint32_t last = out.back();
      for (uint64_t i = 0; i < repeats && out.size() < count; ++i) out.push_back(last);
      continue;
    }
    out.push_back(stored < kRepeatMark ? stored : stored - 1);
  }
  return out;
}

std::vector<uint8_t> ReadCompressedResource(const uint8_t* data, size_t size, size_t length) {
  std::vector<uint8_t> out;
  TokenLayer tokens(data, size);
  uint8_t b;
  while (out.size() < length && tokens.Next(&b)) {
    if (b != kRunByte) {
      out.push_back(b);
      continue;
    }
    // A run count: a compressed 32-bit number of at most five bytes.
    uint8_t number[5];
    size_t n = 0;
    bool ended = false;
    while (n < sizeof number) {
      if (!tokens.Next(&number[n])) {
        ended = true;
        break;
      }
      if (!(number[n++] & 0x80)) break;
    }
    if (ended) break;
    uint32_t count = 0;
    Decompress(&count, number, number + n);
    if (count == 0) {
      out.push_back(kRunByte);
      continue;
    }
    if (!tokens.Next(&b)) break;
    if (count > length - out.size()) RaiseCorrupt(kPlaceResRun, 0);
    out.insert(out.end(), count, b);
  }
  return out;
}

}  // namespace v3
