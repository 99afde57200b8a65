// The proximity evaluators fed term by term, as the record parser hands
// terms of the proximity field to them: long records whose word positions
// run past 16 bits.
#include "server3/engine/proximity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace v3 {
namespace {

constexpr uint32_t kField = 1;

// Hands the words to the evaluator one term each; "x*N" stands for N
// filler terms. Answers whether the flag rose.
bool Feed(OrderedProx& prox, const std::vector<std::string>& words) {
  auto term = [&](const std::string& w) {
    prox.m_termLength = static_cast<uint16_t>(w.size());
    prox.m_term = w.data();
    prox.addTermField(kField, 0);
    prox.doneTerm();
  };
  for (const std::string& w : words) {
    if (w.rfind("x*", 0) == 0) {
      const std::string filler = "x";
      for (unsigned long n = std::stoul(w.substr(2)); n; --n) term(filler);
    } else {
      term(w);
    }
  }
  return prox.Found();
}

TEST(Proximity, PositionsPastSixteenBitsKeepTheirDistances) {
  const struct {
    const char* what;
    bool ordered;
    uint16_t window;
    std::vector<std::string> words;
    bool found;
  } cases[] = {
      {"ordered, a match across the 65536th word", true, 2, {"x*65535", "a", "b"}, true},
      {"ordered, three apart across the 65536th word",
       true,
       2,
       {"x*65534", "a", "x*2", "b"},
       false},
      {"ordered, a match started past the 65536th word", true, 2, {"x*70000", "a", "x", "b"}, true},
      {"unordered, adjacent across the 65536th word", false, 2, {"x*65535", "b", "a"}, true},
      {"unordered, 65537 apart", false, 2, {"b", "x*65536", "a"}, false},
      {"unordered, 131073 apart", false, 2, {"b", "x*131072", "a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<OrderedProx> prox = c.ordered ? std::make_unique<OrderedProx>(nullptr)
                                                  : std::make_unique<UnorderedProx>(nullptr);
    prox->Setup({{0, "a", false}, {1, "b", false}}, 2, kField, c.window);
    EXPECT_EQ(Feed(*prox, c.words), c.found);
  }
}

TEST(Proximity, UnorderedOperandsThatShareWordsMatchInEitherOrder) {
  // "abc" is a word of both operands: an occurrence taken for the pattern
  // is handed to the operand it also serves once the pattern meets a word
  // of its own.
  const struct {
    std::vector<std::string> words;
    bool found;
  } cases[] = {
      {{"abc", "abd"}, true},       {{"abd", "abc"}, true}, {{"abc", "abc"}, true},
      {{"abc", "x", "abd"}, false}, {{"abc"}, false},       {{"abd", "abe"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    UnorderedProx prox(nullptr);
    prox.Setup({{0, "abc", false}, {1, "ab*", true}}, 2, kField, 2);
    EXPECT_EQ(Feed(prox, c.words), c.found);
  }
  // Three operands: the occurrence moves to the least recent one it serves.
  UnorderedProx three(nullptr);
  three.Setup({{0, "abc", false}, {1, "q", false}, {2, "ab*", true}}, 3, kField, 3);
  EXPECT_TRUE(Feed(three, {"abc", "q", "abd"}));
}

}  // namespace
}  // namespace v3
