// The B+ tree engine: inserts, deletes, walks and bulk builds against a
// model, the shapes of splits and deletions, and trees written through a
// page file read back by the independent fixture writer's tree reader.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server3/fixture/btree.h"
#include "server3/fixture/items.h"
#include "server3/storage/btree.h"
#include "server3/storage/memtransaction.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

// The fields as Term fills them: a number, a text and a handle, closed by a zero letter. The
// handle takes no part in comparisons, so a probe built without one still matches a stored item
// that has one.
const TreeItemDef kTerm[] = {{'L'}, {'N'}, {'i'}, {0}};

TreeItem Term(int32_t field, const std::string& text, uint32_t set = 0) {
  TreeItem t(kTerm);
  t.field(0).number = field;
  t.field(1).text = text;
  if (set) t.field(2).handle = {set, 1};
  return t;
}

// The handle is left out, so items that compare equal give equal strings.
std::string Key(const TreeItem& t) {
  return std::to_string(t.field(0).number) + ":" + t.field(1).text;
}

// The keys of a tree in key order, walked by the checking reader (which
// refuses a leaf chain that does not follow the leaves).
std::vector<std::string> Walked(Transaction& t, uint32_t root) {
  std::vector<std::string> out;
  // A root of 0 makes Walk return without a visit, so an empty tree gives an empty list.
  TreeReader(t).Walk(root, [&](const uint8_t* b, size_t n) {
    TreeItem item(kTerm);
    item.readBlob(b, n);
    out.push_back(Key(item));
    return true;
  });
  return out;
}

// Node pages with a single child, and the depth of every leaf.
void Shape(Transaction& t, uint32_t page, unsigned depth, size_t* single,
           std::set<unsigned>* depths) {
  PageHandle h;
  h.page = page;
  t.getPage(0, h);
  const TreePage p = ParseTreePage(h.data, page);
  // The parsed page holds its own copies of the child numbers, so the page can go back before the
  // recursion and one page at most is held at a time.
  t.releasePage(h);
  if (p.type == kPageLeaf) {
    depths->insert(depth);
    return;
  }
  if (p.children.size() == 1) ++*single;
  for (uint32_t c : p.children) Shape(t, c, depth + 1, single, depths);
}

// Members are built in the order they stand here: the folder has to exist before `started` takes
// it. A root of 0 is an empty tree, which the first Insert replaces with a leaf's page.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override { t.startSub(); }
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  MemTransaction t;
  uint32_t root = 0;
};

TEST_F(Tree, RandomInsertsAndDeletesMatchAModel) {
  std::mt19937 rng(2026);
  // Keys are drawn with repeats, so the model has to keep equal ones, as the tree does.
  std::multimap<std::pair<int32_t, std::string>, int> model;
  BPlusTree tree(&root, &t);
  // Long texts make a tree of several levels from a few thousand items.
  auto text = [&](uint32_t k) {
    // k alone decides the text: 40 to 189 equal letters, then its digits. For k = 27 that is 67
    // times b followed by 27. Drawing the same k again therefore gives an equal key.
    return std::string(40 + k % 150, static_cast<char>('a' + k % 26)) + std::to_string(k);
  };
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 1500; ++i) {
      const uint32_t k = rng() % 3000;
      tree.Insert(Term(static_cast<int32_t>(k % 3), text(k)));
      model.emplace(std::make_pair(static_cast<int32_t>(k % 3), text(k)), 0);
    }
    // Fewer deletions than insertions a round let the tree grow from round to round. The keys come
    // from the same 3000, so some are absent and Delete has to answer 0 for them.
    for (int i = 0; i < 1200; ++i) {
      const uint32_t k = rng() % 3000;
      const auto it = model.find({static_cast<int32_t>(k % 3), text(k)});
      EXPECT_EQ(tree.Delete(Term(static_cast<int32_t>(k % 3), text(k))), it != model.end() ? 1 : 0);
      // One of the equal entries goes, as Delete takes out one item a call.
      if (it != model.end()) model.erase(it);
    }
    std::vector<std::string> expected;
    for (const auto& [k, v] : model) expected.push_back(std::to_string(k.first) + ":" + k.second);
    ASSERT_EQ(Walked(t, root), expected) << "round " << round;
    size_t single = 0;
    std::set<unsigned> depths;
    // Page 0 is no page, so an emptied tree must not be handed to Shape.
    if (root) Shape(t, root, 0, &single, &depths);
    // NodeDelete puts the remaining child in place of a node that falls to one, so deletions leave
    // no such node behind.
    EXPECT_EQ(single, 0u);
    for (const auto& [k, v] : model) {
      TreeItem probe = Term(k.first, k.second);
      ASSERT_EQ(tree.Find(probe), 1);
      EXPECT_EQ(tree.Test(probe), 1);
    }
  }
  // Deleting everything empties the tree and frees its pages.
  for (const auto& [k, v] : model) ASSERT_EQ(tree.Delete(Term(k.first, k.second)), 1);
  // Deleting the last item drops the last leaf and writes 0 back through the pointer the tree was
  // given.
  EXPECT_EQ(root, 0u);
  EXPECT_EQ(tree.Delete(Term(0, "x")), 0);
}

