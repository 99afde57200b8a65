// Records and AIF streams: records written element by element into the
// server's record stream, AIF writers over a caller's writer record, the
// replay of stored bytes, and the records of a corpus or a binder as stored
// bytes. Binders live here too, since a record listing reads through one.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crpmgr/library.h"

using namespace crpmgr;

namespace {

// Page description used where no query narrows the listing: by LastRecord, by CRP_READRECORDSA
// without a binder and by CRP_CREATEBINDERA.
constexpr char kWholeText[] = "[include: [fulltext]]";
// The default page of a binder with a query: its hits, each record whole.
constexpr char kHitsText[] = "[include: [hitrecords][fulltext]]";

// Carries the bytes of a record's AIF writer to the server. The server's text is kept in the
// record, since the writer learns just that its sink failed; CRP_WRITERECORDA and CRP_CLOSERECORD
// prefer this text to the writer's.
bool RecordSink(void* context, const void* bytes, uint16_t count) {
  auto* record = static_cast<Record*>(context);
  uint32_t revision = 0;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  if (record->corpus->api->SRV_WRITERECORD(record->srv, bytes, count, &revision, error) != 0) {
    record->failure = error;
    return false;
  }
  return true;
}

// Carries the bytes of a free-standing AIF writer to the caller's write procedure, where 0 means
// failure.
bool WriterSink(void* context, const void* bytes, uint16_t count) {
  auto* target = static_cast<tagCRPWRITE*>(context);
  return target->write(target, bytes, count) != 0;
}

// The id of the corpus's last record, the null id when it has none.
uint16_t LastRecord(Corpus* corpus, tagCRPID* id) {
  *id = tagCRPID{};
  // Finds the last record by opening a temporary binder over the whole corpus and counting its
  // records. With 12 records it asks for the id at position 11. In an empty corpus the id stays
  // null and the result is still 0.
  ServerApi* s = corpus->api;
  SRVPAGE* page = nullptr;
  SRVBINDER* binder = nullptr;
  uint32_t revision = 0;
  const char* description = kWholeText;
  uint16_t rc = s->SRV_CREATEBINDER(corpus->srv, nullptr, 1, &description, nullptr, 0, &page,
                                    &binder, &revision, ErrorBuffer());
  if (rc) return rc;
  SRVCOUNTS counts{};
  counts.size = sizeof counts;
  rc = s->SRV_GETCOUNT(page, &counts, &revision, ErrorBuffer());
  if (rc == 0 && counts.viewRecords > 0) {
    rc = s->SRV_GETRECORDID(page, counts.viewRecords - 1, id, &revision, ErrorBuffer());
  }
  // Reached whether or not the count and the id could be read, so the temporary binder does not
  // stay open.
  s->SRV_DESTROYBINDER(binder);
  return rc;
}

// Both a missing id and one whose four parts are all zero count as null, so callers can pass
// either to mean no id.
bool IsNull(const tagCRPID* id) {
  return !id || (id->part[0] | id->part[1] | id->part[2] | id->part[3]) == 0;
}

// Gathers the pieces of a page read into whole records. The records are
// handed to the caller only after the server's read has returned, so that
// the caller's procedure may call the library (and the server) again.
struct Gather {
  struct One {
    tagCRPID id;
    std::string bytes;
  };
  std::vector<One> records;

  static uint16_t Piece(intptr_t data, const tagCRPID* record, const void* piece,
                        uint32_t count) {
    auto* self = reinterpret_cast<Gather*>(data);
    // A piece belongs to the last record when the ids match, and otherwise begins a new one.
    // Pieces for A, A, B give two records. This relies on the pieces of a record arriving one
    // after another.
    if (self->records.empty() ||
        std::memcmp(&self->records.back().id, record, sizeof *record) != 0) {
      self->records.push_back({*record, {}});
    }
    self->records.back().bytes.append(static_cast<const char*>(piece), count);
    return 1;  // the version-3 server stops at 0
  }
};

// Records read from a page at a time.
constexpr uint32_t kRecordsAtATime = 64;

// The server's `data` is the address of the Binder, given when the binder was created. That
// address stays good when ownership moves into the table, because the object itself does not move.
void PageNotice(intptr_t data, SRVPAGE*, uint32_t code, uint32_t position, uint32_t count) {
  auto* binder = reinterpret_cast<Binder*>(data);
  if (binder->callback) {
    binder->callback(binder->context, static_cast<uint16_t>(code), position, count);
  }
}

}  // namespace

