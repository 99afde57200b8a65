// Object definitions on export: each object a record shows (inline, by an
// object, data or title-page link) or that the definition pass sends is
// written into a file of its own beside the output and announced by a
// definition token, once per output until the definitions are sent again.
// The writer is asked first whether it takes an object of that kind; it may
// choose the file name and a format and ask for the object's size by
// filling fields of the definition record. Objects of the maker's class go
// through their handler; OLE, data and other objects are copied byte for
// byte.
#include <strings.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fltapi/session.h"
#include "frtocrp/frcrp.h"
#include "frtocrp/handlerbind.h"

namespace flt {

namespace {

enum : uint32_t {
  kMsgHandlerCannotStore = 513,
  kMsgNoHandlerClass = 514,
  kMsgNoHandler = 516,
  kMsgObjectNotCopied = 517,
  kMsgHandlerFailed = 768,
  kMsgFileUnusable = 790,
};

// These are returned next to the writer's own answers. WriteObjectDefFromAif turns kNoFile into
// success and remembers an object with any other non-zero result as undefined.
enum : int16_t {
  kNotExported = 100,
  kNoFile = 116,  // the writer takes the object's tokens without a file
};

constexpr char kMakerClass[] = "Arbor Objects";
constexpr char kOleClass[] = "Ole";
// A corpus whose version is below this is never asked for an object's class; its objects take the
// maker path.
constexpr uint16_t kNewerCorpus = 1024;
constexpr uint32_t kNameLimit = 128;

// The maker and 3.1 kinds are also arithmetic: 1078 plus the kind gives the definition token, so 7
// sends 1085 and 9 sends 1087. Changing either value changes the token.
constexpr uint16_t kKindMaker = 7;
constexpr uint16_t kKindOle = 8;
constexpr uint16_t kKind31 = 9;

// A text property of the object, at most limit bytes (0: its whole size),
// always terminated. False when it cannot be read.
bool ReadTextProperty(HCRPCORPUS corpus, const tagCRPID& id, const char* name, std::string* out,
                      uint32_t limit = kNameLimit) {
  uint32_t size = limit;
  if (!limit && CRP_GETPROPERTYSIZEA(corpus, &id, CRP_OWNER_OBJECT, name, &size) != 0) return false;
  // The spare zero byte keeps the text terminated even when the property fills the whole size.
  std::string buffer(size + 1, '\0');
  uint32_t read = 0;
  if (CRP_READPROPERTYA(corpus, &id, CRP_OWNER_OBJECT, name, buffer.data(), 0, size, &read) != 0)
    return false;
  // Cuts at the first zero byte or at the bytes read, whichever comes first. A stored "ab" with
  // its terminator reads as 3 bytes and becomes a string of length 2.
  buffer.resize(strnlen(buffer.data(), read));
  *out = buffer;
  return true;
}

tagFLTOBJECTDEF NewDefinition() {
  tagFLTOBJECTDEF def = {};
  def.size = CRPFLT_OBJECTDEF_SIZE;
  return def;
}

// The "SZE" property when it reads with exactly 4 bytes.
bool StoredSize(HCRPCORPUS corpus, const tagCRPID& id, tagFLTOBJECTDEF* def) {
  uint8_t size[4] = {};
  uint32_t read = 0;
  if (CRP_READPROPERTYA(corpus, &id, CRP_OWNER_OBJECT, "SZE", size, 0, sizeof size, &read) != 0 ||
      read != sizeof size)
    return false;
  // Both words are stored low byte first: the bytes 40 01 F0 00 (hex) give width 0x0140 = 320 and
  // height 0x00F0 = 240.
  def->width = static_cast<uint16_t>(size[0] | (size[1] << 8));
  def->height = static_cast<uint16_t>(size[2] | (size[3] << 8));
  return true;
}

// The object's properties as one list: one block per entry with the
// value followed by the terminated name.
struct PropertyList {
  // The entries hold raw pointers into these blocks and to each other, so the list must outlive
  // every use of Head(), and a copy's entries would still point into the original.
  std::vector<std::string> blocks;
  std::vector<uint32_t> sizes;
  std::vector<tagFLTOBJECTPROPERTY> entries;
  const tagFLTOBJECTPROPERTY* Head() const { return entries.empty() ? nullptr : &entries[0]; }
};

// A name whose size cannot be read is skipped; a value that cannot be read
// ends the walk after its entry.
void CreateObjectPropertyList(HCRPCORPUS corpus, const tagCRPID& id, PropertyList* list) {
  HCRPITERATOR it = nullptr;
  if (CRP_CREATEPROPERTYITERATORA(corpus, &id, CRP_OWNER_OBJECT, "*", &it) != 0 || !it) return;
  char name[CRP_NAME_SIZE] = {};
  tagCRPID none = {};
  for (uint16_t rc = CRP_FIRSTA(it, name, &none); rc == 0; rc = CRP_NEXTA(it, name, &none)) {
    name[CRP_NAME_SIZE - 1] = '\0';
    uint32_t size = 0;
    if (CRP_GETPROPERTYSIZEA(corpus, &id, CRP_OWNER_OBJECT, name, &size) != 0) continue;
    // For a 4-byte value named "SZE" the block is 4 + 3 + 1 = 8 bytes, with the name starting at
    // offset 4. The value has no terminator of its own, so readers must go by valueSize.
    std::string block(size + strlen(name) + 1, '\0');
    uint32_t read = 0;
    const bool ok =
        CRP_READPROPERTYA(corpus, &id, CRP_OWNER_OBJECT, name, block.data(), 0, size, &read) == 0;
    // Copies the name without its terminator; the zero fill of the block already supplies it.
    memcpy(block.data() + size, name, strlen(name));
    list->blocks.push_back(std::move(block));
    list->sizes.push_back(size);
    if (!ok) break;
  }
  CRP_DESTROYITERATOR(it);
  // The entries point into the blocks, which no longer move.
  list->entries.resize(list->blocks.size());
  // Pointers are taken only after the last push_back: a short string can keep its characters
  // inside the string object, so growing the vector would move them. The entries are sized
  // beforehand for the same reason, as next points at a neighbour.
  for (size_t i = 0; i < list->blocks.size(); ++i) {
    tagFLTOBJECTPROPERTY& entry = list->entries[i];
    entry.value = list->blocks[i].data();
    entry.valueSize = list->sizes[i];
    entry.name = list->blocks[i].data() + list->sizes[i];
    entry.next = i + 1 < list->blocks.size() ? &list->entries[i + 1] : nullptr;
  }
}

}  // namespace

// Settles the file an object is written to and registers it under its owner. On success
// def->dataFile points into storage, so storage must stay alive and unchanged until the definition
// token has been written. On failure the reason has been logged and the caller must not write a
// file.
bool FrCrp::ResolveFileName(const char* name, const tagCRPID& id, tagFLTOBJECTDEF* def,
                            std::string* storage) {
  std::vector<std::pair<std::string, tagCRPID>>& files = m_objectFiles->files;
  if (def->dataFile && *def->dataFile) {
    // Names are compared as absolute paths without "." and "..".
    std::error_code error;
    const std::string wanted =
        std::filesystem::absolute(def->dataFile, error).lexically_normal().string();
    // When no absolute path can be formed, the name is compared exactly as the writer gave it.
    const std::string key = error ? std::string(def->dataFile) : wanted;
    bool known = false;
    for (const auto& [taken, owner] : files) {
      if (taken != key) continue;
      // The same object may be written to its file again, but a second object choosing that name
      // is refused, since it would overwrite the first one's data. With "a.obj" held by object 1,
      // object 1 passes and object 2 gets false.
      known = memcmp(&owner, &id, sizeof id) == 0;
      if (known) break;
      m_session->Log(kMsgFileUnusable, MsgArg::Text(def->dataFile), MsgArg::Text(name));
      return false;
    }
    *storage = def->dataFile;
    if (!known) files.emplace_back(key, id);
  } else {
    const std::string& output = m_session->FirstOutputName();
    const size_t slash = output.rfind('/');
    // An output of "out/doc.x" gives the folder "out"; a bare "doc.x" gives an empty folder.
    const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash);
    *storage = CreateUniqueObjectFile(folder, &m_objectFiles->counter);
    if (storage->empty()) {
      m_session->Log(kMsgFileUnusable, MsgArg::Text("TempAFF#.obj"), MsgArg::Text(name));
      return false;
    }
    std::error_code error;
    const std::string made = std::filesystem::absolute(*storage, error).lexically_normal().string();
    // Generated names are registered too, so a writer cannot later choose the same path for
    // another object.
    files.emplace_back(error ? *storage : made, id);
  }
  def->dataFile = storage->c_str();
  return true;
}

