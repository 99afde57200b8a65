// The item classes of a version-3 corpus and of its lock file. BTreeItem
// binds a tree item to its tree (a named root address of a transaction)
// with find, add, remove and walk, and the logical operations that mark
// items new or deleted in a store above the oldest. CFactory makes empty
// items by class id. NameWCaps keeps a name in lower case with a map of its
// capitals; BSecurity keeps a password only in its scrambled stored form
// and compares without early exit (it is never handed back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server3/storage/btree.h"
#include "server3/storage/items.h"
#include "server3/storage/streams.h"

namespace v3 {

// The item-layout option word, set before each message: bit value 1 picks
// the 3.1 layouts (files of versions 14 to 16), otherwise 3.0.
void BItemDefOptionsSwitch(uint16_t options);
uint16_t GetBItemOptions();

class BTreeItem : public TreeItem {
 public:
  explicit BTreeItem(const TreeItemDef* definition) : TreeItem(definition) {}
  virtual uint32_t getRootPage(Transaction* t);
  virtual void setRootPage(Transaction* t, uint32_t root);
  virtual uint16_t getYellowName() { return 0; }
  // Merges the class's own parts of another item; the base answers 0.
  virtual uint16_t specificUpdate(Transaction*, Transaction*, BTreeItem*) { return 0; }
  // Stores in `target` the item of this key updated from `other` (an item
  // of the same class from `source`); 0 when the class's update keeps
  // nothing.
  uint16_t generalUpdate(Transaction* target, Transaction* source, BTreeItem* other);

  uint16_t find(Transaction* t);
  uint16_t test(Transaction* t);
  void add(Transaction* t);
  uint16_t remove(Transaction* t);
  uint16_t sequence(Transaction* t, uint16_t start, BTreeSequenceCallBack& callback);
  // Found and not logically deleted.
  uint16_t logicalFind(Transaction* t);
  // Marks the item new in its layer, replacing (flag 2) an item of its key.
  void logicalNew(Transaction* t);
  // Removes an item new in this layer that replaced nothing; otherwise
  // leaves a deletion mark above layer 0. The blobs of the removed item are
  // freed. Answers the removal's result.
  uint16_t logicalDelete(Transaction* t);
  // Frees the blobs the item refers to (R partition 1, r 0, the sets of i in
  // 2 and, above layer 0, 6, o when stored 3, v at layer 2 0) and nulls
  // their handles.
  void freeReferences(Transaction* t);
  // Replaces the blob at `*target` (freed first) by a copy of the blob at
  // `source` read in `from`. The copy is a blob of its own even within one
  // transaction: two items never share one blob, so that freeing one item
  // never frees what another still holds.
  static void copyBlob(Transaction* from, VHandle source, Transaction* to, VHandle* target,
                       uint16_t partition);
};

// Case tables of the corpus's language: lower and upper case of each code.
struct CaseTables {
  uint8_t lower[256];
  uint8_t upper[256];
};
// A-Z and a-z only.
const CaseTables& PlainCase();

// A name kept in lower case with its capital map: the name's field and the
// map's field of an item.
class NameWCaps {
 public:
  static constexpr size_t kNameMax = 128;
  static constexpr size_t kMapBytes = 16;
  NameWCaps(TreeItem& item, size_t nameField, size_t mapField)
      : m_item(item), m_name(nameField), m_map(mapField) {}
  void setCase(const CaseTables* tables) { m_case = tables; }
  // Cuts the name at 128 characters, stores it lower-cased with its map.
  void setName(const std::string& text);
  std::string getName() const;

