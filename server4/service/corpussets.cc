// The corpus's own record sets: the universe and the index state, the
// level, break and range sets kept in the set cache, and the operations
// that change a caller's set by records and by other sets. Every set made
// here is temporary (its streams go with the object), lives on the corpus
// heap and is built in the scratch transaction, unless said otherwise.
#include <cstring>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/contracts.h"
#include "server4/service/corpus.h"
#include "server4/service/corpusqueries.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/openset.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/rankset.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace {

// Marked noreturn because Checked and its callers rely on control not coming back: after the call
// the pointer in hand is known to be non-null.
[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceCorpusSetMemory, kMsgOutOfMemory);
}

// Turns a null result into the out-of-memory exception and passes anything else through unchanged,
// so allocations and set-making calls can be wrapped inline. It takes no ownership.
template <typename T>
T* Checked(T* object) {
  if (!object) ThrowNoMemory();
  return object;
}

// Ranked sets answer kind 4 (partitions) or 5 (records) to any question.
bool IsRanked(CBasicSet* set) {
  // The argument to GetType is the kind being asked about: elsewhere here GetType(1) == 1 tests
  // for plain, GetType(2) == 2 for a range set and GetType(3) == 3 for a smart set. A ranked set
  // gives its own kind to any question, so 0 is enough.
  const int kind = set->GetType(0);
  return kind == 4 || kind == 5;
}

// A set that can be read as a plain, ordered set of records.
bool ActsPlain(CBasicSet* set) { return set->GetType(1) == 1; }

// The ordered view of a set as a plain set: a plain or smart set itself, a
// range set's starts, a ranked set's records in order. The view belongs to
// the set.
Set* Ordered(CBasicSet* set) {
  // Two failures are kept apart: no view at all counts as out of memory, while a view that is not
  // a Set is refused as not available. Since the view belongs to the set, callers must neither
  // delete it nor use it after deleting the set.
  Set* view = dynamic_cast<Set*>(Checked(set->GetOrderedSet()));
  if (!view) CException::Throw(6, false, kPlaceRankedSets, kMsgNotAvailable);
  return view;
}

// A ranked set as the rank set it is; any other set of a ranked kind is
// refused.
CRankSet* AsRankSet(CBasicSet* set) {
  // Null goes in and comes out as null without a throw, which lets UniteRanked pass on an absent
  // target. A non-null set that is not a CRankSet throws.
  CRankSet* ranked = set ? dynamic_cast<CRankSet*>(set) : nullptr;
  if (set && !ranked) CException::Throw(6, false, kPlaceRankedSets, kMsgNotAvailable);
  return ranked;
}

// The ranked union of AddSet: the target (null, or ranked) with members
// first..last of the ranked source; a target of partitions takes the
// source's records into its partitions, as a source of partitions takes the
// target's.
CBasicSet* UniteRanked(tagHEAP* heap, CBasicSet* target, CBasicSet* source, uint32_t first,
                       uint32_t last) {
  CRankSet* from = AsRankSet(source);
  CRankSet* onto = AsRankSet(target);
  // Both ends are inclusive, hence the 1: first 2 and last 4 give a count of 3. The result is a
  // new set and the target is left alone; AddSet deletes the target once it has the result.
  const uint32_t count = last - first + 1;
  if (!onto) return from->CopyRange(heap, first, count);
  return onto->Union(heap, from, first, count);
}

// The last ordinal of a slice of `count` members from `first`; false for an
// empty slice. A slice past the 32-bit range runs to the end.
bool SliceEnd(uint32_t first, uint32_t count, uint32_t* last) {
  if (count == 0) return false;
  // The sum is taken in 64 bits so that it cannot wrap. First 10 with count 5 gives end 15 and
  // last 14. First 5 with count 0xffffffff gives 0x100000004, which is past the range, so last
  // becomes 0xfffffffe.
  const uint64_t end = static_cast<uint64_t>(first) + count;
  *last = end > 0xffffffffu ? 0xfffffffeu : static_cast<uint32_t>(end - 1);
  return true;
}

}  // namespace

namespace {

// A new temporary set of the corpus, not yet started.
template <typename T>
T* NewTemporary(tagHEAP* heap) {
  // Callers put the returned set in a TAIAutoDelete before building it, so a throw during
  // construction destroys the half-made set, and Cancel hands the finished one over.
  T* set = Checked(new (heap, 0) T);
  set->setRelease(1);
  return set;
}

}  // namespace

