/*
 * Tests stored sets against a real transaction: that streams survive storing and reopening, and
 * that copies, algebra results and merges come out as proper stored sets. Expected members come
 * from literals or the standard set algorithms, and expected bytes from BuildSet, which codes the
 * same members in memory. The last two tests check that bad handles and bad operation codes raise.
 */
#include "server4/sets/set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>

#include "server4/sets/sets_testutil.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/values/tumbler.h"
#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

// Fixture that writes members through the usual InitNew, Append and flush path, and reads a
// stream's bytes back through a separate blob, so that a check of the bytes does not depend on the
// set's own cursor.
class StoredSet : public items_test::MemFixture {
 protected:
  std::unique_ptr<Set> Stored(const Members& members) {
    auto s = std::make_unique<Set>();
    s->InitNew(t.get());
    // Append takes the level of the last component, one less than the depth: {1, 5} is at level 1.
    for (const Member& m : members) s->Append(m.data(), static_cast<int16_t>(m.size() - 1));
    s->flush();
    return s;
  }
  std::vector<uint8_t> StoredBytes(const VHANDLE& h) {
    CReadBlob blob;
    blob.Construct(t.get(), h, kPartTumblerSet);
    std::vector<uint8_t> bytes(blob.Size());
    blob._MoveFirst();
    blob.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  }
};

TEST_F(StoredSet, StreamsInBlobsReadBackAcrossFragments) {
  std::mt19937 rng(7);
  for (size_t size : {0, 1, 3, 2000, 9000}) {
    SCOPED_TRACE(size);
    const Members members = RandomMembers(rng, size, 12);
    size = members.size();  // runs may pass the size asked for
    auto s = Stored(members);
    const VHANDLE h = s->getHandle();
    EXPECT_EQ(StoredBytes(h), BuildSet(members)->bytes);
    Set reopened;
    reopened.Construct(t.get(), &h);
    // Opening by handle alone leaves the count of a set with members unknown, so GetCount below
    // has to work it out from the stream.
    EXPECT_EQ(reopened.KnownCount(), size == 0 ? 0u : CSetCode::kUnknownCount);
    EXPECT_EQ(ReadForward(&reopened), members);
    EXPECT_EQ(ReadBackward(&reopened), members);
    EXPECT_EQ(reopened.GetCount(), size);
    for (int k = 0; k < 50 && size > 0; ++k) {
      const uint32_t n = static_cast<uint32_t>(rng() % size);
      CTumbler out;
      // ReadAt gives 1 for a member it read and FindTumbler gives 0 for an exact match; going from
      // ordinal to tumbler and back must end at the same ordinal.
      ASSERT_EQ(reopened.ReadAt(n, &out), 1);
      ASSERT_EQ(Member(out.Values(), out.Values() + out.Depth()), members[n]);
      uint32_t ordinal;
      ASSERT_EQ(reopened.FindTumbler(&out, &ordinal), 0);
      ASSERT_EQ(ordinal, n);
    }
  }
}

TEST_F(StoredSet, EmptySetsAndCopies) {
  std::unique_ptr<Set> e(emptySet(t.get()));
  EXPECT_EQ(e->GetCount(), 0u);
  EXPECT_EQ(e->State(), 3);
  Set none;
  none.Construct(t.get(), static_cast<const VHANDLE*>(nullptr), 0);
  EXPECT_EQ(none.GetCount(), 0u);

  const Members members = {{1}, {1, 5}, {2}, {3}, {4}};
  auto s = Stored(members);
  Set copy;
  copy.Construct(t.get(), s.get());
  EXPECT_EQ(copy.KnownCount(), 5u);
  EXPECT_EQ(ReadForward(&copy), members);
  // Equal bytes under two handles show that the copy is a stream of its own with the same coding.
  EXPECT_EQ(StoredBytes(copy.getHandle()), StoredBytes(s->getHandle()));
  std::unique_ptr<CBasicSet> dup(s->Duplicate(nullptr, t.get()));
  ASSERT_TRUE(dup);
  // The argument is arbitrary, as a plain set answers 1 for every kind.
  EXPECT_EQ(dup->GetType(7), 1);
  EXPECT_EQ(dup->GetCount(), 5u);
  EXPECT_EQ(dup->GetOrderedSet(), dup.get());
  EXPECT_EQ(ReadForward(static_cast<Set*>(dup.get())), members);
}

