/*
 * Finds a user name by asking one source after another and stopping at the first that gives a
 * non-empty one: the network for the path, the network with no path, the stored option, then a
 * fixed word. GetUserNameForPath looks up the network procedure and hands it, or null, to
 * UserNameFrom; the sized overload cuts that result to the caller's buffer.
 */
#include "server4/service/username.h"

#include <cstring>

#include "shared/exception.h"
#include "shared/options.h"
#include "shared/sharedlib.h"
#include "shared/srvsystem.h"

namespace {

const char kUserKey[] = "Software\\Arbor\\4s";
const char kUserOption[] = "UserName";
const char kUnknownUser[] = "Unknown";

// The network library answers into a buffer of the size it is asked with;
// the answer is then copied, cut to the user-name field.
bool Ask(PFN_ABNET_GETUSER getUser, const char* path, uint32_t size, char* out) {
  char answer[128];
  answer[0] = 0;
  // An empty answer counts as a failure too, and out stays untouched, so the caller can go on to
  // the next source.
  if (getUser == nullptr || getUser(path, answer, size) != 0 || answer[0] == 0) return false;
  answer[sizeof answer - 1] = 0;
  std::strncpy(out, answer, kCorpusUserNameSize - 1);
  out[kCorpusUserNameSize - 1] = 0;
  return true;
}

}  // namespace

void UserNameFrom(PFN_ABNET_GETUSER getUser, const char* path, char* out) {
  if (Ask(getUser, path, kCorpusUserNameSize, out)) return;
  if (Ask(getUser, nullptr, 128, out)) return;
  char option[128];
  uint32_t size = sizeof option;
  if (ReadOption(3, kUserKey, kUserOption, option, &size) && option[0] != 0) {
    option[sizeof option - 1] = 0;
    std::strncpy(out, option, kCorpusUserNameSize - 1);
    out[kCorpusUserNameSize - 1] = 0;
    return;
  }
  std::strcpy(out, kUnknownUser);
  WriteOption(3, kUserKey, kUserOption, kUnknownUser);
}

void GetUserNameForPath(const char* path, char* out) {
  // Declared outside the try block so that it is still in scope while UserNameFrom calls the
  // procedure.
  CSharedLibrary net;
  PFN_ABNET_GETUSER getUser = nullptr;
  try {
    if (g_pSystemInfo.Valid()) {
      net.Construct("ABNET4S.so", &g_pSystemInfo->Module());
      getUser = reinterpret_cast<PFN_ABNET_GETUSER>(net.TryFindProcedure("ABNET_GETUSER"));
    }
  } catch (const CException&) {
    // No network library beside the server: the name comes from the options.
  }
  UserNameFrom(getUser, path, out);
}

void GetUserNameForPath(const char* path, char* buffer, unsigned long size) {
  if (buffer == nullptr || size == 0) return;
  char name[kCorpusUserNameSize];
  GetUserNameForPath(path, name);
  // With size 5, at most 4 characters are copied before the terminator; a size of 200 is held to
  // 28.
  const size_t room = size < kCorpusUserNameSize ? size : kCorpusUserNameSize;
  const size_t length = strnlen(name, room - 1);
  std::memcpy(buffer, name, length);
  buffer[length] = 0;
}
