/*
 * Turns a page's description into include entries and keeps the binder sets they select: one set
 * for each include, a view set that unites them and a partition set taken from the view. New sets
 * are built into pending slots, then either committed to the live slots or rolled back, so a
 * failed build leaves the shown sets as they were. Includes come before the view and the view
 * before the partitions, because each step reads the result of the one before. Contents tagging
 * prepares the binder's pages in this way, installs them together and then sends the notices.
 */
#include "server4/query/page.h"

#include <cstring>
#include <new>
#include <vector>

#include "absrv4sb.h"
#include "server4/objects/corpusitem.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/binder.h"
#include "server4/query/pageparser.h"
#include "server4/query/queryerrors.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

// Test seam: called after a page's view set is built aside, so that a test
// can fail a page build there. Null outside tests.
void (*g_pfnAfterViewSetBuild)(CPage* page) = nullptr;

// Used by Construct for a null or empty description. It gives one include with the universe flag,
// so the view is a copy of the full set, with the tag and the full text selected and highlighting
// on.
const char CPage::s_szDefaultDescription[] = "[include: [universe][tag][fulltext][highlight]]";

namespace {

constexpr uint16_t kHeadingTree = 0;

// A null id counts as zero, so callers test once for having no partition in force.
bool IsZero(const tagCRPID* id) {
  return !id || (id->part[0] == 0 && id->part[1] == 0 && id->part[2] == 0 && id->part[3] == 0);
}

// Being noreturn, it lets a caller use the pointer it has just tested without a further branch.
[[noreturn]] void ThrowMemory() {
  CException::Throw(1, false, kPlacePageMemory, kMsgOutOfMemory);
}

// A union of sets collected step by step with the corpus's AddSet, which
// takes the old union and returns the new one; whatever is held when the
// scope ends is deleted.
class CUnion {
 public:
  // A null m_pSet stands for the empty union, so nothing is allocated until a source is added.
  explicit CUnion(CCorpus* corpus) : m_pCorpus(corpus) {}
  ~CUnion() { delete m_pSet; }
  CUnion(const CUnion&) = delete;
  CUnion& operator=(const CUnion&) = delete;

  // The source stays the caller's, while the old union is used up by AddSet and must not be
  // touched afterwards. A null source is skipped.
  void Add(CBasicSet* source) {
    if (!source) return;
    m_pSet = m_pCorpus->Sets().AddSet(m_pSet, source);
  }
  // Adds a temporary set of the caller's and deletes it.
  void AddTemporary(CBasicSet* source) {
    // Takes ownership before adding, so the temporary is also deleted when AddSet throws.
    TAIAutoDelete<CBasicSet> held(source);
    Add(source);
  }
  CBasicSet* Get() const { return m_pSet; }
  // Hands the union to the caller and clears the member, so the destructor does not delete it. The
  // result is null when no source was added, and Adopt makes an empty set of that.
  CBasicSet* Release() {
    CBasicSet* set = m_pSet;
    m_pSet = nullptr;
    return set;
  }

 private:
  CCorpus* m_pCorpus;
  CBasicSet* m_pSet = nullptr;
};

// A new owning binder set over a temporary set; the set is deleted when the
// binder set cannot be made.
CBinderSet* Adopt(CBinder* binder, CBasicSet* set) {
  // Null becomes an empty binder set, so an include that selects nothing still has a set to count
  // and search.
  if (!set) return binder->CreateEmptySet();
  TAIAutoDelete<CBasicSet> held(set);
  CBinderSet* made = binder->AddNewSet(set, 1);
  if (!made) ThrowMemory();
  // The binder set owns the set from here on. Cancelling any earlier would lose the set if
  // AddNewSet failed or threw.
  held.Cancel();
  return made;
}

// A place and state of SRV_GETLOCATION from FindTumbler's result and ordinal.
void Locate(CBinderSet* set, const CTumbler& t, uint32_t* place, uint16_t* state) {
  // Places count from 1. State 1 means the tumbler is a member at that place, 2 that it lies after
  // the member at that place, and 0 that it lies before the first. A missing or empty set gives
  // place 0 with state 2.
  if (!set) {
    *place = 0;
    *state = 2;
    return;
  }
  uint32_t ordinal = 0;
  // A negative result names the member before the tumbler, a positive one the member after it. For
  // a tumbler between ordinals 2 and 3, a negative result with 2 gives 2 + 1 = 3 and a positive
  // one with 3 gives 3, so both name the same place.
  const int r = set->FindTumbler(&t, &ordinal);
  if (r == 0) {
    *state = 1;
    *place = ordinal + 1;
  } else if (r < 0) {
    *state = 2;
    *place = set->GetCount() == 0 ? 0 : ordinal + 1;
  } else if (ordinal != 0) {
    *state = 2;
    *place = ordinal;
  } else {
    *state = 0;
    *place = 1;
  }
}

}  // namespace

// --- Selects and include entries ------------------------------------------------

uint32_t CSelect::GetCount() const {
  // The parameter bytes hold either a number, lowest byte first, or a field id, depending on the
  // kind of select. The bytes 0, 1, 0, 0 read as 256.
  return static_cast<uint32_t>(m_parameter[0]) | static_cast<uint32_t>(m_parameter[1]) << 8 |
         static_cast<uint32_t>(m_parameter[2]) << 16 | static_cast<uint32_t>(m_parameter[3]) << 24;
}

void CSelect::SetCount(uint32_t count) {
  for (int i = 0; i < 4; ++i) m_parameter[i] = static_cast<uint8_t>(count >> (8 * i));
}

tagCRPID CSelect::GetFieldID() const {
  tagCRPID id;
  // Copied byte by byte, because the parameter is a byte array and need not be aligned for an id.
  memcpy(&id, m_parameter, sizeof id);
  return id;
}

// The loop ends because deleting a select takes it off the list, so GetHead moves on to the next.
// The include's binder sets are not dropped here; the page does that.
CIncludeSet::~CIncludeSet() {
  while (CSelect* select = m_selects.GetHead()) delete select;
}

// Appends at the tail, so the selects keep the order of the description. The include owns the new
// select and deletes it in its destructor.
CSelect* CIncludeSet::AddSelect(tagHEAP* heap) {
  auto* select = new (heap, 0) CSelect;
  m_selects.AddAtTail(select);
  ++m_selectCount;
  return select;
}

// --- The description ---------------------------------------------------------------

