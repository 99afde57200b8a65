// Several processes writing one corpus through the entry points, each with
// its own load of the library, as hosts on several machines do: writers in
// shared mode commit hundreds of small transactions (records created after
// the corpus's last record, rewritten, deleted) while a reader queries
// beside them. At the end every record a commit that returned 0 stored is
// there once, with its text, the corpus confirms, and the index finds each
// record. Plain and enciphered.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "absrv4sb.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "server4/server/host_testutil.h"
#include "shared/options.h"

namespace {

constexpr char kWord[] = "sharedword";
constexpr char kPassPhrase[] = "several writers, one file";
constexpr char kLockHeld[] = "holds a lock on this definition or record";
constexpr char kPlaceGone[] = "There is no record with the id";
// The whole run of one scenario; past it the children are killed.
constexpr auto kTimeLimit = std::chrono::seconds(120);

struct IdLess {
  bool operator()(const tagCRPID& a, const tagCRPID& b) const {
    return std::memcmp(&a, &b, sizeof a) < 0;
  }
};
using IdMap = std::map<tagCRPID, std::string, IdLess>;

tagCRPID ParseId(const char* text) {
  tagCRPID id{};
  std::sscanf(text, "%x.%x.%x.%x", &id.part[0], &id.part[1], &id.part[2], &id.part[3]);
  return id;
}

uint32_t Checksum(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// A record's text names its writer, its serial and its version, and
// carries a check over the three, so that a reader can tell a whole text
// from a torn or mixed one.
std::string RecordText(int writer, int serial, int version) {
  char body[64];
  std::snprintf(body, sizeof body, "w%d r%d v%d", writer, serial, version);
  char text[128];
  std::snprintf(text, sizeof text, "%s %s k%08x end", kWord, body, Checksum(body));
  return text;
}

// The record texts found in a read record stream; false when one of them
// is not whole.
bool TextsIn(const std::string& stream, std::vector<std::string>* texts) {
  for (size_t at = stream.find(kWord); at != std::string::npos; at = stream.find(kWord, at + 1)) {
    int writer = 0, serial = 0, version = 0;
    unsigned check = 0;
    if (std::sscanf(stream.c_str() + at, "sharedword w%d r%d v%d k%08x end", &writer, &serial,
                    &version, &check) != 4) {
      return false;
    }
    const std::string text = RecordText(writer, serial, version);
    if (stream.compare(at, text.size(), text) != 0) return false;
    if (texts) texts->push_back(text);
  }
  return true;
}

// An error text on one line of a log: a message ends with its place on a
// line of its own.
const char* OneLine(char* text) {
  for (char* p = text; *p; ++p) {
    if (*p == '\n' || *p == '\r') *p = ' ';
  }
  return text;
}

// The entry points, from one process's own load of the library.
struct Server {
  ~Server() { Unload(); }
  bool Load(const std::string& dir) {
    lib = dlopen((dir + "/ABSRV4SB.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    bool all = true;
    auto sym = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name));
      all = all && f != nullptr;
    };
    sym(initialize, "SRV_INITIALIZE");
    sym(terminate, "SRV_TERMINATE");
    sym(createSession, "SRV_CREATESESSION");
    sym(destroySession, "SRV_DESTROYSESSION");
    sym(create, "SRV_CREATECORPUS");
    sym(open, "SRV_OPENCORPUS");
    sym(close, "SRV_CLOSECORPUS");
    sym(commit, "SRV_COMMIT");
    sym(rollback, "SRV_ROLLBACK");
    sym(refresh, "SRV_REFRESHCORPUS");
    sym(confirm, "SRV_CONFIRM");
    sym(createRecord, "SRV_CREATERECORD");
    sym(openRecord, "SRV_OPENRECORD");
    sym(destroyRecord, "SRV_DESTROYRECORD");
    sym(writeRecord, "SRV_WRITERECORD");
    sym(closeRecord, "SRV_CLOSERECORD");
    sym(createBinder, "SRV_CREATEBINDER");
    sym(destroyBinder, "SRV_DESTROYBINDER");
    sym(getCount, "SRV_GETCOUNT");
    sym(getRecordId, "SRV_GETRECORDID");
    sym(read, "SRV_READPAGERECORDS");
    return all && initialize(0x409, error) == 0 &&
           createSession(0, nullptr, 0, &session, error) == 0;
  }
  void Unload() {
    if (!lib) return;
    if (session) destroySession(session);
    terminate();
    dlclose(lib);
    lib = nullptr;
  }

  // Opens (or creates) the corpus; null when that fails.
  SRVCRP* Open(const std::string& path, uint16_t access, bool enciphered) {
    tagCRPOPENOPTIONSA o{};
    o.size = sizeof o;
    o.access = access;
    if (enciphered) std::strncpy(o.passPhrase, kPassPhrase, sizeof o.passPhrase - 1);
    uint32_t rights = 0, revision = 0;
    SRVCRP* c = nullptr;
    return open(session, path.c_str(), &o, 0, nullptr, 0, &rights, &c, &revision, error) == 0
               ? c
               : nullptr;
  }
  SRVCRP* Create(const std::string& path, bool enciphered) {
    tagCRPCREATEOPTIONSA o{};
    o.size = sizeof o;
    if (enciphered) {
      o.encryption = 2;
      std::strncpy(o.passPhrase, kPassPhrase, sizeof o.passPhrase - 1);
    }
    uint32_t rights = 0, revision = 0;
    SRVCRP* c = nullptr;
    return create(session, path.c_str(), nullptr, &o, 0, &rights, &c, &revision, error) == 0
               ? c
               : nullptr;
  }
  // A binder over `c` with `query` and one page of `description`.
  SRVBINDER* Binder(SRVCRP* c, const char* query, const char* description, SRVPAGE** page) {
    SRVBINDER* b = nullptr;
    uint32_t revision = 0;
    return createBinder(c, query, 1, &description, nullptr, 0, page, &b, &revision, error) == 0
               ? b
               : nullptr;
  }
  // The page's records from `first` on, each as its id and stream.
  uint16_t Read(SRVPAGE* page, uint32_t first, uint32_t count, hosttest::Streams* records) {
    uint32_t revision = 0;
    return read(page, first, count, 0, &hosttest::Streams::Proc,
                reinterpret_cast<intptr_t>(records), &revision, error);
  }
  uint32_t Count(SRVPAGE* page, uint16_t* code) {
    SRVCOUNTS counts{};
    counts.size = sizeof counts;
    uint32_t revision = 0;
    *code = getCount(page, &counts, &revision, error);
    return counts.viewRecords;
  }

  void* lib = nullptr;
  SRVSESSION* session = nullptr;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  PFN_SRV_INITIALIZE initialize = nullptr;
  PFN_SRV_TERMINATE terminate = nullptr;
  PFN_SRV_CREATESESSION createSession = nullptr;
  PFN_SRV_DESTROYSESSION destroySession = nullptr;
  PFN_SRV_CREATECORPUS create = nullptr;
  PFN_SRV_OPENCORPUS open = nullptr;
  PFN_SRV_CLOSECORPUS close = nullptr;
  PFN_SRV_COMMIT commit = nullptr;
  PFN_SRV_ROLLBACK rollback = nullptr;
  PFN_SRV_REFRESHCORPUS refresh = nullptr;
  PFN_SRV_CONFIRM confirm = nullptr;
  PFN_SRV_CREATERECORD createRecord = nullptr;
  PFN_SRV_OPENRECORD openRecord = nullptr;
  PFN_SRV_DESTROYRECORD destroyRecord = nullptr;
  PFN_SRV_WRITERECORD writeRecord = nullptr;
  PFN_SRV_CLOSERECORD closeRecord = nullptr;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_GETCOUNT getCount = nullptr;
  PFN_SRV_GETRECORDID getRecordId = nullptr;
  PFN_SRV_READPAGERECORDS read = nullptr;
};

struct Scenario {
  int writers;
  int transactions;
  bool enciphered;
};

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.writers << " writers of " << s.transactions << " transactions"
       << (s.enciphered ? ", enciphered" : "");
}

