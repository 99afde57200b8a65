// Query views through the set-create message over a fixture corpus whose
// records' words are indexed in the hidden text field: boolean and
// proximity stacks, counts written back, the progress procedure stopping
// the evaluation or handing in changed queries, and stacks that do not
// hold together.
#include "server3/engine/views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"
#include "server3/engine/querytestutil.h"
#include "server3/fixture/content.h"

namespace v3 {
namespace {

using v3fixture::Content;
using v3test::Op;
using v3test::Prox;
using v3test::QueryStack;
using v3test::Word;
using Members = std::vector<Tumbler>;

constexpr uint32_t kNote = 900;  // a field whose terms stay in it

// The records the proximity cases read, their words indexed in the text
// field as the index would hold them.
const struct {
  uint32_t record;
  const char* text;
} kTexts[] = {
    {5, "alpha beta gamma delta"},
    {6, "beta alpha"},
    {7, "alpha x beta"},
    {8, "Alpha x y BETA"},
    {9, "gamma the alpha"},
    {11, "alphabet soup beta"},
    {12, "w1 w2 gap w3 w4 w5 w6 w7 w8 w9 w10 w11 w12"},
};

class Views : public v3test::SampleCorpusTest {
 protected:
  void SetUp() override {
    m_corpus->AddTypedField("Note", 1, 1, {}, {}, kNote);
    std::map<std::string, std::vector<Tumbler>> index;
    auto add = [&](uint32_t record, const Content& content, const std::string& words) {
      m_corpus->AddRecordContent({record}, content);
      std::string word;
      for (char c : words + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
          auto& records = index[word];
          if (records.empty() || records.back() != Tumbler{record}) records.push_back({record});
          word.clear();
        }
      }
    };
    for (const auto& t : kTexts) add(t.record, Content().Text(t.text).End(), t.text);
    // Record 10: the note's word lies between alpha and beta but is no
    // term of the text field.
    add(10,
        Content().Text("alpha ").FieldStart(kNote).Text("zzz").FieldEnd(kNote).Text(" beta").End(),
        "alpha beta");
    for (auto& [word, records] : index) m_corpus->AddTextTerm(1, word, records);
    Connection();
  }

  // Creates a set from the stack; answers the message's code.
  uint16_t Create(tagaeQueryNode*& stack, void** set, uint32_t level = 0,
                  AESETQUERYPROC proc = nullptr, void* data = nullptr, uint16_t interval = 0) {
    AEMSG_SETCREATE m{};
    m.level = level;
    m.query = stack;
    m.proc = proc;
    m.interval = interval;
    m.data = reinterpret_cast<intptr_t>(data);
    const uint16_t code = Send(0xA03, 34, m);
    stack = m.query;
    *set = m.set;
    return code;
  }
  Members Read(void* set) {
    AEMSG_SETORDER order{};
    SendOk(0xA0A, 16, order, set);
    Members out;
    for (uint32_t i = 0; i < order.count; ++i) {
      std::vector<uint8_t> t(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS));
      AEMSG_SETRECORDIDGET get{};
      get.position = i;
      get.tumbler = t.data();
      SendOk(0xA0B, 20, get, set);
      out.push_back(v3test::Levels(t.data()));
    }
    return out;
  }
  void Destroy(void* set) {
    AEMSGHEAD m{};
    m.length = 12;
    m.handle = set;
    EXPECT_EQ(v3::PostAMessage(0xA06, &m), 0) << v3test::EngineConnection::LastError();
  }
  Members Evaluate(QueryStack& q) {
    tagaeQueryNode* head = q.Head();
    void* set = nullptr;
    EXPECT_EQ(Create(head, &set), 0) << v3test::EngineConnection::LastError();
    if (!set) return {};
    Members m = Read(set);
    Destroy(set);
    return m;
  }
};

