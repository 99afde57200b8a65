// Place numbers of the version-3 server's entry points. Places a caller
// knows keep their own numbers (64 to 445); the messages come from the
// engine's, the storage's and the foundation's tables.
#pragma once

#include <cstdint>

#include "server3/engine/engineerrors.h"

namespace v3 {

enum : unsigned {
  kMsgNoAsyncQueries = 105,       // asynchronous queries are not available here
  kMsgCannotDelete = 109,         // the path
  kMsgNoSuchLevel = 1002,         // the level id
  kMsgNoLevelAtDepth = 1003,      // the depth
  kMsgNoRunningQuery = 1004,      // a binder without an asynchronous query
  kMsgCorpusOpenInSession = 1021, // the path as given
  kMsgRecordTooDeep = 1023,
  kMsgNoCreation = 1024,
  kMsgOutOfRange = 1007,          // a position outside a page's view
  kMsgReadOnlyServer = 1028,      // the refused entry's name
  kMsgNoSuchId = 4121,            // common text 8196 and the id's four parts
  kMsgDescriptionMemory = 4141,   // a page description too deep or out of memory (the position)
  // Page descriptions that do not parse; each takes the error's position.
  kMsgDescriptionText = 7001,
  kMsgDescriptionId = 7002,
  kMsgDescriptionNumber = 7003,
  kMsgDescriptionIdOrNumber = 7004,
  kMsgDescriptionParamText = 7005,
  kMsgDescriptionIdOrText = 7006,
  kMsgDescriptionNumberOrText = 7007,
  kMsgDescriptionParameter = 7008,
  kMsgDescriptionClose = 7009,
  kMsgDescriptionEnd = 7010,
  kMsgDescriptionTop = 7050,
  kMsgDescriptionSort = 7051,
  kMsgDescriptionItem = 7052,
  kMsgCorpusInUse = 4199,         // the path
  // Information, properties, schema, objects and iteration.
  kMsgShortDefinition = 1001,     // a stored definition shorter than its form
  // 1004 and 1007 stand also for a refused argument (a record of the wrong
  // size, an unknown item type) and for nothing found by name.
  kMsgBadArgument = kMsgNoRunningQuery,
  kMsgNothingFound = kMsgOutOfRange,
  kMsgNoSuchClass = 1019,         // the class id
};

enum : uint16_t {
  kPlaceLogin = 64,
  kPlaceServerInfo = 74,
  kPlaceLanguageEnum = 171,
  kPlaceLanguageInfo = 184,
  kPlaceDictionaryName = 437,
  kPlaceEngineEntry = 445,
  // Corpora, record ids and the refused entries.
  kPlaceCorpusGuard = 1426,
  kPlaceOpenCorpus = 3311,  // 311 is a storage place here
  kPlaceCorpusInfo = 344,
  kPlaceBuiltinFields = 357,
  kPlaceDestroyOpen = 222,
  kPlaceDestroyDelete = 227,
  kPlaceRefresh = 499,
  kPlaceOptions = 956,
  kPlaceCorpusRevision = 1912,
  kPlaceLevelDepth = 1516,
  kPlaceLevelAtDepth = 1543,
  kPlaceLevelList = 3304,
  kPlaceNoSuchRecordId = 1947,
  kPlaceRecordTooDeep = 2033,
  kPlaceRecordVersion = 3305,
  kPlaceBadCorpus = 3306,
  kPlaceBadPage = 3307,
  kPlaceDestroyInUse = 3308,
  kPlaceRefused = 3309,
  kPlaceBadSession = 3300,
  kPlaceSessionMemory = 3301,
  kPlaceInitCount = 3302,
  kPlaceOutside = 3303,

