// The corpus reader: the reader end of an export session. The caller hands
// it the record elements of a corpus (AIF, crpmgr.h), one element at a
// time, through FrCrpAifWrite (or CRP_READAIF through FrCrpAifProc); the
// reader turns them into tokens written into the first tool of the chain.
//
// Elements of one record are cached first, because tokens must come in an
// order the elements do not follow: a paragraph's style and format before
// its text (each paragraph gets two placeholder nodes that its style and
// format elements fill in later), a table's column count only known at its
// end, the record's level and groups before its content. At element 0 the
// record start, the level style, the groups and then the cached tokens are
// sent. Every node and every copied element record lives in one fast heap
// that is emptied in one step after each record.
//
// When the output opens the reader sends the corpus's definitions (levels,
// styles, fields, corpus information, header and footer, named popups);
// see exportdefs.cc. Links and notes are turned into tokens by the link
// exporter (exportlinks.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/fastheap.h"
#include "crpflt.h"
#include "crpmgr.h"
#include "shared/heap.h"

namespace flt {

class CFltSession;

// Message ids of the export side.
enum : uint32_t {
  kMsgObjectUnread = 512,
  kMsgDestinationUnread = 515,
  kMsgExportIncomplete = 521,
  kMsgReadingCorpus = 642,
};

// Results of the export side beside the write-code answers of crpflt.h.
enum : int16_t {
  kExportStopped = -911,  // the writer asked to stop
  kExportRefused = -919,  // the corpus's rights do not allow this export
};

// One cached element or token: an AIF element type below 1000 or a token
// code, with its data and value (copies in the fast heap where they point).
struct CacheNode {
  CacheNode* next;
  uint16_t code;
  uintptr_t data;
  uintptr_t value;
};

// A group of the record being cached.
struct GroupNode {
  tagCRPID id;
  GroupNode* next;
};

// A set of ids: small ids (last three parts zero) in an array of 32-bit
// values with the largest one remembered, full ids in an array of their
// own. Which objects have been defined in this output.
class CDefLookupCRPID {
 public:
  // 0, or -904 when the arrays cannot grow.
  int16_t Add(const tagCRPID& id);
  bool Contains(const tagCRPID& id) const;
  void Clear();

 private:
  static bool Small(const tagCRPID& id) {
    return id.part[1] == 0 && id.part[2] == 0 && id.part[3] == 0;
  }
  std::vector<uint32_t> m_small;
  std::vector<tagCRPID> m_full;
  uint32_t m_largestSmall = 0;
};

// The state of one record, cleared as one block at each record's start and
// saved and cleared while popup or note text is replayed into the reader.
struct FrCrpRecordState {
  tagCRPID* levelId = nullptr;  // copies, or null
  tagCRPID* recordId = nullptr;
  bool linkOpen = false;
  bool heading = false;
  bool headingMarked = false;  // the record holds a heading element
  bool textSeen = false;
  CacheNode* headingOff = nullptr;
  CacheNode* paraFormat = nullptr;  // the current paragraph's placeholders
  CacheNode* paraStyle = nullptr;
  CacheNode* table = nullptr;
  CacheNode* row = nullptr;
  CacheNode* cell = nullptr;
  uint16_t columns = 0;
  uint16_t rows = 0;
  GroupNode* groupHead = nullptr;
  GroupNode* groupTail = nullptr;
  uint32_t charMask = 0;       // attribute mask of the last character format sent
  char charStyle[128] = {};    // the open character style; empty: none
  bool popupFieldSet = false;  // while popup text is read: its first field
  tagCRPID popupField = {};
};

class FrCrp : public CHeapObject {
 public:
  // exportName: "FrCrp" for an export session, "ReSendDefs" for the reader
  // that sends the definitions again.
  FrCrp(CFltSession* session, const char* exportName);
  ~FrCrp();
  FrCrp(const FrCrp&) = delete;
  FrCrp& operator=(const FrCrp&) = delete;

  // Makes the fast heap: 0, or -904.
  int16_t Init();
  // Binds the corpus and the receiver of the tokens; reads the corpus's
  // version and whether it was opened as its owner.
  void Bind(HCRPCORPUS corpus, PFN_CRPFLT_WRITECODE writeCode, void* writeInstance);
  // "RejectDef" and "SendAIF" of section "FromFlt"; "InfoInfo" is read
  // when the definitions are sent.
  void ReadOptions(tagFLTOPTREAD* options);
  // The export rights: -919 when the corpus's rights lack the export right,
  // or (not the owner) when the tool is "ArborFlatFile" or its "Convert"
  // value is not 0; else 0.
  int16_t ApproveToFilter(CRPFLT_HKEY toolKey, const char* toolName);

