// The phrase and proximity check over record text: the records that hold
// every child of a proximity node whose field keeps no word offsets are
// parsed again, the words that stand for the children are indexed into a
// small session of their own, and the node's set is made from the offsets
// of the sets that session writes.
#include "server4/query/slowprox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/languageinfo.h"
#include "server4/query/hitlist.h"
#include "server4/query/querydriver.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
#include "server4/service/frame.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/trans/memtransaction.h"
#include "server4/storage/values/tumbler.h"
#include "shared/autodelete.h"
#include "shared/datetime.h"
#include "shared/errors.h"
#include "shared/exception.h"

namespace {

// Record text is parsed in pieces of this size.
constexpr unsigned kPieceSize = 2048;
// The driver hears from the check at most this often between records.
constexpr uint32_t kReportMilliseconds = 200;
// The deepest tumbler of a record.
constexpr int16_t kSessionDepth = CTumbler::kMaxDepth;
// The reserve that asks for the small session.
constexpr uint32_t kSmallSession = 0xFFFFFFFFu;

[[noreturn]] void ThrowNoMemory() {
  CException::Throw(1, false, kPlaceSlowProxMemory, kMsgOutOfMemory);
}

// A zero-terminated copy of a key for the pattern match (keys are at most
// 255 bytes; a longer one is cut).
struct KeyCopy {
  KeyCopy(const uint8_t* key, unsigned length) {
    const unsigned n = length < sizeof bytes - 1 ? length : sizeof bytes - 1;
    std::memcpy(bytes, key, n);
    bytes[n] = 0;
  }
  uint8_t bytes[kQueryKeySize];
};

// Whether one term (without its alternatives) stands for the key: a
// wildcard word through its pattern, any other by its bytes.
bool TermMatches(const CProxTerm* term, const uint8_t* key, unsigned length, const KeyCopy& copy,
                 LanguageInfo* language) {
  if (term->m_wKind != kProxTermValue) {
    if (!term->m_pPattern) return false;
    LanguageInfo* module = term->m_pLanguage ? term->m_pLanguage : language;
    int position = 0;
    return module && module->StrMatch(copy.bytes, term->m_pPattern, &position);
  }
  return term->m_cbValue == length && std::memcmp(term->Bytes(), key, length) == 0;
}

// The candidates' record text copied into a blob of `memory`, so that what
// is parsed cannot change under the parse.
std::unique_ptr<CReadWriteBlob> CopyText(CCorpus* corpus, const CBRecord& record,
                                         CTransaction* memory) {
  CTransaction* home = record.GetFoundIn() ? record.GetFoundIn() : corpus->GetChangesTransaction();
  CReadBlob source;
  source.Construct(home, record.m_hText, kPartRecordText);
  auto copy = std::make_unique<CReadWriteBlob>();
  copy->Construct(memory, kPartRecordText);
  copy->setRelease(1);
  copy->CopyFrom(source);
  copy->Flush();
  return copy;
}

// Abandons an index session that did not reach its end.
struct CSessionHolder {
  CIndexSession* session = nullptr;
  ~CSessionHolder() {
    if (!session) return;
    try {
      NDX_Abort(session);
    } catch (const CException&) {
      // Its files went with it; nothing else is left to undo.
    }
  }
};

// The driver's language module is forgotten when the check fails.
struct CLangInfoClearer {
  CProcessQuery* driver;
  bool armed = true;
  ~CLangInfoClearer() {
    if (armed && driver) driver->ClearLangInfo();
  }
};

// The proximity group a node made in its field's list node: groups are put
// first as they are made, so the node's own, made before those of any
// proximity inside it, is the last.
CProximityOperator* OwnGroup(CHitListNode* node) {
  CProximityOperator* group = node ? node->m_pProximity : nullptr;
  while (group && group->m_pNext) group = group->m_pNext;
  return group;
}

}  // namespace

// Test seam: called after each copy of a candidate's text, inside the retry
// after a change on disk, so that a test can raise there. Null outside
// tests.
void (*g_pfnSlowProxAfterCopy)() = nullptr;

// --- CPhraseData -------------------------------------------------------------

CPhraseData::~CPhraseData() {
  if (m_ppHitSets) HpFree(m_ppHitSets);
  m_ppHitSets = nullptr;
  m_wCount = 0;
  m_pHitList = nullptr;
  m_pLanguage = nullptr;
  m_pSession = nullptr;
  m_pTransaction = nullptr;
  m_pHeap = nullptr;
  m_fFrequencies = 0;
  m_pNode = nullptr;
  m_pOperator = nullptr;
}

void CPhraseData::Construct(CHitList* list, void* session, LanguageInfo* language,
                            CTransaction* transaction, tagHEAP* heap, int frequencies) {
  m_pHitList = list;
  m_pSession = session;
  m_pLanguage = language;
  m_pTransaction = transaction;
  m_pHeap = heap;
  m_fFrequencies = frequencies ? 1 : 0;
}

void CPhraseData::SetOperator(CHitListNode* node, CProximityOperator* group) {
  m_pNode = node;
  m_pOperator = group;
}

