// The query builder over a corpus with fields of every type, group items,
// levels and a record: the shapes it builds from query text, typed operands,
// heading paths, labels and partitions, the numbered errors with their
// texts, and the bounds on nesting and on texts that come from the query.
#include "server4/query/querybuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server4/query/corpusqueries.h"
#include "server4/query/queryerrors.h"
#include "server4/query/querytree.h"
#include "server4/service/corpus_testutil.h"
#include "server4/service/corpusindex_testutil.h"
#include "server4/service/record.h"
#include "shared/exception.h"

namespace {

// SetUp gives each test its own small corpus and keeps the ids of its items for comparison. Tests
// mostly go through Build, which runs the builder alone, and then look at the tree with Shape,
// Child and SameId. A few go through CCorpusQueries instead, where the tree is also optimized and
// a refusal arrives as a CException. Others drive the builder by hand with Begin, then Message,
// ParseTextCallback or MakeValueNode, then Finish, to feed it words and values that the English
// module does not deliver.
constexpr uint16_t kWordPositions = 0x10;
constexpr uint16_t kOneTerm = 0x02;

// The builder and CCorpusQueries return raw pointers that the caller has to delete. Tree does so
// even when an ASSERT leaves the test early.
struct TreeDeleter {
  void operator()(CQueryTree* tree) const { delete tree; }
};
using Tree = std::unique_ptr<CQueryTree, TreeDeleter>;

// Indexed by the number GetType() returns, so the order has to follow the QNO_ constants. A
// constant added in the middle needs its name at the same place here, or the shapes after it show
// wrong names.
const char* const kOperatorNames[] = {
    "rank",      "domain",      "scalar",     "merge",     "oprox",       "wprox",
    "rprox",     "levelprox",   "and",        "or",        "xor",         "not",
    "parents",   "addparents",  "children",   "headings",  "tocheadings", "tocnode",
    "fieldwild", "field",       "textrange",  "longrange", "doublerange", "userrange",
    "text",      "wild",        "long",       "longwild",  "double",      "user",
};

// A node and its children as "name:text(child,child)".
std::string Shape(const CQueryTreeNode* node) {
  // Lets a tree without a root be printed instead of crashing the test.
  if (!node) return "-";
  const unsigned op = node->GetType();
  std::string s = op < std::size(kOperatorNames) ? kOperatorNames[op] : "?";
  // Only these types show their text. Ranges, fields and headings appear by name alone, so their
  // bounds, ids and paths need checks of their own in the tests below.
  if (op == QNO_TEXT || op == QNO_WILD || op == QNO_LONG || op == QNO_LONGWILD ||
      op == QNO_USER) {
    const char* text = static_cast<const CQueryTermNode*>(node)->m_pszText;
    s += std::string(":") + (text ? text : "");
  }
  if (node->NumberOfChildren() > 0) {
    s += "(";
    bool first = true;
    for (TDListIterator<CQueryTreeNode> it(node->m_children); it.Current(); ++it) {
      if (!first) s += ",";
      first = false;
      s += Shape(it.Current());
    }
    s += ")";
  }
  return s;
}

// Gives null when there are fewer children than asked for: with two children, index 2 steps past
// both and Current() is null. Tests that use the result unchecked rely on the expected child being
// there.
const CQueryTreeNode* Child(const CQueryTreeNode* node, unsigned index) {
  TDListIterator<CQueryTreeNode> it(node->m_children);
  for (unsigned i = 0; i < index && it.Current(); ++i) ++it;
  return it.Current();
}

bool SameId(const tagCRPID& a, const tagCRPID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The fixture corpus and the ids of its items. Tests compare a node's id with these to see that a
// name in the query was resolved to the right item.
class QueryBuilderTest : public corpus_test::FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    CTransaction* changes = corpus->GetChangesTransaction();
    // The fields and levels are created in one sub-transaction, which is committed before the
    // record is added, as the record needs the Part level.
    CASubTransaction level(changes);
    corpus->_FieldCreate("\001txt", 1, kFieldText, 5 | kWordPositions, 0, nullptr, &text,
                         nullptr, 0);
    // Makes this the field that words outside a field operator search.
    // NodesCarryTheirFieldLevelAndKeyword expects such words to carry this id.
    corpus->SetTextID(text);
    // Title has word positions and Summary has not. That difference decides whether a phrase
    // becomes ordered proximity or a plain and-node in ShapesOfQueries.
    title = Field("Title", 2, kFieldText, 5 | kWordPositions);
    summary = Field("Summary", 2, kFieldText, 5);
    // A value in this field is one term: "two words" gives a single text node here, while in Title
    // the second word is an error.
    code = Field("Code", 2, kFieldText, 5 | kOneTerm);
    count = Field("Count", 2, kFieldLong, 0);
    price = Field("Price", 2, kFieldDouble, 0);
    born = Field("Born", 2, kFieldDate, 0);
    at = Field("At", 2, kFieldTime, 0);
    kind = Field("Kind", 2, kFieldFirstUser, 0);
    bold = Field("Bold", 3, kFieldText, 0);
    team = Field("Team", 6, kFieldText, 0);
    dest = Field("Dest", 4, kFieldText, 0);
    mark = Field("Mark", 5, kFieldText, 0);
    part = AddLevel("Part");
    chapter = AddLevel("Chapter");
    level.Commit();
    record = AddRecord("Intro to the scope", &part);
  }

  tagCRPID Field(const char* name, uint16_t fieldClass, uint16_t type, uint16_t flags) {
    tagCRPID id{};
    corpus->_FieldCreate(name, fieldClass, type, flags, 0, nullptr, &id, nullptr, 0);
    return id;
  }
  tagCRPID AddLevel(const char* name) {
    corpus_test::Formats f = corpus_test::Defined();
    tagCRPID id{};
    uint16_t depth = 0;
    uint32_t revision = 0;
    corpus->AddLevel(name, "Root", &f.style, &f.para, &f.chara, &id, &depth, &revision);
    return id;
  }
  tagCRPID AddRecord(const std::string& body, const tagCRPID* levelId) {
    return corpus_test::AddRecord(corpus, body, levelId);
  }

