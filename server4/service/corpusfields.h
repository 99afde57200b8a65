// Field definitions of an open corpus and their listings (corpusfields.cc).
// Of the corpus it needs its transactions, item caches, language module, old
// master, definition locks and security set, and schema ids (Levels).
#pragma once

#include <cstddef>
#include <cstdint>

#include "arbor_types.h"

class CCorpus;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusFields {
 public:
  explicit CCorpusFields(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusFields(const CCorpusFields&) = delete;
  CCorpusFields& operator=(const CCorpusFields&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // Field definitions: the corpus's text field, fields, highlighters and the
  // group items (destinations, bookmarks, groups), one item kind told apart
  // by class (CCorpus::kFieldClassText ...). Tree 0 orders them by id, tree
  // 1 by class and name sort key, so names are unique within a class. A
  // definition owns the container at its id (its 51-byte stored character
  // format, partition "Style", only when one was given) and the one at
  // id + 1 (its record set).

  // Called once per listed name; 0 ends the listing.
  using FIELDLISTPROC = uint16_t (*)(intptr_t user, uint16_t flags, const char* text);

  // The word that names a class in messages ("field", "highlighter", ...)
  // into `out` (at most size - 1 characters).
  static void GetFieldClassString(uint16_t fieldClass, char* out, size_t size);

  // A new definition. With an old master attached, a definition of the
  // same class and name there gives its id. Takes a lock on the name; code
  // 4, message 4117 when the class has the name already, 4124 when the old
  // master's id is in use here. `idOut` (may be null) receives the id; a
  // null `format` stores no format container. `preset` is not read.
  void _FieldCreate(const char* name, uint16_t fieldClass, uint16_t type, uint16_t flags,
                    uint16_t attribute, const tagCRPID* preset, tagCRPID* idOut, const void* format,
                    uint16_t formatLength);
  // Replaces the format and the attribute of an existing definition (code
  // 5, message 4121 when there is none, or no format container).
  void _FieldEdit(const tagCRPID* id, uint16_t attribute, const void* format, uint16_t length);
  // Type, flags, attribute and up to `length` bytes of the format; each
  // out-pointer may be null. Code 5, message 4121 without such a definition,
  // or, when the format is asked for, without a format container.
  void _FieldInfo(const tagCRPID* id, uint16_t* typeOut, uint16_t* flagsOut, uint16_t* attributeOut,
                  void* formatOut, uint16_t length);
  // Non-zero when a definition of the class has the name (its id stored).
  int _FieldIDGet(const char* name, uint16_t fieldClass, tagCRPID* idOut);
  // Non-zero when a definition has the id: its name with capitals, at most
  // 127 characters and a zero (`nameOut` holds 128), and its class. Either
  // out-pointer may be null.
  int _FieldNameGet(const tagCRPID* id, char* nameOut, uint16_t* classOut);
  // Code 5, message 4120 for a missing old name; code 4, message 1017 when
  // the class has the new name already.
  void _FieldRename(const char* oldName, uint16_t fieldClass, const char* newName);
  // Removes the definition and its containers; the caller provides the
  // sub-transaction and takes care of records that use the field.
  void _FieldDelete(const tagCRPID* id);
  // The definitions of a class in name order around `start`, `before` of
  // them ahead of it, filtered by a wildcard `pattern` when given. 0, or 2
  // with message 1007 in the error buffer when nothing was listed.
  uint16_t _FieldList(const char* start, const char* pattern, uint16_t fieldClass, uint16_t before,
                      int forward, FIELDLISTPROC callback, intptr_t user, char* errorBuffer);
  // The words stored for a text field, in term order, the same way. With a
  // security set, a term whose records all lie outside it is not listed
  // (here and in _FieldTermList).
  uint16_t _TextFieldTermList(const tagCRPID* field, const char* start, const char* pattern,
                              uint16_t before, int forward, FIELDLISTPROC callback, intptr_t user,
                              char* errorBuffer);
  // The values stored for a field of another type, in value order, each
  // rendered with picture number `picture` of the type.
  uint16_t _FieldTermList(const tagCRPID* field, const char* start, const char* pattern,
                          uint16_t before, int forward, uint16_t type, uint16_t picture,
                          FIELDLISTPROC callback, intptr_t user, char* errorBuffer);

 private:
  CCorpus& m_corpus;
};
