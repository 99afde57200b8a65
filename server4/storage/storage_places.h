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
