// The temporary files of an index session: the spill file (occurrences put
// off to a later pass), the set-ID file (for every record the items it holds,
// over all passes), the term files (the items of one pass in sorted order with
// their set handles), the handle file (the reserved space of every set) and
// the optional log.
//
// Every index file lives in its own 16 KB buffer and is created on disk only
// when that buffer must be written out, so a small index never touches the
// disk. Files are created exclusively, owner-only and never through a link,
// with random digits in their names, in the index's temporary directory, and
// removed when they are closed (a term file waiting for the merge is told to
// stay). Numbers are kept in the storage engine's compact number code.
//
// Readers of these files treat every byte as outside input: an entry cut
// short or a length that cannot be raises code 1 with the damaged-file
// message, never reads past the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arbor_types.h"
#include "server4/storage/page/pagetypes.h"  // VHANDLE
#include "server4/storage/values/compress.h"
#include "server4/storage/values/tumbler.h"
#include "shared/file.h"
#include "shared/heap.h"

class CIndexSession;

// The deepest record position the files keep (the spill file's record byte):
// a tumbler's.
constexpr uint16_t kIndexMaxDepth = CTumbler::kMaxDepth;
// The longest sort key or user value an item carries.
constexpr uint16_t kIndexMaxValue = 512;

// The buffered file with the number and ID codes that all index files share.
class CIndexFile : public CHeapObject {
 public:
  static constexpr uint32_t kBufferSize = 16384;
  // The longest form of a number in the number code.
  static constexpr uint32_t kMaxValueBytes = 5;

  // `pattern` is the file name ("ndx?????.spi"); its '?' become random
  // digits when the file is created. The pattern is not copied.
  explicit CIndexFile(const char* pattern);
  ~CIndexFile();
  CIndexFile(const CIndexFile&) = delete;
  CIndexFile& operator=(const CIndexFile&) = delete;

  // The number code: an unsigned 32-bit value in 1 to 5 bytes, most
  // significant 7-bit group first, the high bit set on all but the last
  // byte, each continuation group stored minus one.
  void WriteValue(uint32_t value) {
    if (kBufferSize - m_pos < kMaxValueBytes) FlushBuffer();
    if (value < 0x80) {
      m_buffer[m_pos++] = static_cast<uint8_t>(value);
    } else {
      m_pos += _Compress(value, m_buffer + m_pos);
    }
  }
  // The next value; the end of the data or a malformed form is damage.
  uint32_t ReadValue() {
    if (m_pos < m_end && m_buffer[m_pos] < 0x80) return m_buffer[m_pos++];
    uint32_t value;
    if (!ReadValueSlow(&value)) Damaged();
    return value;
  }
  // The same, but false (and nothing read) at the clean end of the data.
  bool TryReadValue(uint32_t* value) {
    if (m_pos < m_end && m_buffer[m_pos] < 0x80) {
      *value = m_buffer[m_pos++];
      return true;
    }
    return ReadValueSlow(value);
  }

  // The ID code: word 3 (with its top bit set when word 2 follows: word 3 of
  // 128 or more, or word 2 not 0), then word 2 when it follows, then word 0.
  // Word 1 is not kept: an ID whose word 1 is not 0, or whose word 3 has its
  // top bit set, is refused (code 1) rather than changed.
  void WriteCrpID(const tagCRPID& id);
  void ReadCrpID(tagCRPID* id);

  // Raw bytes.
  void WriteBytes(const void* bytes, uint32_t count);
  void ReadBytes(void* bytes, uint32_t count);

  // Creates the file when it has none (temporary directory + pattern) and
  // writes out the buffered bytes. Nothing happens while reading.
  void FlushBuffer();
  // Moves the unread bytes to the front of the buffer and reads as much as
  // fits: the bytes read, 0 at the end and at once for a file never created.
  uint32_t FillBuffer();
  // From writing to reading, or back to the start when reading: without a
  // file the buffer is read from its start; with one, the buffer is flushed
  // and the file read again from its start.
  void Reset();

