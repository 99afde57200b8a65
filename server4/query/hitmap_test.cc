// Hit maps: merging hits as tables of cases, the reading cursor, the node
// limit, and maps built over real records parsed by the English module
// (words, phrases as one range, simple fields, values, a hit list without a
// text-field node, empty text).
#include "server4/query/hitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server4/query/corpusqueries.h"
#include "server4/query/hitlist.h"
#include "server4/query/querytree.h"
#include "server4/query/termsets_testutil.h"
#include "server4/service/recordtext.h"
#include "server4/service/sifbuffers_testutil.h"
#include "server4/sets/rankset.h"
#include "server4/sets/smartset.h"

namespace {

using corpus_test::TextBuffers;

// A value copy of the four fields of a list node, so that whole maps compare with one ==. The
// range is half open in characters, word is the position of the first word, and further counts the
// words joined to it.
struct Hit {
  uint32_t start, end, word, further;
  bool operator==(const Hit& o) const {
    return start == o.start && end == o.end && word == o.word && further == o.further;
  }
};

// Lets a failed comparison print a node as, for example, [0,7) w1+1, which is the node of words 1
// and 2 joined.
std::ostream& operator<<(std::ostream& os, const Hit& h) {
  return os << "[" << h.start << "," << h.end << ") w" << h.word << "+" << h.further;
}

// Copies the nodes from head to tail, so a comparison with an expected vector checks their order
// as well as their contents.
std::vector<Hit> Nodes(const CHitMap& map) {
  std::vector<Hit> out;
  for (TDListIterator<CHitMapNode> it(map.GetList()); CHitMapNode* n = it.Current(); ++it)
    out.push_back({n->m_start, n->m_end, n->m_word, n->m_further});
  return out;
}

// The arguments of one AddHit call. Inside the HitMapRecords fixture the name Add means the
// inherited method that stores a record, not this struct.
struct Add {
  uint32_t start, end, word, further;
  uint16_t join;
};

// Each case lists hits in the order they are added and the nodes that must remain. Further counts
// joined words, not the distance between them: [0,15) of word 1 swallows words 3 and 4 and ends as
// w1+2. Two nodes with one further word each become 1 + 1 + 1 = 3, since the first word of the
// second node counts too.
TEST(HitMapMerge, AddHitKeepsRangesOrderedAndDisjoint) {
  struct Case {
    const char* name;
    std::vector<Add> adds;
    std::vector<Hit> expected;
  } cases[] = {
      {"first hit", {{4, 8, 2, 0, 0}}, {{4, 8, 2, 0}}},
      {"two words a blank apart stay apart",
       {{0, 3, 1, 0, 0}, {4, 7, 2, 0, 0}},
       {{0, 3, 1, 0}, {4, 7, 2, 0}}},
      {"the next word joins across the blank with join",
       {{0, 3, 1, 0, 1}, {4, 7, 2, 0, 1}},
       {{0, 7, 1, 1}}},
      {"a word two further on does not join",
       {{0, 3, 1, 0, 1}, {8, 11, 3, 0, 1}},
       {{0, 3, 1, 0}, {8, 11, 3, 0}}},
      {"touching ranges join without the flag",
       {{0, 3, 1, 0, 0}, {3, 6, 2, 0, 0}},
       {{0, 6, 1, 1}}},
      {"overlapping ranges join without the flag",
       {{0, 5, 1, 0, 0}, {3, 9, 2, 0, 0}},
       {{0, 9, 1, 1}}},
      {"a hit inside a node changes nothing",
       {{0, 10, 1, 2, 0}, {2, 6, 1, 0, 1}},
       {{0, 10, 1, 2}}},
      {"the same word twice is one node", {{4, 8, 2, 0, 1}, {4, 8, 2, 0, 1}}, {{4, 8, 2, 0}}},
      {"a hit before the first node goes first",
       {{10, 13, 3, 0, 0}, {0, 3, 1, 0, 0}},
       {{0, 3, 1, 0}, {10, 13, 3, 0}}},
      {"a hit between two nodes goes between",
       {{0, 3, 1, 0, 0}, {20, 23, 5, 0, 0}, {10, 13, 3, 0, 0}},
       {{0, 3, 1, 0}, {10, 13, 3, 0}, {20, 23, 5, 0}}},
      {"a hit reaching over followers swallows them",
       {{10, 12, 3, 0, 0}, {14, 16, 4, 0, 0}, {0, 15, 1, 0, 0}},
       {{0, 16, 1, 2}}},
      {"a swallowed node that ends earlier does not shorten",
       {{10, 12, 3, 0, 0}, {0, 20, 1, 0, 0}},
       {{0, 20, 1, 1}}},
      {"a joined node swallows the follower it now touches",
       {{0, 3, 1, 0, 1}, {8, 11, 3, 0, 1}, {4, 8, 2, 0, 1}},
       {{0, 11, 1, 2}}},
      {"further words add up when joining",
       {{0, 7, 1, 1, 1}, {8, 15, 3, 1, 1}},
       {{0, 15, 1, 3}}},
      {"a new node right after the one before swallows what it reaches",
       {{0, 3, 1, 0, 0}, {10, 12, 4, 0, 0}, {5, 10, 2, 0, 0}},
       {{0, 3, 1, 0}, {5, 12, 2, 1}}},
  };
  for (const Case& c : cases) {
    // A fresh map for each case, as the outcome depends on the nodes already there and on the
    // order of adding.
    CHitMap map;
    for (const Add& a : c.adds) map.AddHit(a.start, a.end, a.word, a.further, a.join);
    EXPECT_EQ(Nodes(map), c.expected) << c.name;
    EXPECT_EQ(map.NumberOfItems(), c.expected.size()) << c.name;
  }
}

// Both outputs start at 0, so an empty map that left them alone would fail the comparison with
// kNoHit.
TEST(HitMapMerge, TheCursorWalksTheNodesThenGivesAllOnes) {
  CHitMap map;
  uint32_t start = 0, end = 0;
  map.GetFirstHitPos(&start, &end);
  EXPECT_EQ(start, CHitMap::kNoHit);
  EXPECT_EQ(end, CHitMap::kNoHit);
  map.GetNextHitPos(&start, &end);
  EXPECT_EQ(start, CHitMap::kNoHit);
  EXPECT_TRUE(map.IsEmpty());

  // Added in descending order, yet the cursor must begin with [0,3): it follows the list, not the
  // order of the calls.
  map.AddHit(10, 13, 3, 0, 0);
  map.AddHit(0, 3, 1, 0, 0);
  map.GetFirstHitPos(&start, &end);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 3u);
  map.GetNextHitPos(&start, &end);
  EXPECT_EQ(start, 10u);
  EXPECT_EQ(end, 13u);
  // Read twice past the last node, to show that the cursor stays at the end and does not wrap
  // round to the first.
  for (int i = 0; i < 2; ++i) {
    map.GetNextHitPos(&start, &end);
    EXPECT_EQ(start, CHitMap::kNoHit);
    EXPECT_EQ(end, CHitMap::kNoHit);
  }
  // Starting again gives the first node once more.
  map.GetFirstHitPos(&start, &end);
  EXPECT_EQ(start, 0u);
}

