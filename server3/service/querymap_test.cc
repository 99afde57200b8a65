// SRV_ENUMQUERYMAP over binders of a small corpus: the kinds, arities,
// texts and counts of the nodes of the binder's query once evaluated, of
// the query being evaluated while its callback runs, and a handle that is
// no binder.
#include <gtest/gtest.h>
#include <algorithm>

#include <string>
#include <vector>

#include "server3/service/querytest.h"

namespace v3 {
namespace {

// One reported node as the callback received it. The defaulted comparison makes whole lists
// comparable, so the tests check the order of the nodes as well as their contents.
struct Entry {
  uint16_t kind;
  uint32_t arity;
  std::string text;
  uint32_t count;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.kind << "," << e.arity << ",\"" << e.text << "\"," << e.count << "}";
}
using Entries = std::vector<Entry>;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The address of the list arrives as the client data. The text is copied into a string, since the
// enumeration builds it in a buffer that is gone after the call; the result is 1 because 0 would
// end the enumeration.
uint16_t Collect(intptr_t data, uint16_t kind, uint32_t arity, const char* text, uint32_t count) {
  reinterpret_cast<Entries*>(data)->push_back({kind, arity, text, count});
  return 1;
}

class QueryMap : public ::testing::Test {
 protected:
  void SetUp() override {
    // The postings are entered by hand and must agree with the records' texts, as the expected
    // counts rest on them: cat stands in records 1 and 2, sat in 1, dog in 3.
    auto c = v3fixture::MinimalCorpus(15);
    v3fixture::RecordOptions o;
    o.level = v3fixture::kFirstLevelId;
    c->AddRecordContent({1}, v3fixture::Content().Text("cat sat").End(), o);
    c->AddRecordContent({2}, v3fixture::Content().Text("cat").End(), o);
    c->AddRecordContent({3}, v3fixture::Content().Text("dog").End(), o);
    c->AddTextTerm(v3fixture::kTextFieldId, "cat", {{1}, {2}});
    c->AddTextTerm(v3fixture::kTextFieldId, "sat", {{1}});
    c->AddTextTerm(v3fixture::kTextFieldId, "dog", {{3}});
    m_corpus = reinterpret_cast<HSRV3CORPUS>(m_server.Open(*c, "MAP.CRP"));
    ASSERT_NE(m_corpus, nullptr);
  }
  void TearDown() override {
    if (m_binder) SRV_DESTROYBINDER(m_binder);
  }
  Entries Map(uint16_t expectCode = 0) {
    Entries entries;
    // 77 is a marker: a call that succeeds must have overwritten it.
    uint32_t revision = 77;
    EXPECT_EQ(SRV_ENUMQUERYMAP(m_binder, Collect, reinterpret_cast<intptr_t>(&entries), &revision,
                               m_error),
              expectCode)
        << m_error;
    if (expectCode == 0) {
      EXPECT_NE(revision, 77u);
    }
    return entries;
  }

