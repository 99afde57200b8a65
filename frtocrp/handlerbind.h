// The filter library's binding to object handlers and its direct copies of
// object data. On import each object file goes to the handler registered
// for its class ("Software\Arbor\4s\Object Handlers\<class>", default value:
// the library's path); on export each object of the maker's class is written
// to a file by its handler. OLE objects and objects without a handler are
// copied byte for byte between files and corpus objects here, in 8192-byte
// blocks. A handler is bound for one object at a time: ObjMgr_GetDll, its
// entries, ObjMgr_UnloadDll.
//
// Files are opened as regular files only, without blocking (a FIFO or a
// device named by a document or by stored object data is refused rather
// than waited on), and files for exported objects are created exclusively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crpmgr.h"
#include "objhand.h"

namespace flt {

class CFltSession;

// Results beside the corpus codes passed through.
enum : int16_t {
  kBindNoHandler = -918,  // no key, no path or no library
  kBindFailed = -901,     // refused to start; a short or failed object read
  kBindNoFile = -902,     // the file does not exist
  kBindFileError = -903,  // opening, reading, writing or closing a file failed
  kBindNoEntry = 107,     // the handler lacks the entry asked for
  kBindExists = 113,      // the object exists and is not to be replaced
};

// The size of the copy blocks.
inline constexpr uint32_t kObjectCopyBlock = 8192;

using HandlerLibrary = void*;

int16_t ObjMgr_GetDll(CFltSession* owner, const char* handler, HandlerLibrary* library);
void ObjMgr_UnloadDll(HandlerLibrary library);
// The handler's OBJ_GETSIZE of the object (twips), or 1 when it cannot be
// asked.
int16_t ObjMgr_GetSize(HCRPCORPUS corpus, HandlerLibrary library, const tagCRPID* id,
                       int16_t* width, int16_t* height);
int16_t ObjMgr_LoadFromFile(HCRPCORPUS corpus, HandlerLibrary library, const char* name,
                            const tagCRPID* id, const char* format, const char* file,
                            OBJ_PROGRESSPROC progress, uintptr_t user);
bool ObjMgr_IsStoreToFileSupported(HandlerLibrary library);
int16_t ObjMgr_StoreToFile(HCRPCORPUS corpus, HandlerLibrary library, const tagCRPID* id,
                           const char* format, const char* file, OBJ_PROGRESSPROC progress,
                           uintptr_t user);
// The handler's error text, "" when it has no error entry.
const char* ObjMgr_GetError(HandlerLibrary library);

// The first count bytes of a file (fewer when it is shorter; *read gets the
// count when given): 0, -902 or -903, logged.
int16_t ReadFileBytes(CFltSession* owner, const char* file, uint32_t count, void* buffer,
                      uint32_t* read = nullptr);
// A new object of class and name with the file's bytes from skip on: 0,
// 113, -902, -903 or a corpus code. replace 1 replaces an existing object
// of that class and name, which stays as it was when the copy fails. On
// any failure no new object is left.
int16_t CopyFileToNewObject(CFltSession* owner, HCRPCORPUS corpus, const char* file,
                            const char* name, const char* objectClass, const tagCRPID* requested,
                            uint16_t replace, tagCRPID* id, uint32_t skip);
// A name of the class that no object takes, for an object set aside while
// its replacement is made; empty when none is found.
std::string FreeObjectName(HCRPCORPUS corpus, const char* objectClass);
// The first count bytes of an object: 0, -901 (shorter) or a corpus code.
int16_t ReadObjectBytes(HCRPCORPUS corpus, const tagCRPID* id, uint32_t count, void* buffer);
// Whether 18 bytes read from the start of object or file data name an
// embedded ("StdFileEditing") or static ("Static") OLE object at byte 2.
bool IsOleHeader(const uint8_t* bytes, size_t count);
bool IsArborObjectOle(HCRPCORPUS corpus, const tagCRPID* id);
// Writes the object's bytes into file, replacing an old regular file of
// that name (a link, a FIFO or a device is never written through; which
// object may write which file the caller decides): 0, -901, -903 or a
// corpus code. A failed copy removes the file.
int16_t CopyObjectToFile(CFltSession* owner, HCRPCORPUS corpus, const tagCRPID* id,
                         const char* file);

// The stored form of a linked object: a zero kind word, then the path of
// the outside file in an 80-byte field.
inline constexpr size_t kLinkedPathField = 80;
// Whether the first bytes of an object's data (count of them) make a
// linked object; then *path is the field's text, terminated within the
// field (bytes behind its first zero are ignored, a field without one is
// taken whole).
bool LinkedObjectPath(const uint8_t* bytes, size_t count, std::string* path);
// Whether path names a regular file that can be opened for reading, inside
// the folders of ARBOR_LINKED_FOLDERS when that is set. Only a path that
// names a regular file is opened (without blocking), and closed again: a
// device or a FIFO is never opened.
bool IsReadableRegularFile(const char* path);
// A file name "TempAFF<n>.obj" in folder (empty: the current folder) that
// no file takes, created empty and exclusively; the counter n starts at
// *counter and is left behind the name taken. Empty when none can be made.
std::string CreateUniqueObjectFile(const std::string& folder, uint32_t* counter);

}  // namespace flt