TEST_F(Tree, AnEmptyTreeGrowsALeafRootAndShrinksBackToNothing) {
  BPlusTree tree(&root, &t);
  TreeItem a = Term(1, "a");
  EXPECT_EQ(tree.Find(a), 0);
  uint32_t leaf = 0;
  uint16_t index = 0;
  // The two forms of Find answer differently: the one above says 0 for not found, while this one
  // gives the sign of the last comparison, which is 1 when there is no root, and leaves leaf and
  // index alone.
  EXPECT_EQ(tree.Find(a, &leaf, &index), 1);
  tree.Insert(a);
  ASSERT_NE(root, 0u);
  PageHandle h;
  h.page = root;
  t.getPage(0, h);
  EXPECT_EQ(DecodeFixed16(h.data + 6), kPageLeaf);
  EXPECT_EQ(DecodeFixed16(h.data + kTreeCount), 1);
  // A leaf has 4074 bytes for items and offsets; one item takes its own size and 2 bytes of
  // offset.
  EXPECT_EQ(DecodeFixed16(h.data + kTreeFree), 4074 - 2 - a.sizeBlob());
  t.releasePage(h);
  EXPECT_EQ(tree.Delete(a), 1);
  EXPECT_EQ(root, 0u);
}

TEST_F(Tree, EqualKeysAreKeptSideBySide) {
  BPlusTree tree(&root, &t);
  // 400 items with texts of 100 letters outgrow one leaf, so the run of equal keys crosses
  // separators that equal the key itself.
  for (uint32_t set = 1; set <= 400; ++set) tree.Insert(Term(1, std::string(100, 'k'), set));
  tree.Insert(Term(0, "before"));
  tree.Insert(Term(2, "after"));
  const auto walked = Walked(t, root);
  ASSERT_EQ(walked.size(), 402u);
  EXPECT_EQ(walked.front(), "0:before");
  EXPECT_EQ(walked.back(), "2:after");
  TreeItem found = Term(1, std::string(100, 'k'));
  EXPECT_EQ(tree.Find(found), 1);
  // The probe went in without a handle; one is there now because Find reads the stored item into
  // it.
  EXPECT_NE(found.field(2).handle, VHandle{});
  // Each call removes one item of the run. When the leaf a descent reaches holds no more of them,
  // Locate has to step to the leaves before it, and a leaf that empties has to be found again
  // among the nodes.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(tree.Delete(Term(1, std::string(100, 'k'))), 1);
  EXPECT_EQ(Walked(t, root), (std::vector<std::string>{"0:before", "2:after"}));
}

