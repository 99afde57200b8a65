// Importing the installed manual pages, rendered to plain text, through the
// plain-text reader into a new corpus (per section a heading record at the
// level "Section", then one record per page at the level "Page", headed by
// the page's name), committed; beside inserting the same texts, read from
// the same files, as rows of SQLite in one transaction. One run prints
// time ours / time peer and the heap allocations per imported record.
//
//   import_bench [megabytes of record text, default 4] [work folder]
//
// The rendered pages are cached in the work folder (default
// /tmp/arbor-import-bench), so a second run does not render again.
#include <dlfcn.h>
#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crpflt.h"
#include "crpmgr.h"
#include "server4/server/manpages_benchutil.h"
#include "tools/usage.h"

// Every allocation of the process while `g_counting` is set, the
// libraries' included: malloc is taken over here, in the program.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
// Those of fewer than 4090 bytes: the heaps' small blocks serve these, and
// the import's own path asks the system for none of them.
std::atomic<uint64_t> g_small{0};
constexpr size_t kSmall = 4090;
inline void CountAllocation(size_t size) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (size < kSmall) g_small.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size) {
  CountAllocation(size);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
  CountAllocation(n * size);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* block, size_t size) {
  CountAllocation(size);
  return __libc_realloc(block, size);
}

namespace {

using manbench::Clock;
using manbench::Seconds;

void* g_crp = nullptr;
void* g_flt = nullptr;

template <typename F>
F Entry(const char* name) {
  void* f = dlsym(g_crp, name);
  if (!f) f = dlsym(g_flt, name);
  if (!f) {
    std::fprintf(stderr, "import_bench: no entry point %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(f);
}
#define CALL(name) Entry<decltype(&name)>(#name)

struct File {
  std::string name;   // in the work folder
  const char* level;  // "Section" or "Page"
};

// Each document as a text file: its heading, a blank line, then its
// paragraphs, each followed by a blank line.
std::vector<File> WriteFiles(const std::vector<manbench::Document>& docs, const std::string& dir,
                             size_t* bytes) {
  std::vector<File> files;
  std::filesystem::create_directories(dir);
  *bytes = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.txt", i);
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    std::string text = docs[i].heading + "\n\n";
    size_t from = 0;
    while (from < docs[i].body.size()) {
      size_t to = docs[i].body.find('\n', from);
      if (to == std::string::npos) to = docs[i].body.size();
      text.append(docs[i].body, from, to - from);
      text += "\n\n";
      from = to + 1;
    }
    out << text;
    *bytes += text.size();
    files.push_back({name, docs[i].sectionHeading ? "Section" : "Page"});
  }
  return files;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RegisterReader(tagTOOLSESSION* tool) {
  const std::string path = manbench::ProgramDir() + "/plaintext_reader.so";
  void* tools = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry =
      tools ? reinterpret_cast<PFN_ARBORTOOLS_REGISTERA>(dlsym(tools, "ArborTools_RegisterA"))
            : nullptr;
  const bool ok = entry && entry(tool, 0, path.c_str(), CALL(CRPFLT_REGISTERTOOLSA)) == 0;
  if (tools) dlclose(tools);
  return ok;
}

// Ours: one import session over every file, then the commit. The time,
// the records written and the allocations made meanwhile.
struct Ours {
  double seconds = 0;
  size_t records = 0;
  uint64_t allocations = 0;
  uint64_t small = 0;  // of fewer than kSmall bytes
};
// Counts the elements of a record procedure that stores nothing.
int16_t Discard(uintptr_t context, uint16_t type, uintptr_t, uintptr_t) {
  if (type == CRPAIF_END) ++*reinterpret_cast<size_t*>(context);
  return 1;
}

bool ImportOurs(const std::string& dir, const std::vector<File>& files,
                const std::string& corpusPath, Ours* ours, Ours* filterOnly) {
  HCRPSESSION session = nullptr;
  HCRPCORPUS corpus = nullptr;
  std::filesystem::remove(corpusPath);
  if (CALL(CRP_CREATESESSION)(&session) != 0 ||
      CALL(CRP_CREATECORPUSA)(session, corpusPath.c_str(), nullptr, &corpus) != 0) {
    std::fprintf(stderr, "import_bench: no corpus: %s\n", CALL(CRP_GETERRORA)());
    return false;
  }
  char normal[CRP_NAME_SIZE] = {};
  static const tagCRPID kNormal = {};
  tagCRPSTYLE style = {};
  style.size = CRP_STYLE_SIZE;
  tagCRPPARA para = {};
  para.size = sizeof para;
  tagCRPCHARA chara = {};
  chara.size = sizeof chara;
  tagCRPID id = {};
  if (CALL(CRP_GETLEVELNAMEA)(corpus, &kNormal, normal) != 0 ||
      CALL(CRP_READLEVELA)(corpus, &kNormal, &style, &para, &chara) != 0 ||
      CALL(CRP_ADDLEVELA)(corpus, "Section", normal, &style, &para, &chara, 0, 0, &id) != 0 ||
      CALL(CRP_ADDLEVELA)(corpus, "Page", normal, &style, &para, &chara, 0, 0, &id) != 0) {
    std::fprintf(stderr, "import_bench: the levels cannot be added: %s\n", CALL(CRP_GETERRORA)());
    return false;
  }

  tagTOOLSESSION* tool = nullptr;
  if (CALL(CRPFLT_BEGINTOOLSESSION)(0, nullptr, 0, &tool) != 0 || !RegisterReader(tool)) {
    std::fprintf(stderr, "import_bench: the plain-text reader cannot be registered\n");
    return false;
  }
  static const char kSection[] = "{Options: Level=Section}";
  static const char kPage[] = "{Options: Level=Page}";
  std::vector<tagFLTFILELISTENTRY> entries(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    entries[i] = {};
    entries[i].flags = CRPFLT_ENTRY_RELATIVE;
    entries[i].fileName = files[i].name.c_str();
    entries[i].readerName = "PlainText";
    entries[i].readerOptions = files[i].level[0] == 'S' ? kSection : kPage;
    entries[i].next = i + 1 < files.size() ? &entries[i + 1] : nullptr;
  }
  const std::string directory = dir + "/";
  tagFLTFILELIST list = {};
  list.directory = directory.c_str();
  list.first = entries.data();

  // The filter library's own share: the same import into a record
  // procedure that keeps nothing.
  {
    size_t ends = 0;
    g_allocations = 0;
    g_small = 0;
    g_counting = true;
    const auto start = Clock::now();
    tagFLTSESSION* discard = nullptr;
    if (CALL(CRPFLT_BEGINIMPORTSESSIONA)(tool, nullptr, corpus, Discard,
                                         reinterpret_cast<uintptr_t>(&ends), &discard) == 0) {
      CALL(CRPFLT_PARSEFILELISTA)(discard, &list);
      CALL(CRPFLT_ENDFILTERSESSION)(discard);
    }
    filterOnly->seconds = Seconds(start);
    g_counting = false;
    filterOnly->allocations = g_allocations;
    filterOnly->small = g_small;
    filterOnly->records = ends + 1;
  }
  g_allocations = 0;
  g_small = 0;
  g_counting = true;
  const auto start = Clock::now();
  tagFLTSESSION* import = nullptr;
  int16_t rc = CALL(CRPFLT_BEGINIMPORTSESSIONA)(tool, nullptr, corpus, nullptr, 0, &import);
  if (rc == 0) {
    rc = CALL(CRPFLT_PARSEFILELISTA)(import, &list);
    CALL(CRPFLT_CLOSEOUTPUTFILE)(import);
    CALL(CRPFLT_ENDFILTERSESSION)(import);
  }
  const uint16_t committed = CALL(CRP_COMMIT)(corpus);
  ours->seconds = Seconds(start);
  g_counting = false;
  ours->allocations = g_allocations;
  ours->small = g_small;
  CALL(CRPFLT_ENDTOOLSESSION)(tool);

  struct Count {
    static int16_t Proc(void* context, const tagCRPID*, const void*, uint32_t) {
      ++*static_cast<size_t*>(context);
      return 1;
    }
  };
  ours->records = 0;
  CALL(CRP_READRECORDSA)(corpus, nullptr, Count::Proc, &ours->records);
  CALL(CRP_CLOSECORPUS)(corpus);
  CALL(CRP_DESTROYSESSION)(session);
  if (rc != 0 || committed != 0) {
    std::fprintf(stderr, "import_bench: the import failed (%d, %u): %s\n", rc, committed,
                 CALL(CRP_GETERRORA)());
    return false;
  }
  return true;
}

// The peer: each file read and inserted as a row (level, heading, body) of
// one table, in one transaction.
bool InsertPeer(const std::string& dir, const std::vector<File>& files, const std::string& dbPath,
                double* seconds) {
  std::filesystem::remove(dbPath);
  sqlite3* db = nullptr;
  if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return false;
  manbench::Exec(db, "CREATE TABLE record(level TEXT, heading TEXT, body TEXT)");
  const auto start = Clock::now();
  manbench::Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO record VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (const File& f : files) {
    const std::string text = ReadFile(dir + "/" + f.name);
    const size_t cut = text.find("\n\n");
    sqlite3_bind_text(insert, 1, f.level, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(cut), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, text.data() + cut + 2, static_cast<int>(text.size() - cut - 2),
                      SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const bool ok = manbench::Exec(db, "COMMIT");
  *seconds = Seconds(start);
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  manbench::g_program = "import_bench";
  if (argc > 1 && (usage::AsksForHelp(argv[1]) || argv[1][0] == '-')) {
    return usage::Print(argv[0], argv[1], "[megabytes of man pages, default 4] [work folder]");
  }
  const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 4;
  const std::string work = argc > 2 ? argv[2] : "/tmp/arbor-import-bench";
  std::filesystem::create_directories(work);
  manbench::ConfigureServer(work);
  const std::string bin = manbench::ProgramDir();
  WriteOption(2, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server",
              (bin + "/ABSRV4SB.so").c_str());

  const std::string cache = work + "/man_" + std::to_string(megabytes) + "mb.txt";
  std::vector<manbench::Page> pages;
  if (!manbench::LoadCache(cache, &pages)) {
    pages = manbench::Render(megabytes * 1000000);
    manbench::SaveCache(cache, pages);
  }
  size_t streamBytes = 0, sections = 0, textBytes = 0;
  const std::vector<manbench::Document> docs = manbench::Documents(pages, &streamBytes, &sections);
  const std::string dir = work + "/pages";
  std::filesystem::remove_all(dir);
  const std::vector<File> files = WriteFiles(docs, dir, &textBytes);

  g_crp = dlopen((bin + "/CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  g_flt = dlopen((bin + "/CRPFLT4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_crp || !g_flt) {
    std::fprintf(stderr, "import_bench: %s\n", dlerror());
    return 2;
  }
  if (CALL(CRP_STARTUP)(0x409) != 0) {
    std::fprintf(stderr, "import_bench: %s\n", CALL(CRP_GETERRORA)());
    return 2;
  }
  Ours ours, filterOnly;
  double peer = 0;
  if (!ImportOurs(dir, files, work + "/import.crp", &ours, &filterOnly) ||
      !InsertPeer(dir, files, work + "/peer.db", &peer))
    return 1;
  CALL(CRP_SHUTDOWN)();
  std::printf("%zu documents (%zu section headings), %.1f MB of text\n", files.size(), sections,
              textBytes / 1e6);
  std::printf("%-34s %9.3f s %9.3f s   time ours / time peer %6.2f\n", "import, committed",
              ours.seconds, peer, ours.seconds / peer);
  auto per = [](uint64_t n, size_t records) {
    return records ? static_cast<double>(n) / static_cast<double>(records) : 0.0;
  };
  std::printf(
      "records imported %zu, heap allocations %llu, per record %.1f (below %zu bytes: %.1f)\n",
      ours.records, static_cast<unsigned long long>(ours.allocations),
      per(ours.allocations, ours.records), kSmall, per(ours.small, ours.records));
  std::printf(
      "the filter library alone (records to a procedure that keeps nothing): %.3f s, %.1f "
      "allocations per record (below %zu bytes: %.1f)\n",
      filterOnly.seconds, per(filterOnly.allocations, filterOnly.records), kSmall,
      per(filterOnly.small, filterOnly.records));
  return ours.records == files.size() ? 0 : 1;
}
