/*
 * Tracks which corpus handles one caller has open and relates their files to filesystems.
 * AddCorpus puts a handle in both the live-handle table and the session's list, and RemoveCorpus
 * takes it out of both but deletes nothing, which is left to its caller. The destructor does
 * delete what is still listed. The volume queries turn a path into a device number and compare
 * those numbers; the enumeration gathers its matches first and calls out only after the walk.
 */
#include "server4/service/session.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "shared/exception.h"

CSession::~CSession() {
  // Nothing here unlinks the handle, so the loop relies on its deletion to take it off the list
  // and bring up the next head. The corpus goes before the handle because it is reached through
  // it.
  while (CorpusHandle* handle = m_corpora.GetHead()) {
    CHandleTable::Unregister(handle);
    delete handle->GetSub();
    delete handle;
  }
  m_callback = nullptr;
  m_callbackParam = 0;
  m_reserved = 0;
}

void CSession::Construct(SESSIONCALLBACK callback, uint32_t parameter) {
  m_callback = callback;
  m_callbackParam = parameter;
}

bool CSession::AddCorpus(CorpusHandle* handle) {
  // Registering comes first, so a refusal leaves the list untouched and the handle still belongs
  // to the caller.
  if (!CHandleTable::Register(handle, HandleKind::kCorpus)) return false;
  m_corpora.Add(handle);
  return true;
}

void CSession::RemoveCorpus(CorpusHandle* handle) {
  CHandleTable::Unregister(handle);
  m_corpora.Remove(handle);
}

bool CSession::CorpusIsOpen(const char* path) const {
  if (path == nullptr) return false;
  for (TDListIterator<CorpusHandle> it(m_corpora); it.Current(); ++it) {
    if (std::strcmp(it.Current()->GetSub()->GetUCL(), path) == 0) return true;
  }
  return false;
}

namespace {

// The device of `path`, or of the nearest existing folder above it.
bool DeviceOf(const char* path, dev_t* device) {
  std::string p = path;
  for (;;) {
    struct stat st;
    if (!p.empty() && stat(p.c_str(), &st) == 0) {
      *device = st.st_dev;
      return true;
    }
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) {
      if (stat(".", &st) != 0) return false;
      *device = st.st_dev;
      return true;
    }
    // Cuts off the last component but keeps the slash of the root: "/proc/missing/file" becomes
    // "/proc/missing", then "/proc", while "/x" becomes "/".
    p.resize(slash == 0 ? 1 : slash);
    if (slash == 0 && stat("/", &st) == 0) {
      *device = st.st_dev;
      return true;
    }
  }
}

struct VolumeWalk {
  dev_t device;
  bool found;
};

void CheckFile(intptr_t data, const char* path) {
  auto* walk = reinterpret_cast<VolumeWalk*>(data);
  dev_t device;
  if (path != nullptr && *path != 0 && DeviceOf(path, &device) && device == walk->device) {
    walk->found = true;
  }
}

// A corpus handle waiting for the enumeration's callback.
struct CCorpusEnumListNode : public CHeapObject, public CBNode {
  explicit CCorpusEnumListNode(CorpusHandle* handle) : m_pHandle(handle) {}
  CorpusHandle* GetCRP() const { return m_pHandle; }
  CorpusHandle* m_pHandle;
};

}  // namespace

bool IsOnSameVolume(const char* a, const char* b) {
  dev_t da, db;
  return a && b && DeviceOf(a, &da) && DeviceOf(b, &db) && da == db;
}

void CSession::EnumerateCorpusesOnVolume(const char* path, CORPUSENUMPROC callback,
                                         intptr_t data) {
  if (path == nullptr || callback == nullptr) return;
  VolumeWalk walk{};
  if (!DeviceOf(path, &walk.device)) return;
  TDList<CCorpusEnumListNode> found;
  for (TDListIterator<CorpusHandle> it(m_corpora); it.Current(); ++it) {
    // CheckFile only ever sets the flag, so it must be cleared for each corpus or one match would
    // carry over to those after it.
    walk.found = false;
    it.Current()->GetSub()->EnumFilesUsed(&CheckFile, reinterpret_cast<intptr_t>(&walk));
    if (!walk.found) continue;
    auto* node = new CCorpusEnumListNode(it.Current());
    if (node == nullptr) {
      while (CCorpusEnumListNode* left = found.GetHead()) delete left;
      CException::Throw(1, false, kPlaceEnumOnVolume, kMsgOutOfMemory);
    }
    found.Add(node);
  }
  while (CCorpusEnumListNode* node = found.GetHead()) {
    // The handle is read out before its node is deleted, and the node is gone before the callback
    // runs.
    CorpusHandle* handle = node->GetCRP();
    delete node;
    callback(data, handle);
  }
}
