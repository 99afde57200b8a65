// What the rights of a source corpus allow when a corpus is made from it: a
// user restricted by a security query shadows the corpus only with the
// full-access right, since the shadow would see every record of it.
#include <gtest/gtest.h>

#include <memory>

#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/handles.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/registry.h"
#include "shared/file.h"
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

using corpus_fuzz::ScopedCorpus;

class Settings : public corpusfile_test::CorpusTest {};

// The numbers the registry holds are read as the corpus stored them in
// every access, also when the changes go to a memory transaction over the
// file's own.
TEST_F(Settings, RegistryNumbersAreReadInEveryAccess) {
  const std::string path = Path("SETTINGS.CRP");
  {
    ScopedCorpus corpus;
    corpus->Create(path.c_str(), nullptr, nullptr);
    CTransactionRegistry(corpus->GetChangesTransaction()).RegistryLongSave("_MaxTumbler", 7);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  for (uint16_t access : {uint16_t{0}, uint16_t{SRV_OPEN_WRITE}, uint16_t{SRV_OPEN_EXCLUSIVE}}) {
    SCOPED_TRACE(access);
    ScopedCorpus corpus;
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = access;
    corpus->Open(path.c_str(), &options, nullptr, 0);
    // A new corpus made without options is stored uncompressed.
    EXPECT_EQ(corpus->GetCompressionLevel(), 0);
    EXPECT_EQ(corpus->GetMaxTumbler(), 7);
  }
}

// An open for writing that fails once the view is connected gives back its
// own connection alone: a corpus of the task that has the file open read
// only keeps its view.
TEST_F(Settings, AFailedOpenLeavesTheOtherConnectionsOfTheFile) {
  const std::string path = Path("FULL.CRP");
  {
    ScopedCorpus corpus;
    corpus->Create(path.c_str(), nullptr, nullptr);
    corpus->Commit(nullptr, 0, kAccessReadOnly);
  }
  ScopedCorpus reader;
  tagCRPOPENOPTIONSA options{};
  options.size = sizeof options;
  reader->Open(path.c_str(), &options, nullptr, 0);
  // Every user entry of the file taken, through a writing connection.
  CPageFileView* writer = Open(path, kCrpOpenShared);
  ASSERT_EQ(writer, reader->GetMainView());
  for (int i = 0; i < 200; ++i) {
    try {
      writer->registerUser("filler");
    } catch (const CException&) {
      break;
    }
  }
  {
    ScopedCorpus failing;
    options.access = SRV_OPEN_WRITE;
    const CException e =
        arbortest::Raised([&] { failing->Open(path.c_str(), &options, nullptr, 0); });
    EXPECT_EQ(e.GetType(), 1) << e.GetMessage();
  }
  writer->Disconnect(kCrpOpenShared);
  char full[4096];
  CFile::GetFullPath(path.c_str(), full, sizeof full);
  EXPECT_EQ(CPageFileView::_FindPageFile(full, 0), reader->GetMainView());
}

}  // namespace
