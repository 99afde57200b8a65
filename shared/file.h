// CFile: the server's file. It opens and creates files with the sharing the
// page-file and lock-file code need, reads and writes at absolute 64-bit
// positions, locks byte ranges of shared files, makes temporary files that
// delete themselves, and offers the path helpers. One object belongs to one
// task; it owns its descriptor and is not copyable.
//
// Open operations return error numbers in the system's file-error numbering
// (2 file not found, 3 path not found, 4 too many open files, 5 access denied
// or refused by another opener's sharing, 35 create-new on an existing file)
// and never raise; the run time's errno is left describing the failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/cstring.h"
#include "shared/dlong.h"

class CFile {
 public:
  // Open flags.
  enum : uint16_t {
    kShared = 0x0001,            // others may read and write; range locks are used
    kReadWrite = 0x0002,         // else read only
    kCreate = 0x0010,            // create, or empty an existing file
    kFallbackReadOnly = 0x0020,  // write access refused: retry read only
    kFallbackShared = 0x0040,    // access refused: retry shared
    kCreateNew = 0x0100,         // create; fail with 35 when the file exists
    kNoFollow = 0x0200,          // refuse a symbolic link as the file itself (error 3)
  };
  // File-error numbers of the open operations.
  enum : uint16_t {
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrTooManyOpen = 4,
    kErrAccessDenied = 5,
    kErrFileExists = 35,
    kErrGeneral = 31,
  };
  enum : uint16_t { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  uint16_t TryOpen(uint16_t flags, const char* name);
  // Creates a file from `pattern`, whose '?' characters (the first 12) become
  // random digits; a bare name is placed in the temporary directory. The file
  // is created exclusively with owner-only access and deleted when closed.
  uint16_t CreateTemp(uint16_t flags, const char* pattern);
  // Opens the same file again with new flags into a new descriptor before
  // the old one closes; 0 on success, else the error number, and the file
  // stays open as it was. Byte-range locks of the old descriptor go with it.
  uint16_t ChangeOpenType(uint16_t flags);
  // The same, but the old descriptor is handed to the caller (in
  // *oldHandle, -1 on failure) still open, to take its locks over before
  // closing it with plat::CloseFile.
  uint16_t ReopenBeside(uint16_t flags, int* oldHandle);
  void Close();
  bool IsOpen() const { return m_handle != -1; }

  // Bytes read; 0 on error. Reads move the current position past the bytes.
  uint32_t ReadAt(uint32_t offset, void* buffer, uint32_t count);
  uint32_t ReadAt(uint32_t offsetLow, uint32_t offsetHigh, void* buffer, uint32_t count);
  uint32_t ReadAt(const CUDLong& offset, void* buffer, uint32_t count);
  uint32_t Read(void* buffer, uint32_t count);
  // `count` when every byte was written, else 0.
  uint32_t WriteAt(uint32_t offset, const void* buffer, uint32_t count);
  uint32_t WriteAt(uint32_t offsetLow, uint32_t offsetHigh, const void* buffer, uint32_t count);
  uint32_t WriteAt(const CUDLong& offset, const void* buffer, uint32_t count);
  uint32_t Write(const void* buffer, uint32_t count);

  bool Seek(int32_t offset, uint16_t origin);
  bool Seek(const CDLong& offset, uint16_t origin);

  // On a file that is not shared, locks succeed without doing anything and
  // IsLock reports every range as locked.
  bool Lock(uint32_t offset, uint32_t length);
  bool Lock(const CUDLong& offset, const CUDLong& length);
  bool Unlock(uint32_t offset, uint32_t length);
  bool Unlock(const CUDLong& offset, const CUDLong& length);
  // True when another holder has locked part of the range (or the file is
  // not shared, or the test itself fails).
  bool IsLock(uint32_t offset, uint32_t length);
  bool IsLock(const CUDLong& offset, const CUDLong& length);

