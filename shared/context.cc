#include "shared/context.h"

#include <cstring>
#include <mutex>

#include "platform/task.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/heap.h"

namespace {

// Layout sizes: advanced by slot reservations during static initialisation,
// before any block exists. Constant-initialised so that reservations made by
// any translation unit see them.
uint32_t g_taskLayout = 0;
uint32_t g_globalLayout = 0;

constinit CStaticContextControl g_taskSwitches;
constinit CStaticContextControl g_globalSwitches;

// The task list. Tasks normally run one at a time under the library's entry
// lock; the mutex keeps the list sound for callers that run beside it.
// Never destroyed: the library's unload code still walks the list after the
// run time has begun destroying static objects.
std::mutex& TaskListMutex() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* m = new (storage) std::mutex;
  return *m;
}
tagCONTEXT* g_tlsHead = nullptr;

// The one-entry cache of the last lookup, per thread.
struct TaskCache {
  uint32_t taskId = 0;
  tagHEAP* heap = nullptr;
  unsigned char* data = nullptr;
};
thread_local TaskCache t_cache;

uint16_t g_globalInitCount = 0;
unsigned char* g_globalBlock = nullptr;

// Slots are laid out in words; a slot whose type needs more starts at its
// own alignment, so that the objects kept in slots are never misaligned.
uint32_t Reserve(uint32_t& layout, uint32_t size, uint32_t align) {
  const uint32_t a = align > 4 ? align : 4;
  const uint32_t offset = (layout + a - 1) & ~(a - 1);
  layout = offset + ((size + 3u) & ~3u);
  return offset;
}

tagCONTEXT* FindNode(uint32_t task) {
  std::lock_guard<std::mutex> lock(TaskListMutex());
  for (tagCONTEXT* n = g_tlsHead; n; n = n->next) {
    if (n->taskId == task) return n;
  }
  return nullptr;
}

void FillCache(uint32_t task, tagCONTEXT* node) {
  t_cache.taskId = task;
  t_cache.heap = node ? node->heap : nullptr;
  t_cache.data = node ? node->data : nullptr;
}

}  // namespace

TContextMemory<CTaskContext, void*> g_hCurrentContext ARBOR_CONTEXT_INIT;

// ---- CStaticContextControl ------------------------------------------------

void CStaticContextControl::InsertAfter(CContextSwitch* after, CContextSwitch* s) {
  if (!after) {
    s->m_prev = nullptr;
    s->m_next = m_head;
    if (m_head) m_head->m_prev = s;
    m_head = s;
    if (!m_tail) m_tail = s;
    return;
  }
  s->m_prev = after;
  s->m_next = after->m_next;
  if (after->m_next) after->m_next->m_prev = s;
  after->m_next = s;
  if (m_tail == after) m_tail = s;
}

void CStaticContextControl::Unlink(CContextSwitch* s) {
  if (s->m_prev) s->m_prev->m_next = s->m_next; else m_head = s->m_next;
  if (s->m_next) s->m_next->m_prev = s->m_prev; else m_tail = s->m_prev;
  s->m_next = s->m_prev = nullptr;
}

void CStaticContextControl::AddContextSwitch(CContextSwitch* s) {
  s->m_initDone = false;
  if (!m_head) {
    s->m_next = s->m_prev = nullptr;
    m_head = m_tail = s;
    s->m_placed = !s->m_pred || IsMark(s->m_pred);
    return;
  }
  if (s->m_pred == CContextSwitch::First()) {
    InsertAfter(nullptr, s);
    s->m_placed = true;
    return;
  }
  if (s->m_pred == CContextSwitch::Last()) {
    InsertAfter(m_tail, s);
    s->m_placed = true;
    return;
  }
  // After the leading run of switches marked first; a switch that names a
  // predecessor also goes past the unconstrained ones, so that the placement
  // pass finds its predecessor before it.
  CContextSwitch* p = m_head;
  while (p->m_next && p->m_next->m_pred == CContextSwitch::First()) p = p->m_next;
  if (s->m_pred) {
    while (p->m_next && p->m_next->m_pred == nullptr) p = p->m_next;
  }
  // Nothing goes behind a switch marked last: a last switch that was
  // registered early still runs after every other.
  while (p && p->m_pred == CContextSwitch::Last()) p = p->m_prev;
  InsertAfter(p, s);
  s->m_placed = s->m_pred == nullptr;
}

