// The engine's per-task state: what a task leaves open goes when it ends.
#include "server3/engine/engine.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "server3/storage/lockfile.h"
#include "server3/storage/v3test.h"
#include "shared/context.h"

namespace v3 {
namespace {

// Whether this process holds a descriptor on `path`.
bool HeldOpen(const std::string& path) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool held = false;
  while (const dirent* e = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) held = true;
  }
  closedir(fds);
  return held;
}

TEST(TaskEnd, TheLockFileKeptForReuseIsClosed) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  ASSERT_NE(EngineErrorText(), nullptr);  // links the engine and its task switch in
  const uint8_t serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DiskLock lock;
  lock.Construct(1, folder.Path("TASK.L??").c_str(), serial, 4);
  lock.open();  // the task's cache takes it
  ASSERT_NE(lock.getTransaction(), nullptr);
  char real[4096];
  ASSERT_NE(realpath(lock.Path().c_str(), real), nullptr);
  ASSERT_TRUE(HeldOpen(real));
  CTaskContext::Terminate();
  EXPECT_FALSE(HeldOpen(real));
  EXPECT_EQ(lock.getTransaction(), nullptr);
  lock.close();  // nothing is left to close twice
}

}  // namespace
}  // namespace v3
