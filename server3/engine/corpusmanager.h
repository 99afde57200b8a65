// CorpusManager: one connection of a caller to an open Corpus. It holds the
// connection's transactions (a page-file transaction on the corpus, or on a
// shadow and its master, and a memory transaction over them), the user name
// and access, the level caches, and answers every corpus message (codes
// 0x400 to 0xBFF) through aeCorpusMethod: the handler is looked up in the
// group tables (infoMethods -> fieldMethods ... corpusMethods, indexed by
// (code - 0x300) / 256 and the code's low byte) and run under the corpus's
// language tables with the stored-item layouts of its file version. A
// handler answering 7 (a page changed on disk since the view began) runs
// again on a fresh view, at most kRetryLimit times.
//
// Each group's table is defined beside its handlers (handlers_*.cc); the
// group table infoMethods is in methodtables.cc.
#pragma once

#include <cstdint>
#include <vector>

#include "absrv3sb.h"
#include "server3/storage/aslist.h"
#include "server3/storage/pagefilemanager.h"

namespace v3 {

class CompTable;
class Corpus;
class LanguageInfo;
class MemTransaction;
class Transaction;

// The record a corpus handler is given: the head, then the message's own
// fields (include/absrv3sb.h).
using CommonMsg = AEMSGHEAD;

class CorpusManager;
using CorpusMethod = uint16_t (CorpusManager::*)(CommonMsg* record);

// One group of corpus codes: entry i answers code group + i; a null entry
// has no handler.
struct CorpusMethodGroup {
  const CorpusMethod* entries;
  uint16_t count;
};

// The groups, and the group table indexed by (code - 0x300) / 256 (null
// for group 0x300 and for groups without a table yet).
extern const CorpusMethodGroup fieldMethods;     // 0x400, 13 entries
extern const CorpusMethodGroup groupMethods;     // 0x500, 3 entries
extern const CorpusMethodGroup levelMethods;     // 0x600, 8 entries
extern const CorpusMethodGroup recordMethods;    // 0x700, 21 entries
extern const CorpusMethodGroup resourceMethods;  // 0x800, 15 entries
extern const CorpusMethodGroup securityMethods;  // 0x900, 11 entries
extern const CorpusMethodGroup setMethods;       // 0xA00, 21 entries
extern const CorpusMethodGroup corpusMethods;    // 0xB00, 19 entries
inline constexpr uint16_t kMethodGroups = 9;     // groups 0x300 to 0xB00
extern const CorpusMethodGroup* const infoMethods[kMethodGroups];

// Corpus versions of the page-file versions.
enum : uint16_t {
  kCorpusVersion30 = 0x300,
  kCorpusVersion31 = 0x30A,
  kCorpusVersion32 = 0x30B,
  kCorpusVersion40 = 0x400,
};

class CorpusManager : public ASListElement, public NotifyOfCacheCleanUp, public CHeapObject {
 public:
  // Runs of a handler answering 7 before the dispatcher gives up with 7.
  static constexpr int kRetryLimit = 20;
  static constexpr uint16_t kLevelCacheSize = 255;
  static constexpr uint16_t kUserNameSize = 28;

  CorpusManager() = default;
  virtual ~CorpusManager();
  CorpusManager(const CorpusManager&) = delete;
  CorpusManager& operator=(const CorpusManager&) = delete;

  void Construct(Corpus* corpus, uint16_t writeAccess, const char* user, uint16_t writeRequested);

  // Answers a corpus message; the failure text goes to the engine's text.
  virtual uint16_t aeCorpusMethod(CommonMsg* record);
  // Opens a further transaction level; the new depth.
  virtual uint16_t transactionStart();
  // The page cache's notice that cached pages were dropped.
  void CleanCache() override;

  void transactionRollback();
  // Undoes one level, opening level 1 again when none is left; the depth.
  uint16_t rollback();

