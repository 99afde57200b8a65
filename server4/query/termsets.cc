// Term and range sets: the record sets of the leaves that name values of
// one field (a word, a word pattern, a number, a number pattern, a real, a
// value of a language-module type, or a range of any of these), and the
// same lookups for other parts of the server. Every value is found by key
// in the field's term items; patterns and ranges walk the items from their
// lower bound and stop at the first item past the upper bound. The sets of
// the items a walk visits are united in batches, so that no construction
// combines more than 65 sets. Every set made here lives in the corpus's
// scratch transaction and belongs to the caller.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "server4/objects/corpusitem.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/query/corpusqueries.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/values/crpid.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

// Leaf lookups that went to the term items, and unions of item sets.
uint32_t s_termLookups = 0;
uint32_t s_termUnions = 0;

// Sets united in one construction, beside the running result.
constexpr int kUnionBatch = 64;

[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceTermSetMemory, kMsgOutOfMemory);
}

template <typename T>
T* Checked(T* object) {
  if (!object) ThrowNoMemory();
  return object;
}

// What a leaf asks of its set: its field, the sub-sets it keeps, whether
// its operator word carries any flag (a union then brings the sub-sets
// along) and the level its set is restricted to (null: none).
struct TermSpec {
  const tagCRPID* field = nullptr;
  int16_t frequencies = 0;
  int16_t offsets = 0;
  bool flagged = false;
  const tagCRPID* level = nullptr;
};

// The sub-sets a text term is merged with.
uint8_t Wanted(const TermSpec& spec) {
  return static_cast<uint8_t>((spec.frequencies ? kTermWantFrequencies : 0) |
                              (spec.offsets ? kTermWantOffsets : 0));
}

// A new temporary smart set on the corpus heap, not yet started.
CSmartSet* NewSet(CCorpus* corpus) {
  CSmartSet* set = Checked(new (corpus->GetHeap(), 0) CSmartSet);
  set->setRelease(1);
  return set;
}

// An empty set in the scratch transaction, without streams.
CSmartSet* EmptySet(CCorpus* corpus) {
  TAIAutoDelete<CSmartSet> set(NewSet(corpus));
  set.Get()->Set::Construct(corpus->GetScratchTransaction(), static_cast<const VHANDLE*>(nullptr));
  return set.Cancel();
}

// The set of a found item merged down its chain into the scratch transaction.
template <typename Item>
CSmartSet* Merged(CCorpus* corpus, Item* item) {
  return Checked(item->MergeSet(corpus->GetScratchTransaction()));
}

LanguageInfo* NeedLanguage(CCorpus* corpus) {
  LanguageInfo* language = corpus->GetLanguageInfo();
  if (!language) CException::Throw(1, false, kPlaceTermSetLanguage, kMsgNotAvailable);
  return language;
}

// A walk over one kind of term item in key order, over the changes
// transaction and the transactions below it.
class CTermWalk {
 public:
  CTermWalk(CCorpus* corpus, uint16_t kind)
      : m_pIterator(Checked(corpus->GetItems()->CreateIterator(kind, 0, 0, 0, kSeqFirst))) {}
  ~CTermWalk() { CCorpusItems::DestroyIterator(m_pIterator); }
  CTermWalk(const CTermWalk&) = delete;
  CTermWalk& operator=(const CTermWalk&) = delete;

  // Stands on the first item not below the key's.
  void SkipTo(const CCorpusItem* key) { m_pIterator->SkipTo(key, 0); }
  template <typename Item>
  Item* Current() {
    return static_cast<Item*>(m_pIterator->Current());
  }
  void Next() { ++*m_pIterator; }

 private:
  CInfoItemMergeIterator* m_pIterator;
};

// Unites the item sets a walk hands it, at most 64 at a time together with
// the result of the previous batch. Owns every set it holds.
class CTermUnion {
 public:
  CTermUnion(CCorpus* corpus, const TermSpec& spec) : m_pCorpus(corpus), m_spec(spec) {}
  ~CTermUnion() {
    DropBatch();
    delete m_pResult;
  }
  CTermUnion(const CTermUnion&) = delete;
  CTermUnion& operator=(const CTermUnion&) = delete;

  void Add(CSmartSet* set) {
    m_batch[m_count++] = set;
    if (m_count == kUnionBatch) Unite();
  }
  // The union of everything added (an empty flushed set for nothing).
  CSmartSet* Finish() {
    if (m_count || !m_pResult) Unite();
    CSmartSet* result = m_pResult;
    m_pResult = nullptr;
    return result;
  }

