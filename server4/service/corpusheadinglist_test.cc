// Heading listings over a corpus of a real file: the headings of a set and
// a heading's children in position order with their start entry and flags,
// and the alphabetical listing of a level's headings under a path through
// the heading cache, which is built once per level and path and emptied by
// FlushTrees.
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
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/storage/items/bptree.h"
#include "shared/errors.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

// The corpus, in position order (P part, C chapter, S section):
enum Rec {
  kAlpha,    // P "Alpha"
  kOne,      // C "Chapter  One!"
  kIntro,    // S "Intro"
  kTwo,      // C "Chapter Two"
  kBeta,     // P "Beta"
  kOneB,     // C "Chapter One"
  kGamma,    // P "Gamma"
  // Sizes kLines, so the names above also serve as indexes into kLines, ids and tumblers. A name
  // added without its line would leave an entry of depth 0, and SetUp indexes levels with depth -
  // 1.
  kRecords
};
struct Line {
  // Counted from 1, as the listing calls of the tests count it; levels[depth - 1] is the matching
  // level id.
  int depth;
  const char* text;
};
// The literals are split after "\x07" because a hex escape takes every hex digit that follows:
// "\x07Alpha" would read the A as part of the escape. The order must be that of Rec. "Chapter
// One!" and "Chapter One" differ as text but share the normal form "chapter one".
const Line kLines[kRecords] = {
    {1, "\x07" "Alpha\x07"},       {2, "\x07" "Chapter  One!\x07"}, {3, "\x07" "Intro\x07"},
    {2, "\x07" "Chapter Two\x07"}, {1, "\x07" "Beta\x07"},          {2, "\x07" "Chapter One\x07"},
    {1, "\x07" "Gamma\x07"},
};

// One entry as a callback heard it.
struct Heard {
  std::string text;
  uint16_t flags;
  bool operator==(const Heard& o) const { return text == o.text && flags == o.flags; }
};
// Lets a failed EXPECT_EQ print the text and flags of each entry instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const Heard& h) {
  return out << "{" << h.text << " " << h.flags << "}";
}
using Entries = std::vector<Heard>;

// Records what one listing call reports. Its address travels through the listing as the integer
// argument, so it must outlive the call.
struct Listener {
  Entries heard;
  // Filled only with withPositions, and then positions[i] belongs to heard[i].
  std::vector<CTumbler> positions;  // of the set and child listings
  size_t stopAfter = 0;             // 0: never stop
  std::function<void()> during;     // run inside the first callback
  // Turn on only where the text pointer handed to Take is the start of a ListedHeading; for other
  // texts the cast there would read beyond the string.
  bool withPositions = false;

  // Static, so that it fits a plain function pointer; the object comes back out of `data`. A
  // result of 1 asks for the next entry and 0 ends the listing.
  static uint16_t Take(intptr_t data, uint16_t flags, const char* text) {
    auto* self = reinterpret_cast<Listener*>(data);
    self->heard.push_back({text, flags});
    if (self->withPositions) {
      self->positions.push_back(
          reinterpret_cast<const CCorpusHeadings::ListedHeading*>(text)->tumbler);
    }
    if (self->during) {
      // Taken out and cleared before it runs, so a callback that comes back to this listener does
      // not start it a second time.
      auto during = std::move(self->during);
      self->during = nullptr;
      during();
    }
    // Tested after the entry is stored, so stopAfter = 2 hears exactly two entries.
    return self->stopAfter && self->heard.size() >= self->stopAfter ? 0 : 1;
  }
};

// Gives each test its own corpus holding kLines, so a test may add or rewrite headings without
// disturbing another. ids, tumblers and Rec run in parallel.
class HeadingListings : public corpusfile_test::CorpusTest {
 protected:
  void SetUp() override {
    CorpusTest::SetUp();
    m_corpus = std::make_unique<corpus_fuzz::ScopedCorpus>();
    corpus = m_corpus->get();
    corpus->SetQueryLayer(&QueryLayer());
    corpus->Create(Path("LISTINGS.CRP").c_str(), nullptr, nullptr);
    // The order of creation gives the depth: levels[0] is Part, levels[1] Chapter and levels[2]
    // Section.
    for (const char* name : {"Part", "Chapter", "Section"}) {
      levels.push_back(corpus_test::AddLevel(corpus, name));
    }
    for (const Line& line : kLines) {
      // Each record goes in after the one before it, which makes position order equal to the order
      // of kLines; the first has no predecessor and passes null.
      const SCrpID* after = ids.empty() ? nullptr : &ids.back();
      ids.push_back(corpus_test::AddRecord(corpus, line.text, &levels[line.depth - 1], after));
    }
    for (const SCrpID& id : ids) {
      CTumbler t;
      corpus->Records()._RecordTumblerGet(&id, t, nullptr);
      tumblers.push_back(t);
    }
    // Brings the stored level sets up to date with the new records, so the listings start from an
    // indexed corpus.
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
  }
  void TearDown() override {
    // The corpus goes before the base class takes down its own state; the raw `corpus` pointer is
    // dead from here on.
    m_corpus.reset();
    CorpusTest::TearDown();
  }