  static uint16_t GetCorpusVersion();
  static uint16_t PageFileVersion2CorpusVersion(uint16_t pageFileVersion);
  // The ELF hash of a text, and its check value (computed on a copy).
  static uint32_t Hash(const char* text);
  static uint16_t CRC(const char* text);
  // The 16-byte corpus id (message 0xB11) of a page file.
  static void CorpusID(PageFileManager& file, uint8_t id[16]);

  // Level-list callback of the set handlers: stores the id at `index`.
  static uint16_t LEVELIDLIST(uint32_t levelId, uint16_t index, uint32_t* array);

  // Test seam: when set, the hook answers every corpus code in place of its
  // handler (it may return 0xFFFF to let the handler run).
  using TestHook = uint16_t (*)(CorpusManager& manager, CommonMsg* record);
  static void SetTestHook(TestHook hook);

  // Fields 0x400.
  uint16_t FieldIDGet(CommonMsg* record);
  uint16_t FieldInfo(CommonMsg* record);
  uint16_t FieldList(CommonMsg* record);
  uint16_t FieldNameGet(CommonMsg* record);
  uint16_t FieldTermList(CommonMsg* record);
  uint16_t ReferenceList(CommonMsg* record);
  uint16_t FieldReadValue(CommonMsg* record);
  uint16_t FieldTermFind(CommonMsg* record);
  // Levels 0x600.
  uint16_t LevelIDGet(CommonMsg* record);
  uint16_t LevelList(CommonMsg* record);
  uint16_t LevelNameGet(CommonMsg* record);
  uint16_t LevelGetRange(CommonMsg* record);
  // Records 0x700.
  uint16_t RecordClose(CommonMsg* record);
  uint16_t RecordLevelGet(CommonMsg* record);
  uint16_t RecordOpen(CommonMsg* record);
  uint16_t RecordParents(CommonMsg* record);
  uint16_t RecordRead(CommonMsg* record);
  uint16_t RecordVersionGet(CommonMsg* record);
  uint16_t RecordPersistentIDGet(CommonMsg* record);
  uint16_t RecordIDGet(CommonMsg* record);
  uint16_t RecordGroupRead(CommonMsg* record);
  uint16_t RecordLevelRead(CommonMsg* record);
  uint16_t RecordGroupReadID(CommonMsg* record);
  // Resources 0x800.
  uint16_t ResourceClose(CommonMsg* record);
  uint16_t ResourceIDGet(CommonMsg* record);
  uint16_t ResourceInfo(CommonMsg* record);
  uint16_t ResourceList(CommonMsg* record);
  uint16_t ResourceNameGet(CommonMsg* record);
  uint16_t ResourceOpen(CommonMsg* record);
  uint16_t ResourceRead(CommonMsg* record);
  uint16_t ResourceSeek(CommonMsg* record);
  uint16_t ResourceVersionGet(CommonMsg* record);
  // Security 0x900.
  uint16_t SecurityGlobalPrivGet(CommonMsg* record);
  uint16_t SecurityNameList(CommonMsg* record);
  uint16_t SecurityUserMembership(CommonMsg* record);
  uint16_t SecurityUserChange(CommonMsg* record);
  // Sets 0xA00.
  uint16_t SetAdd(CommonMsg* record);
  uint16_t SetChildrenAdd(CommonMsg* record);
  uint16_t SetChildrenInfo(CommonMsg* record);
  uint16_t SetCreate(CommonMsg* record);
  uint16_t SetDescendentsAdd(CommonMsg* record);
  uint16_t SetDescendentsRemove(CommonMsg* record);
  uint16_t SetDestroy(CommonMsg* record);
  uint16_t SetFamilyInfo(CommonMsg* record);
  uint16_t SetLevel(CommonMsg* record);
  uint16_t SetMatchFind(CommonMsg* record);
  uint16_t SetOrder(CommonMsg* record);
  uint16_t SetRecordIDGet(CommonMsg* record);
  uint16_t SetRecordMap(CommonMsg* record);
  uint16_t SetRecordNumberGet(CommonMsg* record);
  uint16_t SetRecordRemove(CommonMsg* record);
  uint16_t SetRemove(CommonMsg* record);
  uint16_t SetRecordAdd(CommonMsg* record);
  uint16_t SetParts(CommonMsg* record);
  uint16_t SetPartHeadings(CommonMsg* record);
  uint16_t SetPartRanges(CommonMsg* record);
  // The corpus 0xB00.
  uint16_t CorpusInfo(CommonMsg* record);
  uint16_t CorpusRollback(CommonMsg* record);
  uint16_t CorpusWhoAmI(CommonMsg* record);
  uint16_t TransactionStart(CommonMsg* record);
  uint16_t CorpusCacheRefresh(CommonMsg* record);
  uint16_t ClientDataGet(CommonMsg* record);
  uint16_t CorpusVersionGet(CommonMsg* record);
  uint16_t CorpusFileVersionGet(CommonMsg* record);
  uint16_t CorpusIDGet(CommonMsg* record);
  // The dump (0xB12), reached only by a direct call.
  uint16_t CorpusDump(CommonMsg* record);

