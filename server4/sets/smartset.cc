#include "server4/sets/smartset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server4/sets/seterrors.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

CTumbler CurrentOf(const CSetCode* s) {
  CTumbler t;
  s->GetCurrent(&t);
  return t;
}

bool Below(const CSetCode* s, const CTumbler* high) {
  return !s->atEnd() && (!high || s->Compare(high) < 0);
}

bool OnStart(const CSetCode* ranges) { return (ranges->GetPosition() & 1) == 0; }

}  // namespace

CSmartSet::CSmartSet(CFreqSet* frequencies, COffsetSet* offsets, CRangeSet* levelRanges)
    : m_frequencies(frequencies),
      m_offsets(offsets),
      m_level{{0, 0, 0, 0}},
      m_levelRanges(levelRanges) {}

CHitMap* CSmartSet::CreateHitMap(CCorpus* corpus, uint32_t record, TDList<CSIFBuffer>* text,
                                 CHitMapQuery* query) {
  return query ? query->BuildHitMap(this, corpus, record, text) : nullptr;
}

CSmartSet::~CSmartSet() {
  delete m_frequencies;
  delete m_offsets;
  delete m_levelRanges;
}

void CSmartSet::setRelease(int release) {
  m_release = release != 0;
  Set::setRelease(release);
  if (m_frequencies) m_frequencies->setRelease(release);
  if (m_offsets) m_offsets->setRelease(release);
}

// --- Construction --------------------------------------------------------

void CSmartSet::InitNew(CTransaction* transaction, int16_t withFrequencies, int16_t withOffsets,
                        const tagCRPID* level) {
  Set::InitNew(transaction);
  delete m_frequencies;
  delete m_offsets;
  m_frequencies = nullptr;
  m_offsets = nullptr;
  if (withFrequencies) {
    m_frequencies = new CFreqSet;
    if (!m_frequencies) CException::Throw(1, false, kPlaceSmartMemory, kMsgOutOfMemory);
    m_frequencies->InitNew(transaction);
    m_frequencies->setRelease(m_release);
  }
  if (withOffsets) {
    m_offsets = new COffsetSet;
    if (!m_offsets) CException::Throw(1, false, kPlaceSmartMemory, kMsgOutOfMemory);
    m_offsets->InitNew(transaction);
    m_offsets->setRelease(m_release);
  }
  m_level = level ? *level : tagCRPID{{0, 0, 0, 0}};
}

void CSmartSet::Construct(CTransaction* transaction, const VHANDLE* set, const VHANDLE* frequencies,
                          const VHANDLE* offsets, uint32_t count) {
  Set::Construct(transaction, set, count);
  if (frequencies && frequencies->page != 0) {
    m_frequencies = new CFreqSet;
    if (!m_frequencies) CException::Throw(1, false, kPlaceSmartMemory, kMsgOutOfMemory);
    m_frequencies->Construct(transaction, frequencies);
  }
  if (offsets && offsets->page != 0) {
    m_offsets = new COffsetSet;
    if (!m_offsets) CException::Throw(1, false, kPlaceSmartMemory, kMsgOutOfMemory);
    m_offsets->Construct(transaction, offsets);
  }
}

void CSmartSet::Construct(CTransaction* transaction, CSmartSet* source) {
  Set::Construct(transaction, source);
  if (source->m_frequencies) {
    m_frequencies = new CFreqSet;
    if (!m_frequencies) CException::Throw(1, false, kPlaceSmartMemory, kMsgOutOfMemory);
    m_frequencies->Construct(transaction, source->m_frequencies);
    m_frequencies->setRelease(m_release);
  }
  if (source->m_offsets) {
    m_offsets = new COffsetSet;
    if (!m_offsets) CException::Throw(1, false, kPlaceSmartMemory, kMsgOutOfMemory);
    m_offsets->Construct(transaction, source->m_offsets);
    m_offsets->setRelease(m_release);
  }
  m_level = source->m_level;
}

CBasicSet* CSmartSet::Duplicate(tagHEAP* heap, CTransaction* transaction) {
  Reset();
  CSmartSet* copy = new (heap, 0) CSmartSet;
  if (!copy) return nullptr;
  TAIAutoDelete<CSmartSet> hold(copy);
  copy->setRelease(1);
  copy->Construct(transaction, this);
  copy->m_level = tagCRPID{{0, 0, 0, 0}};  // a copy is bound to no level
  return hold.Cancel();
}

void CSmartSet::Construct(CTransaction* transaction, CSmartSet* source, const CTumbler* t) {
  InitNew(transaction, source->m_frequencies != nullptr, source->m_offsets != nullptr,
          &source->m_level);
  Difference(source, t);
  WriteFlush();
}

void CSmartSet::Construct(CTransaction* transaction, CSmartSet* base, CSmartSet* added,
                          Set* removed) {
  InitNew(transaction, base->m_frequencies || added->m_frequencies,
          base->m_offsets || added->m_offsets, &base->m_level);
  Update(base, added, removed);
  WriteFlush();
}

