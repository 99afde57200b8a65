// Message and place numbers of the corpus service: the corpus object,
// sessions and the entry-point frame. Plain constants; tests compare
// exceptions against them.
#pragma once

#include <cstdint>

#include "server4/corpusfile/corpusfileerrors.h"  // kMsgCorpusChanged, kMsgNoWriteAccess
#include "server4/sets/seterrors.h"     // kMsgNotAvailable
#include "shared/errors.h"

enum : unsigned {
  kMsgNoSuchLevel = 1002,    // a level id and its containers
  kMsgNoLevelAtDepth = 1003,  // depth 0 or below the deepest level
  kMsgInvalidHandle = 1004,  // a handle that is not live, or of another kind; a
                             // format record of the wrong size or mask
  kMsgNothingListed = 1007,  // a listing found nothing
  kMsgRenameTaken = 1017,    // old name, new name
  kMsgNameExists = 4117,     // a kind of item (a common word) and its name
  kMsgNoSuchName = 4120,     // a kind of item (a common word) and its name
  kMsgNoRecordAt = 4214,     // no record or heading at a position
  kMsgWordField = 8194,      // common word: a field
};

// Opening, creating, copying, deleting; pass phrases (places 31200-31299).
enum : unsigned {
  kMsgNotWellFormed = 1008,    // the corpus has no text field
  kMsgOpenInSession = 1021,    // the corpus to delete is open in the session, or anywhere
  kMsgBadCreateFlags = 4119,   // shadow and copy flags that do not fit the source
  kMsgMasterOlder = 4181,      // a shadow's master older than the shadow's record of it
  kMsgSourceBeingMade = 4199,  // the source is still being created (its path)
  kMsgMasterNotFound = 4209,   // the caller gave up finding a master (the path)
  kMsgNoFullAccess = 6010,     // copying or optimizing without the full-access right
  kMsgMasterPhrase = 7061,     // the pass phrase given does not open a master (the path)
  kMsgNoPassPhrase = 7094,     // encryption asked for without a pass phrase
  kMsgMasterNeedsPhrase = 7095,  // a master needs a pass phrase, none given (the path)
  kMsgCannotDelete = 109,      // a file that cannot be deleted (its path)
  kMsgWordShadowOrCopy = 8300,  // common word: making a shadow or a copy
};

enum : uint16_t {
  kPlaceOpenTextField = 31200,
  kPlaceOpenMasterOlder = 31201,
  kPlaceOpenMasterGivenUp = 31202,
  kPlaceOpenMasterPhrase = 31203,
  kPlaceOpenMasterNeedsPhrase = 31204,
  kPlaceCorpusOpenMemory = 31205,
  kPlaceCreateNoFullAccess = 31206,
  kPlaceCreateSourceBeingMade = 31207,
  kPlaceCreateFlags = 31208,
  kPlaceCreateSourceReplica = 31209,
  kPlaceCreateParentLink = 31210,
  kPlaceCreateNoPassPhrase = 31211,
  kPlaceCreateRootLevel = 31212,
  kPlaceCopyParentLink = 31213,
  kPlaceCopyNoPassPhrase = 31214,
  kPlaceDestroyOpen = 31215,
  kPlaceDestroyDelete = 31216,
  kPlaceDestroyNotCorpus = 31217,
  kPlacePassPhraseAccess = 31218,
  kPlaceShadowRestricted = 31219,
  kPlaceCreateMemory = 31220,
};

