// The corpus dump: a readable text image of a connection's own corpus,
// written one line at a time through the caller's procedure (message 0xB12,
// which no dispatch table answers; CorpusManager::CorpusDump is called
// directly). Any selection of the sections below at detail levels 0 to 4;
// every section is its title line, its items in key order, and (but the go
// words) a count line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "absrv3sb.h"

namespace v3 {

class CorpusManager;

// Section flags, in the order the sections are written.
enum : uint32_t {
  kDumpRecords = 0x0001,
  kDumpExtract = 0x0002,
  kDumpLevels = 0x0004,
  kDumpLevelHierarchy = 0x0008,
  kDumpFields = 0x0010,
  kDumpFieldIds = 0x0020,
  kDumpTextTerms = 0x0040,
  kDumpLongTerms = 0x0080,
  kDumpDoubleTerms = 0x0100,
  kDumpResources = 0x0200,
  kDumpResourceIds = 0x0400,
  kDumpGoWords = 0x0800,
  kDumpPersistentIds = 0x1000,
};

// Lines longer than this are cut.
inline constexpr size_t kDumpLineSize = 256;

// Writes `bytes` through `line` as hexadecimal lines of 16 bytes (two
// groups of eight, then the characters, those below 32 shown as '.').
void PrintHex(const uint8_t* bytes, size_t length, const std::function<void(const char*)>& line);
// The lines of a stored offset list (the byte form of a text term's word
// offsets): "Offsets: " then groups "[a b c]".
void DumpOffsets(const uint8_t* bytes, size_t length, const std::function<void(const char*)>& line);
// A section's title: the name, a blank and dashes to 64 characters.
std::string DumpTitle(const char* name);

}  // namespace v3
