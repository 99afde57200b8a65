// The set builders behind the handlers, called on the manager of a
// connection to the fixture's sample corpus of every version: term sets by
// comparison, word lists, fields, the universe, groups, level sets and
// range sets, headings, and a walk that its progress object stops. Then
// the set messages on sets made from query stacks: reading by position,
// records and sets added and removed, headings' children and descendants,
// level sets and parts, positions mapped between sets, stale handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server3/engine/corpus.h"
#include "server3/engine/handlers.h"
#include "server3/engine/handlers_testutil.h"
#include "server3/engine/querytestutil.h"
#include "server3/engine/views.h"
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
      {"Body", "b*", 129, {{1, 1}}},  // a pattern walks the terms
      {"Body", "*", 129, {{1}, {1, 1}}},
      {"Body", "cat", 130, {{1, 1}}},  // less than: bold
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
    const uint32_t field = std::string(c.field) == "Body"   ? m_body
                           : std::string(c.field) == "Year" ? m_year
                                                            : m_price;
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
  EXPECT_EQ(Of(levelRangeSet(Manager(), chapter)),
            (Members{{1}, {2}, {2}, {3}, {3}, {4294967290u}}));
  EXPECT_EQ(Of(levelRangeSet(Manager(), section)),
            (Members{{1, 1}, {1, 2}, {1, 2}, {2}, {2, 1}, {3}}));
  EXPECT_FALSE(levelRangeSet(Manager(), v3fixture::kFirstLevelId));  // the first level has none
  EXPECT_EQ(Of(levelsSet(Manager(), 0, chapter, 0)),
            (Members{{1}, {1, 1}, {1, 2}, {2}, {2, 1}, {3}}));
  EXPECT_EQ(Of(levelsSet(Manager(), 2, chapter, 0)), (Members{{1, 1}, {1, 2}, {2, 1}}));
  Tumbler to{2};
  EXPECT_EQ(Of(levelsSet(Manager(), 0, chapter, 0, Tumbler{1}, to)),
            (Members{{1}, {1, 1}, {1, 2}}));
  const SetStream hits = [] {
    SetWriter w;
    w.Append(Tumbler{2, 1});
    return w.Flush();
  }();
  EXPECT_EQ(Of(levelsSetwFilter(Manager(), 0, chapter, 0, hits)), (Members{{2}, {2, 1}}));
}

TEST_P(SetBuilders, HeadingsGiveTheRecordsInTheirRange) {
  EXPECT_EQ(Of(headingSetGet(Manager(), v3fixture::kSampleChapter, "one", 129)),
            (Members{{1}, {1, 1}, {1, 2}}));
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

// ---- The set messages --------------------------------------------------------------

using v3test::Op;
using v3test::QueryStack;
using v3test::Tum;

const Members kUniverse{{1}, {1, 1}, {1, 2}, {2}, {2, 1}, {3}, {4}};

class SetMessages : public v3test::SampleCorpusTest {
 protected:
  void TearDown() override {
    for (void* s : m_sets) Destroy(s);
  }
  // A set from a one-node stack (or the empty one).
  void* Make(std::initializer_list<v3test::QueryNodeSpec> nodes, uint32_t level = 0) {
    QueryStack q(nodes);
    AEMSG_SETCREATE m{};
    m.level = level;
    m.query = q.Head();
    SendOk(0xA03, 34, m);
    m_sets.push_back(m.set);
    return m.set;
  }
  void* Universe() { return Make({Op(kQnAny)}); }
  void* Empty() { return Make({}); }
  Members Read(void* set) {
    AEMSG_SETORDER order{};
    SendOk(0xA0A, 16, order, set);
    Members out;
    for (uint32_t i = 0; i < order.count; ++i) {
      std::vector<uint8_t> t(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS));
      AEMSG_SETRECORDIDGET get{};
      get.position = i;
      get.tumbler = t.data();
      SendOk(0xA0B, 20, get, set);
      out.push_back(v3test::Levels(t.data()));
    }
    return out;
  }
  void Destroy(void* set) {
    AEMSGHEAD m{};
    m.length = 12;
    m.handle = set;
    v3::PostAMessage(0xA06, &m);
  }
  std::vector<void*> m_sets;
};

