// The level messages through AEMETHOD on the fixture's sample corpus of
// every version: levels by name and id, listings in both directions with
// start names, patterns and skip counts, the ranges of records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"

namespace v3 {
namespace {

using v3test::Failure;
using v3test::Listed;
using v3test::Tum;

class LevelMessages : public v3test::SampleCorpusTest {};

const char* const kFirstLevel = "document";  // the corpus's default level name

TEST_P(LevelMessages, LevelsByNameAndById) {
  const struct {
    const char* name;
    uint32_t id;  // 0: not found
  } cases[] = {
      {"Chapter", v3fixture::kSampleChapter},
      {"SECTION", v3fixture::kSampleSection},
      {kFirstLevel, v3fixture::kFirstLevelId},
      {"Part", 0},
      {"", 0},
      {"Chapters", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AEMSG_LEVELIDGET m{};
    m.name = c.name;
    const uint16_t code = Send(0x601, 20, m);
    if (!c.id) {
      v3test::ExpectFailure(code, {5, kPlaceLevelIdGet});
      continue;
    }
    ASSERT_EQ(code, 0) << v3test::EngineConnection::LastError();
    EXPECT_EQ(m.id, c.id);
    char name[AE_NAME_SIZE];
    AEMSG_LEVELNAMEGET back{};
    back.name = name;
    back.id = c.id;
    SendOk(0x604, 20, back);
    EXPECT_TRUE(strcasecmp(name, c.name) == 0) << name;
  }
  AEMSG_LEVELNAMEGET unknown{};
  char name[AE_NAME_SIZE];
  unknown.name = name;
  unknown.id = 77;
  v3test::ExpectFailure(Send(0x604, 20, unknown), {5, kPlaceLevelNameGet});
}

TEST_P(LevelMessages, ListsWalkTheLevelTreeFromTheirStart) {
  const struct {
    const char* start;
    const char* pattern;
    int16_t skip;
    uint16_t direction;
    size_t stopAfter;
    std::vector<std::string> names;
    int16_t skipLeft;
  } cases[] = {
      {nullptr, "*", 0, 1, 100, {kFirstLevel, "Chapter", "Section"}, 0},
      {nullptr, "*", 0, 0, 100, {"Section", "Chapter", kFirstLevel}, 0},
      {"", "*", 0, 0, 100, {"Section", "Chapter", kFirstLevel}, 0},
      {reinterpret_cast<const char*>(-1), "*", 0, 1, 100, {kFirstLevel, "Chapter", "Section"}, 0},
      {"ch", "*", 0, 1, 100, {"Chapter", "Section"}, 0},
      {"Sectionx", "*", 0, 0, 100, {"Section", "Chapter", kFirstLevel}, 0},
      {nullptr, "s*", 0, 1, 100, {"Section"}, 0},
      {nullptr, "?hapter", 0, 1, 100, {"Chapter"}, 0},
      {nullptr, "*", 1, 1, 100, {"Chapter", "Section"}, 0},
      {nullptr, "*", 0, 1, 1, {kFirstLevel}, 0},
      {nullptr, "x*", 0, 1, 100, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.start && c.start != reinterpret_cast<const char*>(-1) ? c.start : "-") << " "
                 << c.pattern << " skip " << c.skip << " dir " << c.direction);
    Listed listed;
    listed.stopAfter = c.stopAfter;
    AEMSG_LEVELLIST m{};
    m.start = c.start;
    m.pattern = c.pattern;
    m.skip = c.skip;
    m.direction = c.direction;
    m.proc = [](const char* name, uint32_t id, int16_t index, void* data) -> uint16_t {
      return static_cast<Listed*>(data)->Add(name, index, id);
    };
    m.data = &listed;
    SendOk(0x602, 32, m);
    EXPECT_EQ(listed.names, c.names);
    EXPECT_EQ(m.skip, c.skipLeft);
  }
}

TEST_P(LevelMessages, ASkipPastTheEndLeavesTheRemainder) {
  Listed listed;
  AEMSG_LEVELLIST m{};
  m.pattern = "*";
  m.skip = 10;
  m.direction = 1;
  m.proc = [](const char* name, uint32_t id, int16_t index, void* data) -> uint16_t {
    return static_cast<Listed*>(data)->Add(name, index, id);
  };
  m.data = &listed;
  SendOk(0x602, 32, m);
  EXPECT_EQ(m.skip, 8);  // two steps of ten could be taken
  EXPECT_LE(listed.names.size(), 1u);
}

TEST_P(LevelMessages, TheRangeOfARecordEndsAtTheNextHeadingOfItsLevelOrAbove) {
  const struct {
    std::initializer_list<uint32_t> record;
    std::vector<uint32_t> end;
  } cases[] = {
      {{1}, {2}},                              // a chapter ends at the next chapter
      {{1, 1}, {1, 2}},                        // a section at the next section
      {{1, 2}, {2}},                           // the last section of a chapter at the next chapter
      {{2, 1}, {3}},    {{3}, {4294967290u}},  // the last chapter runs to the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << *c.record.begin() << " depth " << c.record.size());
    const std::vector<uint8_t> t = Tum(c.record);
    std::vector<uint8_t> end(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS));
    AEMSG_LEVELGETRANGE m{};
    m.tumbler = t.data();
    m.end = end.data();
    SendOk(0x607, 20, m);
    EXPECT_EQ(v3test::Levels(end.data()), c.end);
  }
  // A record of no level has no range, and a missing record none either.
  for (std::initializer_list<uint32_t> record : {std::initializer_list<uint32_t>{4}, {8, 8}}) {
    const std::vector<uint8_t> t = Tum(record);
    std::vector<uint8_t> end(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS));
    AEMSG_LEVELGETRANGE m{};
    m.tumbler = t.data();
    m.end = end.data();
    v3test::ExpectFailure(Send(0x607, 20, m), {5, kPlaceLevelRange});
  }
}