TEST(HitMapMerge, AFullMapEndsAndTakesNoMoreHits) {
  CHitMap map;
  // Each hit leaves one character free before the next and passes no join flag, so nothing merges
  // and every call makes a node.
  for (uint32_t i = 0; i < CHitMap::kMaxNodes; ++i) map.AddHit(4 * i, 4 * i + 3, i + 1, 0, 0);
  ASSERT_EQ(map.NumberOfItems(), 0xFFFF);
  // Reaching the limit does not make the map full; the first hit that finds no room does.
  EXPECT_FALSE(map.IsFull());
  // A hit that needs one more node ends the map; later ones, even those that
  // would only widen a node, are left out.
  map.AddHit(4 * CHitMap::kMaxNodes, 4 * CHitMap::kMaxNodes + 3, CHitMap::kMaxNodes + 1, 0, 0);
  EXPECT_TRUE(map.IsFull());
  // In a map still open this hit would widen [0,3) to 4 and so touch the node at 4. The end of 3
  // checked below shows that it was left out.
  map.AddHit(0, 4, 1, 0, 0);
  map.AddHit(1, 2, 1, 0, 0);
  EXPECT_EQ(map.NumberOfItems(), 0xFFFF);
  const CHitMapNode* first = map.GetList().PeekHead();
  EXPECT_EQ(first->m_end, 3u);
  // The refused hit must not have replaced the last node, which starts at 4 * 65534 = 262136.
  EXPECT_EQ(map.GetList().PeekTail()->m_start, 4 * (CHitMap::kMaxNodes - 1));
}

