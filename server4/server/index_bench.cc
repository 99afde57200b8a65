// Indexing real English text beside SQLite's FTS5 indexing the same
// documents, in one run.
//
//   index_bench [--mb=M] [--budget-mb=B] [--cache=DIR] [--dir=DIR] [--keep]
//               [--reps=R] [--ours-only]
//     (M 30: megabytes of text; B: the index heap's budget, set through
//      "ReservedMem" as the system memory less B megabytes (by default the
//      server's own rule); DIR of the cache: the program's folder; the work
//      folder: a new folder under /var/tmp, removed unless --keep; R 3
//      repetitions, the sides taking turns, the median shown; with
//      --ours-only FTS5 and the measure of our index are left out, for
//      profiling)
//
// The text is the manual pages installed on the machine (sections 1 to 8 of
// /usr/share/man), rendered to plain text by man(1) without hyphenation or
// justification and turned into code page 1252. Pages are taken in the order
// of a hash of their names (the thousands of generated "gcloud" pages, which
// repeat each other, after all others) until their record streams hold M
// megabytes; the rendered text is kept in the cache folder, so that a second
// run does not render again.
//
// Ours, through the server's entry points only (the library loaded with
// dlopen): a level "Section"; per manual section a heading record of that
// level ("1: User Commands"), followed by one record per page of the section
// whose heading is the page's name and whose paragraphs are the page's
// paragraphs; each record created after the one before it, written and
// closed; then SRV_UPDATEINDEX and SRV_COMMIT, timed apart. Peer: the same
// documents (heading and body) inserted into an FTS5 table with the default
// tokenizer in one transaction, and again into a contentless FTS5 table (the
// index alone). Printed: the time of each step, time ours / time FTS5, the
// corpus file beside the database file, our index (what the update's commit
// adds to the file: the file after it less a copy of the corpus committed
// without any text indexed) beside FTS5's shadow tables other than the
// content, and the peak resident size of each side.
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <malloc.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "absrv4sb.h"
#include "platform/task.h"
#include "platform/testing/stopwatch.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus.h"
#include "server4/service/handles.h"
#include "server4/storage/items/blob.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/options.h"

extern char** environ;

namespace {

using arbortest::Clock;
using arbortest::ProgramDir;
using arbortest::Seconds;

// The peak resident size of the process in KB, and its reset (the kernel
// restarts the peak at the current size).
long PeakKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
long CurrentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}
void ResetPeak() {
  malloc_trim(0);  // freed memory goes back, so that the peak is the side's own
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

uint64_t FileBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// ---------------------------------------------------------------------------
// The manual pages, rendered.

struct Page {
  int section = 0;
  std::string name;  // "ls(1)"
  std::string text;  // rendered, code page 1252, lines ending in '\n'
};

const char* const kSectionTitles[] = {"",
                                      "User Commands",
                                      "System Calls",
                                      "Library Functions",
                                      "Special Files",
                                      "File Formats",
                                      "Games",
                                      "Miscellanea",
                                      "System Administration"};

uint64_t Fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The output of a program run with `argv` (no shell), standard error
// dropped; empty when it cannot be run.
std::string Run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = {"MANWIDTH=80", "LC_ALL=C.UTF-8", "MAN_KEEP_FORMATTING=",
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  }
  close(fds[0]);
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return out;
}

// UTF-8 to code page 1252: what the code page lacks becomes its closest
// form or '?'; overstrikes and control bytes other than tab and line end go.
std::string ToCp1252(const std::string& utf8) {
  std::string clean;
  clean.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = utf8[i];
    if (c == '\b') {
      if (!clean.empty()) clean.pop_back();
      continue;
    }
    if (c < 0x20 && c != '\n' && c != '\t') continue;
    clean += static_cast<char>(c);
  }
  iconv_t cd = iconv_open("CP1252//TRANSLIT", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return clean;
  std::string out(clean.size() * 2 + 16, '\0');
  char* in = clean.data();
  size_t inLeft = clean.size();
  char* to = out.data();
  size_t toLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;
    // An unconvertible or broken sequence: one '?' for the character.
    if (toLeft == 0) break;
    *to++ = '?';
    --toLeft;
    ++in;
    --inLeft;
    while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - toLeft);
  return out;
}