TEST_P(SetMessages, ReadingByPosition) {
  void* u = Universe();
  EXPECT_EQ(Read(u), kUniverse);
  // The position after the last fails.
  std::vector<uint8_t> t(AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS));
  AEMSG_SETRECORDIDGET get{};
  get.position = 7;
  get.tumbler = t.data();
  v3test::ExpectFailure(Send(0xA0B, 20, get, u), {1, kPlaceSetRecordIdGet});
  // Positions of records, and where absent ones would stand.
  const struct {
    std::vector<uint8_t> tumbler;
    uint32_t position;
    int16_t result;
  } cases[] = {
      {Tum({1}), 0, 0}, {Tum({2, 1}), 4, 0}, {Tum({1, 3}), 3, 1},
      {Tum({0}), 0, 1}, {Tum({9}), 6, -1},  // past every member: the last position reached
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(v3test::Levels(c.tumbler.data())));
    int16_t result = 99;
    AEMSG_SETRECORDNUMBERGET m{};
    m.tumbler = c.tumbler.data();
    m.result = &result;
    SendOk(0xA0E, 24, m, u);
    EXPECT_EQ(m.position, c.position);
    EXPECT_EQ(result, c.result);
  }
  void* e = Empty();
  AEMSG_SETORDER order{};
  SendOk(0xA0A, 16, order, e);
  EXPECT_EQ(order.count, 0u);
}

TEST_P(SetMessages, RecordsAndSetsAddedAndRemoved) {
  void* u = Universe();
  void* s = Empty();
  // Positions first to first + count - 1 of the source; all of it.
  const struct {
    uint16_t code;
    uint32_t first, count;
    Members after;
  } steps[] = {
      {0xA00, 1, 2, {{1, 1}, {1, 2}}},
      {0xA00, 5, 100, {{1, 1}, {1, 2}, {3}, {4}}},
      {0xA10, 0, 2, {{1, 2}, {3}, {4}}},
      {0xA00, 0, 0xFFFFFFFFu, kUniverse},
      {0xA10, 3, 1, {{1}, {1, 1}, {1, 2}, {2, 1}, {3}, {4}}},
      {0xA10, 0, 0xFFFFFFFFu, {}},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << st.code << " " << st.first << " " << st.count);
    AEMSG_SETADD m{};
    m.source = u;
    m.first = st.first;
    m.count = st.count;
    SendOk(st.code, 24, m, s);
    EXPECT_EQ(Read(s), st.after);
  }
  // One record in and out, answering its position.
  const struct {
    uint16_t code;
    std::vector<uint8_t> tumbler;
    uint32_t position;
    Members after;
  } records[] = {
      {0xA11, Tum({2}), 0, {{2}}},
      {0xA11, Tum({1, 5}), 0, {{1, 5}, {2}}},
      {0xA11, Tum({2}), 1, {{1, 5}, {2}}},  // already there: not twice
      {0xA0F, Tum({1, 5}), 0, {{2}}},
      {0xA0F, Tum({7}), 1, {{2}}},  // not there: where it would be
  };
  for (const auto& r : records) {
    AEMSG_SETRECORD m{};
    m.tumbler = r.tumbler.data();
    SendOk(r.code, 20, m, s);
    EXPECT_EQ(m.value, r.position);
    EXPECT_EQ(Read(s), r.after);
  }
  // A set may be added to itself.
  AEMSG_SETADD self{};
  self.source = s;
  self.count = 0xFFFFFFFFu;
  SendOk(0xA00, 24, self, s);
  EXPECT_EQ(Read(s), (Members{{2}}));
}

