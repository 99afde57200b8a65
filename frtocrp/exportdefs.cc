// Definitions on export: what the writer must know before the first record
// (levels, styles, fields, the reconcile option, corpus information, header
// and footer, the hit list, named popups), read through the corpus client
// library and sent as definition tokens when the output opens, and again
// (without the corpus information) when they are asked for once more.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fltapi/session.h"
#include "fltapi/toolsession.h"
#include "frtocrp/frcrp.h"
#include "shared/sif/sif.h"

namespace flt {

namespace {

// Reads each kind of definition from the corpus and hands it to the writer as tokens, with
// ParseDefCodes setting the order. ForEach walks the definitions, small structs on the stack carry
// them, and the writer's answer decides whether a walk goes on; a refusal ends that walk, not the
// kinds after it. Headers, footers and popups hold content of their own, so HandleAifObject
// replays them through the reader's cache and then puts the record state back. ReSendDefines runs
// the same sequence on a second reader.
constexpr uint16_t kCharSizeWord = 60;
// Like kCharSizeWord, this goes into the struct's size member before a read and again before the
// struct reaches the writer.
constexpr uint16_t kParaSizeWord = 238;
// A stored hit list item has its size word at 0, a value word at 2, a kind word at 4 and a field
// id from 6.
constexpr uint32_t kHitItemSize = 22;

// An all-zero id means the normal level in SendLevels, and no base definition in
// WriteCharParaStyDef.
bool AllZero(const tagCRPID& id) {
  static const tagCRPID zero = {};
  return memcmp(&id, &zero, sizeof id) == 0;
}

// Walks the items of an iterator made with pattern "*": each calls
// visit(name, id), which answers false to end the walk. A walk whose
// iterator cannot be made sends nothing.
template <typename Create, typename Visit>
void ForEach(Create create, Visit visit) {
  HCRPITERATOR it = nullptr;
  if (create("*", &it) != 0 || !it) return;
  char name[CRP_NAME_SIZE] = {};
  tagCRPID id = {};
  for (uint16_t rc = CRP_FIRSTA(it, name, &id); rc == 0; rc = CRP_NEXTA(it, name, &id)) {
    // Keeps the name terminated even if the call filled the whole buffer.
    name[CRP_NAME_SIZE - 1] = '\0';
    if (!visit(name, id)) break;
    // Cleared so that an item can never show the id of the one before it.
    id = {};
  }
  // Reached after an early break as well, so the iterator is released whichever way the walk ends.
  CRP_DESTROYITERATOR(it);
}

// The style record's based-on definition: its kind and id.
uint16_t BasedOnKind(const tagCRPSTYLE& style) {
  // The kind is the little-endian word at byte 2, right after the size word, and the id follows at
  // byte 4. Bytes 01 00 give kind 1, a level.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&style);
  return static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
}
tagCRPID BasedOnId(const tagCRPSTYLE& style) {
  tagCRPID id;
  memcpy(&id, reinterpret_cast<const uint8_t*>(&style) + 4, sizeof id);
  return id;
}

// Little-endian whatever the host: bytes 16 00 (hex) give 22.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
// sign of an int.
uint32_t Long(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A corpus property of the export corpus, whole, with a zero behind it;
// false when it cannot be read.
bool ReadCorpusProperty(HCRPCORPUS corpus, const char* name, std::string* value) {
  uint32_t size = 0;
  if (CRP_GETPROPERTYSIZEA(corpus, nullptr, CRP_OWNER_CORPUS, name, &size) != 0) return false;
  // One byte more than the property keeps a zero behind the data during the read. A property of
  // size 0 skips the read and succeeds with an empty string.
  value->assign(size + 1, '\0');
  uint32_t read = 0;
  if (size && CRP_READPROPERTYA(corpus, nullptr, CRP_OWNER_CORPUS, name, value->data(), 0, size,
                                &read) != 0)
    return false;
  // Cuts the string to the bytes actually read, which may be fewer than the size announced.
  value->resize(read);
  return true;
}

}  // namespace

// withInformation is false when definitions are sent again, which leaves out title, author,
// header, footer and the rest of SendInformation.
int16_t FrCrp::ParseDefCodes(bool withInformation) {
  m_defError = 0;
  // With definitions turned off nothing is written, but the closing step still runs, because
  // records need its placeholders and reset state.
  if (m_rejectDef) {
    InitAfterParseDefCodes();
    return 0;
  }
  StatusReport();
  SendLevels();
  // A default partition with an all-zero id is the normal level and is not announced. Fields, the
  // reconcile option and query templates below depend on the same flag.
  if (m_unrestricted) {
    tagCRPID partition = {};
    char name[CRP_NAME_SIZE] = {};
    if (CRP_GETDEFPARTITIONID(m_corpus, &partition) == 0 && !AllZero(partition) &&
        CRP_GETLEVELNAMEA(m_corpus, &partition, name) == 0)
      Write(TF_DEFAULT_PARTITION, name, 0);
  }
  SendParaStyles();
  IterateCharDef(CRP_CREATECHARSTYLEITERATORA, CRP_READCHARSTYLEA, TF_DEFINE_CHAR_STYLE);
  IterateCharDef(CRP_CREATELINKSTYLEITERATORA, CRP_READLINKSTYLEA, TF_DEFINE_LINK_STYLE);
  IterateCharDef(CRP_CREATEHIGHLIGHTERITERATORA, CRP_READHIGHLIGHTERA, TF_DEFINE_PEN);
  if (m_unrestricted) {
    SendFields();
    SendReconcileOption();
    WriteAllObjectDefs("Query Template", &FrCrp::WriteClassObjectDef);
  }
  if (withInformation && m_infoInfo != 0) SendInformation(m_infoInfo);
  SendNamedPopups();
  // Closes the definitions, so it has to follow all of them. The writer's answer is kept in
  // m_accepts31.
  m_accepts31 = Write(TF_OK_31_OBJECT, nullptr, 0) == 0;
  InitAfterParseDefCodes();
  // Passes on negative codes only; anything else counts as success.
  return m_defError < 0 ? m_defError : 0;
}

// Puts the reader into the state the first record expects: placeholders in the cache, and no text
// or heading seen yet.
void FrCrp::InitAfterParseDefCodes() {
  if (!AddPlaceholders()) m_defError = CRPFLT_ERR_NOMEMORY;
  m_state.textSeen = false;
  m_state.heading = false;
  m_state.headingOff = nullptr;
  m_definitionsSent = true;
}

void FrCrp::StatusReport() {
  char text[256] = "";
  LoadMessageText(m_toolSession, kMsgReadingCorpus, text, sizeof text);
  m_position.kind = 1;
  m_position.text = text;
  m_position.percent = 0;
  m_session->StatusUpdate(&m_position, 0);
  // The text pointed into this method's local buffer, so it must not stay in m_position after the
  // return.
  m_position.text = nullptr;
}

// Takes two passes over the levels. The first announces the names as a list and the second sends
// the styles, so a style that names another level as its base comes after the announcements.
void FrCrp::SendLevels() {
  bool first = true;
  bool listed = false;
  ForEach([&](const char* pattern,
              HCRPITERATOR* it) { return CRP_CREATELEVELITERATORA(m_corpus, pattern, it); },
          [&](const char* name, const tagCRPID&) {
            tagCRPID id = {};
            if (CRP_GETLEVELIDA(m_corpus, name, &id) != 0) return false;
            if (AllZero(id)) return true;  // the normal level is not announced
            const int16_t rc = Write(TF_ADD_LEVEL, name, 0);
            // Only the first answer decides whether the list gets its TF_END_LIST. If the first
            // level is accepted and the second refused, the list is still closed; if the first is
            // refused, or only the normal level exists, no end is sent.
            if (first) listed = rc == 0;
            first = false;
            return rc == 0;
          });
  if (listed) Write(TF_END_LIST, nullptr, 0);
  // This pass does not skip the normal level: it has a style to send although its name was not
  // announced.
  ForEach([&](const char* pattern,
              HCRPITERATOR* it) { return CRP_CREATELEVELITERATORA(m_corpus, pattern, it); },
          [&](const char* name, const tagCRPID&) {
            tagCRPID id = {};
            if (CRP_GETLEVELIDA(m_corpus, name, &id) != 0) return false;
            tagCRPSTYLE style = {};
            style.size = CRP_STYLE_SIZE;
            tagCRPPARA para = {};
            para.size = kParaSizeWord;
            tagCRPCHARA chara = {};
            chara.size = kCharSizeWord;
            if (CRP_READLEVELA(m_corpus, &id, &style, &para, &chara) != 0) return false;
            return WriteCharParaStyDef(TF_DEFINE_LEVEL_STYLE, name, style, para, chara) == 0;
          });
}

// A failed lookup, a failed read or a refused definition ends the walk and leaves the remaining
// paragraph styles unsent.
void FrCrp::SendParaStyles() {
  ForEach([&](const char* pattern,
              HCRPITERATOR* it) { return CRP_CREATEPARASTYLEITERATORA(m_corpus, pattern, it); },
          [&](const char* name, const tagCRPID&) {
            tagCRPID id = {};
            if (CRP_GETPARASTYLEIDA(m_corpus, name, &id) != 0) return false;
            tagCRPSTYLE style = {};
            style.size = CRP_STYLE_SIZE;
            tagCRPPARA para = {};
            para.size = kParaSizeWord;
            tagCRPCHARA chara = {};
            chara.size = kCharSizeWord;
            if (CRP_READPARASTYLEA(m_corpus, &id, &style, &para, &chara) != 0) return false;
            return WriteCharParaStyDef(TF_DEFINE_PARA_STYLE, name, style, para, chara) == 0;
          });
}

int16_t FrCrp::WriteCharParaStyDef(TFCODE code, const char* name, const tagCRPSTYLE& style,
                                   const tagCRPPARA& para, const tagCRPCHARA& chara) {
  tagCRPCHARA c = chara;
  c.size = kCharSizeWord;
  tagCRPPARA p = para;
  p.size = kParaSizeWord;
  // The definition points at c, p and basedOn, all locals, so its contents last only for the Write
  // call.
  tagFLTCHARPARADEF def = {};
  def.size = CRPFLT_CHARPARADEF_SIZE;
  def.charAttr = &c;
  def.paraAttr = &p;
  char basedOn[CRP_NAME_SIZE] = {};
  const uint16_t kind = BasedOnKind(style);
  const tagCRPID basedOnId = BasedOnId(style);
  // Kind 1 is a level and kind 2 a paragraph style. With another kind, a zero id or a name that
  // cannot be read, basedOnKind stays 0 and the definition goes out without a base.
  if ((kind == 1 || kind == 2) && !AllZero(basedOnId)) {
    const uint16_t rc = kind == 1 ? CRP_GETLEVELNAMEA(m_corpus, &basedOnId, basedOn)
                                  : CRP_GETPARASTYLENAMEA(m_corpus, &basedOnId, basedOn);
    if (rc == 0) {
      def.basedOnKind = kind;
      def.basedOnName = basedOn;
    }
  }
  return Write(code, name, reinterpret_cast<uintptr_t>(&def));
}

// Serves character styles, link styles and highlighters, which differ only in the create and read
// calls and the token code.
void FrCrp::IterateCharDef(uint16_t (*create)(HCRPCORPUS, const char*, HCRPITERATOR*),
                           uint16_t (*read)(HCRPCORPUS, const tagCRPID*, tagCRPCHARA*),
                           TFCODE code) {
  ForEach([&](const char* pattern, HCRPITERATOR* it) { return create(m_corpus, pattern, it); },
          [&](const char* name, const tagCRPID& listed) {
            tagCRPID id = listed;
            tagCRPCHARA chara = {};
            chara.size = kCharSizeWord;
            if (read(m_corpus, &id, &chara) != 0) return false;
            // Set again after the read, so the writer gets 60 whatever the call left there.
            chara.size = kCharSizeWord;
            tagFLTCHARDEF def = {};
            def.size = CRPFLT_CHARDEF_SIZE;
            def.charAttr = &chara;
            return Write(code, name, reinterpret_cast<uintptr_t>(&def)) == 0;
          });
}

void FrCrp::SendFields() {
  ForEach(
      [&](const char* pattern, HCRPITERATOR* it) {
        return CRP_CREATEFIELDITERATORA(m_corpus, pattern, it);
      },
      [&](const char* name, const tagCRPID&) {
        tagCRPID id = {};
        if (CRP_GETFIELDIDA(m_corpus, name, &id) != 0) return false;
        tagCRPCHARA chara = {};
        chara.size = kCharSizeWord;
        uint16_t pictureIndex = 0;
        uint16_t type = 0;
        uint16_t options = 0;
        if (CRP_READFIELDA(m_corpus, &id, &chara, &pictureIndex) != 0 ||
            CRP_GETFIELDTYPE(m_corpus, &id, &type) != 0 ||
            CRP_GETFIELDINDEXOPTIONS(m_corpus, &id, &options) != 0)
          return false;
        chara.size = kCharSizeWord;
        char picture[CRP_NAME_SIZE] = {};
        // Type 1 sends an empty picture without asking. For other types a picture that cannot be
        // read falls back to picture 0, and then to an empty one. If index 5 fails, index 0 is
        // tried; if index 0 itself fails, there is no second try.
        if (type != 1 && CRP_GETFIELDPICTUREA(m_corpus, type, pictureIndex, picture, 0, 0) != 0) {
          picture[0] = '\0';
          if (pictureIndex != 0 && CRP_GETFIELDPICTUREA(m_corpus, type, 0, picture, 0, 0) != 0)
            picture[0] = '\0';
        }
        tagFLTFIELDDEF def = {};
        def.size = CRPFLT_FIELDDEF_SIZE;
        def.charAttr = &chara;
        def.fieldType = type;
        def.indexOptions = options;
        def.picture = picture;
        return Write(TF_DEFINE_FIELD, name, reinterpret_cast<uintptr_t>(&def)) == 0;
      });
}

void FrCrp::SendReconcileOption() {
  uint8_t bytes[8] = {};
  uint32_t read = 0;
  if (CRP_READPROPERTYA(m_corpus, nullptr, CRP_OWNER_CORPUS, "RECONCILE", bytes, 0, sizeof bytes,
                        &read) != 0)
    return;
  uint32_t size = 0;
  // Both checks are needed. A property of 12 bytes would also fill the buffer with 8, and only its
  // stored size shows that it is too long.
  if (read != sizeof bytes ||
      CRP_GETPROPERTYSIZEA(m_corpus, nullptr, CRP_OWNER_CORPUS, "RECONCILE", &size) != 0 ||
      size != sizeof bytes)
    return;
  tagFLTRECONCILE option = {};
  option.value16 = Word(bytes);
  // The second value starts at byte 4; bytes 2 and 3 are not used.
  option.value32 = Long(bytes + 4);
  Write(TF_RECONCILE_OPTION, &option, 0);
}

void FrCrp::SendInformation(uint16_t infoInfo) {
  std::string title;
  uint32_t size = 0;
  if (CRP_GETPROPERTYSIZEA(m_corpus, nullptr, CRP_OWNER_CORPUS, "TTL", &size) == 0 && size > 0 &&
      ReadCorpusProperty(m_corpus, "TTL", &title))
    Write(TF_TITLE, title.c_str(), 0);
  char date[CRP_NAME_SIZE] = {};
  // An infoInfo of 2 leaves out the revision date alone. The caller already skips this method for
  // 0.
  if (infoInfo != 2 && CRP_GETREVDATEA(m_corpus, date) == 0 && date[0]) Write(TF_REV_DATE, date, 0);
  WriteInfoInfo("ATH", TF_AUTHOR);
  WriteInfoInfo("SBJ", TF_SUBJECT);
  WriteInfoInfo("ABS", TF_ABSTRACT);
  WriteInfoInfo("CMM", TF_REMARK);
  WriteInfoInfo("QRY", TF_DEFAULT_QUERY);
  HandleAifObject("Header", "Page Layout", TF_HEADER, TF_END_HEADER);
  HandleAifObject("Footer", "Page Layout", TF_FOOTER, TF_END_FOOTER);
  SendTitlePage();
  if (m_unrestricted) SendHitList();
}

void FrCrp::WriteInfoInfo(const char* property, TFCODE code) {
  uint32_t size = 0;
  // A property of fewer than two bytes counts as empty and produces no tokens at all.
  if (CRP_GETPROPERTYSIZEA(m_corpus, nullptr, CRP_OWNER_CORPUS, property, &size) != 0 || size < 2)
    return;
  if (Write(code, nullptr, 0) != 0) return;
  std::string text;
  if (ReadCorpusProperty(m_corpus, property, &text)) WriteInfoResString(text.c_str());
  // The end token carries the start code as its length, which tells the writer which resource
  // ends. It is sent even if the text could not be read, since the start was accepted.
  Write(TF_END_RESOURCE, nullptr, code);
}

// Splits text into runs, tabs and line ends. "ab", a tab, "c", CR LF and "d" give text of length
// 2, a tab, text, one line end and text. Two line feeds give two line ends. Other characters below
// 32 are dropped. Bytes are read unsigned, so those from 128 up count as text.
void FrCrp::WriteInfoResString(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    if (*p >= 32) {
      const unsigned char* run = p;
      while (*p >= 32) ++p;
      Write(TF_TEXT, run, static_cast<uintptr_t>(p - run));
      continue;
    }
    if (*p == '\t') {
      Write(TF_TAB, nullptr, 0);
    } else if (*p == '\r' || *p == '\n') {
      // A line feed after a carriage return (or the other way round) ends
      // the same line.
      if ((p[1] == '\r' || p[1] == '\n') && p[1] != *p) ++p;
      Write(TF_END_LINE, nullptr, 0);
    }
    ++p;
  }
}

void FrCrp::SendHitList() {
  std::string items;
  if (!ReadCorpusProperty(m_corpus, "HIT", &items)) return;
  const size_t n = items.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(items.data());
  // The list must be whole items, and the first must state the size 22; 44 bytes make two entries.
  // Testing for 0 first means Word has bytes to read.
  if (n == 0 || n % kHitItemSize != 0 || Word(bytes) != kHitItemSize) return;
  const size_t count = n / kHitItemSize;
  std::vector<tagFLTHITLISTENTRY> entries(count);
  // Allocated in full beforehand, because the entries keep pointers into it until the Write below.
  std::vector<char> names(count * CRP_NAME_SIZE, '\0');
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* item = bytes + i * kHitItemSize;
    tagFLTHITLISTENTRY& e = entries[i];
    e.size = CRPFLT_HITLISTENTRY_SIZE;
    e.value = Word(item + 2);
    e.kind = Word(item + 4);
    e.fieldName = nullptr;
    // Only kind 3 names a field; other kinds keep a null name. If the lookup fails, the name is
    // empty rather than null.
    if (e.kind == 3) {
      tagCRPID field;
      memcpy(&field, item + 6, sizeof field);
      char* name = &names[i * CRP_NAME_SIZE];
      if (CRP_GETFIELDNAMEA(m_corpus, &field, name) != 0) name[0] = '\0';
      e.fieldName = name;
    }
  }
  // The length here is the number of entries, not of bytes.
  Write(TF_PROPERTY_HITLIST, entries.data(), static_cast<uintptr_t>(count));
}

