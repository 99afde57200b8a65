// The settings a caller changes on a corpus: the control-file masks and the
// default partition.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/service/corpus.h"
#include "server4/service/serviceerrors.h"
#include "server4/storage/items/registry.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

class CorpusInfo : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    m_path = NewCorpus();
  }

  // Each call opens its own view and main transaction over the one file at m_path, so a test can
  // hold two corpora on the same file at once, as two users would.
  std::unique_ptr<CCorpus> OpenCorpus(CRP_OPENTYPE mode) {
    auto corpus = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 0);
    CPageFileView* view = Open(m_path, mode);
    auto* main = new CPageFileTransaction;
    main->Construct(view, main, "tester", mode == kAccessReadOnly, mode, 0);
    main->StartSubTransaction();
    corpus->AttachMainTransaction(main, false);
    return corpus;
  }

  std::string m_path;
};

// The cases run in order on one corpus, so masks taken by one row are still set when the next
// begins. No row has two bad masks, so the order of the checks doesn't affect the expected place.
// The row with ".." meets the least length of 2 and is refused only because it is not a bare name.
TEST_F(CorpusInfo, ControlFileMasksAreCheckedWhenSet) {
  struct Case {
    const char* lock;
    const char* control;
    uint16_t place;  // 0: taken
  } const cases[] = {
      {"CORPUS.LCK", "CORPUS.???", 0},
      {"abcdefghijklmnopqrst.LCK", "abcdefghijklmnopqrst.???", 0},  // 24 characters
      {"abcdefghijklmnopqrstu.LCK", nullptr, kPlaceLockMask},       // 25
      {nullptr, "abcdefghijklmnopqrstu.???", kPlaceControlMask},
      {"L", nullptr, kPlaceLockMask},
      {nullptr, "C.??", kPlaceControlMask},  // two '?' name too few rollback files
      {nullptr, "???", 0},
      {"sub/lock.LCK", nullptr, kPlaceLockMask},  // not beside the corpus
      {nullptr, "../up.???", kPlaceControlMask},
      {nullptr, "C:x.???", kPlaceControlMask},
      {nullptr, "a\\b.???", kPlaceControlMask},
      {"..", nullptr, kPlaceLockMask},
      {nullptr, nullptr, 0},
  };
  auto corpus = OpenCorpus(kAccessExclusive);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lock ? c.lock : "-") + " " + (c.control ? c.control : "-"));
    char lockBefore[25], controlBefore[25];
    // A refused call, or a null mask, must leave the earlier value alone. After the 25-character
    // lock mask is refused, the 24-character one from the row before must still be read back.
    corpus->GetControlFileMasks(lockBefore, controlBefore);
    const CException e = Raised([&] { corpus->SetControlFileMasks(c.lock, c.control); });
    EXPECT_EQ(e.GetPosition(), c.place) << e.GetMessage();
    char lock[25], control[25];
    corpus->GetControlFileMasks(lock, control);
    if (c.place != 0 || !c.lock) {
      EXPECT_STREQ(lock, lockBefore);
    } else {
      EXPECT_STREQ(lock, c.lock);
    }
    if (c.place != 0 || !c.control) {
      EXPECT_STREQ(control, controlBefore);
    } else {
      EXPECT_STREQ(control, c.control);
    }
  }
}

TEST_F(CorpusInfo, MasksReadFromTheFileAreCutTo24Characters) {
  auto corpus = OpenCorpus(kAccessExclusive);
  CPageFileView* view = dynamic_cast<CPageFileTransaction*>(corpus->GetMainTransaction())->GetPageFile();
  // The file's control-mask field holds 30 characters.
  view->SetControlFileMasks(nullptr, "abcdefghijklmnopqrstuvwx.???", nullptr);
  char lock[25], control[25];
  // With the buffer filled beforehand, the comparison holds only if the call itself writes the
  // terminator at index 24.
  std::memset(control, 'x', sizeof control);
  corpus->GetControlFileMasks(lock, control);
  EXPECT_STREQ(control, "abcdefghijklmnopqrstuvwx");
}

TEST_F(CorpusInfo, NewMasksNeedExclusiveAccess) {
  auto corpus = OpenCorpus(kAccessShared);
  auto other = OpenCorpus(kAccessShared);  // a second user keeps the file shared
  // Both masks are well formed, so only the failed change to exclusive access can raise here.
  const CException e = Raised([&] { corpus->SetControlFileMasks("X.LCK", "X.???"); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceMasksExclusive) << e.GetMessage();
}

TEST_F(CorpusInfo, TheDefaultPartitionIsKeptAndRemoved) {
  auto corpus = OpenCorpus(kAccessShared);
  const tagCRPID level{{7, 0, 0, 9}};
  corpus->SetDefaultPartition(&level);
  tagCRPID out{{1, 1, 1, 1}};
  corpus->GetDefaultPartition(&out);
  EXPECT_EQ(std::memcmp(&out, &level, sizeof out), 0);
  unsigned char stored[16] = {};
  // GetDefaultPartition answers from a member, so the registry is read directly to show that the
  // id was stored too. Each part takes four bytes, low byte first, which puts the 9 of part 3 at
  // byte 12.
  EXPECT_EQ(CTransactionRegistry(corpus->GetChangesTransaction())
                .RegistryBinaryRetrieve("idp", stored, 16, 1),
            16);
  EXPECT_EQ(stored[0], 7);
  EXPECT_EQ(stored[12], 9);

  // A null pointer and an all-zero id both remove the partition. The second entry points at `out`,
  // which still holds the level here and is zeroed in the loop before use; without that, the
  // second pass would save the level again.
  const tagCRPID* const removals[] = {nullptr, &out};
  for (const tagCRPID* none : removals) {
    corpus->SetDefaultPartition(&level);
    out = tagCRPID{};
    corpus->SetDefaultPartition(none);
    tagCRPID read{{1, 1, 1, 1}};
    corpus->GetDefaultPartition(&read);
    EXPECT_EQ(std::memcmp(&read, &out, sizeof read), 0);
    EXPECT_EQ(CTransactionRegistry(corpus->GetChangesTransaction())
                  .RegistryBinaryRetrieve("idp", stored, 16, 1),
              0);
  }
}

}  // namespace