void CSmartSet::ConstructRange(CTransaction* transaction, Set* source, const CTumbler* low,
                               const CTumbler* high) {
  InitNew(transaction, 0, 0, nullptr);
  // The search runs both ways from wherever the source stands, also from its
  // end; the member found is then current again.
  if (source->Locate(low) >= 0) {
    source->Seek(source->GetPosition());
    CopyLess(source, high);
  }
  WriteFlush();
}

void CSmartSet::ConstructFiltered(CTransaction* transaction, CSmartSet* source, CRangeSet* ranges) {
  InitNew(transaction, source->m_frequencies != nullptr, source->m_offsets != nullptr,
          &source->m_level);
  Level(source, ranges);
  WriteFlush();
}

void CSmartSet::WriteFlush() {
  flush();
  if (m_frequencies) m_frequencies->Flush();
  if (m_offsets) m_offsets->Flush();
}

// --- Member-wise access --------------------------------------------------

int16_t CSmartSet::Reset() {
  const int16_t r = Set::Reset();
  if (m_frequencies) m_frequencies->Reset();
  if (m_offsets) m_offsets->Reset();
  if (m_levelRanges) m_levelRanges->Reset();
  return r;
}

void CSmartSet::SyncSets() {
  if (GetPosition() == kNoOrdinal) return;
  if (m_frequencies) m_frequencies->SeekTo(GetPosition());
  if (m_offsets) m_offsets->SeekTo(GetPosition());
}

int16_t CSmartSet::GetFreq(uint16_t* out) {
  if (!m_frequencies || GetPosition() == kNoOrdinal) {
    *out = 0;
    return 0;
  }
  // A stored frequency stream shorter than its set is damaged; the value
  // it last read belongs to another member.
  if (!m_frequencies->SeekTo(GetPosition()) || m_frequencies->GetPosition() != GetPosition()) {
    CException::Throw(1, false, kPlaceSmartFreqShort, kMsgFreqDamaged);
  }
  *out = m_frequencies->GetCurrentElement();
  return 1;
}

uint16_t CSmartSet::CountedFreq() {
  uint16_t f = 0;
  GetFreq(&f);
  return f != 0 ? f : 1;
}

int16_t CSmartSet::GetOffset(uint32_t* offset, uint16_t* last) {
  if (!m_offsets || GetPosition() == kNoOrdinal) {
    *offset = 0;
    *last = 1;
    return 0;
  }
  // A stored offset stream shorter than its set is damaged; the offset it
  // last read belongs to another member.
  if (m_offsets->GetPosition() != GetPosition() &&
      (!m_offsets->SeekTo(GetPosition()) || m_offsets->GetPosition() != GetPosition())) {
    CException::Throw(1, false, kPlaceSmartOffsetsShort, kMsgOffsetDamaged);
  }
  bool isLast;
  m_offsets->GetOffset(offset, &isLast);
  *last = isLast ? 1 : 0;
  return 1;
}

int16_t CSmartSet::AdvanceOffset() { return m_offsets && m_offsets->Advance() ? 1 : 0; }

int16_t CSmartSet::ReadOffset(uint32_t* offset, uint16_t* last) {
  const int16_t r = GetOffset(offset, last);
  if (r) AdvanceOffset();
  return r;
}

void CSmartSet::CurrentOffsets(std::vector<uint32_t>* out) {
  out->clear();
  if (!m_offsets || GetPosition() == kNoOrdinal) {
    out->push_back(0);
    return;
  }
  // A stored offset stream shorter than its set is damaged.
  if (!m_offsets->SeekTo(GetPosition()) || m_offsets->GetPosition() != GetPosition()) {
    CException::Throw(1, false, kPlaceSmartOffsetsShort, kMsgOffsetDamaged);
  }
  uint32_t offset;
  bool last = false;
  while (!last && m_offsets->GetPosition() == GetPosition()) {
    m_offsets->GetOffset(&offset, &last);
    out->push_back(offset);
    if (!m_offsets->Advance()) break;
  }
}

void CSmartSet::MembersCopied(CSetCode* source, uint32_t first, uint32_t count) {
  CSmartSet* smart = dynamic_cast<CSmartSet*>(source);
  if (m_frequencies) {
    if (smart && smart->m_frequencies) {
      // The source's stream must hold every member copied, or this one
      // would fall out of step with its set.
      const uint32_t before = m_frequencies->Written();
      if (!smart->m_frequencies->SeekTo(first)) {
        CException::Throw(1, false, kPlaceSmartFreqSeek, kMsgFreqDamaged);
      }
      m_frequencies->Append(smart->m_frequencies, count);
      if (m_frequencies->Written() - before != count) {
        CException::Throw(1, false, kPlaceSmartFreqCount, kMsgFreqDamaged);
      }
    } else {
      m_frequencies->WriteRun(1, count);  // each member counts as one hit
    }
  }
  if (m_offsets) {
    if (smart && smart->m_offsets) {
      const uint32_t before = m_offsets->Written();
      if (!smart->m_offsets->SeekTo(first)) {
        CException::Throw(1, false, kPlaceSmartOffsetSeek, kMsgOffsetDamaged);
      }
      m_offsets->Append(smart->m_offsets, count);
      if (m_offsets->Written() - before != count) {
        CException::Throw(1, false, kPlaceSmartOffsetCount, kMsgOffsetDamaged);
      }
    } else {
      for (uint32_t k = 0; k < count; ++k) m_offsets->Write(0, true);
    }
  }
}

