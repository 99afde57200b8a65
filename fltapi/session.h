// Filter sessions: one conversion run inside a tool session. A session owns
// a chain of loaded tools: readers that turn input files into tokens, chain
// filters between reader and writer, and one writer; every chain ends in
// the session's final write-code, which takes status reports and include
// requests. The session opens, splits and closes the writer's output and
// parses single files and lists of files with progress reports.
//
// The record's head (tagFLTSESSION, crpflt.h) is what tools read; the rest
// is CFltSession's own. Sessions and loaded readers are handles checked
// against the live tables below, so a stale one is an error, not a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crpflt.h"
#include "fltapi/fltmessage.h"
#include "fltapi/toolload.h"
#include "shared/heap.h"

namespace flt {

class CFltSession;
struct SessionBusy;

// Class flags of chain filters, in the high word: those of the writer and
// those of a reader.
inline constexpr uint32_t kWriterChainFlags = 0x02080000u;
inline constexpr uint32_t kReaderChainFlags = 0x01080000u;

// Kinds of filter session.
enum : uint16_t { kImportSession = 1, kExportSession = 2, kConversionSession = 3 };

// Message ids of filter sessions.
enum : uint32_t {
  kMsgReading = 24,
  kMsgOutputOpen = 25,
  kMsgToolUnloaded = 27,
  kMsgReaderFailed = 35,
  kMsgWriterFailed = 37,
  kMsgChainFailed = 38,
  kMsgFileFailed = 39,
  kMsgOpenFailed = 41,
  kMsgCloseFailed = 42,
  kMsgStillLoaded = 43,
  kMsgListFailures = 44,
  kMsgIncludeRefused = 58,
  kMsgCustomLink = 65,
  kMsgExtension = 66,
};

// One loaded tool of a session, or the session's own end of chain.
struct FltTool : public CHeapObject {
  CFltSession* session = nullptr;
  uint32_t classFlags = 0;
  const char* type = "";  // "FromFlt", "ToFlt", "ChainFlt"
  char name[kMaxToolName + 1] = {};
  tagFLTOPTREAD* options = nullptr;  // owned
  LoadedTool loaded;                 // library, key, Init and block
  std::string optionSource;          // readers: the option source they were loaded with
  bool hasOptionSource = false;
  uintptr_t handleValue = 0;  // readers: the value of the caller's handle

  void* instance = nullptr;
  PFN_CRPFLT_TOOLCLEANUP cleanup = nullptr;
  uint16_t mode = 0;
  PFN_CRPFLT_TOOLOPEN open = nullptr;          // writers
  PFN_CRPFLT_WRITECODE writeCode = nullptr;    // writers and chain filters
  PFN_CRPFLT_TOOLCLOSE close = nullptr;        // writers
  PFN_CRPFLT_TOOLPARSE parse = nullptr;        // readers
  PFN_CRPFLT_TOOLCALLBACK callback = nullptr;  // readers
  void* stream = nullptr;                      // writers in stream mode
  FltTool* next = nullptr;                     // the receiver of this one's tokens
  uint32_t chainEpoch = 0;                     // readers: the session's chain they were loaded over
  uint16_t parsing = 0;                        // readers: files it is parsing now (includes nest)
  bool builtIn = false;  // a writer end of this library: cleanup is called here
};

// The name of a tool file: the folder of the file that includes it joined
// with a relative name into buffer (size bytes). Absolute names, names with
// a ".." element and names that lead out of that folder through a link are
// refused unless anyPath; false then, and when it does not fit.
bool ResolveIncludeName(const char* includingFile, const char* name, bool anyPath, char* buffer,
                        size_t size);

// The next output name from template: %C the part number, %D drive and
// folder of first, %F its file name, %E and %X its extension without the
// dot, %S text (nothing when null); "%" before anything else stays with it.
// Cut to size - 1 characters.
void FormatNewPathName(const char* templ, const char* first, unsigned part, const char* text,
                       char* buffer, size_t size);

// Joins folder and name into buffer of size bytes; false when it does not fit.
bool JoinListName(const char* folder, const char* name, char* buffer, size_t size);

class CFltSession : public CHeapObject {
  friend struct SessionBusy;

 public:
  // Makes the record: version 1025, part -1, depth -1, the tool session's
  // status callback and "mSecMin" (400 when absent). Null when out of memory.
  static CFltSession* Start(uint16_t kind, tagTOOLSESSION* toolSession);
  // The session behind a handle, or null when it is not live.
  static CFltSession* FromHandle(const void* handle);
  // The memory of an ended session is held back until kHeldBack later
  // sessions have ended: a handle is the session's address, and a session
  // begun soon after must not take the address of one that ended, where
  // the ended one's stale handle would pass for it.
  static constexpr size_t kHeldBack = 64;
  static void operator delete(void* block) noexcept;
  // Ends every filter session begun in `toolSession`, as ending each one
  // would; false, with nothing ended, when one of them is inside a call
  // into its own tools.
  static bool EndSessionsOf(const tagTOOLSESSION* toolSession);
  // The reader behind a handle, or null when it is not loaded.
  static FltTool* ReaderFromHandle(const void* handle);
  // A reader's handle: a value handed out once, not its address, so a
  // handle whose reader was unloaded stays dead when a later reader reuses
  // the memory.
  static void* ReaderHandle(const FltTool* reader) {
    return reinterpret_cast<void*>(reader->handleValue);
  }

  tagFLTSESSION* Handle() { return &m_head; }
  tagTOOLSESSION* ToolSession() { return m_head.toolSession; }

