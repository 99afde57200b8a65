#include "shared/dlong.h"

#include <gtest/gtest.h>

#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

struct UCase {
  uint64_t a, b;
};

// Each operation is checked against native 64-bit arithmetic over values that
// carry or borrow across the halves.
TEST(CUDLong, ArithmeticMatchesNativeSixtyFourBits) {
  const UCase cases[] = {
      {0xFFFFFFFFu, 1},
      {0x100000000u, 1},
      {0xFFFFFFFFFFFFFFFFu, 1},
      {0, 1},
      {0x123456789ABCDEFu, 0xFEDCBA987654321u},
      {0x80000000u, 0x80000000u},
      {5, 5},
  };
  for (const UCase& c : cases) {
    SCOPED_TRACE(c.a);
    const CUDLong a = CUDLong::FromValue(c.a), b = CUDLong::FromValue(c.b);
    EXPECT_EQ((a + b).Value(), c.a + c.b);
    EXPECT_EQ((a - b).Value(), c.a - c.b);
    CUDLong m = a;
    m *= b;
    EXPECT_EQ(m.Value(), c.a * c.b);
    EXPECT_EQ((~a).Value(), ~c.a);
    EXPECT_EQ(CUDLong::Compare(a, b), c.a < c.b ? -1 : c.a > c.b ? 1 : 0);
    EXPECT_EQ(a < b, c.a < c.b);
    EXPECT_EQ(a >= b, c.a >= c.b);
    EXPECT_EQ(a == b, c.a == c.b);
  }
  CUDLong max(0xFFFFFFFFu);
  max += CUDLong(1u);
  EXPECT_EQ(max.High(), 1u);
  EXPECT_EQ(max.Low(), 0u);
}

TEST(CUDLong, ShiftsCrossTheHalves) {
  const struct {
    unsigned count;
    uint64_t expected;
  } cases[] = {{0, 0x80000001u}, {1, 0x100000002u}, {31, 0x4000000080000000u},
               {32, 0x8000000100000000u}, {33, 0x0000000200000000u}, {63, 0x8000000000000000u},
               {64, 0}, {200, 0}};
  for (const auto& c : cases) {
    CUDLong v(0x80000001u);
    v <<= c.count;
    EXPECT_EQ(v.Value(), c.expected) << c.count;
  }
}

TEST(CUDLong, HalfHelpersReportCarryAndBorrow) {
  uint32_t r;
  EXPECT_EQ(CUDLong::Add(0xFFFFFFFFu, 1, &r), 1u);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(CUDLong::AddCarry(0xFFFFFFFFu, 0, 1, &r), 1u);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(CUDLong::AddCarry(1, 2, 1, &r), 0u);
  EXPECT_EQ(r, 4u);
  EXPECT_EQ(CUDLong::Sub(0, 1, &r), 1u);
  EXPECT_EQ(r, 0xFFFFFFFFu);
  EXPECT_EQ(CUDLong::SubBorrow(5, 5, 1, &r), 1u);
  EXPECT_EQ(r, 0xFFFFFFFFu);
  EXPECT_EQ(CUDLong::SubBorrow(5, 4, 1, &r), 0u);
  EXPECT_EQ(r, 0u);
}

TEST(CDLong, SignedArithmeticAndOrder) {
  const int64_t values[] = {0, 1, -1, 0x7FFFFFFF, -0x80000000LL, 0x100000000LL, -0x100000001LL,
                            INT64_MAX, INT64_MIN, 12345678901LL};
  for (int64_t x : values) {
    for (int64_t y : values) {
      const CDLong a = CDLong::FromValue(x), b = CDLong::FromValue(y);
      EXPECT_EQ(CDLong::Compare(a, b), x < y ? -1 : x > y ? 1 : 0) << x << " " << y;
      EXPECT_EQ((a + b).Value(),
                static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y)));
      EXPECT_EQ((a - b).Value(),
                static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(y)));
      if (y != 0 && !(x == INT64_MIN && y == -1)) {
        EXPECT_EQ((a / b).Value(), x / y) << x << " " << y;
      }
    }
  }
  EXPECT_EQ(CDLong(-5).High(), -1);
  EXPECT_EQ(CDLong(-5).Low(), 0xFFFFFFFBu);
  EXPECT_EQ(CDLong(7).High(), 0);
}

TEST(CDLong, RightShiftFillsWithTheSign) {
  const struct {
    int64_t value;
    unsigned count;
    int64_t expected;
  } cases[] = {
      {-1, 70, -1},       {-1, 63, -1},        {1, 70, 0},          {-8, 1, -4},
      {-0x100000000LL, 32, -1}, {0x100000000LL, 32, 1}, {INT64_MIN, 63, -1}, {-7, 0, -7},
  };
  for (const auto& c : cases) {
    CDLong v = CDLong::FromValue(c.value);
    v >>= c.count;
    EXPECT_EQ(v.Value(), c.expected) << c.value << " >> " << c.count;
  }
  CDLong v(3);
  v |= CDLong(0, -0x80000000);
  EXPECT_EQ(v.Value(), INT64_MIN + 3);
}

TEST(CDLong, DivisionEdges) {
  CDLong min = CDLong::FromValue(INT64_MIN);
  EXPECT_EQ((min / CDLong(-1)).Value(), INT64_MIN);
  EXPECT_EQ(arbortest::Raised([] { (void)(CDLong(5) / CDLong(0)); }).GetType(), 1);
}

}  // namespace
