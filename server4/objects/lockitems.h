// The lock item kinds 15 to 22: a lock is an item in a tree of its own whose
// key names the locked thing and whose only other field is the owner (the
// user number of the corpus connection). This file gives their stored forms,
// descriptors, constructors and factories; making and checking locks is the
// lock store's work.
#pragma once

#include <cstdint>

#include "server4/objects/itemkinds.h"

enum : unsigned { kLockNameSize = 129 };  // 128 characters and a zero

// The base of every lock kind.
class CBLockItem : public CCorpusItem {
 public:
  CBLockItem(uint16_t kind, CTransaction* transaction) : CCorpusItem(kind, transaction) {}
  // The record kind under which a lock is journalled: its tree minus 16.
  uint16_t GetLockItemType() const { return static_cast<uint16_t>(Tree(0).name - 16); }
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
