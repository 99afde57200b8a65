// Term items: the index of a corpus, one item per field and value with the
// set of records in which the value occurs. A transaction's set holds only
// the records that transaction wrote; the set as a transaction sees it is
// its own set over what the chain below it holds, less the records it
// rewrote (its local universe).
#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/objects/objecterrors.h"
#include "server4/sets/set.h"
#include "server4/sets/setcode.h"
#include "server4/sets/smartset.h"
#include "shared/exception.h"

namespace {

// A term's records are combined in two ways, both of the form (older set - rewritten records) +
// newer set. For reading, MergeSet walks down the parent chain by recursion and merges on the way
// back up, using the item itself as the cursor: Retrieve overwrites its handles and count, which
// are saved first and restored afterwards. For a commit, TermCommit looks the term up in the
// parent and merges, copies or removes its entry. Which set frees its streams is decided by
// release flags, so their order relative to the restoring of handles matters.
constexpr unsigned kTermDisplaySize = 128;

// The transaction where the item's copy was found, or its owner when none is noted. Set handles
// have to be opened there, and the result can be null when neither is set.
CTransaction* Home(CCorpusItem* item) {
  return item->GetFoundIn() ? item->GetFoundIn() : item->GetOwner();
}

// A new unopened smart set; out of memory raises.
CSmartSet* NewSmartSet() {
  auto* set = new CSmartSet;
  if (!set) CException::Throw(1, false, kPlaceTermMergeMemory, kMsgOutOfMemory);
  return set;
}

// (below - U) + mine into a new smart set in `target`, U being the local
// universe of `own` (the records it rewrote). The universe is given back
// whatever happens.
template <typename Mine>
CSmartSet* MergeOver(CTransaction* target, CTransaction* own, CSmartSet* below, Mine* mine) {
  // Example: below {1, 2, 3}, universe {2, 4} and mine {4} give {1, 3, 4}. Record 2 was rewritten
  // without the term and drops out; record 4 comes from the newer set. The empty set stands in
  // when the transaction has no local universe.
  Set none;
  none.Construct(own, static_cast<const VHANDLE*>(nullptr));
  Set* universe = CTransactionLocalSets(own).GetLocalUniverseSet(1);
  std::unique_ptr<CSmartSet> merged;
  try {
    merged.reset(NewSmartSet());
    if constexpr (std::is_same_v<Mine, CSmartSet>) {
      // Two smart sets merge as such, frequencies and offsets included; the other branch uses the
      // base class's merge for plain record sets.
      merged->Construct(target, below, mine, universe ? universe : &none);
    } else {
      merged->Set::Construct(target, below, mine, universe ? universe : &none);
    }
  } catch (...) {
    if (universe) CTransactionLocalSets(own).ReleaseLocalUniverseSet(universe);
    throw;
  }
  if (universe) CTransactionLocalSets(own).ReleaseLocalUniverseSet(universe);
  // The merged set is a temporary result that no item refers to, so its streams are to go with it.
  merged->setRelease(1);
  return merged.release();
}

// An older copy's set, opened on the copy's own streams because the caller
// asked in that copy's transaction, is only read on the way to the merged
// set: its streams stay with the copy.
void KeepOlderCopy(CSmartSet* below, const VHANDLE& stored) {
  // A set that was merged on the way has a handle of its own, fails this comparison and keeps its
  // release flag, so its temporary streams are still freed.
  if (below && below->getHandle() == stored) below->setRelease(0);
}

// The three kinds whose set is a plain record set.
template <typename T>
CSmartSet* PlainMergeSet(T* self, CTransaction* target) {
  CTransaction* own = Home(self);
  CTransaction* parent = own ? own->GetParent() : nullptr;
  // Handle and count are saved before Retrieve, which loads the older copy over them.
  const VHANDLE mine = self->m_hSet;
  const uint32_t count = self->m_count;
  auto restore = [&] {
    self->SetFoundIn(own);
    self->m_hSet = mine;
    self->m_count = count;
  };
  if (parent) {
    CTransaction* owner = self->GetOwner();
    // With the parent as owner, Retrieve looks for the term from there downwards and so passes
    // over the copy at hand. The real owner is put back at once, whether or not something was
    // found.
    self->SetOwner(parent);
    const int found = self->Retrieve(0);
    self->SetOwner(owner);
    // A found copy without a set stream ends the walk: nothing is merged and the item's own set is
    // the result.
    if (found && self->m_hSet.page != 0) {
      // The item now stands for the older copy, so this call merges that copy with whatever lies
      // below it. It restores the item before returning, which leaves m_hSet at the older copy's
      // handle again.
      std::unique_ptr<CSmartSet> below(self->MergeSet(target));
      // This must come before restore, which replaces the older handle needed for the comparison
      // with the item's own.
      KeepOlderCopy(below.get(), self->m_hSet);
      restore();
      if (!below) return nullptr;
      Set ownSet;
      ownSet.Construct(own, &mine);
      return MergeOver(target, own, below.get(), &ownSet);
    }
  }
  restore();
  std::unique_ptr<CSmartSet> set(NewSmartSet());
  set->Set::Construct(own, &self->m_hSet, count);
  // When asked in the copy's own transaction, the result takes the stored stream with it when it
  // is deleted. A caller that wants the stream to stay has to clear the flag, as KeepOlderCopy
  // does during the walk.
  if (target == own) set->setRelease(1);
  return set.release();
}

// Whether a term whose set has `count` members keeps its entry in `parent`:
// memory transactions and replicas keep empty terms.
bool Keeps(uint32_t count, CTransaction* parent) {
  return count != 0 || parent->IsMemTransaction() || parent->IsReplica();
}

// Writes the parent's copy back with its merged set, or, when the set came
// out empty and the parent does not keep empty terms, removes its entry
// and frees the streams it now references.
void FinishOwnCopy(CCorpusItem* scratch, CTransaction* parent, uint16_t tree, uint32_t count) {
  scratch->SetOwner(parent);
  if (Keeps(count, parent)) {
    scratch->Update(tree);
  } else {
    scratch->SetFoundIn(parent);
    scratch->PhysicalRemove(tree);
  }
}

void MergePlainInto(CCorpusItem* selfItem, CCorpusItem* scratchItem, VHANDLE* selfSet,
                    VHANDLE* scratchSet, uint32_t* scratchCount, CTransaction* found,
                    CTransaction* child, CTransaction* parent, Set* removed, uint16_t tree) {
  (void)selfItem;
  // Example: parent {1, 2, 3}, child {3, 5} and removed {2, 3} give {1, 3, 5}. Record 3 is taken
  // out as an old version and comes back from the child.
  Set parentSet;
  parentSet.Construct(found, scratchSet);
  parentSet.setRelease(1);  // the parent's old stream goes with it
  // The child's set is only read here, so no release is asked for and its stream is left to the
  // child.
  Set childSet;
  childSet.Construct(child, selfSet);
  Set none;
  none.Construct(parent, static_cast<const VHANDLE*>(nullptr));
  Set merged;
  merged.Construct(parent, &parentSet, &childSet, removed ? removed : &none);
  *scratchSet = merged.getHandle();
  *scratchCount = merged.Order();
  // The new handle and count are in the scratch item by now, as Update stores what it holds. The
  // parent's old stream goes when parentSet leaves scope, after the entry has been switched to the
  // merged one.
  FinishOwnCopy(scratchItem, parent, tree, *scratchCount);
}

void MergeTextInto(CBTextTerm* self, CBTextTerm* scratch, CTransaction* found,
                   CTransaction* child, CTransaction* parent, Set* removed, uint16_t tree) {
  // The same merge as for plain sets, but over three streams that must stay in step: records,
  // frequencies and offsets.
  CSmartSet parentSet;
  parentSet.Construct(found, &scratch->m_hSet, &scratch->m_hFrequencies, &scratch->m_hOffsets,
                      CSetCode::kUnknownCount);
  parentSet.setRelease(1);
  CSmartSet childSet;
  childSet.Construct(child, &self->m_hSet, &self->m_hFrequencies, &self->m_hOffsets,
                     CSetCode::kUnknownCount);
  Set none;
  none.Construct(parent, static_cast<const VHANDLE*>(nullptr));
  CSmartSet merged;
  merged.Construct(parent, &parentSet, &childSet, removed ? removed : &none);
  scratch->m_hSet = merged.getHandle();
  // A merged set without such a stream stores the null handle. Leaving the old handle would make
  // the entry refer to a stream that goes with parentSet.
  scratch->m_hFrequencies =
      merged.FrequencyStream() ? merged.FrequencyStream()->getHandle() : g_vhNull;
  scratch->m_hOffsets = merged.OffsetStream() ? merged.OffsetStream()->getHandle() : g_vhNull;
  scratch->m_count = merged.Order();
  FinishOwnCopy(scratch, parent, tree, scratch->m_count);
}

// Carries one term of a child transaction into its parent. What happens depends on the item's
// status and on whether the parent itself has an entry; one found further down the chain does not
// count as the parent's. The scratch item holds the parent's copy throughout, and the version
// argument is not used.
template <typename T>
void TermCommit(CCorpusItem* item, uint16_t tree, CTransaction* parent, uint32_t,
                CCorpusItem* scratchItem, Set* removed) {
  auto* self = static_cast<T*>(item);
  auto* scratch = static_cast<T*>(scratchItem);
  const BITEMDESCRIPTOR& d = self->Tree(tree);
  CTransaction* child = Home(self);
  // The lookup goes by key, so the scratch item needs the term's key and the parent as owner
  // before logicalRetrieve.
  scratch->CopyKeyFrom(d, *self);
  scratch->SetOwner(parent);
  CTransaction* found = CTransactionItems(parent).logicalRetrieve(d, scratch);
  const bool own = found == parent;
  scratch->SetFoundIn(found);
  const uint16_t status = self->GetObjectStatusWord();
  if (status == kStatusParentRemoved) {
    // Both removal states act on the parent's own entry alone; when the term was found elsewhere
    // or not at all, nothing is done.
    if (own) scratch->PhysicalRemove(tree);
  } else if (status == kStatusRemoved) {
    if (own) scratch->Remove(tree);
  } else if (own) {
    if constexpr (std::is_same_v<T, CBTextTerm>) {
      MergeTextInto(self, scratch, found, child, parent, removed, tree);
    } else {
      MergePlainInto(self, scratch, &self->m_hSet, &scratch->m_hSet, &scratch->m_count, found,
                     child, parent, removed, tree);
    }
  } else if (Keeps(self->m_count, parent)) {
    // With no entry in the parent there is nothing to merge, so the child's set goes over as it
    // stands. An entry further down stays untouched, since a transaction's set holds just its own
    // records and MergeSet combines them when reading.
    self->CopyToTransaction(parent, tree);
  }
  // Whichever branch ran, the item again refers to the child's copy.
  self->SetFoundIn(child);
}

template <typename T>
CORPUSITEMOPS TermOps() {
  // Terms share the general item operations and replace the commit alone, since that is where
  // their sets have to be merged.
  CORPUSITEMOPS ops = g_CorpusItemOps;
  ops.commit = &TermCommit<T>;
  return ops;
}
const CORPUSITEMOPS kDoubleTermOps = TermOps<CBDoubleTerm>();
const CORPUSITEMOPS kLongTermOps = TermOps<CBLongTerm>();
const CORPUSITEMOPS kUserTermOps = TermOps<CBUserTerm>();
const CORPUSITEMOPS kTextTermOps = TermOps<CBTextTerm>();

}  // namespace

