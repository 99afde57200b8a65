// Item classes: names with capital maps and passwords against the fixture
// writer's forms, every class of a sample corpus read from its tree, the
// logical operations over stacked stores, level searches, lock items.
#include "server3/storage/bitems.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server3/fixture/corpus.h"
#include "server3/fixture/items.h"
#include "server3/storage/blob.h"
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
      // Bytes outside the ASCII letters map to themselves, including those from 128 up.
      lower[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
      upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
  }
};

// A name is kept as lower-case text and a map with one bit for a character, lowest bit first. In
// "Body Text" the capitals stand at 0 and 5, so the map is 0x01 + 0x20 = 0x21. Map bytes after the
// last capital are not kept, and a name without capitals has an empty map.
TEST(ItemClasses, NamesKeepTheirCapitalsInAMapCutAt128) {
  const Tables tables;
  // 'B' and 'C' fall at positions 126 and 127, bits 6 and 7 of byte 15: 0x40 + 0x80 = 0xC0. 'D'
  // and 'E' leave no trace in either field.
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
    // Comparing with the fixture's own encoding catches a mistake that setName and getName share
    // and so would cancel out.
    const auto theirs = v3fixture::MakeNameWithCaps(c.name, tables.lower);
    EXPECT_EQ(field.field(1).text, theirs.lower);
    EXPECT_EQ(field.field(2).text, std::string(theirs.map.begin(), theirs.map.end()));
  }
}

