/*
 * Carries handle-based registry calls over to the platform's registry. Open and create wrap a
 * platform key in a record whose address becomes the handle, and a table under a lock holds the
 * live records. Calls that work on a key by name or index go through WithKey, which resolves the
 * handle, converts the name, runs the operation and closes a root handle opened just for that
 * call. A handle stays valid until its one close.
 */
#include "fltapi/winfix.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "common/regname.h"
#include "platform/registry.h"

namespace {

// A key made by this layer; the handle is its address.
struct FltKey {
  // Owned by the record once Adopt succeeds, and closed just before the record is deleted.
  plat::RegKey key;
};

std::mutex g_keysLock;
// The keys made and not yet closed; given back when the library unloads.
std::unordered_set<const FltKey*>& LiveKeys() {
  // Built on first use, so it does not depend on the order in which static objects are
  // initialised.
  static std::unordered_set<const FltKey*> keys;
  return keys;
}

// The platform key behind a handle, or null. For the classes root a fresh
// handle on the database's root is made into *own, which the caller closes.
plat::RegKey Resolve(HKEY key, plat::RegKey* own) {
  *own = nullptr;
  // The classes root is a constant and not an address, so it is handled before the cast below.
  if (key == CRPFLT_HKEY_CLASSES_ROOT) {
    if (plat::RegOpenKey(nullptr, own) != plat::kRegSuccess) return nullptr;
    return *own;
  }
  const auto* k = reinterpret_cast<const FltKey*>(key);
  std::lock_guard<std::mutex> hold(g_keysLock);
  // The address is looked up before it is followed, so a closed or foreign handle yields null
  // without being read through.
  return LiveKeys().count(k) ? k->key : nullptr;
}

// Takes over the platform key only on success. On a null result the key still belongs to the
// caller, who must close it.
HKEY Adopt(plat::RegKey key) {
  auto* k = new (std::nothrow) FltKey{key};
  if (!k) return nullptr;
  // The insertion can throw when memory runs out; that becomes a null result, with the record
  // freed.
  try {
    std::lock_guard<std::mutex> hold(g_keysLock);
    LiveKeys().insert(k);
  } catch (...) {
    delete k;
    return nullptr;
  }
  return reinterpret_cast<HKEY>(k);
}


// Runs body(platformKey, convertedName) over a resolved key.
template <typename Body>
int32_t WithKey(HKEY key, const char* name, Body body) {
  plat::RegKey own = nullptr;
  plat::RegKey k = Resolve(key, &own);
  if (!k) return plat::kRegError;
  int32_t rc;
  {
    CRegName converted(name);
    rc = converted.Failed() ? plat::kRegError : body(k, converted.Get());
  }
  // own is set only for the classes root. A key from the table stays open for whoever holds its
  // handle.
  plat::RegCloseKey(own);
  return rc;
}

int32_t OpenOrCreate(HKEY key, const char* subKey, HKEY* result, bool create) {
  if (!result) return plat::kRegError;
  *result = nullptr;
  return WithKey(key, subKey, [&](plat::RegKey k, const char* name) -> int32_t {
    plat::RegKey made = nullptr;
    const int rc = create ? plat::RegCreateSubKey(k, name, &made) : plat::RegOpenSubKey(k, name, &made);
    if (rc != plat::kRegSuccess) return rc;
    *result = Adopt(made);
    if (!*result) {
      // No record took the key over, so it would stay open for good if it were not closed here.
      plat::RegCloseKey(made);
      return plat::kRegError;
    }
    return plat::kRegSuccess;
  });
}

}  // namespace

plat::RegKey WINFIX_PlatformKey(HKEY key, bool* closeAfter) {
  plat::RegKey own = nullptr;
  plat::RegKey k = Resolve(key, &own);
  if (closeAfter) *closeAfter = own != nullptr;
  // Without closeAfter the caller could not learn that the root handle is theirs to close, so it
  // is closed here and null is returned.
  if (own && !closeAfter) {
    plat::RegCloseKey(own);
    return nullptr;
  }
  return k;
}

bool XvtRegString(const char* name, char* buffer, uint32_t size) {
  return FltRegName(name, buffer, size);
}

int32_t WINFIX_RegCreateKeyA(HKEY key, const char* subKey, HKEY* result) {
  return OpenOrCreate(key, subKey, result, true);
}

