// Item classes: names with capital maps and passwords against the fixture
// writer's forms, every class of a sample corpus read from its tree, the
// logical operations over stacked stores, level searches, lock items.
#include "server3/storage/bitems.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server3/fixture/corpus.h"
#include "server3/fixture/items.h"
#include "server3/storage/memtransaction.h"
#include "server3/storage/storageerrors.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

using v3test::Raised;

// The fixture's plain case tables (A-Z).
struct Tables {
  uint8_t lower[256], upper[256];
  Tables() {
    for (int i = 0; i < 256; ++i) {
      lower[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
      upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
  }
};

TEST(ItemClasses, NamesKeepTheirCapitalsInAMapCutAt128) {
  const Tables tables;
  const std::string longName = std::string(126, 'a') + "BCDE";  // capitals past 128 are cut
  const struct {
    std::string name;
    std::string lower;
    std::string map;
  } kCases[] = {
      {"abc", "abc", ""},
      {"ABC", "abc", "\x07"},
      {"Body Text", "body text", "\x21"},
      {"aaaaaaaaB", "aaaaaaaab", std::string("\x00\x01", 2)},
      {longName, std::string(126, 'a') + "bc", std::string(15, '\0') + "\xC0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    BField field;
    field.name.setName(c.name);
    EXPECT_EQ(field.field(1).text, c.lower);
    EXPECT_EQ(field.field(2).text, c.map);
    EXPECT_EQ(field.name.getName(), c.name.substr(0, 128));
    const auto theirs = v3fixture::MakeNameWithCaps(c.name, tables.lower);
    EXPECT_EQ(field.field(1).text, theirs.lower);
    EXPECT_EQ(field.field(2).text, std::string(theirs.map.begin(), theirs.map.end()));
  }
}

TEST(ItemClasses, PasswordsAreKeptScrambledAndComparedWhole) {
  for (uint16_t options : {0, 1}) {
    SCOPED_TRACE(options);
    BItemDefOptionsSwitch(options);
    for (const std::string pw : {"secret", "a", "Pass word 27 characters !!!"}) {
      BSecurity user;
      user.setPassword(pw);
      const auto theirs = v3fixture::StoredPassword(pw, options);
      ASSERT_TRUE(theirs.has_value());
      EXPECT_EQ(user.field(3).text, *theirs);
      EXPECT_NE(user.field(3).text, pw);
      EXPECT_EQ(v3fixture::PasswordFromStored(user.field(3).text, options), pw);
      user.checkPassword(pw);
      const std::string wrong[] = {pw.substr(0, pw.size() - 1), pw + "x", "", std::string(pw.size(), '?'),
                                   std::string(40, 'z')};
      for (const auto& w : wrong) {
        const CException e = Raised([&] { user.checkPassword(w); });
        EXPECT_EQ(e.GetType(), 3) << w;
        EXPECT_EQ(e.GetPosition(), kPlacePassword);
        EXPECT_EQ(std::string(e.GetMessage()).find(pw), std::string::npos);
      }
    }
    if (options == 0) {
      BSecurity user;
      user.setPassword("AB");
      EXPECT_EQ(user.field(3).text, std::string({static_cast<char>(-'A'), static_cast<char>(-'B')}));
    }
    BSecurity open;
    open.checkPassword("anything");  // no password stored
    BSecurity user;
    EXPECT_EQ(Raised([&] { user.setPassword(std::string(28, 'p')); }).GetType(), 1);
  }
  // The field holds 28 bytes: a password stored that long by another
  // writer still refuses a longer text that begins with it.
  {
    BItemDefOptionsSwitch(0);
    const std::string pw(28, 'q');
    BSecurity user;
    user.field(3).text = std::string(28, static_cast<char>(-'q'));
    user.checkPassword(pw);
    for (const std::string& w : {pw + "q", pw + "x", pw.substr(0, 27)})
      EXPECT_EQ(Raised([&] { user.checkPassword(w); }).GetType(), 3) << w.size();
  }
  // A stored byte of zero could not be read back from the text field.
  BItemDefOptionsSwitch(1);
  BSecurity user;
  const std::string zero = {'A', static_cast<char>(0x41 ^ 0xA5)};
  EXPECT_EQ(Raised([&] { user.setPassword(zero); }).GetPosition(), kPlacePassword);
  EXPECT_FALSE(v3fixture::StoredPassword(zero, 1).has_value());
  BItemDefOptionsSwitch(0);
}

// Every item of every class in the fixture's sample corpus reads back
// from its tree and stores the same bytes again.
TEST(ItemClasses, EveryClassOfASampleCorpusReadsBack) {
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  for (uint16_t version : {16, 10}) {
    SCOPED_TRACE(version);
    const std::string path = folder.Path("SAMPLE" + std::to_string(version) + ".CRP");
    v3fixture::PageFileWriter w;
    w.SetVersion(version);
    v3fixture::CorpusBuilder corpus(w, v3fixture::SampleGoWords());
    v3fixture::AddSampleContents(corpus);
    corpus.Finish();
    w.Write(path);
    BItemDefOptionsSwitch(corpus.Options());
    PageFileManager m;
    m.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    PageFileTransaction t;
    t.Construct(&m, "reader", 1);
    t.startSub();
    const struct {
      uint16_t id;
      size_t least;
    } kClasses[] = {{kIDBField, 2}, {kIDBFieldID, 2},  {kIDBLevel, 1},    {kIDBRecord, 3},
                    {kIDBResource, 2}, {kIDBResourceID, 2}, {kIDBTextTerm, 1}, {kIDBLongTerm, 1},
                    {kIDBDoubleTerm, 1}, {kIDBSecurity, 2}};
    for (const auto& c : kClasses) {
      SCOPED_TRACE(c.id);
      std::unique_ptr<BTreeItem> item(CFactory::Manufacture(c.id));
      ASSERT_TRUE(item);
      struct Each : BTreeSequenceCallBack {
        std::vector<std::unique_ptr<BTreeItem>> seen;
        uint16_t id;
        int32_t CurrentItem(TreeItem& i, int32_t moved, uint16_t&) override {
          if (moved == 0) return 0;
          seen.emplace_back(CFactory::Manufacture(id));
          seen.back()->copyShallow(i);
          std::vector<uint8_t> blob(i.sizeBlob());
          i.writeBlob(blob.data());
          blobs.push_back(blob);
          return 1;
        }
        std::vector<std::vector<uint8_t>> blobs;
      } each;
      each.id = c.id;
      item->sequence(&t, kSeqFirst, each);
      EXPECT_GE(each.blobs.size(), c.least);
      // Each one is found by its key, and equals the stored bytes.
      TreeReader reader(t);
      size_t i = 0;
      reader.Walk(item->getRootPage(&t), [&](const uint8_t* b, size_t n) {
        EXPECT_EQ(std::vector<uint8_t>(b, b + n), each.blobs[i]);
        std::unique_ptr<BTreeItem> probe(CFactory::Manufacture(c.id));
        probe->readBlob(b, n);
        EXPECT_EQ(probe->find(&t), 1);
        ++i;
        return true;
      });
      EXPECT_EQ(i, each.blobs.size());
    }
    // The stored users' passwords check as the fixture stored them.
    BSecurity user;
    struct First : BTreeSequenceCallBack {
      int32_t CurrentItem(TreeItem&, int32_t, uint16_t&) override { return 0; }
    } first;
    user.sequence(&t, kSeqFirst, first);
    EXPECT_FALSE(user.field(1).text.empty());
    t.commit();
  }
  BItemDefOptionsSwitch(0);
}

class Stores : public ::testing::Test {
 protected:
  void SetUp() override {
    lower.startSub();
    upper.startSub();
  }
  static BTextTerm Term(const char* text, uint16_t layer) {
    BTextTerm t;
    t.field(0).number = 1;
    t.field(1).text = text;
    t.setLayer(layer);
    return t;
  }
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  MemTransaction lower, upper;
};

TEST_F(Stores, LogicalOperationsMarkNewAndDeletedItems) {
  BTextTerm base = Term("old", 0);
  base.add(&lower);
  // New in the upper store over nothing, then deleted: gone entirely.
  BTextTerm fresh = Term("fresh", 1);
  fresh.logicalNew(&upper);
  BTextTerm probe = Term("fresh", 1);
  EXPECT_EQ(probe.find(&upper), 1);
  EXPECT_EQ(probe.flags(), kItemNew);
  EXPECT_EQ(probe.logicalDelete(&upper), 1);
  EXPECT_EQ(Term("fresh", 1).test(&upper), 0);
  // An item only below gets a deletion mark above.
  BTextTerm old = Term("old", 1);
  EXPECT_EQ(old.logicalDelete(&upper), 0);
  BTextTerm mark = Term("old", 1);
  EXPECT_EQ(mark.find(&upper), 1);
  EXPECT_EQ(mark.flags(), kItemDeleted);
  EXPECT_EQ(Term("old", 1).logicalFind(&upper), 0);
  // New again over the mark: it replaces it.
  BTextTerm again = Term("old", 1);
  again.logicalNew(&upper);
  BTextTerm back = Term("old", 1);
  EXPECT_EQ(back.logicalFind(&upper), 1);
  EXPECT_EQ(back.flags(), kItemNew | kItemDeleted);
  // A deleted replacement leaves a mark, not nothing.
  EXPECT_EQ(back.logicalDelete(&upper), 1);
  EXPECT_EQ(Term("old", 1).test(&upper), 1);
  EXPECT_EQ(Term("old", 1).logicalFind(&upper), 0);
}

TEST_F(Stores, LevelsAreFoundByNameOrIdAndDeletedOnesStillReport) {
  const struct {
    const char* name;
    int32_t id;
    uint16_t flags;
  } kLevels[] = {{"Chapter", 1, 0}, {"Section", 2, kItemDeleted}, {"Part", 3, 0}};
  uint32_t tumbler = 1;
  for (const auto& l : kLevels) {
    BLevel level;
    level.setLayer(1);
    level.setFlags(l.flags);
    level.field(0).tumbler = CTumbler{tumbler++};
    level.field(1).number = l.id;
    level.field(3).text = l.name;
    level.add(&upper);
  }
  BLevel byName;
  byName.setLayer(1);
  byName.field(3).text = "PART";
  EXPECT_EQ(byName.findName(&upper), 1);
  EXPECT_EQ(byName.field(1).number, 3);
  BLevel deleted;
  deleted.setLayer(1);
  deleted.field(3).text = "section";
  EXPECT_EQ(deleted.findName(&upper), 1);
  EXPECT_EQ(deleted.flags(), kItemDeleted);
  BLevel byId;
  byId.setLayer(1);
  byId.field(1).number = 1;
  EXPECT_EQ(byId.findID(&upper), 1);
  EXPECT_EQ(byId.field(3).text, "Chapter");
  BLevel none;
  none.field(3).text = "Verse";
  EXPECT_EQ(none.findName(&upper), 0);
}

TEST_F(Stores, UpdatesMergeAnUpperItemIntoTheStoreBelow) {
  BSecurity below;
  below.name.setName("Ann");
  below.setPassword("old");
  below.field(4).number = 1;
  below.add(&lower);
  BSecurity above;
  above.setLayer(1);
  above.setFlags(kItemNew);
  above.name.setName("Ann");
  above.setPassword("new");
  above.field(4).number = 7;
  above.field(6).number = 9;
  BSecurity merged;
  merged.name.setName("Ann");
  EXPECT_EQ(merged.generalUpdate(&lower, &upper, &above), 1);
  BSecurity read;
  read.name.setName("Ann");
  ASSERT_EQ(read.find(&lower), 1);
  read.checkPassword("new");
  EXPECT_EQ(read.field(4).number, 7);
  EXPECT_EQ(read.field(6).number, 9);
  // A key new below: the item is the other one.
  BRecordPersistentIDMap map;
  map.setLayer(1);
  map.field(0).number = 77;
  map.field(1).tumbler = CTumbler{3, 1};
  BRecordPersistentIDMap fresh;
  fresh.field(0).number = 77;
  EXPECT_EQ(fresh.generalUpdate(&lower, &upper, &map), 1);
  BRecordPersistentIDMap found;
  found.field(0).number = 77;
  ASSERT_EQ(found.find(&lower), 1);
  EXPECT_EQ(found.field(1).tumbler, (CTumbler{3, 1}));
  // Classes whose sets or blobs would have to be merged say so.
  BTextTerm term = Term("t", 1), target = Term("t", 0);
  EXPECT_EQ(Raised([&] { target.generalUpdate(&lower, &upper, &term); }).GetType(), 1);
}

TEST(LockItems, EachKindHasItsTypeTreeAndHolder) {
  const struct {
    uint16_t type;
    uint16_t tree;
    const char* letters;
  } kKinds[] = {{16, 18, "LPs"}, {17, 14, "Ps"}, {18, 15, "Ps"}, {19, 13, "Ts"},
                {20, 16, "LPs"}, {21, 20, "Ps"}, {22, 25, "Ts"}, {23, 27, "LSs"}};
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.type);
    std::unique_ptr<BLockItem> item(MakeLockItem(k.type));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->getLockItemType(), k.type);
    EXPECT_EQ(item->getYellowName(), k.tree);
    std::string letters;
    for (const TreeItemDef* d = item->definition(); d->letter; ++d) letters += d->letter;
    EXPECT_EQ(letters, k.letters);
    item->setHolder(7);
    EXPECT_EQ(item->field(item->fieldCount() - 1).number, 7);
  }
  EXPECT_EQ(MakeLockItem(15), nullptr);
  EXPECT_EQ(MakeLockItem(24), nullptr);
}

TEST(ItemClasses, MakersStartEmptyTermsBelowEveryStoredOne) {
  std::unique_ptr<BTreeItem> n(CFactory::Manufacture(kIDBLongTerm)), d(CFactory::Manufacture(kIDBDoubleTerm));
  EXPECT_EQ(n->field(1).number, INT32_MIN);
  EXPECT_EQ(d->field(1).real, -1.7976931348623e308);
  EXPECT_EQ(CFactory::Manufacture(999), nullptr);
  for (uint16_t options : {0, 1}) {
    BItemDefOptionsSwitch(options);
    BRecord r;
    EXPECT_EQ(r.fieldCount(), options ? 15u : 13u);
  }
  BItemDefOptionsSwitch(0);
}

}  // namespace
}  // namespace v3