  // Builds a temporary set of the given records in the scratch transaction. Callers name the
  // records in position order, and an empty list gives an empty set. The caller owns the set and
  // must drop it before the corpus goes.
  std::unique_ptr<Set> SetOf(const std::vector<int>& records) {
    auto set = std::make_unique<Set>();
    set->setRelease(1);
    set->InitNew(corpus->GetScratchTransaction());
    for (int r : records) set->Write(&tumblers[r]);
    set->flush();
    return set;
  }
  uint16_t Alphabetical(Listener& listener, int depth, const char* path, const char* start,
                        int count, int forward) {
    // Cleared so that a message left by an earlier call cannot satisfy a check on this one.
    error[0] = 0;
    return corpus->Headings()._IterateHeadings(&levels[depth - 1], path, start, count, forward,
                                               &Listener::Take,
                                               reinterpret_cast<intptr_t>(&listener), error);
  }

  std::unique_ptr<corpus_fuzz::ScopedCorpus> m_corpus;
  // Borrowed from m_corpus, which owns it.
  CCorpus* corpus = nullptr;
  std::vector<SCrpID> levels;
  std::vector<SCrpID> ids;
  std::vector<CTumbler> tumblers;
  char error[512] = "";
};

// F and L mark the ends of the whole list, not of the walk: going backward over three headings,
// the entry heard first carries L and the last one F. M marks the entry chosen for the start text.
constexpr uint16_t M = CCorpus::kListMatch;
constexpr uint16_t F = CCorpus::kListFirst;
constexpr uint16_t L = CCorpus::kListLast;

