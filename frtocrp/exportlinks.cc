// The link exporter: each link kind's target read from data block 1 (never
// past its length) and sent as the kind's own token; popup and note text
// replayed into the reader and sent between its start and end tokens;
// stored queries decoded with the current names (and older text rewritten
// for writers that do not take it).
#include "frtocrp/exportlinks.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fltapi/session.h"
#include "fltapi/toolsession.h"
#include "frtocrp/frcrp.h"
#include "frtocrp/querytrans.h"
#include "platform/corpusfolders.h"

namespace flt {
namespace {

// Popup text inside popup text is replayed this deep at most; deeper
// popups go out without their text.
constexpr unsigned kMaxPopupNesting = 8;
unsigned g_popupDepth = 0;

// Reads data block 1 front to back; what is asked past its end reads as
// zero or empty.
class Block {
 public:
  explicit Block(const tagCRPLINKA* link)
      : m_p(link->data), m_end(link->data ? link->data + link->dataLength : nullptr) {}

  size_t Left() const { return static_cast<size_t>(m_end - m_p); }
  uint8_t U8() { return Left() >= 1 ? *m_p++ : (m_p = m_end, 0); }
  uint16_t U16() {
    if (Left() < 2) {
      m_p = m_end;
      return 0;
    }
    const uint16_t v = static_cast<uint16_t>(m_p[0] | (m_p[1] << 8));
    m_p += 2;
    return v;
  }
  // A compact id: false (the id zeroed) when the block holds none here.
  bool Id(tagCRPID* id) {
    *id = {};
    const uint8_t first = Left() ? *m_p : 0;
    const size_t n = first >= 1 && first <= 0x11 ? first : first == 0x12 ? CRP_COMPACTID_MAX : 0;
    if (!n || n > Left()) {
      m_p = m_end;
      return false;
    }
    unsigned char bytes[CRP_COMPACTID_MAX + 1] = {};
    memcpy(bytes, m_p, n);
    m_p += n;
    return CRP_DECOMPRESSID(bytes, id) != nullptr;
  }
  // A text of n bytes (or what is left), of which at most max are used.
  std::string Text(size_t n, size_t max) {
    n = std::min(n, Left());
    std::string out(reinterpret_cast<const char*>(m_p),
                    strnlen(reinterpret_cast<const char*>(m_p), std::min(n, max)));
    m_p += n;
    return out;
  }
  std::string Text16(size_t max = 511) { return Text(U16(), max); }
  std::string Text8(size_t max = 127) { return Text(U8(), max); }
  std::string Rest(size_t max = SIZE_MAX) { return Text(Left(), max); }
  // The rest as bytes (a stored query may hold zero-free bytes of any value).
  const uint8_t* Here() const { return m_p; }
  void Skip(size_t n) { m_p += std::min(n, Left()); }

