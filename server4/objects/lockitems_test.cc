// The lock map, the lock items it makes from corpus items, their keys and
// the lock kinds of journalled lock records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "server4/objects/itemkinds.h"
#include "server4/objects/lockitems.h"
#include "server4/objects/objecterrors.h"
#include "server4/storage/items/items_testutil.h"
#include "shared/testing/raises.h"

namespace {

using LockPtr = std::unique_ptr<CBLockItem, void (*)(CCorpusItem*)>;
using ItemPtr = std::unique_ptr<CCorpusItem, void (*)(CCorpusItem*)>;

// A null lock may be wrapped too, as unique_ptr does not call its deleter for null; the tests then
// assert on the pointer.
LockPtr Own(CBLockItem* lock) { return LockPtr(lock, &CCorpusItem::DestroyItem); }

// Gives each test a corpus on transaction t and makes it the current one, from which CreateLock
// takes the descriptors of its locks.
class LockItemsTest : public items_test::MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    // The callback gets the pointer passed below back without its type, so the cast must name the
    // class of `this`. It reads t at each call instead of keeping a copy.
    items = std::make_unique<CCorpusItems>(
        [](const void* owner) {
          return static_cast<CTransaction*>(static_cast<const LockItemsTest*>(owner)->t.get());
        },
        this);
    current = std::make_unique<CACurrentCorpusItems>(items.get());
  }
  void TearDown() override {
    // The reverse of SetUp: current was built on items, and items reads t through its callback, so
    // both must go before the base fixture is torn down.
    current.reset();
    items.reset();
    MemFixture::TearDown();
  }

  ItemPtr Make(uint16_t kind) {
    return ItemPtr(CCorpusItem::CreateItem(items.get(), kind, t.get()), &CCorpusItem::DestroyItem);
  }
  // A field, a level, a resource and a record with every key source set.
  ItemPtr Field(uint32_t id, const char* name, uint16_t fieldClass) {
    ItemPtr item = Make(CBField::sm_ID);
    auto* f = static_cast<CBField*>(item.get());
    // The other id parts are 1, 2, 3 here, 4, 5, 6 for a level and 7, 8, 9 for a resource, so a
    // lock that took its id from the wrong item or only in part would be noticed.
    f->m_id = SCrpID(id, 1, 2, 3);
    // Written directly, not through SetName, so the tests can compare a lock's key with the plain
    // text. The last byte is left alone; a name that fills the buffer relies on it being zero
    // already.
    std::strncpy(f->m_szName, name, sizeof(f->m_szName) - 1);
    f->m_class = fieldClass;
    return item;
  }
  ItemPtr Level(uint32_t id, const char* name) {
    ItemPtr item = Make(CBLevel::sm_ID);
    auto* l = static_cast<CBLevel*>(item.get());
    l->m_id = SCrpID(id, 4, 5, 6);
    std::strncpy(l->m_szName, name, sizeof(l->m_szName) - 1);
    return item;
  }
  ItemPtr Resource(uint32_t id, const char* type, const char* name, uint16_t kind) {
    ItemPtr item = Make(CBResource::sm_ID);
    auto* r = static_cast<CBResource*>(item.get());
    r->m_id = SCrpID(id, 7, 8, 9);
    std::strncpy(r->m_szType, type, sizeof(r->m_szType) - 1);
    std::strncpy(r->m_szName, name, sizeof(r->m_szName) - 1);
    r->m_kind = kind;
    return item;
  }
  ItemPtr Record(std::initializer_list<uint32_t> levels) {
    ItemPtr item = Make(CBRecord::sm_ID);
    auto* r = static_cast<CBRecord*>(item.get());
    // The depth comes first, so that the numbers written below lie within it: {1, 4, 2} gives
    // depth 3.
    r->m_tumbler.SetDepth(static_cast<int>(levels.size()));
    int i = 0;
    for (uint32_t v : levels) r->m_tumbler[i++] = v;
    return item;
  }

  // Declared before current, so that current is also destroyed first if the members go without
  // TearDown.
  std::unique_ptr<CCorpusItems> items;
  std::unique_ptr<CACurrentCorpusItems> current;
};

