// Message and place numbers of the corpus objects. Each raising place has
// its own number, which the error text shows; the general messages (memory,
// files, paths, libraries) are the foundation's (shared/errors.h). Plain
// constants; tests compare exceptions against them.
#pragma once

#include <cstdint>

#include "shared/errors.h"

enum : unsigned {
  kMsgNoSuchDefinition = 4121,  // a kind of definition and its id
  kMsgNoLanguageModule = 4190,  // not found or not installed
  kMsgLockWrongItem = 4224,     // a lock mode and an item of another kind
  kMsgWordConflict = 9000,      // common word: appended to a name that collides
  kMsgWordDeleted = 9001,       // common word: appended to a deleted item's name
};

enum : uint16_t {
  // Language modules.
  kPlaceLangNoModule = 30000,
  kPlaceLangInitFailed = 30001,
  kPlaceLangNameTooLong = 30002,
  kPlaceLangNeedBase = 30100,  // + the number of the missing entry point
  kPlaceLangNoInit = 30500,
  // Items.
  kPlaceContainerRead = 2115,
  kPlaceContainerWrite = 2140,
  kPlaceItemTurnMemory = 30600,
  // Lock items.
  kPlaceLockWrongItem = 30700,
  // Named items, record items and term items (30800-30899).
  kPlaceTermMergeMemory = 30800,
  // Resource streams (30900-30999).
  kPlaceResourceStreamMemory = 30900,
};