 private:
  const uint8_t* m_p;
  const uint8_t* m_end;
};

bool Is(const tagCRPLINKA* link, const char* kind) { return strcasecmp(link->type, kind) == 0; }

const char* Ptr(const std::string& s) { return s.c_str(); }

constexpr uint32_t kMsgQueryUntranslated = 519;

// The folder of the exported corpus file (its real path), where other
// corpora may be opened unless the setting names other folders; empty when
// the client library cannot tell the corpus's path.
std::string OwnFolder(FrCrp* reader) {
  char path[CRP_PATH_SIZE] = {};
  if (CRP_GETCORPUSPATHA(reader->Corpus(), path) != 0 || !path[0]) return std::string();
  char real[PATH_MAX];
  if (!realpath(path, real)) return std::string();
  char* slash = strrchr(real, '/');
  if (!slash) return std::string();
  return slash == real ? std::string("/") : std::string(real, static_cast<size_t>(slash - real));
}

// The user-level text of a stored query (length bytes at stored) for the
// writer: decoded with the names of the corpus the locator names (opened
// only inside the allowed folders, without a pass phrase, read only, and
// closed again), else of the exported corpus; rewritten from the older
// syntax for a writer that takes only the current one.
std::string DecodedQuery(FrCrp* reader, const uint8_t* stored, size_t length,
                         const std::string& locator) {
  const std::string asStored(reinterpret_cast<const char*>(stored),
                             strnlen(reinterpret_cast<const char*>(stored), length));
  HCRPCORPUS corpus = reader->Corpus();
  HCRPCORPUS other = nullptr;
  if (!locator.empty()) {
    const std::string path = plat::AllowedCorpusPath(locator.c_str(), OwnFolder(reader));
    HCRPSESSION session = nullptr;
    if (!path.empty() && CRP_GETSESSION(reader->Corpus(), &session) == 0) {
      tagCRPOPENOPTIONSA block = {};
      block.size = CRP_OPENBLOCK_SIZE;
      block.access = 1;  // read only, and no pass phrase
      if (CRP_OPENCORPUSA(session, path.c_str(), &block, &other) == 0)
        corpus = other;
      else
        other = nullptr;
    }
  }
  // Current names may be much longer than the stored ones: a text that
  // does not fit is decoded again with four times the room, up to the
  // longest form, and else with the names as stored.
  std::string text = asStored;
  uint64_t decodeRoom = 6ull * length + 100;
  for (HCRPCORPUS names = corpus;;) {
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(decodeRoom, kMaxStoredQuery));
    std::unique_ptr<char[]> out(new (std::nothrow) char[size]);
    if (!out) {
      reader->SetDefinitionError(CRPFLT_ERR_NOMEMORY);
      if (other) CRP_CLOSECORPUS(other);
      return asStored;
    }
    const uint16_t rc = DecodeQuery(names, stored, static_cast<uint32_t>(length), out.get(), size,
                                    reader->OlderCorpus());
    if (rc == 0) {
      text = out.get();
      break;
    }
    if (rc != kQueryDecodeFull || (size == kMaxStoredQuery && !names)) break;
    if (size == kMaxStoredQuery) {
      names = nullptr;
    } else {
      decodeRoom *= 4;
    }
  }
  if (other) CRP_CLOSECORPUS(other);
  if (reader->OlderCorpus() && !reader->Accepts31()) {
    // Each try four times the room of the last, up to the longest form.
    uint64_t room = 2ull * length + 800;
    for (;;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(room, kMaxStoredQuery));
      std::unique_ptr<char[]> translated(new (std::nothrow) char[n]);
      if (!translated) break;
      const uint16_t rc = Translate31To40(reader->Corpus(), text.c_str(), translated.get(), n);
      if (rc == 0) {
        text = translated.get();
        break;
      }
      if (rc != kQuery31Full || n == kMaxStoredQuery) {
        char reason[256] = "";
        LoadMessageText(reader->Session()->ToolSession(), kQueryErrorText + rc, reason,
                        sizeof reason);
        reader->Session()->Log(kMsgQueryUntranslated, MsgArg::Text(text.c_str()),
                               MsgArg::Text(reason));
        break;
      }
      room *= 4;
    }
  }
  return text;
}

void HandlePopup(FrCrp* reader, const tagCRPLINKA* link, TFCODE start, TFCODE end,
                 const char* style) {
  Block b(link);
  const uint16_t width = b.U16();
  const uint16_t height = b.U16();
  const std::string title = b.Rest(127);
  FrCrpRecordState saved = reader->State();
  reader->ClearState();
  reader->RaiseNesting();
  ++g_popupDepth;
  CacheNode* tail = reader->CacheTail();
  uint16_t rc = reader->AddPlaceholders() ? 0 : 1;
  if (rc == 0 && link->target && link->targetLength && g_popupDepth <= kMaxPopupNesting)
    rc = reader->Replay(link->target, link->targetLength);
  if (rc == 0) {
    char field[CRP_NAME_SIZE] = "";
    if (reader->State().popupFieldSet &&
        CRP_GETFIELDNAMEA(reader->Corpus(), &reader->State().popupField, field) != 0)
      field[0] = '\0';
    if (start == TF_POPUP_LINK) {
      tagFLTPOPUP popup = {};
      popup.size = CRPFLT_POPUP_SIZE;
      popup.linkStyle = style;
      popup.title = title.c_str();
      popup.width = width;
      popup.height = height;
      popup.fieldName = field;
      reader->Write(TF_POPUP_LINK, &popup, 0);
    } else {
      tagFLTNOTE note = {};
      note.size = CRPFLT_NOTE_SIZE;
      note.title = title.c_str();
      note.width = width;
      note.height = height;
      note.fieldName = field;
      reader->Write(TF_NOTE, &note, 0);
    }
    if (tail && tail->next) reader->SendCachedAif(tail->next);
  }
  reader->CutCache(tail);
  reader->State() = saved;
  --g_popupDepth;
  reader->LowerNesting();
  reader->Write(end, nullptr, 0);
}

}  // namespace