TEST_F(LockItemsTest, TheMapHoldsTheSevenModesInTheirRegistrationOrder) {
  // Each row is mode, locked kind, lock kind, in plain numbers, so a changed enumerator or kind
  // constant fails here. The resource rows stand before the level rows, as _LockMapInit registers
  // them.
  const LOCKMAPENTRY expected[] = {{0, 2, 15}, {1, 2, 16}, {4, 1, 19}, {5, 1, 20},
                                   {2, 3, 17}, {3, 3, 18}, {6, 0, 21}};
  // An assertion, not an expectation: with a wrong count the loop below would compare entries that
  // were not registered.
  ASSERT_EQ(CBLockItem::sm_ulLockMapEntries, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CBLockItem::sm_LockMap[i].mode, expected[i].mode);
    EXPECT_EQ(CBLockItem::sm_LockMap[i].lockedKind, expected[i].lockedKind);
    EXPECT_EQ(CBLockItem::sm_LockMap[i].lockKind, expected[i].lockKind);
  }
}

// Each mode makes the lock kind of its row, in the tree of its row, owned by
// the user and bound to the locked item's transaction; the keys come from
// the item.
TEST_F(LockItemsTest, EachModeMakesItsLockKindWithKeysFromTheItem) {
  ItemPtr field = Field(11, "author", 3);
  ItemPtr level = Level(12, "Chapter");
  ItemPtr resource = Resource(13, "bitmap", "logo", 9);
  ItemPtr record = Record({1, 4, 2});
  struct Case {
    LOCK mode;
    const CCorpusItem* item;
    uint16_t kind, tree, type;
    // Each kind keeps its keys in a class of its own, so each case brings the check that casts to
    // the right one.
    std::function<void(const CBLockItem*)> keys;
  };
  // The last two numbers of a row differ by 16, the step from tree to journal type: 36 and 20 for
  // a level lock.
  const Case cases[] = {
      {kLockField, field.get(), 15, 32, 16,
       [](const CBLockItem* l) {
         EXPECT_EQ(static_cast<const CBLockID*>(l)->m_id, SCrpID(11, 1, 2, 3));
         EXPECT_EQ(static_cast<const CBLockID*>(l)->m_keyWord, 0);
       }},
      {kLockFieldName, field.get(), 16, 33, 17,
       [](const CBLockItem* l) {
         EXPECT_EQ(static_cast<const CBLockFieldName*>(l)->m_value, 3u);
         EXPECT_STREQ(static_cast<const CBLockFieldName*>(l)->m_szName, "author");
       }},
      {kLockLevel, level.get(), 17, 36, 20,
       [](const CBLockItem* l) {
         EXPECT_EQ(static_cast<const CBLockID*>(l)->m_id, SCrpID(12, 4, 5, 6));
       }},
      {kLockLevelName, level.get(), 18, 37, 21,
       [](const CBLockItem* l) {
         EXPECT_STREQ(static_cast<const CBLockLevelName*>(l)->m_szName, "Chapter");
       }},
      {kLockResource, resource.get(), 19, 34, 18,
       [](const CBLockItem* l) {
         EXPECT_EQ(static_cast<const CBLockID*>(l)->m_id, SCrpID(13, 7, 8, 9));
       }},
      {kLockResourceName, resource.get(), 20, 35, 19,
       [](const CBLockItem* l) {
         const auto* r = static_cast<const CBLockResourceName*>(l);
         EXPECT_EQ(r->m_value, 9u);
         EXPECT_STREQ(r->m_szName, "bitmap");
         EXPECT_STREQ(r->m_szName2, "logo");
       }},
      {kLockRecord, record.get(), 21, 38, 22,
       [](const CBLockItem* l) {
         const CTumbler& t = static_cast<const CBLockRecord*>(l)->m_tumbler;
         // A failed assertion leaves only this lambda, which is enough to keep the elements from
         // being read at a wrong depth.
         ASSERT_EQ(t.Depth(), 3);
         EXPECT_EQ(t[0], 1u);
         EXPECT_EQ(t[1], 4u);
         EXPECT_EQ(t[2], 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LockPtr lock = Own(CBLockItem::CreateLock(c.mode, 7, c.item));
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->GetItemID(), c.kind);
    EXPECT_EQ(lock->Tree(0).name, c.tree);
    EXPECT_EQ(lock->GetLockItemType(), c.type);
    EXPECT_EQ(lock->m_owner, 7);
    EXPECT_EQ(lock->GetOwner(), t.get());
    // Shows that the lock took its descriptor from the corpus made current in SetUp.
    EXPECT_EQ(lock->GetDescriptor(), items->Descriptor(c.kind));
    c.keys(lock.get());
  }
}

TEST_F(LockItemsTest, AModeWithoutEntryGivesNoLockAndAnItemOfAnotherKindIsRefused) {
  ItemPtr field = Field(1, "f", 0);
  ItemPtr record = Record({1});
  // 7 is the first value after kLockRecord, 0xFFFF the largest that the mode's type holds.
  EXPECT_EQ(CBLockItem::CreateLock(static_cast<LOCK>(7), 2, field.get()), nullptr);
  EXPECT_EQ(CBLockItem::CreateLock(static_cast<LOCK>(0xFFFF), 2, field.get()), nullptr);
  struct Case {
    LOCK mode;
    const CCorpusItem* item;
  };
  // Three items of a kind the mode does not lock, and a null item, which must raise the same
  // exception and not return null.
  const Case refused[] = {{kLockField, record.get()},
                          {kLockRecord, field.get()},
                          {kLockLevelName, field.get()},
                          {kLockResource, nullptr}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.mode);
    // The result need not be kept, because the exception comes before any lock is created.
    const CException e = arbortest::Raised([&] { CBLockItem::CreateLock(c.mode, 2, c.item); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceLockWrongItem);
  }
}

// Names longer than a lock's key hold keep their first 128 characters.
TEST_F(LockItemsTest, LongNamesAreCutTo128Characters) {
  // The items' own name buffers must hold more than 128 characters for the cut to happen while the
  // lock's keys are copied.
  const std::string longName(200, 'n');
  ItemPtr field = Field(1, longName.c_str(), 1);
  ItemPtr resource = Resource(2, longName.c_str(), longName.c_str(), 1);
  LockPtr byName = Own(CBLockItem::CreateLock(kLockFieldName, 2, field.get()));
  LockPtr byResource = Own(CBLockItem::CreateLock(kLockResourceName, 2, resource.get()));
  ASSERT_TRUE(byName && byResource);
  // Building a string reads up to the zero, so this checks the terminator at index 128 as well as
  // the cut.
  EXPECT_EQ(std::string(static_cast<CBLockFieldName*>(byName.get())->m_szName),
            longName.substr(0, 128));
  const auto* r = static_cast<CBLockResourceName*>(byResource.get());
  EXPECT_EQ(std::string(r->m_szName), longName.substr(0, 128));
  EXPECT_EQ(std::string(r->m_szName2), longName.substr(0, 128));
}

// Locks of one thing made for two users have equal keys, so the second user
// finds the first user's lock and reads its owner; a field lock and a
// field-name lock of one field live in different trees and never meet.
TEST_F(LockItemsTest, TwoUsersLocksOfOneThingMeetAndAFieldLockNeverMeetsItsNameLock) {
  ItemPtr field = Field(21, "title", 2);
  ItemPtr level = Level(22, "Part");
  LockPtr first = Own(CBLockItem::CreateLock(kLockField, 3, field.get()));
  LockPtr second = Own(CBLockItem::CreateLock(kLockField, 4, field.get()));
  ASSERT_TRUE(first && second);
  // CompareTo is true for equal keys; the owners 3 and 4 differ but are not part of the key.
  EXPECT_TRUE(first->CompareTo(*second, 0));
  first->Add(0);
  // second is found under its own key and takes over what is stored there, so its owner changes
  // from 4 to 3.
  ASSERT_TRUE(second->Retrieve(0));
  EXPECT_EQ(second->m_owner, 3);

  LockPtr byName = Own(CBLockItem::CreateLock(kLockFieldName, 4, field.get()));
  ASSERT_TRUE(byName);
  // The lock of the same field by id is already stored, yet is not seen here, since it is in tree
  // 32 and this lookup goes to tree 33.
  EXPECT_FALSE(byName->Exists(0));
  byName->Add(0);
  EXPECT_EQ(byName->m_owner, 4);
  EXPECT_NE(t->GetAddress(32), 0u);
  EXPECT_NE(t->GetAddress(33), 0u);

  LockPtr levelLock = Own(CBLockItem::CreateLock(kLockLevel, 3, level.get()));
  LockPtr levelName = Own(CBLockItem::CreateLock(kLockLevelName, 3, level.get()));
  ASSERT_TRUE(levelLock && levelName);
  levelLock->Add(0);
  levelName->Add(0);
  EXPECT_NE(t->GetAddress(36), 0u);
  EXPECT_NE(t->GetAddress(37), 0u);
}

// A journalled lock record names the kind of its lock item by the record
// kind; replaying it makes that kind back from the compressed form.
TEST_F(LockItemsTest, JournalTypesMakeTheirLockKindsBackFromTheCompressedForm) {
  // Plain numbers again, so a change in the order of kKindOfType fails here. Types 18 and 19 are
  // the resource kinds 19 and 20, ahead of the level kinds.
  const uint16_t kindOfType[] = {15, 16, 19, 20, 17, 18, 21, 22};
  ItemPtr field = Field(31, "f", 1);
  ItemPtr level = Level(32, "L");
  ItemPtr resource = Resource(33, "t", "n", 2);
  ItemPtr record = Record({9, 8, 7, 6});
  // The null at the end stands for CBLockMisc, which no mode of the lock map can make.
  const CCorpusItem* lockedBy[] = {field.get(), field.get(), resource.get(), resource.get(),
                                   level.get(), level.get(), record.get(),   nullptr};
  // The last mode is a filler: the null in lockedBy sends that round to CreateByLockItemType, so
  // it is not used.
  const LOCK modeOf[] = {kLockField, kLockFieldName, kLockResource, kLockResourceName,
                         kLockLevel, kLockLevelName, kLockRecord,   kLockRecord};
  for (uint16_t type = kFirstLockItemType; type <= kLastLockItemType; ++type) {
    SCOPED_TRACE(type);
    const unsigned i = type - kFirstLockItemType;
    LockPtr made = Own(CBLockItem::CreateByLockItemType(type, t.get()));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetItemID(), kindOfType[i]);
    EXPECT_EQ(made->GetLockItemType(), type);
    EXPECT_EQ(made->GetOwner(), t.get());
    LockPtr original = lockedBy[i] ? Own(CBLockItem::CreateLock(modeOf[i], 6, lockedBy[i]))
                                   : Own(CBLockItem::CreateByLockItemType(type, t.get()));
    ASSERT_TRUE(original);
    if (!lockedBy[i]) {
      // A name lock has no item to take keys from, so the test fills in its name and the owner
      // that CreateLock would have set.
      std::strcpy(static_cast<CBLockMisc*>(original.get())->m_szName, "a name");
      original->m_owner = 6;
    }
    // The largest lock, that of a resource name, has 4 + 129 + 129 + 2 = 264 bytes of elements.
    uint8_t form[512];
    const unsigned n = original->Compress(0, form);
    // Decompress must use up exactly the bytes that Compress wrote. made had no keys or owner set
    // before this, so the checks below see what came through the form.
    EXPECT_EQ(made->Decompress(0, form, n), n);
    EXPECT_TRUE(made->CompareTo(*original, 0));
    EXPECT_EQ(made->m_owner, 6);
  }
  // 15 and 24 lie just outside the types. 15 is also a valid lock kind, so a kind passed in place
  // of a type is caught at this end.
  EXPECT_EQ(CBLockItem::CreateByLockItemType(15, t.get()), nullptr);
  EXPECT_EQ(CBLockItem::CreateByLockItemType(24, t.get()), nullptr);
}

}  // namespace
