// The user name a corpus is opened under: the account the corpus path is
// connected as on its network, else the account of any network of the
// machine, else the "UserName" option, else "Unknown".
#pragma once

#include <cstdint>

#include "abnet4s.h"

// Room of a corpus's user name, terminator included.
constexpr unsigned kCorpusUserNameSize = 28;

// The name for `path` into `out` (kCorpusUserNameSize characters), asking
// `getUser` (may be null: no network library).
void UserNameFrom(PFN_ABNET_GETUSER getUser, const char* path, char* out);
// The same with the network library loaded from beside the server library.
void GetUserNameForPath(const char* path, char* out);
// The same into `size` characters (terminator included), at most
// kCorpusUserNameSize.
void GetUserNameForPath(const char* path, char* buffer, unsigned long size);