// --- Universe and index state ----------------------------------------------

CSmartSet* CCorpusSets::fieldSetGet(CBField* field) {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBContainer container(corpus.GetChangesTransaction());
  // The field's container is found under the id that follows the field's own, so the id is copied
  // and then incremented; the field object itself is not changed.
  container.m_id = field->m_id;
  container.m_id.Increment();
  if (container.RetrieveFast(corpus.GetItems(), 0)) {
    CSmartSet* merged = Checked(container.MergeSet(corpus.GetScratchTransaction()));
    return merged;
  }
  // A field with no container yields an empty set rather than null, so GetUniverseSet can use the
  // result as its base without a test.
  TAIAutoDelete<CSmartSet> empty(NewTemporary<CSmartSet>(corpus.GetHeap()));
  empty.Get()->InitNew(corpus.GetScratchTransaction(), 0, 0, nullptr);
  empty.Get()->WriteFlush();
  return empty.Cancel();
}

// Builds the universe from three parts: the text field's merged set, the local records on the
// closed stream and the local records on the out-of-index stream. The parts are read afresh on
// each call and nothing is cached. The caller owns the result.
CSmartSet* CCorpusSets::GetUniverseSet() {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CBField text(corpus.GetChangesTransaction());
  text.m_id = *corpus.GetTextID();
  // Without a changes transaction there is nothing to read the text field through, so that case
  // ends in the same error as a field that cannot be found. The transaction is tested first, which
  // keeps RetrieveFast from running without one.
  if (!corpus.GetChangesTransaction() || !text.RetrieveFast(corpus.GetItems(), 0)) {
    char word[128];
    TryGetLanguageResourceString(kMsgWordField, word, sizeof word);
    CException::Throw(5, false, kPlaceUniverseTextField, kMsgNoSuchName,
                      static_cast<const char*>(word));
  }
  TAIAutoDelete<CSmartSet> base(fieldSetGet(&text));
  TAIAutoDelete<Set> added(CTransactionLocalSets(corpus.GetChangesTransaction())
                               .GetLocalSet(corpus.GetScratchTransaction(), kStreamClosed));
  TAIAutoDelete<Set> removed(CTransactionLocalSets(corpus.GetChangesTransaction())
                                 .GetLocalSet(corpus.GetScratchTransaction(), kStreamOutOfIndex));
  // Either local set may be null when the transaction has none. One shared empty set then stands
  // in for it, so the construction below always gets three real sets.
  TAIAutoDelete<Set> none(Checked(emptySet(corpus.GetScratchTransaction())));
  TAIAutoDelete<CSmartSet> universe(NewTemporary<CSmartSet>(corpus.GetHeap()));
  // The qualified call runs the three-set form of the base class Set on a CSmartSet object. The
  // parts are only read here; their holders destroy them when the function returns.
  universe.Get()->Set::Construct(corpus.GetScratchTransaction(), base.Get(),
                                 added.Get() ? added.Get() : none.Get(),
                                 removed.Get() ? removed.Get() : none.Get());
  return universe.Cancel();
}

// With a security set in force, that set is the universe the user may see; otherwise it is the
// full one. The caller owns the result in both cases, which is why the borrowed security set is
// duplicated instead of returned.
CBasicSet* CCorpusSets::GetEffectiveUniverseSet() {
  CCorpus& corpus = GetCorpus();
  if (CSmartSet* security = corpus.GetSecuritySet()) {
    CBasicSet* copy = nullptr;
    try {
      copy = security->Duplicate(corpus.GetHeap(), corpus.GetScratchTransaction());
    } catch (...) {
      // The security set is on loan from the corpus and has to go back on the failing path too, or
      // the next GetSecuritySet would have to run the query again.
      corpus.ReleaseSecuritySet(security);
      throw;
    }
    corpus.ReleaseSecuritySet(security);
    return Checked(copy);
  }
  return GetUniverseSet();
}

