/*
 * Turns opaque handles into live sessions and readers, and runs conversions through them. A
 * session keeps a linked chain of receivers behind m_anchor, with the writer put in first and the
 * chain filters in front of it. A reader links its own filters ahead of that chain, so what it
 * parses flows through its filters, then the session's, to the writer. Codes handed to the session
 * itself end in FinalWriteCode, which may import another file in the middle of a parse. The writer
 * has to be installed before readers are loaded, because a reader copies the head of the chain.
 * The tables of live handles are shared by all sessions under one lock.
 */
#include "fltapi/session.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "common/options.h"
#include "common/tfcodes.h"
#include "fltapi/chainwalk.h"
#include "fltapi/sessionstreams.h"
#include "fltapi/toolsession.h"
#include "fltapi/winfix.h"
#include "platform/clock.h"
#include "platform/drivemap.h"
#include "platform/task.h"

namespace flt {

namespace {

// The sessions made and not yet ended.
std::unordered_set<const void*>& LiveSessions() {
  // The keys are the addresses of the sessions' heads, which are the handles callers hold. Every
  // use holds g_liveLock.
  static std::unordered_set<const void*> sessions;
  return sessions;
}
// Guards the live sessions, the held blocks and the reader table. It is not recursive and is
// released before any tool is called, since a tool may call back into an entry point that takes
// it.
std::mutex g_liveLock;

// Memory of ended sessions not yet given back, oldest first; all of it goes
// back when the library is unloaded.
struct HeldBlocks : std::deque<void*> {
  // The sessions in these blocks are already destroyed, so only raw memory is returned. The
  // qualified call goes past CFltSession's own operator delete, which would queue the block again.
  ~HeldBlocks() {
    for (void* block : *this) CHeapObject::operator delete(block);
  }
};
HeldBlocks& HeldBack() {
  // Used under g_liveLock only, by CFltSession::operator delete.
  static HeldBlocks held;
  return held;
}

// The loaded readers by handle value. The values come from one count, so
// none is handed out twice.
std::unordered_map<uintptr_t, FltTool*>& LiveReaders() {
  // Maps the number given out as a handle to the reader it stands for. LoadFromFilter adds entries
  // and UnloadFilter removes them, both under g_liveLock.
  static std::unordered_map<uintptr_t, FltTool*> readers;
  return readers;
}
uintptr_t NextReaderHandle() {
  // The first reader gets 16, the next 17. A handle is thus a number to look up and not an address
  // to follow. Relaxed order is enough, as only the uniqueness of the value matters.
  static std::atomic<uintptr_t> next{0x10};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A step clears this flag before it calls a tool; if the flag is set when the step fails, a
// message for the failure is already recorded and the general one is left out.
bool FailureRecorded() { return TaskMainError().set == 1; }
void ClearFailure() { TaskMainError().set = 0; }

bool Empty(const char* text) { return !text || !*text; }

// Reads a decimal text value of the tools root (at most 32 characters).
bool ReadRootNumber(tagTOOLSESSION* toolSession, const char* name, uint32_t* value) {
  // On false the value is left as it was, so callers keep the default they started with.
  if (!toolSession || !toolSession->toolsRoot) return false;
  char text[33] = {};
  uint32_t size = sizeof text;
  if (WINFIX_RegQueryValueExA(toolSession->toolsRoot, name, nullptr, nullptr,
                              reinterpret_cast<uint8_t*>(text), &size) != 0)
    return false;
  // The value may fill the buffer to its last byte, so the end is forced before strtoul reads it.
  // Text that starts with no number gives 0.
  text[sizeof text - 1] = '\0';
  *value = static_cast<uint32_t>(strtoul(text, nullptr, 10));
  return true;
}

// Null and empty options count as the same; other texts must match exactly, case included.
bool SameOptions(const FltTool* reader, const char* options) {
  const bool hadSome = reader->hasOptionSource && !reader->optionSource.empty();
  if (Empty(options)) return !hadSome;
  return hadSome && reader->optionSource == options;
}

}  // namespace

// ---- Names ------------------------------------------------------------

bool JoinListName(const char* folder, const char* name, char* buffer, size_t size) {
  // A null part counts as empty.
  const size_t a = folder ? strlen(folder) : 0;
  const size_t b = name ? strlen(name) : 0;
  // The extra 1 is the terminator: "in/" and "a.xml" need 3 + 5 + 1 = 9 bytes. A result that does
  // not fit leaves the buffer untouched.
  if (a + b + 1 > size) return false;
  // No separator is put between the parts, so the folder must bring its own.
  if (a) memcpy(buffer, folder, a);
  if (b) memcpy(buffer + a, name, b);
  buffer[a + b] = '\0';
  return true;
}

namespace {

// Both kinds count on every platform, because names may come from documents written elsewhere.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A letter and a colon are enough, so "c:x" counts as absolute. An empty name does not, and its
// second character is not looked at.
bool IsAbsoluteName(const char* name) {
  if (IsSeparator(name[0])) return true;
  return ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
         name[1] == ':';
}

// Compares whole elements: "a/../b" has a parent element, "a..b" and ".../b" have none.
bool HasParentElement(const char* name) {
  const char* p = name;
  while (*p) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    // Steps over the separator, or stays on the terminator so that the loop ends.
    p = *end ? end + 1 : end;
  }
  return false;
}

// Whether name, once its links are followed, still lies in the folder of
// includingFile. A name that leads to nothing is let through: there is
// nothing to reach, and opening it fails on its own.
bool StaysInFolder(const char* includingFile, const char* name) {
  // Cut back to the last separator; a file name without one leaves nothing, and the current
  // directory is used below.
  std::string folder = includingFile ? includingFile : "";
  while (!folder.empty() && !IsSeparator(folder.back())) folder.pop_back();
  std::string nativeName;
  if (plat::NativePath(name, &nativeName) != 0) return true;
  char realName[PATH_MAX];
  if (!realpath(nativeName.c_str(), realName)) return true;
  std::string nativeFolder = ".";
  if (!folder.empty() && plat::NativePath(folder.c_str(), &nativeFolder) != 0) return false;
  char realFolder[PATH_MAX];
  // A folder that cannot be resolved gives nothing to compare with, so the name is refused.
  if (!realpath(nativeFolder.c_str(), realFolder)) return false;
  const size_t n = strlen(realFolder);
  if (strncmp(realName, realFolder, n) != 0) return false;
  // A matching prefix must also end at an element: for the folder "/in", "/input/a" matches three
  // characters but goes on with 'p' and is refused. The root folder ends in '/' itself, so the
  // first test covers it.
  return realFolder[n - 1] == '/' || realName[n] == '/';
}

}  // namespace

// Works in two stages: the text of the name is checked first, then the joined name once its links
// are followed. Both are needed, since a plain name may be a link that leads elsewhere. With
// anyPath neither stage applies. False means the name must not be opened, even where the buffer
// has been filled.
bool ResolveIncludeName(const char* includingFile, const char* name, bool anyPath, char* buffer,
                        size_t size) {
  if (Empty(name) || !buffer || !size) return false;
  if (!anyPath && (IsAbsoluteName(name) || HasParentElement(name))) return false;
  // With no including file the name is used as it stands and, unless anyPath is set, must lie in
  // the current directory.
  if (IsAbsoluteName(name) || Empty(includingFile))
    return JoinListName(nullptr, name, buffer, size) && (anyPath || StaysInFolder(nullptr, buffer));
  // The folder of the including file, its last separator kept.
  size_t folder = strlen(includingFile);
  while (folder > 0 && !IsSeparator(includingFile[folder - 1])) --folder;
  // For "d/a.x" including "b.x" the folder is 2 long, so 2 + 3 + 1 = 6 bytes are needed and the
  // result is "d/b.x".
  if (folder + strlen(name) + 1 > size) return false;
  memcpy(buffer, includingFile, folder);
  strcpy(buffer + folder, name);
  return anyPath || StaysInFolder(includingFile, buffer);
}

// Splits the first path into folder, name and extension, then copies the template with its percent
// pairs replaced. "%D%F%C.%X" with "out/book.htm" and part 1 gives "out/book1.htm". A result that
// is too long is cut to fit.
void FormatNewPathName(const char* templ, const char* first, unsigned part, const char* text,
                       char* buffer, size_t size) {
  if (!buffer || !size) return;
  const std::string path = first ? first : "";
  // Drive and folder run to the last separator; the extension from the last
  // dot after it.
  size_t nameStart = 0;
  // The colon of a drive counts as the end of a folder too: in "c:a.x" the name starts at 2.
  for (size_t i = 0; i < path.size(); ++i)
    if (IsSeparator(path[i]) || (i == 1 && path[i] == ':')) nameStart = i + 1;
  // A dot before the name belongs to the folder: in "v1.2/book" the dot is at 2 and the name
  // starts at 5, so there is no extension.
  const size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string::npos && dot >= nameStart;
  const std::string folder = path.substr(0, nameStart);
  const std::string name = path.substr(nameStart, (hasExt ? dot : path.size()) - nameStart);
  // Kept without its dot, which is why templates write the dot themselves.
  const std::string ext = hasExt ? path.substr(dot + 1) : std::string();

  std::string out;
  for (const char* p = templ ? templ : ""; *p; ++p) {
    // A percent sign at the very end has no letter after it and is copied as text.
    if (*p != '%' || !p[1]) {
      out += *p;
      continue;
    }
    const char c = p[1];
    // Setting this bit makes capitals small, so %D and %d mean the same.
    switch (c | 0x20) {
      case 'c':
        out += std::to_string(part);
        break;
      case 'd':
        out += folder;
        break;
      case 'f':
        out += name;
        break;
      case 'e':
      case 'x':
        out += ext;
        break;
      case 's':
        out += text ? text : "";
        break;
      default:
        // An unknown pair is copied whole, so "%%" comes out as "%%" and not as a single sign.
        out += '%';
        out += c;
        break;
    }
    // Passes the letter; the loop itself passes the percent sign.
    ++p;
  }
  const size_t n = out.size() < size - 1 ? out.size() : size - 1;
  memcpy(buffer, out.data(), n);
  buffer[n] = '\0';
}

// ---- The session record ----------------------------------------------

CFltSession* CFltSession::Start(uint16_t kind, tagTOOLSESSION* toolSession) {
  auto* s = new CFltSession();
  if (!s) return nullptr;
  s->m_head.version = CRPFLT_TOOL_VERSION;
  s->m_head.toolSession = toolSession;
  // Read without a test, so the caller must pass a tool session that exists; BeginConversion
  // checks that beforehand.
  s->m_head.language = toolSession->language;
  s->m_head.language2 = toolSession->language;
  s->m_head.finalWriteCode = CRPFLTFINALWRITECODE;
  // Both counters are raised before use, so the first output is part 0 and the outermost parse has
  // depth 0.
  s->m_head.outputPart = -1;
  s->m_head.parseDepth = -1;
  s->m_head.logMessage = CRPFLT_FLTLOGMESSAGEA;
  // The log function takes a session handle, and the head's address is that handle.
  s->m_head.logInstance = &s->m_head;
  // The anchor is part of the session and receives no codes; it only holds the link to the first
  // receiver.
  s->m_anchor.session = s;
  s->m_kind = kind;
  s->m_status = toolSession->statusCallback;
  s->m_statusContext = toolSession->statusContext;
  uint32_t value = 0;
  if (ReadRootNumber(toolSession, "mSecMin", &value)) s->m_msecMin = value;
  if (ReadRootNumber(toolSession, "IncludeAnyPath", &value)) s->m_includeAnyPath = value != 0;
  try {
    std::lock_guard<std::mutex> hold(g_liveLock);
    // From here on the handle is accepted by FromHandle.
    LiveSessions().insert(&s->m_head);
  } catch (...) {
    // Never handed out: nothing to hold back.
    s->~CFltSession();
    CHeapObject::operator delete(s);
    return nullptr;
  }
  return s;
}

// The handle is the head, the session's first member.
static_assert(std::is_standard_layout_v<CFltSession>, "a session is found from its head");

// Parks the memory instead of freeing it at once. As long as a block is parked, no new session can
// be given its address, so an old handle to it is not taken for a new session. Only when more than
// kHeldBack blocks wait is the oldest freed.
void CFltSession::operator delete(void* block) noexcept {
  if (!block) return;
  void* oldest = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_liveLock);
    try {
      HeldBack().push_back(block);
      if (HeldBack().size() > kHeldBack) {
        oldest = HeldBack().front();
        HeldBack().pop_front();
      }
    } catch (...) {
      oldest = block;  // no room to hold it back
    }
  }
  // Freed after the lock is released, so the heap call does not hold up other lookups.
  if (oldest) CHeapObject::operator delete(oldest);
}