// --- Over real records ----------------------------------------------------------

class HitMapRecords : public termsets_test::TermSetCorpus {
 protected:
  // Adds three fields to the corpus of the base fixture. Count and Place are both numbers and
  // differ in the 0x10 flag, so the tests can use a value with word positions beside one without.
  void SetUp() override {
    TermSetCorpus::SetUp();
    CASubTransaction level(corpus->GetChangesTransaction());
    corpus->_FieldCreate("Note", 2, kFieldText, 0x01, 0, nullptr, &note, nullptr, 0);
    corpus->_FieldCreate("Count", 2, kFieldLong, termsets_test::kValueFlags, 0, nullptr, &count,
                         nullptr, 0);
    corpus->_FieldCreate("Place", 2, kFieldLong, termsets_test::kValueFlags | 0x10, 0, nullptr,
                         &place, nullptr, 0);
    level.Commit();
    // The record bodies embed these ids, so a part of 128 or more ends the setup here. A fatal
    // failure in SetUp keeps the test body from running.
    for (const tagCRPID* id : {&note, &count, &place}) {
      for (uint32_t part : id->part) ASSERT_LT(part, 128u);
    }
  }
  tagCRPID place{};  // a number field that keeps word positions

  // The ordinal of record `n` in the set.
  bool OrdinalOf(CSmartSet* set, int n, uint32_t* ordinal) {
    // Zero means an exact match. A record that is not in the set gives false, and the ordinal is
    // then not to be used.
    return set->FindExactTumbler(&tumblers[n], ordinal) == 0;
  }
  struct TreeDeleter {
    void operator()(CQueryTree* tree) const { delete tree; }
  };
  using Tree = std::unique_ptr<CQueryTree, TreeDeleter>;
  struct MapDeleter {
    void operator()(CHitMap* map) const { delete map; }
  };
  using Map = std::unique_ptr<CHitMap, MapDeleter>;

  Tree Query(const char* text) {
    Tree tree(CCorpusQueries(*corpus).CreateQueryTree(text));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a tree.
    EXPECT_FALSE(tree->IsError()) << text << ": " << tree->GetError();
    return tree;
  }
  // The hit map of record `n` (written as `body`) in the result of `tree`.
  Map MapOf(CQueryTree* tree, int n, const std::string& body) {
    // The set and the text buffers end with this call while the map lives on, so callers may read
    // from it just what was worked out here.
    std::unique_ptr<CSmartSet> set(tree->DoSimpleQuery(corpus));
    if (!set) return nullptr;
    uint32_t ordinal = 0;
    // A record outside the result gives no map, which Marked turns into a string that matches no
    // expected text.
    if (!OrdinalOf(set.get(), n, &ordinal)) return nullptr;
    TextBuffers text(body);
    return Map(set->CreateHitMap(corpus, ordinal, text.List(), tree));
  }
  // The marked text of a map over `body`, each range in [ ].
  static std::string Marked(const CHitMap* map, const std::string& plain) {
    if (!map) return "(no map)";
    std::string out;
    size_t at = 0;
    for (TDListIterator<CHitMapNode> it(map->GetList()); CHitMapNode* n = it.Current(); ++it) {
      // Copies the gap since the last range and then the range itself. This needs ordered,
      // disjoint nodes: with a start below at, the unsigned difference would wrap. For "red fox
      // ran" with [0,3) and [4,7) it gives "[red] [fox] ran".
      out += plain.substr(at, n->m_start - at) + "[" + plain.substr(n->m_start, n->m_end - n->m_start) +
             "]";
      at = n->m_end;
    }
    return out + plain.substr(at);
  }
};

