// Test helpers of the record sets: code streams whose bytes live in a
// vector, tumblers and builders from member lists, and readers back into
// member lists. Single-threaded test code only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <memory>
#include <vector>

#include "server4/sets/set.h"
#include "server4/sets/setcode.h"
#include "server4/storage/values/tumbler.h"

using Member = std::vector<uint32_t>;
using Members = std::vector<Member>;

// The tumbler holding a member's values.
inline CTumbler T(const Member& m) {
  CTumbler t;
  t.CopyFrom(m.data(), static_cast<int>(m.size()));
  return t;
}

// A stored record set of the members in transaction `t`; its handle.
inline VHANDLE StoredSet(CTransaction* t, const Members& members) {
  Set s;
  s.InitNew(t);
  for (const Member& m : members) {
    const CTumbler tumbler = T(m);
    s.Write(&tumbler);
  }
  s.flush();
  return s.getHandle();
}

// A code stream over bytes in memory; `bytes` may be inspected or damaged
// (a change shows once the reader's window moves past it).
template <class Code>
class TMemoryBytes : public Code {
 public:
  std::vector<uint8_t> bytes;
  size_t pos = 0;

  void PutByte(uint8_t b) override { bytes.push_back(b); }

 protected:
  uint32_t ReadSource(uint8_t* out, uint32_t n) override {
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, bytes.size() - pos));
    std::copy(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + k), out);
    pos += k;
    return k;
  }
  uint32_t BackSource(uint32_t n) override {
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, pos));
    pos -= k;
    return k;
  }
  void RewindSource() override { pos = 0; }
};

using CMemorySet = TMemoryBytes<CSetCode>;

inline std::unique_ptr<CMemorySet> NewSet() {
  auto s = std::make_unique<CMemorySet>();
  s->StartStream();
  return s;
}

inline void Finish(CSetCode* s) {
  s->EndStream();
  s->Reset();
}

inline std::unique_ptr<CMemorySet> BuildSet(const Members& members) {
  auto s = NewSet();
  for (const Member& m : members) s->Append(m.data(), static_cast<int16_t>(m.size() - 1));
  Finish(s.get());
  return s;
}

inline Member Current(const CSetCode* s) {
  return Member(s->CurrentValues(), s->CurrentValues() + s->CurrentLevel() + 1);
}

// Every member from a reset, forward.
inline Members ReadForward(CSetCode* s) {
  Members out;
  if (!s->Reset()) return out;
  do {
    out.push_back(Current(s));
  } while (s->SeekForward(1));
  return out;
}

// Every member from the last one, backward (returned in increasing order).
inline Members ReadBackward(CSetCode* s) {
  Members out;
  if (!s->Reset()) return out;
  while (s->SeekForward(1)) {
  }
  do {
    out.push_back(Current(s));
  } while (s->SeekBackward(1) && s->GetPosition() != CSetCode::kNoOrdinal);
  return Members(out.rbegin(), out.rend());
}

// Random sorted members with runs, shared prefixes, members that are
// prefixes of others, deep members and values near the largest.
inline Members RandomMembers(std::mt19937& rng, size_t target, int maxDepth = 8) {
  std::set<Member> out;
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  while (out.size() < target) {
    Member m;
    const int depth = 1 + static_cast<int>(pick(pick(4) == 0 ? maxDepth : 3));
    for (int i = 0; i < depth; ++i) {
      const uint32_t kind = pick(20);
      m.push_back(kind == 0 ? CSetCode::kMaxLevelValue - pick(3)
                  : kind == 1 ? pick(100000000) : pick(12));
    }
    const uint32_t kind = pick(4);
    if (kind == 0) {
      // A run of consecutive members at the deepest level.
      const uint32_t n = 1 + pick(40);
      for (uint32_t k = 0; k < n && m.back() <= CSetCode::kMaxLevelValue; ++k) {
        out.insert(m);
        if (m.back() == CSetCode::kMaxLevelValue) break;
        ++m.back();
      }
    } else {
      out.insert(m);
      if (kind == 1 && m.size() > 1) out.insert(Member(m.begin(), m.end() - 1));
    }
  }
  return Members(out.begin(), out.end());
}
