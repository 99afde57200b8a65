// Item kinds, their descriptors and stored forms, the item operations over
// a chain of memory transactions, the item cache, the merged walks, the
// containers and the commit of every kind into the parent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/lockitems.h"
#include "server4/objects/objecterrors.h"
#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/registry.h"
#include "shared/testing/raises.h"

namespace {

using ItemPtr = std::unique_ptr<CCorpusItem, void (*)(CCorpusItem*)>;

// The pointer's deleter is `DestroyItem` rather than `delete`: the item classes have no virtual
// functions, so deleting through the `CCorpusItem` base would not reach the members of the real
// kind. A kind number outside the table gives a null pointer.
ItemPtr Make(CCorpusItems* items, uint16_t kind, CTransaction* t) {
  return ItemPtr(CCorpusItem::CreateItem(items, kind, t), &CCorpusItem::DestroyItem);
}

// The number of values becomes the depth, so {2, n, 9} gives a tumbler of depth 3 with 2 at index
// 0 and 9 at index 2.
CTumbler Tumbler(std::initializer_list<uint32_t> values) {
  CTumbler t;
  t.SetDepth(static_cast<int>(values.size()));
  int i = 0;
  for (uint32_t v : values) t[i++] = v;
  return t;
}

// The handle is taken after `Flush`, once the bytes are written out, and it is all that outlives
// the blob object. It goes with the transaction `t`, so an item holding it has to be stored in
// that same transaction.
VHANDLE Blob(CTransaction* t, VSTREAM_PARTITION p, const std::string& bytes) {
  CReadWriteBlob blob;
  blob.Construct(t, p);
  blob.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  blob.Flush();
  return blob.getHandle();
}

// Fills every stored field of an item of `kind` from `n`, blobs in `t`.
void Fill(CCorpusItem* item, uint32_t n, CTransaction* t) {
  // `n` is the first part of the id, which is why the walks further down can check `part[0]`
  // against the number an item was filled with. It is also in the name, so items filled from
  // different numbers differ in their id trees and name trees alike.
  const SCrpID id(n, 7, 0, 1);
  const std::string name = "name" + std::to_string(n);
  switch (item->GetItemID()) {
    case 0: {
      auto* r = static_cast<CBRecord*>(item);
      r->m_tumbler = Tumbler({1, n});
      r->m_id = id;
      r->m_levelID = SCrpID(3);
      r->m_hText = Blob(t, kPartRecordText, "text of " + name);
      r->m_compressionLevel = 2;
      r->m_version = n * 3;
      break;
    }
    case 1: {
      auto* r = static_cast<CBResource*>(item);
      r->m_id = id;
      std::strcpy(r->m_szType, "type");
      std::strcpy(r->m_szName, name.c_str());
      r->m_kind = 4;
      r->m_version = 9;
      r->m_value = 100000 + n;
      r->m_shortValue = 17;
      // In the first byte bit 0 marks character 0 and bit 7 says another byte follows; bit 1 of
      // the second byte then marks character 7 * 1 + 1 = 8. A name such as "name41" has no
      // character 8, but here the mask just has to be two bytes long when stored and read back.
      r->m_capMask[0] = 0x81;
      r->m_capMask[1] = 0x02;
      break;
    }
    case 2: {
      auto* f = static_cast<CBField*>(item);
      f->m_id = id;
      std::strcpy(f->m_szName, name.c_str());
      f->m_class = 3;
      f->m_type = 5;
      f->m_options = 6;
      f->m_picture = 8;
      // Bits 0 and 2 mark characters 0 and 2. Bit 7 is clear, so this mask ends after one byte,
      // unlike the two-byte one of the resource.
      f->m_capMask[0] = 0x05;
      break;
    }
    case 3: {
      auto* l = static_cast<CBLevel*>(item);
      l->m_tumbler = Tumbler({n});
      l->m_id = id;
      std::strcpy(l->m_szName, name.c_str());
      break;
    }
    case 4: {
      auto* h = static_cast<CBHeading*>(item);
      const CTumbler tu = Tumbler({2, n});
      const SCrpID level(5);
      h->Construct(&tu, &id, &level, t);
      // `Construct` does not take the parent and the range end, so they are set afterwards. All
      // three tumblers differ in depth or value, so a mix-up of the stored fields would show in
      // the compared forms.
      h->m_parent = Tumbler({2});
      h->m_rangeEnd = Tumbler({2, n, 9});
      break;
    }
    case 5: {
      auto* d = static_cast<CBDoubleTerm*>(item);
      d->m_fieldID = SCrpID(4);
      // A quarter is exact in binary floating point, so the value comes back bit for bit and the
      // stored forms can be compared for equality.
      d->m_value = n + 0.25;
      d->m_hSet = Blob(t, kPartTumblerSet, "set");
      d->m_count = n;
      break;
    }
    case 6: {
      auto* l = static_cast<CBLongTerm*>(item);
      l->m_fieldID = SCrpID(4);
      // The value is negative so that the sign has to survive the stored form of the key.
      l->m_value = -static_cast<int32_t>(n);
      l->m_hSet = Blob(t, kPartTumblerSet, "set");
      l->m_count = n;
      break;
    }
    case 7: {
      auto* u = static_cast<CBUserTerm*>(item);
      u->m_fieldID = SCrpID(4);
      // The length word decides how long the value is. The third byte is 0 on purpose: a value
      // read as zero-terminated text would lose it. The cast below keeps the low byte of `n`, so n
      // = 307 stores 51.
      u->m_value.m_length = 3;
      u->m_valueBytes[0] = 1;
      u->m_valueBytes[1] = static_cast<uint8_t>(n);
      u->m_valueBytes[2] = 0;
      u->m_hSet = Blob(t, kPartTumblerSet, "set");
      u->m_count = n;
      break;
    }
    case 8: {
      auto* x = static_cast<CBTextTerm*>(item);
      x->m_fieldID = SCrpID(4);
      std::strcpy(x->m_szTerm, name.c_str());
      x->m_hSet = Blob(t, kPartTumblerSet, "set");
      x->m_hFrequencies = Blob(t, kPartFrequencySet, "freq");
      x->m_hOffsets = Blob(t, kPartOffsetData, "offsets");
      x->m_count = n;
      break;
    }
    case 9:
      // Without a language module the text is kept as given, so its key is the plain name and no
      // sort key needs to be worked out.
      static_cast<CBCachedHeading*>(item)->Construct(t, SCrpID(3), ("path/" + name).c_str(),
                                                     name.c_str(), nullptr);
      break;
    case 10:
      static_cast<CBContainer*>(item)->Construct(t, id, kPartResource, name.data(), name.size());
      break;
    case 11: {
      auto* o = static_cast<CBOldRecord*>(item);
      o->m_recordID = id;
      o->m_hText = Blob(t, kPartOldText, "old " + name);
      o->m_compressionLevel = 1;
      break;
    }
    case 12: {
      auto* s = static_cast<CBShadowRecordPosition*>(item);
      s->m_recordID = id;
      s->m_insertPlaceID = SCrpID(n + 1);
      break;
    }
    case 13: {
      auto* u = static_cast<CBUnindexRecord*>(item);
      u->m_tumbler = Tumbler({3, n});
      u->m_hText = Blob(t, kPartRecordText, "unindex");
      u->m_compressionLevel = 2;
      u->m_levelID = SCrpID(2);
      u->m_flag = 1;
      break;
    }
    case 14: {
      auto* r = static_cast<CBRegistryEntry*>(item);
      r->Construct(t, name.c_str());
      r->m_value.m_kind = kElemLong;
      // The value has no type of its own: the kind word set just before says how its bytes are to
      // be read, so the two must be changed together.
      std::memcpy(r->m_value.m_value, &n, 4);
      break;
    }
    // The three kinds of lock on an id have the same fields and are filled through the class
    // `CBLockID`; the string locks 18 and 22 share `CBLockString` in the same way.
    case 15:
    case 17:
    case 19: {
      auto* l = static_cast<CBLockID*>(item);
      l->m_id = id;
      l->m_owner = 3;
      break;
    }
    case 16: {
      auto* l = static_cast<CBLockFieldName*>(item);
      l->m_value = 2;
      std::strcpy(l->m_szName, name.c_str());
      l->m_owner = 4;
      break;
    }
    case 18:
    case 22: {
      auto* l = static_cast<CBLockString*>(item);
      std::strcpy(l->m_szName, name.c_str());
      l->m_owner = 5;
      break;
    }
    case 20: {
      auto* l = static_cast<CBLockResourceName*>(item);
      l->m_value = 1;
      std::strcpy(l->m_szName, "type");
      std::strcpy(l->m_szName2, name.c_str());
      l->m_owner = 6;
      break;
    }
    case 21: {
      auto* l = static_cast<CBLockRecord*>(item);
      l->m_tumbler = Tumbler({1, n});
      l->m_owner = 7;
      break;
    }
  }
  // Some cases bind the transaction through `Construct` and others do not. Setting the owner last
  // binds every kind to the transaction its blobs were written in.
  item->SetOwner(t);
}

// `Compress` gets no buffer size, so the scratch buffer has to be larger than the longest form;
// the longest fields here are texts of 768 bytes. The result is then cut to the length `Compress`
// returns. Two items with equal forms agree in every field that tree stores.
std::vector<uint8_t> Form(const CCorpusItem& item, uint16_t tree) {
  std::vector<uint8_t> out(8192);
  out.resize(item.Compress(tree, out.data()));
  return out;
}

// A child memory transaction over a parent one, with the corpus item state
// working in the child.
class ItemsTest : public items_test::MemFixture {
 protected:
  // The base fixture makes the parent `t` first, since the child is hung below it. The corpus
  // items come after the child, and the scope that makes them current comes last.
  void SetUp() override {
    MemFixture::SetUp();
    child = std::make_unique<CMemTransaction>(nullptr);
    child->SetParent(t.get());
    child->StartSubTransaction();
    // The corpus items hold no transaction pointer from here: the function is given the fixture
    // and reads `child` when it is called.
    items = std::make_unique<CCorpusItems>(
        [](const void* owner) {
          return static_cast<CTransaction*>(static_cast<const ItemsTest*>(owner)->child.get());
        },
        this);
    current = std::make_unique<CACurrentCorpusItems>(items.get());
  }
  // The order is the reverse of `SetUp`: the scope refers to the items, the items ask for the
  // child, and the child has `t` as its parent. Some tests call this and `SetUp` in mid-test for
  // an empty chain, after which items and iterators of the earlier chain must no longer be used.
  void TearDown() override {
    current.reset();
    items.reset();
    child.reset();
    MemFixture::TearDown();
  }

