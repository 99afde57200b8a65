// The heading hierarchy over a corpus of a real file: level changes of
// records against a simple model of parents and section ends, the slow, partly
// slow and fast states, regeneration, the link questions and their errors,
// and what flushes the links and the heading cache.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "server4/objects/itemiterator.h"
#include "server4/objects/itemkinds.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/record.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/rangeset.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

CTumbler T(uint32_t value) {
  CTumbler t;
  t.SetDepth(1);
  t[0] = value;
  return t;
}

std::string Str(const CTumbler& t) {
  if (t.IsNull()) return "null";
  if (t.IsMax()) return "max";
  std::string s;
  for (int i = 0; i < t.Depth(); ++i) s += (i ? "." : "") + std::to_string(t[i]);
  return s;
}

// What the hierarchy must be: record r (1..n) at tumbler (r) is a heading
// of depth levels[r] (0: no heading).
struct Model {
  std::vector<int> levels;  // index 0 unused

  explicit Model(int records) : levels(records + 1, 0) {}
  int Records() const { return static_cast<int>(levels.size()) - 1; }
  // The nearest heading before r of a smaller depth, 0 when none.
  int Parent(int r) const {
    for (int p = r - 1; p >= 1; --p) {
      if (levels[p] && levels[p] < levels[r]) return p;
    }
    return 0;
  }
  // The nearest heading after r of the same or a smaller depth, 0 when none.
  int End(int r) const {
    for (int e = r + 1; e <= Records(); ++e) {
      if (levels[e] && levels[e] <= levels[r]) return e;
    }
    return 0;
  }
};

class Headings : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    // Three levels above the root level of plain records.
    for (const char* name : {"Part", "Chapter", "Section"}) {
      tagCRPSTYLE style;
      tagCRPPARA para;
      tagCRPCHARA chara;
      RootLevelFormats(style, para, chara);
      tagCRPID id{};
      uint16_t depth = 0;
      uint32_t revision = 0;
      corpus->Levels().AddLevel(name, "Root", &style, &para, &chara, &id, &depth, &revision);
      levels.push_back(id);
    }
    ASSERT_EQ(corpus->Levels().GetMaxLevelDepth(), 4);
  }

  // Where record r stands: (r), or with `nested` four records to a top
  // value, (1), (1.1), (1.2), (1.3), (2), (2.1) ...
  CTumbler Pos(int r) const {
    if (auto at = placed.find(r); at != placed.end()) return at->second;
    if (!nested) return T(r);
    CTumbler t;
    const uint32_t rest = static_cast<uint32_t>(r - 1) % 4;
    t.SetDepth(rest ? 2 : 1);
    t[0] = 1 + static_cast<uint32_t>(r - 1) / 4;
    if (rest) t[1] = rest;
    return t;
  }
  int RecordAt(const CTumbler& t, const Model& m) const {
    for (int r = 1; r <= m.Records(); ++r) {
      if (Pos(r) == t) return r;
    }
    ADD_FAILURE() << "no record at " << Str(t);
    return 0;
  }
  std::string Expected(const Model& m, int r) const {
    const int p = m.Parent(r), e = m.End(r);
    return (p ? Str(Pos(p)) : "null") + " " + (e ? Str(Pos(e)) : "max");
  }

  SCrpID IdOf(int r) const {
    auto at = ids.find(r);
    return at != ids.end() ? at->second : SCrpID(1000 + r, 0, 0, 1);
  }

  // The level id of depth d (1..3), zero for 0.
  SCrpID Level(int depth) const { return depth ? SCrpID(levels[depth - 1]) : SCrpID(); }

  CBRecord& Record(int r) {
    auto& slot = records[r];
    if (!slot) {
      slot = std::make_unique<CBRecord>(corpus->GetChangesTransaction());
      slot->m_tumbler = Pos(r);
      slot->m_id = SCrpID(1000 + r, 0, 0, 1);
    }
    return *slot;
  }

  void SetLevel(Model& m, int r, int depth) {
    const SCrpID level = Level(depth);
    corpus->Headings()._UpdateLevelHierarchy(Record(r), depth ? &level : nullptr);
    EXPECT_EQ(Record(r).m_levelID, level);
    m.levels[r] = depth;
  }

  // Parent and range end of every heading as the link questions answer.
  std::map<int, std::string> Answered(const Model& m) {
    std::map<int, std::string> out;
    for (int r = 1; r <= m.Records(); ++r) {
      if (!m.levels[r]) continue;
      CBHeading h(corpus->GetChangesTransaction());
      h.m_tumbler = Pos(r);
      EXPECT_TRUE(h.Retrieve(0)) << r;
      corpus->Headings()._GetParentAndRange(h);
      out[r] = Str(h.m_parent) + " " + Str(h.m_rangeEnd);
    }
    return out;
  }

  // The same as the heading items hold them, walked by tree 0; with
  // `byLevel`, each heading also by tree 1 under its level.
  std::map<int, std::string> Stored(const Model& m) {
    std::map<int, std::string> out;
    for (TCorpusItemIterator<CBHeading> it(0, 0, 0, kSeqFirst); CBHeading* h = it.Current(); ++it) {
      const int r = RecordAt(h->m_tumbler, m);
      out[r] = Str(h->m_parent) + " " + Str(h->m_rangeEnd);
      EXPECT_EQ(h->m_levelID, Level(m.levels[r])) << r;
      EXPECT_EQ(h->m_recordID, IdOf(r)) << r;
    }
    std::map<int, int> byLevel;
    for (TCorpusItemIterator<CBHeading> it(1, 1, 0, kSeqFirst); CBHeading* h = it.Current(); ++it) {
      int depth = 0;
      for (int d = 1; d <= 3; ++d) {
        if (h->m_levelID == Level(d)) depth = d;
      }
      byLevel[RecordAt(h->m_tumbler, m)] = depth;
    }
    std::map<int, int> want;
    for (int r = 1; r <= m.Records(); ++r) {
      if (m.levels[r]) want[r] = m.levels[r];
    }
    EXPECT_EQ(byLevel, want);
    return out;
  }

  std::map<int, std::string> Wanted(const Model& m) {
    std::map<int, std::string> out;
    for (int r = 1; r <= m.Records(); ++r) {
      if (m.levels[r]) out[r] = Expected(m, r);
    }
    return out;
  }

  CCorpus* corpus = nullptr;
  std::vector<tagCRPID> levels;
  std::map<int, std::unique_ptr<CBRecord>> records;
  bool nested = false;
  // Records the corpus placed itself: where they stand and their ids.
  std::map<int, CTumbler> placed;
  std::map<int, SCrpID> ids;
};