TEST_F(Tree, AppendingStartsANewLeafAndAMiddleSplitHalvesTheBytes) {
  BPlusTree tree(&root, &t);
  // 100 items of 40 bytes fill a leaf (42 each with its offset).
  const std::string pad(36, 'x');
  int n = 0;
  while (true) {
    // Counting from 100 keeps three digits, so the order of the texts is the order of insertion
    // and each item is an append.
    tree.Insert(Term(0, pad + std::to_string(100 + n)));
    ++n;
    PageHandle h;
    h.page = root;
    t.getPage(0, h);
    const uint16_t type = DecodeFixed16(h.data + 6);
    t.releasePage(h);
    // The root turns from a leaf into a node at the first split, so n counts the items up to and
    // including the one that caused it.
    if (type == kPageNode) break;
  }
  BPlusTree::Leaf first = tree.LoadLeaf(Walked(t, root).empty() ? 0 : [&] {
    uint32_t leaf = 0;
    uint16_t index = 0;
    tree.SequenceFirst(&leaf, &index);
    return leaf;
  }());
  BPlusTree::Leaf second = tree.LoadLeaf(first.next);
  // The n-th item did not fit and opened the second leaf alone, leaving n - 1 in the first.
  EXPECT_EQ(first.items.size(), static_cast<size_t>(n - 1));
  EXPECT_EQ(second.items.size(), 1u);  // the full leaf stays as it is
  EXPECT_EQ(second.prev, first.page);
  // An item inside the full leaf splits it by halving its item bytes.
  tree.Insert(Term(0, pad + "100a"));
  BPlusTree::Leaf left = tree.LoadLeaf(first.page);
  BPlusTree::Leaf middle = tree.LoadLeaf(left.next);
  EXPECT_EQ(left.items.size() + middle.items.size(), static_cast<size_t>(n));
  EXPECT_NEAR(static_cast<double>(left.items.size()), n / 2.0, 1.0);
  // The new half stands between the old leaf and its former neighbour, and the links are checked
  // in both directions.
  EXPECT_EQ(middle.next, second.page);
  EXPECT_EQ(tree.LoadLeaf(second.page).prev, middle.page);
}

TEST_F(Tree, ARootLeftWithOneChildIsReplacedByIt) {
  BPlusTree tree(&root, &t);
  const std::string pad(200, 'r');
  // Thirty texts of 203 letters come to over 6000 bytes, more than the 4074 of a single leaf, so
  // the root becomes a node.
  for (int i = 0; i < 30; ++i) tree.Insert(Term(0, pad + std::to_string(100 + i)));
  uint32_t first = 0, last = 0;
  uint16_t index = 0;
  tree.SequenceFirst(&first, &index);
  tree.SequenceLast(&last, &index);
  ASSERT_NE(first, last);
  const uint32_t node = root;
  // Empty every leaf but the last.
  for (int i = 0; i < 30; ++i) {
    // Items go from the front, and 30 - i are left at this point. With 11 items in the last leaf
    // the loop stops at i = 19, when just those 11 remain.
    if (tree.LoadLeaf(last).items.size() + i >= 30) break;
    tree.Delete(Term(0, pad + std::to_string(100 + i)));
  }
  EXPECT_NE(root, node);
  EXPECT_EQ(root, last);
  const BPlusTree::Leaf only = tree.LoadLeaf(root);
  // The links to the deleted leaves have to be gone too, or a walk from the new root would follow
  // them to freed pages.
  EXPECT_EQ(only.prev, 0u);
  EXPECT_EQ(only.next, 0u);
}

// Records each text with the move that led to it and asks for `answer` steps each time; a negative
// answer walks backwards.
struct Recorder : BTreeSequenceCallBack {
  std::vector<std::pair<std::string, int32_t>> seen;
  int32_t answer = 1;
  int32_t CurrentItem(TreeItem& item, int32_t moved, uint16_t&) override {
    seen.emplace_back(item.field(1).text, moved);
    // A move of 0 means the walk met the end of the chain. Answering 0 stops it; another step
    // would show the same item again and again.
    if (moved == 0) return 0;
    return answer;
  }
};

TEST_F(Tree, SequenceShowsTheLastItemOnceMoreWithNoMove) {
  BPlusTree tree(&root, &t);
  for (const char* s : {"a", "b", "c"}) tree.Insert(Term(0, s));
  Recorder forward;
  TreeItem item(kTerm);
  EXPECT_EQ(tree.Sequence(kSeqFirst, item, forward, 0), 1);
  EXPECT_EQ(forward.seen,
            (std::vector<std::pair<std::string, int32_t>>{{"a", 1}, {"b", 1}, {"c", 1}, {"c", 0}}));
  Recorder back;
  // Two steps back lead from c to a with a move of 2; the next two are impossible, so a comes once
  // more with a move of 0.
  back.answer = -2;
  EXPECT_EQ(tree.Sequence(kSeqLast, item, back, 0), 1);
  EXPECT_EQ(back.seen,
            (std::vector<std::pair<std::string, int32_t>>{{"c", 1}, {"a", 2}, {"a", 0}}));
}