bool CCorpusSets::NeedToUpdateIndex() {
  CCorpus& corpus = GetCorpus();
  // Without both transactions the queues cannot be examined, so the last known answer stands.
  if (!corpus.GetChangesTransaction() || !corpus.GetScratchTransaction()) return m_fNeedsIndex != 0;
  CASubTransaction level(corpus.GetScratchTransaction());
  // The flag is sticky: once it is 1 the queues are not looked at again here. The tests run
  // cheapest need first: this corpus's own changes, then the main transaction, and that one only
  // when main queues are waiting.
  if (!m_fNeedsIndex && (CTransactionLocalSets(corpus.GetChangesTransaction())
                                 .NeedToUpdateIndex(corpus.GetScratchTransaction()) != 0 ||
                         (corpus.IndexUpdate().MainQueuesWaiting() &&
                          CTransactionLocalSets(corpus.GetMainTransaction())
                                  .NeedToUpdateIndex(corpus.GetScratchTransaction()) != 0))) {
    m_fNeedsIndex = 1;
  }
  level.Commit();
  return m_fNeedsIndex != 0;
}

// Walks the whole set, so the cost grows with its size. Members of depths 2, 4 and 3 give a count
// of 3 and a depth of 4; an empty set gives 0 and 0. Either output pointer may be null.
void CCorpusSets::GetSetSizeAndMaxTumblerDepth(Set* set, uint16_t* depth, uint32_t* count) {
  uint16_t deepest = 0;
  uint32_t members = 0;
  if (set->Reset()) {
    CTumbler member;
    do {
      set->GetCurrent(&member);
      ++members;
      if (member.Depth() > deepest) deepest = static_cast<uint16_t>(member.Depth());
    } while (set->SeekForward(1));
    // The walk moved the set's own cursor to the end; this puts it back at the start for whoever
    // reads the set next.
    set->Reset();
  }
  if (depth) *depth = deepest;
  if (count) *count = members;
}

// Gives the caller its own set of closed records still to be indexed, built in the target
// transaction and not in the scratch one. When there are none, or no changes transaction, the
// result is an empty set and not null, with both outputs at 0.
Set* CCorpusSets::GetNeedsIndexSet(CTransaction* target, uint16_t* depth, uint32_t* count) {
  CCorpus& corpus = GetCorpus();
  Set* waiting =
      corpus.GetChangesTransaction()
          ? CTransactionLocalSets(corpus.GetChangesTransaction()).GetLocalSet(target, kStreamClosed)
          : nullptr;
  if (!waiting) {
    if (depth) *depth = 0;
    if (count) *count = 0;
    TAIAutoDelete<Set> empty(NewTemporary<Set>(corpus.GetHeap()));
    empty.Get()->InitNew(target);
    empty.Get()->flush();
    return empty.Cancel();
  }
  TAIAutoDelete<Set> hold(waiting);
  // The walk is skipped when neither figure is wanted. The holder above keeps the set from leaking
  // if the walk throws.
  if (depth || count) GetSetSizeAndMaxTumblerDepth(waiting, depth, count);
  return hold.Cancel();
}

// A set got here is on loan and goes back through _ReleaseLevelSet with the same level. On a cache
// miss the set is created, and it is that release which puts it into the cache.
CSmartSet* CCorpusSets::_GetLevelSet(const tagCRPID* level) {
  CCorpus& corpus = GetCorpus();
  CSmartSet* set = nullptr;
  if (corpus.GetSetCache().Find(level, &set)) return set;
  return corpus.Headings()._CreateLevelSet(level);
}

void CCorpusSets::_ReleaseLevelSet(const tagCRPID* level, CSmartSet* set) {
  GetCorpus().GetSetCache().Add(level, set);
}

CBasicSet* CCorpusSets::_GetBreakSet(const tagCRPID* level) {
  CCorpus& corpus = GetCorpus();
  CBasicSet* set = nullptr;
  // Level, break and range sets share one cache and one key. The static type of the pointer passed
  // to Find and Add tells them apart, so a break set must stay a CBasicSet pointer here and in
  // _ReleaseBreakSet.
  if (corpus.GetSetCache().Find(level, &set)) return set;
  return corpus.Headings()._CreateHeadingSet(level);
}

void CCorpusSets::_ReleaseBreakSet(const tagCRPID* level, CBasicSet* set) {
  GetCorpus().GetSetCache().Add(level, set);
}

