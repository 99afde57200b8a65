// The index session: turns a stream of occurrences (this record; in it this
// word of this field at this word position; this field; this level; this
// value) into stored record sets, and for text terms also frequency and
// offset sets, written into a storage session; each finished item goes back
// to the client with the handles of its sets.
//
// Items collect in a hash inside a budgeted fast heap. Their sets are sized
// in advance by predictors and written straight into reserved space. When
// the heap's budget runs out, new items go to a spill file that a later pass
// replays, so a term belongs to exactly one pass. Every pass leaves a sorted
// term file; at the end the sets of every pass are built from the set-ID
// file and the items of all passes are merged and handed to the client.
//
// The client operations (what the session calls for progress, for each kind
// of finished item and for the page cache) belong to the client above this
// layer, which registers them once for the library with NDX_SetClientOps.
// The session hands each of them the client's record NDXCLIENTDATA.
//
// One task at a time (the library's entry lock). Failures raise CException;
// the client then abandons the session with NDX_Abort, which removes every
// temporary file.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "arbor_types.h"
#include "server4/index/fastheap.h"
#include "server4/index/indexfiles.h"
#include "server4/index/indexitems.h"
#include "server4/storage/page/pagetypes.h"  // VHANDLE
#include "shared/heap.h"
#include "shared/progress.h"

class CVRTLSession;
class CTumbler;
class CIndexSession;

// The client's record, handed to every client operation. The session reads
// none of it; its form is the same for every client.
struct NDXCLIENTDATA {
  void* corpus;               // the client's object (the corpus)
  COMPLETIONPROC progress;    // progress procedure, or null
  intptr_t progressData;      // its data
  uint32_t lastReport;        // time of the last report (the client's clock)
};

// The client operations. Each may raise a CException (a refused progress
// report: code 1, message 4195), which ends the session's work.
struct NDXCLIENTOPS {
  // The items of `type` (kIndexTerm ... kIndexLevel) start.
  void (*startWrite)(NDXCLIENTDATA* client, uint16_t type);
  // The stage text (at most 15 characters) and percentage.
  void (*showProgressStatus)(NDXCLIENTDATA* client, const char* stage, uint16_t percent);
  void (*levelWrite)(NDXCLIENTDATA* client, const tagCRPID* id, const VHANDLE* recordSet);
  void (*fieldWrite)(NDXCLIENTDATA* client, const tagCRPID* id, const VHANDLE* recordSet);
  void (*longWrite)(NDXCLIENTDATA* client, const tagCRPID* field, int32_t value, uint32_t count,
                    const VHANDLE* recordSet);
  void (*doubleWrite)(NDXCLIENTDATA* client, const tagCRPID* field, double value,
                      uint32_t count, const VHANDLE* recordSet);
  void (*userWrite)(NDXCLIENTDATA* client, const tagCRPID* field, const void* bytes,
                    uint16_t length, uint32_t count, const VHANDLE* recordSet);
  // The page cache may use `bytes`; then its usual limit comes back.
  void (*adjustVirtualMemoryUsage)(uint32_t bytes);
  void (*restoreCacheUsage)();
};

// Registers the client operations for every session of the library (null:
// none; then a session reports nothing and hands no item but text terms).
// The table is not copied.
void NDX_SetClientOps(const NDXCLIENTOPS* ops);
const NDXCLIENTOPS* NDX_GetClientOps();

// Where the text terms go at the end: (procedure data, client data, field,
// zero-terminated sort key, record count, record-set, frequency-set and
// offset-set handles; a term without offset set has the null handle). May
// raise a CException.
using NDXTERMSETPROC = void (*)(void* procData, NDXCLIENTDATA* client, const tagCRPID* field,
                                const char* key, uint32_t count, const VHANDLE* recordSet,
                                const VHANDLE* freqSet, const VHANDLE* offsetSet);

