/*
 * Turns a page description into record sets and keeps them current. Construct parses the text
 * twice, with each opening operator reaching Apply through PageMessageFunc: the first pass counts
 * include groups, the second fills the array sized from that count. BuildSets then makes the
 * groups' sets, the view from those, and the partitions from the view, all in pending slots.
 * CommitSets swaps the pending sets in, while RollbackSets drops them, so a failed build leaves
 * the current sets in place. Sets are released through m_binder, which must therefore stay set
 * until they are gone.
 */
#include "server3/service/page.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "server3/service/corpus.h"
#include "server3/service/pagedesc.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/service/setstubs.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// Releases a temporary binder set at the end of a scope.
class CATempSet {
 public:
  CATempSet(CBinder* binder, CBinderSet* set) : m_binder(binder), m_set(set) {}
  ~CATempSet() { m_binder->DestroySet(m_set); }
  // A copy would make two destructors release the same set.
  CATempSet(const CATempSet&) = delete;
  CATempSet& operator=(const CATempSet&) = delete;
  CBinderSet* operator->() const { return m_set; }
  CBinderSet* get() const { return m_set; }

 private:
  CBinder* m_binder;
  CBinderSet* m_set;
};

// Both handles are read unconditionally, so callers must rule out a null source first. The source
// stays with its owner.
void AddAll(CBinderSet* target, CBinderSet* source) {
  Check(AESETADD(target->Handle(), source->Handle(), 0, kWholeSet), kPlaceBinderSet);
}

}  // namespace

// Passes on openings (phase 0) and drops closings. An id is cut to its first part, so "1f.0.0.0"
// arrives as 31; a text operand or no operand arrives as 0.
uint16_t PageMessageFunc(uintptr_t data, CParserToolBase*, int code, int phase, const char*,
                         unsigned, unsigned, unsigned count, PARAMINFO* params) {
  if (phase != 0) return 0;
  uint32_t parameter = 0;
  if (count > 0 && params) {
    if (params[0].kind == PT_NUMBER) parameter = params[0].value.number;
    if (params[0].kind == PT_ID) parameter = params[0].value.id.part[0];
  }
  reinterpret_cast<CPage*>(data)->Apply(code, parameter);
  return 0;
}

void CIncludeSet::AddEmptyBranch(const ::tagCRPID& heading) {
  // When full, the oldest heading is dropped: 49 entries move down one place and the new one takes
  // index 49. Losing an entry only means that IsEmptyBranch no longer recognizes that heading.
  if (emptyCount == kMaxEmptyBranches) {
    std::memmove(emptyBranches, emptyBranches + 1, sizeof(::tagCRPID) * (kMaxEmptyBranches - 1));
    --emptyCount;
  }
  emptyBranches[emptyCount++] = heading;
}

bool CIncludeSet::IsEmptyBranch(const ::tagCRPID& heading) const {
  for (uint16_t i = 0; i < emptyCount; ++i) {
    if (std::memcmp(&emptyBranches[i], &heading, sizeof heading) == 0) return true;
  }
  return false;
}

CPage::~CPage() {
  // Must come before Free, which clears m_binder. Free itself leaves m_tagged alone, so the tagged
  // set outlives a Free followed by another Construct.
  if (m_binder) {
    m_binder->DestroySet(m_tagged);
    m_tagged = nullptr;
  }
  Free();
}

void CPage::Construct(CBinder* binder, const char* description) {
  if (!description || !*description) description = kDefaultPageDescription;
  m_binder = binder;
  CPageParser parser;
  parser.SetMessageHandler(&PageMessageFunc, reinterpret_cast<uintptr_t>(this));
  // Both passes read the same text, so the second meets the groups the first counted. The array is
  // allocated between them because Apply needs it in place when the first item of pass 1 arrives.
  for (m_pass = 0; m_pass < 2; ++m_pass) {
    if (m_pass == 1) {
      if (m_groupCount) {
        m_groups = new (std::nothrow) CIncludeSet[m_groupCount];
        if (!m_groups) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
      }
      m_groupsSeen = 0;
    }
    if (const int error = parser.Parse(description)) {
      CException::Throw(1, false, kPlaceDescription, PageErrorMessage(error),
                        parser.GetErrorPosition());
    }
  }
  const size_t n = std::strlen(description);
  m_description = static_cast<char*>(HpAlloc(nullptr, n + 1, kHeapReturnNull));
  if (!m_description) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
  std::memcpy(m_description, description, n + 1);
  binder->AddPage(this);
  try {
    BuildSets(binder->HitSet(), binder->PartitionSet(), binder->Stack(), binder->Partition());
  } catch (...) {
    // Drops only the pending sets; the groups and the description stay until Free.
    RollbackSets();
    throw;
  }
  CommitSets();
}