// Changes the handle's second part alone. The key stays as it was, which a rewrite in place needs,
// since the item is not moved to another position.
struct Rewriter : BTreeSequenceCallBack {
  int32_t CurrentItem(TreeItem& item, int32_t moved, uint16_t& rewrite) override {
    if (moved == 0) return 0;
    item.field(2).handle = {item.field(2).handle.page, 9};
    rewrite = 1;
    return 1;
  }
};

TEST_F(Tree, ASequenceAcrossLeavesRewritesItemsInPlace) {
  BPlusTree tree(&root, &t);
  for (int i = 0; i < 300; ++i)
    tree.Insert(Term(0, std::string(60, 'w') + std::to_string(1000 + i), 1 + i));
  Rewriter r;
  TreeItem item(kTerm);
  // Mode 2 is what lets Sequence store the rewritten items; in another mode the flag is ignored.
  tree.Sequence(kSeqFirst, item, r, 2);
  for (int i = 0; i < 300; ++i) {
    TreeItem probe = Term(0, std::string(60, 'w') + std::to_string(1000 + i));
    ASSERT_EQ(tree.Find(probe), 1);
    // The first part still tells item i apart, and the second changed from 1 to 9, so each item
    // was rewritten once in its own place.
    EXPECT_EQ(probe.field(2).handle, (VHandle{static_cast<uint32_t>(1 + i), 9}));
  }
}

// Hands out pointers into its vector, which must not grow while Create runs. A null pointer ends
// the stream, at once when there are no items.
struct Feeder : BTreeAppendCallBack {
  std::vector<TreeItem> items;
  size_t next = 0;
  const TreeItem* NextItem() override { return next < items.size() ? &items[next++] : nullptr; }
};

TEST_F(Tree, CreateFillsPagesFromASortedStream) {
  for (size_t count : {0, 1, 5000}) {
    SCOPED_TRACE(count);
    uint32_t made = 0;
    BPlusTree tree(&made, &t);
    Feeder feed;
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
      // Six digits in every key make the order of the numbers the order of the keys. Create
      // appends without comparing, so the stream has to come sorted.
      feed.items.push_back(Term(1, "key" + std::to_string(100000 + i)));
      keys.push_back(Key(feed.items.back()));
    }
    tree.Create(feed);
    EXPECT_EQ(Walked(t, made), keys);
    if (count == 0) {
      EXPECT_EQ(made, 0u);
      continue;
    }
    for (size_t i = 0; i < count; i += 97) {
      TreeItem probe = Term(1, "key" + std::to_string(100000 + i));
      EXPECT_EQ(tree.Find(probe), 1);
    }
    // Every leaf but the last is full.
    uint32_t leaf = 0;
    uint16_t index = 0;
    tree.SequenceFirst(&leaf, &index);
    const auto blob = feed.items[0].sizeBlob();
    // All items are equally long, so a leaf is full when less than one item and its offset is
    // free. If an item took 15 bytes, 239 of them would use 4063 and leave 11, fewer than the 17
    // another needs.
    for (BPlusTree::Leaf l = tree.LoadLeaf(leaf); l.next; l = tree.LoadLeaf(l.next))
      EXPECT_LT(4074 - 2 * l.items.size() - l.items.size() * blob, blob + 2u);
  }
}