// --- kind 5 ---

CBDoubleTerm::CBDoubleTerm() : CBDoubleTerm(nullptr) {}
CBDoubleTerm::CBDoubleTerm(CTransaction* t) : CCorpusItem(5, t), m_hSet{} {
  SetOps(&kDoubleTermOps);
}

// Sets the owner and the key, but leaves the set handle and the count as they were; the item still
// has to be retrieved or filled.
void CBDoubleTerm::Construct(CTransaction* transaction, const SCrpID& field, double value) {
  m_pOwner = transaction;
  m_fieldID = field;
  m_value = value;
}

CSmartSet* CBDoubleTerm::MergeSet(CTransaction* target) { return PlainMergeSet(this, target); }

// --- kind 6 ---

CBLongTerm::CBLongTerm() : CBLongTerm(nullptr) {}
CBLongTerm::CBLongTerm(CTransaction* t) : CCorpusItem(6, t), m_hSet{} { SetOps(&kLongTermOps); }

void CBLongTerm::Construct(CTransaction* transaction, const SCrpID& field, int32_t value) {
  m_pOwner = transaction;
  m_fieldID = field;
  m_value = value;
}

CSmartSet* CBLongTerm::MergeSet(CTransaction* target) { return PlainMergeSet(this, target); }

// --- kind 7 ---

