#include "shared/srvsystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "shared/testing/raises.h"

namespace {

TEST(SrvMgr, ErrorDeliversAtMost511Characters) {
  static std::string longText(700, 'e');
  const CException e =
      arbortest::Raised([] { CException::ThrowText(3, false, 1, longText.c_str()); });
  char buffer[600];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(SrvMgr_Error(e, buffer), 3);
  EXPECT_EQ(std::strlen(buffer), 511u);
  EXPECT_EQ(buffer[512], 'x');  // nothing written past the caller's 512 characters
  EXPECT_EQ(SrvMgr_Error(e, nullptr), 3);
}

TEST(SrvMgr, RefusedWhileAQueryCallsBack) {
  std::thread task([] {
    ASSERT_TRUE(InitTask());
    EXPECT_NO_THROW(SrvMgr_NotAllowedInQuery());
    g_pSystemInfo->SetState(SINFO_IN_QUERY, true);
    EXPECT_EQ(arbortest::Raised([] { SrvMgr_NotAllowedInQuery(); }).GetType(), 3) << "not refused";
    g_pSystemInfo->SetState(SINFO_IN_QUERY, false);
    EXPECT_NO_THROW(SrvMgr_NotAllowedInQuery());
    // Released the way the library's unload releases the loading task.
    WEP();
  });
  task.join();
}

TEST(SrvMgr, WepShutsDownEveryNestedStartUp) {
  std::thread task([] {
    ASSERT_TRUE(InitTask());
    // No language library beside this program: start-up fails, the count
    // stays 0 and WEP has nothing to terminate.
    char error[512];
    EXPECT_EQ(SrvInitialize(0x409, error), 1);
    EXPECT_EQ(g_pSystemInfo->GetInitCount(), 0);
    WEP();
    EXPECT_FALSE(g_pSystemInfo.Valid());
  });
  task.join();
}

}  // namespace
