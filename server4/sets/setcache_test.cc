/*
 * Checks which sets the cache keeps, lends and deletes, mostly by identity rather than content.
 * TracedSet objects list themselves in the fixture's live set while they exist, so a test can ask
 * whether a set is gone without touching it; Node counts the key copies still alive. A set
 * obtained from Find belongs to the test, which adds it back or deletes it. The last test uses
 * stored sets instead, to see that a lent set is back on its first member.
 */
#include "server4/sets/setcache.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "server4/sets/set.h"
#include "server4/sets/seterrors.h"
#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/values/tumbler.h"
#include "shared/testing/raises.h"

namespace {

// Sets that only say whether they still exist.
class TracedSet : public CBasicSet {
 public:
  explicit TracedSet(std::set<const CBasicSet*>* live) : m_live(live) { live->insert(this); }
  ~TracedSet() override { m_live->erase(this); }

  int GetType(unsigned) override { return 1; }
  uint32_t GetCount() override { return 0; }
  uint32_t GetCount(const CTumbler*, const CTumbler*) override { return 0; }
  int16_t ReadAt(uint32_t, CTumbler*) override { return 0; }
  int FindTumbler(const CTumbler*, uint32_t*) override { return 1; }
  int FindExactTumbler(const CTumbler*, uint32_t*) override { return 1; }
  uint32_t GetWeight(uint32_t) override { return 0; }
  CBasicSet* Duplicate(tagHEAP*, CTransaction*) override { return nullptr; }
  CHitMap* CreateHitMap(CCorpus*, uint32_t, TDList<CSIFBuffer>*, CHitMapQuery*) override {
    return nullptr;
  }
  CBasicSet* GetOrderedSet() override { return this; }

 private:
  std::set<const CBasicSet*>* m_live;
};

// A query node keyed by a number; counts the copies alive.
class Node : public CSetCacheNode, public CHeapObject {
 public:
  Node(int value, int* copies) : m_value(value), m_copies(copies) {}
  ~Node() override {
    if (m_isCopy) --*m_copies;
  }
  CSetCacheNode* CopyKey() const override {
    Node* copy = new Node(m_value, m_copies);
    copy->m_isCopy = true;
    ++*m_copies;
    return copy;
  }
  bool IsEqualKey(const CSetCacheNode& other) const override {
    const Node* node = dynamic_cast<const Node*>(&other);
    return node && node->m_value == m_value;
  }

 private:
  int m_value;
  int* m_copies;
  bool m_isCopy = false;
};

class SetCache : public ::testing::Test {
 protected:
  ~SetCache() override { cache.Flush(); }
  CBasicSet* NewSet() { return new TracedSet(&live); }
  bool Live(const CBasicSet* s) const { return live.count(s) != 0; }
  static tagCRPID Id(uint32_t n) { return tagCRPID{{n, 0, 0, n}}; }

