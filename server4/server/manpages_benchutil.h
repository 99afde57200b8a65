// The corpus of the benchmarks over real English text: the manual pages
// installed on the machine (sections 1 to 8 of /usr/share/man), rendered to
// plain text by man(1) without hyphenation or justification and turned into
// code page 1252, kept in a cache file so that a second run does not render
// again; the documents made of them (per section a heading record, then one
// record per page, headed by the page's name); and the server loaded as a
// host loads it, writing those documents into a new corpus through its
// entry points. Benchmark code only.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "platform/testing/stopwatch.h"
#include "server4/server/levelformat_testutil.h"
#include "shared/options.h"
#include "tools/usage.h"

namespace manbench {

using arbortest::Clock;
using arbortest::ProgramDir;
using arbortest::Seconds;

// The name the messages of a benchmark start with.
inline const char* g_program = "bench";

// ---------------------------------------------------------------------------
// The manual pages, rendered.

struct Page {
  int section = 0;
  std::string name;  // "ls(1)"
  std::string text;  // rendered, code page 1252, lines ending in '\n'
};

inline const char* const kSectionTitles[] = {"",
                                             "User Commands",
                                             "System Calls",
                                             "Library Functions",
                                             "Special Files",
                                             "File Formats",
                                             "Games",
                                             "Miscellanea",
                                             "System Administration"};

inline uint64_t Fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The output of a program run with `argv` (no shell), standard error
// dropped; empty when it cannot be run.
inline std::string Run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = {"MANWIDTH=80", "LC_ALL=C.UTF-8",
                                  "MAN_KEEP_FORMATTING=", "PATH=/usr/bin:/bin"};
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
inline std::vector<Source> ListPages() {
  std::vector<Source> all;
  for (int s = 1; s <= 8; ++s) {
    const std::string dir = "/usr/share/man/man" + std::to_string(s);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      if (entry.file_size() < 600) continue;
      std::string name = entry.path().filename().string();
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
        name.resize(name.size() - 3);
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

inline size_t StreamBytes(const Page& page);

// Renders pages in hash order, four at a time, until their record streams
// reach `target` bytes.
inline std::vector<Page> Render(size_t target) {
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
inline bool LoadCache(const std::string& path, std::vector<Page>* pages) {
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

inline void SaveCache(const std::string& path, const std::vector<Page>& pages) {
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
inline Document PageDocument(const Page& page) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < page.text.size()) {
    size_t to = page.text.find('\n', from);
    if (to == std::string::npos) to = page.text.size();
    lines.push_back(page.text.substr(from, to - from));
    from = to + 1;
  }
  while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos)
    lines.pop_back();
  if (!lines.empty()) lines.pop_back();  // the foot line
  size_t first = 0;
  while (first < lines.size() && lines[first].find_first_not_of(" \t") == std::string::npos)
    ++first;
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

inline size_t StreamBytes(const Page& page) { return PageDocument(page).stream.size(); }

// Per section a heading document, then its pages in name order.
inline std::vector<Document> Documents(const std::vector<Page>& pages, size_t* bytes,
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
  PFN_SRV_ADDFIELD addField;
  PFN_SRV_CREATERECORD createRecord;
  PFN_SRV_WRITERECORD writeRecord;
  PFN_SRV_CLOSERECORD closeRecord;

  template <typename F>
  void Sym(F* f, const char* name) {
    *f = reinterpret_cast<F>(dlsym(lib, name));
    if (!*f) {
      std::fprintf(stderr, "%s: %s missing\n", g_program, name);
      std::exit(1);
    }
  }
  void Load(const std::string& path) {
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "%s: %s\n", g_program, dlerror());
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
    Sym(&addField, "SRV_ADDFIELD");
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

inline uint16_t Progress(intptr_t data, uint16_t, const char* stage) {
  reinterpret_cast<StageClock*>(data)->Note(stage);
  return 1;
}

inline void Fail(const char* what, const char* error) {
  std::fprintf(stderr, "%s: %s: %s\n", g_program, what, error);
}

// A field block of the record stream: code 16, sub-code 0 (on) or 1 (off),
// a length byte, then the compressed id; empty for an id with a part of 128
// or more, which this short form cannot write.
inline std::string FieldBlock(const tagCRPID& id, bool on) {
  std::string data(1, '\0');
  unsigned flags = 0;
  for (int i = 0; i < 4; ++i) {
    if (id.part[i] == 0) continue;
    if (id.part[i] >= 128) return "";
    flags |= 2u << (2 * i);
    data += static_cast<char>(id.part[i]);
  }
  data[0] = static_cast<char>(flags);
  return std::string{16, static_cast<char>(on ? 0 : 1), static_cast<char>(data.size())} + data;
}

// The name of the text field that holds each page's name when WriteCorpus
// is asked for it (its words stay words of the record text as well).
inline constexpr char kNameField[] = "Name";

// Writes the documents into a new corpus at `path`, then updates the index
// and commits, each step timed. With `nameField`, each page's name in its
// heading is also a word of the field kNameField. With `batches` above 1
// the documents go in that many batches of about equal count, each followed
// by the index update and the commit (the times of each step add up).
inline bool WriteCorpus(Server& s, SRVSESSION* session, const std::string& path,
                        const std::vector<Document>& docs, OursResult* r, bool nameField = false,
                        int batches = 1) {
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
  hosttest::LevelFormat format("Times New Roman");
  if (s.addLevel(corpus, "Section", "Root", &format.style, &format.para, &format.chara, 0, &level,
                 &depth, &revision, error)) {
    Fail("add level", error);
    ok = false;
  }
  std::string nameOn, nameOff;
  if (ok && nameField) {
    tagCRPID field{};
    if (s.addField(corpus, kNameField, SRV_FIELD_TEXT,
                   SRV_FIELDFLAG_WORDS | SRV_FIELDFLAG_TRANSPARENT | SRV_FIELDFLAG_POSITIONS,
                   &format.chara, 0, nullptr, &field, &revision, error)) {
      Fail("add field", error);
      ok = false;
    }
    nameOn = FieldBlock(field, true);
    nameOff = FieldBlock(field, false);
    if (ok && nameOn.empty()) {
      Fail("add field", "its id does not fit the short field block");
      ok = false;
    }
  }
  tagCRPID last{};
  bool first = true;
  StageClock clock{&r->stages, "", Clock::now()};
  // The index update and the commit of what was written so far.
  const auto updateAndCommit = [&] {
    const auto t = Clock::now();
    uint16_t rc =
        s.updateIndex(corpus, Progress, reinterpret_cast<intptr_t>(&clock), &revision, error);
    clock.End();
    r->update += Seconds(t);
    if (rc) {
      Fail("update index", error);
      return false;
    }
    const auto c = Clock::now();
    rc = s.commit(corpus, Progress, reinterpret_cast<intptr_t>(&clock), &revision, error);
    clock.End();
    r->commit += Seconds(c);
    if (rc) {
      Fail("commit", error);
      return false;
    }
    return true;
  };
  batches = std::max(1, batches);
  int batch = 1;
  auto written = start;  // the level and the field count as records written
  for (size_t i = 0; ok && i < docs.size(); ++i) {
    if (batch < batches && i == docs.size() * batch / batches) {
      r->records += Seconds(written);
      ok = updateAndCommit();
      written = Clock::now();
      ++batch;
      if (!ok) break;
    }
    const Document& d = docs[i];
    SRVRECORD* record = nullptr;
    uint32_t position = 0;
    if (s.createRecord(corpus, nullptr, first ? nullptr : &last, nullptr, &position, &record,
                       &revision, error)) {
      Fail("create record", error);
      ok = false;
      break;
    }
    std::string named;
    if (nameField && !d.sectionHeading) {
      const size_t close = d.stream.find('\x07', 1);
      named = "\x07" + nameOn + d.stream.substr(1, close - 1) + nameOff + d.stream.substr(close);
    }
    const std::string& text = named.empty() ? d.stream : named;
    if (!text.empty() &&
        s.writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error)) {
      Fail("write record", error);
      ok = false;
    }
    tagCRPID lv = level;
    s.closeRecord(record, d.sectionHeading ? &lv : nullptr, &last);
    first = false;
  }
  r->records += Seconds(written);
  if (ok) ok = updateAndCommit();
  s.close(corpus);
  return ok;
}

// The documents of about `megabytes` of record streams: from the cache in
// `cacheDir`, or rendered and cached there. Headings and bodies in UTF-8
// for SQLite after `ToUtf8`, done here; the sizes through the pointers.
inline std::vector<Document> LoadDocuments(size_t megabytes, const std::string& cacheDir,
                                           size_t* streamBytes, size_t* sections,
                                           size_t* bodyBytes) {
  const std::string cache = cacheDir + "/index_bench_man_" + std::to_string(megabytes) + "mb.txt";
  std::vector<Page> pages;
  if (!LoadCache(cache, &pages)) {
    pages.clear();
    const auto t = Clock::now();
    pages = Render(megabytes * 1000000);
    std::fprintf(stderr, "rendered in %.1f s, cached in %s\n", Seconds(t), cache.c_str());
    SaveCache(cache, pages);
  }
  std::vector<Document> docs = Documents(pages, streamBytes, sections);
  *bodyBytes = 0;
  for (Document& d : docs) {
    d.heading = ToUtf8(d.heading);
    d.body = ToUtf8(d.body);
    *bodyBytes += d.body.size() + d.heading.size();
  }
  return docs;
}

// The registry of a run in `workDir` (the language module beside the
// program, swap and index files in the work folder).
inline void ConfigureServer(const std::string& workDir) {
  setenv("ARBOR_REGISTRY", (workDir + "/registry").c_str(), 1);
  const std::string bin = ProgramDir();
  WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
              (bin + "/CRPENU4s.so").c_str());
  WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (workDir + "/").c_str());
  WriteOption(3, "SOFTWARE\\Arbor\\4s\\Server\\Index", "TempPath", (workDir + "/").c_str());
}

// ---------------------------------------------------------------------------
// The peer: SQLite FTS5 with the default tokenizer.

inline bool Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: sqlite: %s: %s\n", g_program, sql, message ? message : "");
  sqlite3_free(message);
  return false;
}

// The documents (heading and body) into a new FTS5 table "docs" of the
// database, in one transaction; with `contentless` the table keeps no copy
// of the text (the index alone).
inline bool FillFts5(sqlite3* db, const std::vector<Document>& docs, bool contentless) {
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
  return ok && Exec(db, "COMMIT");
}

// ---------------------------------------------------------------------------
// A benchmark's run.

// A query of a benchmark: its kind, our query text and the FTS5 query of
// the same meaning.
struct Query {
  const char* kind;
  const char* ours;
  const char* fts5;
};

// The options of the benchmarks over the manual pages: --mb=M (at least 1),
// --cache=DIR, --dir=DIR and --reps=R (at least 1); for those that keep
// their corpus in the cache also --rebuild, --only=N and --loops=L.
struct RunOptions {
  size_t megabytes = 30;
  std::string cacheDir = ProgramDir();
  std::string workDir;
  int reps = 1;
  bool rebuild = false;
  int only = -1;
  int loops = 0;
  bool madeDir = false;  // the work folder is the run's own
};

// Reads the command line into `o` (with the cache options when `cached`);
// an argument none of them is goes to `extra`, which returns whether it
// took it. False after printing the usage line (`usage` after the
// program's name) for an argument nobody takes.
template <class Extra>
bool ParseOptions(int argc, char** argv, bool cached, const char* usage, RunOptions* o,
                  Extra&& extra) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--mb=", 5) == 0) {
      o->megabytes = std::max<size_t>(1, std::strtoul(a + 5, nullptr, 10));
    } else if (std::strncmp(a, "--cache=", 8) == 0) {
      o->cacheDir = a + 8;
    } else if (std::strncmp(a, "--dir=", 6) == 0) {
      o->workDir = a + 6;
    } else if (std::strncmp(a, "--reps=", 7) == 0) {
      o->reps = std::max(1, std::atoi(a + 7));
    } else if (cached && std::strncmp(a, "--only=", 7) == 0) {
      o->only = std::atoi(a + 7);
    } else if (cached && std::strncmp(a, "--loops=", 8) == 0) {
      o->loops = std::max(0, std::atoi(a + 8));
    } else if (cached && std::strcmp(a, "--rebuild") == 0) {
      o->rebuild = true;
    } else if (!extra(a)) {
      if (usage::AsksForHelp(a)) std::exit(usage::Print(argv[0], a, usage));
      usage::Print(argv[0], a, usage);
      return false;
    }
  }
  return true;
}

