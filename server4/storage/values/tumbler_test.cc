#include "server4/storage/values/tumbler.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <vector>

#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

constexpr uint32_t MAX = CTumbler::kMaxValue;

CTumbler T(std::initializer_list<uint32_t> values) {
  CTumbler t;
  std::vector<uint32_t> v(values);
  t.CopyFrom(v.data(), static_cast<int>(v.size()));
  return t;
}

std::vector<uint32_t> V(const CTumbler& t) {
  return std::vector<uint32_t>(t.Values(), t.Values() + t.Depth());
}

using arbortest::RaisedAt;

TEST(Tumbler, MiddleKnownResults) {
  const struct {
    std::vector<uint32_t> a, b, expected;
  } cases[] = {
      {{}, {}, {1}},
      {{5}, {6}, {5, 2147483645}},
      {{5}, {9}, {7}},
      {{5, 100}, {6}, {5, MAX - (MAX - 100) / 2}},
      {{5, MAX}, {6}, {5, MAX, MAX / 4}},
      // a's level after the adjacent one is full: b's deeper levels give no
      // room there, the result must go below a's full level.
      {{5, MAX}, {6, 10}, {5, MAX, MAX / 4}},
      {{6, 0, MAX}, {6, 1, 10}, {6, 0, MAX, MAX / 4}},
      {{5, MAX, MAX}, {6, 0, 10}, {5, MAX, MAX, MAX / 8}},
      {{5}, {5, 0, 10}, {5, 0, 8}},
      {{5}, {5, 0, 1}, {5, 0, 0, MAX - MAX / 4}},
      {{5}, {6, 10}, {5, 5}},
      {{5}, {6, 0, 8}, {5, 2147483645}},
      {{5, 3}, {5, 4}, {5, 3, 2147483645}},
      {{2, 7}, {2, 9}, {2, 8}},
      {{}, {5, 1}, {5, 0, MAX}},  // only b: Prev
      {{3, 7, MAX}, {}, {4}},     // only a: Next
  };
  for (const auto& c : cases) {
    CTumbler a, b, r;
    if (!c.a.empty()) a.CopyFrom(c.a.data(), static_cast<int>(c.a.size()));
    if (!c.b.empty()) b.CopyFrom(c.b.data(), static_cast<int>(c.b.size()));
    r.Middle(&a, &b);
    EXPECT_EQ(V(r), c.expected);
    if (!a.IsNull()) {
      EXPECT_LT(a, r);
    }
    if (!b.IsNull()) {
      EXPECT_LT(r, b);
    }
  }
  CTumbler r;
  r.Middle(nullptr, nullptr);
  EXPECT_EQ(V(r), (std::vector<uint32_t>{1}));
}

TEST(Tumbler, MiddleMayOverwriteItsArgument) {
  CTumbler a = T({5}), b = T({9});
  a.Middle(&a, &b);
  EXPECT_EQ(V(a), (std::vector<uint32_t>{7}));
  CTumbler c = T({5}), d = T({9});
  d.Middle(&c, &d);
  EXPECT_EQ(V(d), (std::vector<uint32_t>{7}));
}

// Repeatedly splitting the gap next to one neighbour must keep producing
// positions strictly between the two, as record insertion does.
TEST(Tumbler, RepeatedInsertionStaysOrdered) {
  std::mt19937 rng(7);  // 32-bit draws
  for (int round = 0; round < 50; ++round) {
    const uint32_t start = rng() % 10;
    CTumbler lo = T({start}), hi = T({start + 1 + static_cast<uint32_t>(rng() % 3)});
    for (int step = 0; step < 40; ++step) {
      CTumbler m;
      m.Middle(&lo, &hi);
      ASSERT_LT(lo, m);
      ASSERT_LT(m, hi);
      ASSERT_LT(m.Depth(), 64);
      if (rng() % 2) lo = m;
      else hi = m;
    }
  }
}

