// The query oracle: a random corpus (records in two levels of headings,
// words of a small vocabulary in the record text, which keeps word
// positions, in a text field that keeps them and one that does not, and an
// integer field), indexed and committed; then random queries of every
// boolean, field, range, level, phrase and proximity operator, each built
// from its text and evaluated, against a brute-force scan of the records'
// words.
//
// Word proximity as the set layer defines it: the words of n operands
// within max(distance, n) word positions of each other (the last position
// less the first below it), distinct positions, in the operands' order for
// an ordered proximity. A record proximity takes a record of one operand
// when every other operand has a record less than max(distance, 2) records
// away (the same record at 0). A phrase is an ordered proximity of distance 0 in a
// field that keeps word positions and plain "and" in one that does not. An
// ordered or window proximity gives the same records in the field without
// word positions (where the records' text is read again) as in the fields
// that keep them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server4/query/corpusqueries.h"
#include "server4/query/querytree.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/sets/set.h"
#include "server4/sets/smartset.h"
#include "shared/exception.h"

namespace {

using corpus_test::FieldMark;

// Some words are far more common than others; none ends in 's', so that
// no word is another's plural.
const char* const kWords[] = {"ant", "anvil", "bee", "beet", "cat", "cow", "dog",  "dove",
                              "eel", "elk",   "fox", "gnu",  "hen", "jay", "kiwi", "lynx"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

enum Field { kText, kTitle, kNotes, kCount };
const char* const kFieldNames[] = {"", "Title", "Notes", "Count"};
enum Level { kPart, kChapter, kPlain };
const char* const kLevelNames[] = {"Part", "Chapter"};

struct Doc {
  int level = kPlain;
  std::vector<std::string> words[3];  // by field: text, title, notes
  bool hasCount = false;
  int32_t count = 0;
};

// Glob matching as the query language's wildcards mean it: '*' any run of
// characters, '?' one.
bool Glob(const char* p, const char* s) {
  if (*p == 0) return *s == 0;
  if (*p == '*') return Glob(p + 1, s) || (*s && Glob(p, s + 1));
  return *s && (*p == '?' || *p == *s) && Glob(p + 1, s + 1);
}

// A query: its text and how the scan evaluates it.
struct Q {
  enum Kind {
    kWord,
    kWild,
    kAnd,
    kOr,
    kNot,
    kXor,
    kPhrase,
    kOrdered,
    kWindow,
    kInField,
    kFieldTest,
    kLong,
    kLongRange,
    kTextRange,
    kParents,
    kAddParents,
    kChildren,
    kLevelProx,
    kRecordProx
  } kind;
  Q(Kind k, std::string t = "") : kind(k), term(std::move(t)) {}
  static Q Value(Kind k, std::string op, int32_t v) {
    Q q(k, std::move(op));
    q.value = v;
    return q;
  }

  std::string term;   // word, pattern, comparison operator
  std::string bound;  // of a text range
  int field = kText;
  int level = kPart;
  int distance = 0;
  int32_t value = 0;
  std::vector<Q> kids;
};

using Hits = std::vector<char>;

class Scan {
 public:
  explicit Scan(const std::vector<Doc>& docs) : m_docs(docs) {
    // The end of each heading's range: the next heading of the same or a
    // higher level.
    const int n = static_cast<int>(docs.size());
    m_end.assign(n, n);
    for (int i = 0; i < n; ++i) {
      if (docs[i].level == kPlain) continue;
      for (int j = i + 1; j < n; ++j) {
        if (docs[j].level <= docs[i].level) {
          m_end[i] = j;
          break;
        }
      }
    }
  }

  // Inside a universe, as the engine does it, every operand's records are
  // those inside the universe (a level operator finds no heading outside
  // it, but the ranges are the corpus's).
  Hits Eval(const Q& q, int field, const Hits* universe = nullptr) const {
    m_universe = universe;
    return Node(q, field);
  }

 private:
  Hits Node(const Q& q, int field) const {
    Hits h = Operator(q, field);
    for (size_t r = 0; m_universe && r < h.size(); ++r) h[r] = h[r] && (*m_universe)[r];
    return h;
  }

  Hits Operator(const Q& q, int field) const {
    const int n = static_cast<int>(m_docs.size());
    Hits h(n, 0);
    switch (q.kind) {
      case Q::kWord:
      case Q::kWild:
        for (int r = 0; r < n; ++r) h[r] = !Positions(q, field, r).empty();
        break;
      case Q::kAnd: {
        // As the engine optimizes it: and-nodes within and-nodes are one,
        // and the comparisons of one field there make one range (the
        // greatest low bound, the least high bound).
        std::vector<std::pair<const Q*, int>> items;
        Gather(q, field, &items);
        std::map<int, Bounds> ranges;
        h.assign(n, 1);
        for (const auto& [item, f] : items) {
          if (item->kind == Q::kTextRange || item->kind == Q::kLongRange) {
            ranges[f].Narrow(*item);
            continue;
          }
          const Hits c = Node(*item, f);
          for (int r = 0; r < n; ++r) h[r] = h[r] && c[r];
        }
        for (const auto& [f, bounds] : ranges) {
          for (int r = 0; r < n; ++r) h[r] = h[r] && Holds(bounds, f, r);
        }
        break;
      }
      case Q::kOr:
      case Q::kXor: {
        for (size_t k = 0; k < q.kids.size(); ++k) {
          const Hits c = Node(q.kids[k], field);
          for (int r = 0; r < n; ++r) {
            if (k == 0) {
              h[r] = c[r];
            } else if (q.kind == Q::kOr) {
              h[r] = h[r] || c[r];
            } else {
              h[r] = h[r] != c[r];
            }
          }
        }
        break;
      }
      case Q::kNot: {
        const Hits all = FieldSet(field);
        const Hits c = Node(q.kids[0], field);
        for (int r = 0; r < n; ++r) h[r] = all[r] && !c[r];
        break;
      }
      case Q::kPhrase:
      case Q::kOrdered:
      case Q::kWindow: {
        const bool positional = field == kText || field == kTitle;
        const bool asAnd = !positional && q.kind == Q::kPhrase;
        for (int r = 0; r < n; ++r) {
          std::vector<std::vector<int>> at;
          for (const Q& kid : q.kids) at.push_back(Positions(kid, field, r));
          bool all = true;
          for (const auto& p : at) all = all && !p.empty();
          if (!all) continue;
          if (asAnd) {
            h[r] = 1;
            continue;
          }
          const int window =
              std::max<int>(q.kind == Q::kPhrase ? 0 : q.distance, static_cast<int>(q.kids.size()));
          std::vector<int> chosen;
          h[r] = q.kind == Q::kWindow ? Window(at, window, &chosen) : Ordered(at, window, &chosen);
        }
        break;
      }
      case Q::kInField:
        h = Node(q.kids[0], q.field);
        break;
      case Q::kFieldTest:
        h = FieldSet(q.field);
        break;
      case Q::kLong:
        for (int r = 0; r < n; ++r) h[r] = m_docs[r].hasCount && m_docs[r].count == q.value;
        break;
      case Q::kLongRange:
      case Q::kTextRange: {
        Bounds bounds;
        bounds.Narrow(q);
        for (int r = 0; r < n; ++r) h[r] = Holds(bounds, field, r);
        break;
      }
      case Q::kParents:
      case Q::kAddParents: {
        const Hits c = Node(q.kids[0], field);
        for (int r = 0; r < n; ++r) {
          if (q.kind == Q::kAddParents && c[r]) h[r] = 1;
          if (m_docs[r].level != q.level) continue;
          for (int m = r + 1; m < m_end[r]; ++m) {
            if (c[m]) h[r] = 1;
          }
        }
        break;
      }
      case Q::kChildren: {
        const Hits c = Node(q.kids[0], field);
        for (int r = 0; r < n; ++r) {
          if (!c[r] || m_docs[r].level != q.level) continue;
          for (int m = r; m < m_end[r]; ++m) h[m] = 1;
        }
        break;
      }
      case Q::kRecordProx: {
        // Every record holds the record text, so a record's place among the
        // text's records is its number.
        std::vector<Hits> c;
        for (const Q& kid : q.kids) c.push_back(Node(kid, field));
        const int span = std::max(q.distance, 2);
        for (size_t i = 0; i < c.size(); ++i) {
          for (int r = 0; r < n; ++r) {
            if (!c[i][r]) continue;
            bool all = true;
            for (size_t j = 0; j < c.size() && all; ++j) {
              if (j == i) continue;
              bool near = false;
              for (int m = std::max(0, r - span + 1); m < std::min(n, r + span) && !near; ++m) {
                near = c[j][m];
              }
              all = near;
            }
            if (all) h[r] = 1;
          }
        }
        break;
      }
      case Q::kLevelProx: {
        std::vector<Hits> c;
        for (const Q& kid : q.kids) c.push_back(Node(kid, field));
        for (int r = 0; r < n; ++r) {
          if (m_docs[r].level != q.level) continue;
          bool all = true;
          for (const Hits& k : c) {
            all = all && std::any_of(k.begin() + r, k.begin() + m_end[r], [](char x) { return x; });
          }
          if (!all) continue;
          for (int m = r; m < m_end[r]; ++m) {
            for (const Hits& k : c) h[m] = h[m] || k[m];
          }
        }
        break;
      }
    }
    return h;
  }

  // The positions (from 0, within the field) at which a proximity operand
  // stands in record r.
  std::vector<int> Positions(const Q& q, int field, int r) const {
    std::vector<int> out;
    const std::vector<std::string>& words = m_docs[r].words[field];
    for (size_t i = 0; i < words.size(); ++i) {
      bool match = false;
      if (q.kind == Q::kWord) match = words[i] == q.term;
      if (q.kind == Q::kWild) match = Glob(q.term.c_str(), words[i].c_str());
      if (q.kind == Q::kOr) {
        for (const Q& kid : q.kids) {
          match = match || (kid.kind == Q::kWord ? words[i] == kid.term
                                                 : Glob(kid.term.c_str(), words[i].c_str()));
        }
      }
      if (match) out.push_back(static_cast<int>(i));
    }
    return out;
  }

  // The bounds of a range: low and high, each inclusive or not; a text
  // bound of none is the lowest or the highest text.
  struct Bounds {
    std::string low, high;
    bool hasLow = false, hasHigh = false;
    int64_t lowValue = INT32_MIN, highValue = INT32_MAX;
    bool lowInclusive = true, highInclusive = true;

    void Narrow(const Q& q) {
      const bool inclusive = q.term.size() == 2;
      if (q.term[0] == '>') {
        const int order = q.kind == Q::kTextRange ? (hasLow ? q.bound.compare(low) : 1)
                                                  : (q.value > lowValue) - (q.value < lowValue);
        if (order > 0) {
          low = q.bound;
          lowValue = q.value;
          hasLow = true;
          lowInclusive = inclusive;
        } else if (order == 0 && lowInclusive != inclusive) {
          lowInclusive = false;
        }
      } else {
        const int order = q.kind == Q::kTextRange ? (hasHigh ? q.bound.compare(high) : -1)
                                                  : (q.value > highValue) - (q.value < highValue);
        if (order < 0) {
          high = q.bound;
          highValue = q.value;
          hasHigh = true;
          highInclusive = inclusive;
        } else if (order == 0 && highInclusive != inclusive) {
          highInclusive = false;
        }
      }
    }
  };

  // Whether record r holds a value (or a word) of the field in the range.
  bool Holds(const Bounds& b, int field, int r) const {
    auto within = [&](int lowOrder, int highOrder) {
      return (lowOrder > 0 || (lowOrder == 0 && b.lowInclusive)) &&
             (highOrder < 0 || (highOrder == 0 && b.highInclusive));
    };
    if (field == kCount) {
      const int64_t v = m_docs[r].count;
      return m_docs[r].hasCount &&
             within((v > b.lowValue) - (v < b.lowValue), (v > b.highValue) - (v < b.highValue));
    }
    for (const std::string& w : m_docs[r].words[field]) {
      if (within(b.hasLow ? w.compare(b.low) : 1, b.hasHigh ? w.compare(b.high) : -1)) return true;
    }
    return false;
  }

  // The operands of an and-node with those of the and-nodes below it (in a
  // field or not), each with its field.
  static void Gather(const Q& q, int field, std::vector<std::pair<const Q*, int>>* items) {
    for (const Q& kid : q.kids) {
      if (kid.kind == Q::kAnd) {
        Gather(kid, field, items);
      } else if (kid.kind == Q::kInField && kid.kids[0].kind == Q::kAnd) {
        Gather(kid.kids[0], kid.field, items);
      } else if (kid.kind == Q::kInField &&
                 (kid.kids[0].kind == Q::kTextRange || kid.kids[0].kind == Q::kLongRange)) {
        items->push_back({&kid.kids[0], kid.field});
      } else {
        items->push_back({&kid, field});
      }
    }
  }

  Hits FieldSet(int field) const {
    Hits h(m_docs.size(), 0);
    for (size_t r = 0; r < m_docs.size(); ++r) {
      h[r] = field == kCount ? m_docs[r].hasCount : !m_docs[r].words[field].empty();
    }
    return h;
  }

  // Positions p0 < p1 < ... for the operands in order, the last less the
  // first below the window.
  static bool Ordered(const std::vector<std::vector<int>>& at, int window,
                      std::vector<int>* chosen) {
    for (int start : at[0]) {
      int previous = start;
      bool found = true;
      for (size_t k = 1; k < at.size() && found; ++k) {
        const auto next = std::upper_bound(at[k].begin(), at[k].end(), previous);
        if (next == at[k].end()) {
          found = false;
        } else {
          previous = *next;
        }
      }
      if (found && previous - start < window) {
        chosen->assign(1, start);
        return true;
      }
    }
    return false;
  }

  // Distinct positions, one per operand, in any order, within the window.
  static bool Window(const std::vector<std::vector<int>>& at, int window,
                     std::vector<int>* chosen) {
    std::function<bool(size_t)> pick = [&](size_t k) {
      if (k == at.size()) {
        const auto [low, high] = std::minmax_element(chosen->begin(), chosen->end());
        return *high - *low < window;
      }
      for (int p : at[k]) {
        if (std::find(chosen->begin(), chosen->end(), p) != chosen->end()) continue;
        chosen->push_back(p);
        if (pick(k + 1)) return true;
        chosen->pop_back();
      }
      return false;
    };
    chosen->clear();
    return pick(0);
  }

  const std::vector<Doc>& m_docs;
  std::vector<int> m_end;
  mutable const Hits* m_universe = nullptr;
};

// The query text of a query.
std::string Text(const Q& q) {
  auto kids = [&] {
    std::string t;
    for (const Q& kid : q.kids) t += (t.empty() ? "" : " ") + Text(kid);
    return t;
  };
  const std::string level = q.kind >= Q::kParents ? kLevelNames[q.level] : "";
  switch (q.kind) {
    case Q::kWord:
    case Q::kWild:
      return q.term;
    case Q::kAnd:
      return "[and: " + kids() + "]";
    case Q::kOr:
      return "[or: " + kids() + "]";
    case Q::kNot:
      return "[not: " + kids() + "]";
    case Q::kXor:
      return "[xor: " + kids() + "]";
    case Q::kPhrase:
      return "[approxphrase: " + kids() + "]";
    case Q::kOrdered:
      return "[orderedprox, " + std::to_string(q.distance) + ": " + kids() + "]";
    case Q::kWindow:
      return "[windowprox, " + std::to_string(q.distance) + ": " + kids() + "]";
    case Q::kInField:
      return std::string("[field, ") + kFieldNames[q.field] + ": " + kids() + "]";
    case Q::kFieldTest:
      return std::string("[field, ") + kFieldNames[q.field] + "]";
    case Q::kLong:
      return std::to_string(q.value);
    case Q::kLongRange:
      return "[" + q.term + ": " + std::to_string(q.value) + "]";
    case Q::kTextRange:
      return "[" + q.term + ": " + q.bound + "]";
    case Q::kParents:
      return "[parents, " + level + ": " + kids() + "]";
    case Q::kAddParents:
      return "[addparents, " + level + ": " + kids() + "]";
    case Q::kChildren:
      return "[children, " + level + ": " + kids() + "]";
    case Q::kLevelProx:
      return "[levelprox, " + level + ": " + kids() + "]";
    case Q::kRecordProx:
      return "[recordprox, " + std::to_string(q.distance) + ": " + kids() + "]";
  }
  return "";
}

// Random queries. Below a level proximity neither "not" nor "xor" is made
// (there they work in whole level ranges), nor another level operator,
// which the language does not take there.
class Generator {
 public:
  explicit Generator(uint32_t seed) : m_random(seed) {}

  Q Query() { return Set(3, false); }

  std::string Word() { return kWords[m_random() % (kWordCount / (m_random() % 3 + 1))]; }
  int Pick(int n) { return static_cast<int>(m_random() % n); }

 private:
  Q Leaf() {
    if (Pick(5) == 0) {
      static const char* const kPatterns[] = {"an*", "be*", "c*", "do*", "*o*",
                                              "?at", "e?k", "*e", "k*i", "b?e*"};
      return Q(Q::kWild, kPatterns[Pick(10)]);
    }
    return Q(Q::kWord, Word());
  }
  // An operand of a proximity: a word, a pattern or a choice of words.
  Q Operand() {
    if (Pick(6) == 0) return Many(Q::kOr, 2, [&] { return Q(Q::kWord, Word()); });
    return Leaf();
  }
  Q Prox() {
    static const Q::Kind kKinds[] = {Q::kPhrase, Q::kOrdered, Q::kWindow};
    Q q(kKinds[Pick(3)]);
    q.distance = Pick(6);
    const int n = 2 + (Pick(3) == 0);
    for (int i = 0; i < n; ++i) q.kids.push_back(Operand());
    return q;
  }
  // Records near each other; the language takes it outside fields only.
  Q RecordProx() {
    Q q = Prox();
    q.kind = Q::kRecordProx;
    return q;
  }
  Q Many(Q::Kind kind, int n, const std::function<Q()>& make) {
    Q q(kind);
    for (int i = 0; i < n; ++i) q.kids.push_back(make());
    return q;
  }

  // Inside [field, name: ...].
  Q InField(int field, int depth, bool levelProx) {
    if (field == kCount) {
      static const char* const kOps[] = {"<", "<=", ">", ">="};
      auto value = [&] { return Q::Value(Q::kLong, "", Pick(22)); };
      auto range = [&] { return Q::Value(Q::kLongRange, kOps[Pick(4)], Pick(22)); };
      switch (Pick(5)) {
        case 0:
          return value();
        case 1:
          return Many(Q::kOr, 2, value);
        case 2:
          return range();
        case 3:
          return Many(Q::kAnd, 2, range);
        default:
          if (levelProx) return value();
          return Many(Q::kNot, 1, value);
      }
    }
    const int choice = Pick(depth > 0 ? 8 : 3);
    switch (choice) {
      case 0:
      case 1:
        return Leaf();
      case 2: {
        static const char* const kOps[] = {"<", "<=", ">", ">="};
        Q q(Q::kTextRange, kOps[Pick(4)]);
        q.bound = Word();
        return q;
      }
      case 3:
        return Many(Q::kAnd, 2, [&] { return InField(field, depth - 1, levelProx); });
      case 4:
        return Many(Q::kOr, 2, [&] { return InField(field, depth - 1, levelProx); });
      case 5:
        if (levelProx) return Leaf();
        return Many(Q::kNot, 1, [&] { return InField(field, depth - 1, levelProx); });
      default:
        return Prox();
    }
  }

  Q Set(int depth, bool levelProx) {
    const int choice = Pick(depth > 0 ? 12 : 4);
    switch (choice) {
      case 0:
      case 1:
        return Leaf();
      case 2:
        return Pick(3) == 0 ? RecordProx() : Prox();
      case 3: {
        Q q(Q::kInField);
        q.field = kTitle + Pick(3);
        q.kids.push_back(InField(q.field, depth > 0 ? 2 : 0, levelProx));
        return q;
      }
      case 4:
        return Many(Q::kAnd, 2 + Pick(2), [&] { return Set(depth - 1, levelProx); });
      case 5:
        return Many(Q::kOr, 2 + Pick(2), [&] { return Set(depth - 1, levelProx); });
      case 6:
        if (levelProx) return Leaf();
        return Many(Q::kNot, 1, [&] { return Set(depth - 1, levelProx); });
      case 7:
        if (levelProx) return Leaf();
        return Many(Q::kXor, 2, [&] { return Set(depth - 1, levelProx); });
      case 8: {
        Q q(Q::kFieldTest);
        q.field = kTitle + Pick(3);
        return q;
      }
      case 9:
      case 10: {
        if (levelProx) return Prox();
        static const Q::Kind kKinds[] = {Q::kParents, Q::kAddParents, Q::kChildren};
        Q q = Many(kKinds[Pick(3)], 1, [&] { return Set(depth - 1, levelProx); });
        q.level = Pick(2);
        return q;
      }
      default: {
        if (levelProx) return Leaf();
        Q q = Many(Q::kLevelProx, 2, [&] { return Set(depth - 1, true); });
        q.level = Pick(2);
        return q;
      }
    }
  }

  std::mt19937 m_random;
};

std::string Describe(const Hits& h) {
  std::string s;
  for (size_t r = 0; r < h.size(); ++r) {
    if (h[r]) s += (s.empty() ? "" : " ") + std::to_string(r);
  }
  return "{" + s + "}";
}

// What the engine answered for one query text.
struct Outcome {
  std::string error;  // the tree's error, an exception, a stray member
  Hits hits;
  int64_t partitions = -1;  // ranges of the partition with hits, if any
};

class QueryOracle : public corpus_test::IndexedCorpusTest {
 protected:
  // `records` random records after one another: a few headings of each
  // level (the first record none), the record text, and sometimes a title
  // (a field with word positions), notes (one without) and a count.
  void Build(uint32_t seed, int records) {
    m_levels[kPart] = AddLevel("Part");
    m_levels[kChapter] = AddLevel("Chapter");
    m_fields[kTitle] = AddField("Title", 2, 1, 0x01 | 0x10);
    m_fields[kNotes] = AddField("Notes", 2, 1, 0x01);
    m_fields[kCount] = AddField("Count", 2, 2, 0x02);
    Commit();
    for (int f = kTitle; f <= kCount; ++f) {
      for (uint32_t part : m_fields[f].part) ASSERT_LT(part, 128u);
    }
    uint16_t partDepth = 0, chapterDepth = 0;
    corpus->Levels().GetDepthOfLevel(&m_levels[kPart], &partDepth);
    corpus->Levels().GetDepthOfLevel(&m_levels[kChapter], &chapterDepth);
    ASSERT_LT(partDepth, chapterDepth);

    Generator words(seed);
    SCrpID last;
    std::vector<SCrpID> ids;
    for (int i = 0; i < records; ++i) {
      Doc d;
      const int kind = words.Pick(12);
      d.level = i == 0 || kind > 2 ? kPlain : kind == 0 ? kPart : kChapter;
      const int lengths[] = {1 + words.Pick(12), words.Pick(5) ? 1 + words.Pick(4) : 0,
                             words.Pick(2) ? 1 + words.Pick(6) : 0};
      for (int f = kText; f <= kNotes; ++f) {
        for (int w = 0; w < lengths[f]; ++w) d.words[f].push_back(words.Word());
      }
      d.hasCount = words.Pick(10) < 7;
      d.count = words.Pick(22);
      auto join = [](const std::vector<std::string>& list) {
        std::string s;
        for (const auto& w : list) s += (s.empty() ? "" : " ") + w;
        return s;
      };
      // The title first, so that the record text's word positions follow
      // one another whether or not the field's words are counted.
      std::string stream;
      if (!d.words[kTitle].empty()) {
        stream += FieldMark(m_fields[kTitle], true) + join(d.words[kTitle]) +
                  FieldMark(m_fields[kTitle], false) + " ";
      }
      stream += join(d.words[kText]);
      if (!d.words[kNotes].empty()) {
        stream += " " + FieldMark(m_fields[kNotes], true) + join(d.words[kNotes]) +
                  FieldMark(m_fields[kNotes], false);
      }
      if (d.hasCount) {
        stream += " " + FieldMark(m_fields[kCount], true) + std::to_string(d.count) +
                  FieldMark(m_fields[kCount], false);
      }
      last = Add(stream, d.level == kPlain ? nullptr : &m_levels[d.level],
                 ids.empty() ? nullptr : &last);
      ids.push_back(last);
      m_docs.push_back(d);
    }
    corpus->IndexUpdate().UpdateIndex(nullptr, 0);
    Commit();
    CTumbler previous;
    for (size_t r = 0; r < ids.size(); ++r) {
      const CTumbler t = TumblerOf(ids[r]);
      if (r > 0) {
        ASSERT_LT(previous.Compare(t), 0) << "records out of order at " << r;
      }
      previous = t;
      m_byTumbler[Key(t)] = static_cast<int>(r);
    }
  }

  static std::vector<uint32_t> Key(const CTumbler& t) {
    return std::vector<uint32_t>(t.Values(), t.Values() + t.Depth());
  }

  Outcome Evaluate(const std::string& text, CSmartSet* universe = nullptr) {
    Outcome out;
    out.hits.assign(m_docs.size(), 0);
    CQueryTree* tree = nullptr;
    CBasicSet* hits = nullptr;
    CBasicSet* partitions = nullptr;
    try {
      tree = CCorpusQueries(*corpus).CreateQueryTree(text.c_str());
      if (!tree) {
        out.error = "no tree";
      } else if (tree->IsError()) {
        out.error = tree->GetError();
      } else {
        tree->DoQuery(corpus, universe, nullptr, &hits, &partitions);
        Members(hits, &out);
        if (partitions) out.partitions = partitions->GetCount();
        // The leaves' sets go to the corpus's query cache, where the next
        // query of the same leaves finds them.
        tree->CacheSets(corpus);
      }
    } catch (const CException& e) {
      out.error = "exception " + std::to_string(e.GetType()) + ": " + e.GetMessage();
    }
    delete hits;
    delete partitions;
    delete tree;
    return out;
  }

  void Members(CBasicSet* set, Outcome* out) {
    auto* members = dynamic_cast<Set*>(set);
    if (!members) {
      if (set) out->error = "not a record set";
      return;
    }
    if (!members->Reset()) return;
    do {
      CTumbler t;
      members->GetCurrent(&t);
      const auto it = m_byTumbler.find(Key(t));
      if (it == m_byTumbler.end()) {
        out->error = "a member that is no record";
      } else {
        out->hits[it->second] = 1;
      }
    } while (members->SeekForward(1));
  }

  // A universe of the records that `inside` marks, in the scratch
  // transaction.
  std::unique_ptr<CSmartSet> Universe(const Hits& inside) {
    auto universe = std::make_unique<CSmartSet>();
    universe->InitNew(corpus->GetScratchTransaction(), 0, 0, nullptr);
    std::vector<CTumbler> members(m_byTumbler.size());
    for (const auto& [key, r] : m_byTumbler) {
      members[r].SetDepth(static_cast<int>(key.size()));
      std::copy(key.begin(), key.end(), members[r].GetValues());
    }
    for (size_t r = 0; r < members.size(); ++r) {
      if (inside[r]) universe->Write(&members[r]);
    }
    universe->WriteFlush();
    universe->setRelease(1);
    return universe;
  }

  std::vector<Doc> m_docs;
  SCrpID m_levels[2];
  tagCRPID m_fields[4] = {};
  std::map<std::vector<uint32_t>, int> m_byTumbler;
};

// Random queries, each evaluated five times: alone; again, its leaves
// from the query cache; inside one universe and inside another (every
// answer inside its universe, none taking another universe's sets from
// the cache); and alone once more. The engine's answer is the scan of the
// records' words.
// ARBOR_ORACLE_SEED=N draws another corpus and other queries.
TEST_F(QueryOracle, RandomQueriesAgreeWithAScanOfTheWords) {
  const char* seedText = std::getenv("ARBOR_ORACLE_SEED");
  const uint32_t seed = seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 0;
  Build(19 + seed, 160);
  const Scan scan(m_docs);
  Generator generator(2019 + seed);
  Hits halves[2] = {Hits(m_docs.size()), Hits(m_docs.size())};
  for (size_t r = 0; r < m_docs.size(); ++r) {
    halves[0][r] = generator.Pick(2);
    halves[1][r] = generator.Pick(2);
  }
  const std::unique_ptr<CSmartSet> universes[2] = {Universe(halves[0]), Universe(halves[1])};
  const char* const kRounds[] = {"alone", "cached", "first universe", "second universe",
                                 "alone again"};
  int wrong = 0, nonEmpty = 0;
  for (int i = 0; i < 1500 && wrong < 8; ++i) {
    const Q q = generator.Query();
    const std::string text = Text(q);
    SCOPED_TRACE(text);
    const Hits exact = scan.Eval(q, kText);
    nonEmpty += std::count(exact.begin(), exact.end(), 1) > 0;
    for (int round = 0; round < 5; ++round) {
      const int u = round == 2 || round == 3 ? round - 2 : -1;
      const Outcome got = Evaluate(text, u < 0 ? nullptr : universes[u].get());
      if (!got.error.empty()) {
        ADD_FAILURE() << kRounds[round] << ": " << got.error;
        ++wrong;
        break;
      }
      const Hits want = u < 0 ? exact : scan.Eval(q, kText, &halves[u]);
      if (got.hits != want) {
        ADD_FAILURE() << kRounds[round] << ": got " << Describe(got.hits) << "\n scan "
                      << Describe(want);
        ++wrong;
        break;
      }
    }
  }
  // The vocabulary is small enough that most queries find something.
  EXPECT_GT(nonEmpty, 600);
}

// A partitioned query keeps the hits inside the partition's ranges and
// counts the ranges that hold hits.
TEST_F(QueryOracle, PartitionsCountTheRangesWithHits) {
  Build(7, 120);
  const Scan scan(m_docs);
  Generator generator(77);
  for (int i = 0; i < 60; ++i) {
    const Q q = generator.Query();
    for (int level : {kPart, kChapter}) {
      const std::string text = std::string("[partition, ") + kLevelNames[level] + "]" + Text(q);
      SCOPED_TRACE(text);
      const Hits exact = scan.Eval(q, kText);
      Hits inside(exact.size(), 0);
      int64_t ranges = 0;
      for (size_t r = 0; r < m_docs.size(); ++r) {
        if (m_docs[r].level != level) continue;
        bool any = false;
        size_t m = r;
        do {
          inside[m] = exact[m];
          any = any || exact[m];
          ++m;
        } while (m < m_docs.size() && m_docs[m].level > level);
        ranges += any;
      }
      const Outcome got = Evaluate(text);
      ASSERT_EQ(got.error, "");
      EXPECT_EQ(Describe(got.hits), Describe(inside));
      EXPECT_EQ(got.partitions, ranges);
    }
  }
}

}  // namespace