// Trees written through a page file are read back by the fixture writer's
// own checking reader.
TEST(TreeFile, TreesWrittenHereReadBackInTheFixtureReader) {
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  const std::string path = folder.Path("WRITTEN.CRP");
  {
    PageFile file;
    uint16_t kind = kKindCorpus, a = 3, b = 11;
    file.Construct(path.c_str(), kOpenCreate, &kind, &a, &b, nullptr, "Written", 1, 0, 0, 16);
    file.setDescOK();
  }
  std::mt19937 rng(7);
  std::multiset<std::string> model;
  std::vector<v3fixture::Bytes> expected;
  uint32_t pages = 0;
  {
    // The writer has a scope of its own, so its transaction and manager are gone before the file
    // is opened again for reading.
    PageFileManager m;
    m.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    PageFileTransaction t;
    t.Construct(&m, "writer", 0);
    t.startSub();
    uint32_t root = 0;
    BPlusTree tree(&root, &t);
    for (int i = 0; i < 3000; ++i) {
      const std::string s = std::string(30 + rng() % 60, 'f') + std::to_string(rng() % 5000);
      tree.Insert(Term(2, s));
      model.insert(s);
    }
    for (int i = 0; i < 2000; ++i) {
      const std::string s = std::string(30 + rng() % 60, 'f') + std::to_string(rng() % 5000);
      const auto it = model.find(s);
      // A text that was never inserted is skipped, and the model loses an entry only when the tree
      // reports a deletion.
      if (it != model.end() && tree.Delete(Term(2, s))) model.erase(it);
    }
    // The root is kept under name 10, where the reading transaction below looks it up.
    t.setAddress(10, root);
    t.commit();
  }
  // The model's order is the expected tree order: the number is 2 throughout, and a longer run of
  // f sorts after a shorter one because a digit is below f.
  for (const auto& s : model) {
    const TreeItem item = Term(2, s);
    v3fixture::Bytes blob(item.sizeBlob());
    item.writeBlob(blob.data());
    expected.push_back(blob);
  }
  PageFileManager m;
  m.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
  PageFileTransaction r;
  r.Construct(&m, "reader", 1);
  r.startSub();
  uint32_t root = 0;
  r.getAddress(10, &root);
  r.getAddress(kAddressPageCount, &pages);
  std::vector<v3fixture::Bytes> images(pages);
  // The images are indexed by page number, so 0 to 2 stay empty and a child number leads straight
  // to its page.
  for (uint32_t p = 3; p < pages; ++p) {
    PageHandle h;
    h.page = p;
    r.getPage(0, h);
    images[p].assign(h.data, h.data + kPageSize);
    r.releasePage(h);
  }
  r.commit();
  std::vector<v3fixture::Bytes> items;
  ASSERT_TRUE(v3fixture::ReadTree(images, v3fixture::kBTextTerm.letters, root, &items));
  EXPECT_EQ(items, expected);
}

// Damaged trees of the fixture writer raise a corrupt structure on every
// operation that meets the damage, and nothing else.
// A page image of a tree laid out by hand: a leaf of items, or a node of
// children and separators, entries packed from the page end down.
void HandPage(Transaction& t, uint32_t page, uint16_t type, const std::vector<uint32_t>& children,
              const std::vector<std::string>& entries, uint32_t prev = 0, uint32_t next = 0) {
  PageHandle h;
  h.page = page;
  t.getPage(2, h);
  // The first 6 bytes are left alone, as Store does, and the rest is cleared so that nothing of
  // earlier contents remains.
  std::memset(h.data + 6, 0, 4096 - 6);
  EncodeFixed16(h.data + 6, type);
  const bool leaf = type == kPageLeaf;
  EncodeFixed16(h.data + kTreeCount,
                static_cast<uint16_t>(leaf ? entries.size() : children.size()));
  if (leaf) {
    EncodeFixed32(h.data + kLeafPrev, prev);
    EncodeFixed32(h.data + kLeafNext, next);
  }
  uint16_t end = 4096;
  for (size_t i = 0; i < (leaf ? entries.size() : children.size()); ++i) {
    // A node has one separator fewer than children. Its last child adds no bytes and repeats the
    // offset before it, or 4096 when there is none.
    if (i < entries.size()) {
      end = static_cast<uint16_t>(end - entries[i].size());
      std::memcpy(h.data + end, entries[i].data(), entries[i].size());
    }
    if (leaf) {
      EncodeFixed16(h.data + kLeafOffsets + 2 * i, end);
    } else {
      EncodeFixed32(h.data + kNodeEntries + 6 * i, children[i]);
      EncodeFixed16(h.data + kNodeEntries + 6 * i + 4, end);
    }
  }
  t.releasePage(h);
}

