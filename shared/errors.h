// Message and place numbers of the foundation. A message number names a text
// of the language library (the numbers are the interface, the texts are the
// library's); a place number names the place that raised, which the error
// text shows, so that a report points at it. The general messages (memory,
// files, paths, libraries, start-up, the record stream) live here for every
// layer above to raise; each layer keeps its own messages and places in a
// table like this one. Plain constants; tests compare exceptions against them.
#pragma once

#include <cstdint>

enum : unsigned {
  kMsgOutOfMemory = 101,
  kMsgNoText = 102,  // a message text that cannot be loaded
  kMsgNoLibrary = 103,
  kMsgNoEntryPoint = 104,  // an entry point missing from a library
  kMsgCannotOpen = 110,    // a file that cannot be opened
  kMsgCannotReopen = 113,  // with the new access nor with the old one
  kMsgCannotRead = 114,
  kMsgCannotWrite = 115,
  kMsgNoFileSize = 116,
  kMsgCannotLock = 117,
  kMsgCannotUnlock = 118,
  kMsgCannotResize = 119,
  kMsgTextTooLong = 180,  // a string past 65534 characters
  kMsgPathTooLong = 185,
  kMsgTooManyStarts = 186,   // a server started 65535 times without a shut-down
  kMsgOutsideFailure = 187,  // something outside the engine threw
  kMsgDivideByZero = 190,
  kMsgPathBufferTooSmall = 192,  // a path too long for the caller's buffer
  kMsgEmptyPath = 193,           // a file name that is empty
  kMsgRegistryUnreadable = 194,  // the registry file is damaged or no file
  kMsgRecordStreamDamaged = 1026,
  kMsgCallerRefused = 1029,  // a write procedure or callback refused to go on
  kMsgInCallback = 1032,     // not allowed while a query calls back
};

enum : uint16_t {
  // Per-task and library-wide data blocks.
  kPlaceTaskBlock = 100,
  kPlaceGlobalBlock = 101,

  // Message texts and language libraries.
  kPlaceNoText = 110,
  kPlaceNoTextText = 111,  // the text that says so cannot be loaded either
  kPlaceLanguageMemory = 112,
  kPlaceLanguageOpen = 113,
  kPlaceLanguageID = 114,
  kPlaceLanguageNone = 115,  // no language library for any locale tried
  kPlaceCommonString = 116,

  // Heaps and stack memory.
  kPlaceNewHandler = 200,
  kPlaceOperatorNew = 201,
  kPlacePageNoBlock = 202,
  kPlacePageNoTable = 203,
  kPlacePageTablesFull = 204,
  kPlaceStackNoPage = 205,

  // Strings.
  kPlaceStringTooLong = 210,
  kPlaceStringMemory = 211,

  // Loaded libraries.
  kPlaceLibraryName = 300,
  kPlaceLibrarySibling = 301,
  kPlaceLibraryLoad = 302,
  kPlaceLibraryEntry = 303,

  // Start-up of a server library.
  kPlaceDriverMemory = 310,
  kPlaceInCallback = 311,
  kPlaceTooManyStarts = 312,
  kPlaceOutsideFailure = 313,
  kPlaceRegistryCheck = 314,

  // Log drivers.
  kPlaceDriverQuery = 320,
  kPlaceDriverRecord = 321,

  // 64-bit numbers.
  kPlaceDivideByZero = 1000,

  // Paths.
  kPlaceFullPath = 1100,
  kPlaceDir = 1101,
  kPlaceRootDir = 1102,
  kPlaceTempPath = 1103,
  kPlaceMergePaths = 1104,

  // Reading the record stream.
  kPlaceSifPastEnd = 1500,
  kPlaceSifBlockData = 1501,
  kPlaceSifBadID = 1502,
  kPlaceSifLinkType = 1503,
  kPlaceSifBlockLength = 1504,
  kPlaceSifEndMarker = 1505,
  kPlaceSifBlockTooLong = 1506,
  kPlaceSifStreamID = 1507,

  // Writing the record stream.
  kPlaceSifWriteRefused = 1550,
  kPlaceSifNoWriter = 1551,
  kPlaceSifScriptTooLong = 1552,
  kPlaceSifRawTooLong = 1553,
  kPlaceSifLinkTooLong = 1554,
  kPlaceSifTargetTooLong = 1555,
  kPlaceSifControlTooLong = 1556,
  kPlaceSifIDNode = 1557,
  kPlaceSifTooManyBlocks = 1558,
};
