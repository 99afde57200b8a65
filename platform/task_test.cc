#include "platform/task.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module.h"

namespace {

using namespace std::chrono_literals;

TEST(Task, ThreadsGetDistinctStableIds) {
  const uint16_t mine = plat::CurrentTask();
  EXPECT_NE(mine, 0);
  EXPECT_EQ(plat::CurrentTask(), mine);
  uint16_t first = 0, again = 0;
  std::thread other([&] {
    first = plat::CurrentTask();
    again = plat::CurrentTask();
  });
  other.join();
  EXPECT_NE(first, 0);
  EXPECT_EQ(again, first);
  EXPECT_NE(first, mine);
}

TEST(Task, IdsOfEndedThreadsComeBackButNeverALiveOne) {
  // A thread that lives through more thread starts than there are ids: its
  // id is never handed out, and the ids of ended threads serve again.
  std::atomic<bool> stop{false};
  std::atomic<uint16_t> liveId{0};
  std::thread alive([&] {
    liveId = plat::CurrentTask();
    while (!stop) std::this_thread::sleep_for(1ms);
  });
  while (!liveId) std::this_thread::sleep_for(1ms);
  const uint16_t mainId = plat::CurrentTask();
  bool clash = false;
  for (int i = 0; i < 66000 && !clash; ++i) {
    uint16_t id = 0;
    std::thread brief([&] { id = plat::CurrentTask(); });
    brief.join();
    clash = id == 0 || id == liveId || id == mainId;
  }
  stop = true;
  alive.join();
  EXPECT_FALSE(clash);
}

TEST(Task, ALibraryThatGaveIdsCanBeUnloaded) {
  // Run in a thread that ends after the library is gone: ending must not
  // call into the unloaded library.
  const char* bin = getenv("ARBOR_BIN_DIR");
  const std::string path = std::string(bin ? bin : ".") + "/test_platform_module.so";
  unsigned id = 0;
  bool unloaded = false;
  std::thread user([&] {
    plat::ModuleHandle module = plat::LoadModule(path.c_str());
    if (!module) return;
    auto task = reinterpret_cast<unsigned (*)()>(plat::FindSymbol(module, "PlatTestTask"));
    id = task ? task() : 0;
    plat::FreeModule(module);
    void* still = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    unloaded = still == nullptr;
    if (still) dlclose(still);
  });
  user.join();
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(unloaded);
}

// A thread that waits for the entry lock, holds it until told, then leaves.
class Contender {
 public:
  Contender()
      : m_thread([this] {
          plat::EnterLibrary();
          m_inside = true;
          while (!m_release) std::this_thread::sleep_for(1ms);
          plat::LeaveLibrary();
        }) {}
  ~Contender() {
    m_release = true;
    m_thread.join();
  }
  // Whether the thread got the lock within the time given.
  bool EntersWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!m_inside && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return m_inside;
  }
  void Release() { m_release = true; }

 private:
  std::atomic<bool> m_inside{false}, m_release{false};
  std::thread m_thread;
};

TEST(EntryLock, IsRecursiveAndExcludesOtherTasks) {
  plat::EnterLibrary();
  Contender other;
  {
    plat::EntryGuard nested;
    EXPECT_FALSE(other.EntersWithin(50ms));
  }
  EXPECT_FALSE(other.EntersWithin(50ms)) << "one leave freed a lock taken twice";
  plat::LeaveLibrary();
  EXPECT_TRUE(other.EntersWithin(2000ms));
}

TEST(EntryLock, LeaveByAThreadThatDoesNotHoldItIsIgnored) {
  Contender holder;
  ASSERT_TRUE(holder.EntersWithin(2000ms));
  plat::LeaveLibrary();
  Contender second;
  EXPECT_FALSE(second.EntersWithin(50ms));
  holder.Release();
  EXPECT_TRUE(second.EntersWithin(2000ms));
}

// A thread that enters the entry lock once and leaves at once.
class Visitor {
 public:
  Visitor()
      : m_thread([this] {
          plat::EntryGuard inside;
          m_visited = true;
        }) {}
  ~Visitor() { m_thread.join(); }
  bool Visited() const { return m_visited; }

 private:
  std::atomic<bool> m_visited{false};
  std::thread m_thread;
};

TEST(EntryLock, WaitsReleaseItCompletelyAndRestoreTheDepth) {
  struct Case {
    const char* name;
    std::function<void(const Visitor&)> wait;  // waits until the visitor has been in
  } cases[] = {
      {"Sleep", [](const Visitor& v) {
         for (int i = 0; i < 400 && !v.Visited(); ++i) plat::Sleep(5);
       }},
      {"Sleep(0)", [](const Visitor& v) {
         for (int i = 0; i < 1000000 && !v.Visited(); ++i) plat::Sleep(0);
       }},
      {"UnlockedScope", [](const Visitor& v) {
         plat::UnlockedScope unlocked;
         for (int i = 0; i < 2000 && !v.Visited(); ++i) std::this_thread::sleep_for(1ms);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::EnterLibrary();
    plat::EnterLibrary();
    plat::EnterLibrary();
    {
      Visitor during;
      c.wait(during);
      EXPECT_TRUE(during.Visited()) << "the wait kept the lock";
    }
    Contender after;
    plat::LeaveLibrary();
    plat::LeaveLibrary();
    EXPECT_FALSE(after.EntersWithin(50ms)) << "the wait did not restore the depth";
    plat::LeaveLibrary();
    EXPECT_TRUE(after.EntersWithin(2000ms));
  }
}

TEST(EntryLock, WaitsWithoutTheLockTakeNothing) {
  plat::Sleep(1);
  { plat::UnlockedScope unlocked; }
  Contender other;
  EXPECT_TRUE(other.EntersWithin(2000ms));
}

}  // namespace
