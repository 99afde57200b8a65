#include "server4/storage/file/ezfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "server4/storage/file/regionlock.h"
#include "server4/storage/page/pagestore_testutil.h"
#include "server4/storage/storageerrors.h"
#include "shared/testing/raises.h"

namespace {

using namespace pagestore_test;
using arbortest::Raised;
using arbortest::RaisedAt;

constexpr uint16_t kSharedRW = CFile::kShared | CFile::kReadWrite;

class EngineFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_folder.Path("data.bin");
    CEZFile f;
    f.Open(CFile::kReadWrite | CFile::kCreate, m_path.c_str());
    const char text[] = "0123456789";
    f.WriteAt(CUDLong(0), text, 10);
  }
  ScratchFolder m_folder;
  std::string m_path;
};

TEST_F(EngineFile, FailuresRaiseWithTheirMessagePlace) {
  CEZFile f;
  EXPECT_EQ(Raised([&] { f.Open(CFile::kReadWrite, m_folder.Path("missing").c_str()); }).GetPosition(),
            kPlaceEzOpen);
  f.Open(kSharedRW, m_path.c_str());
  char buffer[16];
  // Past the end: the whole length was asked, so the read fails.
  const CException e = Raised([&] { f.ReadAt(CUDLong(4), buffer, 16); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceEzRead);
  f.ReadAt(CUDLong(4), buffer, 6);
  EXPECT_EQ(std::memcmp(buffer, "456789", 6), 0);
  EXPECT_EQ(f.GetSize().Low(), 10u);
  // A file cut to 4 bytes keeps those and reads nothing past them.
  f.SetSize(CUDLong(4));
  EXPECT_EQ(f.GetSize().Low(), 4u);
  EXPECT_EQ(RaisedAt([&] { f.ReadAt(CUDLong(3), buffer, 2); }), kPlaceEzRead);
  f.ReadAt(CUDLong(0), buffer, 4);
  EXPECT_EQ(std::memcmp(buffer, "0123", 4), 0);
  f.Close();
  EXPECT_EQ(Raised([&] { f.GetSize(); }).GetPosition(), kPlaceEzGetSize);
  EXPECT_EQ(Raised([&] { f.WriteAt(CUDLong(0), buffer, 1); }).GetPosition(), kPlaceEzWrite);
}

TEST_F(EngineFile, ARangeLockedTwiceIsHeldUntilItsLastUnlock) {
  CEZFile a, b;
  a.Open(kSharedRW, m_path.c_str());
  b.Open(kSharedRW, m_path.c_str());
  const CUDLong at(704), length(64);
  a.Lock(at, length);
  a.Lock(at, length);  // a nested holder of the same section
  EXPECT_TRUE(a.IsLock(at, length));   // held by this object
  EXPECT_TRUE(b.IsLock(CUDLong(740), CUDLong(1)));
  a.Unlock(at, length);
  EXPECT_FALSE(b.TryLock(at, length));  // the outer holder still has it
  a.Unlock(at, length);
  EXPECT_FALSE(b.IsLock(at, length));
  EXPECT_TRUE(b.TryLock(at, length));
  EXPECT_EQ(Raised([&] { a.Lock(CUDLong(700), CUDLong(8)); }).GetPosition(), kPlaceEzLock);
  b.Unlock(at, length);
}

// A file opened for itself alone is refused to every other opener, so its
// range locks are granted at once without taking any: a lock that another
// open of the file holds on the range does not stop them, and they leave
// the range free.
TEST_F(EngineFile, ExclusiveFilesLockAtOnce) {
  CEZFile a;
  a.Open(CFile::kReadWrite, m_path.c_str());
  CEZFile second;
  EXPECT_EQ(RaisedAt([&] { second.Open(kSharedRW, m_path.c_str()); }), kPlaceEzOpen);
  EXPECT_FALSE(second.IsOpen());

  // A plain descriptor takes no sharing mode and reaches the file all the
  // same; it holds the first 100 bytes.
  const int raw = open(m_path.c_str(), O_RDWR);
  ASSERT_GE(raw, 0);
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 100;
  ASSERT_EQ(fcntl(raw, F_OFD_SETLK, &range), 0);
  EXPECT_TRUE(a.TryLock(CUDLong(0), CUDLong(100)));
  EXPECT_TRUE(a.TryLock(CUDLong(0), CUDLong(100)));
  a.Unlock(CUDLong(0), CUDLong(100));
  {
    CAFileLock lock;
    lock.ConstructWait(&a, CUDLong(0), CUDLong(100), 0);
    EXPECT_TRUE(lock.IsHeld());
  }
  // What the exclusive file locks stays free for the descriptor.
  CAFileLock lock;
  lock.ConstructWait(&a, CUDLong(4096), CUDLong(4096), 0);
  EXPECT_TRUE(lock.IsHeld());
  range.l_start = 4096;
  range.l_len = 4096;
  EXPECT_EQ(fcntl(raw, F_OFD_SETLK, &range), 0) << "the exclusive file took a real lock";
  close(raw);
}

TEST_F(EngineFile, WaitingForARegion) {
  CEZFile holder, waiter;
  holder.Open(kSharedRW, m_path.c_str());
  waiter.Open(kSharedRW, m_path.c_str());
  const CUDLong at(4096), length(4096);
  holder.Lock(at, length);
  // Not released: 117 after the time-out, also for a time-out of 0.
  for (uint32_t timeout : {0u, 50u}) {
    CAFileLock lock;
    const auto start = std::chrono::steady_clock::now();
    const CException e = Raised([&] { lock.ConstructWait(&waiter, at, length, timeout); });
    EXPECT_EQ(e.GetPosition(), kPlaceRegionTimeout) << timeout;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeout));
    EXPECT_FALSE(lock.IsHeld());
  }
  // Released meanwhile: granted soon after.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    holder.Unlock(at, length);
  });
  {
    CAFileLock lock;
    lock.ConstructWait(&waiter, at, length, 5000);
    EXPECT_TRUE(lock.IsHeld());
    release.join();
    EXPECT_FALSE(holder.TryLock(at, length));
  }
  EXPECT_TRUE(holder.TryLock(at, length));  // the scope gave it back
}

