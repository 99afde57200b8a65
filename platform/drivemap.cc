/*
 * Turns DOS paths into host paths and back, and answers questions about drive type, free space,
 * attributes and errors. Facts about a letter come from the registry through FindDrive, which
 * MappedDrives calls for each usable subkey. NativePath picks a starting root and parts, resolves
 * "." and ".." in the text, then walks down from the root matching each part to the spelling on
 * disk. DosFormOf goes the other way, and CurrentOrigin relies on it to place relative paths.
 * DirSearch::Start sends its folder through NativePath and keeps a sorted list, which Next hands
 * out. Nothing is cached between calls except that list.
 */
#include "platform/drivemap.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/registry.h"

namespace plat {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The loop stops at the first terminator or difference, and the last comparison holds only when
// both strings ended together, so "cd" does not equal "cdrom". Only ASCII letters are folded;
// other bytes must match exactly.
bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Upper(*a) != Upper(*b)) return false;
  return *a == *b;
}

// An empty result stands both for a value that could not be read and for one set to empty text, so
// callers treat the two alike as "not set".
std::string QueryText(RegKey key, const char* name) {
  char buffer[1024];
  int32_t size = sizeof buffer;
  if (RegQueryValue(key, name, buffer, &size) != kRegSuccess) return std::string();
  return buffer;
}

// Gives -1 for a missing, negative or out-of-range count and for trailing text: "12kB" stops at
// "k" and is refused whole instead of being read as 12.
int64_t QueryCount(RegKey key, const char* name) {
  const std::string text = QueryText(key, name);
  if (text.empty()) return -1;
  char* end = nullptr;
  // strtoll signals overflow through errno but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const long long value = strtoll(text.c_str(), &end, 10);
  if (errno || *end || value < 0) return -1;
  return value;
}

// An empty or unlisted name gives -1, which DriveTypeOf takes as the sign to ask the volume
// instead. *cdrom is written for "cdrom" alone; the other names leave the caller's value.
int TypeByName(const std::string& name, bool* cdrom) {
  if (SameNoCase(name.c_str(), "fixed")) return kDriveFixed;
  if (SameNoCase(name.c_str(), "removable")) return kDriveRemovable;
  if (SameNoCase(name.c_str(), "remote") || SameNoCase(name.c_str(), "network")) return kDriveRemote;
  if (SameNoCase(name.c_str(), "cdrom")) {
    // A CD-ROM drive answers to the system as a network drive and to the
    // CD-ROM check as one of its own.
    *cdrom = true;
    return kDriveRemote;
  }
  if (SameNoCase(name.c_str(), "unknown")) return kDriveUnknown;
  return -1;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Avoids a double slash after the root: "/" and "tmp" give "/tmp", while "/a" and "b" give "/a/b".
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The entry of dir whose name equals name without regard to case: the exact
// spelling when it is there, else the first such entry in byte order; empty
// when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as an entry of that
  // name. A hit here also saves reading the folder.
  if (lstat(Join(dir, name).c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string();
  std::string best;
  while (const struct dirent* e = readdir(d)) {
    // Taking the lowest name makes the result independent of the order readdir gives: for
    // "book.txt", "BOOK.txt" wins over "Book.txt" because "O" sorts before "o".
    if (SameNoCase(e->d_name, name.c_str()) && (best.empty() || strcmp(e->d_name, best.c_str()) < 0))
      best = e->d_name;
  }
  closedir(d);
  return best;
}

// Runs of separators count as one and empty parts are not added, so "\OUT\\A\" gives "OUT" and
// "A".
void SplitParts(const char* text, std::vector<std::string>* parts) {
  const char* p = text;
  while (*p) {
    while (IsSeparator(*p)) ++p;
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    if (end > p) parts->emplace_back(p, end);
    p = end;
  }
}

// Applies the parts of a DOS path to base: "." stays, ".." goes up but not
// above the root.
void Resolve(const char* text, std::vector<std::string>* base) {
  std::vector<std::string> parts;
  SplitParts(text, &parts);
  for (std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // An empty base is the root itself, so a further ".." is dropped: base "Out" with "..\..\A"
      // ends as just "A".
      if (!base->empty()) base->pop_back();
      continue;
    }
    base->push_back(std::move(part));
  }
}

std::string CurrentDirectory() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// Where a DOS path starts: the native folder of its root and the parts from
// there of the folder that relative parts begin at.
struct Origin {
  std::string root;
  std::vector<std::string> base;
};

// The origin of the current folder: its drive's root when a mapped folder
// holds it, else "/".
Origin CurrentOrigin() {
  Origin origin;
  const std::string cwd = CurrentDirectory();
  std::string dos;
  DriveInfo drive;
  // DosFormOf yields the letter but not the folder, so the drive is read a second time. That read
  // can fail if the map changed in between, and the host's root is then used.
  if (DosFormOf(cwd, &dos) && FindDrive(dos[0], &drive)) {
    origin.root = drive.folder;
    // Skips the letter and colon: "C:\Out\Deep" leaves "\Out\Deep" and so the parts "Out" and
    // "Deep".
    Resolve(dos.c_str() + 2, &origin.base);
  } else {
    origin.root = "/";
    Resolve(cwd.c_str(), &origin.base);
  }
  return origin;
}

// Climbs to the nearest ancestor that statfs accepts, so a path that does not exist yet is judged
// by the volume it would be created on: "/data/new/a.txt" may be answered by "/data".
bool StatfsOf(const char* native, struct statfs* fs) {
  std::string p = native;
  for (;;) {
    if (statfs(p.c_str(), fs) == 0) return true;
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos || p == "/") return false;
    // Keeps the slash when it is the first character, so "/tmp" becomes "/" and not an empty path.
    p.erase(slash == 0 ? 1 : slash);
  }
}

