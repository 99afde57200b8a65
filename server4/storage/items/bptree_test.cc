/*
 * Drives CBPlusTree and its iterators over a memory transaction and checks both their answers and
 * the pages they leave behind. The Tree fixture binds one tree to a name in the transaction; tests
 * change it through the tree's own calls, then read the root from the transaction and look into
 * page buffers through CAPageLock, CBPLeaf and CBPNode. Iterate builds on that fixture with a
 * filler and a walk for the iterator tests. Several tests write pages or leaf links by hand to
 * reach a full depth or a damaged state. They release their locks before the tree works on those
 * pages, and the tests that relink leaves put the links back afterwards.
 */
#include "server4/storage/items/bptree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server4/storage/items/bpiterator.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/values/compress.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using items_test::kNumberElements;
using items_test::kNumberTree;
using items_test::MemFixture;
using items_test::Number;
using items_test::NumberItem;

class Tree : public MemFixture {
 protected:
  // The base set-up must come first, because the tree is bound to the transaction `t` that belongs
  // to it.
  void SetUp() override {
    MemFixture::SetUp();
    tree.Construct(t.get(), kNumberTree.name);
  }
  bool Insert(uint32_t key, const std::string& text = "", uint16_t status = kStatusWritten) {
    NumberItem item = Number(key, text.c_str(), status);
    return tree.Insert(kNumberElements, &item) != 0;
  }
  // Page kinds and counts of the leaves, in chain order.
  std::vector<uint16_t> LeafCounts() {
    std::vector<uint16_t> counts;
    uint32_t leaf;
    uint16_t index;
    tree.SequenceFirst(&leaf, &index);
    while (leaf) {
      // The lock lives for one turn of the loop, so `Next` has to be read before the turn ends and
      // the page is given back. Leaf number 0 marks the end of the chain.
      CAPageLock lock;
      lock.Construct(t.get(), leaf, 0);
      CBPLeaf page(lock.Address(), leaf);
      counts.push_back(page.Count());
      leaf = page.Next();
    }
    return counts;
  }
  CBPlusTree tree;
};

TEST_F(Tree, FirstInsertMakesALeafRootUnderTheName) {
  EXPECT_EQ(t->GetAddress(kNumberTree.name), 0u);
  EXPECT_TRUE(Insert(5, "five"));
  const uint32_t root = t->GetAddress(kNumberTree.name);
  ASSERT_NE(root, 0u);
  CAPageLock lock;
  lock.Construct(t.get(), root, 0);
  CBPLeaf leaf(lock.Address(), root);
  EXPECT_EQ(leaf.Kind(), kBPLeafKind);
  EXPECT_EQ(leaf.Count(), 1);
  NumberItem item = Number(5, "five");
  const unsigned length = item.CompressedSize(kNumberElements);
  // An item costs its stored bytes and a 2-byte slot. A 10-byte item, for example, would leave
  // 4074 - 10 - 2 = 4062 bytes free.
  EXPECT_EQ(leaf.Free(), kBPEmptyFree - length - 2);
  EXPECT_EQ(leaf.Slot(0), kBPPageSize - length) << "item 0 ends at the page end";
  EXPECT_EQ(leaf.Prev(), 0u);
  EXPECT_EQ(leaf.Next(), 0u);
  EXPECT_EQ(tree.GetPages(), 1u);
}

TEST_F(Tree, ExistingKeyIsNotInsertedButUpdated) {
  Insert(5, "old", kStatusLive);
  EXPECT_FALSE(Insert(5, "new"));
  NumberItem got = Number(5);
  ASSERT_EQ(tree.Retrieve(kNumberElements, &got), 1);
  EXPECT_STREQ(got.text, "old");
  // The longer text makes the stored entry grow. It is the only one in its leaf, so it still fits
  // and `split` must change from -1 to 0.
  NumberItem update = Number(5, std::string(60, 'u').c_str());
  int split = -1;
  EXPECT_EQ(tree.Update(kNumberElements, &update, &split), kStatusLive);
  EXPECT_EQ(split, 0);
  ASSERT_EQ(tree.LogicalRetrieve(kNumberElements, &got), kStatusWritten);
  EXPECT_EQ(std::string(got.text), std::string(60, 'u'));
  NumberItem absent = Number(6);
  // Updating an absent key answers kStatusAbsent but still stores the item, which the next check
  // finds as written.
  EXPECT_EQ(tree.Update(kNumberElements, &absent, &split), kStatusAbsent);
  EXPECT_EQ(tree.LogicalExists(kNumberElements, &absent), kStatusWritten);
  NumberItem none = Number(7);
  EXPECT_EQ(tree.LogicalExists(kNumberElements, &none), kStatusAbsent);
  EXPECT_FALSE(tree.Exists(kNumberElements, &none));
}