// Code page 1252 back to UTF-8, the text encoding SQLite expects.
std::string ToUtf8(const std::string& cp1252) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return cp1252;
  std::string in = cp1252, out(cp1252.size() * 3 + 16, '\0');
  char* from = in.data();
  size_t fromLeft = in.size();
  char* to = out.data();
  size_t toLeft = out.size();
  while (fromLeft > 0 && iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
    if (errno == E2BIG || toLeft == 0) break;
    // The five bytes the code page leaves undefined.
    *to++ = '?';
    --toLeft;
    ++from;
    --fromLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - toLeft);
  return out;
}

struct Source {
  int section;
  std::string name;
  std::string path;
  bool generated;
};

// Every manual page file of sections 1 to 8 (links and stubs that only
// name another page are left out), in the order of the hash of its name,
// the generated pages last.
std::vector<Source> ListPages() {
  std::vector<Source> all;
  for (int s = 1; s <= 8; ++s) {
    const std::string dir = "/usr/share/man/man" + std::to_string(s);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      if (entry.file_size() < 600) continue;
      std::string name = entry.path().filename().string();
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0) continue;
      // The thousands of generated pages of one cloud tool repeat each
      // other nearly word for word: they come after every other page.
      all.push_back({s, name.substr(0, dot) + "(" + name.substr(dot + 1) + ")",
                     entry.path().string(), name.rfind("gcloud", 0) == 0});
    }
  }
  std::sort(all.begin(), all.end(), [](const Source& a, const Source& b) {
    if (a.generated != b.generated) return b.generated;
    const uint64_t ha = Fnv(a.name), hb = Fnv(b.name);
    return ha != hb ? ha < hb : a.name < b.name;
  });
  return all;
}

size_t StreamBytes(const Page& page);

// Renders pages in hash order, four at a time, until their record streams
// reach `target` bytes.
std::vector<Page> Render(size_t target) {
  const std::vector<Source> sources = ListPages();
  std::vector<Page> pages;
  size_t total = 0, next = 0;
  constexpr size_t kBatch = 64;
  while (total < target && next < sources.size()) {
    const size_t end = std::min(sources.size(), next + kBatch);
    std::vector<std::string> out(end - next);
    std::atomic<size_t> cursor{next};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&] {
        for (size_t i; (i = cursor++) < end;) {
          out[i - next] = ToCp1252(
              Run({"man", "--nh", "--nj", "-E", "UTF-8", "-P", "cat", "-l", sources[i].path}));
        }
      });
    }
    for (std::thread& w : workers) w.join();
    for (size_t i = next; i < end && total < target; ++i) {
      if (out[i - next].size() < 200) continue;
      pages.push_back({sources[i].section, sources[i].name, std::move(out[i - next])});
      total += StreamBytes(pages.back());
    }
    next = end;
    std::fprintf(stderr, "rendered %zu pages, %.1f MB\n", pages.size(), total / 1e6);
  }
  return pages;
}

// The cache: per page a line "<section> <name> <length>" and the text.
bool LoadCache(const std::string& path, std::vector<Page>* pages) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Page page;
  size_t length = 0;
  while (in >> page.section >> page.name >> length) {
    in.get();
    page.text.resize(length);
    if (!in.read(page.text.data(), static_cast<std::streamsize>(length))) return false;
    pages->push_back(page);
  }
  return !pages->empty();
}

void SaveCache(const std::string& path, const std::vector<Page>& pages) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    for (const Page& page : pages) {
      out << page.section << ' ' << page.name << ' ' << page.text.size() << '\n';
      out.write(page.text.data(), static_cast<std::streamsize>(page.text.size()));
    }
  }
  std::rename(part.c_str(), path.c_str());
}

// ---------------------------------------------------------------------------
// The documents both sides index.

struct Document {
  std::string heading;
  std::string stream;  // our record stream
  std::string body;    // the same paragraphs as plain text (UTF-8 for FTS5)
  bool sectionHeading = false;
};