void CPage::Apply(int code, uint32_t parameter) {
  if (code == CPageParser::PD_INCLUDE) {
    // The count stops at 65535, the most m_groupCount can hold. In pass 1 m_groupsSeen stops there
    // too, so items of later includes go to the last group instead of past the array.
    if (m_pass == 0) {
      if (m_groupCount < 0xFFFF) ++m_groupCount;
    } else if (m_groupsSeen < m_groupCount) {
      ++m_groupsSeen;
    }
    return;
  }
  // Items matter only in pass 1 and once an include has opened. In "[sort: [relevance]][include:
  // [universe]]" the first two reports arrive with m_groupsSeen at 0 and are ignored.
  if (m_pass == 0 || m_groupsSeen == 0) return;
  CIncludeSet& group = m_groups[m_groupsSeen - 1];
  uint16_t select = 0;
  switch (code) {
    case CPageParser::PD_UNIVERSE:
    case CPageParser::PD_TOCTAGGED:
      group.flags |= kIncludeUniverse;
      m_wholeCorpus = true;
      break;
    case CPageParser::PD_TAGGED:
      group.flags |= kIncludeTagged;
      break;
    case CPageParser::PD_NOTTAGGED:
      group.flags |= kIncludeNotTagged;
      break;
    case CPageParser::PD_RECONCILENEEDED:
      group.flags |= kIncludeReconcileNeeded;
      break;
    case CPageParser::PD_RECONCILED:
      group.flags |= kIncludeReconciled;
      break;
    case CPageParser::PD_HITRECORDS:
      group.flags |= kIncludeHitRecords;
      m_usesHits = true;
      break;
    case CPageParser::PD_HITPARTS:
      group.flags |= kIncludeHitParts;
      m_usesHits = true;
      break;
    case CPageParser::PD_HITPARTHEADINGS:
      group.flags |= kIncludeHitPartHeadings;
      m_usesHits = true;
      break;
    case CPageParser::PD_HITTOC:
      group.flags |= kIncludeHitToc;
      // Depth is kept in 1 to 65535: "[hittoc: 0]" gives 1 and 70000 gives 65535. A group has one
      // depth, so with both toc and hittoc the later one sets it for both.
      group.depth = static_cast<uint16_t>(std::clamp<uint32_t>(parameter, 1, 0xFFFF));
      m_usesHits = true;
      break;
    case CPageParser::PD_TOC:
      group.flags |= kIncludeToc;
      group.depth = static_cast<uint16_t>(std::clamp<uint32_t>(parameter, 1, 0xFFFF));
      break;
    case CPageParser::PD_FULLTEXT:
      select = kSelectFullText;
      break;
    case CPageParser::PD_BRANCHINFO:
      select = kSelectBranchInfo;
      break;
    case CPageParser::PD_HITCOUNT:
      select = kSelectHitCount;
      m_reports = true;
      break;
    case CPageParser::PD_TAG:
      select = kSelectTag;
      break;
    case CPageParser::PD_HEADING:
      select = kSelectHeading;
      break;
    case CPageParser::PD_FULLHEADING:
      select = kSelectFullHeading;
      break;
    case CPageParser::PD_ISRECONCILENEEDED:
      select = kSelectIsReconcileNeeded;
      break;
    case CPageParser::PD_ISRECONCILED:
      select = kSelectIsReconciled;
      break;
    case CPageParser::PD_FIELD:
      select = kSelectField;
      break;
    case CPageParser::PD_KWIK:
    case CPageParser::PD_KWIC:
      select = kSelectExcerpt;
      group.excerpts = 1;
      m_reports = true;
      break;
    case CPageParser::PD_PARTITION:
      m_asksPartitions = true;
      break;
    case CPageParser::PD_HIGHLIGHT:
      group.highlight = 1;
      m_reports = true;
      break;
    default:  // sort, relevance, relevancewt, toctag
      break;
  }
  // Selections keep the order of the description, and repeats are kept: "[tag][tag]" adds two
  // entries. Source items leave select at 0 and add none.
  if (select) {
    auto* selection = new CSelect;
    if (!selection) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
    selection->kind = select;
    selection->parameter = parameter;
    group.selections.AddAtTail(selection);
  }
}

void CPage::Free() {
  // The order matters: RollbackSets and DestroySets do nothing without m_binder, and they reach
  // the groups' sets through m_groups, so both must run before FreeGroups and before the pointer
  // is cleared.
  if (m_binder) {
    m_binder->RemovePage(this);
    RollbackSets();
    DestroySets();
  }
  FreeGroups();
  HpFree(m_description);
  m_description = nullptr;
  m_usesHits = m_reports = m_asksPartitions = m_wholeCorpus = false;
  m_quiet = true;
  m_binder = nullptr;
}

