// The registration database: a tree of keys below one root, each key with an
// optional default value (text) and ordered subkeys, kept in one file shared
// by every process of the user. Every call reads the file afresh; every change
// is made under an exclusive lock and replaces the file atomically, so no
// process loses another's write. Safe to call from any thread.
//
// Key names compare case-insensitively (ASCII letters) and keep the case they
// were created with; subkeys enumerate in creation order. Paths separate keys
// with '\' ("Software\Arbor\4s\Server"); empty path elements are ignored.
// The file is $ARBOR_REGISTRY, else $XDG_CONFIG_HOME/arbor/registry, else
// ~/.config/arbor/registry; its format is described in doc/registry.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// An open key: remembers the database file and the path of the key, never a
// place in the tree, so it stays valid whatever other handles or processes
// change. Owned by the caller, released with RegCloseKey.
struct RegKeyImpl;
using RegKey = RegKeyImpl*;

enum : int {
  kRegSuccess = 0,
  kRegError = 1,     // bad argument or handle; database file unreadable, damaged or unwritable
  kRegNotFound = 2,  // no such key (or it was deleted meanwhile)
  kRegMoreData = 3,  // the caller's buffer is too small
  kRegNoMoreItems = 4,  // an enumeration index past the last subkey
};

// Opens an existing key; a null or empty path opens the root.
int RegOpenKey(const char* path, RegKey* out);
// Opens a key, creating the missing keys of the path.
int RegCreateKey(const char* path, RegKey* out);
// Opens an existing key below an open one; a null or empty path gives a
// second handle on key itself, closed on its own.
int RegOpenSubKey(RegKey key, const char* path, RegKey* out);
// The same, creating the missing keys of the path.
int RegCreateSubKey(RegKey key, const char* path, RegKey* out);
// Releases a handle; null is ignored.
void RegCloseKey(RegKey key);

// Default value of key\subkey (subkey null or empty: the key itself) into
// buffer. *size in: the buffer's size; out: the length including the
// terminating zero, also when that does not fit (kRegMoreData, the buffer is
// then emptied). A key without a value gives an empty text. A null buffer
// only reports the size needed.
int RegQueryValue(RegKey key, const char* subkey, char* buffer, int32_t* size);

// Sets the default value of key\subkey (subkey may be a path; null or empty:
// the key itself), creating the missing keys.
int RegSetValue(RegKey key, const char* subkey, const char* value);

// Name of subkey number index of key, as it was created. kRegNoMoreItems
// past the end, with name left as it was; kRegMoreData (name emptied) when
// the name does not fit size.
int RegEnumKey(RegKey key, uint32_t index, char* name, size_t size);

// Deletes key\subkey with everything below it. The root cannot be deleted.
int RegDeleteKey(RegKey key, const char* subkey);

// Whether the database file can be read: kRegSuccess when it is a well-formed
// file, does not exist yet or has no path (every key is then missing);
// kRegError when it is damaged, no regular file or unreadable, with what is
// wrong in `reason`. The file's path goes to `file` (empty when none).
int RegCheckFile(std::string* file, std::string* reason);

}  // namespace plat
