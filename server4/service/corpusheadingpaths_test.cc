// Heading paths and heading sets over a corpus of a real file: the normal
// form of heading texts and path parts, paths resolved to records, the
// level and heading sets (stored, or built while records wait for the index
// and the links are stale), and the children of a heading; the walks are
// checked with the stored links all stale, partly stale and current.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server4/corpusfile/corpusfile_testutil.h"
#include "server4/objects/itemkinds.h"
#include "server4/query/corpusqueries.h"
#include "server4/service/corpus.h"
#include "server4/service/corpus_fuzzutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/record.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "shared/heap.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

// The corpus of these tests, one record per line, in position order
// (P part, C chapter, S section, - a record of no level):
enum Rec {
  kAlpha,    // P "Alpha"
  kOne,      // C "Chapter  One!"
  kIntro,    // S "Intro"
  kBody,     // - "plain words"
  kDetails,  // S "Details"
  kTwo,      // C "Chapter Two"
  kIntro2,   // S "Intro"
  kBeta,     // P "Beta"
  kOneB,     // C "Chapter One"
  kGamma,    // P "Gamma"
  kBody2,    // - "more words"
  kRecords
};

struct Line {
  int depth;  // 0: no level
  const char* text;
};
const Line kLines[kRecords] = {
    {1, "\x07" "Alpha\x07"},         {2, "\x07" "Chapter  One!\x07"},
    {3, "\x07" "Intro\x07"},         {0, "plain words"},
    {3, "\x07" "Details\x07"},       {2, "\x07" "Chapter Two\x07"},
    {3, "\x07" "Intro\x07"},         {1, "\x07" "Beta\x07"},
    {2, "\x07" "Chapter One\x07"},   {1, "\x07" "Gamma\x07"},
    {0, "more words"},
};

using Recs = std::vector<int>;

// The links of the heading items as a test wants them.
enum class Links { kAllStale, kPartlyStale, kCurrent };
const char* Name(Links links) {
  switch (links) {
    case Links::kAllStale:
      return "all links stale";
    case Links::kPartlyStale:
      return "links partly stale";
    case Links::kCurrent:
      return "links current";
  }
  return "";
}

