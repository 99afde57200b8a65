// Binders, pages, page records, navigation and the query driver as a host
// sees them: the library is copied into a folder of the test's own with
// the English language library and loaded with dlopen; the corpus is
// written by the fixture writer.
//
// The corpus: chapters [1] Alpha, [2] Beta and [3] Gamma, sections [1 1],
// [1 2] and [2 1]; in the record text "cat" is in [1 1] and [2 1], "dog" in
// [1 2], "fish" in [1] and [2 1].
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absrv3sb.h"
#include "platform/testing/loaded.h"
#include "server3/fixture/minimal.h"
#include "server3/service/host_testutil.h"
#include "shared/sif/sif_testutil.h"

namespace fs = std::filesystem;

namespace {

using v3fixture::Content;
using v3fixture::RecordOptions;
using Tumbler = std::vector<uint32_t>;

// The level ids Sample gives its chapters and sections. The tests also meet them as partition ids
// and as the level named for a parent.
constexpr uint32_t kChapter = 101;
constexpr uint32_t kSection = 102;

// The record id of a position: each level + 1 as a compressed number, then
// a 0 byte (levels below 127 here).
tagCRPID IdOf(const Tumbler& t) {
  tagCRPID id{};
  auto* bytes = reinterpret_cast<uint8_t*>(&id);
  size_t i = 0;
  // [2 1] becomes the bytes 3, 2, 0. Adding one keeps a level of 0 apart from the closing 0 byte.
  // The id has 16 bytes, so at most 15 levels fit.
  for (uint32_t v : t) bytes[i++] = static_cast<uint8_t>(v + 1);
  bytes[i] = 0;
  return id;
}

// Turns an id back into text for comparison: the bytes 3, 2, 0 give "2.1". It stops at the first 0
// byte or after 16 bytes, and an id that starts with 0 gives an empty name.
std::string Name(const tagCRPID& id) {
  const auto* b = reinterpret_cast<const uint8_t*>(&id);
  std::string s;
  for (size_t i = 0; i < 16 && b[i]; ++i) s += (s.empty() ? "" : ".") + std::to_string(b[i] - 1);
  return s;
}

// The terms and headings are listed by hand beside the record texts. A changed text needs its term
// list changed too, since the queries are expected to find exactly the records listed there.
std::unique_ptr<v3fixture::FixtureCorpus> Sample() {
  auto c = v3fixture::MinimalCorpus(16);
  c->AddLevel({2}, kChapter, "Chapter");
  c->AddLevel({3}, kSection, "Section");
  auto at = [](uint32_t level) {
    RecordOptions o;
    o.level = level;
    return o;
  };
  c->AddRecordContent({1}, Content().Heading("Alpha").Text("fish first").End(), at(kChapter));
  c->AddRecordContent({1, 1}, Content().Heading("One").Text("a cat here").End(), at(kSection));
  c->AddRecordContent({1, 2}, Content().Heading("Two").Text("a dog there").End(), at(kSection));
  c->AddRecordContent({2}, Content().Heading("Beta").Text("nothing").End(), at(kChapter));
  c->AddRecordContent({2, 1}, Content().Heading("Three").Text("cat and fish").End(), at(kSection));
  c->AddRecordContent({3}, Content().Heading("Gamma").Text("last").End(), at(kChapter));
  const uint32_t text = v3fixture::kTextFieldId;
  // "cat" and "fish" share only [2 1]. That makes their union three records, [1], [1 1] and [2 1],
  // and their intersection one, which several tests count on.
  c->AddTextTerm(text, "cat", {{1, 1}, {2, 1}});
  c->AddTextTerm(text, "dog", {{1, 2}});
  c->AddTextTerm(text, "fish", {{1}, {2, 1}});
  c->AddHeading(kChapter, "alpha", {{1}});
  c->AddHeading(kChapter, "beta", {{2}});
  c->AddHeading(kChapter, "gamma", {{3}});
  return c;
}

// What a page callback reported. The callback's last two numbers are not kept.
struct PageEvent {
  HSRV3PAGE page;
  int32_t code;
};

// Each test gets a freshly written corpus, opened in the fixture's session, and the entry points
// looked up by name in the loaded library. Make, View and Read wrap the calls that most tests
// need; `events` gathers the page callbacks of the binders that Make creates.
class Binders : public v3host::Host {
 public:
  Binders() : Host("arbor-v3bnd") {}
  void SetUp() override {
    // A fatal failure inside the base SetUp only leaves that function. The macro makes this one
    // return too, so no entry point is looked up without a library.
    ASSERT_NO_FATAL_FAILURE(Host::SetUp());
    Bind("SRV_CREATEBINDER", createBinder);
    Bind("SRV_DESTROYBINDER", destroyBinder);
    Bind("SRV_CHANGEPAGE", changePage);
    Bind("SRV_ADDPAGE", addPage);
    Bind("SRV_REMOVEPAGE", removePage);
    Bind("SRV_GETPAGEDESCRIPTION", description);
    Bind("SRV_CHANGEQUERY", changeQuery);
    Bind("SRV_READPAGERECORDS", read);
    Bind("SRV_GETCOUNT", count);
    Bind("SRV_GETRECORDID", recordId);
    Bind("SRV_TAGRECORD", tag);
    const std::string path = m_dir + "/B.CRP";
    Sample()->Write(path);
    ASSERT_EQ(open(session, path.c_str(), nullptr, 0, nullptr, 0, nullptr, &corpus, nullptr, error),
              0)
        << error;
  }
  // Takes the function pointer by reference so that one template serves every entry point type.
  // The null check names the entry that could not be found.
  template <typename F>
  void Bind(const char* name, F& f) {
    m_lib->Bind(&f, name);
    ASSERT_NE(f, nullptr) << name;
  }