// The handle is only compared with the table until it is found there; what it points to is not
// read, so an ended session or a stray pointer gives null.
CFltSession* CFltSession::FromHandle(const void* handle) {
  if (!handle) return nullptr;
  {
    std::lock_guard<std::mutex> hold(g_liveLock);
    if (!LiveSessions().count(handle)) return nullptr;
  }
  // The head is the session's first member.
  auto* head = static_cast<tagFLTSESSION*>(const_cast<void*>(handle));
  // Goes from the head back to the session that holds it.
  return reinterpret_cast<CFltSession*>(reinterpret_cast<char*>(head) -
                                        offsetof(CFltSession, m_head));
}

// Looks the number up; a reader that has been unloaded has no entry and gives null.
FltTool* CFltSession::ReaderFromHandle(const void* handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> hold(g_liveLock);
  const auto found = LiveReaders().find(reinterpret_cast<uintptr_t>(handle));
  return found == LiveReaders().end() ? nullptr : found->second;
}

void CFltSession::Log(uint32_t id, MsgArg value1, MsgArg value2) {
  FltLogMessage(m_head.toolSession, id, value1, value2);
}

void CFltSession::LogDefault(uint32_t id, const char* name, int16_t error) {
  LogDefaultMessage(m_head.toolSession, id, name, error);
}

void CFltSession::LogFailure(uint32_t id, const char* name, int16_t error) {
  // Keeps a more exact message, already recorded by the step that failed, from being followed by a
  // general one.
  if (!FailureRecorded()) LogDefault(id, name, error);
}

