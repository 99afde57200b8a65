/*
 * Keeps the index builder's temporary data in buffered files of packed 32-bit values. One class
 * buffers the bytes and moves them to disk when a flush is needed; the spill, set-ID, term and
 * handle files derive their own entry codes from its value, byte and id calls. A file is written
 * first, then turned round by Reset, and the reading side must rebuild the same running state
 * (last record, last word position, last key) that the writing side used to shorten entries. Input
 * that breaks a format's rules ends in Damaged, while values a format cannot hold are refused on
 * writing.
 */
#include "server4/index/indexfiles.h"

#include <errno.h>
#include <limits.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/file.h"
#include "server4/index/indexerrors.h"
#include "shared/exception.h"
#include "shared/options.h"

namespace {

constexpr char kIndexKey[] = "SOFTWARE\\Arbor\\4s\\Server\\Index";
constexpr char kTempPathOption[] = "TempPath";
constexpr size_t kMaxTempDirectory = 260;
constexpr char kLogPattern[] = "ndxl????.txt";

// As a first-ordinal code this would be ordinal 0xFFFFFFF5, which WriteID therefore keeps out of
// that short form.
constexpr uint32_t kEndOfPass = 0xFFFFFFFFu;
// Set-ID file codes.
enum : uint32_t {
  kNextRecord = 0,
  kDeepRecord = 4,
  kBefore = 5,     // d, ordinal: word position last - d
  kSkipOne = 6,    // ordinal: last + 2
  kAfter = 7,      // d, ordinal: last + d + 1
  kTermNoWord = 8,
  kNotTerm = 9,
  kFirstOrdinal = 10,  // ordinal + 10: last + 1
};
// After 1000 one-code records in a row the next record is written in full, even if it is
// consecutive.
constexpr uint32_t kMaxShortRun = 1000;

// Spill file entry bytes.
enum : uint8_t {
  // Bytes from 1 to kIndexMaxDepth are a record's depth, so kIndexMaxDepth has to stay below 'A'
  // (65), or Replay would take a term for a deep record.
  kSpillNextRecord = 0,
  kSpillTerm = 'A',
  kSpillField = 'B',
  kSpillLong = 'C',
  kSpillDouble = 'D',
  kSpillUser = 'E',
  kSpillLevel = 'F',
};
constexpr uint32_t kSpillProgressEvery = 4096;

// Item types of the index session's fields and levels.
constexpr uint16_t kTypeField = 5;
constexpr uint16_t kTypeLevel = 6;

// A handle written first in an item must not be read as a section (0) or
// field (1) mark; handles written doubled must keep their top bit.
constexpr uint32_t kFirstHandlePage = 2;
// The largest page that survives page * 2 + 1 in 32 bits: 0x7FFFFFFF gives 0xFFFFFFFF.
constexpr uint32_t kMaxDoubledPage = 0x7FFFFFFFu;

// Guards g_tempKnown and g_tempDirectory, which are filled on the first request and shared by all
// index files.
std::mutex g_tempMutex;
bool g_tempKnown = false;
std::string g_tempDirectory;
bool g_keepLogs = false;

// Packs the two 16-bit halves into one value, slot in the low half: slot 3 and extra 1 give
// 0x00010003. MakeHandle undoes it.
uint32_t HandleHigh(const VHANDLE& handle) {
  return static_cast<uint32_t>(handle.slot) | (static_cast<uint32_t>(handle.extra) << 16);
}

VHANDLE MakeHandle(uint32_t low, uint32_t high) {
  VHANDLE handle;
  handle.page = low;
  handle.slot = static_cast<uint16_t>(high & 0xFFFF);
  handle.extra = static_cast<uint16_t>(high >> 16);
  return handle;
}

// Copies the bits with memcpy, since reading a double through an integer pointer would break the
// aliasing rules.
uint64_t DoubleBits(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

double BitsDouble(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

// The writers here call this before any byte of the entry is in the buffer, so a refused entry
// leaves no half-written form behind.
[[noreturn]] void NotKept(uint16_t place) {
  CException::Throw(1, false, place, kMsgIndexValueNotKept);
}

// Depth 0 has no values[0], which the record writers use, and the readers keep at most
// kIndexMaxDepth values.
void CheckDepth(uint16_t depth) {
  if (depth == 0 || depth > kIndexMaxDepth) NotKept(kPlaceIndexFileDepth);
}

// The readers copy keys and values into buffers sized by this same limit and treat a longer length
// as damage.
void CheckLength(uint32_t length) {
  if (length > kIndexMaxValue) NotKept(kPlaceIndexFileKey);
}

// Tries the stored option, then TEMP, then TMP, then the platform's directory. The result ends in
// a slash.
std::string FindTempDirectory() {
  std::string dir;
  char value[4096];
  uint32_t size = sizeof value;
  // A value that fills the whole buffer is treated like one that is not set, and the search goes
  // on to the environment.
  if (ReadOption(3, kIndexKey, kTempPathOption, value, &size) && size > 0 &&
      size < sizeof value) {
    dir.assign(value, size);
  } else {
    const char* env = getenv("TEMP");
    if (env == nullptr || *env == 0) env = getenv("TMP");
    if (env != nullptr && *env != 0) {
      dir = env;
      // A directory found in the environment is written back under the option that is looked up
      // first; the platform fallback below is not.
      WriteOption(3, kIndexKey, kTempPathOption, env);
    } else {
      char fallback[PATH_MAX];
      if (!plat::TempDirectory(fallback, sizeof fallback)) {
        CException::Throw(1, false, kPlaceIndexFileTempPath, kMsgPathTooLong, "TMPDIR");
      }
      dir = fallback;
    }
  }
  // CreateOnDisk appends the file pattern directly to this string, so the slash must be there. It
  // counts towards the length limit.
  if (dir.back() != '/') dir += '/';
  if (dir.size() > kMaxTempDirectory) {
    CException::Throw(1, false, kPlaceIndexFileTempPath, kMsgPathTooLong, dir.c_str());
  }
  return dir;
}

}  // namespace

// --- The buffered file.

CIndexFile::CIndexFile(const char* pattern) : m_pattern(pattern) {}

CIndexFile::~CIndexFile() = default;

// Returns false only when the data ends before the first byte of a value; an end inside a value is
// damage. Bytes carry seven bits each, highest group first, and a set top bit means another byte
// follows.
bool CIndexFile::ReadValueSlow(uint32_t* value) {
  // With the longest form buffered no refill can happen, so the position moves once, after the
  // value is known to be good.
  if (m_end - m_pos >= kMaxValueBytes) {
    // The whole form is in the buffer.
    const uint8_t* at = m_buffer + m_pos;
    uint64_t result = at[0] & 0x7F;
    uint32_t n = 1;
    while (at[n - 1] & 0x80) {
      if (n == kMaxValueBytes) Damaged();
      // Adding 1 before the shift gives every value a single form. One byte covers 0 to 127; the
      // bytes 80 00 give (0 + 1) << 7 = 128, and FF 7F give (127 + 1) << 7 | 127 = 16511.
      result = ((result + 1) << 7) | (at[n] & 0x7F);
      ++n;
    }
    // The sum is kept in 64 bits so that a form too large for 32 bits is seen here instead of
    // wrapping to a small value.
    if (result > 0xFFFFFFFFu) Damaged();
    m_pos += n;
    *value = static_cast<uint32_t>(result);
    return true;
  }
  uint64_t result = 0;
  for (uint32_t i = 0; i < kMaxValueBytes; ++i) {
    if (!Available(1)) {
      if (i == 0) return false;
      Damaged();
    }
    const uint8_t byte = m_buffer[m_pos++];
    result = i == 0 ? (byte & 0x7F) : (((result + 1) << 7) | (byte & 0x7F));
    if ((byte & 0x80) == 0) {
      if (result > 0xFFFFFFFFu) Damaged();
      *value = static_cast<uint32_t>(result);
      return true;
    }
  }
  Damaged();
}

// Writes part 3, part 2 if needed, then part 0. The top bit of the first value says that part 2
// follows, so part 3 must be below 2^31, and part 1 is not stored, so it must be 0. Parts {9, 0,
// 0, 5} become 5, 9; parts {9, 0, 7, 5} become 0x80000005, 7, 9.
void CIndexFile::WriteCrpID(const tagCRPID& id) {
  if (id.part[1] != 0 || (id.part[3] & 0x80000000u) != 0) {
    CException::Throw(1, false, kPlaceIndexFileID, kMsgIndexIdNotKept, id.part[0], id.part[1],
                      id.part[2], id.part[3]);
  }
  if (id.part[3] >= 128 || id.part[2] != 0) {
    WriteValue(id.part[3] | 0x80000000u);
    WriteValue(id.part[2]);
  } else {
    WriteValue(id.part[3]);
  }
  WriteValue(id.part[0]);
}

// The flag alone decides whether part 2 is read; parts that were not stored come back as 0.
void CIndexFile::ReadCrpID(tagCRPID* id) {
  const uint32_t head = ReadValue();
  if (head & 0x80000000u) {
    id->part[3] = head & 0x7FFFFFFFu;
    id->part[2] = ReadValue();
  } else {
    id->part[3] = head;
    id->part[2] = 0;
  }
  id->part[1] = 0;
  id->part[0] = ReadValue();
}

// Splits the bytes at the buffer's end, so a run may straddle two flushes and may be longer than
// the space left.
void CIndexFile::WriteBytes(const void* bytes, uint32_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (m_pos == kBufferSize) FlushBuffer();
    const uint32_t chunk = std::min(count, kBufferSize - m_pos);
    memcpy(m_buffer + m_pos, from, chunk);
    m_pos += chunk;
    from += chunk;
    count -= chunk;
  }
}

// The caller already knows from the format that these bytes must follow, so running out is damage
// and not a normal end.
void CIndexFile::ReadBytes(void* bytes, uint32_t count) {
  uint8_t* to = static_cast<uint8_t*>(bytes);
  while (count > 0) {
    if (m_pos == m_end && FillBuffer() == 0) Damaged();
    const uint32_t chunk = std::min(count, m_end - m_pos);
    memcpy(to, m_buffer + m_pos, chunk);
    m_pos += chunk;
    to += chunk;
    count -= chunk;
  }
}

// Reached from a flush while no file is open. Data that never needs a flush stays in the buffer
// and has no file on disk.
void CIndexFile::CreateOnDisk() {
  char dir[kMaxTempDirectory + 1];
  GetTempDirectory(dir, sizeof dir);
  const std::string path = std::string(dir) + m_pattern;
  if (m_file.CreateTemp(CFile::kReadWrite, path.c_str()) != 0) {
    CException::Throw(1, true, kPlaceIndexFileCreate, kMsgCannotCreate, path.c_str());
  }
  // SetKeep may have been called before there was a file, so its choice is applied now.
  m_file.setRelease(!m_keep);
  m_diskSize = 0;
}

// Appends the buffer at m_diskSize. The counters change after the full write has succeeded, so a
// failed write leaves them as they were.
void CIndexFile::FlushBuffer() {
  if (!m_writing) return;
  if (!m_file.IsOpen()) CreateOnDisk();
  // This check comes after the file is created, so flushing an empty file still puts one on disk.
  if (m_pos == 0) return;
  if (m_file.WriteAt(CUDLong::FromValue(m_diskSize), m_buffer, m_pos) != m_pos) {
    CException::Throw(1, true, kPlaceIndexFileWrite, kMsgShortWrite, m_pos, m_file.GetPath());
  }
  m_diskSize += m_pos;
  m_pos = 0;
}

// Adds bytes from disk behind the unread ones and returns how many. It returns 0 at the end of the
// data, while writing, for a file held in memory, and when the buffer is already full of unread
// bytes.
uint32_t CIndexFile::FillBuffer() {
  if (m_writing || !m_file.IsOpen()) return 0;
  // Moving the unread tail to the front keeps an entry that straddles two reads in one piece,
  // which callers of Available rely on when they take bytes straight from the buffer.
  if (m_pos > 0) {
    memmove(m_buffer, m_buffer + m_pos, m_end - m_pos);
    m_end -= m_pos;
    m_pos = 0;
  }
  const uint64_t left = m_diskSize - m_diskRead;
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kBufferSize - m_end, left));
  if (want == 0) return 0;
  // A read that stops at the end of a file does not set errno, so a value from an earlier call
  // could otherwise remain.
  errno = 0;
  const uint32_t got = m_file.ReadAt(CUDLong::FromValue(m_diskRead), m_buffer + m_end, want);
  // The wanted count never exceeds what m_diskSize says is left, so a shorter read is an error and
  // not the end of the file.
  if (got != want) {
    CException::Throw(1, true, kPlaceIndexFileRead, kMsgCannotRead, want,
                      static_cast<uint32_t>(m_diskRead >> 32), static_cast<uint32_t>(m_diskRead),
                      m_file.GetPath());
  }
  m_end += got;
  m_diskRead += got;
  return got;
}

