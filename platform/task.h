// Tasks: each calling thread is one task with a 16-bit id, and one recursive
// entry lock per library (every exported entry point holds it) lets tasks run
// one at a time. Waits release the lock completely and take it back after.
// Each shared library that links this layer has its own ids and its own lock.
#pragma once

#include <cstdint>

namespace plat {

// Id of the calling thread: nonzero, fixed for the thread's life, given on the
// first call and not handed to another thread while this one lives.
uint16_t CurrentTask();

// Called, with the entry lock held, when a thread that has an id ends and
// before its id can be handed to another thread, so that the library can
// release what it kept for that task. Null: nothing is called.
void SetTaskEndHandler(void (*handler)(uint16_t task));

// The library-wide entry lock; recursive. LeaveLibrary by a thread that does
// not hold it is ignored.
void EnterLibrary();
void LeaveLibrary();

// Holds the entry lock for a scope.
class EntryGuard {
 public:
  EntryGuard() { EnterLibrary(); }
  ~EntryGuard() { LeaveLibrary(); }
  EntryGuard(const EntryGuard&) = delete;
  EntryGuard& operator=(const EntryGuard&) = delete;
};

// Waits milliseconds (0: only yields) with the entry lock released, however
// deep the calling thread holds it; takes it back to the same depth after.
void Sleep(uint32_t milliseconds);

// Releases the entry lock completely for a scope (for waits of other kinds)
// and takes it back to the same depth at its end. Nothing happens for a
// thread that does not hold the lock.
class UnlockedScope {
 public:
  UnlockedScope();
  ~UnlockedScope();
  UnlockedScope(const UnlockedScope&) = delete;
  UnlockedScope& operator=(const UnlockedScope&) = delete;

 private:
  uint32_t m_depth;
};

}  // namespace plat
