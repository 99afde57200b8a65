// The lock item kinds 15 to 22: a lock is an item in a tree of its own whose
// key names the locked thing and whose only other field is the owner (the
// user number of the corpus connection). This file gives their stored forms,
// descriptors, constructors and factories, the lock map that turns a lock
// mode and a corpus item into the lock item that stands for it, and each
// kind's key initialisation from the locked item; taking, testing and
// releasing locks is the lock store's work (server4/corpusfile/lockfile.h).
#pragma once

#include <cstdint>

#include "server4/objects/itemkinds.h"

enum : unsigned { kLockNameSize = 129 };  // 128 characters and a zero

// What a lock scope locks: a definition by its id or by its name, or a
// record. A name of its own (the scope's name forms) needs no mode.
enum LOCK : uint16_t {
  kLockField = 0,
  kLockFieldName = 1,
  kLockLevel = 2,
  kLockLevelName = 3,
  kLockResource = 4,
  kLockResourceName = 5,
  kLockRecord = 6,
};

// One entry of the lock map.
struct LOCKMAPENTRY {
  uint16_t mode;        // a LOCK
  uint16_t lockedKind;  // kind of the item that is locked
  uint16_t lockKind;    // kind of the lock item
};

// The record kinds under which locks are journalled, one per lock kind.
enum : uint16_t { kFirstLockItemType = 16, kLastLockItemType = 23 };
enum : unsigned { kLockMapCapacity = 16 };

// The base of every lock kind.
class CBLockItem : public CCorpusItem {
 public:
  CBLockItem(uint16_t kind, CTransaction* transaction) : CCorpusItem(kind, transaction) {}
  // The record kind under which a lock is journalled: its tree minus 16.
  uint16_t GetLockItemType() const { return static_cast<uint16_t>(Tree(0).name - 16); }
  // Fills the key fields from the locked corpus item, which must be of the
  // kind the lock kind locks (nothing for a lock of a name).
  void InitKeys(const CCorpusItem* item);

  // Appends an entry to the lock map (a full map keeps its entries).
  static void RegisterLockItem(LOCK mode, uint16_t lockKind, uint16_t lockedKind);
  // A new lock item for `item` (bound to the item's transaction, with the
  // descriptors of the calling task's current corpus) owned by `user`, its
  // keys taken from the item; null when the map has no entry for the mode
  // or memory runs out. An item of another kind than the mode locks raises
  // code 1 with message kMsgLockWrongItem. Free it with DestroyItem.
  static CBLockItem* CreateLock(LOCK mode, uint16_t user, const CCorpusItem* item);
  // A new lock item of the kind journalled as `type` (16 to 23), bound to
  // `transaction`; null for another type or when memory runs out.
  static CBLockItem* CreateByLockItemType(uint16_t type, CTransaction* transaction);
  // Fills the map at library start (after the kinds' descriptors) and
  // empties it at unload.
  static void _LockMapInit(tagCONTEXT* context);
  static void _LockMapTerminate(tagCONTEXT* context);

  static LOCKMAPENTRY sm_LockMap[kLockMapCapacity];
  static uint32_t sm_ulLockMapEntries;

  uint16_t m_owner = 0;
};

class CBLockID : public CBLockItem {
 public:
  CBLockID(uint16_t kind, CTransaction* transaction) : CBLockItem(kind, transaction) {}
  uint16_t m_keyWord = 0;
  SCrpID m_id;
};

class CBLockString : public CBLockItem {
 public:
  CBLockString(uint16_t kind, CTransaction* transaction) : CBLockItem(kind, transaction) {}
  char m_szName[kLockNameSize] = {};
};

class CBLockStringValue : public CBLockItem {
 public:
  CBLockStringValue(uint16_t kind, CTransaction* transaction) : CBLockItem(kind, transaction) {}
  char m_szName[kLockNameSize] = {};
  uint32_t m_value = 0;
};

class CBLockStringStringValue : public CBLockItem {
 public:
  CBLockStringStringValue(uint16_t kind, CTransaction* transaction)
      : CBLockItem(kind, transaction) {}
  char m_szName[kLockNameSize] = {};
  char m_szName2[kLockNameSize] = {};
  uint32_t m_value = 0;
};

class CBLockTumbler : public CBLockItem {
 public:
  CBLockTumbler(uint16_t kind, CTransaction* transaction) : CBLockItem(kind, transaction) {}
  CTumbler m_tumbler;
};

class CBLockField : public CBLockID { ARBOR_ITEM_KIND(CBLockField) };
class CBLockFieldName : public CBLockStringValue { ARBOR_ITEM_KIND(CBLockFieldName) };
class CBLockLevel : public CBLockID { ARBOR_ITEM_KIND(CBLockLevel) };
class CBLockLevelName : public CBLockString { ARBOR_ITEM_KIND(CBLockLevelName) };
class CBLockResource : public CBLockID { ARBOR_ITEM_KIND(CBLockResource) };
class CBLockResourceName : public CBLockStringStringValue { ARBOR_ITEM_KIND(CBLockResourceName) };
class CBLockRecord : public CBLockTumbler { ARBOR_ITEM_KIND(CBLockRecord) };
class CBLockMisc : public CBLockString { ARBOR_ITEM_KIND(CBLockMisc) };