uint16_t PageMessageFunc(uintptr_t data, CParserToolBase* parser, int code, int phase,
                         const char*, unsigned, unsigned, unsigned count, PARAMINFO* params) {
  // The parser calls this for each element in both passes of ParseDescription, with the page as
  // its data.
  auto* page = reinterpret_cast<CPage*>(data);
  if (phase != 0) return 0;
  // This check stands before the filling test, so a named field already fails in the counting
  // pass, before any include is allocated.
  if (code == CPageParser::PP_FIELD && count > 0 && params[0].kind != PT_ID) {
    // A field is named by its id only: a name is not looked up.
    parser->SyntaxError(CPageParser::PPE_INCLUDE, params[0].start, params[0].length);
  }
  if (code == CPageParser::PP_INCLUDE) {
    // Counts in both passes. While filling, the count is also the place of the current include
    // plus one: at the second include it is 2, and the options that follow go to m_pIncludes[1].
    ++page->m_includeCount;
    return 0;
  }
  // In the counting pass there is no array yet, so nothing below may run.
  if (!page->m_fFilling) return 0;
  // The sort option stands outside every include.
  if (code == CPageParser::PP_RELEVANCE) {
    page->m_fSortByRelevance = 1;
    return 0;
  }
  if (page->m_includeCount == 0) return 0;

  CIncludeSet& entry = page->m_pIncludes[page->m_includeCount - 1];
  CSelect* select = nullptr;
  // The comparison needs the codes of all selects to lie between these two. A select code outside
  // the range would reach its case below with a null pointer.
  if (code >= CPageParser::PP_FULLTEXT && code <= CPageParser::PP_KWIC) {
    select = entry.AddSelect(page->GetCorpus() ? page->GetCorpus()->GetHeap() : nullptr);
  }
  // A number as a depth: raised to at least 1, and kept within 16 bits.
  auto depth = [&] {
    // No number or 0 gives 1, and 70000 gives 65535. BuildIncludeSets later lowers the depth
    // further to what the corpus has.
    const uint32_t n = count > 0 ? params[0].value.number : 0;
    return static_cast<uint16_t>(n < 1 ? 1 : n > 0xFFFF ? 0xFFFF : n);
  };
  switch (code) {
    case CPageParser::PP_UNIVERSE:
      entry.m_flags |= kIncludeUniverse;
      // Kept for the page as well as in the entry, whichever include names the universe.
      page->m_fUniverseIncluded = 1;
      break;
    case CPageParser::PP_TAGGED:
      entry.m_flags |= kIncludeTagged;
      break;
    case CPageParser::PP_NOTTAGGED:
      entry.m_flags |= kIncludeNotTagged;
      break;
    case CPageParser::PP_TOCTAGGED:
      entry.m_flags |= kIncludeTocTagged;
      break;
    case CPageParser::PP_RECONCILENEEDED:
      entry.m_flags |= kIncludeReconcileNeeded;
      break;
    case CPageParser::PP_RECONCILED:
      entry.m_flags |= kIncludeReconciled;
      break;
    case CPageParser::PP_HITRECORDS:
      entry.m_flags |= kIncludeHitRecords;
      // Set by the options that choose records by their hits, so a single such include marks the
      // whole page.
      page->m_fDependsOnHits = 1;
      break;
    case CPageParser::PP_HITPARTS:
      entry.m_flags |= kIncludeHitParts;
      page->m_fDependsOnHits = 1;
      break;
    case CPageParser::PP_HITPARTHEADINGS:
      entry.m_flags |= kIncludeHitPartHeadings;
      page->m_fDependsOnHits = 1;
      break;
    case CPageParser::PP_HITTOC:
      entry.m_flags |= kIncludeHitToc;
      entry.m_depth = depth();
      page->m_fDependsOnHits = 1;
      break;
    case CPageParser::PP_TOC:
      entry.m_flags |= kIncludeToc;
      entry.m_depth = depth();
      break;
    case CPageParser::PP_FULLTEXT:
      select->m_kind = kSelectFullText;
      break;
    case CPageParser::PP_BRANCHINFO:
      select->m_kind = kSelectBranchInfo;
      break;
    case CPageParser::PP_HITCOUNT:
      select->m_kind = kSelectHitCount;
      // A hit count changes what is shown for a record and not which records are listed, so it
      // sets this flag and leaves m_fDependsOnHits alone.
      page->m_fShowsQueryResults = 1;
      break;
    case CPageParser::PP_RELEVANCEWT:
      select->m_kind = kSelectRelevanceWeight;
      break;
    case CPageParser::PP_TAG:
      select->m_kind = kSelectTag;
      break;
    case CPageParser::PP_TOCTAG:
      select->m_kind = kSelectTocTag;
      break;
    case CPageParser::PP_HEADING:
      select->m_kind = kSelectHeading;
      break;
    case CPageParser::PP_FULLHEADING:
      select->m_kind = kSelectFullHeading;
      break;
    case CPageParser::PP_ISRECONCILENEEDED:
      select->m_kind = kSelectIsReconcileNeeded;
      break;
    case CPageParser::PP_ISRECONCILED:
      select->m_kind = kSelectIsReconciled;
      break;
    case CPageParser::PP_FIELD:
      select->m_kind = kSelectField;
      // The id was checked to be one at the top, so its bytes can be copied as they are.
      // GetFieldID reads them back.
      if (count > 0) memcpy(select->m_parameter, &params[0].value.id, sizeof select->m_parameter);
      break;
    case CPageParser::PP_KWIK:
    case CPageParser::PP_KWIC:
      select->m_kind = kSelectKwic;
      // The number goes into the same bytes that a field select uses for its id; without a number
      // it is 0.
      select->SetCount(count > 0 ? params[0].value.number : 0);
      entry.m_fKeywordInContext = 1;
      page->m_fShowsQueryResults = 1;
      break;
    case CPageParser::PP_PARTITION:
      // A flag of the page and not of the include. BuildPartitions reads it together with the
      // binder's partition id.
      page->m_fPartition = 1;
      break;
    case CPageParser::PP_HIGHLIGHT:
      entry.m_fHighlight = 1;
      page->m_fShowsQueryResults = 1;
      break;
    default:
      break;
  }
  return 0;
}

