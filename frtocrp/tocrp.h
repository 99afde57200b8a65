// The corpus writer: the writer end of an import session. Every token that
// reaches the end of the tool chain comes to ToCrp::WriteCode, which checks
// it against the token table and the nesting level it is in, and turns it
// into record elements written through the level's token writer, into
// definitions of the corpus, into corpus properties, or passes it on to the
// session's final write-code.
//
// Nesting levels form a stack: the record level at the bottom, then popup
// and note texts, stored sub-documents, headers, footers and information
// resources, each with its own writer and the classes of tokens it refuses.
// A negative result disables the writer until a TF_ENABLE per raise.
#pragma once

#include <cstdint>
#include <vector>

#include "crpflt.h"
#include "crpmgr.h"
#include "frtocrp/writers.h"
#include "shared/heap.h"
#include "shared/sif/sif.h"

namespace flt {

class CFltSession;

// Message ids of the import side.
enum : uint32_t {
  kMsgElementRefused = 45,
  kMsgObjectRefused = 46,
  kMsgNoNewRecord = 47,
  kMsgNotWritten = 48,
  kMsgNoObject = 52,
  kMsgNotChanged = 51,
  kMsgNoLevel = 53,
  kMsgLevelTwice = 56,
  kMsgLevelInTable = 57,
  kMsgEndWithoutStart = 64,
  kMsgHeadingOutOfPlace = 67,
  kMsgPictureTaken = 69,
  kMsgQueryUnread = 72,
  kMsgQueryNotStored = 73,
  kMsgQueryTooLong = 74,
  kMsgHeadingBeforeRecord = 75,
  kMsgPageBreakDropped = 76,
  kMsgTooManyColumns = 77,
  kMsgGroupMade = 78,
  kMsgTokenRefused = 256,
  kMsgNoData = 257,
  kMsgNoLength = 258,
  kMsgAifRefused = 771,
  kMsgProcRefused = 772,
};

// Item names of definitions (strings of the language library).
enum : uint32_t {
  kItemLevel = 81,
  kItemParaStyle = 82,
  kItemCharStyle = 83,
  kItemLinkStyle = 84,
  kItemField = 85,
  kItemHighlighter = 86,
  kItemGroup = 87,
  kItemObject = 88,
  kItemAifWriter = 89,
  kItemTitle = 90,
  kItemBookmark = 107,
  kItemDestination = 108,
  kItemProperty = 109,
};

// Default names (strings of the language library).
enum : uint32_t {
  kDefaultJumpName = 93,
  kDefaultQueryName = 94,
  kDefaultObjectName = 95,
  kDefaultProgramName = 96,
  kDefaultPopupName = 97,
  kDefaultDataName = 98,
  kDefaultScriptName = 99,
  kDefaultLinkName = 100,
  kDefaultTitle = 101,
  kDefaultNoteName = 102,
  kDefaultNamedPopupName = 103,
  kDefaultEndNoteName = 104,
  kDefaultCommandName = 111,
  kDefaultWebName = 112,
};

// Results of WriteCode beside the write-code answers of crpflt.h.
enum : int16_t {
  kResultKept = 4,
  kResultQueryRefused = 100,
  kResultNoteNested = 103,
  kResultNoName = 112,
  kResultTwice = 113,
  kResultProcRefused = -911,
};

// One level of the nesting stack.
struct NestingItem : public CHeapObject {
  NestingItem* outer = nullptr;
  tagCRPCHARA charAttr = {};
  uint16_t remapCode = 0;
  uint32_t refused = 0;  // context bits of the tokens refused here
  FltWrite* writer = nullptr;
  uint16_t openLink = 0;
  bool charStyleOpen = false;
  bool highlighterOpen = false;
  tagCRPID highlighter = {};
  uint16_t pageBreaks = 0;
  uint16_t table = 0;  // 0 none, else 1 with the table's flags 0x1000 and 0x2000
  bool tableFormatWritten = false;
  bool cellOpen = false;
  bool cellFormatWritten = false;
  uint32_t rows = 0;
  uint16_t column = 0;
  uint16_t maxColumns = 32;
  uint32_t pendingValue = 0;
  bool counted = false;  // counted in the depth
};

class ToCrp : public CHeapObject {
 public:
  ToCrp(CFltSession* session, HCRPCORPUS corpus);
  ~ToCrp();
  ToCrp(const ToCrp&) = delete;
  ToCrp& operator=(const ToCrp&) = delete;

  // Reads the replace modes, "MergeLevels" and "EmptyRec".
  void ReadOptions(tagFLTOPTREAD* options);
  // Makes the record writer over proc and pushes the record level: 0, or
  // -904.
  int16_t Init(ImportRecordProc proc, uintptr_t context);
  // Keeps the name of the corpus's normal level.
  void BindCorpus();

  int16_t WriteCode(TFCODE code, void* data, uintptr_t length);
  // End of input: finishes pending levels, headings, tables and open
  // nesting levels and flushes the record level's text.
  void Cleanup();