class HeadingPaths : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    m_corpus = std::make_unique<corpus_fuzz::ScopedCorpus>();
    corpus = m_corpus->get();
    corpus->SetQueryLayer(&QueryLayer());
    corpus->Create(Path("HEADINGS.CRP").c_str(), nullptr, nullptr);
    ASSERT_TRUE(corpus->IndexHeadings());
    for (const char* name : {"Part", "Chapter", "Section"}) levels.push_back(AddLevel(name));
    ASSERT_EQ(corpus->Levels().GetMaxLevelDepth(), 4);
    for (const Line& line : kLines) {
      const SCrpID* after = ids.empty() ? nullptr : &ids.back();
      ids.push_back(Add(line.text, line.depth ? &levels[line.depth - 1] : nullptr, after));
    }
    for (const SCrpID& id : ids) tumblers.push_back(TumblerOf(id));
  }
  void TearDown() override {
    m_corpus.reset();
    CorpusTest::TearDown();
  }

  SCrpID AddLevel(const char* name) { return corpus_test::AddLevel(corpus, name); }
  // A new record after `place` (null: first) of `level` (null: none).
  SCrpID Add(const std::string& text, const tagCRPID* level, const tagCRPID* place) {
    return corpus_test::AddRecord(corpus, text, level, place);
  }
  // Gives the record a new level (null: none), as closing it again would.
  void Relevel(int r, const tagCRPID* level) {
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = ids[r];
    ASSERT_TRUE(item.Retrieve(0));
    ASSERT_TRUE(item.Retrieve(1));
    corpus->Headings()._UpdateLevelHierarchy(item, level);
    item.Update(2);
  }
  // Writes the record again, its text unchanged, with a new level (null:
  // none): it waits for the index.
  void Rewrite(int r, const tagCRPID* level) {
    auto* record = new CRecord(corpus, nullptr, nullptr);
    corpus->Records()._RecordOpen(record->m_Item, &ids[r]);
    corpus_test::CloseRecord(corpus, record, kLines[r].text, level);
  }
  CTumbler TumblerOf(const SCrpID& id) {
    CTumbler t;
    corpus->Records()._RecordTumblerGet(&id, t, nullptr);
    return t;
  }

  // Brings the heading links into the state asked for: regenerated, then,
  // for partly stale, the region around the second chapter made stale by
  // taking its level away and giving it back.
  void SetLinks(Links links) {
    if (links == Links::kAllStale) {
      corpus->Headings()._ForceSlowSet();
      ASSERT_TRUE(corpus->Headings().IsAllSlow());
      return;
    }
    corpus->Headings()._GenerateFastSet();
    ASSERT_FALSE(corpus->Headings().IsAllSlow());
    if (links == Links::kPartlyStale) {
      Relevel(kTwo, nullptr);
      Relevel(kTwo, &levels[1]);
      ASSERT_NE(corpus->Headings().GetSlowSet(), nullptr);
      ASSERT_FALSE(corpus->Headings()._InSlowSet(tumblers[kAlpha]));
      ASSERT_TRUE(corpus->Headings()._InSlowSet(tumblers[kTwo]));
    } else {
      ASSERT_EQ(corpus->Headings().GetSlowSet(), nullptr);
    }
  }

  // The records a set holds, by their place in kLines (-1 for a stranger).
  Recs Of(CBasicSet* set) {
    Recs out;
    Set* ordered = static_cast<Set*>(set->GetOrderedSet());
    if (!ordered->Reset()) return out;
    CTumbler t;
    do {
      ordered->GetCurrent(&t);
      int found = -1;
      for (int r = 0; r < kRecords; ++r) {
        if (tumblers[r] == t) found = r;
      }
      out.push_back(found);
    } while (ordered->SeekForward(1));
    return out;
  }
  std::unique_ptr<Set> SetOf(const Recs& records) {
    auto set = std::make_unique<Set>();
    set->setRelease(1);
    set->InitNew(corpus->GetScratchTransaction());
    for (int r : records) set->Write(&tumblers[r]);
    set->flush();
    return set;
  }

  std::unique_ptr<corpus_fuzz::ScopedCorpus> m_corpus;
  CCorpus* corpus = nullptr;
  std::vector<SCrpID> levels;  // Part, Chapter, Section
  std::vector<SCrpID> ids;     // by Rec
  std::vector<CTumbler> tumblers;
};

TEST_F(HeadingPaths, TextsAndPartsTakeTheNormalForm) {
  char out[128];
  corpus->Headings().NormalizeHeading("Chapter,  ONE!", 14, out, sizeof out);
  EXPECT_STREQ(out, "chapter one");
  corpus->Headings().NormalizeHeading("Chapter One", 11, out, 6);
  EXPECT_EQ(std::strlen(out), 5u) << "cut to the buffer";
  EXPECT_EQ(corpus->Headings().GetNormalizedHeading(tumblers[kOne], out, sizeof out), 11u);
  EXPECT_STREQ(out, "chapter one");
  EXPECT_EQ(corpus->Headings().GetNormalizedHeading(tumblers[kBody], out, sizeof out), 0u);
  EXPECT_STREQ(out, "");

  struct Case {
    std::string path;
    int normalize;
    unsigned size;
    std::string part;
    const char* rest;  // null: the last part
  } const cases[] = {
      {"Alpha\001Chapter One", 0, 128, "Alpha", "Chapter One"},
      {"Alpha\001Chapter One", 1, 128, "alpha", "Chapter One"},
      {"Chapter One", 1, 128, "chapter one", nullptr},
      {"Chapter One", 0, 5, "Chap", nullptr},
      {"\001Intro", 1, 128, "", "Intro"},
      {"Alpha\001", 1, 128, "alpha", ""},
      {"", 1, 128, "", nullptr},
      // Wildcards ride as the tokens 2 ('?') and 3 ('*').
      {"Ch*ter ?ne\001x", 1, 128, "ch\003ter \002ne", "x"},
      {"*", 1, 128, "\003", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = c.path;
    char part[128];
    std::memset(part, 'x', sizeof part);
    const char* rest = corpus->Headings().GetNextHeading(c.path.c_str(), part, c.size, c.normalize);
    EXPECT_EQ(std::string(part), c.part);
    if (c.rest) {
      ASSERT_NE(rest, nullptr);
      EXPECT_STREQ(rest, c.rest);
    } else {
      EXPECT_EQ(rest, nullptr);
    }
    EXPECT_EQ(c.path, before) << "the caller's path stays";
  }
  EXPECT_EQ(corpus->Headings().GetNextHeading(nullptr, out, sizeof out, 1), nullptr);

  struct PathCase {
    const char* path;
    std::string normal;
  } const paths[] = {
      {"Alpha\001Chapter,  One\001*", "alpha\001chapter one\001\003"},
      {"\001\001Intro", "\001\001intro"},
      {"A?pha\001", "a\002pha\001"},
      {"", ""},
      {nullptr, ""},
  };
  for (const PathCase& c : paths) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    char* normal = corpus->Headings().NormalizePath(c.path);
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(std::string(normal), c.normal);
    HpFree(normal);
  }
}