// Reads the text twice: the first pass checks it and counts the includes, the second fills an
// array of exactly that size. After a throw the page has no includes, so a caller that wants the
// old ones back must have set them aside.
void CPage::ParseDescription(const char* text) {
  DeleteIncludes();
  m_fSortByRelevance = m_fUniverseIncluded = m_fDependsOnHits = m_fShowsQueryResults = 0;
  m_fPartition = 0;
  CPageParser parser;
  parser.SetMessageHandler(&PageMessageFunc, reinterpret_cast<uintptr_t>(this));
  auto pass = [&] {
    // Either pass can fail, and the position of the error goes along with the message.
    if (const int error = parser.Parse(text)) {
      CException::Throw(1, false, kPlacePageParse, CPageParser::ErrorToMessage(error),
                        parser.GetErrorPosition());
    }
  };
  try {
    m_fFilling = 0;
    m_includeCount = 0;
    pass();
    // Without an include no array is made, and the view is then built as an empty set.
    if (m_includeCount) {
      tagHEAP* heap = GetCorpus() ? GetCorpus()->GetHeap() : nullptr;
      m_pIncludes = new (heap, 0) CIncludeSet[m_includeCount];
    }
    m_fFilling = 1;
    // Back to 0, because the handler counts the includes again and uses the count as its index.
    m_includeCount = 0;
    pass();
  } catch (...) {
    DeleteIncludes();
    throw;
  }
}

// Frees the entries and their selects but not their binder sets. Free and ChangeDescription drop
// those first, since the pointers to them go with the array.
void CPage::DeleteIncludes() {
  delete[] m_pIncludes;
  m_pIncludes = nullptr;
  m_includeCount = 0;
  m_fFilling = 0;
}

// --- Life cycle ---------------------------------------------------------------------

CPage::CPage() = default;

CPage::~CPage() {
  CHandleTable::Unregister(this);
  // These four sets must go before Free, which clears m_pBinder: without a binder, Drop forgets
  // the pointer and destroys nothing. Free itself does not cover them.
  Drop(&m_pPendingTaggedSet);
  Drop(&m_pPendingLockedSet);
  Drop(&m_pTaggedSet);
  Drop(&m_pLockedSet);
  DropHeadingIterator();
  Free();
}

// Null until Construct has set the binder and again after Free, which is why the parsing code
// tests the corpus before asking for its heap.
CCorpus* CPage::GetCorpus() const { return m_pBinder ? m_pBinder->GetCorpus() : nullptr; }

// Parses before it touches the old description or the binder's page list, so a bad text leaves
// both as they were.
void CPage::Construct(CBinder* binder, const char* description) {
  m_pBinder = binder;
  const char* text = description && *description ? description : s_szDefaultDescription;
  try {
    ParseDescription(text);
    const size_t length = strlen(text);
    auto* copy = static_cast<char*>(HpAlloc(GetCorpus()->GetHeap(), length + 1, 0));
    memcpy(copy, text, length + 1);
    // The old text is freed after the copy is made, so the argument may point into it.
    HpFree(m_pszDescription);
    m_pszDescription = copy;
  } catch (...) {
    DeleteIncludes();
    // Without a binder the page counts as unconstructed, and a later Free will not try to take it
    // out of a list it never joined.
    m_pBinder = nullptr;
    throw;
  }
  if (!binder->HasPage(this)) binder->AddPage(this);
  // A throw from here on leaves the page in the binder with some sets pending. ChangeDescription
  // cleans that up in its handler, and Free would do so as well.
  BuildSets(binder->GetHitSet(), binder->GetPartitionHitSet(), binder->GetPartitionID());
  CommitSets();
}

// Builds the page anew with the old state held in a local struct. If anything throws, the old
// sets, flags and place in the binder's list come back and the exception goes on; otherwise the
// old state is destroyed at the end.
void CPage::ChangeDescription(const char* description) {
  CBinder* binder = m_pBinder;
  // What the page had, set aside untouched until the new description stands.
  struct Kept {
    char* description;
    CIncludeSet* includes;
    uint16_t includeCount;
    uint16_t dependsOnHits, showsQueryResults, partition, sortByRelevance, universeIncluded;
    CBinderSet* view;
    CBinderSet* partitionSet;
    CPage* next;  // the page it stood before in the binder's list
  } kept{m_pszDescription, m_pIncludes, m_includeCount, m_fDependsOnHits,
         m_fShowsQueryResults, m_fPartition, m_fSortByRelevance, m_fUniverseIncluded,
         m_pViewSet, m_pPartitionSet, nullptr};
  // Finds the page after this one: found turns true at this page and the next step records its
  // follower. With pages A, B and C and a change of B, that is C; for the last page it stays null.
  bool found = false;
  for (TDListIterator<CPage> it(binder->GetPageList()); CPage* p = it.Current(); ++it) {
    if (found) {
      kept.next = p;
      break;
    }
    found = p == this;
  }
  // Must come before m_pIncludes is cleared below, because the pending include sets are reached
  // through that array.
  RollbackSets();
  binder->RemovePage(this);
  // With these members cleared, Construct finds nothing to free, so what is held in kept stays
  // whole while the new description is tried.
  m_pszDescription = nullptr;
  m_pIncludes = nullptr;
  m_includeCount = 0;
  m_pViewSet = m_pPartitionSet = nullptr;
  try {
    Construct(binder, description);
  } catch (...) {
    // The new description's sets go; the old ones come back where they were.
    m_pBinder = binder;
    // Drop needs a binder and Construct may have cleared it, so the handler sets it again before
    // this call.
    RollbackSets();
    DestroySets();
    DeleteIncludes();
    HpFree(m_pszDescription);
    binder->RemovePage(this);
    m_pszDescription = kept.description;
    m_pIncludes = kept.includes;
    m_includeCount = kept.includeCount;
    // A parsed page keeps this flag at 1, so it follows from whether there were includes.
    m_fFilling = m_pIncludes ? 1 : 0;
    m_fDependsOnHits = kept.dependsOnHits;
    m_fShowsQueryResults = kept.showsQueryResults;
    m_fPartition = kept.partition;
    m_fSortByRelevance = kept.sortByRelevance;
    m_fUniverseIncluded = kept.universeIncluded;
    m_pViewSet = kept.view;
    m_pPartitionSet = kept.partitionSet;
    // Restores the old place in the list. A page without a follower was the last one.
    if (kept.next) {
      binder->GetPageList().AddBefore(kept.next, this);
    } else {
      binder->AddPage(this);
    }
    throw;
  }
  // The new description stands: the old one and its sets go.
  for (uint16_t i = 0; i < kept.includeCount; ++i) {
    // Deleting the array would lose these pointers without destroying the sets, so they are
    // dropped one by one first.
    Drop(&kept.includes[i].m_pSet);
    Drop(&kept.includes[i].m_pPendingSet);
  }
  delete[] kept.includes;
  Drop(&kept.view);
  Drop(&kept.partitionSet);
  HpFree(kept.description);
}

