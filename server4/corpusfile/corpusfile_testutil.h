// Helpers of the shared corpus file's tests: a started library (page cache,
// the calling thread's task block, the English message texts and language
// module installed in a scratch registry), new corpora, pages written
// through a page-file transaction, the bytes of the user table, and another
// task (a thread with its own task block) or another process (a child).
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/task.h"
#include "platform/testing/bindir.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/languageinfo.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "shared/coding.h"
#include "shared/context.h"
#include "shared/message.h"
#include "shared/options.h"
#include "shared/sharedlib.h"

namespace corpusfile_test {

// A page kind no layer hooks: written as it is.
constexpr uint16_t kTestPageKind = 0x0177;

// The calling thread as a task: its block while the scope lasts, with the
// English message texts.
class TaskScope {
 public:
  TaskScope() {
    plat::EnterLibrary();
    CTaskContext::Init();
    try {
      m_library.Construct((arbortest::BinDir() + "/CRPENU4s.so").c_str(), nullptr);
      OpenLanguageResourceFile("CRPENU4s.so", &m_texts, &m_library);
      SetLanguageResourceFile(m_texts);
    } catch (const CException& e) {
      ADD_FAILURE() << e.GetMessage();
    }
  }
  ~TaskScope() {
    SetLanguageResourceFile(nullptr);
    CloseLanguageResourceFile(m_texts);
    CTaskContext::Terminate();
    plat::LeaveLibrary();
  }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

 private:
  CSharedLibrary m_library;
  tagRESOURCEFILE* m_texts = nullptr;
};

class CorpusTest : public ::testing::Test {
 protected:
  // Waits (edit control, changed pages) last `timeout` milliseconds.
  explicit CorpusTest(const char* timeout = "300") : m_timeout(timeout) {}

  void SetUp() override {
    const std::string module = arbortest::BinDir() + "/CRPENU4s.so";
    WriteOption(3, g_szLanguageModulesPath, "Default", module.c_str());
    m_cache = std::make_unique<pagestore_test::StartedCache>(
        m_folder, 20000, std::initializer_list<std::pair<const char*, std::string>>{
                             {"TimeoutMilliseconds", m_timeout}});
    m_task = std::make_unique<TaskScope>();
  }
  void TearDown() override {
    m_task.reset();
    m_cache.reset();
  }

  std::string Path(const std::string& name) const { return m_folder.Path(name); }

  // A new corpus whose creation is committed, closed again; one made
  // before under the name goes first (creation never replaces a file).
  std::string NewCorpus(const std::string& name = "TEST.CRP") {
    const std::string path = Path(name);
    std::remove(path.c_str());
    CPageFileView* view = CPageFileView::Create(path.c_str(), kPfFileTypeCorpus, "A title", "",
                                                nullptr, nullptr, nullptr, nullptr);
    CPageFileTransaction t;
    t.Construct(view, &t, "creator", 0, kCrpOpenCreate, 0);
    t.StartSubTransaction();
    t.Commit(nullptr, 0);
    return path;  // the transaction's end disconnects the view's last connection
  }
  // A view of the corpus in this task.
  CPageFileView* Open(const std::string& path, CRP_OPENTYPE type = kCrpOpenShared) {
    return CPageFileView::Connect(path.c_str(), kPfFileTypeCorpus, type, 0, nullptr, nullptr,
                                  nullptr);
  }

  // Commits new pages of the test kind holding "one", "two" and "three";
  // their numbers.
  std::vector<uint32_t> CommitPages(const std::string& path);

  // Page 1 as the file holds it (deciphered, the corpora here are clear).
  std::vector<unsigned char> UserTable(const std::string& path) {
    const auto bytes = pagestore_test::FileBytes(path);
    return std::vector<unsigned char>(bytes.begin() + 4096, bytes.begin() + 8192);
  }
  std::vector<unsigned char> Page(const std::string& path, uint32_t page) {
    const auto bytes = pagestore_test::FileBytes(path);
    if (bytes.size() < (page + 1) * 4096) return {};
    return std::vector<unsigned char>(bytes.begin() + page * 4096, bytes.begin() + (page + 1) * 4096);
  }

  std::string m_timeout;
  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  std::unique_ptr<TaskScope> m_task;
};

// Writes a new page of the test kind holding `text`; returns its number.
inline uint32_t WriteNewPage(CTransaction& t, const char* text) {
  PAGEHANDLE h{};
  t.NewPage(&h);
  EncodeFixed16(h.pAddress + kPageKind, kTestPageKind);
  std::memcpy(h.pAddress + 16, text, std::strlen(text) + 1);
  t.ReleasePage(&h);
  return h.pageNumber;
}

inline void RewritePage(CTransaction& t, uint32_t page, const char* text) {
  PAGEHANDLE h{};
  h.pageNumber = page;
  t.GetPage(1, &h);
  std::memcpy(h.pAddress + 16, text, std::strlen(text) + 1);
  t.ReleasePage(&h);
}

inline std::string ReadPageText(CTransaction& t, uint32_t page) {
  PAGEHANDLE h{};
  h.pageNumber = page;
  t.GetPage(0, &h);
  std::string text(reinterpret_cast<const char*>(h.pAddress + 16));
  t.ReleasePage(&h);
  return text;
}

inline std::vector<uint32_t> CorpusTest::CommitPages(const std::string& path) {
  CPageFileView* view = Open(path);
  CPageFileTransaction t;
  t.Construct(view, &t, "setup", 0, kCrpOpenShared, 0);
  t.StartSubTransaction();
  std::vector<uint32_t> pages;
  for (const char* text : {"one", "two", "three"}) pages.push_back(WriteNewPage(t, text));
  t.Commit(nullptr, 0);
  return pages;
}

// Runs `work` in another task: a thread with its own task block, entering
// the library as the entry points do.
inline void InOtherTask(const std::function<void()>& work) {
  std::thread other([&] {
    TaskScope task;
    work();
  });
  plat::UnlockedScope unlocked;
  other.join();
}

}  // namespace corpusfile_test