// Answers the number alone: the page is released here so that HandPage can get it again, and links
// can name a page before its contents exist.
uint32_t FreshPage(Transaction& t) {
  PageHandle h;
  t.newPage(h);
  const uint32_t page = h.page;
  t.releasePage(h);
  return page;
}

std::string BlobOf(const TreeItem& item) {
  std::string b(item.sizeBlob(), '\0');
  item.writeBlob(reinterpret_cast<uint8_t*>(b.data()));
  return b;
}

// Nine levels of nodes, each with a dozen entries that all lead to the next
// level's one node under separators equal to the key, and a leaf before the
// bottom one that the nodes do not reach: finding the path to that leaf
// when its last item goes must look at each page once, not at every one of
// the dozen-to-the-ninth ways down, and report the damage.
TEST_F(Tree, APathSearchOverNodesThatShareChildrenEnds) {
  const TreeItem key = Term(1, "k");
  const std::string blob = BlobOf(key);
  const uint32_t lost = FreshPage(t), reached = FreshPage(t);
  // The two leaves link to each other, so stepping from the reached one to the lost one passes the
  // chain check and the fault lies in the nodes alone.
  HandPage(t, lost, kPageLeaf, {}, {blob}, 0, reached);
  HandPage(t, reached, kPageLeaf, {}, {BlobOf(Term(1, "z"))}, lost, 0);
  uint32_t below = reached;
  for (int level = 0; level < 9; ++level) {
    const uint32_t node = FreshPage(t);
    HandPage(t, node, kPageNode, std::vector<uint32_t>(12, below),
             std::vector<std::string>(11, blob));
    below = node;
  }
  root = below;
  BPlusTree tree(&root, &t);
  // The descent ends in `reached` without a match but passes separators equal to the key, so the
  // leaf before it is tried and its only item found. The emptied leaf then needs a path from the
  // root, and the search raises as soon as it meets a page a second time.
  const CException e = Raised([&] { tree.Delete(key); });
  EXPECT_EQ(e.GetType(), 1);
}

TEST(TreeFile, HostileTreesAreRefusedByEveryOperation) {
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  const std::string path = folder.Path("HOSTILE.CRP");
  std::vector<v3fixture::Bytes> blobs;
  for (const char* s : {"alpha", "beta", "gamma"}) {
    const TreeItem item = Term(1, s);
    v3fixture::Bytes b(item.sizeBlob());
    item.writeBlob(b.data());
    blobs.push_back(b);
  }
  for (const auto& h : v3fixture::HostileTrees(v3fixture::PageFileWriter(),
                                               v3fixture::kBTextTerm.letters, blobs, 10)) {
    SCOPED_TRACE(h.name);
    h.file.Write(path);
    PageFileManager m;
    m.Construct(path.c_str(), kOpenShared, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    PageFileTransaction t;
    t.Construct(&m, "writer", 0);
    t.startSub();
    uint32_t root = 0;
    t.getAddress(10, &root);
    const CException e = Raised([&] {
      BPlusTree tree(&root, &t);
      Recorder all;
      TreeItem item(kTerm);
      // This follows the leaf links, whereas the calls below go down through the nodes. The first
      // operation that meets the damage raises and ends the sequence.
      tree.Sequence(kSeqFirst, item, all, 0);
      for (const char* s : {"alpha", "beta", "gamma", "delta", "zeta"}) {
        TreeItem probe = Term(1, s);
        tree.Find(probe);
        tree.Insert(probe);
        tree.Delete(probe);
        // The first Delete takes out one of the equal items and the second the other, if the tree
        // held the text before; delta and zeta come in through Insert alone.
        tree.Delete(probe);
      }
      // Last comes the stricter reader, which compares the leaf chain with the order of the leaves
      // under the nodes.
      Walked(t, root);
    });
    EXPECT_EQ(e.GetType(), 1);
    t.rollBack();
  }
}

}  // namespace
}  // namespace v3