void FrCrp::SendNamedPopups() {
  ForEach(
      [&](const char* pattern, HCRPITERATOR* it) {
        return CRP_CREATEOBJECTITERATORA(m_corpus, "Named Popup", pattern, it);
      },
      [&](const char* name, const tagCRPID&) {
        tagCRPID id = {};
        if (CRP_GETOBJECTIDA(m_corpus, "Named Popup", name, &id) != 0) {
          LogClientError(kMsgObjectUnread);
          // A popup that cannot be looked up is logged and skipped, and the walk goes on.
          return true;
        }
        const int16_t rc =
            HandleAifObject(name, "Named Popup", TF_DEFINE_NAMED_POPUP, TF_END_NAMED_POPUP);
        // Ends the walk on an error or on one of the listed answers; other positive answers move
        // on to the next popup.
        return !(rc < 0 || rc == CRPFLT_WC_NOTALLOWED || rc == CRPFLT_WC_NOTHANDLED || rc == 115);
      });
}

int16_t FrCrp::HandleAifObject(const char* name, const char* objectClass, TFCODE start,
                               TFCODE end) {
  tagCRPID id = {};
  // An absent object is no error: nothing is sent, so a corpus without a header or footer passes
  // through quietly.
  if (CRP_GETOBJECTIDA(m_corpus, objectClass, name, &id) != 0) return 0;
  int16_t rc;
  if (start == TF_DEFINE_NAMED_POPUP) {
    uint8_t size[4] = {};
    uint32_t read = 0;
    // A failed or short read clears all four bytes, so width and height are both 0 and not half
    // filled.
    if (CRP_READPROPERTYA(m_corpus, &id, CRP_OWNER_OBJECT, "SZE", size, 0, sizeof size, &read) !=
            0 ||
        read != sizeof size)
      memset(size, 0, sizeof size);
    tagFLTNAMEDPOPUP popup = {};
    popup.size = CRPFLT_NAMEDPOPUP_SIZE;
    popup.name = name;
    popup.width = Word(size);
    popup.height = Word(size + 2);
    rc = Write(start, &popup, 0);
  } else {
    rc = Write(start, nullptr, 0);
  }
  // A refused start sends neither content nor end token, and the answer goes back to the caller.
  if (rc != 0) return rc;
  // The object's content is cached behind what the cache holds now (a
  // record may be under way) and cut off again once it is sent.
  RaiseNesting();
  // Replaying the object changes the record state, the pending flag and the cache, so all three
  // are noted here and put back before returning.
  const FrCrpRecordState saved = m_state;
  const bool pending = m_pending;
  CacheNode* const tail = m_tail;
  ClearState();
  if (!AddPlaceholders()) {
    m_defError = CRPFLT_ERR_NOMEMORY;
    CutCache(tail);
    m_state = saved;
    m_pending = pending;
    LowerNesting();
    return 0;
  }
  HCRPOBJECT object = nullptr;
  if (CRP_OPENOBJECT(m_corpus, &id, CRP_OBJECT_READ4, &object) == 0) {
    tagCRPREAD source = {};
    // Returns 0 on a failed read, the same answer as for the end of the data. count is 16 bits
    // wide, so n fits the return type.
    source.read = [](tagCRPREAD* s, void* buffer, uint16_t count) -> uint16_t {
      uint32_t n = 0;
      if (CRP_READOBJECT(s->source.object, buffer, count, &n) != 0) return 0;
      return static_cast<uint16_t>(n);
    };
    source.source.object = object;
    CRP_READAIF(&source, ReplayProc, this);
    CRP_CLOSEOBJECT(object);
    // CRP_READAIF has run the content through ReplayProc, and this sends what lies behind tail,
    // leaving earlier cached content alone.
    SendCachedAfter(tail);
  } else {
    LogClientError(kMsgObjectUnread);
  }
  CutCache(tail);
  m_state = saved;
  m_pending = pending;
  // Written even when the object could not be opened, because the writer has already accepted the
  // start token.
  Write(end, nullptr, 0);
  LowerNesting();
  return 0;
}

// A second reader sends the definitions because ParseDefCodes ends by resetting the record state,
// and this reader may be in the middle of a record.
int16_t FrCrp::ReSendDefines() {
  auto* second = new FrCrp(m_session, "ReSendDefs");
  if (!second) return CRPFLT_ERR_NOMEMORY;
  int16_t rc = second->Init();
  if (rc == 0) {
    // Lives to the end of this block, so it covers both Bind and ParseDefCodes and is gone before
    // the second reader is deleted.
    CFltSession::ReaderAside aside(m_session);
    second->Bind(m_corpus, m_writeCode, m_writeInstance);
    // It writes where this reader was bound to write, while that lasts,
    // and into the same output's files.
    second->m_chainEpoch = m_chainEpoch;
    second->m_objectFiles = m_objectFiles;
    rc = second->ParseDefCodes(false);
  }
  delete second;
  // This reader's object lists are emptied whether or not the second reader succeeded.
  m_makerObjects.Clear();
  m_oleObjects.Clear();
  m_dataObjects.Clear();
  m_undefinedObjects.Clear();
  return rc;
}

}  // namespace flt
