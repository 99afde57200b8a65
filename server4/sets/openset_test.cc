/*
 * Checks the open set in two ways: random adds and removes are compared with a std::set that gets
 * the same changes, and a few fixed records are followed through appends, a repeat and rewrites.
 */
#include "server4/sets/openset.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "server4/sets/sets_testutil.h"
#include "server4/storage/items/items_testutil.h"

namespace {

class OpenSets : public items_test::MemFixture {};

TEST_F(OpenSets, AddsAndRemovesInAnyOrder) {
  std::mt19937 rng(3);
  const Members pool = RandomMembers(rng, 200);
  COpenSet open;
  open.setRelease(1);
  open.Construct(t.get());
  std::set<Member> model;
  for (int k = 0; k < 400; ++k) {
    const Member& m = pool[rng() % pool.size()];
    const CTumbler tt = T(m);
    // About one step in four removes, and the record may be absent; the model's erase ignores that
    // too.
    if (rng() % 4 == 0) {
      open.Remove(&tt);
      model.erase(m);
    } else {
      open.Add(&tt);
      model.insert(m);
    }
    // Reading flushes the set, so the next new record takes the rewrite path even when it sorts
    // last.
    if (k % 50 == 0) {
      ASSERT_EQ(ReadForward(open.GetSet()), Members(model.begin(), model.end()));
    }
  }
  ASSERT_EQ(ReadForward(open.GetSet()), Members(model.begin(), model.end()));
}

TEST_F(OpenSets, InOrderAddsAppendAndRepeatsChangeNothing) {
  COpenSet open;
  open.setRelease(1);
  open.Construct(t.get());
  const CTumbler a = T({1}), b = T({2}), c = T({2, 1}), below = T({1, 5});
  open.Add(&a);
  open.Add(&b);
  Set* first = open.GetSet();
  EXPECT_EQ(ReadForward(first), (Members{{1}, {2}}));
  open.Add(&b);  // equal to the last one added: nothing
  EXPECT_EQ(open.GetSet(), first);
  open.Add(&c);  // after a flush even an append rewrites
  // {1, 5} sorts between {1} and {2}, so the rewrite has to place it in the middle.
  open.Add(&below);
  EXPECT_EQ(ReadForward(open.GetSet()), (Members{{1}, {1, 5}, {2}, {2, 1}}));
  open.Remove(&below);
  open.Remove(&below);  // absent: nothing lost
  EXPECT_EQ(ReadForward(open.GetSet()), (Members{{1}, {2}, {2, 1}}));
}

}  // namespace
