/*
 * Turns a stream of filter tokens, each a code with a data pointer and a length word, into
 * records, links, notes and definitions of a corpus. WriteCode checks a token and Dispatch hands
 * it to its handler, which writes elements through the writer of the current level and leaves its
 * outcome in m_nLastResult. Levels form a stack with the record writer at the bottom; popups,
 * notes, stored sub-documents, headers, footers and information texts are pushed on top, each with
 * its own open links, styles and table state. Init has to come before the first token, since
 * WriteCode reads the current level without a test, and Cleanup ends what the input left open.
 */
#include "frtocrp/tocrp.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/attr.h"
#include "common/tfcodes.h"
#include "fltapi/session.h"
#include "fltapi/toolsession.h"
#include "frtocrp/querytrans.h"

namespace flt {

namespace {

bool Empty(const char* text) { return !text || !*text; }

// Copies at most size - 1 bytes and ends the result with a zero byte, so a name of 200 characters
// in a 128-byte field keeps its first 127. A null source gives an empty name. The size must be at
// least 1.
void CopyName(char* to, const char* from, size_t size = 128) {
  const size_t n = from ? strnlen(from, size - 1) : 0;
  if (n) memcpy(to, from, n);
  to[n] = '\0';
}

// Compares the raw bytes. GetFieldID answers an all-zero id when it has no field to give, and
// NestPopup uses this test to leave the field out.
bool IsZero(const tagCRPID& id) {
  static const tagCRPID kZero = {};
  return memcmp(&id, &kZero, sizeof id) == 0;
}

// Elements take their values as integer words, so pointers go through this cast; what they point
// to has to live until the element is written.
uintptr_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The read callback for CRP_READAIF over a block of memory. It gives the smaller of what is asked
// for and what is left, and moves the source on: with 10 bytes left, requests for 8 yield 8, then
// 2, then 0. The result fits 16 bits because it never exceeds count.
uint16_t ReadMemory(tagCRPREAD* source, void* buffer, uint16_t count) {
  const uint32_t n = std::min<uint32_t>(count, source->source.memory.remaining);
  memcpy(buffer, source->source.memory.next, n);
  source->source.memory.next += n;
  source->source.memory.remaining -= n;
  return static_cast<uint16_t>(n);
}

// The class under which HeaderFooter stores both the header and the footer object; the two differ
// only in their object name.
constexpr const char* kPageLayout = "Page Layout";

// A link style's colour as it is stored: red, green, blue, 0.
uint32_t Rgb(uint8_t red, uint8_t green, uint8_t blue) {
  // Red is the lowest byte, so Rgb(128, 128, 0) is 0x00008080.
  return red | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue) << 16;
}

}  // namespace

// ---- Setup, options and error reporting --------------------------------

ToCrp::ToCrp(CFltSession* session, HCRPCORPUS corpus) : m_pSession(session), m_hCorpus(corpus) {
  FltSetDefaultCharAttr(&m_normal.chara);
  // Cleared after the defaults are filled in, so that the mask starts at zero whatever that call
  // left in it.
  m_normal.chara.mask = 0;
  FltSetDefaultParaAttr(&m_normal.para);
  // PassOn later puts the record count into this same block, at index 16, and hands the block on
  // with a status token that has no data of its own.
  m_status[0] = 42;
  m_status[2] = 5;
}

// The levels go first. Destroying a writer finishes its output, and the writer of a stored
// sub-document puts that output into a blob of m_stores, so the blobs must outlive every level.
ToCrp::~ToCrp() {
  while (m_pCurrent) FreeLevel();
  delete m_pLink;
  for (Store& s : m_stores) delete s.blob;
}

void ToCrp::ReadOptions(tagFLTOPTREAD* options) {
  // Set before the null test, so that the modes hold without options too. A handler falls back on
  // its entry when a token gives mode 0; for the title, any mode but 1 leaves an existing title in
  // place.
  for (uint16_t& mode : m_wModes) mode = 3;
  if (!options) return;
  m_bMergeLevels = options->GetInt(options, "MergeLevels", 0) != 0;
  // Chooses what a record break becomes when the current record is still empty: 0 drops it, 2
  // makes it a paragraph end, 3 a line end. The default 1, and any value not listed, begins a new
  // record all the same. RecordBreak applies the choice.
  switch (options->GetInt(options, "EmptyRec", 1)) {
    case 0:
      m_wEmptyRecordCode = 0;
      break;
    case 2:
      m_wEmptyRecordCode = TF_END_PARA;
      break;
    case 3:
      m_wEmptyRecordCode = TF_END_LINE;
      break;
    default:
      m_wEmptyRecordCode = TF_RECORD_NEW;
      break;
  }
}

// Builds the shared link writer and the bottom level of the stack. The record level is pushed
// uncounted, so m_wDepth stays 0 while tokens go straight into a record.
int16_t ToCrp::Init(ImportRecordProc proc, uintptr_t context) {
  m_pLink = new FltWriteCrpLink(this);
  if (!m_pLink) return CRPFLT_ERR_NOMEMORY;
  m_pRecordWriter = new FltWriteRecord(this, proc, context);
  if (!m_pRecordWriter) return CRPFLT_ERR_NOMEMORY;
  if (!Push(m_pRecordWriter, TFCTX_RECORD, false)) {
    // A failed push has not taken the writer over, so it is freed here, and the pointer is cleared
    // because other methods and FreeLevel still look at it. The link writer is left for the
    // destructor.
    delete m_pRecordWriter;
    m_pRecordWriter = nullptr;
    return CRPFLT_ERR_NOMEMORY;
  }
  return 0;
}

void ToCrp::BindCorpus() {
  static const tagCRPID kZero = {};
  char name[CRP_NAME_SIZE] = {};
  // The all-zero id stands for the base level here. If the corpus gives no name for it, m_normal
  // keeps the name it had.
  if (CRP_GETLEVELNAMEA(m_hCorpus, &kZero, name) == 0) CopyName(m_normal.name, name);
}

void ToCrp::Log(uint32_t message, const char* value1, uintptr_t value2) {
  m_pSession->Log(message, MsgArg::Text(value1 ? value1 : ""), MsgArg::Either(value2));
}

void ToCrp::LogValues(uint32_t message, uintptr_t value1, uintptr_t value2) {
  m_pSession->Log(message, MsgArg::Number(value1), MsgArg::Number(value2));
}

// CRP_GETERRORA takes no code and reports on the library's present state, so call this straight
// after the failed call, before any other corpus call.
void ToCrp::CrpApiError(int16_t code, uint32_t message, const char* text) {
  SetResult(code);
  m_pSession->Log(message, MsgArg::Text(text ? text : ""), MsgArg::Text(CRP_GETERRORA()));
}

// Here the item is the number of a message text that names the kind of thing that failed, such as
// a title or a bookmark. The loaded text lives only in this frame, long enough for the log call.
void ToCrp::CrpApiError(int16_t code, uint32_t message, uint32_t item) {
  char name[128];
  LoadMessageText(m_pSession->ToolSession(), item, name, sizeof name);
  CrpApiError(code, message, name);
}

// With a class name the item number is ignored and the class name is logged in its place, cut to
// 127 characters. Nothing here sets a result; callers do that themselves.
void ToCrp::LogNotChanged(uint32_t item, const char* name, const char* className) {
  char itemName[128];
  if (className) {
    snprintf(itemName, sizeof itemName, "%s", className);
  } else {
    LoadMessageText(m_pSession->ToolSession(), item, itemName, sizeof itemName);
  }
  m_pSession->Log(kMsgNotChanged, MsgArg::Text(itemName), MsgArg::Text(name ? name : ""));
}

// The flag has to match what value1 holds: with textValue1 set the word is turned back into a
// pointer and read as a string, so a plain number passed that way would be used as an address.
void ToCrp::ToCrpError(int16_t code, uint32_t message, uintptr_t value1, uintptr_t value2,
                       bool textValue1) {
  SetResult(code);
  m_pSession->Log(
      message,
      textValue1 ? MsgArg::Text(reinterpret_cast<const char*>(value1)) : MsgArg::Number(value1),
      MsgArg::Number(value2));
}

// ---- The nesting stack ---------------------------------------------------

bool ToCrp::Push(FltWrite* writer, uint32_t mask, bool counted) {
  // The level takes the writer over only when this answers true; on false the caller still has to
  // delete it. Popups, notes and stored sub-documents are pushed as counted and raise m_wDepth,
  // while the record level, headers, footers and information texts are not. The mask is what
  // TfCheckToken later tests tokens against while this level is current.
  auto* item = new NestingItem();
  if (!item) {
    OutOfMemory();
    return false;
  }
  item->outer = m_pCurrent;
  item->refused = mask;
  item->writer = writer;
  item->counted = counted;
  item->charAttr.size = 60;
  m_pCurrent = item;
  if (counted) ++m_wDepth;
  return true;
}

// Keeps m_wDepth from passing 65535. Push does not test this, so StoreSubDoc and NestPopup ask
// here before they build anything. A count that wrapped to 0 would make a nested level look like
// an unnested one.
bool ToCrp::RoomToNest() {
  if (m_wDepth < 0xFFFF) return true;
  SetResult(CRPFLT_WC_NOTALLOWED);
  return false;
}