TEST_P(SetMessages, ChildrenAndDescendantsOfHeadings) {
  UpdateLevelIdList(*Connection().handle->manager);
  void* u = Universe();
  const struct {
    uint16_t code;
    std::vector<uint8_t> record;
    bool filtered;
    uint32_t added;
    Members after;
  } cases[] = {
      {0xA01, Tum({1}), false, 2, {{1, 1}, {1, 2}}},
      {0xA04, Tum({2}), false, 1, {{2, 1}}},
      {0xA01, Tum({3}), false, 0, {}},
      {0xA04, Tum({1}), true, 2, {{1, 1}, {1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " " << c.record[2]);
    void* s = Empty();
    AEMSG_SETCHILDRENADD m{};
    m.tumbler = c.record.data();
    m.filter = c.filtered ? u : nullptr;
    SendOk(c.code, 24, m, s);
    EXPECT_EQ(m.added, c.added);
    EXPECT_EQ(Read(s), c.after);
  }
  // A filter without any of the descendants adds none.
  void* chapters = Make({Op(kQnLevel, v3fixture::kSampleChapter)});
  void* s = Empty();
  AEMSG_SETCHILDRENADD m{};
  m.tumbler = Tum({1}).data();
  auto record = Tum({1});
  m.tumbler = record.data();
  m.filter = chapters;
  SendOk(0xA04, 24, m, s);
  EXPECT_EQ(m.added, 0u);
  // A record that is not there.
  auto missing = Tum({1, 9});
  m.tumbler = missing.data();
  m.filter = nullptr;
  v3test::ExpectFailure(Send(0xA01, 24, m, s), {1, kPlaceSetRecordRange});

  // Descendants removed leave the heading; the family counts to the end
  // of the range.
  AEMSG_SETRECORD remove{};
  remove.tumbler = record.data();
  SendOk(0xA05, 16, remove, u);
  EXPECT_EQ(Read(u), (Members{{1}, {2}, {2, 1}, {3}, {4}}));
  const struct {
    std::vector<uint8_t> record;
    uint32_t count;
  } families[] = {{Tum({1}), 1}, {Tum({2}), 2}, {Tum({3}), 2}, {Tum({2, 1}), 1}};
  for (const auto& f : families) {
    AEMSG_SETRECORD info{};
    info.tumbler = f.record.data();
    SendOk(0xA07, 20, info, u);
    EXPECT_EQ(info.value, f.count) << f.record[2];
  }
}

TEST_P(SetMessages, ChildrenInfo) {
  void* u = Universe();
  void* chapters = Make({Op(kQnLevel, v3fixture::kSampleChapter)});
  const struct {
    std::vector<uint8_t> record;
    void* set;
    uint16_t state;
  } cases[] = {
      {Tum({1, 1}), u, 0},      // the deepest level
      {Tum({1}), u, 1},         // followed by a section of its own
      {Tum({1}), chapters, 2},  // followed by the next chapter
      {Tum({3}), u, 2},         // followed by a record of no level
      {Tum({3}), chapters, 2},  // the last member
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record[2]);
    AEMSG_SETCHILDRENINFO m{};
    m.tumbler = c.record.data();
    m.set = c.set;
    m.state = 99;
    SendOk(0xA02, 26, m, u);
    EXPECT_EQ(m.state, c.state);
  }
}

TEST_P(SetMessages, LevelSetsAndParts) {
  void* s = Empty();
  const struct {
    uint32_t level;
    bool filtered;
    Members members;
  } levels[] = {
      {v3fixture::kSampleChapter, false, {{1}, {2}, {3}}},
      {v3fixture::kSampleSection, false, {{1}, {1, 1}, {1, 2}, {2}, {2, 1}, {3}}},
      {v3fixture::kSampleSection, true, {{2}, {2, 1}}},
  };
  void* hits = Empty();
  AEMSG_SETRECORD add{};
  auto two_one = Tum({2, 1});
  add.tumbler = two_one.data();
  SendOk(0xA11, 20, add, hits);
  for (const auto& l : levels) {
    AEMSG_SETLEVEL m{};
    m.level = l.level;
    m.other = l.filtered ? hits : nullptr;
    SendOk(0xA08, 20, m, s);
    EXPECT_EQ(Read(s), l.members);
  }
  // Parts of the chapters that hold the hits [1, 2] and [2, 1].
  auto one_two = Tum({1, 2});
  add.tumbler = one_two.data();
  SendOk(0xA11, 20, add, hits);
  const struct {
    uint16_t code;
    uint32_t level;
    Members members;
  } parts[] = {
      {0xA13, v3fixture::kSampleChapter, {{1}, {2}}},
      {0xA14, v3fixture::kSampleChapter, {{1}, {2}, {2}, {3}}},
      // With the target's own set, the universe: every member of the parts
      // that hold hits.
      {0xA12, v3fixture::kSampleChapter, {{1}, {1, 1}, {1, 2}, {2}, {2, 1}}},
      {0xA14, v3fixture::kFirstLevelId, {}},  // the first level has no ranges
  };
  for (const auto& p : parts) {
    SCOPED_TRACE(testing::Message() << std::hex << p.code);
    void* target = Universe();
    AEMSG_SETLEVEL m{};
    m.level = p.level;
    m.other = hits;
    SendOk(p.code, 20, m, target);
    EXPECT_EQ(Read(target), p.members);
  }
}

TEST_P(SetMessages, PositionsMappedBetweenSets) {
  void* u = Universe();
  void* s = Make({Op(kQnLevel, v3fixture::kSampleSection)});  // [1, 1], [1, 2], [2, 1]
  const struct {
    uint32_t position;  // in u
    uint32_t other;
    int16_t result;
  } maps[] = {{1, 0, 0}, {0, 0, 1}, {4, 2, 0}, {5, 2, -1}};
  for (const auto& m : maps) {
    AEMSG_SETRECORDMAP r{};
    r.other = s;
    r.position = m.position;
    SendOk(0xA0D, 26, r, u);
    EXPECT_EQ(r.otherPosition, m.other) << m.position;
    EXPECT_EQ(r.result, m.result) << m.position;
  }
  AEMSG_SETRECORDMAP beyond{};
  beyond.other = s;
  beyond.position = 7;
  v3test::ExpectFailure(Send(0xA0D, 26, beyond, u), {1, kPlaceViewRecordMap});

  const struct {
    uint32_t position;
    bool forward;
    bool found;
    uint32_t here, there;
  } finds[] = {
      {1, true, true, 1, 0},    // held by both: at once
      {3, true, true, 4, 2},    // [2] -> [2, 1]
      {3, false, true, 2, 1},   // [2] -> back to [1, 2]
      {0, false, false, 0, 0},  // nothing before [1] in the sections
      {5, true, false, 0, 0},   // nothing after [3]
      {5, false, true, 4, 2},   // [3], past every section -> back to [2, 1]
  };
  for (const auto& f : finds) {
    SCOPED_TRACE(testing::Message() << f.position << (f.forward ? " forward" : " backward"));
    uint32_t there = 99;
    AEMSG_SETMATCHFIND m{};
    m.other = s;
    m.position = f.position;
    m.otherPosition = &there;
    m.direction = f.forward;
    const uint16_t code = Send(0xA09, 30, m, u);
    if (!f.found) {
      v3test::ExpectFailure(code, {1, kPlaceViewMatchFind});
      continue;
    }
    EXPECT_EQ(code, 0) << v3test::EngineConnection::LastError();
    EXPECT_EQ(m.found, f.here);
    EXPECT_EQ(there, f.there);
  }
}

TEST_P(SetMessages, HandlesThatAreNotSets) {
  void* u = Universe();
  AEMSG_SETADD add{};
  add.source = Connection().handle;  // a connection, not a set
  add.count = 0xFFFFFFFFu;
  v3test::ExpectFailure(Send(0xA00, 24, add, u), {1, kPlaceSetHandle});
  AEMSG_SETORDER order{};
  v3test::ExpectFailure(Send(0xA0A, 16, order), {1, kPlaceSetHandle});  // to the connection
  // A destroyed set is no handle any more.
  void* s = Empty();
  Destroy(s);
  m_sets.erase(std::find(m_sets.begin(), m_sets.end(), s));
  EXPECT_NE(Send(0xA0A, 16, order, s), 0);
  // The record lock message has no handler.
  AEMSG_SETRECORD lock{};
  EXPECT_NE(Send(0xA0C, 20, lock, u), 0);
}

TEST_P(SetMessages, SetsGoWithTheirConnection) {
  // Sets still open when their connection closes are freed with it; their
  // handles are refused afterwards, on their own and as another set's
  // operand.
  void* a = Universe();
  void* b = Make({Op(kQnLevel, v3fixture::kSampleChapter)});
  m_sets.clear();
  m_connection.reset();
  AEMSG_SETORDER order{};
  EXPECT_NE(Send(0xA0A, 16, order, a), 0);
  AEMSGHEAD destroy{};
  destroy.length = 12;
  destroy.handle = b;
  EXPECT_NE(v3::PostAMessage(0xA06, &destroy), 0);
  void* fresh = Empty();
  AEMSG_SETADD add{};
  add.source = a;
  add.count = 0xFFFFFFFFu;
  v3test::ExpectFailure(Send(0xA00, 24, add, fresh), {1, kPlaceSetHandle});
  EXPECT_EQ(Read(fresh), Members{});
}

INSTANTIATE_TEST_SUITE_P(Versions, SetMessages, ::testing::ValuesIn(v3test::kVersions));

}  // namespace
}  // namespace v3