TEST_F(Tree, AscendingInsertsNeverMoveItems) {
  const std::string text(40, 'a');
  for (uint32_t k = 0; k < 400; ++k) Insert(k, text);
  const std::vector<uint16_t> counts = LeafCounts();
  ASSERT_GT(counts.size(), 3u);
  // A split by appending leaves the older leaf whole and opens a leaf with
  // only the newest item: every leaf but the last is too full for one more.
  uint32_t leaf;
  uint16_t index;
  tree.SequenceFirst(&leaf, &index);
  for (size_t i = 0; i + 1 < counts.size(); ++i) {
    CAPageLock lock;
    lock.Construct(t.get(), leaf, 0);
    CBPLeaf page(lock.Address(), leaf);
    // The last item's length stands for that of the item that went to the next leaf, plus 2 bytes
    // for its slot. With 44-byte items a leaf takes 88 of them (88 * 46 = 4048) and keeps 26
    // bytes, fewer than the 46 that one more needs.
    EXPECT_LT(page.Free(), page.Length(page.Count() - 1) + 2u) << i;
    leaf = page.Next();
  }
  // GetPages counts leaves alone, so the node above them does not add to it.
  EXPECT_EQ(tree.GetPages(), counts.size());
  NumberItem probe = Number(0);
  for (uint32_t k = 0; k < 400; ++k) {
    probe.key = k;
    ASSERT_EQ(tree.Retrieve(kNumberElements, &probe), 1) << k;
  }
}

TEST_F(Tree, DeletingEveryItemFreesEveryPage) {
  const uint32_t before = PagesInUse();
  std::vector<uint32_t> keys;
  // 7919 and 3000 share no factor, so the product modulo 3000 gives each key from 0 to 2999
  // exactly once, in a scattered order: 0, 1919, 838 and so on.
  for (uint32_t k = 0; k < 3000; ++k) keys.push_back((k * 7919) % 3000);
  for (uint32_t k : keys) Insert(k, std::string(k % 50, 'x'));
  EXPECT_GT(PagesInUse(), before + 20);
  for (uint32_t k : keys) {
    NumberItem item = Number(k);
    ASSERT_EQ(tree.Delete(kNumberElements, &item), 1) << k;
    // The second delete of the same key must find nothing, which shows that the first one really
    // took the entry out.
    ASSERT_EQ(tree.Delete(kNumberElements, &item), 0);
  }
  // A tree without items has no root page: the name goes back to 0 instead of keeping an empty
  // leaf, and the page count returns to where it began.
  EXPECT_EQ(t->GetAddress(kNumberTree.name), 0u);
  EXPECT_EQ(PagesInUse(), before);
}

TEST_F(Tree, DeletePagesFreesTheWholeTree) {
  const uint32_t before = PagesInUse();
  for (uint32_t k = 0; k < 2000; ++k) Insert(k * 3, "y");
  uint32_t items = 0;
  std::vector<uint8_t> map(65536);
  // Nodes are marked 1 and leaves 1 | 2 = 3, so the two kinds can be counted apart. The map is
  // indexed by page number modulo 65536, and the count of leaves matches GetPages only while no
  // two pages share a slot.
  tree.GetPageUsage(map.data(), 1, 2, &items);
  EXPECT_EQ(items, 2000u);
  EXPECT_GT(std::count(map.begin(), map.end(), 1), 0) << "nodes";
  EXPECT_EQ(static_cast<uint32_t>(std::count(map.begin(), map.end(), 3)), tree.GetPages());
  tree.DeletePages();
  EXPECT_EQ(t->GetAddress(kNumberTree.name), 0u);
  EXPECT_EQ(PagesInUse(), before);
}

