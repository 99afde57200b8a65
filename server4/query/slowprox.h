// The phrase and proximity check for fields whose index keeps no word
// offsets. A proximity node there is first the records that hold every
// child; CQueryIntNode::SlowProximity then reads each of those records'
// text again, finds the words that stand for the children and collects
// their word positions in a small index session, one term per child (its
// index in the node's proximity group, as decimal text). The per-child sets
// that session writes carry offsets, so the node's set is then made by the
// same ordered or window proximity as where the index keeps offsets.
//
// Everything here lives for one check; only the result set survives, in the
// node.
#pragma once

#include <cstdint>

#include "server4/index/indexsession.h"
#include "server4/service/parsesif.h"
#include "shared/heap.h"

class CHitList;
class CHitListNode;
class CProcessQuery;
class CProximityOperator;
class CSmartSet;
class CTransaction;
class LanguageInfo;

// The sink of the re-parse: every word that matches a term of the node's
// proximity group becomes an occurrence of that term's index.
class CPhraseData : public ParseInfo {
 public:
  using ParseInfo::Term;

  CPhraseData() = default;
  // Frees the slot array (not the sets in it: a CASetCleaner owns those).
  ~CPhraseData();
  CPhraseData(const CPhraseData&) = delete;
  CPhraseData& operator=(const CPhraseData&) = delete;

  // Binds the hit list, the index session, the language module, the
  // transaction the per-child sets are opened in, the heap and whether the
  // sets keep frequencies.
  void Construct(CHitList* list, void* session, LanguageInfo* language, CTransaction* transaction,
                 tagHEAP* heap, int frequencies);
  // The proximity group whose terms stand for the children, in the list's
  // node of `field` (null: none; then no word matches).
  void SetOperator(CHitListNode* node, CProximityOperator* group);
  // `count` empty slots on the heap (code 1, out of memory, when there is no
  // room).
  void AllocHitSets(unsigned count);
  // Opens the set of one term index in its slot. An index past the slots is
  // ignored; a slot filled before is replaced.
  void AddHitSet(unsigned index, unsigned long count, const VHANDLE* set,
                 const VHANDLE* frequencies, const VHANDLE* offsets);
  // An empty set in every slot that got none: a child none of whose words
  // was found stands for no record.
  void FillEmptySlots();

  // A word of the record text, and a word of a named field.
  void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
            uint32_t character, uint32_t characterLength, uint16_t flags) override;
  void Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t wordCount,
            uint32_t character, uint32_t characterLength, uint16_t flags,
            const SCrpID* field) override;

  CSmartSet** m_ppHitSets = nullptr;  // the slots; the sets are the cleaner's
  uint16_t m_wCount = 0;
  CHitList* m_pHitList = nullptr;
  LanguageInfo* m_pLanguage = nullptr;
  void* m_pSession = nullptr;  // CIndexSession
  CTransaction* m_pTransaction = nullptr;
  tagHEAP* m_pHeap = nullptr;
  uint16_t m_fFrequencies = 0;
  CHitListNode* m_pNode = nullptr;
  CProximityOperator* m_pOperator = nullptr;

 private:
  void Match(const uint8_t* key, unsigned keyLength, uint32_t word, const CHitListNode* node,
             const tagCRPID* field);
};

// Deletes every set still in an array of sets when the scope ends, and
// clears the slots.
class CASetCleaner {
 public:
  CASetCleaner(CSmartSet** sets, unsigned count)
      : m_ppSets(sets), m_wCount(static_cast<uint16_t>(count)) {}
  ~CASetCleaner();
  CASetCleaner(const CASetCleaner&) = delete;
  CASetCleaner& operator=(const CASetCleaner&) = delete;

 private:
  CSmartSet** m_ppSets;
  uint16_t m_wCount;
};

// The term-set procedure of the check's index session: `procData` is the
// CPhraseData, the key the term index in decimal.
void PhraseSetProc(void* procData, NDXCLIENTDATA* client, const tagCRPID* field, const char* key,
                   uint32_t count, const VHANDLE* recordSet, const VHANDLE* freqSet,
                   const VHANDLE* offsetSet);

// The check's progress: a time slice of the driver (`data`, may be 0).
// Always 1: a report is never refused.
int SlowProxCallback(intptr_t data, unsigned percent, const char* text);