class SharedWriters : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so"}) {
      std::filesystem::copy_file(arbortest::BinDir() + "/" + name, m_dir + "/" + name);
    }
    ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
                            (m_dir + "/CRPENU4s.so").c_str()));
  }
  void TearDown() override {
    for (pid_t pid : m_children) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (m_data != m_dir) std::filesystem::remove_all(m_data);
  }

  std::string Corpus() const { return m_data + "/shared.crp"; }
  std::string Log(const std::string& name) const { return m_data + "/" + name + ".log"; }

  // Runs `work` in a child process of its own, with its own load of the
  // library; its log lines go to the file of `name`. The child's exit code
  // is 0 when `work` returns true.
  pid_t Child(const std::string& name, const std::function<bool(Server&, FILE*)>& work) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      FILE* log = std::fopen(Log(name).c_str(), "w");
      bool ok = false;
      Server server;
      if (log && server.Load(m_dir)) {
        try {
          ok = work(server, log);
        } catch (...) {
          // Nothing may unwind into the test program's copy in the child.
        }
      } else if (log) {
        std::fprintf(log, "F load %s\n", OneLine(server.error));
      }
      server.Unload();
      if (log) std::fclose(log);
      _exit(ok ? 0 : 1);
    }
    if (pid > 0) m_children.push_back(pid);
    return pid;
  }
  // Waits for the child until the deadline; its exit code, or -1 when it
  // was killed for the time it took or died.
  int Wait(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "a child took longer than the time limit";
        break;
      }
      usleep(10000);
    }
    m_children.erase(std::remove(m_children.begin(), m_children.end(), pid), m_children.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<std::string> LogLines(const std::string& name) const {
    std::vector<std::string> lines;
    FILE* f = std::fopen(Log(name).c_str(), "r");
    if (!f) return lines;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines.push_back(s);
    }
    std::fclose(f);
    return lines;
  }

  // The corpus lives in memory where the system has such a folder: the
  // test is of what the writers tell each other through the file, not of
  // the disk, and a commit's syncs would cost it most of its time there.
  static std::string DataFolder(const std::string& fallback) {
    std::string pattern = "/dev/shm/arbor-sharedwriters-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : fallback;
  }

  arbortest::ScratchFolder m_folder{"arbor-sharedwriters"};
  std::string m_dir = m_folder.Dir();
  std::string m_data = DataFolder(m_dir);
  std::vector<pid_t> m_children;
};