// Commit, roll back, refresh; information, options; logging (places
// 31300-31399).
enum : unsigned {
  kMsgRecordsOpen = 4197,         // records or objects are open in the corpus
  kMsgBadControlMask = 4210,      // the control-file mask
  kMsgBadLockMask = 4211,         // the lock-file mask
  kMsgNoExclusiveAccess = 4213,   // the corpus path (with the system error)
  kMsgCorpusBroken = 4228,        // the corpus path: a failed commit put it out of service
};
enum : uint16_t {
  kPlaceCommitRecordsOpen = 31300,
  kPlaceCorpusBroken = 31301,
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
enum : unsigned {
  kMsgStyleBlockShort = 1001,    // a stored style block shorter than 262 bytes
  kMsgTooManyLevels = 4122,      // a corpus holds at most 255 levels
  kMsgLevelInUse = 4157,         // the level name
  kMsgBadSecurityQuery = 4200,   // the query text
  kMsgReplica = 4208,            // what cannot be done (a common word)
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
  kPlaceNoQueryLayer = 31420,  // term sets asked of a corpus without a query layer
};

// Fields and group items (places 31500-31599).
enum : unsigned {
  kMsgIdTaken = 4124,          // a kind of item and the id's four parts
  // Common words naming definition classes. A highlighter is named by the
  // word that also names highlighter fields in query text ("name").
  kMsgWordHighlighter = 3008,
  kMsgWordGroup = 3009,
  kMsgWordDestination = 3010,
  kMsgWordBookmark = 3011,
};
enum : uint16_t {
  kPlaceFieldFormatSize = 31500,
  kPlaceFieldIdTaken = 31501,
  kPlaceFieldNameTaken = 31502,
  kPlaceFieldNoName = 31503,
  kPlaceFieldNoId = 31504,
  kPlaceFieldNoFormat = 31505,
  kPlaceFieldRenameTaken = 31506,
  kPlaceFieldListPattern = 31507,
  kPlaceFieldNothingListed = 31508,
  kPlaceFieldMemory = 31509,
  kPlaceItemNoName = 31510,
  kPlaceItemNoId = 31511,
  kPlaceItemType = 31513,
  kPlaceFieldPictures = 31514,
};

// Records, their text and identity (places 31600-31699).
enum : unsigned {
  kMsgRecordOpenDestroy = 1022,  // the four parts of the id of a record that is open
  kMsgRecordOpenAgain = 1033,    // likewise, for opening
};
enum : uint16_t {
  // The numbers callers know.
  kPlaceRecordDestroyOpen = 157,
  kPlaceRecordDestroyNoID = 173,
  kPlaceRecordDestroyNoTumbler = 177,
  kPlaceRecordOpenOpen = 251,
  kPlaceFindNoPlace = 682,
  kPlaceNewNoPlace = 755,
  kPlaceNewIDTaken = 819,
  kPlaceRecordOpenNoID = 884,
  kPlaceVersionNoID = 1237,
  kPlaceVersionNoTumbler = 1242,
  kPlaceRecordIDNoTumbler = 1258,
  kPlaceTumblerNoID = 1271,
  kPlaceHeadingNoTumbler = 1495,
  // Our own.
  kPlaceRecordTextDamaged = 31600,
  kPlaceRecordTextLength = 31601,
  kPlaceRecordMemory = 31602,
  kPlaceRecordWriteFailed = 31604,
};

// The heading and level hierarchy (places 31700-31799).
enum : unsigned {
  kMsgWordHeadingRecord = 8196,  // common word: a record (whose heading was asked for)
};
enum : uint16_t {
  // The numbers callers know.
  kPlaceHeadingAt = 1738,        // no heading at the tumbler asked for
  kPlaceHeadingRecord = 1759,    // no record with the id asked for
  kPlaceHeadingOfRecord = 1778,  // the record with the id is no heading
  kPlaceHeadingMemory = 31700,
  kPlaceHeadingLevels = 31701,   // more level depths than a regeneration keeps
  kPlaceHeadingParent = 31702,   // a stored parent that is not before its heading
};

// Heading paths and heading sets (places 31750-31799).
enum : uint16_t {
  // The numbers callers know.
  kPlaceHeadingTextField = 668,   // the text field cannot be found by name
  kPlacePathNotFound = 1171,      // a part of a heading path matches no heading
  kPlaceHeadingSetLevel = 1833,   // a heading set built for a level that is not there
  // Our own.
  kPlaceHeadingPathMemory = 31750,
  kPlaceHeadingPathLinks = 31751,  // a stored range end that does not lie after its heading
};

// Resources, embedded objects and properties (places 31800-31899).
enum : unsigned {
  kMsgObjectOpen = 1020,        // an object that is open cannot be destroyed (its name)
  kMsgValueTooLarge = 4240,     // a property value over the limit (its size, the limit)
  kMsgWordResource = 8193,      // common word: a resource
};
enum : uint16_t {
  kPlaceResourceNameTaken = 31800,
  kPlaceResourceNoId = 31801,
  kPlaceResourceNoName = 31802,
  kPlaceResourceRenameTaken = 31803,
  kPlaceResourceNotOpen = 31804,
  kPlaceResourceListPattern = 31805,
  kPlaceResourceNothingListed = 31806,
  kPlaceResourceMemory = 31807,
  kPlaceResourceMasterTaken = 31808,
  kPlaceObjectOpen = 31820,
  kPlaceObjectRenameOpen = 31821,
  kPlaceObjectNoName = 31822,
  kPlaceObjectNoId = 31823,
  kPlaceObjectMemory = 31824,
  kPlaceObjectCloseRetries = 31825,
  kPlacePropertyScope = 31840,
  kPlacePropertyRights = 31841,
  kPlacePropertyNoName = 31842,
  kPlacePropertyTooLarge = 31843,
  kPlacePropertyMemory = 31844,
};

// Paragraph styles, highlighters and styles, iteration (places
// 31900-31999).
enum : uint16_t {
  kPlaceStyleArgument = 31900,
  kPlaceStyleFormatSize = 31901,
  kPlaceParaStyleNoName = 31902,
  kPlaceParaStyleNoId = 31903,
  kPlaceParaStyleShort = 31904,
  kPlaceStyleNoName = 31905,
  kPlaceStyleNoId = 31906,
  kPlaceStyleShort = 31907,
  kPlaceStyleNotOfFamily = 31908,
  kPlaceIterateKind = 31910,
  kPlaceIterateProperty = 31911,
  kPlaceIterateNoField = 31912,
  kPlaceIterateNoHighlighter = 31913,
  kPlaceIteratePath = 31915,
  kPlaceFindNoRecords = 31920,
};

// Confirming the corpus file (places 32000-32099).
enum : unsigned {
  kMsgConfirmFailed = 4192,     // a check failed: its detail number
  kMsgConfirmCancelled = 4195,  // a progress callback answered 0 (also the index update)
};
enum : uint16_t {
  kPlaceConfirmRefused = 32000,
  kPlaceConfirmNoFile = 32001,
  kPlaceConfirmExclusive = 32002,
  kPlaceConfirmCancelled = 32003,
  kPlaceConfirmFailed = 32004,
};

// Record parsing for the index (places 32100-32199).
enum : unsigned {
  kMsgParseModuleFailed = 4235,  // the language module's own error number
};
enum : uint16_t {
  // The places the parser's callers know: word breaking and damaged text,
  // and the values of a type of the language module.
  kPlaceParseText = 1026,
  kPlaceParseUser = 720,
};

// Updating the full-text index (places 32200-32299; the fixed positions of
// the update's reports keep their numbers).
// A refusal of the progress callback is message 4195 (kMsgConfirmCancelled).
enum : uint16_t {
  kPlaceIndexShowProgress = 58,
  kPlaceIndexRecordsOpen = 355,
  kPlaceIndexUnindexReport = 482,
  kPlaceIndexParseStart = 610,
  kPlaceIndexParseReport = 637,
  kPlaceIndexParseDone = 686,
  kPlaceIndexMemoryStart = 702,
  kPlaceIndexMemoryDone = 710,
  kPlaceIndexBreakSetsStart = 728,
  kPlaceIndexBreakSetsDone = 736,
  kPlaceIndexMergeStart = 748,
  kPlaceIndexMergeDone = 770,
  kPlaceIndexCachesFlushed = 787,
  kPlaceIndexCommitted = 805,
  kPlaceIndexNoTransaction = 32200,
  kPlaceIndexSession = 32201,
};

enum : uint16_t {
  // The corpus object.
  kPlaceCorpusWriteAccess = 31000,

