// Files named inside stored data (the path of a linked bitmap or metafile,
// the path recorded with an exported object) are opened only as regular
// files, never as devices or FIFOs (the open does not block), and only at
// or below the folders of $ARBOR_LINKED_FOLDERS (absolute folders separated
// by ':') when that is set; unset or empty, any regular file the user can
// read. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

inline constexpr char kLinkedFoldersVariable[] = "ARBOR_LINKED_FOLDERS";

// A linked file opened for reading, closed when the holder ends.
class LinkedFile {
 public:
  LinkedFile() = default;
  LinkedFile(const LinkedFile&) = delete;
  LinkedFile& operator=(const LinkedFile&) = delete;
  ~LinkedFile();

  // Opens the file at path (a zero-terminated text of at most size bytes;
  // one without its zero there is refused). False when it is missing, not
  // a regular file, or outside the allowed folders.
  bool Open(const char* path, size_t size);
  bool IsOpen() const { return m_fd >= 0; }
  uint64_t Size() const { return m_size; }
  // Reads up to count bytes at offset: the bytes read, or -1.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t count) const;

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

}  // namespace plat
