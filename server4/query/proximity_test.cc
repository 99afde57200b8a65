// Word and record proximity over a real indexed corpus: ordered and window
// proximity from the word offsets of a field that keeps them, or from the
// text of the records holding every word where the field keeps none, and
// record proximity over the records of the text field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/languageinfo.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/query/termsets_testutil.h"
#include "server4/sets/smartset.h"
#include "shared/testing/raises.h"

namespace {

using termsets_test::Ids;
using termsets_test::kTextFlags;
using termsets_test::TermSetCorpus;

// The field's index keeps word offsets.
constexpr uint16_t kKeepsOffsets = 0x10;

class Proximity : public TermSetCorpus {
 protected:
  // A proximity node of `op` over the words in `field`, as Setup leaves it:
  // the children keep offsets where the field has them.
  std::unique_ptr<CQueryIntNode> Node(uint16_t op, uint16_t distance, const tagCRPID& field,
                                      uint16_t fieldFlags, const std::vector<const char*>& words) {
    std::unique_ptr<CQueryIntNode> node(new CQueryIntNode(op, kQueryNoToken, distance));
    node->m_id = field;
    node->m_wFieldFlags = fieldFlags;
    const bool offsets = (fieldFlags & kKeepsOffsets) != 0 || op == QNO_RECORDPROX;
    if (offsets) node->SetFlags(QNF_OFFSETS);
    for (const char* word : words) {
      auto* child = new CQueryTextNode;
      child->m_id = field;
      child->m_wFieldFlags = fieldFlags;
      if (offsets) child->SetFlags(QNF_OFFSETS);
      corpus->GetLanguageInfo()->ConvertStringToSortKey(word,
                                                        static_cast<unsigned>(std::strlen(word)), 0,
                                                        child->m_szKey, kQueryKeySize, nullptr);
      node->AddChild(child);
    }
    return node;
  }
  Ids Evaluate(CQueryIntNode* node) {
    if (node->GetType() == QNO_RECORDPROX) {
      node->RecordProximity(corpus, nullptr, nullptr);
    } else {
      node->Proximity(corpus, nullptr, nullptr);
    }
    CSmartSet* set = node->TakeHitSet();
    return set ? Records(set) : Ids{-99};
  }
};

// Word proximity: in order or in any order, within the distance (two words
// next to each other are within 2), from the word offsets or, in a field
// whose index keeps none, from the text of the records holding every word.
TEST_F(Proximity, OrderedAndWindow) {
  Add("red fox");                // 0
  Add("fox red");                // 1
  Add("red big fox");            // 2
  Add("red x y z fox");          // 3
  Add("fox");                    // 4
  Add(In(note, "red fox"));      // 5
  Add(In(note, "fox big red"));  // 6
  Add(In(note, "red"));          // 7
  Index();
  struct Case {
    uint16_t op;
    uint16_t distance;
    bool offsets;
    Ids records;
  };
  const Case cases[] = {
      {QNO_ORDEREDPROX, 2, true, {0}},
      {QNO_ORDEREDPROX, 3, true, {0, 2}},
      {QNO_ORDEREDPROX, 5, true, {0, 2, 3}},
      {QNO_WINDOWPROX, 2, true, {0, 1}},
      {QNO_WINDOWPROX, 3, true, {0, 1, 2}},
      {QNO_WINDOWPROX, 5, true, {0, 1, 2, 3}},
      // Without offsets: the same, from the records' text.
      {QNO_ORDEREDPROX, 2, false, {5}},
      {QNO_WINDOWPROX, 2, false, {5}},
      {QNO_WINDOWPROX, 3, false, {5, 6}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.op == QNO_ORDEREDPROX ? "ordered " : "window ")
                                    << k.distance << (k.offsets ? "" : " without offsets"));
    auto node = k.offsets ? Node(k.op, k.distance, text, kTextFlags, {"red", "fox"})
                          : Node(k.op, k.distance, note, 0x01, {"red", "fox"});
    EXPECT_EQ(Evaluate(node.get()), k.records);
  }
}

// The set of a proximity node keeps the offsets of the words that stand
// close enough, so that a proximity above it can use them.
TEST_F(Proximity, SetsKeepTheOffsetsOfTheirHits) {
  Add("red fox red big fox");
  Index();
  auto node = Node(QNO_ORDEREDPROX, 2, text, kTextFlags, {"red", "fox"});
  node->Proximity(corpus, nullptr, nullptr);
  CSmartSet* set = node->m_pHitSet;
  ASSERT_NE(set, nullptr);
  ASSERT_NE(set->OffsetStream(), nullptr);
  ASSERT_TRUE(set->Reset());
  set->SyncSets();
  std::vector<uint32_t> offsets;
  set->CurrentOffsets(&offsets);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{1, 2}));
}

// Record proximity: hits of the words in records fewer than the distance
// apart among the records of the text field.
TEST_F(Proximity, RecordProximity) {
  const char* texts[] = {"alpha", "x", "beta", "y", "z", "alpha", "w", "v", "beta"};
  for (const char* t : texts) Add(t);
  Index();
  struct Case {
    uint16_t distance;
    Ids records;
  };
  const Case cases[] = {
      {2, {}},
      {3, {0, 2}},
      {4, {0, 2, 5, 8}},
      // Above the signed 16-bit range: the widest distance, not a narrow one.
      {40000, {0, 2, 5, 8}},
      {65535, {0, 2, 5, 8}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.distance);
    auto node = Node(QNO_RECORDPROX, k.distance, text, kTextFlags, {"alpha", "beta"});
    EXPECT_EQ(Evaluate(node.get()), k.records);
  }
}

// Record proximity needs the corpus's text field: code 5, message 4120.
TEST_F(Proximity, RecordProximityWithoutTheTextField) {
  Add("alpha beta");
  Index();
  auto node = Node(QNO_RECORDPROX, 3, text, kTextFlags, {"alpha", "beta"});
  CException e;
  {
    // The definition goes for the test and comes back with the roll back.
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->Fields()._FieldDelete(&text);
    corpus->FlushCache(0);
    e = arbortest::Raised([&] { node->RecordProximity(corpus, nullptr, nullptr); });
  }
  corpus->FlushCache(0);
  EXPECT_EQ(e.GetType(), 5);
  EXPECT_EQ(e.GetPosition(), kPlaceProximityTextField);
  EXPECT_EQ(node->m_pHitSet, nullptr);
}

}  // namespace
