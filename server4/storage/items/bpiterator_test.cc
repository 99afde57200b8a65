#include "server4/storage/items/bpiterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server4/storage/items/items_testutil.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;
using items_test::MemFixture;

// An entry that names the tree it lies in; the level is kept in removed-item
// entries, so that every entry shown tells where it came from.
struct LevelItem : CBItem {
  uint32_t key;
  uint16_t level;
  char text[48];
};

const ELEMENTDESCRIPTOR kLevelElements[] = {
    {kElemLong | kElementKey, ARBOR_FIELD_OFFSET(LevelItem, key), 4, 0},
    {kElemShort | kElementKept, ARBOR_FIELD_OFFSET(LevelItem, level), 2, 0},
    {kElemString, ARBOR_FIELD_OFFSET(LevelItem, text), 48, 0},
    {}};
const BITEMDESCRIPTOR kLevelTree = {300, kLevelElements};

LevelItem Entry(uint32_t key, uint16_t level = 0, uint16_t status = kStatusLive) {
  LevelItem item;
  item.SetNull(kLevelElements);
  item.key = key;
  item.level = level;
  // Long enough that a few hundred entries fill several leaves.
  std::snprintf(item.text, sizeof(item.text), "entry %05u of tree %u, padded out.......",
                unsigned(key % 100000), unsigned(level % 10));
  item.SetObjectStatus(status);
  return item;
}

// Entries of one tree: key -> status.
using Tree = std::map<uint32_t, uint16_t>;

struct Shown {
  uint32_t key;
  uint16_t level;
  uint16_t status;
  bool operator==(const Shown& o) const {
    return key == o.key && level == o.level && status == o.status;
  }
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{" << s.key << " from " << s.level << ", status " << s.status << "}";
}

// What the chain shows, youngest tree first: with every entry, the youngest
// entry of each key; otherwise the entry a lookup finds (a removed entry
// ends the search, a parent-removed one passes over the next older tree).
std::vector<Shown> Model(const std::vector<Tree>& trees, bool all) {
  std::map<uint32_t, bool> keys;
  for (const Tree& tree : trees) {
    for (const auto& [key, status] : tree) keys[key] = true;
  }
  std::vector<Shown> shown;
  for (const auto& [key, unused] : keys) {
    if (all) {
      for (uint16_t i = 0; i < trees.size(); ++i) {
        if (auto it = trees[i].find(key); it != trees[i].end()) {
          shown.push_back({key, i, it->second});
          break;
        }
      }
      continue;
    }
    unsigned skip = 0;
    for (uint16_t i = 0; i < trees.size(); ++i) {
      if (skip) {
        --skip;
        continue;
      }
      auto it = trees[i].find(key);
      if (it == trees[i].end()) continue;
      if (it->second <= kStatusWritten) shown.push_back({key, i, it->second});
      if (it->second != kStatusParentRemoved) break;
      skip = 1;
    }
  }
  return shown;
}

// A chain of transactions, youngest first, each holding one tree of the
// kind; merge iterators over them, the youngest outermost.
class Merge : public MemFixture {
 protected:
  void Build(const std::vector<Tree>& trees) {
    m_model = trees;
    m_walks.clear();
    m_owned.clear();
    m_chain.clear();
    for (size_t i = 0; i < trees.size(); ++i) {
      m_owned.push_back(std::make_unique<CMemTransaction>(nullptr));
      m_owned.back()->StartSubTransaction();
      m_chain.push_back(m_owned.back().get());
    }
    for (size_t i = 0; i + 1 < m_chain.size(); ++i) m_chain[i]->SetParent(m_chain[i + 1]);
    for (size_t i = 0; i < trees.size(); ++i) {
      for (const auto& [key, status] : trees[i]) {
        LevelItem item = Entry(key, static_cast<uint16_t>(i), status);
        ASSERT_TRUE(item.Add(kLevelTree, m_chain[i]));
      }
    }
  }
  void TearDown() override {
    m_walks.clear();
    m_owned.clear();
    MemFixture::TearDown();
  }

