// A ranked query reads what the corpus holds now: the record lengths of an
// index update that is not committed yet, and records deeper than any the
// handle had seen, committed by another handle and read after a refresh.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "server4/server/host_testutil.h"

namespace {

using ReadPageRecordsFn = uint16_t (*)(SRVPAGE*, uint32_t, uint32_t, int32_t,
                                       uint16_t (*)(intptr_t, const tagCRPID*, const void*,
                                                    uint32_t),
                                       intptr_t, uint32_t*, char*);

// The ids of the records a page read delivered, in their order.
struct Ids {
  std::vector<tagCRPID> ids;
  static uint16_t Proc(intptr_t data, const tagCRPID* id, const void*, uint32_t) {
    auto* self = reinterpret_cast<Ids*>(data);
    if (self->ids.empty() || std::memcmp(&self->ids.back(), id, sizeof *id) != 0) {
      self->ids.push_back(*id);
    }
    return 0;
  }
};

bool Same(const tagCRPID& a, const tagCRPID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// "water" and `filler` other words.
std::string Text(int filler) {
  std::string text = "water";
  for (int i = 0; i < filler; ++i) text += " filler" + std::to_string(i % 7);
  return text;
}

constexpr char kRanked[] = "[rank, 10: [sum: water]]";
constexpr char kByRelevance[] = "[sort: [relevance]][include: [hitrecords]]";

class HostRankedFreshness : public hosttest::ServerHost {
 protected:
  HostRankedFreshness() : ServerHost("arbor-rankfresh", "ranked.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    openRecord = Sym<PFN_SRV_OPENRECORD>("SRV_OPENRECORD");
    writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    changeQuery = Sym<PFN_SRV_CHANGEQUERY>("SRV_CHANGEQUERY");
    refresh = Sym<PFN_SRV_REFRESHCORPUS>("SRV_REFRESHCORPUS");
    updateIndex = Sym<PFN_SRV_UPDATEINDEX>("SRV_UPDATEINDEX");
    read = Sym<ReadPageRecordsFn>("SRV_READPAGERECORDS");
  }
  void TearDown() override {
    for (SRVBINDER* b : binders) destroyBinder(b);
    if (reader) close(reader);
    ServerHost::TearDown();
  }

  // A new record after `place` on the handle `on`, holding `text`.
  tagCRPID Add(SRVCRP* on, const std::string& text, const tagCRPID* place = nullptr) {
    SRVRECORD* record = nullptr;
    uint32_t position = 0, revision = 0;
    EXPECT_EQ(createRecord(on, nullptr, place, nullptr, &position, &record, &revision, error), 0)
        << error;
    Write(record, text);
    tagCRPID id{};
    closeRecord(record, nullptr, &id);
    return id;
  }
  void Rewrite(const tagCRPID& id, const std::string& text) {
    SRVRECORD* record = nullptr;
    uint32_t revision = 0;
    ASSERT_EQ(openRecord(corpus, nullptr, &id, &record, &revision, error), 0) << error;
    Write(record, text);
    closeRecord(record, nullptr, nullptr);
  }
  void Write(SRVRECORD* record, const std::string& text) {
    uint32_t revision = 0;
    EXPECT_EQ(
        writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error), 0)
        << error;
  }
  // A binder on `on` with the ranked query and a page in relevance order.
  SRVPAGE* RankedPage(SRVCRP* on) {
    const char* descriptions[] = {kByRelevance};
    SRVPAGE* page = nullptr;
    SRVBINDER* binder = nullptr;
    uint32_t revision = 0;
    EXPECT_EQ(
        createBinder(on, kRanked, 1, descriptions, nullptr, 0, &page, &binder, &revision, error), 0)
        << error;
    if (binder) binders.push_back(binder);
    return page;
  }
  std::vector<tagCRPID> Listed(SRVPAGE* page) {
    Ids out;
    uint32_t revision = 0;
    EXPECT_EQ(read(page, 0, 100, 0, &Ids::Proc, reinterpret_cast<intptr_t>(&out), &revision, error),
              0)
        << error;
    return out.ids;
  }
  SRVCRP* OpenAgain() {
    tagCRPOPENOPTIONSA options{};
    options.size = sizeof options;
    options.access = 0;
    SRVCRP* handle = nullptr;
    uint32_t rights = 0, revision = 0;
    EXPECT_EQ(
        open(session, Path().c_str(), &options, 0, nullptr, 0, &rights, &handle, &revision, error),
        0)
        << error;
    return handle;
  }

  SRVCRP* reader = nullptr;
  std::vector<SRVBINDER*> binders;
  PFN_SRV_CREATERECORD createRecord = nullptr;
  PFN_SRV_OPENRECORD openRecord = nullptr;
  PFN_SRV_WRITERECORD writeRecord = nullptr;
  PFN_SRV_CLOSERECORD closeRecord = nullptr;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_CHANGEQUERY changeQuery = nullptr;
  PFN_SRV_REFRESHCORPUS refresh = nullptr;
  PFN_SRV_UPDATEINDEX updateIndex = nullptr;
  ReadPageRecordsFn read = nullptr;
};

// Shorter records rank higher. Rewriting the short one long and the long
// one short, then querying again, indexes the change without a commit: the
// order follows the new lengths, not those the last ranked query read.
TEST_F(HostRankedFreshness, UncommittedIndexUpdateGivesTheNewLengths) {
  const tagCRPID a = Add(corpus, Text(300));
  const tagCRPID b = Add(corpus, Text(1), &a);
  uint32_t revision = 0;
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;

  // Each round rewrites both records and queries again before any commit;
  // the last round is committed and queried once more.
  struct Round {
    int aFiller, bFiller;
    bool aFirst;
  };
  const Round rounds[] = {{300, 1, false}, {1, 300, true}, {300, 1, false}, {1, 300, true}};
  SRVPAGE* page = RankedPage(corpus);
  for (size_t i = 0; i < std::size(rounds); ++i) {
    SCOPED_TRACE(i);
    const Round& r = rounds[i];
    if (i != 0) {
      Rewrite(a, Text(r.aFiller));
      Rewrite(b, Text(r.bFiller));
      // A refresh runs the query again over the index as it stands, and
      // reads the lengths; the update that follows changes them.
      ASSERT_EQ(refresh(corpus, &revision, error), 0) << error;
      ASSERT_EQ(updateIndex(corpus, nullptr, 0, &revision, error), 0) << error;
      ASSERT_EQ(changeQuery(binders.back(), kRanked, nullptr, 0, &revision, error), 0) << error;
    }
    std::vector<tagCRPID> order = Listed(page);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_TRUE(Same(order[0], r.aFirst ? a : b)) << "the shorter record first";
  }
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  ASSERT_EQ(changeQuery(binders.back(), kRanked, nullptr, 0, &revision, error), 0) << error;
  std::vector<tagCRPID> order = Listed(page);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_TRUE(Same(order[0], a));
}

// Records placed between two neighbours get deeper tumblers. A handle
// opened before they were committed learns their depth when it refreshes:
// its binders' ranked queries keep every such record.
TEST_F(HostRankedFreshness, ARefreshLearnsTheDeeperTumblersOfAnotherHandle) {
  const tagCRPID first = Add(corpus, Text(1));
  Add(corpus, Text(2), &first);
  uint32_t revision = 0;
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;

  reader = OpenAgain();
  ASSERT_NE(reader, nullptr);
  SRVPAGE* before = RankedPage(reader);
  EXPECT_EQ(Listed(before).size(), 2u);

  // Each new record squeezed in right after the first goes a level deeper.
  for (int i = 0; i < 3; ++i) Add(corpus, Text(3 + i), &first);
  ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;

  ASSERT_EQ(refresh(reader, &revision, error), 0) << error;
  EXPECT_EQ(Listed(before).size(), 5u);
  SRVPAGE* after = RankedPage(reader);
  EXPECT_EQ(Listed(after).size(), 5u);
}

}  // namespace
