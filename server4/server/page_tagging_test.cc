// Tagging and untagging through pages whose view joins several includes:
// a record is tagged once however many includes list it, and untagging it
// takes it out once.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "server4/server/host_testutil.h"
#include "server4/server/levelformat_testutil.h"

namespace {

using Id = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

// Fixture for tagging through a single page. SetUp resolves the entry points by name and commits
// six records, and a test then opens one binder with one page through Open. Counts and Records
// read back what that page reports, so a test can tag by ordinal and compare totals. The fixture
// has room for one binder at a time, so a test that opens several in turn must destroy each and
// null `binder` before the next Open.
class HostPageTagging : public hosttest::ServerHost {
 protected:
  HostPageTagging() : ServerHost("arbor-pagetagging", "tagging.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the code below would go on with a half-built host.
    if (HasFatalFailure()) return;
    createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    addPage = Sym<PFN_SRV_ADDPAGE>("SRV_ADDPAGE");
    getCount = Sym<PFN_SRV_GETCOUNT>("SRV_GETCOUNT");
    getRecordId = Sym<PFN_SRV_GETRECORDID>("SRV_GETRECORDID");
    tagRecord = Sym<PFN_SRV_TAGRECORD>("SRV_TAGRECORD");
    auto createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    auto writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    auto closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    // Six records; "even" in 0, 2, 4, "water" in 0 to 3 (more often in the
    // shorter ones), "low" in 0 and 1.
    const char* texts[] = {"even water low",
                           "water water low",
                           "even water words here",
                           "water and some more",
                           "even",
                           "odd"};
    uint32_t revision = 0;
    tagCRPID place{};
    for (int i = 0; i < 6; ++i) {
      SRVRECORD* record = nullptr;
      uint32_t position = 0;
      // The first record has no predecessor, so it passes null. Each later one passes the id that
      // closeRecord stored for the record before it, which keeps the records in the order of
      // `texts`.
      ASSERT_EQ(createRecord(corpus, nullptr, i ? &place : nullptr, nullptr, &position, &record,
                             &revision, error),
                0)
          << error;
      const std::string text = texts[i];
      ASSERT_EQ(
          writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error), 0)
          << error;
      closeRecord(record, nullptr, &place);
    }
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  }
  void TearDown() override {
    // The binder was created on `corpus`, which belongs to the base class, so it goes before the
    // base teardown. It is null here when the test has already destroyed it.
    if (binder) destroyBinder(binder);
    ServerHost::TearDown();
  }

  // Creates the binder with one page and no callback. The binder is kept in the member so that
  // TearDown reaches it even if the test stops early. A fatal assertion can't be used in a
  // function that returns a value, so a failure is recorded and the caller must check the page for
  // null.
  SRVPAGE* Open(const char* query, const char* description) {
    const char* descriptions[] = {description};
    SRVPAGE* page = nullptr;
    uint32_t revision = 0;
    EXPECT_EQ(
        createBinder(corpus, query, 1, descriptions, nullptr, 0, &page, &binder, &revision, error),
        0)
        << error;
    return page;
  }
  SRVCOUNTS Counts(SRVPAGE* page) {
    SRVCOUNTS counts{};
    // The struct tells the callee its own size, so this must be set before the call.
    counts.size = sizeof counts;
    uint32_t revision = 0;
    EXPECT_EQ(getCount(page, &counts, &revision, error), 0) << error;
    return counts;
  }
  // The distinct records the page lists at ordinals [first, first + count).
  std::set<Id> Records(SRVPAGE* page, uint32_t first, uint32_t count) {
    std::set<Id> out;
    const uint32_t listed = Counts(page).viewRecords;
    // Comparing `n - first` with `count` avoids the sum `first + count`, which could wrap. With 6
    // listed, first 1 and count 6, n runs from 1 to 5.
    for (uint32_t n = first; n < listed && n - first < count; ++n) {
      tagCRPID id{};
      uint32_t revision = 0;
      EXPECT_EQ(getRecordId(page, n, &id, &revision, error), 0) << error;
      // The tuple's ordering lets the set drop repeats: a record listed at two ordinals adds one
      // element, and the set ends up smaller than the range read.
      out.insert({id.part[0], id.part[1], id.part[2], id.part[3]});
    }
    return out;
  }

  SRVBINDER* binder = nullptr;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_ADDPAGE addPage = nullptr;
  PFN_SRV_GETCOUNT getCount = nullptr;
  PFN_SRV_GETRECORDID getRecordId = nullptr;
  PFN_SRV_TAGRECORD tagRecord = nullptr;
};

