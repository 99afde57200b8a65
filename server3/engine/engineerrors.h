// Message and place numbers of the version-3 engine's message layer. Places
// the engine's callers know keep their own numbers (114, 105). The storage's
// and the foundation's numbers come from their tables.
#pragma once

#include <cstdint>

#include "server3/storage/storageerrors.h"

namespace v3 {

enum : unsigned {
  kMsgBadRecord = 4183,  // a wrong interface revision, or a record too short
  kMsgNoCorpusFile = 4184,
  kMsgBadHandle = 4193,    // not an open handle of this server
  kMsgNoMaster = 4180,     // no master of a shadow was found (insert: the shadow's text)
  kMsgUserRefused = 4216,  // the user name or password of an open
  kMsgNoHandler = 4202,    // a corpus code without a handler (insert: the code)

  // Language tables, go words and record text.
  kMsgNoLanguageModule = 4134,  // a language module or one of its tables is missing
  kMsgNoGoWords = 4148,         // a corpus without a go-word table
  kMsgNoRecord = 4159,          // no record at the tumbler (insert: common text 8196)

  // The handlers of fields, groups, levels, records, terms, resources and
  // security.
  kMsgResourceNotOpened = 4118,  // an open in a mode other than 0 and 2, or no copy holds the data
  kMsgNotFound = 4144,           // code 5 (6 for the default user): insert a common word
  kMsgNoReferenceUser = 4147,    // code 3: a shadow's master lacks the reference user
  kMsgNoFreeGroupBit = 4164,     // code 1: every membership bit has its group
  kMsgTumblerTooDeep = 4181,     // a message tumbler deeper than a position holds
  // 4182 (storage's kMsgPoolTooLarge) also stands for what the engine cannot
  // use: an empty name, an unknown field id, a handle without its record or
  // stream.
  kMsgNotUsable = kMsgPoolTooLarge,

  // Common words inserted into the texts above.
  kMsgWordLevel = 8192,
  kMsgWordResource = 8193,
  kMsgWordField = 8194,
  kMsgWordRecord = 8196,
  kMsgWordUser = 8198,
  kMsgWordUserOrGroup = 8199,
  kMsgWordTerm = 8200,
  kMsgWordTextField = 8201,
  kCommonTextRecord = kMsgWordRecord,
};

enum : uint16_t {
  kPlaceNoFile = 105,
  kPlaceRevision = 114,
  kPlaceShortRecord = 3200,
  kPlaceBadHandle = 3201,
  kPlaceNotBuilt = 3202,
  kPlaceLocal = 3203,
  kPlaceMemory = 3204,

  // Opening corpora and the corpus dispatcher; the places callers know keep
  // their numbers (338, 342, 579).
  kPlaceNoMaster = 338,
  kPlaceUserRefused = 342,
  kPlaceTooManyCorpora = 579,
  kPlaceCreateRefused = 3205,
  kPlaceCreateExists = 3217,
  kPlaceShadowPrivileges = 3219,  // a new shadow's master lacks the reference user
  kPlaceShadowMaster = 3218,      // a new shadow without an open master that is no shadow
  kPlaceCorpusMemory = 3206,
  kPlaceTablesMissing = 3207,
  kPlaceNoHandler = 3208,
  kPlaceStaleRetries = 3209,

  // Language tables, go words, field values and record text; the places
  // callers know keep their numbers (130, 67).
  kPlaceNoGoWords = 67,
  kPlaceLanguageTable = 130,

  kPlaceLanguagePage = 3500,
  kPlaceCompPage = 3501,
  kPlaceGoWordLength = 3502,
  kPlaceGoWordArray = 3503,
  kPlaceGoWordHash = 3504,
  kPlaceGoWordChain = 3505,
  kPlaceRecordText = 3506,
  kPlaceCompInfo = 3507,

  // Handlers: records 3600, levels 3620, fields and groups 3640, terms
  // 3660, resources 3680, security 3700, their shared parts 3720.
  kPlaceRecordOpen = 3600,
  kPlaceRecordValue = 3601,
  kPlaceRecordParents = 3602,
  kPlaceRecordIdGet = 3603,
  kPlaceRecordHandle = 3604,
  kPlaceRecordGroups = 3605,
  kPlaceLevelIdGet = 3620,
  kPlaceLevelNameGet = 3621,
  kPlaceLevelRange = 3622,
  kPlaceLevelSet = 3623,
  kPlaceFieldIdGet = 3640,
  kPlaceFieldInfo = 3641,
  kPlaceFieldNameGet = 3642,
  kPlaceFieldReadValue = 3643,
  kPlaceFieldTermFind = 3644,
  kPlaceFieldTermFindText = 3645,
  kPlaceFieldTermFindTerm = 3646,
  kPlaceTermList = 3660,
  kPlaceResourceIdGet = 3680,
  kPlaceResourceById = 3681,
  kPlaceResourceOpen = 3682,
  kPlaceResourceMode = 3683,
  kPlaceResourceRead = 3684,
  kPlaceResourceHandle = 3685,
  kPlaceSecurityEmptyName = 3700,
  kPlaceSecurityMissing = 3701,
  kPlaceSecurityDefaultUser = 3702,
  kPlaceSecurityMembership = 3703,
  kPlaceSecurityUserChange = 3704,
  kPlaceSecurityReference = 3705,
  kPlaceSecurityNoUser = 3706,
  kPlaceSecurityNoFreeBit = 3707,
  kPlaceMessageTumbler = 3720,
  kPlaceHandleMemory = 3721,
  kPlaceNoTables = 3722,
  kPlaceContentRetries = 3723,
  kPlaceHandlerMemory = 3724,

  // Views and the set handlers 3740.
  kPlaceViewStack = 3740,
  kPlaceViewRecordMap = 3741,
  kPlaceViewMatchFind = 3742,
  kPlaceSetHandle = 3743,
  kPlaceSetRecordIdGet = 3744,
  kPlaceSetRecordRange = 3745,
  kPlaceSetChildrenInfo = 3746,
};

}  // namespace v3
