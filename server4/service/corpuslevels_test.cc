// Levels over a corpus of a real file: adding, reading and formatting,
// renaming, removing and listing, and the level cache, text seed and
// security set that lean on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dcl/dcl.h"
#include "server4/corpusfile/corpusfileerrors.h"
#include "server4/localsets/localsets.h"
#include "server4/objects/itemiterator.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/serviceerrors.h"
#include "server4/sets/set.h"
#include "server4/sets/sets_testutil.h"
#include "server4/sets/smartset.h"
#include "server4/storage/items/blob.h"
#include "server4/storage/items/lzstream.h"
#include "shared/testing/raises.h"

namespace {

using arbortest::Raised;

using corpus_test::Defined;
using corpus_test::Formats;

// Buffers to read into: right sizes, everything else garbage.
Formats Empty() {
  Formats f;
  // Any field a read forgets to fill keeps the 0xCC pattern and fails the comparison. The sizes
  // are put back afterwards because the reads check them.
  std::memset(&f, 0xCC, sizeof f);
  f.style.size = SRV_STYLE_SIZE;
  f.para.size = SRV_PARA_SIZE;
  f.chara.size = SRV_CHARA_SIZE;
  return f;
}

// Each test starts with a freshly opened corpus that holds just its root level.
class Levels : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
  }

  // Adds a level directly above `before`. With the default, repeated calls build the list
  // downwards: the newest level stands just above Root.
  SCrpID Add(const char* name, const char* before = "Root", uint16_t* depth = nullptr,
             Formats f = Defined()) {
    tagCRPID id{};
    uint16_t d = 0;
    uint32_t revision = 0;
    corpus->Levels().AddLevel(name, before, &f.style, &f.para, &f.chara, &id, &d, &revision);
    if (depth) *depth = d;
    return id;
  }

  // Walks the depths from 1 down, so the result shows the order of the hierarchy as well as its
  // names.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (uint16_t d = 1; d <= corpus->Levels().GetMaxLevelDepth(); ++d) {
      char name[SRV_LEVELNAME_SIZE];
      Formats f = Empty();
      corpus->Levels().ReadLevelAtDepth(d, name, nullptr, &f.style, &f.para, &f.chara, nullptr);
      names.push_back(name);
    }
    return names;
  }

  // Lists through the corpus; what the callback saw, in order.
  std::vector<std::pair<std::string, uint16_t>> List(const char* start, uint16_t before,
                                                     int forward) {
    s_listed.clear();
    char error[SRV_ERRORBUFFER_SIZE] = {};
    const uint16_t result = corpus->Levels()._LevelList(start, before, forward, &Listed, 0, error);
    EXPECT_EQ(result, 0) << error;
    // The limit holds for one listing, so a later call in the same test runs to its end again.
    s_stopAfter = 0;
    return s_listed;
  }
  // The callback's user data is 32 bits wide: what it sees goes here.
  static uint16_t Listed(intptr_t, uint16_t flags, const char* name) {
    s_listed.emplace_back(name, flags);
    // Answers 0 once the wanted number of levels has been seen, which ends the listing. A limit of
    // 0 means none.
    return s_stopAfter != 0 && s_listed.size() >= s_stopAfter ? 0 : 1;
  }
  static inline std::vector<std::pair<std::string, uint16_t>> s_listed;
  static inline size_t s_stopAfter = 0;

  CCorpus* corpus = nullptr;
};

TEST_F(Levels, ANewCorpusHasItsRootLevelWithTheDefaultFormats) {
  char name[SRV_LEVELNAME_SIZE];
  // The id and the revision start with values the read must overwrite; the root level's id is the
  // null id, so a zeroed start would prove nothing.
  tagCRPID id{{9, 9, 9, 9}};
  Formats f = Empty();
  uint32_t revision = 77;
  corpus->Levels().ReadLevelAtDepth(1, name, &id, &f.style, &f.para, &f.chara, &revision);
  EXPECT_STREQ(name, GetCommonLanguageString(kMsgWordRootLevel));
  EXPECT_TRUE(SCrpID(id).IsNull());
  EXPECT_EQ(revision, corpus->GetMainTransaction()->GetVersion());
  Formats want;
  RootLevelFormats(want.style, want.para, want.chara);
  EXPECT_STREQ(f.chara.font, "Times New Roman");
  EXPECT_EQ(+f.chara.value3, 200);
  EXPECT_EQ(+f.chara.value4, 16777216u);
  EXPECT_EQ(+f.chara.value5, 33554431u);
  EXPECT_EQ(+f.chara.mask, SRV_ALL_ATTRIBUTES);
  EXPECT_EQ(+f.para.mask, SRV_ALL_ATTRIBUTES);
  EXPECT_EQ(+f.para.measure[1], 1);
  EXPECT_EQ(+f.para.tabCount, 0);
  // The style record is compared as a whole, so a difference in any of its bytes fails.
  EXPECT_EQ(std::memcmp(&f.style, &want.style, sizeof want.style), 0);
  EXPECT_EQ(corpus->Levels().GetMaxLevelDepth(), 1);
}