// Takes the page out of the binder first, then drops its sets while the binder can still destroy
// them. A second call finds null members and does nothing more.
void CPage::Free() {
  if (m_pBinder) {
    m_pBinder->RemovePage(this);
    RollbackSets();
    DestroySets();
  }
  DeleteIncludes();
  HpFree(m_pszDescription);
  m_pszDescription = nullptr;
  m_pBinder = nullptr;
}

// The binder destroys the set. Without one the pointer is merely forgotten, so sets must be
// dropped before m_pBinder is cleared.
void CPage::Drop(CBinderSet** slot) {
  if (m_pBinder) {
    m_pBinder->DestroySet(slot);
  } else {
    *slot = nullptr;
  }
}

void CPage::DropLockedSet() { Drop(&m_pLockedSet); }

// Installs the same sets as CommitSets but sends no notice, since it calls InstallViewSet and not
// CommitViewSets. The tagged and locked sets, which BuildSets does not make, are exchanged here
// too.
void CPage::CommitNoticeSets() {
  CommitIncludeSets();
  CommitPartitions();
  InstallViewSet();
  for (auto [slot, pending] : {std::pair{&m_pTaggedSet, &m_pPendingTaggedSet},
                               std::pair{&m_pLockedSet, &m_pPendingLockedSet}}) {
    // Null means that no new set was prepared, and the current one stays.
    if (!*pending) continue;
    Drop(slot);
    *slot = *pending;
    *pending = nullptr;
  }
}

// The counterpart of CommitNoticeSets: it drops what is pending and leaves the live sets alone.
void CPage::RollbackNoticeSets() {
  RollbackSets();
  Drop(&m_pPendingTaggedSet);
  Drop(&m_pPendingLockedSet);
}

// Code 0 reports count records added at position, 1 the same number removed there, and 2 that the
// page has to be read again, with both numbers 0. Without a binder nothing is sent.
void CPage::Notify(uint32_t code, uint32_t position, uint32_t count) {
  if (m_pBinder) m_pBinder->Notify(this, code, position, count);
}

// --- Set building -----------------------------------------------------------------

void CPage::BuildSets(CBinderSet* hits, CBinderSet* partitionHits, const tagCRPID* partition) {
  // The order matters: the view unites the include sets just built, and the partitions are cut
  // from the pending view. If a step throws, earlier results stay pending until RollbackSets or
  // the next build drops them.
  BuildIncludeSets(hits, partitionHits, partition);
  BuildViewSets();
  BuildPartitions(partition);
}

void CPage::CommitSets() {
  CommitIncludeSets();
  CommitPartitions();
  // Last, because it sends the notice: whoever reads the page in answer finds the new includes and
  // partitions in place.
  CommitViewSets();
}

void CPage::RollbackSets() {
  RollbackIncludeSets();
  RollbackViewSets();
  RollbackPartitions();
}

void CPage::DestroySets() {
  DestroyIncludeSets();
  DestroyViewSets();
  DestroyPartitions();
}

void CPage::BuildIncludeSets(CBinderSet* hits, CBinderSet* partitionHits,
                             const tagCRPID* partition) {
  CBinder* binder = m_pBinder;
  CCorpus* corpus = GetCorpus();
  const bool relevance = m_fSortByRelevance != 0;
  for (uint16_t i = 0; i < m_includeCount; ++i) {
    CIncludeSet& entry = m_pIncludes[i];
    // Clears what an earlier build may have left uncommitted, so it is not lost when the slot is
    // written.
    Drop(&entry.m_pPendingSet);
    const uint16_t flags = entry.m_flags;
    // An include that names no records means all of them. With the universe flag the other flags
    // could add nothing, so they are not looked at.
    if (flags == 0 || (flags & kIncludeUniverse)) {
      entry.m_pPendingSet = binder->CreateFullSet();
      continue;
    }
    // Tagged records alone need no union. The set is duplicated, so the include keeps its own copy
    // when the page's tagged set is replaced.
    if (flags == kIncludeTagged && m_pTaggedSet) {
      entry.m_pPendingSet = Adopt(
          binder, m_pTaggedSet->GetSet()->Duplicate(corpus->GetHeap(),
                                                    corpus->GetScratchTransaction()));
      continue;
    }
    CUnion u(corpus);
    CBasicSet* tagged = m_pTaggedSet ? m_pTaggedSet->GetSet() : nullptr;
    // Everything minus the tagged records; without a tagged set the whole universe is added.
    // RemoveSet returns the set to go on with, which is why universe is assigned again.
    if (flags & kIncludeNotTagged) {
      CBasicSet* universe = corpus->Sets().GetEffectiveUniverseSet();
      if (tagged) universe = corpus->Sets().RemoveSet(universe, tagged);
      u.AddTemporary(universe);
    }
    if ((flags & kIncludeTagged) && tagged) u.Add(tagged);
    if ((flags & kIncludeTocTagged) && binder->GetTocTaggedRanges()) {
      TAIAutoDelete<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
      // The binder stores tagged contents as ranges, so the records are found by cutting the
      // universe down to them.
      CSmartSet* inside = binder->GetTocTaggedRanges()->GetSet(
          static_cast<Set*>(universe.Get()->GetOrderedSet()));
      if (!inside) ThrowMemory();
      u.AddTemporary(inside);
    }
    if ((flags & kIncludeHitRecords) && hits) {
      // Sorting by relevance needs the set in its own order; otherwise the ordered form of the
      // same hits is used.
      u.Add(relevance ? hits->GetSet() : hits->GetOrderedSet());
    }
    if (flags & kIncludeHitParts) {
      // With a partition in force the parts come from the partition hits. Without one each hit
      // stands for itself.
      if (!IsZero(partition)) {
        if (partitionHits) {
          u.AddTemporary(corpus->Sets().CreatePartitionSet(relevance, partitionHits->GetSet()));
        }
      } else if (hits) {
        u.Add(hits->GetSet());
      }
    }
    if ((flags & kIncludeHitPartHeadings) && partitionHits) {
      u.Add(relevance ? partitionHits->GetSet() : partitionHits->GetOrderedSet());
    }
    if (flags & (kIncludeReconcileNeeded | kIncludeReconciled)) {
      // Has to run before the two getters below. Their sets stay the binder's, so they go in with
      // Add and not AddTemporary.
      binder->BuildReconcileSets();
      if (flags & kIncludeReconcileNeeded) u.Add(binder->GetReconcileNeededSet());
      if (flags & kIncludeReconciled) u.Add(binder->GetReconciledSet());
    }
    if (flags & (kIncludeToc | kIncludeHitToc)) {
      const uint16_t levels = corpus->Levels().GetMaxLevelDepth();
      // A corpus with a single level adds no contents. Otherwise the depth is held to one less
      // than the levels: with 4 levels a depth of 10 becomes 3 and a depth of 2 stays 2.
      if (levels > 1) {
        const uint16_t below = static_cast<uint16_t>(levels - 1);
        const auto depth = static_cast<int16_t>(entry.m_depth < below ? entry.m_depth : below);
        // With hits, the levels are filtered by them, even if the plain contents were asked for as
        // well. Without hits a hit contents falls back to the plain one.
        if ((flags & kIncludeHitToc) && hits && hits->GetCount() != 0) {
          u.AddTemporary(corpus->Sets().levelsSetwFilter(depth, hits->GetOrderedSet()));
        } else {
          u.AddTemporary(corpus->Sets().levelsSet(depth));
        }
      }
    }
    // If no flag added anything, Release gives null and the include gets an empty set.
    entry.m_pPendingSet = Adopt(binder, u.Release());
  }
}