// One writer: each transaction creates one or two records after the
// corpus's last record, rewrites one of its records or destroys one of
// them (never its newest: no removed position then lies past the last
// record), and commits. What a commit that returned 0 stored goes to the
// log: "C id text" created, "W id text" rewritten, "D id" destroyed. A
// refusal because another writer holds the lock of the place or of the
// record (one places a record after it) rolls back and counts ("R"); any
// other failure is logged ("F") and ends the writer.
bool RunWriter(Server& s, FILE* log, const std::string& path, const Scenario& scenario, int me) {
  SRVCRP* c = s.Open(path, SRV_OPEN_WRITE, scenario.enciphered);
  if (!c) {
    std::fprintf(log, "F open %s\n", OneLine(s.error));
    return false;
  }
  SRVPAGE* all = nullptr;
  SRVBINDER* binder = s.Binder(c, "", "[include: [universe]]", &all);
  if (!binder) {
    std::fprintf(log, "F binder %s\n", OneLine(s.error));
    return false;
  }
  std::mt19937 random(static_cast<unsigned>(1000 + me));
  struct Mine {
    tagCRPID id;
    int serial, version;
  };
  std::vector<Mine> mine;
  int serial = 0;
  uint32_t revision = 0;
  auto fail = [&](const char* call, uint16_t code) {
    std::fprintf(log, "F %s %u %s\n", call, code, OneLine(s.error));
    std::fflush(log);
    return false;
  };
  for (int t = 0; t < scenario.transactions; ++t) {
    uint16_t code = s.refresh(c, &revision, s.error);
    if (code != 0) return fail("refresh", code);
    std::vector<std::string> done;
    std::vector<Mine> after = mine;
    const unsigned pick = random() % 100;
    bool refused = false;
    if (mine.size() < 3 || pick < 50) {
      // One or two records at the end: the second after the first.
      const uint32_t listed = s.Count(all, &code);
      if (code != 0) return fail("count", code);
      tagCRPID place{};
      if (listed > 0) {
        code = s.getRecordId(all, listed - 1, &place, &revision, s.error);
        if (code != 0) return fail("record id", code);
      }
      const int records = 1 + static_cast<int>(random() % 2);
      for (int r = 0; r < records && !refused; ++r) {
        SRVRECORD* record = nullptr;
        uint32_t at = 0;
        code = s.createRecord(c, nullptr, listed > 0 || r > 0 ? &place : nullptr, nullptr, &at,
                              &record, &revision, s.error);
        if (code == 1 && std::strstr(s.error, kLockHeld)) {
          // The writer that holds the place commits soon.
          refused = true;
          usleep(500);
          break;
        }
        if (code == 1 && std::strstr(s.error, kPlaceGone)) {
          // Another writer destroyed the record to place after (one it had
          // made before its newest) since this one looked: look again.
          refused = true;
          break;
        }
        if (code != 0) return fail("create", code);
        const Mine made{{}, serial++, 1};
        const std::string text = RecordText(me, made.serial, made.version);
        code = s.writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision,
                             s.error);
        if (code != 0) return fail("write", code);
        tagCRPID id{};
        s.closeRecord(record, nullptr, &id);
        after.push_back({id, made.serial, made.version});
        done.push_back("C " + hosttest::IdText(id) + " " + text);
        place = id;
      }
    } else if (pick < 80) {
      Mine& m = after[random() % after.size()];
      SRVRECORD* record = nullptr;
      code = s.openRecord(c, nullptr, &m.id, &record, &revision, s.error);
      if (code == 1 && std::strstr(s.error, kLockHeld)) {
        // Another writer places a record after this one.
        refused = true;
      } else {
        if (code != 0) return fail("open record", code);
        ++m.version;
        const std::string text = RecordText(me, m.serial, m.version);
        code = s.writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision,
                             s.error);
        if (code != 0) return fail("rewrite", code);
        s.closeRecord(record, nullptr, nullptr);
        done.push_back("W " + hosttest::IdText(m.id) + " " + text);
      }
    } else {
      const size_t which = random() % (after.size() - 1);
      code = s.destroyRecord(c, nullptr, &after[which].id, &revision, s.error);
      if (code == 1 && std::strstr(s.error, kLockHeld)) {
        refused = true;
      } else {
        if (code != 0) return fail("destroy", code);
        done.push_back("D " + hosttest::IdText(after[which].id));
        after.erase(after.begin() + static_cast<long>(which));
      }
    }
    if (refused) {
      std::fprintf(log, "R %s\n", OneLine(s.error));
      code = s.rollback(c, &revision, s.error);
      if (code != 0) return fail("rollback", code);
      continue;
    }
    code = s.commit(c, nullptr, 0, &revision, s.error);
    if (code != 0) return fail("commit", code);
    for (const std::string& line : done) std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
    mine = after;
  }
  s.destroyBinder(binder);
  s.close(c);
  return true;
}

