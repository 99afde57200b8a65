/*
 * Exercises the piece heap and its shared budget, then the text scanner ParseStr. The budget and
 * the count of bytes held are static and common to all heaps, so the fixture and the loop over the
 * budget cases clear the budget and the memory override before each run. The override fixes the
 * figure from which Construct works out the budget; some cases set the budget directly and
 * allocate without Construct. The scanner tests check results and where the cursor ends.
 */
#include "common/fastheap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "common/parsestr.h"
#include "platform/sysmem.h"

namespace {

// Each test starts with no budget and the system's memory figure.
class FastHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFastHeap::SetMaxSize(0);
    plat::SetSizeMemoryOverride(0);
  }
  void TearDown() override {
    CFastHeap::SetMaxSize(0);
    plat::SetSizeMemoryOverride(0);
  }
};

// True only for a thrown uint32_t equal to kFastHeapFailure. No exception or another number gives
// false; an exception of another type passes through to the caller.
bool Throws2(const std::function<void()>& f) {
  try {
    f();
  } catch (uint32_t code) {
    return code == kFastHeapFailure;
  }
  return false;
}

TEST_F(FastHeapTest, PiecesComeFromTheTop) {
  CFastHeap heap;
  heap.Construct(0);
  auto* first = static_cast<uint8_t*>(heap.Alloc(8));
  const uint32_t free0 = heap.FreeInBlock();
  auto* second = static_cast<uint8_t*>(heap.Alloc(8));
  EXPECT_EQ(free0 - heap.FreeInBlock(), 8u) << "8 bytes take exactly 8";
  EXPECT_EQ(first - second, 8);
  const uint32_t free1 = heap.FreeInBlock();
  auto* third = static_cast<uint8_t*>(heap.Alloc(3));
  EXPECT_EQ(free1 - heap.FreeInBlock(), 4u) << "3 bytes take 4";
  EXPECT_EQ(second - third, 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(third) % 4, 0u);
  // After the 3-byte piece the top is 4 past a multiple of 8, so this piece is moved down 4 more
  // and takes 20 bytes.
  auto* fourth = static_cast<uint8_t*>(heap.Alloc(16));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fourth) % 8, 0u) << "pointer-carrying pieces stay aligned";
}

TEST_F(FastHeapTest, LargePiecesAndReset) {
  // Held by pointer so that the destructor can run within the test and its effect on the statics
  // be seen.
  auto heap0 = std::make_unique<CFastHeap>();
  CFastHeap& heap = *heap0;
  heap.Construct(0);
  const uint32_t before = CFastHeap::GetCurrentSize();
  heap.Alloc(10);
  const uint32_t withBlock = CFastHeap::GetCurrentSize();
  EXPECT_EQ(withBlock - before, CFastHeap::kBlockSize);
  const uint32_t freeInBlock = heap.FreeInBlock();
  void* large = heap.Alloc(4096);
  EXPECT_NE(large, nullptr);
  EXPECT_EQ(heap.FreeInBlock(), freeInBlock) << "a large piece is not cut from the block";
  EXPECT_GT(CFastHeap::GetCurrentSize(), withBlock + 4096);
  heap.Alloc(4095);  // rounds to 4096: still a large piece
  // The limit is tested before rounding, so 4095 is still below 4096 and comes from the block,
  // where it takes 4096 bytes. The drop is exact because the 10-byte piece left the top on a
  // multiple of 8.
  EXPECT_EQ(heap.FreeInBlock(), freeInBlock - 4096);
  heap.Reset();
  EXPECT_EQ(CFastHeap::GetCurrentSize(), before);
  EXPECT_NE(CFastHeap::GetMaxSize(), 0u);
  EXPECT_NO_THROW(heap.Alloc(10)) << "a reset heap goes on allocating";
  heap0.reset();
  EXPECT_EQ(CFastHeap::GetCurrentSize(), before);
  EXPECT_EQ(CFastHeap::GetMaxSize(), 0u) << "the last constructed heap clears the budget";
}