  std::unique_ptr<CMemTransaction> child;
  std::unique_ptr<CCorpusItems> items;
  std::unique_ptr<CACurrentCorpusItems> current;
};

// What one kind's descriptor should hold. The trees are in index order, and that index is what
// `Add`, `Retrieve` and the others take: for records index 0 is the tree named 2 (by id) and index
// 1 the one named 1 (by position).
struct Defaults {
  uint16_t kind;
  std::vector<YELLOW_NAME> trees;
  uint16_t removeMask, mergeMask, slots;
};

TEST_F(ItemsTest, DescriptorTableHoldsEachKindsDefaultsAfterStart) {
  const INFOITEMDESCRIPTOR* own[kItemKinds] = {
      &CBRecord::sm_DefaultInfoItemDescriptor,        &CBResource::sm_DefaultInfoItemDescriptor,
      &CBField::sm_DefaultInfoItemDescriptor,         &CBLevel::sm_DefaultInfoItemDescriptor,
      &CBHeading::sm_DefaultInfoItemDescriptor,       &CBDoubleTerm::sm_DefaultInfoItemDescriptor,
      &CBLongTerm::sm_DefaultInfoItemDescriptor,      &CBUserTerm::sm_DefaultInfoItemDescriptor,
      &CBTextTerm::sm_DefaultInfoItemDescriptor,      &CBCachedHeading::sm_DefaultInfoItemDescriptor,
      &CBContainer::sm_DefaultInfoItemDescriptor,     &CBOldRecord::sm_DefaultInfoItemDescriptor,
      &CBShadowRecordPosition::sm_DefaultInfoItemDescriptor,
      &CBUnindexRecord::sm_DefaultInfoItemDescriptor, &CBRegistryEntry::sm_DefaultInfoItemDescriptor,
      &CBLockField::sm_DefaultInfoItemDescriptor,     &CBLockFieldName::sm_DefaultInfoItemDescriptor,
      &CBLockLevel::sm_DefaultInfoItemDescriptor,     &CBLockLevelName::sm_DefaultInfoItemDescriptor,
      &CBLockResource::sm_DefaultInfoItemDescriptor,  &CBLockResourceName::sm_DefaultInfoItemDescriptor,
      &CBLockRecord::sm_DefaultInfoItemDescriptor,    &CBLockMisc::sm_DefaultInfoItemDescriptor,
  };
  // A row reads kind, tree names, remove mask, merge mask, cache slots: {1, {9, 8}, 3, 0, 5} is
  // the resource with its id tree first, its name tree second and five slots. The remove mask
  // shows in the removal test below: kinds with 3 or 1 leave status 2 in their trees, the locks
  // tested there, with 0, leave status 3.
  const Defaults expected[kItemKinds] = {
      {0, {2, 1}, 3, 2, 0},   {1, {9, 8}, 3, 0, 5},  {2, {7, 6}, 3, 0, 30}, {3, {3}, 1, 0, 10},
      {4, {5, 4}, 3, 0, 0},   {5, {12}, 1, 1, 0},    {6, {11}, 1, 1, 0},    {7, {18}, 1, 1, 0},
      {8, {10}, 1, 1, 0},     {9, {19}, 1, 1, 0},    {10, {13}, 1, 1, 0},   {11, {14}, 1, 0, 0},
      {12, {17}, 1, 0, 0},    {13, {15}, 1, 0, 0},   {14, {16}, 1, 1, 20},  {15, {32}, 0, 0, 0},
      {16, {33}, 0, 0, 0},    {17, {36}, 0, 0, 0},   {18, {37}, 0, 0, 0},   {19, {34}, 0, 0, 0},
      {20, {35}, 0, 0, 0},    {21, {38}, 0, 0, 0},   {22, {39}, 0, 0, 0},
  };
  for (uint16_t k = 0; k < kItemKinds; ++k) {
    SCOPED_TRACE(k);
    const INFOITEMDESCRIPTOR& d = g_DefaultInfoItemDescriptor[k];
    EXPECT_TRUE(d == *own[k]);
    EXPECT_TRUE(*items->Descriptor(k) == d);  // the corpus's copy
    EXPECT_EQ(d.kind, k);
    EXPECT_EQ(d.treeCount, expected[k].trees.size());
    for (size_t i = 0; i < expected[k].trees.size(); ++i) EXPECT_EQ(d.trees[i].name, expected[k].trees[i]);
    // The entry after the last tree has no elements, which ends the list for code that walks it
    // without the count.
    EXPECT_EQ(d.trees[d.treeCount].elements, nullptr);
    EXPECT_EQ(d.removeMask, expected[k].removeMask);
    EXPECT_EQ(d.mergeMask, expected[k].mergeMask);
    EXPECT_EQ(d.cacheSlots, expected[k].slots);
    // A kind with 0 slots has no cache object at all, so callers have to expect null here.
    EXPECT_EQ(items->Cache(k) != nullptr, expected[k].slots != 0);
    // The factory makes an item of the kind bound to the transaction, and
    // pointing at the corpus's descriptor.
    ItemPtr item = Make(items.get(), k, child.get());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetItemID(), k);
    EXPECT_EQ(item->GetOwner(), child.get());
    EXPECT_EQ(item->GetDescriptor(), items->Descriptor(k));
    EXPECT_EQ(item->GetStatus(), kStatusLive);
  }
  // The first number past the table must be refused with null, not read as a descriptor.
  EXPECT_EQ(Make(items.get(), kItemKinds, child.get()), nullptr);
  // The lock type is a number of its own: kind 21 answers 22. The temporary pointer owns the item
  // until the end of the whole expression, so the cast pointer is still good for the call.
  EXPECT_EQ(static_cast<CBLockRecord*>(Make(items.get(), 21, child.get()).get())->GetLockItemType(),
            22);
}