void CFltSession::SetStatusCallback(PFN_CRPFLT_STATUSCALLBACK callback, uintptr_t context) {
  m_status = callback;
  m_statusContext = context;
  // Forgets the last file reported, so the new callback is given the file name with its first
  // position.
  m_lastFile[0] = '\0';
}

// Puts the newest tool in front. The type text is kept as a pointer, so it must outlive the entry;
// the callers pass constants.
void CFltSession::FltLoaded(FltTool* tool, const char* type) {
  tool->type = type;
  m_loaded.insert(m_loaded.begin(), LoadedEntry{tool, type});
}

// Does nothing for a tool that was not listed, such as a chain filter or a reader whose loading
// failed. It reads the tool's registry key, so it must run before the tool is unloaded.
void CFltSession::FltUnloaded(FltTool* tool) {
  for (auto it = m_loaded.begin(); it != m_loaded.end(); ++it) {
    if (it->tool != tool) continue;
    char display[kMaxToolName + 1];
    GetDescriptiveName(m_head.toolSession, tool->loaded.key, tool->name, display);
    Log(kMsgToolUnloaded, MsgArg::Text(it->type), MsgArg::Text(display));
    m_loaded.erase(it);
    return;
  }
}

// ---- Loading and unloading -------------------------------------------

void CFltSession::UnloadFilter(FltTool* tool) {
  // Frees one tool and what it holds, but does not unlink it from a chain; UnloadFilters does that
  // first.
  if (!tool) return;
  FltUnloaded(tool);
  // A built-in tool has no library behind it, so its cleanup is called from here.
  if (tool->builtIn && tool->cleanup) tool->cleanup(tool->instance);
  // A built-in tool, or the session acting as its own writer, has none of the three and skips
  // this.
  if (tool->loaded.initialised || tool->loaded.library || tool->loaded.key)
    UnloadTool(&tool->loaded);
  // Closed after the tool is gone, because the tool was given these options when it was
  // initialised.
  CRPFLT_CLOSEPARSEOPT(tool->options);
  tool->options = nullptr;
  if (tool->stream) {
    CloseToolStream(tool->stream);
    tool->stream = nullptr;
  }
  // Only readers are in this list. Taking the handle out of the table makes later calls with it
  // fail.
  for (auto it = m_readers.begin(); it != m_readers.end(); ++it) {
    if (*it == tool) {
      m_readers.erase(it);
      std::lock_guard<std::mutex> hold(g_liveLock);
      LiveReaders().erase(tool->handleValue);
      break;
    }
  }
  // The head shows the writer's options to the tools, so that pointer must go along with the
  // options closed above.
  if (m_writer == tool) {
    m_writer = nullptr;
    m_head.writerOptions = nullptr;
  }
  delete tool;
}

// Unloads the tools behind the owner whose flags hold every bit of the mask. A mask of 0 fits each
// of them, the writer included. The owner itself stays.
void CFltSession::UnloadFilters(FltTool* owner, uint32_t mask) {
  if (!owner) return;
  FltTool* prev = owner;
  while (FltTool* tool = prev->next) {
    if ((tool->classFlags & mask) == mask) {
      // Unlinked before it is freed; prev stays where it is, so the tool that moved up is looked
      // at next.
      prev->next = tool->next;
      // Readers hold a copy of the chain's first link. The new count tells ParseFile that a reader
      // loaded earlier may point to a tool that is gone.
      if (owner == &m_anchor) ++m_chainEpoch;
      UnloadFilter(tool);
    } else {
      prev = tool;
    }
  }
}

int16_t CFltSession::UnloadChain(uint32_t mask) {
  // Refused while a parse or another call into the tools is running, since calls further up the
  // stack still use the chain.
  if (m_parsing || m_busy) return CRPFLT_ERR_ARGUMENT;
  UnloadFilters(&m_anchor, mask);
  return CRPFLT_OK;
}

// Initialises a filter with the owner's present first receiver as its target, then links it in
// directly behind the owner. Loading A and then B before writer W gives B, A, W. The options
// belong to this call from the start: they are closed on each failure and kept by the filter on
// success.
int16_t CFltSession::LoadChainFilter(const char* name, FltTool* owner, tagFLTOPTREAD* options,
                                     uint32_t classFlags) {
  // A filter needs something to write to, so the chain must have an end before filters are added.
  if (!owner || !owner->next) {
    CRPFLT_CLOSEPARSEOPT(options);
    return CRPFLT_ERR_ARGUMENT;
  }
  ClearFailure();
  auto* filter = new FltTool();
  if (!filter) {
    CRPFLT_CLOSEPARSEOPT(options);
    return CRPFLT_ERR_NOMEMORY;
  }
  filter->session = this;
  filter->options = options;
  FltNameCopy(filter->name, name);
  int16_t rc = BindTool(m_head.toolSession, ToolKind::kChain, name, false, &filter->loaded);
  if (rc == 0)
    rc = InitTool(&filter->loaded, &m_head, options, owner->next->writeCode, owner->next->instance);
  if (rc != 0) {
    if (!FailureRecorded()) LogDefault(kMsgChainFailed, name, rc);
    CRPFLT_CLOSEPARSEOPT(filter->options);
    delete filter;
    return rc;
  }
  const tagFLTCHAININFO& info = filter->loaded.info.chain;
  filter->instance = info.instance;
  filter->cleanup = info.cleanup;
  filter->writeCode = info.writeCode;
  // These flags decide later which masks UnloadFilters removes the filter for.
  filter->classFlags = classFlags;
  filter->type = CRPFLT_TYPE_CHAIN;
  filter->next = owner->next;
  owner->next = filter;
  return CRPFLT_OK;
}

// The walk names the filters and opens their options; LoadChainFilter then takes those options
// over.
int16_t CFltSession::LoadChainFilters(FltTool* owner, CRPFLT_HKEY toolKey, const char* options,
                                      uint32_t classFlags) {
  return WalkChain(m_head.toolSession, CRPFLT_TYPE_CHAIN, toolKey, options,
                   [&](const char* name, tagFLTOPTREAD* reader) {
                     return LoadChainFilter(name, owner, reader, classFlags);
                   });
}

// Starts at the session's own chain, past the filters of any reader.
int16_t CFltSession::SendToChain(TFCODE code, void* data, uintptr_t length) {
  FltTool* first = m_anchor.next;
  if (!first) return CRPFLT_ERR_NOWRITER;
  return first->writeCode(first->instance, code, data, length);
}

// Makes the writer the whole chain, so it has to come before any filter is loaded. On success the
// options belong to the writer and are closed when it is unloaded; without memory they stay with
// the caller.
int16_t CFltSession::InstallBuiltInWriter(void* instance, PFN_CRPFLT_WRITECODE writeCode,
                                          PFN_CRPFLT_TOOLCLOSE close,
                                          PFN_CRPFLT_TOOLCLEANUP cleanup, tagFLTOPTREAD* options) {
  auto* writer = new FltTool();
  if (!writer) return CRPFLT_ERR_NOMEMORY;
  writer->session = this;
  writer->type = CRPFLT_TYPE_WRITER;
  writer->builtIn = true;
  writer->instance = instance;
  writer->writeCode = writeCode;
  writer->close = close;
  writer->cleanup = cleanup;
  writer->options = options;
  m_head.writerOptions = options;
  m_writer = writer;
  m_anchor.next = writer;
  return CRPFLT_OK;
}

