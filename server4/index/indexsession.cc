/*
 * Collects the terms, values and IDs of records in memory, reserves storage for their sets and
 * hands the sorted items to the client's callbacks. The NDX_ calls check their arguments and pass
 * them to a CIndexSession: a record call sets the current tumbler, and the item calls that follow
 * belong to it. When the heap's budget is reached, items not yet known go to a spill file. At the
 * stop each pass reserves its sets, sorts its items into a term file and empties the heap, and a
 * spill file is replayed as the next pass. Once no pass spills, the term files are written out,
 * merged if there are several.
 */
#include "server4/index/indexsession.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "server4/index/indexerrors.h"
#include "server4/index/setbuild.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/page/pagecache.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"
#include "shared/options.h"

namespace {

constexpr char kIndexKey[] = "SOFTWARE\\Arbor\\4s\\Server\\Index";
constexpr char kLogOption[] = "jdp";

// The reserve of the small session of the phrase check.
constexpr uint32_t kSmallSessionReserve = 0xFFFFFFFFu;
// Bytes a set-array entry is planned for.
constexpr uint32_t kBytesPerItem = 46;
// Items between two "Processing..." lines of the log.
constexpr uint32_t kLogEveryItems = 32768;
// Items between two stage reports while reserving and writing; entries
// between two while merging.
constexpr uint32_t kReportEvery = 1024;
constexpr uint32_t kMergeReportEvery = 512;

// One table serves all sessions. Only the pointer is kept, so the table must outlive its use by
// them; the table and its entries are tested for null before each call.
const NDXCLIENTOPS* g_clientOps = nullptr;

template <typename T>
T* Make() {
  T* object = new T;
  if (object == nullptr) CException::Throw(1, false, kPlaceIndexSessionMemory, kMsgOutOfMemory);
  return object;
}

// The section of a term file an item type is written in, and back.
uint16_t ItemTypeOfSection(int16_t section) {
  switch (section) {
    case CTermFileItem::kTerms:
      return kIndexTerm;
    case CTermFileItem::kLongs:
      return kIndexLong;
    case CTermFileItem::kDoubles:
      return kIndexDouble;
    case CTermFileItem::kUsers:
      return kIndexUser;
    case CTermFileItem::kFields:
      return kIndexField;
    case CTermFileItem::kLevels:
      return kIndexLevel;
    // Covers the end mark and unknown sections. Zero stands for no item type, and OutputTerm skips
    // an item that gets it.
    default:
      return 0;
  }
}

// A reservation session of one partition, ended however the sweep ends.
class CReservation {
 public:
  // If establishing the session throws, no object exists and the destructor does not run, so there
  // is nothing to terminate.
  CReservation(CVRTLSession* session, VSTREAM_PARTITION partition)
      : m_record(VRTL_EstablishReservationSession(session, partition)) {}
  // Reached with a record only while a failure unwinds: the pages it still
  // holds go with the failed update's transaction, and the failure, not a
  // second one from giving them back, is what the client hears.
  ~CReservation() {
    if (m_record == nullptr) return;
    try {
      VRTL_TerminateReservationSession(m_record);
    } catch (...) {
    }
  }
  CReservation(const CReservation&) = delete;
  CReservation& operator=(const CReservation&) = delete;

  VHANDLE Reserve(uint32_t length) {
    VHANDLE handle = g_vhNull;
    VRTL_Reserve(m_record, length, &handle);
    return handle;
  }
  // The normal end, whose failure reaches the caller. The member is cleared first, so that a throw
  // from the termination does not make the destructor terminate the same record again.
  void End() {
    VRTLRESERVATION* record = m_record;
    m_record = nullptr;
    VRTL_TerminateReservationSession(record);
  }

 private:
  VRTLRESERVATION* m_record;
};

// The offset-set size of a term between its reservation and the handle
// file: kept in the frequency predictor's place beyond its handle.
static_assert(sizeof(CFreqSetPredict) >= sizeof(VHANDLE) + sizeof(uint32_t));
// Overwrites bytes of the frequency predictor, so the predictor's size must have been taken
// before. The copy by memcpy makes no demand on the alignment of the byte array.
void KeepOffsetSize(CIndexTerm* term, uint32_t size) {
  std::memcpy(term->m_freq.bytes + sizeof(VHANDLE), &size, sizeof size);
}
uint32_t KeptOffsetSize(const CIndexTerm* term) {
  uint32_t size;
  std::memcpy(&size, term->m_freq.bytes + sizeof(VHANDLE), sizeof size);
  return size;
}

// Only whether the option can be read counts; its value is dropped.
bool LogWanted() {
  char value[256];
  uint32_t size = sizeof value;
  return ReadOption(3, kIndexKey, kLogOption, value, &size);
}

}  // namespace

