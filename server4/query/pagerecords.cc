// CPage::ReadRecord: a page's record as its includes select it.
#include <cstring>

#include "server4/objects/corpusitem.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/binder.h"
#include "server4/query/hitmap.h"
#include "server4/query/page.h"
#include "server4/query/pagerecords.h"
#include "server4/query/queryerrors.h"
#include "server4/service/corpus.h"
#include "server4/service/recordtext.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/storage/values/tumbler.h"
#include "shared/errors.h"
#include "shared/exception.h"

namespace {

// The entry kind of a record read through a page.
constexpr uint32_t kPageRecordEntry = 4;
// The item key tree of records by position.
constexpr uint16_t kRecordsByTumbler = 1;
// These two must keep the same values as in pagerecords_sif.cc: the heading select writes them
// itself when there are no hits, and the selection pass writes them when there are.
constexpr uint8_t kHeadingMark = 7;
constexpr uint8_t kItemEnd = 10;

}  // namespace

int16_t SrvMgr_ListFullParents(intptr_t data, const tagCRPID*, const tagCRPID*, const char* text,
                               uint16_t length) {
  // One byte of the 256 is kept for the terminator.
  constexpr size_t kMost = 255;
  char* buffer = reinterpret_cast<char*>(data);
  size_t used = strnlen(buffer, kMost);
  if (used > 0) {
    // The longest path that still takes another heading has 251 characters: the separator brings
    // it to 254, one character of the new text fits, and the terminator lands on index 255.
    if (used >= kMost - 3) return 0;
    memcpy(buffer + used, " \\ ", 3);
    used += 3;
  }
  size_t n = text ? strnlen(text, length) : 0;
  // A text that is too long is cut, not refused, and the walk goes on; the next call then sees 255
  // characters and ends it.
  if (n > kMost - used) n = kMost - used;
  memcpy(buffer + used, text, n);
  buffer[used + n] = 0;
  return 1;
}


namespace {

// What a record's selects share: its text, loaded once, and the hit and
// excerpt maps, built once.
class CRecordRead {
 public:
  explicit CRecordRead(CCorpus* corpus) : m_pCorpus(corpus) {}
  ~CRecordRead() {
    // The excerpt map was constructed from the text and the hit map, and the hit map from the
    // text, so they are released in the reverse of that order.
    delete m_pExcerpts;
    delete m_pHits;
    FreeSIFBuffers(m_text);
  }
  CRecordRead(const CRecordRead&) = delete;
  CRecordRead& operator=(const CRecordRead&) = delete;

  // The text is loaded for the first select that needs it; later calls ignore `record`, so one
  // object serves one record only.
  TDList<CSIFBuffer>* Text(const CBRecord& record) {
    if (!m_fLoaded) {
      m_fLoaded = true;
      m_pCorpus->Records().LoadSIFBuffer(record, m_text);
    }
    return &m_text;
  }
  CHitMap* Hits(CBinderSet* source, uint32_t ordinal, CQueryTree* tree) {
    // Without a source nothing is recorded, so a later include that has one can still get a map.
    // Once a source was asked, its answer stands, even a null one. The map is created from m_text,
    // so Text must have been called before.
    if (!m_fHitsBuilt && source) {
      m_fHitsBuilt = true;
      m_pHits = source->CreateHitMap(m_pCorpus, ordinal, &m_text, tree);
    }
    return m_pHits;
  }
  CHitMap* Excerpts(unsigned window) {
    // Reads the hit map as Hits left it, so Hits has to run first; with no hits there is nothing
    // to excerpt and the result is null. The window of the call that builds the map holds for the
    // record.
    if (!m_pExcerpts && m_pHits && !m_pHits->IsEmpty()) {
      auto* map = new (m_pCorpus->GetHeap(), 0) CKwicMap;
      if (!map) CException::Throw(1, false, kPlacePageReadMemory, kMsgOutOfMemory);
      // Stored before Construct so that the destructor frees the map if Construct raises.
      m_pExcerpts = map;
      map->Construct(m_pCorpus, &m_text, m_pHits, window);
    }
    return m_pExcerpts;
  }