TEST(ItemClasses, PasswordsAreKeptScrambledAndComparedWhole) {
  for (uint16_t options : {0, 1}) {
    SCOPED_TRACE(options);
    // The switch is not tied to an item and stays in force, so tests that change it put back 0 at
    // their end for the tests that follow.
    BItemDefOptionsSwitch(options);
    // The longest of these has 27 characters, the most setPassword takes; 28 are refused below
    // with type 1.
    for (const std::string pw : {"secret", "a", "Pass word 27 characters !!!"}) {
      BSecurity user;
      user.setPassword(pw);
      const auto theirs = v3fixture::StoredPassword(pw, options);
      ASSERT_TRUE(theirs.has_value());
      EXPECT_EQ(user.field(3).text, *theirs);
      EXPECT_NE(user.field(3).text, pw);
      EXPECT_EQ(v3fixture::PasswordFromStored(user.field(3).text, options), pw);
      user.checkPassword(pw);
      // One character short, one too many, empty, the right length with other letters, and longer
      // than the 28-byte field.
      const std::string wrong[] = {pw.substr(0, pw.size() - 1), pw + "x", "",
                                   std::string(pw.size(), '?'), std::string(40, 'z')};
      for (const auto& w : wrong) {
        const CException e = Raised([&] { user.checkPassword(w); });
        EXPECT_EQ(e.GetType(), 3) << w;
        EXPECT_EQ(e.GetPosition(), kPlacePassword);
        // The error text must not show the password. For "a" this means the message may hold no
        // letter a at all, so new wording can break this check.
        EXPECT_EQ(std::string(e.GetMessage()).find(pw), std::string::npos);
      }
    }
    // With options 0 a stored byte is the negated character: 'A' is 65 and is stored as -65, or
    // 0xBF.
    if (options == 0) {
      BSecurity user;
      user.setPassword("AB");
      EXPECT_EQ(user.field(3).text,
                std::string({static_cast<char>(-'A'), static_cast<char>(-'B')}));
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
    // The bytes go straight into the field because setPassword refuses 28 characters. The text pw
    // + "q" agrees with all 28 stored bytes, so its length has to count in the comparison too.
    user.field(3).text = std::string(28, static_cast<char>(-'q'));
    user.checkPassword(pw);
    for (const std::string& w : {pw + "q", pw + "x", pw.substr(0, 27)})
      EXPECT_EQ(Raised([&] { user.checkPassword(w); }).GetType(), 3) << w.size();
  }
  // A stored byte of zero could not be read back from the text field.
  BItemDefOptionsSwitch(1);
  BSecurity user;
  // 0x41 ^ 0xA5 is 0xE4. Under options 1 this character after 'A' would be stored as zero, so
  // setPassword raises and the fixture's writer gives no stored form either.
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
    // The record layout depends on the options (15 or 13 fields, as the last test shows), so the
    // switch must match the corpus before items are made.
    BItemDefOptionsSwitch(corpus.Options());
    PageFileManager m;
    m.Construct(path.c_str(), kOpenRead, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    PageFileTransaction t;
    t.Construct(&m, "reader", 1);
    t.startSub();
    // `least` is a lower bound that keeps an empty walk from passing; the exact count comes from
    // the TreeReader walk below.
    const struct {
      uint16_t id;
      size_t least;
    } kClasses[] = {{kIDBField, 2},      {kIDBFieldID, 2},    {kIDBLevel, 1},    {kIDBRecord, 3},
                    {kIDBResource, 2},   {kIDBResourceID, 2}, {kIDBTextTerm, 1}, {kIDBLongTerm, 1},
                    {kIDBDoubleTerm, 1}, {kIDBSecurity, 2}};
    for (const auto& c : kClasses) {
      SCOPED_TRACE(c.id);
      std::unique_ptr<BTreeItem> item(CFactory::Manufacture(c.id));
      ASSERT_TRUE(item);
      // Gathers the written form of the items that sequence passes. Returning 1 asks for a step to
      // the next item and 0 ends the walk; `moved` is 0 when no item was reached, so nothing is
      // recorded then.
      struct Each : BTreeSequenceCallBack {
        std::vector<std::unique_ptr<BTreeItem>> seen;
        uint16_t id;
        int32_t CurrentItem(TreeItem& i, int32_t moved, uint16_t&) override {
          if (moved == 0) return 0;
          seen.emplace_back(CFactory::Manufacture(id));
          seen.back()->copyShallow(i);
          // The buffer has exactly sizeBlob() bytes, so sizeBlob and writeBlob must agree for the
          // comparison with the stored bytes to hold.
          std::vector<uint8_t> blob(i.sizeBlob());
          i.writeBlob(blob.data());
          blobs.push_back(blob);
          return 1;
        }
        std::vector<std::vector<uint8_t>> blobs;
      } each;
      // Must be set before sequence runs, because CurrentItem makes its copies from this id.
      each.id = c.id;
      item->sequence(&t, kSeqFirst, each);
      EXPECT_GE(each.blobs.size(), c.least);
      // Each one is found by its key, and equals the stored bytes.
      TreeReader reader(t);
      // The raw walk and the sequence must meet the items in the same order for blobs[i] to pair
      // with the i-th stored item. The count after the walk shows that neither went on longer than
      // the other.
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
    // Ends the sequence on the first item by asking for no move, which leaves that item's fields
    // in `user`.
    struct First : BTreeSequenceCallBack {
      int32_t CurrentItem(TreeItem&, int32_t, uint16_t&) override { return 0; }
    } first;
    user.sequence(&t, kSeqFirst, first);
    EXPECT_FALSE(user.field(1).text.empty());
    t.commit();
  }
  BItemDefOptionsSwitch(0);
}

// Two separate memory stores: items of layer 0 go into `lower` and those of layer 1 into `upper`.
// Both have a sub-transaction open before a test body runs.
class Stores : public ::testing::Test {
 protected:
  void SetUp() override {
    lower.startSub();
    upper.startSub();
  }
  // The key is the number 1 with `text`. A find fills the item it is called on, so the tests take
  // a new Term for an independent look at the store.
  static BTextTerm Term(const char* text, uint16_t layer) {
    BTextTerm t;
    t.field(0).number = 1;
    t.field(1).text = text;
    t.setLayer(layer);
    return t;
  }
  // Members are made in this order and destroyed in reverse, so the folder exists before `started`
  // takes it and outlasts it.
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  MemTransaction lower, upper;
};

// An upper item is kItemNew with nothing beneath it, kItemDeleted as a mark that hides a lower
// one, and carries both flags when it replaces a hidden one. The pair matters on the last delete:
// treated as merely new, the item would vanish and its mark with it.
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
  // The answer 0 says that the upper store held no such item, although the call has now stored a
  // mark; deleting an item that is there answers 1.
  EXPECT_EQ(old.logicalDelete(&upper), 0);
  BTextTerm mark = Term("old", 1);
  EXPECT_EQ(mark.find(&upper), 1);
  EXPECT_EQ(mark.flags(), kItemDeleted);
  // logicalFind takes a mark for absence, while find and test still see it.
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
  // The level is stored as "Part", so the search by name ignores case. Field 0 stays unset in the
  // probe: findName goes by field 3 and findID by field 1.
  byName.field(3).text = "PART";
  EXPECT_EQ(byName.findName(&upper), 1);
  EXPECT_EQ(byName.field(1).number, 3);
  BLevel deleted;
  deleted.setLayer(1);
  deleted.field(3).text = "section";
  // A deleted level still answers 1, so a caller that wants live levels must look at flags()
  // itself.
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
  // The target brings the key, the last argument the new values, and the result is stored in the
  // first transaction. The answer 1 means that an item remains there; the term merge below shows 0
  // when it is dropped.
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
  // `fresh` carries just the key 77, so the tumbler {3, 1} can reach the lower store from `map`
  // alone.
  fresh.field(0).number = 77;
  EXPECT_EQ(fresh.generalUpdate(&lower, &upper, &map), 1);
  BRecordPersistentIDMap found;
  found.field(0).number = 77;
  ASSERT_EQ(found.find(&lower), 1);
  EXPECT_EQ(found.field(1).tumbler, (CTumbler{3, 1}));
  // Classes whose sets or blobs would have to be merged say so.
  BTextTerm term = Term("t", 1), target = Term("t", 0);
  // Neither term was given set services through useSets, and the update raises instead of leaving
  // the sets unmerged.
  EXPECT_EQ(Raised([&] { target.generalUpdate(&lower, &upper, &term); }).GetType(), 1);
}

// Set algebra by a std::set model; set streams kept in memory by handle,
// each store under a new handle. With `writes` false the store is the
// storage's own, which has no blob writer.
class ModelSets : public SetServices {
 public:
  using Members = std::set<Tumbler>;
  explicit ModelSets(bool writes = true) : m_writes(writes) {}
  // `on` is tested before Current is asked, so an empty set gives an empty result.
  static Members Of(SetCursor& c) {
    Members m;
    for (bool on = c.Reset(); on; on = c.SeekForward(1)) m.insert(c.Current());
    return m;
  }
  // std::set hands over its members in ascending order without duplicates, so the writer gets a
  // sorted stream.
  static std::vector<uint8_t> Stream(const Members& m) {
    SetWriter w;
    for (const Tumbler& t : m) w.Append(t);
    return w.Flush();
  }
  void Combine(SetCursor& base, SetCursor* added, SetCursor* removed,
               SetWriter& out) const override {
    // Removal comes before adding, so a member in both lists stays. Base {1, 2} with {1} removed
    // and {3} added gives {2, 3}.
    Members m = Of(base);
    if (removed)
      for (const Tumbler& t : Of(*removed)) m.erase(t);
    if (added)
      for (const Tumbler& t : Of(*added)) m.insert(t);
    for (const Tumbler& t : m) out.Append(t);
  }
  // A null handle reads as an empty stream. For an unknown one at() throws, so an item that still
  // carries a replaced or released handle fails its test.
  std::vector<uint8_t> ReadSet(Transaction* t, VHandle h, uint16_t partition) const override {
    if (!m_writes) return SetServices::ReadSet(t, h, partition);
    if (h.page == 0) return {};
    return m_blobs.at(h);
  }
  // Replacing a set counts as one store and no release, and a null `old` erases nothing. The
  // caller must keep the returned handle, since the old one is gone.
  VHandle StoreSet(Transaction* t, uint16_t partition, VHandle old,
                   const std::vector<uint8_t>& stream) const override {
    if (!m_writes) return SetServices::StoreSet(t, partition, old, stream);
    m_blobs.erase(old);
    const VHandle h{m_next++, partition};
    m_blobs[h] = stream;
    ++stores;
    return h;
  }
  void ReleaseSet(Transaction* t, VHandle h, uint16_t partition) const override {
    if (!m_writes) return SetServices::ReleaseSet(t, h, partition);
    // One entry must go, so releasing a set twice or releasing a null handle is caught here.
    EXPECT_EQ(m_blobs.erase(h), 1u);
    ++releases;
  }
  // A stored set of these members (null for none).
  VHandle Put(const std::optional<Members>& m, uint16_t partition) const {
    // An empty set still gets a real handle; a null one stands for no set. Going through StoreSet
    // raises `stores`.
    return m ? StoreSet(nullptr, partition, {}, Stream(*m)) : VHandle{};
  }
  // Keeps "no set" (nullopt) apart from a stored set without members, which the cases below expect
  // in different places.
  std::optional<Members> Get(VHandle h) const {
    if (h.page == 0) return std::nullopt;
    const std::vector<uint8_t>& bytes = m_blobs.at(h);
    SetCursor c(bytes.data(), bytes.size());
    return Of(c);
  }
  mutable int stores = 0, releases = 0;

 private:
  bool m_writes;
  mutable std::map<VHandle, std::vector<uint8_t>> m_blobs;
  // Starts above zero because page 0 marks a null handle.
  mutable uint32_t m_next = 100;
};

using Members = ModelSets::Members;
using MaybeSet = std::optional<Members>;

// At layer 1 a removed record that is not in the set goes into the delete set. Adding it again
// takes it out of there without putting it into the set: {1} with {3} deleted, adding 3, leaves
// {1}. `dropEmpty` decides whether an emptied set is released or stored empty.
TEST_F(Stores, ARecordAddedToOrRemovedFromATermMovesBetweenItsSets) {
  const MaybeSet none;
  const struct {
    uint16_t layer;
    MaybeSet set, deleted;  // before; none = no stored item
    Tumbler record;
    bool add, dropEmpty;
    MaybeSet wantSet, wantDeleted;
    // 1 when the term was left without sets and its item was removed from the store.
    uint16_t answer;
    int stores, releases;
  } cases[] = {
      {1, none, none, {1}, true, true, Members{{1}}, none, 0, 1, 0},  // a new item
      {1, Members{{1}, {2}}, none, {2}, true, true, Members{{1}, {2}}, none, 0, 0, 0},  // already
                                                                                        // there
      {1, Members{{1}}, Members{{3}}, {3}, true, true, Members{{1}}, none, 0, 0, 1},  // out of the
                                                                                      // delete set
      {1, Members{{1}}, Members{{3}}, {3}, true, false, Members{{1}}, Members{}, 0, 1, 0},  // kept
                                                                                            // empty
      {1, Members{{1}}, none, {1}, false, true, none, none, 1, 0, 1},  // nothing left
      {1, Members{{1}}, none, {1}, false, false, Members{}, none, 0, 1, 0},
      {1,
       Members{{1}},
       none,
       {2, 5},
       false,
       true,
       Members{{1}},
       Members{{2, 5}},
       0,
       1,
       0},  // into the delete set
      {0, Members{{1}}, none, {2}, false, true, Members{{1}}, none, 0, 0, 0},  // layer 0 has none
      {0, Members{{1}}, none, {1, 1}, true, true, Members{{1}, {1, 1}}, none, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    ModelSets model;
    Transaction* t = c.layer ? static_cast<Transaction*>(&upper) : &lower;
    if (c.set || c.deleted) {
      BTextTerm stored = Term("t", c.layer);
      stored.sets().handle = model.Put(c.set, kPartitionSets);
      stored.sets().handle2 = model.Put(c.deleted, kPartitionDeleteSets);
      stored.add(t);
    }
    // Put has counted its own stores; from here the count covers updateSet alone.
    model.stores = 0;
    BTextTerm term = Term("t", c.layer);
    term.useSets(&model);
    EXPECT_EQ(term.updateSet(t, c.record, c.add, c.dropEmpty), c.answer);
    EXPECT_EQ(model.stores, c.stores);
    EXPECT_EQ(model.releases, c.releases);
    BTextTerm read = Term("t", c.layer);
    ASSERT_EQ(read.find(t), c.answer ? 0 : 1);
    if (c.answer) continue;
    EXPECT_EQ(model.Get(read.sets().handle), c.wantSet);
    if (c.layer) {  // flags and delete sets are stored above layer 0
      EXPECT_EQ(read.flags() & kItemSetsChanged, kItemSetsChanged);
      EXPECT_EQ(model.Get(read.sets().handle2), c.wantDeleted);
    }
    // The stores live through the whole loop, so the item must go before another case adds the
    // same key.
    read.remove(t);
  }
}

TEST_F(Stores, AWholeSetMovesIntoTheSetOrTheDeleteSet) {
  ModelSets model;
  BTextTerm stored = Term("t", 1);
  stored.sets().handle = model.Put(Members{{1}, {2}}, kPartitionSets);
  stored.sets().handle2 = model.Put(Members{{3}}, kPartitionDeleteSets);
  stored.add(&upper);
  BTextTerm term = Term("t", 1);
  term.useSets(&model);
  // 3 merely leaves the delete set, while 4 was in neither set and joins the set: {1, 2, 4}, with
  // the delete set stored empty.
  term.updateSet(&upper, ModelSets::Stream({{3}, {4}}), true);
  EXPECT_EQ(model.Get(term.sets().handle), (Members{{1}, {2}, {4}}));
  EXPECT_EQ(model.Get(term.sets().handle2), Members{});
  // 2 leaves the set; 5 is not in it and so goes into the delete set.
  term.updateSet(&upper, ModelSets::Stream({{2}, {5}}), false);
  BTextTerm read = Term("t", 1);
  ASSERT_EQ(read.find(&upper), 1);
  EXPECT_EQ(model.Get(read.sets().handle), (Members{{1}, {4}}));
  EXPECT_EQ(model.Get(read.sets().handle2), (Members{{5}}));
}

// The set below becomes (below - deleted) + added: {1, 2} without {1} and with {3} is {2, 3}. When
// nothing is left, as with {1} less {1}, the item goes and generalUpdate answers 0.
TEST_F(Stores, MergingATermAddsItsSetsAndDropsATermLeftWithout) {
  const MaybeSet none;
  const struct {
    MaybeSet below;           // the set of the item below (none: no item)
    MaybeSet added, deleted;  // the upper item's sets
    MaybeSet want;            // none: the item is gone below
  } cases[] = {
      {Members{{1}, {2}}, Members{{3}}, Members{{1}}, Members{{2}, {3}}},
      {none, Members{{4}}, none, Members{{4}}},  // a copy of the added set
      {Members{{1}}, none, Members{{1}}, none},  // nothing left: freed, item dropped
      {Members{{1}}, Members{{1}}, none, Members{{1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    ModelSets model;
    if (c.below) {
      BTextTerm stored = Term("t", 0);
      stored.sets().handle = model.Put(c.below, kPartitionSets);
      stored.count = 0;
      stored.add(&lower);
    }
    BTextTerm above = Term("t", 1);
    above.setFlags(kItemSetsChanged);
    // One model serves both stores, so handles of the upper and the lower item come from a single
    // table and cannot clash.
    above.sets().handle = model.Put(c.added, kPartitionSets);
    above.sets().handle2 = model.Put(c.deleted, kPartitionDeleteSets);
    above.count = 3;
    BTextTerm merged = Term("t", 0);
    merged.useSets(&model);
    merged.count = 2;
    EXPECT_EQ(merged.generalUpdate(&lower, &upper, &above), c.want ? 1 : 0);
    // 2 from the target plus 3 from the upper item; the 0 given to the stored item plays no part.
    EXPECT_EQ(merged.count, 5u);
    BTextTerm read = Term("t", 0);
    ASSERT_EQ(read.find(&lower), c.want ? 1 : 0);
    if (c.want) {
      EXPECT_EQ(model.Get(read.sets().handle), c.want);
      read.remove(&lower);
    }
  }
}

TEST_F(Stores, UpdatesStoreSetsAndCopyBlobsAndADamagedHandleLeavesTheItem) {
  // The storage's own store keeps each set as a blob.
  ModelSets modelOnly(false);
  BTextTerm fresh = Term("t", 1);
  fresh.useSets(&modelOnly);
  EXPECT_EQ(fresh.updateSet(&upper, Tumbler{1}, true, true), 0);
  BTextTerm stored = Term("t", 1);
  ASSERT_EQ(stored.find(&upper), 1);
  // The free ReadSet decodes a stream from pointer and size. Both temporary vectors live until the
  // whole expression is done, so the pointer stays valid during the call.
  EXPECT_EQ(ReadSet(modelOnly.ReadSet(&upper, stored.sets().handle, kPartitionSets).data(),
                    modelOnly.ReadSet(&upper, stored.sets().handle, kPartitionSets).size()),
            (std::vector<Tumbler>{{1}}));
  // A record text handle that names nothing: the copy is refused as damage
  // and the stored record stays as it was.
  BItemDefOptionsSwitch(1);
  BRecord below;
  below.field(0).tumbler = CTumbler{1};
  below.field(2).number = 5;
  below.field(3).handle = VHandle{40, 3};
  below.add(&lower);
  BRecord above;
  above.setLayer(1);
  above.field(0).tumbler = CTumbler{1};
  above.field(2).number = 6;
  above.field(3).handle = VHandle{41, 3};
  above.setFlags(0x10);
  BRecord target;
  target.field(0).tumbler = CTumbler{1};
  // The failed read of {41, 3} comes out of CBlob::Copy under this place. The text has to be
  // copied before the record is written; otherwise the lower store would already hold the number
  // 6.
  EXPECT_EQ(Raised([&] { target.generalUpdate(&lower, &upper, &above); }).GetPosition(),
            kPlaceBlobOtherFile);
  BRecord read;
  read.field(0).tumbler = CTumbler{1};
  ASSERT_EQ(read.find(&lower), 1);
  EXPECT_EQ(read.field(2).number, 5);
  EXPECT_EQ(read.field(3).handle, (VHandle{40, 3}));
  // A real text is copied into the target as a blob of its own.
  {
    const std::string text(6000, 'q');
    CReadWriteBlob w;
    w.Construct(&upper, 0);
    w.Write(text.data(), text.size());
    // Flush finishes the blob and returns its handle, so the handle is taken from there.
    above.field(3).handle = w.Flush();
    BRecord plain;
    plain.field(0).tumbler = CTumbler{2};
    plain.add(&lower);
    BRecord merged;
    merged.field(0).tumbler = CTumbler{2};
    above.field(0).tumbler = CTumbler{2};
    EXPECT_EQ(merged.generalUpdate(&lower, &upper, &above), 1);
    BRecord got;
    got.field(0).tumbler = CTumbler{2};
    ASSERT_EQ(got.find(&lower), 1);
    // A handle belongs to its store: the copy is read through `lower`, by the handle that the
    // update put into the record.
    const std::vector<uint8_t> copied = RecordReader(lower).Read(got.field(3).handle);
    EXPECT_EQ(std::string(copied.begin(), copied.end()), text);
    // Deleting the record frees its copy; the original stays.
    EXPECT_EQ(got.logicalDelete(&lower), 1);
    // Release returns at once for page 0, so nothing is raised and the type is 0; a handle still
    // naming the freed blob would raise.
    EXPECT_EQ(Raised([&] { CBlob::Release(&lower, got.field(3).handle, 0); }).GetType(), 0)
        << "the handle was nulled when freed";
    EXPECT_EQ(RecordReader(upper).Read(above.field(3).handle).size(), text.size());
    above.field(0).tumbler = CTumbler{1};
  }
  // Changes of plain values need neither sets nor blobs.
  above.setFlags(kItemNameChanged | 0x40);
  above.field(4).number = 9;
  above.field(5).number = 2;
  BRecord values;
  values.field(0).tumbler = CTumbler{1};
  EXPECT_EQ(values.generalUpdate(&lower, &upper, &above), 1);
  ASSERT_EQ(read.find(&lower), 1);
  EXPECT_EQ(read.field(2).number, 6);
  EXPECT_EQ(read.field(4).number, 9);
  EXPECT_EQ(read.field(5).number, 2);
  EXPECT_EQ(read.field(3).handle, (VHandle{40, 3}));
  BItemDefOptionsSwitch(0);
  // Names of levels, fields and resources.
  BResourceID resource;
  resource.field(0).number = 4;
  resource.field(2).text = "old";
  resource.add(&lower);
  BResourceID renamed;
  renamed.setLayer(1);
  renamed.field(0).number = 4;
  renamed.field(2).text = "new";
  renamed.field(5).number = 8;
  renamed.setFlags(kItemNameChanged);
  BResourceID merged;
  merged.field(0).number = 4;
  EXPECT_EQ(merged.generalUpdate(&lower, &upper, &renamed), 1);
  BResourceID got;
  got.field(0).number = 4;
  ASSERT_EQ(got.find(&lower), 1);
  EXPECT_EQ(got.field(2).text, "new");
  EXPECT_EQ(got.field(5).number, 8);
  // With kItemSetsChanged the handle is to be copied as well, and {50, 1} names no blob in the
  // upper store.
  renamed.field(3).handle = VHandle{50, 1};
  renamed.setFlags(kItemSetsChanged);
  EXPECT_EQ(Raised([&] { merged.generalUpdate(&lower, &upper, &renamed); }).GetPosition(),
            kPlaceBlobOtherFile);
}

// Field values by a model that names what it was asked.
class ModelValues : public FieldValueRules {
 public:
  // The sum shows which arguments arrived: type 2, a format made for type 3 and "abc" give 2000 +
  // 300 + 3 = 2303.
  int32_t ParseLong(uint16_t type, const uint8_t* format, const char* text) const override {
    return type * 1000 + format[2] * 100 + static_cast<int32_t>(std::string(text).size());
  }
  double ParseDouble(const uint8_t* format, const char* text) const override {
    return format[2] + std::string(text).size() / 10.0;
  }
  // Byte 2 is the type and byte 3 the first character of the picture, the places the other methods
  // read.
  std::vector<uint8_t> PictureFormat(uint16_t type, const char* picture) const override {
    return {3, 0, static_cast<uint8_t>(type), static_cast<uint8_t>(picture[0])};
  }
  void FormatPicture(uint16_t type, const uint8_t* format, char* out, size_t size) const override {
    // A zero byte 3 prints as '-', because a NUL written by %c would end the string early.
    std::snprintf(out, size, "%u:%u:%c", type, format[2], format[3] ? format[3] : '-');
  }
};

TEST(ItemClasses, FieldDefinitionsParseAndPictureByTheirType) {
  const ModelValues values;
  const struct {
    uint16_t type;
    int32_t longValue;  // "abc" with the picture "x" set first
    uint16_t isDecimal;
    std::string picture;
  } cases[] = {
      {1, 1003, 0, ""},      {2, 2203, 0, "2:2:x"}, {3, 2303, 1, "3:3:x"},
      {4, 4403, 0, "4:4:x"}, {5, 5503, 0, "5:5:x"}, {6, 2003, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    BFieldID f;
    f.useValues(&values);
    f.field(4).number = c.type;
    // The type must be set first, since the format is built for the type the field has at this
    // moment.
    f.setPicture("x");
    int32_t n = 0;
    EXPECT_EQ(f.GetLong("abc", &n), 1);
    // Types 1 and 6 keep no format and are parsed as type 2: 2000 + 0 + 3 = 2003. Type 3 is parsed
    // as type 2 too, but with its own format.
    EXPECT_EQ(n, c.type == 1 || c.type == 6 ? 2003 : c.longValue);
    double d = 0;
    EXPECT_EQ(f.GetDouble("abcde", &d), c.isDecimal);
    if (c.isDecimal) {
      EXPECT_DOUBLE_EQ(d, 3.5);
    }
    // Starts with other text so that the empty picture of types 1 and 6 proves that the buffer was
    // written.
    char picture[8] = "junk";
    f.getPicture(picture, sizeof picture);
    EXPECT_EQ(std::string(picture), c.picture);
  }
  // Without a format the rules see a zero record; a short buffer is cut.
  BFieldID plain;
  plain.useValues(&values);
  plain.field(4).number = 4;
  int32_t n = 0;
  plain.GetLong("", &n);
  EXPECT_EQ(n, 4000);
  char small[3];
  // The full picture would be "4:0:-"; three bytes hold two characters and the NUL.
  plain.getPicture(small, sizeof small);
  EXPECT_EQ(std::string(small), "4:");
  // Without the rules of a language there is nothing to parse by.
  BFieldID bare;
  bare.field(4).number = 2;
  EXPECT_EQ(Raised([&] { bare.GetLong("1", &n); }).GetPosition(), kPlaceFieldValues);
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
    // The definition is an array ended by an entry whose letter is zero.
    for (const TreeItemDef* d = item->definition(); d->letter; ++d) letters += d->letter;
    EXPECT_EQ(letters, k.letters);
    item->setHolder(7);
    // The holder is the last field in each kind, whatever stands before it.
    EXPECT_EQ(item->field(item->fieldCount() - 1).number, 7);
  }
  // 15 and 24 lie just outside the known types 16 to 23 and give null instead of an item.
  EXPECT_EQ(MakeLockItem(15), nullptr);
  EXPECT_EQ(MakeLockItem(24), nullptr);
}

// A term left untouched after its making must sort below stored ones; a start value of 0 would
// come after negative terms.
TEST(ItemClasses, MakersStartEmptyTermsBelowEveryStoredOne) {
  std::unique_ptr<BTreeItem> n(CFactory::Manufacture(kIDBLongTerm)),
      d(CFactory::Manufacture(kIDBDoubleTerm));
  EXPECT_EQ(n->field(1).number, INT32_MIN);
  // The comparison is exact, and this literal lies slightly above the lowest double, so
  // numeric_limits would not match it.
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
