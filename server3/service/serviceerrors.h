// Place numbers of the version-3 server's entry points. Places a caller
// knows keep their own numbers (64 to 445); the messages come from the
// engine's, the storage's and the foundation's tables.
#pragma once

#include <cstdint>

#include "server3/engine/engineerrors.h"

namespace v3 {

enum : unsigned {
  kMsgNoAsyncQueries = 105,        // asynchronous queries are not available here
  kMsgCannotDelete = 109,          // the path
  kMsgNoSuchLevel = 1002,          // the level id
  kMsgNoLevelAtDepth = 1003,       // the depth
  kMsgNoRunningQuery = 1004,       // a binder without an asynchronous query
  kMsgCorpusOpenInSession = 1021,  // the path as given
  kMsgRecordTooDeep = 1023,
  kMsgNoCreation = 1024,
  kMsgOutOfRange = 1007,         // a position outside a page's view
  kMsgReadOnlyServer = 1028,     // the refused entry's name
  kMsgNoSuchId = 4121,           // common text 8196 and the id's four parts
  kMsgDescriptionMemory = 4141,  // a page description too deep or out of memory (the position)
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
  kMsgCorpusInUse = 4199,  // the path
  // Information, properties, schema, objects and iteration.
  kMsgShortDefinition = 1001,  // a stored definition shorter than its form
  // 1004 and 1007 stand also for a refused argument (a record of the wrong
  // size, an unknown item type) and for nothing found by name.
  kMsgBadArgument = kMsgNoRunningQuery,
  kMsgNothingFound = kMsgOutOfRange,
  kMsgNoSuchClass = 1019,  // the class id

  // Queries: the words of the query language (3000 to 3017) and the texts
  // of its errors, 3100 + the error code.
  kMsgQueryAnd = 3000,
  kMsgQueryOr = 3001,
  kMsgQueryXor = 3002,
  kMsgQueryNot = 3003,
  kMsgQueryKeyNotes = 3004,   // the built-in field of kind 4
  kMsgQueryKeyPopups = 3005,  // the built-in field of kind 5
  kMsgQueryKeyLevel = 3006,
  kMsgQueryKeyField = 3007,
  kMsgQueryKeyName = 3008,
  kMsgQueryKeyGroup = 3009,
  kMsgQueryKeyDestination = 3010,  // the built-in field of kind 6
  kMsgQueryKeyBookmark = 3011,     // the built-in field of kind 7
  kMsgQueryKeyPartition = 3012,
  kMsgQueryKeyHeadings = 3017,
  kMsgQueryEmpty = 3100,
  kMsgQueryPastEnd = 3101,
  kMsgQueryNoLevelName = 3102,
  kMsgQueryNoFieldName = 3103,
  kMsgQueryNoName = 3104,
  kMsgQueryNoGroupName = 3105,
  kMsgQueryNoDestination = 3106,
  kMsgQueryNoBookmark = 3107,
  kMsgQueryNoHeading = 3108,
  kMsgQueryNameEnd = 3119,
  kMsgQueryNoClose = 3121,
  kMsgQueryNoWord = 3122,
  kMsgQueryOpenPhrase = 3123,
  kMsgQueryBadDistance = 3124,
  kMsgQueryNoSuchLevel = 3136,    // the level name
  kMsgQueryNoSuchField = 3137,    // the field name
  kMsgQueryNoSuchNamed = 3138,    // the field name
  kMsgQueryLevelZero = 3139,      // the level's name
  kMsgQueryNoDeeperLevel = 3140,  // the name of the deepest level reached
  kMsgQueryLevelScope = 3141,
  kMsgQueryAfterHeadings = 3142,
  kMsgQueryBadKeyword = 3143,
  kMsgQueryNoOperand = 3144,
  kMsgQueryNoHeaderWord = 3145,
  kMsgQueryNoExpansion = 3146,
  kMsgQueryTooDeep = 3147,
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
  kPlaceContentChar = 3341,     // a character element too short for its sub-code
  kPlaceContentPara = 3342,     // a paragraph element too short
  kPlaceContentLink = 3343,     // a link element too short
  kPlaceContentSpecial = 3344,  // a picture or generated text too short
  kPlaceContentNotes = 3345,    // notes nested deeper than the converter follows
  kPlaceContentGroups = 3346,   // the groups of a record cannot be read
  kPlaceContentCorpus = 3347,   // the tables or built-in fields of the corpus
  kPlaceContentRead = 3348,     // a record's content cannot be read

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
  // Resources and object classes of an open corpus.
  kPlaceCorpusResourceOpen = 1252,
  kPlaceCorpusResourceRead = 1266,
  kPlaceResourceId = 1292,
  kPlaceResourceName = 1309,
  kPlaceClassTable = 1612,
  kPlaceClassType = 1725,
  kPlaceClassName = 1788,
  kPlaceObjectName = 1815,
  // Schema.
  kPlaceSchemaSizes = 3512,
  kPlaceSchemaShort = 3513,
  kPlaceSchemaEngine = 3514,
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
  // Query translation, the query map and term expansion (3400 to 3404
  // are the storage's).
  kPlaceQueryLevelId = 3410,    // a level looked up by name
  kPlaceQueryLevelName = 3411,  // a level's name
  kPlaceQueryFieldId = 3412,    // a field looked up by name
  kPlaceQueryFieldInfo = 3413,
  kPlaceQueryQuote = 3414,  // a term written back into too small a buffer
  kPlaceQueryMap = 3415,
  kPlaceExpandDictionary = 3420,  // the task's expansion sources

  // Binders, pages, page records, navigation and the query driver.
  kPlaceQueryRejected = 363,  // the callback rejected the result
  kPlaceNoAsyncQueries = 1495,
  kPlaceAsyncRunning = 3450,  // a binder that already runs a query
  kPlaceAsyncUpdate = 3451,   // no asynchronous query to update
  kPlaceAsyncEnd = 1573,      // no asynchronous query to end
  kPlaceBadBinder = 3452,
  kPlacePageHandle = 3453,
  kPlaceBinderMemory = 3454,
  kPlaceBinderSet = 3455,    // a set message of a binder
  kPlaceBinderQuery = 3456,  // the evaluation of a binder's query
  kPlaceDescription = 3457,  // a description that does not parse
  kPlacePageRange = 3458,    // a position outside the view
  kPlacePageRecord = 3459,   // a record read for a page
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
  kPlaceRange = 3470,    // the range of a record at its level
  kPlaceHitList = 3471,  // the fields of a query's hit list
  kPlaceQueryDriver = 3472,
};

}  // namespace v3
