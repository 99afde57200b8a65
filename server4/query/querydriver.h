// CProcessQuery: the driver of one query for one binder. It holds the trees
// of the query, the universe the query runs in and the result sets of the
// last evaluation, and it talks to the caller through a client callback:
// progress and partition changes while the evaluation runs, and the chance
// to cancel it. Long set work is cut into time slices: every page that the
// corpus's scratch or changes transaction fetches ticks the driver (its
// ShareTime part), and every second tick the driver takes control.
//
// The synchronous road runs everything in the caller's task; the
// asynchronous road (a worker evaluating beside the caller) is not offered
// on this platform, so its decisions are kept but no worker ever runs.
#pragma once

#include <cstdint>

#include "server4/storage/file/ezfile.h"
#include "server4/storage/trans/timeslice.h"
#include "server4/storage/values/crpid.h"
#include "shared/cstring.h"
#include "shared/heap.h"
#include "shared/locks.h"

class CBasicSet;
class CBinder;
class CCorpus;
class CQueryTree;
class CSmartSet;
class LanguageInfo;
class CProcessQuery;

// A signalled state between the caller and the worker of an asynchronous
// query. Nothing runs beside the caller's task here, so Wait returns at
// once; the state is kept so that the decisions around it read the same.
class CEvent {
 public:
  // The second value is the kind of event a threaded build would make; it
  // is not kept.
  CEvent(uint16_t state, int) : m_state(state) {}
  void SetState(uint16_t state) { m_state = state; }
  uint16_t GetState() const { return m_state; }
  void Wait() const {}

 private:
  uint16_t m_state;
};

// The worker that evaluates an asynchronous query beside the caller. No
// thread is started on this platform (Start does nothing), so Run is never
// entered by the server; it is kept whole for a build that has threads.
class CProcessQueryThread : public CThread {
 public:
  void Construct(CProcessQuery* driver) { m_pDriver = driver; }
  void Start() {}
  int IsRunning() const { return m_fRunning; }
  // The worker loop: evaluates whatever the work event announces until the
  // caller ends or cancels the query; a failure that ends the loop is kept
  // in the driver. Returns 0.
  int Run();

 private:
  CProcessQuery* m_pDriver = nullptr;
  int16_t m_fRunning = 0;
};

class CProcessQuery : public ShareTime, public CHeapObject {
 public:
  // The caller's callback: (client data, code, value) -> answer. Codes: 0
  // the hit count of the current tree, 1 the results changed, 2 a time
  // slice, 3 the value points to the new 16-byte partition id.
  using ClientProc = int16_t (*)(intptr_t data, uint32_t code, uintptr_t value);

  enum : uint16_t {
    kCallbackHits = 0,
    kCallbackResults = 1,
    kCallbackTimeSlice = 2,
    kCallbackPartition = 3,
  };

  // Flag bits of the driver.
  enum : uint32_t {
    kCancel = 0x01,         // the caller cancelled
    kWorkSignalled = 0x02,  // a pending tree waits for the worker
    kEndRequested = 0x04,   // the caller ends the query without cancel
    kQueryChanged = 0x08,   // changed since the last Results
    kCancelRaised = 0x10,   // the cancel exception was raised for this evaluation
  };

  // Built on the corpus heap. Marks the calling task as running a query
  // (entry points that must not run inside a query callback refuse).
  CProcessQuery(void* contextHandle, CCorpus* corpus, CBinder* binder, ClientProc callback,
                intptr_t clientData, int asynchronous);
  // Hands the current tree's leaf sets to the corpus's query cache, then
  // deletes both trees, the result sets and the universe, and clears the
  // task's running-query mark.
  ~CProcessQuery() override;
  CProcessQuery(const CProcessQuery&) = delete;
  CProcessQuery& operator=(const CProcessQuery&) = delete;

  // Called through ShareTime::CallTimeSlice while the driver is the time
  // object of the corpus's transactions. On the synchronous road the
  // callback hears code 2 and cancels with -1; a cancel raises code 0x4001,
  // message 4187, once per evaluation.
  void TimeSlice() override;
  // Called by the evaluation after each step: a new partition id is
  // reported with code 3, then code 1; an answer of -1 marks the query
  // cancelled (the evaluation still runs to its end). A cancel of a time
  // slice that did not reach the evaluation is raised again here.
  void Results();
  // Whether the current and the pending tree agree along the path of the
  // node under evaluation.
  int CompareTrees();

  // --- The query's road from text to the binder.