TEST_F(HeadingPaths, PathsResolveToTheirHeadingRecords) {
  struct Case {
    const char* path;
    int record;               // -1: the null id
    const char* missingPart;  // not found: the part named
  } const cases[] = {
      {"Alpha\001Chapter One\001Intro", kIntro, nullptr},
      {"ALPHA\001chapter, one\001intro", kIntro, nullptr},
      {"Alpha\001Chapter Two\001Intro", kIntro2, nullptr},
      {"Alpha\001Chapter One\001Details", kDetails, nullptr},
      {"Beta\001Chapter One", kOneB, nullptr},
      {"Beta", kBeta, nullptr},
      {"Gamma", kGamma, nullptr},
      {"", -1, nullptr},
      // A heading with no children, followed by a second part.
      {"Gamma\001Chapter One", 0, "Chapter One"},
      {"Delta", 0, "Delta"},
      // A section is no child of a part.
      {"Alpha\001Details", 0, "Details"},
      // Children of one heading are not those of its sibling.
      {"Beta\001Chapter Two", 0, "Chapter Two"},
      {"Alpha\001Chapter Two\001Details", 0, "Details"},
      {"Alpha\001Chapter One\001Intro\001More", 0, "More"},
  };
  for (Links links : {Links::kAllStale, Links::kCurrent, Links::kPartlyStale}) {
    SCOPED_TRACE(Name(links));
    SetLinks(links);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      tagCRPID out{};
      std::memset(&out, 0x55, sizeof out);
      const CException e = Raised([&] { corpus->Headings()._GetPathID(c.path, out); });
      if (c.missingPart) {
        EXPECT_EQ(e.GetType(), 5);
        EXPECT_EQ(e.GetPosition(), kPlacePathNotFound);
        EXPECT_NE(std::strstr(e.GetMessage(), c.missingPart), nullptr) << e.GetMessage();
        continue;
      }
      ASSERT_EQ(e.GetType(), 0) << e.GetMessage();
      EXPECT_EQ(SCrpID(out), c.record < 0 ? SCrpID() : ids[c.record]);
    }
  }
}

