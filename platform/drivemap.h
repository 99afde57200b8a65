// Drive letters, paths in the form tools write them ("C:\OUT\BOOK.TXT"),
// searches of folders with DOS attributes, and DOS error numbers.
//
// The drive map gives each letter a folder of the host, with the drive's type
// and free space, from the registry key kDriveMapKey (doc/drive-map.md):
//
//   Software\Arbor\4s\Drives\C          = /home/user/documents
//   Software\Arbor\4s\Drives\C\Type     = fixed | removable | remote | network | cdrom | unknown
//   Software\Arbor\4s\Drives\C\CDROM    = 1
//   Software\Arbor\4s\Drives\C\FreeBytes, TotalBytes = decimal byte counts
//
// A path with a drive letter, or with a "\" anywhere, is a DOS path: its
// letter maps through the map, "\" and "/" both separate, "." and ".." are
// resolved (".." stops at the drive's root, as on DOS), and each part is
// found without regard to case among what the folder holds; a part that is
// not there keeps its spelling, so a new file gets the name as written. Any
// other path is native and used as given. Every call reads the registry
// afresh; all are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

inline constexpr char kDriveMapKey[] = "Software\\Arbor\\4s\\Drives";

// Drive types as DOS reports them; a CD-ROM drive is told apart by its own
// check (DriveInfo::cdrom).
enum : int {
  kDriveUnknown = 0,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
};

struct DriveInfo {
  char letter = 0;          // 'A' to 'Z'
  std::string folder;       // absolute native folder
  int type = -1;            // a kDrive* value; -1: taken from the folder's volume
  bool cdrom = false;       // the drive answers the CD-ROM check
  int64_t freeBytes = -1;   // -1: from the folder's volume
  int64_t totalBytes = -1;  // -1: from the folder's volume
};

// The settings of drive `letter` (either case); false when it is not mapped.
bool FindDrive(char letter, DriveInfo* info);
// Every mapped drive, in letter order.
std::vector<DriveInfo> MappedDrives();

// True for a path in the DOS form (a drive letter and ":", or a "\").
bool IsDosPath(const char* path);

// The native path for path. 0, or ENOENT for a null or empty path or a
// letter that is not mapped (*native is then empty), ENAMETOOLONG.
int NativePath(const char* path, std::string* native);

// The DOS form ("C:\OUT") of an absolute native path that lies in a mapped
// folder, by the longest such folder; false when none holds it.
bool DosFormOf(const std::string& native, std::string* dos);

// Drive type of a letter from the map (kDriveUnknown when not mapped), or of
// the volume that holds a native path; *cdrom tells whether the drive is a
// CD-ROM drive.
int DriveTypeOf(char letter, bool* cdrom);
int VolumeTypeOf(const char* native, bool* cdrom);
// Free and total bytes of a mapped drive (its settings, else its folder's
// volume) or of the volume of a native path; false when neither can be read.
bool DriveSpace(char letter, uint64_t* freeBytes, uint64_t* totalBytes);
bool VolumeSpace(const char* native, uint64_t* freeBytes, uint64_t* totalBytes);

// DOS error numbers.
enum : int {
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosNotEnoughMemory = 8,
  kDosNoMoreFiles = 18,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosFileExists = 80,
  kDosInvalidParameter = 87,
  kDosDiskFull = 112,
  kDosNameTooLong = 206,
  kDosNegativeSeek = 131,
  kDosGeneralFailure = 31,
};
// The DOS error for errno value `error` met on native path `native` (may be
// empty): a missing file is 2 when its folder exists and 3 when not; access,
// permission, sharing and "is a folder" are 5 (sharing 32).
int DosError(int error, const std::string& native);

// DOS attributes.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// One entry of a folder as a search reports it.
struct DirEntry {
  std::string name;         // as stored
  uint32_t attributes = 0;  // kAttr* bits
  uint64_t size = 0;        // 0 for folders
  int64_t mtime = 0;        // last change, seconds since 1970 (UTC)
  uint32_t mtimeNsec = 0;
};

// The attributes of a native path: read-only when it cannot be written,
// hidden for a name beginning with ".", system for anything that is neither
// a file nor a folder, directory, and archive for a file. Returns 0 or an
// errno value.
int PathAttributes(const std::string& native, DirEntry* entry);

// Whether name matches a DOS pattern without regard to case: "*" any run,
// "?" one character, "*.*" everything, a pattern ending in "." only names
// without a dot.
bool WildcardMatch(const char* pattern, const char* name);

// A search of one folder for a pattern ("C:\OUT\*.TXT", "/tmp/x/a?.c"). The
// folder is read when the search starts, in name order; entries that are
// hidden, system or folders come only when `attributes` asks for them, the
// others always; "." and ".." come in a folder that is not a root when
// folders are asked for. Each search is an object of its own.
class DirSearch {
 public:
  // 0 when at least one entry matches, else an errno value (ENOENT: none).
  int Start(const char* pattern, uint32_t attributes);
  // The next entry; false at the end.
  bool Next(DirEntry* entry);

 private:
  std::vector<DirEntry> m_entries;
  size_t m_next = 0;
};

}  // namespace plat
