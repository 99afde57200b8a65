// Message and place numbers of the version-3 storage. A message number names a
// text of the language library; a place number names the raise site, which the
// error text shows after its message. Places the format's callers know keep
// their own numbers (2159, 174, 188 for the swap file; 297, 311, 333 for
// positions; 68 for a pool piece too large). The foundation's general
// messages (memory, files, paths) come from shared/errors.h.
#pragma once

#include <cstdint>

#include "shared/errors.h"

namespace v3 {

enum : unsigned {
  kMsgCorpusUnfinished = 4102,
  kMsgChangedOnDisk = 4112,
  kMsgFileCreate = 4126,
  kMsgFileOpen = 4127,
  kMsgFileRead = 4128,
  kMsgFileShortRead = 4129,
  kMsgFileWrite = 4130,  // also a file without write access
  kMsgFileShared = 4131,
  kMsgFileUnlock = 4132,
  kMsgFileClose = 4133,
  kMsgCommitUnfinished = 4149,
  kMsgLockFileForeign = 4166,
  kMsgLogFileForeign = 4167,
  kMsgTooManyCorpora = 4168,
  kMsgNotACorpus = 4169,
  kMsgOtherVersion = 4170,
  kMsgOtherApplication = 4171,
  kMsgPageDamaged = 4172,
  kMsgHeaderUnrepairable = 4173,
  kMsgDeadCommitter = 4174,
  kMsgUniqueIdsFull = 4175,
  kMsgEditHeld = 4177,
  kMsgUsersFull = 4178,
  kMsgPositionNoRoom = 4179,  // also a compressed form that cannot be read
  kMsgPoolTooLarge = 4182,
  kMsgNotInVersion3 = 4185,
  kMsgStalePageHandle = 4186,
  kMsgUnknownOwner = 4187,
  kMsgRootsFull = 4188,
  kMsgLogNumbersFull = 4189,
  kMsgLockNameNotPlain = 4191,
  kMsgStructureCorrupt = 4194,  // code 1: a stored structure of a page is corrupt

  // Logs, strings and record text.
  kMsgLogDamaged = 4225,  // a log record that does not fit its kind or the file
  kMsgSetMember = 4226,   // a set member out of order or of a form a set cannot hold

  // Items, trees and locks.
  kMsgDuplicateKey = 4143,      // code 4: a binary tree holds the key already
  kMsgWrongPassword = 4145,     // code 3
  kMsgItemLocked = 4165,        // the lock scope's word and the holder's name
  kMsgItemFieldTooLong = 4196,  // an item's text or block is longer than its field holds
  kMsgPasswordUnfit = 4227,     // a password its stored form cannot keep
};

enum : uint16_t {
  kPlaceTooLarge = 68,
  kPlaceSwapRead = 174,
  kPlaceSwapWrite = 188,
  kPlaceDeep = 297,
  kPlaceEqual = 311,
  kPlaceNoRoom = 333,
  kPlaceSwapCreate = 2159,
  kPlaceVmpNotStarted = 3001,
  kPlaceVmpBadHandle = 3002,
  kPlaceVmpBadOwner = 3003,
  kPlaceVmpOwners = 3004,
  kPlaceVmpEntries = 3005,
  kPlaceVmpStart = 3006,

  kPlaceFileOpen = 3020,
  kPlaceFileCreate = 3021,
  kPlaceFileShared = 3022,
  kPlaceFileRead = 3023,
  kPlaceFileReadAt = 3024,
  kPlaceFileWrite = 3025,
  kPlaceFileLock = 3026,
  kPlaceFileUnlock = 3027,
  kPlaceFileClose = 3028,
  kPlaceFileSize = 3029,
  kPlaceFileFlush = 3030,
  kPlaceFileWriteAccess = 3031,
  kPlaceFileMemory = 3032,

  kPlacePfShort = 3040,
  kPlacePfMagic = 3041,
  kPlacePfVersion = 3042,
  kPlacePfAccess = 3043,
  kPlacePfSection = 3044,
  kPlacePfRepair = 3045,
  kPlacePfPage = 3046,
  kPlacePfUnfinished = 3047,
  kPlacePfYellowFull = 3048,
  kPlacePfMemory = 3049,
  kPlacePfCreate = 3050,

  kPlaceLogSerial = 3060,
  kPlaceLogNumbers = 3061,
  kPlaceLogMemory = 3062,

  kPlaceCacheWait = 3070,
  kPlaceCacheMemory = 3071,

  kPlaceMgrDeadCommit = 3080,
  kPlaceMgrIds = 3081,
  kPlaceMgrEdit = 3082,
  kPlaceMgrUsers = 3083,
  kPlaceMgrLockName = 3084,
  kPlaceMgrMemory = 3085,

  kPlaceTransStale = 3100,
  kPlaceTransLockPage = 3101,
  kPlaceTransDeadCommit = 3102,
  kPlaceTransMemory = 3103,
  kPlaceTransNoUser = 3104,

  kPlaceNumber = 3120,

  kPlaceNoLevel = 3140,
  kPlacePoolFull = 3141,
  kPlacePoolMemory = 3142,

  kPlaceRecPageType = 3160,
  kPlaceRecPastEnd = 3161,
  kPlaceRecLargest = 3162,
  kPlaceRecLink = 3163,
  kPlaceRecCycle = 3164,
  kPlaceRecFreeBlock = 3165,
  kPlaceRecLinks = 3166,
  kPlaceRecFreeList = 3167,
  kPlaceRecNotHead = 3168,     // a freed handle names no record's first block
  kPlaceRecNoRoom = 3169,      // a piece longer than a record page holds
  kPlaceBlobFreed = 3170,      // a blob released that is free already
  kPlaceBlobOtherFile = 3171,  // a blob handle copied that its file does not hold

  kPlaceTreeType = 3180,
  kPlaceTreeCount = 3181,
  kPlaceTreeOffset = 3182,
  kPlaceTreeChild = 3183,
  kPlaceTreeCycle = 3184,
  kPlaceTreeDeep = 3185,
  kPlaceTreeChain = 3186,

  kPlaceListNumber = 3190,
  kPlaceListRepeat = 3191,
  kPlaceResNumber = 3192,
  kPlaceResRank = 3193,
  kPlaceResDistance = 3194,
  kPlaceResRun = 3195,
  kPlaceSetCutOff = 3210,
  kPlaceSetNumber = 3211,
  kPlaceSetDeep = 3212,
  kPlaceSetSequence = 3213,
  kPlaceSetAbove = 3214,
  kPlaceSetRun = 3215,
  kPlaceSetMembers = 3216,

  // Logs, backward set reading, set writing and record text.
  kPlaceLogRecord = 3400,
  kPlaceSetStart = 3401,
  kPlaceSetOrder = 3402,
  kPlaceSetMember = 3403,
  kPlaceTextList = 3404,

  // Items, trees, locks.
  kPlaceItemCut = 3230,
  kPlaceItemText = 3231,
  kPlaceItemBlock = 3232,
  kPlaceItemSeparator = 3234,
  kPlaceItemTooLong = 3235,
  kPlaceItemFields = 3236,
  kPlaceItemUpdate = 3237,
  kPlaceFieldValues = 3238,
  kPlaceTreeItemTooLarge = 3240,
  kPlaceTreeStep = 3241,
  kPlaceBinTreeDuplicate = 3250,
  kPlaceBinTreeBlob = 3251,
  kPlacePassword = 3260,
  kPlaceLockHeld = 3270,
};

// The registry key of the version-3 server's settings.
extern const char g_szServerKey[];

}  // namespace v3