void NDX_SetClientOps(const NDXCLIENTOPS* ops) { g_clientOps = ops; }
const NDXCLIENTOPS* NDX_GetClientOps() { return g_clientOps; }

// --- The NDX_ calls.

int NDX_StartIndexing(uint32_t reserve, int16_t depth, NDXCLIENTDATA* client, CVRTLSession* storage,
                      CIndexSession** out) {
  // Cleared before anything can fail, so the caller never sees a stale pointer after a return of 1
  // or an exception. A depth of zero or less is returned as 1, while one above the limit throws.
  if (out != nullptr) *out = nullptr;
  if (depth <= 0 || out == nullptr) return 1;
  if (depth > static_cast<int16_t>(kIndexMaxDepth)) {
    CException::Throw(1, false, kPlaceIndexSessionDepth, kMsgIndexSessionDepth,
                      static_cast<unsigned>(depth), static_cast<unsigned>(kIndexMaxDepth));
  }
  auto* session = new CIndexSession(reserve, depth, client, storage);
  if (session == nullptr) CException::Throw(1, false, kPlaceIndexSessionMemory, kMsgOutOfMemory);
  // The constructor only sets fields, and the allocations happen in Construct. If those throw, the
  // half-built session is deleted here, and its destructor copes with whatever had been made so
  // far.
  try {
    session->Construct();
  } catch (...) {
    delete session;
    throw;
  }
  *out = session;
  return 0;
}

int NDX_Record(CIndexSession* session, const CTumbler* tumbler) {
  if (session == nullptr || tumbler == nullptr) return 1;
  session->Record(tumbler->Values(), tumbler->Depth());
  return 0;
}

int NDX_Record(CIndexSession* session, const uint32_t* values, int16_t depth) {
  if (session == nullptr || values == nullptr) return 1;
  session->Record(values, depth);
  return 0;
}

int NDX_Level(CIndexSession* session, const tagCRPID* level) {
  return NDX_ID(session, level, kIndexLevel);
}

int NDX_Field(CIndexSession* session, const tagCRPID* field) {
  return NDX_ID(session, field, kIndexField);
}

int NDX_Term(CIndexSession* session, int16_t repeat, const tagCRPID* field, const char* key,
             uint16_t length, uint32_t wordPosition) {
  // A null key is accepted only together with length 0, and such an empty term is then dropped
  // without an error and without an item.
  if (session == nullptr || field == nullptr || (key == nullptr && length != 0)) return 1;
  if (length == 0) return 0;
  session->Term(repeat != 0, *field, key, length, wordPosition);
  return 0;
}

int NDX_Long(CIndexSession* session, const tagCRPID* field, int32_t value) {
  if (session == nullptr || field == nullptr) return 1;
  session->Long(*field, value);
  return 0;
}

int NDX_Double(CIndexSession* session, const tagCRPID* field, double value) {
  if (session == nullptr || field == nullptr) return 1;
  session->Double(*field, value);
  return 0;
}

int NDX_User(CIndexSession* session, const tagCRPID* field, const void* bytes, uint16_t length) {
  if (session == nullptr || field == nullptr || (bytes == nullptr && length != 0)) return 1;
  session->User(*field, bytes, length);
  return 0;
}

// Only null pointers give a return of 1; a type other than field or level makes the session throw.
int NDX_ID(CIndexSession* session, const tagCRPID* id, uint16_t type) {
  if (session == nullptr || id == nullptr) return 1;
  session->ID(*id, type);
  return 0;
}

// The session is deleted only after a complete stop. An exception passes over the delete, so the
// session still exists and the caller ends it with NDX_Abort.
int NDX_StopIndexing(CIndexSession* session, uint32_t reserve, NDXTERMSETPROC proc,
                     void* procData) {
  if (session == nullptr) return 1;
  session->StopIndexing(reserve, proc, procData);
  delete session;
  return 0;
}

int NDX_Abort(CIndexSession* session) {
  if (session == nullptr) return 1;
  try {
    session->Abort();
  } catch (...) {
    // The log is a diagnostic: a session is abandoned whatever it says.
  }
  delete session;
  return 0;
}

// --- Life cycle.

CIndexSession::CIndexSession(uint32_t reserve, int16_t depth, NDXCLIENTDATA* client,
                             CVRTLSession* storage)
    : m_nDepth(depth), m_ulReserve(reserve), m_pStorage(storage), m_pClient(client) {
  // Items reported before the first record use level 0; a depth of 0 would give them the level -1.
  m_tumbler.depth = 1;
}

// The hash and the set array refer to items inside the heap, so they are emptied before the heap
// is reset.
CIndexSession::~CIndexSession() {
  CloseFiles();
  m_hash.Clear();
  m_setArray.Clear();
  m_heap.Reset();
}