// A session for records of at most `depth` levels whose sets go into
// `storage`, keeping `reserve` bytes of memory for others (all 32 bits set:
// the small session of the phrase check). A depth of 0 or less: *out null,
// returns 1. Else 0. Raises on heap or file failure.
int NDX_StartIndexing(uint32_t reserve, int16_t depth, NDXCLIENTDATA* client,
                      CVRTLSession* storage, CIndexSession** out);
// The record whose occurrences follow. Returns 0.
int NDX_Record(CIndexSession* session, const CTumbler* tumbler);
// The same from a record position of `depth` values, values[0] the top one.
int NDX_Record(CIndexSession* session, const uint32_t* values, int16_t depth);
// Occurrences in the current record. Each returns 0.
int NDX_Level(CIndexSession* session, const tagCRPID* level);
int NDX_Field(CIndexSession* session, const tagCRPID* field);
// `repeat`: the key is the one of the previous term (the same word reported
// for another field); its text is then stored once. `wordPosition` 0: none.
// An empty key is no term: nothing is counted.
int NDX_Term(CIndexSession* session, int16_t repeat, const tagCRPID* field, const char* key,
             uint16_t length, uint32_t wordPosition);
int NDX_Long(CIndexSession* session, const tagCRPID* field, int32_t value);
int NDX_Double(CIndexSession* session, const tagCRPID* field, double value);
// At most 512 bytes are kept.
int NDX_User(CIndexSession* session, const tagCRPID* field, const void* bytes, uint16_t length);
// A field (type kIndexField) or level (kIndexLevel) occurrence.
int NDX_ID(CIndexSession* session, const tagCRPID* id, uint16_t type);
// Builds and writes every set, hands every item to the client, deletes the
// session and returns 0; a null session returns 1. On a failure the
// session is left for NDX_Abort.
int NDX_StopIndexing(CIndexSession* session, uint32_t reserve, NDXTERMSETPROC proc,
                     void* procData);
// Deletes the session and its temporary files; a null session returns 1.
int NDX_Abort(CIndexSession* session);

// The current record: a depth and up to kIndexMaxDepth values.
struct CIndexTumbler {
  int16_t depth;
  uint32_t values[kIndexMaxDepth];
};

// A term file waiting on disk for the merge.
struct CMergeFile {
  std::string path;
};

// A pass's end in the set-ID file and the items it created.
struct CPassSize {
  uint64_t position;
  uint32_t items;
};

class CIndexSession : public CHeapObject {
 public:
  // Stage texts hold at most 15 characters.
  static constexpr unsigned kStageSize = 16;

  CIndexSession(uint32_t reserve, int16_t depth, NDXCLIENTDATA* client, CVRTLSession* storage);
  ~CIndexSession();
  CIndexSession(const CIndexSession&) = delete;
  CIndexSession& operator=(const CIndexSession&) = delete;

  // Sets up the heap, set array, hash and files (NDX_StartIndexing).
  void Construct();

  // Adding occurrences (the NDX_ calls).
  void Record(const uint32_t* values, int16_t depth);
  void Term(bool repeat, const tagCRPID& field, const char* key, uint16_t length,
            uint32_t wordPosition);
  void Long(const tagCRPID& field, int32_t value);
  void Double(const tagCRPID& field, double value);
  void User(const tagCRPID& field, const void* bytes, uint16_t length);
  void ID(const tagCRPID& id, uint16_t type);
  // The end of the input: every pass, the sets, the items (NDX_StopIndexing).
  void StopIndexing(uint32_t reserve, NDXTERMSETPROC proc, void* procData);
  // Writes "Session Aborted" to the log (NDX_Abort, before the delete).
  void Abort();

  // Empties the fast heap and sets up a new set array and hash: the end of
  // a pass, and of every sub-pass while sets are built.
  void Reset();
  // Reports the stage text and percentage to the client.
  void ShowStatus();
  // A new stage text (printf form, cut to 15 characters) and report.
  void ShowStage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetPercentage(uint16_t percent) { m_uPercent = percent; }
  uint16_t GetPercentage() const { return m_uPercent; }
  const char* GetStage() const { return m_szStage; }
  // A line for the log, when there is one (printf form).
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool IsLogging() const { return m_pLog != nullptr; }
  // The log's path ("" without a log).
  const char* GetLogPath() const { return m_pLog != nullptr ? m_pLog->GetPath() : ""; }

