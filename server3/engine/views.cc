/*
 * Evaluates a query, given as a linked list of nodes with operands before their operators, into a
 * set of tumblers, then reads, changes and compares such sets. Construct copies the list into
 * m_copy and walks it with m_current, while EvaluateNode builds each node's set and keeps open
 * operands on m_stack. A callback may swap the query or the level meanwhile: the request waits in
 * m_pending until ApplyPendingChange merges it, and ResetCurrent picks the node to go on from,
 * reusing sets still held. Finish moves the result into m_set, on which the remaining methods
 * work.
 */
#include "server3/engine/views.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "server3/engine/corpusmanager.h"
#include "server3/engine/engineerrors.h"
#include "server3/engine/handlers.h"
#include "server3/engine/proximity.h"
#include "shared/exception.h"

namespace v3 {

namespace {

constexpr size_t kNoDifference = static_cast<size_t>(-1);
// Means that the callback asked for no change. Null cannot serve for this, since it is itself a
// request: an empty list, which drops every copied node.
tagaeQueryNode* const kNoChange = reinterpret_cast<tagaeQueryNode*>(-1);

SetStream EmptyStream() {
  SetWriter w;
  return w.Flush();
}

bool SameNode(const tagaeQueryNode& q, const ViewQueryNode& c) {
  if (q.code != c.code || q.value != c.value || q.textLength != c.textLength) return false;
  // With length 0 the text pointers do not matter; with any other length a missing text matches
  // only a missing text.
  if (!q.textLength) return true;
  if (!q.text || c.text.empty()) return !q.text && c.text.empty();
  return std::memcmp(q.text, c.text.data(), q.textLength) == 0;
}

// The index of the first node of copy that differs from query (the size
// of the equal prefix when one list ends first); kNoDifference when both
// end together.
size_t FirstDifference(const tagaeQueryNode* query, ViewStack& copy, bool levelChanged) {
  size_t i = 0;
  ViewQueryNode* c = copy.First();
  // Every count depends on the level's ranges, so a new level makes the whole list count as
  // changed.
  if (levelChanged) return 0;
  for (; query && c; query = query->next, c = c->next, ++i)
    if (!SameNode(*query, *c)) return i;
  return !query && !c ? kNoDifference : i;
}

size_t IndexOf(ViewStack& copy, const ViewQueryNode* node) {
  size_t i = 0;
  for (ViewQueryNode* c = copy.First(); c; c = c->next, ++i)
    if (c == node) return i;
  return i;
}

ViewQueryNode* NodeAt(ViewStack& copy, size_t index) {
  ViewQueryNode* c = copy.First();
  for (; c && index; --index) c = c->next;
  return c;
}

SetStream OrEmpty(OptionalSet set) { return set ? std::move(*set) : EmptyStream(); }

}  // namespace

// Goes through the message form: a 16-bit depth, then 32 bits per level, low byte first. {7, 300}
// becomes 02 00, 07 00 00 00, 2C 01 00 00.
CTumbler ToCTumbler(const Tumbler& t) {
  std::vector<uint8_t> m(AE_TUMBLER_SIZE(t.size()));
  m[0] = static_cast<uint8_t>(t.size());
  m[1] = static_cast<uint8_t>(t.size() >> 8);
  for (size_t i = 0; i < t.size(); ++i)
    for (int b = 0; b < 4; ++b) m[2 + 4 * i + b] = static_cast<uint8_t>(t[i] >> (8 * b));
  return TumblerFromMessage(m.data());
}

Tumbler ToSetTumbler(const CTumbler& t) {
  Tumbler out;
  for (uint16_t i = 0; i < t.Depth(); ++i) out.push_back(t.Level(i));
  // A tumbler of depth 0 becomes {0}, so the result has at least one level.
  if (out.empty()) out.push_back(0);
  return out;
}

// How many sets the node takes off the stack. The proximity nodes take one, and an unlisted code
// counts as a leaf.
unsigned QueryNodeOperands(uint16_t code) {
  switch (code) {
    case kQnAnd:
    case kQnOr:
    case kQnXor:
    case kQnLevelAnd:
    case kQnLevelOr:
    case kQnLevelXor:
      return 2;
    case kQnNot:
    case kQnLevelConvert:
    case kQnProxUnordered:
    case kQnProxOrdered:
      return 1;
    default:
      return 0;
  }
}

// ---- The copied stack ------------------------------------------------------------

void ViewStack::Assign(const tagaeQueryNode* query) {
  m_nodes.clear();
  if (!query) {
    // A null query is copied as one zeroed node, so the walk in Construct has a node to start
    // with.
    static const tagaeQueryNode kError{};
    Append(&kError);
    return;
  }
  for (; query; query = query->next) Append(query);
}

void ViewStack::Append(const tagaeQueryNode* node) {
  auto copy = std::make_unique<ViewQueryNode>();
  copy->code = node->code;
  copy->value = node->value;
  copy->textLength = node->textLength;
  if (node->text && node->textLength) {
    // The node's bytes and two zeros: a word list ends inside the copy.
    copy->text.assign(node->text, node->text + node->textLength);
    // textLength stays without these two bytes, so SameNode still compares the caller's own
    // length.
    copy->text.push_back(0);
    copy->text.push_back(0);
  }
  if (!m_nodes.empty()) {
    copy->prev = m_nodes.back().get();
    m_nodes.back()->next = copy.get();
  }
  m_nodes.push_back(std::move(copy));
}

// Drops `from` and all nodes after it, then appends `query`. When `from` is null or not in the
// list nothing is dropped. Pointers to the dropped nodes in m_stack, m_consumed and m_current are
// dead afterwards, so ResetCurrent must run before any of them is used.
void ViewStack::Replace(ViewQueryNode* from, const tagaeQueryNode* query) {
  size_t keep = 0;
  while (keep < m_nodes.size() && m_nodes[keep].get() != from) ++keep;
  m_nodes.resize(keep);
  if (!m_nodes.empty()) m_nodes.back()->next = nullptr;
  for (; query; query = query->next) Append(query);
}

// With `replace` the copy takes over the query from the first difference on, and the answer is the
// first node put in. Null has two meanings: no difference, or a difference where the copy has no
// node, as when the query was only shortened. ApplyPendingChange tells them apart by calling
// FirstDifference itself first.
ViewQueryNode* compareStacks(const tagaeQueryNode* query, ViewStack& copy, bool replace,
                             bool levelChanged) {
  const size_t at = FirstDifference(query, copy, levelChanged);
  if (at == kNoDifference) return nullptr;
  if (!replace) return NodeAt(copy, at);
  const tagaeQueryNode* rest = query;
  for (size_t i = 0; i < at && rest; ++i) rest = rest->next;
  copy.Replace(NodeAt(copy, at), rest);
  return NodeAt(copy, at);
}

void copyResults(tagaeQueryNode* query, ViewStack& copy) {
  for (ViewQueryNode* c = copy.First(); query && c; query = query->next, c = c->next)
    query->count = c->count;
}

// ---- Evaluation -----------------------------------------------------------------

void View::Construct(CorpusManager* manager, uint32_t level, tagaeQueryNode** query,
                     AESETQUERYPROC callback, intptr_t clientData, uint16_t interval) {
  m_manager = manager;
  m_callback = callback;
  m_clientData = clientData;
  m_interval = interval;
  m_status = 0;
  m_steps = 0;
  m_noQuery = nullptr;
  m_query = query ? query : &m_noQuery;
  m_level = level;
  m_lastTick = plat::TickCount();
  UpdateLevelIdList(*manager);
  FetchRanges(level);
  m_copy.Assign(*m_query);
  m_current = m_copy.First();
  m_stack.clear();
  m_consumed.clear();
  try {
    for (;;) {
      if (m_current) {
        EvaluateNode(m_current);
        if (!m_status) m_current = m_current->next;
      }
      if (m_callback && m_pending == kNoChange && !m_status) {
        // An error node acts like the end of the list here: the counts are copied out and the
        // callback is asked at once, without waiting for the interval.
        if (m_current && m_current->code != kQnError) {
          TestStatus();
        } else {
          copyResults(*m_query, m_copy);
          m_pendingLevel = m_level;
          m_inCallback = true;
          const int16_t answer = m_callback(*m_query, &m_pending, &m_pendingLevel, m_clientData);
          m_inCallback = false;
          m_lastTick = plat::TickCount();
          if (answer) {
            m_status = 1;
            m_restart = false;
          }
        }
      }
      if (m_status) {
        // A restart gives up the current node only: the status is cleared and the pending change
        // below chooses the new m_current. A plain stop leaves the loop, and a change still
        // pending is left to Finish.
        if (!m_restart) break;
        m_status = 0;
      }
      if (m_pending != kNoChange) ApplyPendingChange();
      m_restart = false;
      if (!m_callback && !m_current) break;
    }
  } catch (...) {
    // The callback itself may have thrown, so its flag is reset. The stack entries point into
    // m_copy and go together with it; m_set keeps its former content.
    m_inCallback = false;
    m_stack.clear();
    m_consumed.clear();
    m_copy.Clear();
    throw;
  }
  Finish(m_status != 0);
}

void View::FetchRanges(uint32_t level) {
  // Level 0 leaves m_ranges unset, so CountOf counts plain members and Finish keeps the set as it
  // is.
  m_ranges.reset();
  if (level) m_ranges = levelRangeSet(*m_manager, level);
}

void View::EvaluateNode(ViewQueryNode* node) {
  ++m_evaluated;
  std::vector<ViewQueryNode*> operands;
  if (IsOperatorNode(node->code)) {
    // Frees the operands of the operator before this one. The operands of the latest operator
    // stay, so that a change to that operator alone can be worked out without building them again.
    DeleteCacheSets();
    const unsigned n = QueryNodeOperands(node->code);
    if (m_stack.size() < n) CException::Throw(1, false, kPlaceViewStack, kMsgNotUsable);
    for (unsigned i = 0; i < n; ++i) {
      // The top comes off first: for A B And, operands[0] is B and operands[1] is A.
      operands.push_back(m_stack.back());
      m_consumed.push_back(m_stack.back());
      m_stack.pop_back();
    }
  }
  node->set = NodeSet(node, operands);
  // A leaf is counted when an operator takes it, or when it stands last or just before an error
  // node. Other leaves get no count yet.
  if (IsOperatorNode(node->code)) {
    for (ViewQueryNode* o : operands)
      if (o->set) o->count = CountOf(*o->set);
    node->count = CountOf(*node->set);
  } else if (!node->next || node->next->code == kQnError) {
    node->count = CountOf(*node->set);
  }
  m_stack.push_back(node);
}

SetStream View::NodeSet(ViewQueryNode* node, std::vector<ViewQueryNode*>& operands) {
  CorpusManager& manager = *m_manager;
  AsyncQueryInfo* progress = Progress();
  auto operand = [&](size_t i) -> const SetStream& {
    static const SetStream kEmpty = EmptyStream();
    return operands[i]->set ? *operands[i]->set : kEmpty;
  };
  const char* text = node->Text();
  // Stops at the first zero byte. The term node below passes `text` itself instead, so that a list
  // of words parted by zeros is not cut.
  const std::string name = text ? std::string(text) : std::string();
  SetWriter out;
  switch (node->code) {
    case kQnAnd:
    case kQnOr:
    case kQnXor: {
      SetCursor a(operand(0).data(), operand(0).size()), b(operand(1).data(), operand(1).size());
      SetConstruct(node->code, a, b, out, progress);
      return out.Flush();
    }
    case kQnLevelAnd:
    case kQnLevelOr:
    case kQnLevelXor: {
      const OptionalSet ranges = levelRangeSet(manager, node->value);
      if (!ranges) return EmptyStream();
      SetCursor a(operand(0).data(), operand(0).size()), b(operand(1).data(), operand(1).size());
      SetCursor r(ranges->data(), ranges->size());
      LevelConstruct(node->code, a, b, r, out, progress);
      return out.Flush();
    }
    case kQnNot: {
      // Not is the corpus's whole set less the operand. The whole set has to be the first cursor,
      // since a difference depends on the order.
      const SetStream universe = OrEmpty(univSetGet(manager, progress));
      SetCursor u(universe.data(), universe.size()), a(operand(0).data(), operand(0).size());
      SetConstruct(kSetDifference, u, a, out, progress);
      return out.Flush();
    }
    case kQnLevelConvert: {
      const OptionalSet ranges = levelRangeSet(manager, node->value);
      if (!ranges) return EmptyStream();
      SetCursor a(operand(0).data(), operand(0).size()), r(ranges->data(), ranges->size());
      LevelConstruct(a, r, out, progress);
      return out.Flush();
    }
    case kQnProxUnordered:
    case kQnProxOrdered:
      // The node's value packs two words: 0x00020003 passes 3 + 1 = 4 and then 2.
      return proxSet(manager, operand(0), node, static_cast<uint16_t>((node->value & 0xFFFF) + 1),
                     static_cast<uint16_t>(node->value >> 16), node->code == kQnProxOrdered,
                     progress);
    case kQnTerm:
      if (!text) return EmptyStream();
      return OrEmpty(termDictSetGet(manager, node->value, text, progress));
    case kQnEq:
    case kQnLt:
    case kQnLe:
    case kQnNe:
    case kQnGt:
    case kQnGe:
      return OrEmpty(termSetGet(manager, node->value, name, node->code, progress));
    case kQnLevel:
      return OrEmpty(levelSet(manager, node->value, progress));
    case kQnGroup:
      return OrEmpty(fieldSetGet(manager, name, 1, progress));
    case kQnField:
      return OrEmpty(fieldSetGet(manager, node->value, progress));
    case kQnAny:
      return OrEmpty(univSetGet(manager, progress));
    case kQnHeading:
      return OrEmpty(headingSetGet(manager, node->value, name, 129, progress));
    default:
      return EmptyStream();
  }
}

// With ranges the count comes from PartCount over the level's ranges and can differ from the
// number of members.
uint32_t View::CountOf(const SetStream& set) {
  SetCursor s(set.data(), set.size());
  if (m_ranges) {
    SetCursor r(m_ranges->data(), m_ranges->size());
    return PartCount(r, s);
  }
  return s.Order();
}

// Only the sets go; the nodes keep their counts, which copyResults still reports. The listed nodes
// must still exist at this point.
void View::DeleteCacheSets() {
  for (ViewQueryNode* n : m_consumed) n->set.reset();
  m_consumed.clear();
}

// Rebuilds the operand stack over the copy up to the first node that must
// be evaluated again: the first changed node, or an earlier one when an
// operand the changed part needs was freed already. Answers that node
// (null when nothing is left to evaluate).
ViewQueryNode* View::ResetCurrent(ViewQueryNode* first) {
  size_t continueAt = first ? IndexOf(m_copy, first) : m_copy.Size();
  // Replays the stack moves of the nodes before continueAt without evaluating them, and steps back
  // while a set left on the stack is missing. Take A B And C Or, fully evaluated: a change at C
  // finds the set of And still held and resumes at C, but a change at And needs A and B, freed
  // when Or ran, and goes back to the start. Nodes not reached yet have no set either and are
  // stepped back over in the same way.
  for (;;) {
    m_stack.clear();
    m_consumed.clear();
    bool complete = true;
    ViewQueryNode* n = m_copy.First();
    for (size_t i = 0; i < continueAt && n; ++i, n = n->next) {
      if (IsOperatorNode(n->code)) {
        const unsigned k = QueryNodeOperands(n->code);
        for (unsigned j = 0; j < k && !m_stack.empty(); ++j) {
          m_consumed.push_back(m_stack.back());
          m_stack.pop_back();
        }
      }
      m_stack.push_back(n);
    }
    for (ViewQueryNode* s : m_stack) complete = complete && s->set.has_value();
    if (complete || continueAt == 0) break;
    --continueAt;
  }
  // What the continuation does not need goes.
  DeleteCacheSets();
  ViewQueryNode* resume = NodeAt(m_copy, continueAt);
  for (ViewQueryNode* n = resume; n; n = n->next) {
    n->set.reset();
    // Stands for "not counted yet" and is what copyResults reports until the node is evaluated
    // again.
    n->count = 0xFFFFFFFFu;
  }
  if (continueAt == 0) m_stack.clear();
  // The top may now be the query's result with no node after it, as when the query was shortened,
  // so nothing later would count it.
  if (!m_stack.empty() && m_stack.back()->set)
    m_stack.back()->count = CountOf(*m_stack.back()->set);
  return resume;
}

// Merges the callback's request. The ranges are fetched first because ResetCurrent already counts
// with them. The caller's pointer moves to the new list even when the two lists are equal, since
// later counts are written to that list.
void View::ApplyPendingChange() {
  const bool levelChanged = m_pendingLevel != m_level;
  if (levelChanged) FetchRanges(m_pendingLevel);
  const size_t at = FirstDifference(m_pending, m_copy, levelChanged);
  if (at != kNoDifference) {
    m_level = m_pendingLevel;
    ViewQueryNode* first = compareStacks(m_pending, m_copy, true, levelChanged);
    m_current = ResetCurrent(first);
  }
  *m_query = m_pending;
  m_pending = kNoChange;
  m_pendingLevel = 0;
}

// Asks the callback during evaluation, at most once per interval. m_inCallback keeps a call made
// from inside the callback from entering it again.
void View::TestStatus() {
  if (!m_callback || m_status || m_inCallback) return;
  const uint32_t now = plat::TickCount();
  if (now - m_lastTick < m_interval) return;
  m_lastTick = now;
  m_inCallback = true;
  if (m_pending == kNoChange) copyResults(*m_query, m_copy);
  m_pendingLevel = m_level;
  const int16_t answer = m_callback(*m_query, &m_pending, &m_pendingLevel, m_clientData);
  if (answer) {
    m_status = 1;
    m_restart = false;
  } else if (m_pending != kNoChange) {
    const size_t at = FirstDifference(m_pending, m_copy, m_pendingLevel != m_level);
    // The running node is given up only if it lies at or after the first difference. With node 4
    // running, a change at 2 stops it, while a change at 6 lets it finish and is applied by
    // Construct afterwards.
    if (at != kNoDifference && (!m_current || IndexOf(m_copy, m_current) >= at)) {
      m_status = 1;
      m_restart = true;
    }
  }
  m_inCallback = false;
}

void View::Finish(bool stoppedEarly) {
  m_consumed.clear();
  std::optional<SetStream> result;
  // The top of the stack is the result, also after an early stop, when it may be the set of an
  // operand only.
  if (!m_stack.empty() && m_stack.back()->set) result = std::move(m_stack.back()->set);
  (void)stoppedEarly;
  m_stack.clear();
  // The operators work on the sets as they come; the conversion to the wanted level is made once,
  // on the final set.
  if (result && m_level && m_ranges) {
    SetCursor s(result->data(), result->size()), r(m_ranges->data(), m_ranges->size());
    SetWriter out;
    LevelConstruct(s, r, out);
    result = out.Flush();
  }
  m_set = result ? std::move(*result) : EmptyStream();
  // A request that came with the stop is handed back through the caller's pointer unevaluated. The
  // counts in m_copy belong to the old list, so they are not copied to it.
  if (m_pending != kNoChange) {
    *m_query = m_pending;
    m_pending = kNoChange;
  } else {
    copyResults(*m_query, m_copy);
  }
  m_copy.Clear();
}

// ---- Reading and changing the set -------------------------------------------------

bool View::ReadTumbler(uint32_t position, Tumbler& out) {
  SetCursor s(m_set.data(), m_set.size());
  s.Reset();
  if (!s.Seek(position)) {
    // Past the end `out` is {0}, so the answer and not the tumbler tells whether there was a
    // member.
    out = Tumbler{0};
    return false;
  }
  out = s.Current();
  return true;
}

bool View::FindTumbler(const Tumbler& t, uint32_t* position) {
  SetCursor s(m_set.data(), m_set.size());
  s.Reset();
  const int r = s.Locate(t.data(), static_cast<unsigned>(t.size()));
  // Also set when the tumbler is not found: it is then the place where Locate stopped, with a
  // negative position given as 0.
  if (position) *position = static_cast<uint32_t>(std::max(s.Position(), 0));
  return r == 0;
}

uint32_t View::AddTumbler(const Tumbler& t) {
  SetCursor a(m_set.data(), m_set.size());
  SetWriter out;
  // The cursor reads m_set until the new set is built, so m_set is replaced only after that.
  // RemoveTumbler and SetUpdate keep the same order.
  const int64_t at = SetConstruct(kSetUnion, a, t, out);
  m_set = out.Flush();
  return static_cast<uint32_t>(at);
}

uint32_t View::RemoveTumbler(const Tumbler& t) {
  SetCursor a(m_set.data(), m_set.size());
  SetWriter out;
  const int64_t at = SetConstruct(kSetDifference, a, t, out);
  m_set = out.Flush();
  return static_cast<uint32_t>(at);
}

// This view is the left operand, which matters for a difference: it takes the members of `other`
// out of this view.
void View::SetUpdate(int op, const SetStream& other) {
  SetCursor a(m_set.data(), m_set.size()), b(other.data(), other.size());
  SetWriter out;
  SetConstruct(op, a, b, out);
  m_set = out.Flush();
}

void View::SetChange(SetStream set) { m_set = std::move(set); }

void View::ViewUpdate(int op, View& other, uint32_t first, uint32_t count) {
  // This pair of values means the whole of the other view and skips cutting out a part.
  if (first == 0 && count == 0xFFFFFFFFu) {
    const SetStream copy = other.m_set;  // the other view may be this one
    SetUpdate(op, copy);
    return;
  }
  // An empty part is still applied, since an intersection with it has to empty this view.
  if (!count) return SetUpdate(op, EmptyStream());
  SetCursor src(other.m_set.data(), other.m_set.size());
  SetWriter part;
  // Worked out in 64 bits: first 10 and count 5 end at 14, while first 10 and count 0xFFFFFFFF
  // give 0x100000008, which is cut to 0xFFFFFFFF instead of wrapping to 8.
  const uint64_t last = uint64_t{first} + count - 1;
  SetConstruct(src, first, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFu)), part);
  const SetStream piece = part.Flush();
  SetUpdate(op, piece);
}

