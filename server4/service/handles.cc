#include "server4/service/handles.h"

#include <new>
#include <unordered_map>

#include "server4/service/serviceerrors.h"
#include "shared/exception.h"

namespace {

std::unordered_map<const void*, HandleKind>& Table() {
  static std::unordered_map<const void*, HandleKind> table;
  return table;
}

}  // namespace

bool CHandleTable::Register(const void* handle, HandleKind kind) {
  if (handle == nullptr) return false;
  try {
    Table()[handle] = kind;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void CHandleTable::Unregister(const void* handle) { Table().erase(handle); }

bool CHandleTable::IsLive(const void* handle, HandleKind kind) {
  auto it = Table().find(handle);
  return it != Table().end() && it->second == kind;
}

void CHandleTable::Check(const void* handle, HandleKind kind) {
  if (!IsLive(handle, kind)) CException::Throw(1, false, kPlaceHandleCheck, kMsgInvalidHandle);
}
