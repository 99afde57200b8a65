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
#include "server3/engine/setops.h"
#include "server3/storage/bitems.h"
#include "server3/storage/iterators.h"
#include "server3/storage/listers.h"
#include "server3/storage/streams.h"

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
  // A plain resource's bytes; a compressed one is decoded as it is read,
  // so that its stored size, which may be damaged, allocates nothing.
  std::vector<uint8_t> m_bytes;
  std::unique_ptr<CompressedResourceReader> m_coded;
  uint32_t m_size = 0;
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
class View;
struct HNDLSET : HNDLCORPUS {
  View* view = nullptr;
};
inline constexpr int kOpenResources = 0;

// Whether `handle` is a record, resource or set handle still open.
bool IsLiveDerivedHandle(const void* handle);
// Frees every record, resource and set handle of the manager.
void ReleaseDerivedHandles(CorpusManager* manager);
// New live handles made from `connection`, owning the object given (which
// is destroyed when no handle can be had).
HNDLRECORD* NewRecordHandle(const HNDLCORPUS& connection, OpenRecord* record);
HNDLRESOURCE* NewResourceHandle(const HNDLCORPUS& connection, SmartResource* resource);
HNDLSET* NewSetHandle(const HNDLCORPUS& connection, View* view);
// The live handle of that kind, or null.
HNDLRECORD* LiveRecordHandle(const void* handle);
HNDLRESOURCE* LiveResourceHandle(const void* handle);
HNDLSET* LiveSetHandle(const void* handle);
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

// ---- Reading through the messages ----------------------------------------------
// What the service reads through a connection: a record's content as the
// record messages give it (open, reads of kContentPiece bytes until one
// gives fewer, close), and a resource's bytes (open, read, close). A view
// that went stale (code 7) starts the reading again, at most
// CorpusManager::kRetryLimit times; after that the answer is 7 with message
// 4112. Answers 0 or the failing message's code, its text in the task's
// last-error text.
inline constexpr uint16_t kContentPiece = 1024;
struct RecordContent {
  std::vector<std::vector<uint8_t>> pieces;  // in reading order, each at most kContentPiece
  uint32_t version = 0;
  uint32_t level = 0;
  size_t Size() const;
};
uint16_t ReadRecordContent(void* connection, const void* tumbler, RecordContent& content);
// At most `limit` bytes of the resource into `out`.
uint16_t ReadResourceContent(void* connection, uint32_t id, uint16_t limit,
                             std::vector<uint8_t>& out);

// ---- Records ----------------------------------------------------------------
// The live record at `tumbler` across the stores into `item`.
bool recordFind(const CorpusManager& manager, const CTumbler& tumbler, BRecord& item);
// The reader of the record's nearest text (any copy of the last store with
// mode 1); null when no store holds text.
OpenRecord* recordOpen(const CorpusManager& manager, BRecord& item, uint16_t mode);
// The parent of `record` at `level`: the last heading of that level at or
// before the record, not before `parent`, which it then replaces.
bool recordFindParent(const CorpusManager& manager, const CTumbler& record, uint32_t level,
                      CTumbler& parent);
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
bool fieldFind(const CorpusManager& manager, const std::string& name, uint16_t kind,
               BFieldID& item);
bool fieldFind(const CorpusManager& manager, uint32_t id, BFieldID& item);
bool fieldFind(const CorpusManager& manager, const std::string& name, uint16_t kind, BField& item);

// ---- Item record sets -----------------------------------------------------------
// Set builders answer none where the Parts' sets are null (nothing found);
// a progress object, when given, is polled every 256 steps of a walk and
// ends it early with what was built so far.
using OptionalSet = std::optional<SetStream>;
// The record set of an item through every store: the lowest copy's set
// less the losses and plus the gains of the copies above; none when the
// item is nowhere or first appears with losses only.
OptionalSet termSetGet(const CorpusManager& manager, BSet& item);
// The records of the field's terms that pass the comparison (codes 128
// and 129 equal, 130 less, 131 at most, 132 not equal, 133 greater, 134 at
// least), by the field's type.
OptionalSet termSetGet(const CorpusManager& manager, uint32_t field, const std::string& text,
                       uint16_t code, AsyncQueryInfo* progress = nullptr);
OptionalSet textSetGet(const CorpusManager& manager, uint32_t field, const std::string& text,
                       uint16_t code, AsyncQueryInfo* progress = nullptr);
OptionalSet longSetGet(const CorpusManager& manager, BFieldID& field, const std::string& text,
                       uint16_t code, AsyncQueryInfo* progress = nullptr);