TEST_F(HostPageTagging, ARecordListedBySeveralIncludesIsCountedOnce) {
  struct Case {
    const char* query;
    const char* description;
  };
  // The includes in a view overlap or can come to overlap as tags change. In the first case the
  // hits are 3 records and the universe is all 6, so a view that joined them without merging would
  // list 9.
  const Case cases[] = {
      {"even", "[include: [hitrecords]][include: [universe]]"},
      {"even", "[include: [hitrecords]][include: [tagged]]"},
      {"water", "[include: [hitrecords]][include: [hitparts]]"},
      {"low", "[include: [hitrecords]][include: [hitrecords]][include: [nottagged]]"},
      {"[rank, 10: [sum: water]]",
       "[sort: [relevance]][include: [hitrecords]][include: [hitparts]]"},
      {"[rank, 10: [sum: water]]", "[sort: [relevance]][include: [hitrecords]][include: [tagged]]"},
      {"[rank, 10: [sum: water]]",
       "[sort: [relevance]][include: [hitrecords]][include: [universe]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.description);
    SRVPAGE* page = Open(c.query, c.description);
    ASSERT_NE(page, nullptr);
    // Read once, before any tagging, and used as the fixed yardstick for the counts below.
    const uint32_t listed = Counts(page).viewRecords;
    // With a single record, untagging the first would already empty the set, and the range from
    // ordinal 1 would cover nothing.
    ASSERT_GT(listed, 1u);
    EXPECT_EQ(Records(page, 0, listed).size(), listed) << "a record listed twice";
    uint32_t revision = 0;
    // Every record, then the first one out, then a second pass over all.
    ASSERT_EQ(tagRecord(page, 1, 0, listed, &revision, error), 0) << error;
    EXPECT_EQ(Counts(page).tagged, listed);
    ASSERT_EQ(tagRecord(page, 0, 0, 1, &revision, error), 0) << error;
    EXPECT_EQ(Counts(page).tagged, listed - 1);
    // Untagging a record that is already out must change nothing: with 6 listed the count goes 6,
    // 5, 5.
    ASSERT_EQ(tagRecord(page, 0, 0, 1, &revision, error), 0) << error;
    EXPECT_EQ(Counts(page).tagged, listed - 1);
    // One record is untagged at this point, so the pass must add just that one: 5 becomes 6, not
    // 11.
    ASSERT_EQ(tagRecord(page, 1, 0, listed, &revision, error), 0) << error;
    EXPECT_EQ(Counts(page).tagged, listed);
    // Starting at 1 with the full count reaches one past the end: with 6 listed it asks for
    // ordinals 1 to 6, though the last is 5. The call must still succeed and leave the first
    // record tagged.
    ASSERT_EQ(tagRecord(page, 0, 1, listed, &revision, error), 0) << error;
    EXPECT_EQ(Counts(page).tagged, 1u);
    // The range mixes one tagged record with untagged ones, so a count that dropped for each
    // record visited would miss 0.
    ASSERT_EQ(tagRecord(page, 0, 0, listed, &revision, error), 0) << error;
    EXPECT_EQ(Counts(page).tagged, 0u);
    destroyBinder(binder);
    // Keeps TearDown from destroying the same binder again. If an assertion ends the test earlier,
    // the pointer is still set and TearDown releases it.
    binder = nullptr;
  }
}

// Headings: One (chapter) over "apple" and "pear", Two (chapter) over
// "apple"; a binder on the query "apple" with a callback.
class HostTocTagging : public hosttest::ServerHost {
 protected:
  HostTocTagging() : ServerHost("arbor-toctagging", "toctagging.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    auto createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    addPage = Sym<PFN_SRV_ADDPAGE>("SRV_ADDPAGE");
    getCount = Sym<PFN_SRV_GETCOUNT>("SRV_GETCOUNT");
    getRecordId = Sym<PFN_SRV_GETRECORDID>("SRV_GETRECORDID");
    tagChildren = Sym<PFN_SRV_TAGCHILDREN>("SRV_TAGCHILDREN");
    auto createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    auto writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    auto closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    hosttest::LevelFormat format("Arial");
    tagCRPID chapter{};
    uint16_t depth = 0;
    uint32_t revision = 0;
    ASSERT_EQ(Sym<PFN_SRV_ADDLEVEL>("SRV_ADDLEVEL")(corpus, "Chapter", "Root", &format.style,
                                                    &format.para, &format.chara, 0, &chapter,
                                                    &depth, &revision, error),
              0)
        << error;
    struct Row {
      const char* text;
      bool heading;
    };
    // A hex escape takes in as many hex digits as follow it, so a heading starting with A to F
    // needs its literal split after \x07. "O" and "T" are not hex digits and end the escape.
    const Row rows[] = {{"\x07One\x07", true},
                        {"apple", false},
                        {"pear", false},
                        {"\x07Two\x07", true},
                        {"apple", false}};
    tagCRPID place{};
    for (const Row& row : rows) {
      SRVRECORD* record = nullptr;
      uint32_t position = 0;
      // A zero first part means that no record has been closed yet, so the first row is created
      // without a predecessor.
      ASSERT_EQ(createRecord(corpus, nullptr, place.part[0] ? &place : nullptr, nullptr, &position,
                             &record, &revision, error),
                0)
          << error;
      const std::string text = row.text;
      ASSERT_EQ(
          writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error), 0)
          << error;
      // The level is given when the record is closed: headings pass the id that SRV_ADDLEVEL
      // filled in, other rows a zeroed one.
      tagCRPID level = row.heading ? chapter : tagCRPID{};
      closeRecord(record, &level, &place);
    }
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
    // The binder starts without pages; tests add them through Page. `this` is the callback's data,
    // so the fixture must outlive the binder, which TearDown sees to.
    ASSERT_EQ(createBinder(corpus, "apple", 0, nullptr, &PageProc, reinterpret_cast<intptr_t>(this),
                           nullptr, &binder, &revision, error),
              0)
        << error;
  }
  void TearDown() override {
    if (binder) destroyBinder(binder);
    ServerHost::TearDown();
  }
  static void PageProc(intptr_t data, SRVPAGE* page, uint32_t code, uint32_t position,
                       uint32_t count) {
    reinterpret_cast<HostTocTagging*>(data)->notices.push_back({page, code, position, count});
  }
  SRVPAGE* Page(const char* description) {
    SRVPAGE* page = nullptr;
    uint32_t revision = 0;
    EXPECT_EQ(addPage(binder, description, &page, &revision, error), 0) << error;
    return page;
  }
  // Unlike a set, the vector keeps order and repeats, since the notices speak in positions.
  std::vector<Id> Ids(SRVPAGE* page) {
    SRVCOUNTS counts{};
    counts.size = sizeof counts;
    uint32_t revision = 0;
    EXPECT_EQ(getCount(page, &counts, &revision, error), 0) << error;
    std::vector<Id> out;
    for (uint32_t n = 0; n < counts.viewRecords; ++n) {
      tagCRPID id{};
      EXPECT_EQ(getRecordId(page, n, &id, &revision, error), 0) << error;
      out.push_back({id.part[0], id.part[1], id.part[2], id.part[3]});
    }
    return out;
  }

  SRVBINDER* binder = nullptr;
  std::vector<hosttest::Notice> notices;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_ADDPAGE addPage = nullptr;
  PFN_SRV_GETCOUNT getCount = nullptr;
  PFN_SRV_GETRECORDID getRecordId = nullptr;
  PFN_SRV_TAGCHILDREN tagChildren = nullptr;
};

