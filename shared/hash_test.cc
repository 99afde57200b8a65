#include "shared/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/heap.h"

namespace {

int g_destroyed;

struct Entry : CHashItem {
  Entry(uint32_t hash, int k) : CHashItem(hash), key(k) {}
  ~Entry() override { ++g_destroyed; }
  int key;
};

int SameKey(CHashItem* a, CHashItem* b) {
  return static_cast<Entry*>(a)->key == static_cast<Entry*>(b)->key ? 0 : 1;
}

// Keys of a bucket's chain, front first; checks the back links on the way.
std::vector<int> Chain(const CHash& hash, uint32_t bucket) {
  std::vector<int> keys;
  CHashItem* prev = nullptr;
  for (CHashItem* i = hash.Bucket(bucket); i; i = static_cast<CHashItem*>(i->m_pNext)) {
    EXPECT_EQ(i->m_pPrev, prev);
    keys.push_back(static_cast<Entry*>(i)->key);
    prev = i;
  }
  return keys;
}

TEST(HashFunctionTest, ElfHashOfTexts) {
  struct Case {
    const char* text;
    size_t count;
    uint32_t hash;
  } cases[] = {
      {"", 0, 0},
      {"a", 1, 0x61},
      {"ab", 2, 0x672},
      {"hello world", 11, 0x114AC14},
      {"The quick brown fox jumps over the lazy dog", 43, 0x4280C57},
      {"\xFF\xFE\x80", 3, 0x10F60},  // bytes above 127 count as unsigned
      {"a\0b", 3, 0x6162},           // the data form counts zero bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataHash(c.text, c.count), c.hash) << c.text;
    if (std::strlen(c.text) == c.count) {
      EXPECT_EQ(DefaultHash(c.text), c.hash) << c.text;
    }
  }
  EXPECT_EQ(DefaultHash(nullptr), 0u);
}

class HashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_hash.Construct(4, SameKey));
    g_destroyed = 0;
  }
  CHash m_hash;
};

TEST_F(HashTest, FindMovesTheMatchToTheFront) {
  // Hashes 1, 5 and 9 share bucket 1.
  Entry a(1, 10), b(5, 20), c(9, 30);
  m_hash.Add(&a);
  m_hash.Add(&b);
  m_hash.Add(&c);
  EXPECT_EQ(Chain(m_hash, 1), (std::vector<int>{30, 20, 10}));
  Entry probe(5, 20);
  EXPECT_EQ(m_hash.Find(&probe), &b);
  EXPECT_EQ(Chain(m_hash, 1), (std::vector<int>{20, 30, 10}));
  Entry last(1, 10);
  EXPECT_EQ(m_hash.Find(&last), &a);
  EXPECT_EQ(Chain(m_hash, 1), (std::vector<int>{10, 20, 30}));
  // Equal keys under another hash value do not match.
  Entry wrongHash(13, 20);
  EXPECT_EQ(m_hash.Find(&wrongHash), nullptr);

  auto keyIs = [](CHashItem* item, void* user) {
    return static_cast<Entry*>(item)->key == *static_cast<int*>(user) ? 0 : 1;
  };
  int key = 30;
  EXPECT_EQ(m_hash.Find(9, keyIs, &key), &c);
  EXPECT_EQ(Chain(m_hash, 1), (std::vector<int>{30, 10, 20}));
  EXPECT_EQ(m_hash.Find(5, keyIs, &key), nullptr);
}

TEST_F(HashTest, DetachAndRemove) {
  auto* a = new Entry(2, 1);
  auto* b = new Entry(6, 2);
  auto* c = new Entry(10, 3);
  for (Entry* e : {a, b, c}) m_hash.Add(e);  // chain: c b a
  m_hash.Detach(b);                          // middle
  EXPECT_EQ(Chain(m_hash, 2), (std::vector<int>{3, 1}));
  EXPECT_EQ(b->m_pNext, nullptr);
  m_hash.Detach(b);  // not linked: ignored
  EXPECT_EQ(Chain(m_hash, 2), (std::vector<int>{3, 1}));
  m_hash.Detach(c);  // front
  EXPECT_EQ(Chain(m_hash, 2), (std::vector<int>{1}));
  m_hash.Remove(a);  // last one, deleted as a whole Entry
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(m_hash.Bucket(2), nullptr);
  delete b;
  delete c;
}