  // `data` is the fixture itself, which Make passes as client data.
  static void OnPage(intptr_t data, HSRV3PAGE page, int32_t code, int32_t, int32_t) {
    reinterpret_cast<Binders*>(data)->events.push_back({page, code});
  }
  // A binder with one page per description.
  HSRV3BINDER Make(const char* query, std::vector<const char*> descriptions,
                   std::vector<HSRV3PAGE>* pages) {
    // The server writes one handle per description straight into the vector's storage, so it must
    // have its full size before the call.
    pages->assign(descriptions.size(), nullptr);
    HSRV3BINDER binder = nullptr;
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. Callers see a null binder when the creation failed.
    EXPECT_EQ(createBinder(corpus, query, static_cast<uint16_t>(descriptions.size()),
                           descriptions.data(), &OnPage, reinterpret_cast<intptr_t>(this),
                           pages->data(), &binder, nullptr, error),
              0)
        << error;
    return binder;
  }
  // The records of a page's view by position.
  std::vector<std::string> View(HSRV3PAGE page) {
    // The count comes first and bounds the loop, so a page without a view gives an empty list and
    // no position is asked for past its end.
    SRV3COUNTS c{};
    EXPECT_EQ(count(page, &c, nullptr, error), 0) << error;
    std::vector<std::string> out;
    for (uint32_t i = 0; i < c.viewRecords; ++i) {
      tagCRPID id{};
      EXPECT_EQ(recordId(page, i, &id, nullptr, error), 0) << error;
      out.push_back(Name(id));
    }
    return out;
  }
  // The tokens of each record read, by record.
  struct Stream {
    std::string record;
    siftest::Bytes bytes;
  };
  // A record's bytes may come in several calls. Calls in a row for the same record are appended to
  // one stream, and a new name starts the next stream.
  static uint16_t Collect(intptr_t data, const tagCRPID* record, const void* bytes, uint32_t size) {
    auto* out = reinterpret_cast<std::vector<Stream>*>(data);
    const std::string name = Name(*record);
    if (out->empty() || out->back().record != name) out->push_back({name, {}});
    const auto* p = static_cast<const uint8_t*>(bytes);
    out->back().bytes.insert(out->back().bytes.end(), p, p + size);
    return 1;
  }
  // Decoding waits until the whole read is over, because a piece may end in the middle of a token.
  // The result is keyed by the record's name, so a record that was not delivered is missing from
  // the map.
  std::map<std::string, std::vector<std::string>> Read(HSRV3PAGE page, uint32_t first, uint32_t n) {
    std::vector<Stream> streams;
    EXPECT_EQ(
        read(page, first, n, 0, &Collect, reinterpret_cast<intptr_t>(&streams), nullptr, error), 0)
        << error;
    std::map<std::string, std::vector<std::string>> out;
    for (const Stream& s : streams) {
      const siftest::Decoded d = siftest::Decode(s.bytes);
      EXPECT_FALSE(d.failed) << s.record;
      out[s.record] = siftest::Texts(d.tokens);
    }
    return out;
  }

