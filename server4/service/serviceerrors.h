// Message and place numbers of the corpus service: the corpus object,
// sessions and the entry-point frame. Plain constants; tests compare
// exceptions against them.
#pragma once

#include <cstdint>

#include "shared/errors.h"

enum : unsigned {
  kMsgNoWriteAccess = 4116,  // write access to the corpus cannot be had
};

enum : uint16_t {
  // The corpus object.
  kPlaceCorpusWriteAccess = 31000,
};