// The walk begins up to `count` entries ahead of the best match and then runs to the end of the
// list. With "GAM" and 1 it starts at beta, one before gamma; with "Be" and 5 only alpha lies
// before, so it starts there. "bex" settles on beta, which shares "be". "zz" shares nothing, so
// the match is the end where the walk starts: alpha forward, gamma backward.
TEST_F(HeadingListings, ASetListsAroundItsBestMatch) {
  struct Case {
    const char* what;
    const char* start;
    unsigned count;
    int forward;
    size_t stopAfter;
    Entries expected;
  } const cases[] = {
      {"no start text", nullptr, 5, 1, 0, {{"alpha", F | M}, {"beta", 0}, {"gamma", L}}},
      {"no start text backward", "", 5, 0, 0, {{"gamma", L}, {"beta", 0}, {"alpha", M | F}}},
      {"fewer entries before the start than asked", "Be", 5, 1, 0,
       {{"alpha", F}, {"beta", M}, {"gamma", L}}},
      {"as many before the start as asked", "Be", 1, 1, 0,
       {{"alpha", F}, {"beta", M}, {"gamma", L}}},
      {"entries before the start cut to the count", "GAM", 1, 1, 0,
       {{"beta", 0}, {"gamma", M | L}}},
      {"the longest beginning in common", "bex", 0, 1, 0, {{"beta", M}, {"gamma", L}}},
      {"no match forward", "zz", 2, 1, 0, {{"alpha", F | M}, {"beta", 0}, {"gamma", L}}},
      {"no match backward", "zz", 2, 0, 0, {{"gamma", L | M}, {"beta", 0}, {"alpha", F}}},
      {"backward with room after the start", "Al", 1, 0, 0, {{"beta", 0}, {"alpha", M | F}}},
      {"backward from the last", "Be", 1, 0, 0, {{"gamma", L}, {"beta", M}, {"alpha", F}}},
      {"a callback that stops", nullptr, 0, 1, 2, {{"alpha", F | M}, {"beta", 0}}},
      {"a callback that stops backward", nullptr, 0, 0, 1, {{"gamma", L}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto set = SetOf({kAlpha, kBeta, kGamma});
    Listener listener;
    listener.stopAfter = c.stopAfter;
    listener.withPositions = true;
    EXPECT_EQ(
        corpus->Headings()._IterateHeadings(set.get(), c.start, c.count, c.forward, &Listener::Take,
                                            reinterpret_cast<intptr_t>(&listener), error),
        0);
    EXPECT_EQ(listener.heard, c.expected);
    // Each text is followed by its heading's position.
    for (size_t i = 0; i < listener.heard.size(); ++i) {
      const std::string& text = listener.heard[i].text;
      const int r = text == "alpha" ? kAlpha : text == "beta" ? kBeta : kGamma;
      EXPECT_EQ(listener.positions[i], tumblers[r]) << text;
    }
  }

  // An empty set is no exception: the call returns 2, leaves a message and never calls back.
  auto empty = SetOf({});
  Listener listener;
  EXPECT_EQ(corpus->Headings()._IterateHeadings(empty.get(), nullptr, 1, 1, &Listener::Take,
                                                reinterpret_cast<intptr_t>(&listener), error),
            2);
  EXPECT_NE(std::strstr(error, "Nothing was found"), nullptr) << error;
  EXPECT_TRUE(listener.heard.empty());
}

TEST_F(HeadingListings, ChildrenComeFromTheHierarchyAsItStands) {
  auto children = [&](const tagCRPID* heading, Listener& listener) {
    error[0] = 0;
    return corpus->Headings()._IterateChildren(heading, nullptr, 0, 1, &Listener::Take,
                                               reinterpret_cast<intptr_t>(&listener), error);
  };
  struct Case {
    const char* what;
    int heading;  // -1: the top of the corpus
    uint16_t result;
    Entries expected;
  } const cases[] = {
      {"the top-level headings", -1, 0, {{"alpha", F | M}, {"beta", 0}, {"gamma", L}}},
      {"a part's chapters", kAlpha, 0, {{"chapter one", F | M}, {"chapter two", L}}},
      {"a chapter's one section", kOne, 0, {{"intro", F | M | L}}},
      {"a heading without children", kGamma, 2, {}},
  };
  // The second pass lists the sets the set cache kept.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " again" : ""));
      Listener listener;
      // A null heading asks for the children of the corpus itself.
      const tagCRPID* heading = c.heading < 0 ? nullptr : &ids[c.heading];
      EXPECT_EQ(children(heading, listener), c.result) << error;
      EXPECT_EQ(listener.heard, c.expected);
    }
  }

  // A new top-level heading is a child of the top at once.
  corpus_test::AddRecord(corpus, "\x07" "Delta\x07", &levels[0], &ids.back());
  // The top-level list was already listed twice above, so a kept set served unchanged would miss
  // delta. Gamma must also lose its L flag to the newcomer.
  Listener after;
  EXPECT_EQ(children(nullptr, after), 0) << error;
  EXPECT_EQ(after.heard,
            (Entries{{"alpha", F | M}, {"beta", 0}, {"gamma", 0}, {"delta", L}}));

  // An id that no record has. Unlike a heading without children, which returns 2, this one raises
  // an exception.
  const SCrpID unknown(5, 6, 7, 8);
  const CException e = Raised([&] {
    Listener listener;
    children(&unknown, listener);
  });
  EXPECT_EQ(e.GetType(), 4);
  EXPECT_EQ(e.GetPosition(), kPlaceChildrenNoHeading);
  EXPECT_NE(std::strstr(e.GetMessage(), "no record with the id 5.6.7.8"), nullptr)
      << e.GetMessage();
}