  // Bytes written so far (file and buffer) while writing; the position of
  // the next unread byte while reading.
  uint64_t GetPosition() const;
  // Whether every byte has been read (refills the buffer to find out).
  bool AtEnd();
  bool IsOnDisk() const { return m_file.IsOpen(); }
  bool IsWriting() const { return m_writing; }
  // The path of the file on disk ("" while it is only in its buffer).
  const char* GetPath() const;
  // A file told to stay is not removed when it is closed.
  void SetKeep(bool keep);
  // Opens an existing index file (a term file waiting for the merge) for
  // reading; it is removed when closed. Raises code 1 (message 110) when it
  // cannot be opened.
  void OpenForReading(const char* path);
  // Closes (and unless told to stay, removes) the file and empties the buffer.
  void Close();

  // The library's temporary directory for index files, with its final '/':
  // "TempPath" under "SOFTWARE\Arbor\4s\Server\Index"; else "TEMP", else
  // "TMP" of the environment (written back as "TempPath"); else the system's
  // temporary directory. Read once, at the first file made.
  static void GetTempDirectory(char* buffer, size_t size);
  // Makes the next file read the directory again (tests change it).
  static void ForgetTempDirectory();

  // Raises code 1 with the damaged-file message (and this file's path).
  [[noreturn]] void Damaged() const;

 protected:
  bool ReadValueSlow(uint32_t* value);
  // Makes sure `count` bytes (at most kBufferSize) fit before writing.
  void MakeRoom(uint32_t count) {
    if (kBufferSize - m_pos < count) FlushBuffer();
  }
  // Makes `count` bytes (at most kBufferSize) readable in the buffer; false
  // when the data ends first.
  bool Available(uint32_t count) {
    return m_end - m_pos >= count || AvailableSlow(count);
  }
  bool AvailableSlow(uint32_t count);
  void CreateOnDisk();

  CFile m_file;
  const char* m_pattern;
  bool m_writing = true;
  bool m_keep = false;
  uint32_t m_pos = 0;        // next byte to write or read in the buffer
  uint32_t m_end = 0;        // while reading: the end of the valid bytes
  uint64_t m_diskSize = 0;   // bytes written to the file
  uint64_t m_diskRead = 0;   // while reading: the file offset the buffer ends at
  uint8_t m_buffer[kBufferSize];
};

// What a replayed spill file reports, entry by entry.
class CSpillSink {
 public:
  // A record position: `values[0]` the top component, `depth` components.
  virtual void Record(const uint32_t* values, uint16_t depth) = 0;
  // A text term; `repeat` when the key is the previous term's (length 0).
  virtual void Term(bool repeat, const tagCRPID& field, const char* key, uint16_t length,
                    uint32_t wordPosition) = 0;
  // A field (type 5) or level (type 6) occurrence.
  virtual void ID(const tagCRPID& id, uint16_t type) = 0;
  virtual void Long(const tagCRPID& field, int32_t value) = 0;
  virtual void Double(const tagCRPID& field, double value) = 0;
  virtual void User(const tagCRPID& field, const void* bytes, uint16_t length) = 0;
  // Every 4,096 entries, with the count replayed so far.
  virtual void Progress(uint32_t /*entries*/) {}

 protected:
  ~CSpillSink() = default;
};

// The occurrences a pass could not take, replayed into the next pass. One
// entry per record or occurrence, led by a byte: 0 the next record (depth
// 1, the last value plus one; before the first record the last is depth 1,
// value 0); 1 to 64 a record of that depth, its values deepest first; 'A'
// a text term (key length, key, field ID, word position; a length of 0
// would repeat the previous key); 'B' a field and 'F' a level (ID); 'C' a
// long (value, field ID); 'D' a double (field ID, 8 bytes, least
// significant first); 'E' a user value (length, bytes, field ID). Numbers
// in the number code, IDs in the ID code.
class CSpillFile : public CIndexFile {
 public:
  CSpillFile() : CIndexFile("ndx?????.spi") {}

  // `values[0]` is the top component of a record position of `depth`
  // (1 to 64) components.
  void SpillRecord(const uint32_t* values, uint16_t depth);
  void SpillTerm(const char* key, uint16_t length, const tagCRPID& field, uint32_t wordPosition);
  // A field (type 5) or level (type 6) occurrence.
  void SpillID(const tagCRPID& id, uint16_t type);
  void SpillLong(int32_t value, const tagCRPID& field);
  void SpillDouble(const tagCRPID& field, double value);
  void SpillUser(const void* bytes, uint16_t length, const tagCRPID& field);

