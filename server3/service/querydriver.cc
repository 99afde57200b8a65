/*
 * Drives one query that can be replaced while it runs. UpdateQuery prepares a pending stack,
 * RotateStacks makes it the current one, and Evaluate hands it to the engine, which reports back
 * through SRVMGR_QUERYISUPDATED to QueryIsUpdated and so to the caller's callback. A stack's nodes
 * point into its text, so the two move together and the stack is destroyed first. What the Take
 * methods do not hand out, the destructor frees.
 */
#include "server3/service/querydriver.h"

#include <cstring>

#include "server3/service/binder.h"
#include "server3/service/corpus.h"
#include "server3/service/querystack.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/service/setstubs.h"
#include "shared/exception.h"
#include "shared/srvsystem.h"

namespace v3 {

namespace {

// The count of a node the engine has not evaluated yet.
constexpr uint32_t kNotCounted = 0xFFFFFFFFu;

// A null text becomes an empty string, so the result can be used without a null test.
char* CopyText(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  char* copy = static_cast<char*>(HpAlloc(nullptr, n + 1, kHeapReturnNull));
  if (!copy) CException::Throw(1, false, kPlaceBinderMemory, kMsgOutOfMemory);
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// Stops at 0xFFFF instead of wrapping to 0. CountEvaluated has the same limit, so the two can
// still be equal for a longer stack.
uint16_t CountNodes(const tagQUERYNODE* stack) {
  uint16_t n = 0;
  for (; stack && n < 0xFFFF; stack = stack->next) ++n;
  return n;
}

void SetGuard(bool on) {
  if (g_pSystemInfo.Valid()) g_pSystemInfo->SetState(SINFO_IN_QUERY, on);
}

}  // namespace

CAsyncQuery::CAsyncQuery(CCorpus* corpus, SRV3_QUERYPROC callback, intptr_t clientData,
                         bool asynchronous)
    : m_corpus(corpus),
      m_callback(callback),
      m_clientData(clientData),
      m_asynchronous(asynchronous) {
  SetGuard(true);
  m_guard = true;
}

CAsyncQuery::~CAsyncQuery() {
  if (m_current) SrvMgr_DestroyQueryStack(m_current);
  if (m_pending) SrvMgr_DestroyQueryStack(m_pending);
  if (m_result) AESETDESTROY(m_result);
  ClearGuard();
  HpFree(m_currentText);
  HpFree(m_pendingText);
}

// m_guard makes this work once, so a later call does not switch off a state that this query no
// longer holds.
void CAsyncQuery::ClearGuard() {
  if (m_guard) SetGuard(false);
  m_guard = false;
}

void CAsyncQuery::UpdateQuery(const char* text) {
  if (m_pending) SrvMgr_DestroyQueryStack(m_pending);
  // Cleared at once, so that if the copy or the parsing below throws, the destructor does not free
  // the old stack or text again.
  m_pending = nullptr;
  HpFree(m_pendingText);
  m_pendingText = nullptr;
  ::tagCRPID partition{};
  // The stack's nodes point into the text it is built from: a copy kept
  // with the stack, never the caller's buffer.
  m_pendingText = CopyText(text);
  m_pending = SrvMgr_CreateQueryStack(m_corpus, m_pendingText, &partition);
  if (IsZeroPartition(partition)) partition.part[0] = m_corpus->DefaultPartition();
  m_pendingPartition = partition;
  // A second update before the rotation just replaces the pending query; the work flag is raised
  // for the first.
  if (!(m_flags & kPending)) {
    m_flags |= kPending;
    m_work = true;
  }
}

// Answers 0 and keeps the current query when nothing is pending, though the work flag and an end
// request are cleared either way.
int CAsyncQuery::RotateStacks() {
  m_work = false;
  m_flags &= ~kEndRequested;
  if (!(m_flags & kPending)) return 0;
  m_flags &= ~kPending;
  if (m_current) SrvMgr_DestroyQueryStack(m_current);
  HpFree(m_currentText);
  m_current = m_pending;
  m_currentText = m_pendingText;
  m_currentPartition = m_pendingPartition;
  m_pending = nullptr;
  m_pendingText = nullptr;
  m_total = CountNodes(m_current);
  m_evaluated = 0;
  m_hitCount = 0;
  return 1;
}

void CAsyncQuery::EndQuery(bool cancel) {
  m_flags |= cancel ? (kCancel | kEnd) : (kEndRequested | kEnd);
  m_work = true;
}

// Counts from the head to the first uncounted node and leaves the last count seen in m_hitCount.
// Counts of 40 and 12 before an uncounted node give 2, with a hit count of 12.
uint16_t CAsyncQuery::CountEvaluated() {
  uint16_t n = 0;
  for (const tagQUERYNODE* node = m_current; node && node->count != kNotCounted;
       node = node->next) {
    m_hitCount = node->count;
    if (++n == 0xFFFF) break;
  }
  return n;
}

void CAsyncQuery::ReportPartition() {
  if (std::memcmp(&m_currentPartition, &m_reportedPartition, sizeof m_currentPartition) == 0)
    return;
  m_reportedPartition = m_currentPartition;
  // Passes the address of the member copy, which stays valid after the call.
  if (m_callback) m_callback(m_clientData, 3, reinterpret_cast<intptr_t>(&m_reportedPartition));
}

void CAsyncQuery::Evaluate() {
  void* result = nullptr;
  const uint16_t code =
      AESETCREATE(m_corpus->Connection(), m_currentPartition.part[0], &m_current,
                  &SRVMGR_QUERYISUPDATED, reinterpret_cast<intptr_t>(this), 0, &result);
  if (code) Check(code, kPlaceQueryDriver);
  m_result = result;
  // Brings m_hitCount up to date with the finished stack, which may have moved on since the last
  // callback.
  CountEvaluated();
}

// Calls back with 1 when more nodes are evaluated than last time and with 2 when nothing changed.
// With three nodes, the call that finds the third still reports it; the next answers 1 without a
// callback. An answer of -1 from the caller cancels.
int16_t CAsyncQuery::QueryIsUpdated(tagQUERYNODE*, tagQUERYNODE**, uint32_t*) {
  if (m_total && m_evaluated == m_total) return 1;
  const uint16_t evaluated = CountEvaluated();
  int16_t answer = 0;
  if (evaluated != m_evaluated) {
    ReportPartition();
    m_evaluated = evaluated;
    if (m_callback) answer = m_callback(m_clientData, 1, 0);
  } else if (m_callback) {
    answer = m_callback(m_clientData, 2, 0);
  }
  if (answer == -1) {
    m_flags |= kCancel;
    return 1;
  }
  return 0;
}

void* CAsyncQuery::TakeResult() {
  void* result = m_result;
  m_result = nullptr;
  return result;
}

// Ownership passes to the caller, who must also take the text and keep it as long as the stack.
tagQUERYNODE* CAsyncQuery::TakeStack() {
  tagQUERYNODE* stack = m_current;
  m_current = nullptr;
  return stack;
}

char* CAsyncQuery::TakeText() {
  char* text = m_currentText;
  m_currentText = nullptr;
  return text;
}

int16_t SRVMGR_QUERYISUPDATED(tagaeQueryNode* stack, tagaeQueryNode** newStack, uint32_t* newLevel,
                              intptr_t data) {
  auto* query = reinterpret_cast<CAsyncQuery*>(data);
  return query->QueryIsUpdated(reinterpret_cast<tagQUERYNODE*>(stack),
                               reinterpret_cast<tagQUERYNODE**>(newStack), newLevel);
}

}  // namespace v3
