// Cursors over stacked stores: positioning, merged walks against a model of
// what each key's highest store says, common finds, listings with skips.
#include "server3/storage/iterators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server3/storage/memtransaction.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

class Stack : public ::testing::Test {
 protected:
  void SetUp() override {
    stores.clear();
    for (auto& s : mem) {
      s = std::make_unique<MemTransaction>();
      s->startSub();
      stores.push_back(s.get());
    }
  }
  // Stores `text` in store `layer` with the flags.
  void Put(const std::string& text, uint16_t layer, uint16_t flags) {
    BTextTerm t;
    t.setLayer(layer);
    t.setFlags(flags);
    t.field(0).number = 1;
    t.field(1).text = text;
    t.field(2).handle = {layer + 1u, 1};
    t.add(stores[layer]);
  }
  static BTextTerm Key(const std::string& text) {
    BTextTerm t;
    t.field(0).number = 1;
    t.field(1).text = text;
    return t;
  }
  // Walks the merged cursor from the first item forward (or from the last
  // backward, given back in key order), skipping deletions.
  std::vector<std::string> Merged(Stores s, bool backward = false) {
    BTextTerm item;
    CommonIterator ci(item);
    ci.Build(s, backward ? kSeqLast : kSeqFirst);
    std::vector<std::string> out;
    BPTreeIterator* it = ci.getIterator();
    if (!it) return out;
    for (TreeItem* i = it->getItem(); i;
         i = (backward ? it->dec() : it->inc()) ? it->getItem() : nullptr)
      out.push_back(i->field(1).text + "@" + std::to_string(i->layer()));
    if (backward) std::reverse(out.begin(), out.end());
    return out;
  }
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  std::unique_ptr<MemTransaction> mem[4];
  Stores stores;
};

TEST_F(Stack, HigherStoresHideAndReplaceLowerItems) {
  Put("apple", 0, 0);
  Put("berry", 0, 0);
  Put("berry", 1, kItemDeleted);  // deleted above
  Put("cherry", 0, 0);
  Put("cherry", 1, kItemNew | kItemDeleted);  // replaced above
  Put("damson", 1, kItemNew);                 // new above
  const Stores two(stores.begin(), stores.begin() + 2);
  const struct {
    const char* key;
    uint16_t found;
    uint16_t layer;
  } kFinds[] = {
      {"apple", 1, 0}, {"berry", 0, 1}, {"cherry", 1, 1}, {"damson", 1, 1}, {"elder", 0, 0}};
  for (const auto& f : kFinds) {
    SCOPED_TRACE(f.key);
    BTextTerm k = Key(f.key);
    EXPECT_EQ(commonFind(two, k), f.found);
    if (f.found) {
      EXPECT_EQ(k.layer(), f.layer);
    }
  }
  EXPECT_EQ(Merged(two), (std::vector<std::string>{"apple@0", "cherry@1", "damson@1"}));
  EXPECT_EQ(Merged(two, true), (std::vector<std::string>{"apple@0", "cherry@1", "damson@1"}));
  // A missing store is passed over.
  Stores gap = two;
  gap.insert(gap.begin() + 1, nullptr);
  EXPECT_EQ(Merged(gap), (std::vector<std::string>{"apple@0", "cherry@2", "damson@2"}));
}

TEST_F(Stack, MergedWalksFollowTheHighestStoreOfEachKey) {
  std::mt19937 rng(13);
  for (size_t depth = 1; depth <= 4; ++depth) {
    SCOPED_TRACE(depth);
    SetUp();
    std::map<std::string, std::pair<size_t, bool>> model;  // key -> highest layer, live
    for (size_t layer = 0; layer < depth; ++layer) {
      for (int i = 0; i < 400; ++i) {
        const std::string key = "k" + std::to_string(10000 + rng() % 900);
        BTextTerm probe = Key(key);
        probe.setLayer(static_cast<uint16_t>(layer));
        if (probe.test(stores[layer])) continue;
        const bool deleted = layer > 0 && rng() % 3 == 0;
        Put(key, static_cast<uint16_t>(layer), deleted ? kItemDeleted : layer ? kItemNew : 0);
        model[key] = {layer, !deleted};
      }
    }
    std::vector<std::string> expected;
    for (const auto& [k, v] : model)
      if (v.second) expected.push_back(k + "@" + std::to_string(v.first));
    const Stores s(stores.begin(), stores.begin() + static_cast<std::ptrdiff_t>(depth));
    EXPECT_EQ(Merged(s), expected);
    EXPECT_EQ(Merged(s, true), expected);
    for (const auto& [k, v] : model) {
      BTextTerm probe = Key(k);
      EXPECT_EQ(commonFind(s, probe), v.second ? 1 : 0) << k;
    }
  }
}