  // The tree as the builder makes it, before the tree's own rewriting.
  Tree Build(const std::string& query) {
    CQueryBuilder builder;
    return Tree(builder.BuildTree(corpus, query.c_str()));
  }
  static std::string IdText(const tagCRPID& id) {
    // Writes the id as queries spell it, hexadecimal parts joined by dots. Four parts of at most
    // eight digits, three dots and the terminator take 36 bytes, so the buffer has room to spare.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%x.%x.%x.%x", id.part[0], id.part[1], id.part[2],
                  id.part[3]);
    return buffer;
  }

  CCorpus* corpus = nullptr;
  tagCRPID text{}, title{}, summary{}, code{}, count{}, price{}, born{}, at{}, kind{};
  tagCRPID bold{}, team{}, dest{}, mark{}, part{}, chapter{}, record{};
};

// --- Shapes --------------------------------------------------------------------------

TEST_F(QueryBuilderTest, ShapesOfQueries) {
  // A field operator with operands adds no node of its own; it only sets the field of the nodes
  // below it. Without operands it becomes a field node. That is why several cases wrap the field
  // in [and: ...]: two words directly below [field, Title: ...] have no node to hold them and give
  // an error. In the escape case the builder receives wor\*, and the star, now an ordinary
  // character, is no part of the word, which leaves text:wor.
  struct Case {
    const char* query;
    const char* shape;
  } cases[] = {
      {"word", "text:word"},
      {"[and: a b]", "and(text:a,text:b)"},
      {"[or: a [not: b]]", "or(text:a,not(text:b))"},
      {"[xor: a b]", "xor(text:a,text:b)"},
      {"[and: a [or: b c] d]", "and(text:a,or(text:b,text:c),text:d)"},
      // A phrase in a text field with word positions is ordered proximity.
      {"[approxphrase: a b]", "oprox(text:a,text:b)"},
      {"[and: [field, Summary: [approxphrase: a b]]]", "and(and(text:a,text:b))"},
      {"[orderedprox, 3: a b]", "oprox(text:a,text:b)"},
      {"[windowprox, 5: a b]", "wprox(text:a,text:b)"},
      // A phrase inside a proximity is no second proximity.
      {"[windowprox, 5: a [or: [approxphrase: b c]]]", "wprox(text:a,or(and(text:b,text:c)))"},
      {"[recordprox, 2: a b]", "rprox(text:a,text:b)"},
      {"[levelprox, Part: a b]", "levelprox(text:a,text:b)"},
      {"[parents, Part: a]", "parents(text:a)"},
      {"[addparents, Chapter: a]", "addparents(text:a)"},
      {"[children, Part: a]", "children(text:a)"},
      {"[field, Title]", "field"},
      {"[field, Tit*]", "fieldwild"},
      {"[and: [field, Title: a b]]", "and(text:a,text:b)"},
      {"[field, Title: [or: a b]]", "or(text:a,text:b)"},
      {"[group, Team]", "field"},
      {"[bookmark, Mark]", "field"},
      {"[destination, De?t]", "fieldwild"},
      {"[highlighter, Bold: word]", "text:word"},
      {"[and: wor* a?c]", "and(wild:wor*,wild:a?c)"},
      // An escaped wildcard is a character of the word.
      {"[and: wor\\* x]", "and(text:wor,text:x)"},
      {"[headings, Part]", "headings"},
      {"[and: [headings, Part, Intro] [tocheadings, Part]]", "and(headings,tocheadings)"},
      {"[field, Title: [>=: abc]]", "textrange"},
      // A comparison without a value adds nothing; the field stays empty.
      {"[and: x [field, Title: [>=: \\ ]]]", "and(text:x)"},
      // An operand without words leaves the field a test of the field.
      {"[and: x [field, Title: ,,]]", "and(text:x,field)"},
      {"[field, Code: two words]", "text:two words"},
      {"[field, Code: wor*]", "wild:wor*"},
      {"[selected][partition, Part] a", "text:a"},
      {"[and: a [comment, 3:abc] b]", "and(text:a,text:b)"},
  };
  for (const Case& c : cases) {
    // All cases share the same checks, so the query is added to a failure message to tell which
    // one failed.
    SCOPED_TRACE(c.query);
    Tree tree = Build(c.query);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->IsError()) << tree->GetError();
    EXPECT_EQ(Shape(tree->m_pRoot), c.shape);
  }
}

// One query puts a field with an operand, a level operator, a field without an operand and a plain
// word side by side. This shows that an operator's field or level applies only within its
// brackets.
TEST_F(QueryBuilderTest, NodesCarryTheirFieldLevelAndKeyword) {
  Tree tree = Build("[and: [field, Title: a] [parents, Part: b] [field, Count] c]");
  ASSERT_FALSE(tree->IsError()) << tree->GetError();
  const CQueryTreeNode* root = tree->m_pRoot;
  EXPECT_EQ(root->m_wToken, CQueryParser::QP_AND);
  const CQueryTreeNode* a = Child(root, 0);
  EXPECT_TRUE(SameId(a->m_id, title));
  EXPECT_STREQ(a->m_pszFieldName, "Title");
  EXPECT_EQ(a->m_wFieldClass, 2);
  // The token names the operator that gave the node its field, not the node's own type: this is a
  // text node, yet it carries QP_FIELD because the field operator has no node here.
  EXPECT_EQ(a->m_wToken, CQueryParser::QP_FIELD);
  const CQueryTreeNode* parents = Child(root, 1);
  EXPECT_TRUE(SameId(parents->m_id, part));
  EXPECT_STREQ(parents->m_pszFieldName, "Part");
  // Below the level operator the record text is searched again.
  const CQueryTreeNode* b = Child(parents, 0);
  EXPECT_TRUE(SameId(b->m_id, text));
  // The name Part belongs to the parents node and is not handed down to its operand.
  EXPECT_EQ(b->m_pszFieldName, nullptr);
  EXPECT_EQ(b->m_wToken, 5);
  const CQueryTreeNode* field = Child(root, 2);
  EXPECT_EQ(field->GetType(), QNO_FIELD);
  EXPECT_TRUE(SameId(field->m_id, count));
  EXPECT_EQ(field->m_wFieldType, kFieldLong);
  EXPECT_EQ(field->m_wToken, CQueryParser::QP_FIELD);
  // The brackets of the field operators are closed by now, so c is back in the record text.
  EXPECT_TRUE(SameId(Child(root, 3)->m_id, text));
}