TEST_F(Levels, ALevelGoesAboveItsBeforeLevelAndTheDeeperOnesMoveDown) {
  uint16_t depth = 0;
  // Section goes above Root and becomes depth 1. Book, added before Section, takes depth 1 in
  // turn, and Chapter lands between the two at depth 2.
  const SCrpID section = Add("Section", "Root", &depth);
  EXPECT_EQ(depth, 1);
  const SCrpID book = Add("Book", "Section", &depth);
  EXPECT_EQ(depth, 1) << "before the top level";
  const SCrpID chapter = Add("Chapter", "Section", &depth);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Book", "Chapter", "Section", "Root"}));

  // The null id stands for the root level, which three adds have moved from depth 1 to depth 4.
  struct Case {
    SCrpID id;
    uint16_t depth;
  } const cases[] = {{book, 1}, {chapter, 2}, {section, 3}, {SCrpID(), 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    uint16_t got = 0;
    EXPECT_EQ(corpus->Levels().GetDepthOfLevel(&c.id, &got), c.depth);
    EXPECT_EQ(got, c.depth);
    tagCRPID at{};
    corpus->Levels().GetLevelIdAtDepth(c.depth, &at);
    EXPECT_EQ(c.id, at);
  }
  // Ids come three at a time from the schema space.
  EXPECT_FALSE(book.IsNull());
  EXPECT_NE(book, chapter);
  // The two depths just outside the four levels: 0 is above the top, and 5 is below the deepest.
  for (uint16_t depth : {0, 5}) {
    tagCRPID at{};
    const CException e = Raised([&] { corpus->Levels().GetLevelIdAtDepth(depth, &at); });
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_NE(std::string(e.GetMessage()).find("no level at depth"), std::string::npos);
  }
  // An id that was never given to a level must fail even after the cache has been rebuilt for it.
  const SCrpID unknown(12345, 0, 0, 7);
  const CException e = Raised([&] { corpus->Levels().GetDepthOfLevel(&unknown, nullptr); });
  EXPECT_EQ(e.GetType(), 5);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelDepth);
}

TEST_F(Levels, AddingIsRefusedForATakenNameAMissingBeforeLevelOrBadFormatsAndLeavesNothing) {
  // The one level that is there beforehand; every refused add must leave exactly it and Root.
  Add("Chapter");
  Formats bad = Defined();
  bad.para.mask = 0xFFFF0000;
  Formats tabs = Defined();
  // A tab count the format check refuses, so this case fails before the corpus is looked at.
  tabs.para.tabCount = 41;
  struct Case {
    const char* name;
    const char* before;
    Formats formats;
    uint16_t code;
    uint16_t place;
  } const cases[] = {
      {"CHAPTER", "Root", Defined(), 4, kPlaceLevelAddExists},
      {"chapter", "Root", Defined(), 4, kPlaceLevelAddExists},
      {"Verse", "Nowhere", Defined(), 5, kPlaceLevelAddBefore},
      {"Verse", "Root", bad, 1, kPlaceFormatWrite},
      {"Verse", "Root", tabs, 1, kPlaceFormatWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" before ") + c.before);
    Formats f = c.formats;
    // A filled id shows that a failed add hands back the null id rather than leaving the caller's
    // value.
    tagCRPID id{{1, 2, 3, 4}};
    const CException e = Raised([&] {
      corpus->Levels().AddLevel(c.name, c.before, &f.style, &f.para, &f.chara, &id, nullptr,
                                nullptr);
    });
    EXPECT_EQ(e.GetType(), c.code);
    EXPECT_EQ(e.GetPosition(), c.place);
    EXPECT_TRUE(SCrpID(id).IsNull());
    // Checked after every case, so a leftover from one refused add is reported under that case.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Chapter", "Root"}));
  }
}