void CStaticContextControl::Init(tagCONTEXT* context) {
  // Placement: a switch that names a predecessor moves, with the placed run
  // that follows it, to just after that predecessor.
  for (CContextSwitch* n = m_head; n;) {
    if (n->m_placed) {
      n = n->m_next;
      continue;
    }
    CContextSwitch* t = n->m_pred;
    CContextSwitch* end = n;
    while (end->m_next && end->m_next->m_placed && end->m_next->m_pred != CContextSwitch::Last()) {
      end = end->m_next;
    }
    CContextSwitch* after = end->m_next;
    n->m_placed = true;
    bool tInRun = false;
    for (CContextSwitch* r = n; r != after; r = r->m_next) tInRun = tInRun || r == t;
    if (t->m_pred != nullptr && t->m_pred != CContextSwitch::First() && !tInRun) {
      // Unlink the run n..end and put it right after t.
      CContextSwitch* before = n->m_prev;
      if (before) before->m_next = after; else m_head = after;
      if (after) after->m_prev = before; else m_tail = before;
      end->m_next = t->m_next;
      if (t->m_next) t->m_next->m_prev = end; else m_tail = end;
      t->m_next = n;
      n->m_prev = t;
      n = after;
      continue;
    }
    n = n->m_next;
  }

  for (CContextSwitch* n = m_head; n; n = n->m_next) {
    if (!n->m_init) continue;
    try {
      n->m_init(context);
      n->m_initDone = true;
    } catch (...) {
      // Undo what this context got so far, newest first, and fail.
      for (CContextSwitch* u = n; u; u = u->m_prev) {
        if (u->m_term) {
          try {
            u->m_term(context);
          } catch (...) {
          }
        }
      }
      throw;
    }
  }
}

void CStaticContextControl::Terminate(tagCONTEXT* context) {
  for (CContextSwitch* n = m_tail; n; n = n->m_prev) {
    if (!n->m_term) continue;
    try {
      n->m_term(context);
    } catch (...) {
    }
  }
}

// ---- CTaskContext -----------------------------------------------------------

uint32_t CTaskContext::AllocBytes(uint32_t size, uint32_t align) { return Reserve(g_taskLayout, size, align); }
uint32_t CTaskContext::LayoutSize() { return g_taskLayout; }
void CTaskContext::AddContextSwitch(CContextSwitch* s) { g_taskSwitches.AddContextSwitch(s); }

unsigned char* CTaskContext::Switch() {
  uint32_t task = plat::CurrentTask();
  FillCache(task, FindNode(task));
  return t_cache.data;
}

void* CTaskContext::GetPointer(uint32_t offset) {
  unsigned char* block = Switch();
  return block ? block + offset : nullptr;
}

void* CTaskContext::GetPointer(tagCONTEXT* context, uint32_t offset) {
  unsigned char* block = context ? context->data : t_cache.data;
  return block ? block + offset : nullptr;
}

bool CTaskContext::Valid() { return Switch() != nullptr; }

tagHEAP* CTaskContext::GetHeap(tagCONTEXT* context) { return context ? context->heap : t_cache.heap; }

tagHEAP* CTaskContext::GetTaskLocalHeap(uint16_t task) {
  GetTaskLocalData(task);
  return t_cache.heap;
}

tagCONTEXT* CTaskContext::GetTaskLocalStorage(uint16_t task) { return FindNode(task); }

unsigned char* CTaskContext::GetTaskLocalData(uint16_t task) {
  FillCache(task, FindNode(task));
  return t_cache.data;
}

void CTaskContext::ForEachTask(void (*visit)(tagCONTEXT* context, void* arg), void* arg) {
  std::lock_guard<std::mutex> lock(TaskListMutex());
  for (tagCONTEXT* n = g_tlsHead; n; n = n->next) visit(n, arg);
}

