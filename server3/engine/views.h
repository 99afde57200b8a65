// Views: the result set of one query of a caller. The service sends the
// query as a stack of tagaeQueryNode records in postfix order (operands
// before their operator) with the set-create message; the View copies the
// stack, evaluates it node by node into record sets and keeps the last
// one. While it evaluates, a progress procedure may be called at intervals
// (at most once per interval, and at once after the last node): it can
// stop the evaluation or hand in a changed query, and then the results of
// the leading nodes that did not change are kept and only the nodes from
// the first difference on are evaluated again.
//
// Set messages (handlers_sets.cc) act on a View through its set handle:
// members by position, positions mapped between views, records and whole
// sets added and removed, headings expanded to their descendants.
//
//   View view;
//   view.Construct(manager, 0, &stack, nullptr, 0, 0);
//   Tumbler first;
//   view.ReadTumbler(0, first);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absrv3sb.h"
#include "server3/engine/setops.h"
#include "server3/storage/compress.h"
#include "server3/storage/streams.h"
#include "shared/heap.h"

namespace v3 {

class CorpusManager;
using SetStream = std::vector<uint8_t>;

// Tumblers of sets and of items (a tumbler too deep for a position raises
// code 1).
CTumbler ToCTumbler(const Tumbler& t);
Tumbler ToSetTumbler(const CTumbler& t);

// Node codes of a query stack (the set operations share their numbers).
enum QueryNodeCode : uint16_t {
  kQnError = 0,
  kQnAnd = 32,
  kQnOr = 33,
  kQnXor = 34,
  kQnLevelAnd = 37,
  kQnLevelOr = 38,
  kQnLevelXor = 39,
  kQnNot = 64,
  kQnLevelConvert = 65,
  kQnProxUnordered = 96,
  kQnProxOrdered = 97,
  kQnLastOperator = 121,  // codes 32 to 121 are operators
  kQnTerm = 128,          // a word list: words each ended by a zero, the list by an empty one
  kQnEq = 129,
  kQnLt = 130,
  kQnLe = 131,
  kQnNe = 132,
  kQnGt = 133,
  kQnGe = 134,
  kQnLevel = 135,
  kQnGroup = 136,
  kQnField = 137,
  kQnAny = 139,
  kQnHeading = 256,
};

// Operands an operator node takes (0 for the others).
unsigned QueryNodeOperands(uint16_t code);
inline bool IsOperatorNode(uint16_t code) { return code >= kQnAnd && code <= kQnLastOperator; }

// The View's copy of one node: the node as the caller gave it (its text
// copied, with a zero after it), its count once computed and its result
// set while it has one.
struct ViewQueryNode {
  ViewQueryNode* next = nullptr;
  ViewQueryNode* prev = nullptr;
  uint16_t code = 0;
  uint32_t value = 0;
  std::vector<char> text;  // empty: no text
  uint16_t textLength = 0;
  uint32_t count = 0xFFFFFFFFu;
  std::optional<SetStream> set;

  const char* Text() const { return text.empty() ? nullptr : text.data(); }
};

// The copied stack: nodes in the caller's order (a null stack is one
// kQnError node).
class ViewStack {
 public:
  ViewStack() = default;
  explicit ViewStack(const tagaeQueryNode* query) { Assign(query); }
  void Assign(const tagaeQueryNode* query);
  // Drops the nodes from `from` on and appends copies of `query`.
  void Replace(ViewQueryNode* from, const tagaeQueryNode* query);
  ViewQueryNode* First() { return m_nodes.empty() ? nullptr : m_nodes.front().get(); }
  size_t Size() const { return m_nodes.size(); }
  void Clear() { m_nodes.clear(); }

