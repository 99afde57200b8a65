// The corpus reader: the element sink, the element cache and the sending
// of a record.
#include "frtocrp/frcrp.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "fltapi/session.h"
#include "fltapi/toolload.h"
#include "fltapi/winfix.h"
#include "frtocrp/exportlinks.h"
#include "shared/sif/sif.h"

namespace flt {

namespace {

// Compares all bytes of an id, so the pointer must lead to a whole tagCRPID. Null is not handled
// here; the caller tests for it first.
bool AllZero(const void* id) {
  static const tagCRPID zero = {};
  return memcmp(id, &zero, sizeof zero) == 0;
}

// Size words of the character and paragraph formats.
constexpr uint16_t kCharSizeWord = 60;

}  // namespace

// ---- CDefLookupCRPID --------------------------------------------------

int16_t CDefLookupCRPID::Add(const tagCRPID& id) {
  try {
    // A small id is fully given by its first part because the other three are zero, so four bytes
    // per entry are enough and Contains can compare plain integers.
    if (Small(id)) {
      // Room is made for at least 128 more entries whenever the array is full. The growth comes
      // before the push, so a failed allocation leaves the stored ids and the largest value as
      // they were.
      if (m_small.size() == m_small.capacity()) m_small.reserve(m_small.size() + 128);
      m_small.push_back(id.part[0]);
      if (id.part[0] > m_largestSmall) m_largestSmall = id.part[0];
    } else {
      if (m_full.size() == m_full.capacity()) m_full.reserve(m_full.size() + 128);
      m_full.push_back(id);
    }
  } catch (const std::bad_alloc&) {
    return CRPFLT_ERR_NOMEMORY;
  }
  return 0;
}

bool CDefLookupCRPID::Contains(const tagCRPID& id) const {
  if (Small(id)) {
    // A value above the largest stored one cannot be in the array, which saves the scan. With 5
    // and 9 stored, 12 is answered at once, while 7 still goes through the loop.
    if (m_small.empty() || id.part[0] > m_largestSmall) return false;
    for (uint32_t v : m_small)
      if (v == id.part[0]) return true;
    return false;
  }
  for (const tagCRPID& f : m_full)
    if (memcmp(&f, &id, sizeof id) == 0) return true;
  return false;
}

void CDefLookupCRPID::Clear() {
  m_small.clear();
  m_small.shrink_to_fit();
  m_full.clear();
  m_full.shrink_to_fit();
  // The largest value belongs to the array just emptied. It has to return to 0 with it, or the
  // quick test in Contains would work from ids that are gone.
  m_largestSmall = 0;
}

// ---- The reader -------------------------------------------------------

FrCrp::FrCrp(CFltSession* session, const char* exportName)
    : m_session(session), m_toolSession(session->ToolSession()), m_exportName(exportName) {
  m_position.size = CRPFLT_POSINFO_SIZE;
}

FrCrp::~FrCrp() = default;

int16_t FrCrp::Init() {
  try {
    m_heap.Construct(0);
  } catch (uint32_t) {
    return CRPFLT_ERR_NOMEMORY;
  }
  // EmptyCache resets the heap only when this flag is set, so a reader whose heap was not made can
  // still go through Bind.
  m_heapReady = true;
  return 0;
}

void FrCrp::Bind(HCRPCORPUS corpus, PFN_CRPFLT_WRITECODE writeCode, void* writeInstance) {
  m_writeCode = writeCode;
  m_writeInstance = writeInstance;
  // Write compares this number with the session's current one, so tokens reach the receiver only
  // while the chain is the one bound here.
  m_chainEpoch = m_session->ChainEpoch();
  m_corpus = corpus;
  m_version = CRP_GETCORPUSVERSION(corpus);
  m_older = m_version < CRP_VERSION_4;
  uint16_t owner = 0;
  // Both conditions are needed: the query must succeed and must report an owner. A failed query
  // therefore counts as not being the owner.
  m_unrestricted = CRP_ISOPENEDASOWNER(corpus, &owner) == 0 && owner != 0;
  // The record state holds pointers to nodes and ids in the fast heap, so it is cleared together
  // with the reset of that heap in the next step.
  ClearState();
  EmptyCache();
  m_savedError = 0;
  m_stopped = false;
  m_definitionsSent = false;
  m_makerObjects.Clear();
  m_oleObjects.Clear();
  m_dataObjects.Clear();
  m_undefinedObjects.Clear();
}

void FrCrp::ReadOptions(tagFLTOPTREAD* options) {
  // The defaults are set before the early return below, so a caller without options, or without a
  // GetSectionStr routine, still gets a defined set of switches.
  m_rejectDef = false;
  m_sendAif = false;
  m_infoInfo = 1;
  // "RecID" has no option source of its own: the switch stays off.
  m_recordIds = false;
  if (!options || !options->GetSectionStr) return;
  auto flag = [&](const char* key) {
    char text[32] = "";
    options->GetSectionStr(options, "FromFlt", key, "0", text, sizeof text);
    // Only the leading number counts: "1" and "-2" switch the flag on, while "0", an empty text
    // and a word such as "yes" all read as 0 and leave it off.
    return strtol(text, nullptr, 10) != 0;
  };
  m_rejectDef = flag("RejectDef");
  m_sendAif = flag("SendAIF");
  char text[32] = "";
  options->GetSectionStr(options, "FromFlt", "InfoInfo", "1", text, sizeof text);
  m_infoInfo = static_cast<uint16_t>(strtol(text, nullptr, 10));
}

int16_t FrCrp::ApproveToFilter(CRPFLT_HKEY toolKey, const char* toolName) {
  // The rights come from the corpus as the client library has them for this
  // session; the tool's name and its "Convert" value can only take rights
  // away.
  if ((CRP_GETSECURITY(m_corpus) & CRP_RIGHT_EXPORT) == 0) return kExportRefused;
  // The owner passes here, but only after the test of the export right above, which holds for the
  // owner too. The tool's name and value are not looked at for an owner.
  if (m_unrestricted) return 0;
  if (!toolKey || !toolName || !*toolName) return kExportRefused;
  char mainName[kMaxToolName + 1];
  const bool whole = IsMainFilter(toolName, mainName);
  if (strcasecmp(mainName, "ArborFlatFile") == 0) return kExportRefused;
  char value[129] = "";
  // The tool's own "Convert" value decides when there is one. Only when it cannot be read, and the
  // name was not already the main filter's, is the main filter's value looked up instead.
  if (!ReadToolValue(toolKey, "Convert", value, sizeof value) && !whole) {
    CRPFLT_HKEY mainKey = nullptr;
    if (OpenToolKey(m_toolSession, CRPFLT_TYPE_WRITER, mainName, &mainKey, false) == 0) {
      ReadToolValue(mainKey, "Convert", value, sizeof value);
      // Only the key opened here is closed. The key passed in stays with the caller.
      WINFIX_RegCloseKey(mainKey);
    }
  }
  // A buffer that neither lookup filled reads as 0, which does not refuse the export. A value of
  // "1" does.
  return strtol(value, nullptr, 10) != 0 ? kExportRefused : 0;
}

int16_t FrCrp::Write(TFCODE code, const void* data, uintptr_t length) {
  // A host that unloaded the chain's tools leaves nothing to write into.
  const bool bound = m_writeCode && m_session->ChainEpoch() == m_chainEpoch;
  // Every token of the reader passes here, and the answer is kept because callers such as the link
  // case in SendNode look at it after a routine that returned no result to them. The cast is
  // needed because the receiver takes a pointer to non-const data.
  m_lastWrite = bound ? m_writeCode(m_writeInstance, code, const_cast<void*>(data), length)
                      : CRPFLT_ERR_NOWRITER;
  return m_lastWrite;
}

void FrCrp::LogClientError(uint32_t message, const char* text) {
  if (text) {
    m_session->Log(message, MsgArg::Text(text), MsgArg::Text(CRP_GETERRORA()));
  } else {
    m_session->Log(message, MsgArg::Text(CRP_GETERRORA()));
  }
}

// ---- The cache --------------------------------------------------------

CacheNode* FrCrp::Cache(uint16_t code, uintptr_t data, uintptr_t value) {
  // When the heap is spent this throws before the list is touched. The node is linked in only
  // after its fields are filled, so the cache stays a well-formed list in either case.
  auto* node = static_cast<CacheNode*>(m_heap.Alloc(sizeof(CacheNode)));
  node->next = nullptr;
  node->code = code;
  node->data = data;
  node->value = value;
  if (m_tail) {
    m_tail->next = node;
  } else {
    m_head = node;
  }
  m_tail = node;
  return node;
}

void* FrCrp::CopyBytes(const void* from, uint32_t size) {
  // Null gives null, so elements with an optional pointer can be copied without a test first;
  // SendNode later tells by the null that there is nothing to send.
  if (!from) return nullptr;
  // An empty block still takes one byte, so that a present but empty value gets a pointer of its
  // own and is not mistaken for a missing one.
  void* to = m_heap.Alloc(size ? size : 1);
  if (size) memcpy(to, from, size);
  return to;
}

tagCRPID* FrCrp::CopyId(const void* id) {
  return static_cast<tagCRPID*>(CopyBytes(id, sizeof(tagCRPID)));
}

void* FrCrp::CopyRecord(const void* record, uint32_t nativeSize) {
  return CopyBytes(record, nativeSize);
}

void* FrCrp::CopyLink(const void* from, bool spareByte) {
  if (!from) return nullptr;
  const auto* link = static_cast<const tagCRPLINKA*>(from);
  // This copies the structure alone, so its data and target pointers still lead to the caller's
  // memory. Both are replaced below before the copy is returned.
  auto* copy = static_cast<tagCRPLINKA*>(CopyBytes(link, sizeof *link));
  // The last byte of the type field is overwritten with a zero, so the name can be read as a
  // string even when it filled the whole array.
  copy->type[sizeof copy->type - 1] = '\0';
  const uint32_t length1 = link->data ? link->dataLength : 0;
  // The data gets one closing zero, or two with the spare byte. Five bytes with a spare make a
  // block of seven, with zeros at offsets 5 and 6; dataLength stays 5.
  uint8_t* block1 = static_cast<uint8_t*>(m_heap.Alloc(length1 + (spareByte ? 1 : 0) + 1));
  if (length1) memcpy(block1, link->data, length1);
  block1[length1] = 0;
  if (spareByte) block1[length1 + 1] = 0;
  copy->data = block1;
  copy->dataLength = static_cast<uint16_t>(length1);
  if (link->target && link->targetLength) {
    copy->target = static_cast<const uint8_t*>(CopyBytes(link->target, link->targetLength));
  } else {
    // Pointer and length are cleared together, so a copy has either both a target and its length
    // or neither.
    copy->target = nullptr;
    copy->targetLength = 0;
  }
  return copy;
}

void FrCrp::Placeholders() {
  // The order of these two nodes is the order in which the writer gets them: style first, then
  // format. A placeholder that no element fills keeps null data, and SendNode writes nothing for
  // it.
  m_state.paraStyle = Cache(CRPAIF_PARASTYLE);
  m_state.paraFormat = Cache(CRPAIF_PARAFORMAT);
}

bool FrCrp::AddPlaceholders() {
  try {
    // AifWrite turns the heap's exception into an error code for elements, but callers of this
    // method are outside that protection, so the exception is caught here.
    Placeholders();
  } catch (uint32_t) {
    return false;
  }
  return true;
}

void FrCrp::CutCache(CacheNode* tail) {
  // Null means that nothing precedes the cut, so the whole list goes. The memory of dropped nodes
  // is not given back until the heap is reset in EmptyCache.
  if (!tail) {
    m_head = m_tail = nullptr;
    return;
  }
  tail->next = nullptr;
  m_tail = tail;
}

void FrCrp::EmptyCache() {
  m_head = m_tail = nullptr;
  if (m_heapReady) m_heap.Reset();
}

uint16_t FrCrp::Replay(const uint8_t* bytes, uint32_t length) {
  tagCRPREAD source = {};
  source.read = [](tagCRPREAD* s, void* buffer, uint16_t count) -> uint16_t {
    // The smaller of the request and the rest is served: 4096 bytes asked with 100 left gives 100,
    // and the next call gives 0. The result never exceeds the 16-bit count, so the cast on return
    // loses nothing.
    const uint32_t n = count < s->source.memory.remaining ? count : s->source.memory.remaining;
    memcpy(buffer, s->source.memory.next, n);
    s->source.memory.next += n;
    s->source.memory.remaining -= n;
    return static_cast<uint16_t>(n);
  };
  // The bytes are read in place, so they must stay valid until CRP_READAIF returns.
  source.source.memory.next = bytes;
  source.source.memory.remaining = length;
  return CRP_READAIF(&source, ReplayProc, this);
}

// ---- The element sink -------------------------------------------------

int16_t FrCrp::AifWrite(uint16_t type, uintptr_t data, uintptr_t value) {
  int16_t rc;
  // The fast heap reports exhaustion by throwing a number. It becomes an error code here so that
  // no exception leaves the sink.
  try {
    rc = Element(type, data, value);
  } catch (uint32_t) {
    rc = CRPFLT_ERR_NOMEMORY;
  }
  if (rc == kExportStopped) m_stopped = true;
  // The first real error is kept and later ones do not replace it. A stop is held in its own flag
  // instead, because TheEnd reports it as success.
  if (rc < 0 && rc != kExportStopped && m_savedError == 0) m_savedError = rc;
  return rc;
}

int16_t FrCrp::Element(uint16_t type, uintptr_t data, uintptr_t value) {
  // Unknown and unused types are accepted and dropped. The limit also keeps a caller's element
  // from entering the cache under a number used for token codes, which share the node's code
  // field.
  if (type >= 45 || type == CRPAIF_UNUSED36 || type == CRPAIF_SCRIPT || type == CRPAIF_CONTROL)
    return 0;
  // A last record that was not closed by an end element is still found by this flag, and TheEnd
  // sends it.
  if (type != CRPAIF_END) m_pending = true;
  switch (type) {
    case CRPAIF_END:
      // The end of replayed popup or note text does not end the record around it. What was cached
      // stays for the routine that started the replay.
      if (Nested()) return 0;
      return SendRecordNew();
    case CRPAIF_RECORDID:
      if (data && !AllZero(reinterpret_cast<const void*>(data)))
        m_state.recordId = CopyId(reinterpret_cast<void*>(data));
      break;
    case CRPAIF_LEVEL:
      // The all-zero id names the normal level: a record of the normal
      // level with a heading starts with its name too, so that a writer
      // (and an import of what it wrote) keeps its heading; one without a
      // heading starts with no level (see SendRecordNew).
      if (data) m_state.levelId = CopyId(reinterpret_cast<void*>(data));
      break;
    case CRPAIF_TEXT:
    case CRPAIF_COMMENT:
      if (!data) break;
      // Only the low 16 bits of the value are the length: 0x10005 copies and later sends 5 bytes.
      // The same masked number is used for the copy and the node, so the writer is not told of
      // more bytes than were copied.
      Cache(type,
            reinterpret_cast<uintptr_t>(
                CopyBytes(reinterpret_cast<const void*>(data), value & 0xFFFF)),
            value & 0xFFFF);
      m_state.textSeen = true;
      break;
    case CRPAIF_TABS:
    case CRPAIF_LINEEND:
    case CRPAIF_GENERATED:
    case CRPAIF_HARDSPACE:
      Cache(type, data, value);
      m_state.textSeen = true;
      break;
    case CRPAIF_PARAEND:
      Cache(type, data, value);
      Placeholders();
      m_state.textSeen = true;
      break;
    case CRPAIF_PAGEBREAK:
      if (!Nested()) {
        Cache(type, data, value);
        m_state.textSeen = true;
      }
      break;
    case CRPAIF_TABLE:
      // The table, row and cell nodes are cached empty and remembered in the state. Formats and
      // values that arrive later are written into them, yet the writer still gets them with the
      // opening tokens.
      m_state.table = Cache(TF_BEGIN_TABLE);
      m_state.row = Cache(TF_BEGIN_ROW);
      m_state.rows = 0;
      m_state.cell = Cache(TF_BEGIN_CELL);
      m_state.columns = 0;
      Placeholders();
      m_state.textSeen = true;
      break;
    case CRPAIF_TABLEFORMAT:
      if (m_state.table && data)
        m_state.table->data = reinterpret_cast<uintptr_t>(
            CopyRecord(reinterpret_cast<void*>(data), sizeof(tagCRPTABLE)));
      break;
    case CRPAIF_CELL:
      if (m_state.cell) {
        // The closing token repeats the format and value that the current cell has gathered so
        // far, so the writer gets them at both ends of the cell.
        Cache(TF_COLBRK, m_state.cell->data, m_state.cell->value);
      } else {
        Cache(TF_COLBRK);
      }
      m_state.cell = Cache(TF_BEGIN_CELL);
      Placeholders();
      // Only the first row sets the column count; once a row element has raised rows, further
      // cells leave it alone.
      if (m_state.rows == 0) ++m_state.columns;
      break;
    case CRPAIF_ROW:
      Cache(TF_ROWBRK);
      m_state.row = Cache(TF_BEGIN_ROW);
      m_state.cell = Cache(TF_BEGIN_CELL);
      ++m_state.rows;
      Placeholders();
      break;
    case CRPAIF_CELLVALUE: {
      const uint32_t v = static_cast<uint32_t>(data);
      if (v && m_state.cell) m_state.cell->value = v;
      // The lowest bit of a cell's value is also set on its row, and stays set there whatever
      // later cells of that row bring.
      if ((v & 1) && m_state.row) m_state.row->value |= 1;
      // The top byte adds extra columns to the first row's count. Two cell elements and one value
      // of 0x01000000 there give 2 + 1 = 3.
      if ((v >> 24) && m_state.rows == 0)
        m_state.columns = static_cast<uint16_t>(m_state.columns + (v >> 24));
      break;
    }
    case CRPAIF_CELLFORMAT:
      if (m_state.cell && data)
        m_state.cell->data = reinterpret_cast<uintptr_t>(
            CopyRecord(reinterpret_cast<void*>(data), sizeof(tagCRPCELL)));
      break;
    case CRPAIF_TABLEEND:
      if (m_state.table) {
        // The count is complete only now and goes back into the opening node, cached long before.
        // A count of 3 is stored as 0x7003.
        m_state.table->value = m_state.columns | 0x7000u;
        Cache(TF_END_TABLE, m_state.table->data);
      } else {
        Cache(TF_END_TABLE);
      }
      // Without this a stray cell or table format after the table would still change the nodes of
      // the finished one.
      m_state.table = m_state.row = m_state.cell = nullptr;
      Placeholders();
      break;
    case CRPAIF_HEADING:
      m_state.headingMarked = true;
      if (data) {
        // A heading that starts with the record's first text needs no token here. Only one that
        // starts after other text is marked at its place, with value 1.
        if (m_state.textSeen) {
          m_state.heading = true;
          Cache(TF_CUSTOM_HEADING, 0, 1);
        }
      } else {
        m_state.headingOff = Cache(type);
        // From here on textSeen tells whether text follows the heading. For text "A", heading off,
        // text "B" it ends up true, and SendRecordNew then announces the heading; with nothing
        // after "A" it stays false and the cached node sends nothing.
        m_state.textSeen = false;
      }
      break;
    case CRPAIF_GROUPS:
      if (m_unrestricted && !m_groupsRefused && data) {
        const auto* ids = reinterpret_cast<const uint8_t*>(data);
        for (uintptr_t i = 0; i < value; ++i) {
          auto* g = static_cast<GroupNode*>(m_heap.Alloc(sizeof(GroupNode)));
          // The ids are taken bytewise from one packed array, value being their number, so the
          // caller's array needs no special alignment. Appending at the tail keeps their order for
          // SendGroups.
          memcpy(&g->id, ids + i * sizeof(tagCRPID), sizeof g->id);
          g->next = nullptr;
          if (m_state.groupTail) {
            m_state.groupTail->next = g;
          } else {
            m_state.groupHead = g;
          }
          m_state.groupTail = g;
        }
      }
      break;
    case CRPAIF_FIELD:
      if (!m_unrestricted || !value) break;
      // Inside replayed text the field may be consumed by ExportNestedField. Only a field it does
      // not take is cached like one of the record itself.
      if (Nested() && ExportNestedField(this, data, reinterpret_cast<const tagCRPID*>(value)))
        break;
      Cache(type, data, reinterpret_cast<uintptr_t>(CopyId(reinterpret_cast<void*>(value))));
      break;
    case CRPAIF_HIGHLIGHTER:
      Cache(type, data, reinterpret_cast<uintptr_t>(CopyId(reinterpret_cast<void*>(value))));
      break;
    case CRPAIF_CHARSTYLE:
      Cache(type, reinterpret_cast<uintptr_t>(CopyId(reinterpret_cast<void*>(data))), value);
      break;
    case CRPAIF_CHARFORMAT:
      Cache(type,
            reinterpret_cast<uintptr_t>(
                CopyRecord(reinterpret_cast<void*>(data), sizeof(tagCRPCHARA))),
            value);
      break;
    case CRPAIF_PARASTYLE:
      // The element fills the node cached at the start of the paragraph instead of adding one. A
      // second style for the same paragraph replaces the first.
      if (m_state.paraStyle) {
        m_state.paraStyle->data =
            reinterpret_cast<uintptr_t>(CopyId(reinterpret_cast<void*>(data)));
        m_state.paraStyle->value = value;
      }
      break;
    case CRPAIF_PARAFORMAT:
      if (m_state.paraFormat)
        m_state.paraFormat->data = reinterpret_cast<uintptr_t>(
            CopyRecord(reinterpret_cast<void*>(data), sizeof(tagCRPPARA)));
      break;
    case CRPAIF_LINK:
      if (data) {
        Cache(type, reinterpret_cast<uintptr_t>(CopyLink(reinterpret_cast<void*>(data), true)),
              reinterpret_cast<uintptr_t>(CopyId(reinterpret_cast<void*>(value))));
      } else {
        // A link element without data marks the end of a link. Its node has null data, which makes
        // SendNode close the open link and start no other.
        Cache(type);
      }
      break;
    case CRPAIF_NOTE:
      Cache(type, reinterpret_cast<uintptr_t>(CopyLink(reinterpret_cast<void*>(data), false)));
      break;
    case CRPAIF_DESTINATION:
    case CRPAIF_BOOKMARK:
      Cache(type, reinterpret_cast<uintptr_t>(CopyId(reinterpret_cast<void*>(data))));
      break;
    case CRPAIF_OBJECT:
      Cache(type, reinterpret_cast<uintptr_t>(CopyId(reinterpret_cast<void*>(data))),
            reinterpret_cast<uintptr_t>(
                CopyRecord(reinterpret_cast<void*>(value), sizeof(tagCRPXPICTURE))));
      m_state.textSeen = true;
      break;
    case CRPAIF_FULLHEADING:
      if (m_sendAif)
        Cache(type,
              reinterpret_cast<uintptr_t>(
                  CopyBytes(reinterpret_cast<const void*>(data), static_cast<uint32_t>(value))),
              value);
      break;
    case CRPAIF_MARK1:
    case CRPAIF_VALUE3:
    case CRPAIF_SWITCH4:
    case CRPAIF_SWITCH5:
    case CRPAIF_VALUE34:
    case CRPAIF_VALUE35:
    case CRPAIF_MARK38:
    case CRPAIF_VALUE41:
    case CRPAIF_MARK42:
    case CRPAIF_UNUSED44:
      // These values go into the cache as they are, without a copy. SendNode has no case for them
      // and passes them to the writer under their own numbers.
      if (m_sendAif) Cache(type, data, value);
      break;
    default:
      break;
  }
  return 0;
}

// ---- Sending a record -------------------------------------------------

int16_t FrCrp::SendRecordNew() {
  // Replayed text or a writer's call back into the reader can arrive while a record is going out.
  // The flag keeps such a call from starting a second send over the same cache.
  if (m_sending) return 0;
  m_sending = true;
  // This counts each record begun, even one the writer refuses, whereas m_recordsSent below counts
  // only those it took.
  ++m_position.record;
  // A heading whose end came before more text: the writer hears of it
  // before the record starts, and once more after its groups.
  bool headingAdded = false;
  if ((m_state.headingOff && m_state.textSeen) || m_state.heading) {
    // The closing value 1 after the groups is needed only for a heading announced here. A heading
    // that began after other text already has its 1 in the cache at the right place.
    headingAdded = !m_state.heading;
    m_state.heading = true;
    Write(TF_CUSTOM_HEADING, nullptr, 0);
  }
  // The id travels as a pointer in the length argument, and 0 stands for no id.
  const uintptr_t idLength = m_recordIds ? reinterpret_cast<uintptr_t>(m_state.recordId) : 0;
  char level[CRP_NAME_SIZE] = {};
  int16_t rc;
  // A record of the normal level without a heading names no level: a
  // writer given a level's name makes the first paragraph the heading.
  static const tagCRPID kNormal = {};
  if (m_state.levelId && !m_state.headingMarked &&
      memcmp(m_state.levelId, &kNormal, sizeof kNormal) == 0)
    m_state.levelId = nullptr;
  // A level whose name cannot be read does not cost the record: it is started without a level
  // instead.
  if (m_state.levelId && CRP_GETLEVELNAMEA(m_corpus, m_state.levelId, level) == 0) {
    rc = Write(TF_RECORD_NEW, level, idLength);
    if (rc == 0) Write(TF_LEVEL_STYLE, level, 0);
  } else {
    rc = Write(TF_RECORD_NEW, nullptr, idLength);
  }
  m_state.levelId = nullptr;
  m_state.recordId = nullptr;
  if (rc != 0) {
    // The refused record is dropped whole, and the next one starts from an empty cache and a
    // cleared state, just as after a successful send.
    EmptyCache();
    ClearState();
    m_pending = false;
    m_sending = false;
    try {
      Placeholders();
    } catch (uint32_t) {
    }
    // A positive answer such as 107 becomes a stop, while a negative one such as -908 goes back
    // unchanged as an error.
    return rc > 0 ? static_cast<int16_t>(kExportStopped) : rc;
  }
  ++m_recordsSent;
  SendGroups();
  if (headingAdded) Write(TF_CUSTOM_HEADING, nullptr, 1);
  SendCachedAif(nullptr);
  // The state must last until the cache has been sent, because SendNode reads the heading flag
  // from it and tracks the open link and styles there. Its pointers are stale by now, since
  // sending from the head has emptied the heap.
  ClearState();
  m_pending = false;
  m_sending = false;
  try {
    Placeholders();
  } catch (uint32_t) {
    return CRPFLT_ERR_NOMEMORY;
  }
  return 0;
}

void FrCrp::SendGroups() {
  for (GroupNode* g = m_state.groupHead; g; g = g->next) {
    char name[CRP_NAME_SIZE] = {};
    // A group whose name cannot be read is left out, and the remaining groups are still sent.
    if (CRP_GETGROUPNAMEA(m_corpus, &g->id, name) != 0) continue;
    if (Write(TF_GROUP, name, reinterpret_cast<uintptr_t>(&g->id)) == CRPFLT_WC_NOTHANDLED) {
      // The writer takes no groups: none are collected for the rest of
      // this export.
      m_groupsRefused = true;
      break;
    }
  }
  m_state.groupHead = m_state.groupTail = nullptr;
}

void FrCrp::SendCachedAif(CacheNode* first) {
  const bool fromHead = first == nullptr;
  // The next pointer is read after the node was sent, so nodes that are linked behind it at that
  // moment are sent as well.
  for (CacheNode* node = fromHead ? m_head : first; node; node = node->next) SendNode(*node);
  EndUnendedPairedCodes();
  if (fromHead) EmptyCache();
}

void FrCrp::SendCachedAfter(CacheNode* tail) {
  for (CacheNode* node = tail ? tail->next : m_head; node; node = node->next) SendNode(*node);
  EndUnendedPairedCodes();
}

void FrCrp::SendNode(const CacheNode& node) {
  char name[CRP_NAME_SIZE] = {};
  auto id = [](uintptr_t p) { return reinterpret_cast<const tagCRPID*>(p); };
  switch (node.code) {
    case CRPAIF_TEXT:
      Write(TF_TEXT, reinterpret_cast<const void*>(node.data), node.value);
      break;
    case CRPAIF_TABS: {
      // A count of zero means one tab. A writer that does not take the combined token gets single
      // ones instead: a count of 3 becomes three TF_TAB tokens.
      const uint16_t count = node.data ? static_cast<uint16_t>(node.data) : 1;
      if (Write(TF_TABS, nullptr, count) != 0)
        for (uint16_t i = 0; i < count; ++i) Write(TF_TAB, nullptr, 0);
      break;
    }
    case CRPAIF_LINEEND:
      Write(TF_END_LINE, nullptr, 0);
      break;
    case CRPAIF_PARAEND:
      Write(TF_END_PARA, nullptr, 0);
      break;
    case CRPAIF_PAGEBREAK:
      Write(TF_PAGE_BREAK, nullptr, 0);
      break;
    case CRPAIF_COMMENT:
      Write(TF_COMMENT, reinterpret_cast<const void*>(node.data), node.value);
      break;
    case CRPAIF_HEADING:
      // The 2 closes a heading that was announced with 0 and 1. Without an announced heading the
      // node is silent.
      if (m_state.heading) Write(TF_CUSTOM_HEADING, nullptr, 2);
      break;
    case CRPAIF_FIELD:
      // The same element opens and closes a field: a non-zero data value starts it and zero ends
      // it. A name that cannot be read drops the token.
      if (node.value && CRP_GETFIELDNAMEA(m_corpus, id(node.value), name) == 0)
        Write(node.data ? TF_FIELD : TF_END_FIELD, name, 0);
      break;
    case CRPAIF_HIGHLIGHTER:
      if (node.value && CRP_GETHIGHLIGHTERNAMEA(m_corpus, id(node.value), name) == 0)
        Write(node.data ? TF_PEN : TF_END_PEN, name, 0);
      break;
    case CRPAIF_CHARSTYLE:
      // Character styles do not nest at the writer, so the open one is ended before another
      // begins. An element without an id only ends it.
      if (m_state.charStyle[0]) {
        Write(TF_END_CHAR_STYLE, m_state.charStyle, 0);
        m_state.charStyle[0] = '\0';
      }
      if (node.data && CRP_GETCHARSTYLENAMEA(m_corpus, id(node.data), name) == 0) {
        Write(TF_CHAR_STYLE, name, 0);
        // The name is kept because the end token has to carry it, and the node that brought it may
        // be long past by then.
        memcpy(m_state.charStyle, name, sizeof name);
      }
      break;
    case CRPAIF_CHARFORMAT:
      if (node.data) {
        // The mask is remembered so that EndUnendedPairedCodes knows whether any attribute is
        // still set and has to be taken back at the end.
        memcpy(&m_state.charMask,
               reinterpret_cast<const uint8_t*>(node.data) + offsetof(tagCRPCHARA, mask),
               sizeof m_state.charMask);
        Write(TF_CHARFORMAT, reinterpret_cast<const void*>(node.data), node.value);
      }
      break;
    case CRPAIF_PARASTYLE:
      if (node.data && CRP_GETPARASTYLENAMEA(m_corpus, id(node.data), name) == 0)
        Write(TF_PARA_STYLE, name, 0);
      break;
    case CRPAIF_PARAFORMAT:
      if (node.data) Write(TF_PARAFORMAT, reinterpret_cast<const void*>(node.data), 0);
      break;
    case CRPAIF_LINK:
      // Links do not nest either: every link element first closes the one before it.
      if (m_state.linkOpen) {
        Write(TF_END_LINK, nullptr, 0);
        m_state.linkOpen = false;
      }
      if (node.data) {
        ExportLink(this, reinterpret_cast<const tagCRPLINKA*>(node.data), id(node.value));
        // Only a link whose last token the writer took counts as open, so no end token follows a
        // start that was refused.
        m_state.linkOpen = m_lastWrite == 0;
      }
      break;
    case CRPAIF_NOTE:
      if (node.data) ExportNote(this, reinterpret_cast<const tagCRPLINKA*>(node.data));
      break;
    case CRPAIF_DESTINATION:
      if (node.data && CRP_GETDESTINATIONNAMEA(m_corpus, id(node.data), name) == 0)
        Write(TF_JUMPDEST, name, 0);
      break;
    case CRPAIF_BOOKMARK:
      if (node.data && CRP_GETBOOKMARKNAMEA(m_corpus, id(node.data), name) == 0)
        Write(TF_BOOKMARK, name, 0);
      break;
    case CRPAIF_OBJECT:
      SendInlineObject(id(node.data), reinterpret_cast<const void*>(node.value));
      break;
    case CRPAIF_GENERATED:
      Write(TF_GENERATE, nullptr, node.data);
      break;
    case CRPAIF_HARDSPACE:
      // A writer that does not take the hard space token gets an ordinary space, so that the words
      // on both sides stay apart.
      if (Write(TF_HARD_SPACE, nullptr, 0) != 0) Write(TF_TEXT, " ", 1);
      break;
    case CRPAIF_END:
    case CRPAIF_LEVEL:
      break;
    default:
      // Table tokens and heading starts were cached under their token codes already and need no
      // translation.
      Write(node.code, reinterpret_cast<const void*>(node.data), node.value);
      break;
  }
}

// Closes what the sent nodes left open, so that nothing runs on into the next record. Each marker
// is cleared once handled, which makes a second call write nothing.
void FrCrp::EndUnendedPairedCodes() {
  if (m_state.charStyle[0]) {
    Write(TF_END_CHAR_STYLE, m_state.charStyle, 0);
    m_state.charStyle[0] = '\0';
  }
  if (m_state.linkOpen) {
    Write(TF_END_LINK, nullptr, 0);
    m_state.linkOpen = false;
  }
  if (m_state.charMask) {
    // A format with only its size set and an empty mask takes the writer back to plain characters.
    // It is sent only if the last format had attributes.
    tagCRPCHARA plain = {};
    plain.size = kCharSizeWord;
    Write(TF_CHARFORMAT, &plain, 0);
    m_state.charMask = 0;
  }
}

int16_t FrCrp::TheEnd() {
  if (m_pending) {
    if (m_savedError == 0) {
      const int16_t rc = SendRecordNew();
      if (rc == kExportStopped)
        m_stopped = true;
      else if (rc != 0)
        m_savedError = rc;
    } else {
      // A failed export sends nothing more: the record is dropped.
      EmptyCache();
      ClearState();
      AddPlaceholders();
    }
    // The cache now holds the placeholders of the first paragraph of a
    // record that a next output may get; they stay.
    m_pending = false;
  }
  // A writer that asked to stop ends the export with success, as callers
  // expect; the log says that the output lacks the rest of the corpus.
  if (m_stopped) {
    m_session->Log(kMsgExportIncomplete, MsgArg::Number(m_recordsSent));
    // Clearing the flag keeps a second call from logging the same notice again.
    m_stopped = false;
  }
  return m_savedError;
}

int16_t FrCrp::Callback(uint16_t code) {
  switch (code) {
    case CRPFLT_CB_OUTPUTOPEN:
      // The definitions go out once, before the first record; what failed
      // among them was logged and stays the definition error.
      if (!m_definitionsSent) ParseDefCodes(true);
      return 0;
    case CRPFLT_CB_OUTPUTCLOSE:
      // An output that closes while a record is still being sent must not end the export from
      // inside that send, so the call is answered with 0 and does nothing.
      return m_sending ? 0 : TheEnd();
    case CRPFLT_CB_RESEND:
      return ReSendDefines();
    default:
      return CRPFLT_WC_NOTHANDLED;
  }
}

}  // namespace flt
