// The query tree: a parsed query as a tree of nodes on the corpus heap.
// Inner nodes are operators (and, or, proximity, levels, ...); leaves are
// terms, ranges, field tests and headings. This header declares the whole
// data model; the operations are defined in several files:
//   querytree.cc   shape: Optimize, MergeRanges, Setup, NotSimple, text of a
//                  node, comparison, the cache-key clone, the query map
//   querycache.cc  sets kept between queries: CacheSets, FreeSets,
//                  TransferSets, the corpus's query cache
//   queryeval.cc   boolean and structural evaluation
//   termsets.cc    the sets of terms and ranges
//   proximity.cc   word and record proximity
//   ranksum.cc     ranked evaluation
//   hitlist.cc     the hit-term list of a tree
//   hitmap.cc      the hit map of a set's member, which sets ask the tree for
#pragma once

#include <cstdint>

#include "arbor_types.h"
#include "nl_api.h"
#include "server4/sets/set.h"
#include "server4/sets/setcache.h"
#include "shared/heap.h"
#include "shared/lists.h"

class CBasicSet;
class CCorpus;
class CHitList;
class CProcessQuery;
class CRangeSet;
class CSmartSet;

// The operator of a node: the low byte of its operator word.
enum QNODEOPERATOR : uint16_t {
  QNO_RANK = 0,
  QNO_DOMAIN = 1,
  QNO_SCALAR = 2,
  QNO_MERGE = 3,
  QNO_ORDEREDPROX = 4,
  QNO_WINDOWPROX = 5,
  QNO_RECORDPROX = 6,
  QNO_LEVELPROX = 7,
  QNO_AND = 8,
  QNO_OR = 9,
  QNO_XOR = 10,
  QNO_NOT = 11,
  QNO_PARENTS = 12,
  QNO_ADDPARENTS = 13,
  QNO_CHILDREN = 14,
  QNO_HEADINGS = 15,  // the first leaf operator
  QNO_TOCHEADINGS = 16,
  QNO_TOCNODE = 17,
  QNO_FIELDWILD = 18,
  QNO_FIELD = 19,
  QNO_TEXTRANGE = 20,
  QNO_LONGRANGE = 21,
  QNO_DOUBLERANGE = 22,
  QNO_USERRANGE = 23,
  QNO_TEXT = 24,
  QNO_WILD = 25,
  QNO_LONG = 26,
  QNO_LONGWILD = 27,
  QNO_DOUBLE = 28,
  QNO_USER = 29,  // the last operator there is
};

// The flags of a node: the high byte of its operator word.
enum QNODEFLAGS : uint16_t {
  QNF_FREQUENCIES = 0x100,  // the set keeps term frequencies
  QNF_OFFSETS = 0x200,      // the set keeps word offsets
  QNF_PRUNED = 0x400,       // dropped by ranked pruning; not highlighted
  QNF_INLEVELPROX = 0x800,  // below a level proximity
  QNF_NOTSIMPLE = 0x1000,   // combined at the granularity of m_levelId
};

enum : uint16_t {
  kQueryLastOperator = QNO_USER,
  kQueryFirstLeaf = QNO_HEADINGS,
  kQueryOperatorMask = 0x00FF,
  kQueryFlagMask = 0xFF00,
  kQueryNoToken = 5,      // a node made without a keyword
  kQueryMaxDepth = 30,    // entries of the evaluation path
  kQueryKeySize = 256,    // sort keys of text nodes and text ranges
  kQueryUserSize = 512,   // values of a language module's type
  kQueryMapText = 256,    // the text of a node handed to a map callback
};

// Called by CQueryTree::Map for each node mapped, children before their
// parent: `kind` 2 when any child was mapped, else 1; `mapped` the number of
// children mapped; `text` the node in query form; `hits` its hit count (-1
// when not counted). A result of 0 stops the walk.
typedef uint16_t (*QUERYMAPPROC)(intptr_t clientData, uint16_t kind, int32_t mapped,
                                 const char* text, int32_t hits);

// Copies `src` into `dst` (room `size` with the terminator), preceding `c`
// and backslash by a backslash; what does not fit is cut, and a backslash
// that took the last place drops its character. Always terminates when
// `size` is not 0. Returns the length written.
unsigned EscapeStrnCpy(char* dst, const char* src, unsigned size, char c);