  // A merged walk over the whole chain; the oldest iterator is returned.
  struct Walk {
    std::vector<CBPlusTree> trees;
    std::vector<LevelItem> items;
    std::vector<std::unique_ptr<CBPMergeIterator>> iterators;
  };
  CBPMergeIterator& Open(int all, SEQ_START start = kSeqFirst, uint32_t key = 0) {
    auto walk = std::make_unique<Walk>();
    const size_t n = m_chain.size();
    walk->trees.resize(n);
    walk->items.resize(n);
    CBPMergeIterator* outer = nullptr;
    for (size_t i = 0; i < n; ++i) {
      walk->trees[i].Construct(m_chain[i], kLevelTree.name);
      walk->items[i] = Entry(key);
      walk->iterators.push_back(std::make_unique<CBPMergeIterator>());
      walk->iterators.back()->Construct(outer, &walk->trees[i], kLevelElements, &walk->items[i],
                                        all, start);
      outer = walk->iterators.back().get();
    }
    m_walks.push_back(std::move(walk));
    return *outer;
  }

  // The iterator stands where the model says (index -1: before the first,
  // size: after the last).
  void Expect(CBPMergeIterator& it, const std::vector<Shown>& model, long index) {
    if (index >= 0 && index < static_cast<long>(model.size())) {
      auto* item = static_cast<LevelItem*>(it.Current());
      ASSERT_NE(item, nullptr) << "expected " << model[index];
      EXPECT_EQ((Shown{item->key, item->level, item->GetObjectStatusWord()}), model[index]);
      EXPECT_NE(it.GetCompressed(), nullptr);
      EXPECT_FALSE(it.PastFirst() || it.PastLast());
    } else {
      EXPECT_EQ(it.Current(), nullptr);
      EXPECT_EQ(it.GetCompressed(), nullptr);
      EXPECT_EQ(it.PastFirst(), index < 0);
      EXPECT_EQ(it.PastLast(), index >= 0);
    }
  }

  std::vector<Tree> m_model;
  std::vector<CTransaction*> m_chain;
  std::vector<std::unique_ptr<CMemTransaction>> m_owned;
  std::vector<std::unique_ptr<Walk>> m_walks;
};

TEST_F(Merge, ChainsShowWhatALookupFinds) {
  const uint16_t L = kStatusLive, W = kStatusWritten, R = kStatusRemoved, P = kStatusParentRemoved;
  const struct {
    const char* name;
    std::vector<Tree> trees;
    std::vector<Shown> shown, all;
  } cases[] = {
      {"the younger of equal keys",
       {{{1, W}, {3, L}}, {{1, L}, {2, L}}},
       {{1, 0, W}, {2, 1, L}, {3, 0, L}},
       {{1, 0, W}, {2, 1, L}, {3, 0, L}}},
      {"a child that removed what its parent holds",
       {{{5, R}}, {{5, L}, {6, L}}},
       {{6, 1, L}},
       {{5, 0, R}, {6, 1, L}}},
      {"a removed entry hides every older tree",
       {{{5, R}}, {}, {{5, L}}},
       {},
       {{5, 0, R}}},
      {"a parent-removed entry hides only the parent's",
       {{{5, P}, {6, P}, {7, P}}, {{5, L}, {6, L}}, {{5, W}, {7, L}}},
       {{5, 2, W}, {7, 2, L}},
       {{5, 0, P}, {6, 0, P}, {7, 0, P}}},
      {"parent-removed entries in a row",
       {{{5, P}}, {{5, L}}, {{5, P}}, {{5, L}}},
       {},
       {{5, 0, P}}},
      {"a parent-removed entry after the parent's own",
       {{}, {{5, P}}, {{5, L}}, {{5, W}}},
       {{5, 3, W}},
       {{5, 1, P}}},
      {"only the oldest tree", {{}, {}, {{9, L}, {10, R}}}, {{9, 2, L}}, {{9, 2, L}, {10, 2, R}}},
      {"every tree empty", {{}, {}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.trees);
    for (int all = 0; all < 2; ++all) {
      SCOPED_TRACE(all ? "all entries" : "live entries");
      const auto& expected = all ? c.all : c.shown;
      EXPECT_EQ(Model(c.trees, all), expected) << "the model itself";
      CBPMergeIterator& it = Open(all);
      std::vector<Shown> got;
      for (; !it.PastLast(); ++it) {
        auto* item = static_cast<LevelItem*>(it.Current());
        ASSERT_NE(item, nullptr);
        got.push_back({item->key, item->level, item->GetObjectStatusWord()});
      }
      EXPECT_EQ(got, expected);
    }
    // A lookup through the chain finds what the walk shows.
    const std::vector<Shown> shown = Model(c.trees, false);
    for (uint32_t key = 0; key < 12; ++key) {
      LevelItem item = Entry(key);
      CTransaction* found = CTransactionItems(m_chain[0]).logicalRetrieve(kLevelTree, &item);
      auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.key == key; });
      ASSERT_EQ(found != nullptr, it != shown.end()) << key;
      if (found) {
        EXPECT_EQ(found, m_chain[it->level]) << key;
      }
    }
    m_walks.clear();
    m_owned.clear();
  }
}

