// Exporting the records of the import benchmark's corpus (the installed
// manual pages rendered to plain text: per section a heading record at the
// level "Section", then one record per page at the level "Page", headed by
// the page's name) through the plain-text writer into one text file; beside
// selecting the same texts from SQLite and writing them with stdio. One run
// prints time ours / time peer and the heap allocations and frees per
// exported record.
//
//   export_bench [records, default 10000] [work folder]
//
// The rendered pages are cached in the work folder (default
// /tmp/arbor-import-bench, the import benchmark's), so a second run does
// not render again; when they make fewer records than asked for, they are
// taken again from the first.
#include <dlfcn.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crpflt.h"
#include "crpmgr.h"
#include "server4/server/manpages_benchutil.h"
#include "tools/usage.h"

// Every allocation and free of the process while `g_counting` is set, the
// libraries' included: malloc and free are taken over here, in the program.
namespace {
// The counters are atomic because the hooks below can run on whatever thread allocates. Relaxed
// order is enough in the hooks, since the counts guard no other data.
std::atomic<bool> g_counting{false};
// Counts calls to malloc, calloc and realloc, while g_frees counts only calls to free with a
// block. A block grown twice by realloc and then freed adds three allocations and one free, so the
// two totals need not match even when nothing leaks.
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};
}  // namespace
// glibc's own entry points under their internal names. The replacements must forward to these:
// calling malloc from inside malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
// Nothing in the hooks may allocate, or they would enter themselves; they touch only the atomics
// and then forward. The call is counted before its result is known, so a failed request counts
// too.
extern "C" void* malloc(size_t size) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
// One call counts as one allocation, whether the block moves or grows in place, and no free is
// counted for the old block.
extern "C" void* realloc(void* block, size_t size) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
// Freeing null does nothing, so it is left out of the count but still forwarded.
extern "C" void free(void* block) {
  if (block && g_counting.load(std::memory_order_relaxed))
    g_frees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(block);
}