void CIndexSession::CloseFiles() {
  // Can run at any stage, since deleting a null pointer does nothing. The paths still listed in
  // m_mergeFiles are those that no reader has opened, because WriteTerms and Merge take a path off
  // once its file is open.
  delete m_pSpillFile;
  m_pSpillFile = nullptr;
  delete m_pReplayFile;
  m_pReplayFile = nullptr;
  delete m_pTermFile;
  m_pTermFile = nullptr;
  delete m_pHandleFile;
  m_pHandleFile = nullptr;
  delete m_pSetIDFile;
  m_pSetIDFile = nullptr;
  // Term files waiting for the merge were told to stay: they go now.
  for (const CMergeFile& file : m_mergeFiles) ::unlink(file.path.c_str());
  m_mergeFiles.clear();
  delete m_pLog;
  m_pLog = nullptr;
}

// The heap comes first because SetUpPass allocates the set array and the hash from it.
void CIndexSession::Construct() {
  m_heap.Construct(m_ulReserve);
  m_pSetIDFile = Make<CSetIDFile>();
  if (LogWanted()) {
    m_pLog = Make<CIndexLogFile>();
    m_pLog->Open();
    Log("Session Started\n");
  }
  SetUpPass();
}

void CIndexSession::SetUpPass() {
  // Plans the set array from what is left of the budget: 46000 free bytes give 1000 entries. The
  // comparison keeps the unsigned subtraction from wrapping when the budget is already used up,
  // and gives 0 instead.
  const uint32_t budget = CFastHeap::GetMaxSize();
  const uint32_t used = CFastHeap::GetCurrentSize();
  const uint32_t capacity = budget > used ? (budget - used) / kBytesPerItem : 0;
  // The heap reports exhaustion by throwing a uint32_t. FindOrAdd can answer that by spilling, but
  // without a set array no pass can start, so here it becomes an out-of-memory exception.
  try {
    m_setArray.Construct(capacity, &m_heap);
  } catch (uint32_t) {
    CException::Throw(1, false, kPlaceIndexSessionSetArray, kMsgOutOfMemory);
  }
  m_hash.Construct(&m_heap, m_ulReserve == kSmallSessionReserve ? CIndexHash::kSmallBuckets
                                                                : CIndexHash::kBuckets);
}

// Empties everything held in the heap between two passes. The last term's text goes with the heap,
// so its pointer is dropped too; the set-ID, spill and handle files stay open. The heap is built
// again with the present reserve, which StopIndexing may have changed.
void CIndexSession::Reset() {
  m_bSpilling = false;
  m_pLastTerm = nullptr;
  m_uLastTermLength = 0;
  ShowStage("FV-00-%6.6ld", static_cast<long>(VRTL_MemoryBytesUsed(0) / 4096));
  m_hash.Clear();
  m_setArray.Clear();
  m_heap.Reset();
  m_heap.Construct(m_ulReserve);
  SetUpPass();
}

// Writes the log line and nothing else; NDX_Abort deletes the session, and the destructor closes
// and removes its files.
void CIndexSession::Abort() { Log("Session Aborted\n"); }

// --- Status and log.

void CIndexSession::ShowStatus() {
  const NDXCLIENTOPS* ops = g_clientOps;
  if (ops != nullptr && ops->showProgressStatus != nullptr) {
    ops->showProgressStatus(m_pClient, m_szStage, m_uPercent);
  }
}

void CIndexSession::ShowStage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Longer text is cut to the buffer and still ends in a zero.
  std::vsnprintf(m_szStage, sizeof m_szStage, format, args);
  va_end(args);
  ShowStatus();
}

void CIndexSession::Log(const char* format, ...) {
  if (m_pLog == nullptr) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  m_pLog->Write(line);
}

// The format must take exactly four longs: the items so far, then the heap's maximum, internal and
// external sizes.
void CIndexSession::LogMemory(const char* format) {
  if (m_pLog == nullptr) return;
  Log(format, static_cast<long>(m_ulItems), static_cast<long>(CFastHeap::GetMaxSize()),
      static_cast<long>(CFastHeap::GetInternalSize()),
      static_cast<long>(CFastHeap::GetExternalSize()));
}

// Removes the oldest pass. StopIndexing appends one entry a pass, so the front belongs to the
// earliest pass not yet dropped.
void CIndexSession::DropPassSize() {
  if (!m_passSizes.empty()) m_passSizes.erase(m_passSizes.begin());
}

// --- Collecting.

