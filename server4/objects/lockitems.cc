/*
 * Turns a lock mode and a corpus item into a lock item: CreateLock looks the mode up in the lock
 * map, makes an item of the mapped kind, sets its owner and lets InitKeys copy the key fields out
 * of the locked item. The element tables give the layout of each kind, and the kind macro ties a
 * table to a kind number, a tree number and a factory. The map is static state that _LockMapInit
 * fills, so CreateLock returns null until that has run. CreateByLockItemType is the other way in:
 * it picks the kind from a journal type and leaves keys and owner for the caller to fill.
 */
#include "server4/objects/lockitems.h"

#include <cstring>
#include <iterator>

#include "server4/objects/objecterrors.h"
#include "shared/exception.h"

#define F(type, member) ARBOR_FIELD_OFFSET(type, member)

namespace {
constexpr uint16_t kKey = kElementKey;

// Field, level and resource locks: key word, the locked item's id, owner.
template <class X>
struct IdLock {
  // The offsets are taken in the concrete class X, hence the template. m_owner lacks the key flag,
  // so the locks of two users on one item have equal keys and the second finds the first.
  static constexpr ELEMENTDESCRIPTOR kElements[] = {
      {kElemShort | kKey, F(X, m_keyWord), 2, 0},
      {kElemCrpID | kKey, F(X, m_id), 16, 0},
      {kElemShort, F(X, m_owner), 2, 0},
      {}};
};

// The field's class stands before its name, so equal names in two classes give different keys.
const ELEMENTDESCRIPTOR kFieldNameLock[] = {
    {kElemLong | kKey, F(CBLockFieldName, m_value), 4, 0},
    {kElemString | kKey, F(CBLockFieldName, m_szName), kLockNameSize, 0},
    {kElemShort, F(CBLockFieldName, m_owner), 2, 0},
    {}};
const ELEMENTDESCRIPTOR kLevelNameLock[] = {
    {kElemString | kKey, F(CBLockLevelName, m_szName), kLockNameSize, 0},
    {kElemShort, F(CBLockLevelName, m_owner), 2, 0},
    {}};
// m_szName takes the resource's type and m_szName2 its name, which makes the key order kind, type,
// name.
const ELEMENTDESCRIPTOR kResourceNameLock[] = {
    {kElemLong | kKey, F(CBLockResourceName, m_value), 4, 0},
    {kElemString | kKey, F(CBLockResourceName, m_szName), kLockNameSize, 0},
    {kElemString | kKey, F(CBLockResourceName, m_szName2), kLockNameSize, 0},
    {kElemShort, F(CBLockResourceName, m_owner), 2, 0},
    {}};
const ELEMENTDESCRIPTOR kRecordLock[] = {
    {kElemTumbler | kKey, F(CBLockRecord, m_tumbler), sizeof(CTumbler), 0},
    {kElemShort, F(CBLockRecord, m_owner), 2, 0},
    {}};
const ELEMENTDESCRIPTOR kMiscLock[] = {
    {kElemString | kKey, F(CBLockMisc, m_szName), kLockNameSize, 0},
    {kElemShort, F(CBLockMisc, m_owner), 2, 0},
    {}};
}  // namespace

// Every lock kind has one tree, removal masks 0 (a removed lock leaves
// status 3) and no cache.
#define ARBOR_LOCK_KIND(X, BASE, KIND, TREE, ELEMENTS)                                       \
  const uint16_t X::sm_ID = KIND;                                                           \
  const BITEMDESCRIPTOR X::sm_Trees[] = {{TREE, ELEMENTS}, {0, nullptr}};                   \
  const INFOITEMDESCRIPTOR X::sm_DefaultInfoItemDescriptor = {                              \
      X::sm_Trees, &X::Manufacture, KIND, 1, sizeof(X), 0, 0, 0};                           \
  X::X() : X(nullptr) {}                                                                    \
  X::X(CTransaction* t) : BASE(KIND, t) {}                                                  \
  CCorpusItem* X::Manufacture(CTransaction* transaction) { return new X(transaction); }     \
  void X::_DescriptorInit(tagCONTEXT*) {                                                    \
    g_DefaultInfoItemDescriptor[KIND] = sm_DefaultInfoItemDescriptor;                       \
  }