// The two constants with the top bit set are cast because they do not fit a 32-bit long, and a
// braced list refuses such a narrowing.
bool IsNetworkFilesystem(long type) {
  static const long kTypes[] = {
      0x6969,                                        // NFS
      0x517B,                                        // SMB
      static_cast<long>(0xFF534D42),                 // CIFS
      static_cast<long>(0xFE534D42),                 // SMB2
      0x01021997,                                    // 9P
      0x00C36400,                                    // Ceph
      0x5346414F,                                    // AFS
      0x73757245,                                    // Coda
  };
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

}  // namespace

// Fills a local DriveInfo and moves it out at the end, so *info is untouched on failure. Trailing
// slashes are trimmed from the folder ("/data//" becomes "/data", "/" stays), which the prefix
// test in DosFormOf and the folder comparison in NativePath depend on.
bool FindDrive(char letter, DriveInfo* info) {
  if (!IsLetter(letter)) return false;
  const char name[2] = {Upper(letter), 0};
  const std::string path = std::string(kDriveMapKey) + "\\" + name;
  RegKey key = nullptr;
  if (RegOpenKey(path.c_str(), &key) != kRegSuccess) return false;
  DriveInfo drive;
  drive.letter = name[0];
  drive.folder = QueryText(key, nullptr);
  // Only an absolute folder maps; a relative one would follow the current folder.
  if (drive.folder.empty() || drive.folder[0] != '/') {
    RegCloseKey(key);
    return false;
  }
  while (drive.folder.size() > 1 && drive.folder.back() == '/') drive.folder.pop_back();
  drive.type = TypeByName(QueryText(key, "Type"), &drive.cdrom);
  const std::string cdrom = QueryText(key, "CDROM");
  // Runs after the type so that an explicit setting wins: type "cdrom" with "0" stays remote but
  // is no CD-ROM. Text other than "0" means yes.
  if (!cdrom.empty()) drive.cdrom = cdrom != "0";
  drive.freeBytes = QueryCount(key, "FreeBytes");
  drive.totalBytes = QueryCount(key, "TotalBytes");
  RegCloseKey(key);
  *info = std::move(drive);
  return true;
}

