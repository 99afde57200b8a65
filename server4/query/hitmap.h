// Hit maps and keyword-in-context excerpts of one record read for display.
//
// CHitMap holds the places in a record's text where a query matched: an
// ordered list of character ranges (start up to but not including end),
// disjoint, two ranges that overlap or touch always being one node. It is
// built by parsing the record's text again (ParseSif) into CHitmapData,
// which tests every word and field value against the query's hit list and
// takes over the word positions at which the query's phrase and proximity
// operators matched, as the member's offset stream recorded them.
//
// CKwicMap is a hit map whose nodes are excerpts: each runs from a number of
// words (the window) before a hit to that number of words after it; hits
// whose windows overlap or meet share one excerpt, and an excerpt does not
// reach across a break of the text that lies outside its hits. Its nodes
// carry character positions only (word and further words 0).
//
// Positions are ParseSif's: characters count from 0, words from 1. A map
// holds at most 65535 nodes (its count is 16-bit): a hit that would need one
// more ends the map, and later hits are left out. Maps and nodes live on the
// corpus heap; the builder hands the map to its caller, who deletes it. One
// task uses a map at a time.
#pragma once

#include <cstdint>

#include "server4/service/parsesif.h"
#include "shared/heap.h"
#include "shared/lists.h"

class CCorpus;
class CHitList;
class CSIFBuffer;
class CSmartSet;

// One hit: characters [m_start, m_end), beginning at word m_word, with
// m_further further hits joined into it (0 for a single word).
class CHitMapNode : public CBNode, public CHeapObject {
 public:
  CHitMapNode(uint32_t start, uint32_t end, uint32_t word, uint32_t further)
      : m_start(start), m_end(end), m_word(word), m_further(further) {}

  uint32_t m_start;
  uint32_t m_end;
  uint32_t m_word;
  uint32_t m_further;
};

class CHitMap : public CHeapObject {
 public:
  // The most nodes a map holds.
  static constexpr uint32_t kMaxNodes = 0xFFFF;
  // What GetFirstHitPos and GetNextHitPos give when no node is left.
  static constexpr uint32_t kNoHit = 0xFFFFFFFFu;

  CHitMap() = default;
  // Unlinks and deletes every node, first to last.
  ~CHitMap();
  CHitMap(const CHitMap&) = delete;
  CHitMap& operator=(const CHitMap&) = delete;

  // Takes the corpus heap and fills the map from the record's text buffers:
  // every word and value the hit list accepts, and the word positions of the
  // hit set's current member (the set is positioned on the record, its
  // streams aligned). The map starts empty. Errors of the parser, the
  // language module, the offset stream and the heap pass through.
  void Construct(CCorpus* corpus, TDList<CSIFBuffer>* text, CSmartSet* hitSet,
                 CHitList* hitList);

  // Merges the hit [start, end) at `word` with `further` joined words: a hit
  // that overlaps or touches a node joins it, and with `join` so does one
  // whose word follows the node's last word or lies inside its words; the
  // joined node swallows the followers the new end reaches. A hit that
  // needs a new node when the map is full ends the map (see IsFull).
  void AddHit(uint32_t start, uint32_t end, uint32_t word, uint32_t further, uint16_t join);

  bool IsEmpty() const { return m_hits.IsEmpty(); }
  uint16_t NumberOfItems() const { return static_cast<uint16_t>(m_hits.NumberOfItems()); }
  // True once a hit was left out for want of room; no hit is added after.
  bool IsFull() const { return m_full; }
  const TDList<CHitMapNode>& GetList() const { return m_hits; }

  // The reading cursor: the first node's range, then the next node's; both
  // outputs kNoHit when there is none (or no more).
  void GetFirstHitPos(uint32_t* start, uint32_t* end);
  void GetNextHitPos(uint32_t* start, uint32_t* end);

 protected:
  tagHEAP* m_pHeap = nullptr;
  TDList<CHitMapNode> m_hits;
  TDListIterator<CHitMapNode> m_cursor;
  bool m_full = false;

 protected:
  // Parses the record's text into `sink` (the parser bound to `corpus`, a
  // record without level): one piece per buffer, up to the first empty one.
  // False, with nothing parsed, when the text holds no byte; `characters`
  // gets the character count reached.
  static bool ParseText(ParseInfo* sink, CCorpus* corpus, TDList<CSIFBuffer>* text,
                        uint32_t* characters);