void CSmartSet::AppendMember(const uint32_t* values, int16_t level, uint32_t frequency,
                             std::vector<uint32_t>* offsets) {
  CSetCode::Append(values, level);
  if (m_frequencies) {
    m_frequencies->Write(static_cast<uint16_t>(std::clamp<uint32_t>(frequency, 1, 0xFFFF)));
  }
  if (m_offsets) {
    std::sort(offsets->begin(), offsets->end());
    offsets->erase(std::unique(offsets->begin(), offsets->end()), offsets->end());
    if (offsets->size() > 1 && (*offsets)[0] == 0) offsets->erase(offsets->begin());
    if (offsets->empty()) offsets->push_back(0);
    for (size_t i = 0; i < offsets->size(); ++i) {
      m_offsets->Write((*offsets)[i], i + 1 == offsets->size());
    }
  }
}

// --- Unions --------------------------------------------------------------

void CSmartSet::UnionCore(CSmartSet** sets, int n, bool withStreams, const CTumbler* high) {
  // The open sets in a heap by current member, the earlier set first among
  // equal members (its entries go on where only members are written).
  struct Entry {
    CSmartSet* set;
    int index;
  };
  const auto later = [](const Entry& a, const Entry& b) {
    const int r = a.set->TCompare(b.set);
    return r != 0 ? r > 0 : a.index > b.index;
  };
  std::vector<Entry> heap, equal;
  heap.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (sets[i] && Below(sets[i], high)) heap.push_back({sets[i], i});
  }
  std::make_heap(heap.begin(), heap.end(), later);
  std::vector<uint32_t> offsets, more;
  uint32_t values[kMaxLevels];
  while (!heap.empty()) {
    if (heap.size() == 1) {
      // The last set left goes on whole, runs and streams with it.
      if (high) {
        CopyLess(heap[0].set, high);
      } else {
        Copy(heap[0].set);
      }
      return;
    }
    equal.clear();
    std::pop_heap(heap.begin(), heap.end(), later);
    equal.push_back(heap.back());
    heap.pop_back();
    CSmartSet* low = equal[0].set;
    const int16_t level = low->CurrentLevel();
    std::memcpy(values, low->CurrentValues(), sizeof(uint32_t) * (level + 1));
    while (!heap.empty() && heap.front().set->TCompare(values, level) == 0) {
      std::pop_heap(heap.begin(), heap.end(), later);
      equal.push_back(heap.back());
      heap.pop_back();
    }
    if (withStreams) {
      uint32_t frequency = 0;
      offsets.clear();
      for (const Entry& e : equal) {
        frequency += e.set->CountedFreq();
        e.set->CurrentOffsets(&more);
        offsets.insert(offsets.end(), more.begin(), more.end());
      }
      AppendMember(values, level, frequency, &offsets);
    } else {
      // Members only; a target that keeps streams takes this set's entries,
      // so that its streams stay in step with its members.
      Append(low);
    }
    for (const Entry& e : equal) {
      e.set->SeekForward(1);
      if (!Below(e.set, high)) continue;
      heap.push_back(e);
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
}

void CSmartSet::ConstructUnion(CSmartSet** sets, int16_t n, int16_t withFrequencies,
                               int16_t withOffsets) {
  for (int i = 0; i < n; ++i) sets[i]->Reset();
  UnionCore(sets, n, withFrequencies || withOffsets, nullptr);
  WriteFlush();
}

void CSmartSet::ConstructUnion(CSmartSet** sets, int16_t n) {
  for (int i = 0; i < n; ++i) sets[i]->Reset();
  std::vector<CSmartSet*> active;
  for (int i = 0; i < n; ++i) {
    if (!sets[i]->atEnd()) active.push_back(sets[i]);
  }
  if (active.size() == 2) {
    Union(active[0], active[1]);
  } else {
    UnionCore(active.data(), static_cast<int>(active.size()), false, nullptr);
  }
  WriteFlush();
}

void CSmartSet::AppendUnionRange(CSmartSet** sets, int16_t n, int16_t withFrequencies,
                                 int16_t withOffsets, const CTumbler* low, const CTumbler* high) {
  for (int i = 0; i < n; ++i) {
    if (!sets[i]->atEnd()) sets[i]->SkipLess(low);
  }
  UnionCore(sets, n, withFrequencies || withOffsets, high);
}

// --- Intersections -------------------------------------------------------

void CSmartSet::ConstructIntersect(CSmartSet** sets, int16_t n, int16_t withFrequencies,
                                   int16_t withOffsets) {
  for (int i = 0; i < n; ++i) sets[i]->Reset();
  if (n > 0 && sets[0]->m_levelRanges) {
    ConstructIntersectLevel(sets, n, withFrequencies, withOffsets);
    return;
  }
  const bool streams = withFrequencies || withOffsets;
  std::vector<uint32_t> offsets, more;
  CSmartSet* first = n > 0 ? sets[0] : nullptr;
  while (first && !first->atEnd()) {
    bool all = true;
    bool done = false;
    for (int i = 1; i < n && all; ++i) {
      const int r = sets[i]->SkipLess(first);
      if (r < 0) {
        done = true;
        break;
      }
      if (r > 0) {
        all = false;
        if (first->SkipLess(sets[i]) < 0) done = true;
      }
    }
    if (done) break;
    if (!all) continue;
    if (streams) {
      uint32_t frequency = 0;
      offsets.clear();
      for (int i = 0; i < n; ++i) {
        frequency += sets[i]->CountedFreq();
        sets[i]->CurrentOffsets(&more);
        offsets.insert(offsets.end(), more.begin(), more.end());
      }
      AppendMember(first->CurrentValues(), first->CurrentLevel(), frequency, &offsets);
    } else {
      Append(first);  // with the first set's entries where the target keeps streams
    }
    if (!first->SeekForward(1)) break;
  }
  WriteFlush();
}

void CSmartSet::ConstructIntersectLevel(CSmartSet** sets, int16_t n, int16_t withFrequencies,
                                        int16_t withOffsets) {
  for (int i = 0; i < n; ++i) {
    sets[i]->Reset();
    if (!sets[i]->m_levelRanges) {
      // Without the ranges of a level there is nothing to meet in.
      WriteFlush();
      return;
    }
  }
  CRangeSet* r0 = n > 0 ? sets[0]->m_levelRanges : nullptr;
  bool done = !r0 || r0->atEnd();
  CTumbler s = done ? CTumbler() : CurrentOf(r0);
  while (!done) {
    bool stable = true;
    for (int i = 0; i < n && !done; ++i) {
      CRangeSet* ri = sets[i]->m_levelRanges;
      if (ri->atEnd() || ri->SkipLess(&s) < 0) {
        done = true;
        break;
      }
      if (!OnStart(ri) && !ri->SeekForward(1)) {
        done = true;
        break;
      }
      if (ri->Compare(&s) != 0) {
        s = CurrentOf(ri);
        stable = false;
      }
    }
    if (done) break;
    if (!stable) continue;
    if (!r0->SeekForward(1)) break;
    const CTumbler e = CurrentOf(r0);
    AppendUnionRange(sets, n, withFrequencies, withOffsets, &s, &e);
    if (!r0->SeekForward(1)) break;
    s = CurrentOf(r0);
  }
  WriteFlush();
}

// --- Proximity -----------------------------------------------------------
//
// Word proximity (any order) and ordered proximity share one walk over the
// records that every set holds; they differ only in the test that finds the
// groups of hits within the window in one record.

namespace {

// One positioned set's offsets in the record at hand, with a cursor.
struct Offsets {
  std::vector<uint32_t> values;
  size_t at = 0;
  uint32_t Current() const { return values[at]; }
  bool IsLast() const { return at + 1 >= values.size(); }
  bool Next() {
    if (at + 1 >= values.size()) return false;
    ++at;
    return true;
  }
  // False for the single 0 that a set without offsets gives.
  bool Positioned() const { return !(values.size() == 1 && values[0] == 0); }
};

// What a record test found: the groups within the window and the offsets to
// keep. The offset taken last is held back until the next one comes, so that
// the member's offsets end with it.
struct RecordHits {
  uint32_t count = 0;
  std::vector<uint32_t> offsets;
  bool holding = false;
  uint32_t held = 0;

  void Hold(uint32_t offset) {
    if (holding) offsets.push_back(held);
    held = offset;
    holding = true;
  }
};

bool HasOffsets(CSmartSet* s) {
  uint32_t offset;
  uint16_t last;
  s->GetOffset(&offset, &last);
  return offset != 0;
}

// Puts every set on its first member; false when one of them is empty.
bool StartAll(CSmartSet** sets, int n) {
  for (int i = 0; i < n; ++i) sets[i]->Reset();
  for (int i = 0; i < n; ++i) {
    if (sets[i]->atEnd()) return false;
  }
  return true;
}

// Whether the first m sets share a word in the record at hand.
bool ShareAWord(const std::vector<Offsets>& off, int m) {
  for (int j = 0; j < m; ++j) {
    for (int k = j + 1; k < m; ++k) {
      const std::vector<uint32_t>& a = off[static_cast<size_t>(j)].values;
      const std::vector<uint32_t>& b = off[static_cast<size_t>(k)].values;
      for (size_t x = 0, y = 0; x < a.size() && y < b.size();) {
        if (a[x] == b[y]) return true;
        if (a[x] < b[y]) {
          ++x;
        } else {
          ++y;
        }
      }
    }
  }
  return false;
}

// Distinct words for the first m sets, one each, within [low, high], with
// `fixed` standing at `low`: a matching of sets to words grown by augmenting
// paths. On success `word[j]` is the word of set j.
class WordMatching {
 public:
  bool Find(const std::vector<Offsets>& off, int m, int fixed, uint32_t low, uint32_t high) {
    m_word.assign(static_cast<size_t>(m), kNone);
    m_word[static_cast<size_t>(fixed)] = low;
    for (int j = 0; j < m; ++j) {
      if (j == fixed) continue;
      m_seen.clear();
      if (!Augment(off, m, fixed, j, low, high)) return false;
    }
    return true;
  }
  uint32_t Word(int j) const { return m_word[static_cast<size_t>(j)]; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  int Owner(int m, uint32_t word) const {
    for (int k = 0; k < m; ++k) {
      if (m_word[static_cast<size_t>(k)] == word) return k;
    }
    return -1;
  }
  bool Augment(const std::vector<Offsets>& off, int m, int fixed, int j, uint32_t low,
               uint32_t high) {
    const std::vector<uint32_t>& words = off[static_cast<size_t>(j)].values;
    for (auto it = std::lower_bound(words.begin(), words.end(), low);
         it != words.end() && *it <= high; ++it) {
      if (std::find(m_seen.begin(), m_seen.end(), *it) != m_seen.end()) continue;
      m_seen.push_back(*it);
      const int owner = Owner(m, *it);
      if (owner == fixed) continue;
      if (owner < 0 || Augment(off, m, fixed, owner, low, high)) {
        m_word[static_cast<size_t>(j)] = *it;
        return true;
      }
    }
    return false;
  }
  std::vector<uint32_t> m_word;
  std::vector<uint32_t> m_seen;
};

// The words of the first m sets (all positioned) within the window, in any
// order, where some of them share words: every word that starts a group of
// distinct words, one for each set, within the window counts, and the words
// of each group are kept.
void SharedWordHits(const std::vector<Offsets>& off, int m, uint32_t window,
                    const std::vector<uint32_t>& words, RecordHits* hits) {
  WordMatching matching;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && words[i] == words[i - 1]) continue;
    const uint32_t low = words[i];
    const uint32_t high = low + (window - 1);
    for (int k = 0; k < m; ++k) {
      const std::vector<uint32_t>& at = off[static_cast<size_t>(k)].values;
      if (!std::binary_search(at.begin(), at.end(), low)) continue;
      if (!matching.Find(off, m, k, low, high)) continue;
      ++hits->count;
      for (int j = 0; j < m; ++j) hits->Hold(matching.Word(j));
      break;
    }
  }
}

// The words of the first m sets (all positioned) within the window, in any
// order. The sets are kept in the order of their current offsets; equal
// offsets are not allowed to meet, the later set moves on. Where sets share
// words that walk could miss a group: those records take the matching.
void WordHits(std::vector<Offsets>& off, int m, uint32_t window, RecordHits* hits,
              std::vector<uint32_t>* scratch) {
  if (ShareAWord(off, m)) {
    scratch->clear();
    for (int j = 0; j < m; ++j) {
      const std::vector<uint32_t>& at = off[static_cast<size_t>(j)].values;
      scratch->insert(scratch->end(), at.begin(), at.end());
    }
    std::sort(scratch->begin(), scratch->end());
    SharedWordHits(off, m, window, *scratch, hits);
    return;
  }
  std::vector<int> order;
  for (int j = 1; j < m; ++j) order.push_back(j);
  auto byOffset = [&](int a, int b) { return off[a].Current() < off[b].Current(); };
  for (;;) {
    std::stable_sort(order.begin(), order.end(), byOffset);
    bool clash = false;
    for (size_t k = 1; k < order.size(); ++k) {
      if (off[order[k]].Current() == off[order[k - 1]].Current()) {
        if (!off[order[k]].Next()) return;  // the record is given up
        clash = true;
        break;
      }
    }
    if (!clash) break;
  }
  std::vector<bool> marked(off.size(), false);
  int current = 0;  // the set to put into the order
  bool ended = false;
  while (!ended) {
    // Put the set into its place; on an equal offset it moves on.
    for (;;) {
      bool equal = false;
      for (int j : order) {
        if (off[j].Current() == off[current].Current()) equal = true;
      }
      if (!equal) break;
      if (!off[current].Next()) {
        ended = true;
        break;
      }
    }
    order.insert(std::upper_bound(order.begin(), order.end(), current, byOffset), current);
    if (ended) break;
    const int firstSet = order.front();
    const int lastSet = order.back();
    if (off[lastSet].Current() - off[firstSet].Current() < window) {
      ++hits->count;
      for (int j : order) {
        if (j != firstSet) marked[j] = true;
      }
      hits->Hold(off[firstSet].Current());
      if (off[firstSet].IsLast()) break;
    } else {
      if (off[firstSet].IsLast()) break;
      if (marked[firstSet]) {
        hits->Hold(off[firstSet].Current());
        marked[firstSet] = false;
      }
    }
    order.erase(order.begin());
    off[firstSet].Next();
    current = firstSet;
  }
  if (!hits->holding) return;
  for (int j : order) {
    if (marked[j]) hits->Hold(off[j].Current());
  }
}

// The words of the sets from `lead` up to `end` in their given order within
// the window (less the `lead` words that the unpositioned sets before them
// stand for); a set without offsets among them is passed over.
void OrderedHits(std::vector<Offsets>& off, int lead, int end, uint32_t window, RecordHits* hits) {
  const int first = lead;
  const uint32_t leading = static_cast<uint32_t>(lead);
  for (;;) {
    uint32_t previous = off[first].Current();
    int lastSet = first;
    bool ended = false;
    for (int j = first + 1; j < end; ++j) {
      if (!off[j].Positioned()) continue;
      while (off[j].Current() <= previous) {
        if (!off[j].Next()) {
          ended = true;
          break;
        }
      }
      if (ended) break;
      previous = off[j].Current();
      lastSet = j;
    }
    if (ended) break;
    const uint32_t chainEnd = previous;
    const uint32_t start = off[first].Current();
    if (chainEnd - start < window - leading && start > leading) {
      ++hits->count;
      bool last = false;
      for (int j = first; j < end; ++j) {
        if (!off[j].Positioned() || j == lastSet) continue;
        hits->Hold(off[j].Current());
        if (!off[j].Next()) last = true;
      }
      hits->Hold(off[lastSet].Current());
      if (last) break;
      bool more = true;
      while (off[first].Current() <= leading + chainEnd) {
        if (!off[first].Next()) {
          more = false;
          break;
        }
      }
      if (!more) break;
    } else if (!off[first].Next()) {
      break;
    }
  }
}

}  // namespace