// Last step for objects that are copied byte for byte, called once the writer has accepted the
// object. The file is complete before the token goes out, so the writer can open it while handling
// the definition. The result is the writer's answer to that token.
int16_t FrCrp::CopyAndDefine(TFCODE code, const void* data, const char* name,
                             const char* objectClass, const tagCRPID& id, tagFLTOBJECTDEF* def,
                             uint32_t message) {
  std::string file;
  if (!ResolveFileName(name, id, def, &file)) return kNotExported;
  if (CopyObjectToFile(m_session, m_corpus, &id, file.c_str()) != 0) {
    // The message decides its first argument: kMsgHandlerFailed carries the client library's error
    // text, any other message the object's name.
    m_session->Log(message, MsgArg::Text(message == kMsgHandlerFailed ? CRP_GETERRORA() : name),
                   MsgArg::Text(objectClass));
    return kNotExported;
  }
  return Write(code, data, reinterpret_cast<uintptr_t>(def));
}

// Makes sure an object is defined before a record refers to it. It returns 0 when the definition
// was accepted now or earlier, and then kind tells the caller which token to use. Both callers
// pass kind as 0, and the test for the OLE kind further down relies on that.
int16_t FrCrp::WriteObjectDefFromAif(const char* name, const tagCRPID& id, uint16_t* kind) {
  // Checked before the other sets, because a failed object is in one of those as well and would
  // otherwise count as defined.
  if (m_undefinedObjects.Contains(id)) return kNotExported;
  int16_t rc = 0;
  if (m_version >= kNewerCorpus) {
    char objectClass[CRP_NAME_SIZE] = {};
    const uint16_t got = CRP_GETOBJECTCLASSA(m_corpus, &id, objectClass);
    if (got != 0) return static_cast<int16_t>(got);
    objectClass[CRP_NAME_SIZE - 1] = '\0';
    // The client library gives class names in its own case.
    if (strcasecmp(objectClass, kOleClass) == 0) {
      *kind = kKindOle;
      if (!m_oleObjects.Contains(id)) {
        // The object is added before the attempt. If the attempt fails, the undefined set
        // overrides this entry on the next call.
        if (m_oleObjects.Add(id) != 0) return CRPFLT_ERR_NOMEMORY;
        rc = WriteOleObjectDef(name, objectClass, id);
      }
    } else if (strcasecmp(objectClass, kMakerClass) != 0) {
      // An object of another class enters none of the sets, so each later reference to it comes
      // back here with the same result.
      return CRPFLT_WC_NOTHANDLED;
    }
  }
  if (*kind != kKindOle) {
    // No question is put to the writer for a repeated object, so the kind is taken from
    // m_accepts31 instead of from an answer.
    if (m_makerObjects.Contains(id)) {
      *kind = m_accepts31 ? kKind31 : kKindMaker;
      return 0;
    }
    if (m_makerObjects.Add(id) != 0) return CRPFLT_ERR_NOMEMORY;
    rc = WriteArborObjectDef(name, id, kind);
  }
  // The writer wants the tokens but no file, so the object counts as defined and its references
  // are still sent.
  if (rc == kNoFile) return 0;
  if (rc != 0 && m_undefinedObjects.Add(id) != 0) return CRPFLT_ERR_NOMEMORY;
  return rc;
}

