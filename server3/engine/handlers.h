// What the corpus manager's handlers of fields, groups, levels, records,
// terms, resources and security share: the handles they make (a record or
// a resource opened through a connection), the message tumbler, and the
// lookups over a connection's stores that the handlers and the set
// builders use (finds by name or id, the level id list, record ranges and
// item record sets).
//
// A record or resource handle begins with a copy of its connection
// handle, so that messages sent to it reach the same corpus manager. The
// engine keeps the live ones in a table: the dispatcher accepts a handle
// only while IsLiveDerivedHandle says so, and a manager that goes away
// frees what is still open through it (ReleaseDerivedHandles).
//
//   AEMSG_RECORDOPEN open{};        // through AEMETHOD, code 0x706
//   ...                              // open.record is an HNDLRECORD
//   AEMSG_READ read{};               // code 0x708 to open.record
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server3/engine/corpusmanager.h"
#include "server3/engine/engine.h"
#include "server3/engine/recordtext.h"
#include "server3/storage/bitems.h"
#include "server3/storage/iterators.h"
#include "server3/storage/listers.h"

namespace v3 {

// A record opened for reading: the reader over the text of the nearest
// copy that has one, and the record's level.
class OpenRecord : public CHeapObject {
 public:
  enum : uint16_t { kReader = 1 };
  OpenRecord(Transaction& transaction, VHandle text, const CTumbler& record, uint32_t level);
  ReadRecord& Reader() { return m_reader; }
  const CTumbler& Tumbler() const { return m_tumbler; }
  uint32_t Level() const { return m_level; }
  uint16_t Kind() const { return kReader; }

 private:
  ReadRecord m_reader;
  CTumbler m_tumbler;
  uint32_t m_level;
};

// A resource opened for reading: its bytes (decoded when it was stored
// through the resource coder), read and moved through.
class SmartResource : public CHeapObject {
 public:
  // The data at `data` in the resource partition, `size` bytes, coded when
  // `compressed`; the null handle holds no bytes.
  void readConstruct(Transaction& transaction, VHandle data, uint32_t size, bool compressed);
  bool HasReader() const { return m_reading; }
  bool IsClosed() const { return m_closed; }
  void MarkClosed() { m_closed = true; }
  uint16_t read(void* buffer, uint16_t count);
  // Origin 0 the start, 1 the position, 2 back from the end; the position
  // stops at both ends. Answers the new position.
  uint32_t seek(int32_t offset, uint16_t origin);
  uint32_t Position() const { return m_position; }