OptionalSet doubleSetGet(const CorpusManager& manager, BFieldID& field, const std::string& text,
                         uint16_t code, AsyncQueryInfo* progress = nullptr);
// The union over the words of a list (each ended by a zero, the list by
// an empty word); the list "*" is the field's record set.
OptionalSet termDictSetGet(const CorpusManager& manager, uint32_t field, const char* words,
                           AsyncQueryInfo* progress = nullptr);
// Every record in the range of a heading of the level whose text passes.
OptionalSet headingSetGet(CorpusManager& manager, uint32_t level, const std::string& text,
                          uint16_t code, AsyncQueryInfo* progress = nullptr);
// The records having a field (or, for a name pattern, any matching field).
OptionalSet fieldSetGet(const CorpusManager& manager, const std::string& name, uint16_t kind,
                        AsyncQueryInfo* progress = nullptr);
OptionalSet fieldSetGet(const CorpusManager& manager, uint32_t id,
                        AsyncQueryInfo* progress = nullptr);
// The universe: the records of the hidden text field.
OptionalSet univSetGet(const CorpusManager& manager, AsyncQueryInfo* progress = nullptr);
// The one-level tumblers [id] of every group.
SetStream groupIDSetGet(const CorpusManager& manager);

// Level sets. The cached ones belong to the manager and are rebuilt after
// its cache generation moved.
OptionalSet levelSet(CorpusManager& manager, uint32_t level);
OptionalSet levelSet(CorpusManager& manager, uint32_t level, AsyncQueryInfo* progress);
// The level's records m with from <= m < to.
OptionalSet levelSet(CorpusManager& manager, uint32_t level, const Tumbler& from,
                     const Tumbler& to);
// Unions over the stretch of listed levels from `fromLevel` (flag 0x02:
// the one after it) to `toLevel` (0: the end of the list); flag 0x01 makes
// each level's first member found the upper bound of the deeper ones.
OptionalSet levelsSet(CorpusManager& manager, uint16_t flags, uint32_t fromLevel, uint32_t toLevel,
                      const Tumbler& from, Tumbler& to);
OptionalSet levelsSetwFilter(CorpusManager& manager, uint16_t flags, uint32_t fromLevel,
                             uint32_t toLevel, const Tumbler& from, Tumbler* to,
                             const SetStream& filter);
OptionalSet levelsSet(CorpusManager& manager, uint16_t flags, uint32_t fromLevel, uint32_t toLevel);
OptionalSet levelsSetwFilter(CorpusManager& manager, uint16_t flags, uint32_t fromLevel,
                             uint32_t toLevel, const SetStream& filter);
// The range set of a level (each of its records and the end of its range),
// cached; none for the first level or a level not listed.
OptionalSet levelRangeSet(CorpusManager& manager, uint32_t level);
// The ranges of `headings` bounded by the level's range set.
OptionalSet levelRangeSet(CorpusManager& manager, uint32_t level, const SetStream& headings);

// Set algebra over streams.
SetStream SetUnion(const SetStream& a, const SetStream& b);
// One progress step: true when the walk must end.
bool ProgressStopped(AsyncQueryInfo* progress);

// ---- Resources ------------------------------------------------------------------
bool resourceFind(const CorpusManager& manager, const std::string& name, uint16_t resourceClass,
                  BResourceID& item);
bool resourceFind(const CorpusManager& manager, uint32_t id, BResourceID& item);
SmartResource* resourceOpen(const CorpusManager& manager, BResourceID& item, uint16_t mode);

// ---- Security ---------------------------------------------------------------------
// The tree of the connection's users and groups: 1 for a shadow.
uint16_t SecuritySelector(const CorpusManager& manager);
bool securityFind(const CorpusManager& manager, const std::string& name, uint16_t kind,
                  uint16_t selector, BSecurity& item);
// The item's privileges and, for a user, its groups' privileges; a missing
// item throws code 5.
void securityGlobalPrivGet(const CorpusManager& manager, const std::string& name, uint16_t kind,
                           uint16_t selector, uint32_t* privileges, uint32_t* groupPrivileges);
// The mask of the lowest membership bit that no group of the connection's
// tree holds, for a new group; code 1, message 4164 when all 32 are taken.
uint32_t securityGetIndex(const CorpusManager& manager);
// The four built-in security names of the corpus's go-word table: 0 the
// default user, 2 the reference user.
std::string SecurityName(const CorpusManager& manager, int i);

}  // namespace v3