TEST_F(Tree, KeyEqualToASeparatorIsFoundRightOfIt) {
  for (uint32_t k = 0; k < 300; ++k) Insert(k, std::string(50, 'k'));
  const uint32_t root = t->GetAddress(kNumberTree.name);
  CAPageLock lock;
  lock.Construct(t.get(), root, 0);
  CBPNode node(lock.Address(), root);
  // 300 items with 50 characters each are too many for one leaf, so the root has to be a node by
  // now; the separator is read from it.
  ASSERT_EQ(node.Kind(), kBPNodeKind);
  ASSERT_GE(node.Count(), 2);
  NumberItem sepKey;
  sepKey.SetNull(kNumberElements);
  // A separator has the stored form of an item, so it can be decompressed like one. Only its key
  // is used.
  sepKey.Decompress(kNumberTree, node.Sep(0), node.SepLength(0));
  NumberItem probe = Number(sepKey.key);
  // The mask puts just the key field into the key buffer, which is what Find searches with.
  tree.SetKey(kNumberElements, &probe, kElementKey);
  uint32_t leaf;
  uint16_t index;
  EXPECT_EQ(tree.Find(&leaf, &index), 0);
  // Separator 0 is the first key under child 1, so an equal key must go right. Going left would
  // end in child 0, behind its last item, and miss the entry.
  EXPECT_EQ(leaf, node.Child(1));
  EXPECT_EQ(index, 0);
}

TEST_F(Tree, SplitsMakeRoomForItemsOfVeryDifferentLengths) {
  // Big and small items in a shuffled order force splits where the middle
  // of the bytes does not leave the new item room.
  for (uint32_t k = 0; k < 600; ++k) {
    // 37 and 600 share no factor, so each key comes exactly once: 0, 37, 74 and so on.
    const uint32_t key = (k * 37) % 600;
    // A third of the items carry 63 characters and the rest one, so half of a leaf's bytes and
    // half of its items can be far apart.
    Insert(key, std::string(key % 3 == 0 ? 63 : 1, 'z'));
  }
  NumberItem probe = Number(0);
  for (uint32_t k = 0; k < 600; ++k) {
    probe.key = k;
    ASSERT_EQ(tree.Retrieve(kNumberElements, &probe), 1) << k;
  }
}

TEST_F(Tree, OversizedItemsAndDamagedPagesAreRefused) {
  struct Big : CBItem {
    char text[2000];
  } big;
  const ELEMENTDESCRIPTOR bigElements[] = {{kElemString | kElementKey, ARBOR_FIELD_OFFSET(Big, text), 2000, 0}, {}};
  big.SetNull(bigElements);
  // 1500 characters are beyond the 1024 bytes of the key buffer, so the item must be refused
  // although its field could hold it.
  std::memset(big.text, 'b', 1500);
  big.text[1500] = 0;
  EXPECT_EQ(Raised([&] { tree.Insert(bigElements, &big); }).GetType(), 1);

  Insert(1);
  PAGEHANDLE h{};
  h.pageNumber = t->GetAddress(kNumberTree.name);
  t->GetPage(1, &h);
  // Offset 8 holds the item count. 3000 slots would run to byte 20 + 2 * 3000 = 6020, past the end
  // of the 4096-byte page, so the count cannot be true.
  CBPLeaf(h.pAddress, h.pageNumber).Set16(8, 3000);
  t->ReleasePage(&h);
  NumberItem probe = Number(1);
  EXPECT_EQ(Raised([&] { tree.Retrieve(kNumberElements, &probe); }).GetType(), 1);
}

TEST_F(Tree, LeafItemsLongerThanTheKeyBufferAreDamage) {
  // No tree writes an item above 1024 bytes; a leaf that holds one is
  // damaged, and nothing may copy its key into the key buffer.
  struct Big : CBItem {
    char text[2000];
  } big;
  const ELEMENTDESCRIPTOR bigElements[] = {
      {kElemString | kElementKey, ARBOR_FIELD_OFFSET(Big, text), 2000, 0}, {}};
  big.SetNull(bigElements);
  std::strcpy(big.text, "a");
  // This ordinary insert makes the root leaf that is overwritten below, and gives the tree the
  // descriptor that is checked at the end.
  ASSERT_TRUE(tree.Insert(bigElements, &big));
  const uint32_t root = t->GetAddress(kNumberTree.name);
  // The form is a status byte, 1988 letters and a closing zero. Its 1990 bytes and a slot fit into
  // the 4074 free bytes of an empty leaf, so the page's space adds up and only the item's length
  // is wrong.
  std::vector<uint8_t> form(1990, 'z');
  form[0] = kStatusWritten;
  form.back() = 0;
  PAGEHANDLE h{};
  h.pageNumber = root;
  t->GetPage(1, &h);
  CBPLeaf leaf(h.pAddress, root);
  // Init drops the item stored above. Writing through CBPLeaf goes round the length limit that the
  // tree's own Insert applies.
  leaf.Init();
  leaf.Insert(0, form.data(), static_cast<unsigned>(form.size()));
  t->ReleasePage(&h);

  std::strcpy(big.text, "zz");
  EXPECT_EQ(Raised([&] { tree.Retrieve(bigElements, &big); }).GetType(), 1);
  EXPECT_EQ(Raised([&] { tree.DeleteLeaf(root); }).GetType(), 1);
  EXPECT_EQ(tree.Descriptor(), bigElements);
  EXPECT_EQ(t->GetAddress(kNumberTree.name), root) << "the damaged leaf stays";
}

