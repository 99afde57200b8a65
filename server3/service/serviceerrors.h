// Place numbers of the version-3 server's entry points. Places a caller
// knows keep their own numbers (64 to 445); the messages come from the
// engine's, the storage's and the foundation's tables.
#pragma once

#include <cstdint>

#include "server3/engine/engineerrors.h"

namespace v3 {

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

  // Record content, its conversion and its hit and excerpt maps.
  kPlaceContentEnded = 3310,
  kPlaceContentChar = 3311,    // a character element too short for its sub-code
  kPlaceContentPara = 3312,    // a paragraph element too short
  kPlaceContentLink = 3313,    // a link element too short
  kPlaceContentSpecial = 3314, // a picture or generated text too short
  kPlaceContentNotes = 3315,   // notes nested deeper than the converter follows
  kPlaceContentGroups = 3316,  // the groups of a record cannot be read
};

}  // namespace v3