void CPhraseData::AllocHitSets(unsigned count) {
  if (m_ppHitSets) HpFree(m_ppHitSets);
  m_ppHitSets = nullptr;
  m_wCount = 0;
  if (count == 0) return;
  void* block = HpAlloc(m_pHeap, count * sizeof(CSmartSet*), kHeapZeroFill | kHeapReturnNull);
  if (!block) ThrowNoMemory();
  m_ppHitSets = static_cast<CSmartSet**>(block);
  m_wCount = static_cast<uint16_t>(count);
}

void CPhraseData::AddHitSet(unsigned index, unsigned long count, const VHANDLE* set,
                            const VHANDLE* frequencies, const VHANDLE* offsets) {
  if (index >= m_wCount) return;
  CSmartSet* made = new (m_pHeap, 0) CSmartSet(nullptr, nullptr, nullptr);
  if (!made) ThrowNoMemory();
  TAIAutoDelete<CSmartSet> holder(made);
  made->Construct(m_pTransaction, set, m_fFrequencies ? frequencies : nullptr, offsets,
                  static_cast<uint32_t>(count));
  delete m_ppHitSets[index];
  m_ppHitSets[index] = holder.Cancel();
}

void CPhraseData::FillEmptySlots() {
  for (unsigned i = 0; i < m_wCount; ++i) {
    if (m_ppHitSets[i]) continue;
    CSmartSet* empty = new (m_pHeap, 0) CSmartSet(nullptr, nullptr, nullptr);
    if (!empty) ThrowNoMemory();
    TAIAutoDelete<CSmartSet> holder(empty);
    empty->Set::Construct(m_pTransaction, static_cast<const VHANDLE*>(nullptr));
    m_ppHitSets[i] = holder.Cancel();
  }
}

void CPhraseData::Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t,
                       uint32_t, uint32_t, uint16_t) {
  CHitListNode* node = m_pHitList ? m_pHitList->GetDefaultTextFieldNode() : nullptr;
  if (node) Match(key, keyLength, word, node, &node->m_fieldId);
}

void CPhraseData::Term(const uint8_t* key, unsigned keyLength, uint32_t word, uint32_t,
                       uint32_t, uint32_t, uint16_t, const SCrpID* field) {
  if (!m_pHitList) return;
  if (!field) {
    CHitListNode* node = m_pHitList->GetDefaultTextFieldNode();
    if (node) Match(key, keyLength, word, node, &node->m_fieldId);
    return;
  }
  const tagCRPID id = *field;
  CHitListNode* node = m_pHitList->FindNode(&id);
  if (node) Match(key, keyLength, word, node, &id);
}

void CPhraseData::Match(const uint8_t* key, unsigned keyLength, uint32_t word,
                        const CHitListNode* node, const tagCRPID* field) {
  // Only the words of the field whose node holds the group count.
  if (node != m_pNode || !m_pOperator || keyLength == 0) return;
  const KeyCopy copy(key, keyLength);
  unsigned index = 0;
  for (const CProxTerm* term = m_pOperator->m_pTerms; term; term = term->m_pNext, ++index) {
    bool match = false;
    for (const CProxTerm* choice = term; choice && !match; choice = choice->m_pAlternatives) {
      match = TermMatches(choice, key, keyLength, copy, m_pLanguage);
    }
    if (!match) continue;
    char text[12];
    const int length = std::snprintf(text, sizeof text, "%u", index);
    NDX_Term(static_cast<CIndexSession*>(m_pSession), 0, field, text,
             static_cast<uint16_t>(length), word);
  }
}

// --- CASetCleaner ------------------------------------------------------------

CASetCleaner::~CASetCleaner() {
  for (unsigned i = 0; m_ppSets && i < m_wCount; ++i) {
    delete m_ppSets[i];
    m_ppSets[i] = nullptr;
  }
  m_ppSets = nullptr;
  m_wCount = 0;
}

// --- The session's procedures --------------------------------------------------

void PhraseSetProc(void* procData, NDXCLIENTDATA*, const tagCRPID*, const char* key,
                   uint32_t count, const VHANDLE* recordSet, const VHANDLE* freqSet,
                   const VHANDLE* offsetSet) {
  auto* data = static_cast<CPhraseData*>(procData);
  if (!data || !key || *key < '0' || *key > '9') return;
  char* end = nullptr;
  const unsigned long index = std::strtoul(key, &end, 10);
  if (*end != 0 || index >= data->m_wCount) return;
  data->AddHitSet(static_cast<unsigned>(index), count, recordSet, freqSet, offsetSet);
}

int SlowProxCallback(intptr_t data, unsigned, const char*) {
  if (data) reinterpret_cast<CProcessQuery*>(data)->CallTimeSlice();
  return 1;
}

// --- The check -------------------------------------------------------------------