TEST_F(HeadingPaths, ChildSetsFollowTheHierarchy) {
  struct Case {
    const char* what;
    int heading;  // -1: the null tumbler
    int whole;
    Recs filter;  // empty: none
    Recs expected;
  } const cases[] = {
      {"top level", -1, 0, {}, {kAlpha, kBeta, kGamma}},
      {"everything", -1, 1, {}, {kAlpha, kOne, kIntro, kDetails, kTwo, kIntro2, kBeta, kOneB,
                                 kGamma}},
      {"chapters of a part", kAlpha, 0, {}, {kOne, kTwo}},
      {"subtree of a part", kAlpha, 1, {}, {kOne, kIntro, kDetails, kTwo, kIntro2}},
      {"sections of a chapter", kOne, 0, {}, {kIntro, kDetails}},
      {"last chapter", kOneB, 0, {}, {}},
      {"no deeper heading", kGamma, 0, {}, {}},
      {"no deeper heading, subtree", kGamma, 1, {}, {}},
      {"no heading there", kBody, 0, {}, {}},
      {"filtered top level", -1, 0, {kBody2}, {kGamma}},
      {"filtered chapters", kAlpha, 0, {kBody}, {kOne}},
      {"filtered subtree", kAlpha, 1, {kBody}, {kOne, kIntro}},
      {"filter on headings", kAlpha, 0, {kIntro2, kBeta}, {kTwo}},
      {"filter past the subtree", kAlpha, 0, {kBody2}, {}},
      {"filtered everything", -1, 1, {kBody, kGamma}, {kAlpha, kOne, kIntro, kGamma}},
  };
  for (Links links : {Links::kAllStale, Links::kCurrent, Links::kPartlyStale}) {
    SCOPED_TRACE(Name(links));
    SetLinks(links);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::unique_ptr<Set> filter = c.filter.empty() ? nullptr : SetOf(c.filter);
      std::unique_ptr<Set> children(corpus->Headings()._CreateChildSet(
          c.heading < 0 ? nullptr : &tumblers[c.heading], c.whole, filter.get()));
      ASSERT_NE(children, nullptr);
      EXPECT_EQ(Of(children.get()), c.expected);
    }
  }
}

// A stored range end that does not lie after its heading (damaged links)
// fails the walks along the links instead of turning them back for ever.
TEST_F(HeadingPaths, DamagedRangeEndsStopTheWalks) {
  for (bool null : {false, true}) {
    SCOPED_TRACE(null ? "a null range end" : "a range end at the heading");
    SetLinks(Links::kCurrent);
    CBHeading item(corpus->GetChangesTransaction());
    item.m_tumbler = tumblers[kAlpha];
    ASSERT_TRUE(item.Retrieve(0));
    item.m_rangeEnd = null ? CTumbler() : tumblers[kAlpha];
    item.Update(2);
    ASSERT_FALSE(corpus->Headings()._InSlowSet(tumblers[kAlpha]));

    const std::function<void()> walks[] = {
        [&] {
          tagCRPID out{};
          corpus->Headings()._GetPathID("Beta", out);
        },
        [&] {
          tagCRPID out{};
          corpus->Headings()._GetPathID("Alpha\001Chapter One", out);
        },
        [&] { delete corpus->Headings()._CreateChildSet(nullptr, 0, nullptr); },
    };
    for (const auto& walk : walks) {
      const CException e = Raised(walk);
      EXPECT_EQ(e.GetType(), 1);
      EXPECT_EQ(e.GetPosition(), kPlaceHeadingPathLinks);
    }
  }
}