  // The corpus's record sets; the first five are the numbers callers know.
  kPlaceUniverseTextField = 81,
  kPlaceChildrenAdd = 289,
  kPlaceChildrenRemove = 304,
  kPlaceHeadingSetContainer = 1848,
  kPlaceLevelSetContainer = 1903,
  kPlaceCorpusSetMemory = 31001,
  kPlaceRankedSets = 31002,
  kPlaceLevelAtDepth = 31003,

  // Sessions, handles and the entry-point frame.
  kPlaceHandleCheck = 31100,
  kPlaceEnumOnVolume = 31101,
  kPlaceSessionMemory = 31102,
  kPlaceRetriesSpent = 31103,
  kPlaceModuleID = 31104,
};

// Removing and renaming definitions (places 35000-35049).
enum : uint16_t {
  // The numbers callers know.
  kPlaceItemsInQuery = 215,  // a query of the task is calling back
  kPlaceRemoveLevelReplica = 55,
  kPlaceRemoveLevelAccess = 62,
  kPlaceRemoveNoHighlighter = 82,
  kPlaceRemoveNoField = 126,
  kPlaceRemoveNoGroup = 138,
  kPlaceRemoveNoBookmark = 150,
  kPlaceRemoveNoDestination = 162,
  kPlaceRenameLevelReplica = 245,
  // Our own.
  kPlaceItemsArgument = 35000,  // a null name, or a null id to receive the removed one
};

// Heading listings and the heading cache (places 35050-35099).
enum : uint16_t {
  // The numbers callers know.
  kPlaceHeadingListEmpty = 333,     // the set of headings to list is empty
  kPlaceChildrenNoHeading = 520,    // the heading whose children are asked for is not there
  kPlaceHeadingListNoMatch = 904,   // no heading matches the level and path
  kPlaceHeadingListNoEntry = 1024,  // the heading cache has no entry to start from
  // Our own.
  kPlaceHeadingListArgument = 35050,
  kPlaceHeadingCacheInWalk = 35051,  // the cache would be rebuilt under a listing calling back
};

// Reconciling a shadow corpus with its parent (places 35100-35199).
enum : unsigned {
  kMsgNotShadow = 4198,          // the corpus has no parent to be reconciled with
  kMsgReconcileAccess = 4153,    // exclusive access for a reconciliation (the path)
};
enum : uint16_t {
  kPlaceReconcileRefused = 35100,
  kPlaceReconcileAccess = 35101,
  kPlaceReconcileNotShadow = 35102,
  kPlaceReconcileNoRecord = 35103,
  kPlaceReconcileModuleText = 35104,
  kPlaceReconcilePassMemory = 35105,
  kPlaceReconcileRecordRange = 35106,
  kPlaceReconcileRecordNotShadow = 35107,
};

// The binders' copies of the reconcile sets (corpusreconcilesets.cc); the
// place lies among the binders' own.
enum : unsigned {
  kPlaceBinderReconcileMemory = 34553,  // no memory for an empty reconcile set
};

// Reconcile modules and their callback table (places 35200-35299).
enum : unsigned {
  kMsgNoReconcileModule = 4125,  // no reconcile module binds for a locale (its code)
  kMsgWordNoParentRecord = 9002,  // common text: the parent's text of a record it lacks
};
enum : uint16_t {
  kPlaceReconcileMemory = 35200,
  kPlaceReconcileNoModule = 35201,
  kPlaceReconcileFieldNoId = 35202,
  kPlaceReconcileLevelNoId = 35203,
  kPlaceReconcileLevelShort = 35204,
  kPlaceReconcileFieldNoName = 35205,
  kPlaceReconcileWriteHandle = 35206,
  kPlaceReconcileTempPage = 35207,
  kPlaceReconcileTextType = 35208,
  kPlaceReconcileArgument = 35209,
};

// Optimizing a corpus (places 35300-35349; the fixed positions keep their
// numbers).
// A refusal of the progress callback is message 4195 (kMsgConfirmCancelled);
// a replica is refused with kMsgReplica and the common word below; a file
// that cannot be made and a short write are the index's kMsgCannotCreate
// and kMsgShortWrite (server4/index/indexerrors.h).
enum : unsigned {
  kMsgHeadingsMismatch = 4290,  // the record id's four parts and what did not match
  kMsgRecordNotHeld = 4292,     // what names the record, and its position
  kMsgWordOptimizing = 8302,    // common word: optimizing
};
enum : uint16_t {
  kPlaceOptimizeReplica = 35300,
  kPlaceOptimizeChanges = 35301,
  kPlaceOptimizeCancelled = 35302,
  kPlaceOptimizeExclusive = 35303,
  kPlaceOptimizeMemory = 35304,
  kPlaceOptimizeTempFile = 35305,
  kPlaceOptimizeTempWrite = 35306,
  kPlaceOptimizeTempRead = 35307,
  kPlaceOptimizeHandles = 35308,
  kPlaceOptimizeTarget = 35309,
  kPlaceOptimizeRename = 35310,
  kPlaceOptimizeNoRight = 35311,
  kPlaceOptimizeSet = 35312,
};

// The text-compression table and the substring trie (places 35350-35399).
// A file that cannot be made and a short write are the foundation's
// kMsgCannotOpen and the index's kMsgShortWrite.
enum : unsigned {
  kMsgTriePoolTooSmall = 4291,  // the bytes asked for, and more than how many it needs
  kMsgNoCompressionTable = 8211,  // the corpus has no table, or a short one
};
enum : uint16_t {
  kPlaceTrieTooSmall = 35350,
  kPlaceTrieMemory = 35351,
  kPlaceTableNone = 35352,
  kPlaceTableShort = 35353,
  kPlaceTableFile = 35354,
  kPlaceTableWrite = 35355,
  kPlaceTableBlob = 35356,
};
