// The library's one question: under which network user name a path is
// connected, or else under which name the user is connected to any network.
// Library-wide state, cleared when the library loads; callers hold the entry
// lock.
#pragma once

#include <cstdint>

// Looks for the network the first time: 1 when that was done before, 0 when
// the network can be asked, -1 when the machine has none (the mount table
// does not exist), which is then final for the life of the library.
int16_t LoadNetwork();

// Copies into buffer (size bytes, terminator included; nothing when size is
// 0) the user name under which path is connected; a null or empty path, a
// path that is not connected, or one whose connection names no user, is
// answered with the first network that names one. 0 when a non-empty name
// was written, -1 otherwise. May throw std::bad_alloc.
int16_t NetGetUser(const char* path, char* buffer, uint16_t size);