// The reader: refreshes and reads the records a query finds until its
// pipe ends; every text it reads must be whole. A record removed between
// the refresh and the read may be missing or without text: the page lists
// what the refresh found. Failures go to the log.
bool RunReader(Server& s, FILE* log, const std::string& path, bool enciphered, int stop) {
  SRVCRP* c = s.Open(path, 0, enciphered);
  if (!c) {
    std::fprintf(log, "F open %s\n", OneLine(s.error));
    return false;
  }
  SRVPAGE* hits = nullptr;
  SRVBINDER* binder = s.Binder(c, kWord, "[include: [hitrecords][fulltext]]", &hits);
  if (!binder) {
    std::fprintf(log, "F binder %s\n", OneLine(s.error));
    return false;
  }
  fcntl(stop, F_SETFL, O_NONBLOCK);
  std::mt19937 random(7);
  bool ok = true;
  int reads = 0, texts = 0, gone = 0;
  char token;
  while (read(stop, &token, 1) < 0) {
    uint32_t revision = 0;
    uint16_t code = s.refresh(c, &revision, s.error);
    if (code != 0) {
      std::fprintf(log, "F refresh %u %s\n", code, OneLine(s.error));
      ok = false;
      break;
    }
    const uint32_t listed = s.Count(hits, &code);
    if (code != 0) {
      std::fprintf(log, "F count %u %s\n", code, OneLine(s.error));
      ok = false;
      break;
    }
    if (listed == 0) {
      usleep(2000);
      continue;
    }
    const uint32_t first = static_cast<uint32_t>(random() % listed);
    hosttest::Streams records;
    code = s.Read(hits, first, 8, &records);
    if (code == 5) {
      // A record the page lists was removed since the refresh.
      ++gone;
      continue;
    }
    if (code != 0) {
      std::fprintf(log, "F read %u %s\n", code, OneLine(s.error));
      ok = false;
      break;
    }
    for (size_t i = 0; i < records.records.size(); ++i) {
      const std::string& stream = records.records[i];
      std::vector<std::string> found;
      const bool whole = TextsIn(stream, &found);
      texts += static_cast<int>(found.size());
      // A record removed since the refresh may read as one without text.
      if (whole && found.empty()) ++gone;
      if (!whole || found.size() > 1) {
        std::string shown;
        for (unsigned char ch : stream) {
          char b[8];
          std::snprintf(b, sizeof b, ch >= 32 && ch < 127 ? "%c" : "\\x%02x", ch);
          shown += b;
        }
        std::fprintf(log, "F text %s: %s\n", hosttest::IdText(records.ids[i]).c_str(),
                     shown.c_str());
        ok = false;
      }
    }
    ++reads;
    // Beside the writers, not in their way.
    usleep(1000);
  }
  std::fprintf(log, "N %d reads, %d texts, %d records gone\n", reads, texts, gone);
  s.destroyBinder(binder);
  s.close(c);
  return ok;
}