// Walks the records that all `n` sets hold and appends each in which the
// record test finds a group within the window, with the number of groups
// as its frequency and the offsets the test kept.
template <typename RecordTest>
void CSmartSet::ProximityWalk(CSmartSet** sets, int n, RecordTest findHits) {
  CSmartSet* first = sets[0];
  // Kept from record to record, so that their buffers are reused.
  std::vector<Offsets> off(static_cast<size_t>(n));
  RecordHits hits;
  while (!first->atEnd()) {
    bool common = true, done = false;
    for (int i = 1; i < n && common; ++i) {
      const int r = sets[i]->SkipLess(first);
      if (r < 0) done = true;
      if (r != 0) {
        common = false;
        if (!done && first->SkipLess(sets[i]) < 0) done = true;
      }
    }
    if (done) break;
    if (!common) continue;
    for (int j = 0; j < n; ++j) {
      sets[j]->CurrentOffsets(&off[j].values);
      off[j].at = 0;
    }
    hits.count = 0;
    hits.offsets.clear();
    hits.holding = false;
    findHits(off, &hits);
    if (hits.holding) {
      hits.offsets.push_back(hits.held);
      AppendMember(first->CurrentValues(), first->CurrentLevel(), hits.count, &hits.offsets);
    }
    if (!first->SeekForward(1)) break;
  }
  WriteFlush();
}

