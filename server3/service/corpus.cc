/*
 * Runs one corpus over one engine connection: opens it, answers questions about its levels,
 * revision and files, and takes everything down at the end. Open has to come first, since the
 * requests to the engine go through the connection it stores, and it lists the levels before it
 * reads the default partition, which is looked up in that list. Refresh empties the caches, has
 * the engine renew its view and lists the levels again. Engine codes mostly go through Check,
 * which raises; a few requests have an answer for failure instead, such as no default partition or
 * no shadow.
 */
#include "server3/service/corpus.h"

#include <cstdlib>
#include <cstring>

#include "server3/engine/stubs.h"
#include "server3/service/binder.h"
#include "server3/service/object.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "shared/exception.h"
#include "shared/options.h"

namespace v3 {

namespace {

// The built-in fields: the hidden text field (class 1) and the fields of
// classes 4 to 7 with empty names.
constexpr char kTextFieldName[] = "\x01txt";
constexpr uint16_t kBuiltinClasses[5] = {1, 4, 5, 6, 7};

// Answers 0 even when the list is full, so levels past the 256th are left out without an error.
uint16_t AppendLevel(const char*, uint32_t id, int16_t, void* data) {
  auto* levels = static_cast<std::vector<uint32_t>*>(data);
  if (levels->size() < CCorpus::kMaxLevels) levels->push_back(id);
  return 0;
}

}  // namespace

CCorpus::CCorpus(CSession* session, const char* path, uint32_t clientParameter)
    : m_session(session), m_path(path ? path : ""), m_clientParameter(clientParameter) {}

CCorpus::~CCorpus() {
  // Open objects close their engine resources before the connection goes.
  while (!m_objects.empty()) {
    // The pointer leaves the list before the delete, so the list never holds an object that is
    // being destroyed and the loop shrinks whatever the destructor does.
    CObject* object = m_objects.front();
    m_objects.erase(m_objects.begin());
    delete object;
  }
  while (!m_binders.empty()) {
    CBinder* binder = m_binders.back();
    m_binders.pop_back();
    RemoveLiveBinder(binder);
    delete binder;
  }
  m_recordIds.Stop();
  // Null when the corpus was never opened or its opening failed early; there is then nothing to
  // close.
  if (m_connection) AECORPUSCLOSE(m_connection);
  m_connection = nullptr;
}

// Takes the binder off the list without deleting it; one that is not listed is ignored.
void CCorpus::RemoveBinder(CBinder* binder) {
  for (auto it = m_binders.begin(); it != m_binders.end(); ++it) {
    if (*it == binder) {
      m_binders.erase(it);
      return;
    }
  }
}

void CCorpus::Open(SRV3_MASTERPROC callback, int32_t context, uint32_t* access,
                   uint32_t* revision) {
  char application[64];
  char user[64];
  ApplicationName(application, sizeof application);
  BuiltinUserName(user, sizeof user);
  const uint16_t opened = AECORPUSOPEN(m_session->Engine(), m_path.c_str(), application, user, "",
                                       3, reinterpret_cast<AEMASTERPROC>(callback),
                                       static_cast<uint32_t>(context), &m_connection);
  // The engine's report that the corpus's default user stood in for the
  // built-in one is no failure; the master of a shadow having changed is.
  if (opened && !(opened == 0xBFFE && m_connection)) Check(opened, kPlaceOpenCorpus);
  StartLevelCacheNoLock();

  // The block points at the member arrays, so the information request fills the character map and
  // table in place.
  AELANGUAGEDETAILS details{};
  details.charMap = m_charMap;
  details.charTable = m_charTable;
  AECORPUSINFOBLOCK info{};
  info.details = &details;
  Check(AECORPUSINFO(m_connection, &info), kPlaceCorpusInfo);

  // The text field is asked for by its hidden name, the others by class alone; an id's index here
  // is the index FieldId takes.
  for (int i = 0; i < 5; ++i) {
    Check(AEFIELDIDGET(m_connection, i == 0 ? kTextFieldName : "", kBuiltinClasses[i],
                       &m_fieldIds[i]),
          kPlaceBuiltinFields);
  }
  Check(AECORPUSFILEVERSIONGET(m_connection, &m_corpusVersion), kPlaceBuiltinFields);
  uint32_t current = 0;
  Check(AECORPUSVERSIONGET(m_connection, &current), kPlaceBuiltinFields);
  if (revision) *revision = current;

  ReadDefaultPartition();

  uint32_t privileges = 0, groups = 0;
  uint16_t status = 0;
  // The code is not raised but handed to AccessFlags, so a failed privilege lookup does not fail
  // the opening. Own and group privileges are merged: 9 and 4 give 13.
  const uint16_t code =
      AESECURITYGLOBALPRIVGET(m_connection, user, 0, &privileges, &groups, &status);
  if (access) *access = AccessFlags(code, status, privileges | groups);
}

// The corpus's registry key is made from its title; its option
// "DefaultPartition" names the depth of the level that partitions it.
void CCorpus::ReadDefaultPartition() {
  m_defaultPartition = 0;
  char title[128] = "";
  AECORPUSINFOBLOCK info{};
  info.title = title;
  if (AECORPUSINFO(m_connection, &info) != 0 || !*title) return;
  char key[512];
  CorpusKeyPath(title, key, sizeof key);
  char value[37] = "";
  uint32_t size = sizeof value;
  if (!ReadOption(3, key, "DefaultPartition", value, &size)) return;
  const unsigned long depth = std::strtoul(value, nullptr, 10);
  // Clamped, since a plain cast would wrap 70000 to 4464; 65535 is beyond any level list, so it
  // raises and the opening fails.
  GetLevelIdAtDepth(depth > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(depth), &m_defaultPartition);
}

void CCorpus::Refresh(uint32_t* revision) {
  StopLevelCacheNoLock();
  StopClassTableNoLock();
  StopRecordIDCache();
  Check(AECACHEREFRESH(m_connection), kPlaceRefresh);
  uint32_t current = 0;
  Check(AECORPUSVERSIONGET(m_connection, &current), kPlaceRefresh);
  if (revision) *revision = current;
  StartLevelCacheNoLock();
}

void CCorpus::GetRevision(uint32_t* revision) {
  uint32_t current = 0;
  Check(AECORPUSVERSIONGET(m_connection, &current), kPlaceCorpusRevision);
  if (revision) *revision = current;
}

bool CCorpus::IsShadow() {
  char master[kPathBufferSize] = "";
  AECORPUSINFOBLOCK info{};
  info.masterPath = master;
  return AECORPUSINFO(m_connection, &info) == 0 && master[0] != 0;
}

void CCorpus::EnumFilesUsed(void (*callback)(void* context, const char* path), void* context) {
  if (!callback) return;
  char path[kPathBufferSize] = "";
  char master[kPathBufferSize] = "";
  AECORPUSINFOBLOCK info{};
  info.path = path;
  info.masterPath = master;
  Check(AECORPUSINFO(m_connection, &info), kPlaceCorpusInfo);
  callback(context, path);
  callback(context, master);
}

void CCorpus::StartLevelCacheNoLock() {
  m_levels.clear();
  m_levels.reserve(kMaxLevels);
  int16_t skip = 0;
  Check(AELEVELLIST(m_connection, nullptr, "*", &skip, 1, AppendLevel, &m_levels), kPlaceLevelList);
  m_levels.shrink_to_fit();
}

// A miss reloads the list once before it raises. The first listed level is the deepest: with
// levels 10, 20, 30, level 20 has depth 1, 30 has 2 and 10 has 3.
void CCorpus::GetDepthOfLevel(uint32_t levelId, uint16_t* depth) {
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < m_levels.size(); ++i) {
      if (m_levels[i] == levelId) {
        *depth = i == 0 ? LevelCount() : static_cast<uint16_t>(i);
        return;
      }
    }
    if (pass == 0) StartLevelCacheNoLock();
  }
  CException::Throw(5, false, kPlaceLevelDepth, kMsgNoSuchLevel,
                    static_cast<unsigned long>(levelId), 0ul, 0ul, 0ul);
}

// The inverse of GetDepthOfLevel: in a list of three, depths 1 and 2 are indexes 1 and 2, and
// depth 3 is index 0. Depth 0 also gives index 0. A depth beyond the list reloads it once before
// raising.
void CCorpus::GetLevelIdAtDepth(uint16_t depth, uint32_t* levelId) {
  if (depth > LevelCount()) StartLevelCacheNoLock();
  if (depth > LevelCount() || m_levels.empty()) {
    CException::Throw(1, false, kPlaceLevelAtDepth, kMsgNoLevelAtDepth, depth);
  }
  *levelId = depth == LevelCount() ? m_levels[0] : m_levels[depth];
}

void CCorpus::GetRecordVersion(const ::tagCRPID* record, uint32_t* version, uint32_t* revision) {
  aeRecordID tumbler;
  GetRecordTumbler(record, &tumbler);
  // Two bytes for the number of levels, then four for each level.
  uint8_t message[2 + 4 * kRecordLevels];
  TumblerToMessageBytes(tumbler, message);
  uint32_t value = 0;
  Check(AERECORDVERSIONGET(m_connection, message, &value), kPlaceRecordVersion);
  if (version) *version = value;
  GetRevision(revision);
}

}  // namespace v3