TEST_P(SharedWriters, EveryCommittedRecordIsThereOnceWithItsText) {
  const Scenario scenario = GetParam();
  const std::string path = Corpus();
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;

  // The corpus, made by a process of its own.
  const pid_t maker = Child("maker", [&](Server& s, FILE* log) {
    SRVCRP* c = s.Create(path, scenario.enciphered);
    uint32_t revision = 0;
    if (!c || s.commit(c, nullptr, 0, &revision, s.error) != 0) {
      std::fprintf(log, "F create %s\n", OneLine(s.error));
      return false;
    }
    s.close(c);
    return true;
  });
  ASSERT_EQ(Wait(maker, deadline), 0) << ::testing::PrintToString(LogLines("maker"));

  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t reader = Child("reader", [&](Server& s, FILE* log) {
    ::close(stop[1]);
    return RunReader(s, log, path, scenario.enciphered, stop[0]);
  });
  std::vector<pid_t> writers;
  for (int w = 0; w < scenario.writers; ++w) {
    writers.push_back(Child("writer" + std::to_string(w), [&, w](Server& s, FILE* log) {
      ::close(stop[0]);
      ::close(stop[1]);
      return RunWriter(s, log, path, scenario, w);
    }));
  }
  ::close(stop[0]);
  std::vector<int> exits;
  for (pid_t pid : writers) exits.push_back(Wait(pid, deadline));
  // The reader stops at the end of its pipe.
  ::close(stop[1]);
  const int readerExit = Wait(reader, deadline);

  // What the commits that returned 0 stored, from the writers' logs.
  IdMap expected;
  int refusals = 0;
  for (int w = 0; w < scenario.writers; ++w) {
    const std::string name = "writer" + std::to_string(w);
    EXPECT_EQ(exits[static_cast<size_t>(w)], 0) << name;
    for (const std::string& line : LogLines(name)) {
      const tagCRPID id = ParseId(line.c_str() + 2);
      switch (line[0]) {
        case 'C':
          EXPECT_EQ(expected.count(id), 0u) << name << " was given an id twice: " << line;
          expected[id] = line.substr(line.find(' ', 2) + 1);
          break;
        case 'W':
          EXPECT_EQ(expected.count(id), 1u) << line;
          expected[id] = line.substr(line.find(' ', 2) + 1);
          break;
        case 'D':
          EXPECT_EQ(expected.erase(id), 1u) << line;
          break;
        case 'R':
          ++refusals;
          break;
        default:
          ADD_FAILURE() << name << ": " << line;
      }
    }
  }
  EXPECT_EQ(readerExit, 0) << ::testing::PrintToString(LogLines("reader"));
  EXPECT_GT(expected.size(), static_cast<size_t>(scenario.writers));
  std::printf("%zu records stored, %d changes refused for a held lock; reader: %s\n",
              expected.size(), refusals, LogLines("reader").back().c_str());

  // The corpus as a new process finds it: it confirms (its two record
  // trees agree, so no two records share a position), every record is
  // there once with its last text, and the index finds them all.
  Server s;
  ASSERT_TRUE(s.Load(m_dir)) << s.error;
  SRVCRP* c = s.Open(path, 0, scenario.enciphered);
  ASSERT_NE(c, nullptr) << s.error;
  EXPECT_EQ(s.confirm(c, 0, nullptr, 0, nullptr, s.error), 0) << s.error;
  EXPECT_EQ(s.confirm(c, 1, nullptr, 0, nullptr, s.error), 0) << s.error;
  SRVPAGE* all = nullptr;
  SRVBINDER* universe = s.Binder(c, "", "[include: [universe][fulltext]]", &all);
  ASSERT_NE(universe, nullptr) << s.error;
  uint16_t code = 0;
  const uint32_t listed = s.Count(all, &code);
  ASSERT_EQ(code, 0) << s.error;
  hosttest::Streams records;
  ASSERT_EQ(s.Read(all, 0, listed, &records), 0) << s.error;
  IdMap found;
  for (size_t i = 0; i < records.ids.size(); ++i) {
    const tagCRPID& id = records.ids[i];
    std::vector<std::string> texts;
    EXPECT_TRUE(TextsIn(records.records[i], &texts)) << hosttest::IdText(id);
    EXPECT_EQ(texts.size(), 1u) << hosttest::IdText(id);
    EXPECT_TRUE(found.emplace(id, texts.empty() ? "" : texts[0]).second)
        << hosttest::IdText(id) << " is listed twice";
  }
  EXPECT_EQ(listed, expected.size());
  for (const auto& [id, text] : expected) {
    const auto it = found.find(id);
    if (it == found.end()) {
      ADD_FAILURE() << "committed record " << hosttest::IdText(id) << " (" << text
                    << ") is missing";
    } else {
      EXPECT_EQ(it->second, text) << hosttest::IdText(id);
    }
  }
  for (const auto& [id, text] : found) {
    EXPECT_EQ(expected.count(id), 1u)
        << hosttest::IdText(id) << " (" << text << ") was never committed";
  }
  SRVPAGE* hits = nullptr;
  SRVBINDER* query = s.Binder(c, kWord, "[include: [hitrecords][fulltext]]", &hits);
  ASSERT_NE(query, nullptr) << s.error;
  EXPECT_EQ(s.Count(hits, &code), expected.size());
  s.destroyBinder(query);
  s.destroyBinder(universe);
  s.close(c);
  s.Unload();
}

// Two writers of one corpus (two handles, each its own user) placing
// records after the same record: the second is refused while the first
// has not committed, also when the first placed its record after the one
// it created and committed before, and once the first committed, the
// second's record takes a position of its own.
class SharedPlace : public hosttest::ServerHost {
 protected:
  SharedPlace() : ServerHost("arbor-sharedplace", "place.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    rollback = Sym<PFN_SRV_ROLLBACK>("SRV_ROLLBACK");
    confirm = Sym<PFN_SRV_CONFIRM>("SRV_CONFIRM");
  }
  // Creates a record of `c` after `place`; the code, and the open record.
  uint16_t Create(SRVCRP* c, const tagCRPID& place, SRVRECORD** record) {
    uint32_t at = 0, revision = 0;
    return createRecord(c, nullptr, &place, nullptr, &at, record, &revision, error);
  }
  tagCRPID Close(SRVRECORD* record, const std::string& text) {
    uint32_t revision = 0;
    EXPECT_EQ(
        writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error), 0)
        << error;
    tagCRPID id{};
    closeRecord(record, nullptr, &id);
    return id;
  }
  PFN_SRV_ROLLBACK rollback = nullptr;
  PFN_SRV_CONFIRM confirm = nullptr;
};

