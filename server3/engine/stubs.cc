#include "server3/engine/stubs.h"

namespace v3 {

namespace {

template <typename T>
T Message(uint16_t length, void* handle) {
  T m{};
  m.head.length = length;
  m.head.handle = handle;
  return m;
}

uint16_t SendOut(uint16_t code, HNDLCORPUS* connection, void* out) {
  auto m = Message<AEMSG_CORPUSOUT>(16, connection);
  m.out = out;
  return PostAMessage(code, &m);
}

}  // namespace

uint16_t AECORPUSOPEN(HNDLSERVER* session, const char* path, const char* application, const char* user,
                      const char* password, uint16_t openMode, AEMASTERPROC masterProc, uint32_t masterContext,
                      HNDLCORPUS** connection) {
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
  const uint16_t code = PostAMessage(kAeCorpusOpen, &m);
  if (code) return code;
  *connection = static_cast<HNDLCORPUS*>(m.newHandle);
  return m.head.status;
}

uint16_t AECORPUSCLOSE(HNDLCORPUS* connection) {
  auto m = Message<AEMSG_CORPUSOUT>(12, connection);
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
  m.kind = static_cast<uint16_t>(type + 2);
  const uint16_t code = PostAMessage(kAeFieldIdGet, &m);
  if (code) return code;
  if (id) *id = m.id;
  return 0;
}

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

uint16_t AESECURITYGLOBALPRIVGET(HNDLCORPUS* connection, const char* name, uint16_t group, uint32_t* privileges,
                                 uint32_t* groupPrivileges, uint16_t* status) {
  auto m = Message<AEMSG_GLOBALPRIVGET>(26, connection);
  m.name = name;
  m.kind = group ? 1 : 2;
  const uint16_t code = PostAMessage(kAeGlobalPrivGet, &m);
  if (code) return code;
  if (privileges) *privileges = m.privileges;
  if (groupPrivileges) *groupPrivileges = m.groupPrivileges;
  if (status) *status = m.head.status;
  return 0;
}

uint16_t AECACHEREFRESH(HNDLCORPUS* connection) {
  auto m = Message<AEMSG_CORPUSOUT>(12, connection);
  return PostAMessage(kAeCacheRefresh, &m.head);
}

uint16_t AECORPUSVERSIONGET(HNDLCORPUS* connection, uint32_t* revision) {
  uint32_t value = 0;
  const uint16_t code = SendOut(kAeCorpusVersionGet, connection, &value);
  if (code == 0 && revision) *revision = value;
  return code;
}

uint16_t AECORPUSFILEVERSIONGET(HNDLCORPUS* connection, uint16_t* version) {
  uint16_t value = 0;
  const uint16_t code = SendOut(kAeCorpusFileVersionGet, connection, &value);
  if (code == 0 && version) *version = value;
  return code;
}

uint16_t AECORPUSIDGET(HNDLCORPUS* connection, uint8_t* id) {
  uint8_t value[16] = {};
  const uint16_t code = SendOut(kAeCorpusIdGet, connection, value);
  if (code == 0 && id) {
    for (int i = 0; i < 16; ++i) id[i] = value[i];
  }
  return code;
}

uint16_t AECLIENTDATAGET(HNDLCORPUS* connection, uint8_t* data) { return SendOut(kAeClientDataGet, connection, data); }

}  // namespace v3