// The fields each tree stores, in stored order: element code, whether the
// field is key (K), kept in a removed entry (P) or live only (-), and the
// capacity of texts, inline objects and byte strings (0 where none).
TEST_F(ItemsTest, EachTreeStoresItsFieldsInTheirOrder) {
  struct Field {
    uint16_t code;
    char role;
    uint16_t capacity;
  };
  using Tree = std::vector<Field>;
  // The three kinds of lock on an id share this tree: two key fields, then one that is stored in
  // live entries alone.
  const Tree id3 = {{3, 'K', 0}, {9, 'K', 0}, {3, '-', 0}};
  // One row per kind, one list per tree. For a field, the first tree has the id as key and keeps
  // name and class in a removed entry; the second has class and name as key and keeps the id. The
  // second list is shorter because options and picture are not stored there, which the cache test
  // on names depends on.
  const std::vector<Tree> kinds[kItemKinds] = {
      {{{9, 'K', 0}, {49, 'P', 0}},
       {{49, 'K', 0}, {9, 'P', 0}, {9, '-', 0}, {16, '-', 0}, {3, '-', 0}, {4, '-', 0}}},
      {{{9, 'K', 0}, {48, 'P', 256}, {48, 'P', 256}, {3, 'P', 0}, {4, '-', 0}, {4, '-', 0},
        {3, '-', 0}, {54, '-', 19}},
       {{3, 'K', 0}, {48, 'K', 256}, {48, 'K', 256}, {9, 'P', 0}, {54, '-', 19}}},
      {{{9, 'K', 0}, {48, 'P', 256}, {3, 'P', 0}, {3, '-', 0}, {3, '-', 0}, {3, '-', 0},
        {54, '-', 19}},
       {{3, 'K', 0}, {48, 'K', 256}, {9, 'P', 0}, {3, '-', 0}, {54, '-', 19}}},
      {{{49, 'K', 0}, {9, '-', 0}, {48, '-', 256}}},
      {{{49, 'K', 0}, {9, '-', 0}, {9, '-', 0}, {49, '-', 0}, {49, '-', 0}},
       {{9, 'K', 0}, {49, 'K', 0}}},
      {{{9, 'K', 0}, {8, 'K', 0}, {18, '-', 0}, {4, '-', 0}}},
      {{{9, 'K', 0}, {5, 'K', 0}, {18, '-', 0}, {4, '-', 0}}},
      {{{9, 'K', 0}, {52, 'K', 514}, {18, '-', 0}, {4, '-', 0}}},
      {{{9, 'K', 0}, {48, 'K', 256}, {18, '-', 0}, {20, '-', 0}, {21, '-', 0}, {4, '-', 0}}},
      {{{9, 'K', 0}, {48, 'K', 768}, {48, 'K', 128}}},
      {{{9, 'K', 0}, {4, '-', 0}, {27, '-', 0}}},
      {{{9, 'K', 0}, {19, '-', 0}, {3, '-', 0}}},
      {{{9, 'K', 0}, {9, '-', 0}}},
      {{{49, 'K', 0}, {16, '-', 0}, {3, '-', 0}, {9, '-', 0}, {4, '-', 0}}},
      {{{48, 'K', 128}, {53, '-', 516}}},
      {id3},
      {{{4, 'K', 0}, {48, 'K', 129}, {3, '-', 0}}},
      {id3},
      {{{48, 'K', 129}, {3, '-', 0}}},
      {id3},
      {{{4, 'K', 0}, {48, 'K', 129}, {48, 'K', 129}, {3, '-', 0}}},
      {{{49, 'K', 0}, {3, '-', 0}}},
      {{{48, 'K', 129}, {3, '-', 0}}},
  };
  for (uint16_t k = 0; k < kItemKinds; ++k) {
    const INFOITEMDESCRIPTOR& d = g_DefaultInfoItemDescriptor[k];
    ASSERT_EQ(d.treeCount, kinds[k].size()) << k;
    for (uint16_t i = 0; i < d.treeCount; ++i) {
      SCOPED_TRACE(k * 10 + i);
      const ELEMENTDESCRIPTOR* e = d.trees[i].elements;
      size_t n = 0;
      while (e[n].wType) ++n;
      ASSERT_EQ(n, kinds[k][i].size());
      for (size_t f = 0; f < n; ++f) {
        SCOPED_TRACE(f);
        const Field& want = kinds[k][i][f];
        EXPECT_EQ(e[f].wType & kElementKindMask, want.code);
        // The key flag is tested before the kept flag, so an element carrying both would count as
        // a key.
        const char role = (e[f].wType & kElementKey)    ? 'K'
                          : (e[f].wType & kElementKept) ? 'P'
                                                        : '-';
        EXPECT_EQ(role, want.role);
        // A capacity of 0 in the table means the size is not compared, not that it has to be 0.
        if (want.capacity) {
          EXPECT_EQ(e[f].wSize, want.capacity);
        }
      }
    }
  }
}

TEST_F(ItemsTest, EveryKindRoundTripsThroughEachOfItsTrees) {
  for (uint16_t k = 0; k < kItemKinds; ++k) {
    SCOPED_TRACE(k);
    ItemPtr item = Make(items.get(), k, child.get());
    Fill(item.get(), 40 + k, child.get());
    // The argument is a tree selector: 0 or 1 names one tree and 2 means both. Kinds with a single
    // tree take 2 as well.
    item->Add(2);
    EXPECT_EQ(item->GetFoundIn(), child.get());
    for (uint16_t tree = 0; tree < item->TreeCount(); ++tree) {
      SCOPED_TRACE(tree);
      EXPECT_EQ(item->Count(tree), 1u);
      // A fresh item with the key of this tree finds the entry and reads
      // back the same stored fields.
      ItemPtr found = Make(items.get(), k, child.get());
      // Just the key fields of this tree are copied, so whatever else the forms compared below
      // have in common must have come from the store.
      found->CopyKeyFrom(item->Tree(tree), *item);
      found->SetOwner(child.get());
      ASSERT_EQ(found->Retrieve(tree), 1);
      EXPECT_EQ(found->GetFoundIn(), child.get());
      // An item read from a tree has the status `kStatusWritten`, while one fresh from the factory
      // has `kStatusLive`.
      EXPECT_EQ(found->GetObjectStatusWord(), kStatusWritten);
      EXPECT_EQ(Form(*found, tree), Form(*item, tree));
      // And the same through the stored form alone.
      ItemPtr decoded = Make(items.get(), k, child.get());
      const std::vector<uint8_t> form = Form(*item, tree);
      // The returned length is the number of bytes consumed. It must be the whole form, or a field
      // was skipped or read too short.
      EXPECT_EQ(decoded->Decompress(tree, form.data(), static_cast<unsigned>(form.size())),
                form.size());
      EXPECT_EQ(Form(*decoded, tree), form);
      EXPECT_TRUE(decoded->CompareTo(*item, tree));
    }
    // The walk of the first tree from the parent down shows it too.
    CInfoItemMergeIterator* it = items->CreateIterator(k, 0, 0, 0, kSeqFirst);
    ASSERT_NE(it, nullptr);
    ASSERT_NE(it->Current(), nullptr);
    EXPECT_EQ(Form(*it->Current(), 0), Form(*item, 0));
    ++*it;
    EXPECT_TRUE(it->PastLast());
    // The corpus items create the iterator, and it goes back to them through `DestroyIterator`,
    // not `delete`.
    CCorpusItems::DestroyIterator(it);
  }
}