// Needs a current level. The level is unlinked before its writer is deleted, so m_pCurrent already
// names the outer level while the writer's destructor finishes its output. Open links, styles and
// highlighters are not ended here; a caller that wants them ended runs EndUnendedPairedCodes
// first.
void ToCrp::FreeLevel() {
  NestingItem* item = m_pCurrent;
  m_pCurrent = item->outer;
  if (item->counted && m_wDepth) --m_wDepth;
  // Destroying a writer finishes what it writes; a writer shared with the
  // outer level stays.
  if (!m_pCurrent || m_pCurrent->writer != item->writer) {
    // Cleared before the delete, so that nothing run by the destructor finds a pointer to a
    // half-destroyed record writer.
    if (item->writer == m_pRecordWriter) m_pRecordWriter = nullptr;
    delete item->writer;
  }
  delete item;
}

// Ends a popup, a note or a stored sub-document. At depth 0 there is none, and the end token is
// refused instead of taking away the record level.
void ToCrp::PopLevel() {
  if (m_wDepth == 0) {
    SetResult(CRPFLT_WC_NOTALLOWED);
    return;
  }
  EndUnendedPairedCodes();
  FreeLevel();
}

// Writes the closing element for whatever is still open in the current level: highlighter, link,
// then character style. It must run before the level is freed or its record ended, because the
// elements go to the current writer. The flags are cleared afterwards, so a second call writes
// nothing.
void ToCrp::EndUnendedPairedCodes() {
  NestingItem& level = *m_pCurrent;
  if (level.highlighterOpen) Element(CRPAIF_HIGHLIGHTER, 0, P(&level.highlighter));
  if (level.openLink) Element(CRPAIF_LINK, 0, 0);
  if (level.charStyleOpen) Element(CRPAIF_CHARSTYLE, 0);
  level.highlighterOpen = false;
  level.openLink = 0;
  level.charStyleOpen = false;
}

// ---- The token frame -----------------------------------------------------

int16_t ToCrp::WriteCode(TFCODE code, void* data, uintptr_t length) {
  // Code 0 is ignored before anything else and leaves the last result as it was.
  if (code == 0) return 0;
  // While the writer is disabled each token gets the last result back, so a caller keeps seeing
  // the error that stopped it. The two disabling codes still pass, or nothing could turn the
  // writer on again.
  if (m_wDisabled && code != TF_DISABLE && code != TF_ENABLE) return m_nLastResult;
  m_nLastResult = 0;
  if (!TfIsCode(code)) return CRPFLT_WC_NOTHANDLED;
  // Runs before any handler, with the contexts the current level refuses and whether its writer is
  // on. A result from this check is returned without being kept as the last result, so a token
  // refused here does not disable the writer.
  const TfCheck check =
      TfCheckToken(code, data, length, m_pCurrent->refused, Writer()->State() != 0);
  if (check.message == kMsgNoLength || check.message == kMsgNoData)
    Log(check.message, TfCodeName(code));
  if (check.message == kMsgTokenRefused) LogValues(check.message, code, 0);
  if (check.result) return check.result;
  if (code == TF_OK_ARBOR_OBJECT || code == TF_OK_OLE_OBJECT || code == TF_OK_CLASS_OBJECT)
    return 0;
  // A token a handler writes in place of another (a remapped record break,
  // the empty-record code) is part of it: only the outer one disables.
  ++m_wNesting;
  const int16_t passed = Dispatch(code, data, length);
  --m_wNesting;
  if (passed != 0) m_nLastResult = passed;
  // Only a negative result counts as an error that shuts out later tokens. The switch is a
  // counter: an error and a TF_DISABLE each add one, and a TF_ENABLE takes one away.
  if (m_nLastResult < 0 && m_wNesting == 0) ++m_wDisabled;
  return m_nLastResult;
}

// Hands a token that has no case in Dispatch to the session's final callback. The callback's
// answer goes into m_nLastResult, so a negative one disables the writer like any other error. The
// 0 returned tells WriteCode not to replace it.
int16_t ToCrp::PassOn(TFCODE code, void* data, uintptr_t length) {
  tagFLTSESSION* head = m_pSession->Handle();
  if (!head->finalWriteCode) return CRPFLT_WC_NOTHANDLED;
  if (code == TF_STATUS_UPDATE && !data) {
    // Copied bytewise because index 16 of the block need not be aligned for a 32-bit value. This
    // is how the count kept by NewRecord gets out.
    memcpy(m_status + 16, &m_dwRecords, 4);
    data = m_status;
  }
  const int16_t rc = head->finalWriteCode(head, code, data, length);
  m_nLastResult = rc;
  return 0;
}