// A pattern can match more than one field, so there is no single id to store. The node keeps the
// pattern and the field class instead.
TEST_F(QueryBuilderTest, WildcardFieldNameKeepsThePatternAndNoId) {
  Tree tree = Build("[field, Tit*]");
  const CQueryTreeNode* node = tree->m_pRoot;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetType(), QNO_FIELDWILD);
  EXPECT_STREQ(node->m_pszFieldName, "Tit*");
  EXPECT_TRUE(SameId(node->m_id, tagCRPID{}));
  EXPECT_EQ(node->m_wFieldClass, 2);
}

// An id can stand where a name is expected, and the node then still carries the item's name, as
// "Title" shows. The label is the last argument of an operator: alone in [or, Either: ...], after
// the item in [group, ...] and after the distance in [windowprox, 4, Near: ...].
TEST_F(QueryBuilderTest, ItemsByIdAndLabels) {
  const std::string query = "[or, Either: [field, " + IdText(title) + ": a] [group, " +
                            IdText(team) + ", Crew] [windowprox, 4, Near: x y]]";
  Tree tree = Build(query);
  ASSERT_FALSE(tree->IsError()) << tree->GetError();
  const CQueryTreeNode* root = tree->m_pRoot;
  EXPECT_STREQ(root->m_pszLabel, "Either");
  EXPECT_STREQ(Child(root, 0)->m_pszFieldName, "Title");
  const CQueryTreeNode* group = Child(root, 1);
  EXPECT_TRUE(SameId(group->m_id, team));
  EXPECT_EQ(group->m_wFieldClass, 6);
  EXPECT_EQ(group->m_wToken, CQueryParser::QP_GROUP);
  EXPECT_STREQ(group->m_pszLabel, "Crew");
  // The distance of a proximity operator sits in CQueryIntNode, so the cast holds only while the
  // third operand is the windowprox.
  const auto* near = static_cast<const CQueryIntNode*>(Child(root, 2));
  EXPECT_EQ(near->m_nValue, 4);
  EXPECT_STREQ(near->m_pszLabel, "Near");
}

// A partition named in the query wins over the default. Without one, the tree takes the default
// that the corpus has at the time it is built.
TEST_F(QueryBuilderTest, PartitionSelectedAndSortTop) {
  Tree plain = Build("a");
  tagCRPID fallback{};
  corpus->GetDefaultPartition(&fallback);
  EXPECT_TRUE(SameId(plain->m_partitionId, fallback));
  EXPECT_EQ(plain->GetSelected(), 0);

  Tree named = Build("[selected][partition, Chapter] a");
  EXPECT_TRUE(SameId(named->m_partitionId, chapter));
  EXPECT_EQ(named->GetSelected(), 1);
  // The partition's level is not the field of what follows.
  EXPECT_TRUE(SameId(named->m_pRoot->m_id, text));

  const SCrpID partition(part);
  // The query "a" is the same as at the start of the test; only the default has changed, so the
  // new tree has to carry Part.
  corpus->SetDefaultPartition(&partition);
  Tree defaulted = Build("a");
  EXPECT_TRUE(SameId(defaulted->m_partitionId, part));

  // The sum operator adds no node, so a and b hang directly below rank. The count is kept twice,
  // on the tree and on the rank node, and both places have to saturate.
  Tree ranked = Build("[rank, 70000: [sum: a b]]");
  ASSERT_FALSE(ranked->IsError()) << ranked->GetError();
  // Counts beyond 16 bits saturate.
  EXPECT_EQ(ranked->m_nSortTop, 0xFFFF);
  EXPECT_EQ(static_cast<const CQueryIntNode*>(ranked->m_pRoot)->m_nValue, 0xFFFF);
  EXPECT_EQ(Shape(ranked->m_pRoot), "rank(text:a,text:b)");
}

// The domain node holds the source text of its operand, brackets included, as well as the subtree
// built from it. In the shape it comes before the ranked words.
TEST_F(QueryBuilderTest, DomainKeepsItsText) {
  Tree tree = Build("[rank, 10: [domain: [and: a b]] [sum: c]]");
  ASSERT_FALSE(tree->IsError()) << tree->GetError();
  const auto* domain = static_cast<const CQueryDomainNode*>(Child(tree->m_pRoot, 0));
  ASSERT_EQ(domain->GetType(), QNO_DOMAIN);
  EXPECT_STREQ(domain->GetQuery(), "[and: a b]");
  EXPECT_EQ(Shape(tree->m_pRoot), "rank(domain(and(text:a,text:b)),text:c)");
}

// --- Errors --------------------------------------------------------------------------

struct ErrorCase {
  // The text of the query, stored as std::string because some cases are put together from ids that
  // exist only at run time.
  std::string query;
  unsigned message;
  // Zero-based offset in the query. In "[field, Nope: a]" the name starts at 8; when something is
  // missing at the end it is the length, as 7 for "[and: a". A wildcard name is reported at its
  // operand, 15 in "[field, Ti*le: word]", because the pattern alone would be allowed.
  unsigned position;
  const char* name;  // the name the text shows, for names not found
};

