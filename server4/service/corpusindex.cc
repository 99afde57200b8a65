// The full-text index update of a corpus: the old text of rewritten and
// deleted records is parsed to clear its terms, the text of the records
// waiting to be indexed is parsed into an index session, whose sets come
// back through the client operations below as term, field and level items
// of the index transaction; then the level break sets are rebuilt and the
// whole is committed into the changes transaction. Everything happens
// inside levels of the changes and scratch transactions, so that a failed or
// cancelled update leaves both as they were.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "server4/index/indexsession.h"
#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/parsesif.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/trans/memtransaction.h"
#include "server4/storage/values/compress.h"
#include "shared/autodelete.h"
#include "shared/exception.h"
#include "shared/options.h"
#include "shared/progress.h"

namespace {

constexpr char kIndexOptionKey[] = "SOFTWARE\\Arbor\\4s\\Server\\Index";
constexpr char kOptionReservedMem[] = "ReservedMem";
constexpr char kReservedMemDefault[] = "1024";

// Record text is read and parsed in pieces of this size.
constexpr unsigned kPieceSize = 2048;
// The index session's reports reach the caller at most this often.
constexpr uint32_t kReportInterval = 100;
// The item kinds whose caches the update flushes.
constexpr uint16_t kFlushedKinds = 22;
// Weighted progress keeps 16-bit weights: larger totals are scaled to this.
constexpr uint32_t kMaxTotalWeight = 60000;

constexpr char kStageFirst[] = "UI-01";
constexpr char kStageLast[] = "UI-Complete";

[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceIndexNoTransaction, kMsgOutOfMemory);
}

// A new set object of the corpus heap whose stream goes with it.
Set* NewScratchSet(tagHEAP* heap) {
  Set* set = new (heap, 0) Set;
  if (!set) ThrowNoMemory();
  set->setRelease(1);
  return set;
}

