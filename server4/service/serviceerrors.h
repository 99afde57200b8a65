// Message and place numbers of the corpus service: the corpus object,
// sessions and the entry-point frame. Plain constants; tests compare
// exceptions against them.
#pragma once

#include <cstdint>

#include "server4/corpusfile/corpusfileerrors.h"  // kMsgCorpusChanged, kMsgNoWriteAccess
#include "shared/errors.h"

enum : unsigned {
  kMsgNoSuchLevel = 1002,    // a level id and its containers
  kMsgNoLevelAtDepth = 1003,  // depth 0 or below the deepest level
  kMsgInvalidHandle = 1004,  // a handle that is not live, or of another kind
  kMsgNoSuchName = 4120,     // a kind of item (a common word) and its name
  kMsgNotAvailable = 4185,   // an operation this server or this kind of set does not offer
  kMsgNoRecordAt = 4214,     // no record or heading at a position
  kMsgWordField = 8194,      // common word: a field
};

// Opening, creating, copying, deleting; pass phrases (places 31200-31299).

// Commit, roll back, refresh; information, options; logging (places
// 31300-31399).
enum : unsigned {
  kMsgRecordsOpen = 4197,         // records or objects are open in the corpus
  kMsgBadControlMask = 4210,      // the control-file mask
  kMsgBadLockMask = 4211,         // the lock-file mask
  kMsgNoExclusiveAccess = 4213,   // the corpus path (with the system error)
  kMsgCorpusBroken = 4228,        // the corpus path: a failed commit put it out of service
  kMsgIndexNotAvailable = 4229,   // records wait for an index this server cannot update
};
enum : uint16_t {
  kPlaceCommitRecordsOpen = 31300,
  kPlaceCorpusBroken = 31301,
  kPlaceIndexNotAvailable = 31302,
  kPlaceCorpusStamp = 31303,
  kPlaceMasksExclusive = 31310,
  kPlaceControlMask = 31311,
  kPlaceLockMask = 31312,
  kPlaceGetOptionsText = 31313,
  kPlaceLogQuery = 31320,
  kPlaceLogRecord = 31321,
  kPlaceLogPageEnd = 31322,
  kPlaceLogPageRecord = 31323,
};

// Levels, the level cache, the security set, format records (places
// 31400-31499).

// Fields and group items (places 31500-31599).

enum : uint16_t {
  // The corpus object.
  kPlaceCorpusWriteAccess = 31000,

  // The corpus's record sets; the first five are the numbers callers know.
  kPlaceUniverseTextField = 81,
  kPlaceChildrenRemove = 304,
  kPlaceHeadingSetContainer = 1848,
  kPlaceLevelSetContainer = 1903,
  kPlaceCorpusSetMemory = 31001,
  kPlaceRankedSets = 31002,
  kPlaceLevelAtDepth = 31003,
  kPlaceLevelRange = 31004,

  // Sessions, handles and the entry-point frame.
  kPlaceHandleCheck = 31100,
  kPlaceEnumOnVolume = 31101,
  kPlaceSessionMemory = 31102,
  kPlaceRetriesSpent = 31103,
  kPlaceModuleID = 31104,
};