TEST_F(Levels, TheTwoHundredAndFiftyFifthLevelIsTheLast) {
  // Adds 254 levels, which makes 255 together with Root.
  for (int i = 1; i < kMaxLevels; ++i) Add(("L" + std::to_string(i)).c_str());
  EXPECT_EQ(corpus->Levels().GetMaxLevelDepth(), kMaxLevels);
  Formats f = Defined();
  const CException e = Raised([&] {
    corpus->Levels().AddLevel("One more", "Root", &f.style, &f.para, &f.chara, nullptr, nullptr,
                              nullptr);
  });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelAddCount);
  // The refused add must not have changed the number of levels.
  EXPECT_EQ(corpus->Levels().GetMaxLevelDepth(), kMaxLevels);
}

TEST_F(Levels, AStoredCorpusWithMoreThan255LevelsIsDamaged) {
  // Writes 255 levels straight into the transaction, past the limit check in AddLevel. With Root
  // that makes 256, one more than the table can hold.
  CTransaction* changes = corpus->GetChangesTransaction();
  CTumbler position;
  for (uint32_t i = 1; i <= kMaxLevels; ++i) {
    // A different first part gives each level its own position, since two levels cannot share one.
    position.SetMin();
    position[0] = i;
    CBLevel::Create(changes, SCrpID(1000 + i, 0, 0, 1), &position, ("x" + std::to_string(i)).c_str());
  }
  // CBLevel::Create does not move the change counter, so without this call the cache could be
  // taken as current.
  corpus->Levels().UpdateLevelCacheID();
  const CException e = Raised([&] { corpus->Levels().GetMaxLevelDepth(); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelCacheDamaged);
  // A failed rebuild leaves an empty table, not the first 255 levels.
  EXPECT_EQ(corpus->Levels().GetNumLevels(), 0);
  // Every later use fails the same way rather than work on a cut table.
  EXPECT_EQ(Raised([&] { corpus->Levels().RefreshLevelCacheNoLock(); }).GetPosition(),
            kPlaceLevelCacheDamaged);
}

TEST_F(Levels, ALongNameIsStoredWholeAndHandedBackCutTo127) {
  // 200 characters lie between the two limits: short enough to be stored whole, too long to be
  // handed back by the reads.
  const std::string longName(200, 'n');
  const SCrpID id = Add(longName.c_str());
  char whole[kNameKeySize];
  corpus->Levels()._LevelNameGet(&id, whole);
  EXPECT_EQ(std::string(whole), longName);
  char shown[SRV_LEVELNAME_SIZE];
  Formats f = Empty();
  corpus->Levels().ReadLevel(&id, shown, nullptr, &f.style, &f.para, &f.chara, nullptr);
  EXPECT_EQ(std::string(shown), longName.substr(0, 127));

  const std::string other(200, 'm');
  // The old name is given in full, because that is what was stored. The new one is cut, so from
  // here on 127 characters are the level's whole name.
  corpus->Levels()._LevelRename(longName.c_str(), other.c_str());
  corpus->Levels()._LevelNameGet(&id, whole);
  EXPECT_EQ(std::string(whole), other.substr(0, 127));
  // The cut name finds the same id, so the rename changed the level in place.
  EXPECT_EQ(corpus->Levels()._LevelIDGet(other.substr(0, 127).c_str()), id);
}

TEST_F(Levels, ReadsFindLevelsByNameDepthAndIdOrSayWhatIsMissing) {
  // A font of its own tells this level's formatting from that of Root.
  const SCrpID chapter = Add("Chapter", "Root", nullptr, Defined("Helvetica"));
  // A code of 0 marks a read that must succeed; Raised then gives type 0 and place 0.
  struct Case {
    const char* what;
    std::function<void(Formats&)> read;
    uint16_t code;
    uint16_t place;
  } const cases[] = {
      {"by name in another case",
       [&](Formats& f) {
         tagCRPID id{};
         uint16_t depth = 0;
         corpus->Levels().ReadLevelByName("CHAPTER", &id, &depth, &f.style, &f.para, &f.chara,
                                          nullptr);
         EXPECT_EQ(id, chapter);
         EXPECT_EQ(depth, 1);
       },
       0, 0},
      {"by depth",
       [&](Formats& f) {
         tagCRPID id{};
         corpus->Levels().ReadLevelAtDepth(1, nullptr, &id, &f.style, &f.para, &f.chara, nullptr);
         EXPECT_EQ(id, chapter);
       },
       0, 0},
      {"by id",
       [&](Formats& f) {
         uint16_t depth = 0;
         corpus->Levels().ReadLevel(&chapter, nullptr, &depth, &f.style, &f.para, &f.chara,
                                    nullptr);
         EXPECT_EQ(depth, 1);
       },
       0, 0},
      {"unknown name",
       [&](Formats& f) {
         corpus->Levels().ReadLevelByName("Verse", nullptr, nullptr, &f.style, &f.para, &f.chara,
                                          nullptr);
       },
       5, kPlaceLevelByName},
      {"unknown id",
       [&](Formats& f) {
         // An id with no level behind it, refused by the lookup before any style block is read.
         const SCrpID none(4, 4, 4, 4);
         corpus->Levels().ReadLevel(&none, nullptr, nullptr, &f.style, &f.para, &f.chara, nullptr);
       },
       5, kPlaceLevelByID},
      {"depth 0",
       [&](Formats& f) {
         corpus->Levels().ReadLevelAtDepth(0, nullptr, nullptr, &f.style, &f.para, &f.chara,
                                           nullptr);
       },
       1, kPlaceLevelAtDepth},
      {"a record of the wrong size",
       [&](Formats& f) {
         // The level exists, so the failure can only come from the size check.
         f.chara.size = 59;
         corpus->Levels().ReadLevel(&chapter, nullptr, nullptr, &f.style, &f.para, &f.chara,
                                    nullptr);
       },
       1, kPlaceFormatRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Formats f = Empty();
    const CException e = Raised([&] { c.read(f); });
    EXPECT_EQ(e.GetType(), c.code) << e.GetMessage();
    EXPECT_EQ(e.GetPosition(), c.place);
    // The font is checked for successful reads only; the failing ones hand back no formatting.
    if (c.code == 0) {
      EXPECT_STREQ(f.chara.font, "Helvetica");
    }
  }
}

TEST_F(Levels, WritingALevelReplacesItsFormatsOnly) {
  const SCrpID chapter = Add("Chapter");
  Formats f = Defined("Garamond");
  // Two tabs are counted so that the second entry, set on the next line, is part of the record.
  f.para.tabCount = 2;
  f.para.tabs[1] = {720, 3, 0};
  uint32_t revision = 0;
  corpus->Levels().WriteLevel(&chapter, &f.style, &f.para, &f.chara, &revision);
  EXPECT_EQ(revision, corpus->GetMainTransaction()->GetVersion());
  Formats back = Empty();
  corpus->Levels().ReadLevel(&chapter, nullptr, nullptr, &back.style, &back.para, &back.chara,
                             nullptr);
  EXPECT_STREQ(back.chara.font, "Garamond");
  EXPECT_EQ(+back.para.tabCount, 2);
  EXPECT_EQ(+back.para.tabs[1].position, 720);

  Formats bad = Defined("Bad");
  // The wrong size must be noticed before the block is written.
  bad.style.size = 21;
  EXPECT_EQ(Raised([&] {
              corpus->Levels().WriteLevel(&chapter, &bad.style, &bad.para, &bad.chara, nullptr);
            }).GetPosition(),
            kPlaceFormatWrite);
  const SCrpID none(5, 5, 5, 5);
  EXPECT_EQ(Raised([&] {
              corpus->Levels().WriteLevel(&none, &f.style, &f.para, &f.chara, nullptr);
            }).GetType(),
            5);
  // Neither the record of the wrong size nor the unknown id may have changed the stored
  // formatting.
  corpus->Levels().ReadLevel(&chapter, nullptr, nullptr, &back.style, &back.para, &back.chara,
                             nullptr);
  EXPECT_STREQ(back.chara.font, "Garamond");
}

TEST_F(Levels, AShortStyleBlockIsReportedNotReadPastItsEnd) {
  const SCrpID chapter = Add("Chapter");
  // Less than a full style block. _LevelStyleWrite stores the length it is given, which makes it
  // possible to plant the damage.
  const unsigned char cut[100] = {};
  corpus->Levels()._LevelStyleWrite(&chapter, cut, sizeof cut);
  Formats f = Empty();
  const CException e = Raised([&] {
    corpus->Levels().ReadLevel(&chapter, nullptr, nullptr, &f.style, &f.para, &f.chara, nullptr);
  });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelStyleShort);
}

TEST_F(Levels, RenamingOntoATakenNameIsRefused) {
  Add("Chapter");
  Add("Section");
  // The taken name is given in another case, which must count as the same name.
  const CException e = Raised([&] { corpus->Levels()._LevelRename("Chapter", "SECTION"); });
  EXPECT_EQ(e.GetType(), 4);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelRenameTaken);
  EXPECT_EQ(Raised([&] { corpus->Levels()._LevelRename("Verse", "Line"); }).GetType(), 5);
  // A free name goes through, and the level keeps its place at the top.
  corpus->Levels()._LevelRename("Chapter", "Part");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Part", "Section", "Root"}));
}