TEST_F(ItemsTest, TheSelectorChoosesTrees) {
  struct Case {
    uint16_t t;
    uint32_t first, second;
  } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}};
  // The number goes up each round so that no round's field has the key of an earlier one.
  uint32_t n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    TearDown();  // a fresh chain for each round
    SetUp();
    CBField field(child.get());
    Fill(&field, n++, child.get());
    field.Add(c.t);
    EXPECT_EQ(field.Count(0), c.first);
    EXPECT_EQ(field.Count(1), c.second);
  }
}

// What a removal leaves: the status in each tree, and in an entry of a
// removed item only its key and kept fields.
TEST_F(ItemsTest, RemovalWritesTheKindsStatusesAndKeepsOnlyKeyAndKeptFields) {
  // After a removal the key still has an entry, and the two look-ups differ: `PhysicalRetrieve`
  // finds it and shows its status, while `Exists` answers false. Kinds with trees in their remove
  // mask leave 2, the two locks leave 3.
  struct Case {
    uint16_t kind;
    std::vector<uint16_t> statuses;  // per tree, after Remove(2)
  } cases[] = {{0, {2, 2}}, {2, {2, 2}}, {3, {2}}, {10, {2}}, {15, {3}}, {21, {3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ItemPtr item = Make(items.get(), c.kind, child.get());
    Fill(item.get(), 5, child.get());
    item->Add(2);
    item->Remove(2);
    for (uint16_t tree = 0; tree < item->TreeCount(); ++tree) {
      ItemPtr entry = Make(items.get(), c.kind, child.get());
      entry->CopyKeyFrom(item->Tree(tree), *item);
      entry->SetOwner(child.get());
      ASSERT_EQ(entry->PhysicalRetrieve(tree), 1);
      EXPECT_EQ(entry->GetObjectStatusWord(), c.statuses[tree]);
      EXPECT_FALSE(entry->Exists(tree));
    }
  }
  // A removed field: tree 7 keeps id, name key and class; tree 6 class,
  // name key and id; nothing else is stored.
  CBField field(child.get());
  // The case of kind 2 above left removed entries for number 5 in both field trees. Number 1 sorts
  // before it by id and, with the same class, by name ("name1" before "name5"), so the iterators
  // below, opened at the first entry, stand on this field.
  Fill(&field, 1, child.get());  // before the field of the cases in both trees
  field.Add(2);
  field.Remove(2);
  CBField kept(child.get());
  kept.m_id = field.m_id;
  std::strcpy(kept.m_szName, field.m_szName);
  kept.m_class = field.m_class;
  // The status is part of the stored form, so it is set to removed to leave the fields that are
  // not kept as the one difference between these forms and the real entries.
  kept.SetObjectStatus(kStatusRemoved);
  const std::vector<uint8_t> expected[2] = {Form(kept, 0), Form(kept, 1)};
  for (uint16_t tree = 0; tree < 2; ++tree) {
    SCOPED_TRACE(tree);
    // The tree is opened directly in the child, past the item operations, so that the bytes of the
    // entry itself can be compared.
    CBPlusTree stored;
    stored.Construct(child.get(), field.Tree(tree).name);
    CBPIterator it;
    it.Construct(&stored, field.Tree(tree).elements, nullptr, 1, kSeqFirst);
    ASSERT_FALSE(it.PastLast());
    const std::vector<uint8_t> entry(it.GetCompressed(),
                                     it.GetCompressed() + it.CompressedLength());
    // Status 2, the key and kept fields of the tree in its order.
    CBField keysOnly(child.get());
    keysOnly.CopyTombstoneFrom(field.Tree(tree), kept);
    std::vector<uint8_t> buffer(600);
    // The base class's `Compress` takes a filter: with key and kept flags it leaves out the
    // live-only fields, which is the form a removed entry should have.
    buffer.resize(keysOnly.CCompressible::Compress(field.Tree(tree).elements, buffer.data(),
                                                   kElementKey | kElementKept));
    EXPECT_EQ(entry, buffer);
    EXPECT_LT(entry.size(), expected[tree].size());  // the live form holds more
    CBField back(child.get());
    // The value 0xEEEE marks fields that decoding must not touch. The entry holds neither type nor
    // picture, so both still have it afterwards, while id, name and class are filled in.
    back.m_type = back.m_options = back.m_picture = 0xEEEE;
    back.Decompress(tree, entry.data(), static_cast<unsigned>(entry.size()));
    EXPECT_TRUE(back.m_id == field.m_id);
    EXPECT_STREQ(back.m_szName, field.m_szName);
    EXPECT_EQ(back.m_class, field.m_class);
    EXPECT_EQ(back.m_type, 0xEEEE);
    EXPECT_EQ(back.m_picture, 0xEEEE);
  }
}

TEST_F(ItemsTest, TheCacheReplacesTheLeastRecentlyUsedAndRetrieveFastSkipsTheTrees) {
  CInfoItemCache* cache = items->Cache(1);  // resources: 5 slots
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(cache->SlotCount(), 5);
  std::vector<std::unique_ptr<CBResource>> r;
  for (uint32_t n = 0; n < 6; ++n) {
    r.push_back(std::make_unique<CBResource>(child.get()));
    Fill(r.back().get(), n, child.get());
  }
  // Five adds fill the five slots, with item 0 the oldest. None of the items has been added to a
  // tree, so whatever is found in this part comes from the cache.
  for (uint32_t n = 0; n < 5; ++n) cache->Add(*r[n], 0);
  // Using item 0 again makes item 1 the least recently used.
  CBResource probe(child.get());
  probe.m_id = r[0]->m_id;
  // `Get` copies the cached item into the probe and also counts as a use. The order of age is then
  // 1, 2, 3, 4, 0, and adding item 5 pushes out item 1.
  EXPECT_TRUE(cache->Get(probe, 0));
  EXPECT_EQ(probe.m_value, r[0]->m_value);
  cache->Add(*r[5], 0);
  for (uint32_t n = 0; n < 6; ++n) {
    CBResource q(child.get());
    q.m_id = r[n]->m_id;
    EXPECT_EQ(cache->Exists(q, 0), n != 1) << n;
    EXPECT_FALSE(cache->Exists(q, 1)) << n;  // found by the first tree only
  }
  // RetrieveFast answers from the cache: an entry never stored is found.
  CBResource fast(nullptr);
  fast.m_id = r[3]->m_id;
  // The item is built without a transaction; `RetrieveFast` takes the corpus items and works
  // through them. Item 3 is in no tree, so a result of 1 means the trees were not asked.
  EXPECT_EQ(fast.RetrieveFast(items.get(), 0), 1);
  EXPECT_STREQ(fast.m_szName, r[3]->m_szName);
  // Otherwise it retrieves and caches, and Remove drops the copy.
  cache->Flush();
  r[2]->Add(2);
  CBResource slow(nullptr);
  slow.m_id = r[2]->m_id;
  EXPECT_EQ(slow.RetrieveFast(items.get(), 0), 1);
  // The item started with no owner and was bound to the corpus's transaction by the look-up, so
  // `Remove` can be called on it directly.
  EXPECT_EQ(slow.GetOwner(), child.get());
  EXPECT_TRUE(cache->Exists(slow, 0));
  slow.Remove(2);
  EXPECT_FALSE(cache->Exists(slow, 0));
  // If the removal had left the cached copy in place, this would still answer 1 for an entry that
  // is gone.
  EXPECT_EQ(slow.RetrieveFast(items.get(), 0), 0);
}

// A field's by-name tree carries neither its options nor its picture: a
// copy read through it must not answer a later look-up by id, which would
// see options 0 (a transparent field would then be parsed as a plain one).
TEST_F(ItemsTest, ACopyReadByNameDoesNotAnswerForTheIdTree) {
  CBField field(child.get());
  Fill(&field, 4, child.get());
  field.m_options = 5;
  field.m_picture = 9;
  field.Add(2);
  // The flush drops any copy left by `Add`, so the first look-up has to read the id tree.
  items->Cache(2)->Flush();
  // The order is the point: the second look-up by id follows the one by name, when a copy without
  // options and picture may be at hand. It must still give 5 and 9.
  for (const char* road : {"id", "name", "id"}) {
    SCOPED_TRACE(road);
    CBField found(nullptr);
    const uint16_t tree = road[0] == 'n' ? 1 : 0;
    if (tree == 0) {
      found.m_id = field.m_id;
    } else {
      found.m_class = field.m_class;
      std::strcpy(found.m_szName, field.m_szName);
    }
    // With `tree` 1 the item carries class and name as its key, with `tree` 0 the id alone. A
    // result of 1 and the same id are expected on both roads; options and picture are checked just
    // for the id tree, which stores them.
    ASSERT_EQ(found.RetrieveFast(items.get(), tree), 1);
    EXPECT_TRUE(found.m_id == field.m_id);
    if (tree == 0) {
      EXPECT_EQ(found.m_options, 5);
      EXPECT_EQ(found.m_picture, 9);
    }
  }
  // A stored item is whole: it answers for both trees.
  field.m_options = 7;
  field.Update(2);
  CBField byId(nullptr);
  byId.m_id = field.m_id;
  EXPECT_TRUE(items->Cache(2)->Get(byId, 0));
  EXPECT_EQ(byId.m_options, 7);
  CBField byName(nullptr);
  byName.m_class = field.m_class;
  std::strcpy(byName.m_szName, field.m_szName);
  EXPECT_TRUE(items->Cache(2)->Exists(byName, 1));
}

TEST_F(ItemsTest, TheCacheStampsRestartWhenTheCounterWraps) {
  CInfoItemCache* cache = items->Cache(3);  // levels: 10 slots
  CBLevel a(child.get()), b(child.get());
  Fill(&a, 1, child.get());
  Fill(&b, 2, child.get());
  cache->Add(a, 0);
  // The low two bits of a tag are not part of the stamp, so a 16-bit stamp has room for 65536 / 4
  // = 16384 counts, and 20000 goes past that once.
  for (int i = 0; i < 20000; ++i) cache->IncrementCount();  // past 65536 / 4
  cache->Add(b, 0);
  for (unsigned s = 0; s < cache->SlotCount(); ++s) EXPECT_LT(cache->Tag(s) & ~3u, 0x10000u);
  // Item `a` was added before the restart and `b` after it. Two items in ten slots push nothing
  // out, so a missing one would have been lost by the restart itself.
  EXPECT_TRUE(cache->Exists(a, 0));
  EXPECT_TRUE(cache->Exists(b, 0));
}

// The merged walk over parent and child against a model of what the child
// sees, forward and backward with turns anywhere.
TEST_F(ItemsTest, MergedWalksShowWhatTheChildSeesInBothDirections) {
  // The seed is fixed and `mt19937` gives the same numbers on every platform, so a failing round,
  // named by the trace, can be run again as it was.
  std::mt19937 random(14);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    TearDown();  // a fresh chain for each round
    SetUp();
    std::map<uint32_t, std::pair<bool, uint16_t>> model;  // key -> shown, status seen with all
    for (uint32_t key = 0; key < 40; ++key) {
      // With 0 the key has no entry; 1 and 5 leave the parent's entry alone; 2 writes it in the
      // child too; 3 removes it in the child, which has no entry of its own; 4 writes and then
      // removes it there. Cases 3 and 4 must look the same to a reader.
      const unsigned r = random() % 6;
      CBShadowRecordPosition p(t.get());
      p.m_recordID = SCrpID(key);
      p.m_insertPlaceID = SCrpID(1);
      if (r >= 1) {
        p.Add(0);
        model[key] = {true, kStatusWritten};
      }
      CBShadowRecordPosition c(child.get());
      c.m_recordID = SCrpID(key);
      c.m_insertPlaceID = SCrpID(2);
      if (r == 2) {
        c.Add(0);  // the child's entry wins
        model[key] = {true, kStatusWritten};
      } else if (r == 3) {
        c.Remove(0);  // the child removed the parent's entry
        model[key] = {false, kStatusRemoved};
      } else if (r == 4) {
        c.Add(0);
        c.Remove(0);
        model[key] = {false, kStatusRemoved};
      }
    }
    for (int all = 0; all < 2; ++all) {
      std::vector<std::pair<uint32_t, uint16_t>> shown;
      for (const auto& [key, v] : model) {
        // With `all` set the walk also shows removed entries, with the status removed; otherwise
        // the key is passed over as if it did not exist.
        if (all || v.first) shown.push_back({key, v.second});
      }
      CInfoItemMergeIterator* it = items->CreateIterator(12, 0, 0, all, kSeqFirst);
      ASSERT_NE(it, nullptr);
      long pos = 0;  // index into shown; -1 before the first, size after the last
      for (int step = 0; step < 200; ++step) {
        if (pos >= 0 && pos < static_cast<long>(shown.size())) {
          auto* cur = static_cast<CBShadowRecordPosition*>(it->Current());
          ASSERT_NE(cur, nullptr) << step;
          EXPECT_EQ(cur->m_recordID.part[0], shown[pos].first) << step;
          EXPECT_EQ(cur->GetObjectStatusWord(), shown[pos].second) << step;
        } else {
          EXPECT_EQ(it->Current(), nullptr);
          EXPECT_EQ(pos < 0, it->PastFirst());
        }
        // The iterator is moved even when the model is already at an end: stepping past the end
        // again must change nothing, and one step back must land on the last entry. So `pos` stops
        // at -1 and at the size, while the iterator gets every step.
        if (random() % 2) {
          if (pos < static_cast<long>(shown.size())) ++pos;
          ++*it;
        } else {
          if (pos >= 0) --pos;
          --*it;
        }
      }
      // SkipTo a key the child removed lands on the next shown one.
      for (const auto& [key, v] : model) {
        CBShadowRecordPosition k(nullptr);
        k.m_recordID = SCrpID(key);
        // The result tells whether the very key was found, so it is false for a key the child
        // removed unless removed entries are shown.
        const bool exact = it->SkipTo(&k, 0);
        EXPECT_EQ(exact, all || v.first) << key;
      }
      CCorpusItems::DestroyIterator(it);
    }
  }
}

// Over three transactions, each key written, removed or left alone in each
// independently: the youngest entry of a key wins, with its own fields.
TEST_F(ItemsTest, MergedWalksOverThreeTransactionsShowTheYoungestEntry) {
  std::mt19937 random(41);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TearDown();
    SetUp();
    auto young = std::make_unique<CMemTransaction>(nullptr);
    young->SetParent(child.get());
    young->StartSubTransaction();
    // The fixture's corpus items work in `child`, so the third transaction needs its own. Here the
    // owner passed to the function is the transaction itself.
    CCorpusItems chain(
        [](const void* owner) { return static_cast<CTransaction*>(const_cast<void*>(owner)); },
        young.get());
    // Declared after `chain` and `young`, so it is destroyed before them at the end of the round,
    // and the fixture can then be torn down for the next one.
    CACurrentCorpusItems scope(&chain);
    CTransaction* levels[] = {t.get(), child.get(), young.get()};
    struct Winner {
      uint32_t place;
      uint16_t status;
    };
    std::map<uint32_t, Winner> model;  // keys with an entry anywhere
    for (uint32_t key = 0; key < 30; ++key) {
      // The levels run from oldest to youngest, so a later write to the model replaces an earlier
      // one, as a younger entry hides an older one. Written in the first, removed in the second
      // and written in the third gives place 3 and the status written.
      for (uint32_t level = 0; level < 3; ++level) {
        const unsigned r = random() % 4;  // 0, 1 nothing; 2 written; 3 removed
        if (r < 2) continue;
        CBShadowRecordPosition p(levels[level]);
        p.m_recordID = SCrpID(key);
        p.m_insertPlaceID = SCrpID(level + 1);
        if (r == 2) {
          p.Add(0);
          model[key] = {level + 1, kStatusWritten};
        } else {
          p.Remove(0);
          model[key] = {0, kStatusRemoved};
        }
      }
    }
    for (int all = 0; all < 2; ++all) {
      SCOPED_TRACE(all);
      std::vector<std::pair<uint32_t, Winner>> shown;
      for (const auto& [key, w] : model) {
        if (all || w.status == kStatusWritten) shown.push_back({key, w});
      }
      CInfoItemMergeIterator* it = chain.CreateIterator(12, 0, 0, all, kSeqFirst);
      ASSERT_NE(it, nullptr);
      long pos = 0;
      for (int step = 0; step < 300; ++step) {
        if (pos >= 0 && pos < static_cast<long>(shown.size())) {
          auto* cur = static_cast<CBShadowRecordPosition*>(it->Current());
          ASSERT_NE(cur, nullptr) << step;
          EXPECT_EQ(cur->m_recordID.part[0], shown[pos].first) << step;
          EXPECT_EQ(cur->GetObjectStatusWord(), shown[pos].second.status) << step;
          // The insert place is not kept in a removed entry, so it is compared for written ones
          // only. It is the level plus 1 and so tells which transaction's entry the walk took.
          if (shown[pos].second.status == kStatusWritten) {
            EXPECT_EQ(cur->m_insertPlaceID.part[0], shown[pos].second.place) << step;
          }
        } else {
          EXPECT_EQ(it->Current(), nullptr) << step;
          EXPECT_EQ(pos < 0, it->PastFirst()) << step;
          EXPECT_EQ(pos >= static_cast<long>(shown.size()), it->PastLast()) << step;
        }
        // Two steps in three go forward, so over 300 steps with at most 30 keys the walk tends
        // toward the far end and turns there, where the even steps of the test above reach less
        // often.
        if (random() % 3) {
          if (pos < static_cast<long>(shown.size())) ++pos;
          ++*it;
        } else {
          if (pos >= 0) --pos;
          --*it;
        }
      }
      CCorpusItems::DestroyIterator(it);
    }
  }
}