 private:
  CCorpus* m_pCorpus;
  TDList<CSIFBuffer> m_text;
  bool m_fLoaded = false;
  bool m_fHitsBuilt = false;
  CHitMap* m_pHits = nullptr;
  CKwicMap* m_pExcerpts = nullptr;
};

// Whether the record's heading has headings below it inside its level
// range: 0 when the view does not act as a plain set, when the record is no
// heading or none lies below it; 2 when `hits` has a member from the first
// heading below up to the range end, else 1.
uint16_t BranchInfo(CCorpus* corpus, CPage* page, CBasicSet* view, const CTumbler& t,
                    CBasicSet* hits) {
  if (view->GetType(1) != 1) return 0;
  TCorpusItemIterator<CBHeading>* it = page->GetHeadingIterator();
  CACurrentCorpusItems current(corpus->GetItems());
  CBHeading key(corpus->GetChangesTransaction());
  key.m_tumbler.CopyFrom(t);
  it->SkipTo(&key, 0);
  CBHeading* heading = it->Current();
  // The iterator may stand on another heading after the skip; without the comparison a record that
  // is no heading would get that heading's answer.
  if (!heading || heading->m_tumbler != t) return 0;
  CTumbler start;
  start.CopyFrom(heading->m_tumbler);
  CTumbler end;
  corpus->Headings()._GetLevelRange(start, end);
  // The step's result tells of entries passed over, not of the end.
  ++*it;
  CBHeading* next = it->Current();
  // The next heading in order lies below this one only if it comes before the end of the level
  // range; otherwise it starts another branch.
  if (!next || !(next->m_tumbler < end)) return 0;
  CTumbler below;
  below.CopyFrom(next->m_tumbler);
  return hits && hits->GetCount(&below, &end) > 0 ? 2 : 1;
}

bool IsMemberOf(Set* set, const CTumbler& t) {
  uint32_t ordinal = 0;
  // FindExactTumbler answers 0 for a match, hence the comparison; a missing set has no members.
  return set && set->FindExactTumbler(&t, &ordinal) == 0;
}

}  // namespace