// The count must not exceed kBufferSize: a full buffer makes FillBuffer return 0, and the answer
// would be false although data remains.
bool CIndexFile::AvailableSlow(uint32_t count) {
  while (m_end - m_pos < count) {
    if (FillBuffer() == 0) return false;
  }
  return true;
}

// Ends writing, or rewinds a file that is already being read. Either way the next read starts at
// the first byte.
void CIndexFile::Reset() {
  if (m_writing) {
    if (m_file.IsOpen()) {
      FlushBuffer();
      // Everything is on disk now; an empty buffer makes the first read fetch from offset 0.
      m_end = 0;
    } else {
      // With no file open the buffer is the whole data, and m_end marks where it stops. A later
      // rewind must keep m_end for the same reason.
      m_end = m_pos;
    }
    m_writing = false;
  } else if (m_file.IsOpen()) {
    m_end = 0;
  }
  m_pos = 0;
  m_diskRead = 0;
}

// The offset of the next byte to write or read. On disk the unread bytes are taken off: 8192 bytes
// fetched with 100 unread gives 8092.
uint64_t CIndexFile::GetPosition() const {
  if (m_writing) return m_diskSize + m_pos;
  if (m_file.IsOpen()) return m_diskRead - (m_end - m_pos);
  return m_pos;
}