// Reads the handler class, binds its library, asks the writer, then stores the object through the
// handler and sends the definition. Without a handler, an object that holds OLE data is copied
// instead. The definition record points into the local strings, so they have to live until the
// last Write. A result of kNoFile is passed up for the caller to translate.
int16_t FrCrp::WriteArborObjectDef(const char* name, const tagCRPID& id, uint16_t* kind) {
  char hnd[kNameLimit + 1] = {};
  uint32_t hndLength = 0;
  const uint16_t hndRead =
      CRP_READPROPERTYA(m_corpus, &id, CRP_OWNER_OBJECT, "HND", hnd, 0, kNameLimit, &hndLength);
  if (hndRead != 0) {
    LogClientError(kMsgNoHandlerClass, name);
    return static_cast<int16_t>(hndRead);
  }
  const std::string handlerClass(hnd, strnlen(hnd, hndLength));
  tagFLTOBJECTDEF def = NewDefinition();
  def.handlerClass = handlerClass.c_str();
  std::string linkedPath, sourceFile, file;

  // Asks the writer: the 3.1 form first, then the maker's class.
  auto ask = [&]() -> int16_t {
    // The writer answers and fills in the same record: file name, format and the wish for a size
    // are read from def afterwards.
    int16_t answer = Write(TF_OK_31_OBJECT, name, reinterpret_cast<uintptr_t>(&def));
    if (answer == 0 || answer == kNoFile) {
      *kind = kKind31;
      return answer;
    }
    // Only "not handled" leads to the second question; a refusal or an error is final and leaves
    // kind untouched.
    if (answer != CRPFLT_WC_NOTHANDLED) return answer;
    answer = Write(TF_OK_ARBOR_OBJECT, name, reinterpret_cast<uintptr_t>(&def));
    if (answer == 0 || answer == kNoFile) *kind = kKindMaker;
    return answer;
  };

  HandlerLibrary library = nullptr;
  // On 0 the library is loaded, and each path out from here on has to unload it.
  const int16_t bound = ObjMgr_GetDll(m_session, handlerClass.c_str(), &library);
  int16_t rc = kNotExported;
  if (bound == 0) {
    // Tested before the writer is asked, so it never accepts an object that the handler cannot
    // write.
    if (!ObjMgr_IsStoreToFileSupported(library)) {
      m_session->Log(kMsgHandlerCannotStore, MsgArg::Text(handlerClass.c_str()),
                     MsgArg::Text(name));
      ObjMgr_UnloadDll(library);
      return kNotExported;
    }
    // A zero kind word: the object links to an outside file whose path
    // follows in an 80-byte field. The path is handed on only when it names
    // a regular file; the handler writes nothing for it.
    uint8_t head[2 + kLinkedPathField] = {};
    bool linked = false;
    // If these bytes cannot be read, the object is treated as not linked and is stored through its
    // handler.
    if (ReadObjectBytes(m_corpus, &id, sizeof head, head) == 0 &&
        LinkedObjectPath(head, sizeof head, &linkedPath)) {
      if (!IsReadableRegularFile(linkedPath.c_str())) {
        m_session->Log(kMsgFileUnusable, MsgArg::Text(linkedPath.c_str()), MsgArg::Text(name));
        ObjMgr_UnloadDll(library);
        return kNotExported;
      }
      linked = true;
      def.dataFile = linkedPath.c_str();
      def.sourceFile = linkedPath.c_str();
      def.flags = CRPFLT_OBJ_LINKED;
    }
    // A linked object already has its source path. The limit of 0 reads the property at its full
    // size, so a long path is not held to the 128-byte name limit.
    if (!def.sourceFile && ReadTextProperty(m_corpus, id, "OFN", &sourceFile, 0))
      def.sourceFile = sourceFile.c_str();
    rc = ask();
    if (rc == 0) {
      // Runs after the question because the writer sets the size flag in its answer. A stored size
      // is passed on even when it was not asked for; the handler is consulted only when none is
      // stored and the writer wants one. If that fails too, the fields are left as they were.
      if (!StoredSize(m_corpus, id, &def) && (def.flags & CRPFLT_OBJ_WANTSIZE)) {
        int16_t w = 0, h = 0;
        if (ObjMgr_GetSize(m_corpus, library, &id, &w, &h) == 0) {
          def.width = static_cast<uint16_t>(w);
          def.height = static_cast<uint16_t>(h);
        }
      }
      // A linked object skips both the naming and the storing: its data file is the outside file
      // itself, which must not be overwritten or registered as output.
      if (!linked && !ResolveFileName(name, id, &def, &file)) {
        rc = kNotExported;
      } else if (!linked && ObjMgr_StoreToFile(m_corpus, library, &id, def.formatName, def.dataFile,
                                               nullptr, 0) != 0) {
        // The error text is fetched through the library, so this has to come before the unload.
        m_session->Log(kMsgHandlerFailed, MsgArg::Text(ObjMgr_GetError(library)),
                       MsgArg::Text(handlerClass.c_str()));
        rc = kNotExported;
      } else {
        rc = Write(static_cast<TFCODE>(1078 + *kind), name, reinterpret_cast<uintptr_t>(&def));
      }
    }
    ObjMgr_UnloadDll(library);
    return rc;
  }
  if (bound == kBindNoHandler && IsArborObjectOle(m_corpus, &id)) {
    def.flags = CRPFLT_OBJ_OLEINMAKER;
    rc = ask();
    if (rc != 0) return rc;
    // With no handler there is nothing to ask for the size, so a writer that wants it does not get
    // the object.
    if (def.flags & CRPFLT_OBJ_WANTSIZE) return kNotExported;
    return CopyAndDefine(static_cast<TFCODE>(1078 + *kind), name, name, handlerClass.c_str(), id,
                         &def, kMsgHandlerFailed);
  }
  // Other binding failures return without a message from here.
  if (bound == kBindNoHandler)
    m_session->Log(kMsgNoHandler, MsgArg::Text(handlerClass.c_str()), MsgArg::Text(name));
  return kNotExported;
}