// This reader gets no handle and is not in m_readers. Its callback is used when no other reader is
// parsing, and End frees it.
int16_t CFltSession::InstallBuiltInReader(void* instance, PFN_CRPFLT_TOOLCALLBACK callback,
                                          PFN_CRPFLT_TOOLCLEANUP cleanup) {
  auto* reader = new FltTool();
  if (!reader) return CRPFLT_ERR_NOMEMORY;
  reader->session = this;
  reader->type = CRPFLT_TYPE_READER;
  reader->builtIn = true;
  reader->instance = instance;
  reader->callback = callback;
  reader->cleanup = cleanup;
  m_builtInReader = reader;
  return CRPFLT_OK;
}

int16_t CFltSession::LoadToFilter(const char* writerName, const char* writerOptions) {
  auto* writer = new FltTool();
  if (!writer) return CRPFLT_ERR_NOMEMORY;
  writer->session = this;
  writer->type = CRPFLT_TYPE_WRITER;
  if (Empty(writerName)) {
    // The session itself is the end of the chain.
    writer->instance = &m_head;
    writer->writeCode = CRPFLTFINALWRITECODE;
    m_writer = writer;
    m_anchor.next = writer;
    return CRPFLT_OK;
  }
  FltNameCopy(writer->name, writerName);
  ClearFailure();
  int16_t rc = BindTool(m_head.toolSession, ToolKind::kWriter, writerName, true, &writer->loaded);
  if (rc != 0) {
    delete writer;
    return rc;
  }
  // Needs the tool's key, so the tool has to be bound first.
  writer->options = CRPFLT_OPENPARSEOPTA(writer->loaded.key, writerOptions);
  rc = InitTool(&writer->loaded, &m_head, writer->options);
  if (rc != 0) {
    if (!FailureRecorded()) LogDefault(kMsgWriterFailed, writerName, rc);
    CRPFLT_CLOSEPARSEOPT(writer->options);
    delete writer;
    return rc;
  }
  const tagFLTWRITERINFO& info = writer->loaded.info.writer;
  writer->instance = info.instance;
  writer->cleanup = info.cleanup;
  writer->open = info.open;
  writer->mode = info.mode;
  writer->writeCode = info.writeCode;
  writer->close = info.close;
  m_head.writerOptions = writer->options;
  FltLoaded(writer, CRPFLT_TYPE_WRITER);
  m_writer = writer;
  // The writer goes in before its filters, because LoadChainFilter links in front of an existing
  // receiver.
  m_anchor.next = writer;
  rc = LoadChainFilters(&m_anchor, writer->loaded.key, writerOptions, kWriterChainFlags);
  if (rc != 0) {
    if (!FailureRecorded()) LogDefault(kMsgWriterFailed, writerName, rc);
    // Mask 0 removes the writer along with the filters already loaded, and UnloadFilter clears
    // m_writer.
    UnloadFilters(&m_anchor, 0);
    m_anchor.next = nullptr;
  }
  return rc;
}

// Builds a reader in front of the session's chain, gives it a handle, then adds the filters named
// for it. The result is handed out only when all of that has worked; otherwise *out stays null.
int16_t CFltSession::LoadFromFilter(const char* readerName, const char* readerOptions,
                                    FltTool** out) {
  if (out) *out = nullptr;
  if (Empty(readerName) || !out) return CRPFLT_ERR_ARGUMENT;
  auto* reader = new FltTool();
  if (!reader) {
    LogDefault(kMsgReaderFailed, readerName, CRPFLT_ERR_NOMEMORY);
    return CRPFLT_ERR_NOMEMORY;
  }
  reader->session = this;
  reader->type = CRPFLT_TYPE_READER;
  int16_t rc = BindTool(m_head.toolSession, ToolKind::kReader, readerName, true, &reader->loaded);
  if (rc != 0) {
    delete reader;
    return rc;
  }
  ClearFailure();
  reader->options = CRPFLT_OPENPARSEOPTA(reader->loaded.key, readerOptions);
  FltNameCopy(reader->name, readerName);
  rc = InitTool(&reader->loaded, &m_head, reader->options);
  if (rc == 0) {
    const tagFLTREADERINFO& info = reader->loaded.info.reader;
    reader->instance = info.instance;
    reader->cleanup = info.cleanup;
    reader->parse = info.parse;
    reader->mode = info.mode;
    reader->callback = info.callback;
    // Starts at the session's first receiver; the reader's own filters are then linked in between.
    reader->next = m_anchor.next;
    reader->chainEpoch = m_chainEpoch;
    // Kept so that ParseFileList can tell whether the next entry asks for the same options.
    reader->hasOptionSource = readerOptions != nullptr;
    if (readerOptions) reader->optionSource = readerOptions;
    try {
      m_readers.push_back(reader);
      std::lock_guard<std::mutex> hold(g_liveLock);
      reader->handleValue = NextReaderHandle();
      LiveReaders().emplace(reader->handleValue, reader);
    } catch (...) {
      // Not a handle until both tables hold it.
      if (!m_readers.empty() && m_readers.back() == reader) m_readers.pop_back();
      rc = CRPFLT_ERR_NOMEMORY;
    }
    if (rc == 0)
      rc = LoadChainFilters(reader, reader->loaded.key, readerOptions, kReaderChainFlags);
  }
  if (rc != 0) {
    if (!FailureRecorded()) LogDefault(kMsgReaderFailed, readerName, rc);
    // Also reached when the reader was not yet in any table; the unloading looks for it and goes
    // on without it.
    UnloadFilters(reader, kReaderChainFlags);
    UnloadFilter(reader);
    return rc;
  }
  // Listed only now, so a reader that failed to load gives no message about being unloaded.
  FltLoaded(reader, CRPFLT_TYPE_READER);
  *out = reader;
  return CRPFLT_OK;
}

int16_t CFltSession::UnloadFromFilter(FltTool* reader) {
  // The reader's filters go first, because only the reader's link leads to them.
  UnloadFilters(reader, kReaderChainFlags);
  UnloadFilter(reader);
  return CRPFLT_OK;
}

// ---- Parsing ----------------------------------------------------------

// Marks the session as inside a call into its tools while it lives.
struct SessionBusy {
  // A count and not a flag, because calls nest: a tool may open an output while its file is being
  // parsed. The destructor lowers it on every way out.
  explicit SessionBusy(CFltSession* session) : s(session) { ++s->m_busy; }
  ~SessionBusy() { --s->m_busy; }
  SessionBusy(const SessionBusy&) = delete;
  SessionBusy& operator=(const SessionBusy&) = delete;
  CFltSession* s;
};

