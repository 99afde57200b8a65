// The set builders behind the handlers, called on the manager of a
// connection to the fixture's sample corpus of every version: term sets by
// comparison, word lists, fields, the universe, groups, level sets and
// range sets, headings, and a walk that its progress object stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server3/engine/corpus.h"
#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"
#include "server3/storage/bitems.h"

namespace v3 {
namespace {

using Members = std::vector<Tumbler>;

Members Of(const OptionalSet& set) {
  if (!set) return {};
  return ReadSet(set->data(), set->size());
}

class SetBuilders : public v3test::SampleCorpusTest {
 protected:
  void SetUp() override {
    // One message sets the layouts of the corpus's items for the task;
    // the language tables stay locked for the test.
    m_body = Id("Body", 3);
    m_year = Id("Year", 4);
    m_price = Id("Price", 5);
    m_manager = Connection().handle->manager;
    m_scope = std::make_unique<LanguageInfoScope>(m_manager->TableCorpus());
  }
  void TearDown() override { m_scope.reset(); }
  uint32_t Id(const char* name, uint16_t kind) {
    AEMSG_FIELDIDGET m{};
    m.name = name;
    m.kind = kind;
    SendOk(0x401, 22, m);
    return m.id;
  }
  CorpusManager& Manager() { return *m_manager; }

  uint32_t m_body = 0, m_year = 0, m_price = 0;
  CorpusManager* m_manager = nullptr;
  std::unique_ptr<LanguageInfoScope> m_scope;
};

TEST_P(SetBuilders, TermSetsByComparison) {
  const struct {
    const char* field;
    const char* text;
    uint16_t code;
    Members members;
  } cases[] = {
      {"Body", "cat", 129, {{1}, {1, 1}}},
      {"Body", "CAT", 128, {{1}, {1, 1}}},
      {"Body", "dog", 129, {}},
      {"Body", "b*", 129, {{1, 1}}},    // a pattern walks the terms
      {"Body", "*", 129, {{1}, {1, 1}}},
      {"Body", "cat", 130, {{1, 1}}},   // less than: bold
      {"Body", "cat", 132, {{1}, {1, 1}}},
      {"Year", "1995", 129, {{2}}},
      {"Year", "2000", 133, {{1, 1}}},  // greater than
      {"Year", "2000", 131, {{2}}},     // at most
      {"Year", "1995", 134, {{1, 1}, {2}}},
      {"Price", "2.5", 129, {{2}}},
      {"Price", "1", 133, {{2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " " << c.text << " " << c.code);
    const uint32_t field = std::string(c.field) == "Body" ? m_body : std::string(c.field) == "Year" ? m_year : m_price;
    EXPECT_EQ(Of(termSetGet(Manager(), field, c.text, c.code)), c.members);
  }
  EXPECT_FALSE(termSetGet(Manager(), 4242, "cat", 129));  // no such field
}

TEST_P(SetBuilders, WordListsFieldsTheUniverseAndGroups) {
  const char words[] = "cat\0bold\0";
  EXPECT_EQ(Of(termDictSetGet(Manager(), m_body, words)), (Members{{1}, {1, 1}}));
  EXPECT_EQ(Of(termDictSetGet(Manager(), m_body, "mat\0")), (Members{{1}, {1, 1}}));
  EXPECT_EQ(Of(termDictSetGet(Manager(), m_body, "*\0")), Of(fieldSetGet(Manager(), m_body)));
  EXPECT_EQ(Of(fieldSetGet(Manager(), m_year)), (Members{{2}}));
  EXPECT_EQ(Of(fieldSetGet(Manager(), "Year", 4)), (Members{{2}}));
  EXPECT_EQ(Of(fieldSetGet(Manager(), "P*", 5)), (Members{{2}}));
  EXPECT_FALSE(fieldSetGet(Manager(), "Nothing", 3));
  EXPECT_EQ(Of(univSetGet(Manager())), (Members{{1}, {1, 1}, {1, 2}, {2}, {2, 1}, {3}, {4}}));
  const SetStream groups = groupIDSetGet(Manager());
  EXPECT_EQ(ReadSet(groups.data(), groups.size()).size(), 2u);
}

TEST_P(SetBuilders, LevelSetsAndRangeSets) {
  const uint32_t chapter = v3fixture::kSampleChapter, section = v3fixture::kSampleSection;
  // The cached level sets follow the level id list as it stands.
  EXPECT_FALSE(levelSet(Manager(), chapter));
  UpdateLevelIdList(Manager());
  EXPECT_EQ(Of(levelSet(Manager(), chapter)), (Members{{1}, {2}, {3}}));
  EXPECT_EQ(Of(levelSet(Manager(), section)), (Members{{1, 1}, {1, 2}, {2, 1}}));
  EXPECT_FALSE(levelSet(Manager(), 99));
  EXPECT_EQ(Of(levelSet(Manager(), chapter, Tumbler{2}, Tumbler{3})), (Members{{2}}));
  EXPECT_FALSE(levelSet(Manager(), chapter, Tumbler{4}, Tumbler{9}));
  EXPECT_EQ(Of(levelRangeSet(Manager(), chapter)), (Members{{1}, {2}, {2}, {3}, {3}, {4294967290u}}));
  EXPECT_EQ(Of(levelRangeSet(Manager(), section)),
            (Members{{1, 1}, {1, 2}, {1, 2}, {2}, {2, 1}, {3}}));
  EXPECT_FALSE(levelRangeSet(Manager(), v3fixture::kFirstLevelId));  // the first level has none
  EXPECT_EQ(Of(levelsSet(Manager(), 0, chapter, 0)), (Members{{1}, {1, 1}, {1, 2}, {2}, {2, 1}, {3}}));
  EXPECT_EQ(Of(levelsSet(Manager(), 2, chapter, 0)), (Members{{1, 1}, {1, 2}, {2, 1}}));
  Tumbler to{2};
  EXPECT_EQ(Of(levelsSet(Manager(), 0, chapter, 0, Tumbler{1}, to)), (Members{{1}, {1, 1}, {1, 2}}));
  const SetStream hits = [] {
    SetWriter w;
    w.Append(Tumbler{2, 1});
    return w.Flush();
  }();
  EXPECT_EQ(Of(levelsSetwFilter(Manager(), 0, chapter, 0, hits)), (Members{{2}, {2, 1}}));
}

TEST_P(SetBuilders, HeadingsGiveTheRecordsInTheirRange) {
  EXPECT_EQ(Of(headingSetGet(Manager(), v3fixture::kSampleChapter, "one", 129)), (Members{{1}, {1, 1}, {1, 2}}));
  EXPECT_EQ(Of(headingSetGet(Manager(), v3fixture::kSampleChapter, "chapter", 129)),
            (Members{{1}, {1, 1}, {1, 2}, {2}, {2, 1}}));
  EXPECT_FALSE(headingSetGet(Manager(), v3fixture::kSampleChapter, "three", 129));
}

TEST_P(SetBuilders, AProgressObjectEndsAWalk) {
  struct Stop : AsyncQueryInfo {
    void TestStatus() override {
      ++tests;
      m_status = 1;
    }
    int tests = 0;
  } stop;
  EXPECT_FALSE(textSetGet(Manager(), m_body, "*", 129, &stop));
  EXPECT_EQ(stop.tests, 1);
  EXPECT_EQ(Of(textSetGet(Manager(), m_body, "*", 129)), (Members{{1}, {1, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Versions, SetBuilders, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