 private:
  const CaseTables& Case() const { return m_case ? *m_case : PlainCase(); }
  TreeItem& m_item;
  size_t m_name, m_map;
  const CaseTables* m_case = nullptr;
};

// What set items need to change their record sets: the set algebra, which
// the engine gives, and a store for set streams: the base store keeps each
// set as a blob of its partition, a replaced set freed once its new blob is
// written.
class SetServices {
 public:
  virtual ~SetServices() = default;
  // (base - removed) + added; a null delta is empty.
  virtual void Combine(SetCursor& base, SetCursor* added, SetCursor* removed,
                       SetWriter& out) const = 0;
  // The stream of the set at `h` (the null handle is the empty set).
  virtual std::vector<uint8_t> ReadSet(Transaction* t, VHandle h, uint16_t partition) const;
  // Stores `stream` in place of the set at `old` (null: a new set) and
  // answers its handle.
  virtual VHandle StoreSet(Transaction* t, uint16_t partition, VHandle old,
                           const std::vector<uint8_t>& stream) const;
  virtual void ReleaseSet(Transaction* t, VHandle h, uint16_t partition) const;
};

// Partitions of record sets and delete sets.
inline constexpr uint16_t kPartitionSets = 2;
inline constexpr uint16_t kPartitionDeleteSets = 6;

// Item classes of a corpus.
// Items with record sets: the set of the records that hold the item and,
// above layer 0, the delete set of those taken out in its layer. Their
// updates need set services (useSets); without them they raise 4185. A set
// is written only when it changes, and the tree is touched only after every
// set is stored.
class BSet : public BTreeItem {
 public:
  using BTreeItem::BTreeItem;
  void useSets(const SetServices* services) { m_sets = services; }
  // Adds a record to the item's sets (out of the delete set when it is
  // there, else into the set) or removes it (out of the set, else into the
  // delete set; layer 0 has none), and stores the item. With dropEmpty a
  // set left empty is freed, and an item left without sets is not stored:
  // the answer is then 1, else 0.
  uint16_t updateSet(Transaction* t, const Tumbler& record, bool add, bool dropEmpty);
  // The same for every member of `set`: into the set (toSet) or into the
  // delete set; the item is stored.
  void updateSet(Transaction* t, const std::vector<uint8_t>& set, bool toSet);
  // Merges another item's added and deleted sets (read in `source`) into
  // this item's sets in `target`; a set left empty is freed. The item is not
  // stored.
  void updateSet(Transaction* target, Transaction* source, VHandle added, VHandle deleted);
  // The record-set field (letter `i`).
  ItemField& sets();
  // Added up by the updates of terms and the level hierarchy (not stored).
  uint32_t count = 0;

 protected:
  const SetServices& Sets() const;
  // Merges the other item's sets when its flags say they changed or are new.
  void MergeSetsOf(Transaction* target, Transaction* source, BTreeItem* other);

 private:
  bool MoveAndStore(Transaction* t, const std::vector<uint8_t>& members, bool toSet,
                    bool dropEmpty);
  const SetServices* m_sets = nullptr;
};

class BField : public BTreeItem {
 public:
  BField();
  uint16_t getYellowName() override { return 3; }
  NameWCaps name{*this, 1, 2};
};

// Values and pictures of typed fields under the corpus's language, which
// the engine's field values give. Format records are read from buffers of
// at least kFormatBytes (a size word of 0: no format).
class FieldValueRules {
 public:
  static constexpr size_t kFormatBytes = 26;
  virtual ~FieldValueRules() = default;
  // Field types 2 number, 3 decimal, 4 date, 5 time.
  virtual int32_t ParseLong(uint16_t type, const uint8_t* format, const char* text) const = 0;
  virtual double ParseDouble(const uint8_t* format, const char* text) const = 0;
  // The format record of a picture (types 2 to 5).
  virtual std::vector<uint8_t> PictureFormat(uint16_t type, const char* picture) const = 0;
  virtual void FormatPicture(uint16_t type, const uint8_t* format, char* out,
                             size_t size) const = 0;
};

class BFieldID : public BSet {
 public:
  BFieldID();
  uint16_t getYellowName() override { return 4; }
  uint16_t specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) override;
  void useValues(const FieldValueRules* rules) { m_values = rules; }
  uint16_t fieldType() const { return static_cast<uint16_t>(field(4).number); }
  // The value of `text` by the field's type (4 date, 5 time, any other a
  // number) and format; answers 1.
  uint16_t GetLong(const char* text, int32_t* value) const;
  // 1 and the value for a decimal field, else 0.
  uint16_t GetDouble(const char* text, double* value) const;
  // The field's format from a picture (types 2 to 5; others keep theirs),
  // and back into at most `size` bytes with the zero.
  void setPicture(const char* picture);
  void getPicture(char* out, size_t size) const;

 private:
  const FieldValueRules& Values() const;
  // The stored format padded to kFormatBytes.
  std::vector<uint8_t> Format() const;
  const FieldValueRules* m_values = nullptr;
};

class BLevel : public BSet {
 public:
  BLevel();
  uint16_t getYellowName() override { return 2; }
  uint16_t specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) override;
  // The level of the item's name (case-blind) or of its id, walked from
  // the first item; a deleted match counts until a live one follows.
  uint16_t findName(Transaction* t, const CaseTables* tables = nullptr);
  uint16_t findID(Transaction* t);
};

class BLevelHierarchy : public BTreeItem {
 public:
  BLevelHierarchy();
  uint16_t getYellowName() override { return 21; }
  uint16_t specificUpdate(Transaction*, Transaction*, BTreeItem* other) override;
  uint32_t count = 0;
};

// Takes the layout the option word chooses when made. Merging a record
// copies its changed text blobs into the target.
class BRecord : public BSet {
 public:
  BRecord();
  uint16_t getYellowName() override { return 1; }
  uint16_t specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) override;
};

class BResource : public BTreeItem {
 public:
  BResource();
  uint16_t getYellowName() override { return 5; }
  NameWCaps name{*this, 1, 2};
};

