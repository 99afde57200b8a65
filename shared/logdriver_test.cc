#include "shared/logdriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

std::string Driver(const char* file) {
  const char* bin = std::getenv("ARBOR_BIN_DIR");
  return std::string(bin ? bin : ".") + "/" + file;
}

std::string Raise(void (*report)(const CLogManagerDll&), const CLogManagerDll& driver, uint16_t* code) {
  const CException e = arbortest::Raised([&] { report(driver); });
  *code = e.GetType();
  return e.GetMessage();
}

TEST(LogDriver, FailedReportsRaiseTheDriversOwnText) {
  CLogManagerDll driver;
  ASSERT_EQ(driver.Construct(Driver("arbor_testlog.so").c_str(), 0x409, nullptr), 0);
  EXPECT_TRUE(driver.IsInitialised());
  auto query = [](const CLogManagerDll& d) { d.Query(100, "[and: a b]"); };
  auto record = [](const CLogManagerDll& d) {
    tagCRPID rid{{1, 2, 3, 4}};
    d.Record(100, 4, &rid, "[include: [fulltext]]");
  };
  uint16_t code = 9;
  EXPECT_EQ(Raise(query, driver, &code), "");
  EXPECT_EQ(code, 0);

  setenv("ARBOR_TESTLOG_FAIL", "1", 1);
  struct Case {
    const char* error;
    const char* expected;
  };
  const Case cases[] = {
      {"disk full", "disk full\n\n(320,3)"},
      {"disk full (E12)", "disk full (E12)"},     // ends with ')': no suffix
      {"100%1!s! done", "100%1!s! done\n\n(320,3)"},  // never used as a format
  };
  for (const Case& c : cases) {
    setenv("ARBOR_TESTLOG_ERROR", c.error, 1);
    EXPECT_EQ(Raise(query, driver, &code), c.expected);
    EXPECT_EQ(code, 3);
  }
  setenv("ARBOR_TESTLOG_ERROR", "no record", 1);
  EXPECT_EQ(Raise(record, driver, &code), "no record\n\n(321,3)");
  EXPECT_EQ(code, 3);
  unsetenv("ARBOR_TESTLOG_FAIL");
  unsetenv("ARBOR_TESTLOG_ERROR");
}

TEST(LogDriver, MissingEntryPointNamesItAndTheLibrary) {
  CLogManagerDll driver;
  EXPECT_EQ(arbortest::RaisedAt(
                [&] { driver.Construct(Driver("arbor_badlog.so").c_str(), 0x409, nullptr); }),
            303);
  EXPECT_FALSE(driver.IsInitialised());
}

}  // namespace
