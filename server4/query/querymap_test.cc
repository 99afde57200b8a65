// The query map: every node mapped is reported once, children before their
// parent, with its text and hit count; a callback answering 0 stops the
// walk.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/query/querytree.h"
#include "shared/parser/queryparser.h"

namespace {

// Nodes release their text with delete[], so the copy must come from new[].
char* Dup(const char* text) {
  char* copy = new char[strlen(text) + 1];
  strcpy(copy, text);
  return copy;
}

// The preset count is what the tests expect Map to report, as there is no corpus to search.
CQueryTreeNode* Term(const char* word, int32_t hits) {
  auto* node = new CQueryTextNode;
  strncpy(reinterpret_cast<char*>(node->m_szKey), word, kQueryKeySize - 1);
  node->SetText(Dup(word));
  node->m_lHitCount = hits;
  return node;
}

struct Call {
  uint16_t kind;
  int32_t mapped;
  std::string text;
  int32_t hits;
  // EXPECT_EQ on two vectors of calls needs this operator; PrintTo makes a mismatch readable.
  bool operator==(const Call& o) const {
    return kind == o.kind && mapped == o.mapped && text == o.text && hits == o.hits;
  }
};

void PrintTo(const Call& c, std::ostream* os) {
  *os << "{" << c.kind << "," << c.mapped << "," << c.text << "," << c.hits << "}";
}

struct Recorder {
  std::vector<Call> calls;
  size_t stopAt = SIZE_MAX;  // the call answered with 0

  // Map takes a plain function pointer, so this is static and finds its recorder through the
  // client value.
  static uint16_t Record(intptr_t client, uint16_t kind, int32_t mapped, const char* text,
                         int32_t hits) {
    auto* self = reinterpret_cast<Recorder*>(client);
    // The text lies in a local buffer of Map and is copied here into a std::string to outlive the
    // call.
    self->calls.push_back({kind, mapped, text, hits});
    // The call is stored before the test, so the one answered with 0 is recorded too.
    return self->calls.size() - 1 == self->stopAt ? 0 : 1;
  }
};

std::unique_ptr<CQueryTree> Sample() {
  // [or: a [and: b c]] with counts 3, 0 and 2 below an and of 0 and an or
  // of 3.
  auto* inner = new CQueryTreeNode(QNO_AND, CQueryParser::QP_AND);
  inner->AddChild(Term("b", 0));
  inner->AddChild(Term("c", 2));
  inner->m_lHitCount = 0;
  auto* root = new CQueryTreeNode(QNO_OR, CQueryParser::QP_OR);
  root->AddChild(Term("a", 3));
  root->AddChild(inner);
  root->m_lHitCount = 3;
  auto tree = std::make_unique<CQueryTree>();
  // The tree owns the nodes from here on and deletes them with itself.
  tree->SetRoot(root);
  return tree;
}

TEST(QueryMap, ReportsEveryNodeChildrenFirst) {
  auto tree = Sample();
  Recorder recorder;
  EXPECT_EQ(tree->Map(nullptr, &Recorder::Record, reinterpret_cast<intptr_t>(&recorder)), 1);
  // Leaves come as kind 1 with nothing mapped. The and-node still maps 2 children, because the
  // default flags admit b's count of 0.
  const std::vector<Call> expected = {
      {1, 0, "a", 3}, {1, 0, "b", 0}, {1, 0, "c", 2}, {2, 2, "[and]", 0}, {2, 2, "[or]", 3},
  };
  EXPECT_EQ(recorder.calls, expected);
}

TEST(QueryMap, ACallbackAnsweringZeroStopsTheWalk) {
  auto tree = Sample();
  Recorder recorder;
  recorder.stopAt = 1;  // at b
  EXPECT_EQ(tree->Map(nullptr, &Recorder::Record, reinterpret_cast<intptr_t>(&recorder)), 0);
  // Only a and b were reported: c, the and-node and the or-node come after the stop.
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[1].text, "b");
}

TEST(QueryMap, AnEmptyTreeMapsNothing) {
  CQueryTree tree;
  Recorder recorder;
  // Without a root the answer is 1, the same as for a walk that was not stopped.
  EXPECT_EQ(tree.Map(nullptr, &Recorder::Record, reinterpret_cast<intptr_t>(&recorder)), 1);
  EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