TEST_F(HitMapRecords, QueriesMarkTheirWordsPhrasesFieldsAndValues) {
  const std::string fieldBody = "note words here";
  // The body carries the field codes and plain does not. Node offsets count characters of the
  // plain text, so the marking is done on that.
  struct Case {
    const char* query;
    std::string body;
    std::string plain;     // the characters the parser counts
    std::string expected;  // marked
  };
  const std::vector<Case> cases = {
      {"lamp", "the lamp and the lamp", "the lamp and the lamp", "the [lamp] and the [lamp]"},
      {"[and: red fox]", "red fox ran", "red fox ran", "[red] [fox] ran"},
      // The words of a phrase match are one range across the blank, the
      // same words outside it stay apart.
      {"[orderedprox, 2: red fox]", "red fox ran fox red", "red fox ran fox red",
       "[red fox] ran fox red"},
      {"[approxphrase: big red fox]", "a big red fox and a red fox", "a big red fox and a red fox",
       "a [big red fox] and a red fox"},
      // A field named without terms: each occurrence whole, its words one
      // range.
      {"[field, Note]", "a " + In(note, "note words here") + " b", "a note words here b",
       "a [note words here] b"},
      {"[field, Note: words]", "words " + In(note, "more words") + " end",
       "words more words end", "words more [words] end"},
      {"[field, Count: 7]", "x " + In(count, "7") + " y " + In(count, "8") + " z",
       "x 7 y 8 z", "x [7] y 8 z"},
      // A value beside phrases: each its own range.
      {"[or: [orderedprox, 2: red fox] [field, Place: 7]]",
       "big red fox " + In(place, "7") + " and red fox", "big red fox 7 and red fox",
       "big [red fox] [7] and [red fox]"},
  };
  // The cases share one corpus, so records of earlier cases may match a later query too. MapOf
  // finds the right one by the tumbler of record n.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const int n = Add(c.body);
    // The new record must be indexed before the query runs, or the result would lack it.
    Index();
    Tree tree = Query(c.query);
    Map map = MapOf(tree.get(), n, c.body);
    EXPECT_EQ(Marked(map.get(), c.plain), c.expected);
  }
}

TEST_F(HitMapRecords, APhraseMatchIsOneNodeWithItsFurtherWords) {
  const int n = Add("one red fox two red fox");
  Index();
  Tree tree = Query("[orderedprox, 2: red fox]");
  Map map = MapOf(tree.get(), n, "one red fox two red fox");
  ASSERT_NE(map, nullptr);
  // In "one red fox two red fox" the first "red" is word 2 at character 4 and its "fox" ends at
  // 11, giving [4,11) w2+1. The second pair starts with word 5 at character 16 and ends at 23.
  EXPECT_EQ(Nodes(*map), (std::vector<Hit>{{4, 11, 2, 1}, {16, 23, 5, 1}}));
}

TEST_F(HitMapRecords, NoTextFieldNodeMarksNoTextWordNotEvenPhrasePositions) {
  const std::string body = "red fox " + In(note, "red") + " red fox";
  const int n = Add(body);
  Index();
  // The positions come from a phrase in the text; the hit list names only
  // the note field.
  Tree phrase = Query("[orderedprox, 2: red fox]");
  Tree noteOnly = Query("[field, Note: red]");
  std::unique_ptr<CSmartSet> set(phrase->DoSimpleQuery(corpus));
  ASSERT_NE(set, nullptr);
  uint32_t ordinal = 0;
  ASSERT_TRUE(OrdinalOf(set.get(), n, &ordinal));
  // Construct is called here without CreateHitMap, so the test itself moves the set to the record
  // before passing it in.
  ASSERT_TRUE(set->Seek(ordinal));
  set->SyncSets();
  CHitList* list = noteOnly->GetHitTermList(corpus);
  ASSERT_NE(list, nullptr);
  // The precondition of the test: with a text-field node in the list, the words outside the note
  // could be marked as well.
  ASSERT_EQ(list->GetDefaultTextFieldNode(), nullptr);
  TextBuffers text(body);
  CHitMap map;
  map.Construct(corpus, text.List(), set.get(), list);
  EXPECT_EQ(Marked(&map, "red fox red  red fox"), "red fox [red]  red fox");
}