  // Real size changes and durable flushes: the journal and the page file
  // rely on both.
  bool SetSize(uint32_t size);
  bool SetSize(const CUDLong& size);
  // The size (0xFFFFFFFF for files of 4 GiB and more; use the other form);
  // the position is left at the end of the file.
  uint32_t GetSize();
  bool GetSize(CUDLong* size);
  uint32_t GetOffset() const { return static_cast<uint32_t>(m_position); }
  void GetOffset(CUDLong* offset) const { *offset = CUDLong::FromValue(m_position); }
  bool Flush();
  // True for a file open read-write: opening it so proved the access.
  bool VerifyWriteAccess() const;

  const char* GetPath() const { return m_name; }
  uint16_t GetOpenType() const { return m_flags; }
  int GetFileHandle() const { return m_handle; }
  void setRelease(bool flag) { m_temporary = flag ? 1 : 0; }

  // With flags 0xFFFF (-1): whether the file exists. Otherwise whether it can
  // be opened with the flags' read-write bit, sharing nothing out.
  static bool Exists(const char* name, uint16_t flags);
  static bool Remove(const char* name);

  // Path helpers. Paths are native: '/' separates, there are no drives. A
  // result that does not fit `size` characters (with the terminating zero)
  // raises code 1 with message 192 and the path; nothing is cut silently.
  static void GetFullPath(const char* name, char* buffer, size_t size);
  // The directory part, with its trailing '/' ("" for a bare name).
  static void GetDir(const char* path, char* buffer, size_t size);
  // The root of the path's filesystem tree: "/".
  static void GetRootDir(const char* path, char* buffer, size_t size);
  // "TEMP", else "TMP", else the system's temporary directory; no final '/'.
  static void GetTempPath(char* buffer, size_t size);
  // File names are not shortened on this system; the path stays as it is.
  static void TruncateTo8Dot3(char* path);
  // Both paths given, and on the same filesystem device.
  static bool IsOnSameVolume(const char* path1, const char* path2);
  bool IsOnRemovableVolume() const;
  static bool IsOnCDROM(const char* path);
  static uint32_t GetVolumeID(const char* path, uint32_t* id);
  static bool IsRoot(const char* path);
  // Splits a path into root (always empty here), directory (with its
  // separators), name and extension (from the last period of the last
  // component, period included). Each part defaults to the path's start.
  static void FindPathComponents(const char* path, const char** root, unsigned* rootLength,
                                 const char** dir, unsigned* dirLength, const char** name,
                                 unsigned* nameLength, const char** ext, unsigned* extLength);
  // Joins up to five parts taken by their lengths (0 = absent); part 2 is
  // left out when part 3 begins with '/'. When `*size` is below the summed
  // lengths + 2 the buffer is emptied, `*size` becomes 1 and the size needed
  // is returned; otherwise `*size` becomes the written length + 1, returned.
  static unsigned CreatePath(const char* part1, unsigned len1, const char* part2, unsigned len2,
                             const char* part3, unsigned len3, const char* part4, unsigned len4,
                             const char* part5, unsigned len5, char* buffer, unsigned* size);
  // Name and extension come from `path`, each from `base` when `path` has
  // none; a relative directory of `path` is resolved against `base`'s.
  static void MergePaths(char* output, size_t size, const char* path, const char* base);
  // Last-change time (seconds) of the directory holding the file; the root
  // directory's stamp is 0xFFFFFFFF. False when it cannot be read.
  static bool GetLocationStamp(const char* path, uint32_t* stamp);
  // Whether the directory's stamp matches `stamp` up to whole hours within a
  // day (time zones, summer time). False when it cannot be read.
  static bool HasLocationStamp(const char* path, uint32_t stamp, bool* match);
  bool GetLocationStamp(uint32_t* stamp) const { return GetLocationStamp(m_name, stamp); }
  bool HasLocationStamp(uint32_t stamp, bool* match) const {
    return HasLocationStamp(m_name, stamp, match);
  }

 private:
  uint16_t OpenOnce(uint16_t flags, bool privateFile);
  uint16_t TryOpenWith(uint16_t flags, const char* name, bool privateFile);

  CString m_name;
  int m_handle = -1;
  uint16_t m_flags = 0;
  uint16_t m_temporary = 0;
  uint64_t m_position = 0;
};