void CPage::BuildViewSets() {
  CBinder* binder = m_pBinder;
  Drop(&m_pPendingViewSet);
  // A single include, or one that holds the universe, is the whole view already, so its set is
  // copied and no union is made.
  CIncludeSet* shown = m_includeCount == 1 ? &m_pIncludes[0] : nullptr;
  for (uint16_t i = 0; !shown && i < m_includeCount; ++i) {
    if (m_pIncludes[i].m_flags & kIncludeUniverse) shown = &m_pIncludes[i];
  }
  if (shown) {
    m_pPendingViewSet = binder->CopySet(shown->GetCurrentSet());
  } else {
    CUnion u(GetCorpus());
    // GetCurrentSet is used and not the pending slot, because ChangeIncludeSet and contents
    // tagging replace some includes while the others keep their committed sets.
    for (uint16_t i = 0; i < m_includeCount; ++i) {
      if (CBinderSet* set = m_pIncludes[i].GetCurrentSet()) u.Add(set->GetSet());
    }
    m_pPendingViewSet = Adopt(binder, u.Release());
  }
  if (g_pfnAfterViewSetBuild) g_pfnAfterViewSetBuild(this);
}

// Takes over the set passed in; null makes the include empty. If the view cannot be built, both
// pending sets are dropped and the page shows what it showed before.
void CPage::ChangeIncludeSet(CIncludeSet* include, CBasicSet* set) {
  // Built aside: the include's new set is pending until the view stands.
  Drop(&include->m_pPendingSet);
  include->m_pPendingSet = Adopt(m_pBinder, set);
  try {
    BuildViewSets();
  } catch (...) {
    Drop(&include->m_pPendingSet);
    RollbackViewSets();
    throw;
  }
  CommitIncludeSets();
  CommitViewSets();
}

void CPage::BuildPartitions(const tagCRPID* partition) {
  CBinder* binder = m_pBinder;
  Drop(&m_pPendingPartitionSet);
  // Prefers the pending view, so the partitions fit the view they are committed with and not the
  // one being replaced.
  CBinderSet* view = m_pPendingViewSet ? m_pPendingViewSet : m_pViewSet;
  if (!IsZero(partition) && m_fPartition && view) {
    m_pPendingPartitionSet =
        Adopt(binder, GetCorpus()->Sets().levelRangeSet(partition, view->GetSet()));
  } else {
    // A copy and not the view itself, as the two slots are dropped separately and would otherwise
    // destroy one set twice.
    m_pPendingPartitionSet = view ? binder->CopySet(view) : binder->CreateEmptySet();
  }
}

void CPage::CommitIncludeSets() {
  for (uint16_t i = 0; i < m_includeCount; ++i) {
    CIncludeSet& entry = m_pIncludes[i];
    // An include without a pending set keeps its current one, so this also works when a single
    // include was changed.
    if (!entry.m_pPendingSet) continue;
    Drop(&entry.m_pSet);
    entry.m_pSet = entry.m_pPendingSet;
    entry.m_pPendingSet = nullptr;
  }
}

void CPage::CommitPartitions() {
  if (!m_pPendingPartitionSet) return;
  Drop(&m_pPartitionSet);
  m_pPartitionSet = m_pPendingPartitionSet;
  m_pPendingPartitionSet = nullptr;
}

// Kept apart from CommitViewSets for callers that send their own notices after several pages are
// installed.
void CPage::InstallViewSet() {
  if (!m_pPendingViewSet) return;
  Drop(&m_pViewSet);
  m_pViewSet = m_pPendingViewSet;
  m_pPendingViewSet = nullptr;
}

void CPage::CommitViewSets() {
  InstallViewSet();
  // The first build sends nothing, as the page has not shown anything yet that could be out of
  // date.
  if (!m_fFirstBuild) Notify(2, 0, 0);
  m_fFirstBuild = 0;
}

void CPage::RollbackIncludeSets() {
  for (uint16_t i = 0; i < m_includeCount; ++i) Drop(&m_pIncludes[i].m_pPendingSet);
}

void CPage::RollbackViewSets() { Drop(&m_pPendingViewSet); }

void CPage::RollbackPartitions() { Drop(&m_pPendingPartitionSet); }

void CPage::DestroyIncludeSets() {
  if (!m_pIncludes) return;
  for (uint16_t i = 0; i < m_includeCount; ++i) Drop(&m_pIncludes[i].m_pSet);
}

void CPage::DestroyViewSets() { Drop(&m_pViewSet); }

void CPage::DestroyPartitions() { Drop(&m_pPartitionSet); }

// --- Headings and table-of-contents tagging ------------------------------------