TEST_P(LevelMessages, CodesOfTheGroupWithoutAHandlerAreRefused) {
  for (uint16_t code : {0x600, 0x603, 0x605, 0x606, 0x608}) {
    SCOPED_TRACE(code);
    AEMSG_LEVELIDGET m{};
    m.name = "Chapter";
    EXPECT_NE(Send(code, 20, m), 0);
    EXPECT_FALSE(v3test::EngineConnection::LastError().empty());
  }
}

TEST_P(LevelMessages, TheLevelIdListHoldsTheFirst255Levels) {
  // Levels past the sample's own, up to 300 in all.
  for (uint32_t i = 4; i <= 300; ++i)
    m_corpus->AddLevel({i}, 1000 + i, "Level " + std::to_string(i));
  Listed listed;
  AEMSG_LEVELLIST m{};
  m.pattern = "*";
  m.direction = 1;
  m.proc = [](const char* name, uint32_t id, int16_t index, void* data) -> uint16_t {
    return static_cast<Listed*>(data)->Add(name, index, id);
  };
  m.data = &listed;
  SendOk(0x602, 32, m);
  EXPECT_EQ(listed.names.size(), 300u);  // a listing is not bounded
  CorpusManager& manager = *Connection().handle->manager;
  UpdateLevelIdList(manager);
  EXPECT_EQ(manager.LevelIds()[0], v3fixture::kFirstLevelId);
  EXPECT_EQ(manager.LevelIds()[254], 1000u + 255u);
  EXPECT_EQ(LevelIndex(manager, 1000 + 255), 254);
  EXPECT_EQ(LevelIndex(manager, 1000 + 256), -1);
  // The record messages that use the list still answer.
  const std::vector<uint8_t> t = Tum({2, 1});
  AEMSG_RECORDPARENTS parents{};
  parents.tumbler = t.data();
  SendOk(0x707, 24, parents);
}

INSTANTIATE_TEST_SUITE_P(Versions, LevelMessages, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
