// Navigation as a host sees it: locating hits and partitions in a page,
// record ids and ordinals, mapping between pages, opening and closing
// table-of-contents headings, tagging records and heading ranges, parent
// headings and the query map, through the public header's names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;

using hosttest::IdText;
using hosttest::Notice;

// A corpus of two chapters, the first with two sections:
//   0 One (chapter) apple   1 One.1 (section) pear   2 apple
//   3 One.2 (section) plum  4 Two (chapter) pear      5 cherry
class HostNavigation : public hosttest::ServerHost {
 protected:
  HostNavigation() : ServerHost("arbor-navigation", "navigation.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    findLocation = Sym<PFN_SRV_FINDLOCATION>("SRV_FINDLOCATION");
    getRecordId = Sym<PFN_SRV_GETRECORDID>("SRV_GETRECORDID");
    findRecordById = Sym<PFN_SRV_FINDRECORDBYID>("SRV_FINDRECORDBYID");
    mapRecord = Sym<PFN_SRV_MAPRECORD>("SRV_MAPRECORD");
    addChildren = Sym<PFN_SRV_ADDCHILDREN>("SRV_ADDCHILDREN");
    removeChildren = Sym<PFN_SRV_REMOVECHILDREN>("SRV_REMOVECHILDREN");
    tagRecord = Sym<PFN_SRV_TAGRECORD>("SRV_TAGRECORD");
    enumParents = Sym<PFN_SRV_ENUMPARENTS>("SRV_ENUMPARENTS");
    enumQueryMap = Sym<PFN_SRV_ENUMQUERYMAP>("SRV_ENUMQUERYMAP");
    tagChildren = Sym<PFN_SRV_TAGCHILDREN>("SRV_TAGCHILDREN");

    chapter = AddLevel("Chapter", "Root");
    section = AddLevel("Section", "Root");
    Append("\x07One\x07 apple", &chapter);
    Append("\x07One.1\x07 pear", &section);
    Append("apple");
    Append("\x07One.2\x07 plum", &section);
    Append("\x07Two\x07 pear", &chapter);
    Append("cherry");
  }
  SRVBINDER* Binder(const char* query, bool callback = true) {
    return OpenBinder(query, nullptr, callback ? &NoteProc : nullptr, Data());
  }
  SRVPAGE* Page(const char* description) { return AddPage(binder, description); }
  uint32_t Listed(SRVPAGE* page) { return Counts(page).viewRecords; }
  // The ids the page lists, in order.
  std::vector<std::string> Ids(SRVPAGE* page) {
    std::vector<std::string> out;
    const uint32_t n = Listed(page);
    for (uint32_t i = 0; i < n; ++i) {
      tagCRPID id{};
      uint32_t revision = 0;
      EXPECT_EQ(getRecordId(page, i, &id, &revision, error), 0) << error;
      out.push_back(IdText(id));
    }
    return out;
  }
  std::vector<std::string> Ids(std::initializer_list<int> records) {
    std::vector<std::string> out;
    for (int r : records) out.push_back(IdText(m_records[r]));
    return out;
  }

  tagCRPID chapter{}, section{};
  PFN_SRV_FINDLOCATION findLocation = nullptr;
  PFN_SRV_GETRECORDID getRecordId = nullptr;
  PFN_SRV_FINDRECORDBYID findRecordById = nullptr;
  PFN_SRV_MAPRECORD mapRecord = nullptr;
  PFN_SRV_ADDCHILDREN addChildren = nullptr;
  PFN_SRV_REMOVECHILDREN removeChildren = nullptr;
  PFN_SRV_TAGRECORD tagRecord = nullptr;
  PFN_SRV_ENUMPARENTS enumParents = nullptr;
  PFN_SRV_ENUMQUERYMAP enumQueryMap = nullptr;
  PFN_SRV_TAGCHILDREN tagChildren = nullptr;
};

