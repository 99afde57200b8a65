// Files of the host system: opening with the engine's sharing modes, positioned
// 64-bit reads and writes, size changes, durable flushes, byte-range locks and
// file identity. Plain functions over descriptors; every call is safe from any
// thread, and a descriptor belongs to whoever opened it. Tests reach the
// transfers, flushes, locks, size changes and renames through a fault seam
// (file_fault.h).
//
// Sharing modes do not exist on Linux, so they are kept as open-file-description
// (OFD) locks on marker bytes far above any data the engine stores: each opener
// holds read locks on the markers of its access and of what it denies, and a new
// opener checks them under a short flock guard. Like every OFD lock the markers
// vanish when the descriptor closes or its process dies.
//
// A write-only opener (kWrite) counts as a writer alone for sharing, so that
// it may open beside an opener that denies reading; its descriptor is still
// opened for reading and writing, since the markers are read locks.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace plat {

enum class FileAccess { kRead, kReadWrite, kWrite };
enum class FileShare { kDenyNone, kDenyWrite, kDenyRead, kExclusive };
enum class FileCreate {
  kOpenExisting,      // the file must exist
  kCreateOrTruncate,  // create it, or empty it when it exists
  kCreateNew,         // create it; EEXIST when it exists
};

// Error numbers are errno values; a sharing conflict with another opener is
// kSharingViolation (EBUSY, which opening a regular file never gives else).
constexpr int kSharingViolation = EBUSY;

// Byte-range locks must stay below this offset: the bytes above it carry the
// sharing markers.
constexpr uint64_t kLockLimit = uint64_t{1} << 62;

// Opens `path` (a regular file only) and stores the descriptor in *fd.
// `privateFile` creates a new file with mode 0600 instead of 0666 less umask.
// Returns 0 or an error number (errno is set to it as well, where it fits).
// `noFollow` refuses (ELOOP) a path whose last part is a symbolic link.
int OpenFile(const char* path, FileAccess access, FileShare share, FileCreate create,
             bool privateFile, int* fd, bool noFollow = false);
void CloseFile(int fd);
// Opens `path` again into a new descriptor while `oldFd` (opened with
// `oldAccess` and `oldShare`) stays open, so that the byte-range locks of
// the old descriptor can be taken over before it closes. The old
// descriptor's sharing is set aside for the check of the new one (under the
// same guard every opener takes) and restored when the new one is refused.
// The file must still be the one `oldFd` has open (ESTALE otherwise).
// Never creates or empties the file. Returns 0 or an error number.
int ReopenFile(int oldFd, const char* path, FileAccess access, FileShare share,
               FileAccess oldAccess, FileShare oldShare, int* fd);

// Whole transfers at absolute offsets; interrupted and short transfers are
// continued. Return the bytes moved (fewer at end of file for reads) or -1.
int64_t ReadFileAt(int fd, uint64_t offset, void* buffer, size_t count);
int64_t WriteFileAt(int fd, uint64_t offset, const void* buffer, size_t count);

bool GetFileSize(int fd, uint64_t* size);
bool SetFileSize(int fd, uint64_t size);
// Data (and the size) reach the disk before this returns.
bool FlushFile(int fd);
// The folder that holds `path` reaches the disk: a file created in it, or
// removed from it, stays so after a crash of the machine.
bool SyncFolderOf(const char* path);

// Byte-range locks on [offset, offset + length). A descriptor opened for
// writing takes exclusive locks; a read-only one takes shared locks (they keep
// writers out and let other readers in). A length of 0 locks nothing.
// LockRange returns 0, EAGAIN when another holder has part of the range, or an
// error number (EINVAL for a range reaching kLockLimit).
int LockRange(int fd, uint64_t offset, uint64_t length);
int UnlockRange(int fd, uint64_t offset, uint64_t length);
// A shared (read) lock whatever the descriptor's access: several
// descriptors may hold one at once, and each keeps writers' locks out. On a
// range the descriptor holds exclusively it turns that lock into a shared
// one. Returns as LockRange.
int LockRangeShared(int fd, uint64_t offset, uint64_t length);
// Whether any other open file description holds a lock on part of the range.
// Returns 0 and fills *locked, or an error number.
int TestRange(int fd, uint64_t offset, uint64_t length, bool* locked);

// The identity of a file: two paths name the same file when both match.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
bool GetFileId(int fd, FileId* id);
bool GetPathId(const char* path, FileId* id);
// The filesystem device that holds `path`, or the nearest existing directory
// above it when it does not exist yet.
bool GetVolumeDevice(const char* path, uint64_t* device);

// Whether `path` names something the open call could open as a file.
bool FileExists(const char* path);
bool RemoveFile(const char* path);
// Renames `from` to `to`, replacing a file there in one step.
bool RenameFile(const char* from, const char* to);

// The absolute, normalised form of `path` ("." and ".." resolved, repeated
// separators folded; symbolic links of existing parts resolved). Returns false
// when it does not fit `size` characters including the terminating zero.
bool AbsolutePath(const char* path, char* buffer, size_t size);

// The directory for temporary files: $TEMP, else $TMP, else the system's
// temporary directory; no trailing '/'. False when it does not fit.
bool TempDirectory(char* buffer, size_t size);

// Bytes from the system's random source; false when it cannot supply them.
// When the environment variable ARBOR_FIXED_RANDOM holds a text, the bytes
// come instead from a fixed stream derived from it (the same calls in the
// same order give the same bytes): a repeatable run for tests that reaches a
// library a host loaded. Never set it where the secrets matter; a program
// running with raised privileges (set-user-id) never reads it.
bool FillRandom(void* buffer, size_t count);
// Whether ARBOR_FIXED_RANDOM fixes the stream of FillRandom.
bool FixedRandom();

// Last-change time of a file or directory in seconds since the epoch.
bool GetChangeTime(const char* path, int64_t* seconds);

// Volume kinds of the filesystem holding `path`; false when the system cannot
// tell.
bool IsOnOpticalDisc(const char* path);
bool IsOnRemovableDevice(const char* path);

}  // namespace plat
