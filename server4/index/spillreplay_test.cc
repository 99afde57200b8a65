/*
 * Replays a spill file into a live index session and checks the stage text shown and the session's
 * item count. The fixture supplies the storage session, a temporary directory and the client
 * callbacks, whose stage entry appends to the fixture's vector. The test fills the spill, sets a
 * starting stage text, then runs the replay.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/index/indexfiles.h"
#include "server4/index/indexsession.h"
#include "server4/storage/items/items_testutil.h"
#include "server4/storage/items/vpage.h"
#include "shared/options.h"

namespace {

// The stage callback is a lambda without captures, so it reaches the running fixture's vector
// through this pointer.
std::vector<std::string>* g_stages = nullptr;

const NDXCLIENTOPS kStageOps = {
    nullptr,
    [](NDXCLIENTDATA*, const char* stage, uint16_t) { g_stages->push_back(stage); },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

class SpillReplay : public items_test::MemFixture {
 protected:
  void SetUp() override {
    MemFixture::SetUp();
    storage = std::make_unique<CVRTLTransServerSession>(t.get());
    const std::string dir = m_folder.Path("tmp");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    WriteOption(3, "SOFTWARE\\Arbor\\4s\\Server\\Index", "TempPath", dir.c_str());
    CIndexFile::ForgetTempDirectory();
    g_stages = &stages;
    NDX_SetClientOps(&kStageOps);
  }
  void TearDown() override {
    // The callbacks go first, since the stage callback dereferences g_stages without a null check.
    NDX_SetClientOps(nullptr);
    g_stages = nullptr;
    CIndexFile::ForgetTempDirectory();
    storage.reset();
    MemFixture::TearDown();
  }

  std::unique_ptr<CVRTLTransServerSession> storage;
  NDXCLIENTDATA client = {};
  std::vector<std::string> stages;
};

// The replay hands every entry to the session as new occurrences, and every
// 4,096 entries puts the count into the stage text after its sixth place.
TEST_F(SpillReplay, EntriesGoToTheSessionWithTheirCountInTheStage) {
  CIndexSession* session = nullptr;
  ASSERT_EQ(NDX_StartIndexing(0, 1, &client, storage.get(), &session), 0);
  CSpillFile spill;
  const tagCRPID field = {{1, 0, 0, 0}};
  // 3,000 records and 3,000 terms, with the two entries after the loop, make 6,002: past 4,096
  // once, short of 8,192.
  for (uint32_t v = 1; v <= 3000; ++v) {
    spill.SpillRecord(&v, 1);
    const std::string word = "w" + std::to_string(v % 10);
    spill.SpillTerm(word.data(), static_cast<uint16_t>(word.size()), field, 1);
  }
  spill.SpillLong(5, field);
  spill.SpillID(field, 5);
  session->ShowStage("SI-%02ld-%06ld", 3L, 0L);
  // Drops SI-03-000000, shown just above, so that only the replay's texts are compared.
  stages.clear();
  spill.Process(session);
  EXPECT_EQ(stages, (std::vector<std::string>{"SI-03-004096"}));
  // Ten words, one long, one field.
  EXPECT_EQ(session->GetItemCount(), 12u);
  EXPECT_EQ(NDX_Abort(session), 0);
}

}  // namespace
