// Raising places of the version-3 storage: the number each raise site shows
// after its message. Places the format's callers know keep their numbers at
// the site (2159, 174, 188 for the swap file; 297, 311, 333 for positions).
#pragma once

#include <cstdint>

namespace v3 {

enum : uint16_t {
  kPlaceVmpNotStarted = 3001,
  kPlaceVmpBadHandle,
  kPlaceVmpBadOwner,
  kPlaceVmpOwners,
  kPlaceVmpEntries,
  kPlaceVmpStart,

  kPlaceFileOpen = 3020,
  kPlaceFileCreate,
  kPlaceFileShared,
  kPlaceFileRead,
  kPlaceFileReadAt,
  kPlaceFileWrite,
  kPlaceFileLock,
  kPlaceFileUnlock,
  kPlaceFileClose,
  kPlaceFileSize,
  kPlaceFileFlush,
  kPlaceFileWriteAccess,
  kPlaceFileMemory,

  kPlacePfShort = 3040,
  kPlacePfMagic,
  kPlacePfVersion,
  kPlacePfAccess,
  kPlacePfSection,
  kPlacePfRepair,
  kPlacePfPage,
  kPlacePfUnfinished,
  kPlacePfYellowFull,
  kPlacePfMemory,
  kPlacePfCreate,

  kPlaceLogSerial = 3060,
  kPlaceLogNumbers,
  kPlaceLogMemory,

  kPlaceCacheWait = 3070,
  kPlaceCacheMemory,

  kPlaceMgrDeadCommit = 3080,
  kPlaceMgrIds,
  kPlaceMgrEdit,
  kPlaceMgrUsers,
  kPlaceMgrLockName,
  kPlaceMgrMemory,

  kPlaceTransStale = 3100,
  kPlaceTransLockPage,
  kPlaceTransDeadCommit,
  kPlaceTransMemory,
  kPlaceTransNoUser,
};

// The registry key of the version-3 server's settings.
extern const char g_szServerKey[];

}  // namespace v3
