// What the host hears while SRV_CHANGEQUERY runs: the query callback's
// codes for a query without terms, and the page callback of a binder whose
// query is cancelled (nothing rebuilt, nothing told).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server4/server/host_testutil.h"

namespace {

// Every query callback call; answers -1 to the time slice numbered
// `cancelAtSlice` (from 1), the answers given to codes 1 and 0, and 0 to
// everything else.
struct QueryCalls {
  std::vector<uint32_t> codes;
  int cancelAtSlice = 0;
  int16_t resultsAnswer = 0;
  int16_t hitsAnswer = 0;
  int slices = 0;
  static int16_t Proc(intptr_t data, uint32_t code, uintptr_t) {
    auto* self = reinterpret_cast<QueryCalls*>(data);
    self->codes.push_back(code);
    if (code == 2 && ++self->slices == self->cancelAtSlice) return -1;
    if (code == 1) return self->resultsAnswer;
    if (code == 0) return self->hitsAnswer;
    return 0;
  }
  int Count(uint32_t code) const {
    int n = 0;
    for (uint32_t c : codes) n += c == code;
    return n;
  }
};

struct PageCalls {
  std::vector<hosttest::Notice> heard;
  static void Proc(intptr_t data, SRVPAGE* page, uint32_t code, uint32_t position, uint32_t count) {
    reinterpret_cast<PageCalls*>(data)->heard.push_back({page, code, position, count});
  }
};

// Record n holds "common" and a word "wB" for each bit B of n.
std::string TextOf(int n) {
  std::string text = "common";
  for (int bit = 0; bit < 8; ++bit) {
    if (n & (1 << bit)) text += " w" + std::to_string(bit);
  }
  return text;
}

constexpr int kRecords = 300;

// A query whose evaluation fetches many pages, so that time slices come.
constexpr char kHeavy[] =
    "[or: [and: common w0] [and: common w1] [and: common w2] [and: w3 w4] [and: w5 w6] "
    "[not: w7 w1] [xor: w0 w7] w*]";
// The same terms, ranked.
constexpr char kRankedHeavy[] = "[rank, 50: [sum: common w0 w1 w2 w3 w4 w5 w6 w7]]";

class HostQueryNotices : public hosttest::ServerHost {
 protected:
  HostQueryNotices() : ServerHost("arbor-querynotices", "notices.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    createBinder = Sym<PFN_SRV_CREATEBINDER>("SRV_CREATEBINDER");
    destroyBinder = Sym<PFN_SRV_DESTROYBINDER>("SRV_DESTROYBINDER");
    changeQuery = Sym<PFN_SRV_CHANGEQUERY>("SRV_CHANGEQUERY");
    auto createRecord = Sym<PFN_SRV_CREATERECORD>("SRV_CREATERECORD");
    auto writeRecord = Sym<PFN_SRV_WRITERECORD>("SRV_WRITERECORD");
    auto closeRecord = Sym<PFN_SRV_CLOSERECORD>("SRV_CLOSERECORD");
    uint32_t revision = 0;
    tagCRPID place{};
    for (int n = 0; n < kRecords; ++n) {
      SRVRECORD* record = nullptr;
      uint32_t position = 0;
      ASSERT_EQ(createRecord(corpus, nullptr, n ? &place : nullptr, nullptr, &position, &record,
                             &revision, error),
                0)
          << error;
      const std::string text = TextOf(n);
      ASSERT_EQ(
          writeRecord(record, text.data(), static_cast<uint32_t>(text.size()), &revision, error), 0)
          << error;
      closeRecord(record, nullptr, &place);
    }
    ASSERT_EQ(commit(corpus, nullptr, 0, &revision, error), 0) << error;
  }
  void TearDown() override {
    if (binder) destroyBinder(binder);
    ServerHost::TearDown();
  }

  // A binder over `query` with pages that list the hits, the hit count and
  // every record.
  void Open(const char* query) {
    const char* descriptions[] = {"[include: [hitrecords]]", "[include: [universe][hitcount]]",
                                  "[include: [universe]]"};
    SRVPAGE* pages[3] = {};
    uint32_t revision = 0;
    ASSERT_EQ(
        createBinder(corpus, query, 3, descriptions, &PageCalls::Proc,
                     reinterpret_cast<intptr_t>(&pageCalls), pages, &binder, &revision, error),
        0)
        << error;
    pageCalls.heard.clear();
  }
  uint16_t Change(const char* query, QueryCalls* calls) {
    uint32_t revision = 0;
    error[0] = 0;
    return changeQuery(binder, query, &QueryCalls::Proc, reinterpret_cast<intptr_t>(calls),
                       &revision, error);
  }

  SRVBINDER* binder = nullptr;
  PageCalls pageCalls;
  PFN_SRV_CREATEBINDER createBinder = nullptr;
  PFN_SRV_DESTROYBINDER destroyBinder = nullptr;
  PFN_SRV_CHANGEQUERY changeQuery = nullptr;
};

// A query without a term to evaluate is one step: the results are
// reported once, then the hit count.
TEST_F(HostQueryNotices, AQueryWithoutTermsReportsItsResultsOnce) {
  for (const char* query : {"", "   ", "[and:"}) {
    SCOPED_TRACE(std::string("query \"") + query + "\"");
    Open("common");
    QueryCalls calls;
    Change(query, &calls);
    EXPECT_EQ(calls.Count(1), 1);
    destroyBinder(binder);
    binder = nullptr;
  }
}

// A cancel at any time slice of the evaluation, after its results, or at
// the hit count, and the unwinding after it, leave every page as it was:
// the pages hear nothing, and the same query is then installed as usual.
TEST_F(HostQueryNotices, ACancelledQueryRebuildsNoPage) {
  struct Case {
    const char* name;
    int16_t resultsAnswer;
    int16_t hitsAnswer;
    bool bySlices;  // one run for each time slice, cancelled there
  };
  const Case cases[] = {
      {"a time slice answers -1", 0, 0, true},
      {"the results answer -1", -1, 0, false},
      {"the hit count answers -1", 0, -1, false},
      {"the hit count answers 5", 0, 5, false},
  };
  for (const char* query : {kHeavy, kRankedHeavy}) {
    SCOPED_TRACE(query);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (int at = 1;; ++at) {
        SCOPED_TRACE("time slice " + std::to_string(at));
        Open("w0");
        QueryCalls calls;
        calls.cancelAtSlice = c.bySlices ? at : 0;
        calls.resultsAnswer = c.resultsAnswer;
        calls.hitsAnswer = c.hitsAnswer;
        const uint16_t code = Change(query, &calls);
        // The query was done before this slice: every slice was tried.
        if (c.bySlices && calls.slices < at) {
          EXPECT_GT(at, 3) << "the query gives too few time slices";
          destroyBinder(binder);
          binder = nullptr;
          break;
        }
        EXPECT_EQ(code, 1) << error;
        EXPECT_TRUE(pageCalls.heard.empty()) << pageCalls.heard.front();
        // The hits' page is rebuilt, the hit count's told to read again.
        QueryCalls again;
        EXPECT_EQ(Change(query, &again), 0) << error;
        std::vector<uint32_t> heard;
        for (const hosttest::Notice& n : pageCalls.heard) heard.push_back(n.code);
        EXPECT_EQ(heard, (std::vector<uint32_t>{2, 3}));
        destroyBinder(binder);
        binder = nullptr;
        if (!c.bySlices) break;
      }
    }
  }
}

}  // namespace
