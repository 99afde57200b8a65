// Listers: comparison codes, the wildcard match, term listings that stop
// at the end of their range, names listed with their capitals and filters.
#include "server3/storage/listers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server3/storage/memtransaction.h"
#include "server3/storage/v3test.h"

namespace v3 {
namespace {

TEST(Listers, ComparisonCodesPickTheirRange) {
  // Which of the values 5, 10, 15 each code lists against the wanted 10
  // (g = sign of wanted less item): 0 listed, else the answer.
  const struct {
    // 128 is none of the named codes, so its row checks that g comes back unchanged.
    uint16_t code;
    int32_t below, equal, above;  // answers for the items 5, 10, 15
  } kCases[] = {
      {kCompLess, 0, -1, -1},
      {kCompAtMost, 0, 0, -1},
      {kCompNotEqual, 0, BTreeLister::kListSkip, 0},
      {kCompGreater, 1, BTreeLister::kListSkip, 0},
      {kCompAtLeast, 1, 0, 0},
      {128, 1, 0, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    // The item 5 lies below the wanted 10, so its g is +1, not -1. Swapping this line with the one
    // for `above` would test every range mirrored.
    EXPECT_EQ(MapComparison(c.code, 1), c.below);
    EXPECT_EQ(MapComparison(c.code, 0), c.equal);
    EXPECT_EQ(MapComparison(c.code, -1), c.above);
  }
}

TEST(Listers, WildcardsMatchWithoutRegardToCase) {
  // The rows cover a star that takes nothing ("a*b" on "ab"), one that must grow past a first
  // match ("a*b*c" on "axxbyyc"), and leftovers on either side: "abc" on "ab" has pattern to
  // spare, "ab" on "abc" has text.
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } kCases[] = {{"c?t", "CAT", true},    {"*", "", true},
                {"*", "anything", true}, {"a*b*c", "axxbyyc", true},
                {"a*b", "ab", true},     {"a*b", "abba", false},
                {"abc", "ab", false},    {"ab", "abc", false},
                {"*a*", "banana", true}, {"", "", true},
                {"?", "", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    // Only zero counts as a match; a mismatch comes back as kListSkip, so the result cannot be
    // read as a truth value.
    EXPECT_EQ(PlainWildcardMatch(c.pattern, c.text, PlainCase()) == 0, c.match);
  }
}

// Gives each test one store with a transaction already started, reached through the same Stores
// list that commonList takes for a whole stack.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    t.startSub();
    // The list holds a plain pointer and does not own the store; `t` lives as long as the fixture.
    stores = {&t};
  }
  // Declaration order matters: `started` is built from `folder`, and `t` comes after both, so it
  // is destroyed before them.
  v3test::ScratchFolder folder;
  v3test::Started started{folder};
  MemTransaction t;
  Stores stores;
};

TEST_F(Listing, NumberTermsUpToAValueStopAtTheFirstLarger) {
  // The same values go in under two fields, so that one listing can end inside its field and the
  // other at the end of the tree.
  for (int32_t field : {1, 2})
    for (int32_t v : {-3, 4, 10, 11, 20}) {
      BLongTerm term;
      term.field(0).number = field;
      term.field(1).number = v;
      term.add(&t);
    }
  BValueTermLister lister;
  std::vector<std::string> seen;
  // Lists field 1 by its whole numbers up to 10; the 0 after it is the decimal value, unused here.
  // The rendering halves with truncation toward zero, which is why -3 shows as -1.
  lister.Construct(
      1, false, kCompAtMost, 10, 0,
      [](const TreeItem& i) { return std::to_string(i.field(1).number / 2); },
      [&](const std::string& r, int32_t) {
        seen.push_back(r);
        return 0;
      });
  BLongTerm start;
  start.field(0).number = 1;
  int16_t skip = 0;
  // The -1 comes from the item 11: the sign of 10 - 11 is -1, and kCompAtMost keeps it as the end
  // of the range.
  EXPECT_EQ(commonList(stores, start, lister, &skip, true), -1);
  // -3 renders as -1; 4 as 2; 10 and 11 would both be 5, but 11 is past
  // the range.
  EXPECT_EQ(seen, (std::vector<std::string>{"-1", "2", "5"}));
  // Code 0 lists the whole field; equal renderings in a row pass once.
  seen.clear();
  // Constructing the same lister again also forgets the last rendering, so the second listing
  // starts fresh.
  lister.Construct(
      2, false, 0, 0, 0, [](const TreeItem& i) { return std::to_string(i.field(1).number / 2); },
      [&](const std::string& r, int32_t) {
        seen.push_back(r);
        return 0;
      });
  BLongTerm second;
  second.field(0).number = 2;
  // Nothing sorts after field 2, so the cursor runs out and the answer is 0, not the -1 of a range
  // that was left.
  EXPECT_EQ(commonList(stores, second, lister, &skip, true), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"-1", "2", "5", "10"}));
}