uint32_t CPage::ReadRecord(uint32_t ordinal, PAGERECORDPROC callback, intptr_t data) {
  CCorpus* corpus = GetCorpus();
  CBinder* binder = m_pBinder;
  CBinderSet* view = m_pViewSet;
  // Ordinals count from 0 in the view set: with three records, 0 to 2 are valid and 3 raises code
  // 2.
  if (!view || ordinal >= view->GetCount()) {
    CException::Throw(2, false, kPlacePageReadPast, kMsgNothingListed);
  }
  CACurrentCorpusItems current(corpus->GetItems());
  CBRecord record(corpus->GetChangesTransaction());
  record.m_tumbler.SetNull();
  // The view gives only the record's position; the rest of the record is then fetched by that
  // position. Failure of either step raises code 5, before the callback has seen any bytes.
  if (!view->ReadAt(ordinal, &record.m_tumbler) ||
      !record.RetrieveFast(corpus->GetItems(), kRecordsByTumbler)) {
    CException::Throw(5, false, kPlacePageReadRecord, kMsgNoRecordAt);
  }
  const CTumbler& t = record.m_tumbler;
  corpus->LogRecord(kPageRecordEntry, &record.m_id, m_pszDescription);

  const tagCRPID id = record.m_id;
  // Declared outside the stream's block, so the text and the maps outlive the stream that copies
  // from them.
  CRecordRead read(corpus);
  uint32_t total = 0;
  {
    CRecordStream out(callback, data, &id);
    // These three tokens open each record's stream, whether or not an include selects the record.
    out.Token(kTokenRecordID, reinterpret_cast<uintptr_t>(&id), 0);
    out.Token(kTokenVersion, record.m_version, 0);
    out.Token(kTokenLevel, reinterpret_cast<uintptr_t>(&record.m_levelID), 0);

    CBinderSet* hitSource = nullptr;
    uint32_t hitOrdinal = 0;
    for (uint16_t i = 0; i < m_includeCount; ++i) {
      CIncludeSet& include = m_pIncludes[i];
      uint32_t member = 0;
      // A record can belong to several includes; each one that holds it adds its selects in turn,
      // and the others add nothing.
      if (!include.m_pSet || include.m_pSet->FindExactTumbler(&t, &member) != 0) continue;
      // The hit set is looked up only when an include wants marks or excerpts. Once found it also
      // serves the later includes of this record. hitOrdinal is the record's place in the hit set,
      // which is not its place in the view.
      if ((include.m_fHighlight || include.m_fKeywordInContext) && !hitSource) {
        CBinderSet* hits = binder->GetHitSet();
        if (hits && hits->FindExactTumbler(&t, &hitOrdinal) == 0) hitSource = hits;
      }
      CQueryTree* tree = binder->GetQueryTree();
      for (TDListIterator<CSelect> it(include.m_selects); CSelect* select = it.Current(); ++it) {
        switch (select->m_kind) {
          case kSelectRelevanceWeight:
            out.Token(kTokenRelevance, view->GetSet()->GetWeight(ordinal), 0);
            break;
          case kSelectHitCount: {
            CBinderSet* hits = binder->GetPartitionHitSet();
            const uint32_t n =
                hits && hits->GetCount() ? corpus->Sets()._BranchHitCount(&t, hits->GetSet()) : 0;
            out.Token(kTokenHitCount, n, 0);
            break;
          }
          case kSelectBranchInfo: {
            CBasicSet* toc = nullptr;
            // The first include with a contents flag decides. If it has no set, toc stays null and
            // BranchInfo can answer no more than 1.
            for (uint16_t k = 0; k < m_includeCount; ++k) {
              if (m_pIncludes[k].m_flags & (kIncludeToc | kIncludeHitToc)) {
                if (m_pIncludes[k].m_pSet) toc = m_pIncludes[k].m_pSet->GetSet();
                break;
              }
            }
            out.Token(kTokenBranchInfo, BranchInfo(corpus, this, view->GetSet(), t, toc), 0);
            break;
          }
          case kSelectTag:
            // The token is written for members only, so its absence from the stream means "not
            // tagged"; the two reconcile selects work the same way.
            if (m_pTaggedSet && m_pTaggedSet->IsMember(t)) out.Token(kTokenTagged, 0, 0);
            break;
          case kSelectIsReconcileNeeded:
            // Both reconcile selects ask for the sets to be built before reading them, so neither
            // depends on the other being present or coming first.
            binder->BuildReconcileSets();
            if (IsMemberOf(binder->GetReconcileNeededSet(), t)) out.Token(kTokenReconcileNeeded, 0, 0);
            break;
          case kSelectIsReconciled:
            binder->BuildReconcileSets();
            if (IsMemberOf(binder->GetReconciledSet(), t)) out.Token(kTokenReconciled, 0, 0);
            break;
          case kSelectFullHeading: {
            // Must start empty: the callback takes the string already there as the path so far and
            // puts a separator after it.
            char path[256] = "";
            corpus->Headings()._IterateParents(t, &SrvMgr_ListFullParents,
                                               reinterpret_cast<intptr_t>(path));
            out.Token(kTokenFullHeading, reinterpret_cast<uintptr_t>(path), strlen(path));
            out.Char(kItemEnd);
            break;
          }
          case kSelectHeading: {
            TDList<CSIFBuffer>* text = read.Text(record);
            // With hits the selection pass copies the heading and places the marks. Without them
            // the heading comes from SelectHeading, and the heading marks and the item end are
            // added here.
            if (CHitMap* hits = read.Hits(hitSource, hitOrdinal, tree)) {
              tagSRVSELECT heading;
              heading.heading = 1;
              out.Select(text, &heading, hits, nullptr);
            } else {
              char buffer[128];
              const unsigned n = SelectHeading(*text, buffer, sizeof buffer);
              out.Char(kHeadingMark);
              // The count includes one byte that is not part of the heading, so it is taken off; 0
              // means there is no heading and leaves an empty pair of marks.
              out.Block(buffer, n ? n - 1 : 0);
              out.Char(kHeadingMark);
              out.Char(kItemEnd);
            }
            break;
          }
          case kSelectFullText: {
            TDList<CSIFBuffer>* text = read.Text(record);
            // Unlike the heading, the full text and the fields are marked only if this include
            // itself asks for highlighting.
            CHitMap* hits = include.m_fHighlight ? read.Hits(hitSource, hitOrdinal, tree) : nullptr;
            if (hits) {
              tagSRVSELECT whole;
              whole.flags = kSelectWholeText;
              out.Select(text, &whole, hits, nullptr);
            } else {
              out.CopyText(text);
            }
            break;
          }
          case kSelectField: {
            TDList<CSIFBuffer>* text = read.Text(record);
            CHitMap* hits = include.m_fHighlight ? read.Hits(hitSource, hitOrdinal, tree) : nullptr;
            // A local copy, because the pass keeps only a pointer to the id; it has to live until
            // Select returns.
            const tagCRPID field = select->GetFieldID();
            tagSRVSELECT fields;
            fields.fieldCount = 1;
            fields.fields = &field;
            out.Select(text, &fields, hits, nullptr);
            break;
          }
          case kSelectKwic: {
            TDList<CSIFBuffer>* text = read.Text(record);
            // Has to come before Excerpts, which works from the map this call builds.
            CHitMap* hits = read.Hits(hitSource, hitOrdinal, tree);
            const uint32_t count = select->GetCount();
            CHitMap* excerpts =
                read.Excerpts(count > 0xFFFF ? 0xFFFF : static_cast<unsigned>(count));
            if (excerpts) {
              tagSRVSELECT kwic;
              kwic.kwicCount = static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
              out.Select(text, &kwic, hits, excerpts);
            } else {
              // A record without excerpts still gets its item end, so the select leaves something
              // in the stream.
              out.Char(kItemEnd);
            }
            break;
          }
          case kSelectTocTag: {
            CRangeSet* ranges = binder->GetTocTaggedRanges();
            CTumbler end;
            if (ranges && GetHeadingRange(t, end)) {
              // Of RangeIn's results, 1 gives a token with value 1 and 2 a token with value 0; any
              // other writes nothing.
              const int in = ranges->RangeIn(&t, &end);
              if (in == 1) out.Token(kTokenTocTag, 1, 0);
              if (in == 2) out.Token(kTokenTocTag, 0, 0);
            }
            break;
          }
          default:
            break;
        }
      }
    }
    // Total counts the bytes already handed over, so the buffer has to be emptied before it is
    // read.
    out.Flush();
    total = out.Total();
  }
  return total;
}
