// Message and place numbers of the storage engine: stored values, files,
// pages and their cache, transactions, items and trees. Each raising place
// has its own number, which the error text shows, so that a report names the
// place that failed; the general messages (memory, files, paths) are the
// foundation's (shared/errors.h). Plain constants; tests compare exceptions
// against them.
#pragma once

#include <cstdint>

#include "shared/errors.h"

enum : unsigned {
  kMsgBitVectorDamaged = 191,  // claims more words than a vector holds
  kMsgChangedOnDisk = 4096,    // a page newer than this view of the corpus
  kMsgFileUnfinished = 4102,   // never finished or marked broken
  kMsgJournalForeign = 4107,   // a rollback file of another corpus, replica or user
  kMsgNotCorpusFile = 4169,
  kMsgOtherVersion = 4170,
  kMsgPageCheck = 4172,         // a page fails its check value
  kMsgFileCut = 6934,           // the file ends before the pages its header counts
  kMsgHeaderRepair = 4173,      // a header section beyond repair from its copy
  kMsgNoRecordPosition = 4179,  // no record position between two neighbours
  kMsgJournalReopen = 4219,
  kMsgJournalCheck = 4220,  // a saved page or section fails its check value
  kMsgWrongPassPhrase = 6002,
  kMsgItemDamaged = 6800,
  kMsgPageDamaged = 6801,  // a page whose layout does not fit it
  kMsgTreeTooDeep = 6802,
  kMsgItemTooLong = 6803,
  kMsgNoSuchItem = 6804,
  kMsgBlobStored = 6805,
  kMsgTableFull = 6806,  // named addresses or streams of a memory transaction
  kMsgFirstLevelCommit = 6807,
  kMsgNotTransactionPage = 6808,
  kMsgNoLevel = 6810,
  kMsgNotReserved = 6811,
  kMsgReservedOutOfOrder = 6812,
  kMsgNegativeLength = 6813,
  kMsgNoPagesReserved = 6814,
  kMsgOwnOuter = 6815,
  kMsgBadPartition = 6816,
  kMsgCommitNothingMoves = 6817,
  kMsgNoParent = 6830,         // a commit into the parent of a transaction without one
  kMsgNoLocalSetStream = 6831,  // a local record set outside streams 4 to 10
  kMsgCipherData = 6901,  // encryption data that cannot be used
  kMsgNeedPassPhrase = 6902,
  kMsgNoPageOwner = 6910,
  kMsgStaleHandle = 6911,  // a page handle not in use
  kMsgSwapCipher = 6912,
  kMsgJournalNumbers = 6920,  // every rollback file number in use
  kMsgJournalDamaged = 6921,
  kMsgJournalCut = 6922,
  kMsgNotDataPage = 6930,
  kMsgUnknownFileType = 6931,
  kMsgNoRoomForName = 6932,  // the page file's table of names
  kMsgNoRandom = 6933,
  kMsgLZDamaged = 6940,   // a compressed stream that does not decompress
  kMsgLZMode = 6941,      // a compression mode other than 0, 1 and 2
  kMsgLZNoSeed = 6942,    // mode 2 without the seed or its compressed form
  kMsgLZKit = 6943,       // the compression kit refused (an unknown type)
  kMsgLZFlushFailed = 6944,  // a flush that failed part-way is not run again
  kMsgCannotRemovePassPhrase = 7057,
  kMsgNewerProtection = 7058,
};

enum : uint16_t {
  // Tumblers.
  kPlaceTumblerMiddleEqual = 2270,
  kPlaceTumblerMiddleNoRoom = 2292,
  kPlaceTumblerMiddleOrder = 2293,
  kPlaceTumblerDepth = 2311,
  kPlaceTumblerPrevZero = 2312,

  // Bit vectors.
  kPlaceBitsAllocate = 2400,
  kPlaceBitsDecompress = 2401,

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
  kPlaceJournalSync = 3709,

  // Element descriptors and stored forms.
  kPlaceElemField = 4000,
  kPlaceElemCapacity = 4002,
  kPlaceElemRuntime = 4003,
  kPlaceElemRuntimeRoom = 4800,

  // Item pages.
  kPlaceVpCheckHeader = 4100,
  kPlaceVpCheckSlot = 4101,
  kPlaceVpData = 4102,
  kPlaceVpLink = 4103,
  kPlaceVpKind = 4104,
  kPlaceVpVersion = 4105,
  kPlaceVpFreeSlot = 4106,
  kPlaceVpFreeChain = 4107,
  kPlaceVpTakeSlot = 4108,
  kPlaceVpPartition = 4700,
  kPlaceVpChain = 4701,

  // B+ trees.
  kPlaceTreeLeafCheck = 4200,
  kPlaceTreeNodeCheck = 4201,
  kPlaceTreeKind = 4202,
  kPlaceTreeDepth = 4203,
  kPlaceTreeKeyLength = 4204,
  kPlaceTreeGrowth = 4205,
  kPlaceTreeParent = 4206,
  kPlaceTreeSplit = 4207,
  kPlaceTreeNodeSplit = 4208,
  kPlaceTreeSubtree = 4209,
  kPlaceTreeLeafPath = 4210,
  kPlaceTreeLeafChain = 4211,  // a leaf chain whose links do not hold together

  // Blobs.
  kPlaceBlobFirst = 4300,
  kPlaceBlobPrev = 4301,
  kPlaceBlobNext = 4302,
  kPlaceBlobNumber = 4303,
  kPlaceBlobWrite = 4304,

  // Compressed streams.
  kPlaceLZMode = 4320,
  kPlaceLZSeed = 4321,
  kPlaceLZWrite = 4322,
  kPlaceLZCompress = 4323,
  kPlaceLZRatio = 4324,
  kPlaceLZDecompress = 4325,
  kPlaceLZMarker = 4326,
  kPlaceLZShort = 4327,
  kPlaceLZNoCompression = 4328,
  kPlaceLZMemory = 4329,
  kPlaceLZFlushAgain = 4330,

  // Memory transactions.
  kPlaceMemAddressFull = 4400,
  kPlaceMemStreamFull = 4401,
  kPlaceMemCommit = 4402,
  kPlaceMemGetPage = 4403,
  kPlaceMemCommitToParent = 4404,
  kPlaceMemSetAddress = 4405,
  kPlaceMemSetStream = 4406,
  kPlaceMemNewPage = 4407,
  kPlaceMemSetTitle = 4408,
  kPlaceMemCommitNothingMoves = 4409,

  // Local record sets, record lengths and the commit into the parent.
  kPlaceCommitNoParent = 4421,
  kPlaceLocalSetStream = 4422,
  kPlaceLocalSetMemory = 4423,
  kPlaceRecordLengthMemory = 4424,

  // Reservation sessions.
  kPlaceReserveEstablish = 4500,
  kPlaceReserveAdvance = 4501,
  kPlaceReservePlanLink = 4502,
  kPlaceReservePlanLinkRoom = 4503,
  kPlaceReservePlaceSlot = 4504,
  kPlaceReservePlaceRoom = 4505,
  kPlaceReservePlaceOrder = 4506,
  kPlaceReservePlaceLinks = 4507,
  kPlaceReservedKind = 4508,
  kPlaceReserveWriteLength = 4509,
  kPlaceReserveWriteNextLength = 4510,

  // Merge iterators.
  kPlaceMergeOwnOuter = 4600,
};