TEST_F(Stack, PositioningAnswersWhereTheCursorStands) {
  for (const char* s : {"b", "d", "f"}) Put(s, 0, 0);
  uint32_t root = 0;
  stores[0]->getAddress(10, &root);
  const struct {
    const char* key;
    int16_t answer;
    const char* at;
  } kCases[] = {{"d", 0, "d"}, {"c", 1, "d"}, {"a", 1, "b"}, {"e", 1, "f"}, {"g", -1, "f"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    BTextTerm item = Key(c.key);
    BPTreeIterator it;
    EXPECT_EQ(it.Construct(stores[0], root, kSeqKey, &item), c.answer);
    ASSERT_NE(it.getItem(), nullptr);
    EXPECT_EQ(item.field(1).text, c.at);
  }
  BTextTerm item;
  BPTreeIterator it;
  EXPECT_EQ(it.Construct(stores[0], root, kSeqLast, &item), 0);
  std::string back;
  for (TreeItem* i = it.getItem(); i; i = it.realdec() ? it.getItem() : nullptr)
    back += i->field(1).text;
  EXPECT_EQ(back, "fdb");
  EXPECT_TRUE(it.atEnd());
  EXPECT_EQ(it.realinc(), 1);
  EXPECT_EQ(it.getItem()->field(1).text, "b");
  BPTreeIterator empty;
  EXPECT_EQ(empty.Construct(stores[0], 0, kSeqFirst, &item), 0);
  EXPECT_TRUE(empty.atEnd());
  EXPECT_EQ(empty.getItem(), nullptr);
}

// Lists the terms that start with a letter from the wanted one on.
struct FromLetter : BTreeLister {
  char from;
  std::vector<std::string> listed;
  std::vector<int32_t> indexes;
  int32_t ItemTest(TreeItem& item) override {
    const std::string& t = item.field(1).text;
    if (t[0] < from) return 1;
    return t.size() == 1 ? 0 : kListSkip;  // longer terms are passed over
  }
  int32_t ItemList(TreeItem& item, int32_t index) override {
    listed.push_back(item.field(1).text);
    indexes.push_back(index);
    return 0;
  }
};

TEST_F(Stack, ListingsSkipMatchesAndStopOutsideTheirRange) {
  for (const char* s : {"a", "b", "bb", "c", "d", "dd", "e", "f", "g"}) Put(s, 0, 0);
  Put("e", 1, kItemDeleted);
  const Stores two(stores.begin(), stores.begin() + 2);
  {
    // From a start that does not match, skip 3: the first match (c) is not
    // counted, so the listing starts at the fourth (g; e is deleted above).
    BTextTerm start = Key("bb");
    FromLetter lister;
    lister.from = 'b';
    int16_t skip = 3;
    EXPECT_EQ(commonList(two, start, lister, &skip, true), 0);
    EXPECT_EQ(skip, 0);
    EXPECT_EQ(lister.listed, (std::vector<std::string>{"g"}));
    EXPECT_EQ(lister.indexes, (std::vector<int32_t>{3}));
  }
  {
    // Backward from "d": the range ends below "b".
    BTextTerm start = Key("d");
    FromLetter lister;
    lister.from = 'b';
    int16_t skip = 0;
    EXPECT_EQ(commonList(two, start, lister, &skip, false), 1);
    EXPECT_EQ(lister.listed, (std::vector<std::string>{"d", "c", "b"}));
  }
  {
    // More skips than matches: the count left says how many were missing.
    BTextTerm start = Key("a");
    FromLetter lister;
    lister.from = 'a';
    int16_t skip = 9;
    commonList(two, start, lister, &skip, true);
    EXPECT_EQ(skip, 4);
    EXPECT_EQ(lister.listed, (std::vector<std::string>{"g"}));
  }
}

}  // namespace
}  // namespace v3
