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
  kMsgInvalidHandle = 1004,  // a handle that is not live, or of another kind; a
                             // format record of the wrong size or mask
  kMsgNoSuchName = 4120,     // a kind of item (a common word) and its name
  kMsgNotAvailable = 4185,   // an operation this server or this kind of set does not offer
  kMsgNoRecordAt = 4214,     // no record or heading at a position
  kMsgWordField = 8194,      // common word: a field
};

// Opening, creating, copying, deleting; pass phrases (places 31200-31299).

// Commit, roll back, refresh; information, options; logging (places
// 31300-31399).

// Levels, the level cache, the security set, format records (places
// 31400-31499).
enum : unsigned {
  kMsgStyleBlockShort = 1001,    // a stored style block shorter than 262 bytes
  kMsgNothingListed = 1007,      // a listing that called back for nothing
  kMsgRenameTaken = 1017,        // the old and the new name
  kMsgNameExists = 4117,         // a kind of item (a common word) and its name
  kMsgTooManyLevels = 4122,      // a corpus holds at most 255 levels
  kMsgLevelInUse = 4157,         // the level name
  kMsgBadSecurityQuery = 4200,   // the query text
  kMsgReplica = 4208,            // what cannot be done (a common word)
  kMsgNoExclusiveAccess = 4213,  // the corpus path
  kMsgLevelsDamaged = 4230,      // more than 255 levels, or two at one position
  kMsgWordLevel = 8192,          // common word: a level
  kMsgWordRootLevel = 8195,      // common word: the name of a new corpus's root level
  kMsgWordLevelReplica = 8303,   // common word: changing levels (of a replica)
};
enum : uint16_t {
  kPlaceLevelAdd = 31400,
  kPlaceLevelAddReplica = 31401,
  kPlaceLevelAddAccess = 31402,
  kPlaceLevelAddExists = 31403,
  kPlaceLevelAddBefore = 31404,
  kPlaceLevelAddCount = 31405,
  kPlaceLevelByName = 31406,
  kPlaceLevelByID = 31407,
  kPlaceLevelStyleShort = 31408,
  kPlaceLevelRenameTaken = 31409,
  kPlaceLevelInUse = 31410,
  kPlaceLevelList = 31411,
  kPlaceFormatWrite = 31412,
  kPlaceFormatRead = 31413,
  kPlaceLevelCacheDamaged = 31414,
  kPlaceLevelDepth = 31415,
  kPlaceSecurityQuery = 31416,
  kPlaceTextSeed = 31417,
  kPlaceLevelMemory = 31418,
  kPlaceLevelArgument = 31419,
};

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