bool CTaskContext::IsInit(uint16_t task) {
  return FindNode(task ? task : plat::CurrentTask()) != nullptr;
}

void CTaskContext::Init() {
  uint32_t task = plat::CurrentTask();
  if (tagCONTEXT* node = FindNode(task)) {
    ++node->refCount;
    return;
  }
  auto* node = static_cast<tagCONTEXT*>(HpAlloc(nullptr, sizeof(tagCONTEXT), 1));
  tagHEAP* heap = node ? HpCreate(0, 0) : nullptr;
  unsigned char* data = heap ? static_cast<unsigned char*>(HpAlloc(nullptr, g_taskLayout ? g_taskLayout : 4, 1)) : nullptr;
  if (!data) {
    if (heap) HpDestroy(heap);
    if (node) HpFree(node);
    CException::Throw(1, false, kPlaceTaskBlock, kMsgOutOfMemory);
  }
  node->taskId = task;
  node->data = data;
  node->next = nullptr;
  node->heap = heap;
  node->refCount = 1;
  {
    std::lock_guard<std::mutex> lock(TaskListMutex());
    node->next = g_tlsHead;
    g_tlsHead = node;
  }
  FillCache(task, node);
  try {
    g_taskSwitches.Init(node);
  } catch (...) {
    // The task's start-up failed: it keeps no block.
    std::lock_guard<std::mutex> lock(TaskListMutex());
    for (tagCONTEXT** p = &g_tlsHead; *p; p = &(*p)->next) {
      if (*p == node) {
        *p = node->next;
        break;
      }
    }
    HpDestroy(heap);
    HpFree(data);
    HpFree(node);
    FillCache(0, nullptr);
    throw;
  }
}

uint16_t CTaskContext::Terminate(uint16_t taskArg) {
  uint32_t task = taskArg ? taskArg : plat::CurrentTask();
  tagCONTEXT* node = FindNode(task);
  if (!node) return 0;
  if (--node->refCount > 0) return node->refCount;
  FillCache(task, node);
  g_taskSwitches.Terminate(node);
  {
    std::lock_guard<std::mutex> lock(TaskListMutex());
    for (tagCONTEXT** p = &g_tlsHead; *p; p = &(*p)->next) {
      if (*p == node) {
        *p = node->next;
        break;
      }
    }
  }
  std::memset(node->data, 0xCE, g_taskLayout);
  HpDestroy(node->heap);
  node->heap = nullptr;
  HpFree(node->data);
  HpFree(node);
  FillCache(0, nullptr);
  return 0;
}

// ---- CGlobalContext ---------------------------------------------------------

uint32_t CGlobalContext::AllocBytes(uint32_t size, uint32_t align) {
  return Reserve(g_globalLayout, size, align);
}
void CGlobalContext::AddContextSwitch(CContextSwitch* s) { g_globalSwitches.AddContextSwitch(s); }
bool CGlobalContext::IsInit() { return g_globalInitCount > 0; }
bool CGlobalContext::Valid() { return g_globalBlock != nullptr; }
void* CGlobalContext::GetPointer(uint32_t offset) { return g_globalBlock ? g_globalBlock + offset : nullptr; }

void CGlobalContext::Init() {
  if (g_globalInitCount == 0) {
    g_globalBlock = static_cast<unsigned char*>(HpAlloc(nullptr, g_globalLayout ? g_globalLayout : 4, 1));
    if (!g_globalBlock) CException::Throw(1, false, kPlaceGlobalBlock, kMsgOutOfMemory);
    try {
      g_globalSwitches.Init(nullptr);
    } catch (...) {
      HpFree(g_globalBlock);
      g_globalBlock = nullptr;
      throw;
    }
  }
  ++g_globalInitCount;
}

void CGlobalContext::Terminate() {
  if (g_globalInitCount == 0) return;
  if (g_globalInitCount == 1) {
    g_globalSwitches.Terminate(nullptr);
    std::memset(g_globalBlock, 0xCE, g_globalLayout);
    HpFree(g_globalBlock);
    g_globalBlock = nullptr;
  }
  --g_globalInitCount;
}
