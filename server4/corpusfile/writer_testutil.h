// Helpers of the tests that write one corpus from several processes and
// crash them on the way: a scratch folder whose corpus lives in a folder of
// its own (the fault seam watches only that one), a writer (a view opened
// for shared writing and its transaction), pages of a kind no layer hooks,
// child processes that end without running a destructor, and the bytes of
// the corpus as a commit leaves them. Test code only.
//
// A test forks only while it has no descriptor of the corpus open: a child
// shares its parent's open files, and with them their byte-range locks.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/bindir.h"
#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/languageinfo.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "shared/exception.h"
#include "shared/options.h"

namespace writer_test {

using Bytes = std::vector<unsigned char>;

constexpr uint16_t kTestPageKind = 0x40;  // no flush hook: written as it is
constexpr uint32_t kTestBody = 8;         // after the kind, check and stamp

// A scratch folder with the English language module installed, the page
// cache started, the calling thread a task and the corpus in the sub-folder
// "db". Waits last `timeout` milliseconds.
class CorpusFolder {
 public:
  explicit CorpusFolder(const char* timeout = "5000")
      : m_installed(Install()), m_started(m_folder, 20000, {{"TimeoutMilliseconds", timeout}}) {
    std::filesystem::create_directory(Db());
  }
  std::string Db() const { return m_folder.Path("db"); }
  std::string Corpus() const { return Db() + "/DOCS.CRP"; }
  std::string Snapshot() const { return m_folder.Path("snapshot"); }
  const arbortest::ScratchFolder& Folder() const { return m_folder; }

  // Keeps the files of "db" aside, and puts them back, the others removed.
  void Keep() const {
    std::filesystem::remove_all(Snapshot());
    std::filesystem::copy(Db(), Snapshot());
  }
  void Restore() const {
    std::filesystem::remove_all(Db());
    std::filesystem::copy(Snapshot(), Db());
  }
  // The names of the files in "db".
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Db())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static bool Install() {
    return WriteOption(3, g_szLanguageModulesPath, "Default",
                       (arbortest::BinDir() + "/CRPENU4s.so").c_str());
  }

  arbortest::ScratchFolder m_folder{"arbor-writers"};
  bool m_installed;
  pagestore_test::StartedCache m_started;
  corpusfile_test::TaskScope m_task;
};

// A view of the corpus opened with `openType` and a transaction of it with
// one level started; deleting the writer rolls back what is open and lets
// the view go.
class Writer {
 public:
  Writer(const std::string& corpus, uint16_t openType, const char* name = "writer") {
    m_view = CPageFileView::Connect(corpus.c_str(), kPfFileTypeCorpus, openType, 0, nullptr,
                                    nullptr, nullptr);
    m_t = new CPageFileTransaction;
    try {
      m_t->Construct(m_view, m_t, name, openType == kCrpOpenReadOnly, openType, 0);
    } catch (...) {
      delete m_t;
      m_view->Disconnect(openType);
      throw;
    }
    m_t->StartSubTransaction();
  }
  ~Writer() { delete m_t; }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  CPageFileTransaction* T() const { return m_t; }
  CPageFileView* View() const { return m_view; }

  // A new page of the test kind holding `value` throughout its body.
  uint32_t NewPage(uint32_t value) {
    PAGEHANDLE h{};
    m_t->NewPage(&h);
    Stamp(h.pAddress, value);
    const uint32_t page = h.pageNumber;
    m_t->ReleasePage(&h);
    return page;
  }
  void Change(uint32_t page, uint32_t value) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    m_t->GetPage(1, &h);
    Stamp(h.pAddress, value);
    m_t->ReleasePage(&h);
  }
  uint32_t Read(uint32_t page) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    m_t->GetPage(0, &h);
    uint32_t value;
    std::memcpy(&value, h.pAddress + kTestBody, 4);
    m_t->ReleasePage(&h);
    return value;
  }
  void Delete(uint32_t page) {
    PAGEHANDLE h{};
    h.pageNumber = page;
    m_t->GetPage(1, &h);
    m_t->DeletePage(&h);
  }
  // Commits the level and starts the next one.
  void Commit() {
    m_t->Commit(nullptr, 0);
    m_t->StartSubTransaction();
  }

  static void Stamp(uint8_t* page, uint32_t value) {
    page[0] = static_cast<uint8_t>(kTestPageKind);
    page[1] = 0;
    for (uint32_t at = kTestBody; at + 4 <= kPfPageSize; at += 4) std::memcpy(page + at, &value, 4);
  }

 private:
  CPageFileView* m_view = nullptr;
  CPageFileTransaction* m_t = nullptr;
};

