// CCorpus: the resources of an open corpus read through the engine, the
// table of object classes, and the list of the corpus's open objects.
#include <strings.h>
#include <algorithm>
#include <cstring>

#include "server3/engine/stubs.h"
#include "server3/service/corpus.h"
#include "server3/service/object.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "shared/exception.h"

namespace v3 {

namespace {

// Resources of this class make up the class table: the resource's name is the class name and its
// first two bytes are the class id.
constexpr uint16_t kClassResources = 4;
constexpr uint16_t kPageLayoutClass = 5;
constexpr uint16_t kQueryTemplateClass = 35;
constexpr char kPageLayout[] = "Page Layout";
constexpr char kQueryTemplate[] = "Query Template";

// A fixed class id of a name, or 0.
uint16_t FixedClass(const char* name) {
  // The two fixed names match in any letter case, so "PAGE LAYOUT" gives 5, while names in the
  // class table must match exactly.
  if (!strcasecmp(name, kPageLayout)) return kPageLayoutClass;
  if (!strcasecmp(name, kQueryTemplate)) return kQueryTemplateClass;
  return 0;
}

// The buffer must have room for AE_NAME_SIZE bytes; a longer name is cut to leave space for the
// zero.
void CopyName(const char* name, char* buffer) {
  const size_t n = std::min<size_t>(std::strlen(name), AE_NAME_SIZE - 1);
  std::memcpy(buffer, name, n);
  buffer[n] = 0;
}

}  // namespace

void CCorpus::ReadResource(uint32_t id, void* buffer, uint16_t size, uint16_t* count) {
  // Code 7 from a read is retried with a freshly opened resource, at most 20 times, so the 21st
  // failing read raises. Any other read code, or a failed open, raises at once.
  for (int attempt = 0;; ++attempt) {
    void* resource = nullptr;
    Check(AERESOURCEOPEN(m_connection, id, 0, &resource), kPlaceCorpusResourceOpen);
    // The count goes in as the buffer's capacity and comes back as the bytes read, so it is set
    // anew for each attempt.
    uint16_t read = size;
    const uint16_t code = AERESOURCEREAD(resource, buffer, &read);
    if (code == 0) {
      AERESOURCECLOSE(resource);
      if (count) *count = read;
      return;
    }
    // The failure's text before the close can replace it.
    std::string text = AEGETLASTERROR();
    AERESOURCECLOSE(resource);
    if (code != 7 || attempt >= 20)
      CException::ThrowText(code, false, kPlaceCorpusResourceRead, text.c_str());
  }
}

void CCorpus::GetResourceID(const char* name, uint16_t resourceClass, uint32_t* id) {
  Check(AERESOURCEIDGET(m_connection, name ? name : "", resourceClass, id), kPlaceResourceId);
}

void CCorpus::GetResourceName(uint32_t id, char* buffer) {
  char name[AE_NAME_SIZE] = "";
  Check(AERESOURCENAMEGET(m_connection, id, name, nullptr), kPlaceResourceName);
  if (buffer) CopyName(name, buffer);
}

// The buffer must be 32 writable bytes; null is not accepted here, though GetResourceName allows
// it.
void CCorpus::GetFontName(uint32_t id, char* buffer) {
  char name[AE_NAME_SIZE] = "";
  Check(AERESOURCENAMEGET(m_connection, id, name, nullptr), kPlaceResourceName);
  // At most 31 characters and the zero; the rest of the caller's 32 bytes zeroed.
  const size_t length = strnlen(name, 31);
  std::memset(buffer, 0, 32);
  std::memcpy(buffer, name, length);
}

// The entries are appended to m_classes, so a caller that rebuilds the table calls
// StopClassTableNoLock first, as GetClassName does.
void CCorpus::StartClassTableNoLock() {
  struct Walk {
    CCorpus* corpus;
    std::vector<std::pair<std::string, uint32_t>> found;
  } walk{this, {}};
  int16_t skip = 0;
  Check(AERESOURCELIST(
            m_connection, nullptr, "*", kClassResources, &skip, 1,
            [](const char* name, uint16_t, uint32_t id, int16_t, void* data) -> uint16_t {
              // The name is copied into a string because it is needed after the callback has
              // returned.
              static_cast<Walk*>(data)->found.emplace_back(name, id);
              return 0;
            },
            &walk),
        kPlaceClassTable);
  // The class ids are read after the walk: a read inside the engine's walk
  // would be a second message while the first is answered.
  for (const auto& [name, id] : walk.found) {
    uint8_t bytes[2] = {};
    uint16_t count = 0;
    ReadResource(id, bytes, sizeof bytes, &count);
    // The id is stored low byte first: the bytes 0x2C 0x01 give 300.
    m_classes.push_back({name, static_cast<uint16_t>(bytes[0] | bytes[1] << 8)});
  }
}

void CCorpus::GetClassResourceType(const char* name, uint16_t* classId) {
  if (!name) name = "";
  if (const uint16_t fixed = FixedClass(name)) {
    *classId = fixed;
    return;
  }
  // The table serves as a cache: the engine is asked only for a name not found here, and its
  // answer is added below for the next call.
  for (const ObjectClass& c : m_classes) {
    if (c.name == name) {
      *classId = c.id;
      return;
    }
  }
  uint32_t id = 0;
  Check(AERESOURCEIDGET(m_connection, name, kClassResources, &id), kPlaceClassType);
  uint8_t bytes[2] = {};
  uint16_t count = 0;
  ReadResource(id, bytes, sizeof bytes, &count);
  const uint16_t value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  m_classes.push_back({name, value});
  *classId = value;
}

void CCorpus::GetClassName(uint16_t classId, char* buffer) {
  if (classId == kPageLayoutClass) return CopyName(kPageLayout, buffer);
  if (classId == kQueryTemplateClass) return CopyName(kQueryTemplate, buffer);
  // The first pass uses the table as it stands. If the id is missing, the table is rebuilt once,
  // which picks up classes added since, and only a second miss raises.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ObjectClass& c : m_classes) {
      if (c.id == classId) return CopyName(c.name.c_str(), buffer);
    }
    if (pass == 0) {
      StopClassTableNoLock();
      StartClassTableNoLock();
    }
  }
  CException::Throw(1, false, kPlaceClassName, kMsgNoSuchClass, static_cast<unsigned>(classId));
}

void CCorpus::GetObjectClassAndName(uint32_t id, char* name, char* className) {
  char own[AE_NAME_SIZE] = "";
  uint16_t resourceClass = 0;
  // One engine call yields both the name and the class. Since the name is copied first, the caller
  // may already hold it when GetClassName raises for an unknown class.
  Check(AERESOURCENAMEGET(m_connection, id, own, &resourceClass), kPlaceObjectName);
  if (name) CopyName(own, name);
  if (className) GetClassName(resourceClass, className);
}

// New objects go to the front, so the list runs from newest to oldest.
void CCorpus::AddObject(CObject* object) { m_objects.insert(m_objects.begin(), object); }

void CCorpus::RemoveObject(CObject* object) {
  auto it = std::find(m_objects.begin(), m_objects.end(), object);
  // An object that is not in the list is ignored, so removing twice does no harm.
  if (it != m_objects.end()) m_objects.erase(it);
}

bool CCorpus::ObjectIsOpened(uint32_t id) const {
  return std::any_of(m_objects.begin(), m_objects.end(),
                     [id](const CObject* o) { return o->Id() == id; });
}

}  // namespace v3