TCorpusItemIterator<CBHeading>* CPage::GetHeadingIterator() {
  // One iterator is made on first use and kept for the life of the page.
  if (m_pHeadingIterator) return m_pHeadingIterator;
  CCorpus* corpus = GetCorpus();
  using Iterator = TCorpusItemIterator<CBHeading>;
  void* block = HpAlloc(corpus->GetHeap(), sizeof(Iterator), 0);
  // Makes the corpus's items the current ones while the iterator is constructed. The heading
  // methods below do the same before they move it.
  CACurrentCorpusItems current(corpus->GetItems());
  try {
    m_pHeadingIterator = new (block) Iterator(kHeadingTree, kHeadingTree, 0, kSeqFirst);
  } catch (...) {
    // The block was allocated separately from the construction, so a throwing constructor leaves
    // it to be freed here.
    HpFree(block);
    throw;
  }
  return m_pHeadingIterator;
}

void CPage::DropHeadingIterator() {
  if (!m_pHeadingIterator) return;
  // Built by placement new in a heap block, so it is destroyed and freed in two steps and not with
  // delete.
  m_pHeadingIterator->~TCorpusItemIterator();
  HpFree(m_pHeadingIterator);
  m_pHeadingIterator = nullptr;
}

namespace {

// The first heading at or after the tumbler, through the page's iterator.
CBHeading* HeadingAtOrAfter(CCorpus* corpus, TCorpusItemIterator<CBHeading>* it,
                            const CTumbler& t) {
  // A heading used just as a search key; nothing but its tumbler is filled in.
  CBHeading key(corpus->GetChangesTransaction());
  key.m_tumbler.CopyFrom(t);
  it->SkipTo(&key, 0);
  // Null when no heading follows. The heading is the iterator's current item, so callers copy what
  // they need before the shared iterator moves again.
  return it->Current();
}

}  // namespace

// Returns 0 and leaves end alone when there is no heading at or after the tumbler. For a tumbler
// between two headings the range is that of the next heading.
int CPage::GetHeadingRange(const CTumbler& tumbler, CTumbler& end) {
  CCorpus* corpus = GetCorpus();
  TCorpusItemIterator<CBHeading>* it = GetHeadingIterator();
  CACurrentCorpusItems current(corpus->GetItems());
  CBHeading* heading = HeadingAtOrAfter(corpus, it, tumbler);
  if (!heading) return 0;
  corpus->Headings()._GetLevelRange(*heading);
  end.CopyFrom(heading->m_rangeEnd);
  return 1;
}

int CPage::GetParentAndRange(const CTumbler& tumbler, CTumbler& parent, CTumbler& end) {
  CCorpus* corpus = GetCorpus();
  TCorpusItemIterator<CBHeading>* it = GetHeadingIterator();
  CACurrentCorpusItems current(corpus->GetItems());
  CBHeading* heading = HeadingAtOrAfter(corpus, it, tumbler);
  if (!heading) return 0;
  // Fills the parent and the range end in the heading itself, from where both are copied out to
  // the caller.
  corpus->Headings()._GetParentAndRange(*heading);
  parent.CopyFrom(heading->m_parent);
  end.CopyFrom(heading->m_rangeEnd);
  return 1;
}

// Frees ranges that were prepared but not installed. InstallTocTagging clears the pointer when the
// binder takes them.
CPageTocTagging::~CPageTocTagging() { delete ranges; }

// Tells whether the tagging alters more of the view than the heading itself. A shown heading with
// three shown records below it counts 4, which is a change; the heading alone counts 1, which is
// not. A leaving record that is shown within the range is taken off first.
bool CPageTocTagging::ChangesFor(CBinderSet* view, const CTumbler* leaving) const {
  if (changed) return true;
  if (!view) return false;
  uint32_t n = view->GetCount(&first, &end);
  if (leaving && n != 0 && leaving->Compare(first) >= 0 && leaving->Compare(end) <= 0 &&
      view->IsMember(*leaving)) {
    --n;
  }
  return n > 1;
}

// True when the tagging has prepared new sets for the page, whether rebuilt in full or adjusted by
// the range.
bool CPageTocTagging::Rebuilds(const CPage* page) const {
  for (const Built& b : built) {
    if (b.page == page) return true;
  }
  return false;
}

int CPage::UpdateTocTaggedSet(const CTumbler& tumbler, int tag) {
  CPageTocTagging tagging;
  if (!PrepareTocTagging(tumbler, tag, m_pBinder->GetHitSet(), m_pBinder->GetPartitionHitSet(),
                         tagging)) {
    return 0;
  }
  bool changed = false;
  try {
    // Must read the view before the installation below replaces it, since the question is what was
    // shown in the range until now.
    changed = tagging.ChangesFor(m_pViewSet, nullptr);
  } catch (...) {
    DropTocTagging(tagging);
    throw;
  }
  InstallTocTagging(m_pBinder, tagging);
  SendTocTaggingNotices(tagging);
  return changed ? 1 : 0;
}