std::vector<DriveInfo> MappedDrives() {
  std::vector<DriveInfo> drives;
  RegKey map = nullptr;
  if (RegOpenKey(kDriveMapKey, &map) != kRegSuccess) return drives;
  char name[64];
  // The index must also advance for names that are skipped, or the same subkey would be read
  // forever.
  for (uint32_t i = 0;; ++i) {
    const int rc = RegEnumKey(map, i, name, sizeof name);
    if (rc == kRegMoreData) continue;  // a long name is no letter
    if (rc != kRegSuccess) break;
    if (!IsLetter(name[0]) || name[1] != 0) continue;
    DriveInfo drive;
    // Enumeration supplies just the name; FindDrive opens the key again and turns down a letter
    // without an absolute folder.
    if (FindDrive(name[0], &drive)) drives.push_back(std::move(drive));
  }
  RegCloseKey(map);
  std::sort(drives.begin(), drives.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
  return drives;
}

bool IsDosPath(const char* path) {
  if (!path || !*path) return false;
  return (IsLetter(path[0]) && path[1] == ':') || strchr(path, '\\') != nullptr;
}

int NativePath(const char* path, std::string* native) {
  // Cleared first so that each error return leaves it empty. For that reason path must not point
  // into *native.
  native->clear();
  if (!path || !*path) return ENOENT;
  if (!IsDosPath(path)) {
    *native = path;
    return 0;
  }
  Origin origin;
  const char* rest = path;
  // A character that is no letter can get here too, as in "1:\A", and is then refused by
  // FindDrive.
  if (path[1] == ':') {
    DriveInfo drive;
    if (!FindDrive(path[0], &drive)) return ENOENT;
    rest = path + 2;
    if (!IsSeparator(*rest)) {
      // "C:name": from the current folder when it is on that drive.
      Origin current = CurrentOrigin();
      // Folders are compared, not letters, and the current folder belongs to the drive with the
      // longest match. With E mapped to C's "Out" and the current folder there, "C:A" therefore
      // starts at C's root.
      if (current.root == drive.folder) origin = std::move(current);
    }
    origin.root = drive.folder;
  } else {
    origin = CurrentOrigin();
    if (IsSeparator(*rest)) origin.base.clear();  // "\name": the current drive's root
  }
  Resolve(rest, &origin.base);

  std::string out = origin.root;
  bool found = true;
  // Works from the root down because each lookup needs the parent's real spelling: "OUT" must have
  // become "Out" before "BOOK.TXT" can be sought inside it.
  for (const std::string& part : origin.base) {
    std::string name;
    if (found) name = FindNoCase(out, part);
    if (name.empty()) {
      found = false;  // nothing further down can exist
      name = part;
    }
    out = Join(out, name);
  }
  // PATH_MAX includes the terminator, so a path of exactly that many characters is already too
  // long.
  if (out.size() >= PATH_MAX) return ENAMETOOLONG;
  *native = std::move(out);
  return 0;
}

// Compares text alone: links, "." and ".." in native are not resolved, and *dos is written only on
// success.
bool DosFormOf(const std::string& native, std::string* dos) {
  if (native.empty() || native[0] != '/') return false;
  const DriveInfo* best = nullptr;
  // Kept in a named vector because best points into it until the end.
  const std::vector<DriveInfo> drives = MappedDrives();
  for (const DriveInfo& drive : drives) {
    const std::string& f = drive.folder;
    // The byte after the prefix must be a slash, or "/c" would claim "/cx/a". The root needs its
    // own case because its one character is already that slash.
    const bool holds = f == "/" || native == f ||
                       (native.size() > f.size() && native.compare(0, f.size(), f) == 0 &&
                        native[f.size()] == '/');
    // Strictly longer, so when two letters share a folder the first in letter order wins.
    if (holds && (!best || f.size() > best->folder.size())) best = &drive;
  }
  if (!best) return false;
  std::string out = std::string(1, best->letter) + ":\\";
  std::vector<std::string> parts;
  // Drops the drive's folder from the front. Nothing is left for the folder itself, which gives
  // the three characters "C:\" that DirSearch::Start recognises as a root.
  SplitParts(native.c_str() + (best->folder == "/" ? 0 : best->folder.size()), &parts);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  *dos = std::move(out);
  return true;
}

int VolumeTypeOf(const char* native, bool* cdrom) {
  *cdrom = false;
  if (!native || !*native) return kDriveUnknown;
  struct statfs fs;
  if (!StatfsOf(native, &fs)) return kDriveUnknown;
  // The first match decides, so a disc reported as optical is not also tested for a network or
  // removable volume.
  if (IsOnOpticalDisc(native)) {
    *cdrom = true;
    return kDriveRemote;
  }
  if (IsNetworkFilesystem(static_cast<long>(fs.f_type))) return kDriveRemote;
  if (IsOnRemovableDevice(native)) return kDriveRemovable;
  return kDriveFixed;
}

int DriveTypeOf(char letter, bool* cdrom) {
  *cdrom = false;
  DriveInfo drive;
  if (!FindDrive(letter, &drive)) return kDriveUnknown;
  bool volumeCdrom = false;
  // kDriveUnknown is 0 and a valid setting, so the test is for >= 0; the volume is asked only when
  // the map gave no recognised type.
  const int type = drive.type >= 0 ? drive.type : VolumeTypeOf(drive.folder.c_str(), &volumeCdrom);
  *cdrom = drive.cdrom || (drive.type < 0 && volumeCdrom);
  return type;
}

// Both counts are in units of f_frsize, and f_bavail leaves out blocks reserved for privileged
// users. The casts make the product 64 bits wide: 2,000,000 blocks of 4096 bytes are
// 8,192,000,000, beyond 32 bits.
bool VolumeSpace(const char* native, uint64_t* freeBytes, uint64_t* totalBytes) {
  struct statvfs vfs;
  if (!native || !*native || statvfs(native, &vfs) != 0) return false;
  *freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  return true;
}

bool DriveSpace(char letter, uint64_t* freeBytes, uint64_t* totalBytes) {
  DriveInfo drive;
  if (!FindDrive(letter, &drive)) return false;
  uint64_t volumeFree = 0, volumeTotal = 0;
  const bool volume = VolumeSpace(drive.folder.c_str(), &volumeFree, &volumeTotal);
  // Each figure falls back on its own, so a drive with only FreeBytes set takes its total from the
  // volume. With both set, an unreadable folder does no harm.
  if ((drive.freeBytes < 0 || drive.totalBytes < 0) && !volume) return false;
  *freeBytes = drive.freeBytes >= 0 ? static_cast<uint64_t>(drive.freeBytes) : volumeFree;
  *totalBytes = drive.totalBytes >= 0 ? static_cast<uint64_t>(drive.totalBytes) : volumeTotal;
  return true;
}

int DosError(int error, const std::string& native) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT: {
      if (native.empty()) return kDosPathNotFound;
      const size_t slash = native.find_last_of('/');
      // The folder part is "." for "a.txt", "/" for "/a.txt" and "/x" for "/x/a.txt".
      const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
      return IsDirectory(dir) ? kDosFileNotFound : kDosPathNotFound;
    }
    case ENOTDIR:
      return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    // This value shares the switch with errno values, so it must differ from each one listed or
    // the labels collide and the code does not compile.
    case kSharingViolation:
      return kDosSharingViolation;
    case EAGAIN:
      return kDosLockViolation;
    case EEXIST:
      return kDosFileExists;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
      return kDosNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    case ENAMETOOLONG:
      return kDosNameTooLong;
    case EINVAL:
      return kDosInvalidParameter;
    default:
      return kDosGeneralFailure;
  }
}