// Answers a result that replaces the last one (passed-on tokens), or 0 when
// the handler left its result in the last result.
int16_t ToCrp::Dispatch(TFCODE code, void* data, uintptr_t length) {
  // The meaning of data and length depends on the token: length may be a byte count, a mode, a
  // handle or a second pointer, as the casts in each case show. The data pointer is read as a name
  // only by the cases that pass it on as one.
  const char* name = static_cast<const char*>(data);
  switch (code) {
    case TF_DISABLE:
      ++m_wDisabled;
      return 0;
    case TF_ENABLE:
      if (m_wDisabled) --m_wDisabled;
      return 0;
    case TF_REMAP_RECORD_NEW:
      // Kept in the level, so it ends when the level does. RecordBreak writes this code in place
      // of a plain record break; a length of 0 takes the remapping back.
      m_pCurrent->remapCode = static_cast<uint16_t>(length);
      return 0;
    case TF_RECORD_NEW:
      RecordBreak(name, reinterpret_cast<const tagCRPID*>(length));
      return 0;
    case TF_CUSTOM_HEADING:
      CustomHeading(length);
      return 0;
    case TF_END_PARA:
      // The heading must be closed before the paragraph end is written, or the paragraph end would
      // fall inside it.
      EndHeadingText();
      Element(CRPAIF_PARAEND);
      m_bNotesInParagraph = false;
      return 0;
    case TF_END_LINE:
      Element(CRPAIF_LINEEND);
      return 0;
    case TF_NEW_LINE:
      NewLine();
      return 0;
    case TF_PAGE_BREAK:
      PageBreak();
      return 0;
    case TF_TAB:
      Element(CRPAIF_TABS, 1);
      return 0;
    case TF_TABS:
      Element(CRPAIF_TABS, static_cast<uint16_t>(length));
      return 0;
    case TF_HARD_SPACE:
      Element(CRPAIF_HARDSPACE);
      return 0;
    case TF_COMMENT:
      Element(CRPAIF_COMMENT, P(data), static_cast<uint16_t>(length));
      return 0;
    case TF_GENERATE:
      Element(CRPAIF_GENERATED, static_cast<uint32_t>(length));
      return 0;
    case TF_TEXT:
      Text(name, length);
      return 0;
    case TF_CHAR_ATTR_FLAGS:
      CharAttrAbsFlags(static_cast<const tagCRPCHARA*>(data));
      return 0;
    case TF_PARAFORMAT:
      Element(CRPAIF_PARAFORMAT, P(data));
      return 0;
    case TF_CHARFORMAT:
      CharFormat(static_cast<const tagCRPCHARA*>(data));
      return 0;
    case TF_PARA_STYLE:
    case TF_CHAR_STYLE:
    case TF_END_CHAR_STYLE:
    case TF_FIELD:
    case TF_END_FIELD:
    case TF_PEN:
    case TF_END_PEN:
      Markup(code, name);
      return 0;
    case TF_GROUP:
    case TF_JUMPDEST:
    case TF_BOOKMARK:
      GroupLike(code, name);
      return 0;
    case TF_APPLY_LEVEL:
      if (InTable()) {
        Log(kMsgLevelInTable, name);
        SetResult(CRPFLT_WC_NOTALLOWED);
      } else {
        ApplyLevel(name);
      }
      return 0;
    case TF_BEGIN_TABLE:
    case TF_END_TABLE:
    case TF_BEGIN_ROW:
    case TF_ROWBRK:
    case TF_BEGIN_CELL:
    case TF_CELLFORMAT:
    case TF_COLBRK:
      Tables(code, data, length);
      return 0;
    // The four reserved codes handle stored sub-documents. The first begins one and puts its
    // handle where data points, the second ends the writing, the third replays a handle into the
    // current level and the fourth destroys it.
    case TF_RESERVED_D1:
      StoreSubDoc(data);
      return 0;
    case TF_RESERVED_D2:
      PopLevel();
      return 0;
    case TF_RESERVED_D3:
      ReplaySubDoc(length);
      return 0;
    case TF_RESERVED_D4:
      DestroySubDoc(length);
      return 0;
    case TF_ADD_LEVEL:
      AddLevel(name);
      return 0;
    case TF_DEFINE_LEVEL_STYLE:
      LevelStyleDef(name, reinterpret_cast<const tagFLTCHARPARADEF*>(length));
      return 0;
    case TF_DEFINE_PARA_STYLE:
      DefineParaStyle(name, reinterpret_cast<const tagFLTCHARPARADEF*>(length));
      return 0;
    case TF_DEFINE_CHAR_STYLE:
    case TF_DEFINE_LINK_STYLE:
    case TF_DEFINE_PEN:
      DefineCharDef(code, name, reinterpret_cast<const tagFLTCHARDEF*>(length));
      return 0;
    case TF_DEFINE_FIELD:
      DefineField(name, reinterpret_cast<const tagFLTFIELDDEF*>(length));
      return 0;
    case TF_DEFINE_GROUP:
      DefineGroup(name, length);
      return 0;
    case TF_RENAME_LEVEL:
    case TF_RENAME_PARA_STYLE:
    case TF_RENAME_CHAR_STYLE:
    case TF_RENAME_LINK_STYLE:
    case TF_RENAME_FIELD:
    case TF_RENAME_PEN:
    case TF_RENAME_GROUP:
    case TF_RENAME_ARBOR_OBJECT:
    case TF_RENAME_OLE_OBJECT:
    case TF_RENAME_CLASS_OBJECT:
    case TF_REMOVE_LEVEL:
    case TF_REMOVE_PARA_STYLE:
    case TF_REMOVE_CHAR_STYLE:
    case TF_REMOVE_LINK_STYLE:
    case TF_REMOVE_FIELD:
    case TF_REMOVE_PEN:
    case TF_REMOVE_GROUP:
    case TF_REMOVE_ARBOR_OBJECT:
    case TF_REMOVE_OLE_OBJECT:
    case TF_REMOVE_CLASS_OBJECT:
      RenameOrRemove(code, name, length);
      return 0;
    case TF_RECONCILE_OPTION: {
      // Six bytes are taken from data whatever the length word says, so the caller has to supply
      // that many.
      const uint16_t rc =
          CRP_WRITEPROPERTYA(m_hCorpus, nullptr, CRP_OWNER_CORPUS, "RECONCILE", data, 0, 6);
      SetResult(static_cast<int16_t>(rc));
      return 0;
    }
    case TF_DEFAULT_PARTITION:
      DefaultPartition(name, length);
      return 0;
    case TF_HEADER:
      HeaderFooter("Header", length);
      return 0;
    case TF_FOOTER:
      HeaderFooter("Footer", length);
      return 0;
    case TF_ABSTRACT:
      InfoResource("ABS", length);
      return 0;
    case TF_AUTHOR:
      InfoResource("ATH", length);
      return 0;
    case TF_DEFAULT_QUERY:
      InfoResource("QRY", length);
      return 0;
    case TF_REMARK:
      InfoResource("CMM", length);
      return 0;
    case TF_SUBJECT:
      InfoResource("SBJ", length);
      return 0;
    case TF_END_HEADER:
    case TF_END_FOOTER:
    case TF_END_RESOURCE:
      EndResource();
      return 0;
    case TF_TITLE:
      Title(name, length);
      return 0;
    case TF_TITLE_PAGE:
      TitlePage(name, length);
      return 0;
    case TF_DEFINE_ARBOR_OBJECT:
      DefineArborObject(name, reinterpret_cast<const tagFLTOBJECTDEF*>(length));
      return 0;
    case TF_DEFINE_OLE_OBJECT:
      DefineOleObject(name, reinterpret_cast<const tagFLTOBJECTDEF*>(length), 0);
      return 0;
    case TF_DEFINE_CLASS_OBJECT:
      DefineClassObject(static_cast<const tagFLTOBJECTNAME*>(data),
                        reinterpret_cast<const tagFLTOBJECTDEF*>(length));
      return 0;
    case TF_ARBOR_OBJECT:
      InlineObject(name, "Arbor Objects", reinterpret_cast<const void*>(length));
      return 0;
    case TF_OLE_OBJECT:
      InlineObject(name, "Ole", reinterpret_cast<const void*>(length));
      return 0;
    case TF_CLASS_OBJECT: {
      const auto* record = static_cast<const tagFLTOBJECTNAME*>(data);
      // Both names are read only as far as the record's size word says it reaches. A record of
      // size 6 ends after the class name, two bytes of size and four for the pointer, so its
      // object name counts as absent.
      InlineObject(record && record->size >= CRPFLT_OBJECTNAME_SIZE ? record->objectName : nullptr,
                   record && record->size >= 6 ? record->className : nullptr,
                   reinterpret_cast<const void*>(length));
      return 0;
    }
    case TF_DEFINE_PROPERTY:
      DefineProperty(name, reinterpret_cast<const tagFLTPROPERTYDEF*>(length));
      return 0;
    case TF_PROPERTY_HITLIST:
      HitList(static_cast<const tagFLTHITLISTENTRY*>(data), length);
      return 0;
    case TFX_CRPLINK:
      CrpLink(data, reinterpret_cast<const char*>(length));
      return 0;
    case TF_POPUP_LINK:
      PopupLink(static_cast<const tagFLTPOPUP*>(data));
      return 0;
    case TF_JUMP_LINK:
      JumpLink(static_cast<const tagFLTJUMPLINK*>(data));
      return 0;
    case TF_OBJECT_LINK:
      ObjectLink(static_cast<const tagFLTOBJECTLINK*>(data));
      return 0;
    case TF_QUERY_LINK:
      QueryLink(static_cast<const tagFLTQUERYLINK*>(data));
      return 0;
    case TF_ENDNOTE_LINK:
      EndNoteLink(static_cast<const tagFLTENDNOTE*>(data), reinterpret_cast<const char*>(length));
      return 0;
    case TF_PROGRAM_LINK: {
      const auto* program = static_cast<const tagFLTPROGRAMLINK*>(data);
      // The same rule of sizes: at size 6 only the link style is present, and the command is read
      // only from a record of full size.
      TextLink(code, program->size >= CRPFLT_PROGRAMLINK_SIZE ? program->command : nullptr,
               program->size >= 6 ? program->linkStyle : nullptr);
      return 0;
    }
    case TF_SCRIPT_LINK:
    case TF_COMMAND_LINK:
    case TF_WWW_URL_LINK:
      TextLink(code, name, reinterpret_cast<const char*>(length));
      return 0;
    case TF_DATA_LINK:
    case TF_NAMED_POPUP_LINK:
      ObjectIdLink(code, name, reinterpret_cast<const char*>(length));
      return 0;
    case TF_NOTE:
      Note(static_cast<const tagFLTNOTE*>(data));
      return 0;
    case TF_END_NOTE:
    case TF_END_NAMED_POPUP:
      PopLevel();
      return 0;
    // Ends the body of a popup that PopupLink pushed. The text that follows goes to the outer
    // level, where the link is still open, and becomes the link's visible text until TF_END_LINK.
    case TF_START_LINK_TEXT:
      PopLevel();
      return 0;
    case TF_END_LINK:
      EndLink();
      return 0;
    default:
      return PassOn(code, data, length);
  }
}

// ---- Records and text ------------------------------------------------------

void ToCrp::Text(const char* data, uintptr_t length) {
  // Text that comes while the writer is off is dropped without an error. An empty string with
  // length 0 writes nothing, as the loop below never starts.
  FltWrite* writer = Writer();
  if (!writer->State()) return;
  // Length 0: the text runs to its terminator. A run longer than an element
  // holds is written as several runs, never cut to its low 16 bits.
  size_t count = length ? static_cast<size_t>(length) : strlen(data);
  while (count) {
    const uint32_t n = count < kMaxTextRun ? static_cast<uint32_t>(count) : kMaxTextRun;
    writer->Write(data, n);
    data += n;
    count -= n;
  }
}

// The heading states, as used here: 0 is no heading, 1 lets a custom heading begin, 2 is a heading
// that ends with its paragraph, 3 is a custom heading under way, 4 is over. State 3 passes through
// here untouched, so a custom heading may run over several paragraphs.
void ToCrp::EndHeadingText() {
  if (m_wHeadingState == 2) {
    Element(CRPAIF_HEADING, 0);
    m_wHeadingState = 4;
  }
}

// The cases are tried in order and the first that fits wins. For example, with EmptyRec at 2 and
// no headings, a first break begins a record; a second one right after it finds that record empty
// and writes a paragraph end.
void ToCrp::RecordBreak(const char* levelName, const tagCRPID* id) {
  NestingItem& level = *m_pCurrent;
  // A break that names a level is never remapped, and neither is one that comes before the writer
  // is on. The replacement goes through WriteCode again and so is checked like any token.
  if (level.remapCode && !levelName && Writer()->State()) {
    WriteCode(level.remapCode, nullptr, 0);
    return;
  }
  // No record can begin inside a nested level or a table, so the break only ends the paragraph
  // there.
  if (m_wDepth || InTable()) {
    EndHeadingText();
    Element(CRPAIF_PARAEND);
    return;
  }
  // Other levels that are not counted, such as a header or footer, hold no records, and the break
  // becomes a line end.
  if (!AtRecordLevel()) {
    Element(CRPAIF_LINEEND);
    return;
  }
  // The empty-record option has no say when it asks for new records anyway, when the break names a
  // level, when the record has had a heading, or when no record has been begun.
  if (m_wEmptyRecordCode == TF_RECORD_NEW || levelName || m_wHeadingState || !Writer()->State()) {
    NewRecord(levelName, id);
    return;
  }
  if (m_pRecordWriter->RecordEmpty()) {
    if (m_wEmptyRecordCode) WriteCode(m_wEmptyRecordCode, nullptr, 0);
    return;
  }
  NewRecord(nullptr, id);
}