// The start text need not be an entry. Forward, "b" leads to beta, the first entry not before it;
// backward it leads to alpha, the last entry at or before it. Starts outside the list settle on
// the nearest end: "zzz" forward on gamma, "a" backward on alpha.
TEST_F(HeadingListings, TheAlphabeticalListingWalksBeforeAndAfterItsStart) {
  struct Case {
    const char* what;
    int depth;
    // Its first part is matched at `depth` and each further part one level down; the headings
    // listed are those of the last part. "Alpha\001*" at depth 1 therefore lists chapters.
    const char* path;
    const char* start;
    int count;
    int forward;
    size_t stopAfter;
    Entries expected;
  } const cases[] = {
      {"a level from the first", 1, "", nullptr, 2, 1, 0,
       {{"alpha", F | M}, {"beta", 0}, {"gamma", L}}},
      {"a level from the last", 1, nullptr, "", 2, 0, 0,
       {{"gamma", L | M}, {"beta", 0}, {"alpha", F}}},
      {"one entry before the start", 1, "", "b", 1, 1, 0,
       {{"alpha", F}, {"beta", M}, {"gamma", L}}},
      {"backward from the last at or before the start", 1, "", "b", 1, 0, 0,
       {{"beta", 0}, {"alpha", M | F}}},
      {"fewer before the start than asked", 1, "", "beta", 5, 1, 0,
       {{"alpha", F}, {"beta", M}, {"gamma", L}}},
      {"exactly as many before the start as there are", 1, "", "gamma", 2, 1, 0,
       {{"alpha", F}, {"beta", 0}, {"gamma", M | L}}},
      {"none before the start", 1, "", "beta", 0, 1, 0, {{"beta", M}, {"gamma", L}}},
      {"a start beyond the end", 1, "", "zzz", 1, 1, 0, {{"beta", 0}, {"gamma", M | L}}},
      {"a start before the beginning backward", 1, "", "a", 1, 0, 0,
       {{"beta", 0}, {"alpha", M | F}}},
      {"a callback that stops", 1, "", nullptr, 0, 1, 1, {{"alpha", F | M}}},
      // Two chapters have the same normal form: it is listed once.
      {"every chapter of a level", 2, "", nullptr, 0, 1, 0,
       {{"chapter one", F | M}, {"chapter two", L}}},
      {"a path with a run part", 1, "Alpha\001*", "chapter t", 1, 1, 0,
       {{"chapter one", F}, {"chapter two", M | L}}},
      {"the normal form of the path", 1, "ALPHA!\001Chapter*", nullptr, 0, 0, 0,
       {{"chapter two", L | M}, {"chapter one", F}}},
      {"a part matching one chapter", 1, "*\001Chapter T*", nullptr, 0, 1, 0,
       {{"chapter two", F | M | L}}},
      {"sections under a chapter", 2, "Chapter One\001*", nullptr, 0, 1, 0,
       {{"intro", F | M | L}}},
  };
  // The second pass lists every group from the cache.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " again" : ""));
      Listener listener;
      listener.stopAfter = c.stopAfter;
      EXPECT_EQ(Alphabetical(listener, c.depth, c.path, c.start, c.count, c.forward), 0) << error;
      EXPECT_EQ(listener.heard, c.expected);
    }
  }

  // A path that matches nothing lists nothing, and is tried again.
  for (int pass = 0; pass < 2; ++pass) {
    Listener listener;
    // No part is called Delta in this corpus, so no group comes about and both passes must give
    // the same answer.
    EXPECT_EQ(Alphabetical(listener, 1, "Delta\001*", nullptr, 0, 1), 2);
    EXPECT_NE(std::strstr(error, "Nothing was found"), nullptr) << error;
    EXPECT_TRUE(listener.heard.empty());
  }
}

TEST_F(HeadingListings, TheHeadingCacheIsBuiltOncePerLevelAndPath) {
  CTransaction* scratch = corpus->GetScratchTransaction();
  auto cached = [&] {
    return CCorpusItem::Count(corpus->GetItems(), CBCachedHeading::ObjectID(), 0, scratch);
  };
  Listener first;
  ASSERT_EQ(Alphabetical(first, 1, "Alpha\001*", nullptr, 0, 1), 0) << error;
  ASSERT_EQ(first.heard, (Entries{{"chapter one", F | M}, {"chapter two", L}}));
  EXPECT_EQ(cached(), 2u);
  // An entry taken out of the cache stays out while the group is listed
  // from the cache, under any spelling of its path.
  CBCachedHeading gone(scratch);
  // The key is the path in normal form: lower case, with '*' turned into the token 3.
  gone.Construct(scratch, levels[0], "alpha\001\003", "chapter one", corpus->GetLanguageInfo());
  gone.PhysicalRemove(0);
  Listener again;
  EXPECT_EQ(Alphabetical(again, 1, "ALPHA!\001*", "chapter two", 0, 0), 0) << error;
  // The one entry left is both first and last. Had the group been built again, "chapter one" would
  // follow and take the F flag.
  EXPECT_EQ(again.heard, (Entries{{"chapter two", L | M | F}}));
  // Another path of the same level is another group.
  Listener other;
  EXPECT_EQ(Alphabetical(other, 1, "Beta\001*", nullptr, 0, 1), 0) << error;
  EXPECT_EQ(other.heard, (Entries{{"chapter one", F | M | L}}));
  // One entry left of Alpha's group plus one for Beta's chapter: building a second group leaves
  // the first in place.
  EXPECT_EQ(cached(), 2u);
  // A change of the hierarchy empties the cache; the group is built again.
  corpus->Headings().FlushTrees();
  EXPECT_EQ(cached(), 0u);
  Listener rebuilt;
  EXPECT_EQ(Alphabetical(rebuilt, 1, "Alpha\001*", nullptr, 0, 1), 0) << error;
  EXPECT_EQ(rebuilt.heard, first.heard);
}