int16_t FrCrp::WriteOleObjectDef(const char* name, const char* objectClass, const tagCRPID& id) {
  tagFLTOBJECTDEF def = NewDefinition();
  def.formatName = "OLE";
  uint8_t version[2] = {};
  uint32_t read = 0;
  // The version is required, and an object without exactly 2 bytes of it is dropped before the
  // writer is asked. The two flags below are optional, and a missing one counts as not set.
  if (CRP_READPROPERTYA(m_corpus, &id, CRP_OWNER_OBJECT, "VERSION", version, 0, 2, &read) != 0 ||
      read != 2)
    return kNotExported;
  def.oleVersion = static_cast<uint16_t>(version[0] | (version[1] << 8));
  uint8_t flag = 0;
  if (CRP_READPROPERTYA(m_corpus, &id, CRP_OWNER_OBJECT, "LINKED", &flag, 0, 1, &read) == 0 &&
      read == 1 && flag)
    def.flags |= CRPFLT_OBJ_LINKED;
  flag = 0;
  if (CRP_READPROPERTYA(m_corpus, &id, CRP_OWNER_OBJECT, "ICONIC", &flag, 0, 1, &read) == 0 &&
      read == 1 && flag)
    def.flags |= CRPFLT_OBJ_ICON;
  const int16_t answer = Write(TF_OK_OLE_OBJECT, name, reinterpret_cast<uintptr_t>(&def));
  if (answer != 0) return answer;
  return CopyAndDefine(TF_DEFINE_OLE_OBJECT, name, name, objectClass, id, &def,
                       kMsgObjectNotCopied);
}