void View::RangeUpdate(int op, View& other, const Tumbler& from, const Tumbler& to) {
  SetCursor src(other.m_set.data(), other.m_set.size());
  SetWriter part;
  SetConstruct(src, from, to, part);
  // The part is a set of its own before this view changes, so `other` may be this view.
  const SetStream piece = part.Flush();
  SetUpdate(op, piece);
}

uint32_t View::RangeCount(const Tumbler& from, const Tumbler& to) {
  SetCursor s(m_set.data(), m_set.size());
  // The qualifier is needed: the member of the same name would hide the free function.
  return v3::RangeCount(s, from, to);
}

uint32_t View::Order() {
  SetCursor s(m_set.data(), m_set.size());
  return s.Order();
}

// Looks up this view's member at `position` in the other view. The answer is 0 when it is there;
// otherwise *otherPosition is where the search stopped. A position outside this view throws.
int View::RecordMap(uint32_t position, View& other, uint32_t* otherPosition) {
  Tumbler member;
  if (!ReadTumbler(position, member))
    CException::Throw(1, false, kPlaceViewRecordMap, kMsgNotUsable);
  SetCursor o(other.m_set.data(), other.m_set.size());
  o.Reset();
  const int r = o.Locate(member.data(), static_cast<unsigned>(member.size()));
  if (otherPosition) *otherPosition = static_cast<uint32_t>(std::max(o.Position(), 0));
  return r;
}