// A node whose children all lead to `child`, so that every key goes down to
// it; with 300 children it has no room for one more separator.
void WriteNode(CBPNode& node, uint32_t child, unsigned children) {
  node.Init();
  unsigned offset = kBPPageSize, used = 0;
  for (unsigned k = 0; k < children; ++k) {
    if (k + 1 < children) {
      // The first byte is the status that leads a stored form; the key follows it.
      uint8_t sep[8] = {kStatusRemoved};
      const unsigned n = 1 + _Compress(1000 + k, sep + 1);  // above every key in the leaf
      // Separators are laid from the page end downwards: separator 0 ends at 4096 and each later
      // one ends where the one before it starts.
      offset -= n;
      used += n;
      std::memcpy(node.Bytes() + offset, sep, n);
    }
    node.SetChild(k, child);
    // The last child has no separator of its own. Its entry repeats the previous offset, which
    // reads as a length of 0.
    node.Set16(kBPNodeHeader + 4 + 8 * k, static_cast<uint16_t>(offset));
  }
  node.Set16(8, static_cast<uint16_t>(children));
  // Each child costs 8 bytes besides the separators. With 300 children and 3-byte separators, 4074
  // - 2400 - 897 = 777 bytes stay free, fewer than the 1032 for the longest separator and its
  // entry.
  node.Set16(10, static_cast<uint16_t>(kBPEmptyFree - 8 * children - used));
  // Checking here makes a mistake in the hand-made page fail at once, instead of looking like a
  // result of the update under test.
  node.Check();
}