uint32_t Clamp32(uint64_t value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// The bytes of memory the index session keeps free, from "ReservedMem" (in
// kilobytes). When the value is absent it is written with its default and
// this update reserves nothing. The value with all 32 bits set names the
// small session of the phrase check, so a reserve never reaches it.
uint32_t ReadReservedMemory() {
  char value[32] = {};
  uint32_t size = sizeof value;
  if (!ReadOption(3, kIndexOptionKey, kOptionReservedMem, value, &size)) {
    WriteOption(3, kIndexOptionKey, kOptionReservedMem, kReservedMemDefault);
    return 0;
  }
  const unsigned long long kb = std::strtoull(value, nullptr, 10);
  const uint64_t bytes = kb > (0xFFFFFFFFull >> 10) ? 0xFFFFFFFFull : kb << 10;
  return bytes >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<uint32_t>(bytes);
}

// One report every `k` items, k = n / 100 within 1 ... `most` (1 for up to
// 100 items).
uint32_t ReportEvery(uint32_t n, uint32_t most) {
  if (n <= 100) return 1;
  const uint32_t k = n / 100;
  return k < 1 ? 1 : k > most ? most : k;
}

unsigned PercentOf(uint32_t done, uint32_t total) {
  if (total == 0) return 100;
  const uint64_t p = uint64_t{done} * 100 / total;
  return p > 100 ? 100u : static_cast<unsigned>(p);
}

// The stored text of a record (or of its old version) fed to a parser in
// pieces; a null handle is a record without text.
uint32_t ParseText(CCorpus* corpus, ParseSif& parser, CTransaction* transaction,
                   const VHANDLE& handle, uint16_t compression, const tagCRPID* level,
                   CTransaction* scratch) {
  parser.newRecord(level);
  if (handle.page != 0) {
    const bool seeded = compression == kLZSeeded;
    CLZUnCompress text;
    text.Construct(transaction, kPartRecordText, handle, compression,
                   seeded ? corpus->Levels().GetTextCompSeed() : nullptr,
                   seeded ? corpus->Levels().GetTextCompSeedSize() : 0, scratch);
    uint8_t piece[kPieceSize];
    for (;;) {
      const uint32_t got = text.Read(piece, sizeof piece);
      if (got) parser.writeRecord(piece, got);
      if (got < sizeof piece) break;
    }
  }
  return parser.closeRecord();
}

// --- The client operations of the index session ------------------------------

CCorpus* CorpusOf(NDXCLIENTDATA* client) { return static_cast<CCorpus*>(client->corpus); }

CTransaction* IndexTransactionOf(NDXCLIENTDATA* client) {
  CTransaction* index = CorpusOf(client)->GetIndexTransaction();
  if (!index) CException::Throw(1, false, kPlaceIndexNoTransaction, kMsgNotAvailable);
  return index;
}

void NDC_StartWrite(NDXCLIENTDATA*, uint16_t) {}

void NDC_ShowProgressStatus(NDXCLIENTDATA* client, const char* stage, uint16_t percent) {
  if (!client->progress) return;
  const uint32_t now = plat::TickCount();
  if (now - client->lastReport <= kReportInterval) return;
  client->lastReport = now;
  if (!client->progress(client->progressData, percent, stage)) {
    CException::Throw(1, false, kPlaceIndexShowProgress, kMsgConfirmCancelled);
  }
}

// A container of a level's or a field's record set: the id plus one.
void WriteContainer(NDXCLIENTDATA* client, const tagCRPID* id, const VHANDLE* set) {
  CTransaction* index = IndexTransactionOf(client);
  CBContainer container(index);
  container.m_id = *id;
  container.m_id.Increment();
  container.m_partition = kPartTumblerSet;
  container.m_hData = *set;
  container.SetOwner(index);
  container.Update(2);
}

void NDC_LevelWrite(NDXCLIENTDATA* client, const tagCRPID* level, const VHANDLE* set) {
  WriteContainer(client, level, set);
}

void NDC_FieldWrite(NDXCLIENTDATA* client, const tagCRPID* field, const VHANDLE* set) {
  WriteContainer(client, field, set);
}

// A value term of a field with its record set: `Term` is the kind, `args`
// the value as its Construct takes it.
template <class Term, class... Args>
void WriteValueTerm(NDXCLIENTDATA* client, const tagCRPID* field, uint32_t count,
                    const VHANDLE* set, Args... args) {
  CTransaction* index = IndexTransactionOf(client);
  Term term(index);
  term.Construct(index, SCrpID(*field), args...);
  term.m_hSet = *set;
  term.m_count = count;
  term.Update(2);
}

void NDC_LongWrite(NDXCLIENTDATA* client, const tagCRPID* field, int32_t value, uint32_t count,
                   const VHANDLE* set) {
  WriteValueTerm<CBLongTerm>(client, field, count, set, value);
}

void NDC_DoubleWrite(NDXCLIENTDATA* client, const tagCRPID* field, double value, uint32_t count,
                     const VHANDLE* set) {
  WriteValueTerm<CBDoubleTerm>(client, field, count, set, value);
}

void NDC_UserWrite(NDXCLIENTDATA* client, const tagCRPID* field, const void* value, uint16_t length,
                   uint32_t count, const VHANDLE* set) {
  WriteValueTerm<CBUserTerm>(client, field, count, set, static_cast<const unsigned char*>(value),
                             length);
}

void NDC_TermWrite(void*, NDXCLIENTDATA* client, const tagCRPID* field, const char* key,
                   uint32_t count, const VHANDLE* set, const VHANDLE* frequencies,
                   const VHANDLE* offsets) {
  CTransaction* index = IndexTransactionOf(client);
  CBTextTerm term(index);
  term.Construct(index, SCrpID(*field));
  term.SetNormalized(key, static_cast<unsigned>(std::strlen(key)));
  term.m_hSet = *set;
  term.m_hFrequencies = *frequencies;
  term.m_hOffsets = offsets ? *offsets : VHANDLE{};
  term.m_count = count;
  term.Update(2);
}

void NDC_AdjustVirtualMemoryUsage(uint32_t bytes) { VMPAdjustMemoryUsage(bytes, 0); }

void NDC_RestoreCacheUsage() { VMPRestoreCacheUsage(); }

constexpr NDXCLIENTOPS kClientOps = {
    NDC_StartWrite,        NDC_ShowProgressStatus, NDC_LevelWrite, NDC_FieldWrite,
    NDC_LongWrite,         NDC_DoubleWrite,        NDC_UserWrite,  NDC_AdjustVirtualMemoryUsage,
    NDC_RestoreCacheUsage,
};

// In place at load, before any update runs.
// Registered, not passed: NDX_StartIndexing keeps its form; one table serves every client.
const bool s_clientOps = (NDX_SetClientOps(&kClientOps), true);

// The weights of the update's steps, scaled to fit the 16-bit progress
// record when the records are many.
struct IndexWeights {
  enum Step { kStart, kUnindex, kParse, kBuild, kMerge, kCommit, kFinish, kSteps };
  uint16_t w[kSteps];
  uint16_t total;

  IndexWeights(uint32_t unindex, uint32_t waiting, bool separate) {
    const uint64_t both = uint64_t{unindex} + waiting;
    const uint64_t raw[kSteps] = {
        5,        2 * (uint64_t{unindex} + 1), 2 * (uint64_t{waiting} + 1),
        both + 2, separate ? both + 2 : 1,     1,
        1};
    uint64_t sum = 0;
    for (uint64_t r : raw) sum += r;
    uint32_t t = 0;
    for (int i = 0; i < kSteps; ++i) {
      uint64_t v = raw[i];
      if (sum > 0xFFFF) {
        v = raw[i] * kMaxTotalWeight / sum;
        if (v == 0) v = 1;
      }
      w[i] = static_cast<uint16_t>(v);
      t += w[i];
    }
    total = static_cast<uint16_t>(t);
  }
};

// Abandons an index session that did not finish, before its storage
// session and transaction go.
struct CSessionGuard {
  CIndexSession* session = nullptr;
  ~CSessionGuard() {
    if (!session) return;
    try {
      NDX_Abort(session);
    } catch (const CException&) {
      // Its files are gone with it; nothing else is left to undo.
    }
  }
};

// Deletes a separate index transaction, with everything it holds, on the
// way out of a failed update (before the changes transaction's level is
// rolled back under it).
struct CSeparateIndex {
  CMemTransaction* transaction = nullptr;
  ~CSeparateIndex() { delete transaction; }
};

}  // namespace