TEST_F(ItemsTest, TypedIteratorsWalkTheCurrentCorpusWithTheWantedTree) {
  for (uint32_t n = 1; n <= 3; ++n) {
    // Record 2 goes into the parent, 1 and 3 into the child, so the order 1, 2, 3 comes out only
    // if the two trees are merged. The iterator gets no corpus: it works on the one the fixture
    // made current.
    CBRecord r(n == 2 ? t.get() : child.get());
    Fill(&r, n, r.GetOwner());
    r.Add(2);
  }
  // Walking by position (tree 1), wanting the fields of tree 0 too.
  TCorpusItemIterator<CBRecord> it(1, 0, 0, kSeqFirst);
  std::vector<uint32_t> seen;
  for (; it.Current(); ++it) {
    seen.push_back(it->m_id.part[0]);
    EXPECT_EQ(it->m_version, it->m_id.part[0] * 3);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
  TCorpusItemIterator<CBRecord> back(1, 1, 0, kSeqLast);
  EXPECT_EQ(back->m_id.part[0], 3u);
}

TEST_F(ItemsTest, ContainersReadWriteAndRefuseAnUnknownID) {
  const SCrpID id(77, 1, 0, 0);
  items->_SimpleContainerNew(&id, reinterpret_cast<const unsigned char*>("0123456789"), 10,
                             kPartResource);
  unsigned char buffer[32] = {};
  EXPECT_EQ(items->_SimpleContainerRead(&id, buffer, sizeof(buffer)), 10u);
  EXPECT_EQ(std::memcmp(buffer, "0123456789", 10), 0);
  // A buffer shorter than the data gets the first part, and the result is the number of bytes
  // copied, not the container's length.
  EXPECT_EQ(items->_SimpleContainerRead(&id, buffer, 4), 4u);
  const SCrpID empty(78);
  // With null data the container is created empty, whatever the length says: it is given as 5 and
  // 0 bytes are read back.
  items->_SimpleContainerNew(&empty, nullptr, 5, kPartResource);
  EXPECT_EQ(items->_SimpleContainerRead(&empty, buffer, sizeof(buffer)), 0u);
  // A container of the parent written in the child gets a stream of the
  // child; the parent's stays.
  const SCrpID outer(79);
  CBContainer p(t.get());
  p.Construct(t.get(), outer, kPartResource, "parent", 6);
  p.Add(0);
  items->_SimpleContainerWrite(&outer, reinterpret_cast<const unsigned char*>("child!!"), 7,
                               kPartResource);
  EXPECT_EQ(items->_SimpleContainerRead(&outer, buffer, sizeof(buffer)), 7u);
  // The handle is the one the parent's item got before the child wrote. It still reads six bytes,
  // so the write did not reuse the parent's stream.
  CReadBlob old;
  old.Construct(t.get(), p.m_hData, kPartResource);
  EXPECT_EQ(old.Read(buffer, sizeof(buffer)), 6u);
  // Reading and writing an id that no transaction of the chain holds both raise type 5 and differ
  // in the place. `_SimpleContainerWrite` does not create a container; that is left to
  // `_SimpleContainerNew`.
  for (int write = 0; write < 2; ++write) {
    const SCrpID missing(1, 2, 3, 4);
    const CException e = arbortest::Raised([&] {
      if (write) {
        items->_SimpleContainerWrite(&missing, buffer, 1, kPartResource);
      } else {
        items->_SimpleContainerRead(&missing, buffer, 1);
      }
    });
    EXPECT_EQ(e.GetType(), 5);
    EXPECT_EQ(e.GetPosition(), write ? kPlaceContainerWrite : kPlaceContainerRead);
  }
}

TEST_F(ItemsTest, HeadingAndRegistryNamesAreCutToTheirFields) {
  CBCachedHeading h(child.get());
  h.Construct(child.get(), SCrpID(1), std::string(800, 'p').c_str(), "Text", nullptr);
  // The field has 768 bytes and the last is for the terminating zero, so 767 characters of the 800
  // remain; the registry name below is cut from 200 to 127 in the same way.
  EXPECT_EQ(std::strlen(h.m_szPath), 767u);
  h.Add(0);
  CBCachedHeading back(child.get());
  back.CopyKeyFrom(h.Tree(0), h);
  // The path is part of the key, so the look-up works because the cut path, not the one first
  // given, is what was stored and copied.
  ASSERT_EQ(back.Retrieve(0), 1);
  EXPECT_EQ(std::string(back.m_szPath), std::string(767, 'p'));
  char text[128];
  back.GetHeading(text, nullptr);
  EXPECT_STREQ(text, "Text");
  CBRegistryEntry r(child.get());
  r.Construct(child.get(), std::string(200, 'n').c_str());
  EXPECT_EQ(std::strlen(r.m_szName), 127u);
}

// The transaction's registry and the registry entry item read and write the
// same stored form.
TEST_F(ItemsTest, RegistryEntriesAreTheTransactionsRegistryValues) {
  CTransactionRegistry(child.get()).RegistryLongSave("number", 1234567);
  CTransactionRegistry(child.get()).RegistryBinarySave("bytes", "abc", 3);
  CBRegistryEntry number(child.get());
  number.Construct(child.get(), "number");
  ASSERT_EQ(number.Retrieve(0), 1);
  EXPECT_EQ(number.m_value.m_kind, kElemLong);
  uint32_t value;
  std::memcpy(&value, number.m_value.m_value, 4);
  EXPECT_EQ(value, 1234567u);
  CBRegistryEntry bytes(child.get());
  bytes.Construct(child.get(), "bytes");
  ASSERT_EQ(bytes.Retrieve(0), 1);
  EXPECT_EQ(bytes.m_value.m_kind, kElemInlineVariableObj);
  // An entry the item writes is a value the registry reads.
  CBRegistryEntry text(child.get());
  text.Construct(child.get(), "text");
  text.m_value.m_kind = kElemInlineVariableObj;
  auto* inline_ = reinterpret_cast<CInlineVariableObj*>(text.m_value.m_value);
  // The text is stored by its length, without a terminating zero. The registry's string read below
  // puts the zero into the caller's buffer and returns 5, the length without it.
  inline_->m_length = 5;
  std::memcpy(inline_->Bytes(), "hello", 5);
  // There is no entry of this name yet, so `Update` has to store a new one here.
  text.Update(0);
  char buffer[16];
  EXPECT_EQ(
      CTransactionRegistry(child.get()).RegistryStringRetrieve("text", buffer, sizeof(buffer), 0),
      5);
  EXPECT_STREQ(buffer, "hello");
}

// The commit of every kind into the parent, and what it reports.
TEST_F(ItemsTest, CommitAllItemsMovesEveryKindIntoTheParent) {
  std::vector<std::string> texts;
  // The lambda captures nothing; the vector reaches it as the integer `user`, which the commit
  // hands back at each step.
  auto progress = [](intptr_t user, unsigned percent, const char* text) {
    EXPECT_LE(percent, 100u);
    reinterpret_cast<std::vector<std::string>*>(user)->push_back(text);
    return 1;
  };
  // With nothing to commit.
  CCorpusItem::CommitAllItems(child.get(), nullptr, t.get(), progress,
                              reinterpret_cast<intptr_t>(&texts));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "CAI-0");
  EXPECT_EQ(texts.back(), "CAI-100");
  texts.clear();
  // One item of every kind in the child, 60 shadow positions (a progress
  // step every 50), and a parent entry that the child removed.
  CBLevel gone(t.get());
  Fill(&gone, 99, t.get());
  gone.Add(2);
  CBLevel hide(child.get());
  Fill(&hide, 99, child.get());
  // The child never had this level. Removing it there records that the parent's is gone, and the
  // commit has to carry that removal over to the parent's own entry.
  hide.Remove(2);
  std::vector<std::vector<uint8_t>> forms;
  for (uint16_t k = 0; k < kItemKinds; ++k) {
    ItemPtr item = Make(items.get(), k, child.get());
    Fill(item.get(), 200 + k, child.get());
    item->Add(2);
    // The forms are taken before the commit, which empties the child's trees; the items themselves
    // are destroyed at the end of each turn.
    forms.push_back(Form(*item, 0));
  }
  for (uint32_t n = 0; n < 60; ++n) {
    CBShadowRecordPosition p(child.get());
    // The ids start at 1000 to stay clear of the shadow position from the loop above, whose number
    // is 200 + 12 = 212. The parent then holds 60 + 1 = 61 entries.
    p.m_recordID = SCrpID(1000 + n);
    p.Add(0);
  }
  // Record lengths of the child, which the parent lacks.
  child->SetStream(kStreamRecordLengths, Blob(child.get(), kPartUnknown, "\x05\x07"));
  CCorpusItem::CommitAllItems(child.get(), nullptr, t.get(), progress,
                              reinterpret_cast<intptr_t>(&texts));
  EXPECT_EQ(texts.front(), "CAI-0");
  EXPECT_EQ(texts.back(), "CAI-100");
  {
    CReadBlob lengths;
    lengths.Construct(t.get(), t->GetStream(kStreamRecordLengths), kPartUnknown);
    uint8_t bytes[4] = {};
    EXPECT_EQ(lengths.Read(bytes, sizeof(bytes)), 2u);
    EXPECT_EQ(bytes[1], 7);
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "CAI-01-21"), texts.end());  // kind 12
  for (uint16_t k = 0; k < kItemKinds; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(CCorpusItem::Count(items.get(), k, 0, child.get()), 0u);
    ItemPtr item = Make(items.get(), k, t.get());
    // The item is rebuilt from its saved form to supply the key for the look-up and the fields to
    // compare with.
    item->Decompress(0, forms[k].data(), static_cast<unsigned>(forms[k].size()));
    item->SetOwner(t.get());
    ItemPtr found = Make(items.get(), k, t.get());
    found->CopyKeyFrom(item->Tree(0), *item);
    ASSERT_EQ(found->PhysicalRetrieve(0), 1);
    // Stored fields equal but for blob handles, which are the parent's copies.
    EXPECT_TRUE(found->CompareTo(*item, 0));
  }
  EXPECT_EQ(CCorpusItem::Count(items.get(), 12, 0, t.get()), 61u);
  CBLevel probe(t.get());
  probe.CopyKeyFrom(gone.Tree(0), gone);
  EXPECT_FALSE(probe.Exists(0));
  // A record's text reached the parent as a blob of its own.
  CBRecord record(t.get());
  // The record was filled with 200 + 0, so its position is {1, 200} and its text "text of
  // name200". Tree 1 is the one by position, and it also stores the text handle.
  record.m_tumbler = Tumbler({1, 200});
  ASSERT_EQ(record.Retrieve(1), 1);
  CReadBlob text;
  text.Construct(t.get(), record.m_hText, kPartRecordText);
  char bytes[32] = {};
  text.Read(bytes, sizeof(bytes) - 1);
  EXPECT_STREQ(bytes, "text of name200");
}

