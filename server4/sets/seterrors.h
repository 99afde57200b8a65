// Message and place numbers of the record sets. Stored set streams are file
// input: damage found while decoding one raises code 1 with one of the
// "damaged" messages; wrong arguments raise code 1 with the argument messages;
// the general messages (memory) are the foundation's (shared/errors.h).
// Plain constants; tests compare raised exceptions against them.
#pragma once

#include <cstdint>

#include "shared/errors.h"

enum : unsigned {
  kMsgSetNumberDamaged = 6700,   // a number longer than 5 bytes, too large or cut off
  kMsgSetTooDeep = 6701,         // a member would pass 63 levels
  kMsgSetStepOutOfRange = 6702,  // a step passes the largest level value or goes below 0
  kMsgSetEntryDamaged = 6703,    // entries out of place, a wrong left value, a cut-off member
  kMsgSetOrder = 6704,           // members appended out of strictly increasing order
  kMsgSetBadMember = 6705,       // a member with no levels, too many, or a value too large
  kMsgFreqDamaged = 6706,        // a frequency stream that cannot be decoded
  kMsgOffsetDamaged = 6707,      // an offset stream that cannot be decoded
  kMsgOffsetOrder = 6708,        // offsets of a member written out of ascending order
  kMsgFreqZero = 6709,           // a frequency of 0 written
  kMsgSetBadOperation = 6710,    // an operation code outside those of the set algebra
};

enum : uint16_t {
  // Numbers of the code streams.
  kPlaceNumberLong = 5000,
  kPlaceNumberCut = 5001,
  kPlaceNumberBackLong = 5002,
  kPlaceNumberBackEnd = 5003,
  kPlaceNumberTooLarge = 5004,

  // Entries and members of a set stream.
  kPlaceOperandIsOperator = 5010,
  kPlaceOperatorAtEnd = 5011,
  kPlaceEntryEndsInOperator = 5012,
  kPlaceTooDeep = 5013,
  kPlaceLeaveTop = 5014,
  kPlaceLeftValue = 5015,
  kPlaceStepUp = 5016,
  kPlaceStepDown = 5017,
  kPlaceMemberCut = 5018,
  kPlaceEntryOutOfPlace = 5019,
  kPlaceBackOutOfPlace = 5020,
  kPlaceEmptyRun = 5021,
  kPlaceRunOverflow = 5022,
  kPlaceBackWithoutEntry = 5023,

  // Writing a set.
  kPlaceAppendOrder = 5030,
  kPlaceAppendLevel = 5031,
  kPlaceAppendValue = 5032,
  kPlaceAppendRangeValue = 5033,

  // Range sets.
  kPlaceRangeOdd = 5060,

  // Smart sets.
  kPlaceSmartMemory = 5070,

  // Streams of a smart set shorter than its set.
  kPlaceSmartOffsetsShort = 5100,
  kPlaceSmartFreqSeek = 5101,
  kPlaceSmartFreqCount = 5102,
  kPlaceSmartOffsetSeek = 5103,
  kPlaceSmartOffsetCount = 5104,
  kPlaceSmartFreqShort = 5200,

  // Operation codes of the set algebra.
  kPlaceBadOperation = 5105,
  kPlaceBadSetOperation = 5106,
  kPlaceBadTumblerOperation = 5107,

  // Open sets.
  kPlaceOpenMemory = 5080,

  // The set cache.
  kPlaceSetCacheMemory = 5090,

  // Frequency streams.
  kPlaceFreqNumberLong = 5040,
  kPlaceFreqCountOverflow = 5041,
  kPlaceFreqValueTooLarge = 5042,
  kPlaceFreqZero = 5043,

  // Offset streams.
  kPlaceOffsetOverflow = 5050,
  kPlaceOffsetOrder = 5051,
  kPlaceOffsetCut = 5052,
};

// An operation a kind of set does not offer; the service raises it too.
enum : unsigned {
  kMsgNotAvailable = 4185,
};

// Rank sets (places 34450-34499).
enum : uint16_t {
  kPlaceRankSetMemory = 34450,      // no memory for a rank set's array
  kPlaceRankSetKind = 34451,        // a kind other than records or partitions
  kPlaceRankSetDepth = 34452,       // a depth past the tumblers' room
  kPlaceRankSetTumbler = 34453,     // a tumbler deeper than the set's depth
  kPlaceRankSetNewSet = 34454,      // no memory for a new rank set
  kPlaceRankSetOrdered = 34455,     // no memory for an ordered set
  kPlaceRankSetRanges = 34456,      // no memory for a range set
};