TEST_F(EngineFile, ChangingTheOpenTypeFallsBackToTheOldMode) {
  CEZFile a, b;
  a.Open(kSharedRW, m_path.c_str());
  b.Open(kSharedRW, m_path.c_str());
  // b writes too, so a cannot have the file to itself; it stays shared.
  EXPECT_FALSE(a.ChangeOpenType(CFile::kReadWrite));
  EXPECT_TRUE(a.IsOpen());
  EXPECT_EQ(a.GetOpenType() & CFile::kShared, CFile::kShared);
  b.Close();
  EXPECT_TRUE(a.ChangeOpenType(CFile::kReadWrite));
  EXPECT_EQ(a.GetOpenType() & CFile::kShared, 0);
  char buffer[4];
  a.ReadAt(CUDLong(0), buffer, 4);
  EXPECT_EQ(std::memcmp(buffer, "0123", 4), 0);
}

// A reopening takes every held range to the new descriptor before the old
// one closes, so that another opener never finds one free; a refused
// reopening keeps them where they were. Shared ranges may be held by two
// descriptors at once, so that is how they move.
TEST_F(EngineFile, ReopeningKeepsTheHeldRanges) {
  struct Case {
    const char* name;
    uint16_t mode;
    bool refused;  // another writer keeps the file from being had alone
  };
  const Case cases[] = {
      {"shared to shared", kSharedRW, false},
      {"read-only to shared", kSharedRW, false},
      {"refused exclusive", CFile::kReadWrite, true},
  };
  const CUDLong mark(3842), markLength(1), region(4096), regionLength(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEZFile a, other;
    a.Open(std::string(c.name).rfind("read-only", 0) == 0 ? uint16_t{CFile::kShared} : kSharedRW,
           m_path.c_str());
    other.Open(c.refused ? kSharedRW : uint16_t{CFile::kShared}, m_path.c_str());
    ASSERT_TRUE(a.TryLockShared(mark, markLength));
    if (a.GetOpenType() & CFile::kReadWrite) {
      ASSERT_TRUE(a.TryLock(region, regionLength));
    }
    EXPECT_EQ(a.ChangeOpenType(c.mode), !c.refused);
    EXPECT_TRUE(a.IsOpen());
    EXPECT_TRUE(other.IsLock(mark, markLength)) << "the mark is still held";
    EXPECT_TRUE(a.IsHeld(mark, markLength));
    if (a.IsHeld(region, regionLength)) {
      EXPECT_TRUE(other.IsLock(region, regionLength));
    }
    // Held once, released once.
    a.Unlock(mark, markLength);
    EXPECT_FALSE(other.IsLock(mark, markLength));
  }
}

}  // namespace
