#include "platform/task.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace plat {
namespace {

// ---- task ids ----
// Ids are handed out round-robin, so a freed id comes back as late as
// possible; a bit per id tells which ones live threads hold.

pthread_mutex_t g_idMutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t g_idInUse[65536 / 64];
uint16_t g_lastId;

uint16_t TakeId() {
  pthread_mutex_lock(&g_idMutex);
  uint16_t id = g_lastId;
  for (uint32_t tries = 0; tries < 65536; ++tries) {
    ++id;
    if (id != 0 && !(g_idInUse[id / 64] & (uint64_t{1} << (id % 64)))) {
      g_idInUse[id / 64] |= uint64_t{1} << (id % 64);
      g_lastId = id;
      pthread_mutex_unlock(&g_idMutex);
      return id;
    }
  }
  pthread_mutex_unlock(&g_idMutex);
  fprintf(stderr, "arbor: more than 65535 threads at once; no task id left\n");
  abort();
}

void GiveBackId(uint16_t id) {
  pthread_mutex_lock(&g_idMutex);
  g_idInUse[id / 64] &= ~(uint64_t{1} << (id % 64));
  pthread_mutex_unlock(&g_idMutex);
}

// The id of the calling thread (0: none yet). A thread-specific key gives it
// back when the thread ends. It is not a C++ thread_local with a destructor:
// the loader keeps a library with pending thread-local destructors loaded,
// so the library could never be unloaded while the caller's thread lives.
thread_local uint16_t t_id;

pthread_key_t g_idKey;
bool g_idKeyAlive;  // under g_idMutex

void (*g_taskEndHandler)(uint16_t);  // under g_idMutex

void IdOfEndedThread(void* value) {
  const auto id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(value));
  pthread_mutex_lock(&g_idMutex);
  void (*handler)(uint16_t) = g_taskEndHandler;
  pthread_mutex_unlock(&g_idMutex);
  // The library forgets the task before its id can go to another thread.
  if (handler) {
    EnterLibrary();
    handler(id);
    LeaveLibrary();
  }
  GiveBackId(id);
}

// Drops the key when the library is unloaded (or the program ends): the
// handler above goes away with the library, so no ending thread may call it.
struct IdKeyOwner {
  ~IdKeyOwner() {
    pthread_mutex_lock(&g_idMutex);
    if (g_idKeyAlive) pthread_key_delete(g_idKey);
    g_idKeyAlive = false;
    pthread_mutex_unlock(&g_idMutex);
  }
} g_idKeyOwner;
bool g_idKeyTried;  // under g_idMutex; the key is made once, on first use

void RememberForThreadEnd(uint16_t id) {
  pthread_mutex_lock(&g_idMutex);
  if (!g_idKeyTried) {
    g_idKeyTried = true;
    g_idKeyAlive = pthread_key_create(&g_idKey, IdOfEndedThread) == 0;
  }
  // Without the key the id is simply never given back.
  if (g_idKeyAlive) pthread_setspecific(g_idKey, reinterpret_cast<void*>(uintptr_t{id}));
  pthread_mutex_unlock(&g_idMutex);
}

// ---- entry lock ----

pthread_mutex_t g_lockMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_lockFree = PTHREAD_COND_INITIALIZER;
pthread_t g_owner;
uint32_t g_depth;  // 0: nobody holds the lock

bool HeldByCaller() { return g_depth > 0 && pthread_equal(g_owner, pthread_self()); }

// Takes the lock to depth for a thread that does not hold it.
void Acquire(uint32_t depth) {
  while (g_depth > 0) pthread_cond_wait(&g_lockFree, &g_lockMutex);
  g_owner = pthread_self();
  g_depth = depth;
}

uint32_t ReleaseAll() {
  pthread_mutex_lock(&g_lockMutex);
  uint32_t depth = 0;
  if (HeldByCaller()) {
    depth = g_depth;
    g_depth = 0;
    pthread_cond_signal(&g_lockFree);
  }
  pthread_mutex_unlock(&g_lockMutex);
  return depth;
}

void Reacquire(uint32_t depth) {
  if (depth == 0) return;
  pthread_mutex_lock(&g_lockMutex);
  Acquire(depth);
  pthread_mutex_unlock(&g_lockMutex);
}

}  // namespace

uint16_t CurrentTask() {
  if (!t_id) {
    t_id = TakeId();
    RememberForThreadEnd(t_id);
  }
  return t_id;
}

void SetTaskEndHandler(void (*handler)(uint16_t task)) {
  pthread_mutex_lock(&g_idMutex);
  g_taskEndHandler = handler;
  pthread_mutex_unlock(&g_idMutex);
}

void EnterLibrary() {
  pthread_mutex_lock(&g_lockMutex);
  if (HeldByCaller())
    ++g_depth;
  else
    Acquire(1);
  pthread_mutex_unlock(&g_lockMutex);
}

void LeaveLibrary() {
  pthread_mutex_lock(&g_lockMutex);
  if (HeldByCaller() && --g_depth == 0) pthread_cond_signal(&g_lockFree);
  pthread_mutex_unlock(&g_lockMutex);
}

void Sleep(uint32_t milliseconds) {
  const uint32_t depth = ReleaseAll();
  if (milliseconds == 0) {
    sched_yield();
  } else {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
  Reacquire(depth);
}

UnlockedScope::UnlockedScope() : m_depth(ReleaseAll()) {}

UnlockedScope::~UnlockedScope() { Reacquire(m_depth); }

}  // namespace plat
