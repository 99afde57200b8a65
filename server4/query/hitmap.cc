// CHitMap and its sink CHitmapData; the hit maps a query tree builds for
// the sets that hold its hits.

#include "server4/query/hitmap.h"

#include "server4/query/hitlist.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/sets/smartset.h"
#include "shared/autodelete.h"
#include "shared/exception.h"

namespace {

// Rebuilds, for one record, the character ranges where a query matched. BuildHitMap positions the
// set on the record and has a CHitMap parse the text into a CHitmapData sink. The sink tests each
// word or value against the hit list, compares text words with the next phrase position from the
// set's offset stream, and passes matches to AddHit. AddHit keeps the nodes ordered and disjoint,
// and the cursor methods then read them out.
CHitMapNode* AsNode(CBNode* node) { return static_cast<CHitMapNode*>(node); }

}  // namespace

// --- The tree's hit maps.

// The member with ordinal `record`, its streams aligned, against the
// query's hit terms.
CHitMap* CQueryTree::BuildHitMap(CSmartSet* set, CCorpus* corpus, uint32_t record,
                                 TDList<CSIFBuffer>* text) {
  if (!corpus) return nullptr;
  CHitList* hitList = GetHitTermList(corpus);
  if (!hitList) return nullptr;
  // Seek may succeed on a different member, so the position is compared too; a record outside the
  // set gets no map.
  if (!set->Seek(record) || set->GetPosition() != record) return nullptr;
  // Must precede Construct, whose sink reads the member's first offset before any text is parsed.
  set->SyncSets();
  // The holder deletes the map if Construct throws; Cancel gives ownership to the caller.
  TAIAutoDelete<CHitMap> map(new (corpus->GetHeap(), 0) CHitMap);
  map.Get()->Construct(corpus, text, set, hitList);
  return map.Cancel();
}

// --- CHitMap.

CHitMap::~CHitMap() {
  while (CHitMapNode* node = m_hits.GetHead()) delete node;
}

CHitMapNode* CHitMap::NewNode(uint32_t start, uint32_t end, uint32_t word, uint32_t further) {
  return new (m_pHeap, 0) CHitMapNode(start, end, word, further);
}

void CHitMap::Construct(CCorpus* corpus, TDList<CSIFBuffer>* text, CSmartSet* hitSet,
                        CHitList* hitList) {
  // Set before parsing, because NewNode allocates every node from this heap.
  m_pHeap = corpus->GetHeap();
  if (!hitList) return;
  CHitmapData sink;
  sink.Construct(this, hitSet, hitList);
  uint32_t characters = 0;
  ParseText(&sink, corpus, text, &characters);
}

void CHitMap::AddHit(uint32_t start, uint32_t end, uint32_t word, uint32_t further,
                     uint16_t join) {
  // Once full, even a hit that could merge into an existing node is dropped, so the map ends at
  // one point in the hit sequence.
  if (m_full) return;
  const bool room = m_hits.NumberOfItems() < kMaxNodes;
  if (m_hits.IsEmpty()) {
    m_hits.AddAtTail(NewNode(start, end, word, further));
    return;
  }
  // The last node that does not start after the hit.
  CBNode* const sentinel = const_cast<CBNode*>(m_hits.Sentinel());
  // Searching from the tail ends at once when hits arrive in text order.
  CBNode* at = sentinel->m_pPrev;
  while (at != sentinel && AsNode(at)->m_start > start) at = at->m_pPrev;

  CHitMapNode* current;
  if (at == sentinel) {
    if (!room) {
      m_full = true;
      return;
    }
    current = NewNode(start, end, word, further);
    m_hits.AddAtHead(current);
  } else {
    CHitMapNode* n = AsNode(at);
    const bool touches = n->m_end >= start;
    // Widened to 64 bits so the sum cannot wrap. A node at word 5 with m_further 1 reaches word 6,
    // so a joining hit at word 7 is taken (7 <= 5 + 1 + 1) and one at word 8 is not.
    const bool follows = join && word <= static_cast<uint64_t>(n->m_word) + n->m_further + 1;
    if (touches || follows) {
      // A hit wholly inside the node changes nothing, not even m_further.
      if (n->m_end >= end) return;
      n->m_end = end;
      // Counts the hit itself plus those already joined into it.
      n->m_further += further + 1;
      current = n;
    } else {
      if (!room) {
        m_full = true;
        return;
      }
      current = NewNode(start, end, word, further);
      // When n is the tail its next is the sentinel, so the new node becomes the tail.
      m_hits.CDList::AddBefore(n->m_pNext, current);
    }
  }
  // Swallow the followers the hit reaches.
  while (current->m_pNext != sentinel && AsNode(current->m_pNext)->m_start <= end) {
    CHitMapNode* follower = AsNode(current->m_pNext);
    if (follower->m_end > current->m_end) current->m_end = follower->m_end;
    // With nodes [0,3) and [8,12), each with m_further 0, a hit [3,8) first extends the left node
    // to 8, then swallows the right one: [0,12) with m_further 2.
    current->m_further += follower->m_further + 1;
    m_hits.Remove(follower);
    delete follower;
  }
}