// Writes the groups that GroupLike gathered for the record as one element, whose last value is the
// number of ids and not their size in bytes. The list is then emptied for the next record, and a
// large block of storage is offered back.
void ToCrp::WriteRecordGroups() {
  if (m_groups.empty()) return;
  Element(CRPAIF_GROUPS, P(m_groups.data()), m_groups.size());
  m_groups.clear();
  if (m_groups.capacity() > 32) m_groups.shrink_to_fit();
}

void ToCrp::NewRecord(const char* levelName, const tagCRPID* id) {
  // Level definitions still waiting go out before the record begins, so that they stand ahead of a
  // record that may use them.
  if (!m_pending.empty() || (m_normal.defined && !m_normal.written)) WriteLevelList();
  EndUnendedPairedCodes();
  // The old record is finished in a fixed order: paired codes, groups, heading, and the end
  // element last, since nothing may follow it in that record. For the very first record the writer
  // is still off and all but the paired codes is skipped.
  if (m_pRecordWriter->State()) {
    WriteRecordGroups();
    if (m_wHeadingState == 2 || m_wHeadingState == 3) Element(CRPAIF_HEADING, 0);
    if (m_wHeadingState) m_wHeadingState = 4;
    Element(CRPAIF_END);
  }
  m_pRecordWriter->On();
  m_pRecordWriter->BeginRecord();
  if (id) Element(CRPAIF_RECORDID, P(id));
  // Reset before ApplyLevel, so that the state left by the old record's heading does not reach the
  // new one.
  m_wHeadingState = 0;
  ApplyLevel(levelName);
  ++m_dwRecords;
  // Each record may have its own page break and notes, so both marks start afresh.
  m_pCurrent->pageBreaks = 0;
  m_bNotesInParagraph = false;
}

// Unlike a record break, a new line begins a record when the current one has had a heading or none
// exists yet; otherwise it is a line end at most.
void ToCrp::NewLine() {
  if (!AtRecordLevel()) {
    Element(CRPAIF_LINEEND);
    return;
  }
  if (m_wHeadingState || !Writer()->State()) {
    NewRecord(nullptr, nullptr);
    return;
  }
  // A new line is dropped at the start of a record or right after a line or paragraph end, so text
  // followed by two new lines gives one line end. Text still in the buffer comes after the last
  // element, so a filled buffer keeps the line end.
  const bool nothingBuffered = Writer()->Used() == 0;
  const uint16_t last = m_pRecordWriter->LastType();
  if (nothingBuffered &&
      (m_pRecordWriter->RecordEmpty() || last == CRPAIF_LINEEND || last == CRPAIF_PARAEND))
    return;
  Element(CRPAIF_LINEEND);
}

// In a record the first break is written, the second is logged as dropped, and further ones are
// dropped silently. Nested levels and tables take no page break at all and log the first two. A
// header or footer outside a table writes each one.
void ToCrp::PageBreak() {
  NestingItem& level = *m_pCurrent;
  if (!m_wDepth && !InTable() && (!AtRecordLevel() || level.pageBreaks == 0)) {
    Element(CRPAIF_PAGEBREAK);
  } else if (level.pageBreaks < 2) {
    LogValues(kMsgPageBreakDropped, 0, 0);
  }
  ++level.pageBreaks;
}

// The length word picks the step: 0 announces a custom heading, 1 begins it and 2 ends it. A step
// out of place is only logged or ignored; the token still succeeds.
void ToCrp::CustomHeading(uintptr_t length) {
  switch (length) {
    case 0:
      m_bCustomHeadingPending = true;
      break;
    case 1:
      // The heading can begin only from state 1, so a second begin in the same record, or one
      // after the heading is over, writes nothing.
      if (m_wHeadingState == 1) {
        Element(CRPAIF_HEADING, 1);
        m_wHeadingState = 3;
      } else if (m_wHeadingState == 0) {
        LogValues(kMsgHeadingBeforeRecord, 0, 0);
      } else {
        LogValues(kMsgHeadingOutOfPlace, 0, 0);
      }
      break;
    case 2:
      if (m_wHeadingState == 2 || m_wHeadingState == 3) Element(CRPAIF_HEADING, 0);
      // This also moves state 1 to 4: a heading that was announced but never begun can no longer
      // begin in this record.
      if (m_wHeadingState) m_wHeadingState = 4;
      m_bCustomHeadingPending = false;
      break;
    default:
      break;
  }
}

void ToCrp::CharFormat(const tagCRPCHARA* chara) {
  // A format without any attribute set, at the start of an empty record, has nothing to undo and
  // would only make the record count as filled.
  if (chara->mask == 0 && AtRecordLevel() && Writer()->State() && m_pRecordWriter->RecordEmpty())
    return;
  Element(CRPAIF_CHARFORMAT, P(chara));
}

// Keeps a running set of character attributes in the level and writes the whole set each time, so
// attributes given by earlier tokens stay in force.
void ToCrp::CharAttrAbsFlags(const tagCRPCHARA* in) {
  tagCRPCHARA& run = m_pCurrent->charAttr;
  run.size = 60;
  // A bit in the incoming mask takes the value over and sets the bit. Without the bit, a nonzero
  // value withdraws the attribute and a zero leaves it alone. So mask 4 with attributes[2] = 1
  // turns it on, mask 0 with attributes[2] = 1 takes it out of the set, and mask 0 with 0 changes
  // nothing.
  auto group = [&](uint32_t bit, bool tested, auto take) {
    if (in->mask & bit) {
      take();
      run.mask |= bit;
    } else if (tested) {
      run.mask &= ~bit;
    }
  };
  for (unsigned i = 0; i < 8; ++i)
    group(1u << i, in->attributes[i] != 0, [&] { run.attributes[i] = in->attributes[i]; });
  // The font name and both font bytes share one bit and change together; fontByte1 alone decides
  // whether a font is withdrawn.
  group(1u << 8, in->fontByte1 != 0, [&] {
    CopyName(run.fontName, in->fontName, sizeof run.fontName);
    run.fontByte1 = in->fontByte1;
    run.fontByte2 = in->fontByte2;
  });
  group(1u << 9, in->value9 != 0, [&] { run.value9 = in->value9; });
  // Only the low byte of this value and of the next is looked at for a withdrawal, though the
  // whole value is taken when the bit is set.
  group(1u << 10, (in->value10 & 0xFF) != 0, [&] { run.value10 = in->value10; });
  group(1u << 11, (in->value11 & 0xFF) != 0, [&] { run.value11 = in->value11; });
  group(1u << 12, in->value12 != 0, [&] { run.value12 = in->value12; });
  Element(CRPAIF_CHARFORMAT, P(&run));
}

void ToCrp::Markup(TFCODE code, const char* name) {
  NestingItem& level = *m_pCurrent;
  tagCRPID id = {};
  // Style, field and highlighter names must already exist in the corpus. An unknown one is logged
  // and sets a result, and no element is written for it.
  auto lookup = [&](uint16_t (*get)(HCRPCORPUS, const char*, tagCRPID*), uint32_t item) {
    const uint16_t rc = get(m_hCorpus, name, &id);
    if (rc == 0) return true;
    LogNotChanged(item, name);
    SetResult(static_cast<int16_t>(rc));
    return false;
  };
  switch (code) {
    case TF_PARA_STYLE:
      if (lookup(CRP_GETPARASTYLEIDA, kItemParaStyle)) Element(CRPAIF_PARASTYLE, P(&id));
      break;
    case TF_CHAR_STYLE:
      // The old style is ended before the new name is looked up, so after an unknown name the text
      // goes on without a character style, not in the old one.
      if (level.charStyleOpen) Element(CRPAIF_CHARSTYLE, 0);
      level.charStyleOpen = false;
      if (lookup(CRP_GETCHARSTYLEIDA, kItemCharStyle)) {
        Element(CRPAIF_CHARSTYLE, P(&id));
        level.charStyleOpen = true;
      }
      break;
    case TF_END_CHAR_STYLE:
      if (level.charStyleOpen) Element(CRPAIF_CHARSTYLE, 0);
      level.charStyleOpen = false;
      break;
    case TF_FIELD:
    case TF_END_FIELD:
      // Both ends of a field name it, and no mark of it is kept in the level, so
      // EndUnendedPairedCodes does not end a field left open.
      if (lookup(CRP_GETFIELDIDA, kItemField))
        Element(CRPAIF_FIELD, code == TF_FIELD ? 1 : 0, P(&id));
      break;
    case TF_PEN:
      if (level.highlighterOpen) Element(CRPAIF_HIGHLIGHTER, 0, P(&level.highlighter));
      level.highlighterOpen = false;
      if (lookup(CRP_GETHIGHLIGHTERIDA, kItemHighlighter)) {
        // The id is kept because the end element has to name the highlighter, and it may be
        // written long afterwards by the end token, another pen or the end of the level.
        level.highlighter = id;
        Element(CRPAIF_HIGHLIGHTER, 1, P(&level.highlighter));
        level.highlighterOpen = true;
      }
      break;
    case TF_END_PEN:
      if (level.highlighterOpen) Element(CRPAIF_HIGHLIGHTER, 0, P(&level.highlighter));
      level.highlighterOpen = false;
      break;
    default:
      break;
  }
}