// Whether an id is the null id (no record, field or level), and whether two
// ids are the same.
inline bool IsNullId(const tagCRPID& id) {
  return id.part[0] == 0 && id.part[1] == 0 && id.part[2] == 0 && id.part[3] == 0;
}
inline bool SameId(const tagCRPID& a, const tagCRPID& b) {
  return a.part[0] == b.part[0] && a.part[1] == b.part[1] && a.part[2] == b.part[2] &&
         a.part[3] == b.part[3];
}

// The records that hold the corpus's text field (a new set, the caller's);
// code 5, message 4120 at `place` when the corpus has no text field
// (queryeval.cc).
CSmartSet* QueryTextFieldSet(CCorpus* corpus, uint16_t place);

class CQueryTreeNode : public CHeapObject, public CBNode, public CSetCacheNode {
 public:
  CQueryTreeNode() = default;
  explicit CQueryTreeNode(uint16_t op, uint16_t token = kQueryNoToken)
      : m_wOperator(op), m_wToken(token) {}
  // Deletes the children (each through its own destructor), the label, the
  // field name and the hit set.
  virtual ~CQueryTreeNode();
  CQueryTreeNode(const CQueryTreeNode&) = delete;
  CQueryTreeNode& operator=(const CQueryTreeNode&) = delete;

  // --- Shape (querytree.cc).

  // The node in query form, cut to `size` bytes with the terminator.
  virtual void GetString(CCorpus* corpus, char* buffer, unsigned size);

  // Simplifies the subtree: weights multiplied down, scalar nodes and
  // single-child operators hoisted, nested and/or flattened, ranges merged,
  // empty operators removed. Returns the new subtree root, or null when
  // nothing is left (the node is then deleted).
  CQueryTreeNode* Optimize(CQueryTreeNode* parent, CCorpus* corpus);
  // On an and-node: ranges of one field merged into the first of them.
  void MergeRanges();
  // Tells the subtree which set parts it keeps; returns the flags for the
  // parent.
  unsigned Setup(CCorpus* corpus, unsigned inheritedFlags);
  // Marks the subtree as combined at the level `levelId`.
  void NotSimple(unsigned flags, const tagCRPID* levelId);

  // Same operator word, same operands, same ids and the same number of
  // children (children themselves are not compared).
  bool IsEqual(const CQueryTreeNode* other) const;
  // IsEqual of the whole subtrees; rank nodes also compare their counts.
  int Compare(const CQueryTreeNode* other) const;
  // Compare along the path of the node being evaluated (unMapToCurrent up
  // to unCurrentDepth), then the whole subtrees below it.
  int CompareCurrent(const CQueryTreeNode* other, unsigned depth) const;
  // A childless clone that keys the query cache: it takes over this node's
  // hit set and label. Null when there is no memory.
  CQueryTreeNode* Copy();
  // Post-order walk that reports the map; 0 when the walk was stopped.
  int Map(CCorpus* corpus, QUERYMAPPROC callback, intptr_t clientData, int deferring);

  // The set cache's view of a node (over Copy and IsEqual).
  CSetCacheNode* CopyKey() const override;
  bool IsEqualKey(const CSetCacheNode& other) const override;

  // --- Sets kept between queries (querycache.cc).

  // Leaf sets to the corpus's query cache, the others deleted; counts that
  // were -1 are filled in first.
  void CacheSets(CCorpus* corpus);
  // Deletes every set of the subtree; nonzero when any was deleted.
  int FreeSets();
  // Takes the sets of the subtrees equal to those of `older`; nonzero when
  // the two subtrees are equal.
  int TransferSets(CQueryTreeNode* older);

  // --- Evaluation (queryeval.cc).

