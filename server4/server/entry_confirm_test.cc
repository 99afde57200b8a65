// SRV_CONFIRM as a host sees it: the library is loaded with dlopen from a
// folder of its own and reached only through the public header's names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absrv4sb.h"
#include "server4/server/host_testutil.h"

namespace {

struct Progress {
  std::vector<std::string> texts;
  std::vector<uint16_t> percents;
  static uint16_t Proc(intptr_t data, uint16_t percent, const char* text) {
    auto* self = reinterpret_cast<Progress*>(data);
    self->texts.push_back(text);
    self->percents.push_back(percent);
    return 1;
  }
};

class HostConfirm : public hosttest::ServerHost {
 protected:
  HostConfirm() : ServerHost("arbor-confirm", "confirm.crp") {}
  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    confirm = Sym<PFN_SRV_CONFIRM>("SRV_CONFIRM");
  }
  PFN_SRV_CONFIRM confirm = nullptr;
};

TEST_F(HostConfirm, ANewCorpusConfirmsFastAndFull) {
  Reopen(0);
  uint32_t revision = 0xFFFFFFFF;
  Progress fast;
  ASSERT_EQ(confirm(corpus, 1, Progress::Proc, reinterpret_cast<intptr_t>(&fast), &revision,
                    error),
            0)
      << error;
  EXPECT_NE(revision, 0xFFFFFFFFu);
  ASSERT_FALSE(fast.texts.empty());
  EXPECT_EQ(fast.texts.back(), "Reading pages");
  EXPECT_EQ(fast.percents.back(), 100);

  Progress full;
  ASSERT_EQ(confirm(corpus, 0, Progress::Proc, reinterpret_cast<intptr_t>(&full), &revision,
                    error),
            0)
      << error;
  ASSERT_FALSE(full.texts.empty());
  EXPECT_EQ(full.texts.back(), "Confirm complete");
  EXPECT_EQ(full.percents.back(), 100);
  // No callback at all.
  EXPECT_EQ(confirm(corpus, 0, nullptr, 0, nullptr, error), 0) << error;
}

TEST_F(HostConfirm, ACorpusOpenForWritingOrAStaleHandleIsRefused) {
  Reopen(SRV_OPEN_WRITE);
  EXPECT_EQ(confirm(corpus, 0, nullptr, 0, nullptr, error), 1);
  EXPECT_NE(std::string(error).find("in use"), std::string::npos) << error;
  int notAHandle = 0;
  EXPECT_NE(confirm(reinterpret_cast<SRVCRP*>(&notAHandle), 1, nullptr, 0, nullptr, error), 0);
}

}  // namespace