TEST_F(QueryBuilderTest, NumberedErrors) {
  const std::string titleId = IdText(title);
  const ErrorCase cases[] = {
      {"", kMsgQuerySet, 0, nullptr},
      {"[partition, Part]", kMsgQuerySetAfterPartition, 17, nullptr},
      {"[and: a", kMsgQueryClose, 7, nullptr},
      {"[and: a]]", kMsgQueryEnd, 8, nullptr},
      // One set at the top: a second operator is not taken in.
      {"[and: a][or: b]", kMsgQueryEnd, 8, nullptr},
      {"[field, Nope: a]", kMsgQueryNoField, 8, "Nope"},
      {"[highlighter, Nope: a]", kMsgQueryNoHighlighter, 14, "Nope"},
      {"[group, Nope]", kMsgQueryNoGroup, 8, "Nope"},
      {"[bookmark, Nope]", kMsgQueryNoBookmark, 11, "Nope"},
      {"[destination, Nope]", kMsgQueryNoDestination, 14, "Nope"},
      {"[parents, Nope: a]", kMsgQueryNoLevel, 10, "Nope"},
      {"[partition, Nope] a", kMsgQueryNoLevel, 12, "Nope"},
      {"[field, Ti*le: word]", kMsgQueryWildField, 15, nullptr},
      {"[highlighter, B*: word]", kMsgQueryWildItem, 18, nullptr},
      {"[field, Title: [>=: ab*]]", kMsgQueryWildValue, 20, nullptr},
      {"[field, 1.2.3.4: a]", kMsgQueryFieldId, 8, nullptr},
      {"[highlighter, " + titleId + ": a]", kMsgQueryHighlighterId, 14, nullptr},
      {"[group, " + titleId + "]", kMsgQueryGroupId, 8, nullptr},
      {"[bookmark, " + titleId + "]", kMsgQueryBookmarkId, 11, nullptr},
      {"[destination, " + titleId + "]", kMsgQueryDestinationId, 14, nullptr},
      {"[parents, 1.2.3.4: a]", kMsgQueryLevelId, 10, nullptr},
      {"[tocnode, 9.9.9.9]", kMsgQueryNoTocRecord, 10, nullptr},
      {"[tocnode, 0.0.0.0]", kMsgQueryNoTocRecord, 10, nullptr},
      {"[tocnode, Intro*]", kMsgQueryWildPath, 10, nullptr},
      {"[headings, Part, a, b, c]", kMsgQueryPathTooDeep, 17, nullptr},
      {"[field, Born: hello]", kMsgQueryNotDate, 14, nullptr},
      {"[field, At: hello]", kMsgQueryNotTime, 12, nullptr},
      {"[field, Count: many]", kMsgQueryNotLong, 15, nullptr},
      {"[field, Price: x]", kMsgQueryNotDouble, 15, nullptr},
      {"[field, Kind: x]", kMsgQueryNoUserValue, 14, nullptr},
      {"[field, Count: [orderedprox, 3: a b]]", kMsgQueryProximityField, 15, nullptr},
      {"[field, Count: [windowprox, 3: a b]]", kMsgQueryProximityField, 15, nullptr},
      {"[rank, 5: [sum: [field, Count: 5]]]", kMsgQueryRankedField, 24, nullptr},
      // An operand too many below not or xor, or anything below a leaf.
      {"[not: a b]", kMsgQueryClose, 8, nullptr},
      {"[not: [and: a] b]", kMsgQueryClose, 15, nullptr},
      {"[not: a [or: b]]", kMsgQueryClose, 8, nullptr},
      {"[xor: a b c]", kMsgQueryClose, 10, nullptr},
      {"[xor: [or: a] [or: b] [or: c]]", kMsgQueryClose, 22, nullptr},
      {"two words", kMsgQueryClose, 4, nullptr},
      {"[field, Title: two words]", kMsgQueryClose, 19, nullptr},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.query);
    Tree tree = Build(c.query);
    ASSERT_TRUE(tree);
    // The ASSERT matters: GetError() is compared below and means something only for a tree with an
    // error.
    ASSERT_TRUE(tree->IsError());
    char expected[CException::kTextSize + 1];
    // The expected text is formatted from the message number, so the test does not depend on the
    // wording. For a message with a name, the name goes before the position, and swapping the two
    // would fill the wrong places.
    if (c.name) {
      CException::SetErrorString(expected, 1, false, kPlaceQueryError, c.message, c.name,
                                 c.position);
    } else {
      CException::SetErrorString(expected, 1, false, kPlaceQueryError, c.message, c.position);
    }
    EXPECT_STREQ(tree->GetError(), expected);
  }
}

// The number in front of the colon is the length of the text: "Bad % query" has 11 characters. The
// percent sign has to come out unchanged, which it would not if the text were used as a format
// string.
TEST_F(QueryBuilderTest, ErrorOperatorGivesItsOwnText) {
  Tree tree = Build("[and: a [error, 11:Bad % query] b]");
  ASSERT_TRUE(tree->IsError());
  EXPECT_STREQ(tree->GetError(), "Bad % query");
  // A longer text is cut to what an error text holds.
  const std::string text(700, 'e');
  Tree cut = Build("[error, 700:" + text + "] a");
  ASSERT_TRUE(cut->IsError());
  EXPECT_EQ(std::string(cut->GetError()), text.substr(0, CException::kTextSize));
  // Without a text the error is still one the caller can read.
  Tree blank = Build("[and: a [error, 0:]]");
  ASSERT_TRUE(blank->IsError());
  char expected[CException::kTextSize + 1];
  // Position 18 is where the text would begin, right after the colon in "[and: a [error, 0:]]".
  CException::SetErrorString(expected, 1, false, kPlaceQueryError, kMsgQueryNotHere, 18u);
  EXPECT_STREQ(blank->GetError(), expected);
}

// The not-node takes c, and d is the operand too many. The error is set on the tree, but what was
// built up to then stays below the root and is deleted with it.
TEST_F(QueryBuilderTest, NodesBuiltBeforeAnErrorStayInTheTree) {
  Tree tree = Build("[and: a b [not: c d]]");
  ASSERT_TRUE(tree->IsError());
  EXPECT_EQ(Shape(tree->m_pRoot), "and(text:a,text:b,not(text:c))");
}