// Unlike the names in Markup, a group, destination or bookmark that is not found is made on the
// spot. JumpLink makes destinations too, so a name met here may already exist.
void ToCrp::GroupLike(TFCODE code, const char* name) {
  struct Kind {
    uint16_t (*get)(HCRPCORPUS, const char*, tagCRPID*);
    uint16_t (*add)(HCRPCORPUS, const char*, uint32_t, tagCRPID*);
    uint32_t item;
  };
  static const Kind kKinds[] = {
      {CRP_GETGROUPIDA, CRP_ADDGROUPA, kItemGroup},
      {CRP_GETDESTINATIONIDA, CRP_ADDDESTINATIONA, kItemDestination},
      {CRP_GETBOOKMARKIDA, CRP_ADDBOOKMARKA, kItemBookmark},
  };
  const Kind& kind = code == TF_GROUP ? kKinds[0] : code == TF_JUMPDEST ? kKinds[1] : kKinds[2];
  const auto get = kind.get;
  const auto add = kind.add;
  const uint32_t item = kind.item;
  tagCRPID id = {};
  uint16_t rc = get(m_hCorpus, name, &id);
  if (rc == CRP_ERR_NOTFOUND) rc = add(m_hCorpus, name, static_cast<uint32_t>(strlen(name)), &id);
  if (rc != 0) {
    CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, item);
    return;
  }
  // A group belongs to the whole record, so its id is only gathered here, once however often the
  // token is repeated, and WriteRecordGroups writes it. Destinations and bookmarks mark a place in
  // the text and are written at once.
  if (code == TF_GROUP) {
    if (std::find_if(m_groups.begin(), m_groups.end(), [&](const tagCRPID& g) {
          return memcmp(&g, &id, sizeof id) == 0;
        }) == m_groups.end())
      m_groups.push_back(id);
  } else {
    Element(code == TF_JUMPDEST ? CRPAIF_DESTINATION : CRPAIF_BOOKMARK, P(&id));
  }
}

// ---- Tables ------------------------------------------------------------------

void ToCrp::ColumnBreak() {
  // Columns count from 1. With maxColumns at 3 the first two breaks bring the count to 2 and 3 and
  // are written; the third brings it to 4 and is refused.
  NestingItem& level = *m_pCurrent;
  // Refused cells still count, but the count stops short of wrapping round
  // to columns the row has room for.
  if (level.column < 0xFFFF) ++level.column;
  if (level.column > level.maxColumns) {
    LogValues(kMsgTooManyColumns, level.column, level.maxColumns);
    SetResult(CRPFLT_WC_NOTALLOWED);
    return;
  }
  Element(CRPAIF_CELL);
  level.cellFormatWritten = false;
  m_bNotesInParagraph = false;
}

void ToCrp::CellFormat(void* data, uintptr_t length) {
  NestingItem& level = *m_pCurrent;
  // Only the first format of a cell is written; ColumnBreak and the row tokens clear the mark for
  // the next cell.
  if (level.cellFormatWritten) return;
  if (data) {
    Element(CRPAIF_CELLFORMAT, P(data));
    level.cellFormatWritten = true;
  }
  const uint32_t value = static_cast<uint32_t>(length);
  if (value || level.pendingValue) {
    Element(CRPAIF_CELLVALUE, level.pendingValue | value);
    level.cellFormatWritten = true;
    // The top byte of the value moves the column count on: a value of 0x02000000 in column 1
    // leaves it at 3, and the next break makes it 4. The cap at 65535 keeps the sum from wrapping
    // to a low column.
    level.column = static_cast<uint16_t>(std::min<uint32_t>(level.column + (value >> 24), 0xFFFF));
  }
}

void ToCrp::Tables(TFCODE code, void* data, uintptr_t length) {
  NestingItem& level = *m_pCurrent;
  const bool inTable = InTable();
  // Gives a cell that ends without a format of its own the value its row was begun with.
  auto pendingValue = [&] {
    if (!level.cellFormatWritten && level.pendingValue)
      Element(CRPAIF_CELLVALUE, level.pendingValue);
  };
  switch (code) {
    case TF_BEGIN_TABLE: {
      EndHeadingText();
      Element(CRPAIF_TABLE);
      // Bit 0 marks the table as open even when the length word is 0. Of that word only bits
      // 0x3000 are kept; with 0x2000 set, TF_COLBRK and TF_ROWBRK are answered as not handled, and
      // rows and cells come by their begin tokens.
      level.table = static_cast<uint16_t>((length & 0x3000) | 1);
      level.cellOpen = level.tableFormatWritten = level.cellFormatWritten = false;
      level.rows = 0;
      level.pendingValue = 0;
      level.column = 1;
      level.maxColumns = 32;
      m_bNotesInParagraph = false;
      if (data) {
        const auto* format = static_cast<const tagCRPTABLE*>(data);
        Element(CRPAIF_TABLEFORMAT, P(data));
        level.tableFormatWritten = true;
        // A column count from 1 to 31 narrows the table; without one, or with one outside that
        // range, the limit stays 32.
        if ((format->mask & 1) && format->columns >= 1 && format->columns <= 31)
          level.maxColumns = format->columns;
      }
      return;
    }
    case TF_END_TABLE:
      if (!inTable) return;
      // A format given with the end token is used only if the begin token had none.
      if (data && !level.tableFormatWritten) Element(CRPAIF_TABLEFORMAT, P(data));
      Element(CRPAIF_TABLEEND);
      level.table = 0;
      m_bNotesInParagraph = false;
      return;
    case TF_COLBRK:
      // Stray table ends and column breaks are ignored, while the row and cell tokens below are
      // refused outside a table.
      if (!inTable) return;
      if (level.table & 0x2000) {
        SetResult(CRPFLT_WC_NOTHANDLED);
        return;
      }
      ColumnBreak();
      return;
    default:
      break;
  }
  if (!inTable) {
    SetResult(CRPFLT_WC_NOTALLOWED);
    return;
  }
  switch (code) {
    case TF_BEGIN_ROW:
      ++level.rows;
      // The table element already opens the first row, so a row element is written only from the
      // second row on. The last cell of the row before is given its value first, while that row's
      // pendingValue still holds.
      if (level.rows > 1) {
        pendingValue();
        Element(CRPAIF_ROW);
      }
      level.pendingValue = static_cast<uint32_t>(length & 1);
      level.cellOpen = level.cellFormatWritten = false;
      level.column = 1;
      m_bNotesInParagraph = false;
      break;
    case TF_ROWBRK:
      if (level.table & 0x2000) {
        SetResult(CRPFLT_WC_NOTHANDLED);
        return;
      }
      Element(CRPAIF_ROW);
      level.cellOpen = level.cellFormatWritten = false;
      level.column = 1;
      m_bNotesInParagraph = false;
      break;
    case TF_BEGIN_CELL:
      if (level.cellOpen) {
        pendingValue();
        ColumnBreak();
        // WriteCode cleared the last result before this token, so a nonzero one here means that
        // the column was refused. Going on would put the new cell's format on the cell before it.
        if (m_nLastResult) return;
      } else {
        // The first cell of a row is already there with the row, so nothing is written for it but
        // its format.
        level.cellOpen = true;
        level.cellFormatWritten = false;
        m_bNotesInParagraph = false;
      }
      if (data || length) CellFormat(data, length);
      break;
    case TF_CELLFORMAT:
      CellFormat(data, length);
      break;
    default:
      break;
  }
}

// ---- Stored sub-documents ----------------------------------------------------

void ToCrp::StoreSubDoc(void* out) {
  // Begins a sub-document whose output is kept in memory for later replays. The wrapper belongs to
  // the new level and goes with it, while the blob belongs to m_stores and stays until
  // DestroySubDoc or the destructor.
  if (!RoomToNest()) return;
  auto* blob = new FltWriteAifBlob(this);
  if (!blob) {
    OutOfMemory();
    return;
  }
  auto* wrapper = new FltWriteAifWrapper(this, blob, nullptr, nullptr);
  if (!wrapper) {
    delete blob;
    OutOfMemory();
    return;
  }
  tagCRPWRITE* record = wrapper->Record();
  wrapper->BeginWriteAif(record);
  if (!wrapper->State() || !Push(wrapper, TFCTX_NESTED, true)) {
    // The wrapper is deleted first because it still writes into the blob.
    delete wrapper;
    delete blob;
    return;
  }
  // The caller gets a handle of the writer's table of stores, never the
  // store's address: a later replay or destruction names it by handle.
  const uintptr_t handle = m_nextStore++;
  // Entered only once the push has worked, so a failed start leaves no entry behind and the
  // caller's handle untouched.
  m_stores.push_back({handle, blob});
  *static_cast<uintptr_t*>(out) = handle;
}

