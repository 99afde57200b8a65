// Reads outside bytes as the user table of page 1 (entries 0 to 125 and the
// queue anchor, written with a right check value into a scratch corpus) and
// works on it as the users of a file do: counting, reading entries,
// registering, queueing for and releasing edit control, testing the users
// (which recovers those it finds dead) and unregistering. Only code 1 may
// come back, and the table must never be read or written outside its page.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/task.h"
#include "server4/corpusfile/pagetrans.h"
#include "server4/corpusfile/pageview.h"
#include "server4/objects/languageinfo.h"
#include "shared/coding.h"
#include "shared/context.h"
#include "shared/exception.h"
#include "shared/options.h"

namespace {

char g_dir[] = "/tmp/usertable_fuzz.XXXXXX";

void Expect(const CException& e) {
  if (e.GetType() != 1) std::abort();
}

// The English language module: beside the program, in the folder named by
// ARBOR_BIN_DIR, or in the main build's folder above the fuzzing build.
std::string LanguageModule() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) std::abort();
  path[n] = 0;
  std::string dir = path;
  dir.erase(dir.find_last_of('/'));
  const char* bin = getenv("ARBOR_BIN_DIR");
  for (const std::string& d : {dir, std::string(bin ? bin : ""), dir + "/../../bin"}) {
    const std::string candidate = d + "/CRPENU4s.so";
    if (!d.empty() && access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  std::fprintf(stderr, "usertable_fuzz: no CRPENU4s.so beside %s\n", path);
  std::abort();
}

// The corpus of the run, made once, and this task's view of it.
CPageFileView* View() {
  static CPageFileView* view = [] {
    if (!mkdtemp(g_dir)) std::abort();
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(g_dir, error);
    });
    const std::string dir = g_dir;
    setenv("ARBOR_REGISTRY", (dir + "/registry").c_str(), 1);
    WriteOption(3, g_szLanguageModulesPath, "Default", LanguageModule().c_str());
    WriteOption(3, "Software\\Arbor\\4s\\Server", "TimeoutMilliseconds", "0");
    WriteOption(3, "Software\\Arbor\\4s\\Server", "SwapPath", (dir + "/").c_str());
    plat::EnterLibrary();
    CGlobalContext::Init();
    CTaskContext::Init();
    const std::string path = dir + "/FUZZ.CRP";
    CPageFileView* created = CPageFileView::Create(path.c_str(), kPfFileTypeCorpus, "fuzz", "",
                                                   nullptr, nullptr, nullptr, nullptr);
    {
      CPageFileTransaction t;
      t.Construct(created, &t, "creator", 0, kCrpOpenCreate, 0);
      t.StartSubTransaction();
      t.Commit(nullptr, 0);
    }
    return CPageFileView::Connect(path.c_str(), kPfFileTypeCorpus, kCrpOpenShared, 0, nullptr,
                                  nullptr, nullptr);
  }();
  return view;
}

void WriteTable(CPageFileView* view, const uint8_t* data, size_t size) {
  PAGEHANDLE h{};
  h.pageNumber = kUserTablePage;
  h.owner = view->CacheOwner();
  view->PageFile::getPage(0, &h, nullptr);
  std::memset(h.pAddress, 0, kPfPageSize);
  EncodeFixed16(h.pAddress + kPageKind, kPfUserTableKind);
  const size_t room = kUserTableOffset + kUserEntrySize * (kUserLast + 1) - kUserTableOffset;
  std::memcpy(h.pAddress + kUserTableOffset, data, size < room ? size : room);
  view->PageFile::WritePage(&h);
  view->PageFile::releasePage(&h);
}

template <typename F>
void Try(F&& f) {
  try {
    f();
  } catch (const CException& e) {
    Expect(e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CPageFileView* view = View();
  if (size > kPfPageSize) return 0;
  Try([&] { WriteTable(view, data, size); });
  Try([&] {
    view->countConnections(0, 0);
    view->countConnections(1, kUserCommitting);
  });
  for (uint16_t user = 0; user <= 130; ++user) {
    Try([&] {
      char name[kUserNameSize];
      uint16_t rollback = 0, next = 0, state = 0;
      if (view->getUserInfo(user, &rollback, name, &next, &state) && name[kUserNameSize - 1] != 0) {
        std::abort();
      }
    });
  }
  uint16_t user = 0;
  Try([&] { user = view->registerUser("fuzz"); });
  if (user) {
    // Queueing appends after whatever the table names last; only an empty
    // queue is joined, so that no run waits.
    if (size <= kQueueFirst - kUserTableOffset || data[kQueueFirst - kUserTableOffset] == kQueueAnchor) {
      Try([&] { view->getEditControl(user); });
    }
    Try([&] { view->releaseEditControl(user); });
    Try([&] { view->unRegisterUser(user); });
  }
  Try([&] { view->testUserConnections(0); });
  return 0;
}
