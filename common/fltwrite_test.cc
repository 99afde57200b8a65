/*
 * Checks the writers byte by byte: what the switch and a full buffer drop, how names and counts
 * are laid out, and how the expandable writer grows and refuses. The base writer is watched
 * through a subclass that counts overflowing bytes, the expandable one through its capacity, used
 * count and the owner's error word.
 */
#include "common/fltwrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A base writer that counts what reaches its overflow hook.
class CountingWrite : public FltWrite {
 public:
  explicit CountingWrite(int16_t* error) : FltWrite(error, FW_RECORD) {}
  uint32_t overflowed = 0;

 protected:
  // Counts first and then calls the base hook, so the dropping under test is still the base's own.
  void Overflow(const void* data, uint32_t count) override {
    overflowed += count;
    FltWrite::Overflow(data, count);
  }
};

std::string Bytes(const FltWrite& w) {
  return std::string(reinterpret_cast<const char*>(w.Data()), w.Used());
}

TEST(FltWriteTest, OffDropsAndFullDrops) {
  int16_t error = 0;
  CountingWrite w(&error);
  w.Write("abc", 3);
  w.WriteByte('x');
  w.WriteNameWithLen("name");
  EXPECT_EQ(w.Used(), 0);
  EXPECT_EQ(w.overflowed, 0u) << "a writer that is off never overflows";

  w.On();
  EXPECT_EQ(w.State(), FltWrite::FW_RECORD);
  // One byte short of the capacity: 'b' takes the last place, 'c' is the first byte to overflow,
  // and "de" brings the count to 3.
  const std::vector<uint8_t> block(FltWrite::kInlineSize - 1, 'a');
  w.Write(block.data(), static_cast<uint32_t>(block.size()));
  w.WriteByte('b');
  EXPECT_EQ(w.Used(), FltWrite::kInlineSize);
  w.WriteByte('c');
  w.Write("de", 2);
  EXPECT_EQ(w.Used(), FltWrite::kInlineSize) << "a full base writer drops";
  EXPECT_EQ(w.overflowed, 3u);
  EXPECT_EQ(error, 0);
  w.Write(nullptr, 0);
  EXPECT_EQ(w.overflowed, 3u) << "a count of 0 writes nothing";
}

TEST(FltWriteTest, NamesAndCounts) {
  const std::string n200(200, 'n');
  const std::string t600(600, 't');
  struct Case {
    const char* what;
    void (*write)(FltWrite&, const char*);
    const char* text;
    // A std::string built with explicit lengths where needed, since expected bytes may include
    // zeros.
    std::string expected;
  } cases[] = {
      {"name of 200", [](FltWrite& w, const char* t) { w.WriteNameWithLen(t); }, n200.c_str(),
       std::string(1, '\x7F') + std::string(127, 'n')},
      {"null name", [](FltWrite& w, const char* t) { w.WriteNameWithLen(t); }, nullptr,
       std::string(1, '\0')},
      {"short name", [](FltWrite& w, const char* t) { w.WriteNameWithLen(t); }, "ab",
       std::string("\x02"
                   "ab")},
      {"bare name of 200", [](FltWrite& w, const char* t) { w.WriteName(t); }, n200.c_str(),
       std::string(127, 'n')},
      {"bare null name", [](FltWrite& w, const char* t) { w.WriteName(t); }, nullptr, ""},
      {"text of 600", [](FltWrite& w, const char* t) { w.WriteUCLWithLen(t); }, t600.c_str(),
       std::string("\xFF\x01", 2) + std::string(511, 't')},
      {"null text", [](FltWrite& w, const char* t) { w.WriteUCLWithLen(t); }, nullptr,
       std::string(2, '\0')},
  };
  for (const Case& c : cases) {
    // A fresh writer for each case, so Used() counts that case alone.
    FltWrite w(nullptr, FltWrite::FW_AIF);
    w.On();
    c.write(w, c.text);
    EXPECT_EQ(Bytes(w), c.expected) << c.what;
  }
}

TEST(FltWriteTest, ExpandableGrowsInSteps) {
  int16_t error = 0;
  FltWriteExpandable w(&error, FltWrite::FW_MESSAGE);
  w.On();
  // Fills the inline buffer exactly. The counter is cut to a byte, so position 4089 holds 249,
  // which later shows that the growth kept the old bytes.
  for (unsigned i = 0; i < FltWrite::kInlineSize; ++i) w.WriteByte(static_cast<uint8_t>(i));
  EXPECT_EQ(w.Capacity(), FltWrite::kInlineSize);
  w.WriteByte(0xAB);
  EXPECT_EQ(w.Capacity(), 8181) << "4091 + 4090";
  EXPECT_EQ(w.Used(), 4091);
  EXPECT_EQ(w.Data()[4089], static_cast<uint8_t>(4089));
  EXPECT_EQ(w.Data()[4090], 0xAB);
  w.Write("xyz", 3);
  EXPECT_EQ(w.Capacity(), 8181) << "small writes after a growth need none";
  EXPECT_EQ(error, 0);
  // A size below the capacity succeeds without shrinking the buffer.
  EXPECT_EQ(w.Expand(100), 0);
  EXPECT_EQ(w.Capacity(), 8181);
}

TEST(FltWriteTest, ExpandableStopsAt65535) {
  int16_t error = 0;
  FltWriteExpandable w(&error, FltWrite::FW_MESSAGE);
  w.On();
  const std::vector<uint8_t> big(65000, 'q');
  w.Write(big.data(), static_cast<uint32_t>(big.size()));
  // 65000 + 4090 does not fit a buffer; exactly 65001 does.
  EXPECT_EQ(w.Capacity(), 65001);
  EXPECT_EQ(w.Used(), 65000);
  EXPECT_EQ(error, 0);
  w.Write(big.data(), 535);  // 65,535 in all: refused past the capacity of 65,001
  EXPECT_EQ(error, CRPFLT_ERR_NOMEMORY);
  EXPECT_EQ(w.Used(), 65000) << "the bytes are lost, the writer keeps its buffer";
  // A successful write does not clear the error word, so it is reset here to make the next failure
  // visible.
  error = 0;
  w.Write(big.data(), 1);
  EXPECT_EQ(w.Used(), 65001);
  // In 32 bits 65,001 + 0xFFFFFFFF would come out as 65,000 and seem to fit. The source holds only
  // 65,000 bytes, so the refusal must come before any copying.
  w.Write(big.data(), 0xFFFFFFFFu);  // would wrap a 16- or 32-bit sum
  EXPECT_EQ(error, CRPFLT_ERR_NOMEMORY);
  EXPECT_EQ(w.Used(), 65001);
  // 65,535 fails as well, because the smaller attempt needs size + 1 bytes.
  EXPECT_EQ(w.Expand(65535), CRPFLT_ERR_NOMEMORY);
  EXPECT_EQ(w.Expand(70000), CRPFLT_ERR_NOMEMORY);
}

}  // namespace