// Finds a member common to both views, starting from this view's member at `position`. If the
// other view lacks it, the other view is walked in the given direction until one of its members is
// in this view too. With {3, 5, 9} here and {4, 5, 9} there, going forward from 3 passes 4 and
// stops at 5; the answer is the position of 5 here, and *otherPosition its position there.
uint32_t View::MatchFind(uint32_t position, View& other, uint32_t* otherPosition, bool forward) {
  Tumbler member;
  if (!ReadTumbler(position, member))
    CException::Throw(1, false, kPlaceViewMatchFind, kMsgNotUsable);
  SetCursor o(other.m_set.data(), other.m_set.size());
  o.Reset();
  const int r = o.Locate(member.data(), static_cast<unsigned>(member.size()));
  if (r == 0) {
    if (otherPosition) *otherPosition = static_cast<uint32_t>(o.Position());
    return position;
  }
  // Locate stands on the first greater member (or at the end); backward
  // starts from the last smaller one.
  bool on = r > 0 && o.OnMember();
  // From a greater member one step back reaches the last smaller one, if there is one. From the
  // end the step lands on the last member, and OnMember tells whether one exists.
  if (!forward) on = r > 0 ? o.SeekBackward(1) : (o.SeekBackward(1), o.OnMember());
  SetCursor self(m_set.data(), m_set.size());
  while (on) {
    const Tumbler t = o.Current();
    self.Reset();
    if (self.Locate(t.data(), static_cast<unsigned>(t.size())) == 0) {
      if (otherPosition) *otherPosition = static_cast<uint32_t>(o.Position());
      return static_cast<uint32_t>(self.Position());
    }
    on = forward ? o.SeekForward(1) : o.SeekBackward(1);
  }
  // Finding no common member in that direction is an exception, not an answer, so callers must be
  // ready for it.
  CException::Throw(1, false, kPlaceViewMatchFind, kMsgNotUsable);
}

}  // namespace v3