  // The element sink: 0, or a negative error.
  int16_t AifWrite(uint16_t type, uintptr_t data, uintptr_t value);
  // The reader-end callback: 2003, 2004, 2005; 107 for any other code.
  int16_t Callback(uint16_t code);
  // End of the export: sends a pending record; the saved error (a stop
  // counts as success, with a Notice in the log).
  int16_t TheEnd();

  // ---- Definitions (exportdefs.cc) ------------------------------------
  int16_t ParseDefCodes(bool withInformation);
  int16_t ReSendDefines();

  // ---- What the link exporter uses ------------------------------------
  // Writes a token into the first tool of the chain; the answer becomes
  // the last write result. -908 once the chain's tools were unloaded.
  int16_t Write(TFCODE code, const void* data, uintptr_t length);
  int16_t LastWrite() const { return m_lastWrite; }
  HCRPCORPUS Corpus() const { return m_corpus; }
  CFltSession* Session() const { return m_session; }
  bool OlderCorpus() const { return m_older; }
  bool Accepts31() const { return m_accepts31; }
  bool Unrestricted() const { return m_unrestricted; }
  // Logs message id with a text and the client library's error text.
  void LogClientError(uint32_t message, const char* text = nullptr);
  void SetDefinitionError(int16_t error) { m_defError = error; }
  // Objects of data links defined in this output.
  CDefLookupCRPID& DataLinkObjects() { return m_dataObjects; }
  // Objects whose definition failed in this output.
  CDefLookupCRPID& UndefinedObjects() { return m_undefinedObjects; }

  // ---- Object definitions (exportobjects.cc) --------------------------
  // Defines an object met in a record (inline or by an object link) unless
  // it was defined in this output: 0 with *kind (7, 8 or 9), or a non-zero
  // code (107: its class is not exported here; 100: not exported, logged).
  int16_t WriteObjectDefFromAif(const char* name, const tagCRPID& id, uint16_t* kind);
  int16_t WriteArborObjectDef(const char* name, const tagCRPID& id, uint16_t* kind);
  int16_t WriteOleObjectDef(const char* name, const char* objectClass, const tagCRPID& id);
  int16_t WriteDataLinkObjectDef(const char* name, const char* objectClass, const tagCRPID& id);
  int16_t WriteClassObjectDef(const char* name, const char* objectClass, const tagCRPID& id);
  using ObjectDefRoutine = int16_t (FrCrp::*)(const char* name, const char* objectClass,
                                              const tagCRPID& id);
  void WriteAllObjectDefs(const char* objectClass, ObjectDefRoutine routine);
  // The inline token of a cached element 32.
  void SendInlineObject(const tagCRPID* id, const void* picture);
  // TF_TITLE_PAGE of the corpus's title page object, defined first.
  void SendTitlePage();

  // Nesting: popup and note text replayed into the reader.
  void RaiseNesting() { ++m_nesting; }
  void LowerNesting() {
    if (m_nesting) --m_nesting;
  }
  bool Nested() const { return m_nesting != 0; }
  FrCrpRecordState& State() { return m_state; }
  // Clears the per-record state (the caller saved it when it needs it).
  void ClearState() { m_state = FrCrpRecordState(); }
  // The paragraph placeholders of a new paragraph: false when the fast
  // heap is spent.
  bool AddPlaceholders();
  CacheNode* CacheTail() const { return m_tail; }
  // Sends the cached nodes from first on (null: from the head); from the
  // head the cache and its heap are emptied after.
  void SendCachedAif(CacheNode* first);
  // Sends the nodes cached behind tail (null: all of them) and closes what
  // they left open, keeping the cache: nested text (an object, a popup)
  // sent from inside a record.
  void SendCachedAfter(CacheNode* tail);
  // Drops the nodes behind tail (null: all of them).
  void CutCache(CacheNode* tail);
  // Replays stored AIF bytes into the reader: CRP_READAIF's result.
  uint16_t Replay(const uint8_t* bytes, uint32_t length);
  // The element procedure of replays from inside the reader (objects,
  // popup text): the sink without the caller's handle check, so that the
  // reader that sends the definitions again, which is no caller's, takes
  // them too.
  static int16_t ReplayProc(void* reader, uint16_t type, uintptr_t data, uintptr_t value) {
    return static_cast<FrCrp*>(reader)->AifWrite(type, data, value) == 0 ? 1 : 0;
  }