TEST_F(QueryBuilderTest, TheThirtyFirstNestedOperatorGivesNoTree) {
  // nested(2) gives "[and: [and: x]]", so the argument is the number of operators open around the
  // word.
  auto nested = [](int depth) {
    std::string q;
    for (int i = 0; i < depth; ++i) q += "[and: ";
    q += "x";
    for (int i = 0; i < depth; ++i) q += "]";
    return q;
  };
  // Thirty levels are the most that is accepted, so this tree has to come back without an error.
  Tree deep(CCorpusQueries(*corpus).CreateQueryTree(nested(30).c_str()));
  ASSERT_TRUE(deep);
  EXPECT_FALSE(deep->IsError()) << deep->GetError();
  // Too deep a nesting is not reported in an error tree as the numbered errors are;
  // CreateQueryTree throws and returns nothing.
  try {
    Tree refused(CCorpusQueries(*corpus).CreateQueryTree(nested(31).c_str()));
    ADD_FAILURE() << "a tree was returned";
  } catch (const CException& e) {
    EXPECT_EQ(e.GetType(), 1);
    EXPECT_EQ(e.GetPosition(), kPlaceQueryNestedTooDeeply);
    EXPECT_NE(std::string(e.GetMessage()).find("nested too deeply"), std::string::npos);
  }
  // Far deeper than the parser's own bound: still the builder's refusal.
  EXPECT_THROW(Tree(CCorpusQueries(*corpus).CreateQueryTree(nested(500).c_str())), CException);
}

// --- Typed operands ------------------------------------------------------------------