int PathAttributes(const std::string& native, DirEntry* entry) {
  struct stat st;
  if (native.empty()) return ENOENT;
  // stat follows links, so a link to a folder reports as a folder and a link without a target
  // fails with ENOENT.
  if (stat(native.c_str(), &st) != 0) return errno;
  const size_t slash = native.find_last_of('/');
  entry->name = slash == std::string::npos ? native : native.substr(slash + 1);
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attributes |= kAttrArchive;
  } else {
    attributes |= kAttrSystem;
  }
  // Any failure counts, so a file on a read-only mount gets the bit whatever its mode. access
  // checks the real user, and root normally passes.
  if (access(native.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  if (entry->name.size() > 1 && entry->name[0] == '.' && entry->name != "..") attributes |= kAttrHidden;
  entry->attributes = attributes;
  entry->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  entry->mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  entry->mtimeNsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  return 0;
}

bool WildcardMatch(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  // As a plain glob this pattern would demand a dot and miss "README".
  if (strcmp(pattern, "*.*") == 0) return true;
  std::string p = pattern;
  // "*." becomes "*" once names with a dot are ruled out. The patterns "." and ".." are left whole
  // so that they still match those entries.
  if (!p.empty() && p.back() == '.' && p != "." && p != "..") {
    if (strchr(name, '.')) return false;
    p.pop_back();
  }
  // Iterative glob with one backtrack point for the last "*".
  const char* s = name;
  const char* q = p.c_str();
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*q == '*') {
      // Lets the star match nothing at first; each later mismatch returns here with one more
      // character swallowed. For "*ok*" and "Book.txt", the tries at "B" and the first "o" fail
      // and the one at the second "o" succeeds.
      star = q++;
      resume = s;
    } else if (*q && (*q == '?' || Upper(*q) == Upper(*s))) {
      ++q;
      ++s;
    } else if (star) {
      q = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*q == '*') ++q;
  // The name is used up, so anything still left in the pattern, such as "?", means no match.
  return *q == 0;
}

