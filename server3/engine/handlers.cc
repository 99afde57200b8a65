/*
 * Hands out handles for open records, resources and sets, and gives message code its common
 * helpers for reading and converting. A handle owns the object opened behind it and stands in one
 * table with its kind; the New functions enter it there, the Live functions look it up before a
 * cast, and the two release functions take it out before freeing it. SmartResource serves a
 * resource from memory, either as plain bytes or through a decoder. Whole records and resources
 * are read by posting open, read and close messages, and the reading starts over while code 7
 * comes back.
 */
#include "server3/engine/handlers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "server3/engine/engineerrors.h"
#include "server3/engine/language.h"
#include "server3/engine/views.h"
#include "server3/storage/streams.h"
#include "shared/coding.h"
#include "shared/exception.h"
#include "shared/message.h"

namespace v3 {
namespace {

// Live record and resource handles of the library, with their kinds.
enum HandleKind { kRecordHandle, kResourceHandle, kSetHandle };
// The map is built on first use, so it does not depend on the order in which globals are set up.
// Its keys are compared as addresses, so an unknown pointer can be looked up without being read.
std::map<HNDLCORPUS*, HandleKind>& Live() {
  static std::map<HNDLCORPUS*, HandleKind> live;
  return live;
}

// The manager copied here is what ReleaseDerivedHandles matches on; without it a handle would stay
// behind when its connection goes. The neighbours that next and prev name are not changed.
void CopyConnection(HNDLCORPUS& to, const HNDLCORPUS& from) {
  to.next = from.next;
  to.prev = from.prev;
  to.method = from.method;
  to.corpus = from.corpus;
  to.manager = from.manager;
}

// Leaves the live table alone, so callers take the handle out first. The kind must be the one the
// handle was made with, since it chooses the type that is deleted.
void Free(HNDLCORPUS* h, HandleKind kind) {
  if (kind == kRecordHandle) {
    auto* r = static_cast<HNDLRECORD*>(h);
    delete r->record;
    delete r;
  } else if (kind == kSetHandle) {
    auto* r = static_cast<HNDLSET*>(h);
    delete r->view;
    delete r;
  } else {
    auto* r = static_cast<HNDLRESOURCE*>(h);
    // The handle leaves the manager's list of open resources before it is deleted, or the list
    // would keep a pointer to freed memory.
    if (r->manager) r->manager->List(kOpenResources).remove(r);
    if (r->resource) r->resource->MarkClosed();
    delete r->resource;
    delete r;
  }
}

// Makes a new handle live: the dispatcher accepts the handles of this
// table for their managers.
template <typename H>
H* Registered(H* h, HandleKind kind) {
  // Adding to the map can run out of memory. The handle and the object it owns are then freed
  // here, so the caller has nothing to clean up and sees code 1.
  try {
    Live().emplace(h, kind);
  } catch (...) {
    Free(h, kind);
    CException::Throw(1, false, kPlaceHandleMemory, kMsgOutOfMemory);
  }
  return h;
}

}  // namespace

// ---- Handles -----------------------------------------------------------------

OpenRecord::OpenRecord(Transaction& transaction, VHandle text, const CTumbler& record,
                       uint32_t level)
    : m_reader(transaction, text), m_tumbler(record), m_level(level) {}

// May be called again on the same object, as the old decoder and bytes are dropped first. Plain
// data is cut to `size` but never padded: with size 100, 120 stored bytes become 100, while 80
// stay 80 and m_size says 80. For compressed data m_size is the size passed in.
void SmartResource::readConstruct(Transaction& transaction, VHandle data, uint32_t size,
                                  bool compressed) {
  std::vector<uint8_t> stored = RecordReader(transaction).Read(data);
  m_coded.reset();
  m_bytes.clear();
  if (compressed) {
    m_coded = std::make_unique<CompressedResourceReader>(std::move(stored), size);
  } else {
    if (stored.size() > size) stored.resize(size);
    m_bytes = std::move(stored);
  }
  m_size = compressed ? size : static_cast<uint32_t>(m_bytes.size());
  m_position = 0;
  m_reading = true;
}

uint16_t SmartResource::read(void* buffer, uint16_t count) {
  if (m_coded) {
    const auto n = static_cast<uint16_t>(m_coded->Read(buffer, count));
    m_position = static_cast<uint32_t>(m_coded->Position());
    return n;
  }
  // The position never passes the end of the bytes, because seek clamps it, so the subtraction
  // cannot wrap. The result is at most `count` and fits 16 bits; at the end it is 0.
  const auto n = static_cast<uint16_t>(std::min<size_t>(count, m_bytes.size() - m_position));
  if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

// Works in 64 bits so that position plus offset cannot overflow. Origin 2 subtracts the offset
// from the end: with size 100, offset 10 leads to 90, and -10 is held at 100. An unknown origin
// leaves the position where it was.
uint32_t SmartResource::seek(int32_t offset, uint16_t origin) {
  const int64_t size = m_size;
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = int64_t{m_position} + offset;
      break;
    case 2:
      target = size - offset;
      break;
    default:
      return m_position;
  }
  target = std::clamp<int64_t>(target, 0, size);
  if (m_coded) {
    // Decoded again from the start to go back; forward where the data
    // ends first, the position stops there.
    if (target < static_cast<int64_t>(m_coded->Position())) m_coded->Rewind();
    // After the possible rewind the decoder stands at or before the target, so the unsigned
    // difference does not wrap.
    m_coded->Skip(static_cast<uint64_t>(target) - m_coded->Position());
    m_position = static_cast<uint32_t>(m_coded->Position());
  } else {
    m_position = static_cast<uint32_t>(target);
  }
  return m_position;
}

bool IsLiveDerivedHandle(const void* handle) {
  return Live().count(static_cast<HNDLCORPUS*>(const_cast<void*>(handle))) != 0;
}

// Takes over `record` at once: when no handle can be made the record is deleted here, so the
// caller must not free it after an exception. The resource and set versions follow the same rule.
HNDLRECORD* NewRecordHandle(const HNDLCORPUS& connection, OpenRecord* record) {
  auto* h = new (std::nothrow) HNDLRECORD;
  if (!h) {
    delete record;
    CException::Throw(1, false, kPlaceHandleMemory, kMsgOutOfMemory);
  }
  CopyConnection(*h, connection);
  h->record = record;
  return Registered(h, kRecordHandle);
}

HNDLRESOURCE* NewResourceHandle(const HNDLCORPUS& connection, SmartResource* resource) {
  auto* h = new (std::nothrow) HNDLRESOURCE;
  if (!h) {
    delete resource;
    CException::Throw(1, false, kPlaceHandleMemory, kMsgOutOfMemory);
  }
  CopyConnection(*h, connection);
  h->resource = resource;
  Registered(h, kResourceHandle);
  // The handle joins the open list only after the live table has accepted it.
  if (h->manager) h->manager->List(kOpenResources).prepend(h);
  return h;
}

HNDLSET* NewSetHandle(const HNDLCORPUS& connection, View* view) {
  auto* h = new (std::nothrow) HNDLSET;
  if (!h) {
    delete view;
    CException::Throw(1, false, kPlaceHandleMemory, kMsgOutOfMemory);
  }
  CopyConnection(*h, connection);
  h->view = view;
  return Registered(h, kSetHandle);
}

// The stored kind is checked before the cast, so a live record handle asked for as a set gives
// null, just as an unknown pointer does.
HNDLSET* LiveSetHandle(const void* handle) {
  auto it = Live().find(static_cast<HNDLCORPUS*>(const_cast<void*>(handle)));
  return it != Live().end() && it->second == kSetHandle ? static_cast<HNDLSET*>(it->first)
                                                        : nullptr;
}

HNDLRECORD* LiveRecordHandle(const void* handle) {
  auto it = Live().find(static_cast<HNDLCORPUS*>(const_cast<void*>(handle)));
  return it != Live().end() && it->second == kRecordHandle ? static_cast<HNDLRECORD*>(it->first)
                                                           : nullptr;
}

HNDLRESOURCE* LiveResourceHandle(const void* handle) {
  auto it = Live().find(static_cast<HNDLCORPUS*>(const_cast<void*>(handle)));
  return it != Live().end() && it->second == kResourceHandle ? static_cast<HNDLRESOURCE*>(it->first)
                                                             : nullptr;
}

// A pointer the table does not hold is ignored without being read.
void FreeDerivedHandle(HNDLCORPUS* handle) {
  auto it = Live().find(handle);
  if (it == Live().end()) return;
  const HandleKind kind = it->second;
  Live().erase(it);
  Free(handle, kind);
}

void ReleaseDerivedHandles(CorpusManager* manager) {
  auto& live = Live();
  for (auto it = live.begin(); it != live.end();) {
    HNDLCORPUS* h = it->first;
    const HandleKind kind = it->second;
    if (h->manager != manager) {
      ++it;
      continue;
    }
    // The handle and its kind were copied out above because erase destroys the entry. Erase also
    // returns the next position, which keeps the loop valid.
    it = live.erase(it);
    Free(h, kind);
  }
}

// ---- Message texts and tumblers ------------------------------------------------

CTumbler TumblerFromMessage(const void* message) {
  // The message holds a 16-bit depth and then one 32-bit number a level, so level i starts at byte
  // 2 + 4 * i, level 2 at byte 10.
  if (!message) CException::Throw(1, false, kPlaceMessageTumbler, kMsgNotUsable);
  const auto* p = static_cast<const uint8_t*>(message);
  const uint16_t depth = DecodeFixed16(p);
  if (depth > CTumbler::kMaxDepth)
    CException::Throw(1, false, kPlaceMessageTumbler, kMsgTumblerTooDeep, depth);
  // The tumbler is built through its compressed form: the depth, then
  // each level.
  uint8_t compressed[1 + 5 * CTumbler::kMaxDepth];
  // The depth check above also bounds this buffer, which has one byte for the depth and room for
  // five a level.
  compressed[0] = static_cast<uint8_t>(depth);
  size_t n = 1;
  for (uint16_t i = 0; i < depth; ++i) n += Compress(DecodeFixed32(p + 2 + 4 * i), compressed + n);
  CTumbler t;
  t.Decompress(compressed, compressed + n);
  return t;
}

// The caller's buffer must hold 2 + 4 * depth bytes, 14 for a tumbler of three levels.
void TumblerToMessage(const CTumbler& tumbler, void* message) {
  if (!message) CException::Throw(1, false, kPlaceMessageTumbler, kMsgNotUsable);
  auto* p = static_cast<uint8_t*>(message);
  EncodeFixed16(p, tumbler.Depth());
  for (uint16_t i = 0; i < tumbler.Depth(); ++i) EncodeFixed32(p + 2 + 4 * i, tumbler.Level(i));
}

// Null and the pointer value -1 both count as no text. At most `limit` bytes are looked at, so the
// text needs no zero within them.
std::string MessageText(const char* text, size_t limit) {
  if (!text || text == reinterpret_cast<const char*>(-1)) return {};
  return std::string(text, strnlen(text, limit));
}

// A given start wins; otherwise the pattern's part before its first wildcard is used. Going
// backward it is filled with 0xFF to 127 bytes so that it sorts after the names with that prefix:
// "ab*" gives "ab" forward, and "ab" with 125 such bytes backward.
std::string ListStart(const char* start, const std::string& pattern, bool forward) {
  const std::string given = MessageText(start, 128);
  if (!given.empty()) return given;
  std::string prefix = pattern.substr(0, pattern.find_first_of("?*"));
  if (!forward && prefix.size() < 127) prefix.append(127 - prefix.size(), '\xFF');
  return prefix;
}

// The language resource comes first and the English words stand in when it has no string. A number
// not listed gives "text field".
std::string CommonWord(unsigned word) {
  char text[64];
  if (TryGetLanguageResourceString(word, text, sizeof text)) return text;
  switch (word) {
    case kMsgWordLevel:
      return "level";
    case kMsgWordResource:
      return "resource";
    case kMsgWordField:
      return "field";
    case kMsgWordRecord:
      return "record";
    case kMsgWordUser:
      return "user";
    case kMsgWordUserOrGroup:
      return "user or group";
    case kMsgWordTerm:
      return "term";
    default:
      return "text field";
  }
}

void ThrowNotFound(uint16_t code, uint16_t place, unsigned word) {
  const std::string text = CommonWord(word);
  CException::Throw(code, false, place, kMsgNotFound, text.c_str());
}

const LanguageInfo& Language(const CorpusManager& manager) {
  // Raises here so that callers get a reference and need no null check of their own.
  if (!manager.Language()) CException::Throw(1, false, kPlaceNoTables, kMsgNoGoWords);
  return *manager.Language();
}

const CompTable& GoWords(const CorpusManager& manager) {
  if (!manager.GoWords()) CException::Throw(1, false, kPlaceNoTables, kMsgNoGoWords);
  return *manager.GoWords();
}

// ---- Reading through the messages ----------------------------------------------

namespace {

// Gives up after a view stayed stale through every run.
uint16_t StaleForGood(uint16_t place) {
  char text[CException::kTextSize + 1];
  CException::SetErrorString(text, 7, false, place, kMsgChangedOnDisk);
  char* last = AEGETLASTERROR();
  std::strncpy(last, text, CException::kTextSize);
  // strncpy writes no zero when the text fills the whole length, so one is set by hand.
  last[CException::kTextSize] = 0;
  return 7;
}

void CloseHandle(uint16_t code, uint16_t length, void* handle) {
  AEMSG_CLOSE close{};
  close.head.length = length;
  close.head.handle = handle;
  // The failure being reported keeps its text.
  char* last = AEGETLASTERROR();
  char kept[1024];
  std::strncpy(kept, last, sizeof kept - 1);
  kept[sizeof kept - 1] = 0;
  PostAMessage(code, &close);
  // Posting the close may overwrite the error text, so the saved one goes back into the buffer it
  // came from. The code of the close itself is not looked at.
  std::strcpy(last, kept);
}

}  // namespace

size_t RecordContent::Size() const {
  size_t n = 0;
  for (const auto& p : pieces) n += p.size();
  return n;
}

uint16_t ReadRecordContent(void* connection, const void* tumbler, RecordContent& content) {
  for (int run = 1;; ++run) {
    // Each run starts empty, so pieces read before a change on disk are not mixed with pieces read
    // after it.
    content = RecordContent();
    AEMSG_RECORDOPEN open{};
    open.head.length = 30;
    open.head.handle = connection;
    open.tumbler = tumbler;
    uint16_t code = PostAMessage(0x706, &open);
    if (code == 0) {
      content.version = open.version;
      content.level = open.levelId;
      for (;;) {
        std::vector<uint8_t> piece(kContentPiece);
        AEMSG_READ read{};
        read.head.length = 18;
        read.head.handle = open.record;
        read.buffer = piece.data();
        read.size = kContentPiece;
        code = PostAMessage(0x708, &read);
        // Leaves the pieces read so far in `content`. With a code other than 0 or 7 they are
        // returned as they are, so a caller must check the code before using them.
        if (code) break;
        piece.resize(read.size);
        content.pieces.push_back(std::move(piece));
        // A piece that is not full marks the end. Content of two and a half pieces takes three
        // reads; content of exactly two takes a third that brings 0 bytes and adds an empty piece.
        if (read.size < kContentPiece) break;
      }
      // Closed after a failed read too, or each new run would leave another open handle behind.
      CloseHandle(0x700, 14, open.record);
    }
    if (code != 7) return code;
    if (run >= CorpusManager::kRetryLimit) {
      content = RecordContent();
      return StaleForGood(kPlaceContentRetries);
    }
  }
}

// Makes a single read, so a resource longer than `limit` is cut there. On failure `out` is empty.
uint16_t ReadResourceContent(void* connection, uint32_t id, uint16_t limit,
                             std::vector<uint8_t>& out) {
  for (int run = 1;; ++run) {
    out.clear();
    AEMSG_RESOURCEOPEN open{};
    open.head.length = 28;
    open.head.handle = connection;
    open.id = id;
    uint16_t code = PostAMessage(0x808, &open);
    if (code == 0) {
      out.resize(limit);
      AEMSG_READ read{};
      read.head.length = 18;
      read.head.handle = open.resource;
      read.buffer = out.data();
      read.size = limit;
      code = PostAMessage(0x809, &read);
      out.resize(code ? 0 : read.size);
      CloseHandle(0x800, 12, open.resource);
    }
    if (code != 7) return code;
    if (run >= CorpusManager::kRetryLimit) {
      out.clear();
      return StaleForGood(kPlaceContentRetries);
    }
  }
}

// ---- Set algebra -----------------------------------------------------------------

SetStream SetUnion(const SetStream& a, const SetStream& b) {
  // An empty stream is the empty set, so the other one is the union as it stands and no merge is
  // needed.
  if (a.empty()) return b;
  if (b.empty()) return a;
  SetCursor x(a.data(), a.size()), y(b.data(), b.size());
  SetWriter out;
  SetConstruct(kSetUnion, x, y, out);
  return out.Flush();
}

bool ProgressStopped(AsyncQueryInfo* progress) {
  if (!progress) return false;
  // The status is tested once in 256 steps, at 0, 256, 512 and so on, to keep the check cheap
  // inside loops. Once it is not 0 it is not tested again and the answer stays true. A null
  // `progress` never stops the work.
  if ((progress->m_steps & 0xFF) == 0 && progress->m_status == 0) progress->TestStatus();
  ++progress->m_steps;
  return progress->m_status != 0;
}

// ---- The connection's stores and language ------------------------------------------

Stores ConnectionStores(const CorpusManager& manager) {
  // Entry i is the transaction of index i, and the last index counts too: a LastIndex of 2 gives
  // three entries.
  Stores stores(manager.LastIndex() + 1u, nullptr);
  for (size_t i = 0; i < stores.size(); ++i)
    stores[i] = manager.GetTransaction(static_cast<int>(i));
  return stores;
}

CaseTables ConnectionCase(const CorpusManager& manager) {
  const LanguageInfo* lang = manager.Language();
  if (!lang) return PlainCase();
  // The tables are filled by value, so they stay usable without the manager's language.
  CaseTables c;
  for (int i = 0; i < 256; ++i) {
    c.lower[i] = lang->Lower(static_cast<uint8_t>(i));
    c.upper[i] = lang->Upper(static_cast<uint8_t>(i));
  }
  return c;
}

ListLanguage ConnectionListLanguage(const CorpusManager&, const CaseTables& cases) {
  ListLanguage l;
  // Keeps a pointer to the caller's tables, so `cases` must outlive the result.
  l.cases = &cases;
  return l;
}

std::string IndexForm(const CorpusManager& manager, const std::string& text) {
  const LanguageInfo* lang = manager.Language();
  if (!lang || lang->IsAscii()) {
    std::string out = text;
    const CaseTables c = ConnectionCase(manager);
    // The cast to uint8_t matters where char is signed: byte 0xE9 would otherwise be index -23,
    // before the start of the table.
    for (char& ch : out) ch = static_cast<char>(c.lower[static_cast<uint8_t>(ch)]);
    return out;
  }
  char key[512];
  lang->langOriginal2Normalized(text.c_str(), key, sizeof key);
  return key;
}

}  // namespace v3