  int16_t LoadToFilter(const char* writerName, const char* writerOptions);
  // Sends a token into the session's chain as its reader would.
  int16_t SendToChain(TFCODE code, void* data, uintptr_t length);
  // Makes a writer end built into this library (the corpus writer of an
  // import) the session's writer and output: its instance and procedures,
  // and its option reader, which the session closes when it unloads it.
  int16_t InstallBuiltInWriter(void* instance, PFN_CRPFLT_WRITECODE writeCode,
                               PFN_CRPFLT_TOOLCLOSE close, PFN_CRPFLT_TOOLCLEANUP cleanup,
                               tagFLTOPTREAD* options);
  // Makes a reader end built into this library (the corpus reader of an
  // export) the session's reader: opening and closing the output reach its
  // callback, and ending the session calls its cleanup. 0, or -904.
  int16_t InstallBuiltInReader(void* instance, PFN_CRPFLT_TOOLCALLBACK callback,
                               PFN_CRPFLT_TOOLCLEANUP cleanup);
  // The first receiver of the chain's tokens, and the writer; null when none.
  FltTool* ChainHead() const { return m_anchor.next; }
  FltTool* Writer() const { return m_writer; }
  // Changes when receivers are taken out of the chain: a write-code
  // procedure bound before such a change may lead into an unloaded tool.
  uint32_t ChainEpoch() const { return m_chainEpoch; }
  // Takes the built-in reader out of the session and counts the session as
  // busy for a scope: the definitions sent once more by a second reader.
  struct ReaderAside {
    explicit ReaderAside(CFltSession* session) : s(session), reader(session->m_builtInReader) {
      s->m_builtInReader = nullptr;
      ++s->m_busy;
    }
    ~ReaderAside() {
      s->m_builtInReader = reader;
      --s->m_busy;
    }
    ReaderAside(const ReaderAside&) = delete;
    ReaderAside& operator=(const ReaderAside&) = delete;
    CFltSession* s;
    FltTool* reader;
  };
  int16_t LoadFromFilter(const char* readerName, const char* readerOptions, FltTool** reader);
  int16_t ParseFile(FltTool* reader, const char* fileName);
  int16_t UnloadFromFilter(FltTool* reader);
  int16_t ImportFile(const char* readerName, const char* fileName);
  int16_t ParseFileList(const tagFLTFILELIST* list);
  int16_t OpenOutput(const char* outputName);
  int16_t SplitOutput(const char* templ, const char* text);
  int16_t CloseOutput();
  int16_t FinalWriteCode(TFCODE code, void* data, uintptr_t length);
  int16_t StatusUpdate(const tagFLTPOSINFO* position, uint16_t percent);
  int16_t GetFromPosInfo(tagFLTPOSINFO* position, char* buffer, uint16_t size, char* nameBuffer);
  void SetStatusCallback(PFN_CRPFLT_STATUSCALLBACK callback, uintptr_t context);
  // Unloads and unlinks every tool after owner whose class flags hold every
  // bit of mask (0: all); UnloadChain does it from the session's anchor,
  // refused (-910) while a reader parses into that chain. Readers loaded
  // before tools left the chain are no longer parsed (-908): their chain
  // filters were made over the receivers that left.
  void UnloadFilters(FltTool* owner, uint32_t mask);
  int16_t UnloadChain(uint32_t mask);
  // Unloads everything and frees the session.
  void End();

  // Logs message id through the tool session.
  void Log(uint32_t id, MsgArg value1 = {}, MsgArg value2 = {});
  void LogDefault(uint32_t id, const char* name, int16_t error);
  // LogDefault unless the failure was logged already.
  void LogFailure(uint32_t id, const char* name, int16_t error);

  FltTool* Parsing() const { return m_parsing; }
  // True while the session is inside a call into its tools (a parse, an
  // open or close of the output); it cannot end then.
  bool Busy() const { return m_busy != 0; }
  uint16_t Kind() const { return m_kind; }
  // The name the first output was opened with (empty before it).
  const std::string& FirstOutputName() const { return m_firstOutput; }

 private:
  CFltSession() = default;
  ~CFltSession() = default;

  int16_t LoadChainFilters(FltTool* owner, CRPFLT_HKEY toolKey, const char* options,
                           uint32_t classFlags);
  int16_t LoadChainFilter(const char* name, FltTool* owner, tagFLTOPTREAD* options,
                          uint32_t classFlags);
  void UnloadFilter(FltTool* tool);
  void FltLoaded(FltTool* tool, const char* type);
  void FltUnloaded(FltTool* tool);
  bool ReuseReader(const FltTool* reader, const tagFLTFILELISTENTRY* next) const;

  tagFLTSESSION m_head = {};
  FltTool m_anchor;  // its next is the first receiver of the chain
  uint16_t m_kind = 0;
  FltTool* m_parsing = nullptr;
  FltTool* m_writer = nullptr;
  FltTool* m_builtInReader = nullptr;  // the corpus reader of an export
  std::string m_firstOutput;
  bool m_hasFirstOutput = false;
  struct LoadedEntry {
    FltTool* tool;
    const char* type;
  };
  std::vector<LoadedEntry> m_loaded;  // newest first
  std::vector<FltTool*> m_readers;    // live reader handles
  std::vector<std::string> m_files;   // the files now parsing, outermost first
  uint32_t m_chainEpoch = 0;          // counts the changes that took receivers out of the chain
  uint16_t m_finalRunning = 0;
  uint16_t m_busy = 0;
  bool m_includeAnyPath = false;
  PFN_CRPFLT_STATUSCALLBACK m_status = nullptr;
  uintptr_t m_statusContext = 0;
  uint32_t m_msecMin = CRPFLT_STATUS_MSECMIN;
  uint32_t m_lastReport = 0;
  bool m_reportedOnce = false;
  uint16_t m_fileCount = 0;
  uint16_t m_basePercent = 0;
  double m_share = 0;
  char m_lastFile[250] = {};
};

}  // namespace flt
