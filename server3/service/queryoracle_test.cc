// Queries against a brute-force scan: fixture corpora of random records
// (words of a small vocabulary, indexed as they stand), random boolean and
// proximity queries written as query text, translated, evaluated by the
// engine through the set-create message, and compared with the records
// whose words satisfy the query when scanned one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "server3/service/querystack.h"
#include "server3/service/querytest.h"

namespace v3 {
namespace {

using Records = std::vector<std::vector<std::string>>;  // record i + 1: its words in order
using Hits = std::set<uint32_t>;                        // record numbers

const std::vector<std::string> kVocabulary = {"alpha", "bravo",   "charlie", "delta",
                                              "echo",  "foxtrot", "golf"};

// A query as a tree, written as text and evaluated over the records.
struct Query {
  enum Kind { Term, Prefix, Missing, And, Or, Xor, Not, Phrase, Ordered, Unordered } kind;
  std::string word;                // Term, Prefix
  std::vector<std::string> words;  // the phrase's words
  unsigned distance = 0;           // Ordered, Unordered
  std::unique_ptr<Query> left, right;
};

// Binding, loosest first: and, exclusive or, or, then the primaries.
int Binding(const Query& q) {
  switch (q.kind) {
    case Query::And:
      return 1;
    case Query::Xor:
      return 2;
    case Query::Or:
      return 3;
    default:
      return 4;
  }
}

class Writer {
 public:
  explicit Writer(std::mt19937& random) : m_random(random) {}
  std::string Text(const Query& q) {
    switch (q.kind) {
      case Query::Term:
        return Cased(q.word);
      case Query::Prefix:
        return q.word + "*";
      case Query::Missing:
        return "zulu";
      case Query::Not:
        return Pick({"^", "not ", "^ "}) + Operand(*q.left, 4);
      case Query::And:
        return Operand(*q.left, 1) + Pick({" ", " & ", " and ", "&"}) + Operand(*q.right, 2);
      case Query::Xor:
        return Operand(*q.left, 2) + Pick({" ~ ", " xor ", "~"}) + Operand(*q.right, 3);
      case Query::Or:
        return Operand(*q.left, 3) + Pick({" | ", " or ", "|"}) + Operand(*q.right, 4);
      default:
        break;
    }
    std::string phrase = "\"";
    for (size_t i = 0; i < q.words.size(); ++i) phrase += (i ? " " : "") + Cased(q.words[i]);
    phrase += "\"";
    if (q.kind == Query::Ordered) phrase += "/" + std::to_string(q.distance);
    if (q.kind == Query::Unordered) phrase += "@" + std::to_string(q.distance);
    return phrase;
  }

 private:
  // An operand binds at least as tightly as `binding`, else it is put in
  // parentheses.
  std::string Operand(const Query& q, int binding) {
    const std::string text = Text(q);
    return Binding(q) >= binding ? text : "(" + text + ")";
  }
  std::string Pick(std::initializer_list<const char*> forms) {
    std::vector<const char*> v(forms);
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(m_random)];
  }
  std::string Cased(std::string word) {
    if (m_random() % 4 == 0)
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
  }
  std::mt19937& m_random;
};

std::unique_ptr<Query> RandomQuery(std::mt19937& random, int depth) {
  auto q = std::make_unique<Query>();
  auto word = [&] { return kVocabulary[random() % kVocabulary.size()]; };
  const unsigned pick = depth <= 0 ? random() % 6 : random() % 11;
  if (pick < 3) {
    q->kind = Query::Term;
    q->word = word();
  } else if (pick == 3) {
    q->kind = random() % 3 == 0 ? Query::Missing : Query::Prefix;
    q->word = word().substr(0, 2);
  } else if (pick <= 5) {
    // Phrases of distinct words: plain ones of two or three, proximity of two.
    const unsigned form = random() % 3;
    q->kind = form == 0 ? Query::Phrase : form == 1 ? Query::Ordered : Query::Unordered;
    const size_t n = q->kind == Query::Phrase ? 2 + random() % 2 : 2;
    std::vector<std::string> pool = kVocabulary;
    std::shuffle(pool.begin(), pool.end(), random);
    q->words.assign(pool.begin(), pool.begin() + n);
    q->distance = 1 + random() % 4;
  } else if (pick == 6) {
    q->kind = Query::Not;
    q->left = RandomQuery(random, depth - 1);
  } else {
    q->kind = pick <= 8 ? Query::And : pick == 9 ? Query::Or : Query::Xor;
    q->left = RandomQuery(random, depth - 1);
    q->right = RandomQuery(random, depth - 1);
  }
  return q;
}

std::vector<size_t> Positions(const std::vector<std::string>& words, const std::string& word) {
  std::vector<size_t> at;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) at.push_back(i);
  }
  return at;
}