TEST_F(HostNavigation, FindLocationFindsTheNthItemOfItsKind) {
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  SRVPAGE* toc = Page("[include: [toc, 1]]");
  struct Case {
    SRVPAGE* page;
    uint16_t kind;
    uint32_t number;
    uint16_t code;
    uint32_t ordinal;
    int16_t state;  // 0 listed; its sign otherwise
  };
  const Case cases[] = {
      {all, 2, 1, 0, 0, 0},  // the hits: records 0 and 2
      {all, 2, 2, 0, 2, 0},
      {all, 1, 2, 0, 2, 0},  // without a partition the query's partitions are the hits
      {all, 3, 2, 0, 2, 0},
      {all, 0, 6, 0, 5, 0},  // the page's partitions are its records
      {toc, 2, 2, 0, 1, 1},  // record 2 is not listed: it would come before Two
      {toc, 0, 2, 0, 1, 0},
      // Refusals: no such kind, number 0 (made 0-based it has all bits
      // set), past the end of the chosen set.
      {all, 4, 1, 2, 0, 1},
      {all, 2, 0, 2, 0, 1},
      {all, 2, 3, 2, 0, 1},
      {all, 0, 7, 2, 0, 1},
      {toc, 0, 3, 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " number " << c.number);
    uint32_t ordinal = 99, revision = 0;
    int16_t state = 99;
    ASSERT_EQ(findLocation(c.page, c.kind, c.number, &ordinal, &state, &revision, error), c.code)
        << error;
    EXPECT_EQ(ordinal, c.ordinal);
    EXPECT_EQ(state > 0 ? 1 : state < 0 ? -1 : 0, c.state);
    if (c.code == 2) {
      EXPECT_NE(std::string(error).find("\n\n("), std::string::npos) << error;
    }
  }
}