  // Error reporting: the code becomes the last result unless a negative one
  // is kept; the message is logged with the item's name (or the text) and
  // the client library's error text, or with the two values.
  void CrpApiError(int16_t code, uint32_t message, uint32_t item);
  void CrpApiError(int16_t code, uint32_t message, const char* text);
  void ToCrpError(int16_t code, uint32_t message, uintptr_t value1, uintptr_t value2,
                  bool textValue1 = false);
  void SetResult(int16_t code) {
    if (m_nLastResult >= 0) m_nLastResult = code;
  }
  int16_t LastResult() const { return m_nLastResult; }
  // Where writers report running out of memory.
  int16_t* ResultWord() { return &m_nLastResult; }
  void OutOfMemory() { SetResult(CRPFLT_ERR_NOMEMORY); }
  void Log(uint32_t message, const char* value1, uintptr_t value2 = 0);
  // Message 51: the item's name (or the class name given) and the name.
  void LogNotChanged(uint32_t item, const char* name, const char* className = nullptr);
  void LogValues(uint32_t message, uintptr_t value1, uintptr_t value2);

  HCRPCORPUS Corpus() const { return m_hCorpus; }
  // The writer creates the records itself: the normal level's definition
  // always replaces.
  void SetOwnRecords() { m_bOwnRecords = true; }
  uint32_t RecordsBegun() const { return m_dwRecords; }

 private:
  // Token handlers.
  int16_t Dispatch(TFCODE code, void* data, uintptr_t length);
  int16_t PassOn(TFCODE code, void* data, uintptr_t length);
  void Text(const char* data, uintptr_t length);
  void RecordBreak(const char* levelName, const tagCRPID* id);
  void NewLine();
  void PageBreak();
  void CustomHeading(uintptr_t length);
  void EndHeadingText();
  void Tables(TFCODE code, void* data, uintptr_t length);
  void CellFormat(void* data, uintptr_t length);
  void ColumnBreak();
  void Markup(TFCODE code, const char* name);
  void GroupLike(TFCODE code, const char* name);
  void CharAttrAbsFlags(const tagCRPCHARA* chara);
  void CharFormat(const tagCRPCHARA* chara);

  // Records and nesting.
  void NewRecord(const char* levelName, const tagCRPID* id);
  void EndUnendedPairedCodes();
  void WriteRecordGroups();
  bool Push(FltWrite* writer, uint32_t mask, bool counted);
  // False (and 101) when the 16-bit depth has no room for another counted
  // level: it is refused rather than wrapping the depth to 0.
  bool RoomToNest();
  void PopLevel();
  void FreeLevel();
  bool InTable() const { return m_pCurrent->table != 0; }
  FltWrite* Writer() const { return m_pCurrent->writer; }
  void Element(uint16_t type, uintptr_t a = 0, uintptr_t b = 0) {
    WriteElement(m_pCurrent->writer, type, a, b);
  }
  bool AtRecordLevel() const { return m_pCurrent->writer == m_pRecordWriter; }

  // Stored sub-documents.
  void StoreSubDoc(void* out);
  void ReplaySubDoc(uintptr_t handle);
  void DestroySubDoc(uintptr_t handle);

  // Headers, footers, information resources and the title.
  void HeaderFooter(const char* name, uintptr_t mode);
  void InfoResource(const char* property, uintptr_t mode);
  void EndResource();
  void Title(const char* text, uintptr_t mode);

  // Links.
  int16_t GetLinkStyleID(const char* name, uint32_t defaultName, uint32_t colour, tagCRPID* id);
  void GetFieldID(const char* name, uint32_t defaultName, tagCRPID* id);
  void CrpLink(const void* data, const char* style);
  void PopupLink(const tagFLTPOPUP* popup);
  // The popup form of a nested level: a link (element 28) or a note (29)
  // whose text follows as tokens.
  void NestPopup(uint16_t element, const char* title, uint16_t width, uint16_t height,
                 const tagCRPID* style, const tagCRPID& field);
  void Note(const tagFLTNOTE* note);
  void JumpLink(const tagFLTJUMPLINK* link);
  void TextLink(TFCODE code, const char* text, const char* style);
  void ObjectIdLink(TFCODE code, const char* name, const char* style);
  void ObjectLink(const tagFLTOBJECTLINK* link);
  void QueryLink(const tagFLTQUERYLINK* link);
  void EndNoteLink(const tagFLTENDNOTE* note, const char* style);
  // Appends the stored form of a query (with a 16-bit length when asked)
  // to the inline link; a query that cannot be stored sets result 100.
  void WriteCrpLinkQuery(const char* text, bool withLength);
  static void GroupMade(void* context, const char* name);
  // Hands the shared link writer's record to the current writer when the
  // token succeeded, else drops it.
  void CloseInlineLink(TFCODE code);
  void EndLink();