TEST_F(Headings, RandomLevelChangesMatchTheModelBeforeAndAfterRegeneration) {
  std::mt19937 random(17);
  nested = true;
  Model m(40);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Every round starts from no headings, all slow or fast.
    for (int r = 1; r <= 40; ++r) SetLevel(m, r, 0);
    if (round % 2) {
      corpus->Headings()._ForceSlowSet();
    } else {
      corpus->Headings()._GenerateFastSet();
    }
    for (int step = 0; step < 120; ++step) {
      const int r = 1 + static_cast<int>(random() % 40);
      const int depth = static_cast<int>(random() % 4);
      SetLevel(m, r, depth);
      if (step % 7 == 0) {
        ASSERT_EQ(Answered(m), Wanted(m)) << "step " << step;
      }
      if (step % 30 == 29) {
        corpus->Headings()._GenerateFastSet();
        EXPECT_FALSE(corpus->Headings().IsAllSlow());
        EXPECT_EQ(corpus->Headings().GetSlowSet(), nullptr);
        ASSERT_EQ(Stored(m), Wanted(m)) << "step " << step;
        ASSERT_EQ(Answered(m), Wanted(m)) << "step " << step;
      }
    }
  }
}

TEST_F(Headings, ManyHeadingsOverManyTreePagesAreRegenerated) {
  std::mt19937 random(4);
  Model m(2500);
  for (int r = 1; r <= m.Records(); ++r) {
    if (random() % 5) SetLevel(m, r, 1 + static_cast<int>(random() % 3));
  }
  corpus->Headings()._GenerateFastSet();
  ASSERT_EQ(Stored(m), Wanted(m));
  // Scattered changes: a slow set of many ranges.
  for (int i = 0; i < 60; ++i) {
    SetLevel(m, 1 + static_cast<int>(random() % m.Records()), static_cast<int>(random() % 4));
  }
  EXPECT_FALSE(corpus->Headings().IsAllSlow());
  corpus->Headings()._GenerateFastSet();
  EXPECT_EQ(corpus->Headings().GetSlowSet(), nullptr);
  EXPECT_EQ(Stored(m), Wanted(m));
}