CRangeSet* CCorpusSets::_GetRangeSet(const tagCRPID* level) {
  CCorpus& corpus = GetCorpus();
  CRangeSet* cached = nullptr;
  if (corpus.GetSetCache().Find(level, &cached)) return cached;
  // On a miss the range set is derived from the level's starts and its breaks. Both are borrowed
  // and must be released on every path; breaks stays null until it has been got, so the handler
  // knows whether there is one to give back.
  CSmartSet* starts = _GetLevelSet(level);
  CBasicSet* breaks = nullptr;
  try {
    breaks = _GetBreakSet(level);
    TAIAutoDelete<CRangeSet> ranges(NewTemporary<CRangeSet>(corpus.GetHeap()));
    ranges.Get()->LevelRangeConstruct(corpus.GetScratchTransaction(), starts, Ordered(breaks));
    _ReleaseBreakSet(level, breaks);
    _ReleaseLevelSet(level, starts);
    return ranges.Cancel();
  } catch (...) {
    if (breaks) _ReleaseBreakSet(level, breaks);
    _ReleaseLevelSet(level, starts);
    throw;
  }
}

void CCorpusSets::_ReleaseRangeSet(const tagCRPID* level, CRangeSet* set) {
  GetCorpus().GetSetCache().Add(level, set);
}

CRangeSet* CCorpusSets::GetRangeSet(const tagCRPID* level) {
  // Room for the entry is made before the set is taken. The push_back below then needs no
  // allocation, so a set cannot be taken and left unrecorded because memory ran out.
  m_rangeSetsOut.reserve(m_rangeSetsOut.size() + 1);
  CRangeSet* ranges = _GetRangeSet(level);
  m_rangeSetsOut.push_back({ranges, *level});
  return ranges;
}

void CCorpusSets::ReleaseRangeSet(CRangeSet* ranges) {
  // The set's address finds the level it was handed out for, since the caller does not pass the
  // level back.
  for (auto it = m_rangeSetsOut.begin(); it != m_rangeSetsOut.end(); ++it) {
    if (it->set == ranges) {
      // The level is copied out first because erase destroys the entry that the iterator points
      // to.
      const tagCRPID level = it->level;
      m_rangeSetsOut.erase(it);
      _ReleaseRangeSet(&level, ranges);
      return;
    }
  }
  delete ranges;  // not one of ours: the caller is done with it
}

// Narrows the level's ranges to those with hits. The full range set is only borrowed and goes back
// to the cache on both paths; the result is a separate set that the caller owns.
CRangeSet* CCorpusSets::levelRangeSet(const tagCRPID* level, CBasicSet* hits) {
  CCorpus& corpus = GetCorpus();
  CRangeSet* ranges = _GetRangeSet(level);
  try {
    TAIAutoDelete<CRangeSet> result(NewTemporary<CRangeSet>(corpus.GetHeap()));
    result.Get()->LevelRangesWithHitsConstruct(corpus.GetScratchTransaction(), ranges,
                                               Ordered(hits));
    _ReleaseRangeSet(level, ranges);
    return result.Cancel();
  } catch (...) {
    _ReleaseRangeSet(level, ranges);
    throw;
  }
}

CBasicSet* CCorpusSets::levelsSet(int16_t depth) {
  CCorpus& corpus = GetCorpus();
  const uint16_t deepest = corpus.Levels().GetMaxLevelDepth();
  // The depth is clamped to what exists. With a deepest level of 5, a depth of 9 becomes 5, -1
  // becomes 0 and 3 stays 3.
  const uint16_t at = depth > deepest ? deepest : depth < 0 ? 0 : static_cast<uint16_t>(depth);
  tagCRPID level;
  corpus.Levels().GetLevelIdAtDepth(at, &level);
  CBasicSet* breaks = _GetBreakSet(&level);
  Set* copy = nullptr;
  try {
    // A copy is needed because the break set is on loan from the cache, while ApplySecuritySet
    // deletes the set it is given whenever it returns a filtered one.
    copy = dynamic_cast<Set*>(
        Checked(Ordered(breaks)->Duplicate(corpus.GetHeap(), corpus.GetScratchTransaction())));
  } catch (...) {
    _ReleaseBreakSet(&level, breaks);
    throw;
  }
  _ReleaseBreakSet(&level, breaks);
  return corpus.ApplySecuritySet(copy);
}