// The target's streams say what is written; the flags only name them.
void CSmartSet::ConstructWProx(CSmartSet** sets, int16_t n, int16_t, int16_t, uint16_t distance) {
  if (!StartAll(sets, n)) {
    WriteFlush();
    return;
  }
  const uint32_t window = std::max<uint32_t>(distance, static_cast<uint32_t>(n));
  // Sets without offsets go to the back; they take part in the record test.
  std::stable_partition(sets, sets + n, [](CSmartSet* s) { return HasOffsets(s); });
  int m = 0;
  while (m < n && HasOffsets(sets[m])) ++m;
  if (m < 2) {
    ConstructIntersect(sets, n, m_frequencies != nullptr, 1);
    return;
  }
  std::vector<uint32_t> scratch;
  ProximityWalk(sets, n, [&](std::vector<Offsets>& off, RecordHits* hits) {
    WordHits(off, m, window, hits, &scratch);
  });
}

void CSmartSet::ConstructOProx(CSmartSet** sets, int16_t n, int16_t, int16_t, uint16_t distance) {
  if (!StartAll(sets, n)) {
    WriteFlush();
    return;
  }
  const uint32_t window = std::max<uint32_t>(distance, static_cast<uint32_t>(n));
  // The sets without offsets before the first positioned one and after the
  // last take part in the record test only.
  int lead = 0;
  while (lead < n && !HasOffsets(sets[lead])) ++lead;
  int end = n;
  while (end > lead && !HasOffsets(sets[end - 1])) --end;
  int positioned = 0;
  for (int i = lead; i < end; ++i) positioned += HasOffsets(sets[i]) ? 1 : 0;
  if (positioned < 2) {
    ConstructIntersect(sets, n, m_frequencies != nullptr, 1);
    return;
  }
  ProximityWalk(sets, n, [&](std::vector<Offsets>& off, RecordHits* hits) {
    OrderedHits(off, lead, end, window, hits);
  });
}

