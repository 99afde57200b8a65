// B+ trees built by the independent fixture writer's library, walked and
// searched by the reader, and its hostile trees refused.
#include "server3/storage/btree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server3/fixture/btree.h"
#include "server3/fixture/items.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

// The blob serves both as a stored item and as a search key, since lookups compare whole encoded
// items. The handle field is left empty.
v3fixture::Bytes Term(uint32_t field, const std::string& text) {
  v3fixture::Item term;
  term.fields = {v3fixture::Num('L', field), v3fixture::Text('N', text),
                 v3fixture::Handle('i', {})};
  return v3fixture::EncodeItem(term);
}

class Trees : public ::testing::Test {
 protected:
  // Runs `f` on a reader over the file `w` describes, opened read-only from disk. The reader
  // borrows the local transaction, so `f` must copy out what it needs. If `f` throws, the commit
  // is skipped and the exception reaches the caller.
  template <typename F>
  void Read(const v3fixture::PageFileWriter& w, F&& f) {
    w.Write(path);
    PageFileManager m;
    m.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    PageFileTransaction t;
    t.Construct(&m, "reader", 1);
    t.startSub();
    TreeReader tree(t);
    f(tree);
    t.commit();
  }
  std::vector<v3fixture::Bytes> Walked(TreeReader& tree, uint32_t root) {
    std::vector<v3fixture::Bytes> out;
    // Copies each blob, so the result does not lean on the visitor's pointers. Answering true
    // keeps the walk going to the last leaf.
    tree.Walk(root, [&](const uint8_t* b, size_t n) {
      out.emplace_back(b, b + n);
      return true;
    });
    return out;
  }
  // Members initialise in declaration order, and both `started` and `path` use `folder`, so it
  // must stay first.
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  std::string path = folder.Path("TREES.CRP");
};

TEST_F(Trees, TreesOfEveryDepthWalkInKeyOrderAndFindEachItem) {
  const std::string letters = v3fixture::kBTextTerm.letters;
  const struct {
    // A small fill spreads the items over more leaves, so the same 40 items are tried packed and
    // scattered.
    size_t items;
    size_t fill;  // item bytes per leaf
  } kCases[] = {{0, 4074}, {1, 4074}, {40, 4074}, {40, 40}, {300, 60}, {2000, 4074}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.items << " items, fill " << c.fill);
    std::vector<v3fixture::Bytes> blobs;
    // Written out of order; the tree keeps them by key.
    for (size_t i = 0; i < c.items; ++i)
      blobs.push_back(Term(1 + i % 3, "term" + std::to_string((i * 7919) % 100000)));
    v3fixture::PageFileWriter w;
    const uint32_t root = v3fixture::BuildTree(w, letters, blobs, 10, 1, c.fill);
    auto sorted = blobs;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
      return v3fixture::CompareKeys(letters, a, b) < 0;
    });
    Read(w, [&](TreeReader& tree) {
      EXPECT_EQ(tree.Root(10), root);
      EXPECT_EQ(Walked(tree, root), sorted);
      for (const auto& b : blobs) {
        // The searched key goes first, because the reader expects the sign of searched less
        // stored; swapped, the descent would turn the wrong way.
        const auto found = tree.Find(root, [&](const uint8_t* s, size_t n) {
          return v3fixture::CompareKeys(letters, b, v3fixture::Bytes(s, s + n));
        });
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, b);
      }
      const auto missing = Term(2, "not stored");
      EXPECT_FALSE(tree.Find(root, [&](const uint8_t* s, size_t n) {
        return v3fixture::CompareKeys(letters, missing, v3fixture::Bytes(s, s + n));
      }));
    });
  }
}

TEST_F(Trees, HostileTreesAreCorrupt) {
  const std::string letters = v3fixture::kBTextTerm.letters;
  const std::vector<v3fixture::Bytes> blobs = {Term(1, "alpha"), Term(1, "beta")};
  const auto hostile = v3fixture::HostileTrees(v3fixture::PageFileWriter(), letters, blobs, 10);
  // Without this an empty list would pass with nothing checked.
  ASSERT_FALSE(hostile.empty());
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.name);
    // The walk and the lookups share one guard, so whichever meets the damage first may raise the
    // error.
    const CException e = Raised([&] {
      Read(h.file, [&](TreeReader& tree) {
        const uint32_t root = tree.Root(10);
        Walked(tree, root);
        for (const auto& b : blobs)
          tree.Find(root, [&](const uint8_t* s, size_t n) {
            return v3fixture::CompareKeys(letters, b, v3fixture::Bytes(s, s + n));
          });
      });
    });
    EXPECT_EQ(e.GetType(), 1);
    // This range check relies on the numbering of the tree places; one raised from outside these
    // bounds fails here.
    EXPECT_GE(e.GetPosition(), kPlaceTreeType);
    EXPECT_LE(e.GetPosition(), kPlaceTreeChain);
  }
}

TEST(TreePages, OffsetsAndCountsAreChecked) {
  const v3fixture::Bytes leaf = v3fixture::LeafPage({{1, 2, 3}, {4, 5}}, 0, 0);
  const TreePage p = ParseTreePage(leaf.data(), 5);
  EXPECT_EQ(p.type, kPageLeaf);
  // Items are packed downwards from 4096: three bytes start at 4093, the next two at 4091.
  EXPECT_EQ(p.ranges, (std::vector<std::pair<uint16_t, uint16_t>>{{4093, 4096}, {4091, 4093}}));
  const v3fixture::Bytes node = v3fixture::NodePage({7, 8, 9}, {{1}, {2, 2}});
  const TreePage n = ParseTreePage(node.data(), 6);
  EXPECT_EQ(n.children, (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(n.ranges, (std::vector<std::pair<uint16_t, uint16_t>>{{4095, 4096}, {4093, 4095}}));
  // Each case patches one 16-bit value. The two offsets sit at bytes 20 and 22, so their table
  // ends at 24 and 21 falls inside it. A count of 2039 needs 20 + 2 * 2039 = 4098 bytes, two more
  // than the page has.
  const struct {
    const char* name;
    size_t at;
    uint16_t value;
  } kBad[] = {
      {"item offset above the one before", 22, 4095},
      {"item offset past the page end", 20, 4097},
      {"item offset inside the offset table", 22, 21},
      {"count past the page", 8, 2039},
  };
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.name);
    // A fresh copy per case keeps each fault alone; the value is stored low byte first.
    v3fixture::Bytes page = leaf;
    page[b.at] = static_cast<uint8_t>(b.value);
    page[b.at + 1] = static_cast<uint8_t>(b.value >> 8);
    EXPECT_EQ(Raised([&] { ParseTreePage(page.data(), 5); }).GetType(), 1);
  }
  v3fixture::Bytes empty = node;
  // A node with no separators is refused, even though its first child is still there.
  empty[8] = empty[9] = 0;
  EXPECT_EQ(Raised([&] { ParseTreePage(empty.data(), 6); }).GetType(), 1);
  v3fixture::Bytes other = leaf;
  other[6] = 2;
  EXPECT_EQ(Raised([&] { ParseTreePage(other.data(), 5); }).GetPosition(), kPlaceTreeType);
}

}  // namespace
}  // namespace v3
