/*
 * Checks stamp texts against a fixed clock and chosen profile values, both supplied through
 * environment variables. An Intl object holds them while a case formats, and its destructor clears
 * them so that the next case starts from the defaults.
 */
#include "server4/service/commitstamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

// The [intl] values of a case, set for its duration; the clock fixed at a
// UTC time.
class Intl {
 public:
  Intl(const char* fixedTime, std::vector<std::pair<const char*, const char*>> values)
      : m_values(std::move(values)) {
    // The stamp shows local time, so the expected texts hold only in UTC; tzset makes the C
    // library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("ARBOR_FIXED_TIME", fixedTime, 1);
    for (const auto& [name, value] : m_values) setenv(name, value, 1);
  }
  // Unsets the names the constructor set, which is why the pairs are kept; TZ stays at UTC.
  ~Intl() {
    for (const auto& [name, value] : m_values) unsetenv(name);
    unsetenv("ARBOR_FIXED_TIME");
  }

 private:
  std::vector<std::pair<const char*, const char*>> m_values;
};

TEST(CommitStamp, FollowsTheIntlProfile) {
  // 2026-07-04 15:05:09 UTC and 2000-01-09 00:07:03 UTC.
  const char* afternoon = "1783177509";
  // Covers hour 0, shown as 12 on the 12-hour clock, and a year whose last two digits are 0.
  const char* midnight = "947376423";
  struct Case {
    const char* time;
    std::vector<std::pair<const char*, const char*>> intl;
    const char* stamp;
  } const cases[] = {
      {afternoon, {}, "7/04/26 3:05:09 PM"},
      {midnight, {}, "1/09/00 12:07:03 AM"},
      {afternoon, {{"ARBOR_INTL_IDATE", "1"}, {"ARBOR_INTL_SDATE", "."}}, "4.07.26 3:05:09 PM"},
      {afternoon, {{"ARBOR_INTL_IDATE", "2"}, {"ARBOR_INTL_SDATE", "-"}}, "26-07-04 3:05:09 PM"},
      {midnight, {{"ARBOR_INTL_IDATE", "2"}}, "0/01/09 12:07:03 AM"},
      {afternoon, {{"ARBOR_INTL_IDATE", "7"}}, "7/04/26 3:05:09 PM"},  // unknown order: M D Y
      {afternoon, {{"ARBOR_INTL_SDATE", "::"}}, "7:04:26 3:05:09 PM"},  // one character
      {afternoon, {{"ARBOR_INTL_ITIME", "1"}, {"ARBOR_INTL_STIME", "."}}, "7/04/26 15.05.09"},
      {midnight, {{"ARBOR_INTL_ITIME", "1"}}, "1/09/00 00:07:03"},
      {afternoon, {{"ARBOR_INTL_S2359", "nachm"}}, "7/04/26 3:05:09 nach"},  // four characters
      {midnight, {{"ARBOR_INTL_S1159", "vorm"}}, "1/09/00 12:07:03 vorm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    Intl intl(c.time, c.intl);
    char buffer[128];
    FormatCommitStamp(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.stamp);
  }
}

TEST(CommitStamp, NoonIsAfternoonAndTheBufferIsCut) {
  // At noon hour % 12 is 0, yet the afternoon text applies.
  Intl intl("1783166400", {});  // 2026-07-04 12:00:00 UTC
  char buffer[128];
  FormatCommitStamp(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "7/04/26 12:00:00 PM");
  char small[8] = "xxxxxxx";
  // Size 5 leaves room for four characters and the terminator, so small[6] must keep its x.
  FormatCommitStamp(small, 5);
  EXPECT_STREQ(small, "7/04");
  EXPECT_EQ(small[6], 'x');
  FormatCommitStamp(nullptr, 128);  // nothing to write into
}

}  // namespace