int32_t WINFIX_RegOpenKeyA(HKEY key, const char* subKey, HKEY* result) {
  return OpenOrCreate(key, subKey, result, false);
}

int32_t WINFIX_RegCloseKey(HKEY key) {
  if (!key || key == CRPFLT_HKEY_CLASSES_ROOT) return plat::kRegSuccess;
  auto* k = reinterpret_cast<FltKey*>(key);
  {
    std::lock_guard<std::mutex> hold(g_keysLock);
    // The erase is both the check and the claim: when a handle is closed twice, only one call
    // finds the record and goes on to delete it.
    if (!LiveKeys().erase(k)) return plat::kRegError;
  }
  plat::RegCloseKey(k->key);
  delete k;
  return plat::kRegSuccess;
}

int32_t WINFIX_RegDeleteKeyA(HKEY key, const char* subKey) {
  return WithKey(key, subKey, [](plat::RegKey k, const char* name) -> int32_t {
    return plat::RegDeleteKey(k, name);
  });
}

int32_t WINFIX_RegQueryValueA(HKEY key, const char* subKey, char* buffer, int32_t* size) {
  return WithKey(key, subKey, [&](plat::RegKey k, const char* name) -> int32_t {
    return plat::RegQueryValue(k, name, buffer, size);
  });
}

int32_t WINFIX_RegQueryValueExA(HKEY key, const char* name, uint32_t*, uint32_t* type, uint8_t* data,
                                uint32_t* size) {
  if (!size) return plat::kRegError;
  return WithKey(key, name, [&](plat::RegKey k, const char* converted) -> int32_t {
    // The platform counts in signed 32 bits, so a larger size is capped; converted directly it
    // could turn negative.
    int32_t room = *size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(*size);
    const int rc = plat::RegQueryValue(k, converted, reinterpret_cast<char*>(data), &room);
    // The size is also written when the buffer is too small, so the caller can retry with enough
    // room. Other failures leave it alone.
    if (rc == plat::kRegSuccess || rc == plat::kRegMoreData) *size = static_cast<uint32_t>(room);
    if (type && rc == plat::kRegSuccess) *type = REG_SZ;
    return rc;
  });
}

int32_t WINFIX_RegSetValueExA(HKEY key, const char* name, uint32_t, uint32_t, const uint8_t* data,
                              uint32_t size) {
  // Null data with a size of 0 is accepted and stores an empty text.
  if (!data && size) return plat::kRegError;
  return WithKey(key, name, [&](plat::RegKey k, const char* converted) -> int32_t {
    const char* text = reinterpret_cast<const char*>(data);
    // The scan stops at size, so the data needs no terminator: "own" with size 4 gives length 3,
    // and with size 2 it stores "ow". The copy adds the terminator RegSetValue is given.
    const size_t length = text ? strnlen(text, size) : 0;
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy) return plat::kRegError;
    if (length) memcpy(copy, text, length);
    copy[length] = '\0';
    const int rc = plat::RegSetValue(k, converted, copy);
    delete[] copy;
    return rc;
  });
}

int32_t WINFIX_RegEnumKeyA(HKEY key, uint32_t index, char* name, uint32_t size) {
  // Enumeration works on the key itself, so no name is passed and the converted one goes unused.
  return WithKey(key, nullptr, [&](plat::RegKey k, const char*) -> int32_t {
    return plat::RegEnumKey(k, index, name, size);
  });
}

int32_t WINFIX_RegEnumValueA(HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t*,
                             uint32_t* type, uint8_t* data, uint32_t* dataSize) {
  if (!name || !nameSize) return plat::kRegError;
  return WithKey(key, nullptr, [&](plat::RegKey k, const char*) -> int32_t {
    if (int rc = plat::RegEnumKey(k, index, name, *nameSize); rc != plat::kRegSuccess) return rc;
    *nameSize = static_cast<uint32_t>(strlen(name));
    if (type) *type = REG_SZ;
    if (!dataSize) return plat::kRegSuccess;
    int32_t room = *dataSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(*dataSize);
    // The name just enumerated is already in its stored form, so it is used without conversion.
    // The name, its length and the type are set by now, and remain set if the value turns out not
    // to fit.
    const int rc = plat::RegQueryValue(k, name, reinterpret_cast<char*>(data), &room);
    if (rc == plat::kRegSuccess || rc == plat::kRegMoreData) *dataSize = static_cast<uint32_t>(room);
    return rc;
  });
}
