// The handle queues of an optimize run, kept level by level in blocks of a
// temporary file.
#include "server4/service/optimizehandles.h"

#include <cstring>

#include "server4/index/indexerrors.h"
#include "server4/service/serviceerrors.h"
#include "shared/coding.h"
#include "shared/exception.h"

namespace {

// Packs one entry into 26 bytes: the four id parts at 0 to 15, page at 16, slot at 20, extra at 22
// and level at 24. DecodeEntry must use the same offsets.
void EncodeEntry(uint8_t* out, const SCrpID& record, const VHANDLE& handle, uint16_t level) {
  for (int i = 0; i < 4; ++i) EncodeFixed32(out + 4 * i, record.part[i]);
  EncodeFixed32(out + 16, handle.page);
  EncodeFixed16(out + 20, handle.slot);
  EncodeFixed16(out + 22, handle.extra);
  EncodeFixed16(out + 24, level);
}

void DecodeEntry(const uint8_t* in, SCrpID* record, VHANDLE* handle, uint16_t* level) {
  for (int i = 0; i < 4; ++i) record->part[i] = DecodeFixed32(in + 4 * i);
  handle->page = DecodeFixed32(in + 16);
  handle->slot = DecodeFixed16(in + 20);
  handle->extra = DecodeFixed16(in + 22);
  *level = DecodeFixed16(in + 24);
}

[[noreturn]] void ThrowMismatch(const SCrpID& record, const char* what) {
  CException::Throw(1, false, kPlaceOptimizeHandles, kMsgHeadingsMismatch, record.part[0],
                    record.part[1], record.part[2], record.part[3], what);
}

}  // namespace

CVHandleStorage::~CVHandleStorage() {
  // A temporary file deletes itself as it closes.
  m_file.Close();
}

// With zero levels no temporary file is made; WriteFlush then does nothing and NewLevel throws.
void CVHandleStorage::Construct(unsigned levels) {
  if (levels == 0) return;
  m_levels.clear();
  m_levels.resize(levels);
  m_current = -1;
  m_blocksWritten = 0;
  if (m_file.CreateTemp(CFile::kReadWrite, kPattern) != 0) {
    CException::Throw(1, true, kPlaceOptimizeTempFile, kMsgCannotCreate, kPattern);
  }
}

// Levels are written one after another. Writing out the previous level's last block, even if
// partly filled, before moving on keeps each level's blocks consecutive in the file, which
// ReadVHandle relies on when it steps nextBlock by one.
void CVHandleStorage::NewLevel(const SCrpID& level) {
  if (m_current + 1 >= static_cast<int>(m_levels.size())) ThrowMismatch(level, "level");
  if (m_current >= 0) {
    Level& previous = m_levels[m_current];
    if (previous.buffer) WriteBlock(previous.buffer.get());
  }
  ++m_current;
  m_levels[m_current].id = level;
}

void CVHandleStorage::WriteVHandle(const SCrpID& record, const VHANDLE& handle,
                                   uint16_t textLevel) {
  if (m_current < 0) ThrowMismatch(record, "level");
  Level& level = m_levels[m_current];
  if (!level.buffer) {
    level.buffer = std::make_unique<uint8_t[]>(kBlockSize);
    std::memset(level.buffer.get(), 0, kBlockSize);
    // While writing, nextBlock keeps the number of the level's first block; WriteFlush starts
    // reading from there.
    level.nextBlock = m_blocksWritten;
  } else if (level.fill == kEntriesPerBlock) {
    // A full block goes out only when another entry arrives, so an existing buffer always holds at
    // least one entry not yet written. NewLevel and WriteFlush therefore never write an empty
    // block.
    WriteBlock(level.buffer.get());
    std::memset(level.buffer.get(), 0, kBlockSize);
    level.fill = 0;
  }
  EncodeEntry(level.buffer.get() + level.fill * kEntrySize, record, handle, textLevel);
  ++level.fill;
  ++level.entries;
}

// Turns the queues from writing to reading: the last level's block must reach the file before the
// first blocks are loaded, since ReadBlock refuses numbers not yet written. From here on fill is
// the read position within the block.
void CVHandleStorage::WriteFlush() {
  if (m_levels.empty()) return;
  if (m_current >= 0 && m_levels[m_current].buffer) WriteBlock(m_levels[m_current].buffer.get());
  for (Level& level : m_levels) {
    level.fill = 0;
    level.taken = 0;
    if (level.buffer) {
      ReadBlock(level.nextBlock, level.buffer.get());
      ++level.nextBlock;
    }
  }
}

VHANDLE CVHandleStorage::ReadVHandle(const SCrpID& levelId, const SCrpID& record,
                                     uint16_t* textLevel) {
  Level& level = m_levels[_GetLevelDepth(levelId)];
  // Checked before the next block is loaded: a level whose entries end exactly at a block's end
  // would otherwise run on into the next level's block.
  if (level.taken >= level.entries || !level.buffer) ThrowMismatch(record, "queue");
  if (level.fill == kEntriesPerBlock) {
    ReadBlock(level.nextBlock, level.buffer.get());
    ++level.nextBlock;
    level.fill = 0;
  }
  SCrpID stored;
  VHANDLE handle;
  DecodeEntry(level.buffer.get() + level.fill * kEntrySize, &stored, &handle, textLevel);
  // Handles must be asked for in the order they were written within a level. On a mismatch the
  // position stays where it was.
  if (stored != record) ThrowMismatch(record, "order");
  ++level.fill;
  ++level.taken;
  return handle;
}

unsigned CVHandleStorage::_GetLevelDepth(const SCrpID& level) const {
  // Only levels already started by NewLevel are searched; later slots have no id set yet.
  const int written = m_current + 1;
  for (int i = 0; i < written; ++i) {
    if (m_levels[i].id == level) return static_cast<unsigned>(i);
  }
  ThrowMismatch(level, "level");
}

void CVHandleStorage::WriteBlock(const uint8_t* block) {
  // Widened to 64 bits before multiplying, so offsets past 4 GB don't wrap.
  const uint64_t offset = uint64_t{m_blocksWritten} * kBlockSize;
  if (m_file.WriteAt(CUDLong::FromValue(offset), block, kBlockSize) != kBlockSize) {
    CException::Throw(1, true, kPlaceOptimizeTempWrite, kMsgShortWrite, kBlockSize,
                      m_file.GetPath());
  }
  // Counted only after a complete write, so a failed block never becomes readable.
  ++m_blocksWritten;
}

void CVHandleStorage::ReadBlock(uint32_t block, uint8_t* out) {
  const uint64_t offset = uint64_t{block} * kBlockSize;
  if (block >= m_blocksWritten ||
      m_file.ReadAt(CUDLong::FromValue(offset), out, kBlockSize) != kBlockSize) {
    CException::Throw(1, true, kPlaceOptimizeTempRead, kMsgCannotRead, kBlockSize,
                      static_cast<uint32_t>(offset >> 32), static_cast<uint32_t>(offset),
                      m_file.GetPath());
  }
}
