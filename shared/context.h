// Per-task and library-wide data.
//
// A task (a calling thread) gets a private, zero-filled data block and a heap
// of its own when it first starts the library; the library as a whole has one
// block of the same kind. Both blocks are laid out by typed slots declared
// like globals (TContextMemory and friends), each reserving its bytes while
// the library is loaded, before any block exists. Init and terminate
// callbacks (TContextSwitch) run in a fixed order when a block is created and
// destroyed.
//
// Slots and switches must be declared with ARBOR_CONTEXT_INIT so that they
// are constructed before the library's start-up code runs. The task list is
// guarded by a mutex of its own; the one-entry cache of the last lookup is
// per thread, so it always follows its own caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

struct tagHEAP;

// Constructs a namespace-scope slot or switch before the library start-up.
#define ARBOR_CONTEXT_INIT __attribute__((init_priority(1000)))

// Node of the task list; callbacks and context-taking calls receive it.
struct tagCONTEXT {
  uint32_t taskId;      // the task id in the low 16 bits
  unsigned char* data;  // the task's block, the size of the whole layout
  tagCONTEXT* next;     // next node, newest first
  tagHEAP* heap;        // the task's own heap
  uint16_t refCount;    // Init calls not yet matched by Terminate
};
using CTaskLocalStorage = tagCONTEXT;

using ContextCallback = void (*)(tagCONTEXT*);

// One registered pair of init and terminate callbacks.
class CContextSwitch {
 public:
  // Marks for the predecessor: run before all unconstrained switches, or
  // after all of them.
  static CContextSwitch* First() { return reinterpret_cast<CContextSwitch*>(uintptr_t{1}); }
  static CContextSwitch* Last() { return reinterpret_cast<CContextSwitch*>(~uintptr_t{0}); }

  CContextSwitch(CContextSwitch* predecessor, ContextCallback init, ContextCallback terminate)
      : m_pred(predecessor), m_init(init), m_term(terminate) {}
  CContextSwitch(const CContextSwitch&) = delete;
  CContextSwitch& operator=(const CContextSwitch&) = delete;

 private:
  friend class CStaticContextControl;
  CContextSwitch* m_next = nullptr;
  CContextSwitch* m_prev = nullptr;
  CContextSwitch* m_pred;
  ContextCallback m_init;
  ContextCallback m_term;
  bool m_initDone = false;
  bool m_placed = false;
};

// The ordered list of switches of one context class.
class CStaticContextControl {
 public:
  constexpr CStaticContextControl() = default;
  void AddContextSwitch(CContextSwitch* s);
  // Runs the init callbacks in order. A callback that raises makes the
  // whole run fail: the switches already initialised for this context are
  // terminated in reverse order and the exception goes on to the caller.
  // The list itself stays intact for later contexts.
  void Init(tagCONTEXT* context);
  // Runs the terminate callbacks from the tail back; exceptions are absorbed.
  void Terminate(tagCONTEXT* context);

 private:
  static bool IsMark(const CContextSwitch* p) { return p == CContextSwitch::First() || p == CContextSwitch::Last(); }
  void InsertAfter(CContextSwitch* after, CContextSwitch* s);
  void Unlink(CContextSwitch* s);
  CContextSwitch* m_head = nullptr;
  CContextSwitch* m_tail = nullptr;
};

// The per-task blocks. All members are static.
class CTaskContext {
 public:
  static uint32_t AllocBytes(uint32_t size, uint32_t align = 4);
  static void FreeBytes(uint32_t) {}
  // Selects the calling task and returns its block (null when it has none).
  static unsigned char* Switch();
  static void* GetPointer(uint32_t offset);
  static void* GetPointer(tagCONTEXT* context, uint32_t offset);
  static bool Valid();
  static tagHEAP* GetHeap(tagCONTEXT* context);
  static tagHEAP* GetTaskLocalHeap(uint16_t task);
  static tagCONTEXT* GetTaskLocalStorage(uint16_t task);
  static unsigned char* GetTaskLocalData(uint16_t task);
  // Starts or adds a reference to the calling task's block. Raises when the
  // block or its heap cannot be had, or when an init callback raises.
  static void Init();
  // Drops a reference of `task` (0: the calling task); returns the count left.
  static uint16_t Terminate(uint16_t task = 0);
  static bool IsInit(uint16_t task = 0);
  // Calls `visit` with the block of every task that has one, under the task
  // list's lock: `visit` starts and ends no task.
  static void ForEachTask(void (*visit)(tagCONTEXT* context, void* arg), void* arg);
  static void AddContextSwitch(CContextSwitch* s);
  static uint32_t LayoutSize();
};