  // Parses `text` into the pending tree (a text that does not parse gives a
  // tree carrying the error), replacing a pending tree not yet taken.
  void UpdateQuery(const char* text);
  // With a binder, it becomes the driver's binder; the universe is taken
  // again from the binder for the pending tree's selected flag.
  void SetUniverse(CBinder* binder);
  // Moves the pending tree in as the current tree; true when the current
  // tree must be evaluated (again). Sets evaluated before pass to the new
  // tree only when both were made in the same universe.
  int RotateTrees();
  // Evaluates the current tree in the universe into the result sets.
  void Evaluate();
  // Ends an asynchronous query: with `cancel` the running evaluation is
  // cancelled, otherwise the worker finishes the query first.
  void EndQuery(int cancel);
  // Calls the callback (when there is one) with code 3 when the current
  // tree's partition id differs from the one last reported.
  void ReportPartition();
  // The callback's answer to code 0 with the current tree's hit count.
  int16_t ReportHits();
  // The result is handed over: the task no longer runs a query, and entry
  // points refused while it did may run again.
  void ClearQueryRunning();
  // The query text of the last UpdateQuery.
  const char* GetQueryText() const { return m_queryText; }

  // The language module whose lock the slow phrase check holds.
  void SetLangInfo(LanguageInfo* language) { m_pLangInfo = language; }
  void SeizeLangInfoLock();
  void ReleaseLangInfoLock();
  void ClearLangInfo() { m_pLangInfo = nullptr; }

  // Trees and sets. A tree or set given is the driver's from then on; one
  // taken is the taker's.
  CCorpus* GetCorpus() const { return m_pCorpus; }
  CBinder* GetBinder() const { return m_pBinder; }
  void* GetContextHandle() const { return m_pContextHandle; }
  CQueryTree* GetCurrentTree() const { return m_pCurrentTree; }
  // A tree built elsewhere made current (the evaluation's own tests drive
  // the driver this way).
  void SetCurrentTree(CQueryTree* tree);
  CQueryTree* TakeCurrentTree();
  CQueryTree* GetPendingTree() const { return m_pPendingTree; }
  CSmartSet* GetUniverse() const { return m_pUniverse; }
  // The two outputs of an evaluation (CQueryTree::DoQuery fills them).
  CBasicSet* GetHitSet() const { return m_pHitSet; }
  CBasicSet* GetPartitionHitSet() const { return m_pPartitionHitSet; }
  CBasicSet* TakeHitSet();
  CBasicSet* TakePartitionHitSet();
  void DeleteResults();
  CMutex& GetMutex() { return m_mutex; }
  CProcessQueryThread& GetWorker() { return m_worker; }
  CEvent& GetWorkEvent() { return m_workEvent; }
  CEvent& GetDoneEvent() { return m_doneEvent; }
  // Keeps the failure that ended the worker's loop.
  void SetError(uint16_t code, const char* text);

  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t bits) { m_flags |= bits; }
  void ClearFlags(uint32_t bits) { m_flags &= ~bits; }
  int IsAsync() const { return m_fAsync; }
  const tagCRPID& ReportedPartition() const { return m_reportedPartition; }
  ClientProc GetCallback() const { return m_pCallback; }
  // The failure that ended the worker's loop (code 0: none).
  uint16_t GetErrorCode() const { return m_errorCode; }
  const char* GetErrorText() const { return m_szError; }
  intptr_t GetClientData() const { return m_clientData; }

 private:
  // The driver stops being, and becomes again, the time object of the
  // corpus's scratch and changes transactions.
  void Detach();
  void Attach();
  bool m_fDetached = false;
  ShareTime* m_pDetachedScratch = nullptr;
  ShareTime* m_pDetachedChanges = nullptr;
  // Raises the cancel exception unless it was raised for this evaluation.
  void RaiseCancel();
  // The caller's callback, with the task marked as in a callback.
  int16_t Call(uint32_t code, uintptr_t value);
  // A new universe from the binder for the selected flag.
  void TakeUniverse(int selected);
  // Whether the tree's sets were made in the universe the driver holds.
  bool SetsFitUniverse(const CQueryTree* tree) const;

  // Every universe the driver takes gets a new number; a tree's sets are
  // those of the universe whose number was current when it was evaluated
  // (0: not evaluated by this driver).
  uint32_t m_universeSerial = 1;
  uint32_t m_evaluatedSerial = 0;
  uint16_t m_universeSelected = 0;

  CCorpus* m_pCorpus;
  void* m_pContextHandle;
  CQueryTree* m_pCurrentTree = nullptr;
  CQueryTree* m_pPendingTree = nullptr;
  tagCRPID m_reportedPartition{};
  CMutex m_mutex;
  CBinder* m_pBinder;
  CSmartSet* m_pUniverse = nullptr;
  CBasicSet* m_pHitSet = nullptr;
  CBasicSet* m_pPartitionHitSet = nullptr;
  ClientProc m_pCallback;
  intptr_t m_clientData;
  CProcessQueryThread m_worker;
  uint16_t m_errorCode = 0;
  char m_szError[512] = {};
  CEvent m_doneEvent{0, 1};
  CEvent m_workEvent{0, 0};
  uint32_t m_flags = kQueryChanged;
  CString m_queryText;
  int16_t m_fAsync;
  int16_t m_fLangLockHeld = 0;
  LanguageInfo* m_pLangInfo = nullptr;
};