  v3test::QueryServer m_server;
  HSRV3CORPUS m_corpus = nullptr;
  HSRV3BINDER m_binder = nullptr;
  char m_error[512] = "";
};

TEST_F(QueryMap, TheBindersQueryWithTheCountsOfItsNodes) {
  uint32_t revision = 0;
  ASSERT_EQ(SRV_CREATEBINDER(m_corpus, "cat sat", 0, nullptr, nullptr, 0, nullptr, &m_binder,
                             &revision, m_error),
            0)
      << m_error;
  // Operands come before their operator. The & counts 1, as record 1 alone holds both words.
  EXPECT_EQ(Map(), (Entries{{1, 0, "cat", 2}, {1, 0, "sat", 1}, {2, 2, "&", 1}}));
  // Counts over three records: | finds 2 + 1 = 3, ^ leaves 3 - 2 = 1, and a quoted phrase shows
  // its inner & before the node of the phrase itself.
  const struct {
    const char* query;
    Entries map;
  } cases[] = {
      {"cat | dog", {{1, 0, "cat", 2}, {1, 0, "dog", 1}, {2, 2, "|", 3}}},
      {"^cat", {{1, 0, "cat", 2}, {2, 1, "^", 1}}},
      {"\"cat sat\"", {{1, 0, "cat", 2}, {1, 0, "sat", 1}, {2, 2, "&", 1}, {2, 1, "\"", 1}}},
      {"dog", {{1, 0, "dog", 1}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SRV_CHANGEQUERY(m_binder, c.query, nullptr, 0, &revision, m_error), 0) << m_error;
    EXPECT_EQ(Map(), c.map) << c.query;
  }
  // Errors are nodes of their own, with their texts.
  ASSERT_EQ(SRV_CHANGEQUERY(m_binder, "cat \"x", nullptr, 0, &revision, m_error), 0) << m_error;
  // The unclosed phrase stops the translation after nodes have been emitted, so the error is
  // looked for in the last entry.
  Entries errors = Map();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().kind, 0);
  EXPECT_EQ(errors.back().text, v3test::ErrorText(23));
}

// A query's nodes name their words from the server's own copy of the text:
// the caller may overwrite and free its buffer once the entry returns.
TEST_F(QueryMap, TheQueryOutlivesTheCallersBuffer) {
  uint32_t revision = 0;
  auto scribble = [](std::vector<char>& text) {
    // The final zero stays in place; clear and shrink_to_fit then ask the vector to give its
    // storage back.
    std::fill(text.begin(), text.end() - 1, 'X');
    text.clear();
    text.shrink_to_fit();
  };
  std::vector<char> first{'c', 'a', 't', ' ', 's', 'a', 't', 0};
  ASSERT_EQ(SRV_CREATEBINDER(m_corpus, first.data(), 0, nullptr, nullptr, 0, nullptr, &m_binder,
                             &revision, m_error),
            0)
      << m_error;
  scribble(first);
  EXPECT_EQ(Map(), (Entries{{1, 0, "cat", 2}, {1, 0, "sat", 1}, {2, 2, "&", 1}}));
  const bool withCallback[] = {false, true};
  for (bool callback : withCallback) {
    SCOPED_TRACE(callback ? "with a callback" : "without a callback");
    std::vector<char> text{'c', 'a', 't', ' ', '|', ' ', 'd', 'o', 'g', 0};
    auto go = [](intptr_t, int32_t, intptr_t) -> int16_t { return 0; };
    // The unary plus makes the lambda a function pointer, which the conditional needs to find a
    // common type with nullptr.
    ASSERT_EQ(
        SRV_CHANGEQUERY(m_binder, text.data(), callback ? +go : nullptr, 0, &revision, m_error), 0)
        << m_error;
    scribble(text);
    EXPECT_EQ(Map(), (Entries{{1, 0, "cat", 2}, {1, 0, "dog", 1}, {2, 2, "|", 3}}));
  }
}

TEST_F(QueryMap, TheRunningQueryIsReadFromInsideItsCallback) {
  uint32_t revision = 0;
  ASSERT_EQ(SRV_CREATEBINDER(m_corpus, "dog", 0, nullptr, nullptr, 0, nullptr, &m_binder, &revision,
                             m_error),
            0)
      << m_error;
  // The codes start at 99, so a callback that is not called, or a call that is not made, shows up.
  struct Seen {
    HSRV3BINDER binder;
    HSRV3CORPUS corpus;
    Entries map;
    uint16_t mapCode = 99;
    uint16_t refreshCode = 99;
  } seen{m_binder, m_corpus, {}};
  auto callback = [](intptr_t data, int32_t code, intptr_t) -> int16_t {
    auto* s = reinterpret_cast<Seen*>(data);
    if (code != 0) return 1;
    char error[512] = "";
    uint32_t revision = 0;
    // Cleared first, so a repeated code 0 leaves the latest map alone.
    s->map.clear();
    s->mapCode =
        SRV_ENUMQUERYMAP(s->binder, Collect, reinterpret_cast<intptr_t>(&s->map), &revision, error);
    s->refreshCode = SRV_REFRESHCORPUS(s->corpus, &revision, error);
    return 0;
  };
  ASSERT_EQ(SRV_CHANGEQUERY(m_binder, "cat | sat", callback, reinterpret_cast<intptr_t>(&seen),
                            &revision, m_error),
            0)
      << m_error;
  EXPECT_EQ(seen.mapCode, 0);
  EXPECT_EQ(seen.refreshCode, 1) << "other entries wait for the query's end";
  // The | counts 2, not 3, because record 1 holds both words.
  EXPECT_EQ(seen.map, (Entries{{1, 0, "cat", 2}, {1, 0, "sat", 1}, {2, 2, "|", 2}}));
  EXPECT_EQ(Map(), seen.map) << "the result stands as the binder's query";
}

TEST_F(QueryMap, AHandleThatIsNoBinderIsRefused) {
  int stranger = 0;
  // The address of a plain int serves as a handle the server did not give out. It is reset to null
  // before the test ends, since TearDown would otherwise pass it to SRV_DESTROYBINDER; the null
  // handle must be refused with code 1 as well.
  m_binder = reinterpret_cast<HSRV3BINDER>(&stranger);
  Entries none = Map(1);
  EXPECT_TRUE(none.empty());
  EXPECT_NE(std::string(m_error).find("not an open handle"), std::string::npos) << m_error;
  m_binder = nullptr;
  Map(1);
  m_binder = nullptr;
}

}  // namespace
}  // namespace v3
