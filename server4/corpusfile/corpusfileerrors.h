// Message and place numbers of the shared corpus file: the page-file view,
// its users and edit control, its transaction, unique identifiers and lock
// files. Each raising place has its own number, which the error text shows;
// the general messages (memory, files, locks) are the foundation's
// (shared/errors.h), those of pages and journals the storage engine's.
// Plain constants; tests compare exceptions against them.
#pragma once

#include <cstdint>

#include "shared/errors.h"

enum : unsigned {
  kMsgCommitterAbsent = 4103,   // a user in the committing state holds no presence mark
  kMsgUidNoRoom = 4104,         // space 0, no header entry for another space, or one that ran out
  kMsgNoLockFile = 4105,        // the lock file is missing: lock path, corpus path
  kMsgNoEditControl = 4106,     // edit control not granted: holder's name, path
  kMsgLockHeld = 4108,          // another live user holds the lock: that user's name
  kMsgAlreadyOpen = 4109,       // Create of a file the task has open
  kMsgHeldExclusively = 4110,   // a further connection to a view held exclusively
  kMsgAccessNotRaised = 4111,   // the access could not be raised
  kMsgCorpusChanged = 4112,     // another user committed a page after this snapshot
  kMsgPageAfterCommit = 4114,   // a page stamped after the file's last commit, nobody committing
  kMsgNoWriteAccess = 4116,     // write access to the corpus cannot be had
  kMsgLockFileForeign = 4113,   // the lock file belongs to another corpus: lock path
  kMsgUsersFull = 4178,         // all 124 user entries are in use
  kMsgLockFileBusy = 4215,      // not opened exclusively within the time-out: lock path
  kMsgLockNoMode = 4222,        // a lock mode without an entry in the lock map
  kMsgLockNamesTaken = 4223,    // every lock-file name tried exists: the first path
};

enum : uint16_t {
  // The page-file view.
  kPlaceViewMemory = 33000,
  kPlaceViewCreateOpen = 33001,
  kPlaceViewExclusive = 33002,
  kPlaceViewRaise = 33003,
  kPlaceViewCommitter = 33004,
  kPlaceViewAccessCommitter = 33005,
  kPlaceViewNoLanguage = 33006,
  kPlaceViewNoLanguageName = 33007,
  kPlaceViewShadowLanguage = 33008,
  kPlaceViewNoLockFile = 33009,
  kPlaceViewFileId = 33010,
  kPlaceViewCut = 33011,
  kPlaceViewCutSize = 33012,
  // Users and edit control.
  kPlaceUsersFull = 33050,
  kPlaceUserMark = 33051,
  kPlaceUserUnmark = 33052,
  kPlaceEditControl = 33053,
  kPlaceUserTableDamaged = 33054,
  // The page-file transaction.
  kPlaceTransChanged = 33100,
  kPlaceTransMemory = 33101,
  kPlaceTransAccessCommitter = 33102,
  kPlaceTransPageAfterCommit = 33103,
  kPlaceTransPageGone = 33104,
  // Unique identifiers.
  kPlaceUidNoRoom = 33300,
  kPlaceUidWrapped = 33301,
  kPlaceUidSpaceZero = 33302,
  // Lock files and lock scopes.
  kPlaceLockHeld = 33200,
  kPlaceLockFileForeign = 33201,
  kPlaceLockFileBusy = 33202,
  kPlaceLockNoMode = 33203,
  kPlaceLockNamesTaken = 33204,
  kPlaceLockCreate = 33205,
  kPlaceLockMemory = 33206,
  kPlaceLockLink = 33207,
};
