// CSmartSet: the hit set of a query node, a stored set whose members may
// carry a hit frequency and the word offsets of their hits, and that may be
// restricted to a level. The n-way operations combine smart sets with their
// frequencies and offsets. A smart set owns its two streams and its
// level-range set; the arrays of set pointers handed to the n-way
// operations stay the caller's and may be reordered. One task at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "server4/sets/freqstream.h"
#include "server4/sets/offsetstream.h"
#include "server4/sets/rangeset.h"
#include "server4/sets/set.h"
#include "server4/storage/values/crpid.h"

class CSmartSet : public Set {
 public:
  // An unopened smart set holding the given parts (which it then owns).
  explicit CSmartSet(CFreqSet* frequencies = nullptr, COffsetSet* offsets = nullptr,
                     CRangeSet* levelRanges = nullptr);
  ~CSmartSet() override;

  // 3 when asked for kind 0 or 3; a plain set (1) for any other kind.
  int GetType(unsigned kind) override { return kind == 0 || kind == 3 ? 3 : 1; }
  CBasicSet* Duplicate(tagHEAP* heap, CTransaction* transaction) override;
  // The hit map of the member with ordinal `record` (the cursor moves there
  // and the streams follow) against the query's hit terms; null when the
  // set has no such member or no query is given. The query builds it.
  CHitMap* CreateHitMap(CCorpus* corpus, uint32_t record, TDList<CSIFBuffer>* text,
                        CHitMapQuery* query) override;

  // --- Construction; each result ends flushed and reset.
  using Set::Construct;
  void InitNew(CTransaction* transaction, int16_t withFrequencies, int16_t withOffsets,
               const tagCRPID* level);
  void Construct(CTransaction* transaction, const VHANDLE* set, const VHANDLE* frequencies,
                 const VHANDLE* offsets, uint32_t count);
  void Construct(CTransaction* transaction, CSmartSet* source);
  // The source without the member t.
  void Construct(CTransaction* transaction, CSmartSet* source, const CTumbler* t);
  // (base - removed) + added with frequencies and offsets, base's level.
  void Construct(CTransaction* transaction, CSmartSet* base, CSmartSet* added, Set* removed);
  // Without streams: the source's members from the first not below low
  // (searched from its current position) up to high.
  void ConstructRange(CTransaction* transaction, Set* source, const CTumbler* low,
                      const CTumbler* high);
  // The source's members inside a range, with their streams and level.
  void ConstructFiltered(CTransaction* transaction, CSmartSet* source, CRangeSet* ranges);

  // --- Operations that fill a set started with InitNew, then flush it.
  void ConstructUnion(CSmartSet** sets, int16_t n, int16_t withFrequencies, int16_t withOffsets);
  void ConstructUnion(CSmartSet** sets, int16_t n);
  void ConstructIntersect(CSmartSet** sets, int16_t n, int16_t withFrequencies,
                          int16_t withOffsets);
  void ConstructIntersectLevel(CSmartSet** sets, int16_t n, int16_t withFrequencies,
                               int16_t withOffsets);
  // Hits of all terms within `distance` words, in any order / in order.
  void ConstructWProx(CSmartSet** sets, int16_t n, int16_t withFrequencies, int16_t withOffsets,
                      uint16_t distance);
  void ConstructOProx(CSmartSet** sets, int16_t n, int16_t withFrequencies, int16_t withOffsets,
                      uint16_t distance);
  // Hits in records fewer than `distance` records of the field apart. The
  // field's records are read in the transaction their set lives in.
  void ConstructRProx(CTransaction* transaction, Set* recordsOfField, CSmartSet** sets, int16_t n,
                      int16_t distance);
  // Members of all sets inside the ranges that every set has a member of.
  void ConstructLProx(CTransaction* transaction, CSmartSet** sets, uint16_t n, CRangeSet* ranges);
  void ConstructParents(CSmartSet* source, CRangeSet* ranges, int16_t includeMembers);
  void ConstructChildren(CSmartSet* headings, CRangeSet* ranges, Set* records);
  // Sets the level and builds the level-range set of a finished set in the
  // scratch transaction from the level's ranges that hold members.
  void RestrictLevel(CTransaction* scratch, CLevelSource* corpus, const tagCRPID* level);
  // The same with the level's ranges that the other set does not hold.
  void LevelDifference(CTransaction* scratch, CLevelSource* corpus, const tagCRPID* level,
                       CSmartSet* other);
  // Appends the union of the sets' members in [low, high).
  void AppendUnionRange(CSmartSet** sets, int16_t n, int16_t withFrequencies, int16_t withOffsets,
                        const CTumbler* low, const CTumbler* high);

  // --- Member-wise access.
  int16_t Reset();
  // Puts the frequency stream on the current member and the offset stream
  // on its first offset.
  void SyncSets();
  // The current member's frequency; 0 (result 0) without a frequency stream.
  int16_t GetFreq(uint16_t* out);
  // The offset under the offset cursor of the current member; without an
  // offset stream offset 0, last 1 and result 0.
  int16_t GetOffset(uint32_t* offset, uint16_t* last);
  int16_t AdvanceOffset();
  int16_t ReadOffset(uint32_t* offset, uint16_t* last);
  int16_t Advance() { return SeekForward(1); }
  void WriteFlush();
  void setRelease(int release);

  CFreqSet* FrequencyStream() const { return m_frequencies; }
  COffsetSet* OffsetStream() const { return m_offsets; }
  CRangeSet* LevelRanges() const { return m_levelRanges; }
  const tagCRPID& LevelID() const { return m_level; }

  // The current member's offsets (the single 0 without an offset stream).
  void CurrentOffsets(std::vector<uint32_t>* out);
  // The frequency a member taken from this set counts with: its stored one,
  // or 1 (one hit) without a frequency stream or for a stored 0.
  uint16_t CountedFreq();

 protected:
  void MembersCopied(CSetCode* source, uint32_t first, uint32_t count) override;

 private:
  // Appends a member with a frequency and offsets (sorted, each once; 0
  // dropped beside others; the single 0 when empty).
  void AppendMember(const uint32_t* values, int16_t level, uint32_t frequency,
                    std::vector<uint32_t>* offsets);
  void UnionCore(CSmartSet** sets, int n, bool withStreams, const CTumbler* high);
  // The walk shared by word and ordered proximity; `findHits` is the test
  // within one record.
  template <typename RecordTest>
  void ProximityWalk(CSmartSet** sets, int n, RecordTest findHits);

  CFreqSet* m_frequencies;
  COffsetSet* m_offsets;
  tagCRPID m_level;
  CRangeSet* m_levelRanges;
  bool m_release = false;
};