// A page's paragraphs: the running head and foot lines go, lines of one
// paragraph are joined, a title line (not indented) is a paragraph of its
// own; tabs are the record stream's tab code.
Document PageDocument(const Page& page) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < page.text.size()) {
    size_t to = page.text.find('\n', from);
    if (to == std::string::npos) to = page.text.size();
    lines.push_back(page.text.substr(from, to - from));
    from = to + 1;
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos) lines.pop_back();
  if (!lines.empty()) lines.pop_back();  // the foot line
  size_t first = 0;
  while (first < lines.size() && lines[first].find_first_not_of(" \t") == std::string::npos) ++first;
  ++first;  // the head line

  Document d;
  d.heading = page.name;
  d.stream = "\x07" + page.name + "\x07\x04";
  std::string paragraph;
  const auto end = [&] {
    if (paragraph.empty()) return;
    for (char c : paragraph) d.stream += c == '\t' ? '\x03' : c;
    d.stream += '\x04';
    d.body += paragraph;
    d.body += '\n';
    paragraph.clear();
  };
  for (size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
      end();
      continue;
    }
    if (start == 0) end();  // a title
    size_t stop = line.find_last_not_of(" \t");
    if (!paragraph.empty()) paragraph += ' ';
    paragraph.append(line, start, stop - start + 1);
    if (start == 0) end();
  }
  end();
  return d;
}

size_t StreamBytes(const Page& page) { return PageDocument(page).stream.size(); }

// Per section a heading document, then its pages in name order.
std::vector<Document> Documents(const std::vector<Page>& pages, size_t* bytes,
                                size_t* sections) {
  std::map<int, std::vector<const Page*>> bySection;
  for (const Page& page : pages) bySection[page.section].push_back(&page);
  std::vector<Document> docs;
  *bytes = 0;
  *sections = bySection.size();
  for (auto& [section, list] : bySection) {
    std::sort(list.begin(), list.end(),
              [](const Page* a, const Page* b) { return a->name < b->name; });
    Document h;
    h.heading = std::to_string(section) + ": " + kSectionTitles[section];
    h.stream = "\x07" + h.heading + "\x07";
    h.sectionHeading = true;
    docs.push_back(std::move(h));
    for (const Page* page : list) {
      docs.push_back(PageDocument(*page));
      *bytes += docs.back().stream.size();
    }
  }
  return docs;
}

// ---------------------------------------------------------------------------
// Ours: the server through its entry points.

struct Server {
  void* lib = nullptr;
  PFN_SRV_INITIALIZE initialize;
  PFN_SRV_TERMINATE terminate;
  PFN_SRV_CREATESESSION createSession;
  PFN_SRV_DESTROYSESSION destroySession;
  PFN_SRV_CREATECORPUS create;
  PFN_SRV_CLOSECORPUS close;
  PFN_SRV_COMMIT commit;
  PFN_SRV_UPDATEINDEX updateIndex;
  PFN_SRV_ADDLEVEL addLevel;
  PFN_SRV_CREATERECORD createRecord;
  PFN_SRV_WRITERECORD writeRecord;
  PFN_SRV_CLOSERECORD closeRecord;

  template <typename F>
  void Sym(F* f, const char* name) {
    *f = reinterpret_cast<F>(dlsym(lib, name));
    if (!*f) {
      std::fprintf(stderr, "index_bench: %s missing\n", name);
      std::exit(1);
    }
  }
  void Load(const std::string& path) {
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "index_bench: %s\n", dlerror());
      std::exit(1);
    }
    Sym(&initialize, "SRV_INITIALIZE");
    Sym(&terminate, "SRV_TERMINATE");
    Sym(&createSession, "SRV_CREATESESSION");
    Sym(&destroySession, "SRV_DESTROYSESSION");
    Sym(&create, "SRV_CREATECORPUS");
    Sym(&close, "SRV_CLOSECORPUS");
    Sym(&commit, "SRV_COMMIT");
    Sym(&updateIndex, "SRV_UPDATEINDEX");
    Sym(&addLevel, "SRV_ADDLEVEL");
    Sym(&createRecord, "SRV_CREATERECORD");
    Sym(&writeRecord, "SRV_WRITERECORD");
    Sym(&closeRecord, "SRV_CLOSERECORD");
  }
};

struct OursResult {
  bool ok = false;
  double records = 0, update = 0, commit = 0;
  uint64_t fileBytes = 0, indexBytes = 0;
  long peakKB = 0;
  std::vector<std::pair<std::string, double>> stages;  // stage text, seconds
};