void CIndexSession::Record(const uint32_t* values, int16_t depth) {
  // Depths of 1 to m_nDepth are accepted. A negative depth is reported as 0, since the message
  // takes unsigned values.
  if (depth < 1 || depth > m_nDepth) {
    CException::Throw(1, false, kPlaceIndexSessionRecord, kMsgIndexSessionDepth,
                      static_cast<unsigned>(depth < 0 ? 0 : depth),
                      static_cast<unsigned>(m_nDepth));
  }
  m_tumbler.depth = depth;
  std::memcpy(m_tumbler.values, values, sizeof(uint32_t) * static_cast<size_t>(depth));
  // While spilling, every record is written to the spill file as well, so that an item spilled
  // after it is replayed under the right tumbler.
  if (m_bSpilling) m_pSpillFile->SpillRecord(values, static_cast<uint16_t>(depth));
  m_pSetIDFile->WriteTumbler(values, static_cast<uint16_t>(depth));
  m_ulRecordTerms = 0;
}

// The current record was announced before the spill file existed, so it is written there first.
// Without it the first spilled items would have no record to belong to.
void CIndexSession::StartSpilling() {
  m_bSpilling = true;
  m_pSpillFile = Make<CSpillFile>();
  m_pLastTerm = nullptr;
  m_uLastTermLength = 0;
  m_pSpillFile->SpillRecord(m_tumbler.values, static_cast<uint16_t>(m_tumbler.depth));
  LogMemory("Creating SpillFile: term %ld : Mem %ld:%ld:%ld\n");
}

CIndexItem* CIndexSession::NewItem(CIndexItem* probe, const char* key, bool repeat) {
  const char* text = nullptr;
  // Only terms have key text; every other kind is made with a null text.
  if (probe->GetType() == kIndexTerm) {
    const uint16_t length = static_cast<CIndexTerm*>(probe)->m_uKeyLength;
    // The text of the previous term serves again only when it is the same
    // text: a repeat flag never makes a term carry another term's key.
    if (repeat && m_pLastTerm != nullptr && m_uLastTermLength == length &&
        std::memcmp(m_pLastTerm, key, length) == 0) {
      text = m_pLastTerm;
    } else {
      // One byte more than the key, for the terminator: a key of 3 bytes takes 4, with copy[3] set
      // to zero.
      char* copy = static_cast<char*>(m_heap.AllocBytes(static_cast<size_t>(length) + 1));
      if (length != 0) std::memcpy(copy, key, length);
      copy[length] = 0;
      text = copy;
    }
  }
  // Taken before Expand, so the ordinal is the item's index in the set array: the first item of a
  // pass gets 0. The set-ID file names items by this number.
  const uint32_t ordinal = m_setArray.GetCurrentSize();
  CIndexItem* item = CIndexItem::New(&m_heap, *probe, m_nDepth, ordinal, text);
  m_setArray.Expand(item);
  m_hash.Add(item);
  // More than two items a bucket: the chains that every term's look-up
  // walks grow long, so the table grows.
  if (m_setArray.GetCurrentSize() > 2 * size_t{m_hash.BucketCount()}) m_hash.Grow(&m_heap);
  // Counts over all passes, as Reset leaves it alone; WriteTerms and Merge use it as the total for
  // their progress.
  ++m_ulItems;
  if (m_ulItems % kLogEveryItems == 0) LogMemory("Processing... term %ld : Mem %ld:%ld:%ld\n");
  return item;
}

// Returns the item for the probe, or null when the caller must write the hit to the spill file.
CIndexItem* CIndexSession::FindOrAdd(CIndexItem* probe, const char* key, bool repeat) {
  auto* item = static_cast<CIndexItem*>(m_hash.Find(probe));
  if (item != nullptr) return item;
  // Comes after the look-up on purpose: once spilling, items already in memory go on collecting
  // their hits there, and only unknown ones are sent to the spill file. Only the heap's uint32_t
  // leads to spilling; other exceptions pass on to the caller.
  if (m_bSpilling) return nullptr;
  try {
    return NewItem(probe, key, repeat);
  } catch (uint32_t) {
    // The heap's budget is reached: this and every new item of the pass
    // wait for a later pass.
    StartSpilling();
    return nullptr;
  }
}

// Appends the current record to the item's set unless it was the last one appended. A value met
// three times in one record is therefore counted once.
void CIndexSession::CountRecord(CIndexItem* item, uint32_t* records) {
  CBoolSetPredict* predict = item->RecordPredict();
  const int16_t level = static_cast<int16_t>(m_tumbler.depth - 1);
  if (predict->NotEqual(m_tumbler.values, level)) {
    predict->Append(m_tumbler.values, level);
    if (records != nullptr) ++*records;
  }
}