TEST_F(SharedPlace, ASecondWriterAfterTheSamePlaceIsRefusedUntilTheFirstCommits) {
  const tagCRPID last = Append("placeword the last record");
  ASSERT_NO_FATAL_FAILURE(Reopen(SRV_OPEN_WRITE));
  SRVCRP* other = OpenCorpus(Path(), SRV_OPEN_WRITE);
  ASSERT_NE(other, nullptr);
  uint32_t revision = 0;

  // The first writer's record after the last one, committed: the last
  // record now for both.
  SRVRECORD* record = nullptr;
  ASSERT_EQ(Create(corpus, last, &record), 0) << error;
  const tagCRPID first = Close(record, "placeword first");
  ASSERT_NO_FATAL_FAILURE(Commit(corpus));
  // It goes on after its own record, not committed yet.
  ASSERT_EQ(Create(corpus, first, &record), 0) << error;
  const tagCRPID second = Close(record, "placeword second");

  // The other writer after the same record is refused, and rolls back.
  SRVRECORD* refused = nullptr;
  EXPECT_EQ(Create(other, first, &refused), 1);
  EXPECT_NE(std::string(error).find("holds a lock"), std::string::npos) << error;
  EXPECT_EQ(rollback(other, &revision, error), 0) << error;

  // Once the first committed, it gets a position of its own.
  ASSERT_NO_FATAL_FAILURE(Commit(corpus));
  ASSERT_EQ(Create(other, first, &record), 0) << error;
  const tagCRPID third = Close(record, "placeword third");
  ASSERT_NO_FATAL_FAILURE(Commit(other));
  close(other);

  ASSERT_NO_FATAL_FAILURE(Reopen(0));
  EXPECT_EQ(confirm(corpus, 0, nullptr, 0, nullptr, error), 0) << error;
  const hosttest::Streams all = Hits(corpus, "", "[include: [universe][fulltext]]");
  ASSERT_EQ(all.ids.size(), 4u);
  // In position order: the last record, the first writer's first, then
  // the other's (after the first), then the first writer's second.
  const std::vector<std::string> texts = {"the last record", "placeword first", "placeword third",
                                          "placeword second"};
  const tagCRPID ids[] = {last, first, third, second};
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_NE(all.records[i].find(texts[i]), std::string::npos) << i;
    EXPECT_EQ(hosttest::IdText(all.ids[i]), hosttest::IdText(ids[i])) << i;
  }
}

// Two writers of one corpus writing the same corpus property, new or
// committed before, each before the other committed: the value is replaced
// whole, so the second is refused with a clear code (never code 7) until
// the first commits; what the file keeps is the value of the writer whose
// commit answered 0 last, and no commit that answered 0 is lost.
TEST_F(SharedPlace, TwoWritersOfOnePropertyNeverBothCommitOverEachOther) {
  auto writeProperty = Sym<PFN_SRV_WRITEPROPERTY>("SRV_WRITEPROPERTY");
  auto readProperty = Sym<PFN_SRV_READPROPERTY>("SRV_READPROPERTY");
  auto write = [&](SRVCRP* c, const char* value) {
    uint32_t revision = 0;
    return writeProperty(c, nullptr, SRV_PROPERTY_CORPUS, "Notes", value,
                         static_cast<uint32_t>(std::strlen(value)), &revision, error);
  };
  for (const bool committedBefore : {false, true}) {
    SCOPED_TRACE(committedBefore ? "a property committed before" : "a new property");
    if (committedBefore) {
      ASSERT_EQ(write(corpus, "alpha"), 0) << error;
    }
    ASSERT_NO_FATAL_FAILURE(Reopen(SRV_OPEN_WRITE));
    SRVCRP* other = OpenCorpus(Path(), SRV_OPEN_WRITE);
    ASSERT_NE(other, nullptr);
    uint32_t revision = 0;
    ASSERT_EQ(write(corpus, "bravo"), 0) << error;
    const uint16_t code = write(other, "charlie");
    EXPECT_NE(code, 0) << "both wrote the value before either committed";
    EXPECT_NE(code, 7) << error;
    if (code != 0) {
      EXPECT_EQ(rollback(other, &revision, error), 0) << error;
    }
    ASSERT_NO_FATAL_FAILURE(Commit(corpus));
    // Once the first committed, the second writes over what it committed.
    ASSERT_EQ(write(other, "delta"), 0) << error;
    ASSERT_NO_FATAL_FAILURE(Commit(other));
    close(other);
    ASSERT_NO_FATAL_FAILURE(Reopen(SRV_OPEN_WRITE));
    std::string value;
    auto take = [](intptr_t data, const tagCRPID*, uint16_t, const char*, const void* bytes,
                   uint32_t size) {
      reinterpret_cast<std::string*>(data)->assign(static_cast<const char*>(bytes), size);
    };
    ASSERT_EQ(readProperty(corpus, nullptr, SRV_PROPERTY_CORPUS, "Notes", take,
                           reinterpret_cast<intptr_t>(&value), &revision, error),
              0)
        << error;
    EXPECT_EQ(value, "delta");
  }
}