  // Levels.
  struct PendingLevel {
    char name[128] = {};
    char basedOn[128] = {};
    tagCRPCHARA chara = {};
    tagCRPPARA para = {};
    uint16_t mode = 0;
    uint16_t basedOnKind = 0;
    uint32_t value = 0;
    bool defined = false;
    bool written = false;
  };
  void AddLevel(const char* name);
  void LevelStyleDef(const char* name, const tagFLTCHARPARADEF* def);
  PendingLevel* NewPending(const char* name);
  void WriteLevelDef(const char* name, PendingLevel& level, const char* before);
  void WriteLevelList();
  void ApplyLevel(const char* name);
  // The id of the corpus's level of that name: the corpus is asked once for
  // the name of the records that follow each other at one level, until the
  // writer changes definitions.
  bool FindLevelId(const char* name, tagCRPID* id);
  void ForgetLevelId() { m_levelCache.name[0] = 0; }

  // Definitions.
  uint16_t DefinitionsMode(uint16_t mode) const { return mode ? mode : m_wModes[0]; }
  void InitCrpStyle(tagCRPSTYLE* style, const tagFLTCHARPARADEF* def, size_t defSize);
  void DefineParaStyle(const char* name, const tagFLTCHARPARADEF* def);
  void DefineCharDef(TFCODE code, const char* name, const tagFLTCHARDEF* def);
  void DefineField(const char* name, const tagFLTFIELDDEF* def);
  void DefineGroup(const char* name, uintptr_t length);
  uint16_t GetFieldPictureIndex(uint16_t type, const char* picture);
  void RenameOrRemove(TFCODE code, const char* name, uintptr_t length);
  void DefaultPartition(const char* name, uintptr_t length);

  // Objects, the title page and properties (objects.cc).
  void DefineArborObject(const char* name, const tagFLTOBJECTDEF* def);
  // The object loaded through its handler, or kept as an OLE object when
  // no handler of its class is installed; the result says which failed.
  void LoadArborObject(const char* name, const tagFLTOBJECTDEF* def, const tagCRPID* requested);
  // After a replacement loaded (or not) with the old object set aside
  // under the name aside: the old object comes back when nothing loaded,
  // else it goes and the new object takes its id old (unless ownId).
  void FinishReplace(const char* name, const char* aside, const tagCRPID& old, bool ownId);
  void DefineOleObject(const char* name, const tagFLTOBJECTDEF* def, uint32_t skip);
  void DefineClassObject(const tagFLTOBJECTNAME* name, const tagFLTOBJECTDEF* def);
  // The object's file copied into a new object of class and name; 0 or the
  // token's result (108 the file is missing, else 100).
  int16_t CopyDefinedObject(const char* objectClass, const char* name, const tagFLTOBJECTDEF* def,
                            uint32_t skip, tagCRPID* id);
  void InlineObject(const char* name, const char* objectClass, const void* picture);
  void TitlePage(const char* name, uintptr_t mode);
  void DefineProperty(const char* name, const tagFLTPROPERTYDEF* def);
  void HitList(const tagFLTHITLISTENTRY* entries, uintptr_t length);
  uint16_t ObjectMode(uint16_t mode) const { return mode ? mode : m_wModes[4]; }

  CFltSession* m_pSession;
  HCRPCORPUS m_hCorpus;
  int16_t m_nLastResult = 0;
  NestingItem* m_pCurrent = nullptr;
  FltWriteRecord* m_pRecordWriter = nullptr;
  FltWriteCrpLink* m_pLink = nullptr;  // the inline link being built
  uint16_t m_wDepth = 0;
  uint16_t m_wDisabled = 0;
  uint16_t m_wNesting = 0;  // WriteCode calls running
  bool m_bNotesInParagraph = false;
  bool m_bCustomHeadingPending = false;
  uint16_t m_wHeadingState = 0;
  uint16_t m_wEmptyRecordCode = TF_RECORD_NEW;
  uint16_t m_wModes[5] = {3, 3, 3, 3, 3};  // definitions, title, information, headers, objects
  bool m_bMergeLevels = false;
  bool m_bOwnRecords = false;
  // An object definition was stored as an OLE object because no handler
  // of its class is installed: inline objects of the maker's class are
  // also looked for among OLE objects.
  bool m_bObjectFallback = false;
  uint32_t m_dwRecords = 0;
  uint8_t m_status[42] = {};

  std::vector<tagCRPID> m_groups;
  std::vector<PendingLevel> m_pending;
  PendingLevel m_normal;
  struct MergedLevel {
    char name[128];
    tagCRPID id;
  };
  std::vector<MergedLevel> m_levelTable;
  MergedLevel m_levelCache = {};  // the last level found in the corpus by name

  // Stored sub-documents by handle: the handle is a number handed out once,
  // never the store's address.
  struct Store {
    uintptr_t handle;
    FltWriteAifBlob* blob;
  };
  std::vector<Store> m_stores;
  uintptr_t m_nextStore = 1;
};

}  // namespace flt
