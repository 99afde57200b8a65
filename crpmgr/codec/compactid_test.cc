/*
 * Checks that compact ids read back to the id they were written from, that their lengths follow
 * from base 255, and that malformed bytes are refused. The first test runs chosen and random ids
 * through CompactIdWrite, CompactIdLength and CompactIdRead together; the other two use fixed
 * tables.
 */
#include "crpmgr/codec/compactid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(CompactId, EveryIdWritesNoZeroByteAtMost17BytesAndReadsBack) {
  std::vector<tagCRPID> ids = {
      {{0, 0, 0, 0}},          {{1, 0, 0, 0}},          {{254, 0, 0, 0}},
      {{255, 0, 0, 0}},        {{0x100, 0, 0, 0}},      {{0xFFFFFFFF, 0, 0, 0}},
      {{0, 0, 0, 1}},          {{0x100, 0, 0x10000, 0}}, {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
      {{0, 0xFF00, 0, 0x00FF0000}},
  };
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    tagCRPID id{};
    // About a third of the parts are zero, which gives ids with empty parts low, high and in
    // between. The generator's seed is fixed, so the ids repeat from run to run.
    for (uint32_t& p : id.part) p = random() % 3 == 0 ? 0 : static_cast<uint32_t>(random());
    ids.push_back(id);
  }
  for (const tagCRPID& id : ids) {
    // Larger than the longest form, so that a form somewhat too long is caught by the length check
    // below and does not overrun the buffer.
    unsigned char buffer[32];
    std::memset(buffer, 0xEE, sizeof buffer);
    unsigned char* end = CompactIdWrite(buffer, &id);
    const size_t n = static_cast<size_t>(end - buffer);
    ASSERT_LE(n, kCompactIdMax);
    EXPECT_EQ(CompactIdLength(buffer[0]), n);
    for (size_t k = 0; k < n; ++k) ASSERT_NE(buffer[k], 0) << k;
    tagCRPID back{};
    EXPECT_EQ(CompactIdRead(buffer, buffer + n, &back), end);
    EXPECT_EQ(std::memcmp(&back, &id, sizeof id), 0);
    // One byte short is refused.
    EXPECT_EQ(CompactIdRead(buffer, buffer + n - 1, &back), nullptr);
  }
}

TEST(CompactId, SmallIdsAreShortAndTheZeroIdIsOneByte) {
  struct Case {
    uint32_t part0;
    size_t length;
  } const cases[] = {{0, 1}, {1, 2}, {254, 2}, {255, 3}, {65024, 3}, {65025, 4}, {0xFFFFFFFF, 6}};
  for (const Case& c : cases) {
    const tagCRPID id{{c.part0, 0, 0, 0}};
    unsigned char buffer[17];
    EXPECT_EQ(static_cast<size_t>(CompactIdWrite(buffer, &id) - buffer), c.length) << c.part0;
  }
}

TEST(CompactId, MalformedFormsAreRefused) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } const cases[] = {
      {"zero first byte", {0}},
      {"unknown length byte", {0x13, 1, 1}},
      {"zero digit", {0x03, 5, 0}},
      {"leading zero digit", {0x03, 5, 1}},
      {"beyond 128 bits", {0x12, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                           255, 255, 255}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    // Starts nonzero so that the check below shows the refusal cleared it. The empty case covers a
    // range whose start equals its end.
    tagCRPID id{{9, 9, 9, 9}};
    EXPECT_EQ(CompactIdRead(c.bytes.data(), c.bytes.data() + c.bytes.size(), &id), nullptr)
        << c.what;
    EXPECT_EQ(id.part[0] | id.part[1] | id.part[2] | id.part[3], 0u) << c.what;
  }
}

}  // namespace
