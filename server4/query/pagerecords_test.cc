// The full heading path collector: headings joined with " \ ", cut at 255
// characters, no further heading once 252 are used; the selection pass
// marks hits and excerpts at the same places wherever the stored text's
// buffers end.
#include "server4/query/pagerecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server4/query/hitmap.h"
#include "server4/service/parsesif.h"
#include "server4/service/sifbuffers_testutil.h"

namespace {

TEST(ListFullParents, JoinsHeadingsAndCutsThePathAt255) {
  const std::string a(100, 'a');
  struct Case {
    std::vector<std::string> headings;
    std::string path;
    std::vector<int16_t> results;
  };
  const Case cases[] = {
      {{"Top"}, "Top", {1}},
      {{"Top", "Middle", "Leaf"}, "Top \\ Middle \\ Leaf", {1, 1, 1}},
      // The third heading fills the path to 255 characters.
      {{a, a, a}, (a + " \\ " + a + " \\ " + a).substr(0, 255), {1, 1, 1}},
      // 252 characters used: the walk ends, nothing is added.
      {{std::string(252, 'b'), "more"}, std::string(252, 'b'), {1, 0}},
      // 251 used: one more separator and what fits.
      {{std::string(251, 'b'), "more"}, std::string(251, 'b') + " \\ m", {1, 1}},
      {{std::string(300, 'c')}, std::string(255, 'c'), {1}},
  };
  for (const Case& c : cases) {
    char buffer[256];
    std::memset(buffer, 0x55, sizeof buffer);
    buffer[0] = 0;
    std::vector<int16_t> results;
    for (const std::string& h : c.headings) {
      results.push_back(SrvMgr_ListFullParents(reinterpret_cast<intptr_t>(buffer), nullptr,
                                               nullptr, h.c_str(),
                                               static_cast<uint16_t>(h.size())));
    }
    EXPECT_EQ(std::string(buffer), c.path);
    EXPECT_EQ(results, c.results);
  }
}

// The bytes a selection pass hands to the record callback.
std::string Select(const std::string& text, unsigned piece, const tagSRVSELECT& select,
                   CHitMap* hits, CHitMap* excerpts) {
  std::string out;
  const tagCRPID id{};
  corpus_test::TextBuffers buffers(text, piece);
  {
    CRecordStream stream(
        [](intptr_t data, const tagCRPID*, const void* bytes, uint32_t count) -> uint16_t {
          reinterpret_cast<std::string*>(data)->append(static_cast<const char*>(bytes), count);
          return 0;
        },
        reinterpret_cast<intptr_t>(&out), &id);
    stream.Select(buffers.List(), &select, hits, excerpts);
  }
  return out;
}

TEST(SelectSif, AnExcerptShowsItsTextWithTheHitMarked) {
  CHitMap hits, excerpts;
  hits.AddHit(5, 9, 1, 0, 0);
  excerpts.AddHit(5, 14, 0, 0, 0);
  for (unsigned piece : {1u, 3u, 1024u}) {
    EXPECT_EQ(Select("aaaa bbbb cccc dddd", piece, tagSRVSELECT{}, &hits, &excerpts),
              "\x0c\x0b" "bbbb\x0b cccc\x0c\x0a")
        << piece;
  }
}

// Random text of letters, blanks and paragraph ends with random hits and
// excerpts: the whole text comes back with a byte 11 at each hit boundary,
// and the excerpts are the same bytes whatever the size of the buffers.
TEST(SelectSif, MarksDoNotDependOnWhereTheBuffersEnd) {
  std::mt19937 random(104);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const int length = 1 + static_cast<int>(random() % 3000);
    for (int i = 0; i < length; ++i) {
      const unsigned r = random() % 12;
      text += r == 0 ? ' ' : r == 1 ? '\x04' : static_cast<char>('a' + random() % 26);
    }
    // Every byte is a text character or a word break: one position each.
    for (char c : text) ASSERT_TRUE(static_cast<uint8_t>(c) >= 32 || ParseSif::IsSIFBreakTerm(c));
    CHitMap hits, excerpts;
    for (uint32_t at = random() % 40; at + 1 < text.size(); at += 2 + random() % 200) {
      const uint32_t end = std::min<uint32_t>(at + 1 + random() % 12, text.size());
      hits.AddHit(at, end, 0, 0, 0);
      excerpts.AddHit(at > 30 ? at - 30 : 0, std::min<uint32_t>(end + 30, text.size()), 0, 0, 0);
      at = end;
    }
    std::vector<bool> boundary(text.size() + 1);
    for (TDListIterator<CHitMapNode> it(hits.GetList()); CHitMapNode* n = it.Current(); ++it) {
      boundary[n->m_start] = boundary[n->m_end] = true;
    }
    std::string marked;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (boundary[i]) marked += '\x0b';
      if (i < text.size()) marked += text[i];
    }
    marked += '\x0a';
    tagSRVSELECT whole;
    whole.flags = kSelectWholeText;
    const std::string kwic = Select(text, 1, tagSRVSELECT{}, &hits, &excerpts);
    for (unsigned piece : {1u, 2u, 7u, 100u, 1000u, 1024u}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(Select(text, piece, whole, &hits, nullptr), marked);
      EXPECT_EQ(Select(text, piece, whole, nullptr, nullptr), text + '\x0a');
      EXPECT_EQ(Select(text, piece, tagSRVSELECT{}, &hits, &excerpts), kwic);
    }
  }
}

}  // namespace