TEST_F(StoredSet, AlgebraResultsAreStoredSets) {
  std::mt19937 rng(11);
  const Members a = RandomMembers(rng, 3000), b = RandomMembers(rng, 3000);
  auto sa = Stored(a), sb = Stored(b);
  Members u;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(u));
  Set r;
  r.Construct(t.get(), 0, sa.get(), sb.get());
  EXPECT_EQ(r.KnownCount(), u.size());
  EXPECT_EQ(ReadForward(&r), u);
  // Matching bytes, not just members, show that the merged result is coded like a set written
  // member by member.
  EXPECT_EQ(StoredBytes(r.getHandle()), BuildSet(u)->bytes);
  Set slice;
  // Both bounds are ordinals and both are included, so 10 to 19 gives ten members.
  slice.Construct(t.get(), &r, 10, 19);
  EXPECT_EQ(ReadForward(&slice), Members(u.begin() + 10, u.begin() + 20));
}

TEST_F(StoredSet, Merges) {
  auto a = Stored({{1}, {2}, {3}}), b = Stored({{3}, {4}}), c = Stored({{2}});
  // With neither base nor added there is nothing to build from, and the result is null.
  EXPECT_EQ(Set::Merge(t.get(), t.get(), nullptr, nullptr, nullptr), nullptr);
  // Each way of leaving operands out that still gives a result. In the first case 3 is in base and
  // in added but comes out once, and 2 is removed.
  const struct {
    Set *base, *added, *removed;
    Members expected;
  } cases[] = {
      {a.get(), b.get(), c.get(), {{1}, {3}, {4}}},
      {a.get(), b.get(), nullptr, {{1}, {2}, {3}, {4}}},
      {a.get(), nullptr, c.get(), {{1}, {3}}},
      {nullptr, b.get(), a.get(), {{4}}},
      {a.get(), nullptr, nullptr, {{1}, {2}, {3}}},
      {nullptr, b.get(), nullptr, {{3}, {4}}},
  };
  // The cases share three operand sets, so each merge must rewind its operands itself.
  for (const auto& k : cases) {
    std::unique_ptr<Set> r(Set::Merge(t.get(), t.get(), k.base, k.added, k.removed));
    ASSERT_TRUE(r);
    EXPECT_EQ(ReadForward(r.get()), k.expected);
  }
  // The missing operand counts as an empty set, so the intersection is empty.
  std::unique_ptr<Set> i(Set::Merge(t.get(), t.get(), 1, a.get(), nullptr));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->GetCount(), 0u);
  std::unique_ptr<Set> d(Set::Merge(t.get(), t.get(), 3, a.get(), b.get()));
  EXPECT_EQ(ReadForward(d.get()), (Members{{1}, {2}}));
}

}  // namespace

namespace {

TEST_F(StoredSet, HandlesOfNoStreamRaise) {
  // A handle from a damaged item: a page that does not exist, a slot that
  // holds nothing. Opening raises; nothing is read outside the pages.
  auto s = Stored({{1}, {2}});
  const VHANDLE real = s->getHandle();
  const VHANDLE bogus[] = {{real.page + 5000, 0, 0},
                           {real.page, static_cast<uint16_t>(real.slot + 40), 0}};
  for (const VHANDLE& h : bogus) {
    Set set;
    // The raise may come from opening the stream or from counting it; the test accepts either.
    EXPECT_NE(arbortest::Raised([&] {
                set.Construct(t.get(), &h);
                set.GetCount();
              }).GetType(),
              0);
  }
}

}  // namespace

namespace {

// An operation code outside the algebra is a wrong argument, refused before
// anything is written, never computed as some other operation.
TEST_F(StoredSet, UnknownOperationCodesRaise) {
  // Code 2 is valid for two sets but not for a set and one tumbler, so it appears here only with
  // the tumbler.
  auto a = Stored({{1}, {3}}), b = Stored({{3}, {4}});
  const CTumbler two = T({2});
  const struct {
    const char* name;
    int op;
    bool withTumbler, merge;
  } cases[] = {
      {"two sets, 4", 4, false, false},
      {"two sets, -1", -1, false, false},
      {"one record, disjoint", 2, true, false},
      {"one record, 5", 5, true, false},
      {"merge, 9", 9, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Set r;
    r.setRelease(1);
    const CException e = arbortest::Raised([&] {
      if (c.merge) {
        std::unique_ptr<Set> m(Set::Merge(t.get(), t.get(), c.op, a.get(), b.get()));
      } else if (c.withTumbler) {
        r.Construct(t.get(), c.op, a.get(), &two);
      } else {
        r.Construct(t.get(), c.op, a.get(), b.get());
      }
    });
    // The refusals throw with type 1, whichever entry point was used.
    EXPECT_EQ(e.GetType(), 1);
  }
}

}  // namespace
