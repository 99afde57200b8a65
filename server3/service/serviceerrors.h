// Place numbers of the version-3 server's entry points. Places a caller
// knows keep their own numbers (64 to 445); the messages come from the
// engine's, the storage's and the foundation's tables.
#pragma once

#include <cstdint>

#include "server3/engine/engineerrors.h"

namespace v3 {

enum : unsigned {
  kMsgCannotDelete = 109,         // the path
  kMsgNoSuchLevel = 1002,         // the level id
  kMsgNoLevelAtDepth = 1003,      // the depth
  kMsgCorpusOpenInSession = 1021, // the path as given
  kMsgRecordTooDeep = 1023,
  kMsgNoCreation = 1024,
  kMsgReadOnlyServer = 1028,      // the refused entry's name
  kMsgNoSuchId = 4121,            // common text 8196 and the id's four parts
};

enum : uint16_t {
  kPlaceLogin = 64,
  kPlaceServerInfo = 74,
  kPlaceLanguageEnum = 171,
  kPlaceLanguageInfo = 184,
  kPlaceDictionaryName = 437,
  kPlaceEngineEntry = 445,
  kPlaceBadSession = 3300,
  kPlaceSessionMemory = 3301,
  kPlaceInitCount = 3302,
  kPlaceOutside = 3303,
};

}  // namespace v3