TEST_F(Tree, UpdateThatCannotSplitAtFullDepthLeavesTheTreeAsItWas) {
  // Levels count from the root at 0, and a level is full when its number is at least `fullFrom`. A
  // leaf split sends a separator upwards through full nodes until one has room. With 5, levels 9
  // to 5 split and level 4 takes it; with 1, the root takes it; with 0, the root would have to
  // split as well and need an eleventh level, one more than a path can hold.
  const struct {
    const char* name;
    unsigned fullFrom;  // levels below this one are full
    bool refused;
  } cases[] = {
      {"every node full", 0, true},
      {"the root has room", 1, false},
      {"a middle node has room", 5, false},
  };
  const std::string longText(63, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.DeletePages();
    // Key 5 short, the others long, until the leaf cannot take key 5 grown
    // to its long form.
    ASSERT_TRUE(Insert(5));
    const uint32_t leaf = t->GetAddress(kNumberTree.name);
    const unsigned shortLength = Number(5).CompressedSize(kNumberElements);
    const unsigned longLength = Number(5, longText.c_str()).CompressedSize(kNumberElements);
    for (uint32_t key = 6;; ++key) {
      CAPageLock lock;
      lock.Construct(t.get(), leaf, 0);
      const unsigned free = CBPLeaf(lock.Address(), leaf).Free();
      // Growing key 5 needs only the difference of the two lengths, as its slot exists already.
      // For forms of 4 and 67 bytes that is 63, so filling goes on until fewer than 63 bytes are
      // free.
      if (free < longLength - shortLength) break;
      // The insert below changes this same leaf, so the test gives it back first.
      lock.Release();
      // Item length = text + 4 for these small keys.
      const unsigned length = std::min(longLength, free - 2);
      ASSERT_TRUE(Insert(key, std::string(length - 4, 'o')));
      ASSERT_EQ(t->GetAddress(kNumberTree.name), leaf) << "no split while filling";
    }
    // Ten node levels above the leaf, the most a path holds; levels from
    // `fullFrom` down (0 is the root) have no room for a separator.
    uint32_t below = leaf;
    // The nodes are built from the bottom up, since each needs the page number of the one below.
    // The last one built, level 0, becomes the root.
    for (int level = static_cast<int>(kBPMaxPath) - 1; level >= 0; --level) {
      CAPageLock lock;
      lock.Construct(t.get());
      CBPNode node(lock.Address(), lock.Page());
      WriteNode(node, below, static_cast<unsigned>(level) >= c.fullFrom ? 300 : 2);
      ASSERT_EQ(static_cast<unsigned>(level) >= c.fullFrom, node.Free() < kBPKeyBuffer + 8);
      below = lock.Page();
    }
    t->SetAddress(kNumberTree.name, below);
    std::vector<uint8_t> before;
    {
      CAPageLock lock;
      lock.Construct(t.get(), leaf, 0);
      // The whole page is copied, so that even a change which leaves the items readable would be
      // noticed.
      before.assign(lock.Address(), lock.Address() + kBPPageSize);
    }

    NumberItem grown = Number(5, longText.c_str(), kStatusLive);
    int split = -1;
    // An exception of type 0 means that nothing was raised, which is what the cases with room
    // expect.
    const CException e = Raised([&] { tree.Update(kNumberElements, &grown, &split); });
    NumberItem got = Number(5);
    if (c.refused) {
      EXPECT_EQ(e.GetType(), 1);
      EXPECT_EQ(t->GetAddress(kNumberTree.name), below);
      CAPageLock lock;
      lock.Construct(t.get(), leaf, 0);
      EXPECT_EQ(std::vector<uint8_t>(lock.Address(), lock.Address() + kBPPageSize), before)
          << "the leaf is untouched";
      lock.Release();
      ASSERT_EQ(tree.Retrieve(kNumberElements, &got), 1) << "the old entry is still there";
      // The empty text is the short form from before. An update that took the old entry out before
      // finding that it could not split would fail here.
      EXPECT_STREQ(got.text, "");
    } else {
      EXPECT_EQ(e.GetType(), 0);
      EXPECT_EQ(split, 1);
      ASSERT_EQ(tree.Retrieve(kNumberElements, &got), 1);
      EXPECT_EQ(std::string(got.text), longText);
    }
    // The hand-made nodes share their children; drop them without a walk.
    t->SetAddress(kNumberTree.name, 0);
  }
}

// After inserts in key order a tree looks at its right edge first; keys
// that do not come after the last one still go to their places.
TEST_F(Tree, InsertsAfterAppendsFindTheirPlaces) {
  // The even keys from 0 to 2998 go in ascending order, which leaves the tree expecting another
  // append when the cases begin.
  for (uint32_t k = 0; k < 3000; k += 2) ASSERT_TRUE(Insert(k));
  const struct {
    uint32_t key;
    bool inserted;
  } cases[] = {{2998, false}, {3000, true}, {1501, true}, {3002, true}, {3002, false},
               {1, true},     {0, false},   {2999, true}, {3004, true}};
  std::vector<uint32_t> expected;
  for (uint32_t k = 0; k < 3000; k += 2) expected.push_back(k);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Insert(c.key), c.inserted);
    // Inserting at the lower bound keeps `expected` sorted, so it can be compared directly with
    // the walk.
    if (c.inserted) expected.insert(std::lower_bound(expected.begin(), expected.end(), c.key), c.key);
  }
  std::vector<uint32_t> walked;
  NumberItem item;
  item.SetNull(kNumberElements);
  CBPIterator it;
  it.Construct(&tree, kNumberElements, &item, 1, kSeqFirst);
  for (; !it.PastLast(); ++it) walked.push_back(static_cast<NumberItem*>(it.Current())->key);
  EXPECT_EQ(walked, expected);
  for (uint32_t k : expected) {
    NumberItem probe = Number(k);
    EXPECT_TRUE(tree.Retrieve(kNumberElements, &probe)) << k;
  }
}