extern "C" {

uint16_t CRP_CREATERECORD(HCRPCORPUS handle, const tagCRPID* after, uint32_t, uint32_t,
                          HCRPRECORD* record) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(record, "record pointer")) return 1;
  *record = nullptr;
  if (const uint16_t refused = MayChange(corpus)) return refused;
  tagCRPID place{};
  // The place is the caller's record if given, then the last record created through this corpus,
  // and LastRecord as the last resort. Remembering the last one spares a binder over the whole
  // corpus for each record appended.
  if (!IsNull(after)) {
    place = *after;
  } else if (!IsNull(&corpus->lastRecord)) {
    place = corpus->lastRecord;
  } else if (const uint16_t rc = LastRecord(corpus, &place)) {
    return rc;
  }
  std::unique_ptr<Record> made(new Record);
  // The writer keeps the record's address as its sink context, so the Record must stay where it
  // is. Moving the owning pointer into the table does not change that. Both are made before the
  // server's record, so a lack of memory leaves nothing open there.
  if (made) made->writer.reset(new CAifWriter(&RecordSink, made.get(), true));
  if (!made || !made->writer) return Fail(1, "There is no memory for another record.");
  made->corpus = corpus;
  uint32_t position = 0, revision = 0;
  const uint16_t rc = corpus->api->SRV_CREATERECORD(corpus->srv, nullptr, &place, nullptr, &position,
                                                 &made->srv, &revision, ErrorBuffer());
  if (rc) return rc;
  Record* raw = made.get();
  Records().Add(std::move(made));
  corpus->records.insert(raw);
  corpus->modified = true;
  *record = Records().HandleOf<HCRPRECORD>(raw);
  return 0;
}

uint16_t CRP_WRITERECORDA(HCRPRECORD handle, uint16_t type, uintptr_t data, uintptr_t value) {
  plat::EntryGuard guard;
  Record* record = LiveRecord(handle);
  if (!record) return 1;
  // The level is noted here because the server wants it when the record is closed. The last level
  // written wins, and a zero `data` clears it. The element goes to the writer as well.
  if (type == CRPAIF_LEVEL) record->level = data ? *reinterpret_cast<const tagCRPID*>(data) : tagCRPID{};
  std::string error;
  if (!record->writer->Write(type, data, value, &error)) {
    return Fail(1, record->failure.empty() ? error : record->failure);
  }
  return 0;
}

uint16_t CRP_CLOSERECORD(HCRPRECORD handle, tagCRPID* id) {
  plat::EntryGuard guard;
  Record* record = LiveRecord(handle);
  if (!record) return 1;
  Corpus* corpus = record->corpus;
  ServerApi* s = corpus->api;
  std::string error;
  // Must come before the server's record is closed, since the writer may still have bytes to send
  // through RecordSink.
  const bool written = record->writer->Finish(&error);
  tagCRPID level = record->level;
  tagCRPID made{};
  // Closed even when the writer failed, so the server's record is not left open. A record without
  // a level passes null instead of a zero id.
  s->SRV_CLOSERECORD(record->srv, IsNull(&level) ? nullptr : &level, &made);
  corpus->records.erase(record);
  // Copied out because Remove deletes the record and its text with it.
  const std::string failure = record->failure;
  Records().Remove(record);
  if (!written) return Fail(1, failure.empty() ? error : failure);
  // The server reports a failed close at the next call on the corpus.
  uint32_t revision = 0;
  const uint16_t rc = s->SRV_GETOPTIONS(corpus->srv, nullptr, nullptr, &revision, ErrorBuffer());
  if (rc) return rc;
  // Set after both checks, so a failed record never becomes the place after which the next one
  // goes.
  corpus->lastRecord = made;
  if (id) *id = made;
  return 0;
}