TEST_F(HostNavigation, RecordIdsOrdinalsAndMapping) {
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  SRVPAGE* toc = Page("[include: [toc, 1]]");
  EXPECT_EQ(Ids(all), Ids({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Ids(toc), Ids({0, 4}));
  uint32_t revision = 0;
  tagCRPID id{};
  EXPECT_EQ(getRecordId(all, 6, &id, &revision, error), 2);

  struct Case {
    SRVPAGE* page;
    int record;
    uint32_t ordinal;
    int16_t state;
  };
  const Case byId[] = {
      {all, 3, 3, 0},
      {toc, 0, 0, 0},
      {toc, 4, 1, 0},
      {toc, 2, 0, -1},  // between One and Two: after One
      {toc, 5, 1, -1},  // after the last listed: the last, state -1
  };
  for (const Case& c : byId) {
    SCOPED_TRACE(c.record);
    uint32_t ordinal = 99;
    int16_t state = 99;
    ASSERT_EQ(findRecordById(c.page, &m_records[c.record], &ordinal, &state, &revision, error), 0)
        << error;
    EXPECT_EQ(ordinal, c.ordinal);
    EXPECT_EQ(state, c.state);
  }
  const tagCRPID missing{{7, 7, 7, 7}};
  uint32_t ordinal = 0;
  int16_t state = 0;
  EXPECT_EQ(findRecordById(all, &missing, &ordinal, &state, &revision, error), 5);

  // Mapping: where a record of one page is in another.
  const struct {
    SRVPAGE* from;
    uint32_t ordinal;
    SRVPAGE* to;
    uint32_t mapped;
    int16_t state;
  } maps[] = {
      {toc, 1, all, 4, 0},
      {all, 4, toc, 1, 0},
      {all, 2, toc, 1, 1},  // would come before Two
  };
  for (const auto& m : maps) {
    uint32_t mapped = 99;
    state = 99;
    ASSERT_EQ(mapRecord(m.from, m.ordinal, m.to, &mapped, &state, &revision, error), 0) << error;
    EXPECT_EQ(mapped, m.mapped);
    EXPECT_EQ(state > 0 ? 1 : state < 0 ? -1 : 0, m.state);
  }
  EXPECT_EQ(mapRecord(toc, 2, all, &ordinal, &state, &revision, error), 2);
  EXPECT_EQ(mapRecord(toc, 0, reinterpret_cast<SRVPAGE*>(&ordinal), &ordinal, &state, &revision,
                      error),
            1);
}

// A page that lists nothing places every record at 0, before all it would
// list, whether found by id or mapped from another page.
TEST_F(HostNavigation, APageThatListsNothingPlacesEveryRecordAtZero) {
  ASSERT_NE(Binder("nowhere"), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  SRVPAGE* none = Page("[include: [hitrecords]]");
  ASSERT_EQ(Listed(none), 0u);
  uint32_t revision = 0;
  for (int record : {0, 3, 5}) {
    SCOPED_TRACE(record);
    uint32_t ordinal = 99;
    int16_t state = 99;
    ASSERT_EQ(findRecordById(none, &m_records[record], &ordinal, &state, &revision, error), 0)
        << error;
    EXPECT_EQ(ordinal, 0u);
    EXPECT_EQ(state, -1);
    ordinal = 99;
    state = 99;
    ASSERT_EQ(mapRecord(all, static_cast<uint32_t>(record), none, &ordinal, &state, &revision,
                        error),
              0)
        << error;
    EXPECT_EQ(ordinal, 0u);
    EXPECT_EQ(state, -1);
  }
}

TEST_F(HostNavigation, TaggingRecordsStopsAtThePagesEnd) {
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  SRVPAGE* tagged = Page("[include: [tagged]]");
  uint32_t revision = 0;
  // Untagging what was never tagged changes nothing.
  EXPECT_EQ(tagRecord(all, 0, 0, 3, &revision, error), 0) << error;
  EXPECT_EQ(Counts(all).tagged, 0u);
  // A count past the end tags to the end; a first record past it is refused.
  EXPECT_EQ(tagRecord(all, 1, 4, 100, &revision, error), 0) << error;
  EXPECT_EQ(Counts(all).tagged, 2u);
  EXPECT_EQ(tagRecord(all, 1, 6, 1, &revision, error), 2);
  EXPECT_EQ(Counts(all).tagged, 2u);
  EXPECT_EQ(tagRecord(all, 1, 0, 2, &revision, error), 0) << error;
  EXPECT_EQ(tagRecord(all, 0, 1, 4, &revision, error), 0) << error;
  EXPECT_EQ(Counts(all).tagged, 2u);  // records 0 and 5
  // Tags are the page's own; the includes are not rebuilt by tagging.
  EXPECT_EQ(Counts(tagged).tagged, 0u);
  EXPECT_EQ(tagRecord(tagged, 1, 0, 1, &revision, error), 2);
}

TEST_F(HostNavigation, OpeningAndClosingHeadings) {
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* toc = Page("[include: [toc, 1]]");
  uint32_t revision = 0;
  notices.clear();
  // One's children are its sections; closing takes them out again.
  ASSERT_EQ(addChildren(toc, 0, 0, &revision, error), 0) << error;
  EXPECT_EQ(Ids(toc), Ids({0, 1, 3, 4}));
  EXPECT_EQ(notices, (std::vector<Notice>{{toc, 2, 0, 0}}));
  ASSERT_EQ(removeChildren(toc, 0, &revision, error), 0) << error;
  EXPECT_EQ(Ids(toc), Ids({0, 4}));
  EXPECT_EQ(addChildren(toc, 2, 0, &revision, error), 2);

  // With hittoc only the sections that hold hits open.
  SRVPAGE* hitToc = Page("[include: [hittoc, 1]]");
  EXPECT_EQ(Ids(hitToc), Ids({0}));
  ASSERT_EQ(addChildren(hitToc, 0, 0, &revision, error), 0) << error;
  EXPECT_EQ(Ids(hitToc), Ids({0, 1}));

  // A record the table of contents does not list opens nothing; with
  // hittoc the view is not even rebuilt.
  SRVPAGE* mixed = Page("[include: [universe]][include: [hittoc, 1]]");
  notices.clear();
  ASSERT_EQ(addChildren(mixed, 2, 0, &revision, error), 0) << error;
  EXPECT_EQ(Listed(mixed), 6u);
  EXPECT_TRUE(notices.empty());
  SRVPAGE* plainToc = Page("[include: [universe]][include: [toc, 1]]");
  notices.clear();
  ASSERT_EQ(addChildren(plainToc, 2, 0, &revision, error), 0) << error;
  EXPECT_EQ(Listed(plainToc), 6u);
  EXPECT_EQ(notices, (std::vector<Notice>{{plainToc, 2, 0, 0}}));

  // The whole corpus: its children are the chapters.
  SRVPAGE* closed = Page("[include: [toc, 1]]");
  ASSERT_EQ(removeChildren(closed, kAll, &revision, error), 0) << error;
  EXPECT_EQ(Listed(closed), 0u);
  ASSERT_EQ(addChildren(closed, kAll, 0, &revision, error), 0) << error;
  EXPECT_EQ(Ids(closed), Ids({0, 4}));
}

TEST_F(HostNavigation, TaggingHeadingRanges) {
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* toc = Page("[include: [toc, 2]]");
  SRVPAGE* all = Page("[include: [universe]]");
  SRVPAGE* tocTagged = Page("[include: [toctagged]]");
  uint32_t revision = 0;
  auto codes3 = [&] {
    std::vector<Notice> out;
    for (const Notice& n : notices) {
      if (n.code == 3) out.push_back(n);
    }
    return out;
  };

  // Untagging when nothing was ever tagged changes nothing.
  notices.clear();
  ASSERT_EQ(tagChildren(toc, 0, 0, &revision, error), 0) << error;
  EXPECT_TRUE(codes3().empty());
  EXPECT_EQ(Counts(all).tocTagged, 0u);
  EXPECT_EQ(Listed(tocTagged), 0u);

  // A section whose parent was untagged: the parent's state changes.
  notices.clear();
  ASSERT_EQ(tagChildren(toc, 1, 1, &revision, error), 0) << error;  // One.1
  EXPECT_EQ(codes3(), (std::vector<Notice>{{toc, 3, 0, 4}}));
  EXPECT_EQ(Counts(all).tocTagged, 2u);  // One.1 and record 2
  EXPECT_EQ(Ids(tocTagged), Ids({1, 2}));
  EXPECT_NE(std::find(notices.begin(), notices.end(), Notice{tocTagged, 0, 0, 2}),
            notices.end());

  // A heading without descendants in the page whose parent stays as it is
  // (Two has no parent): no code 3, but the pure toctagged page hears.
  notices.clear();
  ASSERT_EQ(tagChildren(toc, 3, 1, &revision, error), 0) << error;  // Two
  EXPECT_TRUE(codes3().empty());
  EXPECT_EQ(Ids(tocTagged), Ids({1, 2, 4, 5}));
  EXPECT_NE(std::find(notices.begin(), notices.end(), Notice{tocTagged, 0, 2, 2}),
            notices.end());

  // Tagging past the end is refused; the whole corpus tags everything.
  EXPECT_EQ(tagChildren(toc, 4, 1, &revision, error), 2);
  ASSERT_EQ(tagChildren(all, kAll, 1, &revision, error), 0) << error;
  EXPECT_EQ(Counts(all).tocTagged, 6u);
  EXPECT_EQ(Listed(tocTagged), 6u);
  ASSERT_EQ(tagChildren(all, kAll, 0, &revision, error), 0) << error;
  EXPECT_EQ(Counts(all).tocTagged, 0u);
  EXPECT_EQ(Listed(tocTagged), 0u);
}

TEST_F(HostNavigation, WithoutAPageCallbackOnlyTheRangesChange) {
  ASSERT_NE(Binder("apple", false), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  SRVPAGE* tocTagged = Page("[include: [toctagged]]");
  uint32_t revision = 0;
  ASSERT_EQ(tagChildren(all, 0, 1, &revision, error), 0) << error;
  EXPECT_EQ(Counts(all).tocTagged, 4u);
  EXPECT_EQ(Listed(tocTagged), 0u);
}

struct Parent {
  std::string record, level, text;
  bool operator==(const Parent& o) const {
    return record == o.record && level == o.level && text == o.text;
  }
};

std::ostream& operator<<(std::ostream& out, const Parent& p) {
  return out << "{" << p.record << " " << p.level << " '" << p.text << "'}";
}

struct Parents {
  std::vector<Parent> seen;
  int16_t answer = 1;
};

int16_t CollectParent(intptr_t data, const tagCRPID* record, const tagCRPID* level,
                      const char* text, uint16_t length) {
  auto* p = reinterpret_cast<Parents*>(data);
  p->seen.push_back({IdText(*record), IdText(*level), std::string(text, length)});
  return p->answer;
}

TEST_F(HostNavigation, ParentsComeTopFirst) {
  ASSERT_NE(Binder("apple"), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  uint32_t revision = 0;
  Parents parents;
  ASSERT_EQ(enumParents(all, &m_records[2], &CollectParent, reinterpret_cast<intptr_t>(&parents),
                        &revision, error),
            0)
      << error;
  EXPECT_EQ(parents.seen,
            (std::vector<Parent>{{IdText(m_records[0]), IdText(chapter), "One"},
                                 {IdText(m_records[1]), IdText(section), "One.1"}}));
  // A callback that answers 0 ends the walk.
  parents = {};
  parents.answer = 0;
  ASSERT_EQ(enumParents(all, &m_records[2], &CollectParent, reinterpret_cast<intptr_t>(&parents),
                        &revision, error),
            0)
      << error;
  EXPECT_EQ(parents.seen.size(), 1u);
  // A missing record: code 4 naming its id.
  const tagCRPID missing{{7, 7, 7, 7}};
  EXPECT_EQ(enumParents(all, &missing, &CollectParent, reinterpret_cast<intptr_t>(&parents),
                        &revision, error),
            4);
  EXPECT_NE(std::string(error).find("7.7.7.7"), std::string::npos) << error;
}

struct MapEntry {
  uint16_t code;
  uint32_t value;
  std::string text;
  uint32_t count;
};

struct MapLog {
  std::vector<MapEntry> seen;
  int16_t answer = 1;
  PFN_SRV_GETCOUNT getCount = nullptr;
  SRVPAGE* page = nullptr;
  uint16_t inside = 0xFFFF;  // what a guarded entry point answered inside
};

int16_t CollectMap(intptr_t data, uint16_t code, uint32_t value, const char* text,
                   uint32_t count) {
  auto* log = reinterpret_cast<MapLog*>(data);
  log->seen.push_back({code, value, text ? text : "", count});
  if (log->getCount) {
    SRVCOUNTS counts{};
    uint32_t revision = 0;
    char error[SRV_ERRORBUFFER_SIZE];
    log->inside = log->getCount(log->page, &counts, &revision, error);
  }
  return log->answer;
}

TEST_F(HostNavigation, TheQueryMapWalksTheTree) {
  ASSERT_NE(Binder("[and: apple, pear]"), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  uint32_t revision = 0;
  MapLog log;
  log.getCount = getCount;
  log.page = all;
  ASSERT_EQ(enumQueryMap(binder, &CollectMap, reinterpret_cast<intptr_t>(&log), &revision,
                         error),
            0)
      << error;
  ASSERT_EQ(log.seen.size(), 3u);
  EXPECT_EQ(log.seen[0].code, 1);
  EXPECT_EQ(log.seen[0].count, 2u);  // apple
  EXPECT_EQ(log.seen[1].count, 2u);  // pear
  EXPECT_EQ(log.seen[2].code, 2);
  EXPECT_EQ(log.seen[2].value, 2u);
  EXPECT_EQ(log.seen[2].count, 0u);
  // Inside the callback guarded entry points refuse.
  EXPECT_EQ(log.inside, 3);
  EXPECT_EQ(Listed(all), 6u);
}

// The map is the one entry point a query's callback may call: it maps the
// tree the query is running, not the binder's installed one, while guarded
// entry points called beside it still refuse.
struct RunningQuery {
  PFN_SRV_ENUMQUERYMAP enumQueryMap = nullptr;
  SRVBINDER* binder = nullptr;
  MapLog map;
  uint16_t code = 0xFFFF;  // what the map answered inside
  std::vector<uint32_t> heard;
  static int16_t Proc(intptr_t data, uint32_t code, uintptr_t) {
    auto* self = reinterpret_cast<RunningQuery*>(data);
    self->heard.push_back(code);
    if (code != 0 || self->code != 0xFFFF) return 0;
    uint32_t revision = 0;
    char error[SRV_ERRORBUFFER_SIZE] = "";
    self->code = self->enumQueryMap(self->binder, &CollectMap,
                                    reinterpret_cast<intptr_t>(&self->map), &revision, error);
    return 0;
  }
};

TEST_F(HostNavigation, TheQueryMapIsServedInsideARunningQuerysCallback) {
  ASSERT_NE(Binder("cherry"), nullptr);
  SRVPAGE* all = Page("[include: [universe]]");
  auto changeQuery = Sym<PFN_SRV_CHANGEQUERY>("SRV_CHANGEQUERY");
  uint32_t revision = 0;
  MapLog installed;
  ASSERT_EQ(enumQueryMap(binder, &CollectMap, reinterpret_cast<intptr_t>(&installed),
                         &revision, error),
            0)
      << error;
  ASSERT_EQ(installed.seen.size(), 1u);  // the one word of the installed query

  RunningQuery running;
  running.enumQueryMap = enumQueryMap;
  running.binder = binder;
  running.map.getCount = getCount;
  running.map.page = all;
  ASSERT_EQ(changeQuery(binder, "[and: apple, pear]", &RunningQuery::Proc,
                        reinterpret_cast<intptr_t>(&running), &revision, error),
            0)
      << error;
  ASSERT_NE(std::find(running.heard.begin(), running.heard.end(), 0u), running.heard.end());
  EXPECT_EQ(running.code, 0);
  // The running query's words and operator, as the map of the installed
  // query shows them once it is installed. Until the binder takes the tree
  // a word's count may not be known yet (all bits set); the operator's is.
  MapLog after;
  ASSERT_EQ(enumQueryMap(binder, &CollectMap, reinterpret_cast<intptr_t>(&after), &revision,
                         error),
            0)
      << error;
  ASSERT_EQ(after.seen.size(), 3u);
  ASSERT_EQ(running.map.seen.size(), after.seen.size());
  for (size_t i = 0; i < after.seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(running.map.seen[i].code, after.seen[i].code);
    EXPECT_EQ(running.map.seen[i].value, after.seen[i].value);
    EXPECT_EQ(running.map.seen[i].text, after.seen[i].text);
    if (running.map.seen[i].count != kAll || i + 1 == after.seen.size()) {
      EXPECT_EQ(running.map.seen[i].count, after.seen[i].count);
    }
  }
  // A guarded entry point called from the map's callback inside the query
  // is still refused.
  EXPECT_EQ(running.map.inside, 3);
}

TEST_F(HostNavigation, AQueryThatNoLongerParsesMapsItsErrorOnce) {
  const std::string query = "[tocnode, " + IdText(m_records[3]) + "]";
  ASSERT_NE(Binder(query.c_str()), nullptr);
  uint32_t revision = 0;
  ASSERT_EQ(destroyRecord(corpus, nullptr, &m_records[3], &revision, error), 0) << error;
  // A refresh runs the binder's query again: it no longer parses.
  auto refresh = Sym<PFN_SRV_REFRESHCORPUS>("SRV_REFRESHCORPUS");
  ASSERT_EQ(refresh(corpus, &revision, error), 0) << error;
  for (int16_t answer : {1, 0}) {
    MapLog log;
    log.answer = answer;
    ASSERT_EQ(enumQueryMap(binder, &CollectMap, reinterpret_cast<intptr_t>(&log), &revision,
                           error),
              0)
        << error;
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].code, 0);
    EXPECT_EQ(log.seen[0].value, 0u);
    EXPECT_FALSE(log.seen[0].text.empty());
    EXPECT_EQ(log.seen[0].count, 0u);
  }
}

}  // namespace