TEST_F(HashTest, DetachListChainsEveryBucket) {
  std::vector<Entry> entries;
  entries.reserve(7);
  for (int i = 0; i < 7; ++i) entries.emplace_back(static_cast<uint32_t>(i * 3), i);
  for (Entry& e : entries) m_hash.Add(&e);
  CHashItem* first = m_hash.DetachList();
  std::vector<int> keys;
  CHashItem* prev = nullptr;
  for (CHashItem* i = first; i; i = static_cast<CHashItem*>(i->m_pNext)) {
    EXPECT_EQ(i->m_pPrev, prev);
    keys.push_back(static_cast<Entry*>(i)->key);
    prev = i;
  }
  // Bucket by bucket, newest first: hashes 12 0 | 9 | 18 6 | 15 3.
  EXPECT_EQ(keys, (std::vector<int>{4, 0, 3, 6, 2, 5, 1}));
  for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(m_hash.Bucket(b), nullptr);

  for (Entry& e : entries) m_hash.Add(&e);
  m_hash.DetachAll();
  for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(m_hash.Bucket(b), nullptr);
}

TEST(HashConstructTest, BucketArrays) {
  CHash none;
  EXPECT_FALSE(none.Construct(0u, SameKey));
  Entry e(3, 1);
  none.Add(&e);  // an unusable table takes nothing and finds nothing
  EXPECT_EQ(none.Find(&e), nullptr);
  CHashIterator it(&none);
  EXPECT_EQ(it.Current(), nullptr);

  // A caller's heap block: one bucket per pointer, cleared, freed with the table.
  tagHEAP* heap = HpCreate(0, 0);
  {
    CHash given;
    void* buffer = HpAlloc(heap, 10 * sizeof(void*) + 3, 0);
    std::memset(buffer, 0xEE, 10 * sizeof(void*));
    ASSERT_TRUE(given.Construct(buffer, 10 * sizeof(void*) + 3, SameKey));
    EXPECT_EQ(given.BucketCount(), 10u);
    for (uint32_t b = 0; b < 10; ++b) EXPECT_EQ(given.Bucket(b), nullptr);
    given.Add(&e);
    EXPECT_EQ(given.Find(&e), &e);
  }
  EXPECT_EQ(heap->m_blocks.next, &heap->m_blocks);
  HpDestroy(heap);
}

TEST(HashIteratorTest, WalksBothWays) {
  CHash hash;
  ASSERT_TRUE(hash.Construct(8, SameKey));
  std::vector<Entry> entries;
  entries.reserve(6);
  // Buckets 1, 1, 4, 6, 6, 6 (buckets 0, 7 and the rest empty).
  for (uint32_t h : {1u, 9u, 4u, 6u, 14u, 22u}) entries.emplace_back(h, static_cast<int>(h));
  for (Entry& e : entries) hash.Add(&e);
  const std::vector<int> order{9, 1, 4, 22, 14, 6};

  CHashIterator it(&hash);
  std::vector<int> forward;
  EXPECT_TRUE(it.AtFirst());
  for (; it.Current(); ++it) forward.push_back(static_cast<Entry*>(it.Current())->key);
  EXPECT_EQ(forward, order);

  it.ToLast();
  EXPECT_TRUE(it.AtLast());
  EXPECT_FALSE(it.AtFirst());
  std::vector<int> backward;
  for (; it.Current(); --it) backward.insert(backward.begin(), static_cast<Entry*>(it.Current())->key);
  EXPECT_EQ(backward, order);

  it.SkipTo(&entries[2]);  // key 4
  ++it;
  EXPECT_EQ(static_cast<Entry*>(it.Current())->key, 22);
  --it;
  --it;
  EXPECT_EQ(static_cast<Entry*>(it.Current())->key, 1);
}

TEST(HashIteratorTest, EmptyTableHasNoItem) {
  CHash hash;
  ASSERT_TRUE(hash.Construct(5, SameKey));
  CHashIterator it(&hash);
  EXPECT_EQ(it.Current(), nullptr);
  it.ToFirst();
  EXPECT_EQ(it.Current(), nullptr);
  it.ToLast();
  EXPECT_EQ(it.Current(), nullptr);
  ++it;
  --it;
  EXPECT_EQ(it.Current(), nullptr);
  EXPECT_FALSE(it.AtFirst());
  EXPECT_FALSE(it.AtLast());
}

}  // namespace