namespace {

// Appends the source's current member unless it does not follow the last
// member written (a record several term sets hold is taken once).
void AppendOnce(CSmartSet* target, CSmartSet* source) {
  if (target->Appended() != 0 && target->TCompare(source) >= 0) return;
  target->Append(source);
}

}  // namespace

void CSmartSet::ConstructRProx(CTransaction*, Set* recordsOfField, CSmartSet** sets, int16_t n,
                               int16_t distance) {
  // A member of one set is taken when every other set has a member whose
  // place among the records of the field is less than the distance from
  // its own (the same record counts, at 0).
  const uint32_t span = static_cast<uint32_t>(std::max<int16_t>(distance, 2));
  for (int i = 0; i < n; ++i) sets[i]->Reset();
  bool empty = n == 0;
  for (int i = 0; i < n; ++i) empty = empty || sets[i]->atEnd();
  if (empty) {
    WriteFlush();
    return;
  }
  // Each set's members as places among the field's records (a member the
  // field does not hold takes the place of the record after it; one past
  // every record, the count).
  std::vector<std::vector<uint32_t>> places(n);
  for (int i = 0; i < n; ++i) {
    recordsOfField->Reset();
    do {
      const bool past = recordsOfField->atEnd() || recordsOfField->SkipLess(sets[i]) < 0;
      places[i].push_back(past ? recordsOfField->GetPosition() + 1 : recordsOfField->GetPosition());
    } while (sets[i]->SeekForward(1));
  }
  // Which members are taken: the places ascend, so one cursor into each
  // other set's places moves only forward.
  std::vector<std::vector<bool>> taken(n);
  std::vector<size_t> near(n);
  for (int i = 0; i < n; ++i) {
    taken[i].assign(places[i].size(), true);
    std::fill(near.begin(), near.end(), 0);
    for (size_t k = 0; k < places[i].size(); ++k) {
      const uint64_t at = places[i][k];
      for (int j = 0; j < n && taken[i][k]; ++j) {
        if (j == i) continue;
        const std::vector<uint32_t>& other = places[j];
        while (near[j] < other.size() && other[near[j]] + uint64_t{span} <= at) ++near[j];
        taken[i][k] = near[j] < other.size() && other[near[j]] < at + span;
      }
    }
  }
  // The taken members in order, a record several sets hold once (with the
  // streams of the first set that holds it).
  std::vector<size_t> next(n, 0);
  for (int i = 0; i < n; ++i) sets[i]->Reset();
  for (;;) {
    int low = -1;
    for (int i = 0; i < n; ++i) {
      if (next[i] >= places[i].size()) continue;
      if (low < 0 || sets[i]->TCompare(sets[low]) < 0) low = i;
    }
    if (low < 0) break;
    if (taken[low][next[low]]) AppendOnce(this, sets[low]);
    ++next[low];
    sets[low]->SeekForward(1);
  }
  WriteFlush();
}