// The trees do not run with the kinds: the resource kinds 19 and 20 have trees 34 and 35, the
// level kinds 17 and 18 have 36 and 37. GetLockItemType derives the journal type from the tree, so
// a tree changed here also needs kKindOfType changed.
ARBOR_LOCK_KIND(CBLockField, CBLockID, 15, 32, IdLock<CBLockField>::kElements)
ARBOR_LOCK_KIND(CBLockFieldName, CBLockStringValue, 16, 33, kFieldNameLock)
ARBOR_LOCK_KIND(CBLockLevel, CBLockID, 17, 36, IdLock<CBLockLevel>::kElements)
ARBOR_LOCK_KIND(CBLockLevelName, CBLockString, 18, 37, kLevelNameLock)
ARBOR_LOCK_KIND(CBLockResource, CBLockID, 19, 34, IdLock<CBLockResource>::kElements)
ARBOR_LOCK_KIND(CBLockResourceName, CBLockStringStringValue, 20, 35, kResourceNameLock)
ARBOR_LOCK_KIND(CBLockRecord, CBLockTumbler, 21, 38, kRecordLock)
ARBOR_LOCK_KIND(CBLockMisc, CBLockString, 22, 39, kMiscLock)

// --- the lock map and the keys of a lock ---

LOCKMAPENTRY CBLockItem::sm_LockMap[kLockMapCapacity];
uint32_t CBLockItem::sm_ulLockMapEntries = 0;

// The parameters name the lock kind first, the entry the locked kind first, so the two change
// places here. For a mode registered twice the earlier entry counts, because CreateLock stops at
// the first match.
void CBLockItem::RegisterLockItem(LOCK mode, uint16_t lockKind, uint16_t lockedKind) {
  if (sm_ulLockMapEntries >= kLockMapCapacity) return;
  sm_LockMap[sm_ulLockMapEntries++] = {mode, lockedKind, lockKind};
}

void CBLockItem::_LockMapInit(tagCONTEXT*) {
  // Starting from zero makes a repeated call rebuild the same seven entries instead of appending
  // them again.
  sm_ulLockMapEntries = 0;
  RegisterLockItem(kLockField, CBLockField::sm_ID, CBField::sm_ID);
  RegisterLockItem(kLockFieldName, CBLockFieldName::sm_ID, CBField::sm_ID);
  RegisterLockItem(kLockResource, CBLockResource::sm_ID, CBResource::sm_ID);
  RegisterLockItem(kLockResourceName, CBLockResourceName::sm_ID, CBResource::sm_ID);
  RegisterLockItem(kLockLevel, CBLockLevel::sm_ID, CBLevel::sm_ID);
  RegisterLockItem(kLockLevelName, CBLockLevelName::sm_ID, CBLevel::sm_ID);
  // CBLockMisc gets no entry, since it locks a bare name and no corpus item could supply its key.
  RegisterLockItem(kLockRecord, CBLockRecord::sm_ID, CBRecord::sm_ID);
}

void CBLockItem::_LockMapTerminate(tagCONTEXT*) { sm_ulLockMapEntries = 0; }