// Runs one file through a reader. Calls may nest when a parsed file includes another, so the state
// of the outer parse is saved and put back. A parse that fails is logged once, unless a message is
// already recorded.
int16_t CFltSession::ParseFile(FltTool* reader, const char* fileName) {
  if (!reader || !fileName) return CRPFLT_ERR_ARGUMENT;
  // The reader's link was copied when it was loaded, and must not be followed once the session's
  // chain has lost a tool.
  if (reader->chainEpoch != m_chainEpoch) {
    // The receivers the reader's chain writes into were unloaded.
    if (!FailureRecorded()) LogDefault(kMsgFileFailed, fileName, CRPFLT_ERR_NOWRITER);
    return CRPFLT_ERR_NOWRITER;
  }
  SessionBusy busy(this);
  // While this is above 0, CRPFLT_UNLOADFROMFILTER refuses the reader.
  ++reader->parsing;
  int16_t rc = CRPFLT_OK;
  const int16_t total = static_cast<int16_t>(m_fileCount ? m_basePercent : 0);
  // The callback answers 0 to stop, here before anything is parsed.
  if (m_status && m_status(m_statusContext, total, 0, fileName, "") == 0) rc = CRPFLT_ERR_STOPPED;
  if (rc == CRPFLT_OK) {
    FltTool* const previous = m_parsing;
    tagFLTOPTREAD* const previousOptions = m_head.readerOptions;
    m_parsing = reader;
    m_head.readerOptions = reader->options;
    ++m_head.parseDepth;
    bool pushed = true;
    try {
      // The last entry is the file now being read, which FinalWriteCode uses to resolve names of
      // included files.
      m_files.emplace_back(fileName);
    } catch (...) {
      pushed = false;
      rc = CRPFLT_ERR_NOMEMORY;
    }
    ClearFailure();
    if (pushed) {
      Log(kMsgReading, MsgArg::Text(fileName), MsgArg::Number(0));
      FltTool* next = reader->next;
      if (!next) {
        rc = CRPFLT_ERR_NOWRITER;
      } else {
        // Announces the file to the chain before any content: the data is the reader's name, and
        // the length carries the pointer to the file name.
        next->writeCode(next->instance, TF_CRP_PATHNAME, reader->name,
                        reinterpret_cast<uintptr_t>(fileName));
        // In mode 0 the reader opens the file by name, in mode 1 it is given an open stream. Any
        // other mode parses nothing and counts as success.
        if (reader->mode == 0) {
          rc = reader->parse ? reader->parse(reader->instance, const_cast<char*>(fileName),
                                             next->writeCode, next->instance)
                             : CRPFLT_OK;
        } else if (reader->mode == 1) {
          void* stream = OpenToolReadStream(m_head.toolSession, fileName);
          if (!stream) {
            rc = CRPFLT_ERR_INPUT;
          } else {
            rc = reader->parse
                     ? reader->parse(reader->instance, stream, next->writeCode, next->instance)
                     : CRPFLT_OK;
            // The stream belongs to this method, so it is closed whatever the parse returned.
            CloseToolStream(stream);
          }
        }
      }
      m_files.pop_back();
    }
    --m_head.parseDepth;
    m_parsing = previous;
    m_head.readerOptions = previousOptions;
    if (rc == CRPFLT_OK && m_status) {
      // In a list of four the share is 0.25; after the third file the total is 50 + 25 = 75.
      // Outside a list it is 100.
      const int16_t after =
          static_cast<int16_t>(m_fileCount ? m_basePercent + static_cast<int>(m_share * 100) : 100);
      if (m_status(m_statusContext, after, 100, "", "") == 0) rc = CRPFLT_ERR_STOPPED;
    }
  }
  --reader->parsing;
  if (rc != CRPFLT_OK && !FailureRecorded()) LogDefault(kMsgFileFailed, fileName, rc);
  return rc;
}

// Loads a reader for this one file, without options, and unloads it even when the parse fails. The
// parse's result is returned.
int16_t CFltSession::ImportFile(const char* readerName, const char* fileName) {
  FltTool* reader = nullptr;
  int16_t rc = LoadFromFilter(readerName, nullptr, &reader);
  if (rc != CRPFLT_OK) return rc;
  rc = ParseFile(reader, fileName);
  UnloadFromFilter(reader);
  return rc;
}

// Reader names are compared without regard to case, options exactly. The end of the list or an
// entry without a reader name gives false.
bool CFltSession::ReuseReader(const FltTool* reader, const tagFLTFILELISTENTRY* next) const {
  if (!next || Empty(next->readerName)) return false;
  if (strcasecmp(reader->name, next->readerName) != 0) return false;
  return SameOptions(reader, next->readerOptions);
}

// Parses the entries in order and goes on after one that fails. A list of one returns that file's
// result; a longer one logs the number of failures and returns success. A stop ends the list and
// is returned for any length.
int16_t CFltSession::ParseFileList(const tagFLTFILELIST* list) {
  if (!list) return CRPFLT_ERR_ARGUMENT;
  tagTOOLSESSION* tool = m_head.toolSession;
  tool->fileListFlags = list->flags;
  char folder[512] = {};
  if (list->directory) {
    strncpy(folder, list->directory, sizeof folder - 1);
  }
  uint32_t n = 0;
  // The count is held in 16 bits, so it ends at 65535, and the loop below takes no more entries
  // than that.
  for (const tagFLTFILELISTENTRY* e = list->first; e && n < 0xFFFF; e = e->next) ++n;
  if (n == 0) {
    tool->fileListFlags = 0;
    return CRPFLT_OK;
  }
  m_fileCount = static_cast<uint16_t>(n);
  // Each file has an equal part of the total: with four files, the third starts at 0.25 * 2 * 100
  // = 50 percent.
  m_share = 1.0 / n;
  int16_t result = CRPFLT_OK;
  bool stopped = false;
  uint32_t failed = 0;
  FltTool* reader = nullptr;
  uint32_t i = 0;
  for (const tagFLTFILELISTENTRY* e = list->first; e && i < n && !stopped; e = e->next, ++i) {
    int16_t rc = CRPFLT_OK;
    // A reader kept from the entry before is used again; after a failed load there is none, and
    // the next entry tries anew.
    if (!reader) rc = LoadFromFilter(e->readerName, e->readerOptions, &reader);
    if (rc == CRPFLT_OK) {
      m_basePercent = static_cast<uint16_t>(m_share * i * 100);
      char name[512];
      const bool relative = folder[0] && (e->flags & CRPFLT_ENTRY_RELATIVE);
      if (!JoinListName(relative ? folder : nullptr, e->fileName ? e->fileName : "", name,
                        sizeof name)) {
        rc = CRPFLT_ERR_ARGUMENT;
        LogDefault(kMsgFileFailed, e->fileName, rc);
      } else {
        rc = ParseFile(reader, name);
      }
    }
    if (rc == CRPFLT_ERR_STOPPED) {
      stopped = true;
      result = rc;
    } else if (rc != CRPFLT_OK) {
      ++failed;
    }
    if (n == 1) result = rc;
    // The reader is kept only after a success and when the next entry wants the same reader and
    // options. After a failure a fresh one is loaded.
    if (reader && !(rc == CRPFLT_OK && !stopped && ReuseReader(reader, e->next))) {
      UnloadFromFilter(reader);
      reader = nullptr;
    }
  }
  // A reader can still be loaded here when the count ended the loop while another entry followed.
  if (reader) UnloadFromFilter(reader);
  m_fileCount = 0;
  tool->fileListFlags = 0;
  // With three files of which one failed, the message gives 1 and 3, and the result is still
  // success.
  if (n > 1 && !stopped) {
    if (failed) Log(kMsgListFailures, MsgArg::Number(failed), MsgArg::Number(n));
    return CRPFLT_OK;
  }
  return result;
}