TEST_F(Headings, TheLinksGoFromAllSlowToFastToPartlySlowAndBack) {
  Model m(10);
  // A corpus starts all slow; a change then widens no set.
  EXPECT_TRUE(corpus->Headings().IsAllSlow());
  SetLevel(m, 2, 1);
  SetLevel(m, 5, 2);
  SetLevel(m, 8, 1);
  EXPECT_EQ(corpus->Headings().GetSlowSet(), nullptr);
  EXPECT_TRUE(corpus->Headings()._InSlowSet(T(5)));
  corpus->Headings()._GenerateFastSet();
  EXPECT_FALSE(corpus->Headings().IsAllSlow());
  EXPECT_FALSE(corpus->Headings()._InSlowSet(T(5)));
  EXPECT_EQ(Stored(m), Wanted(m));

  // A new section inside (2)..(8): only that region turns slow.
  SetLevel(m, 6, 2);
  ASSERT_NE(corpus->Headings().GetSlowSet(), nullptr);
  EXPECT_FALSE(corpus->Headings().IsAllSlow());
  EXPECT_FALSE(corpus->Headings()._InSlowSet(T(1)));
  EXPECT_TRUE(corpus->Headings()._InSlowSet(T(5)));
  EXPECT_TRUE(corpus->Headings()._InSlowSet(T(6)));
  EXPECT_FALSE(corpus->Headings()._InSlowSet(T(8)));
  EXPECT_FALSE(corpus->Headings()._InSlowSet(T(9)));
  EXPECT_EQ(Answered(m), Wanted(m));
  corpus->Headings()._GenerateFastSet();
  EXPECT_EQ(corpus->Headings().GetSlowSet(), nullptr);
  EXPECT_EQ(Stored(m), Wanted(m));

  // The first top heading moves to a deeper level: with the next top
  // heading its sections cover (2)..(8), not everything.
  SetLevel(m, 2, 2);
  EXPECT_NE(corpus->Headings().GetSlowSet(), nullptr);
  corpus->Headings()._GenerateFastSet();
  // The only heading of a level with no break before or after it: its old
  // and new sections together are the whole corpus.
  SetLevel(m, 8, 3);
  SetLevel(m, 5, 3);
  SetLevel(m, 6, 3);
  corpus->Headings()._GenerateFastSet();
  ASSERT_EQ(Stored(m), Wanted(m));
  SetLevel(m, 2, 1);  // was 2, alone at its level, no break on either side
  EXPECT_TRUE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(corpus->Headings().GetSlowSet(), nullptr);
  EXPECT_EQ(Answered(m), Wanted(m));
  corpus->Headings()._GenerateFastSet();
  EXPECT_EQ(Stored(m), Wanted(m));

  // Forcing the slow path drops a slow set.
  SetLevel(m, 6, 2);
  EXPECT_NE(corpus->Headings().GetSlowSet(), nullptr);
  corpus->Headings()._ForceSlowSet();
  EXPECT_TRUE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(corpus->Headings().GetSlowSet(), nullptr);
  EXPECT_EQ(Answered(m), Wanted(m));
}

TEST_F(Headings, RegenerationWaitsWhileTheCorpusNeedsReconciling) {
  Model m(6);
  SetLevel(m, 1, 1);
  SetLevel(m, 3, 2);
  corpus->SetReconcileNeeded(true);
  corpus->Headings()._GenerateFastSet();
  EXPECT_TRUE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Answered(m), Wanted(m));
  corpus->SetReconcileNeeded(false);
  corpus->Headings()._GenerateFastSet();
  EXPECT_FALSE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Stored(m), Wanted(m));
}

