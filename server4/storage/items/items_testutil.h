// Helpers of the item-storage tests: a started page cache with a memory
// transaction at level 1, and a small item kind keyed by a number. Test
// code only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "server4/storage/items/bitem.h"
#include "server4/storage/items/vpage.h"
#include "server4/storage/trans/memtransaction.h"
#include "server4/storage/page/pagestore_testutil.h"

namespace items_test {

// The bytes of a stored variable-length item, fragment by fragment, read
// with the ordinary item reads; nothing for a null handle.
inline std::vector<uint8_t> ReadStoredItem(CVRTLSession* session, VSTREAM_PARTITION partition,
                                           const VHANDLE& handle) {
  std::vector<uint8_t> bytes;
  if (handle.page == 0) return bytes;
  VRTLLOCK lock{handle, 0, nullptr};
  int n;
  for (uint8_t* d = VRTL_Lock(session, partition, &lock, &n, 1); d;
       d = VRTL_LockNext(session, partition, &lock, &n, 1)) {
    bytes.insert(bytes.end(), d, d + n);
  }
  VRTL_Unlock(session, partition, lock);
  return bytes;
}

// A page cache, and a memory transaction without base or parent at level 1.
class MemFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cache = std::make_unique<pagestore_test::StartedCache>(m_folder, 20000);
    t = std::make_unique<CMemTransaction>(nullptr);
    t->StartSubTransaction();
  }
  void TearDown() override {
    t.reset();
    m_cache.reset();
  }
  uint32_t PagesInUse() const { return pagestore_test::Stats().virtualPages; }

  pagestore_test::ScratchFolder m_folder;
  std::unique_ptr<pagestore_test::StartedCache> m_cache;
  std::unique_ptr<CMemTransaction> t;
};

// An item keyed by a number, with a text payload and a blob handle.
struct NumberItem : CBItem {
  uint32_t key;
  char text[64];
  VHANDLE blob;
};

inline const ELEMENTDESCRIPTOR kNumberElements[] = {
    {kElemLong | kElementKey, ARBOR_FIELD_OFFSET(NumberItem, key), 4, 0},
    {kElemString, ARBOR_FIELD_OFFSET(NumberItem, text), 64, 0},
    {kElemVHandleFirst + kPartResource, ARBOR_FIELD_OFFSET(NumberItem, blob), 8, 0},
    {}};
inline const BITEMDESCRIPTOR kNumberTree = {200, kNumberElements};

inline NumberItem Number(uint32_t key, const char* text = "", uint16_t status = kStatusWritten) {
  NumberItem item;
  item.SetNull(kNumberElements);
  item.key = key;
  std::strncpy(item.text, text, sizeof(item.text) - 1);
  item.SetObjectStatus(status);
  return item;
}

}  // namespace items_test