TEST_F(FastHeapTest, BudgetCases) {
  struct Case {
    const char* what;
    std::function<bool()> holds;
  } cases[] = {
      {"a budget of 100,000 gives blocks of 65,536 and 34,464, then throws",
       [] {
         CFastHeap::SetMaxSize(100000);
         CFastHeap heap;
         uint32_t sizes[2] = {};
         int block = -1;
         uint32_t last = 0;
         // New blocks are recognised by jumps in the shared byte count. The first block gives 65
         // pieces of 1000 and the second, made of the 34,464 bytes left, gives 34; the next
         // request finds no room and ends the loop with block at 1.
         for (int i = 0; i < 100000 && block < 2; ++i) {
           try {
             heap.Alloc(1000);
           } catch (uint32_t) {
             break;
           }
           if (CFastHeap::GetCurrentSize() != last) {
             ++block;
             if (block < 2) sizes[block] = CFastHeap::GetCurrentSize() - last;
             last = CFastHeap::GetCurrentSize();
           }
         }
         const bool blocks = sizes[0] == 65536 && sizes[1] == 34464 && block == 1;
         const bool third = Throws2([&] { heap.NewBlock(4); });
         heap.Reset();
         return blocks && third && CFastHeap::GetCurrentSize() == 0;
       }},
      {"a reserve above the memory gives 512 KB when that much is there",
       [] {
         plat::SetSizeMemoryOverride(600000);
         CFastHeap heap;
         // The reserve is capped at 0x7FFFFFFF, which still leaves a negative remainder; as
         // 600,000 itself reaches 524,288, the minimum becomes the budget.
         heap.Construct(0xFFFFFFFFu);
         return CFastHeap::GetMaxSize() == 524288;
       }},
      {"less than 512 KB to start with throws",
       [] {
         plat::SetSizeMemoryOverride(300000);
         CFastHeap heap;
         // Construct throws before it stores a budget or counts the heap, so the maximum stays 0.
         return Throws2([&] { heap.Construct(1000000); }) && CFastHeap::GetMaxSize() == 0;
       }},
      {"available less reserve is the budget",
       [] {
         plat::SetSizeMemoryOverride(3000000);
         CFastHeap heap;
         heap.Construct(1000000);
         return CFastHeap::GetMaxSize() == 2000000;
       }},
      {"more than 2 GB available is not mistaken for too little",
       [] {
         // This is 3 GB, which would be negative as a signed 32-bit number; Construct calculates
         // in 64 bits and keeps the figure unchanged.
         plat::SetSizeMemoryOverride(0xC0000000u);
         CFastHeap heap;
         heap.Construct(0);
         return CFastHeap::GetMaxSize() == 0xC0000000u;
       }},
      {"the budget of a first heap stands for the next",
       [] {
         plat::SetSizeMemoryOverride(3000000);
         CFastHeap a, b;
         a.Construct(0);
         plat::SetSizeMemoryOverride(9000000);
         b.Construct(0);
         return CFastHeap::GetMaxSize() == 3000000;
       }},
      {"a large piece beyond the room throws and the heap keeps what it holds",
       [] {
         CFastHeap::SetMaxSize(70000);
         CFastHeap heap;
         heap.Alloc(8);
         const uint32_t held = CFastHeap::GetCurrentSize();
         // The first block leaves 70,000 - 65,536 = 4,464 bytes of room, less than 8,000 plus the
         // header.
         const bool threw = Throws2([&] { heap.Alloc(8000); });
         return threw && CFastHeap::GetCurrentSize() == held;
       }},
  };
  for (const Case& c : cases) {
    // A case that never called Construct leaves its budget behind, as only constructed heaps clear
    // it on destruction; without this line the next case would inherit it.
    CFastHeap::SetMaxSize(0);
    plat::SetSizeMemoryOverride(0);
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

TEST_F(FastHeapTest, ResetOfOneHeapLeavesTheOtherAllocating) {
  plat::SetSizeMemoryOverride(4000000);
  CFastHeap a, b;
  a.Construct(0);
  b.Construct(0);
  a.Alloc(100);
  b.Alloc(100);
  const uint32_t held = CFastHeap::GetCurrentSize();
  a.Reset();
  EXPECT_EQ(CFastHeap::GetCurrentSize(), held - CFastHeap::kBlockSize) << "only a's own block";
  EXPECT_EQ(CFastHeap::GetMaxSize(), 4000000u);
  // The pieces come to 120,000 bytes, more than one block holds; the 5000 bytes after them get a
  // large piece of their own.
  for (int i = 0; i < 40; ++i) b.Alloc(3000);  // needs a second block
  EXPECT_NO_THROW(b.Alloc(5000));
  b.Reset();
  EXPECT_EQ(CFastHeap::GetCurrentSize(), 0u);
  // The budget is already set and this heap already counted, so the call changes nothing shared.
  a.Construct(0);  // a reset heap may be constructed again and reused
  EXPECT_NO_THROW(a.Alloc(10));
  EXPECT_EQ(CFastHeap::GetMaxSize(), 4000000u);
}

// GetInt results are cut to 16 bits, so 70000 is expected as 4464. GetULong is to read 017 as
// decimal 17, but $1F and 0x10 as hexadecimal. A failed bGetDelimiter has still passed the leading
// blanks, while bSkipPastDelimiter leaves the cursor alone when the delimiter is absent. For "ab"
// the answer 0x4241 has the upper-case first letter in the low byte.
TEST(ParseStrTest, ScannerCases) {
  struct Case {
    const char* text;
    std::function<uint32_t(ParseStr&)> step;
    uint32_t answer;
    size_t cursor;  // where the cursor stands afterwards
  } cases[] = {
      {"42 ,", [](ParseStr& s) -> uint32_t { return static_cast<uint16_t>(s.GetInt()); }, 42, 3},
      {"-5", [](ParseStr& s) -> uint32_t { return static_cast<uint16_t>(s.GetInt()); }, 0xFFFB, 0},
      {"70000x", [](ParseStr& s) -> uint32_t { return static_cast<uint16_t>(s.GetInt()); },
       70000 & 0xFFFF, 5},
      {"99999999999", [](ParseStr& s) -> uint32_t { return static_cast<uint16_t>(s.GetInt()); },
       0xFFFF, 11},
      {"$1F", [](ParseStr& s) { return s.GetULong(); }, 31, 3},
      {"0x10 z", [](ParseStr& s) { return s.GetULong(); }, 16, 5},
      {"017", [](ParseStr& s) { return s.GetULong(); }, 17, 3},
      {"  7", [](ParseStr& s) { return s.GetULong(); }, 7, 3},
      {"99999999999", [](ParseStr& s) { return s.GetULong(); }, 0xFFFFFFFFu, 11},
      {"-1", [](ParseStr& s) { return s.GetULong(); }, 0xFFFFFFFFu, 2},
      {"$", [](ParseStr& s) { return s.GetULong(); }, 0, 1},
      {" , x", [](ParseStr& s) -> uint32_t { return s.bGetDelimiter(','); }, 1, 3},
      {"x", [](ParseStr& s) -> uint32_t { return s.bGetDelimiter(','); }, 0, 0},
      {"  x", [](ParseStr& s) -> uint32_t { return s.bGetDelimiter(','); }, 0, 2},
      {"ab;  c", [](ParseStr& s) -> uint32_t { return s.bSkipPastDelimiter(';'); }, 1, 5},
      {"abc", [](ParseStr& s) -> uint32_t { return s.bSkipPastDelimiter(';'); }, 0, 0},
      {"ab", [](ParseStr& s) -> uint32_t { return s.GetAFF2Code(); }, 0x4241, 2},
      {"q", [](ParseStr& s) -> uint32_t { return s.GetAFF2Code(); }, 0x51, 1},
      {"", [](ParseStr& s) -> uint32_t { return s.GetAFF2Code(); }, 0, 0},
      {" \t x",
       [](ParseStr& s) -> uint32_t {
         s.SkipSpaces();
         return 0;
       },
       0, 3},
  };
  for (const Case& c : cases) {
    // The scanner needs writable text: GetAFF2Code changes letters to upper case in place, as the
    // check after the loop shows.
    std::string text = c.text;
    ParseStr s(text.data());
    EXPECT_EQ(c.step(s), c.answer) << '"' << c.text << '"';
    EXPECT_EQ(static_cast<size_t>(s.Cursor() - text.data()), c.cursor) << '"' << c.text << '"';
  }
  std::string ab = "ab";
  ParseStr s(ab.data());
  s.GetAFF2Code();
  EXPECT_EQ(ab, "AB");
}

TEST(ParseStrTest, SkipBackStopsAtTheStart) {
  std::string text = "x   ";
  ParseStr s(text.data());
  // Offset 3 is the last blank; stepping back is expected to end on the x itself, not on the blank
  // after it.
  s.SetCursor(text.data() + 3);
  s.SkipBackSpaces();
  EXPECT_EQ(s.Cursor(), text.data());
  std::string blanks = "   ";
  ParseStr b(blanks.data());
  b.SetCursor(blanks.data() + 2);
  b.SkipBackSpaces();
  EXPECT_EQ(b.Cursor(), blanks.data()) << "never before the text's start";
}

}  // namespace