TEST_F(Listing, TextTermsMatchingAPatternEndWhereTheirPrefixEnds) {
  for (const char* w : {"bat", "cab", "cart", "cat", "dog"}) {
    BTextTerm term;
    term.field(0).number = 4;
    term.field(1).text = w;
    term.add(&t);
  }
  // For "ca*", "bat" lies before the prefix and is walked past, and "dog" lies after it and ends
  // the listing. For "c?t", "cab" and "cart" share the prefix "c" without matching, so they are
  // passed and "cat" is still reached.
  const struct {
    const char* pattern;
    std::vector<std::string> listed;
  } kCases[] = {{"ca*", {"cab", "cart", "cat"}},
                {"c?t", {"cat"}},
                {"cat", {"cat"}},
                {"*", {"bat", "cab", "cart", "cat", "dog"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    BTextTermLister lister;
    std::vector<std::string> seen;
    // Comparison code 0 leaves the difference as it is, so only matches give 0 and are listed.
    lister.Construct(ListLanguage{}, 4, 0, c.pattern, [&](const std::string& term, int32_t) {
      seen.push_back(term);
      return 0;
    });
    BTextTerm start;
    start.field(0).number = 4;
    int16_t skip = 0;
    // The answer is not compared because it depends on the pattern: "ca*" leaves its range at
    // "dog", while "*" reaches the end of the tree.
    commonList(stores, start, lister, &skip, true);
    EXPECT_EQ(seen, c.listed);
  }
}

TEST_F(Listing, NamesComeWithTheirCapitalsAndFiltersApply) {
  const struct {
    const char* name;
    uint16_t type;
  } kFields[] = {{"Author", 1}, {"Date", 4}, {"Title", 1}};
  int32_t id = 1;
  for (const auto& f : kFields) {
    BField field;
    // The lister hands the kind on less 2, so this 2 is expected back as 0 below.
    field.field(0).number = 2;  // kind word
    field.name.setName(f.name);
    field.field(3).number = id++;
    field.field(5).number = f.type;
    field.add(&t);
  }
  struct Seen {
    std::string name;
    int32_t kind, id;
    // EXPECT_EQ on the vectors compares their elements, which needs this operator.
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  auto collect = [&](const std::string& n, int32_t kind, int32_t i, int32_t) {
    seen.push_back({n, kind, i});
    return 0;
  };
  BNameLister all;
  // The id of 0 sets no kind, so fields of every kind word qualify and the pattern alone decides.
  all.Construct(BNameLister::kField, ListLanguage{}, 0, "*", 0, collect);
  BField start;
  int16_t skip = 0;
  commonList(stores, start, all, &skip, true);
  EXPECT_EQ(seen, (std::vector<Seen>{{"Author", 0, 1}, {"Date", 0, 2}, {"Title", 0, 3}}));
  seen.clear();
  // The listing decodes into its item: each one starts from a new one.
  BNameLister texts;
  // The last argument is the type filter: 1 keeps Author and Title and passes Date, whose type is
  // 4.
  texts.Construct(BNameLister::kField, ListLanguage{}, 0, "*", 0, collect, 1);
  BField start2;
  commonList(stores, start2, texts, &skip, true);
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  BNameLister pattern;
  // The lower-case pattern finds "Title" because the match ignores case. With no id set, Author
  // and Date are passed, not treated as outside the range.
  pattern.Construct(BNameLister::kField, ListLanguage{}, 0, "t*", 0, collect);
  BField start3;
  commonList(stores, start3, pattern, &skip, true);
  EXPECT_EQ(seen, (std::vector<Seen>{{"Title", 0, 3}}));
}

TEST_F(Listing, UsersAndGroupsAreListedByTheirMasks) {
  // The kind word sorts first, so Admins with kind 1 is expected after both users although it is
  // added first. "ann" comes before "Bob" because capitals do not count in the order; by plain
  // bytes 'B' would precede 'a'.
  const struct {
    const char* name;
    uint16_t kind;
    uint32_t first, third;
  } kUsers[] = {{"Admins", 1, 0x1, 0x4}, {"ann", 0, 0x2, 0x0}, {"Bob", 0, 0x1, 0x4}};
  for (const auto& u : kUsers) {
    BSecurity s;
    s.field(0).number = u.kind;
    s.name.setName(u.name);
    s.field(4).number = u.first;
    s.field(6).number = u.third;
    s.add(&t);
  }
  // The mask 0x1 in mode 0 is held against the first mask, where ann has 0x2 and shares no bit.
  // The mask 0x4 in mode 1 is held against the third, where ann has 0.
  const struct {
    uint32_t mask;
    uint16_t mode;
    std::vector<std::string> listed;
  } kCases[] = {{0xFFFFFFFFu, 0, {"ann", "Bob", "Admins"}},
                {0x1, 0, {"Bob", "Admins"}},
                {0x4, 1, {"Bob", "Admins"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mask);
    std::vector<std::string> seen;
    BNameLister lister;
    // The type filter is written out as 0 only to reach the mask and mode behind it; it has no
    // effect on this kind of listing.
    lister.Construct(
        BNameLister::kSecurity, ListLanguage{}, 0, "*", 0,
        [&](const std::string& n, int32_t, int32_t, int32_t) {
          seen.push_back(n);
          return 0;
        },
        0, c.mask, c.mode);
    BSecurity start;
    int16_t skip = 0;
    commonList(stores, start, lister, &skip, true);
    EXPECT_EQ(seen, c.listed);
  }
}

}  // namespace
}  // namespace v3