  // The node's set (still the node's), evaluated when it has none.
  CSmartSet* GetHitSet(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  // op QNO_AND intersection, QNO_OR union.
  void LogicOp(unsigned op, CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  void Not(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  void Xor(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  void LevelProximity(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  void Children(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  void Parents(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver, int add);
  void TocNode(CCorpus* corpus);
  void GetFieldSet(CCorpus* corpus);
  void GetFieldWildSet(CCorpus* corpus);
  void CountHits(int deferring);
  void ResetHitCount();
  // Makes the node's set by its operator (none for an operator without a
  // set of its own).
  void Evaluate(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  // Replaces the node's set by its intersection with the universe; a
  // leaf's own set goes to the query cache and the node is marked.
  void RestrictToUniverse(CCorpus* corpus, CSmartSet* universe, bool leaf);

  // --- Ranked evaluation (ranksum.cc).

  // On a rank node: its terms (after a domain, when the first child is
  // one, whose records then are the terms' universe) are evaluated in the
  // universe and the records holding them scored; the `sortTop` best stay.
  // Without a partition set the hit set is the record rank set and the
  // partition hit set null; with one (the ranges of `partitionId`'s level)
  // the partitions are scored: the partition hit set is the partition rank
  // set and the hit set the records of the terms inside them. Both outputs
  // are the caller's; the number of elements becomes the node's hit count.
  void EvaluateSum(CCorpus* corpus, CRangeSet* partitionSet, const tagCRPID* partitionId,
                   CSmartSet* universe, unsigned sortTop, CBasicSet** hitSet,
                   CBasicSet** partitionHitSet, CProcessQuery* driver);

  // --- Term sets (termsets.cc).

  // Leaf lookups that reached the index since the library was loaded.
  static uint32_t TermLookups();
  // Unions of the item sets of patterns and ranges, one per batch of at
  // most 64 sets, since the library was loaded.
  static uint32_t TermUnions();

  // --- Hit-term list (hitlist.cc).

  // Adds the subtree's leaves to `list`; with `all` 0 a child without hits
  // is left out.
  void BuildHitTermList(CCorpus* corpus, CHitList* list, int all);

  // --- Accessors.

  unsigned GetType() const { return m_wOperator & kQueryOperatorMask; }
  unsigned GetOperator() const { return m_wOperator; }
  unsigned GetFlags() const { return m_wOperator & kQueryFlagMask; }
  // Replaces the whole flag byte; the operator stays.
  void SetFlags(unsigned flags) {
    m_wOperator = static_cast<uint16_t>((m_wOperator & kQueryOperatorMask) |
                                        (flags & kQueryFlagMask));
  }
  bool IsLeaf() const { return GetType() >= kQueryFirstLeaf; }
  void SetField(tagCRPID id, unsigned fieldType, unsigned fieldFlags, unsigned fieldClass,
                char* fieldName);
  // Takes ownership of `label` (an array from new[]), deleting the old one.
  void SetLabel(char* label);
  const char* GetLabel() const { return m_pszLabel; }
  unsigned NumberOfChildren() const { return m_children.NumberOfItems(); }
  void AddChild(CQueryTreeNode* child) { m_children.AddAtTail(child); }
  CQueryTreeNode* FirstChild() const { return m_children.PeekHead(); }
  // The next sibling in the parent's list `list`, or null.
  CQueryTreeNode* NextSibling(const TDList<CQueryTreeNode>& list) const {
    return m_pNext == list.Sentinel() ? nullptr : static_cast<CQueryTreeNode*>(m_pNext);
  }
  CQueryTreeNode* NextChild(const CQueryTreeNode* child) const {
    return child->NextSibling(m_children);
  }
  // Replaces the hit set, deleting the old one and clearing the universe
  // mark.
  void SetHitSet(CSmartSet* set);
  // Hands the hit set over (clearing the universe mark).
  CSmartSet* TakeHitSet();

  // --- The evaluation path, one for the whole library.

  // Stores a child's index in the path while the child is evaluated.
  class CAStackMapper {
   public:
    explicit CAStackMapper(unsigned index);
    ~CAStackMapper();
    CAStackMapper(const CAStackMapper&) = delete;
    CAStackMapper& operator=(const CAStackMapper&) = delete;
  };

  static uint16_t unMapToCurrent[kQueryMaxDepth];
  static uint16_t unCurrentDepth;
  // The partition set of the tree whose partition set was fetched last.
  static CRangeSet* pPartitionSet;

  // --- Members.

  CSmartSet* m_pHitSet = nullptr;            // owned
  int32_t m_lHitCount = -1;                  // -1 not counted, -2 deferred
  TDList<CQueryTreeNode> m_children;         // owned, in query order
  uint16_t m_wOperator = 0;                  // QNODEOPERATOR | QNODEFLAGS
  tagCRPID m_id{};                           // field, level or record
  char* m_pszFieldName = nullptr;            // owned; the pattern of QNO_FIELDWILD
  uint16_t m_wFieldType = 0;
  uint16_t m_wFieldFlags = 0;
  uint16_t m_wFieldClass = 0;
  uint16_t m_wToken = kQueryNoToken;         // CQueryParser token; 5 none
  char* m_pszLabel = nullptr;                // owned
  tagCRPID m_levelId{};                      // set by NotSimple
  int16_t m_nWeight = 1;
  // 1 while m_pHitSet is a leaf's set intersected with a universe: such a
  // set is never cached (another universe must not receive it). Cleared
  // whenever the set is freed or replaced.
  uint16_t m_fUniverseRestricted = 0;

 protected:
  // What Copy gives every clone (the clone's class is chosen by Copy).
  void CopyBaseInto(CQueryTreeNode* clone);
  // The bracketed keyword (or label) and parameter of the node.
  unsigned GetBaseString(char* buffer, unsigned size);
};

// Rank, scalar and the three proximity operators: one 16-bit parameter.
class CQueryIntNode : public CQueryTreeNode {
 public:
  CQueryIntNode() = default;
  CQueryIntNode(uint16_t op, uint16_t token, uint16_t value)
      : CQueryTreeNode(op, token), m_nValue(value) {}
  ~CQueryIntNode() override;

  // --- Proximity (proximity.cc).
  void Proximity(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  void RecordProximity(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver);
  // Narrows the records that hold every word of a proximity node down to
  // those whose text has the words close enough, for fields whose index
  // keeps no word offsets.
  void SlowProximity(CCorpus* corpus, CProcessQuery* driver);

  uint16_t m_nValue = 0;
};

// A leaf with the text written in the query (a term or a heading path).
class CQueryTermNode : public CQueryTreeNode {
 public:
  CQueryTermNode() = default;
  CQueryTermNode(uint16_t op, uint16_t token) : CQueryTreeNode(op, token) {}
  ~CQueryTermNode() override;
  void GetString(CCorpus* corpus, char* buffer, unsigned size) override;

  // Takes ownership of `text` (an array from new[]), deleting the old one.
  void SetText(char* text);
  const char* GetText() const { return m_pszText; }

  // --- Evaluation (queryeval.cc).
  void Headings(CCorpus* corpus);

  char* m_pszText = nullptr;  // owned
};

// The domain of a ranked query, kept as its query text.
class CQueryDomainNode : public CQueryTreeNode {
 public:
  CQueryDomainNode() : CQueryTreeNode(QNO_DOMAIN) {}
  explicit CQueryDomainNode(uint16_t token) : CQueryTreeNode(QNO_DOMAIN, token) {}
  ~CQueryDomainNode() override;

  const char* GetQuery() const { return m_pszQuery; }
  // Takes ownership of `query` (an array from new[]), deleting the old one.
  void SetQuery(char* query);

  char* m_pszQuery = nullptr;  // owned
};

class CQueryTextNode : public CQueryTermNode {
 public:
  CQueryTextNode() : CQueryTermNode(QNO_TEXT, kQueryNoToken) {}
  ~CQueryTextNode() override;

  // --- Term sets (termsets.cc).
  void GetTextTermSet(CCorpus* corpus);

  uint8_t m_szKey[kQueryKeySize] = {};  // zero-terminated sort key
  uint16_t m_wWordFlag = 0;  // 1 when the language module marked the word (its bit 0x40)
};

class CQueryWildNode : public CQueryTermNode {
 public:
  CQueryWildNode() : CQueryTermNode(QNO_WILD, kQueryNoToken) {}
  ~CQueryWildNode() override;

  // --- Term sets (termsets.cc).
  void GetWildTermSet(CCorpus* corpus);

  tagNLMATCHPATTERN m_pattern{};
};

class CQueryLongNode : public CQueryTermNode {
 public:
  CQueryLongNode() : CQueryTermNode(QNO_LONG, kQueryNoToken) {}
  explicit CQueryLongNode(uint16_t op) : CQueryTermNode(op, kQueryNoToken) {}
  ~CQueryLongNode() override;

  // --- Term sets (termsets.cc).
  void GetLongTermSet(CCorpus* corpus);

  int32_t m_lValue = 0;
};

class CQueryLongWildNode : public CQueryLongNode {
 public:
  CQueryLongWildNode() : CQueryLongNode(QNO_LONGWILD) {}
  ~CQueryLongWildNode() override;

  // --- Term sets (termsets.cc).
  void GetLongWildTermSet(CCorpus* corpus);

  int32_t m_lLow = 0;
  int32_t m_lHigh = 0;
  int32_t m_lMask = 0;  // 1 bits where the number is fixed
};

class CQueryDoubleNode : public CQueryTermNode {
 public:
  CQueryDoubleNode() : CQueryTermNode(QNO_DOUBLE, kQueryNoToken) {}
  ~CQueryDoubleNode() override;

  // --- Term sets (termsets.cc).
  void GetDoubleTermSet(CCorpus* corpus);

  double m_dValue = 0;
};

class CQueryUserNode : public CQueryTermNode {
 public:
  CQueryUserNode() : CQueryTermNode(QNO_USER, kQueryNoToken) {}
  ~CQueryUserNode() override;

  // --- Term sets (termsets.cc).
  void GetUserTermSet(CCorpus* corpus);

  uint8_t m_abValue[kQueryUserSize] = {};
  uint16_t m_cbValue = 0;
};

// A range of one field; the bound texts are kept as written.
class CQueryRangeNode : public CQueryTreeNode {
 public:
  ~CQueryRangeNode() override;
  void GetString(CCorpus* corpus, char* buffer, unsigned size) override;
  // Intersects this range with `other` (a range of the same class).
  virtual void Merge(CQueryTreeNode* other) = 0;

  // Writes "[<token keyword>]" and `text` escaped for "[" at *cursor,
  // moving the cursor and decreasing *room.
  static void GetCompareString(int token, const char* text, char** cursor, unsigned* room);

  // Take ownership of the texts (arrays from new[]), deleting the old ones.
  void SetLowText(char* text);
  void SetHighText(char* text);

  char* m_pszLowText = nullptr;   // owned, null when absent
  char* m_pszHighText = nullptr;  // owned, null when absent
  uint16_t m_bLowInclusive = 1;
  uint16_t m_bHighInclusive = 1;

 protected:
  explicit CQueryRangeNode(uint16_t op) : CQueryTreeNode(op) {}
  // Takes the low bound's text and flag from `other` (the values are the
  // subclass's).
  void TakeLow(CQueryRangeNode* other);
  void TakeHigh(CQueryRangeNode* other);
  // Merges bounds for which `cmpLow` and `cmpHigh` compare this node's bound
  // with other's (<0, 0, >0).
  void MergeBounds(CQueryRangeNode* other, int cmpLow, int cmpHigh);
  virtual void CopyLowValue(const CQueryRangeNode* other) = 0;
  virtual void CopyHighValue(const CQueryRangeNode* other) = 0;
};

class CQueryTextRangeNode : public CQueryRangeNode {
 public:
  CQueryTextRangeNode() : CQueryRangeNode(QNO_TEXTRANGE) {}
  ~CQueryTextRangeNode() override;
  void Merge(CQueryTreeNode* other) override;

  // --- Term sets (termsets.cc).
  void GetTextRangeSet(CCorpus* corpus);

  uint8_t m_szLowKey[kQueryKeySize] = {};
  uint8_t m_szHighKey[kQueryKeySize] = {};

 protected:
  void CopyLowValue(const CQueryRangeNode* other) override;
  void CopyHighValue(const CQueryRangeNode* other) override;
};

class CQueryLongRangeNode : public CQueryRangeNode {
 public:
  CQueryLongRangeNode() : CQueryRangeNode(QNO_LONGRANGE) {}
  ~CQueryLongRangeNode() override;
  void Merge(CQueryTreeNode* other) override;

  // --- Term sets (termsets.cc).
  void GetLongRangeSet(CCorpus* corpus);

  int32_t m_lLow = INT32_MIN;
  int32_t m_lHigh = INT32_MAX;

 protected:
  void CopyLowValue(const CQueryRangeNode* other) override;
  void CopyHighValue(const CQueryRangeNode* other) override;
};

class CQueryDoubleRangeNode : public CQueryRangeNode {
 public:
  static constexpr double kLowest = -1.7976931348623e+308;
  static constexpr double kHighest = 1.7976931348623e+308;

  CQueryDoubleRangeNode() : CQueryRangeNode(QNO_DOUBLERANGE) {}
  ~CQueryDoubleRangeNode() override;
  void Merge(CQueryTreeNode* other) override;

  // --- Term sets (termsets.cc).
  void GetDoubleRangeSet(CCorpus* corpus);

  double m_dLow = kLowest;
  double m_dHigh = kHighest;

 protected:
  void CopyLowValue(const CQueryRangeNode* other) override;
  void CopyHighValue(const CQueryRangeNode* other) override;
};

class CQueryUserRangeNode : public CQueryRangeNode {
 public:
  CQueryUserRangeNode();
  ~CQueryUserRangeNode() override;
  void Merge(CQueryTreeNode* other) override;

  // --- Term sets (termsets.cc).
  void GetUserRangeSet(CCorpus* corpus);

  uint8_t m_abLow[kQueryUserSize] = {};
  uint16_t m_cbLow = 0;
  uint8_t m_abHigh[kQueryUserSize];  // all 0xFF when built
  uint16_t m_cbHigh = kQueryUserSize;

 protected:
  void CopyLowValue(const CQueryRangeNode* other) override;
  void CopyHighValue(const CQueryRangeNode* other) override;
};

class CQueryTree : public CHeapObject, public CHitMapQuery {
 public:
  CQueryTree() = default;
  // Deletes the nodes with their sets, the partition set, the hit-term list
  // and the error text.
  ~CQueryTree() override;
  CQueryTree(const CQueryTree&) = delete;
  CQueryTree& operator=(const CQueryTree&) = delete;

  // --- Shape (querytree.cc).

  // Optimize on the root, which it may replace (null: an empty query).
  void Optimize(CCorpus* corpus);
  void Setup(CCorpus* corpus);
  const tagCRPID* GetPartitionID() const { return &m_partitionId; }
  // A different id drops the partition set the tree holds.
  void SetPartitionID(const tagCRPID* id);
  // Takes ownership of `text` (an array from new[]).
  void SetError(char* text);
  // Hands the error text over.
  char* RemoveError();
  bool IsError() const { return m_pszError != nullptr; }
  const char* GetError() const { return m_pszError; }
  unsigned GetSortTop() const { return m_nSortTop; }
  void SetSortTop(unsigned top) { m_nSortTop = static_cast<uint16_t>(top); }
  int GetSelected() const { return m_bSelected; }
  void SetSelected(int selected) { m_bSelected = selected ? 1 : 0; }
  bool IsEmpty() const { return m_pRoot == nullptr; }
  bool IsBooleanTree() const { return !m_pRoot || m_pRoot->GetType() != QNO_RANK; }
  int32_t GetHitCount() const { return m_pRoot ? m_pRoot->m_lHitCount : 0; }
  int Compare(const CQueryTree* other) const;
  int CompareCurrent(const CQueryTree* other) const;
  int Map(CCorpus* corpus, QUERYMAPPROC callback, intptr_t clientData);
  CQueryTreeNode* GetRoot() const { return m_pRoot; }
  // Takes ownership of `root`, deleting the old one.
  void SetRoot(CQueryTreeNode* root);
  // Deletes the kept hit-term list (SetRoot and Optimize do, as its terms
  // point into the nodes).
  void DropHitTermList();

  // --- Sets kept between queries (querycache.cc).

  int TransferSets(CQueryTree* older);
  void CacheSets(CCorpus* corpus);
  int FreeSets();

  // --- Evaluation (queryeval.cc).

  void DoQuery(CCorpus* corpus, CSmartSet* universe, CProcessQuery* driver,
               CBasicSet** hitSet, CBasicSet** partitionHitSet);
  CSmartSet* DoSimpleQuery(CCorpus* corpus);
  CRangeSet* GetPartitionSet(CCorpus* corpus);
  void ResetHitCount();

  // --- Hit-term list (hitlist.cc).

  CHitList* GetHitTermList(CCorpus* corpus);

  // --- Hit maps (hitmap.cc).

  // The smart set's member `record`, its streams aligned, against the
  // tree's hit terms; null without a corpus or hit terms.
  CHitMap* BuildHitMap(CSmartSet* set, CCorpus* corpus, uint32_t record,
                       TDList<CSIFBuffer>* text) override;

  // --- Members.

  CQueryTreeNode* m_pRoot = nullptr;     // owned
  CHitList* m_pHitList = nullptr;        // owned
  tagCRPID m_partitionId{};
  CRangeSet* m_pPartitionSet = nullptr;  // owned
  char* m_pszError = nullptr;            // owned
  uint16_t m_nSortTop = 0;
  uint16_t m_bEvaluating = 0;
  uint16_t m_bSelected = 0;
};