CBasicSet* CCorpusSets::levelsSetwFilter(int16_t depth, CBasicSet* filter) {
  CCorpus& corpus = GetCorpus();
  Set* hits = Ordered(filter);
  CBasicSet* result = nullptr;  // the headings joined so far
  try {
    // Walks from the given depth up to depth 1, so 3 visits 3, 2 and 1. A depth of 0 or less
    // visits none and leaves result null for the empty set made below.
    for (int16_t d = depth; d >= 1; --d) {
      tagCRPID level;
      corpus.Levels().GetLevelIdAtDepth(static_cast<uint16_t>(d), &level);
      CRangeSet* ranges = _GetRangeSet(&level);
      try {
        TAIAutoDelete<Set> made(NewTemporary<Set>(corpus.GetHeap()));
        made.Get()->HeadingsWithHitsConstruct(corpus.GetScratchTransaction(), ranges, hits);
        _ReleaseRangeSet(&level, ranges);
        // Cleared once released, so that a throw from AddSet does not make the handler release the
        // same range set a second time.
        ranges = nullptr;
        // On the first pass result is null and AddSet returns a copy of the new headings; on later
        // passes it returns the union and deletes the old result. The new headings stay owned by
        // their holder.
        CBasicSet* joined = AddSet(result, made.Get());
        result = joined;  // AddSet took the old result
      } catch (...) {
        if (ranges) _ReleaseRangeSet(&level, ranges);
        throw;
      }
    }
    if (!result) {
      // No depth to walk: no headings.
      TAIAutoDelete<Set> none(NewTemporary<Set>(corpus.GetHeap()));
      none.Get()->InitNew(corpus.GetScratchTransaction());
      none.Get()->flush();
      result = none.Cancel();
    }
  } catch (...) {
    delete result;
    throw;
  }
  // The joined headings are a plain set.
  return corpus.ApplySecuritySet(static_cast<Set*>(result));
}

// --- A caller's set changed by records ---------------------------------------

CBasicSet* CCorpusSets::WithRecord(CBasicSet* set, const CTumbler* record, int16_t sameLevel) {
  CCorpus& corpus = GetCorpus();
  // Null means that no new set was made, not that the call failed; AddRecord then keeps the set it
  // has. The set passed in is not deleted here.
  if (!set || IsRanked(set)) return nullptr;
  if (ActsPlain(set)) {
    TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
    result.Get()->Construct(corpus.GetScratchTransaction(), 0, Ordered(set), record);
    return result.Cancel();
  }
  if (set->GetType(2) == 2) {
    TAIAutoDelete<CRangeSet> result(NewTemporary<CRangeSet>(corpus.GetHeap()));
    result.Get()->ConstructAdd(&corpus, corpus.GetScratchTransaction(),
                               static_cast<CRangeSet*>(set), record, sameLevel);
    return result.Cancel();
  }
  return nullptr;
}

CBasicSet* CCorpusSets::WithoutRecord(CBasicSet* set, const CTumbler* record) {
  CCorpus& corpus = GetCorpus();
  if (!set) return nullptr;
  uint32_t ordinal = 0;
  // The membership test comes before the copy, so a record that is not in the set costs no
  // duplication and gives null.
  if (IsRanked(set)) {
    // A ranked set drops a record in place: the copy does.
    if (!IsMember(set->FindTumbler(record, &ordinal))) return nullptr;
    TAIAutoDelete<CBasicSet> copy(
        Checked(set->Duplicate(corpus.GetHeap(), corpus.GetScratchTransaction())));
    AsRankSet(copy.Get())->Remove(record);
    return copy.Cancel();
  }
  // Tested before the plain case, so that a smart set which can also be read as plain still gives
  // a smart set as its result.
  if (set->GetType(3) == 3) {
    auto* smart = static_cast<CSmartSet*>(set);
    if (!IsMember(smart->FindTumbler(record, &ordinal))) return nullptr;
    TAIAutoDelete<CSmartSet> result(NewTemporary<CSmartSet>(corpus.GetHeap()));
    result.Get()->Construct(corpus.GetScratchTransaction(), smart, record);
    return result.Cancel();
  }
  if (ActsPlain(set)) {
    Set* ordered = Ordered(set);
    if (!IsMember(ordered->FindTumbler(record, &ordinal))) return nullptr;
    TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
    result.Get()->Construct(corpus.GetScratchTransaction(), 3, ordered, record);
    return result.Cancel();
  }
  if (set->GetType(2) == 2) {
    TAIAutoDelete<CRangeSet> result(NewTemporary<CRangeSet>(corpus.GetHeap()));
    result.Get()->ConstructRemove(&corpus, corpus.GetScratchTransaction(),
                                  static_cast<CRangeSet*>(set), record);
    return result.Cancel();
  }
  return nullptr;
}