// Starts a writer over the caller's own record. The target is kept by address, not copied, so it
// must live until CRP_ENDWRITEAIF.
uint16_t CRP_BEGINWRITEAIF(tagCRPWRITE* target, HCRPAIFWRITER* aif) {
  plat::EntryGuard guard;
  if (!Given(target, "writer record") || !Given(aif, "writer pointer")) return 1;
  *aif = nullptr;
  if (!target->write) return Fail(1, "The writer record has no write procedure.");
  auto made = std::make_unique<AifWriter>();
  made->target = target;
  made->writer = std::make_unique<CAifWriter>(&WriterSink, target, false);
  *aif = AifWriters().HandleOf<HCRPAIFWRITER>(AifWriters().Add(std::move(made)));
  return 0;
}

// A failed write leaves the handle live, so the caller still has to end the writer.
uint16_t CRP_WRITEAIF(HCRPAIFWRITER handle, uint16_t type, uintptr_t data, uintptr_t value) {
  plat::EntryGuard guard;
  AifWriter* aif = AifWriters().Get(handle);
  if (!aif) return Fail(1, "The AIF writer handle is not valid.");
  std::string error;
  if (!aif->writer->Write(type, data, value, &error)) {
    return Fail(1, error);
  }
  return 0;
}

uint16_t CRP_ENDWRITEAIF(HCRPAIFWRITER handle) {
  plat::EntryGuard guard;
  AifWriter* aif = AifWriters().Get(handle);
  if (!aif) return Fail(1, "The AIF writer handle is not valid.");
  std::string error;
  // The writer is finished before Remove deletes it, and the handle is gone even if finishing
  // failed.
  const bool ok = aif->writer->Finish(&error);
  AifWriters().Remove(aif);
  return ok ? 0 : Fail(1, error);
}

uint16_t CRP_READAIF(tagCRPREAD* source, CRP_AIFPROC proc, void* context) {
  plat::EntryGuard guard;
  if (!Given(source, "source record") || !Given(reinterpret_cast<const void*>(proc), "element procedure")) return 1;
  if (!source->read) return Fail(1, "The source record has no read procedure.");
  // The whole source first: its procedure may read a corpus object, which
  // takes the entry lock again.
  std::string bytes;
  char buffer[4096];
  for (;;) {
    // A return of 0 ends the source. One of 10000 bytes may come as 4096, 4096, 1808 and 0. A
    // count above the buffer's size is cut down, so nothing past the buffer is appended.
    const uint16_t n = source->read(source, buffer, sizeof buffer);
    if (n == 0) break;
    bytes.append(buffer, n > sizeof buffer ? sizeof buffer : n);
  }
  std::string error;
  if (!AifReplay(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), proc, context,
                 &error)) {
    return Fail(1, error);
  }
  return 0;
}

