// The context handles the entry points hand out and take back, and the table
// of live handles every entry point checks a handle against before using it.
//
// A session handle stands for one CSession and carries the context block of
// the task that created it. A corpus handle copies the session handle it was
// opened through and adds its CCorpus; its links are those of the session's
// list of open corpora. Callers see both as opaque pointers.
#pragma once

#include <cstdint>

#include "shared/context.h"
#include "shared/heap.h"
#include "shared/lists.h"

class CCorpus;
class CSession;

template <class T>
class TBaseContextHandle : public CHeapObject, public CBNode {
 public:
  TBaseContextHandle(T* object, tagCONTEXT* context) : m_pObject(object), m_pContext(context) {}
  T* GetObject() const { return m_pObject; }
  tagCONTEXT* GetContext() const { return m_pContext; }
  T* operator->() const { return m_pObject; }

 private:
  T* m_pObject;
  tagCONTEXT* m_pContext;
};

template <class Base, class T>
class TSubContextHandle : public Base {
 public:
  TSubContextHandle(const Base& base, T* sub) : Base(base), m_pSub(sub) {}
  T* GetSub() const { return m_pSub; }
  T* operator->() const { return m_pSub; }

 private:
  T* m_pSub;
};

using SessionHandle = TBaseContextHandle<CSession>;
using CorpusHandle = TSubContextHandle<SessionHandle, CCorpus>;

// What a registered handle stands for.
enum class HandleKind : uint16_t {
  kSession = 1,
  kCorpus = 2,
  kRecord = 3,
  kBinder = 4,
  kPage = 5,
  kObject = 6,
};

// The live handles of the library, one table for every task (handles may be
// passed between tasks; the entry lock serialises the calls). A handle is
// registered when it is made and removed before it is deleted, so a stale,
// null or made-up pointer is never taken for a live one.
class CHandleTable {
 public:
  // False when memory for the entry cannot be had.
  static bool Register(const void* handle, HandleKind kind);
  static void Unregister(const void* handle);
  static bool IsLive(const void* handle, HandleKind kind);
  // Raises code 1, message 1004 unless `handle` is live and of `kind`.
  static void Check(const void* handle, HandleKind kind);
};
