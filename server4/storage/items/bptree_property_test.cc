// Random interleavings of tree operations and transaction levels against a
// std::map model: every answer and every full walk must agree.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "server4/storage/items/bpiterator.h"
#include "server4/storage/items/items_testutil.h"

namespace {

using items_test::kNumberElements;
using items_test::kNumberTree;
using items_test::MemFixture;
using items_test::Number;
using items_test::NumberItem;

using Model = std::map<uint32_t, std::string>;

// Walks hide removed entries, so a model needs to hold only the keys that are present, in the
// map's ascending order.
class TreeModel : public MemFixture {
 protected:
  void CheckWalk(const Model& model, CBPlusTree& tree) {
    NumberItem item;
    item.SetNull(kNumberElements);
    CBPIterator it;
    it.Construct(&tree, kNumberElements, &item, 0, kSeqFirst);
    auto m = model.begin();
    for (; !it.PastLast(); ++it, ++m) {
      ASSERT_NE(m, model.end());
      const auto* got = static_cast<NumberItem*>(it.Current());
      ASSERT_EQ(got->key, m->first);
      ASSERT_EQ(got->text, m->second);
    }
    // The loop stops at the tree's end, so entries missing from the tree's tail show up only here.
    ASSERT_EQ(m, model.end());
    // And backward.
    it.ToLast();
    auto r = model.rbegin();
    for (; !it.PastFirst(); --it, ++r) {
      ASSERT_NE(r, model.rend());
      ASSERT_EQ(static_cast<NumberItem*>(it.Current())->key, r->first);
    }
    ASSERT_EQ(r, model.rend());
  }
};

TEST_F(TreeModel, RandomOperationsAgreeWithAMap) {
  std::mt19937 rng(20261221);
  std::vector<Model> levels(1);  // the model at each open level
  CBPlusTree tree;
  tree.Construct(t.get(), kNumberTree.name);
  NumberItem item;
  item.SetNull(kNumberElements);
  auto text = [&](uint32_t key) {
    // Keys divisible by 7 get up to 59 characters and the others up to 11, so repeated updates
    // both grow and shrink entries.
    return std::string(rng() % (key % 7 == 0 ? 60 : 12), static_cast<char>('a' + rng() % 26));
  };
  for (int step = 0; step < 100000; ++step) {
    Model& model = levels.back();
    const uint32_t key = rng() % 4000;
    const unsigned op = rng() % 1000;
    item = Number(key);
    // Of 1000 values of `op`, 350 insert, 200 update, 250 delete, 190 look up, 4 open a level, 3
    // commit and 3 roll back.
    if (op < 350) {
      const std::string value = text(key);
      item = Number(key, value.c_str());
      const bool inserted = tree.Insert(kNumberElements, &item) != 0;
      ASSERT_EQ(inserted, !model.count(key)) << step;
      if (inserted) model[key] = value;
    } else if (op < 550) {
      const std::string value = text(key);
      item = Number(key, value.c_str());
      const uint16_t old = tree.Update(kNumberElements, &item, nullptr);
      ASSERT_EQ(old == kStatusAbsent, !model.count(key)) << step;
      // Update also writes a key that was absent, so the model takes the value either way.
      model[key] = value;
    } else if (op < 800) {
      ASSERT_EQ(tree.Delete(kNumberElements, &item) != 0, model.erase(key) == 1) << step;
    } else if (op < 990) {
      const int found = tree.Retrieve(kNumberElements, &item);
      ASSERT_EQ(found != 0, model.count(key) == 1) << step;
      if (found) {
        ASSERT_EQ(item.text, model[key]);
      }
    } else if (op < 994) {
      t->StartSubTransaction();
      // push_back may move the vector's elements, so `model` must not be used after it; the walk
      // below asks for levels.back() again.
      levels.push_back(model);
    } else if (op < 997) {
      if (levels.size() > 1) {
        t->Commit(nullptr, 0);
        // The committed state replaces the level below, and must be copied before pop_back
        // destroys what `model` refers to.
        levels[levels.size() - 2] = model;
        levels.pop_back();
      }
    } else if (levels.size() > 1) {
      t->Rollback(0);
      // Dropping the top copy brings back the state from when the level was opened.
      levels.pop_back();
    }
    if (step % 5000 == 0) CheckWalk(levels.back(), tree);
  }
  CheckWalk(levels.back(), tree);
}

}  // namespace