bool CIndexFile::AtEnd() { return m_writing || !Available(1); }

const char* CIndexFile::GetPath() const {
  const char* path = m_file.IsOpen() ? m_file.GetPath() : nullptr;
  return path != nullptr ? path : "";
}

// Applies to the open file at once and is remembered for one created later. Close clears the
// choice, so it has to be made again for the next file.
void CIndexFile::SetKeep(bool keep) {
  m_keep = keep;
  if (m_file.IsOpen()) m_file.setRelease(!keep);
}

// Closing first also zeroes the buffer and disk counters, which the size and mode set below build
// on.
void CIndexFile::OpenForReading(const char* path) {
  Close();
  if (path == nullptr || m_file.TryOpen(CFile::kNoFollow, path) != 0) {
    CException::Throw(1, true, kPlaceIndexFileOpen, kMsgCannotOpen, path ? path : "");
  }
  m_file.setRelease(true);
  CUDLong size;
  if (!m_file.GetSize(&size)) {
    CException::Throw(1, true, kPlaceIndexFileSeek, kMsgNoFileSize, m_file.GetPath());
  }
  m_diskSize = size.Value();
  m_writing = false;
}

// Returns the object to its empty writing state. Bytes still in the buffer are dropped, not
// flushed, and the release flag has to be set before the file itself is closed.
void CIndexFile::Close() {
  if (m_file.IsOpen()) {
    m_file.setRelease(!m_keep);
    m_file.Close();
  }
  m_writing = true;
  m_keep = false;
  m_pos = m_end = 0;
  m_diskSize = m_diskRead = 0;
}

// Names the file by its path, or by its pattern when the data never went to disk.
void CIndexFile::Damaged() const {
  const char* path = GetPath();
  CException::Throw(1, false, kPlaceIndexFileDamaged, kMsgIndexFileDamaged,
                    *path ? path : m_pattern);
}