// ---- Output -----------------------------------------------------------

int16_t CFltSession::OpenOutput(const char* outputName) {
  SessionBusy busy(this);
  // Counts each attempt, even one that fails below.
  ++m_head.outputPart;
  ClearFailure();
  int16_t rc = CRPFLT_OK;
  if (!m_writer) {
    rc = CRPFLT_ERR_NOWRITER;
  } else {
    // Only the first name is kept; the names of later parts are made from it and not from the part
    // before.
    if (!m_hasFirstOutput) {
      try {
        m_firstOutput = outputName ? outputName : "";
        m_hasFirstOutput = true;
      } catch (...) {
        rc = CRPFLT_ERR_NOMEMORY;
      }
    }
    // A writer without an open function counts as opened.
    if (rc == CRPFLT_OK && m_writer->open) {
      if (m_writer->mode == 0) {
        rc = m_writer->open(m_writer->instance, const_cast<char*>(outputName));
      } else if (m_writer->mode == 1) {
        void* stream = outputName ? CreateToolWriteStream(m_head.toolSession, outputName) : nullptr;
        if (!stream) {
          rc = CRPFLT_ERR_OUTPUT;
        } else {
          // CloseOutput closes the stream only for a writer that has a close function, so one may
          // be left from the output before.
          if (m_writer->stream) CloseToolStream(m_writer->stream);
          m_writer->stream = stream;
          rc = m_writer->open(m_writer->instance, stream);
        }
      }
    }
  }
  if (rc == CRPFLT_OK) {
    // The reader that is parsing hears of the new output; outside a parse the built-in one does.
    FltTool* reader = m_parsing ? m_parsing : m_builtInReader;
    if (reader && reader->callback)
      reader->callback(reader->instance, CRPFLT_CB_OUTPUTOPEN, const_cast<char*>(outputName), 0);
    if (!Empty(outputName)) Log(kMsgOutputOpen, MsgArg::Text(outputName), MsgArg::Number(0));
  } else if (!FailureRecorded()) {
    LogDefault(kMsgOpenFailed, outputName, rc);
  }
  return rc;
}

int16_t CFltSession::CloseOutput() {
  SessionBusy busy(this);
  if (!m_writer) {
    if (!FailureRecorded()) LogDefault(kMsgCloseFailed, m_firstOutput.c_str(), CRPFLT_ERR_NOWRITER);
    return CRPFLT_ERR_NOWRITER;
  }
  int16_t answer = CRPFLT_OK;
  // The reader is told before the writer closes, and its answer counts only if the writer closes
  // without error.
  FltTool* reader = m_parsing ? m_parsing : m_builtInReader;
  if (reader && reader->callback) {
    answer = reader->callback(reader->instance, CRPFLT_CB_OUTPUTCLOSE, nullptr, 0);
    // Positive answers are not errors; only a negative one is passed on.
    if (answer > 0) answer = CRPFLT_OK;
  }
  int16_t closeResult = CRPFLT_OK;
  if (m_writer->close) {
    closeResult = m_writer->close(m_writer->instance);
    if (m_writer->stream) {
      // Closed after the writer's own close, which may still write to the stream.
      CloseToolStream(m_writer->stream);
      m_writer->stream = nullptr;
    }
  }
  if (closeResult != CRPFLT_OK && !FailureRecorded())
    LogDefault(kMsgCloseFailed, m_firstOutput.c_str(), closeResult);
  // A close that failed is reported whatever its sign.
  if (closeResult != CRPFLT_OK) return closeResult;
  return answer;
}

// Ends the present part and opens the next under a name made from the first output's name. An
// output must have been opened before, and a close that fails keeps the next part from being
// opened.
int16_t CFltSession::SplitOutput(const char* templ, const char* text) {
  if (m_head.outputPart < 0 || !m_hasFirstOutput) return CRPFLT_ERR_NOTREGISTERED;
  const int16_t rc = CloseOutput();
  if (rc != CRPFLT_OK) return rc;
  if (Empty(templ)) {
    // With "out/book.htm" as the first output, the second part becomes "out/book1.htm" and the
    // third "out/book2.htm".
    templ = "%D%F%C.%X";
    text = nullptr;
  }
  char name[512];
  // OpenOutput raises the count itself, so the number it will have is used here.
  FormatNewPathName(templ, m_firstOutput.c_str(), static_cast<unsigned>(m_head.outputPart + 1),
                    text, name, sizeof name);
  return OpenOutput(name);
}

// ---- Progress and the end of the chain -------------------------------

int16_t CFltSession::StatusUpdate(const tagFLTPOSINFO* position, uint16_t percent) {
  if (!m_status) return CRPFLT_OK;
  const uint32_t now = plat::TickCount();
  // Reports closer together than m_msecMin are dropped, except the first, and those at 0 and 100
  // percent, which mark a start and an end.
  if (percent != 0 && percent != 100 && m_reportedOnce && now - m_lastReport < m_msecMin)
    return CRPFLT_OK;
  m_lastReport = now;
  m_reportedOnce = true;
  // With a share of 0.25 and a base of 50, 40 percent of the file gives 50 + 10 = 60 in total.
  const int total = m_fileCount ? m_basePercent + static_cast<int>(m_share * percent) : percent;
  int16_t answer;
  if (!position) {
    answer = m_status(m_statusContext, static_cast<int16_t>(total), static_cast<int16_t>(percent),
                      nullptr, nullptr);
  } else {
    char where[129];
    GetPosInfoStr(position, where, sizeof where);
    // A position whose percentage is above 100 gives no usable value, so the caller's is taken.
    const uint16_t filePercent = position->percent <= 100 ? position->percent : percent;
    const char* newFile = nullptr;
    // The file name is passed only when it differs from the last one reported; null tells the
    // callback that the file is the same.
    if (position->fileName && strcasecmp(position->fileName, m_lastFile) != 0) {
      strncpy(m_lastFile, position->fileName, sizeof m_lastFile - 1);
      m_lastFile[sizeof m_lastFile - 1] = '\0';
      newFile = m_lastFile;
    }
    answer = m_status(m_statusContext, static_cast<int16_t>(total),
                      static_cast<int16_t>(filePercent), newFile, where);
  }
  return answer == 0 ? CRPFLT_ERR_STOPPED : CRPFLT_OK;
}