  // Declared before cache so that it is destroyed after it: sets deleted by the cache can still
  // erase themselves from live.
  std::set<const CBasicSet*> live;
  CSetCache cache;
};

// Each case fills the cache with ids 1 to 20 and then adds 21. Untouched, the head is 1 and goes.
// A Find of 1 moves it to the tail, so 2 goes. An Add under 1 without a Find swaps the set but not
// the place, so 1 goes with its new set.
TEST_F(SetCache, TheTwentyFirstEvictsTheLeastRecentlyUsed) {
  enum Before { kNothing, kFindOldest, kReplaceOldest };  // done before the 21st
  const struct {
    const char* name;
    Before before;
    uint32_t evicted;  // the id that goes
  } cases[] = {{"nothing before", kNothing, 1},
               {"a find saves the oldest", kFindOldest, 2},
               {"a replaced set keeps its place", kReplaceOldest, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache.Flush();
    CBasicSet* sets[22] = {};
    for (uint32_t i = 1; i <= 20; ++i) {
      const tagCRPID id = Id(i);
      cache.Add(&id, sets[i] = NewSet());
    }
    EXPECT_EQ(cache.Count(), 20u);
    const tagCRPID first = Id(1);
    if (c.before == kFindOldest) {
      CBasicSet* out = nullptr;
      ASSERT_TRUE(cache.Find(&first, &out));
      cache.Add(&first, out);
    } else if (c.before == kReplaceOldest) {
      CBasicSet* old = sets[1];
      // The new set is built before the old one is deleted, so their addresses differ and
      // Live(old) cannot be misled by a reused address.
      cache.Add(&first, sets[1] = NewSet());
      EXPECT_FALSE(Live(old));
    }
    const tagCRPID id21 = Id(21);
    cache.Add(&id21, sets[21] = NewSet());
    EXPECT_EQ(cache.Count(), 20u);
    for (uint32_t i = 1; i <= 21; ++i) {
      EXPECT_EQ(Live(sets[i]), i != c.evicted) << i;
      const tagCRPID id = Id(i);
      CBasicSet* out = nullptr;
      EXPECT_EQ(cache.Find(&id, &out), i != c.evicted) << i;
      // Without this the element would stay empty and the Flush of the next case could not delete
      // the set.
      if (out) cache.Add(&id, out);
    }
  }
}

TEST_F(SetCache, ASetOutWithOneCallerIsNotHandedToAnother) {
  const tagCRPID id = Id(5);
  CBasicSet* cached = NewSet();
  cache.Add(&id, cached);
  CBasicSet* first = nullptr;
  ASSERT_TRUE(cache.Find(&id, &first));
  EXPECT_EQ(first, cached);
  CBasicSet* second = cached;
  EXPECT_FALSE(cache.Find(&id, &second));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(cache.Count(), 1u) << "the element stays while its set is out";

  // The second caller builds its own; whichever comes back last stays.
  CBasicSet* own = NewSet();
  cache.Add(&id, own);
  // The element was empty when own came, so nothing was deleted then; now it holds own, which goes
  // in favour of first.
  cache.Add(&id, first);
  EXPECT_FALSE(Live(own));
  EXPECT_TRUE(Live(first));
  EXPECT_EQ(cache.Count(), 1u);
  CBasicSet* back = nullptr;
  EXPECT_TRUE(cache.Find(&id, &back));
  EXPECT_EQ(back, first);
  cache.Add(&id, back);
}

TEST_F(SetCache, AddUnderACachedKeyDeletesTheSetHeldThere) {
  const tagCRPID id = Id(9);
  CBasicSet* old = NewSet();
  CBasicSet* replacement = NewSet();
  cache.Add(&id, old);
  cache.Add(&id, replacement);
  EXPECT_FALSE(Live(old));
  EXPECT_EQ(cache.Count(), 1u);
  CBasicSet* out = nullptr;
  EXPECT_TRUE(cache.Find(&id, &out));
  EXPECT_EQ(out, replacement);
  cache.Add(&id, out);
  // The element holds out again after the line above, so SetSet meets the pointer it already has
  // and must not delete it.
  cache.Add(&id, out);
  EXPECT_TRUE(Live(out)) << "giving back the set held there keeps it";
}

TEST_F(SetCache, KeysOfEachKindMatchByTheirOwnEquality) {
  int copies = 0;
  Node node(1, &copies), sameNode(1, &copies), otherNode(2, &copies);
  CTumbler heading, sameHeading, deeper;
  // heading takes 1, 4 and deeper takes 1, 4, 2, so those two differ in depth alone.
  const uint32_t values[] = {1, 4, 2};
  heading.CopyFrom(values, 2);
  sameHeading.CopyFrom(values, 2);
  deeper.CopyFrom(values, 3);
  // otherLevel differs from level in the last number alone, so a comparison of just the first part
  // would wrongly match.
  const tagCRPID level = Id(3), sameLevel = Id(3), otherLevel{{3, 0, 0, 4}};
  const SETCACHENODETEXT word{&node, "Word"}, sameWord{&sameNode, "WORD"},
      words{&node, "words"}, wordOfOther{&otherNode, "Word"};
  const struct {
    const char* name;
    unsigned kind;
    const void* key;
    const void* equal;
    const void* other;
  } cases[] = {
      {"node", kSetCacheNode, &node, &sameNode, &otherNode},
      {"node with text", kSetCacheNodeText, &word, &sameWord, &words},
      {"node with text, other node", kSetCacheNodeText, &word, &sameWord, &wordOfOther},
      {"range set of a level", kSetCacheRange, &level, &sameLevel, &otherLevel},
      {"plain set of a level", kSetCachePlain, &level, &sameLevel, &otherLevel},
      {"smart set of a level", kSetCacheSmart, &level, &sameLevel, &otherLevel},
      {"tumbler", kSetCacheTumbler, &heading, &sameHeading, &deeper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache.Flush();
    CBasicSet* set = NewSet();
    cache.Add(c.kind, c.key, set);
    EXPECT_EQ(cache.Find(c.kind, c.other), nullptr);
    CBasicSet* out = cache.Find(c.kind, c.equal);
    EXPECT_EQ(out, set);
    // The first element is empty at this point but still counts, which gives 2; the last Add of
    // the round refills it instead of making a third.
    cache.Add(c.kind, c.other, NewSet());
    EXPECT_EQ(cache.Count(), 2u) << "another key is another entry";
    cache.Add(c.kind, c.key, out);
  }
  // Must come before copies goes out of scope, since the key copies count themselves down through
  // a pointer to it; the fixture's own Flush runs later.
  cache.Flush();
  EXPECT_EQ(copies, 0) << "the key copies went with their elements";
  EXPECT_TRUE(live.empty());
}

// One level id under kinds 3, 4 and 5 gives three elements. The untyped Find is used because these
// sets are TracedSets and could not stand a downcast to CRangeSet or CSmartSet.
TEST_F(SetCache, EntriesOfDifferentKindsNeverMatch) {
  const tagCRPID level = Id(7);
  CBasicSet* range = NewSet();
  CBasicSet* plain = NewSet();
  CBasicSet* smart = NewSet();
  cache.Add(kSetCacheRange, &level, range);
  cache.Add(kSetCachePlain, &level, plain);
  cache.Add(kSetCacheSmart, &level, smart);
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(cache.Find(kSetCachePlain, &level), plain);
  EXPECT_EQ(cache.Find(kSetCacheSmart, &level), smart);
  EXPECT_EQ(cache.Find(kSetCacheRange, &level), range);
  for (CBasicSet* s : {range, plain, smart}) delete s;
}

TEST_F(SetCache, KeysAreCopiedNotReferred) {
  CTumbler heading;
  const uint32_t values[] = {2, 8};
  heading.CopyFrom(values, 2);
  CBasicSet* set = NewSet();
  cache.Add(&heading, set);
  heading[1] = 9;  // the caller's key changes after the add
  CBasicSet* out = nullptr;
  EXPECT_FALSE(cache.Find(&heading, &out));
  // Putting 8 back finds the set again, so the stored key kept 2, 8 while the caller's changed.
  heading[1] = 8;
  EXPECT_TRUE(cache.Find(&heading, &out));
  EXPECT_EQ(out, set);
  delete out;

  int copies = 0;
  auto node = std::make_unique<Node>(5, &copies);
  std::string text = "Term";
  cache.Add(node.get(), text.c_str(), NewSet());
  // The first node is destroyed and the text rewritten, so a match has to come from the cache's
  // copies; TERM also relies on the comparison ignoring case.
  node = std::make_unique<Node>(5, &copies);
  text = "TERM";
  EXPECT_TRUE(cache.Find(node.get(), text.c_str(), &out));
  delete out;
  cache.Flush();
  EXPECT_EQ(copies, 0);
}

TEST_F(SetCache, UnknownKindsAndNullSetsKeepNothing) {
  const tagCRPID id = Id(1);
  CBasicSet* set = NewSet();
  cache.Add(7, &id, set);
  EXPECT_FALSE(Live(set)) << "the cache took it and had no place for it";
  cache.Add(0, &id, NewSet());
  cache.Add(kSetCachePlain, &id, nullptr);
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.Find(7, &id), nullptr);
  EXPECT_TRUE(live.empty());

  CSetCacheElement element;
  element.Construct(9, &id, NewSet());
  EXPECT_EQ(element.GetKind(), 0);
  EXPECT_TRUE(live.empty());
}

// A node the cache cannot keep a copy of, as when memory runs out.
class UncopyableNode : public CSetCacheNode {
 public:
  CSetCacheNode* CopyKey() const override { return nullptr; }
  bool IsEqualKey(const CSetCacheNode& other) const override {
    return dynamic_cast<const UncopyableNode*>(&other) != nullptr;
  }
};

TEST_F(SetCache, AKeyThatCannotBeCopiedKeepsNeitherElementNorSet) {
  UncopyableNode node;
  const tagCRPID id = Id(1);
  // This entry is the one set and one element that must remain after each failure.
  cache.Add(&id, NewSet());
  // With a text, the node copy fails after the pair block was allocated, so CopyKey's handler
  // frees that block before Construct deletes the set.
  for (bool withText : {false, true}) {
    SCOPED_TRACE(withText ? "node with text" : "node");
    const CException e = arbortest::Raised([&] {
      if (withText) {
        cache.Add(&node, "text", NewSet());
      } else {
        cache.Add(&node, NewSet());
      }
    });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceSetCacheMemory);
    EXPECT_EQ(live.size(), 1u) << "the set given went";
    EXPECT_EQ(cache.Count(), 1u);
  }
  cache.Flush();
  EXPECT_TRUE(live.empty());
}

TEST_F(SetCache, FlushDeletesEverySetAndKey) {
  int copies = 0;
  Node node(1, &copies);
  for (uint32_t i = 0; i < 8; ++i) {
    const tagCRPID id = Id(i);
    cache.Add(&id, NewSet());
  }
  cache.Add(&node, NewSet());
  cache.Add(&node, "text", NewSet());
  // One copy is the key of kind 1, the other sits inside the pair of kind 2. Ten elements stay
  // below the limit of 20, so none was evicted.
  EXPECT_EQ(copies, 2);
  cache.Flush();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_TRUE(live.empty());
  EXPECT_EQ(copies, 0);
}

class SetCacheStored : public items_test::MemFixture {};

TEST_F(SetCacheStored, SetsComeBackOnTheirFirstMember) {
  CSetCache cache;
  const tagCRPID level{{4, 0, 0, 4}};
  int copies = 0;
  Node node(3, &copies);
  const Members members = {{1}, {1, 2}, {3}};
  auto build = [&](Set* s) {
    for (const Member& m : members) s->Append(m.data(), static_cast<int16_t>(m.size() - 1));
    s->flush();
    // Moves the set off its first member, so that position 0 after Find shows the reset took
    // place.
    s->Seek(2);
    return s;
  };
  auto* plain = new Set;
  plain->InitNew(t.get());
  cache.Add(&level, static_cast<CBasicSet*>(build(plain)));
  auto* smart = new CSmartSet;
  smart->InitNew(t.get(), 0, 0, nullptr);
  // The node key leads GetSet to CSmartSet's Reset, the level key above to Set's.
  cache.Add(&node, build(smart));

  CBasicSet* out = nullptr;
  ASSERT_TRUE(cache.Find(&level, &out));
  EXPECT_EQ(static_cast<Set*>(out)->GetPosition(), 0u);
  cache.Add(&level, out);
  ASSERT_TRUE(cache.Find(&node, &out));
  EXPECT_EQ(static_cast<CSmartSet*>(out)->GetPosition(), 0u);
  cache.Add(&node, out);
  // The cache is declared before copies and would be destroyed after it, so the node's key copy
  // has to go here.
  cache.Flush();
}

}  // namespace