TEST_F(Headings, AHeadingOfALevelThatIsGoneLeavesBothTreesAtRegeneration) {
  Model m(8);
  SetLevel(m, 1, 1);
  SetLevel(m, 3, 2);
  SetLevel(m, 6, 2);
  // A heading item whose level no longer exists, between the others.
  CTransaction* changes = corpus->GetChangesTransaction();
  CBHeading stray(changes);
  const CTumbler at = T(4);
  const SCrpID record(1004, 0, 0, 1), gone(77, 0, 0, 3);
  stray.Construct(&at, &record, &gone, changes);
  stray.Add(2);
  corpus->Headings()._GenerateFastSet();
  EXPECT_FALSE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Stored(m), Wanted(m));
  CBHeading look(changes);
  look.m_tumbler = at;
  EXPECT_FALSE(look.Retrieve(0));
}

TEST_F(Headings, LinkQuestionsAndTheirErrors) {
  Model m(6);
  SetLevel(m, 2, 1);
  SetLevel(m, 4, 2);
  // The records themselves, stored, for the questions by corpus id.
  CTransaction* changes = corpus->GetChangesTransaction();
  for (int r = 1; r <= 6; ++r) {
    Record(r).SetOwner(changes);
    Record(r).Add(2);
  }
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    if (fast) corpus->Headings()._GenerateFastSet();
    CTumbler end;
    corpus->Headings()._GetLevelRange(T(4), end);
    EXPECT_EQ(Str(end), "max");
    corpus->Headings()._GetLevelRange(T(2), end);
    EXPECT_EQ(Str(end), "max");
    const tagCRPID four = SCrpID(1004, 0, 0, 1);
    CTumbler start;
    corpus->Headings()._GetLevelRange(&four, start, end);
    EXPECT_EQ(Str(start), "4");
    EXPECT_EQ(Str(end), "max");
    CBHeading h(changes);
    h.m_tumbler = T(4);
    ASSERT_TRUE(h.Retrieve(0));
    EXPECT_EQ(corpus->Headings()._GetParent(h), 1);
    EXPECT_EQ(Str(h.m_parent), "2");

    struct Case {
      std::function<void()> call;
      uint16_t place;
    } const cases[] = {
        {[&] { corpus->Headings()._GetLevelRange(T(3), end); }, kPlaceHeadingAt},
        {[&] {
           const tagCRPID none = SCrpID(5555, 0, 0, 1);
           corpus->Headings()._GetLevelRange(&none, start, end);
         },
         kPlaceHeadingRecord},
        {[&] {
           const tagCRPID plain = SCrpID(1003, 0, 0, 1);
           corpus->Headings()._GetLevelRange(&plain, start, end);
         },
         kPlaceHeadingOfRecord},
    };
    for (const Case& c : cases) {
      const CException e = Raised(c.call);
      EXPECT_EQ(e.GetType(), 5) << e.GetMessage();
      EXPECT_EQ(e.GetPosition(), c.place) << e.GetMessage();
    }
  }
  // The slow path for a level that is no level.
  const tagCRPID bogus = SCrpID(99, 0, 0, 3);
  CTumbler parent;
  const CException e = Raised([&] { corpus->Headings()._SlowFindParent(T(3), &bogus, &parent); });
  EXPECT_EQ(e.GetType(), 5);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelDepth);
}

TEST_F(Headings, WhatMakesEveryLinkSuspect) {
  struct Case {
    const char* what;
    std::function<void()> act;
  } const cases[] = {
      {"flushing the caches", [&] { corpus->FlushCache(0); }},
      {"levels reconciled", [&] { corpus->Levels().LevelsReconciled(); }},
      {"a new level",
       [&] {
         tagCRPSTYLE style;
         tagCRPPARA para;
         tagCRPCHARA chara;
         RootLevelFormats(style, para, chara);
         static int n = 0;
         const std::string name = "Extra" + std::to_string(++n);
         tagCRPID id{};
         uint16_t depth = 0;
         uint32_t revision = 0;
         corpus->Levels().AddLevel(name.c_str(), "Root", &style, &para, &chara, &id, &depth,
                                   &revision);
       }},
      {"a level removed",
       [&] {
         tagCRPID id = corpus->Levels()._LevelIDGet("Section");
         corpus->Levels()._LevelDelete(&id);
         corpus->Levels().UpdateLevelCacheID();
       }},
      // Last: it takes back the levels too.
      {"a roll back of the changes", [&] { corpus->Rollback(); }},
  };
  Model m(4);
  SetLevel(m, 1, 1);
  // Keeping the heading set through a flush keeps the state.
  corpus->Headings()._GenerateFastSet();
  corpus->FlushCache(1);
  EXPECT_FALSE(corpus->Headings().IsAllSlow());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corpus->Headings()._GenerateFastSet();
    ASSERT_FALSE(corpus->Headings().IsAllSlow());
    c.act();
    EXPECT_TRUE(corpus->Headings().IsAllSlow());
  }
}