// The local-set layer's commit into the parent moves the items and reports
// the items' steps before its own.
TEST_F(ItemsTest, ARealCommitIntoTheParentReportsEachStepAndMovesEveryKind) {
  std::vector<std::vector<uint8_t>> forms;
  for (uint16_t k = 0; k < kItemKinds; ++k) {
    ItemPtr item = Make(items.get(), k, child.get());
    Fill(item.get(), 300 + k, child.get());
    item->Add(2);
    forms.push_back(Form(*item, 0));
  }
  std::vector<std::string> texts;
  auto progress = [](intptr_t user, unsigned, const char* text) {
    // A step reported several times in a row is kept once, so the order of the steps can be
    // compared without regard to how often each was reported.
    auto* seen = reinterpret_cast<std::vector<std::string>*>(user);
    if (seen->empty() || seen->back() != text) seen->push_back(text);
    return 1;
  };
  CObjectCommitItems objectItems;
  CTransactionLocalSets(child.get())
      .CommitToParent(&objectItems, progress, reinterpret_cast<intptr_t>(&texts));
  // The index of a text's first appearance, or the size of the list when it is missing. The
  // comparisons below form a rising chain that ends below the size, so they also prove that all
  // four texts were reported.
  auto at = [&](const char* text) {
    return std::find(texts.begin(), texts.end(), text) - texts.begin();
  };
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "CAI-0");
  EXPECT_LT(at("CAI-0"), at("CAI-100"));
  EXPECT_LT(at("CAI-100"), at("Commit-TP1"));
  EXPECT_LT(at("Commit-TP1"), at("Commit-TP4"));
  EXPECT_LT(at("Commit-TP4"), static_cast<long>(texts.size()));
  EXPECT_EQ(texts.back(), "MR-01-100");
  for (uint16_t k = 0; k < kItemKinds; ++k) {
    SCOPED_TRACE(k);
    ItemPtr key = Make(items.get(), k, t.get());
    key->Decompress(0, forms[k].data(), static_cast<unsigned>(forms[k].size()));
    ItemPtr found = Make(items.get(), k, t.get());
    found->CopyKeyFrom(key->Tree(0), *key);
    ASSERT_EQ(found->PhysicalRetrieve(0), 1);
    EXPECT_TRUE(found->CompareTo(*key, 0));
  }
}