 private:
  void Append(const tagaeQueryNode* node);
  std::vector<std::unique_ptr<ViewQueryNode>> m_nodes;
};

// The first node of `copy` that differs from `query` (code, value, text
// length and text bytes; every node differs when the level changed), or
// the place after the last equal one; null when both end together. With
// `replace`, the copy from there on becomes a copy of the rest of query.
ViewQueryNode* compareStacks(const tagaeQueryNode* query, ViewStack& copy, bool replace,
                             bool levelChanged);
// The counts into the caller's nodes, pairwise from the start.
void copyResults(tagaeQueryNode* query, ViewStack& copy);

class View : public AsyncQueryInfo, public CHeapObject {
 public:
  View() = default;
  ~View() override = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Evaluates the query; the caller's pointer follows a changed query, and
  // the counts are written into the caller's nodes. A stack that does not
  // hold together (an operator short of operands) raises code 1.
  void Construct(CorpusManager* manager, uint32_t level, tagaeQueryNode** query,
                 AESETQUERYPROC callback, intptr_t clientData, uint16_t interval);

  // The member at a position; past the end the tumbler is [0] and the
  // answer false.
  bool ReadTumbler(uint32_t position, Tumbler& out);
  bool FindTumbler(const Tumbler& t, uint32_t* position);
  // The set with the tumbler inserted or removed; the tumbler's position.
  uint32_t AddTumbler(const Tumbler& t);
  uint32_t RemoveTumbler(const Tumbler& t);
  // The set op'ed (kSetUnion, kSetDifference, ...) with a set; the set
  // replaced by one.
  void SetUpdate(int op, const SetStream& other);
  void SetChange(SetStream set);
  // With the other view's members at positions first to first + count - 1
  // (first 0 and count 0xFFFFFFFF: all of them), or those m with from <=
  // m < to.
  void ViewUpdate(int op, View& other, uint32_t first, uint32_t count);
  void RangeUpdate(int op, View& other, const Tumbler& from, const Tumbler& to);
  uint32_t RangeCount(const Tumbler& from, const Tumbler& to);
  // The member at a position located in the other view: the Locate
  // result, its position there. A position not in this view raises code
  // 1, message 4182.
  int RecordMap(uint32_t position, View& other, uint32_t* otherPosition);
  // The nearest member from the position (forward or backward) that both
  // views hold: its position here and there. Running past an end of the
  // other view raises code 1, message 4182.
  uint32_t MatchFind(uint32_t position, View& other, uint32_t* otherPosition, bool forward);
  uint32_t Order();

  const SetStream& Set() const { return m_set; }
  // Nodes evaluated by Construct, a node evaluated again counted again.
  uint32_t NodesEvaluated() const { return m_evaluated; }
  // Polled by the set operations and between nodes.
  void TestStatus() override;

 private:
  // One pass of the evaluation loop over the node at m_current.
  void EvaluateNode(ViewQueryNode* node);
  SetStream NodeSet(ViewQueryNode* node, std::vector<ViewQueryNode*>& operands);
  uint32_t CountOf(const SetStream& set);
  void DeleteCacheSets();
  ViewQueryNode* ResetCurrent(ViewQueryNode* first);
  void FetchRanges(uint32_t level);
  void ApplyPendingChange();
  void Finish(bool stoppedEarly);
  AsyncQueryInfo* Progress() { return m_callback ? this : nullptr; }

  SetStream m_set;
  std::vector<ViewQueryNode*> m_stack;     // operands still to be used, the top last
  std::vector<ViewQueryNode*> m_consumed;  // operands used by the last operator
  ViewStack m_copy;
  tagaeQueryNode* m_pending = reinterpret_cast<tagaeQueryNode*>(-1);
  uint32_t m_pendingLevel = 0;
  tagaeQueryNode** m_query = nullptr;  // the caller's, or m_noQuery
  tagaeQueryNode* m_noQuery = nullptr;
  uint32_t m_level = 0;
  bool m_inCallback = false;
  bool m_restart = false;
  ViewQueryNode* m_current = nullptr;
  std::optional<SetStream> m_ranges;
  AESETQUERYPROC m_callback = nullptr;
  intptr_t m_clientData = 0;
  uint16_t m_interval = 0;
  uint32_t m_lastTick = 0;
  CorpusManager* m_manager = nullptr;
  uint32_t m_evaluated = 0;
};

}  // namespace v3