CBasicSet* CCorpusSets::AddRecord(CBasicSet* set, const CTumbler* record, int16_t sameLevel) {
  CBasicSet* made = WithRecord(set, record, sameLevel);
  if (!made) return set;
  // The old set is deleted only after its replacement exists, so a throw from WithRecord leaves
  // the caller's set intact. Callers must go on with the returned pointer, which may or may not be
  // the one they passed.
  delete set;
  return made;
}

CBasicSet* CCorpusSets::RemoveRecord(CBasicSet* set, const CTumbler* record) {
  // A ranked set is the exception to the replace-and-delete pattern: it is changed in place and
  // the same pointer comes back. WithoutRecord works on a copy instead, because it must leave its
  // argument as it was.
  if (set && IsRanked(set)) {
    AsRankSet(set)->Remove(record);
    return set;
  }
  CBasicSet* made = WithoutRecord(set, record);
  if (!made) return set;
  delete set;
  return made;
}

// --- A caller's set changed by other sets ------------------------------------

namespace {

// Members first..last of the source as a new temporary set: a plain source
// is sliced; any other is read member by member, in whatever order it hands
// them out.
Set* SliceOf(tagHEAP* heap, CTransaction* scratch, CBasicSet* source, uint32_t first,
             uint32_t count) {
  uint32_t last = 0;
  const bool any = SliceEnd(first, count, &last);
  TAIAutoDelete<Set> slice(NewTemporary<Set>(heap));
  if (any && ActsPlain(source)) {
    slice.Get()->Construct(scratch, Ordered(source), first, last);
    return slice.Cancel();
  }
  if (!any) {
    slice.Get()->InitNew(scratch);
    slice.Get()->flush();
    return slice.Cancel();
  }
  COpenSet open;
  open.setRelease(1);
  open.Construct(scratch);
  CTumbler member;
  // ReadAt returning false ends the loop, so a slice that reaches past the last member is simply
  // shorter. Asking a set of 10 members for 5 from ordinal 8 reads ordinals 8 and 9 if they count
  // from 0.
  for (uint32_t n = first; n <= last && source->ReadAt(n, &member); ++n) {
    open.Add(&member);
    if (n == 0xffffffffu) break;
  }
  slice.Get()->Construct(scratch, open.GetSet());
  return slice.Cancel();
}

}  // namespace

// Adds a slice of the source and takes over the target when it returns another set; the source
// stays the caller's. Two ranked sets, or a ranked source with no target, go through the ranked
// union. Otherwise the target must act plain, or it comes back unchanged.
CBasicSet* CCorpusSets::AddSet(CBasicSet* target, CBasicSet* source, uint32_t first,
                               uint32_t count) {
  CCorpus& corpus = GetCorpus();
  if (!source) return target;
  if (IsRanked(source) && (!target || IsRanked(target))) {
    uint32_t last = 0;
    if (!SliceEnd(first, count, &last)) return target;
    CBasicSet* result = Checked(UniteRanked(corpus.GetHeap(), target, source, first, last));
    delete target;
    return result;
  }
  if (target && !ActsPlain(target)) return target;
  TAIAutoDelete<Set> slice(
      SliceOf(corpus.GetHeap(), corpus.GetScratchTransaction(), source, first, count));
  if (!target) return slice.Cancel();
  TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
  // Code 0 joins the two sets, as in the other adding methods; the removing methods pass 3 and
  // ApplySecuritySet passes 1.
  result.Get()->Construct(corpus.GetScratchTransaction(), 0, Ordered(target), slice.Get());
  delete target;
  return result.Cancel();
}

CBasicSet* CCorpusSets::AddSet(CBasicSet* target, CBasicSet* source) {
  CCorpus& corpus = GetCorpus();
  if (!source) return target;
  if (!target) return Checked(source->Duplicate(corpus.GetHeap(), corpus.GetScratchTransaction()));
  // If either set is unranked, both are flattened to their ordered views and the result is a plain
  // set. A ranked target therefore loses its ranking here, unlike in the sliced form, which
  // returns such a target untouched.
  if (!IsRanked(target) || !IsRanked(source)) {
    TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
    result.Get()->Construct(corpus.GetScratchTransaction(), 0, Ordered(target), Ordered(source));
    delete target;
    return result.Cancel();
  }
  CBasicSet* result = nullptr;
  if (target->GetType(0) != 4 && source->GetType(0) != 4) {
    result = Checked(source->Duplicate(corpus.GetHeap(), corpus.GetScratchTransaction()));
  } else {
    // The bounds 0 and 0xfffffffe become a count of 0xffffffff in UniteRanked, the largest 32 bits
    // can hold, so the whole source is offered.
    result = Checked(UniteRanked(corpus.GetHeap(), target, source, 0, 0xfffffffeu));
  }
  delete target;
  return result;
}