void CQueryIntNode::SlowProximity(CCorpus* corpus, CProcessQuery* driver) {
  TAIAutoDelete<CSmartSet> candidates(TakeHitSet());
  if (!candidates.Get() || candidates.Get()->Order() == 0) {
    m_lHitCount = 0;
    return;
  }
  CLangInfoClearer clearer{driver};
  tagHEAP* heap = corpus->GetHeap();
  const intptr_t report = reinterpret_cast<intptr_t>(driver);
  const unsigned children = NumberOfChildren();
  const int16_t frequencies = (m_wOperator & QNF_FREQUENCIES) ? 1 : 0;

  // The words of this node alone, laid out by field.
  TAIAutoDelete<CHitList> list(new (heap, 0) CHitList(corpus->GetTextID()));
  if (!list.Get()) ThrowNoMemory();
  BuildHitTermList(corpus, list.Get(), 1);
  CHitListNode* fieldNode = list.Get()->FindNode(&m_id);
  CProximityOperator* group = OwnGroup(fieldNode);
  if (!group || group->m_wGroupCount != children || children == 0) {
    // Some child is no word of the field (a proximity or an "and" inside
    // the group): the text cannot tell, and the records holding every
    // child stand.
    SetHitSet(candidates.Cancel());
    clearer.armed = false;
    return;
  }

  void* buffer = HpAlloc(heap, kPieceSize, kHeapReturnNull);
  if (!buffer) ThrowNoMemory();
  struct BufferFree {
    void* block;
    ~BufferFree() { HpFree(block); }
  } bufferFree{buffer};
  uint8_t* piece = static_cast<uint8_t*>(buffer);

  CPhraseData sink;
  ParseSif parser;
  parser.Construct(&sink, corpus, nullptr);

  CMemTransaction memory(nullptr);
  CASubTransaction level(&memory);
  memory.setTimeObj(driver);
  CVRTLTransServerSession storage(&memory);

  NDXCLIENTDATA client{};
  client.corpus = corpus;
  client.progress = SlowProxCallback;
  client.progressData = report;
  client.lastReport = plat::TickCount();
  CSessionHolder session;
  NDX_StartIndexing(kSmallSession, kSessionDepth, &client, &storage, &session.session);
  if (!session.session) ThrowNoMemory();

  LanguageInfo* language = corpus->GetLanguageInfo();
  if (driver) driver->SetLangInfo(language);
  sink.Construct(list.Get(), session.session, language, &memory, heap, frequencies);
  sink.SetOperator(fieldNode, group);

  Set* records = candidates.Get();
  TTimer<uint32_t> timer;
  if (records->Reset()) {
    timer.Start();
    CTumbler tumbler;
    do {
      records->GetCurrent(&tumbler);
      CBRecord record(corpus->GetChangesTransaction());
      record.m_tumbler = tumbler;
      std::unique_ptr<CReadWriteBlob> copy;
      bool found = false;
      RetryChanged(corpus, [&] {
        copy.reset();
        found = record.RetrieveFast(corpus->GetItems(), 1) != 0;
        if (found && record.m_hText.page != 0) copy = CopyText(corpus, record, &memory);
        if (g_pfnSlowProxAfterCopy) g_pfnSlowProxAfterCopy();
      });
      if (!found) continue;
      if (driver && timer.Elapsed() >= kReportMilliseconds) {
        timer.Stop();
        SlowProxCallback(report, 0, nullptr);
        timer.Start();
      }
      NDX_Record(session.session, &tumbler);
      parser.newRecord(nullptr);
      if (copy) {
        const bool seeded = record.m_compressionLevel == kLZSeeded;
        CLZUnCompress text;
        text.Construct(&memory, kPartRecordText, copy->getHandle(), record.m_compressionLevel,
                       seeded ? corpus->Levels().GetTextCompSeed() : nullptr,
                       seeded ? corpus->Levels().GetTextCompSeedSize() : 0, &memory);
        for (;;) {
          const uint32_t got = text.Read(piece, kPieceSize);
          if (got == 0) break;
          if (driver) driver->SeizeLangInfoLock();
          try {
            parser.writeRecord(piece, got);
          } catch (...) {
            if (driver) driver->ReleaseLangInfoLock();
            throw;
          }
          if (driver) driver->ReleaseLangInfoLock();
          if (got == kPieceSize) SlowProxCallback(report, 0, nullptr);
        }
      }
      parser.closeRecord();
    } while (records->SeekForward(1));
  }
  SlowProxCallback(report, 0, nullptr);

  sink.AllocHitSets(children);
  CASetCleaner cleaner(sink.m_ppHitSets, children);
  CIndexSession* ending = session.session;
  NDX_StopIndexing(ending, kSmallSession, PhraseSetProc, &sink);
  session.session = nullptr;
  sink.FillEmptySlots();

  CSmartSet* made = new (heap, 0) CSmartSet;
  if (!made) ThrowNoMemory();
  TAIAutoDelete<CSmartSet> result(made);
  made->setRelease(1);
  made->InitNew(corpus->GetScratchTransaction(), frequencies, 1, &m_levelId);
  const auto n = static_cast<int16_t>(children);
  if (GetType() == QNO_ORDEREDPROX) {
    made->ConstructOProx(sink.m_ppHitSets, n, frequencies, 1, m_nValue);
  } else {
    made->ConstructWProx(sink.m_ppHitSets, n, frequencies, 1, m_nValue);
  }
  SetHitSet(result.Cancel());
  clearer.armed = false;
}
