/*
 * Turns plain function calls into message records. A stub builds a zeroed record with Message,
 * fills in the arguments, posts it with PostAMessage under the code of the operation, and answers
 * a nonzero code as it came. Results travel back either in fields of the record, copied to the
 * caller after a successful post, or through caller pointers carried in it. The stubs keep no
 * state between calls; the handle in the record's head says which session, connection, record or
 * resource is meant.
 */
#include "server3/engine/stubs.h"

namespace v3 {

namespace {

// `length` is a number given by the caller and not sizeof(T), because one struct can serve
// messages of different lengths: AEMSG_CORPUSOUT is posted with 16 and with 12, AEMSG_CLOSE with
// 12 and 14. `m{}` clears the record, so a stub sets only the fields its message needs.
template <typename T>
T Message(uint16_t length, void* handle) {
  T m{};
  m.head.length = length;
  m.head.handle = handle;
  return m;
}

// Posts an open or new-corpus record; the new connection on success.
uint16_t PostOpen(uint16_t code, AEMSG_CORPUSOPEN& m, HNDLCORPUS** connection) {
  // Only the code of the post decides here. The status in the head is left to the caller, and of
  // the callers only AECORPUSOPEN looks at it.
  const uint16_t rc = PostAMessage(code, &m);
  if (rc) return rc;
  *connection = static_cast<HNDLCORPUS*>(m.newHandle);
  return 0;
}

// `out` carries no size, so the variable behind it must be as wide as what the given message
// writes.
uint16_t SendOut(uint16_t code, HNDLCORPUS* connection, void* out) {
  auto m = Message<AEMSG_CORPUSOUT>(16, connection);
  m.out = out;
  return PostAMessage(code, &m);
}

}  // namespace

// `*connection` is cleared first, so a failed post leaves it null; the pointer itself must not be
// null. After a successful post the answer is the status in the head, so a nonzero answer can come
// together with a connection that has been set.
uint16_t AECORPUSOPEN(HNDLSERVER* session, const char* path, const char* application,
                      const char* user, const char* password, uint16_t openMode,
                      AEMASTERPROC masterProc, uint32_t masterContext, HNDLCORPUS** connection) {
  *connection = nullptr;
  auto m = Message<AEMSG_CORPUSOPEN>(62, session);
  m.masterProc = masterProc;
  m.masterContext = masterContext;
  m.path = path;
  m.application = application;
  m.openMode = openMode;
  m.user = user;
  m.password = password;
  m.create = 0;
  const uint16_t code = PostOpen(kAeCorpusOpen, m, connection);
  return code ? code : m.head.status;
}

// Uses the same record as AECORPUSOPEN with `create` set, plus the language fields. The caller
// can't choose the open mode or the user: they are fixed at 2 and OWNER. The status in the head is
// not passed on.
uint16_t AECORPUSNEW(HNDLSERVER* session, const char* path, const char* application,
                     uint16_t languageNumber, const char* languageName, uint32_t languageFlags,
                     HNDLCORPUS** connection) {
  *connection = nullptr;
  auto m = Message<AEMSG_CORPUSOPEN>(62, session);
  m.path = path;
  m.application = application;
  m.languageNumber = languageNumber;
  m.languageName = languageName;
  m.languageFlags = languageFlags;
  m.openMode = 2;
  m.user = "OWNER";
  m.password = "";
  m.create = 1;
  return PostOpen(kAeCorpusNew, m, connection);
}

// The head holds the master's connection here, where AECORPUSNEW puts the session. `shadow` and
// `title` are set by this stub alone; the language fields stay zero.
uint16_t AESHADOWNEW(HNDLCORPUS* master, const char* title, const char* path,
                     const char* application, HNDLCORPUS** connection) {
  *connection = nullptr;
  auto m = Message<AEMSG_CORPUSOPEN>(62, master);
  m.title = title;
  m.path = path;
  m.application = application;
  m.openMode = 2;
  m.user = "OWNER";
  m.password = "";
  m.create = 1;
  m.shadow = 1;
  return PostOpen(kAeShadowNew, m, connection);
}

uint16_t AECORPUSCLOSE(HNDLCORPUS* connection) {
  auto m = Message<AEMSG_CORPUSOUT>(12, connection);
  // Only the head is posted, in keeping with the length of 12; the `out` field of the struct is
  // not part of this message.
  return PostAMessage(kAeCorpusClose, &m.head);
}

uint16_t AECORPUSINFO(HNDLCORPUS* connection, AECORPUSINFOBLOCK* info) {
  auto m = Message<AEMSG_CORPUSINFO>(16, connection);
  m.info = info;
  return PostAMessage(kAeCorpusInfo, &m);
}

uint16_t AEFIELDIDGET(HNDLCORPUS* connection, const char* name, uint16_t type, uint32_t* id) {
  auto m = Message<AEMSG_FIELDIDGET>(22, connection);
  m.name = name;
  // Kind 1 is taken by groups (see AEGROUPIDGET), so field types start at 2: type 0 is sent as
  // kind 2, type 1 as kind 3.
  m.kind = static_cast<uint16_t>(type + 2);
  const uint16_t code = PostAMessage(kAeFieldIdGet, &m);
  if (code) return code;
  if (id) *id = m.id;
  return 0;
}

// `skip` goes both ways: its value is sent, and the one left in the record is written back after
// success. A null `skip` sends 0 and drops the result; on failure `*skip` keeps the value it had.
// The other list stubs that take a `skip` follow the same rule.
uint16_t AELEVELLIST(HNDLCORPUS* connection, const char* start, const char* pattern, int16_t* skip,
                     uint16_t direction, AELEVELLISTPROC proc, void* data) {
  auto m = Message<AEMSG_LEVELLIST>(32, connection);
  m.start = start;
  m.pattern = pattern;
  m.skip = skip ? *skip : 0;
  m.direction = direction;
  m.proc = proc;
  m.data = data;
  const uint16_t code = PostAMessage(kAeLevelList, &m);
  if (code) return code;
  if (skip) *skip = m.skip;
  return 0;
}

uint16_t AERECORDVERSIONGET(HNDLCORPUS* connection, const void* tumbler, uint32_t* version) {
  auto m = Message<AEMSG_RECORDVERSIONGET>(20, connection);
  m.tumbler = tumbler;
  const uint16_t code = PostAMessage(kAeRecordVersionGet, &m);
  if (code) return code;
  if (version) *version = m.version;
  return 0;
}

uint16_t AESECURITYGLOBALPRIVGET(HNDLCORPUS* connection, const char* name, uint16_t group,
                                 uint32_t* privileges, uint32_t* groupPrivileges,
                                 uint16_t* status) {
  auto m = Message<AEMSG_GLOBALPRIVGET>(26, connection);
  m.name = name;
  // Any nonzero `group` becomes kind 1 and zero becomes kind 2. This is not the numbering of field
  // kinds used by AEFIELDIDGET.
  m.kind = group ? 1 : 2;
  const uint16_t code = PostAMessage(kAeGlobalPrivGet, &m);
  if (code) return code;
  if (privileges) *privileges = m.privileges;
  if (groupPrivileges) *groupPrivileges = m.groupPrivileges;
  // The status goes out through its own pointer and the call still answers 0, unlike AECORPUSOPEN,
  // which returns it.
  if (status) *status = m.head.status;
  return 0;
}

uint16_t AECACHEREFRESH(HNDLCORPUS* connection) {
  auto m = Message<AEMSG_CORPUSOUT>(12, connection);
  return PostAMessage(kAeCacheRefresh, &m.head);
}

uint16_t AECORPUSVERSIONGET(HNDLCORPUS* connection, uint32_t* revision) {
  // The message writes into a local, so the caller may pass null, and on failure `*revision` keeps
  // its old value.
  uint32_t value = 0;
  const uint16_t code = SendOut(kAeCorpusVersionGet, connection, &value);
  if (code == 0 && revision) *revision = value;
  return code;
}

uint16_t AECORPUSFILEVERSIONGET(HNDLCORPUS* connection, uint16_t* version) {
  // The local is 16 bits wide, where AECORPUSVERSIONGET has 32; the untyped `out` pointer would
  // not show a mix-up of the two.
  uint16_t value = 0;
  const uint16_t code = SendOut(kAeCorpusFileVersionGet, connection, &value);
  if (code == 0 && version) *version = value;
  return code;
}

// `id` must have room for 16 bytes, or be null. It is filled only after success, so a failed call
// leaves no half-written id.
uint16_t AECORPUSIDGET(HNDLCORPUS* connection, uint8_t* id) {
  uint8_t value[16] = {};
  const uint16_t code = SendOut(kAeCorpusIdGet, connection, value);
  if (code == 0 && id) {
    for (int i = 0; i < 16; ++i) id[i] = value[i];
  }
  return code;
}

// The caller's buffer goes into the message directly, without the local copy and the null check of
// the stubs above.
uint16_t AECLIENTDATAGET(HNDLCORPUS* connection, uint8_t* data) {
  return SendOut(kAeClientDataGet, connection, data);
}

// Groups share the message of fields and are told apart by kind 1 alone.
uint16_t AEGROUPIDGET(HNDLCORPUS* connection, const char* name, uint32_t* id) {
  auto m = Message<AEMSG_FIELDIDGET>(22, connection);
  m.name = name;
  m.kind = 1;
  const uint16_t code = PostAMessage(kAeFieldIdGet, &m);
  if (code) return code;
  if (id) *id = m.id;
  return 0;
}

uint16_t AEGROUPNAMEGET(HNDLCORPUS* connection, uint32_t id, char* name) {
  auto m = Message<AEMSG_FIELDNAMEGET>(22, connection);
  m.id = id;
  m.name = name;
  // The kind is an input here, while AEFIELDNAMEGET leaves it at zero and reads it back.
  m.kind = 1;
  return PostAMessage(kAeFieldNameGet, &m);
}

namespace {

// Shared by AEGROUPLIST and AEFIELDLIST, which differ in the `kind` and `typeFilter` they pass.
// `kind` is expected in the numbering of the message, so the caller has already added the 2 for
// field types.
uint16_t FieldList(HNDLCORPUS* connection, const char* start, const char* pattern, uint16_t kind,
                   uint16_t typeFilter, int16_t* skip, uint16_t direction, AEFIELDLISTPROC proc,
                   void* data) {
  auto m = Message<AEMSG_FIELDLIST>(36, connection);
  m.start = start;
  m.pattern = pattern;
  m.typeFilter = typeFilter;
  m.kind = kind;
  m.skip = skip ? *skip : 0;
  m.direction = direction;
  m.proc = proc;
  m.data = data;
  const uint16_t code = PostAMessage(kAeFieldList, &m);
  if (code) return code;
  if (skip) *skip = m.skip;
  return 0;
}

// One record layout serves two messages: `message` decides whether `id` and the listing belong to
// kAeFieldTermList or kAeReferenceList.
uint16_t TermList(uint16_t message, HNDLCORPUS* connection, uint32_t id, const char* start,
                  const char* pattern, int16_t* skip, uint16_t direction, AETERMLISTPROC proc,
                  void* data) {
  auto m = Message<AEMSG_TERMLIST>(38, connection);
  m.id = id;
  m.start = start;
  m.pattern = pattern;
  m.skip = skip ? *skip : 0;
  m.direction = direction;
  m.proc = proc;
  m.data = data;
  const uint16_t code = PostAMessage(message, &m);
  if (code) return code;
  if (skip) *skip = m.skip;
  return 0;
}

}  // namespace

uint16_t AEGROUPLIST(HNDLCORPUS* connection, const char* start, const char* pattern, int16_t* skip,
                     uint16_t direction, AEFIELDLISTPROC proc, void* data) {
  return FieldList(connection, start, pattern, 1, 0, skip, direction, proc, data);
}

// `picture` is a buffer handed over in the record, while type and flags come back as fields and
// are copied out only after success, each only if asked for.
uint16_t AEFIELDINFO(HNDLCORPUS* connection, uint32_t id, uint16_t* type, uint16_t* flags,
                     char* picture) {
  auto m = Message<AEMSG_FIELDINFO>(24, connection);
  m.id = id;
  m.picture = picture;
  const uint16_t code = PostAMessage(kAeFieldInfo, &m);
  if (code) return code;
  if (type) *type = m.type;
  if (flags) *flags = m.flags;
  return 0;
}

// As in AEFIELDIDGET, 2 is added to the type, so type 1 lists kind 3.
uint16_t AEFIELDLIST(HNDLCORPUS* connection, const char* start, const char* pattern, uint16_t type,
                     uint16_t typeFilter, int16_t* skip, uint16_t direction, AEFIELDLISTPROC proc,
                     void* data) {
  return FieldList(connection, start, pattern, static_cast<uint16_t>(type + 2), typeFilter, skip,
                   direction, proc, data);
}

uint16_t AEFIELDNAMEGET(HNDLCORPUS* connection, uint32_t id, char* name, uint16_t* kind) {
  auto m = Message<AEMSG_FIELDNAMEGET>(22, connection);
  m.id = id;
  m.name = name;
  const uint16_t code = PostAMessage(kAeFieldNameGet, &m);
  if (code) return code;
  // The kind is handed back as the message has it, without taking off the 2 that AEFIELDIDGET adds
  // to a type.
  if (kind) *kind = m.kind;
  return 0;
}

uint16_t AEFIELDTERMLIST(HNDLCORPUS* connection, uint32_t field, const char* start,
                         const char* pattern, int16_t* skip, uint16_t direction,
                         AETERMLISTPROC proc, void* data) {
  return TermList(kAeFieldTermList, connection, field, start, pattern, skip, direction, proc, data);
}

uint16_t AEREFERENCELIST(HNDLCORPUS* connection, uint32_t id, const char* start,
                         const char* pattern, int16_t* skip, uint16_t direction,
                         AETERMLISTPROC proc, void* data) {
  return TermList(kAeReferenceList, connection, id, start, pattern, skip, direction, proc, data);
}

uint16_t AELEVELIDGET(HNDLCORPUS* connection, const char* name, uint32_t* id) {
  auto m = Message<AEMSG_LEVELIDGET>(20, connection);
  m.name = name;
  const uint16_t code = PostAMessage(kAeLevelIdGet, &m);
  if (code) return code;
  if (id) *id = m.id;
  return 0;
}

// No length is sent along with `name`, so the caller must provide a buffer large enough for any
// level name.
uint16_t AELEVELNAMEGET(HNDLCORPUS* connection, uint32_t id, char* name) {
  auto m = Message<AEMSG_LEVELNAMEGET>(20, connection);
  m.name = name;
  m.id = id;
  return PostAMessage(kAeLevelNameGet, &m);
}

// The class is sent with the name, and the id is written only after success.
uint16_t AERESOURCEIDGET(HNDLCORPUS* connection, const char* name, uint16_t resourceClass,
                         uint32_t* id) {
  auto m = Message<AEMSG_RESOURCEIDGET>(22, connection);
  m.name = name;
  m.resourceClass = resourceClass;
  const uint16_t code = PostAMessage(kAeResourceIdGet, &m);
  if (code) return code;
  if (id) *id = m.id;
  return 0;
}

uint16_t AERESOURCEINFO(HNDLCORPUS* connection, uint32_t id, uint32_t* size,
                        uint16_t* compression) {
  auto m = Message<AEMSG_RESOURCEINFO>(22, connection);
  m.id = id;
  const uint16_t code = PostAMessage(kAeResourceInfo, &m);
  if (code) return code;
  if (size) *size = m.size;
  if (compression) *compression = m.compression;
  return 0;
}

uint16_t AERESOURCELIST(HNDLCORPUS* connection, const char* start, const char* pattern,
                        uint16_t resourceClass, int16_t* skip, uint16_t direction,
                        AERESOURCELISTPROC proc, void* data) {
  auto m = Message<AEMSG_RESOURCELIST>(34, connection);
  m.start = start;
  m.pattern = pattern;
  m.resourceClass = resourceClass;
  m.skip = skip ? *skip : 0;
  m.direction = direction;
  m.proc = proc;
  m.data = data;
  const uint16_t code = PostAMessage(kAeResourceList, &m);
  if (code) return code;
  if (skip) *skip = m.skip;
  return 0;
}

// The reverse of AERESOURCEIDGET: the class is a result here, copied out of the record, while the
// name arrives in the caller's buffer.
uint16_t AERESOURCENAMEGET(HNDLCORPUS* connection, uint32_t id, char* name,
                           uint16_t* resourceClass) {
  auto m = Message<AEMSG_RESOURCENAMEGET>(22, connection);
  m.id = id;
  m.name = name;
  const uint16_t code = PostAMessage(kAeResourceNameGet, &m);
  if (code) return code;
  if (resourceClass) *resourceClass = m.resourceClass;
  return 0;
}

// `*resource` is null after any failed call, and otherwise holds the handle that the read, seek
// and close stubs take in place of a connection.
uint16_t AERESOURCEOPEN(HNDLCORPUS* connection, uint32_t id, uint16_t mode, void** resource) {
  *resource = nullptr;
  auto m = Message<AEMSG_RESOURCEOPEN>(28, connection);
  m.id = id;
  m.mode = mode;
  const uint16_t code = PostAMessage(kAeResourceOpen, &m);
  if (code) return code;
  *resource = m.resource;
  return 0;
}

uint16_t AERESOURCEREAD(void* resource, void* buffer, uint16_t* count) {
  auto m = Message<AEMSG_READ>(18, resource);
  m.buffer = buffer;
  // The size asked for must be saved before `*count` is cleared. A failed read then reports 0
  // bytes; after success `*count` is the size in the record, so a request for 100 that finds 40
  // left can answer 40.
  m.size = *count;
  *count = 0;
  const uint16_t code = PostAMessage(kAeResourceRead, &m);
  if (code) return code;
  *count = m.size;
  return 0;
}

// `*offset` is sent and then overwritten with the offset the record holds after the post; on
// failure it keeps the value sent. It must not be null.
uint16_t AERESOURCESEEK(void* resource, int32_t* offset, uint16_t origin) {
  auto m = Message<AEMSG_RESOURCESEEK>(18, resource);
  m.offset = *offset;
  m.origin = origin;
  const uint16_t code = PostAMessage(kAeResourceSeek, &m);
  if (code) return code;
  *offset = m.offset;
  return 0;
}

uint16_t AERESOURCECLOSE(void* resource) {
  // This close sends the head alone with length 12; AERECORDCLOSE sends the same struct with
  // length 14 and one more word.
  auto m = Message<AEMSG_CLOSE>(12, resource);
  return PostAMessage(kAeResourceClose, &m.head);
}

uint16_t AECORPUSWHOAMI(HNDLCORPUS* connection, char* buffer) {
  auto m = Message<AEMSG_WHOAMI>(18, connection);
  m.buffer = buffer;
  return PostAMessage(kAeWhoAmI, &m);
}

// Addressed to a session and not to a connection, like AESERVERINFODUMP. `context` is a 32-bit
// number, so it can't carry a pointer on a 64-bit platform as the `data` of the other list stubs
// can.
uint16_t AESERVERLIST(HNDLSERVER* session, AESERVERLISTPROC proc, uint32_t context) {
  auto m = Message<AEMSG_SERVERLIST>(20, session);
  m.proc = proc;
  m.context = context;
  return PostAMessage(kAeServerList, &m);
}

uint16_t AESERVERINFODUMP(HNDLSERVER* session) {
  auto m = Message<AEMSG_CORPUSOUT>(12, session);
  return PostAMessage(kAeServerInfoDump, &m.head);
}

uint16_t AEFIELDREADVALUE(HNDLCORPUS* connection, uint32_t id, const char* text,
                          AEFIELDVALUE* value) {
  auto m = Message<AEMSG_FIELDREADVALUE>(24, connection);
  m.id = id;
  m.text = text;
  m.value = value;
  return PostAMessage(kAeFieldReadValue, &m);
}

// There is no result besides the returned code, so callers have to tell from it whether the term
// was found.
uint16_t AEFIELDTERMFIND(HNDLCORPUS* connection, uint32_t id, const char* term) {
  auto m = Message<AEMSG_FIELDTERMFIND>(22, connection);
  m.id = id;
  m.term = term;
  return PostAMessage(kAeFieldTermFind, &m);
}

uint16_t AELEVELGETRANGE(HNDLCORPUS* connection, const void* tumbler, void* end) {
  auto m = Message<AEMSG_LEVELGETRANGE>(20, connection);
  m.tumbler = tumbler;
  m.end = end;
  return PostAMessage(kAeLevelGetRange, &m);
}

// `*record` is null unless the post succeeds. The results are copied before the status is
// returned, so a nonzero answer may still come with a record set; callers must look at both.
uint16_t AERECORDOPEN(HNDLCORPUS* connection, const void* tumbler, uint16_t mode, uint32_t* levelId,
                      uint32_t* version, void** record) {
  *record = nullptr;
  auto m = Message<AEMSG_RECORDOPEN>(30, connection);
  m.tumbler = tumbler;
  m.mode = mode;
  const uint16_t code = PostAMessage(kAeRecordOpen, &m);
  if (code) return code;
  if (levelId) *levelId = m.levelId;
  if (version) *version = m.version;
  *record = m.record;
  return m.head.status;
}

// Unlike AERESOURCEREAD, a failed read leaves `*count` at the size asked for, so it says nothing
// about bytes read until the code has been checked.
uint16_t AERECORDREAD(void* record, void* buffer, uint16_t* count) {
  auto m = Message<AEMSG_READ>(18, record);
  m.buffer = buffer;
  m.size = *count;
  const uint16_t code = PostAMessage(kAeRecordRead, &m);
  if (code) return code;
  *count = m.size;
  return 0;
}

uint16_t AERECORDCLOSE(void* record, uint16_t word) {
  auto m = Message<AEMSG_CLOSE>(14, record);
  m.unused = word;
  return PostAMessage(kAeRecordClose, &m);
}

namespace {

// Serves the messages that take a tumbler and answer one 32-bit value; only the message code tells
// a level id from a persistent id.
uint16_t RecordValue(uint16_t code, HNDLCORPUS* connection, const void* tumbler, uint32_t* value) {
  auto m = Message<AEMSG_RECORDVALUE>(20, connection);
  m.tumbler = tumbler;
  const uint16_t rc = PostAMessage(code, &m);
  if (rc) return rc;
  if (value) *value = m.value;
  return 0;
}

// `proc` has lost its real type here. It has to be cast back to the type that belongs to `code`
// before it is called, since calling through the wrong function type is undefined.
uint16_t GroupRead(uint16_t code, void* record, void (*proc)(void), void* data) {
  auto m = Message<AEMSG_RECORDGROUPREAD>(20, record);
  m.proc = proc;
  m.data = data;
  return PostAMessage(code, &m);
}

// Both transaction stubs end here. `*depth` is written only after success, and may be null.
uint16_t Depth(uint16_t code, HNDLCORPUS* connection, uint16_t* depth) {
  auto m = Message<AEMSG_DEPTH>(14, connection);
  const uint16_t rc = PostAMessage(code, &m);
  if (rc) return rc;
  if (depth) *depth = m.depth;
  return 0;
}

}  // namespace

uint16_t AERECORDLEVELGET(HNDLCORPUS* connection, const void* tumbler, uint32_t* levelId) {
  return RecordValue(kAeRecordLevelGet, connection, tumbler, levelId);
}

uint16_t AERECORDPERSISTENTIDGET(HNDLCORPUS* connection, const void* tumbler,
                                 uint32_t* persistentId) {
  return RecordValue(kAeRecordPersistentIdGet, connection, tumbler, persistentId);
}

uint16_t AERECORDPARENTS(HNDLCORPUS* connection, const void* tumbler, AERECORDPARENTSPROC proc,
                         void* data) {
  auto m = Message<AEMSG_RECORDPARENTS>(24, connection);
  m.tumbler = tumbler;
  m.proc = proc;
  m.data = data;
  return PostAMessage(kAeRecordParents, &m);
}

// The opposite way to AERECORDPERSISTENTIDGET: the persistent id goes in and `tumbler` is the
// buffer for the answer, with no size sent along.
uint16_t AERECORDIDGET(HNDLCORPUS* connection, uint32_t persistentId, void* tumbler) {
  auto m = Message<AEMSG_RECORDIDGET>(20, connection);
  m.tumbler = tumbler;
  m.persistentId = persistentId;
  return PostAMessage(kAeRecordIdGet, &m);
}

uint16_t AERECORDGROUPREAD(void* record, AEGROUPREADPROC proc, void* data) {
  // AERECORDGROUPREADID makes the same cast from another callback type, so each wrapper must keep
  // its own message code with its own `proc` type.
  return GroupRead(kAeRecordGroupRead, record, reinterpret_cast<void (*)(void)>(proc), data);
}

uint16_t AERECORDGROUPREADID(void* record, AEGROUPREADIDPROC proc, void* data) {
  return GroupRead(kAeRecordGroupReadId, record, reinterpret_cast<void (*)(void)>(proc), data);
}

uint16_t AERECORDLEVELREAD(void* record, uint32_t* levelId) {
  auto m = Message<AEMSG_RECORDLEVELREAD>(16, record);
  const uint16_t code = PostAMessage(kAeRecordLevelRead, &m);
  if (code) return code;
  if (levelId) *levelId = m.levelId;
  return 0;
}

uint16_t AERESOURCEVERSIONGET(HNDLCORPUS* connection, uint32_t id, uint32_t* version) {
  auto m = Message<AEMSG_RESOURCEVERSIONGET>(20, connection);
  m.id = id;
  const uint16_t code = PostAMessage(kAeResourceVersionGet, &m);
  if (code) return code;
  if (version) *version = m.version;
  return 0;
}

// `group` is turned into kind 1 or 2 as in AESECURITYGLOBALPRIVGET, and `skip` goes both ways as
// in AELEVELLIST.
uint16_t AESECURITYNAMELIST(HNDLCORPUS* connection, const char* start, uint16_t group,
                            const char* pattern, int16_t* skip, uint16_t direction,
                            AESECURITYLISTPROC proc, void* data) {
  auto m = Message<AEMSG_SECURITYNAMELIST>(34, connection);
  m.start = start;
  m.kind = group ? 1 : 2;
  m.pattern = pattern;
  m.skip = skip ? *skip : 0;
  m.direction = direction;
  m.proc = proc;
  m.data = data;
  const uint16_t code = PostAMessage(kAeSecurityNameList, &m);
  if (code) return code;
  if (skip) *skip = m.skip;
  return 0;
}

// This listing has no start, pattern or skip, so a caller can't resume it part way as it can with
// AESECURITYNAMELIST.
uint16_t AESECURITYMEMBERSHIPLIST(HNDLCORPUS* connection, const char* name, uint16_t group,
                                  AESECURITYLISTPROC proc, void* data) {
  auto m = Message<AEMSG_SECURITYMEMBERSHIP>(26, connection);
  m.name = name;
  m.kind = group ? 1 : 2;
  m.proc = proc;
  m.data = data;
  return PostAMessage(kAeSecurityMembership, &m);
}

uint16_t AESECURITYUSERCHANGE(HNDLCORPUS* connection, const char* user, const char* password) {
  auto m = Message<AEMSG_USERCHANGE>(20, connection);
  m.user = user;
  m.password = password;
  const uint16_t code = PostAMessage(kAeUserChange, &m);
  // A post that went through can still carry a refusal in the head, so the status is returned when
  // the code is 0.
  return code ? code : m.head.status;
}

// Goes through the same record as AETRANSACTIONSTART, so both report the depth in the same way.
uint16_t AECORPUSROLLBACK(HNDLCORPUS* connection, uint16_t* depth) {
  return Depth(kAeCorpusRollback, connection, depth);
}

uint16_t AETRANSACTIONSTART(HNDLCORPUS* connection, uint16_t* depth) {
  return Depth(kAeTransactionStart, connection, depth);
}

}  // namespace v3
