// Network connections and the accounts they are made under, read from the
// mount table. A path on a network file system (CIFS/SMB or NFS) is
// connected under the account its mount names; a path on any other file
// system is not connected. Every network mount counts as a network of its
// own, so that a request is always answered for the mount that serves it.
//
// The table is the file ARBOR_MOUNTINFO names, when that is set and not
// empty (a fixture for tests), else /proc/self/mountinfo; it is read afresh
// by every ReadMountTable. Its text is outside input and parsed defensively:
// lines of any length, octal escapes ("\040" is a blank), lines that do not
// have the table's form are skipped. The accounts are chosen as follows
// (doc/netuser.md):
// - CIFS/SMB ("cifs", "smb3", "smbfs"): the "username=" option; without one,
//   the account whose Kerberos credentials the mount uses ("cruid="); else
//   the calling process's account.
// - NFS ("nfs", "nfs4"): the table does not say who mounted it, and the client
//   sends each request with the credentials of the process that makes it, so
//   the account is the calling process's (its effective user id's login name,
//   or the number when the user has no entry).
// Names are bytes as the table holds them. Stateless; any thread. Functions
// may throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One mounted file system, its texts unescaped.
struct MountEntry {
  std::string mountPoint;            // absolute, no trailing '/' (but "/" itself)
  std::string fsType;                // "ext4", "cifs", "nfs4", ...
  std::string source;                // "//server/share", "server:/export", "/dev/sda1"
  std::vector<std::string> options;  // file-system options: "name=value" or "name"
};

// The entries of mount-table text, in the table's order (a later mount of the
// same point hides an earlier one).
std::vector<MountEntry> ParseMountTable(std::string_view text);

// Reads and parses the mount table. False, with errno set and the table
// emptied, when the file cannot be read.
bool ReadMountTable(std::vector<MountEntry>* table);

// True for the network file systems that carry an account: CIFS/SMB and NFS.
bool IsNetworkMount(const MountEntry& entry);

// The absolute form of path with symbolic links, "." and ".." resolved as far
// as the path exists; the rest, not yet made, is joined on lexically. A
// relative path starts at the current directory. Empty when the current
// directory cannot be learnt.
std::string ResolvePath(const char* path);

// Index of the entry that serves the resolved absolute path: the longest
// mount point holding it, the later entry when two are equally long; -1 when
// none does (a table without "/").
int MountOfPath(const std::vector<MountEntry>& table, std::string_view absolutePath);

// The server a mount's source names: the text after leading '\', '/' and ':'
// up to the next '\', '/' or ':' ("//srv/share" and "srv:/export" give "srv";
// "[fe80::1]:/x" gives "[fe80::1]"). Empty for a source without one.
std::string MountServer(const MountEntry& entry);

// The account a network mount is connected under (see above), copied into
// buffer cut to size-1 characters and terminated; nothing is written when
// size is 0. Returns the number of characters written, 0 for none.
size_t MountAccount(const MountEntry& entry, char* buffer, size_t size);

}  // namespace plat