  // Rewinds the file and replays every entry into `sink`.
  void Replay(CSpillSink* sink);
  // Replays through the session's NDX_ calls, reporting the count replayed
  // in its stage text every 4,096 entries.
  void Process(CIndexSession* session);

 private:
  uint16_t m_lastDepth = 1;
  uint32_t m_lastValue = 0;
};

// One entry read back from a set-ID file.
struct SSetIDEntry {
  enum : uint16_t {
    kRecord = 0,        // the current record changed: `depth`, `values`
    kOccurrence = 1,    // `ordinal` occurs in the current record
    kEndOfPass = 2,     // the mark that ends a pass
  };
  // Kinds of occurrence.
  enum : uint16_t {
    kTermWithPosition = 0,  // a text term at `wordPosition`
    kTermNoPosition = 1,    // a text term without word position
    kNotTerm = 2,           // a field, level or value item
  };
  uint16_t kind;
  uint16_t occurrence;   // for kOccurrence
  uint16_t depth;        // the current record (kept by the file while reading)
  const uint32_t* values;  // its components, values[0] the top one
  uint32_t ordinal;
  uint32_t wordPosition;  // 0 when none
};

// For each record, the items it contains, over all passes: values in the
// number code. 0 the next record (depth 1, the last value plus one, at most
// 1,000 in a row); 1 to 3 a record of that depth, then its values deepest
// first; 4, the depth, the values: a deeper record. Occurrences, from the
// last word position of the record (0 at each record): 5 d n at last - d;
// 6 n at last + 2; 7 d n at last + d + 1; 8 n a term without position; 9 n
// an item that is not a term; n + 10 at last + 1. The value with all 32
// bits set ends a pass; each pass starts from depth 1, value 0.
class CSetIDFile : public CIndexFile {
 public:
  CSetIDFile() : CIndexFile("ndx?????.jdp") {}

  // `values[0]` is the top component of a record position of `depth`
  // (1 to 64) components. Restarts the word positions.
  void WriteTumbler(const uint32_t* values, uint16_t depth);
  // An occurrence of item `ordinal` at `wordPosition` (0: none); `term`
  // tells a text term without word position from the other kinds.
  void WriteID(uint32_t ordinal, uint32_t wordPosition, bool term);
  // The end of a pass (the value with all 32 bits set). The record that
  // follows starts from depth 1, value 0, as the reader does.
  void WriteEndOfPass();

  // Reads the next entry; false when the data is exhausted. A reader
  // starts every pass from depth 1, value 0.
  bool ReadEntry(SSetIDEntry* entry);
  // Keeps the reading position as the start of a pass, and goes back to it
  // (emptying the buffer, the record and word position starting afresh).
  void SavePosition();
  void RestorePosition();
  uint64_t GetSavedPosition() const { return m_passStart; }
  // Reset also starts the reader from depth 1, value 0.
  void Reset();

  // Builds every set of every pass from the file (setbuild.cc).
  void Process(CIndexSession* session);

 private:
  void StartReadingPass();

  // Writing.
  uint16_t m_lastDepth = 1;
  uint32_t m_lastValue = 0;
  uint32_t m_shortRun = 0;     // record entries written as 0 in a row
  uint32_t m_lastWord = 0;     // last word position written
  // Reading.
  uint16_t m_readDepth = 1;
  uint32_t m_readWord = 0;
  uint32_t m_readValues[kIndexMaxDepth] = {};
  uint64_t m_passStart = 0;
};

// One item read back from a term file.
struct CTermFileItem {
  // Section types of a term file, in the order the sections are written.
  enum : int16_t {
    kEnd = -1,
    kLevels = 1,
    kFields = 2,
    kLongs = 3,
    kDoubles = 4,
    kUsers = 5,
    kTerms = 6,
  };
  tagCRPID id;                       // the field ID; a field's or level's own ID
  uint8_t value[kIndexMaxValue + 1];  // long, double, sort key (zero-ended), user bytes
  uint16_t valueLength;              // key or user length
  uint32_t count;                    // records holding the item
  VHANDLE recordSet;
  VHANDLE freqSet;
  VHANDLE offsetSet;                 // null when the term has none
  bool hasOffsetSet;
  int16_t type;                      // section type; kEnd past the last item