int16_t FrCrp::WriteDataLinkObjectDef(const char* name, const char* objectClass,
                                      const tagCRPID& id) {
  tagFLTOBJECTDEF def = NewDefinition();
  std::string source, type;
  if (ReadTextProperty(m_corpus, id, "NME", &source)) def.sourceFile = source.c_str();
  if (ReadTextProperty(m_corpus, id, "TYP", &type)) def.handlerClass = type.c_str();
  // One record serves both the question and the definition, so the writer sees the same class and
  // name each time.
  tagFLTOBJECTNAME record = {CRPFLT_OBJECTNAME_SIZE, objectClass, name};
  const int16_t answer = Write(TF_OK_CLASS_OBJECT, &record, reinterpret_cast<uintptr_t>(&def));
  if (answer != 0) return answer;
  return CopyAndDefine(TF_DEFINE_CLASS_OBJECT, &record, name, objectClass, id, &def,
                       kMsgObjectNotCopied);
}

int16_t FrCrp::WriteClassObjectDef(const char* name, const char* objectClass, const tagCRPID& id) {
  tagFLTOBJECTDEF def = NewDefinition();
  std::string source;
  if (ReadTextProperty(m_corpus, id, "OFN", &source, 0)) def.sourceFile = source.c_str();
  tagFLTOBJECTNAME record = {CRPFLT_OBJECTNAME_SIZE, objectClass, name};
  const int16_t answer = Write(TF_OK_CLASS_OBJECT, &record, reinterpret_cast<uintptr_t>(&def));
  if (answer != 0) return answer;
  // Built only after the writer has accepted, which spares a refused object the walk over its
  // properties. The list must stay in scope until CopyAndDefine returns, because def points into
  // it.
  PropertyList properties;
  CreateObjectPropertyList(m_corpus, id, &properties);
  def.properties = properties.Head();
  return CopyAndDefine(TF_DEFINE_CLASS_OBJECT, &record, name, objectClass, id, &def,
                       kMsgObjectNotCopied);
}