// Two writers of one corpus changing the same thing, each from what it read
// before the other committed. The second is refused at once with a clear
// code (and rolls back), or its change is kept and its commit merges it
// over what the first committed, or its commit is refused with a clear
// code. Either way the corpus confirms, and the names, records and index
// agree.
struct SameChange {
  const char* name;
  // What writer 0 or 1 does to `c` before either commits; 0, or the code
  // of a refusal.
  uint16_t (*change)(class SharedSameChange& t, SRVCRP* c, const tagCRPID& record, int writer);
  // Checks the corpus as a reader finds it after both ended; `kept` tells
  // whether the second writer's change was committed.
  void (*check)(class SharedSameChange& t, bool kept);
};

void PrintTo(const SameChange& s, std::ostream* out) { *out << s.name; }

class SharedSameChange : public SharedPlace, public ::testing::WithParamInterface<SameChange> {
 public:
  // Makes a definition of `type` called `name` in `c` as writer `writer`.
  uint16_t Define(SRVCRP* c, uint16_t type, const char* name, int writer) {
    const hosttest::LevelFormat f("Courier New");
    uint32_t revision = 0;
    tagCRPID* id = &made[writer];
    return type == SRV_ITEMTYPE_FIELD
               ? addField(c, name, SRV_FIELD_TEXT, 0, &f.chara, 0, nullptr, id, &revision, error)
               : addItem(c, type, name, nullptr, id, &revision, error);
  }
  // One definition of `type` is called `name`: the name finds it, and of
  // the two the writers made, only that one is there.
  void OneNamed(uint16_t type, const char* name) {
    tagCRPID id{};
    uint32_t revision = 0;
    if (type == SRV_ITEMTYPE_FIELD) {
      uint16_t kind = 0;
      ASSERT_EQ(
          readFieldName(corpus, name, &id, &kind, nullptr, nullptr, nullptr, &revision, error), 0)
          << error;
    } else {
      ASSERT_EQ(getItemId(corpus, type, name, &id, &revision, error), 0) << error;
    }
    int named = 0;
    for (const tagCRPID& m : made) {
      char back[SRV_NAME_SIZE + 1] = "";
      if (m.part[0] == 0 && m.part[1] == 0 && m.part[2] == 0 && m.part[3] == 0) continue;
      if (getItemName(corpus, type, &m, back, &revision, error) != 0) continue;
      EXPECT_STREQ(back, name);
      EXPECT_EQ(hosttest::IdText(m), hosttest::IdText(id)) << "a second definition of " << name;
      ++named;
    }
    EXPECT_EQ(named, 1);
  }
  // Writes `text` over the record of `c`; 0, or the code of a refusal.
  uint16_t Rewrite(SRVCRP* c, const tagCRPID& id, const char* text) {
    SRVRECORD* record = nullptr;
    uint32_t revision = 0;
    const uint16_t code = openRecord(c, nullptr, &id, &record, &revision, error);
    if (code != 0) return code;
    EXPECT_EQ(writeRecord(record, text, static_cast<uint32_t>(std::strlen(text)), &revision, error),
              0)
        << error;
    closeRecord(record, nullptr, nullptr);
    return 0;
  }
  uint16_t Destroy(SRVCRP* c, const tagCRPID& id) {
    uint32_t revision = 0;
    return destroyRecord(c, nullptr, &id, &revision, error);
  }
  // Locks the record through a page of `c` and writes `text` over it.
  uint16_t LockAndRewrite(SRVCRP* c, const tagCRPID& id, const char* text) {
    std::vector<SRVPAGE*> pages;
    binders.push_back({c, CreateBinder(c, "", {"[include: [universe]]"}, &pages)});
    uint32_t revision = 0;
    const uint16_t code = lockPageRecords(pages[0], 0, 1, &revision, error);
    return code != 0 ? code : Rewrite(c, id, text);
  }
  // The records whose text holds `word`, by a query.
  size_t Found(const char* word) {
    return Hits(corpus, word, "[include: [hitrecords][fulltext]]").records.size();
  }

  PFN_SRV_GETITEMID getItemId = nullptr;
  PFN_SRV_GETITEMNAME getItemName = nullptr;
  PFN_SRV_LOCKPAGERECORDS lockPageRecords = nullptr;
  PFN_SRV_READFIELDNAME readFieldName = nullptr;
  // The definitions the two writers made.
  tagCRPID made[2] = {};
  // The binders made on the way, with their corpus.
  std::vector<std::pair<SRVCRP*, SRVBINDER*>> binders;