TEST(Tumbler, MiddleErrors) {
  CTumbler r;
  const CTumbler five = T({5}), fiveZeros = T({5, 0, 0}), deep = T({5, 1}), six = T({6});
  EXPECT_EQ(RaisedAt([&] { r.Middle(&five, &five); }), 2270);
  EXPECT_EQ(RaisedAt([&] { r.Middle(&five, &fiveZeros); }), 2292);
  EXPECT_EQ(RaisedAt([&] { r.Middle(&deep, &five); }), 2292);
  EXPECT_EQ(RaisedAt([&] { r.Middle(&six, &deep); }), 2293);
  // Going deeper than 63 levels is refused.
  std::vector<uint32_t> longA(63, MAX);
  longA[0] = 5;
  CTumbler a, b = T({6});
  a.CopyFrom(longA.data(), 63);
  EXPECT_EQ(RaisedAt([&] { r.Middle(&a, &b); }), 2311);
}

TEST(Tumbler, NextAndPrev) {
  const struct {
    std::vector<uint32_t> in, next, prev;
  } cases[] = {
      {{3, 7, MAX}, {4}, {3, 7, MAX - 1}},
      {{MAX}, {MAX, 64}, {MAX - 1}},
      {{5, 1}, {5, 2}, {5, 0, MAX}},
      {{3, 0, 0}, {3, 0, 1}, {2, 4294967289u}},
      {{3, 4, 0}, {3, 4, 1}, {3, 3, 4294967289u}},
      {{1}, {2}, {0, MAX}},
      {{MAX, MAX}, {MAX, MAX, 64}, {MAX, MAX - 1}},
  };
  for (const auto& c : cases) {
    CTumbler in;
    in.CopyFrom(c.in.data(), static_cast<int>(c.in.size()));
    CTumbler n, p;
    n.Next(in);
    p.Prev(in);
    EXPECT_EQ(V(n), c.next);
    EXPECT_EQ(V(p), c.prev);
    EXPECT_LT(in, n);
    EXPECT_LT(p, in);
  }
  CTumbler zero = T({0, 0}), r;
  EXPECT_EQ(RaisedAt([&] { r.Prev(zero); }), 2312);
}

TEST(Tumbler, NextLessAndPrevGreater) {
  const struct {
    std::vector<uint32_t> p, q, expected;
  } nextLess[] = {
      {{5}, {100}, {69}},
      {{5}, {50}, {5, 64}},
      {{5, 10}, {5, 11}, {5, 10, 64}},
      {{5}, {5, 1}, {5, 0, 2147483645}},
      {{MAX - 10}, {MAX}, {MAX - 10, 64}},
  };
  for (const auto& c : nextLess) {
    CTumbler p, q, r;
    p.CopyFrom(c.p.data(), static_cast<int>(c.p.size()));
    q.CopyFrom(c.q.data(), static_cast<int>(c.q.size()));
    r.NextLess(p, q);
    EXPECT_EQ(V(r), c.expected);
    EXPECT_LT(p, r);
    EXPECT_LT(r, q);
  }
  const struct {
    std::vector<uint32_t> p, q, expected;
  } prevGreater[] = {
      {{100}, {5}, {36}},
      {{50}, {5}, {49, MAX - 64}},
      {{50}, {49, MAX - 10}, {49, MAX - 10, MAX - 64}},
      {{7, 0}, {1}, {6, MAX - 64}},
      {{5, 1}, {5, 0, MAX - 1}, {5, 0, MAX - 1, MAX - 64}},
  };
  for (const auto& c : prevGreater) {
    CTumbler p, q, r;
    p.CopyFrom(c.p.data(), static_cast<int>(c.p.size()));
    q.CopyFrom(c.q.data(), static_cast<int>(c.q.size()));
    r.PrevGreater(p, q);
    EXPECT_EQ(V(r), c.expected);
    EXPECT_LT(r, p);
    EXPECT_LT(q, r);
  }
}