TEST_F(HeadingPaths, LevelSetsComeFromTheIndexOrFromTheHeadings) {
  const Recs chapters = {kOne, kTwo, kOneB};
  const Recs partsAndChapters = {kAlpha, kOne, kTwo, kBeta, kOneB, kGamma};
  auto levelSet = [&](int depth) {
    std::unique_ptr<CSmartSet> set(corpus->Headings()._CreateLevelSet(&levels[depth - 1]));
    return Of(set.get());
  };
  auto headingSet = [&](int depth) {
    std::unique_ptr<CSmartSet> set(corpus->Headings()._CreateHeadingSet(&levels[depth - 1]));
    return Of(set.get());
  };

  // Records wait for the index and no link has been made current: the
  // sets come from the heading items.
  ASSERT_TRUE(corpus->Sets().NeedToUpdateIndex());
  ASSERT_TRUE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(levelSet(2), chapters);
  EXPECT_EQ(headingSet(2), partsAndChapters);
  EXPECT_EQ(headingSet(1), (Recs{kAlpha, kBeta, kGamma}));
  const SCrpID unknown(77, 0, 0, 3);
  CException e = Raised([&] { delete corpus->Headings()._CreateHeadingSet(&unknown); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceHeadingSetLevel);
  {
    std::unique_ptr<CSmartSet> none(corpus->Headings()._CreateLevelSet(&unknown));
    EXPECT_EQ(none->GetCount(), 0u);
  }

  // Indexed and committed: the stored sets, the same.
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  corpus->Commit(nullptr, 0, kAccessExclusive);
  ASSERT_FALSE(corpus->Sets().NeedToUpdateIndex());
  ASSERT_FALSE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(levelSet(2), chapters);
  EXPECT_EQ(headingSet(2), partsAndChapters);
  e = Raised([&] { delete corpus->Headings()._CreateLevelSet(&unknown); });
  EXPECT_EQ(e.GetPosition(), kPlaceLevelSetContainer);

  // A chapter taken away waits for the index. While its links are stale
  // the sets see the change at once; once they are current again the
  // stored sets hold until the index is updated.
  Rewrite(kTwo, nullptr);
  ASSERT_TRUE(corpus->Sets().NeedToUpdateIndex());
  ASSERT_TRUE(corpus->Headings().IsAllSlow() || corpus->Headings().GetSlowSet() != nullptr);
  const Recs fewerChapters = {kOne, kOneB};
  const Recs fewerHeadings = {kAlpha, kOne, kBeta, kOneB, kGamma};
  EXPECT_EQ(levelSet(2), fewerChapters);
  EXPECT_EQ(headingSet(2), fewerHeadings);
  corpus->Headings()._GenerateFastSet();
  ASSERT_FALSE(corpus->Headings().IsAllSlow());
  ASSERT_EQ(corpus->Headings().GetSlowSet(), nullptr);
  EXPECT_EQ(levelSet(2), chapters);
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  EXPECT_EQ(levelSet(2), fewerChapters);
  EXPECT_EQ(headingSet(2), fewerHeadings);
}

// A heading rewritten without its level, or with another, leaves the
// stored set of its old level at the next index update, whether the
// level's set was stored by an earlier transaction, by the one the record
// changes in (a corpus not yet committed), or by both.
enum class Stored { kUncommitted, kCommitted, kBoth };
class HeadingsLeavingLevels : public HeadingPaths, public ::testing::WithParamInterface<Stored> {};

TEST_P(HeadingsLeavingLevels, LeaveTheStoredLevelSet) {
  auto levelSet = [&](int depth) {
    std::unique_ptr<CSmartSet> set(corpus->Headings()._CreateLevelSet(&levels[depth - 1]));
    return Of(set.get());
  };
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  if (GetParam() != Stored::kUncommitted) corpus->Commit(nullptr, 0, kAccessExclusive);
  if (GetParam() == Stored::kBoth) {
    // The changes hold the chapters' set of an update of their own.
    Rewrite(kOne, &levels[1]);
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  }
  ASSERT_FALSE(corpus->Sets().NeedToUpdateIndex());
  EXPECT_EQ(levelSet(2), (Recs{kOne, kTwo, kOneB}));

  Rewrite(kTwo, nullptr);
  Rewrite(kOneB, &levels[2]);
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  ASSERT_FALSE(corpus->Sets().NeedToUpdateIndex());
  EXPECT_EQ(levelSet(2), (Recs{kOne}));
  EXPECT_EQ(levelSet(3), (Recs{kIntro, kDetails, kIntro2, kOneB}));
  std::unique_ptr<CSmartSet> headings(corpus->Headings()._CreateHeadingSet(&levels[1]));
  EXPECT_EQ(Of(headings.get()), (Recs{kAlpha, kOne, kBeta, kGamma}));
}

INSTANTIATE_TEST_SUITE_P(WhereTheSetIs, HeadingsLeavingLevels,
                         ::testing::Values(Stored::kUncommitted, Stored::kCommitted,
                                           Stored::kBoth),
                         [](const ::testing::TestParamInfo<Stored>& info) -> std::string {
                           switch (info.param) {
                             case Stored::kUncommitted:
                               return "Uncommitted";
                             case Stored::kCommitted:
                               return "Committed";
                             case Stored::kBoth:
                               return "CommittedAndUpdated";
                           }
                           return "";
                         });

TEST_F(HeadingPaths, HeadingSetsMatchPathsThroughTheIndex) {
  corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  struct Case {
    const char* what;
    int startDepth;
    const char* path;
    Recs expected;
    int outDepth;
  } const cases[] = {
      {"no path: the level", 1, "", {kAlpha, kBeta, kGamma}, 1},
      {"one part", 1, "Beta", {kBeta}, 1},
      {"a lone asterisk", 1, "*", {kAlpha, kBeta, kGamma}, 1},
      {"two parts", 1, "Alpha\001Chapter One", {kOne}, 2},
      {"the normal form", 1, "ALPHA\001chapter,  one!", {kOne}, 2},
      {"a chapter of every part", 1, "*\001Chapter One", {kOne, kOneB}, 2},
      {"every chapter of a part", 1, "Alpha\001*", {kOne, kTwo}, 2},
      {"an empty last part", 1, "Alpha\001", {kOne, kTwo}, 2},
      {"an empty first part", 1, "\001Chapter One", {kOne, kOneB}, 2},
      {"an empty middle part", 1, "Alpha\001\001Intro", {kIntro, kIntro2}, 3},
      {"a run wildcard", 1, "Alpha\001Chapter T*", {kTwo}, 2},
      {"a one-character wildcard", 2, "Chapter ?ne", {kOne, kOneB}, 2},
      {"from the second level", 2, "Chapter One\001Intro", {kIntro}, 3},
      {"sections of matching chapters", 1, "Alpha\001Chapter*\001Intro", {kIntro, kIntro2}, 3},
      {"no such heading", 1, "Delta", {}, 1},
      {"no such child", 1, "Gamma\001Chapter One", {}, 2},
      {"a section is no chapter", 1, "Alpha\001Intro", {}, 2},
  };
  // The second pass finds the level and range sets in the set cache.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      tagCRPID out{};
      std::unique_ptr<CSmartSet> set(
          corpus->Headings()._GetHeadingSet(&levels[c.startDepth - 1], c.path, &out));
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(Of(set.get()), c.expected);
      EXPECT_EQ(SCrpID(out), levels[c.outDepth - 1]);
    }
  }
  std::unique_ptr<CSmartSet> noOut(corpus->Headings()._GetHeadingSet(&levels[0], "Beta", nullptr));
  EXPECT_EQ(Of(noOut.get()), (Recs{kBeta}));

  const SCrpID unknown(77, 0, 0, 3);
  const std::string manyEmpty(70000, '\001');
  struct Failure {
    const char* what;
    const tagCRPID* level;
    const char* path;
    uint16_t type, place;
  } const failures[] = {
      {"no such level", &unknown, "Alpha", 5, kPlaceLevelDepth},
      {"more parts than levels", &levels[0], "a\001b\001c\001d\001e", 1, kPlaceLevelAtDepth},
      {"more empty parts than levels", &levels[0], manyEmpty.c_str(), 1,
       kPlaceLevelAtDepth},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    const CException e = Raised([&] { delete corpus->Headings()._GetHeadingSet(f.level, f.path, nullptr); });
    EXPECT_EQ(e.GetType(), f.type);
    EXPECT_EQ(e.GetPosition(), f.place);
  }

  // A path is matched inside the records that hold text: without the text
  // field there are none.
  corpus->Fields()._FieldDelete(corpus->GetTextID());
  const CException e = Raised([&] { delete corpus->Headings()._GetHeadingSet(&levels[0], "Alpha", nullptr); });
  EXPECT_EQ(e.GetType(), 5);
  EXPECT_EQ(e.GetPosition(), kPlaceHeadingTextField);
}

}  // namespace