void ToCrp::ReplaySubDoc(uintptr_t handle) {
  const auto found = std::find_if(m_stores.begin(), m_stores.end(),
                                  [&](const Store& s) { return s.handle == handle; });
  // A store still being written is not replayed into itself.
  if (found == m_stores.end() || Writer() == found->blob) {
    SetResult(CRPFLT_WC_NOTALLOWED);
    return;
  }
  // Outer levels are searched as well: a popup opened inside a store writes to its own link, yet
  // the store is still being filled beneath it and cannot be replayed there.
  for (NestingItem* item = m_pCurrent; item; item = item->outer) {
    if (auto* wrapper = dynamic_cast<FltWriteAifWrapper*>(item->writer);
        wrapper && wrapper->Target() == found->blob) {
      SetResult(CRPFLT_WC_NOTALLOWED);
      return;
    }
  }
  // The replay reads the blob's bytes in place, without a copy, and sends them to the current
  // writer. The blob itself is not used up, so one handle can be replayed many times.
  tagCRPREAD source = {};
  source.read = ReadMemory;
  source.source.memory.next = found->blob->Data();
  source.source.memory.remaining = found->blob->Used();
  const uint16_t rc = CRP_READAIF(&source, WriteTokenAifProc, Writer());
  if (rc != 0) CrpApiError(static_cast<int16_t>(rc), kMsgAifRefused, kItemAifWriter);
}

// A store that a level still writes into is refused, since that level's wrapper holds a pointer to
// the blob. An unknown handle, or one already destroyed, is refused as well; StoreSubDoc counts
// handles upwards and does not hand a destroyed one out again.
void ToCrp::DestroySubDoc(uintptr_t handle) {
  const auto found = std::find_if(m_stores.begin(), m_stores.end(),
                                  [&](const Store& s) { return s.handle == handle; });
  bool writing = false;
  if (found != m_stores.end()) {
    for (NestingItem* item = m_pCurrent; item; item = item->outer)
      if (auto* wrapper = dynamic_cast<FltWriteAifWrapper*>(item->writer);
          wrapper && wrapper->Target() == found->blob)
        writing = true;
  }
  if (found == m_stores.end() || writing) {
    SetResult(CRPFLT_WC_NOTALLOWED);
    return;
  }
  delete found->blob;
  m_stores.erase(found);
}

// ---- Headers, footers, information and the title ---------------------------

void ToCrp::HeaderFooter(const char* name, uintptr_t mode) {
  // Only the low 16 bits of the mode count, and 0 there means the default mode.
  const uint16_t m = static_cast<uint16_t>(mode) ? static_cast<uint16_t>(mode) : m_wModes[3];
  auto* writer = new FltWriteAifToObject(this, name, kPageLayout, m);
  if (!writer) {
    OutOfMemory();
    return;
  }
  // A writer that did not come on gets no level, and the tokens that follow go to the level that
  // was current before. The level is not counted, so EndResource ends it and PopLevel does not.
  if (!writer->State() || !Push(writer, TFCTX_HEADERFOOTER, false)) delete writer;
}

// Works like HeaderFooter, but the text goes to a property of the corpus, named by a short code,
// and the default mode is another entry.
void ToCrp::InfoResource(const char* property, uintptr_t mode) {
  auto* writer = new FltWriteInfoInfoProp(this, property, true);
  if (!writer) {
    OutOfMemory();
    return;
  }
  writer->Open(static_cast<uint16_t>(mode) ? static_cast<uint16_t>(mode) : m_wModes[2]);
  if (!writer->State() || !Push(writer, TFCTX_RESOURCE, false)) delete writer;
}

void ToCrp::EndResource() {
  // Only a header, footer or information level ends here: a popup or a
  // stored sub-document is no resource, and the record level stays.
  const uint16_t type = Writer()->Type();
  if (m_pCurrent->outer && !m_pCurrent->counted &&
      (type == FltWrite::FW_CORPUSINFO || type == FltWrite::FW_AIF)) {
    EndUnendedPairedCodes();
    FreeLevel();
    return;
  }
  LogValues(kMsgEndWithoutStart, 0, 0);
  SetResult(CRPFLT_WC_NOTALLOWED);
}

// The stored size includes the zero byte, so a one-byte title is an empty one and counts as
// absent, while "A" takes two bytes. An existing title is replaced only in mode 1; otherwise the
// token answers kResultKept and writes nothing.
void ToCrp::Title(const char* text, uintptr_t mode) {
  const uint16_t m = static_cast<uint16_t>(mode) ? static_cast<uint16_t>(mode) : m_wModes[1];
  uint32_t size = 0;
  const bool exists =
      CRP_GETPROPERTYSIZEA(m_hCorpus, nullptr, CRP_OWNER_CORPUS, "TTL", &size) == 0 && size >= 2;
  if (m != 1 && exists) {
    SetResult(kResultKept);
    return;
  }
  const uint16_t rc = CRP_WRITEPROPERTYA(m_hCorpus, nullptr, CRP_OWNER_CORPUS, "TTL", text, 0,
                                         static_cast<uint32_t>(strlen(text) + 1));
  if (rc != 0) CrpApiError(static_cast<int16_t>(rc), kMsgNotWritten, kItemTitle);
}

// ---- Links --------------------------------------------------------------------

int16_t ToCrp::GetLinkStyleID(const char* name, uint32_t defaultName, uint32_t colour,
                              tagCRPID* id) {
  NestingItem& level = *m_pCurrent;
  // Links do not nest, so one still open in this level is ended before the next begins, even if
  // the style lookup then fails.
  if (level.openLink) Element(CRPAIF_LINK, 0, 0);
  level.openLink = 0;
  char fallback[128];
  const bool named = !Empty(name);
  if (!named) {
    LoadMessageText(m_pSession->ToolSession(), defaultName, fallback, sizeof fallback);
    name = fallback;
  }
  if (CRP_GETLINKSTYLEIDA(m_hCorpus, name, id) == 0) return 0;
  // A style the caller asked for by name is not made up: the link is refused. Only the default
  // style, whose name comes from the message texts, is created below.
  if (named) {
    LogNotChanged(kItemLinkStyle, name);
    SetResult(kResultNoName);
    return kResultNoName;
  }
  // The default style is made on first use: underlined, in its colour
  // (red, green, blue, 0).
  tagCRPCHARA chara;
  FltSetDefaultCharAttr(&chara);
  // Bits 2 and 10 match the two members set below; the other defaults are left out of the mask.
  chara.mask = (1u << 2) | (1u << 10);
  chara.attributes[2] = 1;
  chara.value10 = colour;
  CRP_ADDLINKSTYLEA(m_hCorpus, name, &chara, 0, id);
  return 0;
}

// In contrast to link styles, a missing field is created even when the caller named it. If that
// fails the id is set to zero and the popup is written without a field.
void ToCrp::GetFieldID(const char* name, uint32_t defaultName, tagCRPID* id) {
  char fallback[128];
  if (Empty(name)) {
    LoadMessageText(m_pSession->ToolSession(), defaultName, fallback, sizeof fallback);
    name = fallback;
  }
  if (CRP_GETFIELDIDA(m_hCorpus, name, id) == 0) return;
  tagCRPCHARA chara = {};
  chara.size = 60;
  if (CRP_ADDFIELDA(m_hCorpus, name, 1, 1, &chara, 0, 0, id) != 0) *id = {};
}

void ToCrp::CrpLink(const void* data, const char* style) {
  // The record goes to the corpus as it comes: one that is not a whole link
  // record (its size, a terminated kind name, blocks where it gives
  // lengths) is refused here.
  const auto* link = static_cast<const tagCRPLINKA*>(data);
  // A strnlen that reaches the full size of the array means that the kind name has no zero byte
  // within it.
  if (link->size != CRP_LINK_SIZE || strnlen(link->type, CRP_NAME_SIZE) == CRP_NAME_SIZE ||
      (link->dataLength && !link->data) || (link->targetLength && !link->target)) {
    SetResult(CRPFLT_WC_NOTALLOWED);
    return;
  }
  tagCRPID id = {};
  if (GetLinkStyleID(style, kDefaultLinkName, Rgb(128, 128, 128), &id) != 0) return;
  Element(CRPAIF_LINK, P(data), P(&id));
  // openLink keeps the token that opened the link, though the tests here ask only whether it is
  // nonzero.
  m_pCurrent->openLink = TFX_CRPLINK;
}