 protected:
  void SetUp() override {
    SharedPlace::SetUp();
    if (HasFatalFailure()) return;
    getItemId = Sym<PFN_SRV_GETITEMID>("SRV_GETITEMID");
    getItemName = Sym<PFN_SRV_GETITEMNAME>("SRV_GETITEMNAME");
    lockPageRecords = Sym<PFN_SRV_LOCKPAGERECORDS>("SRV_LOCKPAGERECORDS");
    readFieldName = Sym<PFN_SRV_READFIELDNAME>("SRV_READFIELDNAME");
  }
  // Ends the binders of `c`.
  void DropBinders(SRVCRP* c) {
    for (auto& [of, b] : binders) {
      if (of == c && b) destroyBinder(b);
      if (of == c) b = nullptr;
    }
  }
};

// What the index finds of the one record both writers rewrote: the text it
// holds, not the one it held before, nor the one the other writer wrote.
void RewrittenOnce(SharedSameChange& t, bool kept) {
  EXPECT_EQ(t.Found("placeword"), 1u);
  EXPECT_EQ(t.Found(kept ? "charlie" : "bravo"), 1u);
  EXPECT_EQ(t.Found(kept ? "bravo" : "charlie"), 0u)
      << "the index finds a text the record no longer holds";
  EXPECT_EQ(t.Found("alpha"), 0u);
}

const SameChange kSameChanges[] = {
    {"BothRewriteOneRecord",
     [](SharedSameChange& t, SRVCRP* c, const tagCRPID& record, int writer) {
       return t.Rewrite(c, record, writer == 0 ? "placeword bravo" : "placeword charlie");
     },
     &RewrittenOnce},
    {"OneRewritesTheOtherDestroys",
     [](SharedSameChange& t, SRVCRP* c, const tagCRPID& record, int writer) {
       return writer == 0 ? t.Rewrite(c, record, "placeword bravo") : t.Destroy(c, record);
     },
     [](SharedSameChange& t, bool kept) {
       EXPECT_EQ(t.Found("placeword"), kept ? 0u : 1u);
       EXPECT_EQ(t.Found("bravo"), kept ? 0u : 1u);
       EXPECT_EQ(t.Found("alpha"), 0u);
     }},
    {"BothRewriteOneLockedRecord",
     [](SharedSameChange& t, SRVCRP* c, const tagCRPID& record, int writer) {
       return t.LockAndRewrite(c, record, writer == 0 ? "placeword bravo" : "placeword charlie");
     },
     &RewrittenOnce},
    {"BothAddOneField",
     [](SharedSameChange& t, SRVCRP* c, const tagCRPID&, int writer) {
       return t.Define(c, SRV_ITEMTYPE_FIELD, "topic", writer);
     },
     [](SharedSameChange& t, bool) { t.OneNamed(SRV_ITEMTYPE_FIELD, "topic"); }},
    {"BothAddOneGroup",
     [](SharedSameChange& t, SRVCRP* c, const tagCRPID&, int writer) {
       return t.Define(c, SRV_ITEMTYPE_GROUP, "chapter", writer);
     },
     [](SharedSameChange& t, bool) { t.OneNamed(SRV_ITEMTYPE_GROUP, "chapter"); }},
};

TEST_P(SharedSameChange, TheSecondIsMergedOrRefusedWithAClearCode) {
  const tagCRPID record = Append("placeword alpha");
  ASSERT_NO_FATAL_FAILURE(Reopen(SRV_OPEN_WRITE));
  SRVCRP* other = OpenCorpus(Path(), SRV_OPEN_WRITE);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(GetParam().change(*this, corpus, record, 0), 0) << error;
  ASSERT_FALSE(HasFailure());
  uint32_t revision = 0;
  uint16_t code = GetParam().change(*this, other, record, 1);
  ASSERT_FALSE(HasFailure());
  // A refusal names what stands in the way; never code 7, which the
  // entry points answer themselves.
  auto refused = [&](uint16_t c) {
    EXPECT_NE(c, 7) << error;
    EXPECT_NE(error[0], 0);
    EXPECT_EQ(rollback(other, &revision, error), 0) << error;
  };
  if (code != 0) refused(code);
  ASSERT_NO_FATAL_FAILURE(Commit(corpus));
  if (code == 0) {
    code = commit(other, nullptr, 0, &revision, error);
    if (code != 0) refused(code);
  }
  DropBinders(other);
  DropBinders(corpus);
  close(other);

  ASSERT_NO_FATAL_FAILURE(Reopen(0));
  EXPECT_EQ(confirm(corpus, 0, nullptr, 0, nullptr, error), 0) << error;
  EXPECT_EQ(confirm(corpus, 1, nullptr, 0, nullptr, error), 0) << error;
  GetParam().check(*this, code == 0);
}

INSTANTIATE_TEST_SUITE_P(Corpora, SharedSameChange, ::testing::ValuesIn(kSameChanges),
                         [](const ::testing::TestParamInfo<SameChange>& info) {
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Corpora, SharedWriters,
                         ::testing::Values(Scenario{2, 150, false}, Scenario{4, 100, true}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::to_string(info.param.writers) + "Writers" +
                                  (info.param.enciphered ? "Enciphered" : "Plain");
                         });

}  // namespace