CBasicSet* CCorpusSets::RemoveSet(CBasicSet* target, CBasicSet* source, uint32_t first,
                                  uint32_t count) {
  CCorpus& corpus = GetCorpus();
  // A removal that does not apply returns the target itself, so the caller can assign the result
  // back without checking.
  if (!target || !source || (IsRanked(target) && IsRanked(source)) || !ActsPlain(target)) {
    return target;
  }
  TAIAutoDelete<Set> slice(
      SliceOf(corpus.GetHeap(), corpus.GetScratchTransaction(), source, first, count));
  TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
  result.Get()->Construct(corpus.GetScratchTransaction(), 3, Ordered(target), slice.Get());
  delete target;
  return result.Cancel();
}

CBasicSet* CCorpusSets::RemoveSet(CBasicSet* target, CBasicSet* source) {
  CCorpus& corpus = GetCorpus();
  // Only a pair of ranked sets is refused here. Any other pair is read through the ordered views,
  // so the result is a plain set whatever the target was.
  if (!target || !source || (IsRanked(target) && IsRanked(source))) return target;
  TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
  result.Get()->Construct(corpus.GetScratchTransaction(), 3, Ordered(target), Ordered(source));
  delete target;
  return result.Cancel();
}

CBasicSet* CCorpusSets::ChildrenAdd(CBasicSet* target, const CTumbler* heading, CBasicSet* filter,
                                    int16_t wholeBranch, uint32_t* added) {
  CCorpus& corpus = GetCorpus();
  if (added) *added = 0;
  if (!target || !ActsPlain(target)) {
    CException::Throw(6, false, kPlaceChildrenAdd, kMsgNotAvailable);
  }
  // The minimum tumbler stands for the whole corpus: what lies below it is
  // the top of the hierarchy.
  const CTumbler* below = heading && !heading->IsMin() ? heading : nullptr;
  // The security filter is applied to the children before they are joined, so headings the user
  // may not see reach neither the target nor the count.
  TAIAutoDelete<Set> children(corpus.ApplySecuritySet(
      corpus.Headings()._CreateChildSet(below, wholeBranch, filter ? Ordered(filter) : nullptr)));
  TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
  result.Get()->Construct(corpus.GetScratchTransaction(), 0, Ordered(target), children.Get());
  // This counts the children found, not the growth of the target: with 5 children of which 2 were
  // already there, it reports 5.
  if (added) *added = children.Get()->GetCount();
  delete target;
  return result.Cancel();
}

CBasicSet* CCorpusSets::ChildrenRemove(CBasicSet* target, const CTumbler* heading) {
  CCorpus& corpus = GetCorpus();
  if (!target || !ActsPlain(target)) {
    CException::Throw(6, false, kPlaceChildrenRemove, kMsgNotAvailable);
  }
  CTumbler end;
  // Below the minimum tumbler everything is the whole corpus's.
  if (heading->IsMin()) {
    // The heading and this end bound the stretch of records to drop. For the minimum tumbler the
    // end is the maximum, so the stretch covers the entire order. Unlike in ChildrenAdd, heading
    // must not be null.
    end.SetMax();
  } else {
    corpus.Headings()._GetLevelRange(*heading, end);
  }
  TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
  result.Get()->ConstructNotInRange(corpus.GetScratchTransaction(), Ordered(target), heading, &end);
  delete target;
  return result.Cancel();
}

CBasicSet* CCorpusSets::CreatePartitionSet(int16_t, CBasicSet* set) {
  CCorpus& corpus = GetCorpus();
  const bool partitions = set->GetType(0) == 4;
  // Only partitions and range sets need converting; any other set is returned as a copy, so the
  // caller owns the result in every case.
  if (!partitions && set->GetType(2) != 2) {
    return Checked(set->Duplicate(corpus.GetHeap(), corpus.GetScratchTransaction()));
  }
  TAIAutoDelete<CRangeSet> made(partitions ? Checked(AsRankSet(set)->CreateRangeSet(
                                                 corpus.GetHeap(), corpus.GetScratchTransaction()))
                                           : nullptr);
  // The holder above owns a range set only when one was made from partitions. When the argument is
  // itself a range set it is merely borrowed, and must not end up in that holder.
  CRangeSet* ranges = partitions ? made.Get() : static_cast<CRangeSet*>(set);
  TAIAutoDelete<CBasicSet> universe(GetEffectiveUniverseSet());
  TAIAutoDelete<Set> result(NewTemporary<Set>(corpus.GetHeap()));
  result.Get()->LevelConstruct(corpus.GetScratchTransaction(), Ordered(universe.Get()), ranges);
  return result.Cancel();
}

