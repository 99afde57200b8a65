// CVHandleStorage: the queues of record-text handles an optimize run keeps
// between laying out the heading texts level by level and writing the
// records by position. Each heading level has a queue of (record id,
// handle, compression level of the text) entries; a level's entries go into 4096-byte blocks of a
// temporary file, one block per level in memory, so that any number of
// headings can wait. Levels are written one after the other, each once;
// then every level is read back from its start in the order it was
// written. Taking an entry names the record it is taken for: an entry of
// another record, an exhausted queue or an unknown level fails the run
// rather than give a record another record's text.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server4/storage/page/pagetypes.h"
#include "server4/storage/values/crpid.h"
#include "shared/file.h"

class CVHandleStorage {
 public:
  // Bytes of a block, and of one entry in it: the record id's four words,
  // the handle's page, slot and further word, then the text's compression
  // level, little-endian.
  static constexpr unsigned kBlockSize = 4096;
  static constexpr unsigned kEntrySize = 26;
  static constexpr unsigned kEntriesPerBlock = kBlockSize / kEntrySize;
  // The pattern the temporary file is made from.
  static constexpr char kPattern[] = "????????.OPT";

  CVHandleStorage() = default;
  ~CVHandleStorage();
  CVHandleStorage(const CVHandleStorage&) = delete;
  CVHandleStorage& operator=(const CVHandleStorage&) = delete;

  // Room for `levels` levels and the temporary file; nothing for 0. A file
  // that cannot be made: code 1 with the system error, message 111.
  void Construct(unsigned levels);
  // The next level takes `level`'s id; the previous level's block goes to
  // the file. More levels than constructed: code 1, message 4290.
  void NewLevel(const SCrpID& level);
  // Appends an entry to the current level's queue.
  void WriteVHandle(const SCrpID& record, const VHANDLE& handle, uint16_t textLevel);
  // Ends writing: the current level's block goes to the file and every
  // level stands at its first entry.
  void WriteFlush();
  // The handle of the next entry of `level`'s queue, which must be
  // `record`'s (else code 1, message 4290), and its text's level.
  VHANDLE ReadVHandle(const SCrpID& level, const SCrpID& record, uint16_t* textLevel);
  // The index of the level with that id; code 1, message 4290 when no
  // level has it.
  unsigned _GetLevelDepth(const SCrpID& level) const;

  unsigned LevelCount() const { return static_cast<unsigned>(m_levels.size()); }
  uint32_t BlocksWritten() const { return m_blocksWritten; }
  // The temporary file's path (empty before Construct).
  const char* GetPath() const { return m_file.IsOpen() ? m_file.GetPath() : ""; }

 private:
  struct Level {
    SCrpID id;
    uint32_t nextBlock = 0;  // writing: the level's first block; reading: the next to read
    uint32_t entries = 0;    // entries written
    uint32_t taken = 0;      // entries read back
    uint16_t fill = 0;       // entries in the buffer (reading: the next to take)
    std::unique_ptr<uint8_t[]> buffer;
  };

  void WriteBlock(const uint8_t* block);
  void ReadBlock(uint32_t block, uint8_t* out);
  [[noreturn]] static void Mismatch();

  std::vector<Level> m_levels;
  int m_current = -1;
  uint32_t m_blocksWritten = 0;
  CFile m_file;
};

// For tests: how often an optimize run's reports other than 100 % may come,
// in microseconds (0: every one; 500000 as it starts).
void OptimizeStatusIntervalForTests(uint64_t microseconds);