  // Record content, its conversion and its hit and excerpt maps.
  kPlaceContentEnded = 3340,
  kPlaceContentChar = 3341,    // a character element too short for its sub-code
  kPlaceContentPara = 3342,    // a paragraph element too short
  kPlaceContentLink = 3343,    // a link element too short
  kPlaceContentSpecial = 3344, // a picture or generated text too short
  kPlaceContentNotes = 3345,   // notes nested deeper than the converter follows
  kPlaceContentGroups = 3346,  // the groups of a record cannot be read
  kPlaceContentCorpus = 3347,  // the tables or built-in fields of the corpus
  kPlaceContentRead = 3348,    // a record's content cannot be read

  // Information and properties; the places callers know keep their numbers.
  kPlaceInfoCorpusId = 3535,
  kPlaceInfoPaths = 133,
  kPlaceInfoRevision = 176,
  kPlaceSetInfoTitle = 218,
  kPlacePropertyRevision = 245,
  kPlacePropertyMissing = 249,
  kPlacePropertyTitle = 70,
  kPlacePropertyTitlePage = 152,
  kPlacePropertyShortTitlePage = 160,
  kPlaceInfoResource = 340,
  kPlaceFileVersion = 3510,
  kPlaceInfoPrivileges = 3511,
  // Resources and object classes of an open corpus.
  kPlaceCorpusResourceOpen = 1252,
  kPlaceCorpusResourceRead = 1266,
  kPlaceResourceId = 1292,
  kPlaceResourceName = 1309,
  kPlaceFontId = 1361,
  kPlaceClassTable = 1612,
  kPlaceClassType = 1725,
  kPlaceClassName = 1788,
  kPlaceObjectName = 1815,
  // Schema.
  kPlaceSchemaSizes = 3512,
  kPlaceSchemaShort = 3513,
  kPlaceSchemaEngine = 3514,
  kPlaceSchemaQuery = 3515,
  // Objects.
  kPlaceObjectId = 3516,
  kPlaceObjectOpen = 3517,
  kPlaceObjectWrite = 3518,
  kPlaceObjectRead = 3519,
  kPlaceObjectOffset = 3520,
  kPlaceObjectLayout = 3521,
  kPlaceObjectFull = 3522,
  kPlaceBadObject = 3523,
  kPlaceObjectMemory = 3524,
  kPlaceSetObjectSize = 3525,
  // Iteration and find.
  kPlaceIterateType = 3526,
  kPlaceIterateRefused = 3527,
  kPlaceIterateList = 3528,
  kPlaceIterateNothing = 3529,
  kPlaceIterateLevels = 3530,
  kPlaceIterateProperties = 3531,
  kPlaceFindSet = 3532,
  kPlaceFindMap = 3533,
  kPlaceFindMiss = 3534,
  // Binders, pages, page records, navigation and the query driver.
  kPlaceQueryRejected = 363,     // the callback rejected the result
  kPlaceNoAsyncQueries = 1495,
  kPlaceAsyncRunning = 3450,     // a binder that already runs a query
  kPlaceAsyncUpdate = 3451,      // no asynchronous query to update
  kPlaceAsyncEnd = 1573,         // no asynchronous query to end
  kPlaceBadBinder = 3452,
  kPlacePageHandle = 3453,
  kPlaceBinderMemory = 3454,
  kPlaceBinderSet = 3455,        // a set message of a binder
  kPlaceBinderQuery = 3456,      // the evaluation of a binder's query
  kPlaceDescription = 3457,      // a description that does not parse
  kPlacePageRange = 3458,        // a position outside the view
  kPlacePageRecord = 3459,       // a record read for a page
  kPlacePageRecordRange = 3460,
  kPlaceCountRange = 3461,
  kPlaceRecordIdRange = 3462,
  kPlaceMapRange = 3463,
  kPlaceFindLocationRange = 3464,
  kPlaceLocationRange = 3465,
  kPlaceChildrenRange = 3466,
  kPlaceTagRange = 3467,
  kPlaceLockPageRecords = 3468,
  kPlaceParents = 3469,
  kPlaceRange = 3470,            // the range of a record at its level
  kPlaceHitList = 3471,          // the fields of a query's hit list
  kPlaceQueryDriver = 3472,
};

}  // namespace v3