// Random chains of two to four trees with equal keys and removed entries,
// walked by random steps both ways, skips and jumps to the ends.
TEST_F(Merge, RandomWalksAgreeWithTheModel) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const size_t depth = 2 + seed % 3;
    std::vector<Tree> trees(depth);
    for (Tree& tree : trees) {
      const unsigned count = 50 + random() % 250;
      for (unsigned i = 0; i < count; ++i) {
        const unsigned r = random() % 10;
        tree[random() % 600] = r < 4 ? kStatusLive : r < 6 ? kStatusWritten : r < 8 ? kStatusRemoved
                                                                                 : kStatusParentRemoved;
      }
    }
    Build(trees);
    for (int all = 0; all < 2; ++all) {
      SCOPED_TRACE(all ? "all entries" : "live entries");
      const std::vector<Shown> model = Model(trees, all);
      const long size = static_cast<long>(model.size());
      CBPMergeIterator& it = Open(all);
      long index = size ? 0 : size;
      Expect(it, model, index);
      for (int step = 0; step < 3000 && !HasFailure(); ++step) {
        const unsigned op = random() % 16;
        const char* what;
        if (op < 6) {
          what = "++";
          ++it;
          if (index < size) ++index;
        } else if (op < 12) {
          what = "--";
          --it;
          if (index >= 0) --index;
        } else if (op < 15) {
          const uint32_t key = random() % 620;
          const bool backward = op == 14;
          what = backward ? "SkipTo backward" : "SkipTo";
          const LevelItem target = Entry(key);
          const int exact = it.SkipTo(&target, backward);
          const auto below = [](const Shown& s, uint32_t k) { return s.key < k; };
          if (backward) {
            const auto above = [](uint32_t k, const Shown& s) { return k < s.key; };
            index = std::upper_bound(model.begin(), model.end(), key, above) - model.begin() - 1;
          } else {
            index = std::lower_bound(model.begin(), model.end(), key, below) - model.begin();
          }
          const bool onKey = index >= 0 && index < size && model[index].key == key;
          EXPECT_EQ(exact, onKey ? 1 : 0) << what << " " << key;
        } else if (random() % 2) {
          what = "ToFirst";
          it.ToFirst();
          index = size ? 0 : size;
        } else {
          what = "ToLast";
          it.ToLast();
          index = size - 1;
        }
        SCOPED_TRACE(what);
        Expect(it, model, index);
      }
    }
    m_walks.clear();
    m_owned.clear();
  }
}