// Looks the directory up once and then copies the cached string, with its terminator, under the
// lock. If the lookup throws, g_tempKnown stays false and the next call tries again. A buffer too
// small raises an exception; nothing is cut short.
void CIndexFile::GetTempDirectory(char* buffer, size_t size) {
  std::lock_guard<std::mutex> lock(g_tempMutex);
  if (!g_tempKnown) {
    g_tempDirectory = FindTempDirectory();
    g_tempKnown = true;
  }
  if (g_tempDirectory.size() + 1 > size) {
    CException::Throw(1, false, kPlaceIndexFileTempPath, kMsgPathBufferTooSmall,
                      g_tempDirectory.c_str());
  }
  memcpy(buffer, g_tempDirectory.c_str(), g_tempDirectory.size() + 1);
}

void CIndexFile::ForgetTempDirectory() {
  std::lock_guard<std::mutex> lock(g_tempMutex);
  g_tempKnown = false;
  g_tempDirectory.clear();
}

// --- The spill file.

void CSpillFile::SpillRecord(const uint32_t* values, uint16_t depth) {
  CheckDepth(depth);
  // A single 0 stands for the record after the last one, so {8} after {7} takes one byte. Deeper
  // records are written in full.
  if (depth == 1 && m_lastDepth == 1 && values[0] == m_lastValue + 1) {
    WriteValue(kSpillNextRecord);
  } else {
    WriteValue(depth);
    // The highest index goes first: {5, 2, 9} is written as 3, 9, 2, 5. Replay fills its array in
    // the same downward order.
    for (uint16_t i = depth; i-- > 0;) WriteValue(values[i]);
  }
  m_lastDepth = depth;
  m_lastValue = values[0];
}

void CSpillFile::SpillTerm(const char* key, uint16_t length, const tagCRPID& field,
                           uint32_t wordPosition) {
  // A length of 0 would read back as the previous key.
  if (length == 0) NotKept(kPlaceIndexFileKey);
  CheckLength(length);
  MakeRoom(length + 6u);
  WriteValue(kSpillTerm);
  WriteValue(length);
  WriteBytes(key, length);
  WriteCrpID(field);
  WriteValue(wordPosition);
}

void CSpillFile::SpillID(const tagCRPID& id, uint16_t type) {
  if (type != kTypeField && type != kTypeLevel) NotKept(kPlaceIndexFileKey);
  WriteValue(type == kTypeField ? kSpillField : kSpillLevel);
  WriteCrpID(id);
}

// The value comes before the field here, while SpillDouble puts the field first; Replay follows
// each order. A negative value travels as its unsigned pattern, -1 as 0xFFFFFFFF.
void CSpillFile::SpillLong(int32_t value, const tagCRPID& field) {
  WriteValue(kSpillLong);
  WriteValue(static_cast<uint32_t>(value));
  WriteCrpID(field);
}

void CSpillFile::SpillDouble(const tagCRPID& field, double value) {
  WriteValue(kSpillDouble);
  WriteCrpID(field);
  uint8_t bytes[8];
  const uint64_t bits = DoubleBits(value);
  // Lowest byte first by shifting, so the stored form does not depend on the machine's byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  WriteBytes(bytes, sizeof bytes);
}

void CSpillFile::SpillUser(const void* bytes, uint16_t length, const tagCRPID& field) {
  CheckLength(length);
  MakeRoom(length + 6u);
  WriteValue(kSpillUser);
  WriteValue(length);
  WriteBytes(bytes, length);
  WriteCrpID(field);
}

// Rewinds the file and hands each entry to the sink in the order written. The values, key and user
// bytes passed on live in local buffers that later entries overwrite, so they are good only during
// the call.
void CSpillFile::Replay(CSpillSink* sink) {
  Reset();
  // The state before any record is depth 1 and value 0, so a next-record byte at the very start
  // gives record 1.
  uint16_t lastDepth = 1;
  uint32_t values[kIndexMaxDepth];
  values[0] = 0;
  char key[kIndexMaxValue + 1];
  uint16_t keyLength = 0;
  bool haveKey = false;
  uint8_t user[kIndexMaxValue];
  tagCRPID id;
  uint32_t entries = 0;
  while (Available(1)) {
    // Entry codes are all below 128, where the packed form is one byte, so the byte can be taken
    // directly.
    const uint8_t code = m_buffer[m_pos++];
    if (code == kSpillNextRecord) {
      // The short form says nothing about deeper values, so it can follow only a record of depth
      // 1.
      if (lastDepth != 1) Damaged();
      values[0] += 1;
      sink->Record(values, 1);
    } else if (code <= kIndexMaxDepth) {
      for (uint16_t i = code; i-- > 0;) values[i] = ReadValue();
      lastDepth = code;
      sink->Record(values, code);
    } else {
      switch (code) {
        case kSpillTerm: {
          const uint32_t length = ReadValue();
          // Length 0 means the key of the last term entry, which is still in the local buffer;
          // before any key it is damage.
          const bool repeat = length == 0;
          if (repeat) {
            if (!haveKey) Damaged();
          } else {
            if (length > kIndexMaxValue) Damaged();
            ReadBytes(key, length);
            keyLength = static_cast<uint16_t>(length);
            key[keyLength] = 0;
            haveKey = true;
          }
          ReadCrpID(&id);
          const uint32_t word = ReadValue();
          sink->Term(repeat, id, key, keyLength, word);
          break;
        }
        case kSpillField:
        case kSpillLevel:
          ReadCrpID(&id);
          sink->ID(id, code == kSpillField ? kTypeField : kTypeLevel);
          break;
        case kSpillLong: {
          const int32_t value = static_cast<int32_t>(ReadValue());
          ReadCrpID(&id);
          sink->Long(id, value);
          break;
        }
        case kSpillDouble: {
          ReadCrpID(&id);
          uint8_t bytes[8];
          ReadBytes(bytes, sizeof bytes);
          uint64_t bits = 0;
          for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
          sink->Double(id, BitsDouble(bits));
          break;
        }
        case kSpillUser: {
          const uint32_t length = ReadValue();
          if (length > kIndexMaxValue) Damaged();
          ReadBytes(user, length);
          ReadCrpID(&id);
          sink->User(id, user, static_cast<uint16_t>(length));
          break;
        }
        default:
          Damaged();
      }
    }
    // Records count as entries too, so the sink hears at 4096, 8192 and so on.
    if (++entries % kSpillProgressEvery == 0) sink->Progress(entries);
  }
}