// A host keeps its copy of a page's list by the notices; after each tag
// and untag of a heading range the copy must match the page, also where
// another include of the page lists records of the range too, or the
// heading itself.
TEST_F(HostTocTagging, TheNoticesOfATocTaggedPageMatchWhatItLists) {
  SRVPAGE* toc = Page("[include: [toc, 1]]");
  const char* descriptions[] = {"[include: [toctagged]]",
                                "[include: [toctagged]][include: [hitrecords]]",
                                "[include: [hitrecords]][include: [toctagged]]",
                                // The heading itself stays, listed by the other include.
                                "[include: [toctagged]][include: [toc, 1]]"};
  std::vector<SRVPAGE*> pages;
  for (const char* d : descriptions) pages.push_back(Page(d));
  struct Step {
    uint32_t heading;  // ordinal in the table of contents
    uint16_t tag;
  };
  // Ordinal 0 is One and 1 is Two. The fourth step tags One while Two is still tagged, so records
  // arrive ahead of ones already listed, and the fifth takes them away again from in front.
  const Step steps[] = {{0, 1}, {0, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}};
  for (size_t s = 0; s < std::size(steps); ++s) {
    std::vector<std::vector<Id>> before;
    // The starting copy is read from the page at each step, so a mismatch in one step doesn't
    // spoil the next.
    for (SRVPAGE* page : pages) before.push_back(Ids(page));
    notices.clear();
    uint32_t revision = 0;
    ASSERT_EQ(tagChildren(toc, steps[s].heading, steps[s].tag, &revision, error), 0) << error;
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(s) + ", " + descriptions[i]);
      const std::vector<Id> after = Ids(pages[i]);
      std::vector<Id> copy = before[i];
      bool reread = false;
      for (const hosttest::Notice& n : notices) {
        if (n.page != pages[i]) continue;
        // These notices tell the host to read the list again, so the replayed copy is not compared
        // for this page and step.
        if (n.code == 2 || (n.code == 3 && n.count == 0xffffffffu)) {
          reread = true;
        } else if (n.code == 1) {
          // Erasing past the end would be undefined, so the range is checked first. With 5 in the
          // copy, position 3 and count 2 just fits.
          ASSERT_LE(n.position + n.count, copy.size()) << n;
          copy.erase(copy.begin() + n.position, copy.begin() + n.position + n.count);
        } else if (n.code == 0) {
          ASSERT_LE(n.position, copy.size()) << n;
          ASSERT_LE(n.position + n.count, after.size()) << n;
          // A notice carries no ids, so they are taken from the final list at the same positions.
          // This holds if inserted records already stand at their final ordinals: going from {A}
          // to {X, A, Y}, inserts at 0 and then 2 work, while an insert at 1 before the one at 0
          // would copy A twice.
          copy.insert(copy.begin() + n.position, after.begin() + n.position,
                      after.begin() + n.position + n.count);
        }
      }
      if (!reread) {
        EXPECT_EQ(copy, after);
      }
    }
  }
}

}  // namespace