TEST_F(Headings, ACommitRegeneratesTheStoredLinksThatAReopenedCorpusFinds) {
  Model m(9);
  for (auto [r, d] : {std::pair{1, 1}, {2, 2}, {4, 3}, {5, 2}, {7, 1}, {9, 3}}) SetLevel(m, r, d);
  corpus->Commit(nullptr, 0, kAccessExclusive);
  EXPECT_FALSE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Stored(m), Wanted(m));
  records.clear();
  const std::string path = m_path;
  corpus = OpenCorpus(3, false, path);
  EXPECT_TRUE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Stored(m), Wanted(m));
  EXPECT_EQ(Answered(m), Wanted(m));
}

TEST_F(Headings, FlushTreesEmptiesTheHeadingCache) {
  CTransaction* scratch = corpus->GetScratchTransaction();
  {
    CASubTransaction level(scratch);
    for (const char* text : {"alpha", "beta", "gamma"}) {
      CBCachedHeading h(scratch);
      h.Construct(scratch, SCrpID(levels[0]), "", text, corpus->GetLanguageInfo());
      h.Add(0);
    }
    level.Commit();
  }
  EXPECT_NE(scratch->GetAddress(kTreeCachedHeading), 0u);
  corpus->Headings().FlushTrees();
  EXPECT_EQ(scratch->GetAddress(kTreeCachedHeading), 0u);
  // A level change flushes it too.
  {
    CASubTransaction level(scratch);
    CBCachedHeading h(scratch);
    h.Construct(scratch, SCrpID(levels[0]), "", "delta", corpus->GetLanguageInfo());
    h.Add(0);
    level.Commit();
  }
  Model m(2);
  SetLevel(m, 1, 1);
  EXPECT_EQ(scratch->GetAddress(kTreeCachedHeading), 0u);
}

}  // namespace

// Parents walked over records with heading texts.
class HeadingParents : public Headings {
 protected:
  // A record with `text` after `place` (null: the first), closed with the
  // level of `depth` (0: none).
  SCrpID Add(const SCrpID* place, const std::string& text, int depth = 0) {
    auto* r = new CRecord(corpus, nullptr, nullptr);
    SCrpID id;
    tagCRPID level = Level(depth);
    try {
      corpus->Records()._RecordNew(r->m_Item, place, nullptr);
      r->Write(text.data(), static_cast<uint32_t>(text.size()));
      corpus->Records()._RecordClose(r->m_Item, depth ? &level : nullptr, &id);
    } catch (...) {
      r->m_Item.DropWriter();
      delete r;
      throw;
    }
    delete r;
    return id;
  }
  CTumbler At(const SCrpID& id) {
    CTumbler t;
    corpus->Records()._RecordTumblerGet(&id, t, nullptr);
    return t;
  }

  struct Walk {
    std::vector<std::string> seen;
    size_t stopAfter = 1000;
    std::vector<SCrpID> levels;  // by depth - 1
  };
  static int16_t Collect(intptr_t data, const tagCRPID* record, const tagCRPID* level,
                         const char* text, uint16_t length) {
    auto* walk = reinterpret_cast<Walk*>(data);
    int depth = 0;
    for (size_t d = 0; d < walk->levels.size(); ++d) {
      if (SCrpID(*level) == walk->levels[d]) depth = static_cast<int>(d + 1);
    }
    walk->seen.push_back(std::string(text, length) + "/" + std::to_string(depth) + "/" +
                         std::to_string(record->part[0] != 0));
    return walk->seen.size() < walk->stopAfter ? 1 : 0;
  }
  std::vector<std::string> Parents(const CTumbler& t, size_t stopAfter = 1000,
                                   int* result = nullptr) {
    Walk walk{{}, stopAfter, {Level(1), Level(2), Level(3)}};
    const int r =
        corpus->Headings()._IterateParents(t, &Collect, reinterpret_cast<intptr_t>(&walk));
    if (result) *result = r;
    return walk.seen;
  }
};