// Prepares everything and shows nothing: the new ranges go to out, the new sets of the pages stay
// pending, and the binder has its old ranges back on return. The caller then installs or drops the
// result. False means there is nothing to do, and out then holds no ranges.
bool CPage::PrepareTocTagging(const CTumbler& tumbler, int tag, CBinderSet* hits,
                              CBinderSet* partitionHits, CPageTocTagging& out) {
  CBinder* binder = m_pBinder;
  CCorpus* corpus = GetCorpus();
  CTransaction* scratch = corpus->GetScratchTransaction();

  // The heading's range and its parent.
  CTumbler end;
  CTumbler parent;
  // The lowest tumbler stands for the whole corpus, so the range runs to the end and there is no
  // parent to look at.
  if (tumbler.IsMin()) {
    end.SetMax();
  } else if (!GetParentAndRange(tumbler, parent, end)) {
    return false;
  }
  const bool hasParent = !parent.IsNull() && !tumbler.IsMin();

  CRangeSet* ranges = binder->GetTocTaggedRanges();
  // Nothing was ever tagged: untagging changes nothing (and leaves the
  // binder without ranges, so that a selected query still searches all).
  if (!ranges && !tag) return false;
  CTumbler parentEnd;
  bool changed = false;
  if (hasParent) {
    if (ranges) {
      if (!GetHeadingRange(parent, parentEnd)) return false;
      // Looks for a change in the parent's state, where RangeIn gives 0 for a range outside and 1
      // for one wholly inside. Tagging the first child of an untagged parent changes it from 0.
      // Tagging the last child still missing is caught by the second test below, where the parent
      // becomes 1.
      const int in = ranges->RangeIn(&parent, &parentEnd);
      changed = tag ? in == 0 : in == 1;
    } else {
      changed = true;
    }
  }

  // The new ranges, the tagging's until they are installed.
  {
    auto* made = new (corpus->GetHeap(), 0) CRangeSet;
    if (!made) ThrowMemory();
    TAIAutoDelete<CRangeSet> held(made);
    made->setRelease(1);
    if (tag) {
      // Makes new ranges out of the old ones and leaves those untouched, so the binder can go back
      // to them.
      made->ConstructAdd(scratch, ranges, &tumbler, &end);
    } else {
      made->ConstructRemove(scratch, ranges, &tumbler, &end);
    }
    out.ranges = held.Cancel();
    ranges = out.ranges;
  }
  out.tag = tag;
  out.first = tumbler;
  out.end = end;

  // The pages are built over the new ranges, which the binder shows only
  // while they are built.
  CRangeSet* old = binder->SwapTocTaggedRanges(ranges);
  Set* inRange = nullptr;  // the universe's records inside the range, made once
  // Holds a reference to the pointer, so it also deletes a set that is made later in the loop, on
  // normal exit and on a throw.
  struct Holder {
    Set*& set;
    ~Holder() { delete set; }
  } inRangeHolder{inRange};
  try {
    if (!changed && hasParent) {
      if (parentEnd.IsNull() && !GetHeadingRange(parent, parentEnd)) parentEnd.SetMax();
      const int in = ranges->RangeIn(&parent, &parentEnd);
      changed = tag ? in == 1 : in == 0;
    }
    out.changed = changed;

    // Every page of the binder follows the new ranges: all are built aside
    // first, then installed together.
    if (binder->GetPageProc()) {
      // This runs when the binder has a page procedure; otherwise the ranges alone are prepared.
      for (TDListIterator<CPage> pages(binder->GetPageList()); CPage* page = pages.Current();
           ++pages) {
        bool rebuild = false;
        bool pure = false;
        for (uint16_t i = 0; i < page->m_includeCount; ++i) {
          const uint16_t flags = page->m_pIncludes[i].m_flags;
          // An include of tagged contents alone can be adjusted by adding or removing the range.
          // One that mixes it with other flags cannot, since a record leaving the range may still
          // belong to it, so the page is rebuilt in full. Pages with neither are left alone.
          if (flags == kIncludeTocTagged) {
            pure = true;
          } else if (flags & kIncludeTocTagged) {
            rebuild = true;
          }
        }
        if (rebuild) {
          page->BuildSets(hits, partitionHits, binder->GetPartitionID());
          // The first-build state is noted now, because InstallTocTagging clears it before the
          // notices are sent.
          out.built.push_back({page, false, page->m_fFirstBuild != 0, 0, 0});
          continue;
        }
        if (!pure) continue;
        if (!inRange) {
          TAIAutoDelete<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
          inRange = new (corpus->GetHeap(), 0) Set;
          if (!inRange) ThrowMemory();
          inRange->setRelease(1);
          inRange->ConstructInRange(scratch, static_cast<Set*>(universe.Get()->GetOrderedSet()),
                                    &tumbler, &end);
        }
        uint32_t n = 0;
        uint32_t p = kNoPosition;
        CBinderSet* view = page->m_pViewSet;
        Set* viewOrdered = view ? static_cast<Set*>(view->GetOrderedSet()) : nullptr;
        // Counts the records of the range in the old view and where they start. When untagging,
        // these are the n records that leave at p.
        if (viewOrdered) n = viewOrdered->Count(&tumbler, &end, &p);
        if (tag) {
          // If part of the range was shown already, the new records do not arrive as one run, and
          // n = 0 asks for a full reread. Otherwise the whole range arrives at p: with 5 records
          // in range and p = 7, the notice says 5 records added at 7. Without a place they go to
          // the end of the view.
          if (n != 0) {
            n = 0;
          } else {
            n = inRange->GetCount();
            if (p == kNoPosition) p = view ? view->GetCount() : 0;
          }
        }
        // Remembers the entry by index, since n may have to be set to 0 once the new view is
        // known.
        const size_t at = out.built.size();
        out.built.push_back({page, true, false, n, p});
        for (uint16_t i = 0; i < page->m_includeCount; ++i) {
          CIncludeSet& entry = page->m_pIncludes[i];
          if (entry.m_flags != kIncludeTocTagged) continue;
          page->Drop(&entry.m_pPendingSet);
          TAIAutoDelete<Set> joined(new (corpus->GetHeap(), 0) Set);
          if (!joined.Get()) ThrowMemory();
          joined.Get()->setRelease(1);
          Set* own = entry.m_pSet ? static_cast<Set*>(entry.m_pSet->GetOrderedSet()) : nullptr;
          if (own) {
            // Code 0 joins the range to the include's records and code 3 takes it away. The result
            // is a new set, so the shown one stays valid until the installation.
            joined.Get()->Construct(scratch, tag ? 0 : 3, own, inRange);
          } else if (tag) {
            joined.Get()->Construct(scratch, inRange);
          } else {
            // Untagging an include that has no set yet gives an empty set.
            joined.Get()->InitNew(scratch);
            joined.Get()->flush();
          }
          entry.m_pPendingSet = Adopt(binder, joined.Cancel());
        }
        // The page's other includes have nothing pending here and go into the view with the sets
        // they have.
        page->BuildViewSets();
        page->BuildPartitions(binder->GetPartitionID());
        // Records of the range that another include lists stay: the ones
        // that leave are no longer one run from p, and the page is read
        // again instead. A heading being removed is not counted: the
        // universe the range was cut from already lacks it, and its own
        // removal tells the page of it. A heading that is still there and
        // that another include lists stays like any other record.
        if (!tag && n != 0 && page->m_pPendingViewSet) {
          CBinderSet* pendingView = page->m_pPendingViewSet;
          Set* pending = static_cast<Set*>(pendingView->GetOrderedSet());
          uint32_t staying = pending ? pending->Count(&tumbler, &end, nullptr) : 0;
          uint32_t ordinal = 0;
          if (staying != 0 && pendingView->IsMember(tumbler) &&
              inRange->FindTumbler(&tumbler, &ordinal) != 0) {
            --staying;
          }
          if (staying != 0) out.built[at].n = 0;
        }
      }
    }
  } catch (...) {
    // Puts the old ranges back before the new ones are deleted, so the binder does not keep a
    // pointer to freed memory.
    binder->SwapTocTaggedRanges(old);
    // Goes over all pages and not just out.built, because a page whose full build threw was not
    // entered there yet.
    for (TDListIterator<CPage> pages(binder->GetPageList()); CPage* page = pages.Current();
         ++pages) {
      page->RollbackSets();
    }
    out.built.clear();
    delete out.ranges;
    out.ranges = nullptr;
    throw;
  }
  // From here on the binder shows its old ranges again, and the new ones belong to the tagging.
  binder->SwapTocTaggedRanges(old);
  return true;
}