// --- The set-ID file.

void CSetIDFile::WriteTumbler(const uint32_t* values, uint16_t depth) {
  CheckDepth(depth);
  // The short form needs an unbroken step of 1 at depth 1 and a run that has not reached its
  // limit.
  if (depth == 1 && m_lastDepth == 1 && values[0] == m_lastValue + 1 &&
      m_shortRun < kMaxShortRun) {
    WriteValue(kNextRecord);
    ++m_shortRun;
  } else {
    // Depths 1 to 3 are their own code. From 4 on the depth follows code 4, because 5 and up mean
    // other things: {5, 2, 1, 3} becomes 4, 4, 3, 1, 2, 5.
    if (depth < kDeepRecord) {
      WriteValue(depth);
    } else {
      WriteValue(kDeepRecord);
      WriteValue(depth);
    }
    for (uint16_t i = depth; i-- > 0;) WriteValue(values[i]);
    m_shortRun = 0;
  }
  m_lastDepth = depth;
  m_lastValue = values[0];
  // Word positions are coded against the last one in the same record, so each record starts again
  // from 0, as it does in ReadEntry.
  m_lastWord = 0;
}

// Codes a position by its distance from the last one. With last 10 and ordinal 3, position 11
// becomes 13; 12 becomes 6, 3; 20 becomes 7, 9, 3; and 4 becomes 5, 6, 3. Position 0 means none:
// it leaves the last position alone, and only then does the term flag matter.
void CSetIDFile::WriteID(uint32_t ordinal, uint32_t wordPosition, bool term) {
  if (wordPosition == 0) {
    WriteValue(term ? kTermNoWord : kNotTerm);
    WriteValue(ordinal);
    return;
  }
  // 64 bits keep last + 1 and last + 2 from wrapping when the last position is near 2^32.
  const uint64_t position = wordPosition;
  const uint64_t last = m_lastWord;
  // The bound keeps ordinal + 10 below the end-of-pass code. A larger ordinal takes the longer
  // kAfter form with distance 0.
  if (position == last + 1 && ordinal < kEndOfPass - kFirstOrdinal) {
    WriteValue(ordinal + kFirstOrdinal);
  } else if (position == last + 2) {
    WriteValue(kSkipOne);
    WriteValue(ordinal);
  } else if (position > last) {
    WriteValue(kAfter);
    WriteValue(static_cast<uint32_t>(position - last - 1));
    WriteValue(ordinal);
  } else {
    WriteValue(kBefore);
    WriteValue(static_cast<uint32_t>(last - position));
    WriteValue(ordinal);
  }
  m_lastWord = wordPosition;
}

// Puts the writer back to the state StartReadingPass gives the reader, so a pass can be decoded
// without the passes before it.
void CSetIDFile::WriteEndOfPass() {
  WriteValue(kEndOfPass);
  m_lastDepth = 1;
  m_lastValue = 0;
  m_shortRun = 0;
  m_lastWord = 0;
}

void CSetIDFile::StartReadingPass() {
  m_readDepth = 1;
  m_readValues[0] = 0;
  m_readWord = 0;
}

void CSetIDFile::Reset() {
  CIndexFile::Reset();
  StartReadingPass();
  // Without a SavePosition after this, RestorePosition goes back to the start of the file.
  m_passStart = 0;
}

// Returns false at the end of the file; the end of a pass is an entry of its own and returns true.
// The entry's values point at the reader's own array, which the next record changes, so a caller
// that keeps them must copy them.
bool CSetIDFile::ReadEntry(SSetIDEntry* entry) {
  uint32_t code;
  if (!TryReadValue(&code)) return false;
  entry->values = m_readValues;
  entry->ordinal = 0;
  entry->wordPosition = 0;
  entry->occurrence = SSetIDEntry::kNotTerm;
  // Held in 64 bits so that a sum past 32 bits is caught below and does not wrap to a believable
  // position.
  const uint64_t last = m_readWord;
  uint64_t position = 0;
  switch (code) {
    case kEndOfPass:
      StartReadingPass();
      entry->kind = SSetIDEntry::kEndOfPass;
      entry->depth = m_readDepth;
      return true;
    case kNextRecord:
      if (m_readDepth != 1) Damaged();
      m_readValues[0] += 1;
      m_readWord = 0;
      entry->kind = SSetIDEntry::kRecord;
      entry->depth = 1;
      return true;
    case 1:
    case 2:
    case 3:
    case kDeepRecord: {
      const uint32_t depth = code == kDeepRecord ? ReadValue() : code;
      if (depth == 0 || depth > kIndexMaxDepth) Damaged();
      for (uint32_t i = depth; i-- > 0;) m_readValues[i] = ReadValue();
      m_readDepth = static_cast<uint16_t>(depth);
      m_readWord = 0;
      entry->kind = SSetIDEntry::kRecord;
      entry->depth = m_readDepth;
      return true;
    }
    case kBefore: {
      const uint32_t d = ReadValue();
      entry->ordinal = ReadValue();
      if (d >= last) Damaged();  // word positions count from 1
      position = last - d;
      break;
    }
    case kSkipOne:
      entry->ordinal = ReadValue();
      position = last + 2;
      break;
    case kAfter: {
      const uint32_t d = ReadValue();
      entry->ordinal = ReadValue();
      position = last + d + 1;
      break;
    }
    case kTermNoWord:
    case kNotTerm:
      entry->ordinal = ReadValue();
      entry->kind = SSetIDEntry::kOccurrence;
      entry->depth = m_readDepth;
      entry->occurrence = code == kTermNoWord ? SSetIDEntry::kTermNoPosition
                                              : SSetIDEntry::kNotTerm;
      return true;
    // Codes 0 to 9 all have their own case, so the subtraction cannot go below 0: code 13 is
    // ordinal 3 at the next position.
    default:
      entry->ordinal = code - kFirstOrdinal;
      position = last + 1;
      break;
  }
  if (position > 0xFFFFFFFFu) Damaged();
  m_readWord = static_cast<uint32_t>(position);
  entry->kind = SSetIDEntry::kOccurrence;
  entry->depth = m_readDepth;
  entry->occurrence = SSetIDEntry::kTermWithPosition;
  entry->wordPosition = m_readWord;
  return true;
}

