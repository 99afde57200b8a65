// Message and place numbers of the index builder. Plain constants; tests
// compare raised exceptions against them. The general messages (memory,
// files) are the foundation's (shared/errors.h).
#pragma once

#include <cstdint>

#include "shared/errors.h"

// The fast heap, the set array, index items, hash and sort tree (places
// 32300-32349).

// Index temporary files (places 32350-32399).

// The index session (places 32400-32449).

// Building the index sets (places 32450-32499).
enum : unsigned {
  kMsgNdxSetSize = 6750,     // a set does not fill its reservation exactly
  kMsgNdxSetRecord = 6751,   // a record out of order or deeper than the session
  kMsgNdxSetOffset = 6752,   // a word position 0 or not rising within a record
  kMsgNdxSetIDFile = 6753,   // the set-ID and handle files disagree
};

enum : uint16_t {
  kPlaceNdxPieceSize = 32450,
  kPlaceNdxPastReservation = 32451,
  kPlaceNdxShortOfReservation = 32452,
  kPlaceNdxRecordDepth = 32453,
  kPlaceNdxRecordValue = 32454,
  kPlaceNdxRecordOrder = 32455,
  kPlaceNdxOffsetOrder = 32456,
  kPlaceNdxOrdinal = 32457,
  kPlaceNdxItemKind = 32458,
  kPlaceNdxHandle = 32459,
};