// The progress texts of the update and the commit with the time each
// stage lasted (a stage lasts until the next text of another stage). A
// stage is a text up to its second '-' ("PA-01-0000042" is "PA-01"); the
// times of one stage add up, in the order first seen.
struct StageClock {
  std::vector<std::pair<std::string, double>>* stages;
  std::string current;
  Clock::time_point since;
  static std::string StageOf(const char* text) {
    std::string t = text ? text : "";
    const size_t dash = t.find('-');
    if (dash != std::string::npos) {
      const size_t second = t.find('-', dash + 1);
      if (second != std::string::npos) t.resize(second);
    }
    return t;
  }
  void Add(const std::string& stage, double seconds) {
    for (auto& entry : *stages) {
      if (entry.first == stage) {
        entry.second += seconds;
        return;
      }
    }
    stages->push_back({stage, seconds});
  }
  void Note(const char* text) {
    const std::string t = StageOf(text);
    if (t == current) return;
    if (!current.empty()) Add(current, Seconds(since));
    current = t;
    since = Clock::now();
  }
  void End() {
    if (!current.empty()) Add(current, Seconds(since));
    current.clear();
  }
};

uint16_t Progress(intptr_t data, uint16_t, const char* stage) {
  reinterpret_cast<StageClock*>(data)->Note(stage);
  return 1;
}

void Fail(const char* what, const char* error) {
  std::fprintf(stderr, "index_bench: %s: %s\n", what, error);
}

// Writes the documents into a new corpus at `path`, then updates the index
// and commits, each step timed.
bool WriteCorpus(Server& s, SRVSESSION* session, const std::string& path,
                 const std::vector<Document>& docs, OursResult* r) {
  char error[SRV_ERRORBUFFER_SIZE] = "";
  uint32_t rights = 0, revision = 0;
  SRVCRP* corpus = nullptr;
  if (s.create(session, path.c_str(), nullptr, nullptr, 0, &rights, &corpus, &revision, error)) {
    Fail("create corpus", error);
    return false;
  }
  bool ok = true;
  const auto start = Clock::now();
  tagCRPID level{};
  uint16_t depth = 0;
  tagCRPSTYLE style{};
  tagCRPPARA para{};
  tagCRPCHARA chara{};
  style.size = SRV_STYLE_SIZE;
  para.size = SRV_PARA_SIZE;
  para.mask = SRV_ALL_ATTRIBUTES;
  chara.size = SRV_CHARA_SIZE;
  chara.mask = SRV_ALL_ATTRIBUTES;
  std::strncpy(chara.font, "Times New Roman", sizeof chara.font - 1);
  if (s.addLevel(corpus, "Section", "Root", &style, &para, &chara, 0, &level, &depth, &revision,
                 error)) {
    Fail("add level", error);
    ok = false;
  }
  tagCRPID last{};
  bool first = true;
  for (size_t i = 0; ok && i < docs.size(); ++i) {
    const Document& d = docs[i];
    SRVRECORD* record = nullptr;
    uint32_t position = 0;
    if (s.createRecord(corpus, nullptr, first ? nullptr : &last, nullptr, &position, &record,
                       &revision, error)) {
      Fail("create record", error);
      ok = false;
      break;
    }
    const std::string& text = d.stream;
    if (!text.empty() &&
        s.writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error)) {
      Fail("write record", error);
      ok = false;
    }
    tagCRPID lv = level;
    s.closeRecord(record, d.sectionHeading ? &lv : nullptr, &last);
    first = false;
  }
  r->records = Seconds(start);

  StageClock clock{&r->stages, "", Clock::now()};
  if (ok) {
    const auto t = Clock::now();
    const uint16_t rc = s.updateIndex(corpus, Progress, reinterpret_cast<intptr_t>(&clock),
                                      &revision, error);
    clock.End();
    r->update = Seconds(t);
    if (rc) {
      Fail("update index", error);
      ok = false;
    }
  }
  if (ok) {
    const auto t = Clock::now();
    const uint16_t rc =
        s.commit(corpus, Progress, reinterpret_cast<intptr_t>(&clock), &revision, error);
    clock.End();
    r->commit = Seconds(t);
    if (rc) {
      Fail("commit", error);
      ok = false;
    }
  }
  s.close(corpus);
  return ok;
}

