// The library's own rights checks, whatever the caller checked: the library
// is built into the test so that a corpus's session rights can be narrowed
// as a restricted file would grant them (the server grants every right to
// every corpus it makes).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crpmgr/library.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace {

// Runs the corpus library through its C entry points on a corpus made afresh for each test, and
// checks that calls beyond the session's rights, or on handles that are closed or were never given
// out, come back with an error code. SetUp, the test body and TearDown share the session and
// corpus members. A test first builds what it needs with the rights it was given, then takes
// rights away or closes handles, and then expects refusals.
class Rights : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp and gtest skips the test body, but TearDown still runs. Both
  // options are written before CRP_STARTUP is called.
  void SetUp() override {
    for (const char* name : {"ABSRV4SB.so", "CRPENU4s.so"}) {
      std::filesystem::copy_file(arbortest::BinDir() + "/" + name, m_scratch.Path(name));
    }
    WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
                m_scratch.Path("CRPENU4s.so").c_str());
    WriteOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server",
                m_scratch.Path("ABSRV4SB.so").c_str());
    ASSERT_EQ(CRP_STARTUP(0x409), 0) << CRP_GETERRORA();
    ASSERT_EQ(CRP_CREATESESSION(&session), 0) << CRP_GETERRORA();
    ASSERT_EQ(CRP_CREATECORPUSA(session, m_scratch.Path("r.crp").c_str(), nullptr, &corpus), 0)
        << CRP_GETERRORA();
  }
  // The session is null when SetUp stopped before making one. The corpus is not closed here, even
  // if the test left it open.
  void TearDown() override {
    if (session) CRP_DESTROYSESSION(session);
    CRP_SHUTDOWN();
  }
  // Clears only the bits set in taken: rights 1111 with taken 0101 leaves 1010. The corpus must be
  // open, since the entry looked up is used without a test.
  void Narrow(uint32_t taken) { crpmgr::Corpora().Get(corpus)->rights &= ~taken; }

  arbortest::ScratchFolder m_scratch{"arbor-crpmgr-rights"};
  HCRPSESSION session = nullptr;
  HCRPCORPUS corpus = nullptr;
};

// The context must point to an int.
int16_t Count(void* context, const tagCRPID*, const void*, uint32_t) {
  ++*static_cast<int*>(context);
  return 1;
}

TEST_F(Rights, ChangesAndExportsTheRightsDoNotAllowAreRefusedWithTheirText) {
  tagCRPID id{};
  // The object and the group are made while all rights are held, so the later refusals cannot come
  // from a missing name.
  HCRPOBJECT object = nullptr;
  ASSERT_EQ(CRP_CREATEOBJECTA(corpus, "Data", "d", 8, nullptr, &id, &object), 0);
  ASSERT_EQ(CRP_CLOSEOBJECT(object), 0);
  tagCRPID group{};
  ASSERT_EQ(CRP_ADDGROUPA(corpus, "G", 0, &group), 0);
  HCRPRECORD record = nullptr;
  ASSERT_EQ(CRP_CREATERECORD(corpus, nullptr, 0, 0, &record), 0) << CRP_GETERRORA();
  ASSERT_EQ(CRP_CLOSERECORD(record, &id), 0) << CRP_GETERRORA();

  Narrow(CRP_RIGHT_RENAME | CRP_RIGHT_DELETE | CRP_RIGHT_EXPORT);
  EXPECT_EQ(CRP_GETSECURITY(corpus) & CRP_RIGHT_EXPORT, 0u);
  struct Case {
    const char* what;
    // The calls run in order while the array is built, so the error text read after the loop
    // belongs to the last of them.
    uint16_t rc;
  } const cases[] = {
      {"rename object", CRP_RENAMEOBJECTA(corpus, "Data", "d", "e")},
      {"rename group", CRP_RENAMEGROUPA(corpus, "G", "H")},
      {"destroy object", CRP_DESTROYOBJECTA(corpus, "Data", "d")},
      {"remove group", CRP_REMOVEGROUPA(corpus, "G")},
      {"destroy property", CRP_DESTROYPROPERTYA(corpus, nullptr, 0, "TTL")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, CRP_ERR_REFUSED) << c.what;
  }
  EXPECT_NE(std::string(CRP_GETERRORA()).find("rights"), std::string::npos);
  int records = 0;
  EXPECT_EQ(CRP_READRECORDSA(corpus, nullptr, &Count, &records), CRP_ERR_REFUSED);
  // A zero count shows the refusal came before any record was handed over.
  EXPECT_EQ(records, 0);
  // Nothing was changed by the refusals.
  tagCRPID found{};
  EXPECT_EQ(CRP_GETOBJECTIDA(corpus, "Data", "d", &found), 0);
  EXPECT_EQ(CRP_GETGROUPIDA(corpus, "G", &found), 0);
  // Changes that need no particular right still go through.
  EXPECT_EQ(CRP_ADDGROUPA(corpus, "New", 0, &found), 0) << CRP_GETERRORA();
}

