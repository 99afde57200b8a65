// Tree items of the version-3 storage. A TreeItem is an in-memory object
// whose stored form (its blob) is described by data: a TreeItemDef lists the
// item's fields, one type letter each, and one set of routines sizes,
// encodes, decodes, compares, copies and separates every kind of item from
// that list. Blobs come from the file: decoding checks every length against
// the blob's extent and against the member's capacity, and raises a corrupt
// structure (code 1, message 4194) on damage.
//
//   static const TreeItemDef kTerm[] = {{'L'}, {'N', 256}, {'i'}, {0}};
//   TreeItem term(kTerm);
//   term.field(0).number = 3;
//   term.field(1).text = "word";
//   std::vector<uint8_t> blob(term.sizeBlob());
//   term.writeBlob(blob.data());
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server3/storage/compress.h"
#include "server3/storage/records.h"
#include "shared/heap.h"

namespace v3 {

// One stored field: its type letter and, for texts and byte blocks, the
// most bytes the member holds (0: the default of 256 for texts and blocks).
// A definition is a list of them ended by letter 0.
struct TreeItemDef {
  char letter;
  uint16_t capacity = 0;
};

// The most bytes a separator takes.
inline constexpr size_t kSeparatorMax = 384;

// The value of one field. Which member counts depends on the letter:
//   D real; L S l u s c m z number (L sign-extended); N P p text (without
//   its terminator); b f text as bytes; T t tumbler; R r o v handle;
//   i handle (the record set) and handle2 (the delete set).
struct ItemField {
  int64_t number = 0;
  double real = 0;
  std::string text;
  CTumbler tumbler;
  VHandle handle;
  VHandle handle2;
};

// Flag bits of an item in a store above the oldest.
enum : uint16_t {
  kItemNew = 1,
  kItemDeleted = 2,
  kItemNameChanged = 4,
  kItemSetsChanged = 8,
};

// The corpus version that decides whether an `o` field is stored at layer 0
// (0x300, 0x30A, 0x30B or 0x400), for the calling task.
void SetItemCorpusVersion(uint16_t version);
uint16_t ItemCorpusVersion();

// Whether a field of this letter is stored at this layer.
bool IsFieldStored(char letter, uint16_t layer);
bool IsKeyLetter(char letter);

class TreeItem : public CHeapObject {
 public:
  explicit TreeItem(const TreeItemDef* definition);
  virtual ~TreeItem() = default;
  TreeItem(const TreeItem&) = default;
  TreeItem& operator=(const TreeItem&) = default;

  const TreeItemDef* definition() const { return m_definition; }
  // Binds another layout of the same class; the fields are cleared.
  void setDefinition(const TreeItemDef* definition);
  uint16_t layer() const { return m_layer; }
  void setLayer(uint16_t layer) { m_layer = layer; }
  uint16_t flags() const { return m_flags; }
  void setFlags(uint16_t flags) { m_flags = flags; }
  // Deleted in its layer and not new there.
  bool IsLogicallyDeleted() const { return (m_flags & kItemDeleted) && !(m_flags & kItemNew); }

  size_t fieldCount() const { return m_count; }
  ItemField& field(size_t i) { return m_fields[i]; }
  const ItemField& field(size_t i) const { return m_fields[i]; }
  // Clears every field (numbers 0, texts empty, tumblers null, handles null).
  void Clear();

  uint16_t sizeBlob() const;
  // `destination` holds sizeBlob() bytes. Raises when a text or block is
  // longer than its member holds, so nothing is stored that cannot be read.
  void writeBlob(uint8_t* destination) const;
  // Decodes a blob of `size` bytes. Fields the blob does not carry: `m`
  // and `z` become 0, `v` null; the delete set of `i` at layer 0 and an `o`
  // that is not stored keep their values.
  void readBlob(const uint8_t* blob, size_t size);
  // Sign of (this item - blob) over the key.
  int16_t compWithBlob(const uint8_t* blob, size_t size) const;
  // Sign of (a - b) for two blobs or separators of this definition.
  int16_t compTwoSeps(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB) const;
  // The separator of a left blob and a right blob sorting after it, into
  // `destination` (kSeparatorMax bytes); answers its length.
  uint16_t makeSep(const uint8_t* left, size_t sizeLeft, const uint8_t* right, size_t sizeRight,
                   uint8_t* destination) const;
  // Field by field from an item of the same definition; blob handles are
  // not shared but become null. keyOnly stops at the first field that is a
  // handle, set, unkeyed text or number, or a layer-2 field.
  void copy(const TreeItem& other, bool keyOnly);
  void copyKey(const TreeItem& other) { copy(other, true); }
  // Every field and the flags.
  void copyShallow(const TreeItem& other);

  static constexpr size_t kFieldsMax = 16;

 private:
  const TreeItemDef* m_definition = nullptr;
  uint16_t m_layer = 0;
  uint16_t m_flags = 0;
  size_t m_count = 0;
  ItemField m_fields[kFieldsMax];
};

// Raises the corrupt-structure error of an item's stored form.
[[noreturn]] void RaiseItemCorrupt(uint16_t place);

}  // namespace v3