// ---------------------------------------------------------------------------
// The size of our index: the streams of every term item (record set,
// frequencies, offsets) of the committed corpus, with the items' keys,
// read with the engine's own classes (a copy linked into this program).

struct IndexSize {
  uint64_t terms = 0, keyBytes = 0, setBytes = 0, frequencyBytes = 0, offsetBytes = 0;
  uint64_t Total() const { return keyBytes + setBytes + frequencyBytes + offsetBytes; }
};

uint64_t BlobBytes(CTransaction* t, const VHANDLE& handle, VSTREAM_PARTITION partition) {
  if (handle.page == 0) return 0;
  CReadBlob blob;
  blob.Construct(t, handle, partition);
  return blob.Size();
}

IndexSize MeasureIndex(const std::string& path) {
  IndexSize size;
  CCorpus* corpus = new CCorpus(nullptr, HpCreate(0, 0), 0);
  CorpusHandle handle(SessionHandle(nullptr, nullptr), corpus);
  CHandleTable::Register(&handle, HandleKind::kCorpus);
  g_hCurrentContext = &handle;
  try {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    corpus->Open(path.c_str(), &options, nullptr, 0);
    CACurrentCorpusItems current(corpus->GetItems());
    for (TCorpusItemIterator<CBTextTerm> it(0, 0, 0, kSeqFirst); it.Current(); ++it) {
      CBTextTerm* term = it.Current();
      CTransaction* t = term->GetFoundIn();
      ++size.terms;
      size.keyBytes += std::strlen(term->m_szTerm) + sizeof term->m_fieldID;
      size.setBytes += BlobBytes(t, term->m_hSet, static_cast<VSTREAM_PARTITION>(2));
      size.frequencyBytes += BlobBytes(t, term->m_hFrequencies, static_cast<VSTREAM_PARTITION>(4));
      size.offsetBytes += BlobBytes(t, term->m_hOffsets, static_cast<VSTREAM_PARTITION>(5));
    }
  } catch (const CException& e) {
    std::fprintf(stderr, "index_bench: measuring the index: %s\n", e.GetMessage());
  }
  g_hCurrentContext = nullptr;
  delete corpus;
  CHandleTable::Unregister(&handle);
  return size;
}

// ---------------------------------------------------------------------------
// The peer: SQLite FTS5 with the default tokenizer.

struct PeerResult {
  bool ok = false;
  double seconds = 0;
  uint64_t fileBytes = 0, indexBytes = 0, contentBytes = 0;
  long peakKB = 0;
};

bool Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "index_bench: sqlite: %s: %s\n", sql, message ? message : "");
  sqlite3_free(message);
  return false;
}

// The bytes of the pages of the tables whose names begin with `prefix`.
uint64_t TableBytes(sqlite3* db, const char* prefix, bool content) {
  sqlite3_stmt* st = nullptr;
  const char* sql = content ? "SELECT sum(pgsize) FROM dbstat WHERE name = ?1 || '_content'"
                            : "SELECT sum(pgsize) FROM dbstat WHERE name LIKE ?1 || '\\_%' "
                              "ESCAPE '\\' AND name <> ?1 || '_content'";
  uint64_t bytes = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, prefix, -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) bytes = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
  }
  sqlite3_finalize(st);
  return bytes;
}

