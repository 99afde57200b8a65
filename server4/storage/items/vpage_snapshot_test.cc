// A reader of items works from the version its transaction had when the
// reader's session began: a checked read of a page stamped later is refused
// (code 7, "changed on disk") and leaves no page held. Memory transactions
// are private to one task and skip the check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/vpage.h"

namespace {

using namespace items_test;

// A transaction that is not a memory one, as a corpus's own transaction is
// to the item layer; its pages carry the stamp of the level that wrote them.
class StoredTransaction : public CMemTransaction {
 public:
  explicit StoredTransaction(bool memory) : CMemTransaction(nullptr) {
    m_fMemTransaction = memory ? 1 : 0;
  }
};

class Snapshot : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    t.StartSubTransaction();
    CVRTLTransServerSession writer(&t);
    const std::vector<uint8_t> data(300, 0x5C);
    VRTL_Alloc(&writer, kPartResource, data.data(), static_cast<uint16_t>(data.size()), &m_item);
  }
  // Changes the item's page at a new level, which stamps it newer.
  void ChangeAtANewLevel() {
    t.StartSubTransaction();
    CVRTLTransServerSession writer(&t);
    VRTLLOCK lock{m_item, 0, nullptr};
    VRTL_WriteLockPage(&writer, kPartResource, &lock, 0);
    lock.pAddress[kVPageSize - 1] ^= 0xFF;
    VRTL_UnlockPage(&writer, kPartResource, lock);
  }
  uint16_t LockCount() {
    PAGEHANDLE h{};
    h.pageNumber = m_item.page;
    return t.GetPageLockCount(&h);
  }
  bool Stored() const { return !GetParam(); }

  pagestore_test::ScratchFolder m_folder;
  pagestore_test::StartedCache m_cache{m_folder, 20000};
  StoredTransaction t{GetParam()};
  VHANDLE m_item{};
};

TEST_P(Snapshot, ACheckedReadOfAPageNewerThanTheSessionIsRefused) {
  CVRTLTransServerSession reader(&t);
  int length = 0;
  VRTLLOCK lock{m_item, 0, nullptr};
  ASSERT_NE(VRTL_Lock(&reader, kPartResource, &lock, &length, 1), nullptr);
  EXPECT_EQ(length, 300);
  VRTL_Unlock(&reader, kPartResource, lock);

  ChangeAtANewLevel();
  const uint16_t held = LockCount();
  const struct {
    const char* what;
    int check;
    bool refused;
  } cases[] = {
      {"checked", 1, Stored()},
      {"unchecked", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VRTLLOCK again{m_item, 0, nullptr};
    try {
      uint8_t* data = VRTL_Lock(&reader, kPartResource, &again, &length, c.check);
      EXPECT_FALSE(c.refused);
      EXPECT_NE(data, nullptr);
      VRTL_Unlock(&reader, kPartResource, again);
    } catch (const CException& e) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(e.GetType(), 7);
      EXPECT_EQ(e.GetPosition(), 4105);
      EXPECT_EQ(again.pAddress, nullptr);
    }
    EXPECT_EQ(LockCount(), held) << "the refused page is not left held";
  }
  // A session begun after the change reads it.
  CVRTLTransServerSession later(&t);
  VRTLLOCK fresh{m_item, 0, nullptr};
  EXPECT_NE(VRTL_Lock(&later, kPartResource, &fresh, &length, 1), nullptr);
  VRTL_Unlock(&later, kPartResource, fresh);
}

INSTANTIATE_TEST_SUITE_P(Stored, Snapshot, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Memory, Snapshot, ::testing::Values(true));

}  // namespace
