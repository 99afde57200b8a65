// SRV_ITERATE over the periphery corpus: the names of each item type in
// the engine's order, the flags that mark the ends, a caller that stops,
// and the refusals.
#include "server3/service/periphery_testutil.h"

namespace periphery {
namespace {

// The defaulted comparison covers the flags too, so comparing whole lists checks names and marks
// at once.
struct Named {
  std::string name;
  uint16_t flags;
  bool operator==(const Named&) const = default;
};
// Lets a failed expectation print an item as "Footer/4" and not as raw bytes.
std::ostream& operator<<(std::ostream& out, const Named& n) {
  return out << n.name << "/" << n.flags;
}

struct Collector {
  std::vector<Named> got;
  // Far above the length of the lists used here, so a default Collector never stops a walk.
  size_t stopAfter = 1000;
};

int16_t Collect(intptr_t data, uint16_t flags, const char* name) {
  auto* c = reinterpret_cast<Collector*>(data);
  // Stored before the limit is tested, so the name that reaches the limit is kept: with stopAfter
  // 2 the first call returns 1, the second returns 0, and both names are in the list.
  c->got.push_back({name, flags});
  return c->got.size() < c->stopAfter ? 1 : 0;
}

class Iterate : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    Bind(&iterate, "SRV_ITERATE");
    corpus = OpenPeriphery();
    // A fatal failure in SetUp keeps the test body from running with a null corpus.
    ASSERT_NE(corpus, nullptr);
  }
  // The defaults ask for a forward walk from an empty start with count 0, so no item is passed
  // over as the start name.
  uint16_t Run(uint16_t type, const char* qualifier, const char* pattern, Collector& c,
               uint16_t direction = 1, const char* start = "", int16_t count = 0) {
    uint32_t revision = 0;
    return iterate(corpus, type, qualifier, pattern, start, count, direction, Collect,
                   reinterpret_cast<intptr_t>(&c), &revision, error);
  }
  static std::vector<std::string> Names(const Collector& c) {
    std::vector<std::string> out;
    for (const Named& n : c.got) out.push_back(n.name);
    return out;
  }
  PFN_SRV3_ITERATE iterate = nullptr;
  HSRV3CORPUS corpus = nullptr;
};