void CSmartSet::ConstructLProx(CTransaction*, CSmartSet** sets, uint16_t n, CRangeSet* ranges) {
  for (int i = 0; i < n; ++i) sets[i]->Reset();
  ranges->Reset();
  bool done = n == 0;
  while (!done && !ranges->atEnd()) {
    const CTumbler start = CurrentOf(ranges);
    if (!ranges->SeekForward(1)) break;
    const CTumbler end = CurrentOf(ranges);
    bool all = true;
    for (int i = 0; i < n; ++i) {
      if (sets[i]->atEnd() || sets[i]->SkipLess(&start) < 0) {
        done = true;
        break;
      }
      if (sets[i]->Compare(&end) >= 0) all = false;
    }
    if (done) break;
    if (all) {
      for (;;) {
        int low = -1;
        for (int i = 0; i < n; ++i) {
          if (!Below(sets[i], &end)) continue;
          if (low < 0 || sets[i]->TCompare(sets[low]) < 0) low = i;
        }
        if (low < 0) break;
        AppendOnce(this, sets[low]);
        for (int i = 0; i < n; ++i) {
          if (i != low && Below(sets[i], &end) && sets[i]->TCompare(sets[low]) == 0) {
            sets[i]->SeekForward(1);
          }
        }
        sets[low]->SeekForward(1);
      }
    }
    if (!ranges->SeekForward(1)) break;
  }
  WriteFlush();
}

// --- Parents, children and levels ---------------------------------------