// Finds or makes the term, then brings its three predictors up to date: records, hits in each
// record and word positions. AllocSetSpace later reserves storage by their sizes, so a hit must
// either reach both the predictors and the set-ID file or, as with a repeated position, neither.
void CIndexSession::Term(bool repeat, const tagCRPID& field, const char* key, uint16_t length,
                         uint32_t wordPosition) {
  if (length > kIndexMaxValue) {
    CException::Throw(1, false, kPlaceIndexSessionKey, kMsgIndexSessionKey,
                      static_cast<unsigned>(length), static_cast<unsigned>(kIndexMaxValue));
  }
  ++m_ulRecordTerms;
  CIndexTerm probe;
  probe.Construct(key, length, field, 0);
  auto* term = static_cast<CIndexTerm*>(FindOrAdd(&probe, key, repeat));
  if (term == nullptr) {
    // The repeat flag is not spilled; NewItem uses it only to share key text, so the replay loses
    // nothing but that saving.
    m_pSpillFile->SpillTerm(key, length, field, wordPosition);
    return;
  }
  CBoolSetPredict* predict = term->RecordPredict();
  const int16_t level = static_cast<int16_t>(m_tumbler.depth - 1);
  // Asked before Append, which would make the current record the last one and the answer false.
  const bool newRecord = predict->NotEqual(m_tumbler.values, level) != 0;
  // Set even for a hit that is dropped below, so that the next repeated term can still share this
  // text. The pointer leads into the heap and lasts until Reset.
  m_pLastTerm = term->m_pKey;
  m_uLastTermLength = term->m_uKeyLength;
  // With 7 as the last position in the same record, a hit at 7 or 5 is dropped and one at 8 is
  // counted. Position 0 means that there is no position, and such a hit is not dropped.
  if (!newRecord && wordPosition != 0 && wordPosition <= term->OffsetPredict()->GetLast()) {
    // A field that indexes its words and also collects them as a phrase
    // reports a field of one word twice under one key: the word, then the
    // phrase at the field's first word position (the word's own, or below
    // it after a gap). It is one hit: its position is listed once and
    // counted once.
    return;
  }
  if (newRecord) {
    predict->Append(m_tumbler.values, level);
    ++term->m_ulRecords;
    // A frequency is complete only when the next record begins. With three hits in record A and
    // one in B, the first hit in B appends 3 and starts again at 1; that last count stays pending
    // until AllocSetSpace appends it.
    if (term->m_uFrequency != 0) term->FreqPredict()->Append(term->m_uFrequency);
    term->m_uFrequency = 1;
  } else if (term->m_uFrequency < 0xFFFF) {
    // Stops at 65535. Wrapping to 0 would look like a term with no pending frequency.
    ++term->m_uFrequency;
  }
  // The flag 1 marks the first position of a new record. Hits without a position add nothing, so a
  // term that has only such hits ends up with no offset set.
  if (wordPosition != 0) term->OffsetPredict()->Append(wordPosition, newRecord ? 1 : 0);
  m_pSetIDFile->WriteID(term->m_ulOrdinal, wordPosition, true);
}

void CIndexSession::Long(const tagCRPID& field, int32_t value) {
  CIndexLong probe;
  probe.Construct(value, field, 0);
  auto* item = static_cast<CIndexLong*>(FindOrAdd(&probe, nullptr, false));
  if (item == nullptr) {
    m_pSpillFile->SpillLong(value, field);
    return;
  }
  CountRecord(item, &item->m_ulRecords);
  m_pSetIDFile->WriteID(item->m_ulOrdinal, 0, false);
}

void CIndexSession::Double(const tagCRPID& field, double value) {
  CIndexDouble probe;
  probe.Construct(value, field, 0);
  auto* item = static_cast<CIndexDouble*>(FindOrAdd(&probe, nullptr, false));
  if (item == nullptr) {
    m_pSpillFile->SpillDouble(field, value);
    return;
  }
  CountRecord(item, &item->m_ulRecords);
  m_pSetIDFile->WriteID(item->m_ulOrdinal, 0, false);
}

void CIndexSession::User(const tagCRPID& field, const void* bytes, uint16_t length) {
  // Cut before the probe is built, so the look-up, the item and the spill file all see the same
  // value.
  if (length > CIndexItem::kMaxUserLength) length = CIndexItem::kMaxUserLength;
  CIndexUser probe;
  probe.Construct(bytes, length, field, 0);
  auto* item = static_cast<CIndexUser*>(FindOrAdd(&probe, nullptr, false));
  if (item == nullptr) {
    m_pSpillFile->SpillUser(bytes, length, field);
    return;
  }
  CountRecord(item, &item->m_ulRecords);
  m_pSetIDFile->WriteID(item->m_ulOrdinal, 0, false);
}