 private:
  void Unite() {
    CSmartSet* sets[kUnionBatch + 1];
    int16_t n = 0;
    for (int i = 0; i < m_count; ++i) sets[n++] = m_batch[i];
    if (m_pResult) sets[n++] = m_pResult;
    TAIAutoDelete<CSmartSet> united(NewSet(m_pCorpus));
    united.Get()->InitNew(m_pCorpus->GetScratchTransaction(), m_spec.frequencies, m_spec.offsets,
                          m_spec.level);
    if (n == 0) {
      united.Get()->WriteFlush();
    } else {
      ++s_termUnions;
      if (m_spec.flagged) {
        united.Get()->ConstructUnion(sets, n, m_spec.frequencies, m_spec.offsets);
      } else {
        united.Get()->ConstructUnion(sets, n);
      }
    }
    DropBatch();
    delete m_pResult;
    m_pResult = united.Cancel();
  }
  void DropBatch() {
    for (int i = 0; i < m_count; ++i) delete m_batch[i];
    m_count = 0;
  }

  CCorpus* m_pCorpus;
  TermSpec m_spec;
  CSmartSet* m_batch[kUnionBatch] = {};
  int m_count = 0;
  CSmartSet* m_pResult = nullptr;
};

// --- Single values -------------------------------------------------------

// The set of one sort key of a text field.
CSmartSet* TextTermSet(CCorpus* corpus, const TermSpec& spec, const char* key) {
  ++s_termLookups;
  CTransaction* changes = corpus->GetChangesTransaction();
  CBTextTerm term(changes);
  term.Construct(changes, *spec.field);
  term.SetNormalized(key, static_cast<unsigned>(strnlen(key, kNameKeySize - 1)));
  if (!term.RetrieveFast(corpus->GetItems(), 0)) return EmptySet(corpus);
  term.m_wanted = Wanted(spec);
  return Merged(corpus, &term);
}

// The set of a value item (integer, real or user value) once constructed.
template <typename Item>
CSmartSet* ValueTermSet(CCorpus* corpus, Item* term) {
  ++s_termLookups;
  if (!term->Retrieve(0)) return EmptySet(corpus);
  return Merged(corpus, term);
}

// --- Patterns --------------------------------------------------------------

bool IsLoneAsterisk(const tagNLMATCHPATTERN& pattern) {
  return pattern.text[0] == '\x03' && pattern.text[1] == 0;
}

// The union of the sets of the words a pattern (wildcards as token bytes)
// matches.
CSmartSet* WildTermSet(CCorpus* corpus, const TermSpec& spec, const tagNLMATCHPATTERN& pattern) {
  ++s_termLookups;
  LanguageInfo* language = NeedLanguage(corpus);
  CTransaction* changes = corpus->GetChangesTransaction();
  CBTextTerm key(changes);
  key.Construct(changes, *spec.field);
  key.SetNormalized(reinterpret_cast<const char*>(pattern.lowKey),
                    std::min<unsigned>(pattern.lowLength, sizeof pattern.lowKey));
  CTermUnion united(corpus, spec);
  CTermWalk walk(corpus, CBTextTerm::ObjectID());
  walk.SkipTo(&key);
  for (CBTextTerm* term = walk.Current<CBTextTerm>(); term && term->m_fieldID == *spec.field;
       walk.Next(), term = walk.Current<CBTextTerm>()) {
    int position = 0;
    if (language->StrMatch(reinterpret_cast<const uint8_t*>(term->m_szTerm), &pattern, &position)) {
      term->m_wanted = Wanted(spec);
      united.Add(Merged(corpus, term));
    }
    if (position > 0) break;
  }
  return united.Finish();
}

}  // namespace

// --- Lookups for other parts of the server ---------------------------------
//
// Each evaluates a leaf of its own, of a text field with no flags, and
// takes the leaf's set.

CSmartSet* CCorpusQueries::GetTextTermSet(const tagCRPID* field, const char* word) {
  CACurrentCorpusItems current(m_pCorpus->GetItems());
  LanguageInfo* language = NeedLanguage(m_pCorpus);
  if (word == nullptr) word = "";
  CQueryTextNode node;
  language->ConvertStringToSortKey(word, static_cast<unsigned>(std::strlen(word)), 0, node.m_szKey,
                                   sizeof node.m_szKey, nullptr);
  node.SetField(*field, kFieldText, 0, 0, nullptr);
  node.GetTextTermSet(m_pCorpus);
  CSmartSet* set = node.TakeHitSet();
  return set ? set : EmptySet(m_pCorpus);
}