TEST_F(Iterate, EachItemTypeListsItsNamesWithTheEndsMarked) {
  // Names stand in the order of a forward walk. The field terms 7, 42, 700 show that the engine's
  // order is not plain string order, which would put 42 first.
  const struct {
    uint16_t type;
    const char* qualifier;
    std::vector<std::string> names;
  } cases[] = {
      {SRV3_ITER_FIELDS, nullptr, {"Summary", "Year"}},
      {SRV3_ITER_HIGHLIGHTERS, nullptr, {"Marker"}},
      {SRV3_ITER_GROUPS, nullptr, {"Archive", "Editors"}},
      {SRV3_ITER_CHARSTYLES2, nullptr, {"Emphasis"}},
      {SRV3_ITER_CHARSTYLES, nullptr, {"Quote"}},
      {SRV3_ITER_PARASTYLES, nullptr, {"Normal", "Short"}},
      {SRV3_ITER_ITEMS8, nullptr, {"Reading mark"}},
      {SRV3_ITER_ITEMS9, nullptr, {"Chapter end"}},
      {SRV3_ITER_OBJECTS, "Page Layout", {"Empty", "Footer", "Header", "Style"}},
      {SRV3_ITER_OBJECTS, "Photograph", {"Harbour"}},
      {SRV3_ITER_FIELDTERMS, "Summary", {"7", "42", "700"}},
      {SRV3_ITER_TEXTTERMS, nullptr, {"cat", "hat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << (c.qualifier ? c.qualifier : ""));
    for (uint16_t direction : {1, 0}) {
      Collector got;
      ASSERT_EQ(Run(c.type, c.qualifier, "*", got, direction), 0) << error;
      std::vector<std::string> expected = c.names;
      // A backward walk has to give the same names in exact reverse.
      if (!direction) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(Names(got), expected);
      ASSERT_FALSE(got.got.empty());
      // A forward walk starts at the low end (2) and ends at the high end
      // (4); a backward walk the other way round.
      const uint16_t firstEnd = direction ? 2 : 4, lastEnd = direction ? 4 : 2;
      EXPECT_TRUE(got.got.front().flags & firstEnd) << got.got.front();
      EXPECT_TRUE(got.got.back().flags & lastEnd) << got.got.back();
      // Mask 6 covers the two end bits and leaves out bit 1, the first index, which is not an end.
      // For lists of one or two names the loop has nothing to check.
      for (size_t i = 1; i + 1 < got.got.size(); ++i)
        EXPECT_EQ(got.got[i].flags & 6, 0) << got.got[i];
    }
  }
}

TEST_F(Iterate, ACallerThatStopsGetsNoFurtherNameAndAMissIsAnError) {
  Collector once;
  // "Empty" is handed on when "Footer" arrives. The caller stops there, so "Footer" is held but
  // must never be seen.
  once.stopAfter = 1;
  ASSERT_EQ(Run(SRV3_ITER_OBJECTS, "Page Layout", "*", once), 0) << error;
  EXPECT_EQ(Names(once), std::vector<std::string>{"Empty"})
      << "the name held back is not handed out";
  Collector twice;
  twice.stopAfter = 2;
  ASSERT_EQ(Run(SRV3_ITER_OBJECTS, "Page Layout", "*", twice), 0) << error;
  EXPECT_EQ(Names(twice), (std::vector<std::string>{"Empty", "Footer"}));
  EXPECT_EQ(twice.got.back().flags & 4, 0) << "a stopped walk marks no end";

  Collector prefix;
  // The pattern fits one of the four names, which makes that name the first and the last of its
  // walk.
  ASSERT_EQ(Run(SRV3_ITER_OBJECTS, "Page Layout", "?oo*", prefix), 0) << error;
  EXPECT_EQ(Names(prefix), std::vector<std::string>{"Footer"});
  EXPECT_EQ(prefix.got[0].flags & 6, 6) << "the only name is both ends";

  // Levels take a separate path with an empty test of their own, so they are listed here beside
  // types that use the common path.
  for (const auto& [type, qualifier, pattern] :
       std::vector<std::tuple<uint16_t, const char*, const char*>>{
           {SRV3_ITER_FIELDS, nullptr, "zz*"},
           {SRV3_ITER_LEVELS, nullptr, "zz*"},
           {SRV3_ITER_ITEMS9, nullptr, "x"}}) {
    SCOPED_TRACE(type);
    Collector none;
    EXPECT_EQ(Run(type, qualifier, pattern, none), 2);
    EXPECT_TRUE(Says("Nothing was found")) << error;
    EXPECT_TRUE(none.got.empty());
  }
}

TEST_F(Iterate, LevelsAreCollectedFirstAndHandedOutInTheEnginesOrder) {
  Collector forward;
  ASSERT_EQ(Run(SRV3_ITER_LEVELS, nullptr, "*", forward), 0) << error;
  // Three levels are expected, but just two are checked by name; the order is pinned by comparing
  // later walks with this one.
  ASSERT_EQ(forward.got.size(), 3u);
  std::vector<std::string> names = Names(forward);
  EXPECT_NE(std::find(names.begin(), names.end(), "Chapter"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Section"), names.end());
  EXPECT_TRUE(forward.got.front().flags & 2) << forward.got.front();
  Collector stopped;
  // All levels have been collected by the time the caller stops, so this checks that handing out
  // stops as well. The two names must be the first two of the full walk.
  stopped.stopAfter = 2;
  ASSERT_EQ(Run(SRV3_ITER_LEVELS, nullptr, "*", stopped), 0) << error;
  EXPECT_EQ(Names(stopped), std::vector<std::string>(names.begin(), names.begin() + 2));
  Collector chapter;
  ASSERT_EQ(Run(SRV3_ITER_LEVELS, nullptr, "Ch*", chapter), 0) << error;
  EXPECT_EQ(Names(chapter), std::vector<std::string>{"Chapter"});
}

TEST_F(Iterate, PropertiesOfTheCorpusAndOfAnObject) {
  const std::vector<Named> corpusProperties = {{"ABS", 3}, {"ATH", 0}, {"CMM", 0}, {"QRY", 0},
                                               {"SBJ", 0}, {"TPG", 0}, {"TTL", 4}};
  Collector all;
  // The qualifier is a kind followed by a four-part id; kind 0 lists the corpus's own properties.
  ASSERT_EQ(Run(SRV3_ITER_PROPERTIES, "0 0:0:0:0", nullptr, all), 0) << error;
  EXPECT_EQ(all.got, corpusProperties);
  Collector two;
  two.stopAfter = 2;
  ASSERT_EQ(Run(SRV3_ITER_PROPERTIES, "0 0:0:0:0", nullptr, two), 0) << error;
  EXPECT_EQ(two.got, std::vector<Named>(corpusProperties.begin(), corpusProperties.begin() + 2));
  Collector object;
  // Kind 1 asks for an object, which has a single property, marked 1 + 2 + 4 = 7.
  ASSERT_EQ(Run(SRV3_ITER_PROPERTIES, "1 7:0:0:0", nullptr, object), 0) << error;
  EXPECT_EQ(object.got, (std::vector<Named>{{"HND", 7}}));
  // The first qualifier parses in full but has an unknown kind; the others do not yield the five
  // values needed. Each ends in the same "nothing found" code.
  for (const char* qualifier : std::vector<const char*>{"2 0:0:0:0", "0", "", nullptr}) {
    Collector none;
    EXPECT_EQ(Run(SRV3_ITER_PROPERTIES, qualifier, nullptr, none), 2)
        << (qualifier ? qualifier : "(null)");
    EXPECT_TRUE(none.got.empty());
  }
}

TEST_F(Iterate, UnknownAndRefusedItemTypes) {
  Collector c;
  EXPECT_EQ(Run(0x1006, nullptr, "*", c), 6);
  EXPECT_TRUE(Says("not available in the version-3 server")) << error;
  // The values lie just outside the two known ranges: 0 and 10 around 1 to 9, 0x1000 and 0x1008
  // around 0x1001 to 0x1007, plus the largest 16-bit value.
  for (uint16_t type : {0, 10, 0x1000, 0x1008, 0xFFFF}) {
    EXPECT_EQ(Run(type, nullptr, "*", c), 1) << type;
    EXPECT_TRUE(Says("item type not known")) << error;
  }
  // These three fail while the qualifier is being resolved, before a list starts, so the code is 5
  // and not the 2 of an empty list.
  EXPECT_EQ(Run(SRV3_ITER_FIELDTERMS, "Nowhere", "*", c), 5) << "the field's lookup fails";
  EXPECT_EQ(Run(SRV3_ITER_OBJECTS, "Sculpture", "*", c), 5) << "no such class";
  EXPECT_EQ(Run(SRV3_ITER_REFERENCES, "Nowhere", "*", c), 5) << "no such level";
  // One collector served every call above, so an empty list shows that none of them reached the
  // callback.
  EXPECT_TRUE(c.got.empty());
  // The address of a local is a handle the library never gave out, so it must be refused with code
  // 1.
  int stranger = 0;
  EXPECT_EQ(iterate(reinterpret_cast<HSRV3CORPUS>(&stranger), SRV3_ITER_FIELDS, nullptr, "*", "", 0,
                    1, Collect, reinterpret_cast<intptr_t>(&c), nullptr, error),
            1);
}

}  // namespace
}  // namespace periphery

namespace periphery {
namespace {

class Find : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    Bind(&find, "SRV_FIND");
    Bind(&createBinder, "SRV_CREATEBINDER");
    Bind(&destroyBinder, "SRV_DESTROYBINDER");
    corpus = OpenPeriphery();
    ASSERT_NE(corpus, nullptr);
    // An array whose single entry is null, matching the count of 1 passed with it.
    const char* descriptions[] = {nullptr};
    ASSERT_EQ(
        createBinder(corpus, "cat", 1, descriptions, nullptr, 0, &page, &binder, nullptr, error), 0)
        << error;
  }
  void TearDown() override {
    // The binder goes before the host is torn down, while the library function can still be
    // called. TearDown also runs after a failed SetUp, when either pointer may still be null.
    if (destroyBinder && binder) destroyBinder(binder);
    Host::TearDown();
  }
  PFN_SRV3_FIND find = nullptr;
  PFN_SRV3_CREATEBINDER createBinder = nullptr;
  PFN_SRV3_DESTROYBINDER destroyBinder = nullptr;
  HSRV3CORPUS corpus = nullptr;
  HSRV3BINDER binder = nullptr;
  HSRV3PAGE page = nullptr;
};

TEST_F(Find, DestinationsAndBookmarksFindTheirRecordInTheView) {
  // The default page shows every record: [1] [1 1] [1 2] [2] [2 1] [3] [4].
  const struct {
    // Positions count from 0 in the view listed above, so 5 is record [3] and 6 is record [4].
    uint16_t type;
    uint32_t number;
    uint32_t position;
  } hits[] = {
      {9, 12, 5},
      {8, 34, 5},
      {8, 0xFFFE, 6},   // the low 16 bits, signed: "-2"
      {9, 0x1000C, 5},  // only the low 16 bits count
  };
  for (const auto& h : hits) {
    SCOPED_TRACE(testing::Message() << h.type << " " << h.number);
    const tagCRPID id{{h.number, 0, 0, 0}};
    // Starting at 99 shows that the call wrote the outputs, since 0 is the expected outcome.
    uint32_t position = 99, revision = 0;
    uint16_t outcome = 99;
    ASSERT_EQ(find(page, h.type, &id, &position, &outcome, &revision, error), 0) << error;
    EXPECT_EQ(position, h.position);
    EXPECT_EQ(outcome, 0);
  }
}

TEST_F(Find, ANumberNoRecordCarriesIsAMiss) {
  // Type 7 is there because every type but 9 is looked up as a bookmark, and the message has to
  // say so.
  const struct {
    uint16_t type;
    uint32_t number;
    const char* text;
  } misses[] = {
      {9, 99, "There is no destination with the id 99.0.0.0."},
      {8, 12, "There is no bookmark with the id 12.0.0.0."},  // 12 is a destination
      {7, 35, "There is no bookmark with the id 35.0.0.0."},
  };
  for (const auto& m : misses) {
    SCOPED_TRACE(m.number);
    const tagCRPID id{{m.number, 0, 0, 0}};
    uint32_t position = 0;
    uint16_t outcome = 0;
    EXPECT_EQ(find(page, m.type, &id, &position, &outcome, nullptr, error), 5);
    EXPECT_TRUE(Says(m.text)) << error;
  }
  // As with a corpus, a page handle the library never issued gives code 1, and the null outputs
  // are accepted.
  int stranger = 0;
  const tagCRPID id{{12, 0, 0, 0}};
  EXPECT_EQ(find(reinterpret_cast<HSRV3PAGE>(&stranger), 9, &id, nullptr, nullptr, nullptr, error),
            1);
}

}  // namespace
}  // namespace periphery
