// Message texts of the filter library and of its tools: the "@" header, the
// bounded formatter of bodies and the position texts of log lines.
//
//   "@" [prefix] number [letters] ";" [one space] body
//
// The prefix runs to its first ":" or ";" ("CrpFlt:"); the number's first
// digit is the severity (1 Failure, 2 Error, 3 Warning, 4 Notice, 5 Debug;
// 0 none); capital letters before ";" are flags. Every formatting routine
// here writes within the buffer it is given and reads no argument that was
// not supplied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crpflt.h"

namespace flt {

enum : uint8_t {
  kMsgFlagL = 0x01,
  kMsgFlagC = 0x02,
  kMsgFlagI = 0x04,  // the body is a printf-style format of the arguments
  kMsgFlagN = 0x08,
  kMsgFlagP = 0x10,  // ask the running reader for the position
  kMsgFlagD = 0x20,
  kMsgFlagF = 0x40,  // the body is a template: %1 and %2 take the arguments
};

// The parsed header of a message text.
struct ParsedMessage {
  const char* body = "";  // points into the text
  uint16_t number = 0;
  uint16_t severity = 0;       // 0 to 9
  uint16_t severityIndex = 0;  // severity - 1 for 1 to 5, else 0
  uint8_t flags = 0;
  char prefix[32] = {};
};

// Parses the header of text (null: an empty text).
ParsedMessage ParseMessage(const char* text);

// "Failure", "Error", "Warning", "Notice", "Debug" for severities 1 to 5;
// null for any other.
const char* SeverityName(uint16_t severity);

// One argument of a message. Values from inside the library know their
// kind; values a tool hands in may be either, and are a text for "%s" only
// when not null.
struct MsgArg {
  enum Kind : uint8_t { kNone, kText, kNumber, kEither };
  Kind kind = kNone;
  uintptr_t value = 0;

  static MsgArg Text(const char* text) { return {kText, reinterpret_cast<uintptr_t>(text)}; }
  static MsgArg Number(uintptr_t number) { return {kNumber, number}; }
  static MsgArg Either(uintptr_t value) { return {kEither, value}; }
};

// Formats body with flags (kMsgFlagI, kMsgFlagF or neither: copied) and the
// two arguments into buffer of size bytes (terminator included), cut at the
// buffer. With "I" a conversion applies only when its argument was supplied
// and has its kind ("%s" a text, the others a number); conversions beyond
// the two arguments, or without a fitting one, stay as written. With "F",
// %1 and %2 insert the arguments (a text, or the printf conversion written
// between exclamation marks after the digit, by the same rule); %% is a
// percent sign; any other insert stays as written. Returns the length.
size_t FormatBody(const char* body, uint8_t flags, const MsgArg args[2], char* buffer, size_t size);

// Turns every character below 32 in text into a space.
void BlankControls(char* text);

// The position text of a log line by the position's kind, into buffer of
// size bytes: 1 the text (at most 126 characters), 2 the template filled by
// FormatPosStr, 3 "(line, column)", 4 "(offset)", 5 "(Record# n)"; an
// empty text otherwise.
void GetPosInfoStr(const tagFLTPOSINFO* position, char* buffer, size_t size);

// Fills a position template: %C column, %I item, %L line, %O offset, %R
// record (decimal), %F the file name without its directory, %P the full
// path (only when size is above 249 and the text so far, the path and 128
// stay below size), %% a percent sign; "%" before any other character stays
// with it. Letters in either case.
void FormatPosStr(const tagFLTPOSINFO* position, const char* templ, char* buffer, size_t size);

// The file name part of a path (after its last '/' or '\').
const char* FileNamePart(const char* path);

}  // namespace flt
