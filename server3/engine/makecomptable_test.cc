// The comp table of a new corpus, built from a module's tables, against the
// table the fixture writer builds from the same words; then read back
// through CompTable.
#include "server3/engine/makecomptable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server3/engine/engineerrors.h"
#include "server3/engine/gowords.h"
#include "server3/fixture/language.h"
#include "server3/storage/memtransaction.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

// A module of the four tables, in the module's forms (16-bit words, texts).
class CompModule : public LanguageModule {
 public:
  // Fills three of the four tables; GOWORDS exists only after SetWords, which the refusal test
  // relies on.
  explicit CompModule(const v3fixture::CompTable& comp) {
    auto words = [](const auto& values) {
      std::vector<uint8_t> b;
      for (auto v : values) {
        // Low byte first, the order in which getCompInfo decodes the words.
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
      }
      return b;
    };
    std::vector<uint16_t> index;
    // The records are flattened into one run, because getCompInfo reads the index as a single
    // array of words.
    for (const auto& record : comp.index) index.insert(index.end(), record.begin(), record.end());
    m_tables["ASC_437_INDEX"] = words(index);
    m_tables["ASC_437_LITERAL"] = words(comp.literal);
    std::vector<uint8_t> security;
    for (const std::string& s : comp.security) {
      security.insert(security.end(), s.begin(), s.end());
      security.push_back(0);
    }
    m_tables["ASC_437_SECURITY"] = security;
  }
  void SetWords(const std::vector<std::string>& words) {
    std::vector<uint8_t> texts;
    for (const std::string& w : words) {
      texts.insert(texts.end(), w.begin(), w.end());
      texts.push_back(0);
    }
    // The extra zero forms an empty text, which ends the list for the reader.
    texts.push_back(0);
    m_tables["ASC_437_GOWORDS"] = texts;
  }
  const uint8_t* FindTable(const char* name, size_t* size) override {
    const auto it = m_tables.find(name);
    // The size is left untouched on a miss; ModuleTable looks at the pointer before any size is
    // used.
    if (it == m_tables.end()) return nullptr;
    *size = it->second.size();
    return it->second.data();
  }
  const char* Name() const override { return "AESRVASC.so"; }

 private:
  std::map<std::string, std::vector<uint8_t>> m_tables;
};

// Copies the page out, so the bytes stay usable after the handle is released.
std::vector<uint8_t> PageOf(Transaction& t, uint32_t page) {
  PageHandle h;
  h.page = page;
  t.getPage(0, h);
  std::vector<uint8_t> out(h.data, h.data + kPageSize);
  t.releasePage(h);
  return out;
}

