// Files, searches, folders, paths and drives under their Win32 names and
// argument lists, for the filter library, its tools' streams and the object
// handlers, over the platform layer.
//
// Paths are native or in the DOS form that tools and token streams carry
// ("C:\OUT\BOOK.TXT"), which maps through the drive map (platform/drivemap.h,
// doc/drive-map.md). A failing call answers as listed (the invalid handle,
// 0, or all ones) and leaves its DOS error number for the calling task in
// GetLastError (2 file not found, 3 path not found, 5 access denied, 6
// invalid handle, 32 sharing violation, 33 lock violation, ...). Nothing
// here logs.
//
// Handles are opaque and checked against the layer's tables of open files
// and searches, so a stale or foreign handle is error 6, never a crash. A
// file handle keeps its own position. Every search has a state of its own.
// The calls are safe from any thread; one handle is used by one caller at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fltapi/win32/win32time.h"

namespace win32 {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr size_t MAX_PATH = 260;

// Access.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Sharing: what others may do meanwhile (0: nothing).
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;
// Dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
// Attributes and flags.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
// Seek methods.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
// Drive types.
inline constexpr uint32_t DRIVE_UNKNOWN = 0;
inline constexpr uint32_t DRIVE_REMOVABLE = 2;
inline constexpr uint32_t DRIVE_FIXED = 3;
inline constexpr uint32_t DRIVE_REMOTE = 4;
inline constexpr uint32_t DRIVE_CDROM = 5;

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

// The DOS error of the calling task's last failure here.
DWORD GetLastError();
void SetLastError(DWORD error);

// Opens or creates a file. Sharing 0 lets no one else in, FILE_SHARE_READ
// denies writing, FILE_SHARE_WRITE denies reading, both deny nothing; a
// conflict with another opener is error 32. FILE_ATTRIBUTE_READONLY makes a
// new file read-only (the handle still writes). Other flags are ignored.
HANDLE CreateFile(const char* path, DWORD access, DWORD sharing, void* security, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE templateFile);
// 1 when closed, 0 for a handle that is not open.
BOOL CloseFileHandle(HANDLE file);
// 1, or 0 on failure; *done (may be null) receives the bytes moved. A read
// at the end moves 0 bytes and answers 1.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void* overlapped);
// The new position, or INVALID_SET_FILE_POINTER; positions stay within 32
// bits and the high distance is not used.
DWORD SetFilePointer(HANDLE file, int32_t distance, int32_t* distanceHigh, DWORD method);
// Ends the file at the current position (cutting or extending it); 1, or 0.
BOOL SetEndOfFile(HANDLE file);
// The size's low 32 bits (its high ones into *sizeHigh when given), or
// INVALID_FILE_SIZE; the position is unchanged.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
// Byte-range locks from offset for count bytes (low 32 bits of each); the
// position is unchanged. A range overlapping one this handle or another
// opener holds is error 33; unlocking needs the exact range that was locked
// (else error 158).
BOOL LockFile(HANDLE file, DWORD offset, DWORD offsetHigh, DWORD count, DWORD countHigh);
BOOL UnlockFile(HANDLE file, DWORD offset, DWORD offsetHigh, DWORD count, DWORD countHigh);

// Searches: files, read-only, hidden and folder entries matching the last
// part of pattern ("*", "?", "*.*"), in name order. A new handle per search,
// or INVALID_HANDLE_VALUE when nothing matches (error 2, or 3 when the
// folder is missing). FindNextFile answers 0 at the end (error 18).
HANDLE FindFirstFile(const char* pattern, WIN32_FIND_DATA* data);
BOOL FindNextFile(HANDLE search, WIN32_FIND_DATA* data);
// 1; 0 for a handle that is no open search.
BOOL FindClose(HANDLE search);

// DOS attributes (read-only 1, hidden 2, system 4, directory 0x10, archive
// 0x20), or INVALID_FILE_ATTRIBUTES.
DWORD GetFileAttributes(const char* path);
BOOL CreateDirectory(const char* path, void* security);
// The current folder in DOS form when a mapped drive holds it ("C:\DIR"),
// else native. 1, or 0 when it does not fit size (terminator included).
BOOL GetCurrentDirectory(DWORD size, char* buffer);
BOOL SetCurrentDirectory(const char* path);
// $TMP, else $TEMP, else the current folder: at most size - 2 characters
// and a terminator; answers the full length. No separator is added.
DWORD GetTempPath(DWORD size, char* buffer);
// A name holding ":" or "\" (or a native absolute one) comes back as it is;
// else it is joined to the current folder. Answers the full length (the
// buffer holds at most size - 1 characters of it), 0 on failure.
DWORD GetFullPathName(const char* name, DWORD size, char* buffer, char** filePart);
// Just after the last "\" or "/" of path, or path itself.
const char* GetPtrToBaseFileName(const char* path);
char* GetPtrToBaseFileName(char* path);

// Does nothing and answers 0.
DWORD GetLogicalDriveStrings(DWORD size, char* buffer);
// Sets the maximum component length to 12 and the flags to 0 (each when
// given); names and serial number are not touched; 1.
BOOL GetVolumeInformation(const char* root, char* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                          DWORD* maximumComponentLength, DWORD* fileSystemFlags, char* fileSystemName,
                          DWORD fileSystemNameSize);
// The type of the drive of root ("C:\"; null: the current folder's; a
// native path: its volume's): 0 not determined, 2 removable, 3 fixed, 4
// remote, 5 CD-ROM.
uint32_t GetDriveType(const char* root);
// The free space of root's drive in DOS's terms: 512-byte sectors, 64 to a
// cluster, at most 65,535 clusters. 1, or 0 (nothing written).
BOOL GetDiskFreeSpace(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                      DWORD* freeClusters, DWORD* totalClusters);

}  // namespace win32