// Belongs at the start of a pass, because RestorePosition resumes with fresh decoding state and
// not with the state held here.
void CSetIDFile::SavePosition() { m_passStart = GetPosition(); }

// Goes back to the saved pass start so a pass can be read again. On a file still being written,
// Reset turns it round first and also clears the saved position, so reading begins at the start.
void CSetIDFile::RestorePosition() {
  if (m_writing) Reset();
  if (m_file.IsOpen()) {
    if (m_passStart > m_diskSize) {
      CException::Throw(1, false, kPlaceIndexFileSeek, kMsgNoFileSize, m_file.GetPath());
    }
    // Emptying the buffer along with moving the offset makes the next read fetch from the saved
    // place and not use bytes left from further on.
    m_diskRead = m_passStart;
    m_pos = m_end = 0;
  } else {
    if (m_passStart > m_end) {
      CException::Throw(1, false, kPlaceIndexFileSeek, kMsgNoFileSize, m_pattern);
    }
    m_pos = static_cast<uint32_t>(m_passStart);
  }
  StartReadingPass();
}

// --- The term file.

int32_t CTermFileItem::GetLong() const {
  // The value is a plain byte array, so its number is copied out and not read through a cast
  // pointer.
  int32_t v;
  memcpy(&v, value, sizeof v);
  return v;
}

double CTermFileItem::GetDouble() const {
  double v;
  memcpy(&v, value, sizeof v);
  return v;
}