CBUserTerm::CBUserTerm() : CBUserTerm(nullptr) {}
CBUserTerm::CBUserTerm(CTransaction* t) : CCorpusItem(7, t), m_valueBytes{}, m_hSet{} {
  m_value.SetNull();
  SetOps(&kUserTermOps);
}

void CBUserTerm::Construct(CTransaction* transaction, const SCrpID& field,
                           const unsigned char* value, unsigned length) {
  m_pOwner = transaction;
  m_fieldID = field;
  SetValue(value, length);
}

void CBUserTerm::SetValue(const unsigned char* bytes, unsigned length) {
  // A longer value is cut to the size of the buffer, so two values that agree up to there become
  // the same key. A null pointer gives length 0 whatever length was passed.
  const unsigned n = bytes ? std::min<unsigned>(length, sizeof m_valueBytes) : 0;
  if (n) std::memcpy(m_value.Bytes(), bytes, n);
  m_value.m_length = static_cast<uint16_t>(n);
}

CSmartSet* CBUserTerm::MergeSet(CTransaction* target) { return PlainMergeSet(this, target); }

// --- kind 8 ---

CBTextTerm::CBTextTerm() : CBTextTerm(nullptr) {}
CBTextTerm::CBTextTerm(CTransaction* t)
    : CCorpusItem(8, t), m_hSet{}, m_hFrequencies{}, m_hOffsets{} {
  SetOps(&kTextTermOps);
}

