#include "server4/corpusfile/pageview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "shared/testing/raises.h"

namespace {

using namespace corpusfile_test;
using arbortest::Raised;
using arbortest::RaisedAt;

using PageFileView = CorpusTest;

TEST_F(PageFileView, ACommittedCreationOpensSealed) {
  const std::string path = NewCorpus();
  CPageFileView* view = Open(path);
  EXPECT_EQ(view->GetAccess(), kCrpOpenShared);
  EXPECT_FALSE(view->IsNewlyCreated());
  CORPUSINFO info{};
  view->getInfo(&info);
  EXPECT_STREQ(info.title, "A title");
  EXPECT_EQ(view->Disconnect(kCrpOpenShared), 1);
}

}  // namespace