void CIndexSession::ID(const tagCRPID& id, uint16_t type) {
  if (type != kIndexField && type != kIndexLevel) {
    CException::Throw(1, false, kPlaceIndexSessionType, kMsgIndexSessionType,
                      static_cast<unsigned>(type));
  }
  CIndexID probe;
  probe.Construct(id, type, 0);
  auto* item = static_cast<CIndexID*>(FindOrAdd(&probe, nullptr, false));
  if (item == nullptr) {
    m_pSpillFile->SpillID(id, type);
    return;
  }
  // Fields and levels keep no record count, hence the null.
  CountRecord(item, nullptr);
  m_pSetIDFile->WriteID(item->m_ulOrdinal, 0, false);
}

// --- The end of the input.

void CIndexSession::StopIndexing(uint32_t reserve, NDXTERMSETPROC proc, void* procData) {
  m_pfnTermSet = proc;
  m_pTermSetData = procData;
  // Takes effect with the Reset at the end of this pass, which builds the heap again.
  m_ulReserve = reserve;
  Log("Stop Indexing()\n");
  for (;;) {
    // Must come before the sort, which writes the handles into the term file. It stores handles
    // over the predictors, so no hit may be collected for these items afterwards.
    AllocSetSpace();
    if (m_pTermFile == nullptr) m_pTermFile = Make<CTermFile>();
    // Read before Reset empties the set array; it is needed below for the pass sizes and for the
    // check on a pass without items.
    const uint32_t passItems = m_setArray.GetCurrentSize();
    ShowStage("TM-%2.2ld-%06ld", static_cast<long>(m_ulPasses), static_cast<long>(passItems));
    m_hash.Sort(m_pTermFile);
    // Saved because Reset clears the flag, while the choice between finishing and replaying is
    // still to be made.
    const bool spilled = m_bSpilling;
    // Only the term file of a session of one pass may stay in its buffer:
    // the items of every other pass are merged from files.
    if (m_pTermFile->IsOnDisk() || spilled || m_ulPasses != 0) {
      ++m_ulPasses;
      m_pTermFile->FlushBuffer();
      // From here CloseFiles removes the file if something fails. SetKeep then lets the term file
      // object be deleted without taking the file with it.
      m_mergeFiles.push_back(CMergeFile{m_pTermFile->GetPath()});
      m_pTermFile->SetKeep(true);
      delete m_pTermFile;
      m_pTermFile = nullptr;
    }
    Reset();
    // Records where the pass ends in the set-ID file, before its end mark is written, along with
    // the number of its items.
    m_passSizes.push_back(CPassSize{m_pSetIDFile->GetPosition(), passItems});
    m_pSetIDFile->WriteEndOfPass();
    m_ulPassStartItems = m_ulItems;

    if (!spilled) {
      if (m_pHandleFile == nullptr) m_pHandleFile = Make<CVHandleFile>();
      m_pHandleFile->Reset();
      Log("Begin Processing Index\n");
      m_ullSetIDSize = m_pSetIDFile->GetPosition();
      // Done once, after the last pass, when the set-ID file and the handle file hold the data of
      // all passes.
      m_pSetIDFile->Process(this);
      m_uPercent = 90;
      ShowStatus();
      Log("Done Processing Index\n");
      Log("Start Writing Terms\n");
      const NDXCLIENTOPS* ops = g_clientOps;
      if (ops != nullptr && ops->adjustVirtualMemoryUsage != nullptr) {
        ops->adjustVirtualMemoryUsage((OSSizeMemory() - m_ulReserve) / 2);
      }
      if (ops != nullptr && ops->restoreCacheUsage != nullptr) ops->restoreCacheUsage();
      WriteTerms();
      m_uPercent = 100;
      ShowStatus();
      Log("DONE!!\n");
      return;
    }

    // A pass that could not take a single item would spill forever.
    if (passItems == 0) {
      CException::Throw(1, false, kPlaceIndexSessionNoRoom, kMsgOutOfMemory);
    }
    ShowStage("SI-%02ld-%06ld", static_cast<long>(m_ulPasses), 0L);
    m_pSpillFile->FlushBuffer();
    // The replay can run out of room again, and StartSpilling then makes a new spill file. Two
    // pointers keep the file being read apart from the one being written.
    m_pReplayFile = m_pSpillFile;
    m_pSpillFile = nullptr;
    Log("Processing SpillFile\n");
    // Feeds the spilled records and items back into this session. They form the next pass, which
    // the top of the loop then closes.
    m_pReplayFile->Process(this);
    delete m_pReplayFile;
    m_pReplayFile = nullptr;
    Log("Done Processing SpillFile\n");
  }
}