  int32_t GetLong() const;
  double GetDouble() const;
  const char* GetKey() const { return reinterpret_cast<const char*>(value); }

  // Items in the order the index session writes them: text terms, longs,
  // doubles, user values, fields, levels; within a kind by the 16 ID bytes
  // and then by value (longs signed, doubles numerically, keys and user
  // values by their bytes and then the shorter first). kEnd is greater than
  // any item.
  static int Compare(const CTermFileItem* a, const CTermFileItem* b);
};

// The items of one pass, sorted, with their set handles. 0 and a type open
// a section (6 text terms, 3 longs, 4 doubles, 5 user values, 2 fields, 1
// levels, in that order); in the sections of terms and values, 1 and an ID
// set the field of the items that follow (at the first item of a section
// and whenever it changes). Handles as their low then high 32 bits. Levels
// and fields: record set, ID. Longs: record set, value, count. Doubles:
// record set, low and high 32 bits, count. User values: record set, length,
// bytes, count. Terms: the length shared with the previous key + 2, the
// length of the rest, its bytes, the count; then with an offset set
// (offset low * 2 + 1, offset high, frequency low), else (frequency low *
// 2); then frequency high and the record set. All in the number code.
class CTermFile : public CIndexFile {
 public:
  CTermFile() : CIndexFile("ndx?????.ter") {}

  void WriteLevel(const tagCRPID& id, const VHANDLE& recordSet);
  void WriteField(const tagCRPID& id, const VHANDLE& recordSet);
  void WriteLong(int32_t value, const tagCRPID& field, uint32_t count, const VHANDLE& recordSet);
  void WriteDouble(double value, const tagCRPID& field, uint32_t count, const VHANDLE& recordSet);
  void WriteUser(const void* bytes, uint16_t length, const tagCRPID& field, uint32_t count,
                 const VHANDLE& recordSet);
  // `offsetSet` null: the term has no offset set.
  void WriteTerm(const char* key, uint16_t length, const tagCRPID& field, uint32_t count,
                 const VHANDLE& recordSet, const VHANDLE& freqSet, const VHANDLE* offsetSet);

  // From writing to reading (or back to the first item).
  void Reset();
  // Opens a term file that waited on disk for the merge; removed when closed.
  void Open(const char* path);
  // The next item, or null at the end (the item's type is then kEnd).
  CTermFileItem* ReadItem();
  CTermFileItem* GetItem() { return &m_item; }

 private:
  void StartSection(int16_t type);
  void SetField(const tagCRPID& field);
  void WriteHandle(const VHANDLE& handle);
  void ReadHandle(VHANDLE* handle);
  void ResetState();

  int16_t m_section = 0;          // writing: the open section (0: none)
  bool m_haveField = false;
  tagCRPID m_field = {};
  uint16_t m_keyLength = 0;       // the previous key
  uint8_t m_key[kIndexMaxValue] = {};
  CTermFileItem m_item = {};
};

// The reserved set space of every item of every pass, in ordinal order:
// record set, then for a text term its frequency set and, when it is not
// empty, its offset set; each as a handle and its size.
class CVHandleFile : public CIndexFile {
 public:
  CVHandleFile() : CIndexFile("ndx?????.vh") {}

  void WriteHandle(const VHANDLE& handle, uint32_t size);
  void ReadHandle(VHANDLE* handle, uint32_t* size);
  uint32_t GetCount() const { return m_count; }

 private:
  uint32_t m_count = 0;
};

// The session's log ("jdp" set in the registry): lines of text written and
// flushed one by one to "ndxl????.txt" in the system's temporary directory.
class CIndexLogFile : public CHeapObject {
 public:
  CIndexLogFile() = default;
  ~CIndexLogFile() { Close(); }
  CIndexLogFile(const CIndexLogFile&) = delete;
  CIndexLogFile& operator=(const CIndexLogFile&) = delete;

  // Creates the file; code 1 (message 111) when it cannot be.
  void Open();
  // Writes the text and flushes the file; code 1 (message 121) when short.
  void Write(const char* text);
  const char* GetPath() const { return m_file.GetPath(); }
  // Removes the file (unless kept for tests).
  void Close();

  // Tests read the log after the session: logs are then left on disk.
  static void KeepForTesting(bool keep);

 private:
  CFile m_file;
};