// --- Headings ------------------------------------------------------------------

void CCorpus::GetLevelRange(const CTumbler* heading, CTumbler* end) {
  Headings()._GetLevelRange(*heading, *end);
}

uint32_t CCorpusSets::_BranchHitCount(const CTumbler* heading, CBasicSet* hits) {
  CCorpus& corpus = GetCorpus();
  CTumbler end;
  corpus.Headings()._GetLevelRange(*heading, end);
  // Counts within the heading's range directly, without building a set for the branch.
  return hits->GetCount(heading, &end);
}

// --- The security set ------------------------------------------------------------

CSmartSet* CCorpus::GetSecuritySet() {
  // The set is lent out by emptying the member, so a nested call finds no set and runs the query
  // for one of its own. Each set got here goes back through ReleaseSecuritySet. Null means that no
  // security query applies, not that nothing is allowed.
  if (CSmartSet* set = m_pSecuritySet) {
    m_pSecuritySet = nullptr;
    set->Reset();
    return set;
  }
  if (!m_pSecurityQuery || m_pSecurityQuery->IsEmpty()) return nullptr;
  CSmartSet* set = nullptr;
  try {
    set = m_pSecurityQuery->DoSimpleQuery(this);
  } catch (...) {
    // A failure while freeing the node sets is swallowed so that the query's own exception is the
    // one that reaches the caller.
    try {
      m_pSecurityQuery->FreeSets();
    } catch (...) {
    }
    throw;
  }
  // The sets left on the tree's nodes would go stale with the records: the
  // leaves' sets wait in the set cache, which is flushed with the corpus's
  // other sets, and the rest go.
  try {
    m_pSecurityQuery->CacheSets(this);
  } catch (...) {
    delete set;
    throw;
  }
  return set;
}

bool CCorpus::SecurityAllows(const CTumbler& record) {
  CSmartSet* security = GetSecuritySet();
  if (!security) return true;
  bool inside = false;
  try {
    uint32_t ordinal = 0;
    // FindExactTumbler returns 0 for an exact match, so 0 means the record is in the set.
    inside = security->FindExactTumbler(&record, &ordinal) == 0;
  } catch (...) {
    ReleaseSecuritySet(security);
    throw;
  }
  ReleaseSecuritySet(security);
  if (inside || !m_pChangesTrans || !m_pScratchTrans) return inside;
  // The records this corpus wrote and has not indexed yet are its user's
  // own: the security query cannot have seen them, and hiding them would
  // keep a writer from the record it just closed.
  CASubTransaction level(m_pScratchTrans);
  TAIAutoDelete<Set> waiting(
      CTransactionLocalSets(m_pChangesTrans).GetLocalSet(m_pScratchTrans, kStreamClosed));
  if (waiting.Get()) {
    uint32_t ordinal = 0;
    inside = waiting.Get()->FindExactTumbler(&record, &ordinal) == 0;
  }
  level.Commit();
  return inside;
}

void CCorpus::ReleaseSecuritySet(CSmartSet* set) {
  if (!set) return;
  // Only one set is kept. If nested use produced a second, whichever comes back while the place is
  // taken is deleted.
  if (m_pSecuritySet) {
    delete set;
  } else {
    m_pSecuritySet = set;
  }
}

// Keeps only the members that are also in the security set. With no security set the same pointer
// comes back; otherwise the argument is deleted once the filtered set exists, so callers must use
// only the returned pointer and must pass a set they own.
Set* CCorpus::ApplySecuritySet(Set* set) {
  CSmartSet* security = GetSecuritySet();
  if (!security) return set;
  Set* result = nullptr;
  try {
    TAIAutoDelete<Set> hold(NewTemporary<Set>(m_pHeap));
    hold.Get()->Construct(m_pScratchTrans, 1, security, set);
    result = hold.Cancel();
  } catch (...) {
    ReleaseSecuritySet(security);
    throw;
  }
  ReleaseSecuritySet(security);
  delete set;
  return result;
}