// --- Progress ----------------------------------------------------------------

int CCorpusIndexUpdate::IndexProgress(unsigned percent, const char* text) {
  return MultiCompletionProc(reinterpret_cast<intptr_t>(&m_indexProgress), percent, text);
}

void CCorpusIndexUpdate::IndexProgressOrStop(unsigned percent, const char* text, uint16_t place) {
  if (!IndexProgress(percent, text)) CException::Throw(1, false, place, kMsgConfirmCancelled);
}

void CCorpusIndexUpdate::IndexNextStep(uint16_t weight) {
  m_indexProgress.base = static_cast<uint16_t>(m_indexProgress.base + m_indexProgress.stepWeight);
  m_indexProgress.stepWeight = weight;
}

// --- The update ------------------------------------------------------------------

void CCorpusIndexUpdate::UpdateIndex(COMPLETIONPROC callback, intptr_t data) {
  CCorpus& corpus = GetCorpus();
  corpus.CheckInService();
  CACurrentCorpusItems current(corpus.GetItems());
  const uint32_t savedLimit = Clamp32(VMPMaxMemoryUsage());
  CASubTransaction scratchLevel(corpus.GetScratchTransaction());
  bool queuesStored = false;
  try {
    if (!corpus.GetRecordList().IsEmpty()) {
      CException::Throw(1, false, kPlaceIndexRecordsOpen, kMsgRecordsOpen);
    }
    corpus.FlushSets();
    m_indexProgress = tagMULTICOMPLETION{};
    m_indexProgress.proc = callback;
    m_indexProgress.user = data;
    if (callback) callback(data, 0, kStageFirst);

    corpus.PrepareWriteOperation();
    // The queues kept open in memory are stored first, where the caller's
    // edits are: a level rolled back restores stored streams, not the
    // open sets a level consumed. What opens later is the update's own.
    CTransactionLocalSets(corpus.GetChangesTransaction()).FlushOpenSets();
    queuesStored = true;
    CASubTransaction changesLevel(corpus.GetChangesTransaction());
    const bool takeUp = MainQueuesWaiting();
    if (takeUp) TakeUpMainQueues();

    // The index transaction: the changes themselves, unless they hold the
    // terms of an earlier update not committed yet, or sets of an index of
    // their own (the file's transaction, when the changes are made in it
    // directly, over a corpus indexed before): sets written there would
    // replace those the changes hold, where a separate transaction's are
    // merged with them.
    CBUnindexRecord counter(corpus.GetChangesTransaction());
    const uint32_t unindexCount = counter.Count(0);
    CSeparateIndex separate;
    CTransaction* index = corpus.GetChangesTransaction();
    if (corpus.GetChangesTransaction()->HasIndexTerms() ||
        corpus.GetChangesTransaction()->GetStream(kStreamUniverse).page != 0) {
      // Its working sets live in the scratch transaction, as the changes'.
      separate.transaction = new CMemTransaction(corpus.GetScratchTransaction());
      separate.transaction->SetParent(corpus.GetChangesTransaction());
      index = separate.transaction;
    }
    corpus.SetIndexTransaction(index);
    index->StartSubTransaction();
    // The level of the index transaction when it is the changes transaction
    // itself; a separate one goes whole.
    struct IndexLevel {
      CTransaction* transaction;
      ~IndexLevel() {
        if (transaction) transaction->Rollback(0);
      }
    } indexLevel{separate.transaction ? nullptr : index};

    TAIAutoDelete<Set> unindexed(NewScratchSet(corpus.GetHeap()));
    unindexed.Get()->InitNew(index);
    uint16_t depth = 0;
    uint32_t waitingCount = 0;
    TAIAutoDelete<Set> waiting(corpus.Sets().GetNeedsIndexSet(index, &depth, &waitingCount));
    waiting.Get()->setRelease(1);

    const IndexWeights weights(unindexCount, waitingCount, separate.transaction != nullptr);
    m_indexProgress.totalWeight = weights.total;
    m_indexProgress.base = 0;
    m_indexProgress.stepWeight = weights.w[IndexWeights::kStart];
    IndexNextStep(weights.w[IndexWeights::kUnindex]);

    // Unindexing: the old text of every rewritten or deleted record clears
    // its terms in the index transaction.
    int64_t words = 0;
    // The levels the records leaving the index had.
    std::vector<SCrpID> leftLevels;
    {
      ParseRecordForDelete remover;
      remover.Construct(&corpus);
      ParseSif parser;
      parser.Construct(&remover, &corpus, nullptr);
      const uint32_t every = ReportEvery(unindexCount, 10);
      CBUnindexRecord walker(corpus.GetChangesTransaction());
      CInfoItemIterator it;
      it.Construct(&walker, 0, 0, 0, kSeqFirst);
      uint32_t done = 0;
      for (CCorpusItem* at = it.Current(); at; ++it, at = it.Current()) {
        auto* item = static_cast<CBUnindexRecord*>(at);
        ++done;
        if (done % every == 0) {
          char stage[24];
          std::snprintf(stage, sizeof stage, "UP-01-%07lu",
                        static_cast<unsigned long>(unindexCount > done ? unindexCount - done : 0));
          IndexProgressOrStop(PercentOf(done, unindexCount), stage, kPlaceIndexUnindexReport);
        }
        if (item->m_hText.page != 0) {
          words -=
              ParseText(&corpus, parser, corpus.GetChangesTransaction(), item->m_hText,
                        item->m_compressionLevel, &item->m_levelID, corpus.GetScratchTransaction());
        }
        const SCrpID left(item->m_levelID);
        if (!left.IsNull() && std::find(leftLevels.begin(), leftLevels.end(), left) ==
                                  leftLevels.end()) {
          leftLevels.push_back(left);
        }
        if (item->m_flag != 0) {
          CTransactionLocalSets(index).AddRecordToLocalSet(kStreamPending, &item->m_tumbler);
        } else {
          unindexed.Get()->Write(&item->m_tumbler);
        }
      }
    }
    unindexed.Get()->flush();
    counter.RemoveAllItems(0, corpus.GetChangesTransaction(), nullptr, 0, nullptr);

    // The page cache gives its memory to the index session.
    {
      const uint64_t used = VMPTotalMemoryUsed();
      const uint64_t cached = VMPTotalCacheBytesUsed();
      const uint64_t outside = used > cached ? used - cached : 0;
      VMPFlushCache();
      VMPAdjustMemoryUsage(Clamp32(VMPMinCacheBytes() + outside), 0);
      VMPMinimizeCacheUsage();
    }
    IndexProgress(100, "UP-100");

    // Parsing the records waiting to be indexed.
    IndexNextStep(weights.w[IndexWeights::kParse]);
    // The record lengths, the storage session and the index session work
    // in the index transaction: they end before it is merged.
    {
      CReadWriteBlob lengths;
      lengths.Construct(index, kPartUnknown);
      IndexProgress(0, "PA-00");
      const uint32_t reserve = ReadReservedMemory();

      CVRTLTransServerSession storage(index);
      CSessionGuard session;
      NDXCLIENTDATA client{};
      client.corpus = &corpus;
      client.progress = MultiCompletionProc;
      client.progressData = reinterpret_cast<intptr_t>(&m_indexProgress);
      client.lastReport = plat::TickCount();
      NDX_StartIndexing(reserve, static_cast<int16_t>(depth), &client, &storage, &session.session);
      {
        ParseSingleRecord single;
        single.Construct(&corpus);
        ParseSif parser;
        parser.Construct(&single, &corpus, session.session);
        const uint32_t every = ReportEvery(waitingCount, 100);
        IndexProgressOrStop(0, "PA-01", kPlaceIndexParseStart);
        uint32_t done = 0;
        Set* records = waiting.Get();
        if (session.session && records->Reset()) {
          CTumbler tumbler;
          do {
            records->GetCurrent(&tumbler);
            CBRecord record(corpus.GetChangesTransaction());
            record.m_tumbler = tumbler;
            if (!record.RetrieveFast(corpus.GetItems(), 1)) continue;
            ++done;
            if (done % every == 0) {
              char stage[24];
              std::snprintf(
                  stage, sizeof stage, "PA-01-%07lu",
                  static_cast<unsigned long>(waitingCount > done ? waitingCount - done : 0));
              IndexProgressOrStop(PercentOf(done, waitingCount), stage, kPlaceIndexParseReport);
            }
            NDX_Record(session.session, &tumbler);
            CTransaction* home =
                record.GetFoundIn() ? record.GetFoundIn() : corpus.GetChangesTransaction();
            const uint32_t position =
                ParseText(&corpus, parser, home, record.m_hText, record.m_compressionLevel,
                          &record.m_levelID, corpus.GetScratchTransaction());
            lengths.Write(Log2_53(position));
            words += position;
          } while (records->SeekForward(1));
        }
      }
      IndexProgressOrStop(100, "PA-100", kPlaceIndexParseDone);

      // Building and storing the sets.
      IndexNextStep(weights.w[IndexWeights::kBuild]);
      index->UpdateWordCount(
          CDLong(static_cast<uint32_t>(words), static_cast<int32_t>(words >> 32)));
      lengths.Flush();
      index->SetStream(kStreamRecordLengths, lengths.getHandle());

      IndexProgressOrStop(0, "AMU-00", kPlaceIndexMemoryStart);
      VMPAdjustMemoryUsage(0xFFFFFFFFu, 0);
      IndexProgressOrStop(0, "AMU-100", kPlaceIndexMemoryDone);

      // The session deletes itself when it is done; a failure leaves it to
      // be abandoned below.
      NDX_StopIndexing(session.session, reserve, NDC_TermWrite, nullptr);
      session.session = nullptr;
    }

    // A level whose records left the index while none of it was indexed
    // again gets no set from the session. Where the changes hold the
    // level's set of an earlier update themselves, nothing below it would
    // take the records out: an empty set of this update does, as the merge
    // into the changes drops the records the update touched.
    if (index != corpus.GetChangesTransaction()) {
      for (const SCrpID& level : leftLevels) {
        CBContainer records(index);
        records.m_id = level;
        records.m_id.Increment();
        if (!records.Retrieve(0) || records.GetFoundIn() != corpus.GetChangesTransaction() ||
            records.m_hData.page == 0) {
          continue;
        }
        records.m_partition = kPartTumblerSet;
        records.m_hData = VHANDLE{};
        records.SetOwner(index);
        records.Update(2);
      }
    }

    {
      Set touched;
      touched.Construct(index, 0, waiting.Get(), unindexed.Get());
      index->SetStream(kStreamUniverse, touched.getHandle());
      // A universe read before stands for the stream no more.
      CTransactionLocalSets(index).FlushLocalUniverseCache();
    }

    IndexProgressOrStop(100, "GFS-00", kPlaceIndexBreakSetsStart);
    _GenerateBreakSets();
    IndexProgressOrStop(100, "GFS-100", kPlaceIndexBreakSetsDone);

    // Merging the index transaction into the changes.
    IndexNextStep(weights.w[IndexWeights::kMerge]);
    IndexProgressOrStop(0, "MRG-00", kPlaceIndexMergeStart);
    waiting.Free();
    unindexed.Free();
    const intptr_t record = reinterpret_cast<intptr_t>(&m_indexProgress);
    if (separate.transaction) {
      CTransactionLocalSets(separate.transaction)
          .CommitToParent(corpus.GetCommitItems(), MultiCompletionProc, record);
      separate.transaction->StartSubTransaction();
    } else {
      indexLevel.transaction = nullptr;
      index->Commit(MultiCompletionProc, record);
    }
    if (corpus.GetChangesTransaction() == corpus.GetMainTransaction()) {
      corpus.GetMainTransaction()->SetStream(kStreamClosed, VHANDLE{});
      corpus.GetMainTransaction()->SetStream(kStreamOutOfIndex, VHANDLE{});
    }
    IndexProgressOrStop(100, "MRG-100", kPlaceIndexMergeDone);

    CTransactionLocalSets(corpus.GetChangesTransaction()).RemoveLocalSet(kStreamClosed);
    CTransactionLocalSets(corpus.GetChangesTransaction()).RemoveLocalSet(kStreamOutOfIndex);
    for (uint16_t kind = 0; kind < kFlushedKinds; ++kind) {
      if (CInfoItemCache* cache = corpus.GetItems()->Cache(kind)) cache->Flush();
    }
    IndexProgressOrStop(100, "CF-100", kPlaceIndexCachesFlushed);
    corpus.Sets().SetNeedsIndex(false);

    // Committing the update into the changes transaction.
    IndexNextStep(weights.w[IndexWeights::kCommit]);
    changesLevel.Commit(MultiCompletionProc, record);
    if (takeUp) corpus.SetMainQueuesTaken(true);
    IndexNextStep(weights.w[IndexWeights::kFinish]);
    // Too late to stop: the update is in the changes, so the answer is not
    // taken as a refusal.
    IndexProgress(0, "CM-00");
    delete separate.transaction;
    separate.transaction = nullptr;
    corpus.GetChangesTransaction()->SetIndexTerms(1);
    if (callback) callback(data, 100, kStageLast);
    corpus.SetIndexTransaction(nullptr);
  } catch (...) {
    // The session and the levels went on the way here. What the caches
    // hold may come from them.
    corpus.SetIndexTransaction(nullptr);
    corpus.GetItems()->FlushCaches();
    corpus.FlushSets();
    if (queuesStored) CTransactionLocalSets(corpus.GetChangesTransaction()).DeleteOpenSets();
    VMPAdjustMemoryUsage(savedLimit, 0);
    VMPRestoreCacheUsage();
    throw;
  }
  VMPAdjustMemoryUsage(savedLimit, 0);
  VMPRestoreCacheUsage();
  scratchLevel.Commit();
}

