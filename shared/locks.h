// Mutexes, reader/writer monitors and the scope holders that hold them.
// Tasks enter the library one at a time under the platform's entry lock, so
// seizing and releasing do nothing here; the holders keep the bookkeeping of
// what they hold (and whether a write hold became a read hold), so a threaded
// build only has to fill in the monitors. A holder belongs to its scope and
// cannot be copied.
#pragma once

#include <cstdint>

class CMutex {
 public:
  void Seize() {}
  void Release() {}
};

// A mutex taken only when a condition holds.
class CConditionalMutex {
 public:
  void Seize() {}
  void Release() {}
};

// Many readers or one writer.
template <typename M>
class TMultipleReadWriteChecker {
 public:
  void SeizeForReading() {}
  void ReleaseFromReading() {}
  void SeizeForWriting() { m_mutex.Seize(); }
  void ReleaseFromWriting() { m_mutex.Release(); }
  void DowngradeToReading() {}

 private:
  [[no_unique_address]] M m_mutex;
};

template <typename M>
class TMultipleReadWriteMonitor {
 public:
  void SeizeForReading() {}
  void ReleaseFromReading() {}
  void SeizeForWriting() { m_mutex.Seize(); }
  void ReleaseFromWriting() { m_mutex.Release(); }
  void DowngradeToReading() {}

 private:
  [[no_unique_address]] M m_mutex;
};

// One reader or writer at a time: both releases release the one mutex.
template <typename M>
class TSingleReadWriteMonitor {
 public:
  void SeizeForReading() { m_mutex.Seize(); }
  void ReleaseFromReading() { m_mutex.Release(); }
  void SeizeForWriting() { m_mutex.Seize(); }
  void ReleaseFromWriting() { m_mutex.Release(); }
  void DowngradeToReading() {}

 private:
  [[no_unique_address]] M m_mutex;
};

// Holds a monitor for reading.
template <typename M>
class TReadLock {
 public:
  TReadLock() = default;
  explicit TReadLock(M* object) { Construct(object); }
  explicit TReadLock(M& object) { Construct(&object); }
  ~TReadLock() { Reset(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

  void Construct(M* object) {
    Reset();
    if (object) object->SeizeForReading();
    m_pObject = object;
  }
  void Reset() {
    if (!m_pObject) return;
    m_pObject->ReleaseFromReading();
    m_pObject = nullptr;
  }
  M* Object() const { return m_pObject; }

 private:
  M* m_pObject = nullptr;
};

// Holds a monitor for writing; Downgrade turns the hold into a read hold.
template <typename M>
class TWriteLock {
 public:
  TWriteLock() = default;
  explicit TWriteLock(M* object) { Construct(object); }
  explicit TWriteLock(M& object) { Construct(&object); }
  ~TWriteLock() { Reset(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

  void Construct(M* object) {
    Reset();
    if (object) object->SeizeForWriting();
    m_pObject = object;
  }
  void Downgrade() {
    if (!m_pObject || m_downgraded) return;
    m_pObject->DowngradeToReading();
    m_downgraded = 1;
  }
  void Reset() {
    if (!m_pObject) return;
    if (m_downgraded) {
      m_pObject->ReleaseFromReading();
      m_downgraded = 0;
    } else {
      m_pObject->ReleaseFromWriting();
    }
    m_pObject = nullptr;
  }
  M* Object() const { return m_pObject; }
  bool IsDowngraded() const { return m_downgraded != 0; }

 private:
  M* m_pObject = nullptr;
  uint16_t m_downgraded = 0;
};

// Holds a monitor for reading when the condition given at construction holds.
template <typename M>
class TConditionalReadLock {
 public:
  TConditionalReadLock() = default;
  TConditionalReadLock(M* object, bool condition) { Construct(object, condition); }
  TConditionalReadLock(M& object, bool condition) { Construct(&object, condition); }
  ~TConditionalReadLock() { Reset(); }
  TConditionalReadLock(const TConditionalReadLock&) = delete;
  TConditionalReadLock& operator=(const TConditionalReadLock&) = delete;

  void Construct(M* object, bool condition) {
    Reset();
    m_pObject = object;
    if (object && condition) {
      object->SeizeForReading();
      m_held = true;
    }
  }
  void Reset() {
    if (!m_pObject || !m_held) return;
    m_pObject->ReleaseFromReading();
    m_held = false;
  }
  bool IsHeld() const { return m_held; }

 private:
  M* m_pObject = nullptr;
  bool m_held = false;
};

// Holds a monitor for writing when the condition given at construction holds.
template <typename M>
class TConditionalWriteLock {
 public:
  TConditionalWriteLock() = default;
  TConditionalWriteLock(M* object, bool condition) { Construct(object, condition); }
  TConditionalWriteLock(M& object, bool condition) { Construct(&object, condition); }
  ~TConditionalWriteLock() { Reset(); }
  TConditionalWriteLock(const TConditionalWriteLock&) = delete;
  TConditionalWriteLock& operator=(const TConditionalWriteLock&) = delete;

  void Construct(M* object, bool condition) {
    Reset();
    m_pObject = object;
    if (object && condition) {
      object->SeizeForWriting();
      m_held = true;
    }
  }
  void Downgrade() {
    if (!m_pObject || !m_held || m_downgraded) return;
    m_pObject->DowngradeToReading();
    m_downgraded = true;
  }
  void Reset() {
    if (!m_pObject || !m_held) return;
    if (m_downgraded) {
      m_pObject->ReleaseFromReading();
      m_downgraded = false;
    } else {
      m_pObject->ReleaseFromWriting();
    }
    m_held = false;
  }
  bool IsHeld() const { return m_held; }
  bool IsDowngraded() const { return m_downgraded; }

 private:
  M* m_pObject = nullptr;
  bool m_held = false;
  bool m_downgraded = false;
};

// Holds a mutex.
template <typename M>
class TLock {
 public:
  TLock() = default;
  explicit TLock(M* mutex) { Construct(mutex); }
  explicit TLock(M& mutex) { Construct(&mutex); }
  ~TLock() { Reset(); }
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

  void Construct(M* mutex) {
    Reset();
    if (mutex) mutex->Seize();
    m_pMutex = mutex;
  }
  void Reset() {
    if (!m_pMutex) return;
    m_pMutex->Release();
    m_pMutex = nullptr;
  }

 private:
  M* m_pMutex = nullptr;
};