// Sends the definitions of all objects of one class through the given routine. An object whose id
// cannot be found is logged and skipped, and the walk goes on.
void FrCrp::WriteAllObjectDefs(const char* objectClass, ObjectDefRoutine routine) {
  HCRPITERATOR it = nullptr;
  if (CRP_CREATEOBJECTITERATORA(m_corpus, objectClass, "*", &it) != 0 || !it) return;
  char name[CRP_NAME_SIZE] = {};
  tagCRPID none = {};
  for (uint16_t rc = CRP_FIRSTA(it, name, &none); rc == 0; rc = CRP_NEXTA(it, name, &none)) {
    name[CRP_NAME_SIZE - 1] = '\0';
    tagCRPID id = {};
    if (CRP_GETOBJECTIDA(m_corpus, objectClass, name, &id) != 0) {
      LogClientError(kMsgObjectUnread);
      continue;
    }
    const int16_t result = (this->*routine)(name, objectClass, id);
    // These results end the walk for the whole class; any other result concerns a single object
    // and moves on to the next. Leaving by break still reaches the call that frees the iterator.
    if (result < 0 || result == CRPFLT_WC_NOTALLOWED || result == CRPFLT_WC_NOTHANDLED ||
        result == 115)
      break;
  }
  CRP_DESTROYITERATOR(it);
}

void FrCrp::SendInlineObject(const tagCRPID* id, const void* picture) {
  char name[CRP_NAME_SIZE] = {};
  if (!id || CRP_GETOBJECTNAMEA(m_corpus, id, name) != 0) {
    LogClientError(kMsgObjectUnread);
    return;
  }
  name[CRP_NAME_SIZE - 1] = '\0';
  uint16_t kind = 0;
  // The definition must come first; if it fails, no token for the object is written.
  if (WriteObjectDefFromAif(name, *id, &kind) != 0) return;
  // The picture's address travels in the length argument of the token, so it is a pointer and not
  // a byte count.
  const auto length = reinterpret_cast<uintptr_t>(picture);
  if (kind == kKind31) {
    std::string handlerClass;
    // The 3.1 token names the handler class as well, so it is read again here; if that fails, the
    // object is left out.
    if (!ReadTextProperty(m_corpus, *id, "HND", &handlerClass)) return;
    tagFLTOBJECTNAME record = {CRPFLT_OBJECTNAME_SIZE, handlerClass.c_str(), name};
    Write(TF_31_OBJECT, &record, length);
  } else {
    Write(kind == kKindOle ? TF_OLE_OBJECT : TF_ARBOR_OBJECT, name, length);
  }
}

void FrCrp::SendTitlePage() {
  tagCRPID id = {};
  uint32_t read = 0;
  static const tagCRPID zero = {};
  // A property that is missing, of the wrong size or all zero means the corpus has no title page,
  // which is not logged.
  if (CRP_READPROPERTYA(m_corpus, nullptr, CRP_OWNER_CORPUS, "TPG", &id, 0, sizeof id, &read) !=
          0 ||
      read != sizeof id || memcmp(&id, &zero, sizeof id) == 0)
    return;
  char name[CRP_NAME_SIZE] = {};
  if (CRP_GETOBJECTNAMEA(m_corpus, &id, name) != 0) {
    LogClientError(kMsgObjectUnread);
    return;
  }
  name[CRP_NAME_SIZE - 1] = '\0';
  uint16_t kind = 0;
  // The title page uses one token for all kinds, so kind is needed only for the call.
  if (WriteObjectDefFromAif(name, id, &kind) == 0) Write(TF_TITLE_PAGE, name, 0);
}

}  // namespace flt
