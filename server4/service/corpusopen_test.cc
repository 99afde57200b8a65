// What the rights of a source corpus allow when a corpus is made from it: a
// user restricted by a security query shadows the corpus only with the
// full-access right, since the shadow would see every record of it.
#include <gtest/gtest.h>

#include <memory>

#include "server4/service/corpus_testutil.h"
#include "server4/service/serviceerrors.h"
#include "shared/testing/raises.h"

namespace {

class Rights : public corpus_test::FileCorpusTest {};

TEST_F(Rights, ARestrictedSourceIsShadowedOnlyWithFullAccess) {
  CCorpus* source = OpenCorpus(1);
  struct Case {
    const char* query;
    uint16_t fullAccess;
    bool refused;
  } const cases[] = {
      {"[secret] 1", 0, true},
      {"[secret] 1", 1, false},
      {"", 0, false},
      {nullptr, 0, false},
  };
  tagCRPCREATEOPTIONSA options{};
  options.size = sizeof options;
  options.flags = SRV_CREATE_SHADOW;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query ? c.query : "(null)");
    source->SetSessionRights(c.fullAccess ? 0xFFFFFFFFu : 1u, c.query, c.fullAccess);
    CCorpus shadow(nullptr, HpCreate(0, 0), 0);
    const CException e =
        arbortest::Raised([&] { shadow.Create(Path("SHADOW.CRP").c_str(), source, &options); });
    // A source over another kind of transaction is refused next, as no
    // corpus file: what matters is whether the rights stopped it first.
    EXPECT_EQ(e.GetPosition() == kPlaceShadowRestricted, c.refused) << e.GetMessage();
    if (c.refused) {
      EXPECT_EQ(e.GetType(), 1);
    }
  }
}

}  // namespace
