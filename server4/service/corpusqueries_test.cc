// A corpus that was handed no query layer evaluates no query: a security
// query of any text but the empty one fails closed, and word lookups are
// refused, both with a clear error and nothing left behind.
#include "server4/service/corpusqueries.h"

#include <gtest/gtest.h>

#include <string>

#include "server4/service/corpus.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/smartset.h"
#include "shared/testing/raises.h"

namespace {

class WithoutAQueryLayer : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->_FieldCreate("\001txt", 1, 1, 5, 0, nullptr, &text, nullptr, 0);
    corpus->SetTextID(text);
    level.Commit();
  }
  CCorpus* corpus = nullptr;
  tagCRPID text{};
};

TEST_F(WithoutAQueryLayer, ASecurityQueryFailsClosedAndTheEmptyOneStillLiftsIt) {
  ASSERT_EQ(corpus->GetQueryLayer(), nullptr);
  for (const char* query : {"alpha", "[or: alpha beta]"}) {
    const CException e = arbortest::Raised([&] { corpus->SetSecuritySet(query); });
    EXPECT_EQ(e.GetType(), 1) << query;
    EXPECT_EQ(e.GetPosition(), kPlaceSecurityQuery) << query;
    EXPECT_NE(std::string(e.GetMessage()).find(query), std::string::npos) << query;
    EXPECT_EQ(corpus->GetSecuritySet(), nullptr) << query;
  }
  corpus->SetSecuritySet("");
  EXPECT_EQ(corpus->GetSecuritySet(), nullptr);
}

TEST_F(WithoutAQueryLayer, WordLookupsAreRefused) {
  const CException words =
      arbortest::Raised([&] { delete corpus->GetTextTermSet(&text, "alpha"); });
  const CException patterns =
      arbortest::Raised([&] { delete corpus->GetWildTermSet(&text, "alp\x03"); });
  char expected[CException::kTextSize];
  CException::SetErrorString(expected, 6, false, kPlaceNoQueryLayer, kMsgNotAvailable);
  for (const CException& e : {words, patterns}) {
    EXPECT_EQ(e.GetType(), 6);
    EXPECT_EQ(e.GetPosition(), kPlaceNoQueryLayer);
    EXPECT_STREQ(e.GetMessage(), expected);
  }
}

}  // namespace