namespace {

// The place of a section in the order the session writes its items.
int SectionRank(int16_t type) {
  switch (type) {
    case CTermFileItem::kTerms: return 1;
    case CTermFileItem::kLongs: return 2;
    case CTermFileItem::kDoubles: return 3;
    case CTermFileItem::kUsers: return 4;
    case CTermFileItem::kFields: return 5;
    case CTermFileItem::kLevels: return 6;
    case CTermFileItem::kEnd: return 7;
    // An unknown type ranks before every real section.
    default: return 0;
  }
}

// Compares each part from its lowest byte up, which is not numeric order: in one part 256 (00 01)
// sorts before 1 (01 00). Shifting gives the same order on any machine.
int CompareIDBytes(const tagCRPID& a, const tagCRPID& b) {
  for (int i = 0; i < 16; ++i) {
    const unsigned x = (a.part[i / 4] >> (8 * (i % 4))) & 0xFF;
    const unsigned y = (b.part[i / 4] >> (8 * (i % 4))) & 0xFF;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Bytes compare as unsigned, and when one value is the start of the other the shorter goes first:
// "ab" before "abc".
int CompareBytes(const uint8_t* a, uint16_t lengthA, const uint8_t* b, uint16_t lengthB) {
  const int c = memcmp(a, b, std::min(lengthA, lengthB));
  if (c != 0) return c < 0 ? -1 : 1;
  return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

}  // namespace

// Orders by section, then id, then value. Counts and handles take no part, so 0 means the same
// value of the same field, whatever sets the two items carry.
int CTermFileItem::Compare(const CTermFileItem* a, const CTermFileItem* b) {
  const int rankA = SectionRank(a->type), rankB = SectionRank(b->type);
  if (rankA != rankB) return rankA < rankB ? -1 : 1;
  // End items compare equal before their ids are looked at, since those are left over from the
  // last item read.
  if (a->type == kEnd) return 0;
  const int ids = CompareIDBytes(a->id, b->id);
  if (ids != 0) return ids;
  switch (a->type) {
    case kLongs: {
      const int32_t x = a->GetLong(), y = b->GetLong();
      return x == y ? 0 : (x < y ? -1 : 1);
    }
    case kDoubles: {
      const double x = a->GetDouble(), y = b->GetDouble();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    case kUsers:
    case kTerms:
      return CompareBytes(a->value, a->valueLength, b->value, b->valueLength);
    default:
      return 0;
  }
}

void CTermFile::ResetState() {
  m_section = 0;
  m_haveField = false;
  m_field = {};
  m_keyLength = 0;
  m_item = {};
}

void CTermFile::Reset() {
  CIndexFile::Reset();
  ResetState();
}

void CTermFile::Open(const char* path) {
  OpenForReading(path);
  ResetState();
}

// Writes the mark 0 and the type when the section changes. Forgetting the field and key makes the
// new section's first item carry its field mark and a whole key, which ReadItem depends on.
void CTermFile::StartSection(int16_t type) {
  if (m_section == type) return;
  WriteValue(0);
  WriteValue(static_cast<uint32_t>(type));
  m_section = type;
  m_haveField = false;
  m_keyLength = 0;
}

// Writes the mark 1 and the id when the field differs from the last one in this section; the items
// after it share that field. The last key is kept, so prefixes carry over from one field to the
// next.
void CTermFile::SetField(const tagCRPID& field) {
  if (m_haveField && memcmp(&field, &m_field, sizeof field) == 0) return;
  WriteValue(1);
  WriteCrpID(field);
  m_field = field;
  m_haveField = true;
}

void CTermFile::WriteHandle(const VHANDLE& handle) {
  WriteValue(handle.page);
  WriteValue(HandleHigh(handle));
}

void CTermFile::ReadHandle(VHANDLE* handle) {
  const uint32_t low = ReadValue();
  *handle = MakeHandle(low, ReadValue());
}

namespace {

// Text terms need no such check, because they begin with a prefix length raised by 2 and not with
// a handle.
void CheckLeadingHandle(const VHANDLE& handle) {
  if (handle.page < kFirstHandlePage) NotKept(kPlaceIndexFileHandle);
}

}  // namespace

// Levels and fields carry their id in the item itself and use no field mark; ReadItem treats a
// mark in these sections as damage.
void CTermFile::WriteLevel(const tagCRPID& id, const VHANDLE& recordSet) {
  CheckLeadingHandle(recordSet);
  StartSection(CTermFileItem::kLevels);
  WriteHandle(recordSet);
  WriteCrpID(id);
}

void CTermFile::WriteField(const tagCRPID& id, const VHANDLE& recordSet) {
  CheckLeadingHandle(recordSet);
  StartSection(CTermFileItem::kFields);
  WriteHandle(recordSet);
  WriteCrpID(id);
}

void CTermFile::WriteLong(int32_t value, const tagCRPID& field, uint32_t count,
                          const VHANDLE& recordSet) {
  CheckLeadingHandle(recordSet);
  StartSection(CTermFileItem::kLongs);
  SetField(field);
  WriteHandle(recordSet);
  WriteValue(static_cast<uint32_t>(value));
  WriteValue(count);
}

void CTermFile::WriteDouble(double value, const tagCRPID& field, uint32_t count,
                            const VHANDLE& recordSet) {
  CheckLeadingHandle(recordSet);
  StartSection(CTermFileItem::kDoubles);
  SetField(field);
  WriteHandle(recordSet);
  const uint64_t bits = DoubleBits(value);
  // Low half first, then the high half, as ReadItem joins them.
  WriteValue(static_cast<uint32_t>(bits));
  WriteValue(static_cast<uint32_t>(bits >> 32));
  WriteValue(count);
}

void CTermFile::WriteUser(const void* bytes, uint16_t length, const tagCRPID& field,
                          uint32_t count, const VHANDLE& recordSet) {
  CheckLength(length);
  CheckLeadingHandle(recordSet);
  StartSection(CTermFileItem::kUsers);
  SetField(field);
  WriteHandle(recordSet);
  WriteValue(length);
  WriteBytes(bytes, length);
  WriteValue(count);
}

void CTermFile::WriteTerm(const char* key, uint16_t length, const tagCRPID& field, uint32_t count,
                          const VHANDLE& recordSet, const VHANDLE& freqSet,
                          const VHANDLE* offsetSet) {
  CheckLength(length);
  // These two pages may be written doubled. The record set's page is written as it is and stands
  // late in the item, so it has no limit here.
  if (freqSet.page > kMaxDoubledPage || (offsetSet != nullptr && offsetSet->page > kMaxDoubledPage)) {
    NotKept(kPlaceIndexFileHandle);
  }
  StartSection(CTermFileItem::kTerms);
  SetField(field);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(key);
  uint16_t shared = 0;
  const uint16_t most = std::min(length, m_keyLength);
  while (shared < most && m_key[shared] == bytes[shared]) ++shared;
  const uint16_t rest = static_cast<uint16_t>(length - shared);
  // Prefix lengths start at 2 to stay clear of the marks 0 and 1. After "apple", the key "apply"
  // shares 4 bytes and is written as 6, 1, "y".
  WriteValue(shared + 2u);
  WriteValue(rest);
  WriteBytes(bytes + shared, rest);
  WriteValue(count);
  // The low bit tells whether an offset set is present: offset page 5 is written as 11, while a
  // term without one writes frequency page 5 as 10.
  if (offsetSet != nullptr) {
    WriteValue(offsetSet->page * 2 + 1);
    WriteValue(HandleHigh(*offsetSet));
    WriteValue(freqSet.page);
  } else {
    WriteValue(freqSet.page * 2);
  }
  WriteValue(HandleHigh(freqSet));
  WriteHandle(recordSet);
  // The shared bytes already match, so copying the rest is enough to hold the whole key for the
  // next comparison.
  memcpy(m_key + shared, bytes + shared, rest);
  m_keyLength = length;
}

// Consumes section and field marks until an item is complete. The result points at the file's
// single item, which the next call overwrites.
CTermFileItem* CTermFile::ReadItem() {
  for (;;) {
    uint32_t code;
    if (!TryReadValue(&code)) {
      // At the end the item is still given a type, one that Compare ranks after every section.
      m_item.type = CTermFileItem::kEnd;
      return nullptr;
    }
    if (code == 0) {
      const uint32_t type = ReadValue();
      // This range check relies on kLevels being the lowest section number and kTerms the highest.
      if (type < CTermFileItem::kLevels || type > CTermFileItem::kTerms) Damaged();
      m_section = static_cast<int16_t>(type);
      m_keyLength = 0;
      continue;
    }
    // Data must open with a section mark; without one the item's layout is unknown.
    if (m_section == 0) Damaged();
    const bool hasField = m_section != CTermFileItem::kLevels &&
                          m_section != CTermFileItem::kFields;
    if (code == 1) {
      if (!hasField) Damaged();
      ReadCrpID(&m_field);
      continue;
    }
    CTermFileItem& item = m_item;
    item.type = m_section;
    item.hasOffsetSet = false;
    item.offsetSet = g_vhNull;
    item.freqSet = g_vhNull;
    item.valueLength = 0;
    item.count = 0;
    item.value[0] = 0;
    if (hasField) item.id = m_field;
    switch (m_section) {
      case CTermFileItem::kLevels:
      case CTermFileItem::kFields:
        // The code just read is the handle's page, so only its upper half is still to come.
        item.recordSet = MakeHandle(code, ReadValue());
        ReadCrpID(&item.id);
        break;
      case CTermFileItem::kLongs: {
        item.recordSet = MakeHandle(code, ReadValue());
        const int32_t v = static_cast<int32_t>(ReadValue());
        memcpy(item.value, &v, sizeof v);
        item.valueLength = sizeof v;
        item.count = ReadValue();
        break;
      }
      case CTermFileItem::kDoubles: {
        item.recordSet = MakeHandle(code, ReadValue());
        // The low half is read in a statement of its own, because C++ does not fix which operand
        // of | is evaluated first.
        const uint64_t low = ReadValue();
        const uint64_t bits = low | (static_cast<uint64_t>(ReadValue()) << 32);
        const double v = BitsDouble(bits);
        memcpy(item.value, &v, sizeof v);
        item.valueLength = sizeof v;
        item.count = ReadValue();
        break;
      }
      case CTermFileItem::kUsers: {
        item.recordSet = MakeHandle(code, ReadValue());
        const uint32_t length = ReadValue();
        if (length > kIndexMaxValue) Damaged();
        ReadBytes(item.value, length);
        item.valueLength = static_cast<uint16_t>(length);
        item.count = ReadValue();
        break;
      }
      default: {  // text terms
        const uint32_t shared = code - 2;
        // A prefix longer than the key held would take in bytes that do not belong to it.
        if (shared > m_keyLength) Damaged();
        const uint32_t rest = ReadValue();
        // The prefix is within the key held, so the subtraction cannot go below 0, and no sum of
        // two read values can overflow.
        if (rest > kIndexMaxValue - shared) Damaged();
        ReadBytes(m_key + shared, rest);
        m_keyLength = static_cast<uint16_t>(shared + rest);
        memcpy(item.value, m_key, m_keyLength);
        item.value[m_keyLength] = 0;
        item.valueLength = m_keyLength;
        item.count = ReadValue();
        const uint32_t word = ReadValue();
        // A set low bit means the offset set comes first and the frequency page follows undoubled;
        // otherwise this value is the doubled frequency page.
        if (word & 1) {
          const uint32_t high = ReadValue();
          item.offsetSet = MakeHandle(word >> 1, high);
          item.hasOffsetSet = true;
          item.freqSet.page = ReadValue();
        } else {
          item.freqSet.page = word >> 1;
        }
        item.freqSet = MakeHandle(item.freqSet.page, ReadValue());
        // Read separately for the same reason as above: the order in which call arguments are
        // evaluated is not fixed.
        const uint32_t low = ReadValue();
        item.recordSet = MakeHandle(low, ReadValue());
        break;
      }
    }
    return &item;
  }
}

// --- The handle file.

void CVHandleFile::WriteHandle(const VHANDLE& handle, uint32_t size) {
  // This file has no marks, so a page of 0 or 1 is fine here. Each entry is three values, and the
  // count grows with each entry written.
  WriteValue(handle.page);
  WriteValue(HandleHigh(handle));
  WriteValue(size);
  ++m_count;
}

void CVHandleFile::ReadHandle(VHANDLE* handle, uint32_t* size) {
  const uint32_t low = ReadValue();
  const uint32_t high = ReadValue();
  *handle = MakeHandle(low, high);
  *size = ReadValue();
}

// --- The log.

void CIndexLogFile::Open() {
  Close();
  if (m_file.CreateTemp(CFile::kReadWrite, kLogPattern) != 0) {
    CException::Throw(1, true, kPlaceIndexFileCreate, kMsgCannotCreate, kLogPattern);
  }
}

// Does nothing while no log is open, so callers need not check. Each text is flushed before the
// call returns.
void CIndexLogFile::Write(const char* text) {
  if (!m_file.IsOpen() || text == nullptr) return;
  const uint32_t length = static_cast<uint32_t>(strlen(text));
  if (m_file.Write(text, length) != length || !m_file.Flush()) {
    CException::Throw(1, true, kPlaceIndexFileWrite, kMsgShortWrite, length, m_file.GetPath());
  }
}

void CIndexLogFile::Close() {
  if (!m_file.IsOpen()) return;
  // The flag is looked at here, so it must be set before the log is closed to have an effect.
  if (g_keepLogs) m_file.setRelease(false);
  m_file.Close();
}

void CIndexLogFile::KeepForTesting(bool keep) { g_keepLogs = keep; }
