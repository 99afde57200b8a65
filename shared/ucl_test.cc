#include "shared/ucl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Split {
  std::string server, part2, part3, rest;
};

Split Parts(const char* ucl) {
  const char *s, *p2, *p3, *r;
  size_t ls, l2, l3, lr;
  SplitUCL(ucl, &s, &ls, &p2, &l2, &p3, &l3, &r, &lr);
  return {std::string(s, ls), std::string(p2, l2), std::string(p3, l3), std::string(r, lr)};
}

TEST(UCL, Split) {
  struct Case {
    const char* ucl;
    Split expected;
  };
  const Case cases[] = {
      {"<.>docs/a.crp", {".", "", "", "docs/a.crp"}},
      {"<srv/x/y/z>rest", {"srv", "x", "y", "rest"}},  // a fourth part is ignored
      {"<srv/x>r", {"srv", "x", "", "r"}},
      {"<srv", {"", "", "", "<srv"}},                  // no '>': all rest
      {"/data/a.crp", {"", "", "", "/data/a.crp"}},
      {"<>", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    Split got = Parts(c.ucl);
    EXPECT_EQ(got.server, c.expected.server) << c.ucl;
    EXPECT_EQ(got.part2, c.expected.part2) << c.ucl;
    EXPECT_EQ(got.part3, c.expected.part3) << c.ucl;
    EXPECT_EQ(got.rest, c.expected.rest) << c.ucl;
  }
}

TEST(UCL, MergeAndBuild) {
  char buffer[64];
  size_t needed = 0;
  MergeUCL(nullptr, -1, "b", -1, nullptr, -1, "rest", -1, buffer, sizeof buffer, &needed);
  EXPECT_STREQ(buffer, "<./b/>rest");
  EXPECT_EQ(needed, 11u);  // the '.' put in place of the server counts

  MergeUCL("srv", -1, "", 0, "", 0, "abc", 3, buffer, 8, &needed);
  EXPECT_STREQ(buffer, "");  // does not fit
  EXPECT_EQ(needed, 11u);

  BuildUCL("<srv/a/b>old", nullptr, "z", nullptr, "new", buffer, sizeof buffer, &needed);
  EXPECT_STREQ(buffer, "<srv/z/b>new");
}

TEST(UCL, ServerExists) {
  EXPECT_TRUE(DoesServerExist("<.>x"));
  EXPECT_FALSE(DoesServerExist("/plain/path.crp"));
  EXPECT_FALSE(DoesServerExist("</a>x"));
}

}  // namespace