TEST_F(QueryBuilderTest, LongOperandsAndRanges) {
  // The field operator adds no node, so the range is the root and the label From of the comparison
  // ends up on it.
  Tree labelled = Build("[field, Count: [>=, From: 5]]");
  ASSERT_FALSE(labelled->IsError()) << labelled->GetError();
  EXPECT_STREQ(labelled->m_pRoot->m_pszLabel, "From");

  // The space after 7 must not add a third, empty value.
  Tree values = Build("[and: [field, Count: 5 7 ]]");
  ASSERT_FALSE(values->IsError()) << values->GetError();
  ASSERT_EQ(Shape(values->m_pRoot), "and(long:5,long:7)");
  EXPECT_EQ(static_cast<const CQueryLongNode*>(Child(values->m_pRoot, 1))->m_lValue, 7);

  struct Case {
    const char* query;
    // A comparison sets one bound; the other is filled with the limit of the type, counts as
    // inclusive and has no text. [>: 5] gives low 5, not inclusive, text "5", and high 2147483647,
    // inclusive, text null.
    int32_t low, high;
    int lowInclusive, highInclusive;
    const char* lowText;
    const char* highText;
  } cases[] = {
      {"[field, Count: [>=: 5]]", 5, 2147483647, 1, 1, "5", nullptr},
      {"[field, Count: [>: 5]]", 5, 2147483647, 0, 1, "5", nullptr},
      {"[field, Count: [<=: -3]]", INT32_MIN, -3, 1, 1, nullptr, "-3"},
      // Only the first value of a comparison counts.
      {"[field, Count: [<: 5 7]]", INT32_MIN, 5, 1, 0, nullptr, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Tree tree = Build(c.query);
    ASSERT_FALSE(tree->IsError()) << tree->GetError();
    ASSERT_EQ(Shape(tree->m_pRoot), "longrange");
    EXPECT_EQ(tree->m_pRoot->m_pszLabel, nullptr);
    const auto* range = static_cast<const CQueryLongRangeNode*>(tree->m_pRoot);
    EXPECT_EQ(range->m_lLow, c.low);
    EXPECT_EQ(range->m_lHigh, c.high);
    EXPECT_EQ(range->m_bLowInclusive, c.lowInclusive);
    EXPECT_EQ(range->m_bHighInclusive, c.highInclusive);
    EXPECT_STREQ(range->m_pszLowText, c.lowText);
    EXPECT_STREQ(range->m_pszHighText, c.highText);
    // The range carries the field's id and the token of the field operator itself, as it replaces
    // a node for the field.
    EXPECT_TRUE(SameId(range->m_id, count));
    EXPECT_EQ(range->m_wToken, CQueryParser::QP_FIELD);
  }
}

// A plain number matches whatever rounds to it at the decimals written. 3.14 has two, so half a
// unit is 0.005 and the interval runs from 3.135 up to, but not including, 3.145. For a negative
// number the interval is mirrored, so the open end is the low one. Words before the number are
// skipped and are not part of the text: "about 0.005" keeps "0.005", with 0.0045 to 0.0055.
TEST_F(QueryBuilderTest, DoublesStandForTheirRoundingInterval) {
  struct Case {
    const char* query;
    double low, high;
    int lowInclusive, highInclusive;
    const char* text;
  } cases[] = {
      {"[field, Price: 3.14]", 3.135, 3.145, 1, 0, "3.14"},
      {"[field, Price: -3.14]", -3.145, -3.135, 0, 1, "-3.14"},
      {"[field, Price: 2]", 1.5, 2.5, 1, 0, "2"},
      {"[field, Price: about 0.005]", 0.0045, 0.0055, 1, 0, "0.005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Tree tree = Build(c.query);
    ASSERT_FALSE(tree->IsError()) << tree->GetError();
    ASSERT_EQ(Shape(tree->m_pRoot), "doublerange");
    const auto* range = static_cast<const CQueryDoubleRangeNode*>(tree->m_pRoot);
    // The bounds are computed, so they are compared with the few units of rounding that
    // EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(range->m_dLow, c.low);
    EXPECT_DOUBLE_EQ(range->m_dHigh, c.high);
    EXPECT_EQ(range->m_bLowInclusive, c.lowInclusive);
    EXPECT_EQ(range->m_bHighInclusive, c.highInclusive);
    EXPECT_STREQ(range->m_pszHighText, c.text);
  }
  // In a comparison the number is taken exactly: low is 2.5, not the 2.45 at which its rounding
  // interval would start.
  Tree bound = Build("[field, Price: [>=: 2.5]]");
  ASSERT_FALSE(bound->IsError()) << bound->GetError();
  const auto* range = static_cast<const CQueryDoubleRangeNode*>(bound->m_pRoot);
  EXPECT_DOUBLE_EQ(range->m_dLow, 2.5);
  // The open end is this literal, slightly below the largest double of about
  // 1.7976931348623157e308. Using that limit instead would fail here.
  EXPECT_DOUBLE_EQ(range->m_dHigh, 1.7976931348623e308);
}

// Dates and times are packed into one integer with the largest unit on top: year or hour from bit
// 16, month or minute from bit 8, day or second below. Integer order is therefore time order,
// which the ranges rely on. July 4, 1996 becomes 130811652 and 13:05:09 becomes 853257.
TEST_F(QueryBuilderTest, DatesAndTimes) {
  Tree date = Build("[field, Born: July 4, 1996]");
  ASSERT_FALSE(date->IsError()) << date->GetError();
  // The whole operand is read as one value: the comma and the spaces neither split it nor
  // disappear from the text.
  ASSERT_EQ(Shape(date->m_pRoot), "long:July 4, 1996");
  EXPECT_EQ(static_cast<const CQueryLongNode*>(date->m_pRoot)->m_lValue,
            (1996 << 16) | (7 << 8) | 4);
  Tree time = Build("[field, At: [<: 13:05:09]]");
  ASSERT_FALSE(time->IsError()) << time->GetError();
  EXPECT_EQ(static_cast<const CQueryLongRangeNode*>(time->m_pRoot)->m_lHigh,
            (13 << 16) | (5 << 8) | 9);
}

// An open month, day, minute or second is 0xff and an open year is 0x7fff. These values go
// straight to MakeValueNode, past the module.
TEST_F(QueryBuilderTest, ValuesWithUnspecifiedPartsArePatterns) {
  // The English module always gives every part; another module may leave
  // parts open, which the builder turns into a pattern of the others.
  struct Case {
    uint16_t type;
    int32_t value;
    // Low has zeros in the open parts, high has ones there, and the mask has ones in the parts
    // that are given. The bounds alone are not enough when the year is open: July 4 of any year
    // gives 0x0704 to 0x7fff0704, and August 1, 1996 lies between them too. Only the masked month
    // and day tell the two apart.
    int32_t low, high, mask;
  } cases[] = {
      {kFieldDate, (1996 << 16) | (7 << 8) | 0xff, (1996 << 16) | (7 << 8),
       (1996 << 16) | (7 << 8) | 0xff, 0x7fffff00},
      {kFieldDate, (0x7fff << 16) | (7 << 8) | 4, (7 << 8) | 4, (0x7fff << 16) | (7 << 8) | 4,
       0x0000ffff},
      {kFieldTime, (12 << 16) | (0xff << 8) | 0xff, 12 << 16, (12 << 16) | 0xffff, 0x7fff0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CQueryBuilder builder;
    // MakeValueNode is called outside a parse, so the builder has to be given its corpus first.
    builder.Begin(corpus);
    FIELDVALUE value{};
    value.value = c.value;
    // Handed over to MakeValueNode and not freed by the test, so it has to come from new[] and
    // cannot be a literal.
    char* heapText = new char[2];
    std::strcpy(heapText, "x");
    // The node is not part of the builder's tree, so the test owns it and frees it separately.
    std::unique_ptr<CQueryTreeNode> node(builder.MakeValueNode(c.type, value, heapText));
    ASSERT_EQ(node->GetType(), QNO_LONGWILD);
    const auto* pattern = static_cast<const CQueryLongWildNode*>(node.get());
    EXPECT_EQ(pattern->m_lValue, c.low);
    EXPECT_EQ(pattern->m_lLow, c.low);
    EXPECT_EQ(pattern->m_lHigh, c.high);
    EXPECT_EQ(pattern->m_lMask, c.mask);
    EXPECT_STREQ(pattern->m_pszText, "x");
    // Finish hands out the tree started by Begin; it is not used here but has to be deleted by the
    // caller.
    delete builder.Finish();
  }
}

// The side that the comparison leaves open has neither a text nor a key: the text is null and the
// key begins with a zero byte. The given side has both.
TEST_F(QueryBuilderTest, TextRangesAndWholeValues) {
  Tree range = Build("[field, Title: [<: Zebra]]");
  ASSERT_FALSE(range->IsError()) << range->GetError();
  const auto* text = static_cast<const CQueryTextRangeNode*>(range->m_pRoot);
  ASSERT_EQ(text->GetType(), QNO_TEXTRANGE);
  EXPECT_STREQ(text->m_pszHighText, "Zebra");
  EXPECT_EQ(text->m_pszLowText, nullptr);
  EXPECT_NE(text->m_szHighKey[0], 0);
  EXPECT_EQ(text->m_szLowKey[0], 0);
  EXPECT_EQ(text->m_bHighInclusive, 0);

  // The node keeps the value as typed, with its capitals and both spaces, for display, while its
  // key is made from a normalised form. Two spellings that normalise alike therefore get the same
  // key.
  Tree whole = Build("[field, Code: Two  Words]");
  ASSERT_FALSE(whole->IsError()) << whole->GetError();
  const auto* term = static_cast<const CQueryTextNode*>(whole->m_pRoot);
  ASSERT_EQ(term->GetType(), QNO_TEXT);
  EXPECT_STREQ(term->m_pszText, "Two  Words");
  // The key is the module's key of the normalised phrase.
  uint8_t key[256] = {};
  corpus->GetLanguageInfo()->ConvertStringToSortKey("two words", 9, 0, key, sizeof key, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(term->m_szKey), reinterpret_cast<const char*>(key));
}

// The word has 61 characters. The node's text keeps them all, and only the copy in m_pattern is
// cut, to 49 bytes before its terminator.
TEST_F(QueryBuilderTest, WildcardPatternsKeepFortyNineBytes) {
  const std::string word = std::string(60, 'a') + "*";
  Tree tree = Build("[and: " + word + "]");
  ASSERT_FALSE(tree->IsError()) << tree->GetError();
  const auto* wild = static_cast<const CQueryWildNode*>(Child(tree->m_pRoot, 0));
  ASSERT_EQ(wild->GetType(), QNO_WILD);
  EXPECT_EQ(std::string(wild->m_pszText), word);
  EXPECT_EQ(std::strlen(wild->m_pattern.text), 49u);
}

TEST_F(QueryBuilderTest, UserTypesFollowTheModulesAnswer) {
  // The English module knows no user types: it reports no value.
  Tree tree = Build("[field, Kind: [>=: anything]]");
  ASSERT_TRUE(tree->IsError());
  char expected[CException::kTextSize + 1];
  // Position 19 is the value inside the comparison, not the comparison itself, which starts at 14.
  CException::SetErrorString(expected, 1, false, kPlaceQueryError, kMsgQueryNoUserValue, 19u);
  EXPECT_STREQ(tree->GetError(), expected);
}

// --- Alternatives of one word --------------------------------------------------------

TEST_F(QueryBuilderTest, AlternativeFormsGoBelowAnOrNode) {
  struct Word {
    const char* text;
    // The position of the word in the query. Words delivered one after the other with the same
    // number are forms of one word: run and ran both have 2, so they share an or-node between x
    // (1) and fast (3).
    uint16_t number;
  };
  struct Case {
    // Without an enclosing operator there is room for a single root. A second form can still join
    // the first below an or-node, but a word with a new number is refused, and the nodes built
    // before it stay.
    bool enclosing;  // the words stand inside an and-node
    std::vector<Word> words;
    const char* shape;
    bool error;
  } cases[] = {
      {true, {{"x", 1}, {"run", 2}, {"ran", 2}, {"fast", 3}},
       "and(text:x,or(text:run,text:ran),text:fast)", false},
      {true, {{"a", 1}, {"b", 1}, {"c", 1}}, "and(or(text:a,text:b,text:c))", false},
      // At the top the forms are the whole query; another word has no place.
      {false, {{"run", 1}, {"ran", 1}}, "or(text:run,text:ran)", false},
      {false, {{"run", 1}, {"ran", 1}, {"fast", 2}}, "or(text:run,text:ran)", true},
      {false, {{"run", 1}, {"fast", 2}}, "text:run", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    CQueryBuilder builder;
    builder.Begin(corpus);
    // Plays the part of the parser opening [and: ...]. No closing message follows, so Finish is
    // called with the operator still open.
    if (c.enclosing) builder.Message(CQueryParser::QP_AND, 0, 0, 6, 0, nullptr);
    int16_t result = 0;
    for (const Word& w : c.words) {
      // The callback receives the builder as an integer handle, as it would from the module. It
      // returns 0 to go on with the next word and an error code to stop.
      result = CQueryBuilder::ParseTextCallback(reinterpret_cast<intptr_t>(&builder), w.text,
                                                static_cast<uint16_t>(std::strlen(w.text)), 0,
                                                0, w.number, 0, 0);
      if (result) break;
    }
    EXPECT_EQ(result != 0, c.error);
    if (c.error) {
      EXPECT_EQ(result, CParserToolBase::PE_CLOSE);
    }
    // The tree is taken after a refusal too, since the shape has to hold what was accepted before
    // it.
    Tree tree(builder.Finish());
    EXPECT_EQ(Shape(tree->m_pRoot), c.shape);
  }
}

TEST_F(QueryBuilderTest, TheModulesWordMarkReachesTheTextNode) {
  struct Case {
    // Only bit 0x40 of the flags counts, and it is turned into 1: 0x41 gives 1, while 0xBF, the
    // low eight bits without 0x40, gives 0.
    uint16_t wordFlags;
    uint16_t expected;
  } cases[] = {{0, 0}, {0x40, 1}, {0x40 | 0x01, 1}, {0xBF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wordFlags);
    CQueryBuilder builder;
    builder.Begin(corpus);
    builder.Message(CQueryParser::QP_AND, 0, 0, 6, 0, nullptr);
    ASSERT_EQ(CQueryBuilder::ParseTextCallback(reinterpret_cast<intptr_t>(&builder), "word", 4,
                                               0, 4, 1, 0, c.wordFlags),
              0);
    Tree tree(builder.Finish());
    const auto* node = static_cast<const CQueryTextNode*>(Child(tree->m_pRoot, 0));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetType(), QNO_TEXT);
    EXPECT_EQ(node->m_wWordFlag, c.expected);
    // A copy keeps the mark.
    std::unique_ptr<CQueryTreeNode> clone(const_cast<CQueryTextNode*>(node)->Copy());
    ASSERT_TRUE(clone);
    EXPECT_EQ(static_cast<const CQueryTextNode*>(clone.get())->m_wWordFlag, c.expected);
  }
  // A whole value is one term with no mark of the module.
  Tree whole = Build("[field, Code: Some Value]");
  ASSERT_FALSE(whole->IsError()) << whole->GetError();
  ASSERT_EQ(whole->m_pRoot->GetType(), QNO_TEXT);
  EXPECT_EQ(static_cast<const CQueryTextNode*>(whole->m_pRoot)->m_wWordFlag, 0);
}

// --- Bounds on texts from the query --------------------------------------------------

TEST_F(QueryBuilderTest, LongNamesAndPathsStayInTheirBuffers) {
  // Much longer than the name buffer, so the texts below show where the name is cut.
  const std::string longName(600, 'n');
  Tree field = Build("[field, " + longName + ": a]");
  ASSERT_TRUE(field->IsError());
  // The error shows exactly 127 characters of the name: a run of 127 has to be found and a run of
  // 128 must not.
  EXPECT_NE(std::string(field->GetError()).find(std::string(127, 'n')), std::string::npos);
  EXPECT_EQ(std::string(field->GetError()).find(std::string(128, 'n')), std::string::npos);

  Tree level = Build("[parents, " + longName + ": a]");
  ASSERT_TRUE(level->IsError());

  std::string headings = "[headings, Part";
  // Two headings are accepted here; NumberedErrors shows that three below Part are too many, so a
  // third would test the depth and not the length.
  for (int i = 0; i < 2; ++i) headings += ", " + std::string(3000, 'h');
  headings += "]";
  Tree path = Build(headings);
  ASSERT_FALSE(path->IsError()) << path->GetError();
  const auto* node = static_cast<const CQueryTermNode*>(path->m_pRoot);
  ASSERT_NE(node->m_pszText, nullptr);
  // Two headings of 3000 characters and the byte between them make 6001, which stays within this
  // bound.
  EXPECT_LE(std::strlen(node->m_pszText), 6002u);

  // Unlike names in error texts, a label is kept at full length.
  const std::string label(5000, 'l');
  Tree labelled = Build("[and, " + label + ": a]");
  ASSERT_FALSE(labelled->IsError());
  EXPECT_EQ(std::string(labelled->m_pRoot->m_pszLabel), label);
}

TEST_F(QueryBuilderTest, HeadingPathsAreNormalised) {
  struct Case {
    const char* query;
    // Headings are joined by the byte \001, and runs of spaces shrink to one. An empty heading
    // keeps its place, so ", , b" gives \001 followed by b. An escaped comma does not separate
    // headings: a\,b is one heading and becomes "a b".
    const char* path;  // null: no path
  } cases[] = {
      {"[headings, Part]", nullptr},
      {"[headings, Part, Intro,  The   Scope]", "Intro\001The Scope"},
      {"[tocheadings, Part, , b]", "\001b"},
      {"[headings, " "Part, a\\,b]", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Tree tree = Build(c.query);
    ASSERT_FALSE(tree->IsError()) << tree->GetError();
    const auto* node = static_cast<const CQueryTermNode*>(tree->m_pRoot);
    EXPECT_TRUE(SameId(node->m_id, part));
    if (!c.path) {
      EXPECT_EQ(node->m_pszText, nullptr);
    } else {
      ASSERT_NE(node->m_pszText, nullptr);
      EXPECT_EQ(std::string(node->m_pszText), c.path);
    }
  }
}

// An id in the operand makes the record's own id the node's id.
TEST_F(QueryBuilderTest, TocNodeByRecordIdOrPath) {
  Tree tree = Build("[tocnode, " + IdText(record) + "]");
  ASSERT_FALSE(tree->IsError()) << tree->GetError();
  ASSERT_EQ(tree->m_pRoot->GetType(), QNO_TOCNODE);
  EXPECT_TRUE(SameId(tree->m_pRoot->m_id, record));

  // A path that names nothing shows the whole path as written.
  Tree missing = Build("[tocnode, Intro to the scope, Nothing]");
  ASSERT_TRUE(missing->IsError());
  char expected[CException::kTextSize + 1];
  CException::SetErrorString(expected, 1, false, kPlaceQueryError, kMsgQueryNoPath,
                             "Intro to the scope, Nothing", 10u);
  EXPECT_STREQ(missing->GetError(), expected);
}

// Records outside the security set must not be told apart from records that do not exist, even
// when their id is known.
TEST_F(QueryBuilderTest, TocNodeOfARecordOutsideTheSecuritySetIsNoRecord) {
  const tagCRPID other = AddRecord("Hidden away elsewhere", &part);
  // The set chosen below is itself a query: "scope" occurs in "Intro to the scope" but not in the
  // record just added. The records are indexed and committed, and the query layer is in place,
  // before the set is made.
  corpus->UpdateIndex(nullptr, 0);
  corpus->Commit(nullptr, 0, 3);
  corpus->SetQueryLayer(&QueryLayer());
  corpus->SetSecuritySet("scope");
  const std::string query = "[tocnode, " + IdText(other) + "]";
  Tree hidden = Build(query);
  ASSERT_TRUE(hidden->IsError());
  char expected[CException::kTextSize + 1];
  CException::SetErrorString(expected, 1, false, kPlaceQueryError, kMsgQueryNoTocRecord, 10u);
  EXPECT_STREQ(hidden->GetError(), expected);
  // The hidden record answers as one that does not exist.
  Tree missing = Build("[tocnode, 9.9.9.9]");
  ASSERT_TRUE(missing->IsError());
  // Both ids start at position 10, so the whole texts can be compared. Any difference would reveal
  // that the hidden record exists.
  EXPECT_STREQ(missing->GetError(), hidden->GetError());
  Tree visible = Build("[tocnode, " + IdText(record) + "]");
  EXPECT_FALSE(visible->IsError()) << visible->GetError();

  corpus->SetSecuritySet("");
  // The query text is unchanged, so the earlier refusal came from the security set and not from
  // the id.
  Tree shown = Build(query);
  EXPECT_FALSE(shown->IsError()) << shown->GetError();
  EXPECT_TRUE(SameId(shown->m_pRoot->m_id, other));
}

// These trees pass through the rewriting that Build leaves out. For the nested and-nodes only the
// absence of an error is checked, not the shape they end up with.
TEST_F(QueryBuilderTest, CorpusBuildsOptimizedTrees) {
  Tree tree(CCorpusQueries(*corpus).CreateQueryTree("[and: a [and: b c]]"));
  ASSERT_TRUE(tree);
  EXPECT_FALSE(tree->IsError()) << tree->GetError();
  Tree empty(CCorpusQueries(*corpus).CreateQueryTree(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IsError());
  EXPECT_EQ(empty->m_pRoot, nullptr);
  // A null pointer is accepted as well, and gives a tree with an error.
  Tree none(CCorpusQueries(*corpus).CreateQueryTree(nullptr));
  EXPECT_TRUE(none->IsError());
}

}  // namespace