namespace {

// A name of at most 128 characters, always terminated.
void CopyLockName(char (&to)[kLockNameSize], const char* from) {
  // The bound of 128 leaves at least one byte for the zeros: a name of 200 characters gives n =
  // 128 and one zero, "author" gives n = 6 and 123 zeros.
  const size_t n = strnlen(from, kLockNameSize - 1);
  std::memcpy(to, from, n);
  std::memset(to + n, 0, kLockNameSize - n);
}

// The casts in these key functions are unchecked. They hold because InitKeys picks the row by the
// lock's own kind and compares the item's kind with that row first.
void IdKeys(CBLockItem* self, const CCorpusItem* item) {
  auto* lock = static_cast<CBLockID*>(self);
  lock->m_keyWord = 0;  // the same for every lock of an item
  lock->m_id = static_cast<const CBNameID*>(item)->m_id;
}

void FieldNameKeys(CBLockItem* self, const CCorpusItem* item) {
  auto* lock = static_cast<CBLockFieldName*>(self);
  const auto* field = static_cast<const CBField*>(item);
  lock->m_value = field->m_class;
  CopyLockName(lock->m_szName, field->m_szName);
}

void LevelNameKeys(CBLockItem* self, const CCorpusItem* item) {
  CopyLockName(static_cast<CBLockLevelName*>(self)->m_szName,
               static_cast<const CBLevel*>(item)->m_szName);
}

void ResourceNameKeys(CBLockItem* self, const CCorpusItem* item) {
  auto* lock = static_cast<CBLockResourceName*>(self);
  const auto* resource = static_cast<const CBResource*>(item);
  lock->m_value = resource->m_kind;
  CopyLockName(lock->m_szName, resource->m_szType);
  CopyLockName(lock->m_szName2, resource->m_szName);
}

void RecordKeys(CBLockItem* self, const CCorpusItem* item) {
  static_cast<CBLockRecord*>(self)->m_tumbler = static_cast<const CBRecord*>(item)->m_tumbler;
}

void NoKeys(CBLockItem*, const CCorpusItem*) {}

// Per lock kind, from 15: the kind of item it locks (kItemKinds for a
// name) and how its keys are taken from that item.
struct LockKindKeys {
  uint16_t lockedKind;
  void (*init)(CBLockItem* self, const CCorpusItem* item);
};
// Indexed by kind minus 15, so the rows must stay in kind order without gaps: kind 20 is row 5.
// The locked kinds must agree with those that _LockMapInit registers, or an item CreateLock
// accepts would be refused by InitKeys.
const LockKindKeys kLockKeys[] = {
    {2, &IdKeys},            // 15 field
    {2, &FieldNameKeys},     // 16 field name
    {3, &IdKeys},            // 17 level
    {3, &LevelNameKeys},     // 18 level name
    {1, &IdKeys},            // 19 resource
    {1, &ResourceNameKeys},  // 20 resource name
    {0, &RecordKeys},        // 21 record
    {kItemKinds, &NoKeys},   // 22 a name
};
constexpr uint16_t kFirstLockKind = 15;

const LockKindKeys* KeysOf(uint16_t lockKind) {
  // Eight rows make 15 to 22 the valid kinds; 15 + 8 = 23 is the first one refused.
  if (lockKind < kFirstLockKind || lockKind >= kFirstLockKind + std::size(kLockKeys)) {
    return nullptr;
  }
  return &kLockKeys[lockKind - kFirstLockKind];
}

}  // namespace

void CBLockItem::InitKeys(const CCorpusItem* item) {
  const LockKindKeys* keys = KeysOf(GetItemID());
  // A name lock returns before the item is looked at, so null is allowed for it.
  if (!keys || keys->lockedKind == kItemKinds) return;
  // A null item raises the same exception as a wrong one. It is reported as kItemKinds because 0
  // is a real kind, that of records.
  if (!item || item->GetItemID() != keys->lockedKind) {
    CException::Throw(1, false, kPlaceLockWrongItem, kMsgLockWrongItem, GetItemID(),
                      item ? item->GetItemID() : kItemKinds);
  }
  keys->init(this, item);
}

// The mode is looked up before the item is checked: an unmapped mode such as 7 returns null even
// for a null item, while a mapped mode with a null item throws.
CBLockItem* CBLockItem::CreateLock(LOCK mode, uint16_t user, const CCorpusItem* item) {
  const LOCKMAPENTRY* entry = nullptr;
  for (uint32_t i = 0; i < sm_ulLockMapEntries; ++i) {
    if (sm_LockMap[i].mode == mode) {
      entry = &sm_LockMap[i];
      break;
    }
  }
  if (!entry) return nullptr;
  if (!item || item->GetItemID() != entry->lockedKind) {
    CException::Throw(1, false, kPlaceLockWrongItem, kMsgLockWrongItem, entry->lockKind,
                      item ? item->GetItemID() : kItemKinds);
  }
  // The item's kind was checked first, so a refused item leaves no lock behind to free, and item
  // is not null when its owner is read.
  auto* lock = static_cast<CBLockItem*>(
      CCorpusItem::CreateItem(CurrentCorpusItems(), entry->lockKind, item->GetOwner()));
  if (!lock) return nullptr;
  lock->m_owner = user;
  lock->InitKeys(item);
  return lock;
}

// The inverse of GetLockItemType: type 18 gives index 2, CBLockResource, whose tree 34 minus 16 is
// 18 again.
CBLockItem* CBLockItem::CreateByLockItemType(uint16_t type, CTransaction* transaction) {
  // The journal types follow the trees (32 to 39), not the kinds.
  static const uint16_t kKindOfType[] = {
      CBLockField::sm_ID,    CBLockFieldName::sm_ID,    CBLockResource::sm_ID,
      CBLockResourceName::sm_ID, CBLockLevel::sm_ID,    CBLockLevelName::sm_ID,
      CBLockRecord::sm_ID,   CBLockMisc::sm_ID};
  if (type < kFirstLockItemType || type > kLastLockItemType) return nullptr;
  return static_cast<CBLockItem*>(CCorpusItem::CreateItem(
      CurrentCorpusItems(), kKindOfType[type - kFirstLockItemType], transaction));
}
