// Fuzz target of the stored set streams: any bytes, read as a record set,
// a range set, a frequency stream or an offset stream, are either refused
// with an error or read in both directions without leaving the stream, and
// a record set read forward is strictly increasing. A stream that reads
// whole is then a model: the members read one step at a time go into a
// plain vector, and a run of cursor operations (chosen by a generator
// seeded from the input) is checked, one by one, against that vector. On a
// stream both directions have read whole, no operation may raise.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "server4/sets/freqstream.h"
#include "server4/sets/offsetstream.h"
#include "server4/sets/sets_testutil.h"
#include "shared/exception.h"

namespace {

const Member kBeforeFirst{0};

constexpr size_t kMaxMembers = 20000;
constexpr int kOperations = 300;

void Check(bool ok) {
  if (!ok) std::abort();
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Tumbler order: level by level, a prefix below what it begins.
int Order(const Member& a, const Member& b) { return a < b ? -1 : b < a ? 1 : 0; }

std::mt19937 Generator(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return std::mt19937(h);
}

// A target near a member: the member, one step either side at its deepest
// level, one level deeper, or its prefix.
Member Near(std::mt19937& rng, const Members& model) {
  Member t = model[rng() % model.size()];
  switch (rng() % 5) {
    case 1:
      if (t.back() < CSetCode::kMaxLevelValue) ++t.back();
      break;
    case 2:
      if (t.back() > 0) --t.back();
      break;
    case 3:
      if (t.size() < CSetCode::kMaxLevels) t.push_back(rng() % 3);
      break;
    case 4:
      if (t.size() > 1) t.pop_back();
      break;
    default:
      break;
  }
  return t;
}

// The cursor against the model: `at` is the ordinal, -1 before the first.
struct SetModel {
  const Members& members;
  int64_t at = 0;
  bool end = false;

  int64_t Last() const { return static_cast<int64_t>(members.size()) - 1; }
  void Agrees(const CSetCode& s) const {
    Check(s.atEnd() == end);
    if (at < 0) {
      Check(s.GetPosition() == CSetCode::kNoOrdinal);
      return;
    }
    Check(s.GetPosition() == static_cast<uint32_t>(at));
    Check(Current(&s) == members[static_cast<size_t>(at)]);
  }
  bool Forward(uint32_t n) {
    if (at + n <= Last()) {
      at += n;
      return true;
    }
    at = Last();
    end = true;
    return false;
  }
  bool Backward(uint32_t n) {
    if (n == 0) return true;
    end = false;
    if (at - static_cast<int64_t>(n) >= -1) {
      at -= n;
      return true;
    }
    at = -1;
    return false;
  }
};

void CursorOperations(CMemorySet* s, const Members& model, bool ranges, std::mt19937& rng) {
  SetModel m{model};
  Check(s->Reset() == 1);
  m.Agrees(*s);
  const uint32_t size = static_cast<uint32_t>(model.size());
  for (int k = 0; k < kOperations; ++k) {
    const uint32_t pick = rng() % 9;
    const uint32_t n = rng() % 4 == 0 ? static_cast<uint32_t>(rng() % (size + 3))
                                      : static_cast<uint32_t>(rng() % 4);
    switch (pick) {
      case 0:
        Check(s->SeekForward(n) == (m.Forward(n) ? 1 : 0));
        break;
      case 1:
        Check(s->SeekBackward(n) == (m.Backward(n) ? 1 : 0));
        break;
      case 2: {
        const uint32_t to = static_cast<uint32_t>(rng() % (size + 2));
        bool ok;
        if (to == 0) {
          m.at = 0;
          m.end = false;
          ok = true;
        } else if (static_cast<int64_t>(to) == m.at) {
          m.end = false;
          ok = true;
        } else if (static_cast<int64_t>(to) > m.at) {
          ok = m.Forward(static_cast<uint32_t>(to - m.at));
        } else {
          ok = m.Backward(static_cast<uint32_t>(m.at - to));
        }
        Check(s->Seek(to) == (ok ? 1 : 0));
        break;
      }
      case 3: {
        // Every member is a tumbler: the deepest one reads into one too.
        const Member& expected = m.at < 0 ? kBeforeFirst : model[static_cast<size_t>(m.at)];
        CTumbler out;
        const int16_t r = s->Read(&out);
        const Member read(out.Values(), out.Values() + out.Depth());
        Check(read == expected);
        m.Forward(1);
        Check(r == (m.end ? 0 : 1));
        break;
      }
      case 4:
      case 5: {
        // SkipLess: forward from here while below the target.
        const Member t = Near(rng, model);
        const int r = s->SkipLess(t.data(), static_cast<int16_t>(t.size() - 1));
        while (m.at < 0 || Order(model[static_cast<size_t>(m.at)], t) < 0) {
          if (!m.Forward(1)) break;
        }
        const int expected = Order(model[static_cast<size_t>(m.at)], t);
        Check(Sign(r) == expected);
        break;
      }
      case 6:
      case 7: {
        // Locate: the first member not below the target, searched from here.
        const Member t = Near(rng, model);
        const int r = s->Locate(t.data(), static_cast<int16_t>(t.size() - 1));
        const auto first = std::lower_bound(model.begin(), model.end(), t);
        if (first == model.end()) {
          Check(r < 0);
          m.at = m.Last();
          m.end = true;
        } else if (!ranges) {
          Check(Sign(r) == Order(*first, t));
          m.at = first - model.begin();
          m.end = false;
        } else {
          // Equal neighbours of a range set: any of the equal members.
          Check(r >= 0);
          const Member now = Current(s);
          Check(now == *first);
          const uint32_t p = s->GetPosition();
          Check(p < size && model[p] == now);
          m.at = p;
          m.end = false;
        }
        break;
      }
      default:
        Check(s->Reset() == 1);
        m.at = 0;
        m.end = false;
        break;
    }
    m.Agrees(*s);
  }
  Check(s->Order() == size);
}

void ReadSet(const uint8_t* data, size_t size, bool ranges, std::mt19937& rng) {
  CMemorySet s;
  s.SetRangePairs(ranges);
  s.bytes.assign(data, data + size);
  Members forward;
  if (s.Reset()) {
    do {
      const Member m = Current(&s);
      if (!forward.empty() && (ranges ? m < forward.back() : !(forward.back() < m))) std::abort();
      forward.push_back(m);
    } while (s.SeekForward(1) && forward.size() < kMaxMembers);
  }
  if (!s.atEnd()) return;
  // Back to the start gives the same members in reverse.
  for (size_t i = forward.size(); i-- > 0;) {
    if (Current(&s) != forward[i]) std::abort();
    s.SeekBackward(1);
  }
  if (s.GetPosition() != CSetCode::kNoOrdinal) std::abort();
  if (forward.empty()) return;
  try {
    CursorOperations(&s, forward, ranges, rng);
  } catch (const CException&) {
    std::abort();  // both directions read this stream whole
  }
}

void ReadFreqs(const uint8_t* data, size_t size, std::mt19937& rng) {
  TMemoryBytes<CFreqCode> f;
  f.bytes.assign(data, data + size);
  std::vector<uint16_t> model;
  uint16_t v;
  f.Reset();
  while (model.size() < kMaxMembers && f.Read(&v)) model.push_back(v);
  if (!f.atEnd() || model.empty()) return;
  const uint32_t count = static_cast<uint32_t>(model.size());
  try {
    for (int k = 0; k < kOperations; ++k) {
      const uint32_t n = static_cast<uint32_t>(rng() % (count + 2));
      Check(f.SeekTo(n) == (n < count));
      if (n < count) {
        Check(f.GetPosition() == n);
        Check(f.GetCurrentElement() == model[n]);
      } else {
        Check(f.atEnd());
      }
    }
  } catch (const CException&) {
    std::abort();  // the stream read whole
  }
}

void ReadOffsets(const uint8_t* data, size_t size, std::mt19937& rng) {
  TMemoryBytes<COffsetCode> o;
  o.bytes.assign(data, data + size);
  if (!o.Reset()) return;
  std::vector<std::vector<uint32_t>> model;
  uint32_t offset;
  bool last = true;
  bool open = false;
  for (size_t read = 0; read < kMaxMembers && o.Read(&offset, &last); ++read) {
    if (!open) model.emplace_back();
    model.back().push_back(offset);
    open = !last;
  }
  if (!o.atEnd() || model.empty() || open) return;  // open: a member cut off, damaged
  const uint32_t members = static_cast<uint32_t>(model.size());
  try {
    // The model's cursor: member p (-1 none), offset k within it.
    int64_t p = -1;
    size_t k = 0;
    for (int step = 0; step < kOperations; ++step) {
      if (rng() % 3 != 0) {
        const uint32_t n = static_cast<uint32_t>(rng() % (members + 2));
        const bool ok = o.SeekTo(n);
        Check(ok == (n < members));
        if (ok) {
          p = n;
          k = 0;
        } else {
          Check(o.atEnd());
          Check(o.GetPosition() == COffsetCode::kNoPosition);
          p = -1;
          continue;
        }
      } else {
        const bool more =
            p >= 0 && (k + 1 < model[static_cast<size_t>(p)].size() || p + 1 < members);
        Check(o.Advance() == more);
        if (!more) continue;
        if (++k == model[static_cast<size_t>(p)].size()) {
          ++p;
          k = 0;
        }
      }
      const auto& member = model[static_cast<size_t>(p)];
      o.GetOffset(&offset, &last);
      Check(o.GetPosition() == static_cast<uint32_t>(p));
      Check(o.AtFirstOffset() == (k == 0));
      Check(offset == member[k]);
      Check(last == (k + 1 == member.size()));
    }
  } catch (const CException&) {
    std::abort();  // the stream read whole
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::mt19937 rng = Generator(data, size);
  try {
    switch (data[0] % 4) {
      case 0:
        ReadSet(data + 1, size - 1, false, rng);
        break;
      case 1:
        ReadSet(data + 1, size - 1, true, rng);
        break;
      case 2:
        ReadFreqs(data + 1, size - 1, rng);
        break;
      default:
        ReadOffsets(data + 1, size - 1, rng);
        break;
    }
  } catch (const CException&) {
    // A damaged stream is refused with an error: that is the sound outcome.
  }
  return 0;
}