namespace {

using manbench::Clock;
using manbench::Seconds;

// Handles of the two libraries, set by main with dlopen. Entry reads them, so both must be set
// before the first CALL.
void* g_crp = nullptr;
void* g_flt = nullptr;

// Looks the name up in g_crp first and in g_flt second, so a name found through both resolves to
// the first. A missing entry point ends the process with status 2, which is why callers use the
// result without testing it.
template <typename F>
F Entry(const char* name) {
  void* f = dlsym(g_crp, name);
  if (!f) f = dlsym(g_flt, name);
  if (!f) {
    std::fprintf(stderr, "export_bench: no entry point %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(f);
}
// Takes the pointer type from the header's declaration and the address from dlsym. decltype does
// not evaluate its operand, so the program needs no link-time reference to the function. Each use
// looks the name up again; code that calls an entry often keeps the pointer, as `write` does
// below.
#define CALL(name) Entry<decltype(&name)>(#name)

// The paragraphs of a document's body: its lines.
template <typename Each>
void Paragraphs(const std::string& body, Each each) {
  // The pieces point into `body` and carry no terminator, so `each` must go by the length.
  // "ab\n\nc" yields "ab", an empty piece and "c". A newline at the very end adds no empty piece
  // after it, and an empty body yields nothing.
  size_t from = 0;
  while (from < body.size()) {
    size_t to = body.find('\n', from);
    if (to == std::string::npos) to = body.size();
    each(body.data() + from, to - from);
    from = to + 1;
  }
}

// The corpus the import writes for these documents: per record its level,
// its heading as heading text, then its paragraphs.
bool BuildCorpus(const std::vector<manbench::Document>& docs, const std::string& path) {
  HCRPSESSION session = nullptr;
  HCRPCORPUS corpus = nullptr;
  // The work folder outlives a run, so the corpus of an earlier run is removed before a new one is
  // created at the same path.
  std::filesystem::remove(path);
  if (CALL(CRP_CREATESESSION)(&session) != 0 ||
      CALL(CRP_CREATECORPUSA)(session, path.c_str(), nullptr, &corpus) != 0)
    return false;
  char normal[CRP_NAME_SIZE] = {};
  // The level found under this id serves as the template: its name and its style, paragraph and
  // character formats are read once and handed to both new levels, so "Section" and "Page" differ
  // only in name.
  static const tagCRPID kNormal = {};
  tagCRPSTYLE style = {};
  style.size = CRP_STYLE_SIZE;
  tagCRPPARA para = {};
  para.size = sizeof para;
  tagCRPCHARA chara = {};
  chara.size = sizeof chara;
  tagCRPID section = {}, page = {};
  if (CALL(CRP_GETLEVELNAMEA)(corpus, &kNormal, normal) != 0 ||
      CALL(CRP_READLEVELA)(corpus, &kNormal, &style, &para, &chara) != 0 ||
      CALL(CRP_ADDLEVELA)(corpus, "Section", normal, &style, &para, &chara, 0, 0, &section) != 0 ||
      CALL(CRP_ADDLEVELA)(corpus, "Page", normal, &style, &para, &chara, 0, 0, &page) != 0)
    return false;
  auto write = CALL(CRP_WRITERECORDA);
  // Sends a text in pieces of at most 512 bytes: 1200 bytes go out as 512, 512 and 176. An empty
  // text sends no element at all.
  auto text = [&](HCRPRECORD record, const char* p, size_t n) {
    for (size_t done = 0; done < n;) {
      const size_t piece = n - done < 512 ? n - done : 512;
      write(record, CRPAIF_TEXT, reinterpret_cast<uintptr_t>(p + done), piece);
      done += piece;
    }
  };
  // Id of the record closed last. CRP_CLOSERECORD stores it and the next CRP_CREATERECORD receives
  // it, which ties each record to its predecessor in the order of `docs`.
  tagCRPID last = {};
  for (const manbench::Document& d : docs) {
    HCRPRECORD record = nullptr;
    if (CALL(CRP_CREATERECORD)(corpus, &last, 0, 0, &record) != 0) return false;
    // The element's argument is the address of the level's id, so `section` and `page` have to
    // stay alive while records are written.
    write(record, CRPAIF_LEVEL, reinterpret_cast<uintptr_t>(d.sectionHeading ? &section : &page),
          0);
    // The 1 and the 0 bracket the heading text. The heading is switched off before its paragraph
    // ends, so the body that follows is not heading text.
    write(record, CRPAIF_HEADING, 1, 0);
    text(record, d.heading.data(), d.heading.size());
    write(record, CRPAIF_HEADING, 0, 0);
    write(record, CRPAIF_PARAEND, 0, 0);
    // An empty line sends no text but still ends a paragraph, so blank lines of a page survive as
    // empty paragraphs.
    Paragraphs(d.body, [&](const char* p, size_t n) {
      text(record, p, n);
      write(record, CRPAIF_PARAEND, 0, 0);
    });
    if (CALL(CRP_CLOSERECORD)(record, &last) != 0) return false;
  }
  // The result is kept first so that the corpus and the session are closed whether or not the
  // commit succeeded.
  const bool ok = CALL(CRP_COMMIT)(corpus) == 0;
  CALL(CRP_CLOSECORPUS)(corpus);
  CALL(CRP_DESTROYSESSION)(session);
  return ok;
}

// Figures of one measured pass. ExportOurs fills two of these: the whole export sets `bytes` and
// leaves the replay fields at zero, while the pass from memory sets the replay fields and leaves
// `bytes` at zero.
struct Ours {
  double seconds = 0;
  size_t records = 0;
  uint64_t allocations = 0;
  uint64_t frees = 0;
  uintmax_t bytes = 0;
  uint64_t replayAllocations = 0;  // of the client library's replay alone
  uint64_t replayFrees = 0;
};

// Context that carries a record's stored bytes to an element receiver. `proc` and `reader` are
// filled through their addresses by CRPFLT_FROMCRPAPITOFILTERA, so that call must succeed before
// Record runs.
struct Replay {
  PFN_CRPFLT_EXPORTELEMENTPROC proc;
  void* reader;
  decltype(&CRP_READAIF) readAif;
  size_t records = 0;
  // Hands out the next bytes of the record and moves the source on. With 10 bytes left and a count
  // of 4, successive calls return 4, 4, 2 and then 0. The count has 16 bits, so the smaller value
  // always fits the return type.
  static uint16_t Read(tagCRPREAD* source, void* buffer, uint16_t count) {
    const uint32_t n =
        count < source->source.memory.remaining ? count : source->source.memory.remaining;
    std::memcpy(buffer, source->source.memory.next, n);
    source->source.memory.next += n;
    source->source.memory.remaining -= n;
    return static_cast<uint16_t>(n);
  }
  // Has the form CRP_READRECORDSA calls back with and is also called directly for stored records.
  // readAif pulls the bytes through Read and passes the elements to `proc`; the closing CRPAIF_END
  // is sent here, once per record. The id is unused, so direct callers may pass null.
  static int16_t Record(void* context, const tagCRPID*, const void* bytes, uint32_t length) {
    auto* self = static_cast<Replay*>(context);
    tagCRPREAD source = {};
    source.read = Read;
    source.source.memory.next = static_cast<const unsigned char*>(bytes);
    source.source.memory.remaining = length;
    self->readAif(&source, self->proc, self->reader);
    self->proc(self->reader, CRPAIF_END, 0, 0);
    ++self->records;
    return 1;
  }
};

// Ours: the corpus opened, every record replayed into an export session
// through the plain-text writer, the output closed.
bool ExportOurs(const std::string& corpusPath, const std::string& outPath, Ours* ours,
                Ours* filterOnly) {
  HCRPSESSION session = nullptr;
  HCRPCORPUS corpus = nullptr;
  tagTOOLSESSION* tool = nullptr;
  const std::string writerLibrary = manbench::ProgramDir() + "/plaintext_writer.so";
  void* tools = dlopen(writerLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto registerEntry =
      tools ? reinterpret_cast<PFN_ARBORTOOLS_REGISTERA>(dlsym(tools, "ArborTools_RegisterA"))
            : nullptr;
  // Starting the tool session and registering the writer come before the counters are switched on,
  // so neither is part of the figures.
  if (CALL(CRPFLT_BEGINTOOLSESSION)(0, nullptr, 0, &tool) != 0 || !registerEntry ||
      registerEntry(tool, 0, writerLibrary.c_str(), CALL(CRPFLT_REGISTERTOOLSA)) != 0) {
    std::fprintf(stderr, "export_bench: the plain-text writer cannot be registered\n");
    return false;
  }
  // Both counters are cleared before the flag goes up, so the pass starts from zero.
  g_allocations = 0;
  g_frees = 0;
  g_counting = true;
  const auto start = Clock::now();
  // Opening the corpus is inside the timed part, as opening the database is for the peer.
  if (CALL(CRP_CREATESESSION)(&session) != 0 ||
      CALL(CRP_OPENCORPUSA)(session, corpusPath.c_str(), nullptr, &corpus) != 0)
    return false;
  Replay replay{nullptr, nullptr, CALL(CRP_READAIF)};
  tagFLTSESSION* out = nullptr;
  // Fills `replay.proc` and `replay.reader`. From then on each record runs from the corpus through
  // Replay::Record and readAif into the filter's reader. Each later step runs only while `rc` is
  // zero.
  int16_t rc = CALL(CRPFLT_FROMCRPAPITOFILTERA)(tool, "PlainText", nullptr, corpus, &replay.proc,
                                                &replay.reader, &out);
  if (rc == 0) rc = CALL(CRPFLT_OPENOUTPUTFILEA)(out, outPath.c_str());
  if (rc == 0 && CALL(CRP_READRECORDSA)(corpus, nullptr, Replay::Record, &replay) != 0) rc = 1;
  // A session that was handed back is ended even after a failure, but its output is closed only if
  // every step before succeeded.
  if (out) {
    if (rc == 0) rc = CALL(CRPFLT_CLOSEOUTPUTFILE)(out);
    CALL(CRPFLT_ENDFILTERSESSION)(out);
  }
  CALL(CRP_CLOSECORPUS)(corpus);
  CALL(CRP_DESTROYSESSION)(session);
  ours->seconds = Seconds(start);
  g_counting = false;
  ours->allocations = g_allocations;
  ours->frees = g_frees;
  ours->records = replay.records;

  // The filter library's own share: the same records, read beforehand,
  // replayed from memory into a second export.
  std::vector<std::string> stored;
  // Copies each record by its length, so zero bytes inside it are kept and the second pass needs
  // no reads of records from the corpus.
  struct Keep {
    static int16_t Record(void* context, const tagCRPID*, const void* bytes, uint32_t length) {
      static_cast<std::vector<std::string>*>(context)->emplace_back(static_cast<const char*>(bytes),
                                                                    length);
      return 1;
    }
  };
  // Counting is off here, so reading the records into `stored` costs the second pass nothing.
  if (rc == 0 && (CALL(CRP_CREATESESSION)(&session) != 0 ||
                  CALL(CRP_OPENCORPUSA)(session, corpusPath.c_str(), nullptr, &corpus) != 0 ||
                  CALL(CRP_READRECORDSA)(corpus, nullptr, Keep::Record, &stored) != 0))
    rc = 1;
  if (rc == 0) {
    Replay again{nullptr, nullptr, CALL(CRP_READAIF)};
    tagFLTSESSION* second = nullptr;
    g_allocations = 0;
    g_frees = 0;
    g_counting = true;
    const auto from = Clock::now();
    rc = CALL(CRPFLT_FROMCRPAPITOFILTERA)(tool, "PlainText", nullptr, corpus, &again.proc,
                                          &again.reader, &second);
    // A separate file, because the size of the first output is taken only at the end of this
    // function.
    if (rc == 0) rc = CALL(CRPFLT_OPENOUTPUTFILEA)(second, (outPath + ".again").c_str());
    for (size_t i = 0; rc == 0 && i < stored.size(); ++i)
      Replay::Record(&again, nullptr, stored[i].data(), static_cast<uint32_t>(stored[i].size()));
    if (second) {
      if (rc == 0) rc = CALL(CRPFLT_CLOSEOUTPUTFILE)(second);
      CALL(CRPFLT_ENDFILTERSESSION)(second);
    }
    filterOnly->seconds = Seconds(from);
    g_counting = false;
    filterOnly->allocations = g_allocations;
    filterOnly->frees = g_frees;
    filterOnly->records = again.records;
    // What the client library's replay allocates itself: the same records
    // into a procedure that keeps nothing.
    Replay none{[](void*, uint16_t, uintptr_t, uintptr_t) -> int16_t { return 1; }, nullptr,
                CALL(CRP_READAIF)};
    // The same Record path runs again with a receiver that does nothing, so these counts are the
    // part of the previous pass not owed to the filter library or the writer. If that pass shows 5
    // allocations per record and this one 2, those two account for 3.
    g_allocations = 0;
    g_frees = 0;
    g_counting = true;
    for (const std::string& record : stored)
      Replay::Record(&none, nullptr, record.data(), static_cast<uint32_t>(record.size()));
    g_counting = false;
    filterOnly->replayAllocations = g_allocations;
    filterOnly->replayFrees = g_frees;
    CALL(CRP_CLOSECORPUS)(corpus);
    CALL(CRP_DESTROYSESSION)(session);
  }
  CALL(CRPFLT_ENDTOOLSESSION)(tool);
  // The registered writer lives in this library, so it is unloaded only after the tool session has
  // ended.
  if (tools) dlclose(tools);
  std::error_code error;
  // With an error code the call does not throw when the output is missing.
  ours->bytes = std::filesystem::file_size(outPath, error);
  if (rc != 0) std::fprintf(stderr, "export_bench: the export failed (%d)\n", rc);
  return rc == 0;
}

// The peer: the same texts as rows (level, heading, body) of one table,
// selected in order and written to a text file with stdio as the writer
// writes them (heading, blank line, each paragraph and a blank line, a form
// feed line between records).
bool ExportPeer(const std::vector<manbench::Document>& docs, const std::string& dbPath,
                const std::string& outPath, double* seconds) {
  // CREATE TABLE would fail on a database that already holds the table from an earlier run.
  std::filesystem::remove(dbPath);
  sqlite3* db = nullptr;
  if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return false;
  manbench::Exec(db, "CREATE TABLE record(level TEXT, heading TEXT, body TEXT)");
  // One transaction around all inserts; otherwise SQLite would commit every row on its own.
  manbench::Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO record VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (const manbench::Document& d : docs) {
    // SQLITE_STATIC tells SQLite not to copy the text. That holds because the strings belong to
    // `docs`, which does not change during the loop, and all three parameters are bound anew
    // before each step.
    sqlite3_bind_text(insert, 1, d.sectionHeading ? "Section" : "Page", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, d.heading.data(), static_cast<int>(d.heading.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, d.body.data(), static_cast<int>(d.body.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  // The statement goes first, since sqlite3_close refuses to close a connection that still has an
  // open statement.
  sqlite3_finalize(insert);
  manbench::Exec(db, "COMMIT");
  sqlite3_close(db);

  // Timing starts with a fresh connection, so filling the table is not charged to the peer.
  const auto start = Clock::now();
  if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return false;
  FILE* out = std::fopen(outPath.c_str(), "wb");
  if (!out) return false;
  // Must come before anything is written to the stream; it gives stdio a 64 KiB buffer.
  std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
  sqlite3_stmt* select = nullptr;
  // The rowids rise with insertion into the new table, so the rows come back in the order of
  // `docs`.
  sqlite3_prepare_v2(db, "SELECT heading, body FROM record ORDER BY rowid", -1, &select, nullptr);
  bool first = true;
  while (sqlite3_step(select) == SQLITE_ROW) {
    // The separator is written before each record but the first, so three records get two
    // separators and none follows the last.
    if (!first) std::fputs("\f\n", out);
    first = false;
    std::fwrite(sqlite3_column_text(select, 0), 1,
                static_cast<size_t>(sqlite3_column_bytes(select, 0)), out);
    std::fputs("\n\n", out);
    const std::string body(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                           static_cast<size_t>(sqlite3_column_bytes(select, 1)));
    Paragraphs(body, [&](const char* p, size_t n) {
      std::fwrite(p, 1, n, out);
      std::fputs("\n\n", out);
    });
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  // fclose writes out what is still buffered, so it belongs inside the measured time, and its
  // result shows whether that last write succeeded.
  const bool ok = std::fclose(out) == 0;
  *seconds = Seconds(start);
  return ok;
}

}  // namespace

// Exit status 2 means the run could not be set up (no pages, a library or entry point missing,
// startup refused); 1 means the corpus or an export failed or the record count is off.
int main(int argc, char** argv) {
  manbench::g_program = "export_bench";
  // A first argument with a leading dash ends here, so a negative count never reaches the
  // conversion to size_t below.
  if (argc > 1 && (usage::AsksForHelp(argv[1]) || argv[1][0] == '-')) {
    return usage::Print(argv[0], argv[1], "[records, default 10000] [work folder]");
  }
  const size_t wanted = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 10000;
  const std::string work = argc > 2 ? argv[2] : "/tmp/arbor-import-bench";
  std::filesystem::create_directories(work);
  manbench::ConfigureServer(work);
  const std::string bin = manbench::ProgramDir();
  WriteOption(2, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server",
              (bin + "/ABSRV4SB.so").c_str());

  // The import benchmark's pages (4 MB of them); when they make fewer
  // records than wanted, they are taken again from the first.
  const std::string cache = work + "/man_4mb.txt";
  std::vector<manbench::Page> pages;
  if (!manbench::LoadCache(cache, &pages)) {
    pages = manbench::Render(4 * 1000000);
    manbench::SaveCache(cache, pages);
  }
  size_t streamBytes = 0, sections = 0;
  const std::vector<manbench::Document> distinct =
      manbench::Documents(pages, &streamBytes, &sections);
  // Also keeps the modulo below from dividing by zero.
  if (distinct.empty()) {
    std::fprintf(stderr, "export_bench: no manual pages to export\n");
    return 2;
  }
  // With 3 distinct documents and 8 wanted, the picks are 0, 1, 2, 0, 1, 2, 0, 1; with fewer
  // wanted than exist, only the first ones are used.
  std::vector<manbench::Document> docs;
  docs.reserve(wanted);
  while (docs.size() < wanted) docs.push_back(distinct[docs.size() % distinct.size()]);

  // RTLD_LOCAL keeps the symbols out of the global scope, so they are reached through these
  // handles.
  g_crp = dlopen((bin + "/CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  g_flt = dlopen((bin + "/CRPFLT4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_crp || !g_flt) {
    std::fprintf(stderr, "export_bench: %s\n", dlerror());
    return 2;
  }
  if (CALL(CRP_STARTUP)(0x409) != 0) {
    std::fprintf(stderr, "export_bench: %s\n", CALL(CRP_GETERRORA)());
    return 2;
  }
  const std::string corpusPath = work + "/export.crp";
  if (!BuildCorpus(docs, corpusPath)) {
    std::fprintf(stderr, "export_bench: the corpus cannot be built: %s\n", CALL(CRP_GETERRORA)());
    return 1;
  }
  Ours ours, filterOnly;
  double peer = 0;
  if (!ExportOurs(corpusPath, work + "/export-ours.txt", &ours, &filterOnly) ||
      !ExportPeer(docs, work + "/export-peer.db", work + "/export-peer.txt", &peer))
    return 1;
  // Comes after both functions that open sessions have destroyed them.
  CALL(CRP_SHUTDOWN)();
  std::error_code error;
  const uintmax_t peerBytes = std::filesystem::file_size(work + "/export-peer.txt", error);
  std::printf("%zu records (%zu distinct), %.1f MB of text written (peer %.1f MB)\n", ours.records,
              distinct.size(), ours.bytes / 1e6, peerBytes / 1e6);
  std::printf("%-34s %9.3f s %9.3f s   time ours / time peer %6.2f\n",
              "export through the plain-text writer", ours.seconds, peer, ours.seconds / peer);
  // With no records the divisor is 1, which avoids a division by zero; as a double it keeps the
  // fractions of the per-record figures.
  const double n = ours.records ? static_cast<double>(ours.records) : 1.0;
  std::printf("heap allocations %llu, frees %llu: per exported record %.1f and %.1f\n",
              static_cast<unsigned long long>(ours.allocations),
              static_cast<unsigned long long>(ours.frees), ours.allocations / n, ours.frees / n);
  // The pass from memory keeps its own record count, so its averages are divided by that and not
  // by `n`.
  const double m = filterOnly.records ? static_cast<double>(filterOnly.records) : 1.0;
  std::printf(
      "the filter library and the writer alone (stored records replayed from memory): %.3f s, %.1f "
      "allocations and %.1f frees per record, of which the client library's replay %.1f and %.1f\n",
      filterOnly.seconds, filterOnly.allocations / m, filterOnly.frees / m,
      filterOnly.replayAllocations / m, filterOnly.replayFrees / m);
  // Succeeds only if as many records were replayed as were written into the corpus.
  return ours.records == docs.size() ? 0 : 1;
}
