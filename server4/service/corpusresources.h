// The resources of a corpus: typed, named data, embedded objects and their
// properties (corpusresources.cc, corpusproperties.cc).
//
// Needs of the corpus: its changes, main, master and scratch transactions,
// its items, language module and version, unique ids, the definition locks
// and cache flush, and the old master a copy keeps the ids of.
#pragma once

#include <cstdint>

#include "arbor_types.h"

class CCorpus;
class CResourceItem;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusResources {
 public:
  explicit CCorpusResources(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusResources(const CCorpusResources&) = delete;
  CCorpusResources& operator=(const CCorpusResources&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // A resource is typed, named data: an item of kind 1 (tree 0 by id, tree
  // 1 by kind, type key and name key) and a container with the same id that
  // holds the blob of its bytes in partition "Resource". Kind 5 is an
  // embedded object, 6 a corpus property, 7 an object property; other kinds
  // belong to the schema parts that keep named data. Types and names compare
  // by the language module's sort keys. Sizes are 32-bit throughout.
  enum : uint16_t {
    kResourceObject = 5,
    kResourceCorpusProperty = 6,
    kResourceObjectProperty = 7,
  };
  // Stream modes of _ResourceOpen.
  enum : uint16_t { kResourceRead = 1, kResourceWrite = 2 };
  // Called once per listed name; 0 ends the listing (flags as kListMatch,
  // kListFirst, kListLast).
  using RESOURCELISTPROC = uint16_t (*)(intptr_t user, uint16_t flags, const char* name);

  // The data in one step: a new resource of kind, type and name (code 4,
  // message 4117 when one exists); `idOut` (may be null) receives its id.
  // `preset` is not read.
  void AddResource(const char* type, const char* name, uint16_t kind, const void* data,
                   uint32_t size, const tagCRPID* preset, tagCRPID* idOut);
  // Deletes the resource of kind, type and name (code 5, message 4120 when
  // there is none); `idOut` (may be null) receives the id it had.
  void RemoveResource(const char* type, const char* name, uint16_t kind, tagCRPID* idOut);
  void RenameResource(const char* type, const char* oldName, uint16_t kind, const char* newName);
  // Up to `size` bytes of the resource with the id; `countOut` (may be
  // null) receives the count read. Code 5, message 4121 for no such id.
  void ReadResource(const tagCRPID* id, void* buffer, uint32_t size, uint32_t* countOut);
  // Replaces the data of the resource of kind, type and name, creating it
  // when there is none.
  void WriteResource(const char* type, const char* name, uint16_t kind, const void* data,
                     uint32_t size);

  // The resource members. Those that change stored items flush the caches
  // and run again when the corpus file changed on disk meanwhile (code 7),
  // after taking their locks in the corpus lock file.
  //
  // A new resource, open for writing; it is stored when its stream is
  // closed. `noRatioCheck` keeps compression whatever it gains,
  // `noCompression` stores the bytes as they are. Code 4, message 4117 when
  // the kind has a resource of that type and name. A non-null, non-zero
  // `preset` is the resource's id when no resource holds it (else a new id
  // is drawn); `idOut` may be null.
  void _ResourceCreate(CResourceItem& item, const char* type, const char* name, uint16_t kind,
                       int noRatioCheck, int noCompression, const tagCRPID* preset,
                       tagCRPID* idOut);
  // Loads the resource with the id (code 5, message 4121 when none) and
  // opens its stream for reading or writing (kResourceRead, kResourceWrite);
  // any other mode opens no stream.
  void _ResourceOpen(CResourceItem& item, const tagCRPID* id, unsigned mode);
  // A new, empty write stream for a resource not yet stored.
  void _ResourceNew(CResourceItem& item, int noRatioCheck, int noCompression);
  // Reads on from the stream's position: `count` in is what is wanted, out
  // what was read. Code 1, message 4119 without a read stream, or after a
  // write error.
  void _ResourceRead(CResourceItem& item, void* buffer, uint32_t* count);
  void _ResourceReadAt(CResourceItem& item, uint32_t offset, void* buffer, uint32_t* count);
  // Appends to the data being written; code 1, message 4119 without a write
  // stream or after a write error.
  void _ResourceWrite(CResourceItem& item, const void* buffer, uint32_t count);
  // Ends reading, or stores what was written in place of the old data. A
  // stream that failed leaves the item and its old data as they were.
  void _ResourceClose(CResourceItem& item);
  // Removes the item and its data; code 5, message 4121 for no such id.
  void _ResourceDelete(const tagCRPID* id);
  // The id stays. Code 5, message 4120 for a missing old name; code 4,
  // message 1017 when the kind has the new name already.
  void _ResourceRename(const char* type, const char* oldName, uint16_t kind, const char* newName);
  // 1 and the id (when `idOut` is not null) when the resource exists, else 0.
  int _ResourceIDGet(const char* type, const char* name, uint16_t kind, tagCRPID* idOut);
  // 1 when a resource has the id: its type and name (each into 128 bytes,
  // cut to 127 characters; either may be null) and kind (may be null).
  int _ResourceNameGet(const tagCRPID* id, char* typeOut, char* nameOut, uint16_t* kindOut);
  // Size, compression and format version of the stored data; each out
  // pointer may be null. Code 5, message 4121 for no such id.
  void _ResourceInfo(const tagCRPID* id, uint32_t* sizeOut, int* compressedOut,
                     uint32_t* versionOut);
  // Lists the names of the resources of one kind and type in name order
  // around `start` (null: from the first, or the last when not `forward`),
  // `before` of them ahead of it, filtered by a wildcard `pattern` when
  // given (a start name must match it: code 1, message 1004). Returns 0, or
  // 2 with message 1007 in the error buffer when nothing was listed.
  uint16_t _ResourceList(const char* type, const char* start, const char* pattern, uint16_t kind,
                         uint16_t before, int forward, RESOURCELISTPROC callback, intptr_t user,
                         char* errorBuffer);

 private:
  CCorpus& m_corpus;
};