void CHitMap::Report(TDListIterator<CHitMapNode>& cursor, uint32_t* start, uint32_t* end) {
  if (CHitMapNode* node = cursor.Current()) {
    *start = node->m_start;
    *end = node->m_end;
  } else {
    *start = kNoHit;
    *end = kNoHit;
  }
}

void CHitMap::GetFirstHitPos(uint32_t* start, uint32_t* end) {
  // Restarts the map's single cursor, so call this before GetNextHitPos. Finish adding hits first,
  // since AddHit can delete the node under the cursor.
  m_cursor.Construct(m_hits);
  Report(m_cursor, start, end);
}

void CHitMap::GetNextHitPos(uint32_t* start, uint32_t* end) {
  ++m_cursor;
  Report(m_cursor, start, end);
}

// --- CHitmapData.

void CHitmapData::Construct(CHitMap* map, CSmartSet* hitSet, CHitList* hitList) {
  m_pMap = map;
  m_pHitSet = hitSet;
  m_pHitList = hitList;
  m_nextPhraseHit = 0;
  m_bEndOfPhraseHits = 0;
  AdvancePhraseHit();
}

void CHitmapData::AdvancePhraseHit() {
  // The flag is set along with the last offset, which stays in m_nextPhraseHit and can still be
  // matched.
  if (m_bEndOfPhraseHits) return;
  // Without a stream the position becomes 0, which matches no word because words count from 1.
  if (!m_pHitSet || !m_pHitSet->OffsetStream()) {
    m_nextPhraseHit = 0;
    m_bEndOfPhraseHits = 1;
    return;
  }
  // Seeks the member's offsets when the stream is elsewhere; a stream
  // shorter than its set raises the damage error.
  uint16_t last = 1;
  if (!m_pHitSet->ReadOffset(&m_nextPhraseHit, &last)) {
    m_nextPhraseHit = 0;
    last = 1;
  }
  m_bEndOfPhraseHits = last ? 1 : 0;
}

bool CHitmapData::TakePhraseHit(uint32_t word, uint32_t character, uint32_t characterLength) {
  // Only the one pending position is compared, so words must arrive in the same order as the
  // offsets.
  if (m_nextPhraseHit == 0 || word != m_nextPhraseHit) return false;
  // Joining makes phrase words at positions 4 and 5 one range, including the characters between
  // them.
  m_pMap->AddHit(character, character + characterLength, word, 0, 1);
  AdvancePhraseHit();
  return true;
}

void CHitmapData::Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t,
                       uint32_t character, uint32_t characterLength, uint16_t) {
  CHitListNode* node = m_pHitList->GetDefaultTextFieldNode();
  if (!node) return;
  // Tried before the term test, so a word that is both a phrase position and a term is added once,
  // as a joining hit.
  if (TakePhraseHit(word, character, characterLength)) return;
  if (!node->m_pTerms) return;
  // Without join, neighbouring matched words stay separate ranges unless their characters touch.
  if (node->IsTermMatch(key, keyLength)) m_pMap->AddHit(character, character + characterLength, word, 0, 0);
}

void CHitmapData::Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t,
                       uint32_t character, uint32_t characterLength, uint16_t,
                       const SCrpID* field) {
  CHitListNode* node = m_pHitList->FindNode(field);
  if (!node) return;
  if (TakePhraseHit(word, character, characterLength)) return;
  // A simple node accepts every term of its field untested, and those hits join, so consecutive
  // words form one range. Other nodes need a term list and a match.
  if (!node->m_bSimple && (!node->m_pTerms || !node->IsTermMatch(key, keyLength))) return;
  m_pMap->AddHit(character, character + characterLength, word, 0, node->m_bSimple ? 1 : 0);
}

void CHitmapData::Long(int32_t value, uint32_t word, uint32_t, uint32_t character,
                       uint32_t characterLength, uint16_t, const SCrpID* field) {
  CHitListNode* node = m_pHitList->FindNode(field);
  if (!node) return;
  // The same rule as for field terms: the value is compared only when the node is not simple.
  if (!node->m_bSimple && (!node->m_pTerms || !node->IsLongMatch(value))) return;
  m_pMap->AddHit(character, character + characterLength, word, 0, node->m_bSimple ? 1 : 0);
}

void CHitmapData::Double(double value, uint32_t word, uint32_t, uint32_t character,
                         uint32_t characterLength, uint16_t, const SCrpID* field) {
  CHitListNode* node = m_pHitList->FindNode(field);
  if (!node) return;
  if (!node->m_bSimple && (!node->m_pTerms || !node->IsDoubleMatch(value))) return;
  m_pMap->AddHit(character, character + characterLength, word, 0, node->m_bSimple ? 1 : 0);
}

void CHitmapData::User(const uint8_t* bytes, unsigned length, uint32_t word, uint32_t,
                       uint32_t character, uint32_t characterLength, uint16_t,
                       const SCrpID* field) {
  CHitListNode* node = m_pHitList->FindNode(field);
  if (!node) return;
  if (!node->m_bSimple && (!node->m_pTerms || !node->IsUserMatch(bytes, length))) return;
  m_pMap->AddHit(character, character + characterLength, word, 0, node->m_bSimple ? 1 : 0);
}
