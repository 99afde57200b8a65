// Named items (fields, levels, resources) and record items: names with their
// capitalisation masks, comparison, construction, renaming after a
// conflict or a deletion, reconciliation with a parent's copy, and the
// commits that stamp versions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/objects/itemkinds.h"
#include "server4/objects/itemlang_testutil.h"

namespace {

using ItemPtr = std::unique_ptr<CCorpusItem, void (*)(CCorpusItem*)>;

// Builds a position whose depth is the number of values given, so Tumbler({1, 2}) has depth 2,
// with 1 at index 0 and 2 at index 1.
CTumbler Tumbler(std::initializer_list<uint32_t> values) {
  CTumbler t;
  t.SetDepth(static_cast<int>(values.size()));
  int i = 0;
  for (uint32_t v : values) t[i++] = v;
  return t;
}

// The mask bytes up to the first without a follower.
std::vector<uint8_t> Mask(const CBNameID& item) {
  std::vector<uint8_t> out;
  for (unsigned g = 0; g < kCapMaskSize; ++g) {
    out.push_back(item.m_capMask[g]);
    // The high bit of a mask byte says that another byte follows. For {0x82, 0x81, 0x02} the loop
    // stops after the third byte; kCapMaskSize bounds it if the bit is set in every byte.
    if (!(item.m_capMask[g] & 0x80)) break;
  }
  return out;
}

// Reduces a comparison result to -1, 0 or 1, since the tests rely on its sign and not its size.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

class NamedItemsTest : public itemlang_test::Fixture {
 protected:
  std::string Key(const std::string& text) {
    uint8_t key[kNameKeySize];
    english->ConvertStringToSortKey(text.c_str(), static_cast<unsigned>(text.size()), 0, key,
                                    sizeof key, nullptr);
    // The key is taken as text up to its first zero byte, which makes it comparable with m_szName.
    return reinterpret_cast<char*>(key);
  }
  // Stores a field of class 2, in the changes transaction unless another is given. Names are
  // compared within a class, so the lookups in these tests use class 2 as well. The caller picks
  // an id not used before in the same test.
  void AddField(uint32_t id, const std::string& name, CTransaction* where = nullptr) {
    CBField f(where ? where : changes.get());
    f.Construct(where ? where : changes.get(), SCrpID(id), 2, name.c_str(), 1, 0);
    f.Add(2);
  }
  // The status of the entry under a field name in the changes transaction
  // itself, or -1.
  int NameEntry(const std::string& name) {
    CBField f(changes.get());
    // The class is part of what a name lookup compares, so it has to be set before the retrieval,
    // or the entry would not match.
    f.m_class = 2;
    f.SetName(name.c_str());
    // PhysicalRetrieve looks in the changes transaction alone, so a name stored only in the root
    // gives -1. The tests use this to tell a newly written entry from an inherited one.
    return f.PhysicalRetrieve(1) ? f.GetObjectStatusWord() : -1;
  }
};

TEST_F(NamedItemsTest, NamesKeepTheirCapitalsInAMaskAndComeBackWithThem) {
  // Each mask byte covers seven characters, the first in its lowest bit, and trailing bytes
  // without capitals are dropped. In "aBcdefgHijklmnoP" the capitals are at 1, 7 and 15: bit 1 of
  // the first byte gives 0x02, bit 0 of the second 0x01, bit 1 of the third 0x02. The first two
  // also carry 0x80 because a byte follows.
  const struct {
    const char* name;
    std::vector<uint8_t> mask;
  } cases[] = {
      {"Chapter", {0x01}},
      {"abcdefgH", {0x80, 0x01}},
      {"Abcdefgh", {0x01}},
      {"abcdefG", {0x40}},
      {"chapter", {0x00}},
      {"", {0x00}},
      {"aBcdefgHijklmnoP", {0x82, 0x81, 0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBField f(changes.get());
    f.SetName(c.name);
    EXPECT_EQ(Mask(f), c.mask);
    // The stored name is the sort key, which has lost the capitals; GetName has to put them back
    // from the mask.
    EXPECT_EQ(std::string(f.m_szName), Key(c.name));
    EXPECT_STREQ(f.GetName(), c.name);
  }
  // Without a language module the name is kept as given.
  CBField plain(nullptr);
  plain.SetName("Chapter");
  EXPECT_STREQ(plain.m_szName, "Chapter");
  EXPECT_EQ(Mask(plain), std::vector<uint8_t>{0x00});
  // A level keeps its name as given, whatever the language.
  CBLevel level(changes.get());
  level.SetName("Chapter");
  EXPECT_STREQ(level.m_szName, "Chapter");
  EXPECT_STREQ(level.GetName(), "Chapter");
}

TEST_F(NamedItemsTest, NamesCompareByTheirKindsOwnOrder) {
  // The three builders give items that DestroyItem releases through the smart pointer's deleter.
  // Fields and resources all get id 1, so a difference in the result can only come from the names.
  auto field = [&](uint16_t cls, const char* name) {
    auto* f = new CBField(changes.get());
    f->Construct(changes.get(), SCrpID(1), cls, name, 1, 0);
    return ItemPtr(f, &CCorpusItem::DestroyItem);
  };
  auto resource = [&](uint16_t kind, const char* type, const char* name) {
    auto* r = new CBResource(changes.get());
    r->Construct(changes.get(), SCrpID(1), kind, type, name, 0, 0, 0);
    return ItemPtr(r, &CCorpusItem::DestroyItem);
  };
  auto record = [&](std::initializer_list<uint32_t> at) {
    auto* r = new CBRecord(changes.get());
    r->m_tumbler = Tumbler(at);
    return ItemPtr(r, &CCorpusItem::DestroyItem);
  };
  // The earlier part of a name decides before the later one is looked at: class 2 sorts before
  // class 3 although "zebra" follows "apple", and "bitmap" sorts after "audio" although "a"
  // precedes "z".
  const struct {
    const char* what;
    ItemPtr a, b;
    int order;
  } cases[] = {
      {"field class first", field(2, "zebra"), field(3, "apple"), -1},
      {"field names without case", field(2, "Same"), field(2, "same"), 0},
      {"field names in order", field(2, "apple"), field(2, "Banana"), -1},
      {"resource kind first", resource(5, "zz", "zz"), resource(2, "aa", "aa"), 1},
      {"resource type next", resource(5, "bitmap", "a"), resource(5, "audio", "z"), 1},
      {"resource name last", resource(5, "bitmap", "Logo"), resource(5, "Bitmap", "logo"), 0},
      {"records by position", record({1, 2}), record({1, 3}), -1},
      {"records at one position", record({4}), record({4}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sign(c.a->CompareNames(nullptr, c.b.get())), c.order);
    // Swapping the two items must turn the sign round, or a sorted tree could place the same pair
    // differently depending on which one is being searched for.
    EXPECT_EQ(Sign(c.b->CompareNames(nullptr, c.a.get())), -c.order);
  }
}

TEST_F(NamedItemsTest, FieldsAreConstructedAndCreatedFromNamesOrReadyKeys) {
  CBField f(nullptr);
  // A leftover value, set so that the check below can show that Construct clears it.
  f.m_picture = 9;
  f.Construct(changes.get(), SCrpID(4), 2, "Author", 3, 0x18);
  EXPECT_EQ(f.GetOwner(), changes.get());
  EXPECT_EQ(f.m_id, SCrpID(4));
  EXPECT_EQ(f.m_class, 2);
  EXPECT_EQ(f.m_type, 3);
  EXPECT_EQ(f.m_options, 0x18);
  EXPECT_EQ(f.m_picture, 0);
  EXPECT_EQ(std::string(f.m_szName), Key("Author"));
  EXPECT_STREQ(f.m_szDisplay, "Author");
  EXPECT_EQ(Mask(f), std::vector<uint8_t>{0x01});
  // Without a name: the empty name, the display name left alone.
  f.Construct(changes.get(), SCrpID(4), 2, nullptr, 3, 0);
  // The same object is constructed a second time, so the key and the display name no longer belong
  // together: the key is empty while the display name still holds the earlier text.
  EXPECT_STREQ(f.m_szName, "");
  EXPECT_STREQ(f.m_szDisplay, "Author");

  // CreateNormalized stores the key as it is, without converting it again. A later lookup for
  // "TITLE" finds the entry because SetName turns that text into the same key.
  const std::string key = Key("Title");
  EXPECT_FALSE(CBField::CreateNormalized(changes.get(), SCrpID(5), 2,
                                         reinterpret_cast<const uint8_t*>(key.c_str()), 1, 2));
  CBField byName(changes.get());
  byName.m_class = 2;
  byName.SetName("TITLE");
  // Argument 1 searches by name and 0 by id. A hit fills in the rest of the item, which is how the
  // id becomes known here.
  ASSERT_EQ(byName.Retrieve(1), 1);
  EXPECT_EQ(byName.m_id, SCrpID(5));
  CBField byId(changes.get());
  byId.m_id = SCrpID(5);
  ASSERT_EQ(byId.Retrieve(0), 1);
  EXPECT_EQ(byId.m_options, 2);
  EXPECT_STREQ(byId.GetName(), "title");  // a ready key has no capitals
}

TEST_F(NamedItemsTest, ResourcesKeepKindTypeNameAndValues) {
  EXPECT_FALSE(CBResource::Create(changes.get(), SCrpID(8), 5, "Bitmap", "Logo", 100, 7, 3));
  CBResource r(changes.get());
  r.m_id = SCrpID(8);
  ASSERT_EQ(r.Retrieve(0), 1);
  EXPECT_EQ(r.m_kind, 5);
  EXPECT_EQ(r.m_value, 100u);
  EXPECT_EQ(r.m_version, 7u);
  EXPECT_EQ(r.m_shortValue, 3);
  EXPECT_STREQ(r.GetName(), "Logo");
  EXPECT_STREQ(r.GetType(), "bitmap");  // a type keeps no capitals
  // The sign tells where the given key stands relative to the item's type, not the reverse:
  // "audio" comes before "bitmap" and gives -1, "zebra" gives 1, and the empty key comes before
  // both.
  const struct {
    const char* type;
    int order;
  } types[] = {{"bitmap", 0}, {"BITMAP", 0}, {"audio", -1}, {"zebra", 1}, {"", -1}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    const std::string key = Key(t.type);
    EXPECT_EQ(Sign(r.CompareNormType(reinterpret_cast<const uint8_t*>(key.c_str()))), t.order);
  }
  // By name: kind, type and name.
  CBResource byName(changes.get());
  // The default id plays no part in the search by name; the retrieval replaces it with the stored
  // one. Type and name are written in other capitals to show that neither lookup minds them.
  byName.Construct(changes.get(), SCrpID(), 5, "BITMAP", "logo", 0, 0, 0);
  ASSERT_EQ(byName.Retrieve(1), 1);
  EXPECT_EQ(byName.m_id, SCrpID(8));

  // Ready keys, and null ones for the empty name and type.
  const std::string type = Key("Sound"), name = Key("Bell");
  CBResource::CreateNormalized(changes.get(), SCrpID(9), 5,
                               reinterpret_cast<const uint8_t*>(type.c_str()),
                               reinterpret_cast<const uint8_t*>(name.c_str()), 1, 2, 0);
  CBResource n(changes.get());
  n.m_id = SCrpID(9);
  ASSERT_EQ(n.Retrieve(0), 1);
  EXPECT_STREQ(n.GetType(), "sound");
  EXPECT_STREQ(n.GetName(), "bell");
  CBResource empty(changes.get());
  // Null keys stand for empty ones, and the capitals mask is then a single zero byte.
  empty.ConstructNormalized(changes.get(), SCrpID(10), 2, nullptr, nullptr, 0, 0, 0);
  EXPECT_STREQ(empty.m_szName, "");
  EXPECT_STREQ(empty.m_szType, "");
  EXPECT_EQ(Mask(empty), std::vector<uint8_t>{0x00});
}

// Renaming after a conflict: the text is appended when the name stays
// within 127 characters, then the last characters count up.
TEST_F(NamedItemsTest, AConflictRenameCountsUntilTheNameIsFree) {
  // The conflict text has 11 characters, so 120 + 11 = 131 would pass the limit of 127. Nothing is
  // appended then, and the last "a" itself becomes the counter, giving 119 letters and "1".
  const std::string longName(120, 'a');
  const struct {
    std::string name;
    std::vector<std::string> taken;
    std::string result;
  } cases[] = {
      {"Author", {}, "Author conflict 1"},
      {"Editor", {"editor conflict 1"}, "Editor conflict 2"},
      {"Key", {"Key conflict 1", "Key conflict 2", "Key conflict 3", "Key conflict 4",
               "Key conflict 5", "Key conflict 6", "Key conflict 7", "Key conflict 8",
               "Key conflict 9"},
       "Key conflict10"},
      {longName, {}, longName.substr(0, 119) + "1"},
  };
  // The ids run on through all the cases because the fields of earlier cases stay stored in the
  // same transaction.
  uint32_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddField(id++, c.name);
    for (const auto& name : c.taken) AddField(id++, name);
    CBField f(changes.get());
    // The field to be renamed has an id of its own and is not added, so the name it collides with
    // belongs to another item. With nine conflict names taken, the count goes from 9 to 10 and the
    // second digit takes the place of the space: "Key conflict10".
    f.Construct(changes.get(), SCrpID(id++), 2, c.name.c_str(), 1, 0);
    EXPECT_EQ(f.MangleConflictName(), 0);
    EXPECT_EQ(std::string(f.m_szDisplay), c.result);
    EXPECT_EQ(std::string(f.m_szName), Key(c.result));
    // No entry has the new key yet, so the item can be stored under it.
    EXPECT_FALSE(f.Exists(1));
  }
}

// When every name the counting reaches is taken, a number is appended
// instead of leaving a duplicate.
TEST_F(NamedItemsTest, RenamingGoesOnPastTheCountOnTheLastCharacters) {
  uint32_t id = 200;
  // With an empty text to append, the one character of "q" is counted through 1 to 9, all of them
  // taken. The appended number then starts at "q1", also taken, and ends at "q2".
  for (const char* name : {"q", "1", "2", "3", "4", "5", "6", "7", "8", "9", "q1"}) {
    AddField(id++, name);
  }
  CBField f(changes.get());
  f.Construct(changes.get(), SCrpID(id), 2, "q", 1, 0);
  EXPECT_EQ(f._MangleName(""), 0);
  EXPECT_STREQ(f.m_szDisplay, "q2");
  EXPECT_FALSE(f.Exists(1));
}

TEST_F(NamedItemsTest, ADeletedNameIsCutToTakeItsText) {
  const std::string name(125, 'b');
  CBField f(changes.get());
  f.Construct(changes.get(), SCrpID(300), 2, name.c_str(), 1, 0);
  EXPECT_EQ(f.MangleDeletedName(), 0);
  const std::string text = GetCommonLanguageString(9001);
  // The text of a deletion is kept whole and the name gives way: 125 letters are cut to 127 less
  // the length of the text. A conflict rename, by contrast, leaves out its text when it does not
  // fit.
  EXPECT_EQ(std::string(f.m_szDisplay), name.substr(0, 127 - text.size()) + text);
  CBField shortName(changes.get());
  shortName.Construct(changes.get(), SCrpID(301), 2, "Notes", 1, 0);
  shortName.MangleDeletedName();
  EXPECT_EQ(std::string(shortName.m_szDisplay), "Notes" + text);
}

// A renamed item is found again by the name it shows: the renaming keeps
// every name within what GetName gives back, for plain and counted names,
// fields and levels alike.
TEST_F(NamedItemsTest, ARenamedNameIsWhollyShown) {
  const std::string conflict = GetCommonLanguageString(9000);
  // The two lengths lie on either side of the limit: with the conflict text appended the first
  // makes exactly 127 characters and the second 128. The first result is stored beforehand, so
  // that the renaming must also count on at full length.
  const std::string fits(127 - conflict.size(), 'c');
  const std::string over(128 - conflict.size(), 'd');
  uint32_t id = 500;
  AddField(id++, fits + conflict);
  struct Case {
    std::string name;
    bool deleted;
  };
  for (const Case& c : {Case{std::string(125, 'b'), true}, Case{fits, false},
                        Case{over, false}, Case{std::string(127, 'e'), false}}) {
    SCOPED_TRACE(c.name.size());
    CBField f(changes.get());
    f.Construct(changes.get(), SCrpID(id++), 2, c.name.c_str(), 1, 0);
    EXPECT_EQ(c.deleted ? f.MangleDeletedName() : f.MangleConflictName(), 0);
    EXPECT_LE(std::strlen(f.m_szDisplay), 127u);
    const std::string shown = f.GetName();
    CBField again(changes.get());
    again.Construct(changes.get(), SCrpID(1), 2, shown.c_str(), 1, 0);
    // A key made from the shown name must equal the stored one. If the display name were longer
    // than what GetName returns, the two keys would differ and a search by the visible name would
    // miss the item.
    EXPECT_STREQ(again.m_szName, f.m_szName);

    CBLevel level(changes.get());
    level.Construct(changes.get(), SCrpID(id++), nullptr, c.name.c_str());
    EXPECT_EQ(c.deleted ? level.MangleDeletedName() : level.MangleConflictName(), 0);
    // A level stores plain text instead of a key, so the shown and stored names can be compared
    // directly.
    EXPECT_STREQ(level.GetName(), level.m_szName);
  }
}

// One field of the shadow (stored in the root, seen from the changes
// transaction) reconciled with a parent copy named otherwise, by flags.
TEST_F(NamedItemsTest, FieldsReconcileWithTheirParentsCopyByFlags) {
  enum Expect { kNothing, kRenamed, kConflict, kDeleted, kHidden, kCopied };
  // Flag 0x04 takes the parent's name and wins over 0x08, which alone adds the conflict text. Flag
  // 0x02 adds the deletion text; joined with 0x20 the entry is marked removed, and with 0x40 the
  // item is hidden under its old name. Alone, 0x40 copies the parent's version, while 0x01 and
  // 0x10 store nothing.
  const struct {
    uint32_t flags;
    Expect expect;
    uint16_t status;  // of the changes transaction's by-id entry
  } cases[] = {
      {0x00, kNothing, 0},
      {0x10, kNothing, 0},
      {0x01, kNothing, 0},
      {0x04, kRenamed, kStatusWritten},
      {0x04 | 0x08, kRenamed, kStatusWritten},
      {0x08, kConflict, kStatusWritten},
      {0x02, kDeleted, kStatusWritten},
      {0x02 | 0x20, kDeleted, kStatusRemoved},
      {0x02 | 0x40, kHidden, kStatusParentRemoved},
      {0x40, kCopied, kStatusWritten},
  };
  uint32_t id = 400;
  const std::string conflict = GetCommonLanguageString(9000);
  const std::string deleted = GetCommonLanguageString(9001);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // The id is part of both names, so entries left by one case cannot be met by the next.
    const std::string mine = "Mine" + std::to_string(id);
    const std::string theirs = "Theirs" + std::to_string(id);
    AddField(id, mine, root.get());
    CBField f(changes.get());
    f.m_id = SCrpID(id);
    ASSERT_EQ(f.Retrieve(0), 1);
    // The item is read through the changes transaction but found in the root. Any entry seen later
    // in the changes transaction therefore comes from Reconcile.
    ASSERT_EQ(f.GetFoundIn(), root.get());
    CBField parent(root.get());
    parent.Construct(root.get(), SCrpID(id), 2, theirs.c_str(), 1, 0);
    parent.SetObjectStatus(kStatusWritten);  // as the parent's tree gives it
    parent.SetFoundIn(root.get());
    EXPECT_EQ(f.Reconcile(nullptr, c.flags, &parent), 0);
    // Although the item was found in the root, its owner must still be the changes transaction,
    // where the result is written.
    EXPECT_EQ(f.GetOwner(), changes.get());

    CBField here(changes.get());
    here.m_id = SCrpID(id);
    const bool stored = here.PhysicalRetrieve(0) != 0;
    EXPECT_EQ(stored, c.expect != kNothing);
    if (stored) {
      EXPECT_EQ(here.GetObjectStatusWord(), c.status);
    }
    switch (c.expect) {
      case kNothing:
        EXPECT_EQ(NameEntry(mine), -1);
        break;
      case kRenamed:
        // The root still holds the old name, so leaving it out of the changes transaction would
        // not be enough. An entry with kStatusParentRemoved covers it there.
        EXPECT_EQ(NameEntry(mine), kStatusParentRemoved);
        EXPECT_EQ(NameEntry(theirs), kStatusWritten);
        EXPECT_STREQ(here.GetName(), theirs.c_str());
        break;
      case kConflict:
        EXPECT_EQ(NameEntry(mine), kStatusParentRemoved);
        EXPECT_EQ(NameEntry(mine + conflict), kStatusWritten);
        EXPECT_EQ(std::string(here.GetName()), mine + conflict);
        break;
      case kDeleted:
        EXPECT_EQ(NameEntry(mine + deleted), c.status);
        // A removed entry keeps its name key, not its capitals.
        EXPECT_EQ(std::string(here.m_szName), Key(mine + deleted));
        break;
      case kHidden: {
        EXPECT_EQ(NameEntry(mine), kStatusParentRemoved);
        CBField seen(changes.get());
        seen.m_id = SCrpID(id);
        // The ordinary retrieval gives nothing although the root still has the field: the entry in
        // the changes transaction ends the search.
        EXPECT_EQ(seen.Retrieve(0), 0);
        break;
      }
      case kCopied:
        EXPECT_STREQ(here.GetName(), theirs.c_str());
        EXPECT_EQ(NameEntry(theirs), kStatusWritten);
        break;
    }
    ++id;
  }
}

// The hook is a plain function without an object of its own, so the calls are gathered in a static
// list. The list outlives a test and has to be cleared before use.
struct HookLog {
  static inline std::vector<void*> calls;
  static void LevelsReconciled(void* data) { calls.push_back(data); }
};

TEST_F(NamedItemsTest, LevelsTellTheCorpusAndRenameTheirPlainNames) {
  // The table is static so that it stays valid for as long as the hooks are installed.
  static const NAMEDITEMHOOKS hooks = {&HookLog::LevelsReconciled};
  SetNamedItemHooks(&hooks);
  HookLog::calls.clear();
  const CTumbler at = Tumbler({1, 2});
  CBLevel::Create(root.get(), SCrpID(50), &at, "Chapter");
  const CTumbler other = Tumbler({1, 3});
  // This name takes the first conflict name in other capitals, so the rename of "Chapter" below
  // has to count on to 2.
  CBLevel::Create(root.get(), SCrpID(51), &other, "chapter conflict 1");
  int data = 0;

  CBLevel level(changes.get());
  level.m_id = SCrpID(50);
  ASSERT_EQ(level.Retrieve(0), 1);
  CBLevel parent(root.get());
  parent.Construct(root.get(), SCrpID(50), &at, "Part");
  EXPECT_EQ(level.Reconcile(&data, 0x10, &parent), 0);
  // Flag 0x10 alone changes nothing, so the hook must not be called either.
  EXPECT_TRUE(HookLog::calls.empty());
  EXPECT_EQ(level.Reconcile(&data, 0x08, &parent), 0);
  ASSERT_EQ(HookLog::calls.size(), 1u);
  EXPECT_EQ(HookLog::calls[0], &data);
  CBLevel stored(changes.get());
  stored.m_tumbler = at;
  ASSERT_EQ(stored.PhysicalRetrieve(0), 1);
  EXPECT_STREQ(stored.m_szName, "Chapter conflict 2");  // stored as text

  CBLevel renamed(changes.get());
  renamed.m_id = SCrpID(51);
  ASSERT_EQ(renamed.Retrieve(0), 1);
  CBLevel theirs(root.get());
  theirs.Construct(root.get(), SCrpID(51), &other, "Section");
  renamed.Reconcile(&data, 0x04, &theirs);
  EXPECT_EQ(HookLog::calls.size(), 2u);
  CBLevel after(changes.get());
  after.m_id = SCrpID(51);
  ASSERT_EQ(after.Retrieve(0), 1);
  EXPECT_STREQ(after.m_szName, "Section");
  // Removing the hooks checks that reconciling works without them, and keeps later tests from
  // reporting into this list.
  SetNamedItemHooks(nullptr);
  renamed.Reconcile(&data, 0x04, &theirs);  // nobody to tell
  EXPECT_EQ(HookLog::calls.size(), 2u);
}

TEST_F(NamedItemsTest, ALevelFindsItsMasterByNameOrID) {
  const CTumbler at = Tumbler({2});
  CBLevel::Create(root.get(), SCrpID(60), &at, "Section");
  CBLevel source(nullptr);
  // The source needs no owner or position; it only carries the id and the name to search by.
  source.Construct(nullptr, SCrpID(60), nullptr, "SECTION");
  CBLevel byName(nullptr);
  EXPECT_EQ(byName.RetrieveMasterObject(changes.get(), &source, 1), 1);
  EXPECT_EQ(byName.GetOwner(), changes.get());
  EXPECT_EQ(byName.m_tumbler, at);
  EXPECT_EQ(byName.m_id, SCrpID(60));
  EXPECT_STREQ(byName.m_szName, "SECTION");  // by name the item keeps its own
  CBLevel byId(nullptr);
  EXPECT_EQ(byId.RetrieveMasterObject(changes.get(), &source, 0), 1);
  EXPECT_STREQ(byId.m_szName, "Section");
  // No level has id 61, so the search by id returns 0 even though the source's name would still
  // match.
  source.m_id = SCrpID(61);
  CBLevel none(nullptr);
  EXPECT_EQ(none.RetrieveMasterObject(changes.get(), &source, 0), 0);
}

TEST_F(NamedItemsTest, CommitsStampRecordsAndResourcesWithTheCommitsVersion) {
  // Read before the commit, so that the expected number does not depend on what the commit does to
  // the root's own version.
  const uint32_t version = root->GetVersion() + 1;
  CBResource::Create(changes.get(), SCrpID(70), 5, "bitmap", "logo", 1, 0, 0);
  CBRecord record(changes.get());
  record.m_tumbler = Tumbler({7});
  record.m_id = SCrpID(71);
  // Record and resource both start at version 0, so the number found afterwards can only have been
  // stamped by the commit.
  record.m_version = 0;
  record.Add(2);
  CBField field(changes.get());
  field.Construct(changes.get(), SCrpID(72), 2, "Plain", 1, 0);
  field.Add(2);
  CCorpusItem::CommitAllItems(changes.get(), nullptr, root.get(), nullptr, 0);
  // The items are looked up from the root and not from the changes transaction, which shows that
  // the commit moved them there.
  CBResource r(root.get());
  r.m_id = SCrpID(70);
  ASSERT_EQ(r.Retrieve(0), 1);
  EXPECT_EQ(r.m_version, version);
  CBRecord back(root.get());
  back.m_tumbler = Tumbler({7});
  // For a record, argument 1 searches by position, which takes the place of a name.
  ASSERT_EQ(back.Retrieve(1), 1);
  EXPECT_EQ(back.m_version, version);
  CBField f(root.get());
  f.m_id = SCrpID(72);
  EXPECT_EQ(f.Retrieve(0), 1);
}

// Folds the flags and the presence of data into the result, so flags 4 with data give 5 and show
// that both reached the function.
int FakeReconcile(CCorpusItem*, void* data, uint32_t flags, CCorpusItem*) {
  return static_cast<int>(flags) + (data ? 1 : 0);
}

TEST_F(NamedItemsTest, OnlyRecordsAndNamedKindsTakePartInReconciliation) {
  for (uint16_t kind = 0; kind <= 14; ++kind) {
    SCOPED_TRACE(kind);
    ItemPtr item(CCorpusItem::CreateItem(items.get(), kind, changes.get()),
                 &CCorpusItem::DestroyItem);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->IsReconcileNeeded(), kind <= 3 ? 1 : 0);
  }
  CBRecord record(changes.get());
  EXPECT_EQ(record.Reconcile(nullptr, 4, nullptr), 0);
  CBRecord::SetReconcileOp(&FakeReconcile);
  int data = 0;
  EXPECT_EQ(record.Reconcile(&data, 4, nullptr), 5);
  // The operation is set for the whole class, not for one record, so it is taken out again here.
  // Without one, Reconcile returns 0 and does nothing.
  CBRecord::SetReconcileOp(nullptr);
  EXPECT_EQ(record.Reconcile(&data, 4, nullptr), 0);
}

}  // namespace
