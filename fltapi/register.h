// Tool registration and tool lists. A tool library registers its tools by
// handing descriptors to CRPFLT_REGISTERTOOLSA from its entry
// "ArborTools_RegisterA"; each descriptor becomes the tool's key under the
// tools root. Automatic registration calls that entry in every tool library
// beside the filter library that is new or changed since it was last seen
// (the key "AutoRegister" remembers each library's file time). Hosts list
// the tools of a type for menus and for the filter string of an open
// dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "crpflt.h"

namespace flt {

// Writes one descriptor into the registry; the registry result of making
// the tool's key, else 0.
int32_t RegisterTool(tagTOOLSESSION* session, const char* moduleFileName, const tagFLTTOOLDESC* descriptor);

// The name of a library's value under "AutoRegister": its path with every
// ':', '\' and '/' as '_'.
void AutoRegisterValueName(const char* path, char* buffer, size_t size);
// A file time as "AutoRegister" keeps it: "%u-%u-%u %u:%u:%u" with month,
// day, year, hour, minute and second in UTC, without leading zeros.
void FormatAutoRegisterTime(time_t when, char* buffer, size_t size);

// True when the directory may hold libraries that registration loads: it
// belongs to the user or to root, and no one else can write to it.
bool IsTrustedDirectory(const char* directory);

}  // namespace flt