CSmartSet* CCorpusQueries::GetWildTermSet(const tagCRPID* field, const char* pattern) {
  CACurrentCorpusItems current(m_pCorpus->GetItems());
  LanguageInfo* language = NeedLanguage(m_pCorpus);
  CQueryWildNode node;
  language->CreateMatchPattern(pattern ? pattern : "", 0, false, &node.m_pattern);
  node.SetField(*field, kFieldText, 0, 0, nullptr);
  node.GetWildTermSet(m_pCorpus);
  CSmartSet* set = node.TakeHitSet();
  return set ? set : EmptySet(m_pCorpus);
}

// --- Leaves of a query tree ------------------------------------------------

namespace {

// What a leaf asks of its set.
TermSpec SpecOf(const CQueryTreeNode* node) {
  TermSpec spec;
  spec.field = &node->m_id;
  spec.frequencies = (node->m_wOperator & QNF_FREQUENCIES) ? 1 : 0;
  spec.offsets = (node->m_wOperator & QNF_OFFSETS) ? 1 : 0;
  spec.flagged = (node->m_wOperator & 0xFF00) != 0;
  spec.level = &node->m_levelId;
  return spec;
}

// The same for a leaf whose items have no frequencies or offsets.
TermSpec PlainSpecOf(const CQueryTreeNode* node) {
  TermSpec spec;
  spec.field = &node->m_id;
  spec.level = &node->m_levelId;
  return spec;
}

// The sets of the items of one kind from the lower bound on, while
// `within` holds, united; with an exclusive lower bound an item equal to it
// (`atLow`) is passed over.
template <typename Item, typename AtLow, typename Within>
CSmartSet* WalkRange(CCorpus* corpus, const TermSpec& spec, const Item& key, bool lowInclusive,
                     AtLow atLow, Within within) {
  ++s_termLookups;
  CTermUnion united(corpus, spec);
  CTermWalk walk(corpus, Item::ObjectID());
  walk.SkipTo(&key);
  Item* item = walk.Current<Item>();
  if (item && !lowInclusive && item->m_fieldID == *spec.field && atLow(*item)) {
    walk.Next();
    item = walk.Current<Item>();
  }
  for (; item && item->m_fieldID == *spec.field && within(*item);
       walk.Next(), item = walk.Current<Item>()) {
    if constexpr (std::is_same_v<Item, CBTextTerm>) item->m_wanted = Wanted(spec);
    united.Add(Merged(corpus, item));
  }
  return united.Finish();
}

}  // namespace

uint32_t CQueryTreeNode::TermLookups() { return s_termLookups; }
uint32_t CQueryTreeNode::TermUnions() { return s_termUnions; }

void CQueryTextNode::GetTextTermSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  SetHitSet(TextTermSet(corpus, SpecOf(this), reinterpret_cast<const char*>(m_szKey)));
}

void CQueryWildNode::GetWildTermSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  if (IsLoneAsterisk(m_pattern)) {
    // The field itself: every record that holds it; nothing where only
    // frequencies are wanted (a rank node above, no word proximity).
    ++s_termLookups;
    if ((m_wOperator & QNF_FREQUENCIES) && !(m_wOperator & QNF_OFFSETS)) return;
    GetFieldSet(corpus);
    return;
  }
  SetHitSet(WildTermSet(corpus, SpecOf(this), m_pattern));
}

void CQueryLongNode::GetLongTermSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CTransaction* changes = corpus->GetChangesTransaction();
  CBLongTerm term(changes);
  term.Construct(changes, m_id, m_lValue);
  SetHitSet(ValueTermSet(corpus, &term));
}

void CQueryDoubleNode::GetDoubleTermSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CTransaction* changes = corpus->GetChangesTransaction();
  CBDoubleTerm term(changes);
  term.Construct(changes, m_id, m_dValue);
  SetHitSet(ValueTermSet(corpus, &term));
}

void CQueryUserNode::GetUserTermSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CTransaction* changes = corpus->GetChangesTransaction();
  CBUserTerm term(changes);
  term.Construct(changes, m_id, m_abValue, std::min<unsigned>(m_cbValue, sizeof m_abValue));
  SetHitSet(ValueTermSet(corpus, &term));
}