TEST_F(Levels, RenamingOntoANameTakenOnceItIsCutTo127IsRefused) {
  // A new name is kept as its first 127 characters: those are what must be
  // free.
  const std::string kept(127, 'n');
  Add(kept.c_str());
  Add("Chapter");
  // The 200 characters begin with the 127 of the existing level, so cutting the new name gives
  // exactly that level's name.
  const std::string longer = kept + std::string(73, 'x');
  const CException e = Raised([&] { corpus->Levels()._LevelRename("Chapter", longer.c_str()); });
  EXPECT_EQ(e.GetType(), 4);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelRenameTaken);
  // The refused rename must leave both levels with their names and order.
  EXPECT_EQ(Names(), (std::vector<std::string>{kept, "Chapter", "Root"}));
}

TEST_F(Levels, AnotherConnectedUserBlocksAddingAndChangesOfTheLevelsItLocked) {
  const SCrpID chapter = Add("Chapter");
  Add("Section");
  CTransaction* changes = corpus->GetChangesTransaction();
  // The two levels go from the changes transaction into the main one, then into the file, in that
  // order, so that both users opened below find them there.
  CTransactionLocalSets(changes).CommitToParent(corpus->GetCommitItems(), nullptr, 0);
  corpus->GetMainTransaction()->Commit(nullptr, 0);
  Close();

  // Two users share the file.
  auto openShared = [&](const char* user) {
    // The view and the transaction are both opened shared, so that a second user can connect to
    // the same file.
    CPageFileView* view = Open(m_path, kCrpOpenShared);
    auto* main = new CPageFileTransaction;
    main->Construct(view, main, user, 0, kCrpOpenShared, 0);
    main->StartSubTransaction();
    auto c = std::make_unique<CCorpus>(nullptr, HpCreate(0, 0), 0);
    c->SetUserName(user);
    c->AttachMainTransaction(main, false);
    return c;
  };
  std::unique_ptr<CCorpus> first = openShared("tester");
  std::unique_ptr<CCorpus> second = openShared("other");
  // Two corpora are open at once, so each call has to run with the items of its own corpus as the
  // current ones.
  auto as = [](CCorpus* c, const std::function<void()>& work) {
    CACurrentCorpusItems current(c->GetItems());
    work();
  };

  Formats f = Defined("Garamond");
  // This write takes the lock on Chapter. The lock stays after the call, which the first two cases
  // below rely on.
  as(first.get(),
     [&] { first->Levels().WriteLevel(&chapter, &f.style, &f.para, &f.chara, nullptr); });
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t code;
    uint16_t place;
  } const cases[] = {
      {"a style write of the locked level",
       [&] { second->Levels().WriteLevel(&chapter, &f.style, &f.para, &f.chara, nullptr); }, 1,
       kPlaceLockHeld},
      {"a rename of the locked level", [&] { second->Levels()._LevelRename("Chapter", "Part"); }, 1,
       kPlaceLockHeld},
      {"an add, which needs the file alone",
       [&] {
         // Fails for another reason than the two cases before it: exclusive access cannot be had
         // while the first user is connected, so the add ends before it looks at a level.
         second->Levels().AddLevel("Verse", "Root", &f.style, &f.para, &f.chara, nullptr, nullptr,
                                   nullptr);
       },
       1, kPlaceLevelAddAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CException e = Raised([&] { as(second.get(), c.call); });
    EXPECT_EQ(e.GetType(), c.code) << e.GetMessage();
    EXPECT_EQ(e.GetPosition(), c.place) << e.GetMessage();
  }
  // The other level is free.
  as(second.get(), [&] { second->Levels()._LevelRename("Section", "Part"); });
  second.reset();
  first.reset();
}