TEST_P(Views, BooleanStacks) {
  const struct {
    const char* what;
    std::vector<v3test::QueryNodeSpec> stack;
    Members members;
  } cases[] = {
      {"a word", {Word("alpha")}, {{5}, {6}, {7}, {8}, {9}, {10}}},
      {"a word list", {Word("soup|gamma")}, {{5}, {9}, {11}}},
      {"and", {Word("alpha"), Word("gamma"), Op(kQnAnd)}, {{5}, {9}}},
      {"or", {Word("delta"), Word("soup"), Op(kQnOr)}, {{5}, {11}}},
      {"xor", {Word("alpha"), Word("beta"), Op(kQnXor)}, {{9}, {11}}},
      {"not",
       {Word("alpha"), Op(kQnNot)},
       {{1}, {1, 1}, {1, 2}, {2}, {2, 1}, {3}, {4}, {11}, {12}}},
      {"a field", {Op(kQnField, kNote)}, {}},
      {"an unknown code is empty", {Op(200)}, {}},
      {"an error node is empty", {Op(kQnError)}, {}},
      {"operands left over: the last node stands", {Word("delta"), Word("soup")}, {{11}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QueryStack q;
    for (const auto& n : c.stack) q.Add(n);
    EXPECT_EQ(Evaluate(q), c.members);
  }
}

TEST_P(Views, OrderedAndUnorderedProximity) {
  // "w1 w2 AND prox": the distance value d, the window max(operands - 1, d + 1).
  const struct {
    bool ordered;
    uint16_t distance;
    const char* first;
    const char* second;
    Members members;
  } cases[] = {
      {true, 0, "alpha", "beta", {{5}, {10}}},            // adjacent, in order
      {true, 1, "alpha", "beta", {{5}, {7}, {10}}},       // one word between
      {true, 2, "alpha", "beta", {{5}, {7}, {8}, {10}}},  // two between; case is no matter
      {true, 0, "beta", "alpha", {{6}}},
      {true, 0, "al*", "beta", {{5}, {10}}},  // a wildcard word
      {true, 0, "alpha*", "soup", {{11}}},
      {false, 0, "alpha", "beta", {}},                // window 1 never holds two
      {false, 1, "alpha", "beta", {{5}, {6}, {10}}},  // adjacent in either order
      {false, 2, "beta", "alpha", {{5}, {6}, {7}, {10}}},
      {true, 1, "gamma", "alpha", {{9}}},  // a go word takes a place
      {true, 0, "gamma", "alpha", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.ordered ? "ordered " : "unordered ") << c.distance << " "
                                    << c.first << " " << c.second);
    QueryStack q{Word(c.first), Word(c.second), Op(kQnAnd), Prox(c.ordered, c.distance, 3)};
    EXPECT_EQ(Evaluate(q), c.members);
  }
  // Three operands in order, each within the window of the first.
  QueryStack three{Word("alpha"), Word("beta"), Op(kQnAnd),
                   Word("gamma"), Op(kQnAnd),   Prox(true, 1, 5)};
  EXPECT_EQ(Evaluate(three), (Members{{5}}));
  // Of twelve operands the last ten count: the gap after the first two
  // does not matter.
  QueryStack twelve;
  twelve.Add(Word("w1"));
  for (int i = 2; i <= 12; ++i) {
    twelve.Add(Word("w" + std::to_string(i)));
    twelve.Add(Op(kQnAnd));
  }
  twelve.Add(Prox(true, 0, 23));
  EXPECT_EQ(Evaluate(twelve), (Members{{12}}));
  QueryStack ten;  // w2 .. w11: all ten count, and the gap after w2 breaks them
  ten.Add(Word("w2"));
  for (int i = 3; i <= 11; ++i) {
    ten.Add(Word("w" + std::to_string(i)));
    ten.Add(Op(kQnAnd));
  }
  ten.Add(Prox(true, 0, 19));
  EXPECT_EQ(Evaluate(ten), Members{});
  // In any order all three must lie fewer than the window apart: adjacent
  // words need a distance value of 2 (window 3); the operands' floor of 2
  // is not enough.
  QueryStack any{Word("gamma"), Word("beta"), Op(kQnAnd),
                 Word("alpha"), Op(kQnAnd),   Prox(false, 2, 5)};
  EXPECT_EQ(Evaluate(any), (Members{{5}}));
  QueryStack close{Word("gamma"), Word("beta"), Op(kQnAnd),
                   Word("alpha"), Op(kQnAnd),   Prox(false, 1, 5)};
  EXPECT_EQ(Evaluate(close), Members{});
}

TEST_P(Views, CountsAreWrittenBack) {
  QueryStack q{Word("alpha"), Word("gamma"), Op(kQnAnd), Word("soup"), Op(kQnOr)};
  Evaluate(q);
  // An operator counts its operands and itself; a word that is no
  // operand is counted only as the last node.
  EXPECT_EQ(q.Counts(), (std::vector<uint32_t>{6, 2, 2, 1, 3}));
  QueryStack one{Word("alpha")};
  Evaluate(one);
  EXPECT_EQ(one.Counts(), (std::vector<uint32_t>{6}));
}

TEST_P(Views, EmptyAndMalformedStacks) {
  tagaeQueryNode* none = nullptr;
  void* set = nullptr;
  ASSERT_EQ(Create(none, &set), 0);
  EXPECT_EQ(Read(set), Members{});
  Destroy(set);
  // An operator short of its operands is refused, not evaluated.
  const std::vector<std::vector<v3test::QueryNodeSpec>> malformed = {
      {Op(kQnAnd)},
      {Word("alpha"), Op(kQnOr)},
      {Op(kQnNot)},
      {Prox(true, 0, 1)},
      {Word("alpha"), Word("beta"), Op(kQnAnd), Op(kQnXor)},
  };
  for (const auto& stack : malformed) {
    QueryStack q;
    for (const auto& n : stack) q.Add(n);
    tagaeQueryNode* head = q.Head();
    AEMSG_SETCREATE m{};
    m.query = head;
    v3test::ExpectFailure(Send(0xA03, 34, m), {1, kPlaceViewStack});
    EXPECT_EQ(m.set, nullptr);
  }
}

// ---- The progress procedure ------------------------------------------------------

// Answers as scripted: hands in `change` at call `changeAt`, and stops at
// call `stopAt`, or once the stack it is given is the last one handed in
// and evaluated to its end (its last node counted).
struct Script {
  int calls = 0;
  int stopAt = 1000;
  int changeAt = 0;
  tagaeQueryNode* change = nullptr;
  bool setLevel = false;
  uint32_t changeLevel = 0;
  bool stopWhenDone = false;
  std::vector<tagaeQueryNode*> seen;
  std::vector<uint32_t> lastCounts;
};

int16_t Scripted(tagaeQueryNode* current, tagaeQueryNode** changed, uint32_t* level,
                 intptr_t data) {
  auto* s = reinterpret_cast<Script*>(data);
  ++s->calls;
  s->seen.push_back(current);
  s->lastCounts.clear();
  for (tagaeQueryNode* n = current; n; n = n->next) s->lastCounts.push_back(n->count);
  if (s->calls == s->changeAt) {
    *changed = s->change;
    if (s->setLevel) *level = s->changeLevel;
    return 0;
  }
  const bool final = !s->changeAt || s->calls > s->changeAt;
  if (s->stopWhenDone && final && !s->lastCounts.empty() && s->lastCounts.back() != 0xFFFFFFFFu)
    return 1;
  return s->calls >= s->stopAt ? 1 : 0;
}

class Progress : public Views {
 protected:
  // Creates the set with the procedure; the View behind the handle.
  View* CreateWith(QueryStack& q, Script& s, tagaeQueryNode*& head, void** set, uint16_t interval,
                   uint32_t level = 0) {
    head = q.Head();
    EXPECT_EQ(Create(head, set, level, Scripted, &s, interval), 0)
        << v3test::EngineConnection::LastError();
    HNDLSET* h = LiveSetHandle(*set);
    return h ? h->view : nullptr;
  }
  void TearDown() override { plat::ResetTickCount(); }
  static constexpr uint16_t kLongInterval = 60000;
};

TEST_P(Progress, TheProcedureStopsTheEvaluationEarly) {
  QueryStack q{Word("alpha"), Word("soup"), Op(kQnOr), Word("delta"), Op(kQnAnd)};
  Script s;
  s.stopAt = 1;  // at the first report
  tagaeQueryNode* head = nullptr;
  void* set = nullptr;
  View* view = CreateWith(q, s, head, &set, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(view->NodesEvaluated(), 1u);
  // What the first node found so far stands, and can be read.
  const Members alpha{{5}, {6}, {7}, {8}, {9}, {10}};
  for (const Tumbler& t : Read(set))
    EXPECT_NE(std::find(alpha.begin(), alpha.end(), t), alpha.end());
  Destroy(set);
}

TEST_P(Progress, AfterTheLastNodeTheProcedureIsCalledUntilItAnswers) {
  // The clock stands still: no report between the nodes waits out its
  // interval, the reports at the end do not wait.
  plat::FreezeTickCount(1000);
  QueryStack q{Word("alpha"), Word("soup"), Op(kQnOr)};
  Script s;
  s.stopAt = 3;
  tagaeQueryNode* head = nullptr;
  void* set = nullptr;
  View* view = CreateWith(q, s, head, &set, kLongInterval);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(s.calls, 3);
  EXPECT_EQ(view->NodesEvaluated(), 3u);
  EXPECT_EQ(Read(set), (Members{{5}, {6}, {7}, {8}, {9}, {10}, {11}}));
  // The counts are in the caller's stack before each call at the end.
  EXPECT_EQ(s.lastCounts, (std::vector<uint32_t>{6, 1, 7}));
  Destroy(set);
}

TEST_P(Progress, AChangedQueryIsEvaluatedFromItsFirstChange) {
  // At the end a query comes in whose first three nodes are the same: only
  // its last two are evaluated.
  plat::FreezeTickCount(1000);
  QueryStack q{Word("alpha"), Word("gamma"), Op(kQnAnd), Word("soup"), Op(kQnOr)};
  QueryStack changed{Word("alpha"), Word("gamma"), Op(kQnAnd), Word("delta"), Op(kQnAnd)};
  Script s;
  s.changeAt = 1;
  s.change = changed.Head();
  s.stopWhenDone = true;
  tagaeQueryNode* head = nullptr;
  void* set = nullptr;
  View* view = CreateWith(q, s, head, &set, kLongInterval);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(s.calls, 2);
  EXPECT_EQ(view->NodesEvaluated(), 5u + 2u);
  EXPECT_EQ(head, changed.Head());  // the caller's stack follows the change
  EXPECT_EQ(s.seen.back(), changed.Head());
  EXPECT_EQ(Read(set), (Members{{5}}));
  // The kept nodes keep their counts.
  EXPECT_EQ(changed.Counts(), (std::vector<uint32_t>{6, 2, 2, 1, 1}));
  Destroy(set);
}

TEST_P(Progress, AChangeWhoseKeptOperandsWereFreedGoesBackToThem) {
  // The query is done when the change comes; an operand that a later
  // operator used is freed by then, so evaluation resumes at the last
  // place from which every operand still at hand holds its result.
  plat::FreezeTickCount(1000);
  using Specs = std::vector<v3test::QueryNodeSpec>;
  const Specs before{Word("alpha"), Word("gamma"), Op(kQnAnd), Word("soup"),
                     Op(kQnOr),     Word("beta"),  Op(kQnXor)};
  const struct {
    const char* what;
    Specs after;
    uint32_t evaluatedAgain;
    Members members;
  } cases[] = {
      {"the last word: the or before it stands",
       {Word("alpha"), Word("gamma"), Op(kQnAnd), Word("soup"), Op(kQnOr), Word("delta"),
        Op(kQnXor)},
       2,
       {{9}, {11}}},
      {"the second word: its neighbour was freed",
       {Word("alpha"), Word("delta"), Op(kQnAnd), Word("soup"), Op(kQnOr), Word("beta"),
        Op(kQnXor)},
       7,
       {{6}, {7}, {8}, {10}}},
      {"the third operand: the and before it was freed",
       {Word("alpha"), Word("gamma"), Op(kQnAnd), Word("delta"), Op(kQnOr), Word("beta"),
        Op(kQnXor)},
       7,
       {{6}, {7}, {8}, {9}, {10}, {11}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QueryStack q, changed;
    for (const auto& n : before) q.Add(n);
    for (const auto& n : c.after) changed.Add(n);
    Script s;
    s.changeAt = 1;
    s.change = changed.Head();
    s.stopWhenDone = true;
    tagaeQueryNode* head = nullptr;
    void* set = nullptr;
    View* view = CreateWith(q, s, head, &set, kLongInterval);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->NodesEvaluated(), before.size() + c.evaluatedAgain);
    EXPECT_EQ(Read(set), c.members);
    Destroy(set);
  }
}

TEST_P(Progress, AChangeAheadOfTheRunningNodeIsTakenWithoutARestart) {
  // The first report comes while the first node runs; the change starts at
  // the second node, which was never evaluated in its old form.
  QueryStack q{Word("alpha"), Word("gamma"), Op(kQnAnd)};
  QueryStack changed{Word("alpha"), Word("soup"), Op(kQnOr)};
  Script s;
  s.changeAt = 1;
  s.change = changed.Head();
  s.stopWhenDone = true;
  tagaeQueryNode* head = nullptr;
  void* set = nullptr;
  View* view = CreateWith(q, s, head, &set, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->NodesEvaluated(), 3u);
  EXPECT_EQ(head, changed.Head());
  EXPECT_EQ(Read(set), (Members{{5}, {6}, {7}, {8}, {9}, {10}, {11}}));
  Destroy(set);
}

TEST_P(Progress, AChangeAtTheRunningNodeStopsItAndEvaluatesTheChange) {
  QueryStack q{Word("gamma"), Word("soup"), Op(kQnOr)};
  QueryStack changed{Word("alpha"), Word("soup"), Op(kQnOr)};
  Script s;
  s.changeAt = 1;
  s.change = changed.Head();
  s.stopWhenDone = true;
  tagaeQueryNode* head = nullptr;
  void* set = nullptr;
  View* view = CreateWith(q, s, head, &set, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->NodesEvaluated(),
            1u + 3u);  // the first node cut short, then the changed query whole
  EXPECT_EQ(Read(set), (Members{{5}, {6}, {7}, {8}, {9}, {10}, {11}}));
  Destroy(set);
}

TEST_P(Progress, AChangedLevelEvaluatesEverythingAgain) {
  plat::FreezeTickCount(1000);
  const struct {
    bool levelChanges;
    uint32_t evaluated;
  } cases[] = {{true, 6}, {false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levelChanges);
    QueryStack q{Word("alpha"), Word("soup"), Op(kQnOr)};
    QueryStack same{Word("alpha"), Word("soup"), Op(kQnOr)};
    Script s;
    s.changeAt = 1;
    s.change = same.Head();
    s.setLevel = c.levelChanges;
    s.changeLevel = v3fixture::kSampleChapter;
    s.stopWhenDone = true;
    tagaeQueryNode* head = nullptr;
    void* set = nullptr;
    View* view = CreateWith(q, s, head, &set, kLongInterval);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->NodesEvaluated(), c.evaluated);
    EXPECT_EQ(Read(set).size(), 7u);
    Destroy(set);
  }
}

TEST_P(Views, WithALevelTheCountsCountItsParts) {
  // Chapter parts: [1] with its sections, [2] with [2, 1], [3] to the end,
  // which holds every record of the words.
  QueryStack q{Word("alpha"), Op(kQnAny), Op(kQnAnd)};
  tagaeQueryNode* head = q.Head();
  void* set = nullptr;
  ASSERT_EQ(Create(head, &set, v3fixture::kSampleChapter), 0);
  EXPECT_EQ(q.Counts(), (std::vector<uint32_t>{1, 3, 1}));
  EXPECT_EQ(Read(set).size(), 6u);
  Destroy(set);
}

INSTANTIATE_TEST_SUITE_P(Versions, Views, ::testing::ValuesIn(v3test::kVersions));
INSTANTIATE_TEST_SUITE_P(Versions, Progress, ::testing::Values(16));

}  // namespace
}  // namespace v3