// Adds a filler that leaves gaps between keys and a walk that collects keys in the order visited,
// in either direction.
class Iterate : public Tree {
 protected:
  // Keys 0..n-1; removed entries where `removed` says so.
  void Fill(uint32_t n, bool (*removed)(uint32_t)) {
    // Entry k gets the key 2k, so Fill(3, ...) stores 0, 2 and 4 and odd keys are always absent.
    // `removed` is asked about the key, not about k.
    for (uint32_t k = 0; k < n; ++k) Insert(k * 2, "", removed(k * 2) ? kStatusRemoved : kStatusLive);
  }
  std::vector<uint32_t> Walk(int all, bool backward) {
    std::vector<uint32_t> keys;
    NumberItem item;
    item.SetNull(kNumberElements);
    CBPIterator it;
    it.Construct(&tree, kNumberElements, &item, all, backward ? kSeqLast : kSeqFirst);
    // The end is tested before each read, so an empty tree gives an empty list. A nonzero `all`
    // shows removed entries too.
    while (!(backward ? it.PastFirst() : it.PastLast())) {
      keys.push_back(static_cast<NumberItem*>(it.Current())->key);
      if (backward) {
        --it;
      } else {
        ++it;
      }
    }
    return keys;
  }
};

TEST_F(Iterate, StepsOverRemovedEntriesUnlessAllAreShown) {
  // The removed entries form a run at each end and single gaps between: 0 to 8, the multiples of
  // 6, and 992 to 998. As 990 is a multiple of 6, the live keys run from 10 to 988, and both
  // directions must step over several entries at once.
  Fill(500, [](uint32_t k) { return k < 10 || k % 6 == 0 || k > 990; });
  std::vector<uint32_t> live;
  for (uint32_t k = 0; k < 1000; k += 2) {
    if (!(k < 10 || k % 6 == 0 || k > 990)) live.push_back(k);
  }
  EXPECT_EQ(Walk(0, false), live);
  EXPECT_EQ(Walk(0, true), std::vector<uint32_t>(live.rbegin(), live.rend()));
  EXPECT_EQ(Walk(1, false).size(), 500u);
  EXPECT_EQ(Walk(1, false).front(), 0u);
}

TEST_F(Iterate, EndsTurnAroundAndEmptyTreesGiveTheEndStates) {
  NumberItem item;
  item.SetNull(kNumberElements);
  CBPIterator empty;
  empty.Construct(&tree, kNumberElements, &item, 0, kSeqFirst);
  // With no entry to stand on, the iterator takes the end state in its direction of travel: after
  // the last when started at the first, before the first when sent to the last.
  EXPECT_EQ(empty.State(), CBPIterator::kAfterLast);
  empty.ToLast();
  EXPECT_EQ(empty.State(), CBPIterator::kBeforeFirst);
  EXPECT_EQ(empty.Current(), nullptr);

  Fill(3, [](uint32_t) { return false; });
  CBPIterator it;
  it.Construct(&tree, kNumberElements, &item, 0, kSeqFirst);
  --it;
  EXPECT_TRUE(it.PastFirst());
  // A step back from the first entry leaves it just outside, so one step forward returns to key 0
  // and does not skip to 2.
  ++it;
  EXPECT_EQ(static_cast<NumberItem*>(it.Current())->key, 0u);
  it.ToLast();
  ++it;
  EXPECT_TRUE(it.PastLast());
  --it;
  EXPECT_EQ(static_cast<NumberItem*>(it.Current())->key, 4u);
}

TEST_F(Iterate, SkipToStandsAtOrBesideTheKey) {
  Fill(300, [](uint32_t k) { return k == 100; });
  NumberItem item;
  item.SetNull(kNumberElements);
  CBPIterator it;
  it.Construct(&tree, kNumberElements, &item, 0, kSeqFirst);
  const struct {
    uint32_t key;
    int backward;
    int found;
    int64_t lands;  // -1: off the end
  } cases[] = {
      {50, 0, 1, 50},  {51, 0, 0, 52},   {51, 1, 0, 50},  {100, 0, 0, 102},
      {100, 1, 0, 98}, {599, 0, 0, -1},  {0, 1, 1, 0},    {1000, 1, 0, 598},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + (c.backward ? " back" : " forward"));
    NumberItem target = Number(c.key);
    // One iterator serves all cases, so a skip must also work from wherever the last one ended,
    // including past the last entry.
    EXPECT_EQ(it.SkipTo(&target, c.backward), c.found);
    if (c.lands < 0) {
      EXPECT_TRUE(it.PastLast());
    } else {
      ASSERT_NE(it.Current(), nullptr);
      EXPECT_EQ(static_cast<NumberItem*>(it.Current())->key, static_cast<uint32_t>(c.lands));
      // The sign is that of the entry against the target: 52 against 51 gives 1, and 50 against 51
      // gives -1.
      EXPECT_EQ(it.CompareWithObject(&target), c.found ? 0 : (c.lands > c.key ? 1 : -1));
    }
  }
}