// A record set container as the chain sees it: the parent's records less
// those the child holds itself, plus the child's.
TEST_F(ItemsTest, MergeSetCombinesTheChainsCopiesOfARecordSetContainer) {
  CBContainer parent(t.get());
  parent.m_id = SCrpID(5);
  parent.m_partition = kPartTumblerSet;
  parent.m_hData = StoredSet(t.get(), {{1}, {2}, {3}});
  parent.Add(0);
  // This stream says which records the child holds itself: 2 and 4. The parent's {1, 2, 3} less
  // these is {1, 3}, and the child's own {4} makes {1, 3, 4}. Record 2 drops out because the child
  // holds it and its set does not name it.
  child->SetStream(kStreamUniverse, StoredSet(child.get(), {{2}, {4}}));
  CBContainer mine(child.get());
  mine.m_id = SCrpID(5);
  mine.m_partition = kPartTumblerSet;
  mine.m_hData = StoredSet(child.get(), {{4}});
  mine.Add(0);
  CBContainer found(child.get());
  found.m_id = SCrpID(5);
  ASSERT_EQ(found.Retrieve(0), 1);
  std::unique_ptr<CSmartSet> merged(found.MergeSet(child.get()));
  ASSERT_TRUE(merged);
  EXPECT_EQ(ReadForward(merged.get()), (Members{{1}, {3}, {4}}));
  // Merging goes through the older copies, but the item must still say it was found in the child.
  EXPECT_EQ(found.GetFoundIn(), child.get());
  // The parent's copy alone is its own set.
  CBContainer older(t.get());
  older.m_id = SCrpID(5);
  ASSERT_EQ(older.Retrieve(0), 1);
  // The merge starts at the transaction the copy was found in and goes to older ones. This copy
  // was found in the parent, so the child's records are not taken off even though the child is
  // passed as the target.
  std::unique_ptr<CSmartSet> alone(older.MergeSet(child.get()));
  EXPECT_EQ(ReadForward(alone.get()), (Members{{1}, {2}, {3}}));
}