void ToCrp::NestPopup(uint16_t element, const char* title, uint16_t width, uint16_t height,
                      const tagCRPID* style, const tagCRPID& field) {
  // Shared by popup links and notes, which differ in the element and in whether a link stays open.
  // The link record is built in order, width, height and title, and the body then follows through
  // the wrapper while the new level is current.
  if (!RoomToNest()) return;
  auto* link = new FltWriteCrpLink(this);
  if (!link) {
    OutOfMemory();
    return;
  }
  link->Open("Popup", Writer(), element, style);
  for (uint16_t size : {width, height}) {
    // A missing size becomes 2880, which is 0x0B40 and is written low byte first as 0x40, 0x0B.
    if (!size) size = 2880;
    const uint8_t bytes[2] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    link->Write(bytes, 2);
  }
  link->WriteName(title);
  link->SetMark();
  // From here the wrapper owns the link, which is why the failure paths below delete only the
  // wrapper. StoreSubDoc passes null in that place and keeps its blob.
  auto* wrapper = new FltWriteAifWrapper(this, link, link, IsZero(field) ? nullptr : &field);
  if (!wrapper) {
    delete link;
    OutOfMemory();
    return;
  }
  wrapper->BeginWriteAif(wrapper->Record());
  if (!wrapper->State()) {
    delete wrapper;
    return;
  }
  // Set before the push, because the open link belongs to the outer level: its text and end token
  // come after the popup's own level is gone.
  if (element == CRPAIF_LINK) m_pCurrent->openLink = TF_POPUP_LINK;
  if (!Push(wrapper, TFCTX_NESTED, true)) delete wrapper;
}

// A null record is allowed and means defaults throughout. The style is settled first, so that an
// unknown style name stops the popup before a field is made for it.
void ToCrp::PopupLink(const tagFLTPOPUP* popup) {
  tagCRPID style = {};
  if (GetLinkStyleID(popup ? popup->linkStyle : nullptr, kDefaultPopupName, Rgb(128, 128, 0),
                     &style) != 0)
    return;
  tagCRPID field = {};
  GetFieldID(popup ? popup->fieldName : nullptr, kDefaultPopupName, &field);
  char title[128];
  if (popup && !Empty(popup->title)) {
    CopyName(title, popup->title);
  } else {
    LoadMessageText(m_pSession->ToolSession(), kDefaultTitle, title, sizeof title);
  }
  NestPopup(CRPAIF_LINK, title, popup ? popup->width : 0, popup ? popup->height : 0, &style, field);
}

void ToCrp::Note(const tagFLTNOTE* note) {
  // The flag is set at the end of this method and cleared by a paragraph end, a new cell or row,
  // the start or end of a table and a new record.
  if (m_bNotesInParagraph) {
    SetResult(CRPFLT_WC_NOTALLOWED);
    return;
  }
  // Notes are taken only at depth 0, so not within a popup, a stored sub-document or another note.
  if (m_wDepth) {
    SetResult(kResultNoteNested);
    return;
  }
  tagCRPID field = {};
  GetFieldID(note ? note->fieldName : nullptr, kDefaultNoteName, &field);
  char title[128];
  if (note && !Empty(note->title)) {
    CopyName(title, note->title);
  } else {
    LoadMessageText(m_pSession->ToolSession(), kDefaultNoteName, title, sizeof title);
  }
  NestPopup(CRPAIF_NOTE, title, note ? note->width : 0, note ? note->height : 0, nullptr, field);
  m_bNotesInParagraph = true;
}

// Last step of each link built in m_pLink. If any step since the token began left a result, the
// half-built link is emptied and switched off unwritten, which leaves the shared writer ready for
// the next link and no link open.
void ToCrp::CloseInlineLink(TFCODE code) {
  if (m_nLastResult == 0) {
    m_pLink->Close();
    m_pCurrent->openLink = code;
  } else {
    m_pLink->Empty();
    m_pLink->Off();
  }
}

void ToCrp::JumpLink(const tagFLTJUMPLINK* link) {
  const bool full = link->size >= CRPFLT_JUMPLINK_SIZE;
  tagCRPID style = {};
  if (GetLinkStyleID(link->linkStyle, kDefaultJumpName, Rgb(0, 128, 0), &style) != 0) return;
  // The destination is there from size 10 on: two bytes of size and two pointers of four.
  const char* destination = link->size >= 10 ? link->destination : nullptr;
  // A jump to another corpus carries the destination by name, since it cannot be looked up in this
  // one. With only a path given, the corpus id is written as zeros.
  if (full && (link->corpusId || !Empty(link->corpusPath))) {
    tagCRPID other = {};
    if (link->corpusId) memcpy(&other, link->corpusId, sizeof other);
    m_pLink->Open("Inter Corpus Jump", Writer(), CRPAIF_LINK, &style);
    m_pLink->WriteCrpIDCompressed(&other);
    m_pLink->WriteUCLWithLen(link->corpusPath);
    m_pLink->WriteNameWithLen(destination);
  } else {
    if (Empty(destination)) {
      SetResult(CRPFLT_WC_NODATA);
      return;
    }
    tagCRPID id = {};
    uint16_t rc = CRP_GETDESTINATIONIDA(m_hCorpus, destination, &id);
    // A jump may come before its destination. It is made here by name, and GroupLike finds the
    // same one when the text reaches it.
    if (rc == CRP_ERR_NOTFOUND) rc = CRP_ADDDESTINATIONA(m_hCorpus, destination, 0, &id);
    SetResult(static_cast<int16_t>(rc));
    if (rc != 0) return;
    m_pLink->Open("Jump", Writer(), CRPAIF_LINK, &style);
    m_pLink->WriteCrpIDCompressed(&id);
  }
  CloseInlineLink(TF_JUMP_LINK);
}

void ToCrp::TextLink(TFCODE code, const char* text, const char* styleName) {
  struct Kind {
    TFCODE code;
    const char* kind;
    uint32_t defaultName;
  };
  // Ties each token to the kind name stored in the link and to the message text that names its
  // default style.
  static const Kind kKinds[] = {{TF_PROGRAM_LINK, "Program", kDefaultProgramName},
                                {TF_SCRIPT_LINK, "Script", kDefaultScriptName},
                                {TF_COMMAND_LINK, "Command", kDefaultCommandName},
                                {TF_WWW_URL_LINK, "Web", kDefaultWebName}};
  const Kind* kind = &kKinds[0];
  for (const Kind& k : kKinds)
    if (k.code == code) kind = &k;
  tagCRPID style = {};
  if (GetLinkStyleID(styleName, kind->defaultName, Rgb(128, 0, 0), &style) != 0) return;
  m_pLink->Open(kind->kind, Writer(), CRPAIF_LINK, &style);
  // A program's command goes whole; the other texts at most 127 characters.
  if (code == TF_PROGRAM_LINK) {
    if (text) m_pLink->Write(text, static_cast<uint32_t>(strnlen(text, FltWrite::kMaxBuffer)));
  } else {
    m_pLink->WriteName(text);
  }
  CloseInlineLink(code);
}

// The link stores the object's id, not its name, so the object must exist by now. A data object
// that is missing is an error.
void ToCrp::ObjectIdLink(TFCODE code, const char* name, const char* styleName) {
  const bool data = code == TF_DATA_LINK;
  const char* className = data ? "Data" : "Named Popup";
  tagCRPID style = {};
  if (GetLinkStyleID(styleName, data ? kDefaultDataName : kDefaultNamedPopupName,
                     data ? Rgb(128, 0, 0) : Rgb(128, 128, 0), &style) != 0)
    return;
  tagCRPID id = {};
  uint16_t rc = CRP_GETOBJECTIDA(m_hCorpus, className, name, &id);
  if (rc == CRP_ERR_NOTFOUND && !data) {
    // A named popup linked before it is defined is made empty now.
    HCRPOBJECT object = nullptr;
    rc = CRP_CREATEOBJECTA(m_hCorpus, className, name, CRP_OBJECT_APPEND, nullptr, &id, &object);
    if (rc == 0) CRP_CLOSEOBJECT(object);
  }
  if (rc != 0) {
    m_pSession->Log(kMsgNoObject, MsgArg::Text(className), MsgArg::Text(name));
    SetResult(kResultNoName);
    return;
  }
  m_pLink->Open(className, Writer(), CRPAIF_LINK, &style);
  m_pLink->WriteCrpIDCompressed(&id);
  CloseInlineLink(code);
}

// A record's fields as far as its size word reaches (sizes count far
// pointers as 4 bytes, 16-bit values as 2).
template <typename T, typename F>
static F Field(const T* record, uint16_t end, F T::*member) {
  // The second argument is the offset just past the field. In an object link the class name ends
  // at 14, 2 bytes of size and three pointers of 4, so a record of size 10 yields a null class
  // name. A null record yields zero for every field.
  return record && record->size >= end ? record->*member : F{};
}

