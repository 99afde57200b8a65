/*
 * Decodes and encodes three compact byte formats: number lists, compressed byte resources and
 * ordered sets of multi-level numbers. Resource bytes come in through TokenLayer, which turns
 * nibbles into ranks, symbols and window copies, and then through Produce, which expands runs;
 * ResourceEncoder applies the same stages the other way round. The two sides share no state, so
 * they agree only while both start from the same table and window and update them alike. Set
 * members are coded as steps from the member before, which ReadSet replays forward and SetCursor
 * can also undo by reading codes from their end. The writers hold back pending runs, so a stream
 * is complete only after Flush.
 */
#include "server3/storage/streams.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "server3/storage/compress.h"
#include "server3/storage/records.h"
#include "server3/storage/storageerrors.h"
#include "shared/exception.h"

namespace v3 {
namespace {

// Nibbles of a byte run, the first in the low or the high half.
class Nibbles {
 public:
  Nibbles(const uint8_t* data, size_t size, bool lowFirst)
      : m_data(data), m_size(size), m_lowFirst(lowFirst) {}
  // m_at counts nibbles, so the end lies at twice the byte count.
  bool AtEnd() const { return m_at >= 2 * m_size; }
  unsigned Next() {
    const uint8_t b = m_data[m_at / 2];
    // With m_lowFirst the even nibbles are low halves, otherwise high halves. Lists use the first
    // order and resources the second.
    const bool low = (m_at % 2 == 0) == m_lowFirst;
    ++m_at;
    return low ? b & 0x0F : b >> 4;
  }
  // A number; false when the data ends before it does. Raises past 32 bits.
  bool Number(uint32_t* out, uint16_t place) {
    // Each nibble carries 3 value bits, and bit 3 says that more follow. The 1 added at each
    // continuation gives every number a single form: nibbles 8, 0 make (0 + 1) * 8 + 0 = 8, while
    // 0 to 7 take one nibble.
    uint64_t v = 0;
    for (;;) {
      if (AtEnd()) return false;
      const unsigned n = Next();
      v += n & 7;
      if (!(n & 8)) break;
      v = (v + 1) * 8;
      // Checked in every round, so that the 64-bit product cannot overflow however many
      // continuation nibbles the data holds.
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
// Symbols below this are literal bytes; 256 to 299 stand for matches of 4 to 47 bytes.
constexpr unsigned kFirstMatch = 256;
// The arrays of ResourceEncoder are sized in the header with plain numbers that must fit this
// value.
constexpr uint32_t kWindow = 1024;

// The token layer of a compressed resource: bytes decoded one at a time.
class TokenLayer {
 public:
  TokenLayer(const uint8_t* data, size_t size) : m_in(data, size, false) {
    // An entry is a use count and a symbol, and its index is the rank. The encoder starts from the
    // same order, without which no rank would mean the same symbol on both sides.
    for (unsigned i = 0; i < kSymbols; ++i) m_table[i] = {0, static_cast<uint16_t>(i)};
  }
  // The next byte; false at the end of the data.
  bool Next(uint8_t* out) {
    // A literal is handed out at once. A match only sets m_from and m_match, and its bytes then
    // leave one per call before another token is read.
    if (m_match == 0) {
      uint32_t rank;
      if (!m_in.Number(&rank, kPlaceResNumber)) return false;
      if (rank >= kSymbols) RaiseCorrupt(kPlaceResRank, 0);
      const unsigned symbol = m_table[rank].second;
      if (symbol == kEndSymbol) RaiseCorrupt(kPlaceResRank, 0);
      // The end symbol has been refused by now, so its entry at rank 300 never moves and never
      // gains a count.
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
      // The distance counts back from the next write position, and kWindow is added first to keep
      // the unsigned difference from wrapping: position 10 and distance 30 give slot 1004.
      // Distance 0 is the slot about to be overwritten, which is read before Put replaces it.
      m_from = (m_pos + kWindow - distance) % kWindow;
    }
    const uint8_t b = m_window[m_from];
    m_from = (m_from + 1) % kWindow;
    --m_match;
    // Each copied byte enters the window before the next is read, so a match may overlap itself:
    // distance 1 and length 5 repeat the last byte five times.
    Put(b);
    *out = b;
    return true;
  }

 private:
  void Put(uint8_t b) {
    m_window[m_pos] = b;
    m_pos = (m_pos + 1) % kWindow;
  }
  // Moves the used symbol to the front of the entries with the same count and raises the count
  // there, which keeps the counts in falling order without a sort. With counts 5, 3, 3, 3 and r =
  // 3, the symbols at ranks 1 and 3 change places and the counts become 5, 4, 3, 3.
  void Update(unsigned r) {
    const uint16_t c = m_table[r].first;
    unsigned t = r;
    while (t > 0 && m_table[t - 1].first == c) --t;
    if (t != r) std::swap(m_table[t].second, m_table[r].second);
    if (m_table[t].first == 65534) {
      ++m_table[t].first;
      // Halving keeps the counts within 16 bits. The last entry is left out because it belongs to
      // the end symbol, whose count stays 0.
      for (unsigned i = 0; i < kSymbols - 1; ++i) m_table[i].first /= 2;
    } else {
      ++m_table[t].first;
    }
  }

  Nibbles m_in;
  std::array<std::pair<uint16_t, uint16_t>, kSymbols> m_table{};
  // Starts as zeros, as the encoder's window does, so a match may reach back before the first byte
  // and copy zeros.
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
    // A number's first byte is either at least 5 or has bit 7 set, so a smaller byte here can only
    // be a marker.
    if (*m_at < 5) {
      *marker = *m_at++;
      if (AtEnd()) RaiseCorrupt(kPlaceSetCutOff, 0);
    }
    uint32_t stored = 0;
    m_at += Decompress(&stored, m_at, m_end);
    // Numbers are stored 5 higher than they are, and a smaller one would wrap in the subtraction
    // below.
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
  // Tested before adding, because a wrapped component would put the member out of order.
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
  // The first member is a step from {0} like any other, so an unmarked 7 at the start gives {7}.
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
        // emit keeps out.size() within the limit, so the difference cannot wrap, and a run that is
        // too long is refused before its first member is added.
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
      // A step at the current level followed by a descent: from {5}, the codes (2, 2) and (3, 1)
      // give {7, 1}.
      case 2:
        Add(t.back(), n);
        Down(in, t);
        emit();
        break;
      // Descends at least two levels without a step; a descent of one level is marker 1.
      case 3:
        Deeper(t, n);
        Down(in, t);
        emit();
        break;
      // Goes up and steps there: from {3, 7, 2}, the codes (4, 2) and (4, 2) drop the component 2
      // and add 2 to the 7, giving {3, 9}.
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
        // At least the first level must remain, since the step below needs a component to add to.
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
  // Data that ends inside a number or after a repeat mark ends the list without an error; the
  // values read so far are returned.
  while (out.size() < count) {
    uint32_t stored;
    if (!in.Number(&stored, kPlaceListNumber)) break;
    if (stored == kRepeatMark) {
      uint32_t more;
      if (out.empty()) RaiseCorrupt(kPlaceListRepeat, 0);
      if (!in.Number(&more, kPlaceListNumber)) break;
      // The writer uses the mark from three repeats on and stores the count less 3: stored 5, 8, 2
      // is one 5 and five more. The sum is 64 bits wide because `more` may be close to the 32-bit
      // limit.
      const uint64_t repeats = uint64_t{more} + 3;
      const uint32_t last = out.back();
      for (uint64_t i = 0; i < repeats && out.size() < count; ++i) out.push_back(last);
      continue;
    }
    // Stored numbers above the mark were moved up by one to keep 8 free, so stored 9 is the value
    // 8.
    out.push_back(stored < kRepeatMark ? stored : stored - 1);
  }
  return out;
}

// Reads the same number form as Nibbles::Number with the low half first, keeping its place in the
// reader. A change to the form must be made in both.
bool ListReader::Number(uint32_t* out) {
  uint64_t v = 0;
  for (;;) {
    if (m_at >= 2 * m_size) return false;
    const uint8_t b = m_data[m_at / 2];
    const unsigned n = (m_at % 2 == 0) ? b & 0x0F : b >> 4;
    ++m_at;
    v += n & 7;
    if (!(n & 8)) break;
    v = (v + 1) * 8;
    if (v > 0xFFFFFFFFull) RaiseCorrupt(kPlaceListNumber, 0);
  }
  if (v > 0xFFFFFFFFull) RaiseCorrupt(kPlaceListNumber, 0);
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ListReader::Next(uint32_t* value) {
  if (m_repeats > 0) {
    --m_repeats;
    *value = m_last;
    return true;
  }
  uint32_t stored;
  if (!Number(&stored)) return false;
  if (stored == kRepeatMark) {
    uint32_t more;
    if (!m_haveLast) RaiseCorrupt(kPlaceListRepeat, 0);
    if (!Number(&more)) return false;
    // One repeat is handed out by this call, so 2 is added here where ReadList adds 3.
    m_repeats = uint64_t{more} + 2;
    *value = m_last;
    return true;
  }
  m_last = stored < kRepeatMark ? stored : stored - 1;
  m_haveLast = true;
  *value = m_last;
  return true;
}

// Defined here because TokenLayer is local to this file; the header knows the type by name only.
struct CompressedResourceReader::Decoder {
  Decoder(const uint8_t* data, size_t size) : tokens(data, size) {}
  TokenLayer tokens;
};

CompressedResourceReader::CompressedResourceReader(std::vector<uint8_t> stored, uint64_t length)
    : m_stored(std::move(stored)), m_length(length) {
  Rewind();
}

CompressedResourceReader::~CompressedResourceReader() { delete m_decoder; }

void CompressedResourceReader::Rewind() {
  // Decoding cannot run backward, so the start is reached by building a fresh table and window.
  // The decoder reads from m_stored, which therefore must not change while it lives. The new one
  // is allocated before the old is deleted, so a failed allocation leaves the reader as it was.
  auto* decoder = new Decoder(m_stored.data(), m_stored.size());
  delete m_decoder;
  m_decoder = decoder;
  m_position = 0;
  m_runLeft = 0;
  m_ended = false;
}

// Decodes until n bytes are done, the length is reached or the stored bytes end. With a null `out`
// the same steps run without storing, so Read and Skip may be mixed freely. A run cut short by n
// stays in m_runLeft for the next call.
uint64_t CompressedResourceReader::Produce(uint8_t* out, uint64_t n) {
  TokenLayer& tokens = m_decoder->tokens;
  uint64_t done = 0;
  const auto put = [&](uint8_t b) {
    if (out) out[done] = b;
    ++done;
    ++m_position;
  };
  while (done < n && m_position < m_length) {
    if (m_runLeft) {
      // The run is taken in one piece, so skipping a long one costs a single step.
      const uint64_t k = std::min({m_runLeft, n - done, m_length - m_position});
      if (out) std::memset(out + done, m_runByte, static_cast<size_t>(k));
      done += k;
      m_position += k;
      m_runLeft -= k;
      continue;
    }
    uint8_t b;
    // m_ended is kept between calls, so the token layer is not asked again after its data ran out.
    if (m_ended || !tokens.Next(&b)) {
      m_ended = true;
      break;
    }
    if (b != kRunByte) {
      put(b);
      continue;
    }
    // A run count: a compressed 32-bit number of at most five bytes.
    uint8_t number[5];
    size_t k = 0;
    while (k < sizeof number) {
      if (!tokens.Next(&number[k])) {
        m_ended = true;
        break;
      }
      if (!(number[k++] & 0x80)) break;
    }
    // An escape cut off by the end of the data yields nothing, not even its 172.
    if (m_ended) break;
    uint32_t count = 0;
    Decompress(&count, number, number + k);
    // A count of 0 marks a plain 172: the bytes 172, 0 give one 172, while 172, 10, 65 give ten
    // bytes of 65.
    if (count == 0) {
      put(kRunByte);
      continue;
    }
    if (!tokens.Next(&b)) {
      m_ended = true;
      break;
    }
    // Checked before any byte of the run is put out, so a damaged count never delivers part of its
    // run.
    if (count > m_length - m_position) RaiseCorrupt(kPlaceResRun, 0);
    m_runByte = b;
    m_runLeft = count;
  }
  return done;
}

std::vector<uint8_t> ReadCompressedResource(const uint8_t* data, size_t size, size_t length) {
  // The output grows only as bytes are decoded, and no run is longer than
  // the length left, which is at most the bound.
  CompressedResourceReader reader(std::vector<uint8_t>(data, data + size),
                                  std::min(length, kCompressedResourceMax));
  std::vector<uint8_t> out;
  // A read of 0 bytes means the length was reached or the data ended, since a fuller request is
  // otherwise always met.
  uint8_t chunk[4096];
  while (const size_t n = reader.Read(chunk, sizeof chunk)) out.insert(out.end(), chunk, chunk + n);
  return out;
}

}  // namespace v3

namespace v3 {

int CompareTumblers(const uint32_t* a, unsigned aDepth, const uint32_t* b, unsigned bDepth) {
  const unsigned n = aDepth < bDepth ? aDepth : bDepth;
  for (unsigned i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  // With equal leading levels the shorter one comes first: {3} is before {3, 1}.
  return aDepth == bDepth ? 0 : aDepth < bDepth ? -1 : 1;
}

// ---- SetCursor

bool SetCursor::Reset() {
  m_at = 0;
  std::fill(std::begin(m_t), std::end(m_t), 0u);
  m_depth = 0;
  m_runLeft = m_runLength = 0;
  m_position = -1;
  m_atEnd = false;
  // The first member is reached by an ordinary step from {0}, so an empty stream ends here with
  // false.
  return SeekForward(1);
}

void SetCursor::Push(uint32_t c) {
  // m_depth is an index, so 63 is the deepest level allowed.
  if (m_depth + 1u >= kSetLevels) RaiseCorrupt(kPlaceSetDeep, 0);
  m_t[++m_depth] = c;
}

void SetCursor::Pop() {
  if (m_depth == 0) RaiseCorrupt(kPlaceSetAbove, 0);
  m_t[m_depth--] = 0;
}

void SetCursor::AddAt(unsigned level, uint32_t n) {
  if (m_t[level] > UINT32_MAX - n) RaiseCorrupt(kPlaceSetNumber, 0);
  m_t[level] += n;
}

void SetCursor::SubAt(unsigned level, uint32_t n) {
  if (m_t[level] < n) RaiseCorrupt(kPlaceSetNumber, 0);
  m_t[level] -= n;
}

// Reads a code as SetCodes::Next does, except that the end of the stream is damage here;
// StepForward tests for the plain end before calling.
void SetCursor::ReadForward(int* marker, uint32_t* number) {
  if (m_at >= m_size) RaiseCorrupt(kPlaceSetCutOff, 0);
  *marker = SetCodes::kNone;
  if (m_data[m_at] < 5) {
    *marker = m_data[m_at++];
    if (m_at >= m_size) RaiseCorrupt(kPlaceSetCutOff, 0);
  }
  uint32_t stored = 0;
  m_at += Decompress(&stored, m_data + m_at, m_data + m_size);
  if (stored < 5) RaiseCorrupt(kPlaceSetNumber, 0);
  *number = stored - 5;
}

bool SetCursor::ReadBackward(int* marker, uint32_t* number) {
  if (m_at == 0) return false;
  // The number ends at the byte before the cursor and starts after the
  // previous byte without bit 7; a byte below 5 in front of it is its marker
  // unless a continuation byte precedes that byte (then it ends a number).
  const size_t end = m_at;
  // The last byte of a number has bit 7 clear, so anything else means that the cursor is not
  // behind a code.
  if (m_data[end - 1] & 0x80) RaiseCorrupt(kPlaceSetSequence, 0);
  size_t start = end - 1;
  while (start > 0 && (m_data[start - 1] & 0x80)) --start;
  uint32_t stored = 0;
  if (Decompress(&stored, m_data + start, m_data + end) != end - start)
    RaiseCorrupt(kPlaceSetNumber, 0);
  if (stored < 5) RaiseCorrupt(kPlaceSetNumber, 0);
  *number = stored - 5;
  *marker = SetCodes::kNone;
  // In the bytes 80 00 06 (hexadecimal), reading back from the end finds the number 06. The 00
  // before it is below 5 but follows a continuation byte, so it ends the number 80 00 and is no
  // marker.
  if (start > 0 && m_data[start - 1] < 5 && (start == 1 || !(m_data[start - 2] & 0x80))) {
    *marker = m_data[--start];
  }
  m_at = start;
  return true;
}

// Applies one code to m_t as ReadSet does, reading the further codes of a sequence itself. Marker
// 0 is left to StepForward, which keeps the run open instead of expanding it.
void SetCursor::Apply(int marker, uint32_t n) {
  auto down = [&] {
    for (;;) {
      int m;
      uint32_t c;
      ReadForward(&m, &c);
      if (m != SetCodes::kNone && m != 3) RaiseCorrupt(kPlaceSetSequence, 0);
      Push(c);
      if (m == 3) return;
    }
  };
  switch (marker) {
    case SetCodes::kNone:
      AddAt(m_depth, n);
      return;
    case 1:
      Push(n);
      return;
    case 2:
      AddAt(m_depth, n);
      down();
      return;
    case 3:
      Push(n);
      down();
      return;
    case 4: {
      // The dropped components, deepest first, each checked against the
      // component it drops, then the step at the level reached.
      uint32_t o = n;
      int m;
      uint32_t v;
      for (;;) {
        if (m_t[m_depth] != o) RaiseCorrupt(kPlaceSetSequence, 0);
        // Raises at the first level, so the loop cannot drop the last component.
        Pop();
        ReadForward(&m, &v);
        if (m != SetCodes::kNone) break;
        o = v;
      }
      if (m != 4 && m != 1) RaiseCorrupt(kPlaceSetSequence, 0);
      AddAt(m_depth, v);
      if (m == 1) down();
      return;
    }
    default:
      RaiseCorrupt(kPlaceSetSequence, 0);
  }
}

// Between calls m_at lies behind the code that produced the current member, also while inside its
// run. StepBackward relies on this to find the code to undo.
bool SetCursor::StepForward() {
  if (m_atEnd) return false;
  if (m_runLeft > 0) {
    --m_runLeft;
    AddAt(m_depth, 1);
    ++m_position;
    // On the last member of a run the run counts as closed; stepping back from here reads its code
    // again.
    if (m_runLeft == 0) m_runLength = 0;
    return true;
  }
  if (m_at >= m_size) {
    // Only the flag is set. m_t and m_position keep the last member, so that one step back can
    // return to it.
    m_atEnd = true;
    return false;
  }
  int marker;
  uint32_t n;
  ReadForward(&marker, &n);
  if (marker == 0) {
    if (n < 2) RaiseCorrupt(kPlaceSetRun, 0);
    m_runLength = n;
    // The first member is taken now, so a run of 5 leaves 4 to step through.
    m_runLeft = n - 1;
    AddAt(m_depth, 1);
  } else {
    Apply(marker, n);
  }
  if (m_position == INT32_MAX) RaiseCorrupt(kPlaceSetMembers, 0);
  ++m_position;
  return true;
}

bool SetCursor::StepBackward() {
  if (m_atEnd) {
    // Leaving the end uses up one step and lands on the last member, whose components are still in
    // place. In an empty set m_position is -1 and the answer is false.
    m_atEnd = false;
    return m_position >= 0;
  }
  if (m_position < 0) return false;
  // No open run means that the code before m_at made the current member. Its marker tells which
  // sequence ended there, and the sequence is undone from its last code to its first.
  if (m_runLength == 0) {
    int marker;
    uint32_t n;
    if (!ReadBackward(&marker, &n)) RaiseCorrupt(kPlaceSetStart, 0);
    auto olds = [&] {
      // Old values back to the one marked 4, nearest first: they are the
      // dropped components from the shallowest up.
      for (;;) {
        int m;
        uint32_t o;
        if (!ReadBackward(&m, &o)) RaiseCorrupt(kPlaceSetStart, 0);
        if (m != SetCodes::kNone && m != 4) RaiseCorrupt(kPlaceSetSequence, 0);
        Push(o);
        if (m == 4) return;
      }
    };
    switch (marker) {
      case 0: {
        // The last member of a run: walk the run back below.
        if (n < 2) RaiseCorrupt(kPlaceSetRun, 0);
        int m;
        uint32_t again;
        // The run is entered from its end: m_at goes back behind the code, as StepForward would
        // have left it, and nothing of the run is left ahead.
        ReadForward(&m, &again);  // back behind the code
        m_runLength = n;
        m_runLeft = 0;
        break;
      }
      case SetCodes::kNone:
        SubAt(m_depth, n);
        --m_position;
        // Undoing the first member brings back {0} and position -1, which is the start.
        return m_position >= 0;
      case 1:
        Pop();
        --m_position;
        return m_position >= 0;
      case 3: {
        // Back over the components to the code that began the descent.
        uint32_t c = n;
        int m;
        for (;;) {
          // Each code of the descent must match the component it removes; a mismatch means damage.
          // From {4, 1, 6}, reached from {3, 7}, this drops 6 and 1, then meets the code (1, 1),
          // which takes 4 back to 3, and olds() restores the 7.
          if (m_t[m_depth] != c) RaiseCorrupt(kPlaceSetSequence, 0);
          Pop();
          if (!ReadBackward(&m, &c)) RaiseCorrupt(kPlaceSetStart, 0);
          if (m != SetCodes::kNone) break;
        }
        if (m == 3) {
          if (m_t[m_depth] != c) RaiseCorrupt(kPlaceSetSequence, 0);
          Pop();
        } else if (m == 2) {
          SubAt(m_depth, c);
        } else if (m == 1) {
          SubAt(m_depth, c);
          olds();
        } else {
          RaiseCorrupt(kPlaceSetSequence, 0);
        }
        --m_position;
        return m_position >= 0;
      }
      case 4:
        SubAt(m_depth, n);
        olds();
        --m_position;
        return m_position >= 0;
      default:
        RaiseCorrupt(kPlaceSetSequence, 0);
    }
  }
  // Inside a run: the current member is the (length - left)-th of it.
  const uint32_t passed = m_runLength - m_runLeft;
  SubAt(m_depth, 1);
  --m_position;
  if (passed > 1) {
    ++m_runLeft;
    return true;
  }
  // Back before the run's first member: step over its code.
  m_runLength = m_runLeft = 0;
  int marker;
  uint32_t n;
  if (!ReadBackward(&marker, &n) || marker != 0) RaiseCorrupt(kPlaceSetSequence, 0);
  return m_position >= 0;
}

bool SetCursor::SeekForward(uint32_t n) {
  while (n > 0) {
    // Moves through an open run by arithmetic, so a seek costs one round per code rather than one
    // per member.
    if (m_runLeft > 0 && !m_atEnd) {
      const uint32_t k = std::min(n, m_runLeft);
      if (m_t[m_depth] > UINT32_MAX - k || int64_t{m_position} + k > INT32_MAX)
        RaiseCorrupt(kPlaceSetNumber, 0);
      m_t[m_depth] += k;
      m_runLeft -= k;
      m_position += static_cast<int32_t>(k);
      if (m_runLeft == 0) m_runLength = 0;
      n -= k;
      continue;
    }
    if (!StepForward()) return false;
    --n;
  }
  return OnMember();
}

bool SetCursor::SeekBackward(uint32_t n) {
  while (n > 0) {
    if (m_runLength > 0 && !m_atEnd && m_runLength - m_runLeft > 1) {
      // Stretches of the run already passed, all but its first member.
      const uint32_t k = std::min(n, m_runLength - m_runLeft - 1);
      m_t[m_depth] -= k;
      m_runLeft += k;
      m_position -= static_cast<int32_t>(k);
      n -= k;
      continue;
    }
    // A false answer leaves the cursor at its start, and the seek ends there.
    if (!StepBackward()) {
      if (m_position < 0) return false;
    }
    --n;
  }
  return OnMember();
}

bool SetCursor::Seek(uint32_t position) {
  if (position > static_cast<uint32_t>(INT32_MAX)) return false;
  const int32_t target = static_cast<int32_t>(position);
  // Returns to the last member first, so that the distances below are counted from a member and
  // not from the end.
  if (m_atEnd) StepBackward();
  if (target == m_position && OnMember()) return true;
  if (target > m_position) return SeekForward(static_cast<uint32_t>(target - m_position));
  return SeekBackward(static_cast<uint32_t>(m_position - target));
}

int SetCursor::Locate(const uint32_t* components, unsigned depth) {
  if (m_atEnd && !StepBackward()) {
    // An empty set has no member to return to, so the end state just cleared is set again.
    m_atEnd = true;
    return -1;
  }
  if (m_position < 0 && !SeekForward(1)) return -1;
  int c = Compare(components, depth);
  if (c > 0) {
    // Back while the member before is not less than the target.
    while (c > 0) {
      if (!SeekBackward(1)) {
        // Every member is greater than the target, so the cursor returns from the start to the
        // first one.
        SeekForward(1);
        return 1;
      }
      c = Compare(components, depth);
    }
    if (c == 0) return 0;
    SeekForward(1);
    return 1;
  }
  while (c < 0) {
    // Inside a run at the target's prefix, go most of the way at once.
    if (m_runLeft > 0 && depth > m_depth && components[m_depth] > m_t[m_depth] + 1u &&
        CompareTumblers(m_t, m_depth, components, m_depth) == 0) {
      // Stops one short of the target's component: at 5 with target 100 and 200 members left, it
      // moves 94 to 99, and the next round takes the single step to 100. Where the run ends
      // earlier, it stops at the run's last member.
      SeekForward(std::min(m_runLeft, components[m_depth] - m_t[m_depth] - 1u));
    } else if (!SeekForward(1)) {
      return -1;
    }
    c = Compare(components, depth);
  }
  return c == 0 ? 0 : 1;
}

uint32_t SetCursor::Order() {
  // A seek this long normally runs into the end, where m_position still holds the index of the
  // last member; an empty set gives -1 + 1 = 0.
  while (SeekForward(UINT32_MAX)) {
  }
  return static_cast<uint32_t>(m_position + 1);
}

// ---- SetWriter

void SetWriter::Code(int marker, uint32_t number) {
  if (marker >= 0) m_out.push_back(static_cast<uint8_t>(marker));
  uint8_t bytes[5];
  // Five is added so that a one-byte number never looks like a marker. The bytes are filled from
  // the last one back, with bit 7 set on all but the last: 122 becomes the single byte 127, and
  // 123 becomes 80 00 in hexadecimal.
  uint64_t x = uint64_t{number} + 5;
  int n = 0;
  bytes[4] = static_cast<uint8_t>(x % 128);
  n = 1;
  while (x >= 128) {
    x = x / 128 - 1;
    bytes[4 - n] = static_cast<uint8_t>(0x80 | (x % 128));
    ++n;
  }
  m_out.insert(m_out.end(), bytes + 5 - n, bytes + 5);
}

void SetWriter::PutRun() {
  // A single neighbour is written as a plain step, because readers refuse a run below 2.
  if (m_run == 1) Code(SetCodes::kNone, 1);
  if (m_run > 1) Code(0, m_run);
  m_run = 0;
}

void SetWriter::Append(const uint32_t* v, unsigned depth) {
  if (depth == 0 || depth > kSetLevels) CException::Throw(1, false, kPlaceSetMember, kMsgSetMember);
  for (unsigned i = 0; i < depth; ++i)
    if (v[i] > kSetComponentMax) CException::Throw(1, false, kPlaceSetMember, kMsgSetMember);
  // Only a smaller member is refused; an equal one passes and is coded as a step of 0.
  if (m_count > 0 && CompareTumblers(m_t, m_depth + 1u, v, depth) > 0)
    CException::Throw(1, false, kPlaceSetOrder, kMsgSetMember);
  if (m_count == UINT32_MAX) CException::Throw(1, false, kPlaceSetMembers, kMsgSetMember);
  ++m_count;
  // D and d are the deepest indexes of the last and the new member. Below, j becomes the first
  // level at which they differ, or the one after their common levels, and its place against D and
  // d selects the code.
  const unsigned D = m_depth, d = depth - 1;
  if (D == 0 && d == 0) {
    // Neighbours are only counted here and are written once something else follows or Flush is
    // called. Before the first member m_t is {0}, so a set starting with {1} opens a run at once.
    if (v[0] == m_t[0] + 1 && m_run < kSetComponentMax) {
      ++m_run;
      m_t[0] = v[0];
      return;
    }
    PutRun();
    Code(SetCodes::kNone, v[0] - m_t[0]);
    m_t[0] = v[0];
    return;
  }
  const unsigned common = std::min(D, d);
  unsigned j = 0;
  while (j <= common && m_t[j] == v[j]) ++j;
  if (D == j && j == d && v[d] - m_t[d] == 1 && m_run < kSetComponentMax) {
    ++m_run;
    m_t[d] = v[d];
    return;
  }
  // The pending run must go out first, since the codes below are steps from its last member.
  PutRun();
  // From here on: same depth is a plain step, one level deeper is marker 1, several levels deeper
  // is marker 3, and a step with a descent is marker 2. The last branch goes up: {5, 2, 8} to {6}
  // gives (4, 8), an unmarked 2 and (4, 1).
  if (D <= j && D == d) {
    Code(SetCodes::kNone, v[d] - m_t[d]);
  } else if (j == D + 1 && j == d) {
    Code(1, v[d]);
  } else if (D < j) {
    Code(3, v[j]);
    for (unsigned i = j + 1; i < d; ++i) Code(SetCodes::kNone, v[i]);
    Code(3, v[d]);
  } else if (D == j) {
    Code(2, v[j] - m_t[j]);
    for (unsigned i = j + 1; i < d; ++i) Code(SetCodes::kNone, v[i]);
    Code(3, v[d]);
  } else {
    // The dropped components are written out although they are known when reading forward, because
    // a cursor moving backward has no other source for them.
    Code(4, m_t[D]);
    for (unsigned i = D - 1; i > j; --i) Code(SetCodes::kNone, m_t[i]);
    Code(j == d ? 4 : 1, v[j] - m_t[j]);
    if (d > j) {
      for (unsigned i = j + 1; i < d; ++i) Code(SetCodes::kNone, v[i]);
      Code(3, v[d]);
    }
  }
  for (unsigned i = 0; i < kSetLevels; ++i) m_t[i] = i <= d ? v[i] : 0;
  m_depth = static_cast<uint16_t>(d);
}

void SetWriter::AppendRange(const uint32_t* components, unsigned depth, uint32_t count) {
  if (count == 0) return;
  Append(components, depth);
  const uint32_t more = count - 1;
  if (more == 0) return;
  if (m_t[m_depth] > kSetComponentMax - more || m_count > UINT32_MAX - more)
    CException::Throw(1, false, kPlaceSetMember, kMsgSetMember);
  // The followers join the run the member began or ended.
  m_t[m_depth] += more;
  // Starting from an empty set, {10} with count 5 writes a step of 10 and leaves a run of 4. The
  // run cannot overflow, as it is never longer than the value of the component it raised.
  m_run += more;
  m_count += more;
}

const std::vector<uint8_t>& SetWriter::Flush() {
  PutRun();
  return m_out;
}

}  // namespace v3

namespace v3 {

// ---- Writers -------------------------------------------------------------------

namespace {

// The nibbles of a number, most significant first: 3 value bits each, bit
// 3 set on all but the last (bijective base 8).
unsigned NumberNibbles(uint32_t v, uint8_t out[12]) {
  uint8_t reversed[12];
  unsigned n = 0;
  uint64_t x = v;
  reversed[n++] = static_cast<uint8_t>(x % 8);
  while (x / 8 != 0) {
    x = x / 8 - 1;
    reversed[n++] = static_cast<uint8_t>((x % 8) | 8);
  }
  for (unsigned i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

// `half` is true while the last byte of `out` has only its first nibble; the other half is 0 until
// it is filled.
void PutNibble(std::vector<uint8_t>& out, bool& half, unsigned nibble, bool lowFirst) {
  if (!half) {
    out.push_back(static_cast<uint8_t>(lowFirst ? nibble : nibble << 4));
  } else {
    out.back() = static_cast<uint8_t>(out.back() | (lowFirst ? nibble << 4 : nibble));
  }
  half = !half;
}

constexpr uint32_t kLookAhead = 48;
constexpr uint32_t kMaxMatch = 47;
constexpr uint32_t kMinMatch = 4;
constexpr int16_t kNone = -1;

}  // namespace

void ListWriter::Number(uint32_t v) {
  uint8_t n[12];
  const unsigned count = NumberNibbles(v, n);
  for (unsigned i = 0; i < count; ++i) PutNibble(m_out, m_half, n[i], true);
}

void ListWriter::PutRepeats() {
  if (m_repeats == 0) return;
  // One or two repeats are written as plain numbers. m_last holds the stored form, so it is not
  // shifted again.
  if (m_repeats < 3) {
    for (uint32_t i = 0; i < m_repeats; ++i) Number(m_last);
  } else {
    Number(kRepeatMark);
    Number(m_repeats - 3);
  }
  m_repeats = 0;
}

void ListWriter::Write(uint32_t v) {
  if (v == 0xFFFFFFFFu) RaiseCorrupt(kPlaceListNumber, 0);
  const uint32_t stored = v <= 7 ? v : v + 1;
  // A longer repetition is split: at the limit the pending repeats go out and the value is written
  // anew, which reads back the same.
  if (m_haveLast && stored == m_last && m_repeats < 65535) {
    ++m_repeats;
    return;
  }
  PutRepeats();
  Number(stored);
  m_last = stored;
  m_haveLast = true;
}

const std::vector<uint8_t>& ListWriter::Flush() {
  PutRepeats();
  m_half = false;  // a byte holding only its low half is left as it is
  return m_out;
}

ResourceEncoder::ResourceEncoder() {
  for (unsigned i = 0; i < kSymbols; ++i) {
    // m_rankOf is the inverse of m_table, so a symbol's rank is found without a search. Every swap
    // in the table must be made in both.
    m_rankOf[i] = static_cast<uint16_t>(i);
    m_table[i] = {0, static_cast<uint16_t>(i)};
  }
  for (auto& n : m_next) n = kNone;
  for (auto& h : m_head) h = kNone;
  for (auto& t : m_tail) t = kNone;
  // The zero window: positions 47 to 1023 chained in the bucket of two zero
  // bytes.
  for (uint32_t p = 47; p < 1023; ++p) m_next[p] = static_cast<int16_t>(p + 1);
  m_head[0] = 47;
  m_tail[0] = 1023;
}

void ResourceEncoder::Number(uint32_t v) {
  uint8_t n[12];
  const unsigned count = NumberNibbles(v, n);
  for (unsigned i = 0; i < count; ++i) PutNibble(m_out, m_half, n[i], false);
}

void ResourceEncoder::Symbol(unsigned symbol) {
  // The rank written is the one before the update; the update is the
  // decoder's.
  const unsigned r = m_rankOf[symbol];
  Number(r);
  const uint16_t c = m_table[r].first;
  unsigned t = r;
  while (t > 0 && m_table[t - 1].first == c) --t;
  if (t != r) {
    std::swap(m_table[t].second, m_table[r].second);
    m_rankOf[m_table[t].second] = static_cast<uint16_t>(t);
    m_rankOf[m_table[r].second] = static_cast<uint16_t>(r);
  }
  if (m_table[t].first == 65534) {
    ++m_table[t].first;
    // The entry at the last rank can be left out as in TokenLayer::Update, because the end symbol
    // is never written here.
    for (unsigned i = 0; i < kSymbols - 1; ++i) m_table[i].first /= 2;
  } else {
    ++m_table[t].first;
  }
}

// Moves `count` bytes from the look-ahead into the part that matches may copy from. The bytes
// inside a match are entered one by one as well, so later matches can start at them.
void ResourceEncoder::Take(unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t p = m_coder;
    // p joins the tail of its bucket.
    const unsigned b = Bucket(p);
    m_next[p] = kNone;
    if (m_tail[b] == kNone)
      m_head[b] = static_cast<int16_t>(p);
    else
      m_next[m_tail[b]] = static_cast<int16_t>(p);
    m_tail[b] = static_cast<int16_t>(p);
    // The oldest position leaves the head of its bucket before its byte is
    // written again.
    const uint32_t old = (p + kLookAhead) % kWindow;
    const unsigned ob = Bucket(old);
    if (m_head[ob] == static_cast<int16_t>(old)) {
      m_head[ob] = m_next[old];
      if (m_tail[ob] == static_cast<int16_t>(old)) m_tail[ob] = kNone;
      m_next[old] = kNone;
    }
    m_coder = (p + 1) % kWindow;
  }
  m_free += count;
}

void ResourceEncoder::CodeToken() {
  const uint32_t p = m_coder;
  // 48 while data is coming in, since PutByte codes only when the look-ahead is full, and less
  // only during Flush.
  const uint32_t pending = kLookAhead - m_free;
  uint32_t best = 2, distance = 0;
  // The chains only suggest candidates: each is checked against the bytes,
  // and the walk is bounded.
  unsigned steps = 0;
  for (int16_t g = m_head[Bucket(p)]; g != kNone && steps < kWindow; g = m_next[g], ++steps) {
    // Only bytes the decoder already holds can be copied: at least one and
    // at most 976 positions back.
    const uint32_t d = (p + kWindow - static_cast<uint32_t>(g)) % kWindow;
    if (d == 0 || d > kWindow - kLookAhead) continue;
    // Compares the last byte a candidate needs to be as long as the best so far, which rejects
    // most useless ones before the full comparison.
    if (m_window[g + best - 1] != m_window[p + best - 1]) continue;
    uint32_t n = 0;
    while (n < kMaxMatch && m_window[g + n] == m_window[p + n]) ++n;
    // A tie goes to the candidate met later in the chain.
    if (n >= best) {
      best = n;
      distance = d;
    }
  }
  // Near the end the window behind the pending bytes holds older data that may happen to match,
  // and it must not be coded.
  if (best > pending) best = pending;
  if (best < kMinMatch) {
    Symbol(m_window[p]);
    Take(1);
    return;
  }
  // Lengths 4 to 47 become symbols 256 to 299, which TokenLayer::Next turns back by subtracting
  // 252.
  Symbol(252 + best);
  Number(distance);
  Take(best);
}

void ResourceEncoder::PutByte(uint8_t b) {
  m_window[m_write] = b;
  // The first 48 bytes are repeated behind the window, so comparisons starting near position 1023
  // run on without wrapping.
  if (m_write < kLookAhead) m_window[m_write + kWindow] = b;
  m_write = (m_write + 1) % kWindow;
  if (--m_free == 0) CodeToken();
}

void ResourceEncoder::PutRun(uint32_t shortest) {
  // Count and byte follow the mark unescaped, since the reader knows them by their place. With no
  // run pending, both branches are passed without output.
  if (m_runCount >= shortest) {
    PutByte(kRunByte);
    uint8_t number[8];
    const uint16_t n = Compress(m_runCount, number);
    for (uint16_t i = 0; i < n; ++i) PutByte(number[i]);
    PutByte(m_runByte);
  } else {
    for (uint32_t i = 0; i < m_runCount; ++i) {
      PutByte(m_runByte);
      // A plain 172 needs the count 0 behind it, or the reader would take the next bytes for a
      // run.
      if (m_runByte == kRunByte) PutByte(0);
    }
  }
  m_runCount = 0;
}

void ResourceEncoder::Write(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == m_runByte && m_runCount < 0xFFFFFFFFu) {
      ++m_runCount;
      continue;
    }
    // Four equal bytes are the first length at which mark, count and byte take less room than the
    // bytes themselves. Before the first byte the pending count is 0, and this writes nothing.
    PutRun(4);
    m_runByte = data[i];
    m_runCount = 1;
  }
}

const std::vector<uint8_t>& ResourceEncoder::Flush() {
  // A second call only returns the stream, because repeating the closing steps would add bytes to
  // it.
  if (m_flushed) return m_out;
  m_flushed = true;
  // At the end a run of two or more is stored as a run.
  PutRun(2);
  while (m_free < kLookAhead) CodeToken();
  // The spare half gets a nibble with the continuation bit, so the reader runs out of data inside
  // a number and stops; a 0 there would read as one more token.
  if (m_half) PutNibble(m_out, m_half, 8, false);
  return m_out;
}

}  // namespace v3
