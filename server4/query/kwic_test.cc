// Keyword-in-context excerpts over records parsed by the English module:
// start points clipped at the first word, windows that merge or not, breaks
// that end, drop and split, an excerpt open at the end, no hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "server4/query/hitmap.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/recordtext.h"
#include "server4/service/sifbuffers_testutil.h"

namespace {

using corpus_test::TextBuffers;

// Words of three letters, one blank (or a break) apart: word p (from 1)
// covers characters [4(p-1), 4(p-1)+3).
std::string WordAt(unsigned p) {
  std::string w = "q";
  w += static_cast<char>('a' + (p - 1) / 26 % 26);
  w += static_cast<char>('a' + (p - 1) % 26);
  return w;
}
uint32_t StartOf(unsigned p) { return 4 * (p - 1); }
uint32_t EndOf(unsigned p) { return 4 * (p - 1) + 3; }

// A record of `words` words with a paragraph end before each word of
// `breaks` (words + 1: at the end).
std::string Record(unsigned words, const std::vector<unsigned>& breaks) {
  std::string out;
  for (unsigned p = 1; p <= words; ++p) {
    if (p > 1) {
      bool isBreak = false;
      for (unsigned b : breaks) isBreak = isBreak || b == p;
      out += isBreak ? '\x04' : ' ';
    }
    out += WordAt(p);
  }
  for (unsigned b : breaks) {
    if (b == words + 1) out += '\x04';
  }
  return out;
}

class Kwic : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
  }
  // Excerpts as ranges of characters.
  std::vector<std::pair<uint32_t, uint32_t>> Excerpts(unsigned words,
                                                      const std::vector<unsigned>& breaks,
                                                      const std::vector<std::pair<unsigned, unsigned>>& hits,
                                                      unsigned window) {
    CHitMap hitMap;
    for (const auto& [word, further] : hits) {
      hitMap.AddHit(StartOf(word), EndOf(word + further), word, further, 1);
    }
    TextBuffers text(Record(words, breaks), 50);
    CKwicMap kwic;
    kwic.Construct(corpus, text.List(), &hitMap, window);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (TDListIterator<CHitMapNode> it(kwic.GetList()); CHitMapNode* n = it.Current(); ++it) {
      EXPECT_EQ(n->m_word, 0u);
      EXPECT_EQ(n->m_further, 0u);
      out.emplace_back(n->m_start, n->m_end);
    }
    return out;
  }
  CCorpus* corpus = nullptr;
};

// From word a to word b, as characters.
std::pair<uint32_t, uint32_t> Words(unsigned a, unsigned b) { return {StartOf(a), EndOf(b)}; }

TEST_F(Kwic, ExcerptsAroundHits) {
  struct Case {
    const char* name;
    unsigned words;
    std::vector<unsigned> breaks;
    std::vector<std::pair<unsigned, unsigned>> hits;  // word, further words
    unsigned window;
    std::vector<std::pair<uint32_t, uint32_t>> expected;
  };
  const std::vector<Case> cases = {
      {"a start point below the window is the first word", 40, {}, {{3, 0}}, 10, {Words(1, 13)}},
      {"a hit in the middle", 40, {}, {{20, 0}}, 5, {Words(15, 25)}},
      {"further words widen the end", 40, {}, {{20, 2}}, 5, {Words(15, 27)}},
      {"hits 15 words apart share one excerpt", 60, {}, {{10, 0}, {25, 0}}, 10, {Words(1, 35)}},
      {"hits 25 words apart give two", 60, {}, {{15, 0}, {40, 0}}, 10,
       {Words(5, 25), Words(30, 50)}},
      {"three hits chained by their windows", 60, {}, {{10, 0}, {20, 0}, {30, 0}}, 5,
       {Words(5, 35)}},
      {"no window: the hit word alone", 20, {}, {{7, 0}}, 0, {Words(7, 7)}},
      {"a break right after the trailing context ends the excerpt before it", 40, {24},
       {{20, 0}}, 5, {Words(15, 23)}},
      {"a break near the start point drops the words before it", 40, {18}, {{20, 0}}, 5,
       {Words(18, 25)}},
      {"with the start clipped to 0 a break before word 10 drops the hit too", 40, {8},
       {{3, 0}}, 10, {Words(8, 13)}},
      {"a break between two hits of one excerpt splits it", 40, {14}, {{10, 0}, {18, 0}}, 5,
       {Words(5, 13), Words(14, 23)}},
      {"a break outside every excerpt changes nothing", 60, {30}, {{10, 0}}, 5,
       {Words(5, 15)}},
      {"an excerpt open at the end runs to the last character", 40, {}, {{38, 0}}, 5,
       {Words(33, 40)}},
      {"a record shorter than the window ending in a break shows whole", 5, {6}, {{3, 0}}, 10,
       {{StartOf(1), EndOf(5) + 1}}},
      {"the next excerpt follows one ended by a break", 60, {24}, {{20, 0}, {40, 0}}, 5,
       {Words(15, 23), Words(35, 45)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Excerpts(c.words, c.breaks, c.hits, c.window), c.expected) << c.name;
  }
}

TEST_F(Kwic, NoHitsNoExcerpts) {
  TextBuffers text(Record(10, {}));
  CKwicMap none;
  none.Construct(corpus, text.List(), nullptr, 5);
  EXPECT_TRUE(none.IsEmpty());
  CHitMap empty;
  CKwicMap fromEmpty;
  fromEmpty.Construct(corpus, text.List(), &empty, 5);
  EXPECT_TRUE(fromEmpty.IsEmpty());
}

TEST_F(Kwic, PointsPairStartAndEndWords) {
  CHitMap hitMap;
  hitMap.AddHit(StartOf(3), EndOf(3), 3, 0, 0);
  hitMap.AddHit(StartOf(10), EndOf(11), 10, 1, 0);
  hitMap.AddHit(StartOf(60), EndOf(60), 60, 0, 0);
  CKwicMap kwic;
  CKwicData data(corpus->GetHeap(), &kwic, 4);
  data.GenerateKwicPoints(&hitMap);
  // Word 10 lies within twice the window of word 3: one excerpt 0..15
  // (the end from word 11, its further word); word 60 gives 56..64.
  std::vector<unsigned> seen;
  for (unsigned p = 1; p <= 70 && !data.IsDone(); ++p) {
    const bool before = data.IsOpen();
    data.CheckOffset(StartOf(p), EndOf(p), p);
    if (before != data.IsOpen()) seen.push_back(p);
  }
  EXPECT_EQ(seen, (std::vector<unsigned>{1, 15, 56, 64}));
}

}  // namespace