void CPage::FreeGroups() {
  // A parse that fails in pass 0 leaves a count but no array, hence the test of m_groups.
  for (uint16_t i = 0; i < m_groupCount && m_groups; ++i) {
    while (CSelect* s = m_groups[i].selections.GetHead()) delete s;
  }
  delete[] m_groups;
  m_groups = nullptr;
  m_groupCount = m_groupsSeen = 0;
}

void CPage::BuildSets(CBinderSet* hits, CBinderSet* partitions, tagQUERYNODE*,
                      const ::tagCRPID& partition) {
  BuildIncludeSets(hits, partitions, partition);
  BuildViewSet();
  BuildPartitionSet(partition);
}

void CPage::BuildIncludeSets(CBinderSet* hits, CBinderSet* partitions,
                             const ::tagCRPID& partition) {
  CBinder* b = m_binder;
  const uint32_t level = partition.part[0];
  for (uint16_t i = 0; i < m_groupCount; ++i) {
    CIncludeSet& g = m_groups[i];
    // A pending set left by an earlier build that was never committed is released before its slot
    // is reused.
    b->DestroySet(g.pending);
    g.pending = nullptr;
    // A group that names no source, such as "[include: [tag]]", draws on the whole corpus just as
    // universe does. Universe also makes the group's other sources redundant.
    if (g.flags == 0 || (g.flags & kIncludeUniverse)) {
      g.pending = b->CreateFullSet();
      continue;
    }
    g.pending = b->CreateEmptySet();
    // Compares all the flags, not one bit: the complement of the tagged set is added when
    // nottagged is the only source. Without a tagged set that is every record.
    if (g.flags == kIncludeNotTagged) {
      CATempSet full(b, b->CreateFullSet());
      if (m_tagged) {
        Check(AESETREMOVE(full->Handle(), m_tagged->Handle(), 0, kWholeSet), kPlaceBinderSet);
      }
      AddAll(g.pending, full.get());
    }
    if ((g.flags & kIncludeTagged) && m_tagged) AddAll(g.pending, m_tagged);
    if ((g.flags & kIncludeHitRecords) && hits) AddAll(g.pending, hits);
    if (g.flags & kIncludeHitParts) {
      // Hits must be given whenever partitions are, since they are read here untested. Without
      // partitions each hit is its own part, so the hits themselves are added.
      if (partitions) {
        // The parts are the level intersection of the hits with the set
        // they are built in: starting from every record, whole parts.
        CATempSet parts(b, b->CreateFullSet());
        Check(AESETPARTS(parts->Handle(), level, hits->Handle()), kPlaceBinderSet);
        AddAll(g.pending, parts.get());
      } else if (hits) {
        AddAll(g.pending, hits);
      }
    }
    if ((g.flags & kIncludeHitPartHeadings) && partitions) {
      CATempSet headings(b, b->CreateEmptySet());
      Check(AESETPARTHEADINGS(headings->Handle(), level, hits->Handle()), kPlaceBinderSet);
      AddAll(g.pending, headings.get());
    }
    if (g.flags & (kIncludeToc | kIncludeHitToc)) {
      // With both flags set, toc wins and the hits are not used. A hittoc without hits adds
      // nothing; continue is enough because this is the last source tried.
      const bool toc = (g.flags & kIncludeToc) != 0;
      if (!toc && !hits) continue;
      CCorpus* corpus = b->Corpus();
      const uint16_t count = corpus->LevelCount();
      uint32_t tocLevel = 0;
      // Depth is limited to the deepest level: with 3 levels, a depth of 5 asks for depth 2. With
      // no levels it asks for 0.
      corpus->GetLevelIdAtDepth(
          count ? std::min<uint16_t>(g.depth, static_cast<uint16_t>(count - 1)) : 0, &tocLevel);
      CBinderSet* made = nullptr;
      if (toc) {
        made = b->CreateEmptySet();
      } else {
        try {
          made = b->CreateEmptySet();
        } catch (const CException&) {
          continue;  // no room for the table: the group goes without it
        }
      }
      CATempSet contents(b, made);
      const uint16_t code =
          AESETLEVEL(contents->Handle(), tocLevel, toc ? nullptr : hits->Handle());
      // A nonzero code leaves a plain toc out of its group, while for hittoc it goes to Check. The
      // temporary set is released on either path.
      if (code) {
        if (toc) continue;
        Check(code, kPlaceBinderSet);
      }
      AddAll(g.pending, contents.get());
    }
  }
}

