// CKwicMap and its sink CKwicData: keyword-in-context excerpts of a record.
//
// The excerpts are first worked out as word points from the hit map: per
// excerpt a start word (window words before its first hit, not below 0) and
// an end word (window words after its last hit), hits whose windows overlap
// or meet sharing one excerpt. A second parse of the text turns the points
// into character ranges, watching the breaks: a break more than window words
// after an excerpt's start point closes the excerpt before it (and when a
// hit of the excerpt lies past it, a new piece starts at the break); a break
// nearer the start point drops the words before it.

#include <algorithm>

#include "server4/query/hitmap.h"
#include "server4/query/queryerrors.h"
#include "server4/service/corpus.h"
#include "shared/exception.h"

void CKwicMap::Construct(CCorpus* corpus, TDList<CSIFBuffer>* text, CHitMap* hitMap,
                         unsigned window) {
  m_pHeap = corpus->GetHeap();
  CKwicData sink(m_pHeap, this, window);
  if (!hitMap || hitMap->IsEmpty() || !text) return;
  sink.GenerateKwicPoints(hitMap);

  uint32_t characters = 0;
  if (!ParseText(&sink, corpus, text, &characters)) return;
  // An excerpt still open at the end (or waiting to go on after a break
  // the record ended behind) runs to the record's last character.
  if (!sink.IsDone() && characters > sink.ExcerptStart()) {
    AddHit(sink.ExcerptStart(), characters, 0, 0, 0);
  }
}

CKwicData::CKwicData(tagHEAP* heap, CKwicMap* map, unsigned window)
    : m_pMap(map),
      m_pHeap(heap),
      m_window(static_cast<uint16_t>(std::min<unsigned>(window, 0xFFFF))) {}

CKwicData::~CKwicData() { HpFree(m_pPoints); }

void CKwicData::GenerateKwicPoints(CHitMap* hitMap) {
  HpFree(m_pPoints);
  m_pPoints = nullptr;
  const TDList<CHitMapNode>& hits = hitMap->GetList();
  const size_t room = 2 * static_cast<size_t>(hits.NumberOfItems()) + 1;
  m_pPoints = static_cast<uint32_t*>(HpAlloc(m_pHeap, room * sizeof(uint32_t), 0));
  if (!m_pPoints) CException::Throw(1, false, kPlaceKwicMemory, kMsgOutOfMemory);

  // Word sums are kept in 64 bits and clipped: a window added to a position
  // near the top must not wrap round to a small one.
  const auto clip = [](uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, kNoPoint - 1));
  };
  size_t n = 0;
  TDListIterator<CHitMapNode> it(hits);
  while (CHitMapNode* node = it.Current()) {
    m_pPoints[n++] = node->m_word < m_window ? 0 : node->m_word - m_window;
    uint64_t end = static_cast<uint64_t>(node->m_word) + node->m_further + m_window;
    ++it;
    while (CHitMapNode* next = it.Current()) {
      if (next->m_word > end + m_window) break;
      end = std::max<uint64_t>(end, static_cast<uint64_t>(next->m_word) + next->m_further + m_window);
      ++it;
    }
    m_pPoints[n++] = clip(end);
  }
  m_pPoints[n] = kNoPoint;
  m_index = 1;
  m_currentPoint = m_pPoints[0];
  m_bWaiting = 1;
  m_bDone = m_currentPoint == kNoPoint ? 1 : 0;
  m_savedPoint = 0;
}

void CKwicData::NextPoint() {
  m_currentPoint = m_pPoints[m_index++];
  if (m_currentPoint == kNoPoint) m_bDone = 1;
}

void CKwicData::Advance() {
  if (m_savedPoint != 0) {
    m_currentPoint = m_savedPoint;
    m_savedPoint = 0;
  } else {
    NextPoint();
  }
}

void CKwicData::CheckOffset(uint32_t characterStart, uint32_t characterEnd, uint32_t word) {
  if (m_bDone || !m_pPoints) return;
  if (m_bWaiting) {
    if (word < m_currentPoint) return;
    m_excerptStart = characterStart;
    m_bWaiting = 0;
    Advance();
    // A word that is both the start and the end point (no window, one
    // word) closes the excerpt at once, below.
    if (m_bDone || word != m_currentPoint) return;
  }
  if (word < m_currentPoint) return;
  // The word at the end point is shown; a word past it is not.
  const uint32_t end = word == m_currentPoint ? characterEnd : characterStart;
  if (end > m_excerptStart) m_pMap->AddHit(m_excerptStart, end, 0, 0, 0);
  m_bWaiting = 1;
  Advance();
}

void CKwicData::Break(uint32_t word, uint32_t character) {
  if (m_bDone || m_bWaiting || !m_pPoints || m_index < 2) return;
  const uint32_t start = m_pPoints[m_index - 2];
  if (static_cast<uint64_t>(start) + m_window < word) {
    // The break lies more than window words after the start point: the
    // excerpt ends just before it.
    if (character > 0 && character - 1 > m_excerptStart) {
      m_pMap->AddHit(m_excerptStart, character - 1, 0, 0, 0);
    }
    if (m_currentPoint < static_cast<uint64_t>(word) + m_window) {
      NextPoint();
    } else {
      m_savedPoint = m_currentPoint;
      m_currentPoint = word;
    }
  } else {
    // Near the start point: the words before the break are dropped.
    m_savedPoint = m_currentPoint;
    m_currentPoint = word;
  }
  m_bWaiting = 1;
}

void CKwicData::Words(uint32_t word, uint32_t count, uint32_t character,
                      uint32_t characterLength) {
  const uint32_t end = character + characterLength;
  for (uint32_t i = 0; i < count && !m_bDone; ++i) CheckOffset(character, end, word + i);
}

void CKwicData::Term(const uint8_t*, unsigned, uint32_t word, uint32_t wordCount,
                     uint32_t character, uint32_t characterLength, uint16_t, const SCrpID*) {
  Words(word, wordCount, character, characterLength);
}

void CKwicData::Long(int32_t, uint32_t word, uint32_t span, uint32_t character,
                     uint32_t characterLength, uint16_t, const SCrpID*) {
  Words(word, span, character, characterLength);
}

void CKwicData::Double(double, uint32_t word, uint32_t span, uint32_t character,
                       uint32_t characterLength, uint16_t, const SCrpID*) {
  Words(word, span, character, characterLength);
}

void CKwicData::User(const uint8_t*, unsigned, uint32_t word, uint32_t span, uint32_t character,
                     uint32_t characterLength, uint16_t, const SCrpID*) {
  Words(word, span, character, characterLength);
}
