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
  kMsgBadHandle = 4193,  // not an open handle of this server
  kMsgNoMaster = 4180,     // no master of a shadow was found (insert: the shadow's text)
  kMsgUserRefused = 4216,  // the user name or password of an open
  kMsgNoHandler = 4198,    // a corpus code without a handler (insert: the code)

  // Language tables, go words and record text.
  kMsgNoLanguageModule = 4134,  // a language module or one of its tables is missing
  kMsgNoGoWords = 4148,         // a corpus without a go-word table
  kMsgNoRecord = 4159,          // no record at the tumbler (insert: common text 8196)
  kCommonTextRecord = 8196,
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
};

}  // namespace v3