 private:
  // Cache and copies; each throws kFastHeapFailure when the heap is spent.
  CacheNode* Cache(uint16_t code, uintptr_t data = 0, uintptr_t value = 0);
  void* CopyBytes(const void* from, uint32_t size);
  tagCRPID* CopyId(const void* id);
  void* CopyRecord(const void* record, uint32_t nativeSize);
  void* CopyLink(const void* link, bool spareByte);
  void Placeholders();
  int16_t Element(uint16_t type, uintptr_t data, uintptr_t value);

  // Sending a record.
  int16_t SendRecordNew();
  void SendGroups();
  void SendNode(const CacheNode& node);
  void EndUnendedPairedCodes();
  void EmptyCache();

  // Definitions (exportdefs.cc).
  void InitAfterParseDefCodes();
  void StatusReport();
  void SendLevels();
  void SendParaStyles();
  int16_t WriteCharParaStyDef(TFCODE code, const char* name, const tagCRPSTYLE& style,
                              const tagCRPPARA& para, const tagCRPCHARA& chara);
  void IterateCharDef(uint16_t (*create)(HCRPCORPUS, const char*, HCRPITERATOR*),
                      uint16_t (*read)(HCRPCORPUS, const tagCRPID*, tagCRPCHARA*), TFCODE code);
  void SendFields();
  void SendReconcileOption();
  void SendInformation(uint16_t infoInfo);
  void WriteInfoInfo(const char* property, TFCODE code);
  void WriteInfoResString(const char* text);
  void SendHitList();
  void SendNamedPopups();
  int16_t HandleAifObject(const char* name, const char* objectClass, TFCODE start, TFCODE end);

  CFltSession* m_session;
  tagTOOLSESSION* m_toolSession;
  const char* m_exportName;
  int16_t m_defError = 0;
  int16_t m_lastWrite = 0;
  PFN_CRPFLT_WRITECODE m_writeCode = nullptr;
  void* m_writeInstance = nullptr;
  uint32_t m_chainEpoch = 0;  // the session's chain when the receiver was bound
  HCRPCORPUS m_corpus = nullptr;
  uint16_t m_version = 0;
  bool m_older = false;
  bool m_recordIds = false;  // "RecID": TF_RECORD_NEW carries the record's id
  bool m_unrestricted = false;
  bool m_sending = false;
  FrCrpRecordState m_state;
  CacheNode* m_head = nullptr;
  CacheNode* m_tail = nullptr;
  bool m_pending = false;  // an element came since the last record was sent
  CFastHeap m_heap;
  bool m_heapReady = false;
  tagFLTPOSINFO m_position = {};
  CDefLookupCRPID m_makerObjects;
  CDefLookupCRPID m_oleObjects;
  CDefLookupCRPID m_dataObjects;
  int16_t m_savedError = 0;
  bool m_stopped = false;      // the writer asked to stop
  uint32_t m_recordsSent = 0;  // records the writer took
  uint16_t m_nesting = 0;
  bool m_accepts31 = false;
  bool m_definitionsSent = false;
  bool m_rejectDef = false;
  bool m_sendAif = false;
  uint16_t m_infoInfo = 1;  // "InfoInfo": 0 no corpus information, 2 all but the revision date
  bool m_groupsRefused = false;
  // Files written for objects in this output, each with the object it
  // holds: no object overwrites another's file, and an object defined
  // again after a resend may write its own again; the counter of the
  // "TempAFF<n>.obj" names. The reader that resends the definitions
  // shares the list of the reader it works for.
  struct ObjectFiles {
    std::vector<std::pair<std::string, tagCRPID>> files;
    uint32_t counter = 0;
  };
  ObjectFiles m_ownObjectFiles;
  ObjectFiles* m_objectFiles = &m_ownObjectFiles;
  // Objects whose definition failed in this output: the records that show
  // them lose their inline token every time, not only the first.
  CDefLookupCRPID m_undefinedObjects;

  // Sets the definition's file name: the writer's choice, unless another
  // object of this output took it, else a new "TempAFF<n>.obj" beside the
  // output. False (logged) when there is none.
  bool ResolveFileName(const char* name, const tagCRPID& id, tagFLTOBJECTDEF* def,
                       std::string* storage);
  // Copies the object into the definition's file and sends the definition
  // token; message on a failed copy.
  int16_t CopyAndDefine(TFCODE code, const void* data, const char* name, const char* objectClass,
                        const tagCRPID& id, tagFLTOBJECTDEF* def, uint32_t message);
};

}  // namespace flt

// The element sink and the element procedure for CRP_READAIF that an export
// session hands out, and the reader-end callback.
int16_t FrCrpAifWrite(void* reader, uint16_t type, uintptr_t data, uintptr_t value);
int16_t FrCrpAifProc(void* reader, uint16_t type, uintptr_t data, uintptr_t value);