TEST_F(HeadingListings, ARewrittenHeadingTextIsListedAtOnce) {
  auto* r = new CRecord(corpus, nullptr, nullptr);
  corpus->Records()._RecordOpen(r->m_Item, &ids[kBeta]);
  // Listed while the record is open, the old text is cached.
  Listener before;
  // This listing has to come first: it puts "beta" into the cache, so the later one shows whether
  // a closed record drops the old text.
  ASSERT_EQ(Alphabetical(before, 1, "", nullptr, 0, 1), 0) << error;
  ASSERT_EQ(before.heard, (Entries{{"alpha", F | M}, {"beta", 0}, {"gamma", L}}));
  // The same level, another text.
  corpus_test::CloseRecord(corpus, r, "\x07" "Zeta\x07", &levels[0]);
  Listener after;
  EXPECT_EQ(Alphabetical(after, 1, "", nullptr, 0, 1), 0) << error;
  // Zeta keeps Beta's position between Alpha and Gamma but now sorts last, so L moves to it from
  // gamma.
  EXPECT_EQ(after.heard, (Entries{{"alpha", F | M}, {"gamma", 0}, {"zeta", L}}));
}

TEST_F(HeadingListings, AListingCallingBackIsNotRebuiltUnder) {
  Listener outer;
  CException inner;
  outer.during = [&] {
    // The nested listing needs a group not yet cached, which would change the cache under the
    // outer walk, so it is refused. The exception is caught here, inside the callback, and does
    // not pass through the outer listing.
    inner = Raised([&] {
      Listener nested;
      Alphabetical(nested, 2, "", nullptr, 0, 1);
    });
  };
  EXPECT_EQ(Alphabetical(outer, 1, "", nullptr, 0, 1), 0) << error;
  EXPECT_EQ(outer.heard.size(), 3u);
  EXPECT_EQ(inner.GetType(), 3);
  EXPECT_EQ(inner.GetPosition(), kPlaceHeadingCacheInWalk);
  // Afterwards the other group is built as usual.
  Listener later;
  EXPECT_EQ(Alphabetical(later, 2, "", nullptr, 0, 1), 0) << error;
  // Three chapters make two entries, as two of them share a normal form.
  EXPECT_EQ(later.heard.size(), 2u);
}

TEST_F(HeadingListings, ACacheGrownPastItsLimitIsEmptiedBeforeANewGroup) {
  CTransaction* scratch = corpus->GetScratchTransaction();
  auto cached = [&] {
    return CCorpusItem::Count(corpus->GetItems(), CBCachedHeading::ObjectID(), 0, scratch);
  };
  auto pages = [&] {
    CBPlusTree tree;
    tree.Construct(scratch, kTreeCachedHeading);
    return tree.GetPages();
  };
  // Every run of stars matches the three parts, and is a group of its own
  // with a long path.
  bool emptied = false;
  for (size_t stars = 600; stars < 1000 && !emptied; ++stars) {
    SCOPED_TRACE(stars);
    // Both counts are taken before the listing, since it is the size found at that moment that
    // decides whether the cache is emptied.
    const uint32_t before = cached();
    const uint32_t pagesBefore = pages();
    Listener listener;
    ASSERT_EQ(Alphabetical(listener, 1, std::string(stars, '*').c_str(), nullptr, 0, 1), 0)
        << error;
    ASSERT_EQ(listener.heard.size(), 3u);
    emptied = pagesBefore > 64;
    // Up to 64 pages the new group's three entries are added to the old ones; above that only
    // those three remain.
    EXPECT_EQ(cached(), emptied ? 3u : before + 3);
  }
  // Guards against a loop that runs out at 999 stars without ever reaching the limit.
  EXPECT_TRUE(emptied);
}

}  // namespace