// Exchanges the ranges and installs the prepared sets without building anything or sending a
// notice. Swapping returns the old ranges, which are deleted at once.
void CPage::InstallTocTagging(CBinder* binder, CPageTocTagging& tagging) {
  delete binder->SwapTocTaggedRanges(tagging.ranges);
  // The binder owns the ranges now; clearing the pointer keeps the tagging's destructor from
  // deleting them.
  tagging.ranges = nullptr;
  for (const CPageTocTagging::Built& b : tagging.built) {
    CPage* page = b.page;
    page->CommitIncludeSets();
    page->CommitPartitions();
    page->InstallViewSet();
    page->m_fFirstBuild = 0;
    // The view has just been replaced, so a position noted for a removal in the old view no longer
    // applies.
    if (b.pure) page->m_removedPosition = kNoPosition;
  }
}

// To be called after InstallTocTagging, so that a page read in answer to a notice finds all pages
// in their new state.
void CPage::SendTocTaggingNotices(const CPageTocTagging& tagging) {
  for (const CPageTocTagging::Built& b : tagging.built) {
    CPage* page = b.page;
    if (!b.pure) {
      // A page in its first build is quiet, as in CommitViewSets.
      if (!b.quiet) page->Notify(2, 0, 0);
    } else if (b.n != 0) {
      // One run of records came or went, so its position and length are enough. With n = 0 the
      // changes are not one run, and the page is read again.
      page->Notify(tagging.tag ? 0 : 1, b.p, b.n);
    } else {
      page->Notify(2, 0, 0);
    }
  }
}

// Undoes a successful PrepareTocTagging that will not be installed. The pages listed in built are
// the ones with pending sets, so rolling those back is enough.
void CPage::DropTocTagging(CPageTocTagging& tagging) {
  for (const CPageTocTagging::Built& b : tagging.built) b.page->RollbackSets();
  tagging.built.clear();
  delete tagging.ranges;
  tagging.ranges = nullptr;
}

// --- What the entry points read ---------------------------------------------------

void CPage::FillCounts(tagSRVCOUNTS* counts) {
  CBinder* binder = m_pBinder;
  CCorpus* corpus = GetCorpus();
  // Brings the reconcile sets up before they are counted at the end.
  binder->BuildReconcileSets();
  auto count = [](CBinderSet* set) { return set ? set->GetCount() : 0u; };
  counts->viewRecords = count(m_pViewSet);
  counts->hits = count(binder->GetHitSet());
  counts->pagePartitions = count(m_pPartitionSet);
  counts->queryPartitions = count(binder->GetPartitionHitSet());
  counts->tagged = count(m_pTaggedSet);
  counts->tocTagged = 0;
  if (CRangeSet* ranges = binder->GetTocTaggedRanges()) {
    // The binder holds ranges and not a ready set, so the records inside them are collected from
    // the universe, counted and deleted again.
    TAIAutoDelete<CBasicSet> universe(corpus->Sets().GetEffectiveUniverseSet());
    TAIAutoDelete<CSmartSet> inside(
        ranges->GetSet(static_cast<Set*>(universe.Get()->GetOrderedSet())));
    if (!inside.Get()) ThrowMemory();
    counts->tocTagged = inside.Get()->GetCount();
  }
  counts->reconciled = binder->GetReconciledSet() ? binder->GetReconciledSet()->GetCount() : 0;
  counts->reconcileNeeded =
      binder->GetReconcileNeededSet() ? binder->GetReconcileNeededSet()->GetCount() : 0;
}

void CPage::FillLocation(uint32_t ordinal, tagSRVLOCATION* location) {
  CTumbler t;
  // The tests depend on their order: the view must exist and the ordinal lie below its count
  // before ReadAt is asked for the tumbler.
  if (!m_pViewSet || ordinal >= m_pViewSet->GetCount() || !m_pViewSet->ReadAt(ordinal, &t)) {
    CException::Throw(2, false, kPlacePageLocation, kMsgNothingListed);
  }
  CBinder* binder = m_pBinder;
  // The record's tumbler is looked up in three sets in turn. It need not be a member of any: the
  // state then tells on which side of the place it lies.
  Locate(binder->GetHitSet(), t, &location->hitPlace, &location->hitState);
  Locate(m_pPartitionSet, t, &location->pagePartitionPlace, &location->pagePartitionState);
  Locate(binder->GetPartitionHitSet(), t, &location->queryPartitionPlace,
         &location->queryPartitionState);
}

// Gives the stretch of the view that lies in the record's level range, as a first ordinal and a
// count. Both stay 0 without a view or when the range starts after its last record.
void CPage::GetPartitionRange(const tagCRPID* record, uint32_t* first, uint32_t* count) {
  *first = 0;
  *count = 0;
  CTumbler start;
  CTumbler end;
  GetCorpus()->Headings()._GetLevelRange(record, start, end);
  if (!m_pViewSet) return;
  // Gives the number of view records before the tumbler. A negative result names the record before
  // it, so one is added; an exact or positive result is the wanted ordinal already.
  auto ordinalOf = [&](const CTumbler& t) {
    uint32_t ordinal = 0;
    if (m_pViewSet->FindTumbler(&t, &ordinal) < 0) ++ordinal;
    return ordinal;
  };
  const uint32_t from = ordinalOf(start);
  if (from >= m_pViewSet->GetCount()) return;
  *first = from;
  // The end is not counted itself: a start at ordinal 4 and an end at ordinal 9 give first 4 and
  // count 5, the records 4 to 8.
  const uint32_t to = ordinalOf(end);
  *count = to >= from ? to - from : 0;
}