// Whether the record's words satisfy the query, found by trying every place.
bool Holds(const Query& q, const std::vector<std::string>& words) {
  switch (q.kind) {
    case Query::Term:
      return !Positions(words, q.word).empty();
    case Query::Prefix:
      return std::any_of(words.begin(), words.end(),
                         [&](const std::string& w) { return w.rfind(q.word, 0) == 0; });
    case Query::Missing:
      return false;
    case Query::Not:
      return !Holds(*q.left, words);
    case Query::And:
      return Holds(*q.left, words) && Holds(*q.right, words);
    case Query::Or:
      return Holds(*q.left, words) || Holds(*q.right, words);
    case Query::Xor:
      return Holds(*q.left, words) != Holds(*q.right, words);
    case Query::Phrase:
      // The words one after the other.
      for (size_t start = 0; start + q.words.size() <= words.size(); ++start) {
        if (std::equal(q.words.begin(), q.words.end(), words.begin() + static_cast<long>(start)))
          return true;
      }
      return false;
    case Query::Ordered:
      // The second word at most distance + 1 words after the first.
      for (size_t a : Positions(words, q.words[0])) {
        for (size_t b : Positions(words, q.words[1])) {
          if (b > a && b - a <= q.distance + 1) return true;
        }
      }
      return false;
    case Query::Unordered:
      // Both words, in either order, at most distance words apart.
      for (size_t a : Positions(words, q.words[0])) {
        for (size_t b : Positions(words, q.words[1])) {
          if ((a > b ? a - b : b - a) <= q.distance) return true;
        }
      }
      return false;
  }
  return false;
}

// The set-create message over the translated stack; the members' record
// numbers, the set destroyed.
Hits Evaluate(CCorpus* corpus, const std::string& text, std::string* failure) {
  tagCRPID partition{};
  v3test::Stack stack(SrvMgr_CreateQueryStack(corpus, text.c_str(), &partition));
  for (const tagQUERYNODE* n = stack.nodes; n; n = n->next) {
    if (n->op == QN_ERROR) *failure = std::string("translation: ") + n->text;
  }
  AEMSG_SETCREATE create{};
  create.head.length = 34;
  create.head.handle = corpus->Connection();
  create.query = EngineStack(stack.nodes);
  Hits hits;
  if (PostAMessage(0xA03, &create) != 0) {
    *failure = std::string("set create: ") + AEGETLASTERROR();
    return hits;
  }
  AEMSG_SETORDER order{};
  order.head.length = 16;
  order.head.handle = create.set;
  if (PostAMessage(0xA0A, &order) != 0) *failure = std::string("set order: ") + AEGETLASTERROR();
  for (uint32_t i = 0; i < order.count; ++i) {
    uint8_t tumbler[AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS)] = {};
    AEMSG_SETRECORDIDGET at{};
    at.head.length = 20;
    at.head.handle = create.set;
    at.position = i;
    at.tumbler = tumbler;
    if (PostAMessage(0xA0B, &at) != 0) {
      *failure = std::string("record id: ") + AEGETLASTERROR();
      break;
    }
    hits.insert(
        static_cast<uint32_t>(tumbler[2] | tumbler[3] << 8 | tumbler[4] << 16 | tumbler[5] << 24));
  }
  AEMSGHEAD destroy{};
  destroy.length = 12;
  destroy.handle = create.set;
  PostAMessage(0xA06, &destroy);
  // The engine wrote the last node's count back.
  const tagQUERYNODE* last = stack.nodes;
  while (last && last->next) last = last->next;
  if (failure->empty() && last && last->count != hits.size()) {
    *failure = "the last node counts " + std::to_string(last->count) + " records";
  }
  return hits;
}

std::string Show(const Hits& hits) {
  std::string out = "{";
  for (uint32_t h : hits) out += (out.size() > 1 ? " " : "") + std::to_string(h);
  return out + "}";
}

TEST(QueryOracle, RandomQueriesFindWhatAScanOfTheRecordsFinds) {
  v3test::QueryServer server;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // Records of 2 to 10 words; every word is indexed under the record text.
    Records records(30);
    auto corpus = v3fixture::MinimalCorpus(15);
    std::map<std::string, std::vector<v3fixture::Tumbler>> index;
    for (uint32_t r = 0; r < records.size(); ++r) {
      const size_t n = 2 + random() % 9;
      std::string text;
      for (size_t i = 0; i < n; ++i) {
        records[r].push_back(kVocabulary[random() % kVocabulary.size()]);
        text += (i ? " " : "") + records[r].back();
        auto& list = index[records[r].back()];
        if (list.empty() || list.back() != v3fixture::Tumbler{r + 1}) list.push_back({r + 1});
      }
      v3fixture::RecordOptions o;
      o.level = v3fixture::kFirstLevelId;
      corpus->AddRecordContent({r + 1}, v3fixture::Content().Text(text).End(), o);
    }
    for (const auto& [word, list] : index) corpus->AddTextTerm(v3fixture::kTextFieldId, word, list);
    CCorpus* open = server.Open(*corpus, "ORACLE" + std::to_string(seed) + ".CRP");
    ASSERT_NE(open, nullptr);

    Writer writer(random);
    for (int i = 0; i < 300; ++i) {
      const std::unique_ptr<Query> query = RandomQuery(random, 3);
      const std::string text = writer.Text(*query);
      Hits expected;
      for (uint32_t r = 0; r < records.size(); ++r) {
        if (Holds(*query, records[r])) expected.insert(r + 1);
      }
      std::string failure;
      const Hits found = Evaluate(open, text, &failure);
      EXPECT_EQ(failure, "") << text;
      EXPECT_EQ(Show(found), Show(expected)) << text;
    }
  }
}

}  // namespace
}  // namespace v3