// Reserves storage for every set of the pass in three sweeps, one partition each: frequencies,
// offsets, then records. Each handle replaces the predictor whose size it was reserved by, so each
// sweep must read a size before it sets a handle.
void CIndexSession::AllocSetSpace() {
  const uint32_t count = m_setArray.GetCurrentSize();
  {
    CReservation reservation(m_pStorage, kPartFrequencySet);
    for (uint32_t i = 0; i < count; ++i) {
      if (i % kReportEvery == 0) ShowStage("AL-10-%06d", static_cast<int>(count - i));
      auto* item = static_cast<CIndexItem*>(m_setArray[i]);
      if (item->GetType() != kIndexTerm) continue;
      auto* term = static_cast<CIndexTerm*>(item);
      CFreqSetPredict* predict = term->FreqPredict();
      // Adds the count of the term's last record, which no later record has pushed out.
      if (term->m_uFrequency != 0) predict->Append(term->m_uFrequency);
      term->m_uFrequency = 0;
      const uint32_t size = predict->GetSize();
      const VHANDLE handle = reservation.Reserve(size);
      term->SetFreqSet(handle);
      // Collecting is over for this pass, so the ordinal is free to carry the size of the
      // frequency set to the third sweep.
      term->m_ulOrdinal = size;
    }
    reservation.End();
  }
  {
    CReservation reservation(m_pStorage, kPartOffsetData);
    for (uint32_t i = 0; i < count; ++i) {
      if (i % kReportEvery == 0) ShowStage("AL-20-%06d", static_cast<int>(count - i));
      auto* item = static_cast<CIndexItem*>(m_setArray[i]);
      if (item->GetType() != kIndexTerm) continue;
      auto* term = static_cast<CIndexTerm*>(item);
      const uint32_t size = term->OffsetPredict()->GetSize();
      // SetOffsetSet takes the place of the predictor that gave this size, so it is put aside for
      // the handle file.
      KeepOffsetSize(term, size);
      term->SetOffsetSet(size != 0 ? reservation.Reserve(size) : g_vhNull);
    }
    reservation.End();
  }
  {
    if (m_pHandleFile == nullptr) m_pHandleFile = Make<CVHandleFile>();
    CReservation reservation(m_pStorage, kPartTumblerSet);
    for (uint32_t i = 0; i < count; ++i) {
      if (i % kReportEvery == 0) ShowStage("AL-30-%06d", static_cast<int>(count - i));
      auto* item = static_cast<CIndexItem*>(m_setArray[i]);
      const uint32_t size = item->RecordPredict()->GetSize();
      const VHANDLE handle = reservation.Reserve(size);
      item->SetRecordSet(handle);
      // The handle file follows the order of the set array: the record set of each item, then for
      // a term its frequency set and, if it has positions, its offset set. A long takes one entry,
      // a term two or three. A reader depends on this order.
      m_pHandleFile->WriteHandle(handle, size);
      if (item->GetType() == kIndexTerm) {
        auto* term = static_cast<CIndexTerm*>(item);
        m_pHandleFile->WriteHandle(term->GetFreqSet(), term->m_ulOrdinal);
        const uint32_t offsetSize = KeptOffsetSize(term);
        if (offsetSize != 0) m_pHandleFile->WriteHandle(term->GetOffsetSet(), offsetSize);
      }
    }
    reservation.End();
  }
}

// --- Handing the items to the client.

void CIndexSession::OutputTerm(const CTermFileItem* item) {
  const uint16_t type = ItemTypeOfSection(item->type);
  if (type == 0) return;
  const NDXCLIENTOPS* ops = g_clientOps;
  // Items arrive sorted by section, so startWrite is called once as each type begins, before its
  // first item.
  if (type != m_uLastType) {
    if (ops != nullptr && ops->startWrite != nullptr) ops->startWrite(m_pClient, type);
    m_uLastType = type;
  }
  switch (type) {
    case kIndexLevel:
      if (ops != nullptr && ops->levelWrite != nullptr) {
        ops->levelWrite(m_pClient, &item->id, &item->recordSet);
      }
      break;
    case kIndexField:
      if (ops != nullptr && ops->fieldWrite != nullptr) {
        ops->fieldWrite(m_pClient, &item->id, &item->recordSet);
      }
      break;
    case kIndexLong:
      if (ops != nullptr && ops->longWrite != nullptr) {
        ops->longWrite(m_pClient, &item->id, item->GetLong(), item->count, &item->recordSet);
      }
      break;
    case kIndexDouble:
      if (ops != nullptr && ops->doubleWrite != nullptr) {
        ops->doubleWrite(m_pClient, &item->id, item->GetDouble(), item->count, &item->recordSet);
      }
      break;
    case kIndexUser:
      if (ops != nullptr && ops->userWrite != nullptr) {
        ops->userWrite(m_pClient, &item->id, item->value, item->valueLength, item->count,
                       &item->recordSet);
      }
      break;
    case kIndexTerm:
      // Terms go to the procedure given at the stop, not to the client's table.
      if (m_pfnTermSet != nullptr) {
        // A local copy, so that a term without positions passes a null handle rather than a null
        // pointer. Its address holds only during the call.
        const VHANDLE offset = item->hasOffsetSet ? item->offsetSet : g_vhNull;
        m_pfnTermSet(m_pTermSetData, m_pClient, &item->id, item->GetKey(), item->count,
                     &item->recordSet, &item->freqSet, &offset);
      }
      break;
  }
}