void ToCrp::ObjectLink(const tagFLTOBJECTLINK* link) {
  tagCRPID style = {};
  if (GetLinkStyleID(Field(link, 6, &tagFLTOBJECTLINK::linkStyle), kDefaultObjectName,
                     Rgb(0, 0, 128), &style) != 0)
    return;
  const char* name = Field(link, 10, &tagFLTOBJECTLINK::objectName);
  const char* className = Field(link, 14, &tagFLTOBJECTLINK::className);
  const uint8_t* corpusId = Field(link, 20, &tagFLTOBJECTLINK::corpusId);
  const char* corpusPath = Field(link, 24, &tagFLTOBJECTLINK::corpusPath);
  // Either an id or a path is enough to make this a link to another corpus. The object is then
  // stored by class and name, without a lookup.
  if (corpusId || !Empty(corpusPath)) {
    tagCRPID other = {};
    if (corpusId) memcpy(&other, corpusId, sizeof other);
    m_pLink->Open("Inter Corpus Object", Writer(), CRPAIF_LINK, &style);
    m_pLink->WriteCrpIDCompressed(&other);
    m_pLink->WriteUCLWithLen(corpusPath);
    // The maker's own class goes as an empty name.
    const bool ownClass = Empty(className) || strcasecmp(className, "Arbor Objects") == 0;
    m_pLink->WriteNameWithLen(ownClass ? nullptr : className);
    m_pLink->WriteNameWithLen(name);
  } else {
    tagCRPID id = {};
    // Within this corpus only this one class is searched; a class name given in the record plays
    // no part.
    if (Empty(name) || CRP_GETOBJECTIDA(m_hCorpus, "Arbor Objects", name, &id) != 0) {
      m_pSession->Log(kMsgNoObject, MsgArg::Text("Arbor Objects"), MsgArg::Text(name ? name : ""));
      SetResult(kResultNoName);
      return;
    }
    m_pLink->Open("Object", Writer(), CRPAIF_LINK, &style);
    m_pLink->WriteCrpIDCompressed(&id);
  }
  const uint8_t flag = static_cast<uint8_t>(Field(link, 16, &tagFLTOBJECTLINK::flag));
  m_pLink->Write(&flag, 1);
  CloseInlineLink(TF_OBJECT_LINK);
}

// The two forms order their parts differently. Across corpora the query is followed by the flag
// and so needs a length before it; within this corpus the flag comes first and the query runs to
// the end of the link.
void ToCrp::QueryLink(const tagFLTQUERYLINK* link) {
  tagCRPID style = {};
  if (GetLinkStyleID(Field(link, 6, &tagFLTQUERYLINK::linkStyle), kDefaultQueryName,
                     Rgb(128, 0, 128), &style) != 0)
    return;
  const char* query = Field(link, 10, &tagFLTQUERYLINK::query);
  const uint8_t flag = static_cast<uint8_t>(Field(link, 12, &tagFLTQUERYLINK::flag));
  const uint8_t* corpusId = Field(link, 16, &tagFLTQUERYLINK::corpusId);
  const char* corpusPath = Field(link, 20, &tagFLTQUERYLINK::corpusPath);
  if (corpusId || !Empty(corpusPath)) {
    tagCRPID other = {};
    if (corpusId) memcpy(&other, corpusId, sizeof other);
    m_pLink->Open("Inter Corpus Query", Writer(), CRPAIF_LINK, &style);
    m_pLink->WriteCrpIDCompressed(&other);
    m_pLink->WriteUCLWithLen(corpusPath);
    WriteCrpLinkQuery(query, true);
    m_pLink->Write(&flag, 1);
  } else {
    m_pLink->Open("Query", Writer(), CRPAIF_LINK, &style);
    m_pLink->Write(&flag, 1);
    WriteCrpLinkQuery(query, false);
  }
  CloseInlineLink(TF_QUERY_LINK);
}

void ToCrp::EndNoteLink(const tagFLTENDNOTE* note, const char* styleName) {
  tagCRPID style = {};
  if (GetLinkStyleID(styleName, kDefaultEndNoteName, Rgb(128, 128, 0), &style) != 0) return;
  m_pLink->Open("End Note", Writer(), CRPAIF_LINK, &style);
  // Both sizes are present only if the record reaches offsets 8 and 10; one that is absent or 0
  // becomes 2880, as for popups.
  for (uint16_t size :
       {Field(note, 8, &tagFLTENDNOTE::width), Field(note, 10, &tagFLTENDNOTE::height)}) {
    if (!size) size = 2880;
    const uint8_t bytes[2] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    m_pLink->Write(bytes, 2);
  }
  const char* title = Field(note, 6, &tagFLTENDNOTE::title);
  char fallback[128];
  if (Empty(title)) {
    LoadMessageText(m_pSession->ToolSession(), kDefaultEndNoteName, fallback, sizeof fallback);
    title = fallback;
  }
  m_pLink->WriteNameWithLen(title);
  // Written last and without a length, so the query takes up the rest of the link.
  WriteCrpLinkQuery(Field(note, 14, &tagFLTENDNOTE::query), false);
  CloseInlineLink(TF_ENDNOTE_LINK);
}

// Logs a query message with the query and the text of its error.
static void LogQuery(CFltSession* session, uint32_t message, const char* query, uint16_t error) {
  // Stays empty when the error is 0, as for a query that is only too long.
  char reason[256] = "";
  if (error)
    LoadMessageText(session->ToolSession(), kQueryErrorText + error, reason, sizeof reason);
  session->Log(message, MsgArg::Text(query), MsgArg::Text(reason));
}

void ToCrp::WriteCrpLinkQuery(const char* text, bool withLength) {
  // Checks the text, turns older syntax into the current one if need be, encodes it and appends it
  // to m_pLink. A failure sets a result and writes nothing, and CloseInlineLink then discards the
  // whole link. A null query is treated as an empty one.
  if (!text) text = "";
  // The work buffer: six times the text and 100 more, at most the longest
  // stored form.
  const uint64_t want = 6ull * strlen(text) + 100;
  // A query of 10 characters gets 160 bytes. The sum is made in 64 bits, so that a very long text
  // cannot wrap round to a small size before the cap is applied.
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(want, kMaxStoredQuery));
  std::unique_ptr<char[]> work(new (std::nothrow) char[size]);
  // The stored form: the longest that can be kept, one byte to tell a
  // longer one, and its zero byte.
  uint32_t length = kMaxStoredQuery + 1;
  std::unique_ptr<char[]> stored(new (std::nothrow) char[length + 1]);
  if (!work || !stored) {
    OutOfMemory();
    return;
  }
  // Text the current syntax does not accept may be of the older one.
  uint16_t rc = TranslateQuery(text, work.get(), size, false);
  // An empty query is not a syntax error, so it is not tried as older syntax.
  if (rc != 0 && rc != kQueryEmpty) {
    const uint16_t older = Translate31To40(m_hCorpus, text, work.get(), size);
    if (older == 0) {
      // From here text points into the work buffer, which therefore has to live until the encoding
      // is done. If both readings fail the original text still goes to EncodeQuery, which has the
      // final word.
      text = work.get();
    } else {
      LogQuery(m_pSession, kMsgQueryUnread, text, rc);
    }
  }
  char* out = stored.get();
  // The length goes in as the room available and comes back as the length of the stored form.
  rc = EncodeQuery(m_hCorpus, text, out, &length, &ToCrp::GroupMade, this);
  // The spare byte makes this test possible: a stored form of kMaxStoredQuery + 1 bytes still fits
  // the buffer and is recognised as too long instead of being cut.
  if (rc == 1 || (rc == 0 && length > kMaxStoredQuery)) {
    LogQuery(m_pSession, kMsgQueryTooLong, text, 0);
    SetResult(kResultQueryRefused);
    return;
  }
  if (rc != 0) {
    LogQuery(m_pSession, kMsgQueryNotStored, text, rc);
    SetResult(kResultQueryRefused);
    return;
  }
  if (withLength) {
    // Low byte first: a length of 300, 0x012C, is written as 0x2C, 0x01. Two bytes suffice only
    // while kMaxStoredQuery stays within 65535.
    const uint8_t bytes[2] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    m_pLink->Write(bytes, 2);
  }
  m_pLink->Write(out, length);
}

// Passed to EncodeQuery as a plain function pointer, so the object comes back through the context
// word.
void ToCrp::GroupMade(void* context, const char* name) {
  auto* self = static_cast<ToCrp*>(context);
  self->m_pSession->Log(kMsgGroupMade, MsgArg::Text(name), MsgArg::Number(0));
}

void ToCrp::EndLink() {
  // The link may already have been ended by the start of another one or by a new record; an end
  // token after that is refused.
  if (!m_pCurrent->openLink) {
    SetResult(CRPFLT_WC_NOTALLOWED);
    return;
  }
  Element(CRPAIF_LINK, 0, 0);
  m_pCurrent->openLink = 0;
}

// ---- End of input --------------------------------------------------------------

void ToCrp::Cleanup() {
  // Nothing is left to do if Init failed or the levels are already gone, so a second call does no
  // harm.
  if (!m_pCurrent) return;
  // After an error the levels are only freed, without closing elements. A stop asked for by the
  // user or host is treated as a proper end, and the output so far is completed.
  if (m_nLastResult >= 0 || m_nLastResult == CRPFLT_ERR_STOPPED) {
    WriteLevelList();
    WriteRecordGroups();
    EndHeadingText();
    if (InTable()) {
      Element(CRPAIF_TABLEEND);
      m_pCurrent->table = 0;
    }
    // Works from the innermost level outwards. A table in an outer level can be ended only once
    // the levels above it are gone, so the test is repeated after each one. The record level
    // itself stays for the last step.
    while (m_pCurrent->outer) {
      EndUnendedPairedCodes();
      FreeLevel();
      if (InTable()) {
        Element(CRPAIF_TABLEEND);
        m_pCurrent->table = 0;
      }
    }
    // Ends what is open in the last record while its writer still exists; freeing the level below
    // then destroys that writer.
    EndUnendedPairedCodes();
  }
  while (m_pCurrent) FreeLevel();
  m_levelTable.clear();
}

}  // namespace flt