  // What the handlers read.
  const char* UserName() const { return m_userName; }
  void SetUserName(const char* name);
  uint16_t WriteAccess() const { return m_writeAccess; }
  uint16_t WriteRequested() const { return m_writeRequested; }
  uint16_t Depth() const { return m_depth; }
  // Transaction 0: the (master's) page file; 1: a shadow's own; 2: memory.
  Transaction* GetTransaction(int index) const { return m_transactions[index]; }
  // The transaction the handlers read through: the memory transaction when
  // there is one, else the connection's own page-file transaction.
  Transaction* LastTransaction() const { return m_transactions[m_last]; }
  Transaction* FirstTransaction() const { return m_transactions[m_first]; }
  Corpus* GetCorpus(int index) const { return m_corpora[index]; }
  // The corpus that holds the tables (a shadow's master) and the
  // connection's own corpus.
  Corpus* TableCorpus() const { return m_corpora[0]; }
  Corpus* OwnCorpus() const { return m_corpora[m_first]; }
  MemTransaction* ScratchTransaction() const { return m_scratch; }
  uint16_t FirstIndex() const { return m_first; }
  uint16_t LastIndex() const { return m_last; }
  LanguageInfo* Language() const { return m_language; }
  CompTable* GoWords() const { return m_goWords; }
  ASList& List(int i) { return m_lists[i]; }

  // The level caches: a cache is stale when the generation it last saw is
  // not the manager's.
  uint16_t CacheGeneration() const { return m_cacheGeneration; }
  uint16_t& SeenGeneration(int cache) { return m_seenGenerations[cache]; }
  uint32_t* LevelIds() { return m_levelIds; }
  // The stored stream of each level's record set and range set.
  struct CachedSet {
    std::vector<uint8_t> bytes;
    bool built = false;
  };
  CachedSet& LevelRecordSet(uint16_t i) { return m_levelRecordSets[i]; }
  CachedSet& LevelRangeSet(uint16_t i) { return m_levelRangeSets[i]; }

 private:
  uint16_t Dispatch(CorpusMethod handler, CommonMsg* record);
  void ResetVersions();
  Transaction* NewPageFileTransaction(Corpus* corpus, bool readOnly);
  void ReleasePageFileTransaction(int index);

  ASList m_lists[3];
  char m_userName[kUserNameSize] = {};
  uint16_t m_writeAccess = 0;
  uint16_t m_writeRequested = 0;
  uint16_t m_depth = 0;
  Transaction* m_transactions[3] = {};
  Corpus* m_corpora[3] = {};
  MemTransaction* m_scratch = nullptr;
  uint16_t m_first = 0;
  uint16_t m_last = 0;
  LanguageInfo* m_language = nullptr;
  CompTable* m_goWords = nullptr;
  uint16_t m_cacheGeneration = 1;
  uint16_t m_seenGenerations[3] = {};
  uint32_t m_levelIds[kLevelCacheSize] = {};
  CachedSet m_levelRecordSets[kLevelCacheSize];
  CachedSet m_levelRangeSets[kLevelCacheSize];
  bool m_registered[3] = {};
};

}  // namespace v3