// Committing a container whose parent copy lies further up the chain: a
// record set is copied, not merged, and a removal is copied as a removal so
// that the older copy stays hidden.
TEST_F(ItemsTest, ContainersWhoseCopyIsOlderThanTheParentAreCopiedAtCommit) {
  auto young = std::make_unique<CMemTransaction>(nullptr);
  young->SetParent(child.get());
  young->StartSubTransaction();
  CBContainer old(t.get());
  old.m_id = SCrpID(5);
  old.m_partition = kPartTumblerSet;
  old.m_hData = StoredSet(t.get(), {{1}, {2}});
  old.Add(0);
  CBContainer gone(t.get());
  gone.Construct(t.get(), SCrpID(6), kPartResource, "old", 3);
  gone.Add(0);
  CBContainer mine(young.get());
  mine.m_id = SCrpID(5);
  mine.m_partition = kPartTumblerSet;
  mine.m_hData = StoredSet(young.get(), {{4}});
  mine.Add(0);
  CBContainer removal(young.get());
  removal.m_id = SCrpID(6);
  removal.Remove(0);
  // The commit goes from `young` into `child`, which has no entry for either id; both older copies
  // are in `t`, one step further up.
  CCorpusItem::CommitAllItems(young.get(), nullptr, child.get(), nullptr, 0);
  CBContainer after(child.get());
  after.m_id = SCrpID(5);
  ASSERT_EQ(after.Retrieve(0), 1);
  EXPECT_EQ(after.GetFoundIn(), child.get());
  Set stored;
  stored.Construct(child.get(), &after.m_hData);
  // The stored set is {4}, not {1, 2, 4}: the copy in `t` stays apart, and `MergeSet` is what
  // combines the two for a reader.
  EXPECT_EQ(ReadForward(&stored), (Members{{4}}));
  CBContainer hidden(child.get());
  hidden.m_id = SCrpID(6);
  EXPECT_EQ(hidden.Retrieve(0), 0);
  // The removal is an entry in the child. Had the commit dropped it because the child had nothing
  // to remove, the look-up would have gone on to `t` and found "old" again.
  EXPECT_EQ(hidden.PhysicalRetrieve(0), 1);
  EXPECT_EQ(hidden.GetObjectStatusWord(), kStatusRemoved);
  hidden.SetOwner(t.get());
  EXPECT_EQ(hidden.Retrieve(0), 1);  // the older copy itself stays
}

TEST_F(ItemsTest, RecordSetContainersMergeIntoTheParentsOwnCopy) {
  // The parent's set less the records the child holds, plus the child's.
  CBContainer parent(t.get());
  parent.m_id = SCrpID(5);
  parent.m_partition = kPartTumblerSet;
  parent.m_hData = StoredSet(t.get(), {{1}, {2}, {3}});
  parent.Add(0);
  CBContainer mine(child.get());
  mine.m_id = SCrpID(5);
  mine.m_partition = kPartTumblerSet;
  mine.m_hData = StoredSet(child.get(), {{4}});
  mine.Add(0);
  // A container of other data is copied over the parent's.
  CBContainer data(t.get());
  data.Construct(t.get(), SCrpID(6), kPartResource, "old", 3);
  data.Add(0);
  CBContainer newer(child.get());
  newer.Construct(child.get(), SCrpID(6), kPartResource, "newer", 5);
  newer.Add(0);
  Set removed;
  const VHANDLE removedHandle = StoredSet(child.get(), {{2}});
  removed.Construct(child.get(), &removedHandle);
  // The records to take off come from the `removed` argument here: {1, 2, 3} less {2} plus {4}
  // gives {1, 3, 4}. Other data is not merged, so container 6 ends with the five bytes of "newer".
  CCorpusItem::CommitAllItems(child.get(), &removed, t.get(), nullptr, 0);
  CBContainer after(t.get());
  after.m_id = SCrpID(5);
  ASSERT_EQ(after.Retrieve(0), 1);
  EXPECT_EQ(after.GetFoundIn(), t.get());
  Set stored;
  stored.Construct(t.get(), &after.m_hData);
  EXPECT_EQ(ReadForward(&stored), (Members{{1}, {3}, {4}}));
  unsigned char bytes[8] = {};
  CBContainer copied(t.get());
  copied.m_id = SCrpID(6);
  ASSERT_EQ(copied.Retrieve(0), 1);
  CReadBlob blob;
  blob.Construct(t.get(), copied.m_hData, kPartResource);
  EXPECT_EQ(blob.Read(bytes, sizeof(bytes)), 5u);
}

}  // namespace
