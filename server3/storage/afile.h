// AFile: the file object of the version-3 storage. A named file opened with
// a set of open flags (sharing, write access, creation, fall-backs), names
// from a '?' pattern, positioned reads and writes with retries and errors,
// byte-range locks with waiting (OFD locks), size changes and flushing.
// Failures raise CException code 1 with the file's path as text.
//
// The file utilities serve it and the page-file, lock and log layers: 8.3
// names, path merging, the write-access test and free disk space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/heap.h"

namespace v3 {

enum : uint16_t {
  kAFShared = 0x01,          // deny none; clear: deny others write access
  kAFWrite = 0x02,           // read and write; clear: read only
  kAFCreate = 0x10,          // create the file when it does not exist
  kAFWriteIfAllowed = 0x20,  // fall back to read only
  kAFShareFallback = 0x40,   // fall back to shared when the sharing asked fails
};

// Tests inject faults here: the hook is called before every write of a file
// of the storage (path, offset, byte count). Null: none.
using AFileWriteHook = void (*)(const char* path, uint32_t offset, uint32_t count);
void SetAFileWriteHook(AFileWriteHook hook);

// The longest path the storage keeps, with its terminating zero.
constexpr size_t kPathSize = 260;

class AFile : public CHeapObject {
 public:
  AFile() = default;
  virtual ~AFile();
  AFile(const AFile&) = delete;
  AFile& operator=(const AFile&) = delete;

  // Opens (or creates) the file; a path holding '?' is a pattern whose first
  // free name is created. With a buffer size, reads and writes go through
  // a buffer of that many bytes (the object's own). Returns 1.
  uint16_t Construct(uint16_t flags, const char* path, uint16_t bufferSize = 0);
  // Reads and writes through the caller's buffer of `size` bytes from now
  // on (null: none); what the old buffer held for writing is written first.
  void SetBuffer(uint8_t* buffer, uint16_t size);
  void open();
  void close();
  // Closes and reopens with other flags; returns 1.
  uint16_t ChangeOpenType(uint16_t flags);

  uint32_t Read(void* buffer, uint32_t count);
  void ReadAt(uint32_t position, void* buffer, uint32_t count);
  uint32_t Write(const void* buffer, uint32_t count);
  void WriteAt(uint32_t position, const void* buffer, uint32_t count);
  // mode 0 from the start, 1 from the position, 2 from the end.
  uint32_t Seek(int64_t offset, int mode);

  // Byte-range locks; only a shared file takes them. Lock waits up to five
  // seconds; IsLock answers whether somebody else holds part of the range
  // (a file that is not shared counts as locked).
  uint16_t Lock(uint32_t start, uint32_t length);
  uint16_t UnLock(uint32_t start, uint32_t length);
  uint16_t IsLock(uint32_t start, uint32_t length);

  uint32_t GetSize();
  void SetSize(uint32_t size);
  void Flush();
  // Raises 4130 when the file has no write access.
  uint16_t VerifyWriteAccess();
  bool HasWriteAccess() const;

  const char* GetFullPath() const { return m_path ? m_path : "UNNAMED FILE"; }
  uint16_t GetFlags() const { return m_flags; }
  bool IsShared() const { return (m_flags & kAFShared) != 0; }
  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }
  // 1: the file is deleted when the object is destroyed.
  void setRelease(uint16_t remove) { m_remove = remove; }
  uint16_t getRelease() const { return m_remove; }

 private:
  void OpenWith(uint16_t flags, bool creating);
  [[noreturn]] void Raise(uint16_t place, unsigned message, uint32_t value = 0) const;
  uint32_t ReadBuffered(uint8_t* out, uint32_t count);
  uint32_t WriteBuffered(const uint8_t* in, uint32_t count);
  // Writes what the buffer holds for writing (a short write raises 4130).
  void WriteOutBuffer();
  void FreeBuffer();

  char* m_path = nullptr;
  int m_fd = -1;
  uint16_t m_flags = 0;
  uint16_t m_remove = 0;
  uint32_t m_position = 0;
  // The buffer holds the file's bytes from m_bufferStart, m_held of them;
  // m_dirty when some of them are not written yet.
  uint8_t* m_buffer = nullptr;
  uint16_t m_bufferSize = 0;
  bool m_bufferOwned = false;
  uint32_t m_bufferStart = 0;
  uint32_t m_held = 0;
  bool m_dirty = false;
};

// File utilities.
// Opens `path` with the open flags (bit 4 creates it first); the descriptor
// or -1.
int aeOpen(uint16_t flags, const char* path);
// Whether the descriptor was opened with write access. Nothing is written.
bool aeVerifyWriteAccess(int fd);
bool aeFlush(int fd);
// Cuts the last component of `path` to an 8.3 name in place: at most 8
// characters of name and a dot with 3 of extension; control characters,
// blanks and ;=+/\*?[<|>]", and dots become '_'.
void aeTruncateTo8dot3(char* path);
// Parts of a path; any output may be null (each kPathSize characters).
enum : uint16_t { kFnWild = 0x01, kFnExt = 0x02, kFnName = 0x04, kFnDir = 0x08 };
uint16_t FnSplit(const char* path, char* dir, char* name, char* ext);
// The name and extension that `relative` lacks come from `base`; a relative
// directory is appended to the base directory, an absolute one replaces it.
void aeMergePaths(char* out, size_t size, const char* base, const char* relative);
// Searches for a file: true when `name` exists as it is (a relative name
// only with kFindCurrent). Otherwise the name and extension of `inOut` are
// tried in the current directory (with kFindCurrent), in the directory named
// by "WINDIR" and its "SYSTEM" subdirectory, then in each directory of
// "PATH"; relative directories of the environment are skipped. The first
// that exists is copied into `inOut` (kPathSize characters). False when
// `inOut` is null or nothing is found.
enum : uint16_t { kFindCurrent = 0x400 };
bool aeFind(const char* name, char* inOut, uint16_t flags);
// Free bytes of the volume holding `path`; false on error (and 0).
bool DiskSpace(const char* path, uint64_t* out);

// Names from a pattern: up to six '?' positions counted as a decimal counter
// (the last position fastest), starting at all '0'.
class MakeTemp {
 public:
  explicit MakeTemp(char* name);
  // Advances to the next name that does not exist; false when none is left.
  bool NextAvail();
  // Steps the counter once; false when the first position carries out.
  bool Advance();

 private:
  char* m_name;
  int m_positions[6];
  int m_count = 0;
};

}  // namespace v3
