// The full heading path collector: headings joined with " \ ", cut at 255
// characters, no further heading once 252 are used.
#include "server4/query/pagerecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ListFullParents, JoinsHeadingsAndCutsThePathAt255) {
  const std::string a(100, 'a');
  struct Case {
    std::vector<std::string> headings;
    std::string path;
    std::vector<int16_t> results;
  };
  const Case cases[] = {
      {{"Top"}, "Top", {1}},
      {{"Top", "Middle", "Leaf"}, "Top \\ Middle \\ Leaf", {1, 1, 1}},
      // The third heading fills the path to 255 characters.
      {{a, a, a}, (a + " \\ " + a + " \\ " + a).substr(0, 255), {1, 1, 1}},
      // 252 characters used: the walk ends, nothing is added.
      {{std::string(252, 'b'), "more"}, std::string(252, 'b'), {1, 0}},
      // 251 used: one more separator and what fits.
      {{std::string(251, 'b'), "more"}, std::string(251, 'b') + " \\ m", {1, 1}},
      {{std::string(300, 'c')}, std::string(255, 'c'), {1}},
  };
  for (const Case& c : cases) {
    char buffer[256];
    std::memset(buffer, 0x55, sizeof buffer);
    buffer[0] = 0;
    std::vector<int16_t> results;
    for (const std::string& h : c.headings) {
      results.push_back(SrvMgr_ListFullParents(reinterpret_cast<intptr_t>(buffer), nullptr,
                                               nullptr, h.c_str(),
                                               static_cast<uint16_t>(h.size())));
    }
    EXPECT_EQ(std::string(buffer), c.path);
    EXPECT_EQ(results, c.results);
  }
}

}  // namespace