// --- The main transaction's index work -------------------------------------------

// Changes kept apart from the main transaction lie over what it holds
// waiting for the index: records closed and taken out of the index in the
// file's own transaction (a creating session), or committed from changes
// without an update. The first update in the changes takes that work up;
// the commit of the changes clears it in the main transaction.
bool CCorpusIndexUpdate::MainQueuesWaiting() const {
  CCorpus& corpus = GetCorpus();
  return corpus.GetChangesTransaction() && corpus.GetMainTransaction() &&
         corpus.GetChangesTransaction() != corpus.GetMainTransaction() &&
         !corpus.GetMainQueuesTaken();
}

void CCorpusIndexUpdate::TakeUpMainQueues() {
  CCorpus& corpus = GetCorpus();
  CTransaction* main = corpus.GetMainTransaction();
  CTransaction* changes = corpus.GetChangesTransaction();
  for (YELLOW_STREAM stream : {kStreamClosed, kStreamOutOfIndex}) {
    const VHANDLE handle = main->GetStream(stream);
    if (handle.page == 0) continue;
    Set queued;
    queued.Construct(main, &handle);
    if (!queued.Reset()) continue;
    CTumbler record;
    do {
      queued.GetCurrent(&record);
      CTransactionLocalSets(changes).AddRecordToLocalSet(stream, &record);
    } while (queued.SeekForward(1));
  }
  // The old texts: the main transaction's is the text the index holds. An
  // item the changes made for the same record holds the text the main
  // transaction has, which the index never saw: the main one replaces it.
  CBUnindexRecord theirs(main);
  CInfoItemIterator it;
  it.Construct(&theirs, 0, 0, 0, kSeqFirst);
  for (CCorpusItem* at = it.Current(); at; ++it, at = it.Current()) {
    auto* item = static_cast<CBUnindexRecord*>(at);
    CBUnindexRecord mine(changes);
    mine.m_tumbler = item->m_tumbler;
    if (mine.Retrieve(0) && mine.GetFoundIn() == changes && mine.m_hText.page != 0) {
      CBlob::Release(changes, mine.m_hText, kPartRecordText);
    }
    CBUnindexRecord copy(changes);
    copy.m_tumbler = item->m_tumbler;
    copy.m_levelID = item->m_levelID;
    copy.m_compressionLevel = item->m_compressionLevel;
    copy.m_flag = item->m_flag;
    copy.m_hText = VHANDLE{};
    if (item->m_hText.page != 0) {
      CReadWriteBlob::copyBlob(main, changes, &copy.m_hText, item->m_hText, kPartRecordText,
                               kPartRecordText);
    }
    copy.SetOwner(changes);
    copy.Update(2);
  }
}