TEST_F(HeadingParents, AreWalkedTopFirstFastOrSlow) {
  using V = std::vector<std::string>;
  const SCrpID before = Add(nullptr, "\x04" "front matter");
  const SCrpID one = Add(&before, "\x07One\x07", 1);
  const SCrpID two = Add(&one, "\x07Two\x07" "\x04" "text", 2);
  const SCrpID plain = Add(&two, "\x04" "no heading");
  const SCrpID three = Add(&plain, "\x07Three\x07", 3);
  const SCrpID four = Add(&three, "\x07" "Four\x07", 2);
  const SCrpID last = Add(&four, "\x04" "end");
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    if (fast) corpus->Headings()._GenerateFastSet();
    EXPECT_EQ(corpus->Headings().IsAllSlow(), !fast);
    int result = -1;
    EXPECT_EQ(Parents(At(before), 1000, &result), V{});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Parents(At(one)), (V{"One/1/1"}));
    EXPECT_EQ(Parents(At(plain)), (V{"One/1/1", "Two/2/1"}));
    EXPECT_EQ(Parents(At(three)), (V{"One/1/1", "Two/2/1", "Three/3/1"}));
    EXPECT_EQ(Parents(At(last)), (V{"One/1/1", "Four/2/1"}));
    // A zero answer ends the walk at once.
    EXPECT_EQ(Parents(At(three), 1, &result), (V{"One/1/1"}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Parents(At(three), 2, &result), (V{"One/1/1", "Two/2/1"}));
    EXPECT_EQ(result, 0);
  }
}