int DirSearch::Start(const char* pattern, uint32_t attributes) {
  // Resetting before any check makes the object reusable and leaves Next with nothing to return
  // after a failed start.
  m_entries.clear();
  m_next = 0;
  if (!pattern || !*pattern) return ENOENT;
  const bool dos = IsDosPath(pattern);
  // The folder part keeps its separator when it is a root ("C:\", "/").
  const char* sep = nullptr;
  for (const char* p = pattern; *p; ++p)
    if (*p == '/' || (dos && *p == '\\')) sep = p;
  std::string folder;
  const char* namePattern = pattern;
  if (sep) {
    // A root must keep its separator: "C:" alone would mean the current folder on that drive, and
    // an empty folder the current directory.
    const bool root = sep == pattern || (dos && sep == pattern + 2 && pattern[1] == ':');
    folder.assign(pattern, root ? sep + 1 : sep);
    namePattern = sep + 1;
  } else if (dos && pattern[1] == ':') {
    folder.assign(pattern, 2);
    namePattern = pattern + 2;
  }
  std::string native;
  if (folder.empty()) {
    native = CurrentDirectory();
  } else if (const int rc = NativePath(folder.c_str(), &native); rc != 0) {
    return rc;
  }
  if (!*namePattern) namePattern = "*.*";

  DIR* d = opendir(native.c_str());
  // NativePath accepts folders that do not exist, so a missing one first shows up here, as ENOENT.
  if (!d) return errno;
  const uint32_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  while (const struct dirent* e = readdir(d)) {
    // Left out here because they are added below, ahead of the sorted names and not for a root.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!WildcardMatch(namePattern, e->d_name)) continue;
    DirEntry entry;
    // An entry deleted since readdir, or a link without a target, is passed over without ending
    // the search.
    if (PathAttributes(Join(native, e->d_name), &entry) != 0) continue;
    // Drops an entry with any special bit that was not asked for: a hidden folder (0x12) searched
    // with 0x10 leaves 0x02 and is skipped. Read-only and archive do not filter.
    if (entry.attributes & special & ~attributes) continue;
    m_entries.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(m_entries.begin(), m_entries.end(), [](const DirEntry& a, const DirEntry& b) {
    const int c = strcasecmp(a.name.c_str(), b.name.c_str());
    // Names that differ only in case fall back to byte order, which keeps the listing the same
    // from run to run.
    return c != 0 ? c < 0 : a.name < b.name;
  });

  // A folder that is not a root lists itself and its parent first.
  std::string dosForm;
  const bool isRoot =
      native == "/" || (DosFormOf(native, &dosForm) && dosForm.size() == 3);
  if (!isRoot && (attributes & kAttrDirectory)) {
    const char* const dots[2] = {".", ".."};
    std::vector<DirEntry> front;
    for (const char* dot : dots) {
      DirEntry entry;
      // The pattern applies to these two as well, so "*.TXT" lists neither.
      if (!WildcardMatch(namePattern, dot) || PathAttributes(Join(native, dot), &entry) != 0) continue;
      entry.name = dot;
      entry.attributes &= ~kAttrHidden;
      front.push_back(std::move(entry));
    }
    m_entries.insert(m_entries.begin(), front.begin(), front.end());
  }
  // The added "." and ".." count, so an empty folder that is no root still succeeds for "*.*" when
  // folders are asked for.
  return m_entries.empty() ? ENOENT : 0;
}

bool DirSearch::Next(DirEntry* entry) {
  if (m_next >= m_entries.size()) return false;
  *entry = m_entries[m_next++];
  return true;
}

}  // namespace plat
