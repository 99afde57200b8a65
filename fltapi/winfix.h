// The filter library's registry layer: the Win32 registry calls with named
// values, over the registration database of the platform layer, which has
// one unnamed text value per key.
//
// A named value N of a key K is the default text of the subkey N of K; a
// null or empty name is K's own default value; every value is a text (type
// 1). Names handed in have each space turned into "_" before they reach the
// database; names that come back from enumeration are as stored.
//
// Keys are CRPFLT_HKEY handles: the classes root (1), which is the root of
// the database, or a key made here and checked against the table of open
// keys, so a stale or foreign handle is an error, never a crash. Results
// are the platform's (plat::kReg*), passed through.
#pragma once

#include <cstdint>

#include "crpflt.h"
#include "platform/registry.h"

using HKEY = CRPFLT_HKEY;

inline constexpr uint32_t REG_SZ = 1;

int32_t WINFIX_RegCreateKeyA(HKEY key, const char* subKey, HKEY* result);
// A null or empty path gives a second handle on key, closed on its own.
int32_t WINFIX_RegOpenKeyA(HKEY key, const char* subKey, HKEY* result);
// Closing the classes root or null does nothing.
int32_t WINFIX_RegCloseKey(HKEY key);
// Removes the subkey with everything below it.
int32_t WINFIX_RegDeleteKeyA(HKEY key, const char* subKey);
// Default value of key\subKey. *size in: the buffer's size; out: the text's
// size with its terminator. A null buffer only reports the size.
int32_t WINFIX_RegQueryValueA(HKEY key, const char* subKey, char* buffer, int32_t* size);
int32_t WINFIX_RegQueryValueExA(HKEY key, const char* name, uint32_t* reserved, uint32_t* type,
                                uint8_t* data, uint32_t* size);
// Stores data (a text; at most size bytes, up to its first zero) as the value.
int32_t WINFIX_RegSetValueExA(HKEY key, const char* name, uint32_t reserved, uint32_t type,
                              const uint8_t* data, uint32_t size);
int32_t WINFIX_RegEnumKeyA(HKEY key, uint32_t index, char* name, uint32_t size);
// Names subkey index as the value name (*nameSize becomes its length) and
// reads its default value into data (may be null: *dataSize then reports
// the size). Past the last subkey: plat::kRegNoMoreItems, nothing written.
int32_t WINFIX_RegEnumValueA(HKEY key, uint32_t index, char* name, uint32_t* nameSize,
                             uint32_t* reserved, uint32_t* type, uint8_t* data, uint32_t* dataSize);

// The platform key behind a handle, for code that works on the platform
// registry directly: for the classes root a new handle on the root, which
// the caller closes (*closeAfter true); for a key of this layer its own
// platform key, which stays this layer's (*closeAfter false). Null for a
// handle that is not open.
plat::RegKey WINFIX_PlatformKey(HKEY key, bool* closeAfter);

// Spaces of name turned into "_" into buffer of size bytes; false (buffer
// untouched) when it does not fit.
bool XvtRegString(const char* name, char* buffer, uint32_t size);