int16_t CFltSession::FinalWriteCode(TFCODE code, void* data, uintptr_t length) {
  // A code that arrives while another is being handled is not taken. This includes what comes back
  // here during an import, such as an include inside the included file.
  if (m_finalRunning) return CRPFLT_WC_NOTHANDLED;
  m_finalRunning = 1;
  int16_t rc = CRPFLT_WC_NOTHANDLED;
  // Used to build the path before ImportFile adds its own entry to m_files. Without a file being
  // parsed, names are taken as they stand.
  const char* including = m_files.empty() ? nullptr : m_files.back().c_str();
  auto include = [&](const char* reader, const char* name) -> int16_t {
    char path[512];
    // A refused name is logged, and nothing is loaded for it.
    if (!ResolveIncludeName(including, name, m_includeAnyPath, path, sizeof path)) {
      Log(kMsgIncludeRefused, MsgArg::Text(name ? name : ""), MsgArg::Number(0));
      return CRPFLT_ERR_INPUT;
    }
    return ImportFile(reader, path);
  };
  switch (code) {
    case TF_STATUS_UPDATE:
      rc = StatusUpdate(static_cast<const tagFLTPOSINFO*>(data), static_cast<uint16_t>(length));
      break;
    case TF_INCLUDE_DEF:
      rc = include("ArborStyleSheet", static_cast<const char*>(data));
      break;
    case TF_INCLUDE_AFF:
      rc = include("ArborFlatFile", static_cast<const char*>(data));
      break;
    case TF_INCLUDE_FILE:
      // Here the data is the reader's name, and the length carries the pointer to the file name.
      rc = include(static_cast<const char*>(data), reinterpret_cast<const char*>(length));
      break;
    case TFX_CUSTOM_LINK:
      Log(kMsgCustomLink, MsgArg::Text(data ? static_cast<const char*>(data) : ""),
          MsgArg::Number(0));
      break;
    case TFX_EXTENSION:
      Log(kMsgExtension, MsgArg::Text(data ? static_cast<const char*>(data) : ""),
          MsgArg::Number(0));
      break;
    default:
      break;
  }
  m_finalRunning = 0;
  // An include that failed is the sender's to log and go past; a stop stays.
  if (rc < 0 && rc != CRPFLT_ERR_STOPPED) rc = static_cast<int16_t>(-rc);
  return rc;
}

// Asks the reader that is parsing for its position. The reader's name is filled in on its own,
// even when no position can be had; 1 is returned only when the position was filled.
int16_t CFltSession::GetFromPosInfo(tagFLTPOSINFO* position, char* buffer, uint16_t size,
                                    char* nameBuffer) {
  if (nameBuffer) FltNameCopy(nameBuffer, m_parsing ? m_parsing->name : "");
  if (!position) return 0;
  if (!m_parsing || !m_parsing->callback) return 0;
  // Cleared and given its size before the call, so fields the reader leaves alone read as zero.
  memset(position, 0, sizeof *position);
  position->size = CRPFLT_POSINFO_SIZE;
  if (m_parsing->callback(m_parsing->instance, CRPFLT_CB_POSINFO, position, 0) != 0) return 0;
  if (buffer && size) GetPosInfoStr(position, buffer, size);
  return 1;
}

// Ends all sessions of a tool session or none: if one is busy, false is returned before any is
// touched.
bool CFltSession::EndSessionsOf(const tagTOOLSESSION* toolSession) {
  std::vector<CFltSession*> of;
  {
    // The sessions are only collected under the lock, since End takes the same lock and removes
    // entries from the table being walked.
    std::lock_guard<std::mutex> hold(g_liveLock);
    for (const void* handle : LiveSessions()) {
      auto* head = static_cast<tagFLTSESSION*>(const_cast<void*>(handle));
      if (head->toolSession != toolSession) continue;
      of.push_back(reinterpret_cast<CFltSession*>(reinterpret_cast<char*>(head) -
                                                  offsetof(CFltSession, m_head)));
    }
  }
  for (CFltSession* session : of) {
    if (session->Busy()) return false;
  }
  for (CFltSession* session : of) {
    // The same order as in CRPFLT_ENDFILTERSESSION: the output of an import session is closed
    // while its writer is still there.
    if (session->Kind() == kImportSession) session->CloseOutput();
    session->End();
  }
  return true;
}

// Takes the session apart and frees it, so the caller must not use it afterwards. Callers check
// Busy first where a tool might be running.
void CFltSession::End() {
  UnloadFilters(&m_anchor, 0);
  if (m_builtInReader) {
    // Called directly, because this reader is in no chain and no list that the unloading goes
    // through.
    if (m_builtInReader->cleanup) m_builtInReader->cleanup(m_builtInReader->instance);
    delete m_builtInReader;
    m_builtInReader = nullptr;
  }
  // Readers are the caller's to unload; one still loaded is reported, and
  // unloaded so that its library and handle do not outlive the session.
  while (!m_readers.empty()) {
    FltTool* reader = m_readers.back();
    char display[kMaxToolName + 1];
    GetDescriptiveName(m_head.toolSession, reader->loaded.key, reader->name, display);
    Log(kMsgStillLoaded, MsgArg::Text(CRPFLT_TYPE_READER), MsgArg::Text(display));
    // Taken off the list first, so that the reader is reported as still loaded and not as unloaded
    // as well.
    m_loaded.erase(std::remove_if(m_loaded.begin(), m_loaded.end(),
                                  [&](const LoadedEntry& e) { return e.tool == reader; }),
                   m_loaded.end());
    UnloadFilters(reader, kReaderChainFlags);
    UnloadFilter(reader);
  }
  for (const LoadedEntry& e : m_loaded)
    Log(kMsgStillLoaded, MsgArg::Text(e.type), MsgArg::Text(e.tool->name));
  {
    std::lock_guard<std::mutex> hold(g_liveLock);
    // The handle stops being accepted before the memory goes. The lock is released before the
    // delete, whose operator takes it again.
    LiveSessions().erase(&m_head);
  }
  delete this;
}

}  // namespace flt

// ---- Entry points -----------------------------------------------------

#define FLT_EXPORT extern "C" __attribute__((visibility("default")))

using flt::CFltSession;
using flt::FltTool;

namespace {

// The pointer type is only a wrapper around a number, so it is looked up and not followed.
FltTool* ReaderOf(FLTFROMFLT* handle) { return CFltSession::ReaderFromHandle(handle); }

int16_t BeginConversion(tagTOOLSESSION* toolSession, const char* writerName,
                        const char* writerOptions, tagFLTSESSION** out) {
  if (out) *out = nullptr;
  // Checked before the session is made, because Start reads the tool session.
  if (!out || !flt::IsLiveSession(toolSession)) return CRPFLT_ERR_ARGUMENT;
  CFltSession* session = CFltSession::Start(flt::kConversionSession, toolSession);
  if (!session) return CRPFLT_ERR_NOMEMORY;
  const int16_t rc = session->LoadToFilter(writerName, writerOptions);
  if (rc != CRPFLT_OK) {
    // Some failures, such as lack of memory for the writer, leave no message, so one is added
    // here.
    if (flt::TaskMainError().set != 1) session->LogDefault(flt::kMsgWriterFailed, writerName, rc);
    session->End();
    return rc;
  }
  *out = session->Handle();
  return CRPFLT_OK;
}

}  // namespace

FLT_EXPORT int16_t CRPFLT_BEGINCONVERSIONSESSIONA(tagTOOLSESSION* toolSession,
                                                  const char* writerName, const char* writerOptions,
                                                  tagFLTSESSION** session) {
  plat::EntryGuard guard;
  return BeginConversion(toolSession, writerName, writerOptions, session);
}