TEST_F(Levels, ALevelIsRemovedWithItsContainersOnlyWhileNoHeadingOpensIt) {
  const SCrpID chapter = Add("Chapter");
  const SCrpID section = Add("Section");
  CTransaction* changes = corpus->GetChangesTransaction();
  // The stored heading counts as a use of Section and not of Chapter, which is why the two
  // removals below end differently.
  CBHeading heading(changes);
  const CTumbler at = [] {
    CTumbler t;
    t.SetMin();
    t[0] = 5;
    return t;
  }();
  heading.Construct(&at, &chapter, &section, changes);
  heading.Add(2);

  const CException e = Raised([&] { corpus->Levels()._LevelDelete(&section); });
  EXPECT_EQ(e.GetType(), 1);
  EXPECT_EQ(e.GetPosition(), kPlaceLevelInUse);
  // The message has to name the level that could not be removed.
  EXPECT_NE(std::string(e.GetMessage()).find("Section"), std::string::npos);

  corpus->Levels()._LevelDelete(&chapter);
  // _LevelDelete leaves the level cache alone, so the test rebuilds it before reading by depth.
  corpus->Levels().RefreshLevelCacheNoLock();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Section", "Root"}));
  // The level's id and the two after it are the three containers that must be gone.
  SCrpID container(chapter);
  for (int i = 0; i < 3; ++i, container.Increment()) {
    CBContainer c(changes);
    c.m_id = container;
    EXPECT_FALSE(c.Retrieve(0)) << i;
  }
  // The level no longer exists, so a second removal ends with code 5.
  EXPECT_EQ(Raised([&] { corpus->Levels()._LevelDelete(&chapter); }).GetType(), 5);
}

