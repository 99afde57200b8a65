// Record proximity as a host sees it: the records a query finds hold one
// operand each, with a record of every other operand less than the
// distance away among the corpus's records, compared with a scan of what
// was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server4/server/host_testutil.h"

namespace {

class HostRecordProx : public hosttest::ServerHost {
 protected:
  HostRecordProx() : ServerHost("arbor-recordprox", "recordprox.crp") {}

  // Writes the records in order and indexes them; their ids in m_records.
  void Write(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) Append(text);
    m_texts = texts;
    Commit();
  }
  // The numbers of the records the query finds.
  std::set<size_t> Found(const std::string& query) {
    const hosttest::Streams hits = Hits(corpus, query.c_str(), "[include: [hitrecords]]");
    std::set<size_t> found;
    for (const tagCRPID& id : hits.ids) {
      for (size_t r = 0; r < m_records.size(); ++r) {
        if (std::memcmp(&id, &m_records[r], sizeof id) == 0) found.insert(r);
      }
    }
    return found;
  }
  // The records a scan takes: one holding a word, with a record holding
  // each other word less than `distance` (at least 2) records away.
  std::set<size_t> Scan(const std::vector<std::string>& words, int distance) {
    const long span = std::max(distance, 2);
    auto holds = [&](size_t r, const std::string& word) {
      std::istringstream in(m_texts[r]);
      std::string w;
      while (in >> w) {
        if (w == word) return true;
      }
      return false;
    };
    std::set<size_t> taken;
    for (size_t i = 0; i < words.size(); ++i) {
      for (size_t r = 0; r < m_texts.size(); ++r) {
        if (!holds(r, words[i])) continue;
        bool all = true;
        for (size_t j = 0; j < words.size() && all; ++j) {
          if (j == i) continue;
          bool near = false;
          for (size_t o = 0; o < m_texts.size() && !near; ++o) {
            near =
                std::labs(static_cast<long>(o) - static_cast<long>(r)) < span && holds(o, words[j]);
          }
          all = near;
        }
        if (all) taken.insert(r);
      }
    }
    return taken;
  }

  std::vector<std::string> m_texts;
};

// The record after the one holding both words holds one of them, one record
// from the other: it is found too, as later members of every operand are.
TEST_F(HostRecordProx, EveryRecordNearTheOtherOperandsIsFound) {
  Write({"and the tower", "eastward of eden where he lived", "lived in the land of nod", "the gate",
         "incense on the altar", "the gate", "the gate", "the holy place", "incense and the place",
         "the gate", "the gate", "the gate", "incense"});
  struct Case {
    std::vector<std::string> words;
    int distance;
    std::set<size_t> expected;
  } cases[] = {
      {{"eastward", "lived"}, 3, {1, 2}},
      {{"lived", "eastward"}, 3, {1, 2}},
      {{"incense", "place"}, 5, {4, 7, 8, 12}},
      {{"incense", "place"}, 2, {7, 8}},
      {{"incense", "place", "gate"}, 3, {5, 6, 7, 8, 9, 10}},
      {{"tower", "incense"}, 9, {0, 4, 8}},
  };
  for (const Case& c : cases) {
    std::string query = "[recordprox " + std::to_string(c.distance) + ":";
    for (const std::string& w : c.words) query += " " + w;
    query += "]";
    SCOPED_TRACE(query);
    EXPECT_EQ(Scan(c.words, c.distance), c.expected);
    EXPECT_EQ(Found(query), c.expected);
  }
}

}  // namespace