TEST_F(Iterate, ConstructingAtAKeyAnswersTheNegatedSearch) {
  NumberItem item;
  item.SetNull(kNumberElements);
  NumberItem target = Number(7);
  CBPIterator empty;
  // Find answers 1 for an empty tree, and Construct returns the negated answer, -1.
  EXPECT_EQ(empty.Construct(&tree, kNumberElements, &target, 0, kSeqAtKey), -1) << "empty tree";
  empty.Reset();
  Fill(300, [](uint32_t k) { return k == 100; });
  const struct {
    uint32_t key;
    int expected;
  } cases[] = {{50, 0}, {100, 0}, {1000, -1}};  // 100 is there, though removed
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    NumberItem at = Number(c.key);
    CBPIterator it;
    EXPECT_EQ(it.Construct(&tree, kNumberElements, &at, 0, kSeqAtKey), c.expected);
  }
}

TEST_F(Iterate, DistancesCompareTwoPositions) {
  Fill(10, [](uint32_t) { return false; });
  NumberItem a, b;
  a.SetNull(kNumberElements);
  b.SetNull(kNumberElements);
  CBPIterator x, y;
  x.Construct(&tree, kNumberElements, &a, 0, kSeqFirst);
  y.Construct(&tree, kNumberElements, &b, 0, kSeqLast);
  // Between two entries only the sign of the distance is checked: x stands on key 0 and y on key
  // 18.
  EXPECT_LT(x - y, 0);
  EXPECT_GT(y - x, 0);
  ++y;
  EXPECT_EQ(x - y, -1) << "on an entry against one after the last";
  x.ToLast();
  ++x;
  EXPECT_EQ(x - y, 0) << "both after the last";
  CBPIterator z;
  // Assignment must carry the position over, including the state after the last entry that y is
  // in.
  z = y;
  EXPECT_EQ(z - y, 0);
}

