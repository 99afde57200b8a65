/*
 * Exercises nested in-memory transactions and the pools and arrays that take their pages from
 * them. Small helpers store and fetch a text in one page, so a test can tell which level's version
 * of the page it sees. Each test opens an outer level with startSub before it touches a page. The
 * expected result of commit and rollBack is the number of levels still open.
 */
#include "server3/storage/memtransaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

class Memory : public ::testing::Test {
 protected:
  // The text starts at byte 16 and, with its terminator, must fit in the 4080 bytes that follow.
  static void Put(MemTransaction& t, uint32_t page, const char* text) {
    PageHandle h;
    h.page = page;
    t.getPage(2, h);
    std::strcpy(reinterpret_cast<char*>(h.data + 16), text);
    t.releasePage(h);
  }
  static std::string Get(MemTransaction& t, uint32_t page) {
    PageHandle h;
    h.page = page;
    t.getPage(0, h);
    std::string s(reinterpret_cast<char*>(h.data + 16));
    t.releasePage(h);
    return s;
  }
  // The number is taken from the handle after the release, so releasePage must leave handle.page
  // set.
  static uint32_t New(MemTransaction& t, const char* text) {
    PageHandle h;
    t.newPage(h);
    std::strcpy(reinterpret_cast<char*>(h.data + 16), text);
    t.releasePage(h);
    return h.page;
  }
  v3test::ScratchFolder folder;
  // Built from folder, so it must stay declared after it; it is then also destroyed first.
  v3test::Started started{folder};
};

TEST_F(Memory, NestedLevelsRollBackToTheParentsViewAndCommitIntoIt) {
  MemTransaction t;
  t.startSub();
  const uint32_t page = New(t, "outer");
  t.setAddress(5, 50);
  t.startSub();
  Put(t, page, "first");
  Put(t, page, "second");  // one backup: the roll-back restores "outer"
  t.setAddress(5, 51);
  EXPECT_EQ(Get(t, page), "second");
  EXPECT_EQ(t.rollBack(), 1);
  EXPECT_EQ(Get(t, page), "outer");
  uint32_t a = 0;
  t.getAddress(5, &a);
  EXPECT_EQ(a, 50u);
  t.startSub();
  Put(t, page, "kept");
  const uint32_t made = New(t, "made inside");
  EXPECT_EQ(t.commit(), 1);
  EXPECT_EQ(Get(t, page), "kept");
  EXPECT_EQ(Get(t, made), "made inside");
  // The outermost level keeps nothing: its commit is a roll-back.
  EXPECT_EQ(t.commit(), 0);
  EXPECT_EQ(Raised([&] { Get(t, page); }).GetType(), 1);
}

TEST_F(Memory, APageDeletedInARolledBackLevelIsInUseAgain) {
  MemTransaction t;
  t.startSub();
  const uint32_t page = New(t, "alive");
  t.startSub();
  PageHandle h;
  h.page = page;
  t.getPage(2, h);
  t.deletePage(h);
  PageHandle again;
  t.newPage(again);
  EXPECT_EQ(again.page, page) << "the deleted page is handed out next";
  t.releasePage(again);
  t.rollBack();
  EXPECT_EQ(Get(t, page), "alive");
  PageHandle fresh;
  t.newPage(fresh);
  // Had the roll-back left the page among the free ones, newPage would now hand out a page that is
  // in use.
  EXPECT_NE(fresh.page, page);
  t.releasePage(fresh);
}

TEST_F(Memory, PoolsArraysAndPiecesFillTheirPages) {
  MemTransaction t;
  t.startSub();
  uint32_t head = 0;
  {
    MMPool pool;
    pool.ConstructTransaction(&head, &t, 2);
    EXPECT_EQ(pool.allocate(0), nullptr);
    // 4080 is a 4096-byte page less 16, so one more byte needs a second page and 4081 fit in none.
    uint8_t* whole = pool.allocate(4080);
    EXPECT_EQ(pool.PageCount(), 1);
    std::memset(whole, 7, 4080);
    pool.allocate(1);
    EXPECT_EQ(pool.PageCount(), 2);
    EXPECT_EQ(Raised([&] { pool.allocate(4081); }).GetPosition(), 68);
  }
  {
    // The ring is found again from its head.
    MemPool again;
    again.ConstructTransaction(&head, &t, 0, 0, 8);
    EXPECT_EQ(again.PageCount(), 2);
    EXPECT_EQ(again.Page(0)[4079], 7);
  }
  uint32_t arrayHead = 0;
  MemArray array;
  array.ConstructTransaction(&arrayHead, &t, 24, 2, 300);
  // 4080 / 24 gives 170 elements a page and 340 on two pages. Element 171 is therefore the second
  // on page 1, 24 bytes in, and 340 is the first index past the end.
  EXPECT_EQ(array.PerPage(), 170);
  EXPECT_EQ(array.Capacity(), 340u);
  EXPECT_EQ(array.Element(171), array.Page(1) + 24);
  EXPECT_EQ(array.Element(340), nullptr);

  MemPoolParam param;
  param.Construct(2);
  MemArray inMemory;
  inMemory.ConstructMem(&param, 100);
  // 40 elements of 100 bytes fit in a page, so two expansions give 80.
  inMemory.expand();
  inMemory.expand();
  EXPECT_EQ(inMemory.Capacity(), 80u);
  EXPECT_EQ(Raised([&] { inMemory.expand(); }).GetType(), 1) << "the address array is full";
}

}  // namespace
}  // namespace v3