// The documents into a new database at `path`, in one transaction; with
// `contentless` the table keeps no copy of the text (the index alone).
PeerResult Peer(const std::string& path, const std::vector<Document>& docs, bool contentless) {
  PeerResult r;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return r;
  const auto start = Clock::now();
  bool ok = Exec(db, contentless ? "CREATE VIRTUAL TABLE docs USING fts5(heading, body, content='')"
                                 : "CREATE VIRTUAL TABLE docs USING fts5(heading, body)") &&
            Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO docs(heading, body) VALUES(?, ?)", -1, &insert,
                                nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < docs.size(); ++i) {
    sqlite3_bind_text(insert, 1, docs[i].heading.data(), static_cast<int>(docs[i].heading.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, docs[i].body.data(), static_cast<int>(docs[i].body.size()),
                      SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT");
  r.seconds = Seconds(start);
  r.indexBytes = TableBytes(db, "docs", false);
  r.contentBytes = TableBytes(db, "docs", true);
  sqlite3_close(db);
  r.fileBytes = FileBytes(path);
  r.ok = ok;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = 30;
  std::string cacheDir = ProgramDir(), workDir;
  bool keep = false;
  long budgetMB = 0;
  bool oursOnly = false;
  int reps = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mb=", 5) == 0) {
      megabytes = std::strtoul(argv[i] + 5, nullptr, 10);
    } else if (std::strncmp(argv[i], "--cache=", 8) == 0) {
      cacheDir = argv[i] + 8;
    } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      workDir = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--budget-mb=", 12) == 0) {
      budgetMB = std::strtol(argv[i] + 12, nullptr, 10);
    } else if (std::strncmp(argv[i], "--reps=", 7) == 0) {
      reps = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strcmp(argv[i], "--ours-only") == 0) {
      oursOnly = true;
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: %s [--mb=M] [--budget-mb=B] [--cache=DIR] [--dir=DIR] [--keep] "
                   "[--reps=R] [--ours-only]\n", argv[0]);
      return 2;
    }
  }
  if (megabytes == 0) megabytes = 1;
  bool madeDir = false;
  if (workDir.empty()) {
    char dir[] = "/var/tmp/arbor-index-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    workDir = dir;
    madeDir = true;
  }

  // The text: from the cache, or rendered and cached.
  const std::string cache = cacheDir + "/index_bench_man_" + std::to_string(megabytes) + "mb.txt";
  std::vector<Page> pages;
  if (!LoadCache(cache, &pages)) {
    pages.clear();
    const auto t = Clock::now();
    pages = Render(megabytes * 1000000);
    std::fprintf(stderr, "rendered in %.1f s, cached in %s\n", Seconds(t), cache.c_str());
    SaveCache(cache, pages);
  }
  size_t streamBytes = 0, sections = 0;
  std::vector<Document> docs = Documents(pages, &streamBytes, &sections);
  size_t bodyBytes = 0;
  for (Document& d : docs) {
    d.heading = ToUtf8(d.heading);
    d.body = ToUtf8(d.body);
    bodyBytes += d.body.size() + d.heading.size();
  }
  pages.clear();
  pages.shrink_to_fit();

  // The server, loaded as a host loads it.
  setenv("ARBOR_REGISTRY", (workDir + "/registry").c_str(), 1);
  const std::string bin = ProgramDir();
  WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
              (bin + "/CRPENU4s.so").c_str());
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (workDir + "/").c_str());
  const char* const indexKey = "SOFTWARE\\Arbor\\4s\\Server\\Index";
  WriteOption(3, indexKey, "TempPath", (workDir + "/").c_str());
  if (budgetMB > 0) {
    const long systemKB = static_cast<long>(OSSizeMemory() / 1024);
    const long reserveKB = std::max(0L, systemKB - budgetMB * 1024);
    WriteOption(3, indexKey, "ReservedMem", std::to_string(reserveKB).c_str());
    std::printf("index heap budget %ld MB: \"ReservedMem\" %ld KB of %ld KB\n", budgetMB,
                reserveKB, systemKB);
  }
  Server server;
  server.Load(bin + "/ABSRV4SB.so");
  char error[SRV_ERRORBUFFER_SIZE] = "";
  SRVSESSION* session = nullptr;
  if (server.initialize(0x409, error) || server.createSession(0, nullptr, 0, &session, error)) {
    Fail("start", error);
    return 1;
  }

  // The sides take turns, repetition by repetition; the run of each side
  // with the median time is shown.
  std::vector<OursResult> oursRuns;
  std::vector<PeerResult> peerRuns, bareRuns;
  const std::string corpusPath = workDir + "/MAN.CRP";
  const std::string peerPath = workDir + "/fts5.sqlite";
  const std::string barePath = workDir + "/fts5-contentless.sqlite";
  ResetPeak();
  const long baseKB = CurrentKB();
  for (int rep = 0; rep < reps; ++rep) {
    for (const std::string& path : {corpusPath, peerPath, barePath}) std::filesystem::remove(path);
    OursResult run;
    ResetPeak();
    run.ok = WriteCorpus(server, session, corpusPath, docs, &run);
    run.peakKB = PeakKB();
    run.fileBytes = FileBytes(corpusPath);
    oursRuns.push_back(run);
    if (!run.ok) break;
    if (oursOnly) continue;
    ResetPeak();
    peerRuns.push_back(Peer(peerPath, docs, false));
    peerRuns.back().peakKB = PeakKB();
    ResetPeak();
    bareRuns.push_back(Peer(barePath, docs, true));
    bareRuns.back().peakKB = PeakKB();
  }
  server.destroySession(session);
  server.terminate();
  const auto median = [](auto runs, auto time) {
    std::sort(runs.begin(), runs.end(),
              [&](const auto& a, const auto& b) { return time(a) < time(b); });
    long peak = 0;
    for (const auto& r : runs) peak = std::max(peak, r.peakKB);
    auto chosen = runs.empty() ? typename decltype(runs)::value_type{} : runs[runs.size() / 2];
    chosen.peakKB = peak;
    return chosen;
  };
  const auto oursTime = [](const OursResult& r) { return r.records + r.update + r.commit; };
  const auto peerTime = [](const PeerResult& r) { return r.seconds; };
  OursResult ours = median(oursRuns, oursTime);
  ours.ok = !oursRuns.empty() && oursRuns.back().ok;
  PeerResult peer = median(peerRuns, peerTime), bare = median(bareRuns, peerTime);
  if (oursOnly) peer.ok = bare.ok = true;
  const long peerKB = peer.peakKB, bareKB = bare.peakKB;
  IndexSize index;
  if (ours.ok && !oursOnly) {
    plat::EnterLibrary();
    CGlobalContext::Init();
    CTaskContext::Init();
    index = MeasureIndex(corpusPath);
    ours.indexBytes = index.Total();
  }

  std::printf("%zu records (%zu pages under %zu section headings), %.1f MB of record streams, "
              "%.1f MB of plain text for FTS5 (UTF-8); median of %d runs\n",
              docs.size(), docs.size() - sections, sections, streamBytes / 1e6, bodyBytes / 1e6, reps);
  std::printf("\nours: records %.2f s, index update %.2f s, commit %.2f s, total %.2f s%s\n",
              ours.records, ours.update, ours.commit, ours.records + ours.update + ours.commit,
              ours.ok ? "" : "  (FAILED)");
  for (const auto& [stage, seconds] : ours.stages) {
    if (seconds >= 0.05) std::printf("  %-24s %8.2f s\n", stage.c_str(), seconds);
  }
  std::printf("fts5: %.2f s (contentless: %.2f s)%s\n", peer.seconds, bare.seconds,
              peer.ok && bare.ok ? "" : "  (FAILED)");
  const double oursTotal = ours.records + ours.update + ours.commit;
  std::printf("\n%-44s %10s %10s %8s\n", "", "ours", "fts5", "ratio");
  const auto row = [](const char* name, double a, double b, const char* unit) {
    std::printf("%-44s %9.2f%s %9.2f%s %8.2f\n", name, a, unit, b, unit, b > 0 ? a / b : 0.0);
  };
  row("time: all (records + index / fts5 insert)", oursTotal, peer.seconds, "s");
  row("time: index (update + commit / contentless)", ours.update + ours.commit, bare.seconds, "s");
  row("size: file (corpus / database)", ours.fileBytes / 1e6, peer.fileBytes / 1e6, "M");
  row("size: index (term streams / shadow tables)", ours.indexBytes / 1e6, peer.indexBytes / 1e6,
      "M");
  std::printf("our %llu text terms: keys %.1f MB, record sets %.1f MB, frequencies %.1f MB, "
              "offsets %.1f MB\n",
              static_cast<unsigned long long>(index.terms), index.keyBytes / 1e6,
              index.setBytes / 1e6, index.frequencyBytes / 1e6, index.offsetBytes / 1e6);
  std::printf("fts5 content table %.1f MB; contentless database %.1f MB\n", peer.contentBytes / 1e6,
              bare.fileBytes / 1e6);
  std::printf("peak resident above the %ld MB of loaded text: ours %.0f MB, fts5 %.0f MB "
              "(contentless %.0f MB)\n",
              baseKB / 1024, (ours.peakKB - baseKB) / 1024.0, (peerKB - baseKB) / 1024.0,
              (bareKB - baseKB) / 1024.0);
  if (madeDir && !keep) std::filesystem::remove_all(workDir);
  return ours.ok && peer.ok && bare.ok ? 0 : 1;
}