  // The pointers start as null so that an entry left unset fails the check in Bind.
  PFN_SRV3_CREATEBINDER createBinder = nullptr;
  PFN_SRV3_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV3_CHANGEPAGE changePage = nullptr;
  PFN_SRV3_ADDPAGE addPage = nullptr;
  PFN_SRV3_REMOVEPAGE removePage = nullptr;
  PFN_SRV3_GETPAGEDESCRIPTION description = nullptr;
  PFN_SRV3_CHANGEQUERY changeQuery = nullptr;
  PFN_SRV3_READPAGERECORDS read = nullptr;
  PFN_SRV3_GETCOUNT count = nullptr;
  PFN_SRV3_GETRECORDID recordId = nullptr;
  PFN_SRV3_TAGRECORD tag = nullptr;
  HSRV3CORPUS corpus = nullptr;
  std::vector<PageEvent> events;
};

// All six records in corpus order, each chapter before its sections. The index of a name here is
// its position on a page that shows everything.
const std::vector<std::string> kEveryRecord = {"1", "1.1", "1.2", "2", "2.1", "3"};

// Each row makes a binder with a single page and compares its whole view. "cat & fish" keeps [2
// 1], the one record both terms list. With [toc: 1] beside the hits of "cat", the three chapters
// and the two hits merge in corpus order into five records.
TEST_F(Binders, PagesShowTheRecordsTheirDescriptionsDrawFrom) {
  const struct {
    const char* query;
    const char* description;
    std::vector<std::string> view;
  } cases[] = {
      {"cat", nullptr, kEveryRecord},
      {"cat", "", kEveryRecord},
      {"cat", "[include: [hitrecords]]", {"1.1", "2.1"}},
      {"cat | dog", "[include: [hitrecords]]", {"1.1", "1.2", "2.1"}},
      {"cat & fish", "[include: [hitrecords]]", {"2.1"}},
      {"zebra", "[include: [hitrecords]]", {}},
      {"zebra", "[include: [hitparts]]", {}},
      {"cat", "[include: [hitrecords]][include: [universe]]", kEveryRecord},
      {"cat", "[include: [hitrecords]][include: [toctagged]]", kEveryRecord},
      {"cat", "[include: [hitrecords]][include: [tagged]]", {"1.1", "2.1"}},
      {"cat", "[include: [hitrecords]][include: [toc: 1]]", {"1", "1.1", "2", "2.1", "3"}},
      {"dog", "[include: [nottagged]]", kEveryRecord},
      {"dog", "[include: [tagged]]", {}},
      {"cat", "[include: [toc: 1]]", {"1", "2", "3"}},
      {"cat", "[sort: [relevance]][include: [hitrecords]]", {"1.1", "2.1"}},
      {"", "[include: [hitrecords]]", {}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The description may be null, which must not be streamed
    // as a C string.
    SCOPED_TRACE(testing::Message()
                 << c.query << " / " << (c.description ? c.description : "null"));
    std::vector<HSRV3PAGE> pages;
    HSRV3BINDER binder = Make(c.query, {c.description}, &pages);
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(View(pages[0]), c.view);
    // Each row gets a binder of its own, so tags and views of one row cannot reach the next.
    destroyBinder(binder);
  }
}

TEST_F(Binders, DescriptionsComeBackAsGivenAndTheirErrorsAreReported) {
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder = Make("cat", {nullptr, "[include: [hitrecords]]"}, &pages);
  char text[256] = "";
  ASSERT_EQ(description(pages[0], text, sizeof text, nullptr, error), 0) << error;
  // A page made from a null description reports the full description that stands for it.
  EXPECT_STREQ(text, "[include: [universe][tag][fulltext][highlight]]");
  char small[10];
  // Filled with a visible letter, so that the terminator must come from the call. Ten bytes hold
  // the nine characters of "[include:" and the closing 0.
  std::memset(small, 'x', sizeof small);
  ASSERT_EQ(description(pages[1], small, sizeof small, nullptr, error), 0) << error;
  EXPECT_EQ(std::string(small), "[include:");

  // One row for each kind of mistake: a missing bracket, an unknown group word, a sort without its
  // key, an unknown item, and an item without its number.
  const struct {
    const char* text;
    const char* says;  // a part of the message
  } bad[] = {
      {"[include: [universe]", "closing bracket"}, {"[universe]", "include or a sort"},
      {"[sort: [universe]]", "needs a relevance"}, {"[include: [nothing]]", "does not know"},
      {"[include: [toc: x]]", "needs a number"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    // A value that is no real handle. Finding it unchanged after the call proves that the failed
    // addPage wrote nothing, which a null start could not show.
    HSRV3PAGE page = reinterpret_cast<HSRV3PAGE>(1);
    EXPECT_EQ(addPage(binder, b.text, &page, nullptr, error), 1);
    EXPECT_TRUE(Says(b.says)) << error;
    EXPECT_EQ(page, reinterpret_cast<HSRV3PAGE>(1)) << "nothing is written for a page that failed";
  }
  destroyBinder(binder);
}

TEST_F(Binders, AFailedCreationClearsThePageHandlesItWrote) {
  // The first two descriptions are good and the third lacks its last bracket, so the creation
  // fails after two pages could be made.
  const char* descriptions[] = {"[include: [hitrecords]]", nullptr, "[include: [hitrecords]"};
  HSRV3PAGE pages[3] = {};
  // Starts as a non-null value, so the null found below must have been written by the failed call.
  // addPage, by contrast, leaves its handle alone.
  HSRV3BINDER binder = reinterpret_cast<HSRV3BINDER>(1);
  EXPECT_EQ(
      createBinder(corpus, "cat", 3, descriptions, nullptr, 0, pages, &binder, nullptr, error), 1);
  EXPECT_TRUE(Says("closing bracket")) << error;
  EXPECT_EQ(binder, nullptr);
  EXPECT_EQ(pages[0], nullptr);
  EXPECT_EQ(pages[1], nullptr);
  SRV3COUNTS c{};
  // The address of a local array stands in for a page handle. It is refused by the lookup among
  // live pages, without being read as a page.
  EXPECT_EQ(count(reinterpret_cast<HSRV3PAGE>(descriptions), &c, nullptr, error), 1)
      << "no page handle";
}

TEST_F(Binders, PagesThatShareSetsGoWithTheirBinderAndItsCorpus) {
  // Single-group pages share their group's set as their view, and many
  // pages draw from the same hits; each engine set goes once.
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder =
      Make("cat",
           {"[include: [hitrecords]]", "[include: [hitrecords]]", nullptr, "[include: [universe]]"},
           &pages);
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1.1", "2.1"}));
  // The removed page drew on the same hits as pages[0]. The view below must survive, since only
  // that page's reference goes.
  ASSERT_EQ(removePage(pages[1], nullptr, error), 0) << error;
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1.1", "2.1"}));
  // The new query replaces the shared hit set, and the page that remains must show the new hit, [1
  // 2].
  ASSERT_EQ(changeQuery(binder, "dog", nullptr, 0, nullptr, error), 0) << error;
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1.2"}));
  destroyBinder(binder);
  SRV3COUNTS c{};
  EXPECT_EQ(count(pages[0], &c, nullptr, error), 1) << "the binder's pages went with it";

  // The vector is reused: Make overwrites the dead handles of the first binder.
  HSRV3BINDER second = Make("fish", {"[include: [hitrecords]]", "[include: [hitrecords]]"}, &pages);
  EXPECT_EQ(View(pages[1]), (std::vector<std::string>{"1", "2.1"}));
  // Closing the corpus destroys its binders and, through them, their pages.
  close(corpus);
  EXPECT_EQ(count(pages[1], &c, nullptr, error), 1) << "a closed corpus's binders are gone";
  destroyBinder(second);  // no longer a handle: nothing happens
}

TEST_F(Binders, ChangingAPageRebuildsItInPlace) {
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder = Make("cat", {"[include: [hitrecords]]"}, &pages);
  // Cleared so that the count below covers only the change that follows.
  events.clear();
  ASSERT_EQ(changePage(pages[0], "[include: [hitrecords]]", nullptr, error), 0) << error;
  EXPECT_EQ(events.size(), 1u) << "the same description rebuilds and commits the view";
  ASSERT_EQ(changePage(pages[0], "[include: [toc: 1]]", nullptr, error), 0) << error;
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1", "2", "3"}));
  // The last bracket is missing, so the change fails. The handle stays valid, but the page has
  // lost its view: counting works and gives 0, while asking for the record at position 0 answers
  // 2.
  EXPECT_EQ(changePage(pages[0], "[include: [toc: 1]", nullptr, error), 1);
  SRV3COUNTS c{};
  EXPECT_EQ(count(pages[0], &c, nullptr, error), 0) << error;
  EXPECT_EQ(c.viewRecords, 0u) << "a page that failed to change has no view";
  tagCRPID id{};
  EXPECT_EQ(recordId(pages[0], 0, &id, nullptr, error), 2);
  // A later good description brings the same page back, here with all six records.
  ASSERT_EQ(changePage(pages[0], nullptr, nullptr, error), 0) << error;
  EXPECT_EQ(View(pages[0]), kEveryRecord);
  EXPECT_EQ(removePage(pages[0], nullptr, error), 0) << error;
  destroyBinder(binder);
}

// The page that failed and its healthy neighbour must both stop being handles. The first is
// reached through the register of live pages, the second through the binder's list.
TEST_F(Binders, APageThatFailedToChangeGoesWithItsBinderOrCorpus) {
  // Such a page stays outside its binder's list; it must still go when the
  // binder goes, by either road.
  const struct {
    const char* how;
    // Closing the corpus must stay the last row, since it closes the fixture's corpus and no
    // binder could be made on it afterwards.
    bool closeCorpus;
  } cases[] = {{"the binder is destroyed", false}, {"the corpus is closed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::vector<HSRV3PAGE> pages;
    HSRV3BINDER binder = Make("cat", {"[include: [hitrecords]]", nullptr}, &pages);
    // Tags the one record at position 0, so the page already holds a tag when its change fails.
    ASSERT_EQ(tag(pages[0], 1, 0, 1, nullptr, error), 0) << error;
    ASSERT_EQ(changePage(pages[0], "[include: [toc: 1]", nullptr, error), 1);
    if (c.closeCorpus) {
      close(corpus);
    } else {
      destroyBinder(binder);
    }
    SRV3COUNTS counts{};
    EXPECT_EQ(count(pages[0], &counts, nullptr, error), 1) << "no longer a page";
    EXPECT_EQ(count(pages[1], &counts, nullptr, error), 1) << "no longer a page";
    // Answers 1, the code for a bad handle: removing a page that is gone must be refused, not
    // carried out twice.
    EXPECT_EQ(removePage(pages[0], nullptr, error), 1) << "no longer a page";
  }
}

// Three pages that depend on the query in different ways. The first draws its records from the
// hits and gets code 2; the second shows every record but highlights, so it gets code 3; the third
// uses nothing of the query and is not called.
TEST_F(Binders, PageCallbacksFollowTheQuery) {
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder =
      Make("cat",
           {"[include: [hitrecords]]", "[include: [universe][highlight]]", "[include: [universe]]"},
           &pages);
  EXPECT_TRUE(events.empty()) << "no callback for a page's first view";
  // The two events come in the order of the binder's page list, which is the order of the
  // descriptions.
  ASSERT_EQ(changeQuery(binder, "dog", nullptr, 0, nullptr, error), 0) << error;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].page, pages[0]);
  EXPECT_EQ(events[0].code, 2) << "a page of hits has a new view";
  EXPECT_EQ(events[1].page, pages[1]);
  EXPECT_EQ(events[1].code, 3) << "a page that highlights reads its reports again";
  destroyBinder(binder);
}

// A page callback may remove pages and destroy the binder whose work
// called it back.
struct Destroyer {
  Binders* test;
  HSRV3BINDER binder;
  std::vector<HSRV3PAGE> pages;
  int calls = 0;
  // The first page removes the second, and any other page destroys the binder. Work on the binder
  // must be over by then, which is why the server queues its notices.
  static void OnPage(intptr_t data, HSRV3PAGE page, int32_t, int32_t, int32_t) {
    auto* d = reinterpret_cast<Destroyer*>(data);
    ++d->calls;
    // A buffer of its own, as the outer changeQuery was given the fixture's.
    char error[512] = "";
    if (page == d->pages[0]) {
      EXPECT_EQ(d->test->removePage(d->pages[1], nullptr, error), 0) << error;
    } else {
      d->test->destroyBinder(d->binder);
    }
  }
};

TEST_F(Binders, APageCallbackMayRemovePagesAndDestroyItsBinder) {
  // The page vector has three entries from the start, because createBinder writes the handles into
  // it, and the callback later compares against them.
  Destroyer d{this, nullptr, {nullptr, nullptr, nullptr}};
  const char* descriptions[] = {"[include: [hitrecords]]", "[include: [hitrecords]]",
                                "[include: [hitrecords]]"};
  ASSERT_EQ(createBinder(corpus, "cat", 3, descriptions, &Destroyer::OnPage,
                         reinterpret_cast<intptr_t>(&d), d.pages.data(), &d.binder, nullptr, error),
            0)
      << error;
  ASSERT_EQ(changeQuery(d.binder, "dog", nullptr, 0, nullptr, error), 0) << error;
  // Three notices are queued. The first call removes pages[1], whose notice is then skipped; the
  // call for pages[2] destroys the binder. That makes two calls.
  EXPECT_EQ(d.calls, 2) << "the first page removes the second; the third destroys the binder";
  SRV3COUNTS c{};
  EXPECT_EQ(count(d.pages[2], &c, nullptr, error), 1) << "gone with its binder";
}

TEST_F(Binders, RecordsComeWithTheirTagsTextAndHighlights) {
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder =
      Make("cat", {nullptr, "[include: [hitrecords][hitcount][heading]][include: [universe][tag]]"},
           &pages);
  ASSERT_EQ(tag(pages[0], 1, 4, 100, nullptr, error), 0)
      << error;  // [2 1] and [3]: cut to the view's end
  SRV3COUNTS c{};
  ASSERT_EQ(count(pages[0], &c, nullptr, error), 0) << error;
  // Without a partition each record counts as a part of its own: six page partitions for six
  // records and two query partitions for the two hits. The two tags are those at positions 4 and
  // 5.
  EXPECT_EQ(c.viewRecords, 6u);
  EXPECT_EQ(c.hits, 2u);
  EXPECT_EQ(c.tagged, 2u);
  EXPECT_EQ(c.pagePartitions, 6u);
  EXPECT_EQ(c.queryPartitions, 2u);
  // Positions 3 and 4 are [2] and [2 1], a record without a tag next to a tagged one.
  auto records = Read(pages[0], 3, 2);
  ASSERT_EQ(records.size(), 2u);
  // Both names refer into `records`, so they may not be used once the next Read replaces the map.
  const auto& beta = records["2"];
  const auto& three = records["2.1"];
  // Looks for the text anywhere inside a token, not for a whole token.
  auto has = [](const std::vector<std::string>& tokens, const std::string& t) {
    for (const auto& s : tokens) {
      if (s.find(t) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_FALSE(has(beta, "38")) << "[2] is not tagged";
  EXPECT_TRUE(has(beta, "'nothing'"));
  EXPECT_TRUE(has(three, "38")) << "[2 1] is tagged";
  EXPECT_TRUE(has(three, "'cat'")) << "the hit stands in a text run of its own";
  EXPECT_TRUE(has(three, "4")) << "the hit is highlighted";

  // Two groups hold the hit [2 1]: its hit count, heading, then the tag.
  records = Read(pages[1], 1, 5);
  const auto& hit = records["2.1"];
  ASSERT_FALSE(hit.empty());
  // rfind with position 0 matches only at the start, so this asks that the record's first token
  // begin with "2 ".
  EXPECT_EQ(hit[0].rfind("2 ", 0), 0u) << hit[0];
  EXPECT_TRUE(has(hit, "35")) << "its hit count";
  EXPECT_TRUE(has(hit, "'Three'")) << "its heading";
  // The view has positions 0 to 5. The client data is 0, so Collect must not be called at all
  // here.
  EXPECT_EQ(read(pages[1], 6, 1, 0, &Collect, 0, nullptr, error), 2) << "past the view";
  // The 0 after the page takes tags away where 1 sets them. The count of 100 is again cut to the
  // end of the view.
  ASSERT_EQ(tag(pages[1], 0, 0, 100, nullptr, error), 0) << error;
  ASSERT_EQ(count(pages[1], &c, nullptr, error), 0) << error;
  EXPECT_EQ(c.tagged, 0u);
  destroyBinder(binder);
}

// A record or parent callback that tries to change or destroy what is
// being read.
struct Intruder {
  // The five ways of pulling the page away. The last two entry points return no code, so for them
  // the test can only look at what is left afterwards.
  enum What { kRemovePage, kChangePage, kChangeQuery, kDestroyBinder, kCloseCorpus };
  Binders* test;
  What what;
  HSRV3BINDER binder;
  HSRV3PAGE page;
  int calls = 0;
  // 0xFFFF marks that no intrusion has been made yet. Later ones leave the first answer in place.
  uint16_t answer = 0xFFFF;  // of the first intrusion
  // Runs once per callback, so the same intrusion is tried again for each piece or parent
  // delivered. `code` stays 0 for the two calls that return nothing.
  void Intrude() {
    ++calls;
    char error[512] = "";
    uint16_t code = 0;
    switch (what) {
      case kRemovePage:
        code = test->removePage(page, nullptr, error);
        break;
      case kChangePage:
        code = test->changePage(page, "[include: [toc: 1]]", nullptr, error);
        break;
      case kChangeQuery:
        code = test->changeQuery(binder, "dog", nullptr, 0, nullptr, error);
        break;
      case kDestroyBinder:
        test->destroyBinder(binder);
        break;
      case kCloseCorpus:
        test->close(test->corpus);
        break;
    }
    if (answer == 0xFFFF) answer = code;
  }
  static uint16_t OnRecord(intptr_t data, const tagCRPID*, const void*, uint32_t) {
    reinterpret_cast<Intruder*>(data)->Intrude();
    return 1;
  }
  static uint16_t OnParent(intptr_t data, const tagCRPID*, const tagCRPID*, const char*, uint16_t) {
    reinterpret_cast<Intruder*>(data)->Intrude();
    return 1;
  }
};

// Every intrusion is tried from both kinds of callback, ten runs in all. The outer call must
// succeed, the intruding one must be refused, and the page must still show its six records.
TEST_F(Binders, CallbacksOfAReadCannotPullItsPageAway) {
  PFN_SRV3_ENUMPARENTS parents = nullptr;
  Bind("SRV_ENUMPARENTS", parents);
  const struct {
    Intruder::What what;
    uint16_t answer;  // of an entry point that answers
  } cases[] = {
      {Intruder::kRemovePage, 1},    {Intruder::kChangePage, 1},  {Intruder::kChangeQuery, 1},
      {Intruder::kDestroyBinder, 0}, {Intruder::kCloseCorpus, 0},
  };
  for (bool readRecords : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (readRecords ? "records " : "parents ") << c.what);
      std::vector<HSRV3PAGE> pages;
      HSRV3BINDER binder = Make(
          "cat", {"[include: [universe][hitcount][branchinfo][tag][fulltext][highlight]]"}, &pages);
      Intruder in{this, c.what, binder, pages[0]};
      const auto data = reinterpret_cast<intptr_t>(&in);
      if (readRecords) {
        ASSERT_EQ(read(pages[0], 0, 6, 0, &Intruder::OnRecord, data, nullptr, error), 0) << error;
      } else {
        // A section, so that the enumeration has a chapter above it to report.
        const tagCRPID record = IdOf({2, 1});
        ASSERT_EQ(parents(pages[0], &record, &Intruder::OnParent, data, nullptr, error), 0)
            << error;
      }
      // Without this check a read that never called back would look like one that withstood the
      // intrusion.
      EXPECT_GT(in.calls, 0);
      EXPECT_EQ(in.answer, c.answer);
      // Reads through the page, its binder and the corpus. For a closing attempt this also shows
      // that the corpus is still open, which the next run needs.
      EXPECT_EQ(View(pages[0]), kEveryRecord) << "the page and its binder stay";
      destroyBinder(binder);
    }
  }
}

TEST_F(Binders, ExcerptsComeOnlyWithHits) {
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder = Make("cat", {"[include: [universe][kwic: 2]]"}, &pages);
  auto records = Read(pages[0], 0, 6);
  ASSERT_EQ(records.size(), 6u);
  for (const auto& [record, tokens] : records) {
    SCOPED_TRACE(record);
    size_t texts = 0;
    // The comparison is a bool and adds 1 for each token that starts with "6 ", the form of a text
    // token.
    for (const auto& t : tokens) texts += t.rfind("6 ", 0) == 0;
    if (record == "1.1" || record == "2.1") {
      EXPECT_GT(texts, 0u) << "a hit has its excerpt";
    } else {
      EXPECT_EQ(texts, 0u) << "an excerpt of a record that is no hit writes nothing";
      // A record without a hit still appears in the stream; what is missing is its text.
      EXPECT_EQ(tokens.size(), 3u) << "only the record's id, version and level";
    }
  }
  destroyBinder(binder);
}

TEST_F(Binders, ARecordOfWholeReadBuffersIsReadWhole) {
  // Content of 1024 and 2048 bytes: the last read of each gives nothing.
  auto c = v3fixture::MinimalCorpus(16);
  for (uint32_t n : {1u, 2u}) {
    // The text is one byte short of the full buffers because End adds one: 1023 + 1 = 1024 and
    // 2047 + 1 = 2048. Each record has its own letter.
    const std::string text(1024 * n - 1, static_cast<char>('a' + n));
    c->AddRecordContent({n}, Content().Text(text).End());
  }
  const std::string path = m_dir + "/W.CRP";
  c->Write(path);
  HSRV3CORPUS whole = nullptr;
  ASSERT_EQ(open(session, path.c_str(), nullptr, 0, nullptr, 0, nullptr, &whole, nullptr, error), 0)
      << error;
  // Make opens its binder on the fixture's `corpus`, so the new corpus takes that place for the
  // test and is swapped out again at the end.
  std::swap(corpus, whole);
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder = Make("", {nullptr}, &pages);
  auto records = Read(pages[0], 0, 2);
  for (uint32_t n : {1u, 2u}) {
    size_t letters = 0;
    for (const auto& t : records[std::to_string(n)]) {
      // A text token reads 6 '...': three characters before the letters and one quote after them,
      // so its size less 4 is the number of letters. Summing allows the text to arrive in several
      // tokens.
      if (t.rfind("6 '", 0) == 0) letters += t.size() - 4;
    }
    EXPECT_EQ(letters, 1024 * n - 1) << n;
  }
  destroyBinder(binder);
  std::swap(corpus, whole);
}

// ---------------------------------------------------------------------------
// Navigation

TEST_F(Binders, PositionsLocationsAndPartitions) {
  PFN_SRV3_FINDRECORDBYID find = nullptr;
  PFN_SRV3_MAPRECORD map = nullptr;
  PFN_SRV3_FINDLOCATION findLocation = nullptr;
  PFN_SRV3_GETLOCATION location = nullptr;
  PFN_SRV3_GETPAGEPARTITION partition = nullptr;
  Bind("SRV_FINDRECORDBYID", find);
  Bind("SRV_MAPRECORD", map);
  Bind("SRV_FINDLOCATION", findLocation);
  Bind("SRV_GETLOCATION", location);
  Bind("SRV_GETPAGEPARTITION", partition);
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder = Make("cat", {nullptr, "[include: [hitrecords]]"}, &pages);

  // A record by id: where it stands, or the position before it.
  const struct {
    Tumbler record;
    HSRV3PAGE* page;
    uint32_t position;
    int16_t relation;
  } ids[] = {
      {{2, 1}, &pages[0], 4, 0},  {{2, 1}, &pages[1], 1, 0}, {{1}, &pages[1], 0, 1},
      {{1, 2}, &pages[1], 0, -1}, {{3}, &pages[1], 1, -1},
  };
  for (const auto& c : ids) {
    SCOPED_TRACE(Name(IdOf(c.record)));
    const tagCRPID id = IdOf(c.record);
    // Values that no row expects, so an output the call leaves alone fails the comparison.
    uint32_t position = 99;
    int16_t relation = 99;
    ASSERT_EQ(find(*c.page, &id, &position, &relation, nullptr, error), 0) << error;
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(relation, c.relation);
  }
  uint32_t other = 99;
  int16_t relation = 99;
  // Position 4 of the full page is [2 1], which stands at position 1 among the hits.
  ASSERT_EQ(map(pages[0], 4, pages[1], &other, &relation, nullptr, error), 0) << error;
  EXPECT_EQ(other, 1u);
  EXPECT_EQ(relation, 0);
  EXPECT_EQ(map(pages[0], 6, pages[1], &other, &relation, nullptr, error), 2) << "past the view";

  // Hits by number, and where each record stands among them.
  uint32_t position = 99;
  // Mode 2 counts hits. The second hit of "cat" is [2 1], at position 4 of the full page.
  ASSERT_EQ(findLocation(pages[0], 2, 2, &position, &relation, nullptr, error), 0) << error;
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(relation, 0);
  ASSERT_EQ(findLocation(pages[0], 1, 1, &position, &relation, nullptr, error), 0)
      << "mode 1 without partitions";
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(findLocation(pages[0], 2, 3, &position, &relation, nullptr, error), 2)
      << "no third hit";
  // An unknown mode is no failure: it gives position 0 with relation 1.
  ASSERT_EQ(findLocation(pages[0], 9, 1, &position, &relation, nullptr, error), 0) << error;
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(relation, 1);
  const struct {
    uint32_t position;
    uint32_t hit;
    uint16_t state;
  } places[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {3, 1, 2}, {4, 2, 1}, {5, 2, 2}};
  // State 0 is before the first hit, 1 on a hit and 2 after one. Position 3, chapter [2], lies
  // after the hit at 1 and before the one at 4, so it carries hit number 1 and state 2.
  for (const auto& c : places) {
    SCOPED_TRACE(c.position);
    SRV3LOCATION at{};
    ASSERT_EQ(location(pages[0], c.position, &at, nullptr, error), 0) << error;
    EXPECT_EQ(at.hitNumber, c.hit);
    EXPECT_EQ(at.hitState, c.state);
    // With no partition every record is its own part, so the part number is the position plus one
    // and the state is always 1. The query's parts are then simply its hits.
    EXPECT_EQ(at.pagePartition, c.position + 1);
    EXPECT_EQ(at.pagePartitionState, 1);
    EXPECT_EQ(at.queryPartition, c.hit);
    EXPECT_EQ(at.queryPartitionState, c.state);
  }
  SRV3LOCATION at{};
  EXPECT_EQ(location(pages[0], 6, &at, nullptr, error), 2);
  tagCRPID id{};
  // Set to a value the call must overwrite with 0.
  id.part[0] = 77;
  ASSERT_EQ(partition(pages[0], &id, nullptr, error), 0) << error;
  EXPECT_EQ(id.part[0], 0u) << "no partition";

  // decltype takes the pointer type from the declaration without using the function, so the test
  // needs no link against it.
  decltype(&SRV_GETRECORDVERSION) version = nullptr;
  Bind("SRV_GETRECORDVERSION", version);
  const tagCRPID three = IdOf({2, 1});
  uint32_t v = 0;
  ASSERT_EQ(version(pages[1], &three, &v, nullptr, error), 0) << error;
  EXPECT_EQ(v, 1u) << "a record's version through a page";
  destroyBinder(binder);
}

TEST_F(Binders, APartitionedQueryCountsItsParts) {
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder =
      Make("[partition Chapter] cat", {"[include: [hitrecords][hitcount]]"}, &pages);
  PFN_SRV3_GETPAGEPARTITION partition = nullptr;
  Bind("SRV_GETPAGEPARTITION", partition);
  PFN_SRV3_GETLOCATION location = nullptr;
  Bind("SRV_GETLOCATION", location);
  tagCRPID id{};
  ASSERT_EQ(partition(pages[0], &id, nullptr, error), 0) << error;
  // The id's first part is the level that partitions the query.
  EXPECT_EQ(id.part[0], kChapter);
  SRV3COUNTS c{};
  // `c` is reused for each page below; every count overwrites it.
  ASSERT_EQ(count(pages[0], &c, nullptr, error), 0) << error;
  EXPECT_EQ(c.hits, 2u);
  EXPECT_EQ(c.queryPartitions, 2u) << "chapters 1 and 2 hold the hits";
  EXPECT_EQ(c.pagePartitions, 2u) << "a page that does not ask has none of its own";

  // A page that asks: the chapters that hold its records.
  HSRV3PAGE whole = nullptr;
  ASSERT_EQ(addPage(binder, "[include: [universe][partition]]", &whole, nullptr, error), 0)
      << error;
  ASSERT_EQ(count(whole, &c, nullptr, error), 0) << error;
  // All three chapters hold records of this page, although only two of them hold hits.
  EXPECT_EQ(c.pagePartitions, 3u);
  EXPECT_EQ(c.queryPartitions, 2u);
  // A page of hits that asks: the chapters of its records, not pairs of
  // its own records.
  HSRV3PAGE hitsAsking = nullptr;
  ASSERT_EQ(addPage(binder, "[include: [hitrecords][partition]]", &hitsAsking, nullptr, error), 0)
      << error;
  ASSERT_EQ(count(hitsAsking, &c, nullptr, error), 0) << error;
  EXPECT_EQ(c.viewRecords, 2u);
  EXPECT_EQ(c.pagePartitions, 2u);
  // [1 1] lies in chapter 1 and [2 1] in chapter 2, so the two records count as parts 1 and 2, and
  // both are inside their part.
  for (uint32_t position : {0u, 1u}) {
    SRV3LOCATION at{};
    ASSERT_EQ(location(hitsAsking, position, &at, nullptr, error), 0) << error;
    EXPECT_EQ(at.pagePartition, position + 1) << position;
    EXPECT_EQ(at.pagePartitionState, 1) << position;
  }
  HSRV3PAGE parts = nullptr;
  ASSERT_EQ(addPage(binder, "[include: [hitparts]]", &parts, nullptr, error), 0) << error;
  // A part is shown whole: [1 2] appears without being a hit because its chapter holds [1 1].
  // Chapter [3] has no hit and is left out.
  EXPECT_EQ(View(parts), (std::vector<std::string>{"1", "1.1", "1.2", "2", "2.1"}))
      << "the chapters of the hits";
  const struct {
    uint32_t position;
    uint32_t partition;
    uint16_t state;
  } places[] = {
      {0, 1, 1},  // [1] starts the first
      {2, 1, 1},  // [1 2] inside it
      {3, 2, 1},  // [2] ends the first and starts the second: inside the second
      {5, 2, 2},  // [3] ends the second, and none follows
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.position);
    SRV3LOCATION at{};
    ASSERT_EQ(location(whole, p.position, &at, nullptr, error), 0) << error;
    EXPECT_EQ(at.queryPartition, p.partition);
    EXPECT_EQ(at.queryPartitionState, p.state);
  }
  destroyBinder(binder);
}

TEST_F(Binders, BranchesOpenAndCloseAndParentsAreListed) {
  PFN_SRV3_ADDCHILDREN addChildren = nullptr;
  PFN_SRV3_REMOVECHILDREN removeChildren = nullptr;
  PFN_SRV3_ENUMPARENTS parents = nullptr;
  Bind("SRV_ADDCHILDREN", addChildren);
  Bind("SRV_REMOVECHILDREN", removeChildren);
  Bind("SRV_ENUMPARENTS", parents);
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder = Make("cat", {"[include: [toc: 1][branchinfo]]"}, &pages);
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1", "2", "3"}));
  events.clear();
  // Opens the branch at position 0. The two sections of [1] move in behind it and push [2] and [3]
  // to positions 3 and 4, which the next call relies on.
  ASSERT_EQ(addChildren(pages[0], 0, 0, nullptr, error), 0) << error;
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1", "1.1", "1.2", "2", "3"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 2);
  ASSERT_EQ(addChildren(pages[0], 4, 1, nullptr, error), 0) << error;  // [3] has none
  auto records = Read(pages[0], 0, 5);
  // Finds the branch token of a record, or gives "none" if the record has no such token or was not
  // read.
  auto state = [&](const std::string& record) {
    for (const auto& t : records[record]) {
      if (t.rfind("34 ", 0) == 0) return t;
    }
    return std::string("none");
  };
  EXPECT_EQ(state("1"), "34 2 0") << "an open branch";
  EXPECT_EQ(state("2"), "34 1 0") << "a closed branch";
  EXPECT_EQ(state("3"), "34 0 0") << "a heading known to have no children";
  // Closing the branch takes both sections out again, so position 3, used next, is past the end of
  // the view.
  ASSERT_EQ(removeChildren(pages[0], 0, nullptr, error), 0) << error;
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(addChildren(pages[0], 3, 0, nullptr, error), 2) << "past the view";

  struct Seen {
    std::vector<std::string> parents;
    static uint16_t Each(intptr_t data, const tagCRPID* parent, const tagCRPID* level,
                         const char* heading, uint16_t length) {
      // The heading comes with its length, which is used instead of looking for a terminator. Each
      // entry joins record, level id and heading, as in "2 101 Beta".
      reinterpret_cast<Seen*>(data)->parents.push_back(Name(*parent) + " " +
                                                       std::to_string(level->part[0]) + " " +
                                                       std::string(heading, length));
      return 1;
    }
  } seen;
  const tagCRPID record = IdOf({2, 1});
  ASSERT_EQ(
      parents(pages[0], &record, &Seen::Each, reinterpret_cast<intptr_t>(&seen), nullptr, error), 0)
      << error;
  EXPECT_EQ(seen.parents, (std::vector<std::string>{"2 101 Beta", "2.1 102 Three"}))
      << "the engine names the record itself last";
  destroyBinder(binder);
}

// The entry points exist, so Bind finds them, but they refuse the work. Locking and tagging
// children answer 6, and the asynchronous calls answer 1 with a message.
TEST_F(Binders, EntriesThisServerDoesNotOffer) {
  PFN_SRV3_LOCKPAGERECORDS lock = nullptr;
  PFN_SRV3_TAGCHILDREN tagChildren = nullptr;
  PFN_SRV3_BEGINASYNCQUERY begin = nullptr;
  PFN_SRV3_UPDATEASYNCQUERY update = nullptr;
  PFN_SRV3_ENDASYNCQUERY end = nullptr;
  Bind("SRV_LOCKPAGERECORDS", lock);
  Bind("SRV_TAGCHILDREN", tagChildren);
  Bind("SRV_BEGINASYNCQUERY", begin);
  Bind("SRV_UPDATEASYNCQUERY", update);
  Bind("SRV_ENDASYNCQUERY", end);
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder = Make("cat", {nullptr}, &pages);
  EXPECT_EQ(lock(pages[0], 0, 1, nullptr, error), 6);
  EXPECT_TRUE(Says("Srv_LockPageRecords")) << error;
  EXPECT_EQ(tagChildren(pages[0], 0, 1, nullptr, error), 6);
  EXPECT_TRUE(Says("not available in the version-3 server")) << error;
  EXPECT_EQ(begin(binder, "cat", nullptr, 0, nullptr, error), 1);
  EXPECT_TRUE(Says("Asynchronous queries")) << error;
  // No asynchronous query was started, so updating and ending one are refused for their handle,
  // although the binder itself is live.
  EXPECT_EQ(update(binder, "cat", nullptr, error), 1);
  EXPECT_TRUE(Says("handle is not valid")) << error;
  EXPECT_EQ(end(binder, 0, nullptr, error), 1);
  EXPECT_TRUE(Says("handle is not valid")) << error;
  destroyBinder(binder);
}

// ---------------------------------------------------------------------------
// The query driver

struct Driver {
  Driver(Binders* t, HSRV3PAGE p) : test(t), page(p) {}
  Binders* test;
  HSRV3PAGE page;
  std::vector<std::pair<int32_t, intptr_t>> calls;
  std::vector<int16_t> finals;  // answers to code 0, in turn (then 0)
  int16_t progress = 0;         // the answer to codes 1 and 2
  uint16_t inside = 0xFFFF;     // what an entry point called from inside answered
  std::string insideText;

  // Records every call, then answers from what the test prepared. For code 3 `value` points to a
  // partition id; its first part is copied during the call instead of keeping the pointer.
  static int16_t Callback(intptr_t data, int32_t code, intptr_t value) {
    auto* d = reinterpret_cast<Driver*>(data);
    d->calls.push_back(
        {code, code == 3 ? static_cast<intptr_t>(reinterpret_cast<const tagCRPID*>(value)->part[0])
                         : value});
    if (code == 0) {
      // Only the first final call tries to enter the server again. The sentinel 0xFFFF makes sure
      // of that.
      if (d->inside == 0xFFFF) {
        SRV3COUNTS c{};
        char text[512] = "";
        d->inside = d->test->count(d->page, &c, nullptr, text);
        d->insideText = text;
        d->test->destroySession(d->test->session);  // refused too: the session stays
      }
      // The prepared answers are used up one by one. After the last the answer is 0, which ends
      // the query, so a short list cannot loop forever.
      if (d->finals.empty()) return 0;
      const int16_t answer = d->finals.front();
      d->finals.erase(d->finals.begin());
      return answer;
    }
    // Code 3 gets this answer as well as codes 1 and 2.
    return d->progress;
  }
  int Count(int32_t code) const {
    int n = 0;
    for (const auto& c : calls) n += c.first == code;
    return n;
  }
};

TEST_F(Binders, TheQueryDriverFollowsItsCallbacksAnswers) {
  std::vector<HSRV3PAGE> pages;
  HSRV3BINDER binder = Make("dog", {"[include: [hitrecords]]"}, &pages);

  Driver again{this, pages[0]};
  // Answering 1 has the driver call with code 0 again, so two 1s and a 0 make three such calls.
  again.finals = {1, 1, 0};
  ASSERT_EQ(changeQuery(binder, "cat | fish", &Driver::Callback, reinterpret_cast<intptr_t>(&again),
                        nullptr, error),
            0)
      << error;
  EXPECT_EQ(again.Count(0), 3) << "called again while it answers 1";
  EXPECT_GE(again.Count(1), 1);
  // The value that comes with code 0 is the number of records found. "cat" gives [1 1] and [2 1],
  // "fish" gives [1] and [2 1], and together that is 3.
  EXPECT_EQ(again.calls.back(), (std::pair<int32_t, intptr_t>{0, 3}));
  EXPECT_EQ(again.inside, 1) << "entry points refuse to run from inside";
  EXPECT_NE(again.insideText.find("calling back"), std::string::npos) << again.insideText;
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1", "1.1", "2.1"}));

  Driver rejects{this, pages[0]};
  // An answer of 5 to the finished result turns it down. The call fails with code 1 and the result
  // is not installed.
  rejects.finals = {5};
  EXPECT_EQ(changeQuery(binder, "dog", &Driver::Callback, reinterpret_cast<intptr_t>(&rejects),
                        nullptr, error),
            1);
  EXPECT_TRUE(Says("refused to go on")) << error;
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1", "1.1", "2.1"}))
      << "the previous result stays";

  Driver cancels{this, pages[0]};
  // A negative answer to a progress call cancels. Unlike a refusal this is reported as success, so
  // only the unchanged view shows that the new query was not installed.
  cancels.progress = -1;
  EXPECT_EQ(changeQuery(binder, "dog", &Driver::Callback, reinterpret_cast<intptr_t>(&cancels),
                        nullptr, error),
            0)
      << error;
  EXPECT_EQ(cancels.Count(0), 0) << "a cancelled query reports no result";
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1", "1.1", "2.1"}))
      << "the previous result stays";

  Driver partitioned{this, pages[0]};
  ASSERT_EQ(changeQuery(binder, "[partition Chapter] dog", &Driver::Callback,
                        reinterpret_cast<intptr_t>(&partitioned), nullptr, error),
            0)
      << error;
  ASSERT_EQ(partitioned.Count(3), 1) << "the new partition is reported once";
  // The call arrives among the progress calls, so it is picked out by its code. Its value must be
  // 101, the chapter level.
  for (const auto& call : partitioned.calls) {
    if (call.first == 3) {
      EXPECT_EQ(call.second, static_cast<intptr_t>(kChapter));
    }
  }
  EXPECT_EQ(View(pages[0]), (std::vector<std::string>{"1.2"}));
  // The driver's callbacks had entry points refused while they ran; this ordinary call shows that
  // the refusal ends with the query.
  SRV3COUNTS c{};
  EXPECT_EQ(count(pages[0], &c, nullptr, error), 0) << "the guard is down again: " << error;
  destroyBinder(binder);
}

}  // namespace
