// The in-memory binary tree: shapes of balancing and deletion, a random
// model, duplicate keys, walks and rewrites, nodes given back.
#include "server3/storage/bintree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

// Field 0, the text, is the key: items with equal text and different numbers meet in the same
// node.
const TreeItemDef kWord[] = {{'P'}, {'l'}, {0}};

TreeItem Word(const std::string& w, int64_t n = 0) {
  TreeItem t(kWord);
  t.field(0).text = w;
  t.field(1).number = n;
  return t;
}

// Counts what it hands out.
struct Counting : BinTreeAllocator {
  // Goes up with each node allocated and down with each one freed, so 0 after Clear shows that the
  // tree gave them all back.
  int live = 0;
  void* allocate(size_t size, uint16_t) override {
    ++live;
    return std::malloc(size);
  }
  void free(void* node) override {
    --live;
    std::free(node);
  }
};

// Unpacks a node's blob into a fresh item, which lets the tests check the shape of the tree and
// not only its contents.
std::string Key(BinNode* n) {
  TreeItem t(kWord);
  t.readBlob(n->Blob(), n->size);
  return t.field(0).text;
}

// Counts nodes rather than links along the longest path, so a single node has height 1.
unsigned Height(BinNode* n) { return n ? 1 + std::max(Height(n->left), Height(n->right)) : 0; }

struct Collect : BinTreeSequenceCallBack {
  std::string keys;
  // Joins the keys in the order of the walk and leaves rewrite at 0, so the nodes are not written.
  void CurrentItem(TreeItem& item, BinNode*, uint16_t&) override { keys += item.field(0).text; }
};

TEST(BinaryTree, AscendingInsertsBalanceOnceAPathPasses64Steps) {
  Counting alloc;
  BinNode* root = nullptr;
  BinaryTree tree(&alloc, &root);
  // Two characters that sort as i does: 64 gives "! " and 65 gives "!!". With ascending keys each
  // insertion goes right and the tree is a chain.
  auto key = [](int i) {
    return std::string(1, static_cast<char>(' ' + i / 64)) + static_cast<char>(' ' + i % 64);
  };
  for (int i = 0; i < 65; ++i) tree.Insert(Word(key(i)));
  EXPECT_EQ(Height(root), 65u);
  tree.Insert(Word(key(65)));  // its path passes 64 steps
  // The 65 nodes are rebuilt 7 levels high, and the 66th can add one more.
  EXPECT_LE(Height(root), 8u);
  EXPECT_EQ(tree.Count(), 66u);
  tree.Clear();
  EXPECT_EQ(alloc.live, 0);
  EXPECT_EQ(root, nullptr);
}

TEST(BinaryTree, BalancingFourNodesPutsTheThirdAtTheRoot) {
  Counting alloc;
  BinNode* root = nullptr;
  BinaryTree tree(&alloc, &root);
  for (const char* k : {"a", "b", "c", "d"}) tree.Insert(Word(k));
  tree.Balance();
  // Two of the four nodes go left of the root, which makes c the root. The pair a, b is a left
  // subtree, so its extra node b hangs on the right.
  EXPECT_EQ(Key(root), "c");
  EXPECT_EQ(Key(root->left), "a");
  EXPECT_EQ(root->left->left, nullptr);
  EXPECT_EQ(Key(root->left->right), "b");
  EXPECT_EQ(Key(root->right), "d");
  tree.Clear();
}

TEST(BinaryTree, DeletingANodeOfTwoChildrenTakesTheLeftmostOfItsRight) {
  Counting alloc;
  BinNode* root = nullptr;
  BinaryTree tree(&alloc, &root);
  // Gives d over b and h, h over f and i, and f over e and g, so e is the leftmost node to the
  // right of d.
  for (const char* k : {"d", "b", "h", "f", "i", "e", "g"}) tree.Insert(Word(k));
  EXPECT_EQ(tree.Delete(Word("d")), 1);
  EXPECT_EQ(Key(root), "e");
  EXPECT_EQ(Key(root->left), "b");
  EXPECT_EQ(Key(root->right), "h");
  EXPECT_EQ(Key(root->right->left), "f");
  // The deleted node's replacement e had no right child, so nothing takes its old place under f.
  EXPECT_EQ(root->right->left->left, nullptr);
  EXPECT_EQ(tree.Delete(Word("d")), 0);
  EXPECT_EQ(alloc.live, 6);
  tree.Clear();
}

TEST(BinaryTree, RandomWorkMatchesASet) {
  Counting alloc;
  BinNode* root = nullptr;
  BinaryTree tree(&alloc, &root);
  std::set<std::string> model;
  std::mt19937 rng(125);
  for (int i = 0; i < 6000; ++i) {
    // Runs of ascending keys make long paths.
    const std::string k =
        i % 3 ? std::to_string(100000 + i) : std::to_string(100000 + rng() % 6000);
    // About a quarter of the steps delete; the 0 or 1 returned must agree with the number of keys
    // the set erased.
    if (rng() % 4 == 0) {
      EXPECT_EQ(tree.Delete(Word(k)), model.erase(k));
    } else if (model.insert(k).second) {
      tree.Insert(Word(k, i));
    } else {
      // The model already holds this key, so the tree must raise and stay as it is; the counts
      // after the loop would show an extra node.
      const CException e = Raised([&] { tree.Insert(Word(k)); });
      EXPECT_EQ(e.GetType(), 4);
      EXPECT_EQ(e.GetPosition(), kPlaceBinTreeDuplicate);
    }
  }
  Collect all;
  TreeItem item(kWord);
  tree.Sequence(item, all);
  std::string expected;
  for (const auto& k : model) expected += k;
  EXPECT_EQ(all.keys, expected);
  EXPECT_EQ(tree.Count(), model.size());
  EXPECT_EQ(alloc.live, static_cast<int>(model.size()));
  tree.Clear();
  EXPECT_EQ(alloc.live, 0);
}

struct Bump : BinTreeFindAndUpdateItemCallBack {
  void UpdateItem(TreeItem& item, uint16_t& rewrite) override {
    // Going from 5 to 6 keeps the blob's length, which the rewrite in place needs.
    item.field(1).number += 1;
    rewrite = 1;
  }
};

TEST(BinaryTree, ItemsAreUpdatedInPlace) {
  Counting alloc;
  BinNode* root = nullptr;
  BinaryTree tree(&alloc, &root);
  tree.Insert(Word("term", 5));
  Bump bump;
  TreeItem probe = Word("term");
  EXPECT_EQ(tree.FindAndUpdateItem(probe, bump), 1);
  TreeItem read = Word("term");
  EXPECT_EQ(tree.Find(read), 1);
  EXPECT_EQ(read.field(1).number, 6);
  EXPECT_EQ(tree.Update(Word("term", 9)), 1);
  EXPECT_EQ(tree.Find(read), 1);
  EXPECT_EQ(read.field(1).number, 9);
  // A blob of another length cannot be written over the node's.
  EXPECT_EQ(Raised([&] { tree.Update(Word("term", 1000)); }).GetType(), 1);
  EXPECT_EQ(tree.Update(Word("none")), 0);
  TreeItem none = Word("none");
  EXPECT_EQ(tree.FindAndUpdateItem(none, bump), 0);
  EXPECT_EQ(Raised([&] { tree.FindAndUpdateBlob(probe); }).GetType(), 1);
  tree.Clear();
}

}  // namespace
}  // namespace v3