TEST(Tumbler, OrderAndLimits) {
  EXPECT_LT(T({1, 2}).Compare(T({1, 2, 0})), 0);
  EXPECT_EQ(CTumbler().Compare(CTumbler()), 0);
  EXPECT_LT(CTumbler(), T({0}));
  EXPECT_LT(T({1, 5}), T({2}));
  EXPECT_GT(T({0xFFFFFFFFu}), T({1}));  // unsigned
  // The limits replace whatever the tumbler held, and order as limits: the
  // largest one-level value above every tumbler below it, the smallest below
  // every other but the null one, which orders first.
  CTumbler t = T({5, 6, 7});
  t.SetMax();
  EXPECT_TRUE(t.IsMax());
  EXPECT_EQ(V(t), (std::vector<uint32_t>{MAX}));
  EXPECT_GT(t, T({MAX - 1, MAX, MAX}));
  EXPECT_LT(t, T({MAX, 0}));
  t.SetMin();
  EXPECT_TRUE(t.IsMin());
  EXPECT_EQ(V(t), (std::vector<uint32_t>{0}));
  EXPECT_LT(t, T({0, 0}));
  EXPECT_GT(t, CTumbler());
  EXPECT_FALSE(t.IsNull());
  t.SetNull();
  EXPECT_TRUE(t.IsNull());
  EXPECT_EQ(V(t), std::vector<uint32_t>{});
  EXPECT_EQ(t.Compare(CTumbler()), 0);
  EXPECT_LT(t, T({0}));

  CTumbler deep = T({1, 2, 3});
  deep.SetDepth(1);
  deep.SetDepth(3);  // the values beyond the old depth were kept
  EXPECT_EQ(V(deep), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(RaisedAt([&] { deep.SetDepth(64); }), 2311);
  EXPECT_EQ(RaisedAt([&] { deep.SetDepth(-1); }), 2311);
  EXPECT_EQ(deep.Depth(), 3);
  std::vector<uint32_t> many(63, 1);
  CTumbler full;
  full.CopyFrom(many.data(), 63);
  EXPECT_EQ(RaisedAt([&] { full.Tumble(1); }), 2311);
  EXPECT_EQ(full.Depth(), 63);
}

TEST(Tumbler, StoredForm) {
  const struct {
    std::vector<uint32_t> values;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{}, {0x00}},
      {{1, 128}, {0x02, 0x01, 0x80, 0x00}},
      {{MAX}, {0x01, 0x8E, 0xFE, 0xFE, 0xFE, 0x7A}},
      {{0, 0, 127}, {0x03, 0x00, 0x00, 0x7F}},
  };
  for (const auto& c : cases) {
    CTumbler t;
    if (!c.values.empty()) t.CopyFrom(c.values.data(), static_cast<int>(c.values.size()));
    uint8_t buf[1 + 63 * 5];
    ASSERT_EQ(t.Compress(buf), c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.bytes.size()), c.bytes);
    EXPECT_EQ(t.CompressedSize(), c.bytes.size());
    EXPECT_EQ(CTumbler::SkipCompressed(c.bytes.data()), c.bytes.size());
    CTumbler back = T({9, 9, 9, 9, 9});
    EXPECT_EQ(back.Decompress(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(back, t);
    uint8_t copy[16];
    EXPECT_EQ(CTumbler::CopyCompressed(copy, c.bytes.data()), c.bytes.size());
  }
  const uint8_t tooDeep[] = {64, 1, 2, 3};
  CTumbler keep = T({4});
  EXPECT_EQ(RaisedAt([&] { keep.Decompress(tooDeep); }), 2311);
  EXPECT_EQ(V(keep), (std::vector<uint32_t>{4}));
}

TEST(Tumbler, CompressedOrderAgreesWithOrder) {
  const CTumbler ts[] = {CTumbler(), T({0}),       T({1}),         T({1, 0}),     T({1, 2}),
                         T({1, 2, 0}), T({1, 128}), T({1, 16512}), T({2}),        T({MAX}),
                         T({MAX, 1}),  T({127, 5}), T({128})};
  for (const CTumbler& x : ts) {
    for (const CTumbler& y : ts) {
      uint8_t fx[64], fy[64];
      const unsigned nx = x.Compress(fx), ny = y.Compress(fy);
      const int c = x.Compare(y);
      const int expected = c < 0 ? -1 : c > 0 ? 1 : 0;
      const uint8_t* a = fx;
      const uint8_t* b = fy;
      EXPECT_EQ(CTumbler::CompareCompressed(a, b), expected);
      EXPECT_EQ(a, fx + nx);
      EXPECT_EQ(b, fy + ny);
      const uint8_t* d = fy;
      EXPECT_EQ(x.CompareToCompressed(d), expected);
      EXPECT_EQ(d, fy + ny);
    }
  }
}

}  // namespace
