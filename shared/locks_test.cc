#include "shared/locks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A monitor that counts what the holders do to it.
struct CountingMonitor {
  int readSeize = 0, readRelease = 0, writeSeize = 0, writeRelease = 0, downgrade = 0;
  void SeizeForReading() { ++readSeize; }
  void ReleaseFromReading() { ++readRelease; }
  void SeizeForWriting() { ++writeSeize; }
  void ReleaseFromWriting() { ++writeRelease; }
  void DowngradeToReading() { ++downgrade; }
  std::string Counts() const {
    return std::to_string(readSeize) + "/" + std::to_string(readRelease) + " " +
           std::to_string(writeSeize) + "/" + std::to_string(writeRelease) + " d" +
           std::to_string(downgrade);
  }
};

struct CountingMutex {
  int seize = 0, release = 0;
  void Seize() { ++seize; }
  void Release() { ++release; }
};

TEST(LockHolderTest, Bookkeeping) {
  struct Case {
    const char* name;
    std::function<void(CountingMonitor&)> use;
    const char* counts;  // reads seized/released, writes seized/released, downgrades
  } cases[] = {
      {"read scope", [](CountingMonitor& m) { TReadLock<CountingMonitor> l(m); }, "1/1 0/0 d0"},
      {"read reset twice",
       [](CountingMonitor& m) {
         TReadLock<CountingMonitor> l(&m);
         l.Reset();
         l.Reset();
       },
       "1/1 0/0 d0"},
      {"read construct later",
       [](CountingMonitor& m) {
         TReadLock<CountingMonitor> l;
         l.Construct(&m);
         l.Construct(&m);  // releases the first hold
       },
       "2/2 0/0 d0"},
      {"write scope", [](CountingMonitor& m) { TWriteLock<CountingMonitor> l(m); }, "0/0 1/1 d0"},
      {"write reset twice",
       [](CountingMonitor& m) {
         TWriteLock<CountingMonitor> l(m);
         l.Reset();
         l.Reset();
       },
       "0/0 1/1 d0"},
      {"write downgraded releases as reader",
       [](CountingMonitor& m) {
         TWriteLock<CountingMonitor> l(m);
         l.Downgrade();
         l.Downgrade();
       },
       "0/1 1/0 d1"},
      {"write downgraded then held again for writing",
       [](CountingMonitor& m) {
         TWriteLock<CountingMonitor> l(m);
         l.Downgrade();
         l.Construct(&m);
       },
       "0/1 2/1 d1"},
      {"conditional read false", [](CountingMonitor& m) { TConditionalReadLock<CountingMonitor> l(m, false); },
       "0/0 0/0 d0"},
      {"conditional read true",
       [](CountingMonitor& m) {
         TConditionalReadLock<CountingMonitor> l(m, true);
         l.Reset();
       },
       "1/1 0/0 d0"},
      {"conditional write false",
       [](CountingMonitor& m) {
         TConditionalWriteLock<CountingMonitor> l(m, false);
         l.Downgrade();
       },
       "0/0 0/0 d0"},
      {"conditional write true", [](CountingMonitor& m) { TConditionalWriteLock<CountingMonitor> l(m, true); },
       "0/0 1/1 d0"},
      {"conditional write downgraded",
       [](CountingMonitor& m) {
         TConditionalWriteLock<CountingMonitor> l(m, true);
         l.Downgrade();
         l.Reset();
         l.Reset();
       },
       "0/1 1/0 d1"},
  };
  for (const Case& c : cases) {
    CountingMonitor monitor;
    c.use(monitor);
    EXPECT_EQ(monitor.Counts(), c.counts) << c.name;
  }
}

TEST(LockHolderTest, MutexHolder) {
  CountingMutex mutex;
  {
    TLock<CountingMutex> lock(mutex);
    lock.Reset();
    lock.Reset();
  }
  {
    TLock<CountingMutex> lock(&mutex);
  }
  EXPECT_EQ(mutex.seize, 2);
  EXPECT_EQ(mutex.release, 2);
}

// The engine's instances over its (empty) monitors compile and keep their
// holders' state.
TEST(LockHolderTest, EngineInstances) {
  TMultipleReadWriteChecker<CMutex> checker;
  TReadLock<TMultipleReadWriteChecker<CMutex>> read(checker);
  TWriteLock<TMultipleReadWriteChecker<CMutex>> write(checker);
  write.Downgrade();
  EXPECT_TRUE(write.IsDowngraded());
  TMultipleReadWriteMonitor<CMutex> multiple;
  TConditionalReadLock<TMultipleReadWriteMonitor<CMutex>> maybe(multiple, false);
  EXPECT_FALSE(maybe.IsHeld());
  TSingleReadWriteMonitor<CConditionalMutex> single;
  TConditionalWriteLock<TSingleReadWriteMonitor<CConditionalMutex>> conditional(single, true);
  EXPECT_TRUE(conditional.IsHeld());
  CMutex mutex;
  TLock<CMutex> held(mutex);
}

}  // namespace
