// Place numbers of the page store: each raising place has its own number,
// which the error text shows, so that a report names the place that failed.
// Plain constants; tests compare exceptions against them.
#pragma once

#include <cstdint>

enum : uint16_t {
  // Engine files and region locks.
  kPlaceEzOpen = 3000,
  kPlaceEzRead = 3001,
  kPlaceEzWrite = 3002,
  kPlaceEzGetSize = 3003,
  kPlaceEzSetSize = 3004,
  kPlaceEzFlush = 3005,
  kPlaceEzLock = 3006,
  kPlaceEzUnlock = 3007,
  kPlaceEzReopen = 3008,
  kPlaceRegionTimeout = 3050,

  // Page cache and swap file.
  kPlaceVmpNotStarted = 3100,
  kPlaceVmpOwners = 3101,
  kPlaceVmpBadOwner = 3102,
  kPlaceVmpStale = 3103,
  kPlaceVmpNoMemory = 3104,
  kPlaceVmpSwapLost = 3105,
  kPlaceVmpKeyedBackup = 3106,
  kPlaceVmpNotKeyed = 3107,
  kPlaceSwapWriteClosed = 3200,
  kPlaceSwapReadClosed = 3201,
  kPlaceSwapCipher = 3202,

  // Page file.
  kPlacePfOpen = 3400,
  kPlacePfUnfinished = 3401,
  kPlacePfBroken = 3402,
  kPlacePfTooSmall = 3403,
  kPlacePfOldFormat = 3404,
  kPlacePfSignature = 3405,
  kPlacePfVersion = 3406,
  kPlacePfFirstLine = 3407,
  kPlacePfCopyUnusable = 3408,
  kPlacePfCopyFileType = 3409,
  kPlacePfBothCopies = 3410,
  kPlacePfRepair = 3411,
  kPlacePfShortRead = 3412,
  kPlacePfPageCheck = 3413,
  kPlacePfPageZero = 3414,
  kPlacePfBackupPage = 3415,
  kPlacePfBackupSection = 3416,
  kPlacePfBackupLength = 3417,
  kPlacePfFileType = 3418,
  kPlacePfRandom = 3419,
  kPlacePfTableFull = 3420,
  kPlacePfNoPassPhrase = 3421,
  kPlacePfPassPhrase = 3422,
  kPlacePfNewerCipher = 3423,
  kPlacePfSetupCipher = 3424,
  kPlacePfCreateCipher = 3425,
  kPlacePfChangePass = 3426,
  kPlacePfNoInfoProtected = 3427,
  kPlacePfEmptyName = 3428,
  kPlacePfGetSize = 3429,

  // Rollback journal.
  kPlaceJournalCreate = 3700,
  kPlaceJournalFull = 3701,
  kPlaceJournalReopen = 3702,
  kPlaceJournalForeign = 3703,
  kPlaceJournalOpen = 3704,
  kPlaceJournalTooLong = 3705,
  kPlaceJournalDamaged = 3706,
  kPlaceJournalBadPosition = 3707,
  kPlaceJournalMask = 3708,
};