// Merging a resource copies its changed data blob into the target.
class BResourceID : public BTreeItem {
 public:
  BResourceID();
  uint16_t getYellowName() override { return 6; }
  uint16_t specificUpdate(Transaction*, Transaction*, BTreeItem*) override;
};

class BTextTerm : public BSet {
 public:
  BTextTerm();
  uint16_t getYellowName() override { return 10; }
  uint16_t specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) override;
};

class BLongTerm : public BSet {
 public:
  BLongTerm();
  uint16_t getYellowName() override { return 11; }
  uint16_t specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) override;
};

class BDoubleTerm : public BSet {
 public:
  BDoubleTerm();
  uint16_t getYellowName() override { return 12; }
  uint16_t specificUpdate(Transaction* target, Transaction* source, BTreeItem* other) override;
};

class BSecurity : public BTreeItem {
 public:
  BSecurity();
  uint16_t getYellowName() override { return m_treeSelector ? 26 : 7; }
  void setTreeSelector(uint16_t selector) { m_treeSelector = selector; }
  NameWCaps name{*this, 1, 2};
  // Keeps the password's stored form; refuses one longer than 27
  // characters or whose stored form would hold a zero byte.
  void setPassword(const std::string& text);
  // Accepts any text when no password is stored; otherwise throws code 3,
  // message 4145 unless the text gives the stored form. Every byte is
  // compared whatever the first difference.
  void checkPassword(const std::string& text) const;
  uint16_t specificUpdate(Transaction*, Transaction*, BTreeItem* other) override;

 private:
  uint16_t m_treeSelector = 0;
};

class BRecordPersistentIDMap : public BTreeItem {
 public:
  BRecordPersistentIDMap();
  uint16_t getYellowName() override { return 48; }
  uint16_t specificUpdate(Transaction*, Transaction*, BTreeItem* other) override;
};

// Lock items: the key, then the id of the user who holds the lock.
class BLockItem : public BTreeItem {
 public:
  using BTreeItem::BTreeItem;
  virtual uint16_t getLockItemType() = 0;
  uint16_t holder() const { return static_cast<uint16_t>(field(fieldCount() - 1).number); }
  void setHolder(uint16_t user) { field(fieldCount() - 1).number = user; }
};

// One concrete lock kind: its key layout, lock type and tree.
template <uint16_t kType, uint16_t kTree>
class TLockItem : public BLockItem {
 public:
  explicit TLockItem(const TreeItemDef* definition) : BLockItem(definition) {}
  uint16_t getLockItemType() override { return kType; }
  uint16_t getYellowName() override { return kTree; }
};

extern const TreeItemDef g_defLockString[];    // P name
extern const TreeItemDef g_defLockTumbler[];   // T tumbler
extern const TreeItemDef g_defLockStringID[];  // L id, P name
extern const TreeItemDef g_defLockLevelUse[];  // L id, S value

struct BLockField : TLockItem<16, 18> {
  BLockField() : TLockItem(g_defLockStringID) {}
};
struct BLockGroup : TLockItem<17, 14> {
  BLockGroup() : TLockItem(g_defLockString) {}
};
struct BLockLevel : TLockItem<18, 15> {
  BLockLevel() : TLockItem(g_defLockString) {}
};
struct BLockRecord : TLockItem<19, 13> {
  BLockRecord() : TLockItem(g_defLockTumbler) {}
};
struct BLockResource : TLockItem<20, 16> {
  BLockResource() : TLockItem(g_defLockStringID) {}
};
struct BLockMisc : TLockItem<21, 20> {
  BLockMisc() : TLockItem(g_defLockString) {}
};
struct BLockLevelTumbler : TLockItem<22, 25> {
  BLockLevelTumbler() : TLockItem(g_defLockTumbler) {}
};
struct BLockLevelUse : TLockItem<23, 27> {
  BLockLevelUse() : TLockItem(g_defLockLevelUse) {}
};

inline constexpr uint16_t kFirstLockType = 16;
inline constexpr uint16_t kLastLockType = 23;
// A new empty lock item of a lock type (16 to 23), or null.
BLockItem* MakeLockItem(uint16_t type);

// Makers of empty items by class id.
class CFactory {
 public:
  using Maker = BTreeItem* (*)();
  CFactory(uint16_t classId, Maker maker);
  // A new empty item of the class, or null for an id not registered.
  static BTreeItem* Manufacture(uint16_t classId);
};

// Class ids of the corpus item classes.
enum : uint16_t {
  kIDBField = 1,
  kIDBFieldID,
  kIDBLevel,
  kIDBLevelHierarchy,
  kIDBRecord,
  kIDBResource,
  kIDBResourceID,
  kIDBDoubleTerm,
  kIDBLongTerm,
  kIDBTextTerm,
  kIDBSecurity,
  kIDBRecordPersistentIDMap,
};

}  // namespace v3