 private:
  std::vector<uint8_t> m_bytes;
  uint32_t m_position = 0;
  bool m_reading = false;
  bool m_closed = false;
};

// The handles made from a connection handle: its head copied, then the
// open object. A resource handle is linked into its manager's list of open
// resources (List(kOpenResources)).
struct HNDLRECORD : HNDLCORPUS {
  OpenRecord* record = nullptr;  // null when no store held the record's text
};
struct HNDLRESOURCE : HNDLCORPUS {
  SmartResource* resource = nullptr;
};
inline constexpr int kOpenResources = 0;

// Whether `handle` is a record or resource handle still open.
bool IsLiveDerivedHandle(const void* handle);
// Frees every record and resource handle of the manager.
void ReleaseDerivedHandles(CorpusManager* manager);
// New live handles made from `connection`, owning the object given (which
// is destroyed when no handle can be had).
HNDLRECORD* NewRecordHandle(const HNDLCORPUS& connection, OpenRecord* record);
HNDLRESOURCE* NewResourceHandle(const HNDLCORPUS& connection, SmartResource* resource);
// The live handle of that kind, or null.
HNDLRECORD* LiveRecordHandle(const void* handle);
HNDLRESOURCE* LiveResourceHandle(const void* handle);
// Frees a live handle with what it holds.
void FreeDerivedHandle(HNDLCORPUS* handle);

// Message tumblers: a null pointer or a depth above the levels a position
// holds is refused (code 1).
CTumbler TumblerFromMessage(const void* message);
void TumblerToMessage(const CTumbler& tumbler, void* message);

// The stores of a connection, index 0 the oldest; missing ones are null.
Stores ConnectionStores(const CorpusManager& manager);
// The case tables of the connection's language (plain case without one).
CaseTables ConnectionCase(const CorpusManager& manager);
ListLanguage ConnectionListLanguage(const CorpusManager& manager, const CaseTables& cases);
// A text in index form: lower-cased for the plain language, else the
// language's sort key.
std::string IndexForm(const CorpusManager& manager, const std::string& text);
// The start text of a list walk: the start name when one is given (not
// null, not (const char*)-1, not empty), else the pattern's text before its
// first wildcard, padded with 0xFF to 127 characters for a backward walk.
std::string ListStart(const char* start, const std::string& pattern, bool forward);
// A text given in a message, cut at `limit` bytes (null: empty).
std::string MessageText(const char* text, size_t limit = 129);

// The common word `word` of the language library ("record", "field", ...).
std::string CommonWord(unsigned word);
// Raises `code` with message 4144 naming what is missing.
[[noreturn]] void ThrowNotFound(uint16_t code, uint16_t place, unsigned word);
// The connection's language and go-word tables; a manager without them
// (a corpus whose tables are not locked) raises code 1.
const LanguageInfo& Language(const CorpusManager& manager);
const CompTable& GoWords(const CorpusManager& manager);

// A record set as its stored stream.
using SetStream = std::vector<uint8_t>;

// ---- Records ----------------------------------------------------------------
// The live record at `tumbler` across the stores into `item`.
bool recordFind(const CorpusManager& manager, const CTumbler& tumbler, BRecord& item);
// The reader of the record's nearest text (any copy of the last store with
// mode 1); null when no store holds text.
OpenRecord* recordOpen(const CorpusManager& manager, BRecord& item, uint16_t mode);
// The parent of `record` at `level`: the last heading of that level at or
// before the record, not before `parent`, which it then replaces.
bool recordFindParent(const CorpusManager& manager, const CTumbler& record, uint32_t level, CTumbler& parent);
// The end of a record's range: the first heading of its own or a higher
// level after it ([4294967290] when there is none); false for level 0.
bool recordFindRange(CorpusManager& manager, const CTumbler& record, uint32_t level, CTumbler& end);

// ---- Levels -----------------------------------------------------------------
bool levelFind(const CorpusManager& manager, uint32_t id, BLevel& item);
bool levelFind(const CorpusManager& manager, const std::string& name, BLevel& item);
// The level whose name shares the longest start with `name`; answers the
// length shared (0: none, the item keeps the name).
uint32_t levelCloseFind(const CorpusManager& manager, const std::string& name, BLevel& item);
// Rebuilds the level id list (at most 255 levels, in level-tree order)
// when the manager's cache generation moved since it was built.
void UpdateLevelIdList(CorpusManager& manager);
// The entry of a level in the list as it stands, or -1.
int LevelIndex(CorpusManager& manager, uint32_t id, int from = 0);

// ---- Fields and groups --------------------------------------------------------
bool fieldFind(const CorpusManager& manager, const std::string& name, uint16_t kind, BFieldID& item);
bool fieldFind(const CorpusManager& manager, uint32_t id, BFieldID& item);
bool fieldFind(const CorpusManager& manager, const std::string& name, uint16_t kind, BField& item);

// ---- Item record sets -----------------------------------------------------------
// The record set of an item through every store: the lowest copy's set
// less the losses and plus the gains of the copies above; none when the
// item is nowhere or first appears with losses only.
std::optional<SetStream> termSetGet(const CorpusManager& manager, BSet& item);

// ---- Resources ------------------------------------------------------------------
bool resourceFind(const CorpusManager& manager, const std::string& name, uint16_t resourceClass,
                  BResourceID& item);
bool resourceFind(const CorpusManager& manager, uint32_t id, BResourceID& item);
SmartResource* resourceOpen(const CorpusManager& manager, BResourceID& item, uint16_t mode);

// ---- Security ---------------------------------------------------------------------
// The tree of the connection's users and groups: 1 for a shadow.
uint16_t SecuritySelector(const CorpusManager& manager);
bool securityFind(const CorpusManager& manager, const std::string& name, uint16_t kind, uint16_t selector,
                  BSecurity& item);
// The item's privileges and, for a user, its groups' privileges; a missing
// item throws code 5.
void securityGlobalPrivGet(const CorpusManager& manager, const std::string& name, uint16_t kind,
                           uint16_t selector, uint32_t* privileges, uint32_t* groupPrivileges);
// The four built-in security names of the corpus's go-word table: 0 the
// default user, 2 the reference user.
std::string SecurityName(const CorpusManager& manager, int i);

}  // namespace v3