TEST_F(HeadingParents, AStoredParentAfterItsHeadingIsDamage) {
  const SCrpID one = Add(nullptr, "\x07One\x07", 1);
  const SCrpID two = Add(&one, "\x07Two\x07", 2);
  corpus->Headings()._GenerateFastSet();
  // The first heading claims the second as its parent: followed, the walk
  // would never end.
  CTransaction* changes = corpus->GetChangesTransaction();
  CBHeading h(changes);
  h.m_tumbler = At(one);
  ASSERT_TRUE(h.Retrieve(0));
  h.m_parent = At(two);
  h.SetOwner(changes);
  h.Update(0);
  CBHeading second(changes);
  second.m_tumbler = At(two);
  ASSERT_TRUE(second.Retrieve(0));
  second.m_parent = At(one);
  second.SetOwner(changes);
  second.Update(0);
  const CException e = Raised([&] { Parents(At(two)); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceHeadingParent);
}

// A damaged file whose headings each name the one before as parent would
// walk as deep as there are headings; a chain longer than there can be
// levels is damage instead.
TEST_F(HeadingParents, AParentChainLongerThanTheLevelsIsDamage) {
  std::vector<SCrpID> ids;
  ids.push_back(Add(nullptr, "\x07H\x07", 1));
  for (int i = 1; i < 300; ++i) ids.push_back(Add(&ids.back(), "\x07H\x07", 1));
  corpus->Headings()._GenerateFastSet();
  CTransaction* changes = corpus->GetChangesTransaction();
  for (size_t i = 1; i < ids.size(); ++i) {
    CBHeading h(changes);
    h.m_tumbler = At(ids[i]);
    ASSERT_TRUE(h.Retrieve(0));
    h.m_parent = At(ids[i - 1]);
    h.SetOwner(changes);
    h.Update(0);
  }
  const CException e = Raised([&] { Parents(At(ids.back())); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceHeadingParent);
  // The walk's depth went back with the error: a sound walk works after it.
  EXPECT_NO_THROW(Parents(At(ids.front())));
}

// The hierarchy as records are created, closed with levels, rewritten with
// other levels and deleted through the corpus's record members, against the
// model, before and after commits.
TEST_F(HeadingParents, RecordsClosedRewrittenAndDeletedKeepTheModel) {
  std::mt19937 random(22);
  constexpr int kRecords = 30;
  Model m(kRecords);
  auto close = [&](CRecord* r, int depth) {
    const std::string text = "\x07H\x07";
    r->Write(text.data(), static_cast<uint32_t>(text.size()));
    tagCRPID level = Level(depth);
    SCrpID id;
    try {
      corpus->Records()._RecordClose(r->m_Item, depth ? &level : nullptr, &id);
    } catch (...) {
      r->m_Item.DropWriter();
      delete r;
      throw;
    }
    delete r;
    return id;
  };
  std::vector<bool> live(kRecords + 1, false);
  SCrpID last;
  for (int r = 1; r <= kRecords; ++r) {
    auto* record = new CRecord(corpus, nullptr, nullptr);
    corpus->Records()._RecordNew(record->m_Item, r > 1 ? &last : nullptr, nullptr);
    const int depth = static_cast<int>(random() % 4);
    last = close(record, depth);
    ids[r] = last;
    placed[r] = At(last);
    live[r] = true;
    m.levels[r] = depth;
  }
  ASSERT_EQ(Answered(m), Wanted(m));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int step = 0; step < 25; ++step) {
      const int r = 1 + static_cast<int>(random() % kRecords);
      if (!live[r]) continue;
      if (random() % 6 == 0) {
        CBRecord item(corpus->GetChangesTransaction());
        item.m_id = ids[r];
        ASSERT_TRUE(item.RetrieveAll(0));
        corpus->Records()._RecordDelete(item);
        live[r] = false;
        m.levels[r] = 0;
      } else {
        auto* record = new CRecord(corpus, nullptr, nullptr);
        const tagCRPID id = ids[r];
        corpus->Records()._RecordOpen(record->m_Item, &id);
        const int depth = static_cast<int>(random() % 4);
        close(record, depth);
        m.levels[r] = depth;
      }
      ASSERT_EQ(Answered(m), Wanted(m)) << "step " << step;
    }
    corpus->Commit(nullptr, 0, kAccessExclusive);
    EXPECT_FALSE(corpus->Headings().IsAllSlow());
    ASSERT_EQ(Stored(m), Wanted(m));
  }
}

extern void (*g_pfnAfterRecordLevelUpdate)();

// Code 7 after the level update of a record's close: the retry updates the
// level again, so the record's heading entries are there after it.
TEST_F(HeadingParents, ACloseRetriedAfterItsLevelUpdateKeepsTheHeading) {
  static int s_raised;
  s_raised = 0;
  g_pfnAfterRecordLevelUpdate = [] {
    if (s_raised++ == 0) CException::Throw(7, false, 1, kMsgCorpusChanged);
  };
  SCrpID id;
  try {
    id = Add(nullptr, "\x07H\x07", 1);
  } catch (...) {
    g_pfnAfterRecordLevelUpdate = nullptr;
    throw;
  }
  g_pfnAfterRecordLevelUpdate = nullptr;
  EXPECT_EQ(s_raised, 2);
  CBRecord record(corpus->GetChangesTransaction());
  record.m_id = id;
  ASSERT_TRUE(record.RetrieveAll(0));
  EXPECT_EQ(record.m_levelID, Level(1));
  CBHeading heading(corpus->GetChangesTransaction());
  heading.m_tumbler = At(id);
  EXPECT_TRUE(heading.Retrieve(0));
  EXPECT_EQ(heading.m_levelID, Level(1));
  int inLevelTree = 0;
  for (TCorpusItemIterator<CBHeading> it(1, 1, 0, kSeqFirst); it.Current(); ++it) ++inLevelTree;
  EXPECT_EQ(inLevelTree, 1);
}