// The library-wide block. All members are static.
class CGlobalContext {
 public:
  static void Init();
  static void Terminate();
  static bool IsInit();
  static uint32_t AllocBytes(uint32_t size, uint32_t align = 4);
  static void FreeBytes(uint32_t) {}
  static void* GetPointer(uint32_t offset);
  static bool Valid();
  static void AddContextSwitch(CContextSwitch* s);
};

// Registers a switch with context class C when constructed.
template <class C>
class TContextSwitch : public CContextSwitch {
 public:
  TContextSwitch(CContextSwitch* predecessor, ContextCallback init, ContextCallback terminate)
      : CContextSwitch(predecessor, init, terminate) {
    C::AddContextSwitch(this);
  }
};

// A typed slot of T in every block of C.
template <class C, class T>
class TContextMemory {
 public:
  TContextMemory() : m_offset(C::AllocBytes(sizeof(T), alignof(T))) {}
  TContextMemory(const TContextMemory&) = delete;
  TContextMemory& operator=(const T& value) {
    *static_cast<T*>(C::GetPointer(m_offset)) = value;
    return *this;
  }
  operator T() const { return *static_cast<T*>(C::GetPointer(m_offset)); }
  T* operator&() const { return static_cast<T*>(C::GetPointer(m_offset)); }
  bool Valid() const { return C::Valid(); }
  // The copy in `context`'s block (null: the selected task's); a slot of
  // the library-wide block has one copy whatever the context.
  T* GetPointer(tagCONTEXT* context) const {
    if constexpr (std::is_same_v<C, CTaskContext>) {
      if (context) return static_cast<T*>(CTaskContext::GetPointer(context, m_offset));
    }
    return static_cast<T*>(C::GetPointer(m_offset));
  }

 private:
  uint32_t m_offset;
};

// A T object living in every block of C; its owner constructs and destroys it.
template <class C, class T>
class TIContextMemory {
 public:
  TIContextMemory() : m_offset(C::AllocBytes(sizeof(T), alignof(T))) {}
  TIContextMemory(const TIContextMemory&) = delete;
  TIContextMemory& operator=(const TIContextMemory&) = delete;
  operator T*() const { return static_cast<T*>(C::GetPointer(m_offset)); }
  T* Get() const { return static_cast<T*>(C::GetPointer(m_offset)); }
  // The copy in `context`'s block (null: the selected task's); a slot of
  // the library-wide block has one copy whatever the context.
  T* GetPointer(tagCONTEXT* context) const {
    if constexpr (std::is_same_v<C, CTaskContext>) {
      if (context) return static_cast<T*>(CTaskContext::GetPointer(context, m_offset));
    }
    return static_cast<T*>(C::GetPointer(m_offset));
  }
  bool Valid() const { return C::Valid(); }
  void Construct() { new (static_cast<void*>(Get())) T(); }
  void Destroy() { Get()->~T(); }

 private:
  uint32_t m_offset;
};

template <class C, class T>
class TIContextStruct : public TIContextMemory<C, T> {
 public:
  T* operator->() const { return this->Get(); }
};

// A slot holding a T* in every block of C.
template <class C, class T>
class TContextStructPointer {
 public:
  TContextStructPointer() : m_offset(C::AllocBytes(sizeof(T*), alignof(T*))) {}
  TContextStructPointer(const TContextStructPointer&) = delete;
  TContextStructPointer& operator=(T* value) {
    *static_cast<T**>(C::GetPointer(m_offset)) = value;
    return *this;
  }
  operator T*() const { return *static_cast<T**>(C::GetPointer(m_offset)); }
  T* operator->() const { return *this; }
  bool Valid() const { return C::Valid(); }

 private:
  uint32_t m_offset;
};

// The calling task's current context handle, set by every entry point that
// takes a handle.
extern TContextMemory<CTaskContext, void*> g_hCurrentContext;
