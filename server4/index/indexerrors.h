// Message and place numbers of the index builder. Plain constants; tests
// compare raised exceptions against them. The general messages (memory,
// files) are the foundation's (shared/errors.h).
#pragma once

#include <cstdint>

#include "shared/errors.h"

// The fast heap, the set array, index items, hash and sort tree (places
// 32300-32349).
enum : unsigned {
  kMsgIndexItemKind = 4270,  // an item of no known kind (its kind)
};
enum : uint16_t {
  kPlaceFastHeapNoBudget = 73,   // the system memory cannot cover what is in use
  kPlaceFastHeapNoBlock = 110,   // the system gives no block
  kPlaceFastHeapNoLarge = 156,   // a large block beyond the budget or not given
  kPlaceIndexItemType = 32300,   // an item of no known type
};

// Index temporary files (places 32350-32399).
enum : unsigned {
  kMsgCannotCreate = 111,         // a file that cannot be created (its path)
  kMsgShortWrite = 121,           // bytes that could not all be written (size, file)
  kMsgIndexFileDamaged = 4260,    // a temporary index file that cannot be read back (its path)
  kMsgIndexIdNotKept = 4261,      // an id the files cannot keep (its four parts)
  kMsgIndexValueNotKept = 4262,   // a key, value, record position or handle out of bounds
};
enum : uint16_t {
  kPlaceIndexFileCreate = 131,
  kPlaceIndexFileWrite = 196,
  kPlaceIndexFileSeek = 204,
  kPlaceIndexFileDamaged = 32350,
  kPlaceIndexFileRead = 32351,
  kPlaceIndexFileID = 32352,
  kPlaceIndexFileKey = 32353,
  kPlaceIndexFileDepth = 32354,
  kPlaceIndexFileHandle = 32355,
  kPlaceIndexFileOpen = 32356,
  kPlaceIndexFileTempPath = 32357,
};

// The index session (places 32400-32449).
enum : unsigned {
  kMsgIndexSessionDepth = 4280,  // a record position deeper than the session's (its depth, the session's)
  kMsgIndexSessionKey = 4281,    // a sort key longer than an item keeps (its length, the most)
  kMsgIndexSessionType = 4282,   // an occurrence of no field or level type (the type)
};
enum : uint16_t {
  kPlaceIndexSessionMemory = 32400,
  kPlaceIndexSessionDepth = 32401,
  kPlaceIndexSessionRecord = 32402,
  kPlaceIndexSessionKey = 32403,
  kPlaceIndexSessionType = 32404,
  kPlaceIndexSessionSetArray = 32405,
  kPlaceIndexSessionNoRoom = 32406,  // a pass whose budget takes no item at all
};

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
  kPlaceNdxNoWriter = 32460,
};