uint16_t CRP_READRECORDSA(HCRPCORPUS handle, HCRPBINDER binderHandle, CRP_RECORDBYTESPROC proc,
                          void* context) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(reinterpret_cast<const void*>(proc), "record procedure")) return 1;
  // Handing out records is an export, whatever the caller checked.
  if ((corpus->rights & CRP_RIGHT_EXPORT) == 0) {
    return Fail(CRP_ERR_REFUSED, "The session's rights on the corpus do not allow an export.");
  }
  if (binderHandle && !Binders().Live(binderHandle)) {
    return Fail(1, "The binder handle is not valid.");
  }
  ServerApi* s = corpus->api;
  uint32_t revision = 0;
  SRVPAGE* page = nullptr;
  // Stays null when the caller brings a binder, so the end of the function destroys just a binder
  // made here.
  SRVBINDER* own = nullptr;
  if (binderHandle) {
    Binder* binder = Binders().Get(binderHandle);
    // The page is about to be used with this corpus's server, so a binder from another corpus must
    // not get through.
    if (binder->corpus != corpus) return Fail(1, "The binder belongs to another corpus.");
    page = binder->page;
  } else {
    const char* description = kWholeText;
    const uint16_t rc = s->SRV_CREATEBINDER(corpus->srv, nullptr, 1, &description, nullptr, 0,
                                            &page, &own, &revision, ErrorBuffer());
    if (rc) return rc;
  }
  SRVCOUNTS counts{};
  counts.size = sizeof counts;
  uint16_t rc = s->SRV_GETCOUNT(page, &counts, &revision, ErrorBuffer());
  bool going = true;
  for (uint32_t first = 0; rc == 0 && going && first < counts.viewRecords;
       first += kRecordsAtATime) {
    Gather gather;
    // The last batch takes what is left: 150 records are read as 64, 64 and 22.
    const uint32_t count = std::min(kRecordsAtATime, counts.viewRecords - first);
    rc = s->SRV_READPAGERECORDS(page, first, count, 0, &Gather::Piece,
                                reinterpret_cast<intptr_t>(&gather), &revision, ErrorBuffer());
    for (size_t i = 0; rc == 0 && going && i < gather.records.size(); ++i) {
      const Gather::One& one = gather.records[i];
      // A return of 0 from the procedure stops both loops, and the call still succeeds. The bytes
      // belong to the current batch, so the procedure must copy what it wants to keep.
      going = proc(context, &one.id, one.bytes.data(), static_cast<uint32_t>(one.bytes.size())) != 0;
    }
  }
  if (own) s->SRV_DESTROYBINDER(own);
  return rc;
}

// Opens a binder, with a query or over the whole corpus, and passes its notices to the caller's
// procedure. Null and empty strings are treated alike for the query and the description; without a
// description the page shows hits for a query and all records otherwise.
uint16_t CRP_CREATEBINDERA(HCRPCORPUS handle, const char* query, uint32_t, uint32_t,
                           CRP_BINDERPROC callback, uintptr_t context, const char* description,
                           void*, HCRPBINDER* binder) {
  plat::EntryGuard guard;
  Corpus* corpus = LiveCorpus(handle);
  if (!corpus || !Given(binder, "binder pointer")) return 1;
  *binder = nullptr;
  auto made = std::make_unique<Binder>();
  made->corpus = corpus;
  made->callback = callback;
  made->context = context;
  const bool queried = query && *query;
  const char* page = description && *description ? description : queried ? kHitsText : kWholeText;
  uint32_t revision = 0;
  const uint16_t rc = corpus->api->SRV_CREATEBINDER(
      corpus->srv, queried ? query : nullptr, 1, &page, &PageNotice,
      reinterpret_cast<intptr_t>(made.get()), &made->page, &made->srv, &revision, ErrorBuffer());
  if (rc) return rc;
  Binder* raw = Binders().Add(std::move(made));
  corpus->binders.insert(raw);
  *binder = Binders().HandleOf<HCRPBINDER>(raw);
  return 0;
}

uint16_t CRP_DESTROYBINDER(HCRPBINDER handle) {
  plat::EntryGuard guard;
  if (!Server()) return 1;
  Binder* binder = Binders().Get(handle);
  if (!binder) return Fail(1, "The binder handle is not valid.");
  // The server's binder goes first, since it holds the Binder's address for its notices and Remove
  // deletes that object.
  binder->corpus->api->SRV_DESTROYBINDER(binder->srv);
  binder->corpus->binders.erase(binder);
  Binders().Remove(binder);
  return 0;
}

}  // extern "C"