void CQueryLongWildNode::GetLongWildTermSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CTransaction* changes = corpus->GetChangesTransaction();
  CBLongTerm key(changes);
  key.Construct(changes, m_id, m_lLow);
  const int32_t high = m_lHigh;
  const uint32_t mask = static_cast<uint32_t>(m_lMask);
  const uint32_t value = static_cast<uint32_t>(m_lValue);
  // Every value from the lowest the pattern can match to the highest is
  // visited; those with the pattern's fixed digits contribute.
  ++s_termLookups;
  const TermSpec spec = PlainSpecOf(this);
  CTermUnion united(corpus, spec);
  CTermWalk walk(corpus, CBLongTerm::ObjectID());
  walk.SkipTo(&key);
  for (CBLongTerm* term = walk.Current<CBLongTerm>();
       term && term->m_fieldID == m_id && term->m_value <= high;
       walk.Next(), term = walk.Current<CBLongTerm>()) {
    if ((static_cast<uint32_t>(term->m_value) & mask) == value) united.Add(Merged(corpus, term));
  }
  SetHitSet(united.Finish());
}

void CQueryTextRangeNode::GetTextRangeSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CTransaction* changes = corpus->GetChangesTransaction();
  CBTextTerm key(changes);
  key.Construct(changes, m_id);
  const char* low = reinterpret_cast<const char*>(m_szLowKey);
  key.SetNormalized(low, static_cast<unsigned>(strnlen(low, kNameKeySize - 1)));
  const char* high = reinterpret_cast<const char*>(m_szHighKey);
  const bool highInclusive = m_bHighInclusive != 0;
  SetHitSet(WalkRange(
      corpus, SpecOf(this), key, m_bLowInclusive != 0,
      [&](const CBTextTerm& t) { return std::strcmp(t.m_szTerm, key.m_szTerm) == 0; },
      [&](const CBTextTerm& t) {
        const int order = std::strcmp(t.m_szTerm, high);
        return order < 0 || (order == 0 && highInclusive);
      }));
}

void CQueryLongRangeNode::GetLongRangeSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CTransaction* changes = corpus->GetChangesTransaction();
  CBLongTerm key(changes);
  key.Construct(changes, m_id, m_lLow);
  const int32_t low = m_lLow, high = m_lHigh;
  const bool highInclusive = m_bHighInclusive != 0;
  SetHitSet(WalkRange(
      corpus, PlainSpecOf(this), key, m_bLowInclusive != 0,
      [&](const CBLongTerm& t) { return t.m_value == low; },
      [&](const CBLongTerm& t) {
        return t.m_value < high || (t.m_value == high && highInclusive);
      }));
}

void CQueryDoubleRangeNode::GetDoubleRangeSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CTransaction* changes = corpus->GetChangesTransaction();
  CBDoubleTerm key(changes);
  key.Construct(changes, m_id, m_dLow);
  const double low = m_dLow, high = m_dHigh;
  const bool highInclusive = m_bHighInclusive != 0;
  SetHitSet(WalkRange(
      corpus, PlainSpecOf(this), key, m_bLowInclusive != 0,
      [&](const CBDoubleTerm& t) { return t.m_value == low; },
      [&](const CBDoubleTerm& t) {
        return t.m_value < high || (t.m_value == high && highInclusive);
      }));
}

void CQueryUserRangeNode::GetUserRangeSet(CCorpus* corpus) {
  CACurrentCorpusItems current(corpus->GetItems());
  CTransaction* changes = corpus->GetChangesTransaction();
  const unsigned lowLength = std::min<unsigned>(m_cbLow, sizeof m_abLow);
  const unsigned highLength = std::min<unsigned>(m_cbHigh, sizeof m_abHigh);
  CBUserTerm key(changes);
  key.Construct(changes, m_id, m_abLow, lowLength);
  const uint8_t* low = m_abLow;
  const uint8_t* high = m_abHigh;
  const bool highInclusive = m_bHighInclusive != 0;
  auto compare = [](const CBUserTerm& t, const uint8_t* bytes, unsigned length) {
    return LanguageInfo::Compare(t.m_value.Bytes(), t.m_value.m_length, bytes, length);
  };
  SetHitSet(WalkRange(
      corpus, PlainSpecOf(this), key, m_bLowInclusive != 0,
      [&](const CBUserTerm& t) { return compare(t, low, lowLength) == 0; },
      [&](const CBUserTerm& t) {
        const int order = compare(t, high, highLength);
        return order < 0 || (order == 0 && highInclusive);
      }));
}