// The word is set separately, and after this call, because SetTerm takes the language from the
// owner.
void CBTextTerm::Construct(CTransaction* transaction, const SCrpID& field) {
  m_pOwner = transaction;
  m_fieldID = field;
}

// With a language the word is stored as its sort key, otherwise as its own bytes cut to
// kNameKeySize - 1. Both sides of a lookup must use the same form, or the keys will not match.
void CBTextTerm::SetTerm(const char* word) {
  if (word == nullptr) word = "";
  LanguageInfo* language = m_pOwner ? m_pOwner->GetLanguageInfo() : nullptr;
  if (language) {
    language->ConvertStringToSortKey(word, static_cast<unsigned>(std::strlen(word)), 0,
                                     reinterpret_cast<uint8_t*>(m_szTerm), kNameKeySize, nullptr);
  } else {
    SetNormalized(word, static_cast<unsigned>(strnlen(word, kNameKeySize - 1)));
  }
}

void CBTextTerm::SetNormalized(const char* key, unsigned length) {
  // Takes a key already in stored form, so no language is applied. One byte is kept back for the
  // closing zero, and a null key becomes the empty term.
  const unsigned n = key ? std::min(length, kNameKeySize - 1) : 0;
  if (n) std::memcpy(m_szTerm, key, n);
  m_szTerm[n] = 0;
}

// The caller's buffer must hold kTermDisplaySize (128) bytes, because the last byte is written
// even for a short term.
void CBTextTerm::GetTerm(char* out) {
  if (out == nullptr) return;
  LanguageInfo* language = m_pOwner ? m_pOwner->GetLanguageInfo() : nullptr;
  if (language) {
    language->ConvertSortKeyToString(reinterpret_cast<const uint8_t*>(m_szTerm), out,
                                     kTermDisplaySize, 1);
  } else {
    const size_t n = strnlen(m_szTerm, kTermDisplaySize - 1);
    std::memcpy(out, m_szTerm, n);
    out[n] = 0;
  }
  // Ends the text even when the conversion above has filled the whole buffer.
  out[kTermDisplaySize - 1] = 0;
}

// The walk is that of PlainMergeSet, with frequencies and offsets carried along when m_wanted asks
// for them.
CSmartSet* CBTextTerm::MergeSet(CTransaction* target) {
  CTransaction* own = Home(this);
  CTransaction* parent = own ? own->GetParent() : nullptr;
  const VHANDLE set = m_hSet;
  // A stream that is not wanted is replaced by the null handle here, and restore writes that same
  // null back, so the item does not regain the handle after the call.
  const VHANDLE frequencies = (m_wanted & kTermWantFrequencies) ? m_hFrequencies : g_vhNull;
  const VHANDLE offsets = (m_wanted & kTermWantOffsets) ? m_hOffsets : g_vhNull;
  const uint32_t count = m_count;
  auto restore = [&] {
    m_pFoundIn = own;
    m_hSet = set;
    m_hFrequencies = frequencies;
    m_hOffsets = offsets;
    m_count = count;
  };
  if (parent) {
    CTransaction* owner = m_pOwner;
    m_pOwner = parent;
    const int found = Retrieve(0);
    m_pOwner = owner;
    if (found && m_hSet.page != 0) {
      std::unique_ptr<CSmartSet> below(MergeSet(target));
      // As in PlainMergeSet, the comparison needs the older copy's handle and so has to precede
      // restore.
      KeepOlderCopy(below.get(), m_hSet);
      restore();
      if (!below) return nullptr;
      CSmartSet ownSet;
      // Opened from the saved handles in the transaction that holds them; the count is left
      // unknown.
      ownSet.Construct(own, &set, &frequencies, &offsets, CSetCode::kUnknownCount);
      return MergeOver(target, own, below.get(), &ownSet);
    }
  }
  restore();
  std::unique_ptr<CSmartSet> result(NewSmartSet());
  // A term with no set stream gives an empty set in the target, built through the base class
  // because there are no streams to open.
  if (m_hSet.page == 0) {
    result->Set::Construct(target, static_cast<const VHANDLE*>(nullptr));
    return result.release();
  }
  result->Construct(own, &m_hSet, &m_hFrequencies, &m_hOffsets, count);
  if (target == own) result->setRelease(1);
  return result.release();
}