// The cases cover a short list, a single one-letter word, words at and beyond the 16-byte limit,
// and 1500 words that make the hash chain. Each is checked as raw page bytes, as hash slots and
// through CompTable's lookups.
TEST(MakeCompTable, TheTableIsTheFixturesAndReadsBack) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  std::vector<std::string> many;
  // 100003 is prime, so the 1500 remainders all differ; a repeated word would break the check that
  // word i has token i + 1.
  for (int i = 0; i < 1500; ++i) many.push_back("w" + std::to_string(i * 7919 % 100003));
  const std::vector<std::vector<std::string>> cases = {
      {"the", "and", "of", "cat"}, {"a"}, {"exactlysixteen16", "cut-to-sixteen-chars", "x"}, many};
  for (const auto& words : cases) {
    SCOPED_TRACE(words.size());
    const v3fixture::CompTable want = v3fixture::MakeCompTable(words);
    CompModule module(want);
    // The module gets the uncut words, so the cutting is done by the code under test and not by
    // the fixture.
    module.SetWords(words);
    CompInfo info;
    // Code page 0 has to find the tables named with 437.
    getCompInfo(module, "asc", 0, &info);
    MemTransaction t;
    t.startSub();
    const uint32_t page = MakeCompTable::createFromDefaultGoWords(t, info);
    uint32_t named = 0;
    ASSERT_EQ(t.getAddress(kAddressCompTable, &named), 1);
    EXPECT_EQ(named, page);
    // The comp page as the fixture lays it out, its pool heads aside.
    const std::vector<uint8_t> got = PageOf(t, page);
    // The heads depend on which pages the transaction handed out, so they are read from the built
    // page and given to the fixture's layout.
    const uint32_t arrayHead = DecodeFixed32(got.data() + 12),
                   hashHead = DecodeFixed32(got.data() + 16);
    const v3fixture::Bytes expected = v3fixture::CompTablePage(want, arrayHead, hashHead);
    ASSERT_EQ(expected.size(), kPageSize);
    EXPECT_TRUE(std::equal(got.begin() + 6, got.end() - 4, expected.begin() + 6))
        << "the comp page";
    // The hash slot for slot, over the capacity the fixture gives it.
    const uint32_t capacity = v3fixture::GoWordHashCapacity(words.size());
    // Comparing slots, and not just lookups, also pins the order of insertion: a single pass could
    // find every word and still place them differently.
    const auto slots = v3fixture::BuildGoWordHash(want, capacity, v3fixture::PrimeFloor(capacity));
    MemArray hash;
    uint32_t head = hashHead;
    // Passing the stored head opens the array already built.
    hash.ConstructTransaction(&head, &t, 4, 0, 0);
    ASSERT_EQ(hash.Capacity(), capacity);
    for (uint32_t i = 0; i < capacity; ++i) {
      ASSERT_EQ(DecodeFixed16(hash.Element(i)), slots[i].link) << i;
      ASSERT_EQ(DecodeFixed16(hash.Element(i) + 2), slots[i].token) << i;
    }
    // Read back as a corpus reads it.
    CompTable table(t);
    table.lock();
    EXPECT_EQ(table.WordCount(), want.words.size());
    for (size_t i = 0; i < want.words.size(); ++i) {
      char word[32];
      table.token2goword(static_cast<uint16_t>(i + 1), word, sizeof word);
      EXPECT_EQ(word, want.words[i]);
      // Both directions are checked, token to word and word to token.
      EXPECT_EQ(
          table.goword2token(static_cast<uint16_t>(want.words[i].size()), want.words[i].c_str()),
          static_cast<int32_t>(i + 1));
    }
    table.unlock();
    // Literal tokens by counts, as the fixture gives them.
    std::vector<int32_t> counts(259);
    // Counts run from 0 to 10 and repeat every 11 codes, so most places are settled by the tie
    // rule. Code 8 is the first with count 10 and must get token 1, code 19 token 2.
    for (size_t c = 0; c < counts.size(); ++c) counts[c] = static_cast<int32_t>((c * 37) % 11);
    const v3fixture::CompTable sorted = v3fixture::MakeCompTable(words, counts);
    // Sorting needs only the bytes of a comp page, so a copy serves and the stored page keeps its
    // tables.
    std::vector<uint8_t> copy = got;
    MakeCompTable::sortLiteralTable(copy.data(), counts.data());
    // Starts at 1, as tokens do.
    for (unsigned r = 1; r < kCodeMapSize; ++r)
      ASSERT_EQ(DecodeFixed16(copy.data() + 20 + 2 * r), sorted.code_map[r]) << r;
    for (unsigned c = 0; c < kLiteralCodes; ++c)
      ASSERT_EQ(DecodeFixed16(copy.data() + 540 + 2 * c), sorted.literal[c]) << c;
    t.commit();
  }
}

TEST(MakeCompTable, AModuleWithoutTheTablesIsRefused) {
  v3test::ScratchFolder folder;
  v3test::Started started(folder);
  CompModule module(v3fixture::MakeCompTable({"the"}));  // no GOWORDS table
  CompInfo info;
  // INDEX is present and read first, so the exception comes from the lookup of GOWORDS.
  const CException e = v3test::Raised([&] { getCompInfo(module, "asc", 437, &info); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceCompInfo);
}

}  // namespace
}  // namespace v3