TEST_F(Iterate, DestructiveWalkEmptiesTheTree) {
  const uint32_t before = PagesInUse();
  Fill(3000, [](uint32_t k) { return k % 10 == 0; });
  NumberItem item;
  item.SetNull(kNumberElements);
  // `seen` also gives the key expected next. Removed entries, every fifth one here, must be
  // visited as well, or the keys would fall out of step.
  uint32_t seen = 0;
  {
    // The iterator's scope ends before the root and the page count are checked, so both are read
    // after its destructor has run.
    CBPDestructiveIterator it;
    it.Construct(&tree, kNumberElements, &item);
    for (; !it.PastLast(); ++it) {
      ASSERT_EQ(static_cast<NumberItem*>(it.Current())->key, seen * 2);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 3000u);
  EXPECT_EQ(t->GetAddress(kNumberTree.name), 0u);
  EXPECT_EQ(PagesInUse(), before);
}

// Leaf chains as a damaged file may hold them, every page sound on its own:
// a walk that reaches a leaf not linking back, or comes round to a leaf it
// has passed, raises instead of walking for ever. A sound chain with an
// empty leaf in it is walked in full.
TEST_F(Iterate, LeafChainsThatDoNotHoldTogetherAreDamage) {
  constexpr uint16_t kChainPlace = 4211;
  struct Links {
    uint32_t aNext, ePrev, eNext, bPrev;  // 'A', 'E', 'B' and 0 stand for the leaves
  };
  // The links are given as A's next, E's previous, E's next and B's previous. The sound chain is
  // A, E, B both ways. With B, A, B, E a forward walk goes from A to B, but B names E as its
  // previous leaf; a backward walk goes from B to E and on to A, but A names B as its next.
  const struct {
    const char* name;
    Links links;
    bool backward;
    int place;  // 0: the walk shows every entry
  } cases[] = {
      {"empty leaf between, sound", {'E', 'A', 'B', 'E'}, false, 0},
      {"empty leaf between, sound, backward", {'E', 'A', 'B', 'E'}, true, 0},
      {"empty leaf whose next is itself", {'E', 'A', 'E', 'A'}, false, kChainPlace},
      {"empty leaf whose previous is itself", {'B', 'E', 'B', 'E'}, true, kChainPlace},
      {"next leaf links back elsewhere", {'B', 'A', 'B', 'E'}, false, kChainPlace},
      {"previous leaf links on elsewhere", {'B', 'A', 'B', 'E'}, true, kChainPlace},
      {"empty leaf leads back to the start", {'E', 'A', 'A', 'E'}, false, kChainPlace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.DeletePages();
    Fill(2000, [](uint32_t) { return false; });
    uint32_t a;
    uint16_t index;
    tree.SequenceFirst(&a, &index);
    CAPageLock aLock, eLock, bLock;
    aLock.Construct(t.get(), a, 1);
    CBPLeaf first(aLock.Address(), a);
    const uint32_t b = first.Next();
    // The tree must have at least two leaves, or there is no B to link to.
    ASSERT_NE(b, 0u);
    bLock.Construct(t.get(), b, 1);
    eLock.Construct(t.get());
    CBPLeaf empty(eLock.Address(), eLock.Page());
    empty.Init();
    const uint32_t e = eLock.Page();
    // A letter becomes the page number of its leaf; anything else becomes 0, no neighbour.
    auto page = [&](uint32_t name) { return name == 'A' ? a : name == 'B' ? b : name == 'E' ? e : 0; };
    first.SetNext(page(c.links.aNext));
    empty.SetPrev(page(c.links.ePrev));
    empty.SetNext(page(c.links.eNext));
    CBPLeaf(bLock.Address(), b).SetPrev(page(c.links.bPrev));
    // All three pages are given back before the walk, which has to take them itself.
    aLock.Release();
    bLock.Release();
    eLock.Release();
    std::vector<uint32_t> keys;
    // When the walk raises, `keys` stays empty, so its size is checked only for the sound chains.
    EXPECT_EQ(arbortest::RaisedAt([&] { keys = Walk(1, c.backward); }), c.place);
    if (c.place == 0) {
      EXPECT_EQ(keys.size(), 2000u);
    }
    // The hand-made leaf is not the tree's: let it go with the chain as it was.
    aLock.Construct(t.get(), a, 1);
    // A and B must name each other again before E is deleted; otherwise a link in the tree would
    // lead to a freed page when the next case deletes the pages.
    CBPLeaf(aLock.Address(), a).SetNext(b);
    aLock.Release();
    bLock.Construct(t.get(), b, 1);
    CBPLeaf(bLock.Address(), b).SetPrev(a);
    bLock.Release();
    eLock.Construct(t.get(), e, 1);
    eLock.Delete();
  }
}

// The first two leaves made to name each other as both neighbours link back
// at every step, so only the order of their keys gives the loop away: a walk
// from the first entry raises instead of coming round for ever.
TEST_F(Iterate, LeavesLinkedInACircleAreDamage) {
  constexpr uint16_t kChainPlace = 4211;
  {
    tree.DeletePages();
    Fill(2000, [](uint32_t) { return false; });
    uint32_t a;
    uint16_t index;
    tree.SequenceFirst(&a, &index);
    CAPageLock aLock, bLock;
    aLock.Construct(t.get(), a, 1);
    const uint32_t b = CBPLeaf(aLock.Address(), a).Next();
    ASSERT_NE(b, 0u);
    bLock.Construct(t.get(), b, 1);
    // B's real next leaf is remembered, as the circle overwrites the only link to it.
    const uint32_t afterB = CBPLeaf(bLock.Address(), b).Next();
    // A already names B as next and B names A as previous. These two writes close the circle: A,
    // B, A and so on, each link answered by its neighbour.
    CBPLeaf(aLock.Address(), a).SetPrev(b);
    CBPLeaf(bLock.Address(), b).SetNext(a);
    aLock.Release();
    bLock.Release();
    // The walk is cut short where it has plainly come round.
    size_t steps = 0;
    EXPECT_EQ(arbortest::RaisedAt([&] {
                NumberItem item;
                item.SetNull(kNumberElements);
                CBPIterator it;
                it.Construct(&tree, kNumberElements, &item, 1, kSeqFirst);
                while (!it.PastLast() && ++steps < 10000) ++it;
              }),
              kChainPlace);
    EXPECT_LT(steps, 10000u);
    aLock.Construct(t.get(), a, 1);
    // A is the first leaf of the tree, so its previous link goes back to 0.
    CBPLeaf(aLock.Address(), a).SetPrev(0);
    aLock.Release();
    bLock.Construct(t.get(), b, 1);
    CBPLeaf(bLock.Address(), b).SetNext(afterB);
    bLock.Release();
  }
}

}  // namespace