void CPage::BuildViewSet() {
  CBinder* b = m_binder;
  b->DestroySet(m_pendingView);
  m_pendingView = nullptr;
  // The view is a copy even for a single group, because the view and the group's set are destroyed
  // separately. Latest falls back to the current set when nothing is pending.
  if (m_groupCount == 1) {
    m_pendingView = b->CopySet(m_groups[0].Latest());
    return;
  }
  // A universe group already holds every record, so copying its set replaces the whole union.
  if (m_wholeCorpus) {
    for (uint16_t i = 0; i < m_groupCount; ++i) {
      if (m_groups[i].flags & kIncludeUniverse) {
        m_pendingView = b->CopySet(m_groups[i].Latest());
        return;
      }
    }
  }
  CBinderSet* view = b->CreateEmptySet();
  // Stored before it is filled so that RollbackSets can release it if adding a group throws. A
  // description with no include, such as "[sort: [relevance]]", leaves the view empty.
  m_pendingView = view;
  for (uint16_t i = 0; i < m_groupCount; ++i) {
    if (CBinderSet* s = m_groups[i].Latest()) AddAll(view, s);
  }
}

// A page that asks for partitions under a query that names a partition
// level has the ranges of that level that hold its records; any other page
// has none (its records count as partitions of one record each).
void CPage::BuildPartitionSet(const ::tagCRPID& partition) {
  CBinder* b = m_binder;
  b->DestroySet(m_pendingPartitions);
  m_pendingPartitions = nullptr;
  // Set before the early return, so that building no partitions still counts as a result and the
  // commit removes the old set.
  m_partitionsBuilt = true;
  CBinderSet* view = m_pendingView ? m_pendingView : m_view;
  if (IsZeroPartition(partition) || !m_asksPartitions || !view) return;
  CBinderSet* ranges = b->CreateEmptySet();
  m_pendingPartitions = ranges;
  Check(AESETPARTRANGES(ranges->Handle(), partition.part[0], view->Handle()), kPlaceBinderSet);
  if (ranges->GetRecordCount() == 0) {
    b->DestroySet(ranges);
    m_pendingPartitions = nullptr;
  }
}

void CPage::CommitSets() {
  for (uint16_t i = 0; i < m_groupCount; ++i) {
    CIncludeSet& g = m_groups[i];
    // A group with nothing pending keeps its set and its remembered empty branches. A new set
    // clears that list, because headings without children in the old set may have some in the new
    // one.
    if (!g.pending) continue;
    m_binder->DestroySet(g.current);
    g.current = g.pending;
    g.pending = nullptr;
    g.emptyCount = 0;
  }
  CommitViewSet();
  CommitPartitionSet();
}

void CPage::CommitViewSet() {
  if (!m_pendingView) return;
  m_binder->DestroySet(m_view);
  m_view = m_pendingView;
  m_pendingView = nullptr;
  NotifyViewChanged();
}

void CPage::CommitPartitionSet() {
  // The flag decides, not the pointer: a null pending set is a valid result and must replace the
  // old partitions.
  if (!m_partitionsBuilt) return;
  m_binder->DestroySet(m_partitions);
  m_partitions = m_pendingPartitions;
  m_pendingPartitions = nullptr;
  m_partitionsBuilt = false;
}

void CPage::NotifyViewChanged() {
  // The first view committed after construction or Free is not announced; later ones are. The flag
  // is cleared before Notify is called.
  const bool quiet = m_quiet;
  m_quiet = false;
  if (!quiet) m_binder->Notify(this, 2);
}

void CPage::RollbackSets() {
  if (!m_binder) return;
  for (uint16_t i = 0; i < m_groupCount && m_groups; ++i) {
    m_binder->DestroySet(m_groups[i].pending);
    m_groups[i].pending = nullptr;
  }
  m_binder->DestroySet(m_pendingView);
  m_pendingView = nullptr;
  m_binder->DestroySet(m_pendingPartitions);
  m_pendingPartitions = nullptr;
  m_partitionsBuilt = false;
}

void CPage::DestroySets() {
  if (!m_binder) return;
  for (uint16_t i = 0; i < m_groupCount && m_groups; ++i) {
    m_binder->DestroySet(m_groups[i].current);
    m_groups[i].current = nullptr;
  }
  m_binder->DestroySet(m_view);
  m_view = nullptr;
  m_binder->DestroySet(m_partitions);
  m_partitions = nullptr;
}

void CPage::ViewRecord(uint32_t position, aeRecordID* record, uint16_t place) {
  // Positions count from 0, so a view of 3 records accepts 0 to 2.
  if (!m_view || position >= m_view->GetRecordCount())
    CException::Throw(2, false, place, kMsgOutOfRange);
  m_view->ReadAt(position, record);
}

}  // namespace v3