TEST_F(Levels, ADeeperLevelStartsWithTheHeadingsOfTheLevelAboveIt) {
  const SCrpID book = Add("Book");
  // The heading set of Book as the corpus file holds it.
  CTransaction* main = corpus->GetMainTransaction();
  // Two steps past the level id is the id of its heading set.
  SCrpID headings(book);
  headings.Increment();
  headings.Increment();
  {
    // The set is written to the main transaction because AddLevel looks there for the headings it
    // copies.
    CASubTransaction level(main);
    Set set;
    set.InitNew(main);
    CTumbler t;
    t.SetMin();
    t[0] = 42;
    set.Write(&t);
    // The set is flushed before its handle is taken and stored in the container.
    set.flush();
    CBContainer c(main);
    c.Construct(main, headings, kPartTumblerSet, nullptr, 0);
    c.m_hData = set.getHandle();
    c.Update(0);
    level.Commit();
  }
  uint16_t depth = 0;
  // Chapter goes between Book and Root. At depth 2 it has Book directly above it and must start
  // with Book's headings.
  const SCrpID chapter = Add("Chapter", "Root", &depth);
  ASSERT_EQ(depth, 2);
  SCrpID copied(chapter);
  copied.Increment();
  copied.Increment();
  CBContainer c(corpus->GetChangesTransaction());
  c.m_id = copied;
  ASSERT_TRUE(c.Retrieve(0));
  // The new container must be in the changes transaction, so that it is a copy and not the one in
  // the main transaction.
  EXPECT_EQ(c.GetFoundIn(), corpus->GetChangesTransaction());
  EXPECT_EQ(c.m_partition, kPartTumblerSet);
  Set read;
  read.Construct(c.GetFoundIn(), &c.m_hData);
  // Reading the blob back through its new handle shows that the content was copied too: the single
  // member is 42.
  EXPECT_EQ(ReadForward(&read), (Members{{42}}));
}

