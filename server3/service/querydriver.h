// The query driver: a query evaluated with a caller's callback, which is
// told how the evaluation goes and may cancel it. While a driver exists
// the task's entry points refuse to run (code 1, message 1032), so that a
// callback cannot change the binders under the running evaluation; the
// query map stays readable.
//
//   CAsyncQuery query(corpus, callback, clientData, false);
//   query.UpdateQuery(text);
//   query.RotateStacks();
//   ... AESETCREATE with SRVMGR_QUERYISUPDATED and &query ...
//
// No worker runs in this server: the asynchronous entry points keep their
// refusals, and evaluation happens inside SRV_CHANGEQUERY.
#pragma once

#include <cstdint>

#include "absrv3sb.h"
#include "shared/heap.h"

namespace v3 {

class CCorpus;
class CBinder;
struct tagQUERYNODE;

class CAsyncQuery : public CHeapObject {
 public:
  // Flags.
  enum : uint32_t { kCancel = 1, kPending = 2, kEndRequested = 4, kEnd = 8 };

  // Sets the task's running-query guard.
  CAsyncQuery(CCorpus* corpus, SRV3_QUERYPROC callback, intptr_t clientData, bool asynchronous);
  // Destroys both stacks and the result set that was not taken over;
  // clears the guard.
  ~CAsyncQuery();
  CAsyncQuery(const CAsyncQuery&) = delete;
  CAsyncQuery& operator=(const CAsyncQuery&) = delete;

  // Translates a text into the pending stack.
  void UpdateQuery(const char* text);
  // Makes a waiting pending stack current: 1, else 0.
  int RotateStacks();
  void EndQuery(bool cancel);

  // Evaluates the current stack in the engine, reporting to the callback.
  void Evaluate();
  // Reports a partition that differs from the one last reported.
  void ReportPartition();
  // Clears the guard early (the destructor then leaves it alone).
  void ClearGuard();

  // The status hook of the engine's evaluation.
  int16_t QueryIsUpdated(tagQUERYNODE* stack, tagQUERYNODE** newStack, uint32_t* newLevel);

  // What the evaluation left; TakeResult and TakeStack hand them over.
  void* TakeResult();
  tagQUERYNODE* TakeStack();
  // The heap copy of the current stack's text (its nodes point into it).
  char* TakeText();
  tagQUERYNODE* CurrentStack() const { return m_current; }
  const ::tagCRPID& CurrentPartition() const { return m_currentPartition; }
  const char* CurrentText() const { return m_currentText; }
  uint32_t HitCount() const { return m_hitCount; }
  uint32_t Flags() const { return m_flags; }
  bool Asynchronous() const { return m_asynchronous; }
  SRV3_QUERYPROC Callback() const { return m_callback; }
  intptr_t ClientData() const { return m_clientData; }

 private:
  // Leading nodes of the current stack whose count the engine has written.
  uint16_t CountEvaluated();

  CCorpus* m_corpus;
  char* m_currentText = nullptr;
  char* m_pendingText = nullptr;
  tagQUERYNODE* m_current = nullptr;
  tagQUERYNODE* m_pending = nullptr;
  ::tagCRPID m_currentPartition{};
  ::tagCRPID m_pendingPartition{};
  ::tagCRPID m_reportedPartition{};
  void* m_result = nullptr;
  uint32_t m_hitCount = 0;
  SRV3_QUERYPROC m_callback;
  intptr_t m_clientData;
  uint16_t m_evaluated = 0;
  uint16_t m_total = 0;
  bool m_work = false;
  uint32_t m_flags = 0;
  bool m_asynchronous;
  bool m_guard = false;
};

// The status hook given to the engine's set creation, with the driver as
// its data.
int16_t SRVMGR_QUERYISUPDATED(tagaeQueryNode* stack, tagaeQueryNode** newStack, uint32_t* newLevel,
                              intptr_t data);

}  // namespace v3