TEST_F(Merge, EndsStartsAndDistances) {
  Build({{{2, kStatusRemoved}, {4, kStatusLive}}, {{2, kStatusLive}, {3, kStatusLive}}});
  // Before the first entry, ++ lands on the first; after the last, -- on the last.
  CBPMergeIterator& a = Open(0, kSeqLast);
  EXPECT_EQ(static_cast<LevelItem*>(a.Current())->key, 4u);
  ++a;
  EXPECT_TRUE(a.PastLast());
  ++a;
  EXPECT_TRUE(a.PastLast()) << "nothing lies after the end";
  --a;
  EXPECT_EQ(static_cast<LevelItem*>(a.Current())->key, 4u);
  a.ToFirst();
  EXPECT_EQ(static_cast<LevelItem*>(a.Current())->key, 3u) << "the removed key 2 is passed over";
  --a;
  EXPECT_TRUE(a.PastFirst());
  ++a;
  EXPECT_EQ(static_cast<LevelItem*>(a.Current())->key, 3u);

  // Started at a key: like a single tree's iterator, the negated search of
  // the iterator's own tree (the oldest, keys 2 and 3), 0 when the key is in
  // it, whatever the walk then shows; at 0 means after the last entry.
  const struct {
    uint32_t key;
    int result;
    uint32_t at;
  } starts[] = {
      {3, 0, 3},   // in both the tree and the walk
      {2, 0, 3},   // in the tree, removed by the younger one: the walk passes over it
      {1, 1, 3},   // below every key of the tree
      {4, -1, 4},  // only in the younger tree: above every key of this one
      {9, -1, 0},  // in neither
  };
  for (const auto& s : starts) {
    SCOPED_TRACE(s.key);
    auto walk = std::make_unique<Walk>();
    walk->trees.resize(2);
    walk->items.resize(2);
    CBPMergeIterator* outer = nullptr;
    int result = 0;
    for (size_t i = 0; i < 2; ++i) {
      walk->trees[i].Construct(m_chain[i], kLevelTree.name);
      walk->items[i] = Entry(s.key);
      walk->iterators.push_back(std::make_unique<CBPMergeIterator>());
      result = walk->iterators.back()->Construct(outer, &walk->trees[i], kLevelElements,
                                                 &walk->items[i], 0, kSeqAtKey);
      outer = walk->iterators.back().get();
    }
    EXPECT_EQ(result, s.result);
    if (s.at == 0) {
      EXPECT_TRUE(outer->PastLast());
    } else {
      ASSERT_NE(outer->Current(), nullptr);
      EXPECT_EQ(static_cast<LevelItem*>(outer->Current())->key, s.at);
    }
    m_walks.push_back(std::move(walk));
  }

  // Distances between two walks of the same chain.
  CBPMergeIterator& x = Open(0, kSeqFirst);
  CBPMergeIterator& y = Open(0, kSeqLast);
  EXPECT_LT(x - y, 0);
  EXPECT_GT(y - x, 0);
  ++y;
  EXPECT_LT(x - y, 0) << "an entry comes before the end";
  ++x;
  ++x;
  EXPECT_EQ(x - y, 0) << "both after the last entry";
  x.ToFirst();
  --x;
  EXPECT_LT(x - y, 0);
  EXPECT_GT(y - x, 0);

  // Reset lets go of the whole chain and ends after the last entry.
  y.Reset();
  EXPECT_TRUE(y.PastLast());
  EXPECT_EQ(y.Current(), nullptr);
}

TEST_F(Merge, CompareWithBaseTellsWhichSideIsAhead) {
  Build({{{5, kStatusLive}}, {{3, kStatusLive}, {5, kStatusLive}, {8, kStatusLive}}});
  CBPMergeIterator& it = Open(1);
  // 3 against 5, 5 against 5, 8 against the end of the outer side.
  const std::vector<int> expected{-1, 0, -1};
  std::vector<int> got;
  for (; !it.PastLast(); ++it) {
    const int r = it.CompareWithBase();
    got.push_back(r < 0 ? -1 : r > 0 ? 1 : 0);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(it.CompareWithBase(), 0) << "neither side has an entry";
}

TEST_F(Merge, AnIteratorCannotBeItsOwnOuter) {
  Build({{{1, kStatusLive}}});
  CBPlusTree tree;
  tree.Construct(m_chain[0], kLevelTree.name);
  LevelItem item = Entry(0);
  CBPMergeIterator it;
  EXPECT_EQ(Raised([&] { it.Construct(&it, &tree, kLevelElements, &item, 0, kSeqFirst); }).GetType(),
            1);
  EXPECT_EQ(it.Current(), nullptr);
}

}  // namespace