 private:
  CHitMapNode* NewNode(uint32_t start, uint32_t end, uint32_t word, uint32_t further);
  static void Report(TDListIterator<CHitMapNode>& cursor, uint32_t* start, uint32_t* end);
};

// The sink that fills a hit map. Reset, Break and Field do nothing.
class CHitmapData : public ParseInfo {
 public:
  using ParseInfo::Term;

  CHitmapData() = default;
  ~CHitmapData() = default;

  // Binds the map, the set and the list, and reads the first phrase
  // position.
  void Construct(CHitMap* map, CSmartSet* hitSet, CHitList* hitList);
  // Reads the next word position of the member's offsets (none: 0 and the
  // end flag).
  void AdvancePhraseHit();

  void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
            uint32_t character, uint32_t characterLength, uint16_t flags) override;
  void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
            uint32_t character, uint32_t characterLength, uint16_t flags,
            const SCrpID* field) override;
  void Long(int32_t value, uint32_t word, uint32_t span, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override;
  void Double(double value, uint32_t word, uint32_t span, uint32_t character,
              uint32_t characterLength, uint16_t flags, const SCrpID* field) override;
  void User(const uint8_t* bytes, unsigned length, uint32_t word, uint32_t span,
            uint32_t character, uint32_t characterLength, uint16_t flags,
            const SCrpID* field) override;

 private:
  // Marks the word when it is the next phrase position; true when it was.
  bool TakePhraseHit(uint32_t word, uint32_t character, uint32_t characterLength);

  CHitMap* m_pMap = nullptr;
  CHitList* m_pHitList = nullptr;
  CSmartSet* m_pHitSet = nullptr;
  uint32_t m_nextPhraseHit = 0;
  uint16_t m_bEndOfPhraseHits = 0;
};

// The excerpts of a record; deleted as a CHitMap.
class CKwicMap : public CHitMap {
 public:
  CKwicMap() = default;

  // Fills the map with the excerpts of the record around the hits of
  // `hitMap`, `window` words on each side. Missing or empty hit map: the map
  // stays empty.
  void Construct(CCorpus* corpus, TDList<CSIFBuffer>* text, CHitMap* hitMap, unsigned window);
};

// The sink that turns excerpt word points into character ranges of a
// CKwicMap. Reset and Field do nothing; the record-text Term goes to the
// field Term.
class CKwicData : public ParseInfo {
 public:
  using ParseInfo::Term;

  // The point array is allocated from `heap`.
  CKwicData(tagHEAP* heap, CKwicMap* map, unsigned window);
  ~CKwicData();
  CKwicData(const CKwicData&) = delete;
  CKwicData& operator=(const CKwicData&) = delete;

  // The points: (start word, end word) per excerpt, closed by kNoPoint.
  void GenerateKwicPoints(CHitMap* hitMap);
  // Advances the excerpt state by the word at `word`, characters
  // [characterStart, characterEnd).
  void CheckOffset(uint32_t characterStart, uint32_t characterEnd, uint32_t word);

  bool IsDone() const { return m_bDone != 0; }
  // An excerpt has begun and not ended.
  bool IsOpen() const { return !m_bDone && !m_bWaiting; }
  uint32_t ExcerptStart() const { return m_excerptStart; }

  void Break(uint32_t word, uint32_t character) override;
  void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
            uint32_t character, uint32_t characterLength, uint16_t flags,
            const SCrpID* field) override;
  void Long(int32_t value, uint32_t word, uint32_t span, uint32_t character,
            uint32_t characterLength, uint16_t flags, const SCrpID* field) override;
  void Double(double value, uint32_t word, uint32_t span, uint32_t character,
              uint32_t characterLength, uint16_t flags, const SCrpID* field) override;
  void User(const uint8_t* bytes, unsigned length, uint32_t word, uint32_t span,
            uint32_t character, uint32_t characterLength, uint16_t flags,
            const SCrpID* field) override;

  static constexpr uint32_t kNoPoint = 0xFFFFFFFFu;

 private:
  void Words(uint32_t word, uint32_t count, uint32_t character, uint32_t characterLength);
  void Advance();
  void NextPoint();

  CKwicMap* m_pMap;
  tagHEAP* m_pHeap;
  uint16_t m_bWaiting = 1;
  uint16_t m_bDone = 0;
  uint32_t m_currentPoint = 0;
  uint32_t m_savedPoint = 0;
  uint32_t m_excerptStart = 0;
  uint16_t m_window;
  uint32_t* m_pPoints = nullptr;
  // 32-bit: a full map has more than 65535 points.
  uint32_t m_index = 0;
};