TEST_F(Rights, StaleHandlesAreRefusedNeverFollowed) {
  HCRPCORPUS closed = corpus;
  ASSERT_EQ(CRP_CLOSECORPUS(corpus), 0);
  // The fixture must not keep a handle that is already closed; the copy in closed is the one under
  // test.
  corpus = nullptr;
  tagCRPID id{};
  EXPECT_EQ(CRP_GETCORPUSID(closed, &id), 1);
  EXPECT_EQ(CRP_CLOSECORPUS(closed), 1);
  EXPECT_EQ(CRP_VALIDATE(closed), 1);
  // This call returns the version itself, so its failure is 0 and not 1.
  EXPECT_EQ(CRP_GETCORPUSVERSION(closed), 0);
  // The address of a local variable is readable memory but no handle, so it has to be refused as
  // unknown.
  EXPECT_EQ(CRP_CLOSEOBJECT(reinterpret_cast<HCRPOBJECT>(&id)), 1);
  EXPECT_EQ(CRP_DESTROYITERATOR(reinterpret_cast<HCRPITERATOR>(&id)), 1);
  EXPECT_EQ(CRP_WRITEAIF(reinterpret_cast<HCRPAIFWRITER>(&id), 6, 0, 0), 1);
}

TEST_F(Rights, AClosedHandleStaysStaleWhenItsKindIsOpenedAgain) {
  // Handles of every kind closed and then made anew many times: a closed
  // handle never reaches what was opened after it.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    HCRPITERATOR iterator = nullptr;
    ASSERT_EQ(CRP_CREATEGROUPITERATORA(corpus, "*", &iterator), 0) << CRP_GETERRORA();
    ASSERT_EQ(CRP_DESTROYITERATOR(iterator), 0);
    HCRPITERATOR next = nullptr;
    ASSERT_EQ(CRP_CREATEGROUPITERATORA(corpus, "*", &next), 0) << CRP_GETERRORA();
    // Destroying the old handle again must fail while next is live; the success on the line below
    // shows that next was not destroyed in its place.
    EXPECT_EQ(CRP_DESTROYITERATOR(iterator), 1);
    EXPECT_EQ(CRP_DESTROYITERATOR(next), 0);
    HCRPCORPUS closed = corpus;
    ASSERT_EQ(CRP_COMMIT(corpus), 0) << CRP_GETERRORA();
    ASSERT_EQ(CRP_CLOSECORPUS(corpus), 0);
    // The new handle replaces the member, so the next round starts from an open corpus.
    ASSERT_EQ(CRP_OPENCORPUSA(session, m_scratch.Path("r.crp").c_str(), nullptr, &corpus), 0)
        << CRP_GETERRORA();
    tagCRPID id{};
    EXPECT_EQ(CRP_GETCORPUSID(closed, &id), 1);
  }
}

}  // namespace