// Makes the corpus: created, then `pages` pages of the test kind holding
// 1000 + their index, committed by a shared writer. Their numbers.
inline std::vector<uint32_t> MakeCorpus(const std::string& corpus, uint32_t pages) {
  CPageFileView* v = CPageFileView::Create(corpus.c_str(), kPfFileTypeCorpus, "writers", "",
                                           nullptr, nullptr, nullptr, nullptr);
  {
    // The creation's first commit finishes the file; the transaction's end
    // lets the view go.
    CPageFileTransaction t;
    t.Construct(v, &t, "creator", 0, kCrpOpenCreate, 0);
    t.StartSubTransaction();
    t.Commit(nullptr, 0);
  }
  Writer w(corpus, kCrpOpenShared, "maker");
  std::vector<uint32_t> numbers;
  for (uint32_t i = 0; i < pages; ++i) numbers.push_back(w.NewPage(1000 + i));
  w.Commit();
  return numbers;
}

// Runs `body` in a child process, which ends with _exit (no destructor
// touches the files): with `body`'s result, 100 when it raised a CException
// (its text on stderr), 101 for anything else. The child's status as
// waitpid gives it.
inline int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "cannot fork";
    return -1;
  }
  if (child == 0) {
    int result = 101;
    try {
      result = body();
    } catch (const CException& e) {
      std::fprintf(stderr, "child: %s\n", e.GetMessage());
      result = 100;
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(result);
  }
  // Bounded: a child still running after 30 s is killed, and that is a
  // failure of the test.
  int status = 0;
  for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; waited += 10) {
    if (waited >= 30000) {
      kill(child, SIGKILL);
      ADD_FAILURE() << "the child still ran after 30 s";
      if (waitpid(child, &status, 0) != child) ADD_FAILURE() << "the child was not reaped";
      break;
    }
    usleep(10000);
  }
  return status;
}

// Whether a file of the corpus folder is a rollback file: the corpus's
// name with three digits for its extension.
inline bool IsRollbackFile(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  return std::all_of(name.begin() + dot + 1, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

inline bool ExitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
inline bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// The corpus as it stands, page by page, leaving out page 1, the user
// table, which records who uses the corpus rather than what it stores.
inline Bytes Contents(const std::string& corpus) {
  Bytes bytes = pagestore_test::FileBytes(corpus);
  if (bytes.size() >= 2 * kPfPageSize) {
    std::fill(bytes.begin() + kPfPageSize, bytes.begin() + 2 * kPfPageSize, 0);
  }
  return bytes;
}

// The pages in which two contents differ (page 0 is the header).
inline std::vector<uint32_t> DifferentPages(const Bytes& a, const Bytes& b,
                                            const std::vector<uint32_t>& ignored = {}) {
  std::vector<uint32_t> pages;
  const size_t n = std::max(a.size(), b.size());
  for (size_t at = 0; at < n; at += kPfPageSize) {
    const uint32_t page = static_cast<uint32_t>(at / kPfPageSize);
    if (std::find(ignored.begin(), ignored.end(), page) != ignored.end()) continue;
    const bool inA = at < a.size(), inB = at < b.size();
    if (inA != inB ||
        (inA &&
         std::memcmp(a.data() + at, b.data() + at,
                     std::min<size_t>(kPfPageSize, std::min(a.size(), b.size()) - at)) != 0)) {
      pages.push_back(page);
    }
  }
  return pages;
}

}  // namespace writer_test