void CSmartSet::ConstructParents(CSmartSet* source, CRangeSet* ranges, int16_t includeMembers) {
  source->Reset();
  ranges->Reset();
  std::vector<uint32_t> zero;
  auto take = [&](const CTumbler& start) {
    if (Appended() != 0 && Compare(&start) >= 0) return;
    zero.assign(1, 0);
    AppendMember(start.Values(), static_cast<int16_t>(start.Depth() - 1), 1, &zero);
  };
  while (!source->atEnd() && !ranges->atEnd()) {
    if (includeMembers) {
      CopyLess(source, ranges);
    } else {
      source->SkipLess(ranges);
    }
    if (source->atEnd()) break;
    const int r = ranges->SkipLess(source);
    if (r < 0) break;
    if (!OnStart(ranges)) {
      if (r > 0) {
        // Inside the range that this end closes: its heading is a parent.
        ranges->SeekBackward(1);
        take(CurrentOf(ranges));
        ranges->SeekForward(1);
      } else if (!ranges->SeekForward(1)) {
        break;  // a member on an end lies outside that range
      }
    } else if (r == 0) {
      // The member is the heading itself: a parent only when one of its
      // records follows inside its range. As a member it is kept anyway,
      // with its own streams, and then not taken a second time.
      const CTumbler heading = CurrentOf(ranges);
      if (includeMembers) Append(source);
      source->SeekForward(1);
      if (!ranges->SeekForward(1)) break;
      if (!source->atEnd() && source->TCompare(ranges) < 0) take(heading);
    }
    // On a start above the member, the member lies between ranges: the
    // range set stays, and the members below it are passed first.
  }
  if (includeMembers && !source->atEnd()) Copy(source);
  WriteFlush();
}

void CSmartSet::ConstructChildren(CSmartSet* headings, CRangeSet* ranges, Set* records) {
  headings->Reset();
  ranges->Reset();
  records->Reset();
  while (!headings->atEnd() && !ranges->atEnd()) {
    const int r = ranges->SkipLess(headings);
    if (r < 0) break;
    if (OnStart(ranges) && r == 0) {
      Append(headings);
      const CTumbler start = CurrentOf(ranges);
      if (!records->atEnd() && records->SkipLess(&start) == 0) records->SeekForward(1);
      if (!ranges->SeekForward(1)) break;
      if (!records->atEnd()) CopyLess(records, ranges);
      headings->SeekForward(1);
    } else if (!OnStart(ranges) && r == 0) {
      if (!ranges->SeekForward(1)) break;  // past an end; a start may follow at it
    } else {
      headings->SeekForward(1);  // not a heading of these ranges
    }
  }
  WriteFlush();
}

void CSmartSet::RestrictLevel(CTransaction* scratch, CLevelSource* corpus, const tagCRPID* level) {
  Reset();
  m_level = *level;
  CRangeSet* ranges = corpus->GetRangeSet(level);
  TAIAutoDelete<CRangeSet> held(new CRangeSet);
  if (!held.Get()) {
    corpus->ReleaseRangeSet(ranges);
    CException::Throw(1, false, kPlaceSmartMemory, kMsgOutOfMemory);
  }
  held.Get()->setRelease(1);
  try {
    if (ranges) {
      held.Get()->LevelRangesWithHitsConstruct(scratch, ranges, this);
    } else {
      // A level without ranges: no range holds a member.
      held.Get()->InitNew(scratch);
      held.Get()->flush();
    }
  } catch (...) {
    corpus->ReleaseRangeSet(ranges);
    throw;
  }
  corpus->ReleaseRangeSet(ranges);
  delete m_levelRanges;
  m_levelRanges = held.Cancel();
  Reset();
}

void CSmartSet::LevelDifference(CTransaction* scratch, CLevelSource* corpus, const tagCRPID* level,
                                CSmartSet* other) {
  Reset();
  m_level = *level;
  CRangeSet* ranges = corpus->GetRangeSet(level);
  TAIAutoDelete<CRangeSet> held(new CRangeSet);
  if (!held.Get()) {
    corpus->ReleaseRangeSet(ranges);
    CException::Throw(1, false, kPlaceSmartMemory, kMsgOutOfMemory);
  }
  held.Get()->setRelease(1);
  try {
    if (!ranges) {
      held.Get()->InitNew(scratch);
      held.Get()->flush();
    } else if (other->m_levelRanges) {
      held.Get()->ConstructDifference(corpus, scratch, ranges, other->m_levelRanges);
    } else {
      held.Get()->Construct(scratch, ranges);
    }
  } catch (...) {
    corpus->ReleaseRangeSet(ranges);
    throw;
  }
  corpus->ReleaseRangeSet(ranges);
  delete m_levelRanges;
  m_levelRanges = held.Cancel();
  Reset();
}

// A range set hands out its members as a smart set, made here so that the
// range set does not depend on the smart sets built over it.
CSmartSet* CRangeSet::GetSet(Set* members) {
  CSmartSet* s = new CSmartSet(nullptr, nullptr, nullptr);
  if (!s) return nullptr;
  TAIAutoDelete<CSmartSet> hold(s);
  s->InitNew(m_transaction, 0, 0, nullptr);
  s->setRelease(1);
  s->Level(members, this);
  s->WriteFlush();
  return hold.Cancel();
}