// A close that fails after its level update, inside a level of the scratch
// transaction the caller then rolls back (as the record entry points do):
// the slow set built in that level goes with it, so every link is suspect.
TEST_F(HeadingParents, ACloseFailingAfterItsLevelUpdateInAScratchLevelLeavesAllSlow) {
  const SCrpID first = Add(nullptr, "\x07" "A" "\x07", 1);
  corpus->Commit(nullptr, 0, kAccessExclusive);
  ASSERT_FALSE(corpus->Headings().IsAllSlow());
  const SCrpID second = Add(&first, "\x07" "B" "\x07", 2);
  ASSERT_FALSE(corpus->Headings().IsAllSlow());
  g_pfnAfterRecordLevelUpdate = [] { CException::Throw(1, false, 1, kMsgCorpusChanged); };
  bool raised = false;
  try {
    CASubTransaction level(corpus->GetScratchTransaction());
    Add(&second, "\x07" "C" "\x07", 1);
  } catch (const CException&) {
    raised = true;
  }
  g_pfnAfterRecordLevelUpdate = nullptr;
  EXPECT_TRUE(raised);
  EXPECT_TRUE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Parents(At(second)), (std::vector<std::string>{"A/1/1", "B/2/1"}));
  corpus->Commit(nullptr, 0, kAccessExclusive);
  EXPECT_FALSE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Parents(At(second)), (std::vector<std::string>{"A/1/1", "B/2/1"}));
}

// The same for a delete that fails after its level update.
TEST_F(HeadingParents, ADeleteFailingAfterItsLevelUpdateInAScratchLevelLeavesAllSlow) {
  const SCrpID first = Add(nullptr, "\x07" "A" "\x07", 1);
  const SCrpID second = Add(&first, "\x07" "B" "\x07", 2);
  const SCrpID third = Add(&second, "\x07" "C" "\x07", 3);
  corpus->Commit(nullptr, 0, kAccessExclusive);
  ASSERT_FALSE(corpus->Headings().IsAllSlow());
  Add(&third, "\x07" "D" "\x07", 3);
  ASSERT_FALSE(corpus->Headings().IsAllSlow());
  g_pfnAfterRecordLevelUpdate = [] { CException::Throw(1, false, 1, kMsgCorpusChanged); };
  bool raised = false;
  try {
    CASubTransaction level(corpus->GetScratchTransaction());
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = second;
    ASSERT_TRUE(item.RetrieveAll(0));
    corpus->Records()._RecordDelete(item);
  } catch (const CException&) {
    raised = true;
  }
  g_pfnAfterRecordLevelUpdate = nullptr;
  EXPECT_TRUE(raised);
  EXPECT_TRUE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Parents(At(third)), (std::vector<std::string>{"A/1/1", "B/2/1", "C/3/1"}));
  corpus->Commit(nullptr, 0, kAccessExclusive);
  EXPECT_EQ(Parents(At(third)), (std::vector<std::string>{"A/1/1", "B/2/1", "C/3/1"}));
}

// A commit into the parent that fails after the links were regenerated in
// the parent's level: that level goes back, and every link is suspect.
TEST_F(Headings, ACommitIntoTheParentFailingAfterTheRegenerationLeavesAllSlow) {
  Model m(6);
  for (auto [r, d] : {std::pair{1, 1}, {2, 2}, {4, 2}, {6, 3}}) SetLevel(m, r, d);
  ASSERT_NE(corpus->GetChangesTransaction()->GetParent(), nullptr);
  // The corpus's own regeneration, then an item commit that fails.
  struct CFailingItems final : CParentCommitItems {
    CParentCommitItems* own;
    explicit CFailingItems(CParentCommitItems* corpusItems) : own(corpusItems) {}
    void CommitAllItems(CTransaction*, Set*, CTransaction*, COMPLETIONPROC, intptr_t) override {
      CException::Throw(1, false, 1, kMsgCorpusChanged);
    }
    void GenerateFastSet(CTransaction* parent) override { own->GenerateFastSet(parent); }
  } failing(corpus->GetCommitItems());
  corpus->SetCommitItems(&failing);
  bool raised = false;
  try {
    corpus->Commit(nullptr, 0, kAccessExclusive);
  } catch (const CException&) {
    raised = true;
  }
  corpus->SetCommitItems(nullptr);
  EXPECT_TRUE(raised);
  EXPECT_TRUE(corpus->Headings().IsAllSlow());
  EXPECT_EQ(Answered(m), Wanted(m));
}