void ExportLink(FrCrp* reader, const tagCRPLINKA* link, const tagCRPID* style) {
  char styleName[CRP_NAME_SIZE] = {};
  if (!style || CRP_GETLINKSTYLENAMEA(reader->Corpus(), style, styleName) != 0) {
    memcpy(styleName, link->type, sizeof styleName);
    styleName[sizeof styleName - 1] = '\0';
  }
  HCRPCORPUS corpus = reader->Corpus();
  const uintptr_t styleLength = reinterpret_cast<uintptr_t>(styleName);
  Block b(link);
  tagCRPID id = {};
  char name[CRP_NAME_SIZE] = {};

  if (Is(link, "Jump")) {
    if (!b.Id(&id) || CRP_GETDESTINATIONNAMEA(corpus, &id, name) != 0) {
      reader->LogClientError(kMsgDestinationUnread);
      return;
    }
    tagFLTJUMPLINK jump = {};
    jump.size = CRPFLT_JUMPLINK_SIZE;
    jump.linkStyle = styleName;
    jump.destination = name;
    reader->Write(TF_JUMP_LINK, &jump, 0);
  } else if (Is(link, "Inter Corpus Jump")) {
    b.Id(&id);
    const std::string locator = b.Text16();
    const std::string destination = b.Text8();
    tagFLTJUMPLINK jump = {};
    jump.size = CRPFLT_JUMPLINK_SIZE;
    jump.linkStyle = styleName;
    jump.destination = Ptr(destination);
    jump.corpusId = reinterpret_cast<const uint8_t*>(&id);
    jump.corpusPath = Ptr(locator);
    reader->Write(TF_JUMP_LINK, &jump, 0);
  } else if (Is(link, "Query")) {
    const uint8_t flag = b.U8();
    const std::string query = DecodedQuery(reader, b.Here(), b.Left(), std::string());
    tagFLTQUERYLINK q = {};
    q.size = CRPFLT_QUERYLINK_SIZE;
    q.linkStyle = styleName;
    q.query = Ptr(query);
    q.flag = flag;
    reader->Write(TF_QUERY_LINK, &q, 0);
  } else if (Is(link, "Inter Corpus Query")) {
    b.Id(&id);
    const std::string locator = b.Text16();
    const size_t length = b.U16();
    // The flag is the block's last byte; the query lies before it.
    const size_t left = b.Left();
    const uint8_t flag = left ? b.Here()[left - 1] : 0;
    const std::string query =
        DecodedQuery(reader, b.Here(), std::min(length, left ? left - 1 : 0), locator);
    tagFLTQUERYLINK q = {};
    q.size = CRPFLT_QUERYLINK_SIZE;
    q.linkStyle = styleName;
    q.query = Ptr(query);
    q.flag = flag;
    q.corpusId = reinterpret_cast<const uint8_t*>(&id);
    q.corpusPath = Ptr(locator);
    reader->Write(TF_QUERY_LINK, &q, 0);
  } else if (Is(link, "Popup")) {
    HandlePopup(reader, link, TF_POPUP_LINK, TF_START_LINK_TEXT, styleName);
  } else if (Is(link, "Object")) {
    b.Id(&id);
    const uint8_t flag = b.U8();
    char objectClass[CRP_NAME_SIZE + 1] = {};
    uint32_t size = CRP_NAME_SIZE;
    uint16_t rc = CRP_GETOBJECTNAMEA(corpus, &id, name);
    if (rc == 0 && reader->Accepts31()) {
      rc = CRP_READPROPERTYA(corpus, &id, 1, "HND", objectClass, 0, CRP_NAME_SIZE, &size);
    } else if (rc == 0) {
      rc = CRP_GETOBJECTCLASSA(corpus, &id, objectClass);
    }
    if (rc != 0) {
      reader->LogClientError(kMsgObjectUnread);
      return;
    }
    uint16_t kind = 0;
    if (reader->WriteObjectDefFromAif(name, id, &kind) != 0) return;
    tagFLTOBJECTLINK o = {};
    o.size = CRPFLT_OBJECTLINK_SIZE;
    o.linkStyle = styleName;
    o.objectName = name;
    o.className = objectClass;
    o.flag = flag;
    reader->Write(TF_OBJECT_LINK, &o, 0);
  } else if (Is(link, "Inter Corpus Object")) {
    b.Id(&id);
    const std::string locator = b.Text16();
    std::string objectClass = b.Text8();
    if (objectClass.empty()) objectClass = "Arbor Objects";
    const std::string objectName = b.Text8();
    tagFLTOBJECTLINK o = {};
    o.size = CRPFLT_OBJECTLINK_SIZE;
    o.linkStyle = styleName;
    o.objectName = Ptr(objectName);
    o.className = Ptr(objectClass);
    o.flag = b.U8();
    o.corpusId = reinterpret_cast<const uint8_t*>(&id);
    o.corpusPath = Ptr(locator);
    reader->Write(TF_OBJECT_LINK, &o, 0);
  } else if (Is(link, "Program")) {
    const std::string command = b.Rest();
    tagFLTPROGRAMLINK program = {};
    program.size = CRPFLT_PROGRAMLINK_SIZE;
    program.linkStyle = styleName;
    program.command = Ptr(command);
    reader->Write(TF_PROGRAM_LINK, &program, 0);
  } else if (Is(link, "Data")) {
    if (!b.Id(&id) || CRP_GETOBJECTNAMEA(corpus, &id, name) != 0) {
      reader->LogClientError(kMsgObjectUnread);
      return;
    }
    // An object whose definition failed loses every link to it, not only
    // the first.
    if (reader->UndefinedObjects().Contains(id)) return;
    if (!reader->DataLinkObjects().Contains(id)) {
      if (reader->DataLinkObjects().Add(id) != 0) {
        reader->SetDefinitionError(CRPFLT_ERR_NOMEMORY);
        return;
      }
      if (reader->WriteDataLinkObjectDef(name, "Data", id) != 0) {
        if (reader->UndefinedObjects().Add(id) != 0)
          reader->SetDefinitionError(CRPFLT_ERR_NOMEMORY);
        return;
      }
    }
    reader->Write(TF_DATA_LINK, name, styleLength);
  } else if (Is(link, "End Note")) {
    const uint16_t width = b.U16();
    const uint16_t height = b.U16();
    const std::string title = b.Text8();
    const std::string query = DecodedQuery(reader, b.Here(), b.Left(), std::string());
    tagFLTENDNOTE note = {};
    note.size = CRPFLT_ENDNOTE_SIZE;
    note.title = Ptr(title);
    note.width = width;
    note.height = height;
    note.query = Ptr(query);
    reader->Write(TF_ENDNOTE_LINK, &note, styleLength);
  } else if (Is(link, "Named Popup")) {
    if (!b.Id(&id) || CRP_GETOBJECTNAMEA(corpus, &id, name) != 0) {
      reader->LogClientError(kMsgObjectUnread);
      return;
    }
    reader->Write(TF_NAMED_POPUP_LINK, name, styleLength);
  } else if (Is(link, "Script") || Is(link, "Command") || Is(link, "Web")) {
    const TFCODE code = Is(link, "Script")    ? TF_SCRIPT_LINK
                        : Is(link, "Command") ? TF_COMMAND_LINK
                                              : TF_WWW_URL_LINK;
    const std::string text = b.Rest();
    reader->Write(code, Ptr(text), styleLength);
  } else {
    reader->Write(TFX_CRPLINK, link, styleLength);
  }
}

void ExportNote(FrCrp* reader, const tagCRPLINKA* link) {
  if (Is(link, "Popup")) HandlePopup(reader, link, TF_NOTE, TF_END_NOTE, nullptr);
}

bool ExportNestedField(FrCrp* reader, uintptr_t start, const tagCRPID* field) {
  FrCrpRecordState& state = reader->State();
  if (!state.popupFieldSet) {
    if (!start) return false;
    state.popupFieldSet = true;
    state.popupField = *field;
    return true;
  }
  return memcmp(&state.popupField, field, sizeof *field) == 0;
}

}  // namespace flt