TEST_F(HitMapRecords, EmptyTextGivesAnEmptyMap) {
  const int n = Add("lamp");
  Index();
  Tree tree = Query("lamp");
  // The record still holds "lamp" and the set still has it, but the text handed in is empty or a
  // lone paragraph end. Neither contains a word to mark.
  for (const std::string& body : {std::string(), std::string("\x04")}) {
    std::unique_ptr<CSmartSet> set(tree->DoSimpleQuery(corpus));
    ASSERT_NE(set, nullptr);
    uint32_t ordinal = 0;
    ASSERT_TRUE(OrdinalOf(set.get(), n, &ordinal));
    TextBuffers text(body);
    Map map(set->CreateHitMap(corpus, ordinal, text.List(), tree.get()));
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->IsEmpty());
  }
  // An empty buffer list, and a set without that member.
  std::unique_ptr<CSmartSet> set(tree->DoSimpleQuery(corpus));
  TDList<CSIFBuffer> none;
  Map map(set->CreateHitMap(corpus, 0, &none, tree.get()));
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->IsEmpty());
  // Ordinal 5 lies outside the result, which gives null. A member without text gives an empty map
  // instead, so callers can tell the two apart.
  EXPECT_EQ(set->CreateHitMap(corpus, 5, &none, tree.get()), nullptr);
}

TEST_F(HitMapRecords, DamagedTextRaisesAndLeavesNoMap) {
  const int n = Add("lamp");
  Index();
  Tree tree = Query("lamp");
  std::unique_ptr<CSmartSet> set(tree->DoSimpleQuery(corpus));
  uint32_t ordinal = 0;
  ASSERT_TRUE(OrdinalOf(set.get(), n, &ordinal));
  // A field block whose id runs past the block.
  TextBuffers text(std::string("lamp \x10\x01\x01\x02", 9));
  // The good word "lamp" stands before the damage, so the parser has text to deliver before it
  // fails. The exception must still reach the caller in place of a partly filled map.
  EXPECT_THROW(set->CreateHitMap(corpus, ordinal, text.List(), tree.get()), CException);
}

// A ranked result asks the ordered set for the hit map of the record its
// element names, whose phrase positions are that record's own.
TEST_F(HitMapRecords, ARankSetMapsTheRecordOfItsElement) {
  // The phrase starts at word 1, 3 and 2 in these bodies, so positions taken from the wrong record
  // would mark the wrong words.
  const std::vector<std::string> bodies = {"red fox ran far", "ran far red fox", "far red fox ran"};
  std::vector<int> records;
  for (const std::string& body : bodies) records.push_back(Add(body));
  Index();
  Tree tree = Query("[orderedprox, 2: red fox]");
  auto* ordered = tree->DoSimpleQuery(corpus);
  ASSERT_NE(ordered, nullptr);
  ASSERT_EQ(ordered->GetCount(), 3u);
  // Ranked from the last record to the first.
  CRankSet ranked;
  ranked.Construct(CRankSet::kRecords, 3, tumblers[0].Depth(), nullptr);
  // Adds record 2 with 3, record 1 with 2 and record 0 with 1, so element 0 of the ranked set
  // names the last record.
  for (int i = 0; i < 3; ++i) ASSERT_NE(ranked.Add(3 - i, &tumblers[records[2 - i]]), nullptr);
  ranked.SetOrderedSet(ordered);
  const std::string expected[] = {"far [red fox] ran", "ran far [red fox]", "[red fox] ran far"};
  for (uint32_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    // Element 0 goes with bodies[2] and element 2 with bodies[0]; each map needs the text of the
    // record that its element names.
    const std::string& body = bodies[2 - index];
    TextBuffers text(body);
    Map map(ranked.CreateHitMap(corpus, index, text.List(), tree.get()));
    EXPECT_EQ(Marked(map.get(), body), expected[index]);
  }
  TextBuffers text(bodies[0]);
  // Three elements have the indexes 0 to 2, so 3 is the first one past the end and gives no map.
  EXPECT_EQ(ranked.CreateHitMap(corpus, 3, text.List(), tree.get()), nullptr);
}

}  // namespace