FLT_EXPORT int16_t CRPFLT_ENDFILTERSESSION(tagFLTSESSION* handle) {
  plat::EntryGuard guard;
  // Ending nothing is a success; a handle that is not live is an error.
  if (!handle) return CRPFLT_OK;
  CFltSession* session = CFltSession::FromHandle(handle);
  // Not from inside one of its own tools: the call it is in would go on in
  // a session that is gone.
  if (!session || session->Busy()) return CRPFLT_ERR_ARGUMENT;
  if (session->Kind() == flt::kImportSession) session->CloseOutput();
  session->End();
  return CRPFLT_OK;
}

FLT_EXPORT int16_t CRPFLT_LOADFROMFILTERA(tagFLTSESSION* handle, const char* readerName,
                                          const char* readerOptions, FLTFROMFLT** reader) {
  plat::EntryGuard guard;
  // Set to null first, so the caller has no stale handle after any failure.
  if (reader) *reader = nullptr;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session || !reader) return CRPFLT_ERR_ARGUMENT;
  FltTool* loaded = nullptr;
  const int16_t rc = session->LoadFromFilter(readerName, readerOptions, &loaded);
  *reader = loaded ? static_cast<FLTFROMFLT*>(CFltSession::ReaderHandle(loaded)) : nullptr;
  return rc;
}

FLT_EXPORT int16_t CRPFLT_PARSEFILEA(FLTFROMFLT* handle, const char* fileName) {
  plat::EntryGuard guard;
  FltTool* reader = ReaderOf(handle);
  if (!reader || !fileName) return CRPFLT_ERR_ARGUMENT;
  // The reader knows its session, so callers need only the reader's handle.
  return reader->session->ParseFile(reader, fileName);
}

FLT_EXPORT int16_t CRPFLT_UNLOADFROMFILTER(FLTFROMFLT* handle) {
  plat::EntryGuard guard;
  FltTool* reader = ReaderOf(handle);
  // Null is accepted as nothing to do, while a handle already unloaded is an error.
  if (!reader) return handle ? CRPFLT_ERR_ARGUMENT : CRPFLT_OK;
  // The parse further up the stack still uses this reader.
  if (reader->parsing) return CRPFLT_ERR_ARGUMENT;
  return reader->session->UnloadFromFilter(reader);
}

FLT_EXPORT int16_t CRPFLT_IMPORTFILEA(tagFLTSESSION* handle, const char* readerName,
                                      const char* fileName) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session || !fileName) return CRPFLT_ERR_ARGUMENT;
  return session->ImportFile(readerName, fileName);
}

FLT_EXPORT int16_t CRPFLT_PARSEFILELISTA(tagFLTSESSION* handle, const tagFLTFILELIST* fileList) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) return CRPFLT_ERR_ARGUMENT;
  return session->ParseFileList(fileList);
}

FLT_EXPORT int16_t CRPFLT_OPENOUTPUTFILEA(tagFLTSESSION* handle, const char* outputName) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) return CRPFLT_ERR_NOWRITER;
  return session->OpenOutput(outputName);
}

FLT_EXPORT int16_t CRPFLT_SPLITOUTPUTFILEA(tagFLTSESSION* handle, const char* templ,
                                           const char* text) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) return CRPFLT_ERR_NOTREGISTERED;
  return session->SplitOutput(templ, text);
}

FLT_EXPORT int16_t CRPFLT_CLOSEOUTPUTFILE(tagFLTSESSION* handle) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) return CRPFLT_ERR_NOWRITER;
  return session->CloseOutput();
}

FLT_EXPORT int16_t CRPFLT_REGISTERFLTSTATUSCALLBACKA(tagFLTSESSION* handle,
                                                     PFN_CRPFLT_STATUSCALLBACK callback,
                                                     uintptr_t context) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) return CRPFLT_ERR_ARGUMENT;
  session->SetStatusCallback(callback, context);
  return CRPFLT_OK;
}

FLT_EXPORT int16_t CRPFLT_UNLOADFILTERS(tagFLTSESSION* handle, uint16_t lowMask,
                                        uint16_t highMask) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) return CRPFLT_ERR_ARGUMENT;
  // The halves make one 32-bit mask: high 0x0001 and low 0x0002 give 0x00010002. Two zeros fit the
  // whole chain, the writer included.
  return session->UnloadChain(static_cast<uint32_t>(highMask) << 16 | lowMask);
}

// Does a whole conversion in one call: begins a session, opens the output, parses the list, closes
// and ends. The session does not outlive the call, whatever fails.
FLT_EXPORT int16_t CRPFLT_DOSTEPCONVERTA(tagTOOLSESSION* toolSession, const void*,
                                         const tagFLTFILELIST* fileList,
                                         const tagFLTCONVERTSTEP* step) {
  plat::EntryGuard guard;
  if (!step || !step->desc) return CRPFLT_ERR_ARGUMENT;
  const tagFLTSTEPDESC* desc = step->desc;
  tagFLTSESSION* handle = nullptr;
  int16_t rc = BeginConversion(toolSession, desc->writerName, desc->writerOptions, &handle);
  if (rc != CRPFLT_OK) return rc;
  CFltSession* session = CFltSession::FromHandle(handle);
  rc = session->OpenOutput(desc->outputName);
  if (rc == CRPFLT_OK) {
    rc = session->ParseFileList(fileList);
    // Closed even when the list failed, so that the writer can finish. The list's error is then
    // the one returned, and the close's only if the list went well.
    const int16_t closed = session->CloseOutput();
    if (rc == CRPFLT_OK) rc = closed;
  }
  session->End();
  return rc;
}

FLT_EXPORT int16_t CRPFLT_GETFROMPOSINFOA(tagFLTSESSION* handle, tagFLTPOSINFO* position,
                                          char* buffer, uint16_t size, char* nameBuffer) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) {
    // Left as an empty string, so the caller can read the name even after a failure.
    if (nameBuffer) nameBuffer[0] = '\0';
    return 0;
  }
  return session->GetFromPosInfo(position, buffer, size, nameBuffer);
}

FLT_EXPORT int16_t CRPFLTFINALWRITECODE(void* handle, TFCODE code, void* data, uintptr_t length) {
  plat::EntryGuard guard;
  // The instance is checked like any other handle, because filters and writers may call this
  // through the pointer in the session's head.
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) return CRPFLT_ERR_ARGUMENT;
  return session->FinalWriteCode(code, data, length);
}

FLT_EXPORT int16_t CRPFLT_FLTLOGMESSAGEA(tagFLTSESSION* handle, tagFLTPOSINFO* position,
                                         const char* message, uintptr_t value1, uintptr_t value2) {
  plat::EntryGuard guard;
  CFltSession* session = CFltSession::FromHandle(handle);
  if (!session) return CRPFLT_ERR_ARGUMENT;
  tagFLTPOSINFO asked;
  // The reader is asked for a position only when the caller gave none and the message is flagged
  // to show one. The local record is used only if it was filled; otherwise the message goes out
  // without a position.
  if (!position && (flt::ParseMessage(message).flags & flt::kMsgFlagP) &&
      session->GetFromPosInfo(&asked, nullptr, 0, nullptr) == 1)
    position = &asked;
  return CRPFLT_LOGMESSAGEA(session->ToolSession(), position, message, value1, value2);
}