// A new work folder /var/tmp/arbor-`name`-XXXXXX when none was given.
inline bool MakeWorkDir(const char* name, RunOptions* o) {
  if (!o->workDir.empty()) return true;
  std::string dir = std::string("/var/tmp/arbor-") + name + "-XXXXXX";
  if (!mkdtemp(dir.data())) return false;
  o->workDir = dir;
  o->madeDir = true;
  return true;
}

// Builds the corpus at `corpusPath` through the server's entry points (with
// the name field when `nameField`) and the FTS5 database at `dbPath`, of
// the documents of `o`'s size.
inline bool BuildCorpora(Server& server, SRVSESSION* session, const std::string& corpusPath,
                         const std::string& dbPath, const RunOptions& o, bool nameField) {
  size_t streamBytes = 0, sections = 0, bodyBytes = 0;
  const std::vector<Document> docs =
      LoadDocuments(o.megabytes, o.cacheDir, &streamBytes, &sections, &bodyBytes);
  std::fprintf(stderr, "%zu records, %.1f MB of record streams: building\n", docs.size(),
               streamBytes / 1e6);
  std::filesystem::remove(corpusPath);
  OursResult written;
  if (!WriteCorpus(server, session, corpusPath, docs, &written, nameField)) return false;
  std::filesystem::remove(dbPath);
  sqlite3* db = nullptr;
  if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return false;
  const bool filled = FillFts5(db, docs, false);
  sqlite3_close(db);
  return filled;
}

// Where the benchmark keeps its corpus (".CRP") and database (".sqlite") of
// `o`'s size in the cache folder, without the extension.
inline std::string CacheStem(const RunOptions& o) {
  return o.cacheDir + "/" + g_program + "_man_" + std::to_string(o.megabytes) + "mb";
}

// The corpus and the database a benchmark keeps in the cache folder, built
// by `build` when one is missing or --rebuild asks; false, with neither
// left, when building fails.
template <class Build>
bool EnsureCorpora(const std::string& corpusPath, const std::string& dbPath, const RunOptions& o,
                   Build&& build) {
  if (!o.rebuild && std::filesystem::exists(corpusPath) && std::filesystem::exists(dbPath)) {
    return true;
  }
  if (build()) return true;
  std::filesystem::remove(corpusPath);
  std::filesystem::remove(dbPath);
  return false;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace manbench
