#include "net/netuser.h"

#include <errno.h>
#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/netuser.h"

namespace {

struct NetState {
  bool noNetwork = false;  // final: the mount table does not exist
  bool userEntry = false;  // the network can be asked
  bool ready = false;      // the lookup is finished
};

NetState g_net;

bool IsNetworkPath(const char* path) { return path[0] == '\\' && path[1] == '\\'; }

// The network mount that serves a path, or null. A network path
// ("\\server\share\...") is served by the first mount of that server; any
// other path by the mount that holds it, when that is a network mount.
const plat::MountEntry* MountServing(const std::vector<plat::MountEntry>& table, const char* path) {
  if (IsNetworkPath(path)) {
    const std::string_view rest(path + 2);
    const std::string server(rest.substr(0, rest.find('\\')));
    if (server.empty()) return nullptr;
    for (const plat::MountEntry& mount : table) {
      if (plat::IsNetworkMount(mount) &&
          strcasecmp(plat::MountServer(mount).c_str(), server.c_str()) == 0) {
        return &mount;
      }
    }
    return nullptr;
  }
  const std::string resolved = plat::ResolvePath(path);
  const int index = plat::MountOfPath(table, resolved);
  if (index < 0 || !plat::IsNetworkMount(table[index])) return nullptr;
  return &table[index];
}

// The user a network is connected as, into the caller's buffer with the
// caller's size; a cut or empty name of size 1 counts as none.
bool GetUser(const plat::MountEntry& mount, char* buffer, uint16_t size) {
  return plat::MountAccount(mount, buffer, size) > 0;
}

}  // namespace

int16_t LoadNetwork() {
  if (g_net.ready) return 1;
  std::vector<plat::MountEntry> table;
  if (!plat::ReadMountTable(&table) && (errno == ENOENT || errno == ENOTDIR)) {
    g_net.noNetwork = true;
    return -1;
  }
  // Every network mount is a network of its own, so requests are always
  // directed at the one that serves the path.
  g_net.userEntry = true;
  g_net.ready = true;
  return 0;
}

int16_t NetGetUser(const char* path, char* buffer, uint16_t size) {
  if (g_net.noNetwork) return -1;
  if (!g_net.userEntry) {
    const int16_t result = LoadNetwork();
    if (result != 0) return result;
  }
  if (!buffer || size == 0) return -1;

  std::vector<plat::MountEntry> table;
  if (!plat::ReadMountTable(&table)) return -1;
  if (path && *path) {
    const plat::MountEntry* mount = MountServing(table, path);
    if (mount && GetUser(*mount, buffer, size)) return 0;
  }
  // Not connected, or its connection names nobody: the first network that
  // knows the user.
  for (const plat::MountEntry& mount : table) {
    if (plat::IsNetworkMount(mount) && GetUser(mount, buffer, size)) return 0;
  }
  return -1;
}