TEST_F(Levels, ListingCentresOnTheBestMatchAndFlagsTheEnds) {
  // Book, Chapter, Section, then the root level.
  Add("Section");
  Add("Book", "Section");
  Add("Chapter", "Section");
  // Flags add up: 3 is the best match that is also the first level, 5 the best match that is also
  // the last. With no match, as for "xyz", the first level listed gets flag 1. In the backward
  // "se" case the one level ahead of Section is Root, since the listing runs upwards.
  struct Case {
    const char* start;
    uint16_t before;
    int forward;
    std::vector<std::pair<std::string, uint16_t>> listed;
  } const cases[] = {
      {"ch", 1, 1, {{"Book", 2}, {"Chapter", 1}, {"Section", 0}, {"Root", 4}}},
      {"CHAP", 0, 1, {{"Chapter", 1}, {"Section", 0}, {"Root", 4}}},
      {"xyz", 3, 1, {{"Book", 3}, {"Chapter", 0}, {"Section", 0}, {"Root", 4}}},
      {"bo", 5, 1, {{"Book", 3}, {"Chapter", 0}, {"Section", 0}, {"Root", 4}}},
      {nullptr, 2, 1, {{"Book", 3}, {"Chapter", 0}, {"Section", 0}, {"Root", 4}}},
      {nullptr, 0, 0, {{"Root", 5}, {"Section", 0}, {"Chapter", 0}, {"Book", 2}}},
      {"", 0, 0, {{"Root", 5}, {"Section", 0}, {"Chapter", 0}, {"Book", 2}}},
      {"se", 1, 0, {{"Root", 4}, {"Section", 1}, {"Chapter", 0}, {"Book", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start ? c.start : "(none)") + " " + std::to_string(c.forward));
    EXPECT_EQ(List(c.start, c.before, c.forward), c.listed);
  }
  // A zero answer ends the listing.
  s_stopAfter = 2;
  EXPECT_EQ(List(nullptr, 0, 1).size(), 2u);
}

TEST_F(Levels, ListingNoLevelsAnswers2) {
  // Opened this way the corpus has no levels at all, not even Root.
  corpus = OpenCorpus(3, false);
  char error[SRV_ERRORBUFFER_SIZE] = {};
  // Nothing is called back, so the result is 2 and the reason stands in the error buffer.
  EXPECT_EQ(corpus->Levels()._LevelList("a", 0, 1, &Listed, 0, error), 2);
  EXPECT_NE(std::string(error).find("Nothing was found"), std::string::npos);
}

TEST_F(Levels, TheLevelCacheSeesLevelsAddedAfterItWasBuilt) {
  // Builds the cache with Root alone, so that the level written next is missing from it.
  EXPECT_EQ(corpus->Levels().GetMaxLevelDepth(), 1);
  // A level written straight into the tree, as another user's commit would
  // bring it: the table is stale until a lookup misses.
  CTumbler position;
  position.SetMin();
  position[0] = 10;
  const SCrpID other(777, 0, 0, 2);
  // Create leaves the change counter as it was, so the cache still looks current.
  CBLevel::Create(corpus->GetChangesTransaction(), other, &position, "Other");
  // The id is not in the table; the miss forces a rebuild, which finds the level at depth 1, above
  // Root.
  EXPECT_EQ(corpus->Levels().GetDepthOfLevel(&other, nullptr), 1);
  const SCrpID root;
  // The same rebuild has moved Root down to depth 2.
  EXPECT_EQ(corpus->Levels().GetDepthOfLevel(&root, nullptr), 2);
  corpus->Levels().LevelsReconciled();
  EXPECT_TRUE(corpus->Sets().NeedToUpdateIndex());
}

TEST_F(Levels, WithoutATableOfItsOwnTheSeedIsTheDefaultWordListFromTheEnd) {
  const unsigned char* seed = corpus->Levels().GetTextSeed();
  // The same pointer on the second call shows that the table was kept and not built again.
  EXPECT_EQ(seed, corpus->Levels().GetTextSeed()) << "built once";
  // The words are packed against the end of the table, so its last byte is the space after a word.
  EXPECT_EQ(seed[kLZSeedSize - 1], ' ');
  EXPECT_NE(seed[kLZSeedSize - 2], 0);
  // A run of words each followed by one space, zeros in front of it.
  size_t first = 0;
  while (first < kLZSeedSize && seed[first] == 0) ++first;
  // At least one zero has to stand in front, so the word list does not fill the table.
  ASSERT_GT(first, 0u);
  ASSERT_LT(first, kLZSeedSize - 1);
  // Past the first word there may be no zero and no double space, up to the very last byte.
  for (size_t i = first; i < kLZSeedSize; ++i) {
    EXPECT_NE(seed[i], 0) << i;
    if (seed[i] == ' ') {
      EXPECT_NE(seed[i - 1], ' ') << i;
    }
  }
  // Copied now because the pointer belongs to this corpus, which is replaced further down.
  const std::vector<unsigned char> kept(seed, seed + kLZSeedSize);

  // The imploded seed explodes back to the seed.
  const unsigned char* packed = corpus->Levels().GetTextCompSeed();
  const uint16_t size = corpus->Levels().GetTextCompSeedSize();
  ASSERT_GT(size, 0);
  // The imploded form has to be smaller than the table it was made from.
  EXPECT_LT(size, kLZSeedSize);
  // Carries the unread input and the collected output through the two callbacks, which can reach
  // this state by the caller pointer alone.
  struct Io {
    const unsigned char* in;
    uint32_t left;
    std::vector<unsigned char> out;
  } io{packed, size, {}};
  std::vector<unsigned char> work(plat::kDclExplodeWorkSize);
  ASSERT_EQ(plat::DclExplode(
                [](uint8_t* buffer, uint32_t n, void* caller) -> int32_t {
                  auto* io = static_cast<Io*>(caller);
                  // Never more than what is left, so the input is not read past its end. Once it
                  // is used up the callback returns 0 bytes.
                  const uint32_t k = std::min(n, io->left);
                  std::memcpy(buffer, io->in, k);
                  io->in += k;
                  io->left -= k;
                  return static_cast<int32_t>(k);
                },
                [](const uint8_t* buffer, uint32_t n, void* caller) -> int32_t {
                  auto* io = static_cast<Io*>(caller);
                  io->out.insert(io->out.end(), buffer, buffer + n);
                  return 0;
                },
                work.data(), &io),
            plat::kDclOk);
  EXPECT_EQ(io.out, kept);

  // The same language module gives the same seed on another open.
  corpus = OpenCorpus();
  EXPECT_EQ(std::vector<unsigned char>(corpus->Levels().GetTextSeed(),
                                       corpus->Levels().GetTextSeed() + kLZSeedSize),
            kept);
}

TEST_F(Levels, ACorpusTableOfItsOwnIsTheSeedAndAShortOneEndsInZeros) {
  CTransaction* main = corpus->GetMainTransaction();
  {
    // The table is stored before the seed is first asked for, because a seed once built is kept.
    CASubTransaction level(main);
    CReadWriteBlob blob;
    blob.Construct(main, kPartCompression);
    blob.Write("the of and", 10);
    blob.Flush();
    // Stream 1 of the main transaction is where the corpus looks for a table of its own.
    main->SetStream(1, blob.getHandle());
    level.Commit();
  }
  const unsigned char* seed = corpus->Levels().GetTextSeed();
  EXPECT_EQ(std::memcmp(seed, "the of and", 10), 0);
  // The ten bytes of text stand at the front, unlike the default list, and everything after them
  // must be zero.
  for (size_t i = 10; i < kLZSeedSize; ++i) ASSERT_EQ(seed[i], 0) << i;
}

TEST_F(Levels, AnEmptySecurityQueryLeavesTheCorpusUnrestrictedAndABadOneFailsClosed) {
  // A null text and an empty one must act alike: no security set is kept.
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    corpus->SetSecuritySet(text);
    EXPECT_EQ(corpus->GetSecuritySet(), nullptr);
    Set* given = new Set;
    given->InitNew(corpus->GetScratchTransaction());
    given->setRelease(1);
    // Without a security set the given set comes back as the same object, so it is deleted once,
    // through `used`.
    Set* used = corpus->ApplySecuritySet(given);
    EXPECT_EQ(used, given);
    delete used;
  }
  // A text that does not parse, and a ranked query, restrict nothing the
  // caller could rely on: the corpus refuses them.
  {
    CASubTransaction level(corpus->GetChangesTransaction());
    tagCRPID text{};
    // The corpus gets a text field and is told its id before the queries run, so that a plain word
    // has a field to be looked up in.
    corpus->Fields()._FieldCreate("\001txt", 1, 1, 5, 0, nullptr, &text, nullptr, 0);
    corpus->SetTextID(text);
    level.Commit();
  }
  // The first text lacks its closing bracket and the second is a ranked query; both must end with
  // the same code and place.
  for (const char* text : {"[and: secret", "[rank, 5: [sum: secret]]"}) {
    const CException e = Raised([&] { corpus->SetSecuritySet(text); });
    EXPECT_EQ(e.GetType(), 1) << text;
    EXPECT_EQ(e.GetPosition(), kPlaceSecurityQuery) << text;
    EXPECT_NE(std::string(e.GetMessage()).find(text), std::string::npos) << text;
    // A refused query must not leave a half-made set behind. The caller learns of it by the
    // exception, as the empty pointer alone would look like an unrestricted corpus.
    EXPECT_EQ(corpus->GetSecuritySet(), nullptr) << text;
  }
}

}  // namespace