void CIndexSession::WriteTerms() {
  // Several passes left several files to merge. A single pass left either one file on disk, opened
  // again below, or a term file still in its buffer.
  if (m_mergeFiles.size() >= 2) {
    Merge();
    return;
  }
  CTermFile* file = m_pTermFile;
  if (!m_mergeFiles.empty()) {
    // The one file waiting: read, and removed when closed.
    delete m_pTermFile;
    m_pTermFile = nullptr;
    file = m_pTermFile = Make<CTermFile>();
    file->Open(m_mergeFiles.front().path.c_str());
    // Dropped only after the open has succeeded: until then CloseFiles must remove the file, and
    // from then on the reader does.
    m_mergeFiles.clear();
  }
  if (file == nullptr) return;
  file->Reset();
  const uint32_t total = m_ulItems;
  uint32_t written = 0;
  for (const CTermFileItem* item = file->ReadItem(); item != nullptr; item = file->ReadItem()) {
    if (written % kReportEvery == 0 && written != 0) {
      // Moves from 90 towards 100: 5120 of 10240 items written give 90 + 5 = 95. The product is
      // taken in 64 bits so that it can't overflow, and a total of 0 is raised to 1 for the
      // division.
      m_uPercent = static_cast<uint16_t>(90 + static_cast<uint64_t>(written) * 10 /
                                                  std::max<uint32_t>(total, 1));
      ShowStage("MW-%02d-%06ld", 1, static_cast<long>(total - std::min(written, total)));
    }
    OutputTerm(item);
    ++written;
  }
  delete m_pTermFile;
  m_pTermFile = nullptr;
}

// Merges the sorted term files by keeping the readers ordered by their current items: the front
// one is written, reads its next item and moves back to its place.
void CIndexSession::Merge() {
  std::vector<CTermFile*> files;
  try {
    // Room for all readers is made at once, so push_back can't fail between making a reader and
    // putting it on the list that the handler deletes.
    files.reserve(m_mergeFiles.size());
    // Each file, once open, is removed by its reader alone: its path leaves
    // the list at once, so that a failure here never removes it twice.
    while (!m_mergeFiles.empty()) {
      CTermFile* file = Make<CTermFile>();
      files.push_back(file);
      file->Open(m_mergeFiles.front().path.c_str());
      m_mergeFiles.erase(m_mergeFiles.begin());
    }
    // Each reader must hold its first item before the sort below can compare them.
    for (CTermFile* file : files) file->ReadItem();
    auto less = [](CTermFile* a, CTermFile* b) {
      return CTermFileItem::Compare(a->GetItem(), b->GetItem()) < 0;
    };
    std::stable_sort(files.begin(), files.end(), less);
    const uint32_t total = m_ulItems;
    const int fileCount = static_cast<int>(files.size());
    uint32_t written = 0;
    // Works because the end mark sorts after every real item: once it is in front, all the files
    // are used up.
    while (files.front()->GetItem()->type != CTermFileItem::kEnd) {
      if (written % kMergeReportEvery == 0 && written != 0) {
        m_uPercent = static_cast<uint16_t>(90 + static_cast<uint64_t>(written) * 10 /
                                                    std::max<uint32_t>(total, 1));
        ShowStage("%s-%02d-%06ld", "MW", fileCount,
                  static_cast<long>(total - std::min(written, total)));
      }
      CTermFile* first = files.front();
      OutputTerm(first->GetItem());
      ++written;
      // Comes after OutputTerm, since reading replaces the item that was just handed out.
      first->ReadItem();
      // Move the file to its place among the others by its new item.
      size_t at = 1;
      // If the front file now holds p and the others c, m and t, then c and m each move one place
      // forward and the file lands third, before t. The others were in order already, so one walk
      // is enough.
      while (at < files.size() && less(files[at], first)) {
        files[at - 1] = files[at];
        ++at;
      }
      files[at - 1] = first;
    }
  } catch (...) {
    // Deletes the readers made so far; paths not yet opened are still in m_mergeFiles and are
    // removed by CloseFiles.
    for (CTermFile* file : files) delete file;
    throw;
  }
  for (CTermFile* file : files) delete file;
}
