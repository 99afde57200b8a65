// Message and place numbers of the corpus service: the corpus object,
// sessions and the entry-point frame. Plain constants; tests compare
// exceptions against them.
#pragma once

#include <cstdint>

#include "shared/errors.h"

enum : unsigned {
  kMsgInvalidHandle = 1004,  // a handle that is not live, or of another kind
  kMsgCorpusChanged = 4112,  // the corpus file changed on disk
  kMsgNoWriteAccess = 4116,  // write access to the corpus cannot be had
};

enum : uint16_t {
  // The corpus object.
  kPlaceCorpusWriteAccess = 31000,

  // Sessions, handles and the entry-point frame.
  kPlaceHandleCheck = 31100,
  kPlaceEnumOnVolume = 31101,
  kPlaceSessionMemory = 31102,
  kPlaceRetriesSpent = 31103,
  kPlaceModuleID = 31104,
};