  // What the set building uses.
  CFastHeap* GetHeap() { return &m_heap; }
  CSetArray* GetSetArray() { return &m_setArray; }
  CVRTLSession* GetStorage() const { return m_pStorage; }
  int16_t GetDepth() const { return m_nDepth; }
  CSetIDFile* GetSetIDFile() { return m_pSetIDFile; }
  CVHandleFile* GetHandleFile() { return m_pHandleFile; }
  // The first ordinal of the current sub-pass.
  uint32_t GetFirstOrdinal() const { return m_ulFirstOrdinal; }
  void SetFirstOrdinal(uint32_t ordinal) { m_ulFirstOrdinal = ordinal; }
  // The passes not yet built, first the oldest; DropPassSize forgets it.
  const std::vector<CPassSize>& GetPassSizes() const { return m_passSizes; }
  void DropPassSize();
  // The size of the whole set-ID file (known once the last pass ended).
  uint64_t GetSetIDSize() const { return m_ullSetIDSize; }
  // Items created so far, and at the start of the current pass.
  uint32_t GetItemCount() const { return m_ulItems; }
  uint32_t GetPassStartItems() const { return m_ulPassStartItems; }
  // Passes ended so far (the stage texts' pass number).
  uint32_t GetPassNumber() const { return m_ulPasses; }
  bool IsSpilling() const { return m_bSpilling; }
  NDXCLIENTDATA* GetClient() const { return m_pClient; }

  // The steps of the end (public for tests).
  void AllocSetSpace();
  void WriteTerms();
  void Merge();
  void OutputTerm(const CTermFileItem* item);

 private:
  // Looks the probe up; makes the item when it is new. Null when it was
  // spilled (the caller writes it to the spill file).
  CIndexItem* FindOrAdd(CIndexItem* probe, const char* key, bool repeat);
  CIndexItem* NewItem(CIndexItem* probe, const char* key, bool repeat);
  // The record-set (and record count) part of an occurrence.
  void CountRecord(CIndexItem* item, uint32_t* records);
  void StartSpilling();
  // The heap, set array and hash of a fresh pass.
  void SetUpPass();
  void LogMemory(const char* format);
  void CloseFiles();

  CFastHeap m_heap;
  CSetArray m_setArray;
  CIndexHash m_hash;
  bool m_bSpilling = false;
  uint32_t m_ulFirstOrdinal = 0;
  int16_t m_nDepth;
  CIndexTumbler m_tumbler = {};
  uint32_t m_ulRecordTerms = 0;   // terms since the last record
  uint32_t m_ulReserve;
  uint32_t m_ulItems = 0;
  uint32_t m_ulPassStartItems = 0;
  uint32_t m_ulPasses = 0;
  uint64_t m_ullSetIDSize = 0;
  uint16_t m_uPercent = 0;
  char m_szStage[kStageSize] = {};

  CSpillFile* m_pSpillFile = nullptr;
  CSpillFile* m_pReplayFile = nullptr;
  CSetIDFile* m_pSetIDFile = nullptr;
  CVHandleFile* m_pHandleFile = nullptr;
  CTermFile* m_pTermFile = nullptr;
  CIndexLogFile* m_pLog = nullptr;
  std::vector<CMergeFile> m_mergeFiles;
  std::vector<CPassSize> m_passSizes;

  CVRTLSession* m_pStorage;
  uint16_t m_uLastType = 0;               // of the last item written
  NDXTERMSETPROC m_pfnTermSet = nullptr;
  void* m_pTermSetData = nullptr;
  const char* m_pLastTerm = nullptr;      // the text of the last term (heap)
  uint16_t m_uLastTermLength = 0;
  NDXCLIENTDATA* m_pClient;
};