void CCorpusIndexUpdate::ClearMainQueues() {
  CCorpus& corpus = GetCorpus();
  CTransactionLocalSets(corpus.GetMainTransaction()).RemoveLocalSet(kStreamClosed);
  CTransactionLocalSets(corpus.GetMainTransaction()).RemoveLocalSet(kStreamOutOfIndex);
  CBUnindexRecord queued(corpus.GetMainTransaction());
  if (queued.Count(0) != 0)
    queued.RemoveAllItems(0, corpus.GetMainTransaction(), nullptr, 0, nullptr);
}

// --- Break sets ------------------------------------------------------------------

void CCorpusIndexUpdate::_GenerateBreakSets() {
  CCorpus& corpus = GetCorpus();
  CACurrentCorpusItems current(corpus.GetItems());
  CTransaction* index =
      corpus.GetIndexTransaction() ? corpus.GetIndexTransaction() : corpus.GetChangesTransaction();
  Set* accumulated = NewScratchSet(corpus.GetHeap());
  try {
    accumulated->InitNew(corpus.GetScratchTransaction());
    accumulated->flush();
    const uint16_t levels = corpus.Levels().GetMaxLevelDepth();
    for (uint16_t depth = 1; depth <= levels; ++depth) {
      tagCRPID id;
      corpus.Levels().GetLevelIdAtDepth(depth, &id);
      const SCrpID level(id);
      if (level.IsNull()) break;

      // The records of this level indexed by this update join the others.
      CBContainer records(index);
      records.m_id = level;
      records.m_id.Increment();
      if (records.Retrieve(0) && records.GetFoundIn() == index && records.m_hData.page != 0) {
        Set ofLevel;
        ofLevel.Construct(index, &records.m_hData);
        TAIAutoDelete<Set> joined(NewScratchSet(corpus.GetHeap()));
        joined.Get()->Construct(corpus.GetScratchTransaction(), 0, accumulated, &ofLevel);
        delete accumulated;
        accumulated = joined.Cancel();
      }

      Set copy;
      copy.Construct(index, accumulated);
      CBContainer breaks(corpus.GetChangesTransaction());
      breaks.m_id = level;
      breaks.m_id.Increment();
      breaks.m_id.Increment();
      breaks.Retrieve(0);
      breaks.SetOwner(index);
      breaks.m_partition = kPartTumblerSet;
      breaks.m_hData = copy.getHandle();
      breaks.Update(0);
    }
  } catch (...) {
    delete accumulated;
    throw;
  }
  delete accumulated;
}
